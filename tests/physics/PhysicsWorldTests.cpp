// The physics world: its stored settings read from global-managers files in
// every archive kind (files made by the content tool and read by the
// program's object-store reader), repaired when content gives values the
// engine cannot take, applied to the engine and the main scene, changed at
// run time; the layer matrix, the depth lists, the cloth-scene pool, level
// unload and the report queues.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "physics/PhysicsClassEntries.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimulationLayer.h"
#include "PhysicsTestObjectModel.h"

namespace orrery::physics_world_tests {
namespace {

using testing::ReportCapture;

// Stored references read back as fileIndex * 100000 + localId * 2.
InstanceId ResolveForTest(int32_t fileIndex, int32_t localId) { return fileIndex * 100000 + localId * 2; }

void EnsurePhysicsObjectModel() { physics_test::EnsurePhysicsLevelObjectModel(); }

// Descriptions with "fieldLayouts" store values the class's own read would
// repair: the tool's read-back check would see the repaired values, so
// those are built without it.
ContentBuildOverrides Unverified() {
  // Without the check, a stored iteration count of 0 can reach the bytes and be repaired by the
  // read under test.
  ContentBuildOverrides overrides;
  overrides.verify = false;
  return overrides;
}

// A failed build is recorded with the tool's message but does not stop the caller, because gtest's
// fatal assertions work only in functions returning void.
std::vector<uint8_t> Build(const std::string& description, const ContentBuildOverrides& overrides = {}) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_TRUE(BuildObjectStoreBytesFromText(description, overrides, bytes, error)) << error.CStr();
  return bytes;
}

// The blocks point into `bytes` and copy nothing, so the vector must stay alive and unresized
// while they are in use. Two and a half blocks of data give three pointers. The last block may be
// short, which is why the reader is also given the byte count.
std::vector<const uint8_t*> BlocksOf(const std::vector<uint8_t>& bytes) {
  std::vector<const uint8_t*> blocks;
  for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize)
    blocks.push_back(bytes.data() + offset);
  return blocks;
}

// The engine and the main scene belong to the whole program and outlive each test, while the
// worlds are made per test. Worlds from MakeWorld and ReadWorld are listed in objects_ and
// destroyed in TearDown, which then puts the shared engine back to known settings.
class PhysicsWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsurePhysicsObjectModel();
    ASSERT_NE(GetPhysicsSdk(), nullptr);
    ASSERT_NE(GetMainScene(), nullptr);
    SetFileReferenceHooks(&ResolveForTest, nullptr);
  }
  void TearDown() override {
    // Destroys the worlds the test made or read; the test itself must not have freed them unless
    // it also emptied the list.
    for (ObjectBase* object : objects_) DestroyObjectAndFree(object);
    SetFileReferenceHooks(nullptr, nullptr);
    // Back to the defaults a new world gives, for the next test.
    PhysicsWorld* fresh = ProduceObjectOfClass<PhysicsWorld>();
    // Reset is not enough for the next four values: a setter passes them on to the engine, which
    // keeps them after the world that set them is gone.
    fresh->Reset();
    fresh->SetBounceThreshold(PhysicsWorld::kBounceThresholdWithoutEngine);
    fresh->SetSleepVelocity(PhysicsWorld::kSleepVelocityWithoutEngine);
    fresh->SetSleepAngularVelocity(PhysicsWorld::kSleepAngularVelocityWithoutEngine);
    fresh->SetMaxAngularVelocity(PhysicsWorld::kMaxAngularVelocityWithoutEngine);
    fresh->AfterLoad(kAfterLoadDefault);
    // This world was never added to objects_, so it is freed here.
    DestroyObjectAndFree(fresh);
  }

  // Makes a world with default settings and puts it in the physics manager slot. The fixture owns
  // it, so a test must not destroy it. Tests that read a file call this first, so that there is a
  // current world and the engine can be given values unlike the file's.
  PhysicsWorld* MakeWorld() {
    auto* world = ProduceObjectOfClass<PhysicsWorld>();
    objects_.push_back(world);
    world->Reset();
    SetManagerByIndex(kManagerSlotPhysics, world);
    return world;
  }

  // Opens the bytes as a file in memory and reads one object from it. Returns null when the object
  // cannot be read, so callers assert on the result before using it. `converted`, when given,
  // tells whether the stored layout differed from the class's own and had to be read by field
  // name.
  PhysicsWorld* ReadWorld(const std::vector<uint8_t>& bytes, int32_t localId, bool* converted = nullptr) {
    // The copy must be made before the blocks are taken, since they point into the member and not
    // into the caller's vector, which may be a temporary.
    bytes_ = bytes;
    ObjectStoreFile file;
    EXPECT_TRUE(file.OpenFromMemory("globalmanagers", BlocksOf(bytes_), static_cast<uint32_t>(bytes_.size()), 0, 0));
    ObjectBase* object = nullptr;
    const FieldLayoutNode* layout = nullptr;
    bool wasConverted = false;
    if (!file.ReadObject(localId, 0, false, true, layout, wasConverted, object)) return nullptr;
    objects_.push_back(object);
    if (converted != nullptr) *converted = wasConverted;
    EXPECT_EQ(object->GetClassId(), PhysicsWorld::kClassId);
    return static_cast<PhysicsWorld*>(object);
  }

  // Holds the last file read, because the reader gets pointers into it. Another ReadWorld replaces
  // the contents.
  std::vector<uint8_t> bytes_;
  // TearDown destroys each of these once. A test that destroys them sooner has to clear the list,
  // or they would be freed twice.
  std::vector<ObjectBase*> objects_;
};

