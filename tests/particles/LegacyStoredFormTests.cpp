// The older family's stored forms: the classes under their parents, the
// field layouts with their meta flags, the content tool's round trip in
// both byte orders, repairs of damaged values on load with one report, and
// a level played for a fixed number of frames against the rules' replay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "LegacyEmitterSupport.h"
#include "ParticleTestSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/RuntimePlayState.h"
#include "particles/legacy/MeshSurfaceEmitter.h"
#include "physics/PhysicsLevelSupport.h"

namespace orrery::legacy_stored_form_tests {
namespace {

using physics_test::IdOf;
using physics_test::LevelDescription;
using physics_test::Vec;
using particle_test::ReadRecord;
using particle_test::WriteRecord;

// Each row pairs a class id with its parent's id, so the four rows together pin a small tree: 88
// and 12 sit directly under 2, while 15 and 87 sit under 88. Only the shared parent 88 is expected
// to be abstract. The two ASSERT lines guard the pointer reads after them, so a class that isn't
// registered ends the test instead of crashing it.
TEST(LegacyClasses, RegisterUnderTheirParentsWithTheirNames) {
  particle_test::EnsureParticleObjectModel();
  struct Expected {
    int32_t id, parent;
    const char* name;
    bool abstract;
  };
  for (const Expected& e : {Expected{88, 2, "EmitterBase", true}, Expected{15, 88, "LegacyVolumeEmitterComponent", false},
                            Expected{12, 2, "LegacyParticleAnimationComponent", false},
                            Expected{87, 88, "MeshSurfaceEmitter", false}}) {
    const ClassInfo* info = FindClassInfo(e.id);
    ASSERT_NE(info, nullptr) << e.id;
    ASSERT_NE(info->parent, nullptr) << e.name;
    EXPECT_EQ(info->parent->classId, e.parent) << e.name;
    EXPECT_STREQ(info->name.CStr(), e.name);
    EXPECT_EQ(info->isAbstract != 0, e.abstract) << e.name;
  }
}

// One expected layout node. The meta column holds just the two bits under the mask 0x801 and
// alignAfter is compared through its own flag, so a node carrying other meta bits still matches
// its row.
struct LayoutRow {
  const char* name;
  uint32_t meta;  // the 0x1 and 0x800 bits
  bool alignAfter;
};

// The nodes after the component base's own, in order.
std::vector<const FieldLayoutNode*> OwnFields(ObjectBase& object, FieldLayoutNode& root) {
  // The result holds pointers into root's children. The caller therefore owns root, and must keep
  // it alive and unchanged for as long as it reads the list.
  BuildObjectFieldLayout(object, root, 0);
  std::vector<const FieldLayoutNode*> fields;
  bool started = false;
  for (size_t i = 0; i < root.ChildCount(); ++i) {
    const FieldLayoutNode& child = root.Child(i);
    // The node called "owner" is taken as the last one of the component base. It is skipped itself
    // and collecting starts with the next child. Without such a node the list stays empty, which
    // ExpectRows then reports as a size mismatch.
    if (std::strcmp(child.fieldName.CStr(), "owner") == 0) {
      started = true;
      continue;
    }
    if (started) fields.push_back(&child);
  }
  return fields;
}

// The size check is fatal for this helper only: it protects the indexing below, but control goes
// back to the calling test, which carries on. Callers still reach their clean-up that way, and
// must check sizes again before they index the list themselves.
void ExpectRows(const std::vector<const FieldLayoutNode*>& fields, const std::vector<LayoutRow>& rows) {
  ASSERT_EQ(fields.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_STREQ(fields[i]->fieldName.CStr(), rows[i].name) << i;
    // Masking first means the row's value has to equal both bits at once: a row with 0x800 fails
    // if the node also has 0x1, and a row with 0 fails if either is set.
    EXPECT_EQ(fields[i]->metaFlags & 0x801u, rows[i].meta) << rows[i].name;
    EXPECT_EQ((fields[i]->metaFlags & kMetaAlignAfter) != 0, rows[i].alignAfter) << rows[i].name;
  }
}

// The common prefix of both emitter layouts, compared by position, so the order of the rows counts
// as much as their content. Alignment is expected twice, after the emitting flag and after the
// one-shot flag that closes the base part. A field added to the base needs its row here, and both
// emitter tests then pick it up.
const std::vector<LayoutRow> kBaseRows = {
    {kLegacyEnabledField, 1, false},         {kLegacyEmittingField, 0x800, true},
    {kLegacyMinSizeField, 0x800, false},     {kLegacyMaxSizeField, 0x800, false},
    {kLegacyMinEnergyField, 0x800, false},   {kLegacyMaxEnergyField, 0x800, false},
    {kLegacyMinEmissionField, 0x800, false}, {kLegacyMaxEmissionField, 0x800, false},
    {kLegacyWorldVelocityField, 0x800, false}, {kLegacyLocalVelocityField, 0x800, false},
    {kLegacyRandomVelocityField, 0x800, false}, {kLegacyVelocityScaleField, 0, false},
    {kLegacyTangentVelocityField, 0, false}, {kLegacyStartSpinField, 0x800, false},
    {kLegacyRandomSpinField, 0x800, false},  {kLegacyRandomRotationField, 0x800, false},
    {kLegacyWorldSpaceField, 0, false},      {kLegacyOneShotField, 0, true},
};

TEST(LegacyLayouts, TheVolumeEmitterIsTheBaseThenItsExtentsAfterAlignment) {
  auto* e = legacy_test::MakeEmitterEntity("Layout", false);
  FieldLayoutNode root;
  // Works on a copy, so the shared rows stay as they are for the mesh emitter's test.
  std::vector<LayoutRow> rows = kBaseRows;
  rows.push_back({kLegacyExtentsField, 0x800, false});
  rows.push_back({kLegacyMinRangeField, 0, false});
  ExpectRows(OwnFields(*e, root), rows);
  // The stored version sits on the root node, which OwnFields filled but leaves out of its list.
  EXPECT_EQ(root.version, kLegacyEmitterVersion);
  legacy_test::DestroyEmitterEntity(e);
}

TEST(LegacyLayouts, TheMeshEmitterIsTheBaseThenItsFlagsAlignedAndItsMesh) {
  auto* e = legacy_test::MakeEmitterEntity<MeshSurfaceEmitter>("Layout", false);
  FieldLayoutNode root;
  std::vector<LayoutRow> rows = kBaseRows;
  rows.push_back({kLegacyInterpolateField, 0, false});
  // The two flags are neighbours and alignment is expected only after the second one. A mark on
  // the interpolate row as well would fail the comparison.
  rows.push_back({kLegacySystematicField, 0, true});
  rows.push_back({kLegacyMinNormalSpeedField, 0, false});
  rows.push_back({kLegacyMaxNormalSpeedField, 0, false});
  rows.push_back({kLegacySourceMeshField, 0, false});
  ExpectRows(OwnFields(*e, root), rows);
  legacy_test::DestroyEmitterEntity(e);
}

TEST(LegacyLayouts, TheAnimationComponentsColourKeysAreVersionTwoWords) {
  auto* e = legacy_test::MakeEmitterEntity("Layout", true);
  FieldLayoutNode root;
  // The animate flag takes index 0, so the first colour key is at index 1. The checks on the key's
  // inner layout further down rely on that position.
  std::vector<LayoutRow> rows = {{kLegacyAnimateColorField, 0, true}};
  for (const char* key : kLegacyColorKeyFields) rows.push_back({key, 0x800, false});
  rows.insert(rows.end(), {{kLegacyWorldTurnField, 0, false},
                           {kLegacyLocalTurnField, 0, false},
                           {kLegacySizeGrowField, 0x800, false},
                           {kLegacyRandomForceField, 0x800, false},
                           {kLegacyForceField, 0x800, false},
                           {kLegacyDampingField, 0x800, false},
                           {kLegacyPausedField, 1, false},
                           {kLegacyAutodestructField, 0, false}});
  const auto fields = OwnFields(*legacy_test::AnimationOf(e), root);
  ExpectRows(fields, rows);
  // Needed although ExpectRows has compared the sizes already: a fatal failure in there returns
  // from the helper alone, and the next lines index element 1.
  ASSERT_GE(fields.size(), 2u);
  EXPECT_EQ(fields[1]->version, 2);
  // A colour key is a node of its own at version 2 with exactly one child, a four-byte value that
  // carries the 0x1 bit. The child count is fatal because Child(0) is read right after it.
  ASSERT_EQ(fields[1]->ChildCount(), 1u);
  EXPECT_EQ(fields[1]->Child(0).metaFlags & 1u, 1u);
  EXPECT_EQ(fields[1]->Child(0).byteSize, 4);
  legacy_test::DestroyEmitterEntity(e);
}

// --- Levels ---

class LegacyLevels : public ::testing::Test {
 protected:
  // The reference hook and the playing flag are global state. Both are set before a level is
  // loaded, and the earlier playing flag is kept so that TearDown can put it back for later tests.
  void SetUp() override {
    particle_test::EnsureParticleObjectModel();
    SetFileReferenceHooks(&physics_test::ResolveForTest, nullptr);
    wasPlaying_ = IsRuntimePlaying();
    SetRuntimePlaying(true);
  }
  void TearDown() override {
    // The objects go first, while the hook and the playing flag are still as they were during the
    // test. Only after that is the global state restored.
    particle_test::DestroyLevelObjects(objects_);
    SetFileReferenceHooks(nullptr, nullptr);
    SetRuntimePlaying(wasPlaying_);
    // Once the objects are gone no emitter may be left in the active list. A leftover entry would
    // point at a destroyed component and carry over into the next test.
    EXPECT_EQ(ActiveEmitterCount(), 0);
  }
  template <class T>
  T* Get(int32_t localId) {
    // An object of another class turns into null through the cast, and a null lookup stays null.
    // Tests therefore check the result before they read its fields.
    return dynamic_cast<T*>(FindObjectByIdLocked(IdOf(localId)));
  }

