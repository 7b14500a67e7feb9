// Object-store files a hostile content author could make, each built with
// the content tool from a global-managers description (the managers of the
// sample, then scene objects of the case). The player's tests run the player
// on them; the whole-world fuzz target takes them as regression seeds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "content/ObjectStoreFileWriter.h"
#include "content/ContentLayoutJson.h"
#include "content/ContentToolStartup.h"
#include "content/NavigationTileBuilder.h"
#include "content/VisibilityDataGenerator.h"
#include "../../render/StoredRenderLayouts.h"

namespace orrery::hostile {

using Json = nlohmann::ordered_json;

// The global managers every case keeps (the sample's, with defaults).
inline Json ManagerObjects() {
  const char* const classes[] = {"AppSettingsManager", "InputAxisManager", "NameListManager",
                                 "SoundSystemManager", "ShaderNameRegistry", "ScriptManager",
                                 "CameraRegistry", "FrameTimeManager", "ClipPlayerRegistry",
                                 "TimerScheduler", "PhysicsWorld", "BuildListManager",
                                 "PendingCallManager", "QualityLevelManager", "BundleManager",
                                 "NetworkPeerManager", "NetworkServiceManager"};
  Json objects = Json::array();
  int32_t localId = 1;
  for (const char* name : classes) objects.push_back(Json{{"localId", localId++}, {"class", name}});
  objects.push_back(Json{{"localId", 100}, {"class", "LevelVisibilityManager"}});
  return objects;
}

inline Json Reference(int64_t localId) { return localId == 0 ? Json(nullptr) : Json{{"localId", localId}}; }

inline Json Entity(int64_t localId, const std::string& name, std::vector<std::pair<int32_t, int64_t>> components) {
  Json list = Json::array();
  for (const auto& [classId, component] : components)
    list.push_back(Json{{"classId", classId}, {"component", Reference(component)}});
  return Json{{"localId", localId},
              {"class", "EntityObject"},
              {"fields", {{"name", name}, {"activeSelf", 1}, {"components", list}}}};
}

inline Json Transform(int64_t localId, int64_t owner, int64_t parent, std::vector<int64_t> children) {
  Json list = Json::array();
  for (int64_t child : children) list.push_back(Reference(child));
  Json fields = {{"owner", Reference(owner)}, {"children", list}};
  if (parent != 0) fields["parent"] = Reference(parent);
  return Json{{"localId", localId}, {"class", "TransformComponent"}, {"fields", fields}};
}

// With declared field layouts, the described values are written as they are
// and the file is not read back before the player reads it.
inline std::vector<uint8_t> BuildObjects(const Json& objects, const Json& fieldLayouts = Json::array()) {
  EnsureContentObjectModel();
  std::vector<uint8_t> bytes;
  LabeledString error;
  Json description{{"objects", objects}};
  ContentBuildOverrides overrides;
  if (!fieldLayouts.empty()) {
    description["fieldLayouts"] = fieldLayouts;
    overrides.verify = false;
  }
  if (!BuildObjectStoreBytes(description, overrides, bytes, error)) {
    std::fprintf(stderr, "the hostile fixture was refused: %s\n", error.CStr());
    bytes.clear();
  }
  return bytes;
}

inline std::vector<uint8_t> Build(const Json& scene, const Json& fieldLayouts = Json::array()) {
  Json objects = ManagerObjects();
  for (const Json& object : scene) objects.push_back(object);
  return BuildObjects(objects, fieldLayouts);
}

// 1. A component entry that names a manager.
inline std::vector<uint8_t> ComponentOfWrongClass() {
  return Build(Json::array({Entity(200, "Holder", {{4, 201}, {20, 100}}), Transform(201, 200, 0, {})}));
}

// 2. A transform whose owner is a manager.
inline std::vector<uint8_t> OwnerOfWrongClass() {
  return Build(Json::array({Entity(200, "Holder", {{4, 201}}), Transform(201, 100, 0, {})}));
}

// 3. One transform listed by two entities.
inline std::vector<uint8_t> ComponentListedTwice() {
  return Build(Json::array({Entity(200, "First", {{4, 202}}), Entity(201, "Second", {{4, 202}}),
                            Transform(202, 200, 0, {})}));
}

// 4. An entity at a local id of a thousand million.
inline std::vector<uint8_t> HugeLocalId() {
  return Build(Json::array({Entity(1000000000, "Far", {{4, 1000000001}}), Transform(1000000001, 1000000000, 0, {})}));
}

// 5. A chain of `depth` entities, each the parent of the next.
inline std::vector<uint8_t> DeepChain(int32_t depth) {
  Json scene = Json::array();
  for (int32_t i = 0; i < depth; ++i) {
    const int64_t entity = 1000 + 2 * static_cast<int64_t>(i);
    const int64_t transform = entity + 1;
    scene.push_back(Entity(entity, "Link", {{4, transform}}));
    scene.push_back(Transform(transform, entity, i == 0 ? 0 : transform - 2,
                              i + 1 < depth ? std::vector<int64_t>{transform + 2} : std::vector<int64_t>{}));
  }
  return Build(scene);
}

// 6. Two transforms that are each other's parent.
inline std::vector<uint8_t> ParentCycle() {
  return Build(Json::array({Entity(200, "Ying", {{4, 201}}), Transform(201, 200, 203, {203}),
                            Entity(202, "Yang", {{4, 203}}), Transform(203, 202, 201, {201})}));
}

// Every table entry of the file (in the metadata, in the file's byte order:
// local id, start, size) found by its local id and start; the start and
// size are rewritten.
inline void RewriteEntry(std::vector<uint8_t>& bytes, int32_t localId, uint32_t oldStart, uint32_t newStart,
                         uint32_t newSize) {
  uint8_t pattern[8];
  std::memcpy(pattern, &localId, 4);
  std::memcpy(pattern + 4, &oldStart, 4);
  for (size_t i = 20; i + 16 <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, pattern, 8) != 0) continue;
    std::memcpy(bytes.data() + i + 4, &newStart, 4);
    std::memcpy(bytes.data() + i + 8, &newSize, 4);
    return;
  }
}

// 7. Many objects without bytes whose stored layout (not the class's own)
// is large: each would be read by name.
inline std::vector<uint8_t> ZeroSizeObjectsWithLargeLayout(int32_t count, int32_t fields) {
  Json children = Json::array();
  for (int32_t i = 0; i < fields; ++i) children.push_back(Json{{"field", "f" + std::to_string(i)}, {"type", "Int32"}});
  FieldLayoutNode layout;
  LabeledString error;
  if (!FieldLayoutFromJson(Json{{"field", "object"}, {"type", "PreloadListAsset"}, {"children", children}}, layout,
                           error))
    return {};
  ObjectStoreFileWriter writer;
  constexpr int32_t kTypeId = 700;
  writer.SetLayout(kTypeId, layout);
  // Only the empty objects are in the file (the player makes default
  // managers); preload lists, whose own layout is a different one.
  for (int32_t i = 0; i < count; ++i) {
    ObjectStoreWriteEntry entry;
    entry.localId = 1000 + i;
    entry.typeId = kTypeId;
    entry.classId = 150;
    writer.AddObject(std::move(entry));
  }
  std::vector<uint8_t> bytes;
  if (!writer.Write(ObjectStoreWriteSettings{}, bytes, error)) return {};
  return bytes;
}