// A global-managers file whose world (local id 11, the world's place in the
// real file) stores settings that differ from every default.
const char* const kWorldDescription = R"({
  "objects": [
    {"localId": 11, "class": "PhysicsWorld", "fields": {
      "gravity": {"x": 1.5, "y": -3.0, "z": 0.25},
      "defaultMaterial": {"localId": 40},
      "bounceThreshold": 1.25, "sleepVelocity": 0.3, "sleepAngularVelocity": 0.2,
      "maxAngularVelocity": 12.0, "defaultContactOffset": 0.02,
      "solverIterationCount": 9, "queriesHitTriggers": 0,
      "layerCollisionMasks": [4294967295, 4294967167, 4294967295, 4294967295, 4294967295, 4294967295, 4294967295,
                              4294967293, 4294967295, 4294967295, 4294967295, 4294967295, 4294967295, 4294967295,
                              4294967295, 4294967295, 4294967295, 4294967295, 4294967295, 4294967295, 4294967295,
                              4294967295, 4294967295, 4294967295, 4294967295, 4294967295, 4294967295, 4294967295,
                              4294967295, 4294967295, 4294967295, 4294967295]}},
    {"localId": 40, "class": "SurfaceMaterial", "fields": {"name": "Rubber"}}
  ]})";

// The fatal size check keeps the two row accesses below it in range, but it leaves only this
// helper and not the test that called it.
void ExpectStoredSettings(const PhysicsWorld& world) {
  EXPECT_EQ(world.gravity, Vector3(1.5f, -3.0f, 0.25f));
  // Local id 40 in the file itself resolves to 0 * 100000 + 40 * 2 = 80.
  EXPECT_EQ(world.defaultMaterial.instanceId, ResolveForTest(0, 40));
  EXPECT_FLOAT_EQ(world.GetBounceThreshold(), 1.25f);
  EXPECT_FLOAT_EQ(world.GetSleepVelocity(), 0.3f);
  EXPECT_FLOAT_EQ(world.GetSleepAngularVelocity(), 0.2f);
  EXPECT_FLOAT_EQ(world.GetMaxAngularVelocity(), 12.0f);
  EXPECT_FLOAT_EQ(world.GetDefaultContactOffset(), 0.02f);
  EXPECT_EQ(world.solverIterationCount, 9);
  EXPECT_FALSE(world.GetQueriesHitTriggers());
  ASSERT_EQ(world.layerCollisionMasks.size(), 32u);
  // The description stores 4294967167 at index 1, all bits but bit 7, and 4294967293 at index 7,
  // all bits but bit 1. The pair is symmetric, so reading it needs no repair.
  EXPECT_EQ(world.layerCollisionMasks[1], 0xFFFFFF7Fu);  // layers 1 and 7 ignore each other
  EXPECT_EQ(world.layerCollisionMasks[7], 0xFFFFFFFDu);
}

// One way of storing the same description: archive format number, byte order, and whether the
// layouts are written along. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct FormCase {
  const char* name;
  int32_t format;
  bool bigEndian;
  bool layouts;
};

class WorldStoredFormTest : public PhysicsWorldTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(WorldStoredFormTest, SettingsAreReadAndAppliedToTheEngineAndTheMainScene) {
  ContentBuildOverrides overrides;
  overrides.format = GetParam().format;
  overrides.bigEndian = GetParam().bigEndian ? 1 : 0;
  overrides.writeLayouts = GetParam().layouts ? 1 : 0;
  const std::vector<uint8_t> bytes = Build(kWorldDescription, overrides);
  // The engine starts from other values than the file's.
  MakeWorld()->SetSleepVelocity(0.9f);
  // Capturing starts after the first world is set up, so the zero expected at the end speaks for
  // the reading and the applying alone.
  ReportCapture capture;
  PhysicsWorld* world = ReadWorld(bytes, 11);
  ASSERT_NE(world, nullptr);
  ExpectStoredSettings(*world);
  // The engine stores the square of the sleep speed and the negated bounce threshold: 0.3 becomes
  // 0.09 and 1.25 becomes -1.25. Both are checked before AfterLoad, so reading by itself must
  // already have passed them on.
  EXPECT_FLOAT_EQ(GetPhysicsSdk()->GetParameter(kSimParamSleepLinearVelocitySquared), 0.3f * 0.3f);
  EXPECT_FLOAT_EQ(GetPhysicsSdk()->GetParameter(kSimParamBounceThresholdNegated), -1.25f);
  // Gravity and the layer matrix belong to the scene, and they are looked up there only after this
  // call.
  world->AfterLoad(kAfterLoadIntegrated);
  EXPECT_EQ(GetMainScene()->GetGravity(), Vector3(1.5f, -3.0f, 0.25f));
  // Layers 1 and 7 are asked for in both orders because the scene has to hold the flag for both.
  // The pair 1 and 6 shows that the neighbouring bit was left on.
  EXPECT_FALSE(GetMainScene()->GetGroupCollisionFlag(1, 7));
  EXPECT_FALSE(GetMainScene()->GetGroupCollisionFlag(7, 1));
  EXPECT_TRUE(GetMainScene()->GetGroupCollisionFlag(1, 6));
  EXPECT_TRUE(GetMainScene()->GetGroupCollisionFlag(3, 3));  // the scene's own (3, 3) off gives way to the matrix
  EXPECT_EQ(capture.Count(), 0u);
}

const FormCase kForms[] = {
    {"Format9LittleWithLayouts", 9, false, true}, {"Format9BigWithLayouts", 9, true, true},
    {"Format9LittlePlain", 9, false, false},      {"Format8BigPlain", 8, true, false},
    {"Format5BigWithLayouts", 5, true, true},
};