  std::vector<uint8_t> bytes_;
  // Filled by LoadLevelObjects and handed to DestroyLevelObjects in TearDown, so a test that loads
  // a level through this list doesn't destroy the objects itself.
  std::vector<ObjectBase*> objects_;
  bool wasPlaying_ = false;
};

nlohmann::json EmitterFields(float rate, float energy) {
  // Minimum and maximum are equal for emission and energy, so whatever random value is drawn
  // between them gives the same result. Zero extents add no offset around the emitter. Together
  // they make counts and positions predictable without following the random stream. The sizes do
  // differ, so a test can't expect one exact size.
  return {{kLegacyMinEmissionField, rate}, {kLegacyMaxEmissionField, rate}, {kLegacyMinEnergyField, energy},
          {kLegacyMaxEnergyField, energy}, {kLegacyExtentsField, Vec(Vector3::Zero())},
          {kLegacyMinSizeField, 0.25},     {kLegacyMaxSizeField, 0.5}};
}

TEST_F(LegacyLevels, StoredValuesLoadAndAnActiveEmitterIsListed) {
  LevelDescription level;
  const int32_t t = level.Entity("Fountain", Vector3(1.0f, 2.0f, 3.0f));
  nlohmann::json fields = EmitterFields(12.0f, 1.5f);
  fields[kLegacyOneShotField] = 0;
  fields[kLegacyWorldSpaceField] = 0;
  fields[kLegacyMinRangeField] = 0.75;
  const int32_t emitter = level.Component(t, 15, "LegacyVolumeEmitterComponent", fields);
  const int32_t animation = level.Component(
      t, 12, "LegacyParticleAnimationComponent",
      {{kLegacyDampingField, 0.5}, {kLegacyAutodestructField, 1}, {kLegacyForceField, Vec(Vector3(0.0f, -1.0f, 0.0f))},
       {kLegacyColorKeyFields[0], {{"rgba", 0x11223344}}}});
  // The trailing false sets this entity apart from the fountain: its emitter must still load as an
  // object, yet stay out of the active list.
  const int32_t asleepT = level.Entity("Asleep", Vector3::Zero(), Vector3::One(), 0, false);
  const int32_t asleep = level.Component(asleepT, 15, "LegacyVolumeEmitterComponent", EmitterFields(1.0f, 1.0f));
  // Passes true here and in the frame-by-frame test, the two that need emitters in the active
  // list. The repair and conversion tests pass false and only read fields.
  physics_test::LoadLevelObjects(level, true, bytes_, objects_);
  auto* e = Get<LegacyVolumeEmitterComponent>(emitter);
  ASSERT_NE(e, nullptr);
  // Exact comparison is fine for these values: 12, 1.5, 0.75 and 0.5 are all representable in
  // binary, so neither the text nor the stored form rounds them.
  EXPECT_EQ(e->maxEmission, 12.0f);
  EXPECT_EQ(e->minEnergy, 1.5f);
  EXPECT_FALSE(e->useWorldSpace);
  EXPECT_EQ(e->minRange, 0.75f);
  EXPECT_EQ(e->extents.x, 0.0f);
  EXPECT_TRUE(e->IsListed());
  EXPECT_FALSE(Get<LegacyVolumeEmitterComponent>(asleep)->IsListed());
  auto* a = Get<LegacyParticleAnimationComponent>(animation);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->damping, 0.5f);
  // The stored form knows on and off only. A stored 1 comes back as requested, which is the state
  // before any particle has been seen.
  EXPECT_EQ(a->autodestruct, kAutodestructRequested);
  EXPECT_EQ(a->force.y, -1.0f);
  uint32_t word = 0;
  // Copies the four colour bytes into a word, so the check covers the packed value as stored and
  // needs no knowledge of which channel lies in which byte.
  std::memcpy(&word, &a->colorAnimation[0], 4);
  EXPECT_EQ(word, 0x11223344u);
  EXPECT_EQ(a->colorAnimation[1].a, 180) << "left out: the default";
}

TEST_F(LegacyLevels, DamagedValuesAreRepairedWithOneReportNamingTheEntity) {
  // A sound level is built to bytes and dumped back to text first. The dump supplies the written
  // layouts and the written field values, which become the input of a second level. The damage
  // below is then the only intended change to the values.
  LevelDescription sound;
  const int32_t t0 = sound.Entity("Broken", Vector3::Zero());
  sound.Component(t0, 15, "LegacyVolumeEmitterComponent", EmitterFields(5.0f, 1.0f));
  sound.Component(t0, 12, "LegacyParticleAnimationComponent");
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(sound.Text(), ContentBuildOverrides{}, bytes, error)) << error.CStr();
  std::string text;
  ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "level", text, error)) << error.CStr();
  const nlohmann::json dump = nlohmann::json::parse(text);
  nlohmann::json emitterFields, animationFields;
  LevelDescription level;
  // Carries over the layouts of the two component classes alone. The second level's other objects
  // don't get theirs from the dump.
  for (const nlohmann::json& layout : dump["fieldLayouts"])
    if (layout["typeId"] == 15 || layout["typeId"] == 12) level.Layout({{"typeId", layout["typeId"]}, {"layout", layout["layout"]}});
  for (const nlohmann::json& object : dump["objects"]) {
    if (object["class"] == "LegacyVolumeEmitterComponent") emitterFields = object["fields"];
    if (object["class"] == "LegacyParticleAnimationComponent") animationFields = object["fields"];
  }
  // JSON has no number for NaN or infinity, so these go in as strings. The cases differ on
  // purpose: a non-finite value falls back to the field's default, while a finite one outside its
  // range is clamped, such as -3 to 0 for the size and 7 to 1 for the damping.
  emitterFields[kLegacyMaxEmissionField] = "nan";
  emitterFields[kLegacyMinSizeField] = -3.0;
  emitterFields[kLegacyMaxEnergyField] = "inf";
  emitterFields[kLegacyExtentsField]["y"] = "-inf";
  animationFields[kLegacyDampingField] = 7.0;
  // The dumped owner belongs to the entity of the first level. It is dropped from both field sets,
  // and the Component calls below name the new entity instead.
  animationFields.erase("owner");
  emitterFields.erase("owner");
  const int32_t t = level.Entity("Broken", Vector3::Zero());
  const int32_t emitter = level.Component(t, 15, "LegacyVolumeEmitterComponent", emitterFields);
  const int32_t animation = level.Component(t, 12, "LegacyParticleAnimationComponent", animationFields);
  // Has to exist before the level is loaded, since the repairs and their report happen during
  // loading.
  particle_test::ReportCapture reports;
  physics_test::LoadLevelObjects(level, false, bytes_, objects_);
  auto* e = Get<LegacyVolumeEmitterComponent>(emitter);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->maxEmission, kLegacyDefaultEmission);
  EXPECT_EQ(e->minSize, 0.0f);
  EXPECT_EQ(e->maxEnergy, kLegacyDefaultEnergy);
  // Only the y component was damaged, and it is repaired on its own to 1.
  EXPECT_EQ(e->extents.y, 1.0f);
  EXPECT_EQ(Get<LegacyParticleAnimationComponent>(animation)->damping, 1.0f);
  // Four damaged fields on one emitter must give a single report, not four. The loop after it then
  // looks for each field name and expects it in exactly one of the captured reports.
  ASSERT_EQ(reports.CountContaining("Particle emitter on 'Broken'"), 1u) << ::testing::PrintToString(reports.All());
  for (const char* field : {kLegacyMaxEmissionField, kLegacyMinSizeField, kLegacyMaxEnergyField, kLegacyExtentsField})
    EXPECT_EQ(reports.CountContaining(field), 1u) << field;
}

