// Effects in stored levels: levels described as the content tool takes
// them, built and read object by object into the object world as a level
// load does; effects that play are listed, fields a description leaves out
// keep their defaults, and damaged stored values are repaired with one
// report naming the effect and the fields while the rest of the level loads.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ParticleEffectTestSupport.h"
#include "ParticleTestSupport.h"
#include "StoredEffectFields.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/RuntimePlayState.h"
#include "particles/ParticleLiveList.h"
#include "particles/ParticleUpdateDriver.h"
#include "physics/PhysicsLevelSupport.h"

namespace orrery::particle_level_tests {
namespace {

using physics_test::IdOf;
using physics_test::LevelDescription;
using physics_test::Num;

// Each test describes a level, loads it with LoadLevelObjects and then looks effects up by local
// id. The loaded objects are collected in objects_, and TearDown destroys them. The file reference
// hooks and the playing flag belong to the whole process, so they are set before each test and put
// back after it.
class EffectsInLevels : public ::testing::Test {
 protected:
  // The object model comes first, because the load creates objects of its classes.
  void SetUp() override {
    particle_test::EnsureParticleObjectModel();
    SetFileReferenceHooks(&physics_test::ResolveForTest, nullptr);
    // Saved before it is overwritten, so that TearDown puts back the value the process had and not
    // simply false.
    wasPlaying_ = IsRuntimePlaying();
    SetRuntimePlaying(true);
  }
  // The level's objects go first, while the hooks and the playing flag are still as they were
  // during the load. The last check counts the effects of the whole process, so an effect that
  // stays listed after its destruction fails here instead of upsetting the counts of a later test.
  void TearDown() override {
    particle_test::DestroyLevelObjects(objects_);
    SetFileReferenceHooks(nullptr, nullptr);
    SetRuntimePlaying(wasPlaying_);
    EXPECT_EQ(GetLiveEffectCount(), 0);
  }

  // An entity with an effect of the given stored fields; the effect's id.
  int32_t Effect(LevelDescription& level, const char* name, const nlohmann::json& fields, bool active = true) {
    // Entity returns the id that the effect component is then attached through. The place (1, 2,
    // 3) with unit scale is the one the first test reads back from the effect's matrices, so
    // changing it here breaks the numbers there.
    const int32_t transform = level.Entity(name, Vector3(1.0f, 2.0f, 3.0f), Vector3::One(), 0, active);
    return level.Component(transform, ParticleEffectComponent::kClassId, "ParticleEffectComponent", fields);
  }
  // Gives null when no living object has the id, or when the object is of another class.
  ParticleEffectComponent* Get(int32_t localId) {
    return dynamic_cast<ParticleEffectComponent*>(FindObjectByIdLocked(IdOf(localId)));
  }