// 8. Many table entries that share one large range of bytes.
inline std::vector<uint8_t> OverlappingRanges(int32_t count, uint32_t rangeBytes) {
  ObjectStoreFileWriter writer;
  ObjectStoreWriteEntry shared;
  shared.localId = 1;
  shared.classId = 1;  // entities: the range is read as one
  shared.bytes.assign(rangeBytes, 0);
  writer.AddObject(shared);
  for (int32_t i = 1; i < count; ++i) {
    ObjectStoreWriteEntry entry;
    entry.localId = 1 + i;
    entry.classId = 1;
    writer.AddObject(std::move(entry));
  }
  std::vector<uint8_t> bytes;
  LabeledString error;
  ObjectStoreWriteReport report;
  ObjectStoreWriteSettings settings;
  settings.writeLayouts = false;
  if (!writer.Write(settings, bytes, error, &report)) return {};
  const uint32_t start = report.objectStarts[1];
  for (int32_t i = 1; i < count; ++i) RewriteEntry(bytes, 1 + i, report.objectStarts[1 + i], start, rangeBytes);
  return bytes;
}

// 9. A light whose stored range, spot angle and intensity are out of range.
inline std::vector<uint8_t> LightOutOfRange() {
  Json light = {{"localId", 1003}, {"class", "LightComponent"}, {"typeId", 108},
                {"fields", {{"owner", Reference(1001)}, {"enabled", 1}, {"type", 0}, {"range", -5.0},
                            {"spotAngle", 500.0}, {"intensity", 100.0}, {"layerFilter", {{"bits", 0xFFFFFFFFu}}}}}};
  return Build(Json{Entity(1001, "Lamp", {{4, 1002}, {108, 1003}}), Transform(1002, 1001, 0, {}), light},
               Json::array({Json::parse(render_test::kLightLayout)}));
}

// 10. A detail-level group of ten levels (eight at the most), with
// thresholds that do not fall.
inline std::vector<uint8_t> DetailGroupOfTenLevels() {
  Json levels = Json::array();
  for (int32_t i = 0; i < 10; ++i) levels.push_back(Json{{"heightFraction", 0.5}, {"renderers", Json::array()}});
  Json group = {{"localId", 1013}, {"class", "DetailLevelGroup"}, {"typeId", 205},
                {"fields", {{"owner", Reference(1011)}, {"size", 1.0}, {"levels", levels}, {"enabled", 1}}}};
  return Build(Json{Entity(1011, "Levels", {{4, 1012}, {205, 1013}}), Transform(1012, 1011, 0, {}), group},
               Json::array({Json::parse(render_test::kGroupLayout)}));
}

struct Case {
  const char* name;
  std::vector<uint8_t> (*make)();
  // A part of the one report the player gives for it.
  const char* report;
  // The content is repaired and played (the player reaches its running
  // state), not refused.
  bool plays = false;
  // A part of a report that must not come (empty: none).
  const char* absent = "";
};

// 11. Input axes of which one names a key the key table lacks: that axis is
// reported by name and skipped, the others are played. The content tool
// refuses such a name, so a known one is spoilt in the written bytes.
inline std::vector<uint8_t> UnknownAxisKey() {
  Json objects = ManagerObjects();
  objects[1]["fields"] = {{"axes", Json::array({Json{{"name", "Warp Drive"}, {"positiveKey", "SCROLL LOCK"}},
                                                Json{{"name", "Steer"}, {"positiveKey", "RIGHT"}}})}};
  std::vector<uint8_t> bytes = BuildObjects(objects);
  const std::string known = "SCROLL LOCK";
  auto at = std::search(bytes.begin(), bytes.end(), known.begin(), known.end());
  if (at == bytes.end()) return {};
  *(at + static_cast<std::ptrdiff_t>(known.size()) - 1) = 'X';
  return bytes;
}

// 12. Physics settings the engine cannot take: gravity that is not a
// number, no solver iterations, a layer matrix of five rows.
inline std::vector<uint8_t> PhysicsSettingsOutOfRange() {
  Json objects = ManagerObjects();
  objects[10]["typeId"] = 55;
  objects[10]["fields"] = {{"gravity", {{"x", 0.0}, {"y", "nan"}, {"z", 0.0}}},
                           {"bounceThreshold", 2.0}, {"sleepVelocity", 0.15}, {"sleepAngularVelocity", 0.14},
                           {"maxAngularVelocity", 7.0}, {"defaultContactOffset", 0.01},
                           {"solverIterationCount", 0}, {"queriesHitTriggers", 1},
                           {"layerCollisionMasks", {1, 2, 4, 8, 16}}};
  const Json layout = Json::parse(R"json({"typeId": 55, "layout": {"field": "object", "type": "PhysicsWorld", "children": [
      {"field": "gravity", "type": "Vector3", "children": [
        {"field": "x", "type": "Float32"}, {"field": "y", "type": "Float32"}, {"field": "z", "type": "Float32"}]},
      {"field": "defaultMaterial", "type": "Link(ObjectBase)"},
      {"field": "bounceThreshold", "type": "Float32"}, {"field": "sleepVelocity", "type": "Float32"},
      {"field": "sleepAngularVelocity", "type": "Float32"}, {"field": "maxAngularVelocity", "type": "Float32"},
      {"field": "defaultContactOffset", "type": "Float32"}, {"field": "solverIterationCount", "type": "Int32"},
      {"field": "queriesHitTriggers", "type": "UInt8", "alignAfter": true},
      {"field": "layerCollisionMasks", "type": "Vector", "element": {"type": "UInt32"}}]}})json");
  return BuildObjects(objects, Json::array({layout}));
}

// 13. A light probe set whose cell names a probe the set does not have
// (four probes, a corner 9) and a neighbour beyond its one cell.
inline std::vector<uint8_t> ProbeSetWithBadIndices() {
  Json positions = Json::array();
  Json coefficients = Json::array();
  const float corners[4][3] = {{0, 0, 0}, {3, 0, 0}, {0, 2, 0}, {0, 0, 1}};
  for (const auto& p : corners) {
    positions.push_back(Json{{"x", p[0]}, {"y", p[1]}, {"z", p[2]}});
    coefficients.push_back(Json{{"r0", 0.5}, {"g0", 0.4}, {"b0", 0.3}});
  }
  Json cell = {{"corner0", 0}, {"corner1", 1}, {"corner2", 9}, {"corner3", 3},
               {"across0", -1}, {"across1", 4}, {"across2", -1}, {"across3", -1}, {"m00", 1.0}};
  Json set = {{"localId", 1020}, {"class", "ProbeSet"},
              {"fields", {{"name", "Hall probes"}, {"positions", positions}, {"coefficients", coefficients},
                          {"cells", Json::array({cell})}, {"hullRays", Json::array()}}}};
  return Build(Json{set});
}