// Data written with the first stored version kept the velocity scale in
// other units: the named reader converts it.
TEST_F(LegacyLevels, AVersionOneVelocityScaleIsConverted) {
  LevelDescription sound;
  const int32_t t0 = sound.Entity("Old", Vector3::Zero());
  nlohmann::json fields = EmitterFields(5.0f, 1.0f);
  // The same number, 0.5, is written by the sound level and stays in the stored fields. Only the
  // version in the layout changes later, so any difference after loading comes from the reader.
  fields[kLegacyVelocityScaleField] = 0.5;
  sound.Component(t0, 15, "LegacyVolumeEmitterComponent", fields);
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(sound.Text(), ContentBuildOverrides{}, bytes, error)) << error.CStr();
  std::string text;
  ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "level", text, error)) << error.CStr();
  const nlohmann::json dump = nlohmann::json::parse(text);
  LevelDescription level;
  for (const nlohmann::json& layout : dump["fieldLayouts"]) {
    if (layout["typeId"] != 15) continue;
    // A copy of the dumped layout, in which the root version alone is changed. Names, order and
    // sizes stay those of the current layout, so the fields still match the stored data.
    nlohmann::json old = layout["layout"];
    old["version"] = 1;
    level.Layout({{"typeId", 15}, {"layout", old}});
  }
  nlohmann::json stored;
  for (const nlohmann::json& object : dump["objects"])
    if (object["class"] == "LegacyVolumeEmitterComponent") stored = object["fields"];
  stored.erase("owner");
  const int32_t t = level.Entity("Old", Vector3::Zero());
  const int32_t emitter = level.Component(t, 15, "LegacyVolumeEmitterComponent", stored);
  physics_test::LoadLevelObjects(level, false, bytes_, objects_);
  auto* e = Get<LegacyVolumeEmitterComponent>(emitter);
  ASSERT_NE(e, nullptr);
  EXPECT_FLOAT_EQ(e->emitterVelocityScale, 0.5f * kVersion1VelocityScaleFactor);
  // The other fields must pass through untouched, which shows that the conversion applies to the
  // velocity scale and not to the whole record.
  EXPECT_EQ(e->maxEmission, 5.0f);
}