// The generator appends the case's name, giving for example
// Forms/WorldStoredFormTest.SettingsAreReadAndAppliedToTheEngineAndTheMainScene/Format8BigPlain.
INSTANTIATE_TEST_SUITE_P(Forms, WorldStoredFormTest, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// An older layout: the bounce threshold under its former name, the
// iteration count as a 16-bit number, no sleep speeds (they keep the
// engine's values), the matrix last.
const char* const kOlderWorldDescription = R"({
  "fieldLayouts": [{"typeId": 55, "layout": {"field": "object", "type": "PhysicsWorld", "children": [
    {"field": "gravity", "type": "Vector3", "children": [
      {"field": "x", "type": "Float32"}, {"field": "y", "type": "Float32"}, {"field": "z", "type": "Float32"}]},
    {"field": "bounceSpeedLimit", "type": "Float32"},
    {"field": "solverIterationCount", "type": "Int16", "alignAfter": true},
    {"field": "maxAngularVelocity", "type": "Float64"},
    {"field": "layerCollisionMasks", "type": "Vector", "element": {"type": "UInt32"}}]}}],
  "objects": [{"localId": 11, "class": "PhysicsWorld", "fields": {
    "gravity": {"x": 0.0, "y": -4.5, "z": 0.0}, "bounceSpeedLimit": 3.5, "solverIterationCount": 17,
    "maxAngularVelocity": 25.0, "layerCollisionMasks": [1, 2, 4]}}]})";

TEST_F(PhysicsWorldTest, AnOlderLayoutIsReadByNameWithItsFormerFieldNames) {
  const std::vector<uint8_t> bytes = Build(kOlderWorldDescription, Unverified());
  // The file has no sleep speed, so this value, set in the engine beforehand, is the one that must
  // still be there after the read.
  MakeWorld()->SetSleepVelocity(0.45f);
  ReportCapture capture;
  bool converted = false;
  PhysicsWorld* world = ReadWorld(bytes, 11, &converted);
  ASSERT_NE(world, nullptr);
  // Shows that the values below came through the by-name path, which also turns the Int16 count
  // into 32 bits and the Float64 speed into a float.
  EXPECT_TRUE(converted);
  EXPECT_EQ(world->gravity, Vector3(0.0f, -4.5f, 0.0f));
  EXPECT_FLOAT_EQ(world->GetBounceThreshold(), 3.5f);
  EXPECT_EQ(world->solverIterationCount, 17);
  EXPECT_FLOAT_EQ(world->GetMaxAngularVelocity(), 25.0f);
  EXPECT_FLOAT_EQ(world->GetSleepVelocity(), 0.45f);  // absent: the engine's value stays
  EXPECT_TRUE(world->GetQueriesHitTriggers());          // absent: the default
  // Three stored rows: repaired to 32, the added rows collide with all,
  // the upper half mirrored.
  ASSERT_EQ(world->layerCollisionMasks.size(), 32u);
  // The short matrix and its lack of symmetry are both mended, yet they must share a single
  // report.
  EXPECT_EQ(capture.CountContaining("Physics world settings repaired"), 1u);
  EXPECT_EQ(capture.Count(), 1u);
  // Compares bit j of row i with bit i of row j for all 32 by 32 pairs. Row 0 is stored as 1, so
  // its bit 3 is clear; row 3 is added with all bits set, and its bit 0 must be cleared to agree
  // with row 0.
  for (int32_t i = 0; i < 32; ++i)
    for (int32_t j = 0; j < 32; ++j)
      EXPECT_EQ((world->layerCollisionMasks[static_cast<size_t>(i)] >> j) & 1u,
                (world->layerCollisionMasks[static_cast<size_t>(j)] >> i) & 1u);
}

// --- Repairs of content the engine cannot take -------------------------------

struct RepairCase {
  const char* name;
  const char* fields;      // JSON fields that replace the good ones
  const char* mentioned;   // a word of the report
  // Called right after the read and before AfterLoad, so it sees what the read itself repaired. A
  // plain function pointer is enough because the lambdas in the table capture nothing.
  void (*check)(const PhysicsWorld& world);
};

class WorldRepairTest : public PhysicsWorldTest, public ::testing::WithParamInterface<RepairCase> {};

// The world's stored layout in the declared form, so that the values are
// written exactly as given (not through the class's own read).
std::string RawWorldDescription(const nlohmann::json& fields) {
  // The layout names the fields in the order they are written. The object gets its values further
  // down, once the case's fields have been merged in.
  nlohmann::json description = nlohmann::json::parse(R"json({
    "fieldLayouts": [{"typeId": 55, "layout": {"field": "object", "type": "PhysicsWorld", "children": [
      {"field": "gravity", "type": "Vector3", "flags": 2097152, "children": [
        {"field": "x", "type": "Float32"}, {"field": "y", "type": "Float32"}, {"field": "z", "type": "Float32"}]},
      {"field": "defaultMaterial", "type": "Link(ObjectBase)"},
      {"field": "bounceThreshold", "type": "Float32"},
      {"field": "sleepVelocity", "type": "Float32"},
      {"field": "sleepAngularVelocity", "type": "Float32"},
      {"field": "maxAngularVelocity", "type": "Float32"},
      {"field": "defaultContactOffset", "type": "Float32"},
      {"field": "solverIterationCount", "type": "Int32"},
      {"field": "queriesHitTriggers", "type": "UInt8", "alignAfter": true},
      {"field": "layerCollisionMasks", "type": "Vector", "element": {"type": "UInt32"}}]}}],
    "objects": [{"localId": 11, "class": "PhysicsWorld"}]})json");
  // None of these values needs a repair, so the one report the test expects can come only from the
  // fields the case replaces.
  nlohmann::json good = {{"gravity", {{"x", 0.0}, {"y", -9.81}, {"z", 0.0}}},
                         {"bounceThreshold", 2.0},
                         {"sleepVelocity", 0.15},
                         {"sleepAngularVelocity", 0.14},
                         {"maxAngularVelocity", 7.0},
                         {"defaultContactOffset", 0.01},
                         {"solverIterationCount", 6},
                         {"queriesHitTriggers", 1},
                         {"layerCollisionMasks", std::vector<uint32_t>(32, 0xFFFFFFFFu)}};
  // A key replaces the whole value and is not merged into it, so a case that changes one axis of
  // gravity must give all three.
  for (auto it = fields.begin(); it != fields.end(); ++it) good[it.key()] = it.value();
  description["objects"][0]["fields"] = good;
  return description.dump();
}