// 14. A state graph whose only transition leads to a state its state
// machine lacks. The content tool refuses such a graph, so a sound one (the
// transition leading to state 0) is spoilt in the written bytes: the
// destination is the word before the transition's marked first id.
inline std::vector<uint8_t> StateGraphToAMissingState() {
  constexpr uint32_t kMarker = 0x5EED1234u;
  const Json transition = {{"conditions", Json::array()}, {"destination", 0}, {"firstId", kMarker},
                           {"secondId", 0}, {"duration", 0.25}, {"offset", 0.0}, {"atomic", 0}};
  const Json state = {{"transitions", Json::array({transition})}, {"blendTreeIndices", Json::array({-1})},
                      {"clipTables", Json::array({Json{{"clips", Json::array()}, {"baseSlot", 0}}})},
                      {"blendTrees", Json::array()}, {"firstId", 0}, {"secondId", 0}, {"speed", 1.0},
                      {"limbPass", 1}, {"secondFlag", 0}};
  const Json machine = {{"states", Json::array({state})}, {"anyStateTransitions", Json::array()},
                        {"defaultState", 0}, {"motionSetCount", 1}};
  const Json layer = {{"stateMachine", 0}, {"motionSet", 0}, {"humanMask0", 0}, {"humanMask1", 0},
                      {"name", 0}, {"blendMode", 0}, {"ikPass", 1}};
  const Json graph = {{"localId", 2000}, {"class", "StateGraphAsset"},
                      {"fields", {{"name", "Spoiled"},
                                  {"graph", {{"layers", Json::array({layer})},
                                             {"stateMachines", Json::array({machine})}}}}}};
  std::vector<uint8_t> bytes = Build(Json::array({graph}));
  const uint8_t marker[4] = {0x34, 0x12, 0xED, 0x5E};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(marker), std::end(marker));
  if (at == bytes.end() || at - bytes.begin() < 4) return {};
  const uint8_t missing[4] = {9, 0, 0, 0};
  std::copy(std::begin(missing), std::end(missing), at - 4);
  return bytes;
}

// 15 and 16. A screen flare's flare asset with a cell layout below 0, and
// one whose element count is far beyond its bytes (a sound asset, its count
// spoilt in the written bytes: the count is the word after the marked
// layout).
inline Json FlareScene(int32_t layout) {
  const Json element = {{"cell", 1}, {"alongAxis", 0.5}, {"size", 8.0},
                        {"tint", {{"r", 1.0}, {"g", 0.8}, {"b", 0.6}, {"a", 1.0}}}};
  const Json asset = {{"localId", 1030}, {"class", "FlareAsset"},
                      {"fields", {{"name", "Smeared"}, {"cellLayout", layout},
                                  {"elements", Json::array({element, element})}}}};
  const Json flare = {{"localId", 1033}, {"class", "ScreenFlare"},
                      {"fields", {{"owner", Reference(1031)}, {"enabled", 1}, {"flare", Reference(1030)}}}};
  return Json{asset, Entity(1031, "Flare", {{4, 1032}, {123, 1033}}), Transform(1032, 1031, 0, {}), flare};
}

inline std::vector<uint8_t> FlareWithABadCellLayout() { return Build(FlareScene(-3)); }

inline std::vector<uint8_t> FlareWithACountBeyondItsBytes() {
  constexpr uint32_t kMarker = 0x13572468u;
  std::vector<uint8_t> bytes = Build(FlareScene(static_cast<int32_t>(kMarker)));
  const uint8_t marker[4] = {0x68, 0x24, 0x57, 0x13};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(marker), std::end(marker));
  if (at == bytes.end() || bytes.end() - at < 8) return {};
  const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0x0F};
  std::copy(std::begin(huge), std::end(huge), at + 4);
  return bytes;
}

// 17. A character whose pose driver uses a skeleton map whose third joint is
// made its own parent after the content tool built it (the tool refuses to
// write such a map).
inline std::vector<uint8_t> SkeletonMapWithAParentLoop() {
  constexpr uint32_t kMarker = 0x5EED4321u;
  const Json node = {{"parent", 0}, {"axes", -1}};
  const Json map = {{"localId", 2100}, {"class", "SkeletonMapAsset"},
                    {"fields", {{"name", "Spoiled"},
                                {"root", {{"skeleton", {{"nodes", Json::array({Json{{"parent", -1}, {"axes", -1}}, node,
                                                                               Json{{"parent", 1}, {"axes", -1}}})},
                                                        {"ids", Json::array({0, 1111, kMarker})}}},
                                          {"defaultPose", {{"transforms", Json::array({Json::object(), Json::object(),
                                                                                      Json::object()})}}}}},
                                {"names", Json::array({Json{{"hash", 1111}, {"name", "Lid"}},
                                                       Json{{"hash", kMarker}, {"name", "Handle"}}})}}}};
  const Json driver = {{"localId", 2102}, {"class", "PoseDriverComponent"},
                       {"fields", {{"owner", Reference(2103)}, {"enabled", 1}, {"skeletonMap", Reference(2100)},
                                   {"cullingMode", 0}}}};
  std::vector<uint8_t> bytes = Build(Json::array({map, Entity(2103, "Box", {{4, 2101}, {95, 2102}}),
                                                  Transform(2101, 2103, 0, {}), driver}));
  const uint8_t marker[4] = {0x21, 0x43, 0xED, 0x5E};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(marker), std::end(marker));
  if (at == bytes.end() || at - bytes.begin() < 20) return {};
  // The words before the third id: the two ids, the id count, then the third
  // joint's axes and parent.
  const uint8_t self[4] = {2, 0, 0, 0};
  std::copy(std::begin(self), std::end(self), at - 20);
  return bytes;
}

// The issue's depth.
// 18-20. The level's lightmap sets: a lightmaps mode that does not exist,
// more sets than a renderer's lightmap index selects, and a set whose first
// texture is a material. Each is reported once; the mode goes back to its
// default, the sets are cut to 254, the material counts as no texture.
inline std::vector<uint8_t> LightmapSets(int32_t mode, int32_t count, bool material) {
  Json list = Json::array();
  for (int32_t i = 0; i < count; ++i)
    list.push_back(Json{{"lightmap0", Reference(material ? 1022 : 0)}, {"lightmap1", nullptr}});
  Json sets = {{"localId", 1021}, {"class", "LightmapSetManager"}, {"typeId", 157},
               {"fields", {{"lightProbes", nullptr}, {"lightmaps", list}, {"lightmapsMode", mode},
                           {"storedSetting", 0}, {"forwardPathOption", 0}}}};
  Json objects = Json{sets};
  if (material)
    objects.push_back(Json{{"localId", 1022}, {"class", "MaterialAsset"}, {"fields", {{"name", "Not a lightmap"}}}});
  return Build(objects, Json::array({Json::parse(render_test::kLightmapSetsLayout)}));
}
inline std::vector<uint8_t> LightmapsModeSeven() { return LightmapSets(7, 1, false); }
inline std::vector<uint8_t> ThreeHundredLightmapSets() { return LightmapSets(1, 300, false); }
inline std::vector<uint8_t> MaterialAsLightmap() { return LightmapSets(1, 1, true); }

