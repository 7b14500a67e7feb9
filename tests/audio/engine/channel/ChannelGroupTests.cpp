// Channel groups: volume, pitch, mute and pause through three levels heard
// on the channels below, units added in front of a group's head, groups
// destroyed with their channels and children moving to the master group,
// the spectrum's count rule and the wave data of the master group.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../TestDspUnits.h"
#include "PlaybackHarness.h"

namespace orrery::channel_group_tests {
namespace {

using testing::Constant;
using testing::PlaybackSystem;
using testing::Wave16;

// Gain on each side of a mono sound panned to the centre, the square root of one half, so a dry
// channel of level 0.5 is expected at 0.5 * 0.70710678, about 0.3536.
constexpr float kCentre = 0.70710678f;

// Fixture that starts a system and one long constant sound for each test. The expected output is
// then just the sound's level times the gains on the path.
class ChannelGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before Init, so the comparison in TearDown covers everything the system allocates from
    // the pool.
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    system_.Init();
    ASSERT_EQ(AudioSystemGetMasterChannelGroup(system_.get(), &master_), kAudioOk);
    // 16384 of 32768 decodes to 0.5. With 200000 frames the sound outlasts the few blocks each
    // test mixes from it.
    sound_ = system_.SoundFromBytes(Wave16(Constant(200000, 16384), 1));
  }
  void TearDown() override {
    // The system has to be released before the pool is read. Units a test creates are released in
    // its own body, ahead of this.
    system_.Release();
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  // Creates a group and, when a parent is given, puts it below that parent. It checks with EXPECT
  // because the ASSERT macros return without a value and can't be used in a function that returns
  // one.
  AudioChannelGroup* Group(const char* name, AudioChannelGroup* parent) {
    AudioChannelGroup* g = nullptr;
    EXPECT_EQ(AudioSystemCreateChannelGroup(system_.get(), name, &g), kAudioOk);
    if (parent != nullptr) {
      EXPECT_EQ(AudioChannelGroupAddGroup(parent, g), kAudioOk);
    }
    return g;
  }
  // Starts the sound paused, moves it to the group and only then lets it run, so no frame is mixed
  // before the channel is on the group's path.
  AudioChannelHandle PlayIn(AudioChannelGroup* group) {
    AudioChannelHandle h = 0;
    EXPECT_EQ(AudioSystemPlaySound(system_.get(), -1, sound_, true, &h), kAudioOk);
    EXPECT_EQ(AudioChannelSetChannelGroup(h, group), kAudioOk);
    EXPECT_EQ(AudioChannelSetPaused(h, false), kAudioOk);
    return h;
  }
  // Left sample of the newest mixed frame. At least one block must have been mixed, since with no
  // frames the index would be below zero.
  float Last() { return system_.At(system_.Frames() - 1, 0); }
  PlaybackSystem system_;
  AudioChannelGroup* master_ = nullptr;
  AudioSound* sound_ = nullptr;
  uint64_t poolBefore_ = 0;
};

TEST_F(ChannelGroups, VolumesMultiplyDownTheTreeAndReachTheChannels) {
  AudioChannelGroup* parent = Group("parent", master_);
  AudioChannelGroup* child = Group("child", parent);
  // A volume above 1 is accepted but clamped, so the parent stays at 1.0 and the first mix is
  // heard at the dry level.
  ASSERT_EQ(AudioChannelGroupSetVolume(parent, 2.0f), kAudioOk);
  EXPECT_EQ(parent->volume, 1.0f);
  PlayIn(child);
  system_.MixBlock();
  EXPECT_NEAR(Last(), 0.5f * kCentre, 1e-6);
  ASSERT_EQ(AudioChannelGroupSetVolume(parent, 0.5f), kAudioOk);
  ASSERT_EQ(AudioChannelGroupSetVolume(child, 0.5f), kAudioOk);
  // 0.5 * 0.5 through both levels. The product is already in place before the next mix, and that
  // mix then gives 0.25 * 0.5 * 0.7071, about 0.088.
  EXPECT_EQ(child->effectiveVolume, 0.25f);
  system_.MixBlock();
  EXPECT_NEAR(Last(), 0.25f * 0.5f * kCentre, 1e-6);
}

TEST_F(ChannelGroups, PitchMuteAndPauseReachThroughThreeLevels) {
  AudioChannelGroup* top = Group("top", master_);
  AudioChannelGroup* middle = Group("middle", top);
  AudioChannelGroup* bottom = Group("bottom", middle);
  const AudioChannelHandle h = PlayIn(bottom);
  AudioChannel* c = nullptr;
  ASSERT_EQ(AudioCheckChannel(h, &c), kAudioOk);
  ASSERT_EQ(top->SetPitch(2.0f), kAudioOk);
  ASSERT_EQ(middle->SetPitch(0.75f), kAudioOk);
  // 2.0 from the top times 0.75 from the middle; the bottom group's own pitch is still 1.
  EXPECT_EQ(bottom->effectivePitch, 1.5f);
  // The pitch reaches a voice that is already playing: 48000 * 1.5 is 72000 source frames a second
  // against 48000 output frames. Using StepFor for the expected value allows an exact comparison.
  EXPECT_EQ(c->voice->step, SoftwareVoice::StepFor(48000.0f * 1.5f, 48000.0f));
  ASSERT_EQ(top->SetMute(true), kAudioOk);
  system_.MixBlock();
  EXPECT_EQ(Last(), 0.0f);
  ASSERT_EQ(top->SetMute(false), kAudioOk);
  system_.MixBlock();
  EXPECT_NEAR(Last(), 0.5f * kCentre, 1e-6);
  ASSERT_EQ(top->SetPaused(true), kAudioOk);
  // Taken after the pause and before the mix, so any advance of the voice in the paused block
  // would show.
  const uint32_t frame = c->voice->Frame();
  system_.MixBlock();
  EXPECT_EQ(c->voice->Frame(), frame);
  EXPECT_EQ(Last(), 0.0f);
  // Starts as true so that the false expected below must have been written by the call.
  bool paused = true;
  ASSERT_EQ(AudioChannelGetPaused(h, &paused), kAudioOk);
  EXPECT_FALSE(paused);  // the channel's own flag: the group pauses it
  ASSERT_EQ(top->SetPaused(false), kAudioOk);
  system_.MixBlock();
  EXPECT_GT(c->voice->Frame(), frame);
}

TEST_F(ChannelGroups, UnitsAddedLaterSitNearerTheGroupsHead) {
  AudioChannelGroup* group = Group("effects", master_);
  // The gains live on the test's stack and the descriptions point at them, so the units are
  // released before the test returns.
  testing::TestGain first;
  testing::TestGain second;
  const AudioDspPublicDescription a = testing::TestGainDescription(&first);
  const AudioDspPublicDescription b = testing::TestGainDescription(&second);
  DspNode* unitA = nullptr;
  DspNode* unitB = nullptr;
  ASSERT_EQ(AudioSystemCreateDsp(system_.get(), &a, &unitA), kAudioOk);
  ASSERT_EQ(AudioSystemCreateDsp(system_.get(), &b, &unitB), kAudioOk);
  void* connection = nullptr;
  ASSERT_EQ(AudioChannelGroupAddDsp(group, unitA, &connection), kAudioOk);
  EXPECT_NE(connection, nullptr);
  // The connection is an optional output: the first call asks for it, this one passes null.
  ASSERT_EQ(AudioChannelGroupAddDsp(group, unitB, nullptr), kAudioOk);
  // Edits of the graph wait in a queue, so the links can be inspected only after this flush.
  ASSERT_EQ(system_->FlushDspRequests(true, nullptr), kAudioOk);
  ASSERT_NE(group->head, group->unit);
  DspNode* in = nullptr;
  // Walking input 0 down from the head meets B, then A, then the group's own unit. The signal runs
  // the other way, so the unit added last processes last.
  ASSERT_EQ(group->head->GetInput(0, &in, nullptr, true), kAudioOk);
  EXPECT_EQ(in, unitB);
  ASSERT_EQ(unitB->GetInput(0, &in, nullptr, true), kAudioOk);
  EXPECT_EQ(in, unitA);
  ASSERT_EQ(unitA->GetInput(0, &in, nullptr, true), kAudioOk);
  EXPECT_EQ(in, group->unit);
  EXPECT_EQ(AudioChannelGroupAddDsp(group, nullptr, nullptr), kAudioInvalidArgument);
  // The group goes first, with both units still linked to it. The units survive that and are still
  // the caller's to release.
  ASSERT_EQ(AudioChannelGroupRelease(group), kAudioOk);
  EXPECT_EQ(AudioDspRelease(unitA), kAudioOk);
  EXPECT_EQ(AudioDspRelease(unitB), kAudioOk);
}

TEST_F(ChannelGroups, DestroyingAGroupMovesItsChildrenAndChannelsToTheMasterGroup) {
  AudioChannelGroup* doomed = Group("doomed", master_);
  AudioChannelGroup* child = Group("child", doomed);
  ASSERT_EQ(AudioChannelGroupSetVolume(doomed, 0.5f), kAudioOk);
  const AudioChannelHandle h = PlayIn(doomed);
  system_.MixBlock();
  EXPECT_NEAR(Last(), 0.25f * kCentre, 1e-6);
  ASSERT_EQ(AudioChannelGroupRelease(doomed), kAudioOk);
  AudioChannelGroup* now = nullptr;
  ASSERT_EQ(AudioChannelGetChannelGroup(h, &now), kAudioOk);
  EXPECT_EQ(now, master_);
  AudioChannelGroup* parent = nullptr;
  ASSERT_EQ(AudioChannelGroupGetParentGroup(child, &parent), kAudioOk);
  EXPECT_EQ(parent, master_);
  // The child had 0.5 from its old parent; under the master group its product is worked out again
  // as 1.
  EXPECT_EQ(child->effectiveVolume, 1.0f);
  system_.MixBlock();
  EXPECT_NEAR(Last(), 0.5f * kCentre, 1e-6);  // still heard, through the master group
  EXPECT_EQ(AudioChannelGroupRelease(master_), kAudioInvalidHandle);
}

// Edits of a group's units made through the API, in one frame (before an
// update), act in the order they were made: the unit's gain (0.5 by default)
// is heard exactly when the last edit left the unit on the group's path.
struct EditCase {
  const char* name;
  const char* edits;  // a: add the unit to the group, r: remove it, f: flush the graph's queue
  float level;        // of the mix, relative to the dry channel
};

// Joins the fixture with a parameter, so each edit sequence runs as a test on a fresh system.
class GroupUnitEdits : public ChannelGroups, public ::testing::WithParamInterface<EditCase> {};

TEST_P(GroupUnitEdits, TakeEffectInTheOrderTheyWereMade) {
  AudioChannelGroup* group = Group("effects", master_);
  testing::TestGain gain;
  const AudioDspPublicDescription d = testing::TestGainDescription(&gain);
  DspNode* unit = nullptr;
  ASSERT_EQ(AudioSystemCreateDsp(system_.get(), &d, &unit), kAudioOk);
  // The channel plays before the first edit, so the edits act on a group that is already in use.
  PlayIn(group);
  // Runs the sequence one letter at a time, with no mix in between. Each removal must return
  // kAudioOk even when the unit is not linked, as in "ra".
  for (const char* e = GetParam().edits; *e != '\0'; ++e) {
    if (*e == 'a') {
      ASSERT_EQ(AudioChannelGroupAddDsp(group, unit, nullptr), kAudioOk);
    } else if (*e == 'r') {
      ASSERT_EQ(AudioDspRemove(unit), kAudioOk);
    } else {
      ASSERT_EQ(system_->FlushDspRequests(true, nullptr), kAudioOk);
    }
  }
  system_.MixBlocks(2);
  EXPECT_NEAR(Last(), GetParam().level * 0.5f * kCentre, 1e-6);
  // And the graph stays usable: one more removal leaves the channel dry.
  ASSERT_EQ(AudioDspRemove(unit), kAudioOk);
  // In the cases that already ended with a removal this one finds the unit unlinked; it must still
  // succeed and leave the sound dry.
  system_.MixBlocks(2);
  EXPECT_NEAR(Last(), 0.5f * kCentre, 1e-6);
  ASSERT_EQ(AudioChannelGroupRelease(group), kAudioOk);
  EXPECT_EQ(AudioDspRelease(unit), kAudioOk);
}

// "ra" gives 0.5 because a removal with nothing to remove must not cancel the later add. "afra"
// differs from "ara" in that the first add has already reached the graph when the removal is
// queued.
INSTANTIATE_TEST_SUITE_P(Sequences, GroupUnitEdits,
                         ::testing::Values(EditCase{"Added", "a", 0.5f}, EditCase{"AddedThenRemoved", "ar", 1.0f},
                                           EditCase{"AddedRemovedAndAddedAgain", "ara", 0.5f},
                                           EditCase{"RemovedBeforeItWasAdded", "ra", 0.5f},
                                           EditCase{"AddedTwiceAroundARemoval", "arar", 1.0f},
                                           EditCase{"FlushedBetween", "afra", 0.5f}),
                         [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

struct SpectrumCase {
  const char* name;
  int32_t count;
  int32_t channel;
  AudioResult result;
};

class SpectrumCount : public ChannelGroups, public ::testing::WithParamInterface<SpectrumCase> {};

TEST_P(SpectrumCount, TwiceTheCountMustBeAPowerOfTwoFrom128) {
  // Sized for the largest count tried, including the one that is refused.
  std::vector<float> values(16384);
  EXPECT_EQ(AudioChannelGroupGetSpectrum(master_, values.data(), GetParam().count, GetParam().channel, 0),
            GetParam().result);
}

// Twice 64 is 128, the smallest size accepted, and twice 8192 is 16384, the largest. Twice 100 is
// 200, not a power of two. The last case has a valid count, so only channel 2 of a two-channel
// output can cause the refusal.
INSTANTIATE_TEST_SUITE_P(Counts, SpectrumCount,
                         ::testing::Values(SpectrumCase{"ThirtyTwoIsTooFew", 32, 0, kAudioInvalidArgument},
                                           SpectrumCase{"SixtyFourIsAccepted", 64, 0, kAudioOk},
                                           SpectrumCase{"NotAPowerOfTwo", 100, 0, kAudioInvalidArgument},
                                           SpectrumCase{"LargestIsAccepted", 8192, 1, kAudioOk},
                                           SpectrumCase{"TooLarge", 16384, 0, kAudioInvalidArgument},
                                           SpectrumCase{"ChannelOutsideTheOutput", 64, 2, kAudioInvalidArgument}),
                         [](const ::testing::TestParamInfo<SpectrumCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ChannelGroups, WaveDataIsTheLastFramesOldestFirstAcrossTheRingsWrap) {
  std::vector<int16_t> ramp(60000);
  // Neighbouring frames differ, and the values repeat only after 30000 frames, longer than the
  // ring, so a window shifted by even one frame or holding stale data fails.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>((i * 37) % 30000);
  AudioSound* rampSound = system_.SoundFromBytes(Wave16(ramp, 1));
  std::vector<float> values(3000);
  ASSERT_EQ(AudioChannelGroupGetWaveData(master_, values.data(), 3000, 0), kAudioOk);  // starts the history
  AudioChannelHandle h = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, rampSound, false, &h), kAudioOk);
  // Makes frame 0 of the recorded mix the first frame of this sound.
  system_.ClearMixed();
  system_.MixBlocks(20);  // 20480 frames: the 16384-frame ring has wrapped
  ASSERT_EQ(AudioChannelGroupGetWaveData(master_, values.data(), 3000, 0), kAudioOk);
  const size_t end = system_.Frames();
  // With 20480 frames mixed, value 0 must equal frame 17480 and value 2999 the newest frame,
  // 20479.
  for (size_t i = 0; i < 3000; ++i) ASSERT_EQ(values[i], system_.At(end - 3000 + i, 0)) << i;
  EXPECT_EQ(AudioChannelGroupGetWaveData(master_, values.data(), 3000, 2), kAudioInvalidArgument);
  // 20000 is more than the ring holds. The buffer has room for only 3000 values, so the refusal
  // must come before anything is written.
  EXPECT_EQ(AudioChannelGroupGetWaveData(master_, values.data(), 20000, 0), kAudioInvalidArgument);
  // A channel's own wave data reads the same way from its voice.
  std::vector<float> own(100);
  ASSERT_EQ(AudioChannelGetWaveData(h, own.data(), 100, 1), kAudioOk);
}

}  // namespace
}  // namespace orrery::channel_group_tests