// A level played for a number of frames: the count from the emission rule
// with its reservation, and the bounds from the motion under a constant
// force (all particles of one age share a place).
TEST_F(LegacyLevels, ALevelPlayedForFortyFramesHasTheReplaysCountAndBounds) {
  // With these numbers 0.4 x 15 + 1 reserves 7 slots. The count rule then takes the smaller of 15
  // and 7, so a frame adds 7 x 0.02 = 0.14 of a particle. The first one appears in the eighth
  // frame, where the sum reaches 1.12, and 40 frames add up to 5.6, so five are emitted in all and
  // the slots never run out.
  const float rate = 15.0f, energy = 0.4f, dt = 0.02f, g = -3.0f;
  const Vector3 origin(1.0f, 2.0f, 3.0f);
  LevelDescription level;
  const int32_t t = level.Entity("Fountain", origin);
  const int32_t emitter = level.Component(t, 15, "LegacyVolumeEmitterComponent", EmitterFields(rate, energy));
  level.Component(t, 12, "LegacyParticleAnimationComponent",
                  {{kLegacyForceField, Vec(Vector3(0.0f, g, 0.0f))}, {kLegacyDampingField, 1.0}});
  physics_test::LoadLevelObjects(level, true, bytes_, objects_);
  auto* e = Get<LegacyVolumeEmitterComponent>(emitter);
  ASSERT_NE(e, nullptr);
  // UpdateLegacyEmitters takes no step length, so the clock is given the same dt that the replay
  // subtracts. It must stay in scope for the whole loop.
  legacy_test::TestClock clock(dt);

  // The replay: reserved = trunc(energy x rate + 1); a frame's count from
  // the carried remainder, cut to the free slots; each particle lives while
  // its energy (start + dt + slack, less dt a frame) stays above 0.
  const uint32_t reserved = static_cast<uint32_t>(energy * rate + 1.0f);
  float remainder = 0.0f;
  // This list and ages run in parallel: one index is one particle, so each push and each erase has
  // to be done on both.
  std::vector<float> energies;  // per live particle
  std::vector<int> ages;
  for (int frame = 0; frame < 40; ++frame) {
    UpdateLegacyEmitters();
    const float a = std::fmin(rate, static_cast<float>(reserved)) * dt + remainder;
    uint32_t n = static_cast<uint32_t>(a);
    // The fraction is taken before the cut to the free slots. Particles refused for lack of room
    // are therefore lost, not carried into the next frame.
    remainder = a - static_cast<float>(n);
    n = std::min<uint32_t>(n, reserved - static_cast<uint32_t>(energies.size()));
    for (uint32_t i = 0; i < n; ++i) {
      energies.push_back(energy + dt + kNewParticleEnergySlack);
      ages.push_back(0);
    }
    // New particles go through this loop in the frame that emitted them. That is why their energy
    // starts one dt higher, and why a particle has age 1 at the end of its first frame.
    for (size_t i = 0; i < energies.size();) {
      energies[i] -= dt;
      if (!(energies[i] > 0.0f)) {
        energies.erase(energies.begin() + static_cast<std::ptrdiff_t>(i));
        ages.erase(ages.begin() + static_cast<std::ptrdiff_t>(i));
        // The index stays put after an erase because the next particle has moved into this place.
        // Advancing here would let it skip a step.
        continue;
      }
      ++ages[i];
      ++i;
    }
    // Checked in every frame and fatal, so a difference is reported at the first frame where it
    // shows and not as a wrong total at the end.
    ASSERT_EQ(e->GetParticleCount(), static_cast<int32_t>(energies.size())) << "frame " << frame;
  }
  // With no live particle the starting value of youngest would remain, and k * (k + 1) would
  // overflow on it.
  ASSERT_FALSE(ages.empty());
  int oldest = 0, youngest = 1 << 30;
  for (int age : ages) {
    oldest = std::max(oldest, age);
    youngest = std::min(youngest, age);
  }
  // Each step adds g dt to the velocity and then moves by the new velocity, so after k steps the
  // fall is g dt^2 (1 + 2 + ... + k). The youngest particle came in the 36th frame and has age 5:
  // 2 - 3 x 0.0004 x 15 = 1.982. As g is negative, the oldest particle gives the lower bound and
  // the youngest the upper one.
  auto heightAt = [&](int k) { return origin.y + g * dt * dt * static_cast<float>(k * (k + 1)) / 2.0f; };
  EXPECT_NEAR(e->info.particleBounds.min.y, heightAt(oldest), 1e-4f);
  EXPECT_NEAR(e->info.particleBounds.max.y, heightAt(youngest), 1e-4f);
  EXPECT_NEAR(e->info.particleBounds.min.x, origin.x, 1e-6f);
  EXPECT_NEAR(e->info.particleBounds.max.z, origin.z, 1e-6f);
}