inline constexpr int32_t kDeepChainDepth = 20000;
inline std::vector<uint8_t> DeepChainOfTheIssue() { return DeepChain(kDeepChainDepth); }
inline std::vector<uint8_t> ZeroSize200() { return ZeroSizeObjectsWithLargeLayout(200, 4000); }
inline std::vector<uint8_t> Overlapping299() { return OverlappingRanges(299, 1 << 20); }

// 21. A compute program set with 17 constant buffers, one more than the
// set's tables hold: its device objects are refused with one report.
inline std::vector<uint8_t> ProgramSetOfSeventeenBuffers() {
  Json buffers = Json::array();
  for (int32_t i = 0; i < 17; ++i) {
    buffers.push_back(Json{{"name", "Block" + std::to_string(i)}, {"size", 16},
                           {"parameters", Json::array({Json{{"name", "value"}, {"offset", 0}}})}});
  }
  return Build(Json::array({Json{{"localId", 2200}, {"class", "ShaderProgramSet"},
                                 {"fields", {{"name", "Overfull"}, {"constantBuffers", buffers}}}}}));
}

// 22. A compute program set whose kernel's program byte count is spoilt
// after the content tool wrote it: a count far beyond the bytes that remain.
inline std::vector<uint8_t> ProgramSetWithACountBeyondItsBytes() {
  // The program's bytes are the marker: its count stands just before it.
  const std::string program = "5a5a5a5a13572468";
  std::vector<uint8_t> bytes = Build(Json::array({Json{
      {"localId", 2201},
      {"class", "ShaderProgramSet"},
      {"fields", {{"name", "Spoilt"}, {"kernels", Json::array({Json{{"name", "main"}, {"program", program}}})}}}}}));
  const uint8_t marker[8] = {0x5A, 0x5A, 0x5A, 0x5A, 0x13, 0x57, 0x24, 0x68};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(marker), std::end(marker));
  if (at == bytes.end() || at - bytes.begin() < 4) return {};
  const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0x0F};
  std::copy(std::begin(huge), std::end(huge), at - 4);
  return bytes;
}

// A class's stored layout (its own, read from a dump of a default object),
// for objects whose values are written as given.
inline Json StoredLayoutOf(const char* className, int32_t typeId) {
  EnsureContentObjectModel();
  std::vector<uint8_t> bytes;
  LabeledString error;
  const Json description{{"objects", Json::array({Json{{"localId", 1}, {"class", className}}})}};
  if (!BuildObjectStoreBytes(description, ContentBuildOverrides{}, bytes, error)) {
    std::fprintf(stderr, "the layout of %s could not be built: %s\n", className, error.CStr());
    return Json();
  }
  std::string text;
  if (!DumpObjectStoreBytes(bytes.data(), bytes.size(), LabeledString(className), text, error)) {
    std::fprintf(stderr, "the layout of %s could not be dumped: %s\n", className, error.CStr());
    return Json();
  }
  const Json dump = Json::parse(text);
  for (const Json& layout : dump["fieldLayouts"])
    if (layout["typeId"] == typeId) return layout;
  return Json();
}

// The font asset's stored layout, for fonts whose values are written as given.
inline Json FontLayout() { return StoredLayoutOf("FontAsset", 128); }

inline Json Font(int64_t localId, const std::string& name, Json fields) {
  fields["name"] = name;
  return Json{{"localId", localId}, {"class", "FontAsset"}, {"typeId", 128}, {"fields", fields}};
}

// 23. A font whose stored size is not a number (converting it to an integer
// would be undefined): clamped and reported once.
inline std::vector<uint8_t> FontSizeNotANumber() {
  return Build(Json::array({Font(1101, "Broken size", {{"fontSize", "nan"}, {"lineSpacing", 12.0}})}),
               Json::array({FontLayout()}));
}

// 24. A font whose stored size is beyond the integer range.
inline std::vector<uint8_t> FontSizeBeyondTheIntRange() {
  return Build(Json::array({Font(1102, "Huge size", {{"fontSize", 1e12}, {"lineSpacing", 12.0}})}),
               Json::array({FontLayout()}));
}

// 25. A dynamic font whose font bytes FreeType refuses and which lists
// itself as its backup: one report naming it; the search ends.
inline std::vector<uint8_t> FontBytesRefusedAndSelfBackup() {
  return Build(Json::array({Font(1103, "Refused bytes",
                                 {{"characterMode", -2}, {"fontSize", 16},
                                  {"fontData", "00010000000c0080000300704f532f32ffffffff"},
                                  {"fontNames", Json::array({"Nobody"})},
                                  {"backupFonts", Json::array({Reference(1103)})}})}),
               Json::array({FontLayout()}));
}

// 26. A static font whose kerning count claims more pairs than its bytes
// hold.
inline std::vector<uint8_t> FontKerningCountBeyondItsBytes() {
  std::vector<uint8_t> bytes =
      Build(Json::array({Font(1104, "Long kerning",
                              {{"kerningPairs", Json::array({Json{{"left", 65}, {"right", 86}, {"amount", -1.5}}})}})}),
            Json::array({FontLayout()}));
  const uint8_t pattern[8] = {1, 0, 0, 0, 65, 0, 86, 0};
  for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, pattern, 8) != 0) continue;
    bytes[i + 3] = 0x0F;
    break;
  }
  return bytes;
}

// Terrains whose stored counts disagree (the content tool writes the fields
// as described; the player repairs each with one report naming the asset
// and the field, and plays on).
inline Json TerrainFields(const std::string& name) {
  Json heightfield = {{"width", 33},
                      {"height", 33},
                      {"levels", 1},
                      {"heights", Json(std::vector<int32_t>(33 * 33, 100))},
                      {"patchErrors", Json(std::vector<double>(5, 0.0))},
                      {"patchRanges", Json(std::vector<double>(10, 100.0 / 32766.0))},
                      {"scale", {{"x", 2.0}, {"y", 20.0}, {"z", 2.0}}}};
  return Json{{"name", name}, {"heightfield", heightfield}, {"layers", {{"weightMapSize", 16}, {"baseMapSize", 16}}}};
}

inline std::vector<uint8_t> TerrainWith(const Json& fields, Json extra = Json::array()) {
  extra.push_back(Json{{"localId", 3000}, {"class", "TerrainDataAsset"}, {"fields", fields}});
  return Build(extra);
}

// 27. A grid wider than it is long.
inline std::vector<uint8_t> TerrainOfUnequalSides() {
  Json fields = TerrainFields("Uneven");
  fields["heightfield"]["width"] = 65;
  return TerrainWith(fields);
}