TEST_P(WorldRepairTest, IsRepairedWithOneReport) {
  const RepairCase& c = GetParam();
  const std::vector<uint8_t> bytes = Build(RawWorldDescription(nlohmann::json::parse(c.fields)), Unverified());
  // A current world must be in the manager slot before the file is read, and before capturing
  // starts.
  MakeWorld();
  ReportCapture capture;
  PhysicsWorld* world = ReadWorld(bytes, 11);
  ASSERT_NE(world, nullptr);
  // Fatal because the next line takes the first report. It also holds for the case with three bad
  // fields: repairs are gathered into one report and not sent one by one.
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_NE(capture.Reports()[0].text.find(c.mentioned), std::string::npos) << capture.Reports()[0].text;
  c.check(*world);
  // What reaches the engine and the scene is usable: a step keeps bodies finite.
  world->AfterLoad(kAfterLoadIntegrated);
  // The actor description keeps only a pointer to this body, so the body must live until
  // CreateActor has returned.
  SimBodyDesc body;
  body.mass = 1.0f;
  SimActorDesc desc;
  desc.body = &body;
  SimShapeDesc box;
  desc.shapes.push_back(box);
  SimActor* actor = GetMainScene()->CreateActor(desc);
  ASSERT_NE(actor, nullptr);
  // Takes gravity, iteration count and matrix through the solver. A NaN that got past the repair
  // would show in the body's position.
  world->FixedStep();
  const Vector3 position = actor->GetGlobalPosition();
  EXPECT_TRUE(std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z));
  // The main scene is shared between tests, and an actor left behind would be stepped in the next
  // ones and keep the scene from being remade on level unload.
  GetMainScene()->ReleaseActor(actor);
}

const RepairCase kRepairs[] = {
    {"GravityNotANumber", R"({"gravity": {"x": 0, "y": "nan", "z": 0}})", "gravity",
     [](const PhysicsWorld& w) { EXPECT_EQ(w.gravity, Vector3(0.0f, PhysicsWorld::kGravityY, 0.0f)); }},
    {"GravityInfinite", R"({"gravity": {"x": "inf", "y": -9.81, "z": 0}})", "gravity",
     [](const PhysicsWorld& w) { EXPECT_EQ(w.gravity, Vector3(0.0f, PhysicsWorld::kGravityY, 0.0f)); }},
    {"IterationsZero", R"({"solverIterationCount": 0})", "solverIterationCount",
     [](const PhysicsWorld& w) { EXPECT_EQ(w.solverIterationCount, 1); }},
    {"IterationsNegative", R"({"solverIterationCount": -40})", "solverIterationCount",
     [](const PhysicsWorld& w) { EXPECT_EQ(w.solverIterationCount, 1); }},
    {"IterationsTooMany", R"({"solverIterationCount": 500})", "solverIterationCount",
     [](const PhysicsWorld& w) { EXPECT_EQ(w.solverIterationCount, 100); }},
    {"MatrixTooShort", R"({"layerCollisionMasks": [4294967295, 4294967295, 4294967295]})", "rows",
     [](const PhysicsWorld& w) {
       // Stops the lambda before row 31 is read from a matrix that was not lengthened.
       ASSERT_EQ(w.layerCollisionMasks.size(), 32u);
       // Row 31 is one of the added rows. It keeps all its bits because the three stored rows
       // collide with everything, so mirroring clears nothing.
       EXPECT_EQ(w.layerCollisionMasks[31], 0xFFFFFFFFu);
     }},
    {"MatrixTooLong", R"({"layerCollisionMasks": [1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})",
     "rows", [](const PhysicsWorld& w) { EXPECT_EQ(w.layerCollisionMasks.size(), 32u); }},
    {"MatrixEmpty", R"({"layerCollisionMasks": []})", "rows",
     [](const PhysicsWorld& w) { EXPECT_EQ(w.layerCollisionMasks, std::vector<uint32_t>(32, 0xFFFFFFFFu)); }},
    {"SleepVelocityNegative", R"({"sleepVelocity": -1.0})", "sleepVelocity",
     [](const PhysicsWorld& w) { EXPECT_FLOAT_EQ(w.GetSleepVelocity(), PhysicsWorld::kSleepVelocityWithoutEngine); }},
    {"MaxAngularVelocityZero", R"({"maxAngularVelocity": 0.0})", "maxAngularVelocity",
     [](const PhysicsWorld& w) { EXPECT_FLOAT_EQ(w.GetMaxAngularVelocity(), 7.0f); }},
    {"ContactOffsetNotANumber", R"({"defaultContactOffset": "nan"})", "defaultContactOffset",
     [](const PhysicsWorld& w) { EXPECT_FLOAT_EQ(w.GetDefaultContactOffset(), PhysicsWorld::kDefaultContactOffset); }},
    {"BounceThresholdInfinite", R"({"bounceThreshold": "-inf"})", "bounceThreshold",
     [](const PhysicsWorld& w) { EXPECT_FLOAT_EQ(w.GetBounceThreshold(), 2.0f); }},
    {"SeveralAtOnce", R"({"gravity": {"x": "nan", "y": "nan", "z": "nan"}, "solverIterationCount": 0,
                          "layerCollisionMasks": [7]})",
     "solverIterationCount", [](const PhysicsWorld& w) {
       // Three faults in one file: gravity, the iteration count and a matrix with a single row.
       // Each must be repaired, while the test body still allows only one report and looks in it
       // for the iteration count.
       EXPECT_EQ(w.gravity, Vector3(0.0f, PhysicsWorld::kGravityY, 0.0f));
       EXPECT_EQ(w.solverIterationCount, 1);
       EXPECT_EQ(w.layerCollisionMasks.size(), 32u);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, WorldRepairTest, ::testing::ValuesIn(kRepairs),
                         [](const ::testing::TestParamInfo<RepairCase>& info) { return std::string(info.param.name); });