TEST(LegacyContent, EachClassDumpsToTheSameBytesInBothByteOrders) {
  particle_test::EnsureParticleObjectModel();
  LevelDescription level;
  const int32_t t = level.Entity("Sparks", Vector3(0.0f, 1.0f, 0.0f));
  nlohmann::json fields = EmitterFields(7.0f, 2.0f);
  fields[kLegacyTangentVelocityField] = Vec(Vector3(1.0f, 2.0f, 3.0f));
  fields[kLegacyOneShotField] = 1;
  level.Component(t, 15, "LegacyVolumeEmitterComponent", fields);
  const int32_t animationId = level.Component(t, 12, "LegacyParticleAnimationComponent",
                  {{kLegacyColorKeyFields[2], {{"rgba", 0x01020304}}}, {kLegacyAutodestructField, 1}});
  for (bool bigEndian : {false, true}) {
    ContentBuildOverrides overrides;
    // Sets the order explicitly in both passes, so neither depends on the machine that runs the
    // test.
    overrides.bigEndian = bigEndian ? 1 : 0;
    std::vector<uint8_t> first;
    LabeledString error;
    ASSERT_TRUE(BuildObjectStoreBytesFromText(level.Text(), overrides, first, error)) << error.CStr();
    std::string dump;
    ASSERT_TRUE(DumpObjectStoreBytes(first.data(), first.size(), "legacy", dump, error)) << error.CStr();
    EXPECT_NE(dump.find(kLegacyTangentVelocityField), std::string::npos);
    // The colour key's bytes read back the same from either byte order.
    ObjectStoreFile file;
    ASSERT_TRUE(file.OpenFromMemory("legacy", ObjectStoreMemoryBlocks(first), static_cast<uint32_t>(first.size()), 0, 0));
    ObjectBase* object = nullptr;
    const FieldLayoutNode* layout = nullptr;
    bool converted = false;
    ASSERT_TRUE(file.ReadObject(animationId, IdOf(animationId), true, false, layout, converted, object));
    auto* animation = dynamic_cast<LegacyParticleAnimationComponent*>(object);
    ASSERT_NE(animation, nullptr);
    uint32_t word = 0;
    std::memcpy(&word, &animation->colorAnimation[2], 4);
    EXPECT_EQ(word, 0x01020304u) << (bigEndian ? "big-endian" : "little-endian");
    EXPECT_EQ(animation->autodestruct, kAutodestructRequested);
    // The object was read straight from the file and belongs to no fixture, so it is destroyed
    // here. The second pass reads an object under the same id again.
    DestroyObjectAndFree(object);
    std::vector<uint8_t> second;
    // Built with default overrides in both passes. For the big-endian pass to give equal bytes,
    // the byte order has to travel in the dumped text.
    ASSERT_TRUE(BuildObjectStoreBytesFromText(dump, ContentBuildOverrides{}, second, error)) << error.CStr();
    EXPECT_EQ(first, second) << (bigEndian ? "big-endian" : "little-endian");
  }
}