// 28. A grid whose sample list stops short of its sides.
inline std::vector<uint8_t> TerrainWithTruncatedHeights() {
  Json fields = TerrainFields("Clipped");
  fields["heightfield"]["heights"] = Json(std::vector<int32_t>(1000, 100));
  return TerrainWith(fields);
}

// 29. A base map past the largest size.
inline std::vector<uint8_t> TerrainWithAHugeBaseMap() {
  Json fields = TerrainFields("Vast");
  fields["layers"]["baseMapSize"] = 100000;
  return TerrainWith(fields);
}

// 30. Sixty-six layers (64 at the most), with a texture each and the 17
// weight maps they would need.
inline std::vector<uint8_t> TerrainWithSixtySixLayers() {
  Json fields = TerrainFields("Crowded");
  Json extra = Json::array();
  extra.push_back(Json{{"localId", 3001}, {"class", "ImageTexture"},
                       {"generated", {{"kind", "solid"}, {"width", 4}, {"height", 4}}}});
  Json layers = Json::array();
  for (int32_t l = 0; l < 66; ++l) layers.push_back(Json{{"texture", Reference(3001)}, {"repeatSize", {{"x", 8}, {"y", 8}}}});
  Json maps = Json::array();
  for (int32_t k = 0; k < 17; ++k) {
    extra.push_back(Json{{"localId", 3010 + k}, {"class", "ImageTexture"},
                         {"generated", {{"kind", "solid"}, {"width", 16}, {"height", 16}}}});
    maps.push_back(Reference(3010 + k));
  }
  fields["layers"]["layerList"] = layers;
  fields["layers"]["weightMaps"] = maps;
  return TerrainWith(fields, extra);
}

// 31. A detail patch whose densities stop one byte short of its layers.
inline std::vector<uint8_t> TerrainWithShortDensities() {
  Json fields = TerrainFields("Thin grass");
  std::string densities(2 * (8 * 8 - 1), '3');
  fields["detail"] = {{"patchesPerSide", 1}, {"samplesPerPatch", 8},
                      {"patches", Json::array({Json{{"layerIds", "00"}, {"densities", densities}}})}};
  return TerrainWith(fields);
}

// Navigation: a floor's set image from the content tool's builder, as
// stored bytes in hex, to spoil.
inline std::vector<uint8_t> NavFloorImage(bool bigEndian = false) {
  content::NavBuildDescription d;
  d.tileWidth = 8.0f;
  d.tileDepth = 8.0f;
  d.maxTiles = 4;
  d.maxPolys = 256;
  content::NavBuildTile tile;
  tile.buildValue0 = 2.0f;
  tile.buildValue1 = 0.5f;
  tile.tileRef = content::MakeNavigationTileRef(d, 1, 0);
  content::NavBuildCellRect rect;
  rect.columns = 4;
  rect.rows = 4;
  tile.cellRects.push_back(rect);
  d.tiles.push_back(tile);
  std::vector<uint8_t> image;
  std::string error;
  content::BuildNavigationSetImage(d, bigEndian, image, error);
  return image;
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

// The asset, the level settings naming it, the area table and a walker
// (the player reads only the managers of this file and what they name, so
// the walker itself is not loaded here: the agents' repairs are shown
// through the reader's tests).
inline std::vector<uint8_t> NavLevelWith(const std::string& assetName, const std::vector<uint8_t>& image,
                                         Json assetFields = Json::object(), Json tableFields = Json::object(),
                                         Json agentFields = Json::object(), Json extra = Json::array()) {
  assetFields["name"] = assetName;
  assetFields["setImage"] = Hex(image);
  extra.push_back(Json{{"localId", 4000}, {"class", "NavigationMeshDataAsset"}, {"fields", assetFields}});
  extra.push_back(Json{{"localId", 4001}, {"class", "LevelNavigationMeshSettings"},
                       {"fields", {{"navigationData", Reference(4000)}}}});
  // The area table is global manager 17: local id 18 of the file.
  extra.push_back(Json{{"localId", 18}, {"class", "NavAreaTableManager"}, {"fields", tableFields}});
  extra.push_back(Entity(4010, "Walker", {{4, 4011}, {195, 4012}}));
  extra.push_back(Transform(4011, 4010, 0, {}));
  agentFields["owner"] = Reference(4010);
  extra.push_back(Json{{"localId", 4012}, {"class", "NavAgentComponent"}, {"fields", agentFields}});
  return Build(extra);
}

// 32. A set image cut short inside its last tile.
inline std::vector<uint8_t> NavSetImageCutShort() {
  std::vector<uint8_t> image = NavFloorImage();
  image.resize(image.size() - 10);
  return NavLevelWith("Cut", image);
}

// 33. A set image whose tile count claims more tiles than it holds.
inline std::vector<uint8_t> NavSetImageCountLies() {
  std::vector<uint8_t> image = NavFloorImage();
  const uint32_t tiles = 0x40000000u;
  std::memcpy(image.data() + 8, &tiles, 4);
  return NavLevelWith("Liar", image);
}

// 34. A tile the mesh refuses (its magic spoiled).
inline std::vector<uint8_t> NavTileRefused() {
  std::vector<uint8_t> image = NavFloorImage();
  image[48] ^= 0x5A;
  return NavLevelWith("Spoiled tile", image);
}

// 35. A height source naming an object of another class (the area table).
inline std::vector<uint8_t> NavHeightSourceOfWrongClass() {
  Json fields{{"heightSources", Json::array({Json{{"position", {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}}},
                                                  {"terrain", Reference(18)}}})}};
  return NavLevelWith("Sourced", NavFloorImage(), fields);
}

// 36. An area table with costs that are not numbers.
inline std::vector<uint8_t> NavAreaCostsNotNumbers() {
  Json table{{"builtin0", {{"name", "Ground"}, {"cost", "nan"}, {"editFlags", 2}}},
             {"area4", {{"name", "Mud"}, {"cost", -5.0}, {"editFlags", 3}}}};
  return NavLevelWith("Costly", NavFloorImage(), Json::object(), table);
}

// 37. A big-endian file whose set image (stored big-endian, as the content
// tool writes it there) claims more tiles than it holds: the tool writes a
// sound image, whose tile count is then spoiled in the file's bytes.
inline std::vector<uint8_t> NavBigEndianCountsLie() {
  const std::vector<uint8_t> image = NavFloorImage(true);
  Json objects = ManagerObjects();
  objects.push_back(Json{{"localId", 4000},
                         {"class", "NavigationMeshDataAsset"},
                         {"fields", {{"name", "Big liar"}, {"setImage", Hex(image)}}}});
  objects.push_back(Json{{"localId", 4001}, {"class", "LevelNavigationMeshSettings"},
                         {"fields", {{"navigationData", Reference(4000)}}}});
  EnsureContentObjectModel();
  std::vector<uint8_t> bytes;
  LabeledString error;
  const Json description{{"byteOrder", "big"}, {"objects", objects}};
  if (!BuildObjectStoreBytes(description, ContentBuildOverrides{}, bytes, error)) {
    std::fprintf(stderr, "the hostile fixture was refused: %s\n", error.CStr());
    return {};
  }
  auto at = std::search(bytes.begin(), bytes.end(), image.begin(), image.begin() + 16);
  if (at == bytes.end()) return {};
  const uint8_t tiles[4] = {0x40, 0x00, 0x00, 0x00};
  std::copy(std::begin(tiles), std::end(tiles), at + 8);
  return bytes;
}