  std::vector<uint8_t> bytes_;
  // Filled by the load and emptied of living objects by TearDown. DestroyLevelObjects takes
  // components before entities and skips an object that has already gone.
  std::vector<ObjectBase*> objects_;
  bool wasPlaying_ = false;
};

// Three effects differ in what should start them: one is left to its defaults for starting, one
// has playWhenActivated off, and one sits on an inactive entity. Only the first may appear in the
// live list. The names in the description are the stored ones and differ from the C++ members:
// cycleSeconds is read back as settings.cycleLength, for example.
TEST_F(EffectsInLevels, APlayingEffectIsListedAndLeftOutFieldsKeepTheirDefaults) {
  LevelDescription level;
  // Each record here is given only in part, so the test covers both a record that is missing and a
  // record with some of its fields missing.
  const int32_t playing = Effect(level, "Sparks",
                                 {{"playback", {{"cycleSeconds", 2.5}, {"seed", 77}}},
                                  {"startValues", {{"lifeSeconds", {{"factor", 1.5}}}, {"particleLimit", 200}}},
                                  {"emissionCounter", {{"amount", {{"factor", 30.0}}}, {"burstsUsed", 1}}},
                                  {"lifetimeColor", {{"switchedOn", 1}}}});
  const int32_t waiting = Effect(level, "Waiting", {{"playback", {{"playWhenActivated", 0}}}});
  const int32_t inactive = Effect(level, "Asleep", nlohmann::json::object(), false);
  physics_test::LoadLevelObjects(level, true, bytes_, objects_);

  ParticleEffectComponent* effect = Get(playing);
  ASSERT_NE(effect, nullptr);
  EXPECT_TRUE(effect->IsPlaying());
  // The index is checked before it is used. An unlisted effect has -1, which must not reach
  // GetLiveEffect.
  ASSERT_GE(effect->liveIndex, 0);
  EXPECT_EQ(GetLiveEffect(effect->liveIndex), effect);
  EXPECT_EQ(effect->settings.cycleLength, 2.5f);
  EXPECT_EQ(effect->settings.randomSeed, 77);
  // The stored seed goes into the first word of the random state unchanged.
  EXPECT_EQ(effect->startValues.random.words[0], 77u);
  EXPECT_EQ(effect->startValues.startLifetime.multiplier, 1.5f);
  EXPECT_EQ(effect->startValues.maxParticles, 200);
  EXPECT_EQ(effect->emission.rate.multiplier, 30.0f);
  EXPECT_EQ(effect->emission.burstCount, 1);
  EXPECT_TRUE(effect->lifetimeColor.enabled);
  // Left out: the defaults.
  EXPECT_EQ(effect->settings.playbackSpeed, 1.0f);
  EXPECT_TRUE(effect->settings.loop);
  // Only one burst is in use, yet the second slot must hold its default too, so that raising the
  // count later finds a usable burst.
  EXPECT_EQ(effect->emission.burstCounts[1], kDefaultBurstParticles);
  EXPECT_EQ(effect->startValues.startSpeed.multiplier, 1.0f);
  EXPECT_TRUE(effect->startValues.startLifetime.fastFormValid);
  EXPECT_FALSE(effect->collision.enabled);
  EXPECT_TRUE(effect->state.closedFormCapable);
  EXPECT_FALSE(effect->state.closedFormBroken);
  // The transform was taken without scale.
  EXPECT_EQ(effect->state.localToWorld.Get(0, 3), 1.0f);
  // The inverse of a move by (1, 2, 3) is a move by (-1, -2, -3), so row 1 of the last column
  // holds -2.
  EXPECT_EQ(effect->state.worldToLocal.Get(1, 3), -2.0f);

  // An effect that does not play must also be absent from the list, so both the state and the
  // index are checked for each of the two.
  EXPECT_FALSE(Get(waiting)->IsPlaying());
  EXPECT_EQ(Get(waiting)->liveIndex, -1);
  EXPECT_FALSE(Get(inactive)->IsPlaying());
  EXPECT_EQ(Get(inactive)->liveIndex, -1);
  // One of the three effects is listed. This also catches an effect listed twice, which the index
  // checks above would miss.
  EXPECT_EQ(GetLiveEffectCount(), 1);
}

// The level is built twice. The first, sound build yields the complete stored fields and their
// layout; the fields of one effect are then damaged and put into a second level that carries the
// same layout. The second effect stays undamaged and shows that the repair of its neighbour does
// not stop or change the rest of the load.
TEST_F(EffectsInLevels, DamagedValuesAreRepairedWithOneReportAndTheRestLoads) {
  LevelDescription sound;
  Effect(sound, "Broken", nlohmann::json::object());
  // A cycle of zero is within what the checks handle as a normal limit, so this effect is
  // corrected without a report.
  Effect(sound, "Sound", {{"playback", {{"cycleSeconds", 0.0}}}});
  particle_test::StoredEffects stored = particle_test::StoredEffectsOf(sound.Text());
  // Both entries are indexed below, so the count has to hold before going on.
  ASSERT_EQ(stored.fields.size(), 2u);
  ASSERT_FALSE(stored.layout.is_null());
  // Only the first effect's fields are damaged; they come in the order in which the effects were
  // described.
  particle_test::DamageEffectFields(stored.fields[0]);

  LevelDescription level;
  // The stored fields are handed on together with the layout they were taken with.
  level.Layout(stored.layout);
  const int32_t damaged = Effect(level, "Broken", stored.fields[0]);
  const int32_t other = Effect(level, "Sound", stored.fields[1]);
  // The capture has to exist before the load, since the reports are made while loading.
  particle_test::ReportCapture reports;
  physics_test::LoadLevelObjects(level, false, bytes_, objects_);

  ParticleEffectComponent* effect = Get(damaged);
  ASSERT_NE(effect, nullptr);
  // A damaged cycle length falls back to the default, unlike the zero cycle of the other effect,
  // which becomes kShortCycleReplacement.
  EXPECT_EQ(effect->settings.cycleLength, kDefaultCycleLength);
  EXPECT_EQ(effect->settings.startDelay, 0.0f);
  EXPECT_EQ(effect->settings.playbackSpeed, 1.0f);
  EXPECT_EQ(effect->startValues.startLifetime.multiplier, 1.0f);
  EXPECT_EQ(effect->startValues.startLifetime.valueKind, kValueConstant);
  EXPECT_EQ(effect->startValues.startColor.maxGradient.colorKeyCount, 8);
  EXPECT_EQ(effect->emission.rate.maxCurve.KeyAt(0).value, 0.0f);
  EXPECT_EQ(effect->emission.burstCount, kMaxBursts);
  // A repaired effect still starts; the repair does not switch it off.
  EXPECT_TRUE(effect->IsPlaying());

  // The search includes the words before the name, so it counts the effect's own report. On
  // failure the message shows every captured line and the fields the effect says it repaired.
  ASSERT_EQ(reports.CountContaining("Particle effect 'Broken'"), 1u) << ::testing::PrintToString(reports.All()) << effect->GetRepairedFields();
  std::string report;
  for (const std::string& line : reports.All())
    if (line.find("'Broken'") != std::string::npos) report = line;
  // All names must stand in the same line. Several reports with one field each would already have
  // failed the count above.
  for (const std::string& field : particle_test::DamagedFieldNames())
    EXPECT_NE(report.find(field), std::string::npos) << field << " in " << report;
  // A negative delay and a zero cycle are normal limits, not damage.
  EXPECT_EQ(report.find("delayBeforeStart"), std::string::npos) << report;
  // The quotes are part of the search text, so that the word in another message does not count as
  // this effect's name.
  EXPECT_EQ(reports.CountContaining("'Sound'"), 0u);

  ParticleEffectComponent* soundEffect = Get(other);
  ASSERT_NE(soundEffect, nullptr);
  EXPECT_EQ(soundEffect->settings.cycleLength, kShortCycleReplacement);
  EXPECT_TRUE(soundEffect->IsPlaying());
  // The damaged effect and the sound one are both listed.
  EXPECT_EQ(GetLiveEffectCount(), 2);
}

// The start values' and the emission's own limits after load; a stored
// particle limit of 2^31 - 1 is lowered to the cap with the one report.
TEST_F(EffectsInLevels, TheRecordsLimitsHoldAfterLoadAndAHugeParticleLimitIsLoweredWithOneReport) {
  // As in the damage test, a sound build supplies the full set of stored fields, and single values
  // in it are then replaced.
  LevelDescription sound;
  Effect(sound, "Limits", nlohmann::json::object());
  particle_test::StoredEffects stored = particle_test::StoredEffectsOf(sound.Text());
  ASSERT_EQ(stored.fields.size(), 1u);
  nlohmann::json& fields = stored.fields[0];
  // The largest value of a signed 32-bit integer.
  fields["startValues"]["particleLimit"] = 2147483647;
  fields["startValues"]["lifeSeconds"]["factor"] = -3.0;
  fields["startValues"]["birthSize"]["factor"] = -2.0;
  fields["startValues"]["launchSpeed"]["factor"] = -4.0;
  fields["emissionCounter"]["amount"]["factor"] = -5.0;
  // Both burst times are negative but burstsUsed is 1, so only the first is corrected: -1 becomes
  // 0 while the second stays -2.
  fields["emissionCounter"]["burstAt0"] = -1.0;
  fields["emissionCounter"]["burstAt1"] = -2.0;
  fields["emissionCounter"]["burstsUsed"] = 1;

  LevelDescription level;
  level.Layout(stored.layout);
  const int32_t id = Effect(level, "Limits", fields);
  particle_test::ReportCapture reports;
  physics_test::LoadLevelObjects(level, false, bytes_, objects_);
  ParticleEffectComponent* effect = Get(id);
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->startValues.maxParticles, kMaxParticlesPerEffect);
  // The lifetime has a floor of its own instead of the 0 used for size and rate.
  EXPECT_EQ(effect->startValues.startLifetime.multiplier, kLifetimeFactorFloor);
  EXPECT_EQ(effect->startValues.startSize.multiplier, 0.0f);
  // A negative speed is a legal value and keeps its sign, unlike the negative size beside it.
  EXPECT_EQ(effect->startValues.startSpeed.multiplier, -4.0f);
  EXPECT_EQ(effect->emission.rate.multiplier, 0.0f);
  EXPECT_EQ(effect->emission.burstTimes[0], 0.0f);
  EXPECT_EQ(effect->emission.burstTimes[1], -2.0f) << "a burst not in use is left as stored";
  ASSERT_EQ(reports.CountContaining("Particle effect 'Limits'"), 1u) << ::testing::PrintToString(reports.All());
  // The line must name the stored field by its path, not the C++ member maxParticles.
  EXPECT_EQ(reports.CountContaining("startValues.particleLimit"), 1u);
}

// The speed limit's post-load check through a level load: a removed share
// of 2 becomes 1 and negative limit factors become 0; the velocity and force
// records keep what they stored.
TEST_F(EffectsInLevels, TheSpeedLimitsChecksHoldAfterLoadAndTheMotionRecordsKeepTheirFields) {
  // Several values lie outside their limits and several are merely unusual, to show that the load
  // changes the first kind and leaves the second alone.
  LevelDescription sound;
  Effect(sound, "Motion", nlohmann::json::object());
  particle_test::StoredEffects stored = particle_test::StoredEffectsOf(sound.Text());
  ASSERT_EQ(stored.fields.size(), 1u);
  nlohmann::json& fields = stored.fields[0];
  fields["speedLimit"]["switchedOn"] = 1;
  fields["speedLimit"]["excessRemoved"] = 2.0;
  fields["speedLimit"]["speedCap"]["factor"] = -3.0;
  fields["speedLimit"]["speedCapY"]["factor"] = -1.0;
  // A positive cap next to two negative ones: it must come through as 4, which shows that the
  // check works per axis and does not reset all three.
  fields["speedLimit"]["speedCapZ"]["factor"] = 4.0;
  fields["speedLimit"]["speedCapPerAxis"] = 1;
  fields["lifetimeVelocity"]["switchedOn"] = 1;
  fields["lifetimeVelocity"]["addedVelocityY"]["factor"] = -2.5;
  fields["lifetimeVelocity"]["addedVelocityInWorld"] = 1;
  fields["lifetimeForce"]["switchedOn"] = 1;
  fields["lifetimeForce"]["accelerationZ"]["factor"] = -7.0;
  fields["lifetimeForce"]["accelerationRedrawnEachStep"] = 1;

  LevelDescription level;
  level.Layout(stored.layout);
  const int32_t id = Effect(level, "Motion", fields);
  particle_test::ReportCapture reports;
  physics_test::LoadLevelObjects(level, false, bytes_, objects_);
  ParticleEffectComponent* effect = Get(id);
  ASSERT_NE(effect, nullptr);
  EXPECT_TRUE(effect->speedLimit.enabled);
  // A share above 1 is cut to the whole, so 2 is read back as 1.
  EXPECT_EQ(effect->speedLimit.dampen, 1.0f);
  EXPECT_EQ(effect->speedLimit.limit.multiplier, 0.0f);
  EXPECT_EQ(effect->speedLimit.limitY.multiplier, 0.0f);
  EXPECT_EQ(effect->speedLimit.limitZ.multiplier, 4.0f);
  EXPECT_EQ(effect->speedLimit.separateAxes, 1);
  // Velocity and force may point either way, so their negative factors are kept as stored.
  EXPECT_EQ(effect->lifetimeVelocity.y.multiplier, -2.5f);
  EXPECT_EQ(effect->lifetimeVelocity.inWorldSpace, 1);
  EXPECT_EQ(effect->lifetimeForce.z.multiplier, -7.0f);
  EXPECT_EQ(effect->lifetimeForce.randomizeEachStep, 1);
  // The limits are normal checks, not damage: no repair report.
  EXPECT_EQ(reports.CountContaining("'Motion'"), 0u) << ::testing::PrintToString(reports.All());
}

// A collision cell size of 0 from content would divide the cache's keys by
// zero: it loads as the default with the one repair report naming it; the
// shares are clamped without a report.
TEST_F(EffectsInLevels, AZeroCollisionCellSizeLoadsAsTheDefaultWithOneReport) {
  // One value here needs a repair and two are only clamped, so the report can be checked both for
  // what it names and for what it leaves out.
  LevelDescription sound;
  Effect(sound, "Hits", nlohmann::json::object());
  particle_test::StoredEffects stored = particle_test::StoredEffectsOf(sound.Text());
  ASSERT_EQ(stored.fields.size(), 1u);
  nlohmann::json& fields = stored.fields[0];
  fields["surfaceCollision"]["switchedOn"] = 1;
  fields["surfaceCollision"]["cacheCellSize"] = 0.0;
  // Too large for a bounce, so it is cut to kMaxCollisionBounce. The radius of -1 below is raised
  // to kMinCollisionRadius in the same quiet way.
  fields["surfaceCollision"]["bounceKept"] = 7.0;
  fields["surfaceCollision"]["particleRadius"] = -1.0;
  fields["surfaceCollision"]["collidesWith"] = 1;
  fields["surfaceCollision"]["testQuality"] = 2;

  LevelDescription level;
  level.Layout(stored.layout);
  const int32_t id = Effect(level, "Hits", fields);
  particle_test::ReportCapture reports;
  physics_test::LoadLevelObjects(level, false, bytes_, objects_);
  ParticleEffectComponent* effect = Get(id);
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->collision.voxelSize, kDefaultCollisionVoxelSize);
  EXPECT_EQ(effect->collision.bounce, kMaxCollisionBounce);
  EXPECT_EQ(effect->collision.radius, kMinCollisionRadius);
  // The stored 1 means the world and not planes; the budget test relies on the same two values.
  EXPECT_EQ(effect->collision.GetCollisionType(), SurfaceCollisionModule::kCollidesWithWorld);
  EXPECT_EQ(effect->collision.GetTestQuality(), 2);
  ASSERT_EQ(reports.CountContaining("'Hits'"), 1u) << ::testing::PrintToString(reports.All());
  EXPECT_EQ(reports.CountContaining("surfaceCollision.cacheCellSize"), 1u);
  // The clamped bounce must not be listed beside the repaired cell size.
  EXPECT_EQ(reports.CountContaining("bounceKept"), 0u);
}