TEST(LegacyAnimationTransfer, AutodestructTwoSurvivesAStoredOneAndDampingIsClampedAfterEveryPass) {
  auto* e = legacy_test::MakeEmitterEntity("Remap", true);
  LegacyParticleAnimationComponent* a = legacy_test::AnimationOf(e);
  auto* other = legacy_test::MakeEmitterEntity("Other", true);
  LegacyParticleAnimationComponent* b = legacy_test::AnimationOf(other);
  // The first component is always the one written and the second the one read into, so each case
  // is a stored value meeting a state in memory. Here a stored request meets an armed component,
  // which must stay armed.
  a->autodestruct = kAutodestructRequested;
  b->autodestruct = kAutodestructArmed;
  std::vector<uint8_t> bytes = WriteRecord(*a);
  ReadRecord<BinaryObjectReader>(bytes, *b);
  EXPECT_EQ(b->autodestruct, kAutodestructArmed);
  // Off is the stored value that does overrule an armed component.
  a->autodestruct = kAutodestructOff;
  ReadRecord<BinaryObjectReader>(WriteRecord(*a), *b);
  EXPECT_EQ(b->autodestruct, kAutodestructOff);
  b->autodestruct = kAutodestructOff;
  // Armed is a state of the running component and isn't kept in the record: written from an armed
  // one and read into one that is off, it arrives as a plain request.
  a->autodestruct = kAutodestructArmed;
  ReadRecord<BinaryObjectReader>(WriteRecord(*a), *b);
  EXPECT_EQ(b->autodestruct, kAutodestructRequested);
  a->damping = 3.0f;
  // Remapping references is neither a read nor a write of values, yet it goes through the same
  // transfer and must bring 3 down to 1.
  ReferenceRemapper remapper(0, true);
  a->TransferRemap(remapper);
  EXPECT_EQ(a->damping, 1.0f);
  a->damping = -2.0f;
  bytes = WriteRecord(*a);
  // Looks at the component that was written, not at the bytes: writing changes the object itself,
  // so -2 is already 0 in memory afterwards.
  EXPECT_EQ(a->damping, 0.0f) << "the write pass clamps too";
  legacy_test::DestroyEmitterEntity(e);
  legacy_test::DestroyEmitterEntity(other);
}

}  // namespace
}  // namespace orrery::legacy_stored_form_tests