// The baked visibility data of a room with two objects (user indices 0 and
// 5) and no gates.
inline nlohmann::json BakedRoom() {
  return nlohmann::json::parse(R"json({"tiles": [{"min": [0, 0, 0], "max": [8, 4, 8], "fineCellBounds": true,
      "cells": [{"min": [0, 0, 0], "max": [8, 4, 8]}], "portals": []}],
    "objects": [{"min": [1, 0, 1], "max": [2, 1, 2], "userIndex": 0}, {"min": [5, 0, 5], "max": [6, 1, 6], "userIndex": 5}]})json");
}

// 38. A level visibility manager whose baked bytes are not visibility
// data: the content tool writes only data it accepts, so a sound
// container's first word is spoilt in the written bytes.
inline std::vector<uint8_t> BakedDataRefused() {
  Json objects = ManagerObjects();
  objects[17]["generated"] = BakedRoom();
  std::vector<uint8_t> bytes = BuildObjects(objects);
  std::vector<uint8_t> container;
  std::string error;
  if (!content::GenerateVisibilityContainer(BakedRoom(), false, &container, &error) || container.size() < 16) return {};
  auto at = std::search(bytes.begin(), bytes.end(), container.begin(), container.begin() + 16);
  if (at == bytes.end()) return {};
  *at ^= 0x5A;
  return bytes;
}

// 39. A level visibility manager whose first object's reference names the
// manager itself (not a renderer) and whose second object's user index lies
// past its two references.
inline std::vector<uint8_t> BakedReferencesNameNothing() {
  Json objects = ManagerObjects();
  objects[17]["generated"] = BakedRoom();
  objects[17]["fields"] = {{"queryFlags", 3}, {"renderers", Json::array({Reference(100), nullptr})}, {"gates", Json::array()}};
  return BuildObjects(objects);
}

// 40-42. A texture, a mesh and a shader a hostile author could make, each
// drawn by an entity in the sample camera's view, so that
// what the reader leaves of it reaches the device's uploads and program
// paths: each is reported once and the content plays.

// A class's stored layout and type, from a dump of a default object.
inline Json StoredLayoutOfClass(const char* className) {
  EnsureContentObjectModel();
  std::vector<uint8_t> bytes;
  LabeledString error;
  const Json description{{"objects", Json::array({Json{{"localId", 1}, {"class", className}}})}};
  std::string text;
  if (!BuildObjectStoreBytes(description, ContentBuildOverrides{}, bytes, error) ||
      !DumpObjectStoreBytes(bytes.data(), bytes.size(), LabeledString(className), text, error)) {
    std::fprintf(stderr, "the layout of %s could not be made: %s\n", className, error.CStr());
    return Json();
  }
  const Json dump = Json::parse(text);
  for (const Json& layout : dump["fieldLayouts"])
    if (layout["typeId"] == dump["objects"][0]["typeId"]) return layout;
  return Json();
}

// An entity in the sample camera's view drawing `mesh` with a material of
// `shader` whose texture property `surface_map` is `texture` (references;
// null for the sample's cube mesh, its lit textured surface shader and no
// texture).
inline Json DrawnThing(const char* name, Json mesh, Json shader, Json texture) {
  Json material = {{"localId", 1405}, {"class", "MaterialAsset"}, {"fields", {{"name", std::string(name) + " material"}}}};
  material["fields"]["shader"] = shader.is_null() ? Json{{"file", "assets0"}, {"localId", 1000}} : shader;
  if (!texture.is_null())
    material["fields"]["savedProperties"] = {
        {"textures", Json::array({Json{{"name", "surface_map"},
                                       {"value", {{"texture", texture}, {"scale", {{"x", 1}, {"y", 1}}},
                                                  {"offset", {{"x", 0}, {"y", 0}}}}}}})}};
  Json holder = {{"localId", 1402}, {"class", "MeshHolderComponent"}, {"fields", {{"owner", Reference(1400)}}}};
  holder["fields"]["mesh"] = mesh.is_null() ? Json{{"file", "assets0"}, {"localId", 2000}} : mesh;
  const Json renderer = {{"localId", 1403}, {"class", "MeshRendererComponent"},
                         {"fields", {{"owner", Reference(1400)}, {"enabled", 1},
                                     {"materials", Json::array({Reference(1405)})}}}};
  // Below and left of the sample's cube, in front of its camera.
  Json transform = Transform(1401, 1400, 0, {});
  transform["fields"]["position"] = {{"x", -1.6}, {"y", -1.0}, {"z", -2.5}};
  return Json::array({Entity(1400, name, {{4, 1401}, {33, 1402}, {23, 1403}}), transform, holder, renderer, material});
}

// 40. A texture whose stored pixels are fewer than its size and format
// need: refused before anything is allocated; the material draws without it.
inline std::vector<uint8_t> TextureShortOfItsPixels() {
  Json objects = DrawnThing("Short-textured", nullptr, nullptr, Reference(1406));
  objects.push_back(Json{{"localId", 1406}, {"class", "ImageTexture"},
                         {"fields", {{"name", "Short texture"}, {"width", 64}, {"height", 64},
                                     {"imageByteSize", 16384}, {"pixelFormat", 4}, {"imageCount", 1},
                                     {"pixelData", "00112233"}}}});
  return Build(objects, Json::array({StoredLayoutOfClass("ImageTexture")}));
}

// 41. A mesh whose index names a vertex it does not have (the content tool
// writes a sound one; its index bytes are spoilt afterwards): refused, and
// the renderer draws an empty mesh.
inline std::vector<uint8_t> MeshIndexBeyondItsVertices() {
  Json objects = DrawnThing("Stray-indexed", Reference(1407), nullptr, nullptr);
  // The index 0x5A5A (23130) marks the spot: the mesh has four vertices.
  objects.push_back(Json{{"localId", 1407}, {"class", "MeshAsset"}, {"fields", {{"name", "Stray index"}}},
                         {"geometry", {{"positions", Json::array({Json::array({-1, -1, 0}), Json::array({1, -1, 0}),
                                                                  Json::array({1, 1, 0}), Json::array({-1, 1, 0})})},
                                       {"subMeshes", Json::array({Json{{"topology", "triangles"},
                                                                       {"indices", Json::array({0u, 1u, 2u, 0u, 2u, 3u})}}})}}}});
  std::vector<uint8_t> bytes = Build(objects);
  // Indices 0, 1, 2, 0, 2, 3 as 16-bit words: the last one becomes 0x5A5A.
  const uint8_t indices[12] = {0, 0, 1, 0, 2, 0, 0, 0, 2, 0, 3, 0};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(indices), std::end(indices));
  if (at == bytes.end()) return {};
  at[10] = 0x5A;
  at[11] = 0x5A;
  return bytes;
}