// The collision budget pass over effects whose collision settings come
// from a stored level: world effects of quality 0 test every particle, those
// of quality 1 share the quality level's word (then what is left over),
// quality 2 waits its interval, planes take none; a negative word shares
// nothing and the largest one gives each effect its particle count.
struct StoredBudgetCase {
  const char* name;
  int32_t word;
  // One number per effect, in the order of the effects array in the test. Both lists have to
  // change together.
  std::vector<int32_t> budgets;  // Cached, Wide, Every, Planes, Waiting
};

// EffectsInLevels is already a gtest Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class StoredCollisionBudget : public EffectsInLevels, public ::testing::WithParamInterface<StoredBudgetCase> {};

// The budget source is a lambda without captures, so the case's word reaches it through this
// static.
int32_t& StoredBudgetWord() {
  static int32_t word = 0;
  return word;
}

// With a word of 90, an even split between the two quality 1 effects would be 45 each. Cached has
// only 30 particles, so it takes 30 and Wide gets the 60 that remain. Every gets its 7 on top of
// the word: the budgets add up to 97. With a word of 60 both take their even share of 30.
TEST_P(StoredCollisionBudget, SharesTheQualityLevelsWordByTheStoredSettings) {
  struct Stored {
    const char* name;
    int32_t kind;
    int32_t quality;
    uint32_t particles;
  };
  // Kind 1 is the world and 0 is planes. Planes and Waiting have particles too, so their budget of
  // 0 comes from their settings and not from being empty.
  const Stored effects[] = {{"Cached", 1, 1, 30}, {"Wide", 1, 1, 100}, {"Every", 1, 0, 7},
                            {"Planes", 0, 1, 50}, {"Waiting", 1, 2, 50}};
  LevelDescription sound;
  Effect(sound, "Any", nlohmann::json::object());
  particle_test::StoredEffects stored = particle_test::StoredEffectsOf(sound.Text());
  ASSERT_EQ(stored.fields.size(), 1u);
  LevelDescription level;
  level.Layout(stored.layout);
  std::vector<int32_t> ids;
  for (const Stored& e : effects) {
    // A fresh copy for each effect, so that one effect's settings do not carry over to the next.
    nlohmann::json fields = stored.fields[0];
    fields["surfaceCollision"]["switchedOn"] = 1;
    fields["surfaceCollision"]["collidesWith"] = e.kind;
    fields["surfaceCollision"]["testQuality"] = e.quality;
    // The ids keep the order of the effects array, which lets one index serve ids, effects and
    // budgets below.
    ids.push_back(Effect(level, e.name, fields));
  }
  physics_test::LoadLevelObjects(level, true, bytes_, objects_);
  std::vector<ParticleEffectComponent*> loaded;
  for (size_t k = 0; k < ids.size(); ++k) {
    ParticleEffectComponent* effect = Get(ids[k]);
    ASSERT_NE(effect, nullptr);
    // The pass works on listed effects, so an effect that did not start would make the expected
    // shares meaningless.
    ASSERT_GE(effect->liveIndex, 0) << effects[k].name;
    std::vector<ParticleAttributeRecord> records(effects[k].particles);
    for (ParticleAttributeRecord& r : records) r = ParticleAttributeRecord{{}, {}, {}, {}, 0, 0, 1, {}, 1, 9.0f, 9.0f, {}};
    // The particle counts are set by hand, because the shares depend on them and the test runs no
    // emission.
    effect->SetParticles(records.data(), effects[k].particles);
    loaded.push_back(effect);
  }
  StoredBudgetWord() = GetParam().word;
  SetParticleCollisionBudgetSource([] { return StoredBudgetWord(); });
  CollisionBudgetPass();
  // Taken out before the results are checked, so that no later pass in the process reads this
  // test's word.
  SetParticleCollisionBudgetSource(nullptr);
  for (size_t k = 0; k < loaded.size(); ++k)
    EXPECT_EQ(loaded[k]->collisionBudget, GetParam().budgets[k]) << effects[k].name;
}

