// Generated materials through the player itself: a level built in process
// by the content tool holds a generator package asset (a blend of two
// uniform colours whose opacity a value program takes from a float input),
// two generated materials whose input records the tool fills from the
// package, each with one generated texture (ARGB in format 5, DXT5), drawn
// on two quads through an unlit texture shader. The content load waits for
// the materials' first jobs, so the first captured frame (on the desktop
// OpenGL device through Mesa, SDL's offscreen driver) already shows the
// generated pictures: each quad the colour the test gets by linking the
// same package itself and running the stand-in generator with the material's
// input value, not the placeholder's blue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "PlayUntilCaptured.h"
#include "app/ApplicationMain.h"
#include "content/ContentBuilder.h"
#include "content/ContentPackageDescription.h"
#include "content/ContentPackageInputs.h"
#include "content/ContentToolStartup.h"
#include "procedural/generator/GeneratorEngine.h"
#include "procedural/linker/LinkerHandle.h"

namespace orrery::generated_material_scene_tests {
namespace {

using Json = ContentJson;
using test::Picture;
using test::PlayerCopy;

// One slack serves both panels. The DXT5 one needs some, because its block colours are stored as
// 5:6:5 endpoints and a five-bit channel moves in steps of about 8 in 255.
constexpr int kTolerance = 8;

// Without a "file" key the reference means an object of the same level; the shader references
// below add "file" to reach into another content file.
Json Ref(int32_t id) { return {{"localId", id}}; }
// The wrapper sets a real number apart from the bare integers that stand beside it in the same
// node arrays, such as the blend's mode word and its operand indices.
Json Float(float f) { return {{"float", f}}; }

// Blend (mode 0: the first input over the second) of a warm colour over a
// cold one, by an opacity = amount x 0.5 from input 200.
Json Package() {
  // The three steps refer to each other by their place in the "nodes" array: 0 reads input 200, 1
  // is the constant 0.5, and 2 multiplies operands 0 and 1. An amount of 1.0 so gives an opacity
  // of 0.5, and 0.25 gives 0.125. Reordering the array means renumbering the operands.
  Json read = {{"op", 2}, {"type", 4}, {"value", {200}}};
  Json half = {{"op", 0}, {"type", 4}, {"value", {Float(0.5f)}}};
  Json times = {{"op", 20}, {"type", 4}, {"operands", {0, 1}}};
  // Here too the position is the name: the blend's operands 0 and 1 are the warm and the cold
  // colour before it, and its opacity comes from piece 0, the value program that stands first in
  // "data".
  Json nodes = Json::array({
      Json::array({{{"header", {13, 2, 2, 1u << 24}}}, Float(0.9f), Float(0.2f), Float(0.1f), Float(1.0f)}),
      Json::array({{{"header", {13, 2, 2, 1u << 24}}}, Float(0.1f), Float(0.3f), Float(0.8f), Float(1.0f)}),
      Json::array({{{"header", {3, 2, 2, 0}}}, 2u << 4, 0, 1, {{"piece", 0}}}),
  });
  // The output points at node 2, the blend, and the declared input must carry the same uid 200
  // that the value program reads. These uids belong to the package; the objects with localId 100
  // and 200 in the levels below are unrelated to them.
  return {{"data", Json::array({{{"valueGraph", {{"nodes", Json::array({read, half, times})}}}}})},
          {"records",
           Json::array({{{"outputUids", {100}},
                         {"inputs", Json::array({{{"type", 0}, {"uid", 200}, {"name", "amount"}}})},
                         {"graphs", Json::array({{{"nodes", nodes},
                                                  {"outputs", Json::array({{{"flag", 0}, {"format", 0}, {"node", 2}}})},
                                                  {"inputDefaults", {Float(1.0f)}}}})}}})}};
}

// What the stand-in makes of the package for `amount`: the first pixel of
// output 100, as RGBA bytes.
std::vector<uint8_t> StandInColour(float amount) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  // The checks in this function are EXPECT because ASSERT needs a function returning void. After a
  // failure the code runs on, and an empty result is caught by the callers, which assert a size of
  // 4.
  EXPECT_TRUE(content::BuildDescribedPackage(Package(), bytes, error)) << error.CStr();
  linker::LinkerContext* context = nullptr;
  linker::LinkerHandle* linkerHandle = nullptr;
  std::vector<uint8_t> stream;
  EXPECT_EQ(linker::LinkerContextCreate(&context, 0x10001, 19), 0);
  EXPECT_EQ(linker::LinkerHandleCreate(&linkerHandle, context), 0);
  EXPECT_EQ(linker::LinkerHandlePushPackage(linkerHandle, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  const uint8_t* linked = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(linker::LinkerHandleLink(linkerHandle, &linked, &size), 0);
  // The linked bytes are copied while the linker handle still lives, so that the generator further
  // down does not read through a pointer the linker handed out.
  if (linked != nullptr) stream.assign(linked, linked + size);
  // The handle goes before the context it was created from; the generator's pair at the end is
  // released in the same order.
  linker::LinkerHandleRelease(linkerHandle);
  linker::LinkerContextRelease(context);

  // The callback is turned into a plain function pointer, so its lambda can capture nothing and
  // has to reach its result through static storage. Clearing it keeps the colour of an earlier
  // call from passing for this one's when no output arrives.
  static std::vector<uint8_t> grabbed;
  grabbed.clear();
  using namespace generator;
  GeneratorContext* engine = nullptr;
  GeneratorHandle* handle = nullptr;
  GeneratorContextCreate(&engine, 0);
  // Called for a finished output: it asks the output for its uid, takes the image by that uid and
  // keeps one pixel. If the grab gives no pixels, the result stays empty.
  auto finished = [](GeneratorHandle* h, GeneratorOutput* output, uintptr_t) {
    EngineOutputDesc desc{};
    GeneratorOutputGetDesc(h, output, &desc);
    EngineOutputImage image{};
    if (GeneratorOutputGrab(h, 2, desc.uid, 1, &image) == 0 && image.pixels != nullptr) {
      // Four bytes are one RGBA pixel, and one is enough: the package blends two uniform colours
      // by a single opacity, so its pixels are alike.
      grabbed.assign(static_cast<uint8_t*>(image.pixels), static_cast<uint8_t*>(image.pixels) + 4);
      // The grab hands the pixel memory over to the caller, so it is freed here once the four
      // bytes are copied.
      std::free(image.pixels);
    }
  };
  // Two casts are needed: the static_cast turns the lambda into a function pointer with the exact
  // signature, which a reinterpret_cast cannot do from a lambda, and the reinterpret_cast then
  // gives it the general type the setter takes. The callback has to be in place before the run, or
  // the finished picture goes unseen.
  GeneratorContextSetCallback(engine, kSlotOutputFinished,
                              reinterpret_cast<GeneratorCallback>(static_cast<OutputFinishedCallback>(finished)));
  EXPECT_EQ(GeneratorHandleCreate(&handle, engine, stream.data(), static_cast<uint32_t>(stream.size()), 0), 0);
  const float value[4] = {amount, 0, 0, 0};
  uint32_t uid = 100;
  // Index 0 is "amount", the package's single input. It is set before the output is queued and
  // run, so that the picture is made with this value and not with the package's default of 1.0.
  GeneratorHandleSetInput(handle, 0, 0, 0, value, 0);
  GeneratorHandleQueueOutputs(handle, 2, &uid, 1, 0);
  EXPECT_EQ(GeneratorHandleRun(handle, 0), 0);
  GeneratorHandleRelease(handle);
  GeneratorContextRelease(engine);
  // Being static, the vector is copied out and not moved, so a colour already returned survives
  // the clear in the next call.
  return grabbed;
}

// The level: an orthographic camera (half height 1, the 192 x 128 window:
// half width 1.5) over two quads 1.2 across, centred at x = -0.75 and 0.75.
std::vector<uint8_t> BuildLevel(float leftAmount, float rightAmount, bool withHostile = false) {
  Json objects = Json::array();
  objects.push_back({{"localId", 100}, {"class", "LevelVisibilityManager"}});
  objects.push_back({{"localId", 101}, {"class", "LevelRenderEnvironment"}});
  objects.push_back({{"localId", 102}, {"class", "LightmapSetManager"}});
  // The package is given as a description under "package", for the tool to build; the broken
  // package further down gives its raw bytes under "packageData" instead.
  objects.push_back({{"localId", 200}, {"class", "GeneratorPackageAsset"}, {"fields", {{"name", "Two colours"}}},
                     {"package", Package()}});
  objects.push_back(
      {{"localId", 300},
       {"class", "MeshAsset"},
       {"fields", {{"name", "Panel"}, {"isReadable", false}}},
       {"geometry", Json::parse(R"({"positions": [[-0.6, -0.6, 0.0], [0.6, -0.6, 0.0], [0.6, 0.6, 0.0], [-0.6, 0.6, 0.0]],
                                    "uv0": [[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]],
                                    "subMeshes": [{"topology": "triangles", "indices": [0, 1, 2, 0, 2, 3]}]})")}});
  // The link between an entity and its components is written on both sides: the entity lists each
  // component, and each component names the entity as its owner. A changed id must be changed in
  // both places.
  objects.push_back({{"localId", 400}, {"class", "EntityObject"},
                     {"fields", {{"name", "Camera"}, {"activeSelf", 1},
                                 {"components", {{{"classId", 4}, {"component", Ref(401)}},
                                                 {{"classId", 20}, {"component", Ref(402)}}}}}}});
  objects.push_back({{"localId", 401}, {"class", "TransformComponent"},
                     {"fields", {{"owner", Ref(400)}, {"position", {{"x", 0.0}, {"y", 0.0}, {"z", -5.0}}}}}});
  // The black background is what the test expects between and above the panels. The projection is
  // orthographic, so the panels' place in the picture follows from x and y alone; their distance
  // of 5 from the camera just has to lie between the clip planes.
  objects.push_back({{"localId", 402}, {"class", "CameraComponent"},
                     {"fields", {{"owner", Ref(400)}, {"enabled", 1}, {"clearMode", 2},
                                 {"backgroundColor", {{"r", 0.0}, {"g", 0.0}, {"b", 0.0}, {"a", 1.0}}},
                                 {"nearClip", 0.3}, {"farClip", 100.0}, {"orthographic", 1},
                                 {"orthoHalfHeight", 1.0}}}});
  struct Panel {
    int32_t id;
    float x;
    // 1 asks for the ARGB picture and 0 for the DXT5 one; the same choice picks the names below,
    // which the filling loop relies on.
    int32_t formatChoice;
    float amount;
  };
  for (const Panel& panel : {Panel{1000, -0.75f, 1, leftAmount}, Panel{2000, 0.75f, 0, rightAmount}}) {
    // Each panel takes six ids in a row from its base, 1000 to 1005 and 2000 to 2005, so bases
    // must stay at least six apart and clear of the other objects' ids.
    const int32_t entity = panel.id, transform = panel.id + 1, holder = panel.id + 2, renderer = panel.id + 3,
                  material = panel.id + 4, texture = panel.id + 5;
    objects.push_back({{"localId", entity}, {"class", "EntityObject"},
                       {"fields", {{"name", "Panel"}, {"activeSelf", 1},
                                   {"components", {{{"classId", 4}, {"component", Ref(transform)}},
                                                   {{"classId", 33}, {"component", Ref(holder)}},
                                                   {{"classId", 23}, {"component", Ref(renderer)}}}}}}});
    objects.push_back({{"localId", transform}, {"class", "TransformComponent"},
                       {"fields", {{"owner", Ref(entity)}, {"position", {{"x", panel.x}, {"y", 0.0}, {"z", 0.0}}}}}});
    objects.push_back({{"localId", holder}, {"class", "MeshHolderComponent"},
                       {"fields", {{"owner", Ref(entity)}, {"mesh", Ref(300)}}}});
    objects.push_back({{"localId", renderer}, {"class", "MeshRendererComponent"},
                       {"fields", {{"owner", Ref(entity)}, {"enabled", 1}, {"materials", {Ref(material)}}}}});
    // The texture is named twice, as the shader's "picture" property and in the material's own
    // list of generated textures, and it names the material back. "inputsFromPackage" marks the
    // material for the loop near the end of this function, which puts the input records in its
    // place.
    objects.push_back(
        {{"localId", material},
         {"class", "GeneratedMaterial"},
         {"inputsFromPackage", true},
         {"fields",
          {{"name", panel.formatChoice == 1 ? "ARGB panel" : "DXT5 panel"},
           {"shader", {{"file", "globalmanagers.assets"}, {"localId", 1101}}},
           {"savedProperties",
            {{"colors", Json::array()},
             {"textures",
              {{{"name", "picture"},
                {"value", {{"texture", Ref(texture)}, {"scale", {{"x", 1}, {"y", 1}}}, {"offset", {{"x", 0}, {"y", 0}}}}}}}}}},
           {"packageRef", Ref(200)},
           {"textureRefs", {Ref(texture)}},
           {"loadBehaviour", 1}}}});
    // Both 32-bit halves of the output uid hold the package's output 100, which makes
    // 429496729700. The constant is 64 bits wide before the shift, as shifting a 32-bit value by
    // 32 would be undefined.
    objects.push_back(
        {{"localId", texture},
         {"class", "GeneratedTexture"},
         {"fields",
          {{"name", panel.formatChoice == 1 ? "ARGB picture" : "DXT5 picture"},
           {"materialRef", Ref(material)},
           {"outputUid", uint64_t{100} << 32 | 100},
           {"formatChoice", panel.formatChoice},
           {"sampling", {{"filterMode", 0}, {"anisoLevel", 1}, {"mipMapBias", 0.0}, {"wrapMode", 1}}}}}});
  }
  if (withHostile) {
    // A package the linker refuses, and a material whose input names a uid
    // its package lacks: each marked failed with one report naming it.
    objects.push_back({{"localId", 210}, {"class", "GeneratorPackageAsset"},
                       {"fields", {{"name", "Broken package"}, {"packageData", "00010203"}}}});
    struct Hostile {
      int32_t id;
      const char* name;
      int32_t package;
      uint32_t uid;
    };
    // Each material is wrong in one way only: the first asks for the valid uid 200 but from the
    // broken package 210, the second uses the good package 200 but asks for uid 777.
    for (const Hostile& h : {Hostile{3000, "Refused package material", 210, 200},
                             Hostile{4000, "Missing input material", 200, 777}}) {
      // The input records are written by hand and "inputsFromPackage" is left out, so the filling
      // loop passes these materials by and the uid 777 reaches the level. No quad uses them, so
      // the two panels look the same with or without them.
      objects.push_back(
          {{"localId", h.id},
           {"class", "GeneratedMaterial"},
           {"fields",
            {{"name", h.name},
             {"shader", {{"file", "globalmanagers.assets"}, {"localId", 1101}}},
             {"packageRef", Ref(h.package)},
             {"textureRefs", {Ref(h.id + 1)}},
             {"inputs", Json::array({{{"name", "amount"}, {"kind", 0}, {"uid", h.uid}, {"inputFlags", 8},
                                      {"affectedOutputs", {100}}}})}}}});
      objects.push_back({{"localId", h.id + 1}, {"class", "GeneratedTexture"},
                         {"fields", {{"name", "Hostile picture"}, {"materialRef", Ref(h.id)},
                                     {"outputUid", uint64_t{100} << 32 | 100}}}});
    }
  }
  // The input value each material starts with: set in the filled records.
  Json description = {{"externalFiles", {{{"path", "assets0"}}, {{"path", "globalmanagers.assets"}}}},
                      {"objects", objects}};
  // The object model is set up before any store is built; BuildManyMaterialsLevel keeps the same
  // order.
  EnsureContentObjectModel();
  std::vector<uint8_t> bytes;
  LabeledString error;
  // Fill the records first (as the tool does) so that each material's value
  // can be set in its record.
  Json filled = description;
  // A reference, so that the loop's edits land in the description that is built.
  ContentJson& list = filled["objects"];
  for (ContentJson& object : list) {
    if (object.value("class", std::string()) != "GeneratedMaterial" || !object.contains("inputsFromPackage")) continue;
    // The value is chosen by the material's name: anything but "ARGB panel" gets the right amount.
    // A renamed panel must be renamed here as well.
    const float amount = object["fields"]["name"] == "ARGB panel" ? leftAmount : rightAmount;
    // The mark goes because the records are put in right here; left in, the description would both
    // ask for filled inputs and carry them.
    object.erase("inputsFromPackage");
    ContentJson inputs;
    std::vector<uint8_t> packageBytes;
    EXPECT_TRUE(content::BuildDescribedPackage(Package(), packageBytes, error)) << error.CStr();
    EXPECT_TRUE(content::DescribePackageInputs(Package(), packageBytes, inputs, error)) << error.CStr();
    // Entry 0 is "amount", the only input the package declares. The right panel's 0.25 differs
    // from the package's default of 1.0, so its colour shows that the value in the record is the
    // one used.
    inputs[0]["valueX"] = amount;
    object["fields"]["inputs"] = inputs;
  }
  EXPECT_TRUE(BuildObjectStoreBytes(filled, ContentBuildOverrides{}, bytes, error)) << error.CStr();
  return bytes;
}

// Runs the player once on the given level and reads back the picture. The result says whether a
// picture could be read; start, running line and exit code are checked on the way.
bool CaptureFirstFrame(const std::vector<uint8_t>& level, Picture& picture, std::string& log) {
  PlayerCopy copy;
  test::PlaceSceneWithRuntime(copy, ORRERY_TEST_RENDER_TEXTURE_SCENE);
  // Written after the scene is placed, so that this level is the content0 the player finds. The
  // string is built from a range, which keeps the zero bytes of the binary content.
  test::WriteText(copy.DataFolder() + "/content0", std::string(level.begin(), level.end()));
  const std::string logPath = copy.Root() + "/player.log";
  const std::string shot = copy.Root() + "/generated.png";
  // Frame 1 is the point of the test: a later frame could show the right colours even if the
  // materials were generated only after the level had begun to play.
  test::RunningPlayer player({copy.Program(), "-log-file", logPath, "-capture-file", shot, "-capture-frame", "1"},
                             test::PlayerEnvironment(copy.Root(), true), copy.Root());
  EXPECT_TRUE(player.Started());
  EXPECT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << test::ReadWholeFile(logPath);
  player.WaitForFile(shot);
  EXPECT_EQ(player.WaitForExit(), 0);
  // The log is read after the player has ended, so it is complete, and before the picture, so that
  // the callers can print it when no picture can be read.
  log = test::ReadWholeFile(logPath);
  return test::ReadPicture(shot, picture);
}

TEST(GeneratedMaterialScene, TheFirstFrameShowsTheGeneratedPicturesOfBothTextures) {
  const float left = 1.0f, right = 0.25f;
  const std::vector<uint8_t> leftColour = StandInColour(left), rightColour = StandInColour(right);
  ASSERT_EQ(leftColour.size(), 4u);
  ASSERT_EQ(rightColour.size(), 4u);
  // The two values give pictures apart, and neither is the placeholder.
  EXPECT_GT(std::abs(int(leftColour[0]) - int(rightColour[0])), 40);
  Picture picture;
  std::string log;
  ASSERT_TRUE(CaptureFirstFrame(BuildLevel(left, right), picture, log)) << log;
  // The points sampled below are worked out for this 3:2 shape; another aspect would shift the
  // panels across the picture.
  ASSERT_EQ(picture.width, 192);
  ASSERT_EQ(picture.height, 128);
  // NearColour takes the expected colour as fractions of one, while the generator gives bytes.
  auto expect = [](const std::vector<uint8_t>& rgba) {
    return std::vector<float>{rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f};
  };
  const std::vector<float> leftWant = expect(leftColour), rightWant = expect(rightColour);
  const float black[3] = {0, 0, 0};
  // The view is 3 units wide and 2 high, so the left quad, from x = -1.35 to -0.15, covers 0.05 to
  // 0.45 of the width, the right one 0.55 to 0.95, and both 0.2 to 0.8 of the height. The nine
  // points around each centre stay well inside, and (0.5, 0.5) and (0.25, 0.05) fall outside.
  for (float dx : {-0.05f, 0.0f, 0.05f}) {
    for (float dy : {-0.1f, 0.0f, 0.1f}) {
      EXPECT_TRUE(test::NearColour(picture.At(0.25f + dx, 0.5f + dy), leftWant.data(), kTolerance, "ARGB panel"));
      EXPECT_TRUE(test::NearColour(picture.At(0.75f + dx, 0.5f + dy), rightWant.data(), kTolerance, "DXT5 panel"));
    }
  }
  EXPECT_TRUE(test::NearColour(picture.At(0.5f, 0.5f), black, kTolerance, "between the panels"));
  EXPECT_TRUE(test::NearColour(picture.At(0.25f, 0.05f), black, kTolerance, "above the left panel"));
  // The text has no space at its end, so it would also match the detail lines that begin
  // "generated materials:". That suits this run, which does not ask for the detailed log.
  EXPECT_EQ(log.find("generated material"), std::string::npos) << log;
}

// Hostile content beside good: a material whose package the linker refuses
// and one whose input names a uid its package lacks are each reported once,
// by name, and the level plays on with the other materials generated.
TEST(GeneratedMaterialScene, FailingMaterialsAreReportedOnceAndTheOthersStillGenerate) {
  const std::vector<uint8_t> leftColour = StandInColour(1.0f), rightColour = StandInColour(0.25f);
  ASSERT_EQ(leftColour.size(), 4u);
  ASSERT_EQ(rightColour.size(), 4u);
  Picture picture;
  std::string log;
  ASSERT_TRUE(CaptureFirstFrame(BuildLevel(1.0f, 0.25f, true), picture, log)) << log;
  // Counts every place where the text occurs, stepping on by one character after each find.
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  // The colon ends the name, so the count is of reports about this very material. Exactly one is
  // wanted: zero would mean a silent failure, more a report that repeats.
  EXPECT_EQ(count("generated material Refused package material:"), 1u) << log;
  EXPECT_EQ(count("generated material Missing input material:"), 1u) << log;
  const std::vector<float> leftWant{leftColour[0] / 255.0f, leftColour[1] / 255.0f, leftColour[2] / 255.0f};
  const std::vector<float> rightWant{rightColour[0] / 255.0f, rightColour[1] / 255.0f, rightColour[2] / 255.0f};
  // One point in each panel is enough here, as the test before this one checks the layout.
  EXPECT_TRUE(test::NearColour(picture.At(0.25f, 0.5f), leftWant.data(), kTolerance, "ARGB panel"));
  EXPECT_TRUE(test::NearColour(picture.At(0.75f, 0.5f), rightWant.data(), kTolerance, "DXT5 panel"));
}

// A level of 500 generated materials sharing one package, each with its
// generated texture, through the player on the null device with its detail
// lines: the materials are linked in batches of at most 20 (25 batches, all
// 500 linked), and no Collect uploads more than 40 jobs' images while every
// material's first picture is uploaded.
std::vector<uint8_t> BuildManyMaterialsLevel(int32_t count) {
  // This level has no camera, mesh or renderer: nothing draws the materials, so what the log shows
  // comes from loading them.
  Json objects = Json::array();
  objects.push_back({{"localId", 100}, {"class", "LevelVisibilityManager"}});
  objects.push_back({{"localId", 101}, {"class", "LevelRenderEnvironment"}});
  objects.push_back({{"localId", 102}, {"class", "LightmapSetManager"}});
  objects.push_back({{"localId", 200}, {"class", "GeneratorPackageAsset"}, {"fields", {{"name", "Two colours"}}},
                     {"package", Package()}});
  LabeledString error;
  std::vector<uint8_t> packageBytes;
  EXPECT_TRUE(content::BuildDescribedPackage(Package(), packageBytes, error)) << error.CStr();
  Json inputs;
  EXPECT_TRUE(content::DescribePackageInputs(Package(), packageBytes, inputs, error)) << error.CStr();
  for (int32_t i = 0; i < count; ++i) {
    // Materials take the even ids and their textures the odd ones after them, 10000 to 10999 for
    // 500 materials, clear of the objects above.
    const int32_t material = 10000 + 2 * i, texture = material + 1;
    Json filled = inputs;
    // The amounts go round through 0, 0.25, 0.5, 0.75 and 1. The records are copied from one
    // description made before the loop, so the package is built just once for them.
    filled[0]["valueX"] = static_cast<float>(i % 5) / 4.0f;
    objects.push_back({{"localId", material},
                       {"class", "GeneratedMaterial"},
                       {"fields",
                        {{"name", "Material " + std::to_string(i)},
                         {"shader", {{"file", "globalmanagers.assets"}, {"localId", 1101}}},
                         {"packageRef", Ref(200)},
                         {"textureRefs", {Ref(texture)}},
                         {"inputs", filled},
                         {"loadBehaviour", 1}}}});
    objects.push_back({{"localId", texture},
                       {"class", "GeneratedTexture"},
                       {"fields",
                        {{"name", "Picture " + std::to_string(i)},
                         {"materialRef", Ref(material)},
                         {"outputUid", uint64_t{100} << 32 | 100},
                         {"formatChoice", 1}}}});
  }
  Json description = {{"externalFiles", {{{"path", "assets0"}}, {{"path", "globalmanagers.assets"}}}},
                      {"objects", objects}};
  EnsureContentObjectModel();
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(BuildObjectStoreBytes(description, ContentBuildOverrides{}, bytes, error)) << error.CStr();
  return bytes;
}

// Collects the number in the first group of each match, in log order. The pattern must have such a
// group of digits, since stoi throws on an empty string; a log without matches gives an empty
// list.
std::vector<int32_t> LoggedCounts(const std::string& log, const std::regex& line) {
  std::vector<int32_t> counts;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    counts.push_back(std::stoi((*it)[1].str()));
  }
  return counts;
}

TEST(GeneratedMaterialScene, FiveHundredMaterialsLinkInBatchesOfTwentyAndNoCollectUploadsMoreThanForty) {
  constexpr int32_t kMaterials = 500;
  PlayerCopy copy;
  test::PlaceSceneWithRuntime(copy, ORRERY_TEST_RENDER_TEXTURE_SCENE);
  const std::vector<uint8_t> level = BuildManyMaterialsLevel(kMaterials);
  test::WriteText(copy.DataFolder() + "/content0", std::string(level.begin(), level.end()));
  const std::string logPath = copy.Root() + "/player.log";
  // The detailed log is what this test reads, for the batch and upload lines. No check looks at
  // frame.png; the capture request gives the run its end.
  test::RunningPlayer player({copy.Program(), "-no-window", "-detailed-log", "-log-file", logPath, "-capture-file",
                              copy.Root() + "/frame.png", "-capture-frame", "3"},
                             test::PlayerEnvironment(copy.Root(), true), copy.Root());
  ASSERT_TRUE(player.Started());
  EXPECT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << test::ReadWholeFile(logPath);
  EXPECT_TRUE(player.WaitForText(logPath, "The player stopped after")) << test::ReadWholeFile(logPath);
  EXPECT_EQ(player.WaitForExit(), 0);
  const std::string log = test::ReadWholeFile(logPath);
  // Here the space at the end matters: the detail lines begin "generated materials:" and are
  // expected, while a report about one material has a space after "material".
  EXPECT_EQ(log.find("generated material "), std::string::npos) << log;
  static const std::regex kBatch("generated materials: a link batch of ([0-9]+) materials");
  static const std::regex kUploaded("generated materials: ([0-9]+) jobs' images uploaded in one collect");
  const std::vector<int32_t> batches = LoggedCounts(log, kBatch), uploads = LoggedCounts(log, kUploaded);
  // The loops below pass on empty lists, so the sums are what notice log lines that are absent or
  // worded differently.
  int32_t linked = 0, uploaded = 0;
  for (int32_t n : batches) {
    EXPECT_LE(n, 20);
    linked += n;
  }
  for (int32_t n : uploads) {
    EXPECT_LE(n, 40);
    EXPECT_GE(n, 1);
    uploaded += n;
  }
  // The level's 500 and those of the sample's shared assets, which every
  // level of this data folder loads first.
  int32_t shared = 0;
  const Json assets = test::ReadContentDescription(std::string(ORRERY_TEST_SAMPLE_SOURCES) + "/assets0.json");
  // Each comparison adds 0 or 1. Counting from the sample's own description keeps the expected
  // total right when the sample gains or loses a generated material.
  for (const Json& object : assets["objects"]) shared += object.value("class", std::string()) == "GeneratedMaterial";
  // An exact match: a material left out or linked twice would change the sum.
  EXPECT_EQ(linked, kMaterials + shared);
  // 500 / 20 = 25 full batches at the least; the shared assets' materials may fill more.
  EXPECT_GE(std::count(batches.begin(), batches.end(), 20), kMaterials / 20);
  // Every material's first picture (a job each).
  EXPECT_GE(uploaded, kMaterials + shared);
}

}  // namespace
}  // namespace orrery::generated_material_scene_tests