// 42. A shader whose one pass names a texture stage's operand the language
// does not have, after forty good stages: refused with one report naming
// the shader and the line; the material draws with the default shader.
inline std::vector<uint8_t> ShaderWithAnUnknownOperand() {
  std::string text = "shader \"Hostile/Unknown Operand\" {\n  params { surface_map \"Map\" texture 2d = \"white\"; }\n"
                     "  alternative {\n    pass {\n";
  for (int32_t i = 0; i < 40; ++i) text += "      stage surface_map { combine texture * previous; }\n";
  text += "      stage surface_map { combine texture * starlight; }\n    }\n  }\n}\n";
  Json objects = DrawnThing("Oddly shaded", nullptr, Reference(1408), nullptr);
  objects.push_back(Json{{"localId", 1408}, {"class", "ShaderAsset"},
                         {"fields", {{"name", "Unknown Operand"}, {"text", text}}}});
  return Build(objects);
}

inline const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"ComponentOfWrongClass", &ComponentOfWrongClass, "where a ComponentBase belongs"},
      {"OwnerOfWrongClass", &OwnerOfWrongClass, "where a EntityObject belongs"},
      {"ComponentListedTwice", &ComponentListedTwice, "owned by another entity"},
      {"HugeLocalId", &HugeLocalId, ""},
      {"DeepChain", &DeepChainOfTheIssue, ""},
      {"ParentCycle", &ParentCycle, "form a loop"},
      {"ZeroSizeObjects", &ZeroSize200, ""},
      {"OverlappingRanges", &Overlapping299, "share the bytes"},
      {"LightOutOfRange", &LightOutOfRange, "Light 'Lamp': stored settings out of range were repaired"},
      {"DetailGroupOfTenLevels", &DetailGroupOfTenLevels, "Detail-level group 'Levels': stored values out of range"},
      {"UnknownAxisKey", &UnknownAxisKey, "The input axis \"Warp Drive\" in the content is skipped"},
      {"PhysicsSettingsOutOfRange", &PhysicsSettingsOutOfRange, "Physics world settings repaired"},
      {"ProbeSetWithBadIndices", &ProbeSetWithBadIndices, "Light probe set 'Hall probes' is refused"},
      {"StateGraphToAMissingState", &StateGraphToAMissingState, "State graph 'Spoiled' is refused"},
      {"FlareWithABadCellLayout", &FlareWithABadCellLayout, "Flare asset 'Smeared': unknown cell layout -3"},
      {"FlareWithACountBeyondItsBytes", &FlareWithACountBeyondItsBytes, "a count of 268435455"},
      {"SkeletonMapWithAParentLoop", &SkeletonMapWithAParentLoop, "Skeleton map 'Spoiled' is refused"},
      {"LightmapsModeSeven", &LightmapsModeSeven, "The level's lightmap sets held values out of range (lightmaps mode 7)"},
      {"ThreeHundredLightmapSets", &ThreeHundredLightmapSets, "300 lightmap sets, of which the first 254 were kept"},
      {"MaterialAsLightmap", &MaterialAsLightmap, "The field 'lightmap0' of the LightmapSetManager"},
      {"ProgramSetOfSeventeenBuffers", &ProgramSetOfSeventeenBuffers,
       "Compute program set 'Overfull': 17 constant buffers, more than the 16 a set may hold"},
      {"ProgramSetWithACountBeyondItsBytes", &ProgramSetWithACountBeyondItsBytes, "a count of 268435455"},
      {"FontSizeNotANumber", &FontSizeNotANumber, "Font \"Broken size\": the stored font size"},
      {"FontSizeBeyondTheIntRange", &FontSizeBeyondTheIntRange, "Font \"Huge size\": the stored font size"},
      {"FontBytesRefusedAndSelfBackup", &FontBytesRefusedAndSelfBackup,
       "Font \"Refused bytes\": the embedded font data cannot be read"},
      {"FontKerningCountBeyondItsBytes", &FontKerningCountBeyondItsBytes, ""},
      {"TerrainOfUnequalSides", &TerrainOfUnequalSides, "terrain data \"Uneven\": heights do not form a usable grid", true},
      {"TerrainWithTruncatedHeights", &TerrainWithTruncatedHeights,
       "terrain data \"Clipped\": heights do not form a usable grid", true},
      {"TerrainWithAHugeBaseMap", &TerrainWithAHugeBaseMap, "terrain data \"Vast\": baseMapSize lies outside 16..2048", true},
      {"TerrainWithSixtySixLayers", &TerrainWithSixtySixLayers,
       "terrain data \"Crowded\": layerList holds 66 layers, more than 64", true},
      {"TerrainWithShortDensities", &TerrainWithShortDensities,
       "terrain data \"Thin grass\": densities of 1 patches hold densities that do not match their layers", true},
      {"NavSetImageCutShort", &NavSetImageCutShort,
       "The navigation mesh of 'Cut' cannot be created: tile image past the end of the set image", true},
      {"NavSetImageCountLies", &NavSetImageCountLies,
       "The navigation mesh of 'Liar' cannot be created: more tiles than the set image holds", true},
      {"NavTileRefused", &NavTileRefused,
       "The navigation mesh of 'Spoiled tile' cannot be created: not a navigation tile image", true},
      {"NavHeightSourceOfWrongClass", &NavHeightSourceOfWrongClass, "heightSources", true},
      {"NavAreaCostsNotNumbers", &NavAreaCostsNotNumbers, "the stored area table: the cost nan of area 0", true},
      // The conversion's report is the one: the mesh is not then made from
      // data still in the file's order.
      {"NavBigEndianCountsLie", &NavBigEndianCountsLie,
       "The navigation data of 'Big liar' cannot be converted to this machine's byte order", true,
       "The navigation mesh of 'Big liar' cannot be created"},
      {"BakedDataRefused", &BakedDataRefused, "The level's baked visibility data (manager '') was refused", true},
      {"BakedReferencesNameNothing", &BakedReferencesNameNothing,
       "2 of its objects and 0 of its gates name nothing the level holds", true},
      {"TextureShortOfItsPixels", &TextureShortOfItsPixels, "Texture 'Short texture' is refused", true},
      {"MeshIndexBeyondItsVertices", &MeshIndexBeyondItsVertices, "Mesh 'Stray index' is refused", true},
      {"ShaderWithAnUnknownOperand", &ShaderWithAnUnknownOperand, "Shader 'Hostile/Unknown Operand', line 45", true},
  };
  return cases;
}

// Levels (a first level file in place of the sample's) a hostile author
// could make: the player plays each, giving every report once and none of
// those a case says must not come.
struct LevelCase {
  const char* name;
  std::vector<uint8_t> (*make)();
  std::vector<const char*> reports;
  const char* absent;
};