TEST_F(PhysicsWorldTest, AnAsymmetricMatrixIsMirroredFromItsUpperHalf) {
  // Starts from a matrix in which everything collides, so the two bits cleared next are the only
  // places where the halves disagree.
  std::vector<uint32_t> rows(32, 0xFFFFFFFFu);
  rows[2] &= ~(1u << 5);  // row 2 says layers 2 and 5 ignore each other; row 5 says they collide
  rows[9] &= ~(1u << 4);  // lower half only: row 4 says they collide
  const std::vector<uint8_t> bytes = Build(RawWorldDescription(nlohmann::json{{"layerCollisionMasks", rows}}), Unverified());
  MakeWorld();
  ReportCapture capture;
  PhysicsWorld* world = ReadWorld(bytes, 11);
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(capture.CountContaining("not symmetric"), 1u);
  // For layers 2 and 5 the upper half is bit 5 of row 2, which is clear, so bit 2 of row 5 is
  // cleared as well.
  EXPECT_EQ((world->layerCollisionMasks[5] >> 2) & 1u, 0u);
  // For layers 4 and 9 the upper half is bit 9 of row 4, which is set, so the cleared bit 4 of row
  // 9 is set again.
  EXPECT_EQ((world->layerCollisionMasks[9] >> 4) & 1u, 1u);
  world->AfterLoad(kAfterLoadIntegrated);
  // GetLayerCollision is true when the layers ignore each other, the opposite of the mask bit. The
  // layers are given in both orders across these two checks.
  EXPECT_TRUE(world->GetLayerCollision(5, 2));
  EXPECT_FALSE(world->GetLayerCollision(4, 9));
}

// --- Run-time changes -----------------------------------------------------------

TEST_F(PhysicsWorldTest, SettingsChangedAtRunTimeReachTheEngineAndTheScene) {
  PhysicsWorld* world = MakeWorld();
  ReportCapture capture;
  world->SetGravity(Vector3(0.0f, -1.62f, 0.0f));
  EXPECT_EQ(GetMainScene()->GetGravity(), Vector3(0.0f, -1.62f, 0.0f));
  // A refused value must leave the earlier gravity whole, including the axes that were valid in
  // the refused vector.
  world->SetGravity(Vector3(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f));
  EXPECT_EQ(world->GetGravity(), Vector3(0.0f, -1.62f, 0.0f));
  EXPECT_EQ(capture.CountContaining("Gravity refused"), 1u);

  world->SetSleepVelocity(0.5f);
  // The engine parameter is the square: 0.5 * 0.5 = 0.25.
  EXPECT_FLOAT_EQ(GetPhysicsSdk()->GetParameter(kSimParamSleepLinearVelocitySquared), 0.25f);
  world->SetSleepAngularVelocity(0.6f);
  EXPECT_FLOAT_EQ(world->GetSleepAngularVelocity(), 0.6f);
  world->SetBounceThreshold(4.0f);
  EXPECT_FLOAT_EQ(GetPhysicsSdk()->GetParameter(kSimParamBounceThresholdNegated), -4.0f);
  world->SetMaxAngularVelocity(30.0f);
  EXPECT_FLOAT_EQ(world->GetMaxAngularVelocity(), 30.0f);
  world->SetDefaultContactOffset(0.05f);
  EXPECT_FLOAT_EQ(world->GetDefaultContactOffset(), 0.05f);
  // Drops the gravity report from above so that the count of 2 covers just the two refusals that
  // follow.
  capture.Clear();
  // Speeds the engine cannot take are refused with a report and the old value stays, unlike the
  // iteration count below, which is brought into range.
  world->SetSleepVelocity(-3.0f);
  world->SetMaxAngularVelocity(std::numeric_limits<float>::infinity());
  EXPECT_EQ(capture.Count(), 2u);
  EXPECT_FLOAT_EQ(world->GetSleepVelocity(), 0.5f);
  EXPECT_FLOAT_EQ(world->GetMaxAngularVelocity(), 30.0f);

  // Pairs of the count given and the count kept: below 1 gives 1, above 100 gives 100, and 50
  // passes unchanged.
  const std::pair<int32_t, int32_t> iterations[] = {{0, 1}, {-7, 1}, {50, 50}, {500, 100}};
  for (const auto& [given, kept] : iterations) {
    world->SetSolverIterationCount(given);
    EXPECT_EQ(world->GetSolverIterationCount(), kept) << given;
  }

  // A body created now falls with the new gravity.
  SimBodyDesc body;
  body.mass = 1.0f;
  SimActorDesc desc;
  desc.body = &body;
  desc.shapes.push_back(SimShapeDesc{});
  SimActor* actor = GetMainScene()->CreateActor(desc);
  // The speed expected is gravity times one second, so fifty steps of 0.02 s each. With the
  // default gravity the body would be about six times as fast.
  for (int i = 0; i < 50; ++i) world->FixedStep();
  EXPECT_NEAR(actor->GetLinearVelocity().y, -1.62f, 0.01f);
  GetMainScene()->ReleaseActor(actor);
}