// Each case keeps Every at 7, since its budget does not depend on the word. The largest word must
// not overflow while it is shared: Cached and Wide then get exactly their particle counts of 30
// and 100.
INSTANTIATE_TEST_SUITE_P(Cases, StoredCollisionBudget,
                         ::testing::Values(StoredBudgetCase{"SharedThenLeftOver", 90, {30, 60, 7, 0, 0}},
                                           StoredBudgetCase{"EvenShares", 60, {30, 30, 7, 0, 0}},
                                           StoredBudgetCase{"Negative", -5, {0, 0, 7, 0, 0}},
                                           StoredBudgetCase{"Largest", std::numeric_limits<int32_t>::max(),
                                                            {30, 100, 7, 0, 0}}),
                         [](const ::testing::TestParamInfo<StoredBudgetCase>& info) {
                           // gtest puts this name into the test's name, so it must be unique and
                           // made of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orrery::particle_level_tests

namespace orrery::particle_level_tests {
namespace {

// The text is built to bytes, the bytes are dumped to text, and the dump is built again. Equal
// bytes show that the dump loses nothing that the build needs, including the fields that the first
// description left to their defaults.
TEST(EffectContent, ADumpBuildsTheSameBytesAgainInBothByteOrders) {
  particle_test::EnsureParticleObjectModel();
  LevelDescription level;
  const int32_t transform = level.Entity("Sparks", Vector3(0.0f, 1.0f, 0.0f));
  level.Component(transform, ParticleEffectComponent::kClassId, "ParticleEffectComponent",
                  {{"playback", {{"cycleSeconds", 3.0}, {"warmStart", 1}}},
                   {"startValues", {{"launchSpeed", {{"factor", 4.0}, {"valueKind", 3}}}}},
                   {"speedLimit", {{"switchedOn", 1}}}});
  for (bool bigEndian : {false, true}) {
    ContentBuildOverrides overrides;
    // Both orders are set explicitly, so neither round depends on the order a build picks by
    // itself.
    overrides.bigEndian = bigEndian ? 1 : 0;
    std::vector<uint8_t> first;
    LabeledString error;
    ASSERT_TRUE(BuildObjectStoreBytesFromText(level.Text(), overrides, first, error)) << error.CStr();
    std::string dump;
    ASSERT_TRUE(DumpObjectStoreBytes(first.data(), first.size(), "effect", dump, error)) << error.CStr();
    // The dump has to write fields under their stored names, or the second build could not match
    // them.
    EXPECT_NE(dump.find("\"launchSpeed\""), std::string::npos);
    std::vector<uint8_t> second;
    // No overrides are given here, so the byte order of the second build has to come from the dump
    // itself.
    ASSERT_TRUE(BuildObjectStoreBytesFromText(dump, ContentBuildOverrides{}, second, error)) << error.CStr();
    EXPECT_EQ(first, second) << (bigEndian ? "big-endian" : "little-endian");
  }
}

}  // namespace
}  // namespace orrery::particle_level_tests

namespace orrery::particle_level_tests {
namespace {

// The particle classes' entry source joined the player's; the sources
// installed after it (the object store's bundle classes) must still find
// room in the class list, or their classes stay placeholders without
// fields.
TEST(EffectContent, TheClassesInstalledAfterTheParticleClassesKeepTheirFields) {
  // Installs the particle classes before the build, which is the order that this test is about.
  particle_test::EnsureParticleObjectModel();
  const char* description = R"({"objects": [
    {"localId": 1, "class": "BundleManager", "fields": {"nameMap": [{"first": "scripts/a", "second": {"localId": 0}}]}}]})";
  std::vector<uint8_t> bytes;
  LabeledString error;
  // The successful build is the whole check; the bytes are not looked at. The description fills
  // nameMap, a field that a placeholder class would not have.
  EXPECT_TRUE(BuildObjectStoreBytesFromText(description, ContentBuildOverrides{}, bytes, error)) << error.CStr();
}

}  // namespace
}  // namespace orrery::particle_level_tests