// A level of its own: the level managers, a floor of 4 x 4 unit cells from
// the content tool's walkable member, the level settings naming it and a
// walker standing on it with an agent of the given fields.
inline std::vector<uint8_t> NavWalkerLevel(Json agentFields) {
  Json objects = Json::array();
  objects.push_back(Json{{"localId", 100}, {"class", "LevelVisibilityManager"}});
  objects.push_back(Json{{"localId", 101}, {"class", "LevelRenderEnvironment"}});
  objects.push_back(Json{{"localId", 102}, {"class", "LightmapSetManager"}});
  const Json tile{{"buildValue0", 2}, {"buildValue1", 0.5},
                  {"cellRects", Json::array({Json{{"columns", 4}, {"rows", 4}, {"flags", 1}}})}};
  objects.push_back(Json{{"localId", 4000},
                         {"class", "NavigationMeshDataAsset"},
                         {"fields", {{"name", "Floor"}}},
                         {"walkable", {{"tileWidth", 8}, {"tileDepth", 8}, {"maxTiles", 4}, {"maxPolys", 64},
                                       {"tiles", Json::array({tile})}}}});
  objects.push_back(Json{{"localId", 4001}, {"class", "LevelNavigationMeshSettings"},
                         {"fields", {{"navigationData", Reference(4000)}}}});
  objects.push_back(Entity(4010, "Walker", {{4, 4011}, {195, 4012}}));
  Json transform = Transform(4011, 4010, 0, {});
  transform["fields"]["position"] = {{"x", 1.5}, {"y", 0.0}, {"z", 1.5}};
  objects.push_back(transform);
  // Every stored field, since the values are written as given.
  Json fields{{"owner", Reference(4010)}, {"enabled", 1}, {"radius", 0.5}, {"speed", 3.5}, {"acceleration", 8.0},
              {"priority", 50}, {"turnSpeed", 120.0}, {"brakeDistance", 0.0}, {"crossLinks", 1}, {"replan", 1},
              {"height", 2.0}, {"footOffset", 0.0}, {"areaMask", 0xFFFFFFFFu}, {"avoidance", 4}};
  for (const auto& [name, value] : agentFields.items()) fields[name] = value;
  objects.push_back(Json{{"localId", 4012}, {"class", "NavAgentComponent"}, {"typeId", 195}, {"fields", fields}});
  // With the class's layout declared the values are written as given (the
  // tool's own reading would repair them).
  return BuildObjects(objects, Json::array({StoredLayoutOf("NavAgentComponent", 195)}));
}

// The floor level with one more entity at (2.5, 0, 2.5) holding a component
// of the given class and stored fields (its class's layout declared, so the
// values are written as given).
inline std::vector<uint8_t> NavLevelWithComponent(int32_t classId, const char* className, Json fields) {
  Json objects = Json::array();
  objects.push_back(Json{{"localId", 100}, {"class", "LevelVisibilityManager"}});
  objects.push_back(Json{{"localId", 101}, {"class", "LevelRenderEnvironment"}});
  objects.push_back(Json{{"localId", 102}, {"class", "LightmapSetManager"}});
  const Json tile{{"buildValue0", 2},
                  {"buildValue1", 0.5},
                  {"cellRects", Json::array({Json{{"columns", 4}, {"rows", 4}, {"flags", 1}}})},
                  {"offMeshLinks", Json::array({Json{{"start", {0.5, 0, 0.5}}, {"end", {3.5, 0, 3.5}}}})}};
  objects.push_back(Json{{"localId", 4000},
                         {"class", "NavigationMeshDataAsset"},
                         {"fields", {{"name", "Floor"}}},
                         {"walkable", {{"tileWidth", 8}, {"tileDepth", 8}, {"maxTiles", 4}, {"maxPolys", 64},
                                       {"tiles", Json::array({tile})}}}});
  objects.push_back(Json{{"localId", 4001}, {"class", "LevelNavigationMeshSettings"},
                         {"fields", {{"navigationData", Reference(4000)}}}});
  objects.push_back(Entity(4020, "Holder", {{4, 4021}, {classId, 4022}}));
  Json transform = Transform(4021, 4020, 0, {});
  transform["fields"]["position"] = {{"x", 2.5}, {"y", 0.0}, {"z", 2.5}};
  objects.push_back(transform);
  fields["owner"] = Reference(4020);
  objects.push_back(Json{{"localId", 4022}, {"class", className}, {"typeId", classId}, {"fields", fields}});
  return BuildObjects(objects, Json::array({StoredLayoutOf(className, classId)}));
}

// L2. An obstacle whose radius and height are not numbers.
inline std::vector<uint8_t> NavObstacleSizesNotNumbers() {
  return NavLevelWithComponent(208, "NavObstacleComponent", {{"enabled", 1}, {"radius", "nan"}, {"height", "inf"}});
}

// L3. A link component whose cost override is not a number.
inline std::vector<uint8_t> NavLinkCostNotANumber() {
  return NavLevelWithComponent(191, "NavLinkComponent",
                               {{"areaValue", 0}, {"startPoint", nullptr}, {"endPoint", nullptr},
                                {"linkPolygon", 0}, {"costOverride", "nan"}, {"flag", 1}, {"activated", 1}});
}

// L4. A link component whose polygon names no link: nothing changes and
// nothing is reported.
inline std::vector<uint8_t> NavLinkOfNoLink() {
  return NavLevelWithComponent(191, "NavLinkComponent",
                               {{"areaValue", 0}, {"startPoint", nullptr}, {"endPoint", nullptr},
                                {"linkPolygon", 0x7FFFFFF0u}, {"costOverride", 2.0}, {"flag", 1}, {"activated", 0}});
}

// L1. An agent whose radius, height and speed are not numbers.
inline std::vector<uint8_t> NavAgentFieldsNotNumbers() {
  return NavWalkerLevel({{"radius", "nan"}, {"height", "nan"}, {"speed", "nan"}});
}

inline std::vector<uint8_t> NavAgentOfSoundFields() { return NavWalkerLevel({{"radius", 0.4}}); }

inline const std::vector<LevelCase>& LevelCases() {
  static const std::vector<LevelCase> cases = {
      // What the hostile one is measured against: nothing reported.
      {"NavAgentOfSoundFields", &NavAgentOfSoundFields, {}, "navigation agent"},
      // The defaults taken, the walker joins the crowd.
      {"NavAgentFieldsNotNumbers", &NavAgentFieldsNotNumbers,
       {"stored an unusable radius: the default is used", "stored an unusable height: the default is used",
        "stored an unusable speed: the default is used"},
       "cannot be placed on the navigation mesh"},
      {"NavObstacleSizesNotNumbers", &NavObstacleSizesNotNumbers,
       {"stored an unusable radius: the least size is used", "stored an unusable height: the least size is used"},
       ""},
      {"NavLinkCostNotANumber", &NavLinkCostNotANumber, {"stored an unusable cost override"}, ""},
      {"NavLinkOfNoLink", &NavLinkOfNoLink, {}, "off-mesh link component"},
  };
  return cases;
}

}  // namespace orrery::hostile