TEST_F(PhysicsWorldTest, LayerCollisionKeepsTheMatrixSymmetricAndRefusesOtherLayers) {
  PhysicsWorld* world = MakeWorld();
  // The last argument means ignore: true clears bit 7 of row 3 and bit 3 of row 7, and false sets
  // them again.
  world->SetLayerCollision(3, 7, true);
  EXPECT_EQ((world->layerCollisionMasks[3] >> 7) & 1u, 0u);
  EXPECT_EQ((world->layerCollisionMasks[7] >> 3) & 1u, 0u);
  EXPECT_TRUE(world->GetLayerCollision(7, 3));
  EXPECT_FALSE(GetMainScene()->GetGroupCollisionFlag(3, 7));
  // The layers are swapped on purpose: undoing the pair must work in either order and reach both
  // rows.
  world->SetLayerCollision(7, 3, false);
  EXPECT_FALSE(world->GetLayerCollision(3, 7));
  // Comparing the whole row also shows that no other bit was changed on the way.
  EXPECT_EQ(world->layerCollisionMasks[3], 0xFFFFFFFFu);

  ReportCapture capture;
  world->SetLayerCollision(32, 1, true);
  world->SetLayerCollision(-1, 1, true);
  // The getter answers false for a layer outside the matrix and reports it too, which makes three
  // reports with the two setter calls above.
  EXPECT_FALSE(world->GetLayerCollision(0, 40));
  EXPECT_EQ(capture.CountContaining("between 0 and 31"), 3u);
  // Layer 1 was the valid half of both refused calls, so a change made before the check would show
  // in its row.
  EXPECT_EQ(world->layerCollisionMasks[1], 0xFFFFFFFFu);
}

TEST_F(PhysicsWorldTest, BodiesAreListedByDepthAndTheDeepestShareTheLastList) {
  PhysicsWorld* world = MakeWorld();
  // The lists link these nodes directly, so adding one stores no copy and Front gives back its
  // address.
  IntrusiveListNode shallow;
  IntrusiveListNode deep;
  IntrusiveListNode deeper;
  ReportCapture capture;
  world->AddBodyByDepth(5, shallow);
  EXPECT_EQ(capture.Count(), 0u);
  // Depth 63 is the last list and is reported although it has an index of its own; depth 70 is
  // reported and put in the same list, hence two reports.
  world->AddBodyByDepth(63, deep);
  world->AddBodyByDepth(70, deeper);
  EXPECT_EQ(capture.Count(), 2u);
  EXPECT_EQ(world->bodiesByDepth[5].Front(), &shallow);
  EXPECT_EQ(world->bodiesByDepth[63].Front(), &deep);
  // New nodes go to the back, so the list keeps the order in which they were added.
  EXPECT_EQ(world->bodiesByDepth[63].Back(), &deeper);
  // Added again elsewhere, a node leaves its old list.
  world->AddBodyByDepth(2, shallow);
  EXPECT_TRUE(world->bodiesByDepth[5].Empty());
  EXPECT_EQ(world->bodiesByDepth[2].Front(), &shallow);
}

// The size is four scenes per processor, so 2 gives 8 and 8 gives 32; 16 would give 64 and is held
// at 32. One processor gives a single scene and not four, and a count of 0 is treated the same
// way.
TEST(ClothScenePool, HasFourScenesPerProcessorUpTo32AndOneOnASingleProcessor) {
  const std::pair<int32_t, int32_t> cases[] = {{1, 1}, {0, 1}, {2, 8}, {6, 24}, {8, 32}, {16, 32}, {64, 32}};
  for (const auto& [processors, scenes] : cases) EXPECT_EQ(ClothScenePoolSize(processors), scenes) << processors;
}

TEST_F(PhysicsWorldTest, PickingAClothSceneOnAFreshPoolMakesTheFirstAndStops) {
  PhysicsWorld* world = MakeWorld();
  // A reference to the live pool, so the scene made by the pick below shows up in it. Its slots
  // exist from the start and are null until a scene is needed.
  const std::vector<SimScene*>& pool = GetClothScenes();
  ASSERT_FALSE(pool.empty());
  const size_t scenesBefore = GetPhysicsSdk()->GetScenes().size();
  SimScene* picked = world->PickClothScene();
  ASSERT_NE(picked, nullptr);
  EXPECT_EQ(pool[0], picked);
  for (size_t i = 1; i < pool.size(); ++i) EXPECT_EQ(pool[i], nullptr);
  EXPECT_EQ(GetPhysicsSdk()->GetScenes().size(), scenesBefore + 1);
  EXPECT_EQ(picked->GetGravity(), Vector3(0.0f, PhysicsWorld::kGravityY, 0.0f));
  // Nothing was added to the first scene, so a second pick returns it again and does not fill slot
  // 1.
  EXPECT_EQ(world->PickClothScene(), picked);
}

