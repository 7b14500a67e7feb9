// The module base and the playback settings: their stored bytes in both
// byte orders, every archive kind, the post-load limits (with the repair of
// values that are not numbers), the cycle clock and the kill of a particle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "ParticleTestSupport.h"
#include "particles/EffectPlaybackSettings.h"
#include "particles/EffectRuntimeState.h"
#include "particles/ParticleBuffer.h"
#include "particles/modules/ModuleRecords.h"

namespace orrery::module_and_settings_tests {
namespace {

using particle_test::kAllReadKinds;
using particle_test::ReadBack;
using particle_test::ReadKind;
using particle_test::ReadKindName;
using particle_test::ReadRecord;
using particle_test::RemapRecord;
using particle_test::SwappedRecordBytes;
using particle_test::WriteRecord;

// A record of the base alone, as the records whose behaviour has no fields
// store it.
using BaseRecord = BaseOnlyModule<kForceZoneTypeName>;

// Writes records to bytes, reads them back through every archive kind and compares them with the
// stored fields or with bytes put together by hand. The settings limits and the cycle clock are
// driven by tables whose rows hold both the input and the expected result. The clock and kill
// tests work on a bare EffectRuntimeState and ParticleBuffer, with no effect around them. Each
// test builds its own objects, so none depends on another having run first.
class ModuleBaseTransfer : public ::testing::TestWithParam<ReadKind> {};

TEST_P(ModuleBaseTransfer, KeepsTheSwitchAndAlignsToFour) {
  for (bool on : {false, true}) {
    BaseRecord stored;
    stored.enabled = on;
    const std::vector<uint8_t> bytes = WriteRecord(stored);
    // Fatal, because the checks below index the first four bytes.
    ASSERT_EQ(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], on ? 1 : 0);
    // The OR of the three padding bytes is zero only if each of them is zero.
    EXPECT_EQ(bytes[1] | bytes[2] | bytes[3], 0);
    BaseRecord read;
    // Starts as the opposite of the stored value, so a read that does nothing cannot pass.
    read.enabled = !on;
    ReadBack(stored, read, GetParam());
    EXPECT_EQ(read.enabled, on);
  }
}

TEST_P(ModuleBaseTransfer, ADisabledRecordKeepsItsSettings) {
  EmissionRateModule stored;
  stored.enabled = false;
  stored.rateMode = 1;
  stored.rate.multiplier = 12.5f;
  stored.rate.valueKind = kValueCurve;
  stored.burstTimes[2] = 0.75f;
  stored.burstCounts[3] = 9;
  stored.burstCount = 3;
  // A new emission record starts switched on, so reading false below shows that the switch itself
  // was read and not just left at its default.
  EmissionRateModule read;
  ReadBack(stored, read, GetParam());
  EXPECT_FALSE(read.enabled);
  EXPECT_EQ(read.rateMode, 1);
  EXPECT_EQ(read.rate.multiplier, 12.5f);
  EXPECT_EQ(read.rate.valueKind, kValueCurve);
  EXPECT_EQ(read.burstTimes[2], 0.75f);
  EXPECT_EQ(read.burstCounts[3], 9);
  EXPECT_EQ(read.burstCount, 3);
  EXPECT_TRUE(read.rate.fastFormValid);
}

// Runs both TEST_P bodies once for each archive kind and puts the kind's name in the test name, so
// a failure tells which archive broke.
INSTANTIATE_TEST_SUITE_P(Kinds, ModuleBaseTransfer, ::testing::ValuesIn(kAllReadKinds),
                         [](const auto& info) { return std::string(ReadKindName(info.param)); });

// A plain TEST that shares the suite name. It does not clash with the parameterised tests, because
// gtest registers those under the prefix Kinds/.
TEST(ModuleBaseTransfer, LayoutIsOneBooleanByteThenAlignment) {
  BaseRecord module;
  FieldLayoutNode layout;
  BuildFieldLayoutOf(module, BaseRecord::kStoredTypeName, layout, 0);
  ASSERT_EQ(layout.ChildCount(), 1u);
  EXPECT_EQ(layout.Child(0).fieldName, kModuleSwitchField);
  EXPECT_EQ(layout.Child(0).typeName, kBoolTypeName);
  EXPECT_EQ(layout.Child(0).byteSize, 1);
  // The field itself is one byte; this flag accounts for the three bytes of padding that bring the
  // stored record to four.
  EXPECT_NE(layout.Child(0).metaFlags & kMetaAlignAfter, 0u);
  module.enabled = true;
  RemapRecord(module);
  EXPECT_TRUE(module.enabled);
}

TEST(ModuleDefaults, OnlyTheStartShapeAndEmissionRecordsStartSwitchedOn) {
  EXPECT_TRUE(StartValuesModule().enabled);
  EXPECT_TRUE(EmitShapeModule().enabled);
  EXPECT_TRUE(EmissionRateModule().enabled);
  EXPECT_FALSE(LifetimeSizeModule().enabled);
  EXPECT_FALSE(SurfaceCollisionModule().enabled);
  EXPECT_FALSE(SubEffectModule().enabled);
  // The start values are always written switched on.
  StartValuesModule start;
  start.enabled = false;
  EXPECT_EQ(WriteRecord(start)[0], 1);
  EmissionRateModule emission;
  EXPECT_EQ(emission.burstCounts[0], kDefaultBurstParticles);
  EXPECT_EQ(emission.burstCount, 0);
}

// --- Playback settings ---

EffectPlaybackSettings SomeSettings() {
  EffectPlaybackSettings settings;
  settings.cycleLength = 2.5f;
  settings.startDelay = 0.25f;
  settings.playbackSpeed = 1.5f;
  // Four different bytes, so that a wrong byte order shows up in the stored form.
  settings.randomSeed = 0x01020304;
  settings.loop = false;
  settings.prewarm = true;
  settings.playWhenActivated = false;
  settings.localSpace = true;
  return settings;
}

// Twenty bytes are three floats (12), the seed (4) and four switches of one byte each. The
// expected bytes are put together field by field, which also fixes the order of the fields.
TEST(PlaybackSettings, StoredFormIsTwentyBytesInEitherByteOrder) {
  EffectPlaybackSettings settings = SomeSettings();
  const std::vector<uint8_t> native = WriteRecord(settings);
  ASSERT_EQ(native.size(), 20u);
  std::vector<uint8_t> expected;
  archive_test::Put(expected, 2.5f);
  archive_test::Put(expected, 0.25f);
  archive_test::Put(expected, 1.5f);
  archive_test::Put(expected, int32_t{0x01020304});
  // In stored order: loop, prewarm, playWhenActivated, localSpace. The values alternate, so
  // swapping two neighbours would show.
  for (uint8_t b : {0, 1, 0, 1}) expected.push_back(b);
  EXPECT_EQ(native, expected);

  const std::vector<uint8_t> swapped = SwappedRecordBytes(settings, EffectPlaybackSettings::kStoredTypeName);
  std::vector<uint8_t> big;
  archive_test::Put(big, 2.5f, true);
  archive_test::Put(big, 0.25f, true);
  archive_test::Put(big, 1.5f, true);
  archive_test::Put(big, int32_t{0x01020304}, true);
  // Single bytes have no byte order, so the switches are the same in both forms.
  for (uint8_t b : {0, 1, 0, 1}) big.push_back(b);
  EXPECT_EQ(swapped, big);
  // Offset 12 is the first byte of the seed, after the three floats; 0x01 there means the high
  // byte comes first.
  EXPECT_EQ(swapped[12], 0x01);
}

TEST(PlaybackSettings, EveryKindReadsTheSameValues) {
  for (ReadKind kind : kAllReadKinds) {
    EffectPlaybackSettings stored = SomeSettings();
    EffectPlaybackSettings read;
    ReadBack(stored, read, kind);
    // Compared as raw bytes, so a field added later is covered without touching this test. Any
    // padding the struct gained would be compared as well.
    EXPECT_EQ(std::memcmp(&read, &stored, sizeof(stored)), 0) << ReadKindName(kind);
  }
}

struct LimitCase {
  const char* name;
  float cycle, delay, speed;
  float wantCycle, wantDelay, wantSpeed;
  // Names the fields whose value was not finite, in field order and joined by commas. A finite
  // value that is only moved to a limit is not named.
  std::string repaired;
};

class PlaybackLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(PlaybackLimits, AreEnforcedAfterLoad) {
  const LimitCase& c = GetParam();
  EffectPlaybackSettings settings;
  settings.cycleLength = c.cycle;
  settings.startDelay = c.delay;
  settings.playbackSpeed = c.speed;
  std::string repaired;
  settings.Validate(&repaired);
  EXPECT_EQ(settings.cycleLength, c.wantCycle);
  EXPECT_EQ(settings.startDelay, c.wantDelay);
  EXPECT_EQ(settings.playbackSpeed, c.wantSpeed);
  EXPECT_EQ(repaired, c.repaired);
}

// Finite values out of range move to a limit or replacement, while NaN and infinities go back to
// the default. So a speed of -3 becomes 0, but a speed of minus infinity becomes 1 and is
// reported.
INSTANTIATE_TEST_SUITE_P(
    Values, PlaybackLimits,
    ::testing::Values(
        LimitCase{"Sound", 3.0f, 0.5f, 2.0f, 3.0f, 0.5f, 2.0f, ""},
        LimitCase{"ZeroCycle", 0.0f, 0.0f, 1.0f, kShortCycleReplacement, 0.0f, 1.0f, ""},
        LimitCase{"NegativeDelayAndSpeed", 1.0f, -1.0f, -3.0f, 1.0f, 0.0f, 0.0f, ""},
        LimitCase{"NanEverywhere", NAN, NAN, NAN, kDefaultCycleLength, 0.0f, 1.0f,
                  std::string(kCycleLengthField) + ", " + kStartDelayField + ", " + kPlaybackSpeedField},
        LimitCase{"InfiniteCycleAndDelay", INFINITY, INFINITY, 1.0f, kDefaultCycleLength, 0.0f, 1.0f,
                  std::string(kCycleLengthField) + ", " + kStartDelayField},
        LimitCase{"NegativeInfiniteSpeed", 1.0f, 0.0f, -INFINITY, 1.0f, 0.0f, 1.0f, kPlaybackSpeedField},
        LimitCase{"HugeDelayAndSpeed", 1.0f, 1e30f, 1e30f, 1.0f, kMaxStartDelay, kMaxPlaybackSpeed, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The cycle clock ---

// A step longer than the cycle (a short cycle, a long frame) wraps every
// whole cycle it covers: the time stays inside the cycle.
TEST(CycleClock, LoopingWrapsEveryCycleTheStepCovers) {
  EffectPlaybackSettings settings;
  settings.loop = true;
  settings.cycleLength = 1.0f;
  EffectRuntimeState state;
  state.time = 0.9f;
  state.loopCount = 4;
  // 0.9 + 2.5 = 3.4 covers three whole cycles of length 1, which leaves 0.4 and raises the loop
  // count from 4 to 7.
  AdvanceCycleTime(state, settings, 2.5f);
  EXPECT_NEAR(state.time, 0.4f, 1e-5f);
  EXPECT_EQ(state.loopCount, 7);
  // 0.4 + 0.5 stays below the cycle length, so nothing wraps and the count stays at 7.
  AdvanceCycleTime(state, settings, 0.5f);
  EXPECT_NEAR(state.time, 0.9f, 1e-5f);
  EXPECT_EQ(state.loopCount, 7);
}

// Times no step gets back into the cycle, and a loop count at its top.
struct HostileClockCase {
  const char* name;
  float time;
  int32_t loopCount;
  bool loop;
  float expectedTime;
  int32_t expectedLoops;
};

// gtest finds this by argument lookup and prints the case's name in its messages instead of the
// struct's raw bytes.
void PrintTo(const HostileClockCase& c, std::ostream* out) { *out << c.name; }

class HostileClock : public ::testing::TestWithParam<HostileClockCase> {};

TEST_P(HostileClock, TheTimeEndsInsideTheCycleAndTheLoopCountNeverOverflows) {
  const HostileClockCase& c = GetParam();
  EffectPlaybackSettings settings;
  settings.loop = c.loop;
  // Every row runs with a cycle of 2 and a step of 0.5; the expected values in the table depend on
  // both.
  settings.cycleLength = 2.0f;
  EffectRuntimeState state;
  state.time = c.time;
  state.loopCount = c.loopCount;
  AdvanceCycleTime(state, settings, 0.5f);
  EXPECT_GE(state.time, 0.0f);
  EXPECT_LE(state.time, 2.0f);
  EXPECT_NEAR(state.time, c.expectedTime, 1e-5f);
  EXPECT_EQ(state.loopCount, c.expectedLoops);
}

// A negative or NaN time counts as 0 before the step, so it ends at 0.5. ManyWrapsNearTheTop goes
// from 9 to 9.5, four cycles and 1.5 over; INT32_MAX - 2 plus 4 would overflow, so the count stops
// at INT32_MAX. Times too large to wrap restart at 0 with the count at its top, or stop at the
// cycle length of 2 when not looping.
INSTANTIATE_TEST_SUITE_P(
    Times, HostileClock,
    ::testing::Values(HostileClockCase{"HugeTimeLooping", 1e30f, 0, true, 0.0f, INT32_MAX},
                      HostileClockCase{"HugeTimeOnce", 1e30f, 0, false, 2.0f, 0},
                      HostileClockCase{"InfiniteTimeLooping", std::numeric_limits<float>::infinity(), 3, true, 0.0f,
                                       INT32_MAX},
                      HostileClockCase{"InfiniteTimeOnce", std::numeric_limits<float>::infinity(), 0, false, 2.0f, 0},
                      HostileClockCase{"NaNTimeLooping", std::numeric_limits<float>::quiet_NaN(), 0, true, 0.5f, 0},
                      HostileClockCase{"NaNTimeOnce", std::numeric_limits<float>::quiet_NaN(), 0, false, 0.5f, 0},
                      HostileClockCase{"NegativeTime", -7.0f, 0, true, 0.5f, 0},
                      HostileClockCase{"WrapAtTheTopLoopCount", 1.75f, INT32_MAX, true, 0.25f, INT32_MAX},
                      HostileClockCase{"ManyWrapsNearTheTop", 9.0f, INT32_MAX - 2, true, 1.5f, INT32_MAX}),
    [](const ::testing::TestParamInfo<HostileClockCase>& info) { return std::string(info.param.name); });

TEST(CycleClock, WithoutLoopTimeStopsAtTheCycleLength) {
  EffectPlaybackSettings settings;
  settings.loop = false;
  settings.cycleLength = 2.0f;
  EffectRuntimeState state;
  state.time = 1.5f;
  AdvanceCycleTime(state, settings, 0.25f);
  EXPECT_FLOAT_EQ(state.time, 1.75f);
  // 1.75 + 1 would be 2.75. Without looping the time is held at exactly 2, and no loop is counted.
  AdvanceCycleTime(state, settings, 1.0f);
  EXPECT_EQ(state.time, 2.0f);
  EXPECT_EQ(state.loopCount, 0);
}

TEST(CycleClock, QueuedRequestsAgeWithTheClock) {
  EffectPlaybackSettings settings;
  EffectRuntimeState state;
  ParticleSpawnRequest requests[2] = {};
  requests[0].elapsed = 0.5f;
  // Borrowed from the stack only for this call to the clock, which ages the entries in place.
  state.spawnRequests = requests;
  state.spawnRequestCount = 2;
  AdvanceCycleTime(state, settings, 0.125f);
  // 0.125 and 0.5 are exact in binary, so the sums can be compared without a tolerance.
  EXPECT_EQ(requests[0].elapsed, 0.625f);
  EXPECT_EQ(requests[1].elapsed, 0.125f);
  // The state does not own this array: take it back before it frees.
  state.spawnRequests = nullptr;
  state.spawnRequestCount = 0;
}

TEST(KillParticle, TheLastParticleIsCopiedOntoItselfAndTheBufferShortens) {
  EffectPlaybackSettings settings;
  EffectRuntimeState state;
  ParticleBuffer buffer;
  ASSERT_TRUE(buffer.Resize(3));
  for (uint32_t i = 0; i < 3; ++i) buffer.randomSeed[i] = 10u + i;
  uint32_t count = 3;
  // Slot 2 is the last one, so the particle is copied onto itself. Only the count drops; the slot
  // still holds its seed of 12.
  KillParticle(settings, state, buffer, 2, count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(buffer.randomSeed[2], 12u);
  // The last live particle, seed 11 in slot 1, moves into slot 0. Killing therefore does not keep
  // the particles in order, and a caller must look at the same index again.
  KillParticle(settings, state, buffer, 0, count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(buffer.randomSeed[0], 11u);
  // KillParticle lowers only the caller's count, so the buffer has to be resized to it afterwards.
  ASSERT_TRUE(buffer.Resize(count));
  EXPECT_EQ(buffer.Count(), 1u);
}

TEST(RuntimeState, StartsWithItsDefaults) {
  EffectRuntimeState state;
  EXPECT_FALSE(state.playing);
  EXPECT_TRUE(state.stopped);
  // A new state is stopped, which is a flag of its own beside playing, and its emission is not
  // halted.
  EXPECT_FALSE(state.emissionHalted);
  EXPECT_TRUE(state.closedFormCapable);
  EXPECT_FALSE(state.closedFormBroken);
  EXPECT_EQ(state.spawnRequests, nullptr);
  EXPECT_EQ(state.emitterScale.x, 1.0f);
  EXPECT_EQ(state.time, 0.0f);
  EXPECT_EQ(state.batches.Size(), 0u);
}

}  // namespace
}  // namespace orrery::module_and_settings_tests