TEST_F(PhysicsWorldTest, AnEmptyMainSceneIsMadeAnewOnLevelUnloadWithTheSettingsApplied) {
  PhysicsWorld* world = MakeWorld();
  world->SetGravity(Vector3(0.0f, -2.0f, 0.0f));
  world->SetLayerCollision(4, 6, true);
  // Puts a scene in the pool, so that the null check at the end has something to show.
  world->PickClothScene();
  // A scene that still holds an actor is kept.
  SimActorDesc ground;
  SimShapeDesc plane;
  plane.kind = SimShapeKind::kPlane;
  ground.shapes.push_back(plane);
  SimActor* actor = GetMainScene()->CreateActor(ground);
  SimScene* before = GetMainScene();
  // Read now, because the old scene must not be touched once the second unload has replaced it.
  const uint32_t materialsBefore = before->GetMaterialCount();
  world->OnLevelUnloaded();
  EXPECT_EQ(GetMainScene(), before);
  // With its last actor gone the scene counts as empty, and the next unload may replace it.
  before->ReleaseActor(actor);
  world->OnLevelUnloaded();
  // Comparing this pointer with the old one would prove little, since a new scene can be given the
  // old address. What matters is that the scene is empty and set up.
  SimScene* after = GetMainScene();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->GetActorCount(), 0u);
  // The world's own gravity and matrix are applied to the new scene, not the defaults.
  EXPECT_EQ(after->GetGravity(), Vector3(0.0f, -2.0f, 0.0f));
  EXPECT_FALSE(after->GetGroupCollisionFlag(4, 6));
  EXPECT_EQ(after->GetMaterialCount(), materialsBefore);  // the default and the two built-in ones
  // The new scene needs the contact report attached again, or no contacts would reach the world's
  // queues.
  EXPECT_EQ(after->GetContactReport() != nullptr, true);
  // Unloading also releases the cloth scenes, but the pool keeps its slots, now null, for later
  // picks.
  for (SimScene* scene : GetClothScenes()) EXPECT_EQ(scene, nullptr);
}

// --- Reports into the world's queues -------------------------------------------------

// Stand-ins for a rigid body and colliders: the records only carry them.
ComponentBase* Fake(uintptr_t value) { return reinterpret_cast<ComponentBase*>(value); }

TEST_F(PhysicsWorldTest, AStepFillsTheQueuesWithTheComponentsOfActorsAndShapes) {
  PhysicsWorld* world = MakeWorld();
  SimScene* main = GetMainScene();
  SimActorDesc ground;
  SimShapeDesc plane;
  plane.kind = SimShapeKind::kPlane;
  plane.userData = Fake(0x1000);
  ground.shapes.push_back(plane);
  SimActor* floor = main->CreateActor(ground);
  ASSERT_NE(floor, nullptr);
  SimBodyDesc body;
  body.mass = 1.0f;
  SimActorDesc box;
  box.body = &body;
  box.group = 2;  // wants every contact event
  box.userData = Fake(0x2000);
  // With a half height of 0.5 the bottom face lies at y = -0.05, already inside the plane, so the
  // very first step reports a contact.
  box.globalPose.position = Vector3(0.0f, 0.45f, 0.0f);
  SimShapeDesc cube;
  cube.halfExtents = Vector3(0.5f, 0.5f, 0.5f);
  cube.userData = Fake(0x3000);
  box.shapes.push_back(cube);
  SimShapeDesc sensor;
  sensor.kind = SimShapeKind::kSphere;
  sensor.radius = 2.0f;
  sensor.flags |= kSimShapeTriggerMask;
  sensor.userData = Fake(0x4000);
  // Reuses the ground description, which has no body, for a second static actor. Assigning the
  // list drops the plane, so the zone has only the trigger sphere.
  ground.shapes = {sensor};
  ground.globalPose.position = Vector3(0.0f, 1.0f, 0.0f);
  SimActor* moving = main->CreateActor(box);
  ASSERT_NE(moving, nullptr);
  SimActor* zone = main->CreateActor(ground);
  ASSERT_NE(zone, nullptr);
  // From here on the queues hold the events of the one step below and nothing earlier.
  world->ClearEventQueues();
  ASSERT_TRUE(main->Simulate(0.02f));
  ASSERT_TRUE(main->FetchResults(kSimRigidBodyFinished, true));

  ASSERT_EQ(world->contactEvents.size(), 1u);
  const ContactEventRecord& contact = world->contactEvents[0];
  EXPECT_EQ(contact.eventFlags, kContactBegan | kContactTouching);
  // Which actor comes first in a pair is up to the engine, so the checks below accept both orders.
  const bool boxIsA = contact.rigidBodyA == Fake(0x2000);
  EXPECT_EQ(boxIsA ? contact.rigidBodyB : contact.rigidBodyA, nullptr);  // the ground is static
  EXPECT_EQ(boxIsA ? contact.colliderA : contact.colliderB, Fake(0x3000));
  EXPECT_EQ(boxIsA ? contact.colliderB : contact.colliderA, Fake(0x1000));
  const Vector3 boxVelocity = moving->GetLinearVelocity();
  // The relative velocity is that of A minus that of B. The ground stands still, so it is the
  // box's own velocity, negated when the box is B.
  EXPECT_EQ(contact.relativeVelocity, boxIsA ? boxVelocity : -boxVelocity);
  ASSERT_FALSE(contact.points.empty());
  for (const ContactPointRecord& point : contact.points) {
    EXPECT_EQ(boxIsA ? point.colliderA : point.colliderB, Fake(0x3000));
    // The normal points towards A: up when the box is A, down when the ground is.
    EXPECT_NEAR(point.normal.y, boxIsA ? 1.0f : -1.0f, 1e-3f);
  }
  // The sphere reaches from y = -1 to y = 3 and so cuts the ground plane too, but only the moving
  // box gives an event.
  ASSERT_EQ(world->triggerEvents.size(), 1u);
  EXPECT_EQ(world->triggerEvents[0].status, kTriggerEntered);
  EXPECT_EQ(world->triggerEvents[0].trigger, Fake(0x4000));
  EXPECT_EQ(world->triggerEvents[0].other, Fake(0x3000));

  // The fixed step delivers the queues to the components the records name
  // (none here, the stand-ins are taken away first) and empties them.
  for (SimActor* actor : {floor, moving, zone}) {
    actor->userData = nullptr;
    // Actors carry the bodies and shapes carry the colliders, so both must be emptied before the
    // next step.
    for (uint32_t i = 0; i < actor->GetShapeCount(); ++i) actor->GetShapes()[i]->userData = nullptr;
  }
  world->ClearEventQueues();
  world->FixedStep();
  EXPECT_TRUE(world->contactEvents.empty());
  EXPECT_TRUE(world->triggerEvents.empty());
  // A paused step moves nothing and drops the pairs that merely go on
  // touching.
  const Vector3 resting = moving->GetGlobalPosition();
  world->PausedStep();
  EXPECT_TRUE(world->contactEvents.empty());
  EXPECT_TRUE(world->triggerEvents.empty());
  // An exact comparison is right here, since a paused step must not move the body at all.
  EXPECT_EQ(moving->GetGlobalPosition(), resting);
  // Pairs that end while paused keep their records for the next real step,
  // once each however many paused frames follow.
  moving->SetGlobalPosition(Vector3(40.0f, 10.0f, 0.0f));
  for (int frame = 0; frame < 3; ++frame) {
    world->PausedStep();
    ASSERT_EQ(world->contactEvents.size(), 1u) << frame;
    // The ended flag stands alone; the began and touching flags of the earlier step are not
    // carried into this record.
    EXPECT_EQ(world->contactEvents[0].eventFlags, kContactEnded);
    ASSERT_EQ(world->triggerEvents.size(), 1u) << frame;
    EXPECT_EQ(world->triggerEvents[0].status, kTriggerLeft);
  }
  // And pairs that begin while paused keep theirs, without the touching
  // flag (that one belongs to real steps).
  moving->SetGlobalPosition(resting);
  world->PausedStep();
  // The record of the ended pair is still first and the new one follows it, so the next real step
  // sees them in the order they happened.
  ASSERT_EQ(world->contactEvents.size(), 2u);
  EXPECT_EQ(world->contactEvents[1].eventFlags, kContactBegan);
  ASSERT_EQ(world->triggerEvents.size(), 2u);
  EXPECT_EQ(world->triggerEvents[1].status, kTriggerEntered);
  // The next real step takes both kept records out of the queues. The box already touched the
  // ground and the zone before it, so no record may be left afterwards.
  world->FixedStep();
  EXPECT_TRUE(world->contactEvents.empty());
  EXPECT_TRUE(world->triggerEvents.empty());
  world->ClearEventQueues();
  // Gives the shared main scene back without actors for the tests that follow.
  for (SimActor* actor : {floor, moving, zone}) main->ReleaseActor(actor);
}

TEST_F(PhysicsWorldTest, WithoutAnEngineSettingsAreStillReadAndNothingSteps) {
  // Takes the engine and the main scene away for the whole program, so they have to be made again
  // before this test ends.
  PhysicsWorld::ClassCleanup();
  ASSERT_EQ(GetPhysicsSdk(), nullptr);
  ASSERT_EQ(GetMainScene(), nullptr);
  {
    const std::vector<uint8_t> bytes = Build(kWorldDescription);
    PhysicsWorld* world = ReadWorld(bytes, 11);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->gravity, Vector3(1.5f, -3.0f, 0.25f));
    // The file stores 0.02, but this setting lives in the engine, and without one the getter
    // answers 1.0. The sleep speed below behaves the same way, while gravity is kept by the world
    // itself.
    EXPECT_EQ(world->GetDefaultContactOffset(), 1.0f);
    EXPECT_EQ(world->GetSleepVelocity(), PhysicsWorld::kSleepVelocityWithoutEngine);
    // These calls must all return quietly with no engine or scene to act on. The gravity set here
    // is read back at the end to show that the world still took it.
    world->SetGravity(Vector3(0.0f, -1.0f, 0.0f));
    world->SetSleepVelocity(3.0f);
    world->FixedStep();
    world->PausedStep();
    world->OnLevelUnloaded();
    world->AfterLoad(kAfterLoadDefault);
    // Without an engine no cloth scene can be made, so callers must be ready for null.
    EXPECT_EQ(world->PickClothScene(), nullptr);
    EXPECT_EQ(world->GetGravity(), Vector3(0.0f, -1.0f, 0.0f));
  }
  // The world read without an engine is destroyed before the engine comes back, so it never meets
  // the new one.
  for (ObjectBase* object : objects_) DestroyObjectAndFree(object);
  // TearDown goes through the same list and would otherwise destroy the world a second time.
  objects_.clear();
  // Later tests assert in SetUp that the engine and the main scene exist, and this test's own
  // TearDown sets engine values.
  PhysicsWorld::ClassInit();
  ASSERT_NE(GetPhysicsSdk(), nullptr);
  ASSERT_NE(GetMainScene(), nullptr);
}

}  // namespace
}  // namespace orrery::physics_world_tests
