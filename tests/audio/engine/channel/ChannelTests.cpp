// Channels through the entry points: handles and their reuse counts,
// priorities and the priority list, the settings' bounds, pans, the random
// variations, sync points, start clocks, channels that end, taking over,
// reuse and sound groups, and virtual channels on emulated voices.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "PlaybackHarness.h"
#include "audio/engine/channel/SoftwareVoice.h"

namespace orrery::channel_tests {
namespace {

using testing::Constant;
using testing::PlaybackOptions;
using testing::PlaybackSystem;
using testing::Wave16;

// Gain on each side for a mono sound at pan 0, where the equal-power rule gives the square root of
// 0.5 on both sides.
constexpr float kCentre = 0.70710678f;

// Fixture that leaves Init to each test, because the tests need different numbers of channels and
// voices. It takes the pool reading before that and compares it after the release.
class Channels : public ::testing::Test {
 protected:
  void SetUp() override { poolBefore_ = GetEnginePool().GetCurrentBytes(); }
  void TearDown() override {
    system_.Release();
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  // A mono sound whose frames all hold one value, so the mix shows the gains directly: 16384 plays
  // as 0.5.
  AudioSound* ConstantSound(int16_t level, size_t frames = 48000, uint32_t mode = 0) {
    return system_.SoundFromBytes(Wave16(Constant(frames, level), 1), mode);
  }
  // Plays on a channel the engine picks unless an index is given. Starting paused lets a test set
  // the channel up before its first frame.
  AudioChannelHandle Play(AudioSound* sound, bool paused = false, int32_t index = -1) {
    AudioChannelHandle h = 0;
    EXPECT_EQ(AudioSystemPlaySound(system_.get(), index, sound, paused, &h), kAudioOk);
    return h;
  }
  // Looks up the channel behind a handle and fails the test if the handle is no longer current, so
  // it must be given a live one.
  AudioChannel* ChannelOf(AudioChannelHandle h) {
    AudioChannel* c = nullptr;
    EXPECT_EQ(AudioCheckChannel(h, &c), kAudioOk);
    return c;
  }
  PlaybackSystem system_;
  uint64_t poolBefore_ = 0;
};

// ---- handles ----

TEST_F(Channels, AHandleIs36AfterItsSoundEndedAnd11AfterTheChannelPlayedAgain) {
  // With a single channel the second play has to use the same slot as the first.
  system_.Init(PlaybackOptions{1});
  AudioSound* shortSound = ConstantSound(1000, 100);
  const AudioChannelHandle first = Play(shortSound);
  // The low 16 bits of a handle hold the reuse count, which is 1 for the first play of a slot.
  EXPECT_EQ(first & 0xFFFFu, 1u);
  system_.MixBlock();
  // The update finds the channel ended within its per-channel step.
  ASSERT_EQ(AudioSystemUpdate(system_.get()), kAudioOk);
  // Set to true because the call must write false even though it returns an error.
  bool busy = true;
  EXPECT_EQ(AudioChannelIsBusy(first, &busy), kAudioInvalidHandle);
  EXPECT_FALSE(busy);
  const AudioChannelHandle second = Play(shortSound);
  // Bits 16 to 27 hold the channel's index. It is the same for both handles, so only the reuse
  // count tells them apart.
  EXPECT_EQ((second >> 16) & 0xFFF, (first >> 16) & 0xFFF);
  // The old handle now gives a different error: earlier the slot was idle, now another play owns
  // it.
  EXPECT_EQ(AudioChannelIsBusy(first, &busy), kAudioStaleChannelHandle);
  EXPECT_EQ(AudioChannelIsBusy(second, &busy), kAudioOk);
  EXPECT_TRUE(busy);
}

TEST_F(Channels, TheReuseCountWrapsFrom0xFFFFTo1) {
  system_.Init(PlaybackOptions{2});
  AudioChannel& slot = system_->GetChannels()[1];
  // Puts the count at its limit directly, which avoids renewing the handle 65535 times.
  slot.handle = MakeChannelHandle(system_->systemIndex, 1, 0xFFFF);
  // Renewing with true also records the new handle as the start handle. The count goes from 0xFFFF
  // to 1 and skips 0.
  slot.RenewHandle(true);
  EXPECT_EQ(slot.handle & 0xFFFFu, 1u);
  EXPECT_EQ(slot.startHandle, slot.handle);
  // Renewing with false advances only the current handle, so the start handle keeps count 1 while
  // the handle moves to 2.
  slot.RenewHandle(false);
  EXPECT_EQ(slot.handle & 0xFFFFu, 2u);
  EXPECT_EQ(slot.startHandle & 0xFFFFu, 1u);
}

// ---- priorities ----

TEST_F(Channels, PriorityIsBoundedAndKeysOrderByPriorityThenLoudness) {
  system_.Init();
  AudioSound* sound = ConstantSound(1000);
  const AudioChannelHandle loud = Play(sound);
  const AudioChannelHandle quiet = Play(sound);
  const AudioChannelHandle lesser = Play(sound);
  // The range is 0 to 256 with both ends included, so 257 and -1 are refused and 256 is taken.
  EXPECT_EQ(AudioChannelSetPriority(loud, 257), kAudioInvalidArgument);
  EXPECT_EQ(AudioChannelSetPriority(loud, -1), kAudioInvalidArgument);
  EXPECT_EQ(AudioChannelSetPriority(loud, 256), kAudioOk);
  ASSERT_EQ(AudioChannelSetPriority(loud, 128), kAudioOk);
  ASSERT_EQ(AudioChannelSetVolume(quiet, 0.5f), kAudioOk);
  ASSERT_EQ(AudioChannelSetPriority(lesser, 129), kAudioOk);
  AudioChannel* a = ChannelOf(loud);
  AudioChannel* b = ChannelOf(quiet);
  AudioChannel* c = ChannelOf(lesser);
  // Within one priority the key grows as the volume falls, by 1000 over the full range: (1.0 -
  // 0.5) * 1000 is 500.
  EXPECT_EQ(b->priorityNode.key - a->priorityNode.key, 500u);
  // Priority outweighs loudness: the channel at 129 plays at full volume and still sorts after the
  // half-volume one at 128.
  EXPECT_LT(b->priorityNode.key, c->priorityNode.key);
  EXPECT_EQ(a->priorityNode.key, ChannelPriorityKey(128, 1.0f));
  // The list runs from the most important channel.
  SortedListNode* at = system_->PriorityHead()->next;
  // The head itself carries no channel, so the first entry is its next node. Smaller keys come
  // first.
  EXPECT_EQ(at->owner, a);
  EXPECT_EQ(at->next->owner, b);
  EXPECT_EQ(at->next->next->owner, c);
}

// ---- settings' bounds ----

TEST_F(Channels, ConeSettingsAreCheckedAndRefusedOnATwoDChannel) {
  system_.Init();
  const AudioChannelHandle flat = Play(ConstantSound(1000));
  // These values are valid for a cone, so the refusal can come only from the channel being 2D.
  EXPECT_EQ(AudioChannelSet3DConeSettings(flat, 30.0f, 60.0f, 0.5f), kAudioNot3D);
  const float p[3] = {1, 0, 0};
  EXPECT_EQ(AudioChannelSet3DAttributes(flat, p, nullptr), kAudioNot3D);
  const AudioChannelHandle spatial = Play(ConstantSound(1000, 48000, kMode3D));
  // An inside angle of 60 with an outside angle of 30 is refused, as the inside one may not be the
  // larger.
  EXPECT_EQ(AudioChannelSet3DConeSettings(spatial, 60.0f, 30.0f, 0.5f), kAudioInvalidArgument);
  // The outside volume is treated differently from the angles: 2.0 is accepted and stored as 1.0.
  EXPECT_EQ(AudioChannelSet3DConeSettings(spatial, 30.0f, 60.0f, 2.0f), kAudioOk);
  EXPECT_EQ(ChannelOf(spatial)->coneOutsideVolume, 1.0f);
  EXPECT_EQ(AudioChannelSet3DAngle(spatial, 361.0f), kAudioInvalidArgument);
  EXPECT_EQ(AudioChannelSet3DFraction(spatial, 1.5f), kAudioInvalidArgument);
  EXPECT_EQ(AudioChannelSet3DLevelB(spatial, -0.5f), kAudioInvalidArgument);
  // A minimum distance above the maximum is refused.
  EXPECT_EQ(AudioChannelSet3DMinMaxDistance(spatial, 5.0f, 1.0f), kAudioInvalidArgument);
}

struct LevelsCase {
  const char* name;
  int32_t speakerMode;
  int32_t speaker;
  AudioResult result;
  // Row of the level matrix the speaker fills; not looked at when the case expects a refusal.
  int32_t row;
};

class SpeakerLevels : public Channels, public ::testing::WithParamInterface<LevelsCase> {};

TEST_P(SpeakerLevels, SpeakersOutsideTheModeAreRefusedAndOthersFillTheirRow) {
  const LevelsCase& c = GetParam();
  ResetRecordingScript();
  // Uses a system of its own, because the speaker mode is set between creation and Init. The
  // fixture's system_ stays without Init in these tests.
  AudioSystem* system = nullptr;
  ASSERT_EQ(AudioSystemCreate(&system), kAudioOk);
  ASSERT_EQ(SelectRecordingOutput(system), kAudioOk);
  ASSERT_EQ(system->SetSpeakerMode(c.speakerMode), kAudioOk);
  ASSERT_EQ(AudioSystemInit(system, 4, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  AudioExtendedInfo info;
  const fixtures::Bytes bytes = Wave16(Constant(100, 1000), 2);
  // The sound is opened from memory, so the length in bytes has to be passed along with the
  // pointer.
  info.length = static_cast<uint32_t>(bytes.size());
  AudioSound* sound = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system, reinterpret_cast<const char*>(bytes.data()), kModeOpenMemory, &info, &sound),
            kAudioOk);
  AudioChannelHandle h = 0;
  ASSERT_EQ(AudioSystemPlaySound(system, -1, sound, true, &h), kAudioOk);
  AudioChannel* channel = nullptr;
  ASSERT_EQ(AudioCheckChannel(h, &channel), kAudioOk);
  // The second level lies above 1 on purpose, to show that it is clamped and not refused.
  const float levels[2] = {0.25f, 1.5f};
  EXPECT_EQ(channel->SetSpeakerLevels(c.speaker, levels, 2, true), c.result);
  if (c.result == kAudioOk) {
    // The matrix is stored by rows, one row for each speaker, and a row is as wide as the system's
    // maximum of input channels, not as the sound's two.
    const int32_t stride = system->GetMaxInputChannels();
    ASSERT_NE(channel->levelMatrix, nullptr);
    EXPECT_EQ(channel->levelMatrix[c.row * stride + 0], 0.25f);
    EXPECT_EQ(channel->levelMatrix[c.row * stride + 1], 1.0f);  // clamped
    EXPECT_EQ(channel->levelMode, 2);
  }
  // Holds for the speakers outside the mode as well, so the missing levels are reported ahead of
  // the bad speaker.
  EXPECT_EQ(channel->SetSpeakerLevels(c.speaker, nullptr, 2, true), kAudioInvalidArgument);
  // The array holds only two values, so the count must be refused before the levels are read.
  EXPECT_EQ(channel->SetSpeakerLevels(0, levels, system->GetMaxInputChannels() + 1, true), kAudioTooManyChannels);
  // Released here because TearDown compares the pool and knows only the fixture's own system.
  ASSERT_EQ(AudioSystemRelease(system), kAudioOk);
}

// The row is not the speaker number: mode 3 has no speakers 2 and 3, so speakers 4 and 5 move up
// into rows 2 and 3.
INSTANTIATE_TEST_SUITE_P(Modes, SpeakerLevels,
                         ::testing::Values(LevelsCase{"LowFrequencyInMode4", 4, 3, kAudioIndexOutOfRange, 0},
                                           LevelsCase{"SurroundLeftInMode3FillsRow2", 3, 4, kAudioOk, 2},
                                           LevelsCase{"SurroundRightInMode3FillsRow3", 3, 5, kAudioOk, 3},
                                           LevelsCase{"CentreInMode3", 3, 2, kAudioIndexOutOfRange, 0},
                                           LevelsCase{"RightInStereo", 2, 1, kAudioOk, 1}),
                         [](const ::testing::TestParamInfo<LevelsCase>& info) { return std::string(info.param.name); });

// ---- pans ----

TEST_F(Channels, AMonoSoundIsPannedWithEqualPowerAndAStereoOneIgnoresThePan) {
  system_.Init();
  const AudioChannelHandle mono = Play(ConstantSound(16384));
  ASSERT_EQ(AudioChannelSetPan(mono, -0.5f), kAudioOk);
  std::vector<int16_t> stereo;
  for (int i = 0; i < 48000; ++i) {
    stereo.push_back(8192);
    stereo.push_back(-4096);
  }
  const AudioChannelHandle pair = Play(system_.SoundFromBytes(Wave16(stereo, 2)));
  // The expected sums below contain no trace of this 0.8.
  ASSERT_EQ(AudioChannelSetPan(pair, 0.8f), kAudioOk);
  system_.MixBlock();
  // The mono gains are sqrt(0.5 * (1 - pan)) on the left and sqrt(0.5 * (1 + pan)) on the right.
  // For -0.5 that is 0.866 and 0.5. The stereo samples are added unscaled, 8192 as 0.25 and -4096
  // as -0.125, which gives about 0.683 on the left and 0.125 on the right.
  const float left = std::sqrt(0.5f * 1.5f) * 0.5f + 0.25f;
  const float right = std::sqrt(0.5f * 0.5f) * 0.5f - 0.125f;
  EXPECT_NEAR(system_.At(10, 0), left, 1e-6);
  EXPECT_NEAR(system_.At(10, 1), right, 1e-6);
}

// ---- random variations ----

TEST_F(Channels, VariationsDrawFromTheEnginesGeneratorInOrder) {
  system_.Init();
  AudioSound* sound = ConstantSound(1000);
  ASSERT_EQ(sound->SetDefaults(40000.0f, 0.5f, 0.0f, 128), kAudioOk);
  ASSERT_EQ(sound->SetVariations(1000.0f, 0.25f, 0.0f), kAudioOk);
  // Seeded right before the play, so the first numbers drawn are those the play uses.
  AudioSystem::SeedRandom(12345);
  uint32_t state = 12345;
  // A copy of the engine's generator. The state wraps at 32 bits and each draw is 15 bits taken
  // from its upper half, 0 to 32767.
  auto next = [&state] {
    state = state * 214013u + 2531011u;
    return (state >> 16) & 0x7FFFu;
  };
  const AudioChannelHandle h = Play(sound);
  // Scales a draw to 0..2; taking 1 away gives -1..1. The frequency therefore lies between 39000
  // and 41000 and the volume between 0.25 and 0.75.
  const float r = 2.0f / 32767.0f;
  const float frequency = 40000.0f + 1000.0f * (static_cast<float>(next()) * r - 1.0f);
  // The volume has to be worked out after the frequency, because each call of next() uses up a
  // draw and the engine draws in that order.
  const float volume = 0.5f + 0.25f * (static_cast<float>(next()) * r - 1.0f);
  AudioChannel* c = ChannelOf(h);
  EXPECT_EQ(c->frequency, frequency);
  EXPECT_EQ(c->volume, volume);
  // The third number is still to come, so the play drew exactly two: a pan variation of zero takes
  // no draw.
  EXPECT_EQ(AudioSystem::NextRandom(), next());
}

// ---- sync points ----

struct SyncLog {
  // Indexes of the sync points in the order they were reported.
  std::vector<int32_t> passed;
};
// Lets the callback reach the log of the running test. A test sets it before playing and clears it
// at the end.
SyncLog* gSyncLog = nullptr;
// Records only calls of kind 2, whose value is the index of the sync point passed. Other kinds and
// calls without a log are accepted and ignored.
AudioResult RecordSync(uint32_t, int32_t kind, int32_t value, void*) {
  if (kind == 2 && gSyncLog != nullptr) gSyncLog->passed.push_back(value);
  return kAudioOk;
}

TEST_F(Channels, SyncPointsFireOnceEachAsPlayPassesThem) {
  system_.Init();
  AudioSound* sound = ConstantSound(1000, 10000);
  ASSERT_EQ(sound->AddSyncPointPublic(500, 2, "a", nullptr), kAudioOk);
  ASSERT_EQ(sound->AddSyncPointPublic(1500, 2, "b", nullptr), kAudioOk);
  ASSERT_EQ(sound->AddSyncPointPublic(3000, 2, "c", nullptr), kAudioOk);
  SyncLog log;
  gSyncLog = &log;
  const AudioChannelHandle h = Play(sound);
  // Set after the play but before the first mix, so no sync point can be missed.
  ChannelOf(h)->callback = &RecordSync;
  system_.MixBlock();  // frames 0..1023 mixed: nothing passed at the update before
  EXPECT_TRUE(log.passed.empty());
  system_.MixBlock();  // the update sees position 1024: a passed
  EXPECT_EQ(log.passed, (std::vector<int32_t>{0}));
  // These updates see positions 2048, 3072 and 4096: the first passes the point at 1500, the
  // second the one at 3000, and the last finds nothing new.
  system_.MixBlocks(3);
  EXPECT_EQ(log.passed, (std::vector<int32_t>{0, 1, 2}));
  // The log is a local variable, so the pointer must not outlive the test body while the channel
  // may still call back during the release.
  gSyncLog = nullptr;
}

TEST_F(Channels, SyncPointsFireBackwardsInDescendingOrder) {
  system_.Init();
  AudioSound* sound = ConstantSound(1000, 10000);
  ASSERT_EQ(sound->AddSyncPointPublic(2000, 2, "a", nullptr), kAudioOk);
  ASSERT_EQ(sound->AddSyncPointPublic(4000, 2, "b", nullptr), kAudioOk);
  SyncLog log;
  gSyncLog = &log;
  // Paused so that the position and the direction are both set before any frame is mixed.
  const AudioChannelHandle h = Play(sound, true);
  ChannelOf(h)->callback = &RecordSync;
  ASSERT_EQ(AudioChannelSetPosition(h, 5000, kTimeUnitSamples), kAudioOk);
  // A negative frequency plays backwards, here by 1024 frames a block: 5000, 3976, 2952, 1928.
  ASSERT_EQ(AudioChannelSetFrequency(h, -48000.0f), kAudioOk);
  ASSERT_EQ(AudioChannelSetPaused(h, false), kAudioOk);
  system_.MixBlocks(2);  // the second update sees 3976: b passed
  EXPECT_EQ(log.passed, (std::vector<int32_t>{1}));
  system_.MixBlocks(2);  // 1928: a passed
  // The point at 4000 has index 1 and is met first, the one at 2000 has index 0 and follows.
  EXPECT_EQ(log.passed, (std::vector<int32_t>{1, 0}));
  gSyncLog = nullptr;
}

TEST_F(Channels, SyncPointsFireAgainEachTimeALoopComesRound) {
  system_.Init();
  AudioSound* sound = ConstantSound(1000, 3000, kModeLoopNormal);
  ASSERT_EQ(sound->AddSyncPointPublic(1000, 2, "a", nullptr), kAudioOk);
  ASSERT_EQ(sound->AddSyncPointPublic(2500, 2, "b", nullptr), kAudioOk);
  SyncLog log;
  gSyncLog = &log;
  const AudioChannelHandle h = Play(sound);
  ChannelOf(h)->callback = &RecordSync;
  // Updates see 0, 1024, 2048, 72 (looped), 1096, 2120, 144 (looped).
  system_.MixBlocks(7);
  // Position 1024 passes the point at 1000. The step from 2048 to 72 runs over the loop's end and
  // passes 2500. Then 1096 and 144 do the same in the second round. The points between the old
  // position and the end have to be checked when the position jumps back.
  EXPECT_EQ(log.passed, (std::vector<int32_t>{0, 1, 0, 1}));
  gSyncLog = nullptr;
}

// ---- start clocks ----

TEST_F(Channels, AChannelUnpausedWithAStartClockBeginsOnExactlyThatSample) {
  system_.Init();
  // Moves the clock away from zero, so the start must be counted from the clock and not from the
  // time of playing.
  system_.MixBlocks(2);
  uint32_t high = 0;
  uint32_t low = 0;
  ASSERT_EQ(AudioSystemGetDspClock(system_.get(), &high, &low), kAudioOk);
  const uint64_t now = (static_cast<uint64_t>(high) << 32) | low;
  const uint64_t start = now + 1500;  // inside the second block from now
  const AudioChannelHandle h = Play(ConstantSound(16384), true);
  // Given while the channel is paused, as the 64-bit clock split into two halves.
  ASSERT_EQ(AudioChannelSetDelay(h, 1, static_cast<uint32_t>(start >> 32), static_cast<uint32_t>(start)), kAudioOk);
  ASSERT_EQ(AudioChannelSetPaused(h, false), kAudioOk);
  // Frame 0 of the recorded mix is now the sample at the clock value read above.
  system_.ClearMixed();
  system_.MixBlocks(3);
  for (size_t f = 0; f < system_.Frames(); ++f) {
    // Frame 1500 is frame 476 of the second block, so the channel must begin inside a block and
    // not at its edge.
    const float expected = f < 1500 ? 0.0f : 0.5f * kCentre;
    ASSERT_NEAR(system_.At(f, 0), expected, 1e-7) << "frame " << f;
  }
  EXPECT_EQ(AudioChannelSetDelay(h, 4, 0, 0), kAudioInvalidArgument);
}

// ---- taking channels ----

TEST_F(Channels, WithEveryChannelBusyTheLeastImportantIsTakenOver) {
  system_.Init(PlaybackOptions{2});
  AudioSound* sound = ConstantSound(1000);
  const AudioChannelHandle keep = Play(sound);
  const AudioChannelHandle lose = Play(sound);
  // A larger number is less important, so this channel sorts last and is the one given up.
  ASSERT_EQ(AudioChannelSetPriority(lose, 200), kAudioOk);
  const AudioChannelHandle third = Play(sound);
  EXPECT_EQ((third >> 16) & 0xFFF, (lose >> 16) & 0xFFF);
  bool busy = false;
  EXPECT_EQ(AudioChannelIsBusy(keep, &busy), kAudioOk);
  EXPECT_TRUE(busy);
  // Any error will do; what matters is that the old handle no longer reaches the channel now used
  // by the third play.
  EXPECT_NE(AudioChannelIsBusy(lose, &busy), kAudioOk);
}

TEST_F(Channels, WithEveryChannelBusyAndNoneInThePriorityListPlayGives10) {
  system_.Init(PlaybackOptions{1});
  AudioSound* sound = ConstantSound(1000);
  // A channel started paused has not taken its place in the list yet.
  Play(sound, true);
  // Starts at 77 to show that a failed play writes 0 into the handle.
  AudioChannelHandle h = 77;
  EXPECT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &h), kAudioNoFreeChannel);
  EXPECT_EQ(h, 0u);
}

TEST_F(Channels, ReuseOfAChannelKeepsItsHandleAndAnIndexOutsideTheArrayIs37) {
  system_.Init(PlaybackOptions{3});
  AudioSound* sound = ConstantSound(1000);
  AudioChannelHandle h = Play(sound);
  const AudioChannelHandle before = h;
  // With index -2 the handle is read as well as written: it names the channel to play on again.
  // The play keeps the handle's reuse count.
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -2, sound, false, &h), kAudioOk);
  EXPECT_EQ(h, before);
  bool busy = false;
  EXPECT_EQ(AudioChannelIsBusy(h, &busy), kAudioOk);
  EXPECT_TRUE(busy);
  AudioChannelHandle other = 0;
  // Three channels have indexes 0 to 2, so 3 is refused. The next call names the last one directly
  // and gets exactly that slot.
  EXPECT_EQ(AudioSystemPlaySound(system_.get(), 3, sound, false, &other), kAudioInvalidArgument);
  EXPECT_EQ(AudioSystemPlaySound(system_.get(), 2, sound, false, &other), kAudioOk);
  EXPECT_EQ((other >> 16) & 0xFFF, 2u);
}

// ---- sound groups ----

struct GroupCase {
  const char* name;
  int32_t behaviour;
};

class SoundGroupLimit : public Channels, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(SoundGroupLimit, TheThirdSoundOfAGroupOfTwo) {
  system_.Init();
  AudioSoundGroup* group = nullptr;
  ASSERT_EQ(system_->CreateSoundGroup("limited", &group), kAudioOk);
  // The limit is set on the group before the sound joins it, so it applies from the first play.
  group->maxAudible = 2;
  group->behaviour = GetParam().behaviour;
  AudioSound* sound = ConstantSound(16384);
  ASSERT_EQ(sound->SetSoundGroup(group), kAudioOk);
  const AudioChannelHandle a = Play(sound);
  const AudioChannelHandle b = Play(sound);
  // Makes the second channel clearly the quietest, which decides who is taken over in the stealing
  // case.
  ASSERT_EQ(AudioChannelSetVolume(b, 0.25f), kAudioOk);
  AudioChannelHandle c = 0;
  const AudioResult result = AudioSystemPlaySound(system_.get(), -1, sound, false, &c);
  bool busy = false;
  switch (GetParam().behaviour) {
    case kSoundGroupFail:
      EXPECT_EQ(result, kAudioGroupAtMaximum);
      // No channel is handed out when the group refuses the play.
      EXPECT_EQ(c, 0u);
      break;
    case kSoundGroupStealQuietest:
      ASSERT_EQ(result, kAudioOk);
      EXPECT_EQ((c >> 16) & 0xFFF, (b >> 16) & 0xFFF);  // the quieter one was taken over
      EXPECT_EQ(AudioChannelIsBusy(a, &busy), kAudioOk);
      EXPECT_NE(AudioChannelIsBusy(b, &busy), kAudioOk);
      break;
    // Reached by the muting behaviour, where the third play succeeds but the group holds it at
    // zero until its next update.
    default: {
      ASSERT_EQ(result, kAudioOk);
      AudioChannel* third = ChannelOf(c);
      EXPECT_EQ(third->soundGroupVolume, 0.0f);  // starts silent
      system_.MixBlock();
      // The group's update keeps the two loudest audible; the quieter of
      // the first two is faded out for the newcomer only when quieter.
      EXPECT_EQ(ChannelOf(a)->soundGroupTarget, 1.0f);
      break;
    }
  }
  // Released with the sound still in it and channels possibly playing: the sound moves to the
  // master sound group, which itself can't be released.
  ASSERT_EQ(system_->ReleaseSoundGroup(group), kAudioOk);
  AudioSoundGroup* now = nullptr;
  ASSERT_EQ(sound->GetSoundGroup(&now), kAudioOk);
  EXPECT_EQ(now, system_->GetMasterSoundGroup());
  float volume = 0.0f;
  // Outputs that are not wanted may be null. The volume starts at 0, so the 1.0 must come from the
  // call.
  ASSERT_EQ(sound->GetDefaults(nullptr, &volume, nullptr, nullptr), kAudioOk);
  EXPECT_EQ(volume, 1.0f);
  EXPECT_EQ(system_->ReleaseSoundGroup(system_->GetMasterSoundGroup()), kAudioInvalidHandle);
}

INSTANTIATE_TEST_SUITE_P(Behaviours, SoundGroupLimit,
                         ::testing::Values(GroupCase{"Fail", kSoundGroupFail}, GroupCase{"Mute", kSoundGroupMute},
                                           GroupCase{"StealQuietest", kSoundGroupStealQuietest}),
                         [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

// ---- virtual channels ----

TEST_F(Channels, QuietChannelsGoVirtualByThemselvesButAPriorityZeroStreamNeverDoes) {
  // Eight channels and 32 real voices: there is no shortage of voices, so only the loudness can
  // make a channel virtual.
  system_.Init(PlaybackOptions{8, 1, 32, kAudioInitStreamsInUpdate | kAudioInitAudibilityVirtual});
  system_->SetVirtualVolume(0.2f);
  const fixtures::Bytes bytes = Wave16(Constant(48000, 16384), 1);
  AudioSound* stream = system_.SoundFromBytes(bytes, kModeCreateStream);
  ASSERT_NE(stream, nullptr);
  // The last value is the priority. Zero is what keeps this stream on a real voice below the
  // threshold.
  ASSERT_EQ(stream->SetDefaults(48000.0f, 1.0f, 0.0f, 0), kAudioOk);
  AudioSound* sample = ConstantSound(16384);
  const AudioChannelHandle s = Play(stream);
  const AudioChannelHandle q = Play(sample);
  // Both channels drop to 0.1, under the threshold of 0.2. The switch happens in the volume call,
  // as no block is mixed before the checks below.
  ASSERT_EQ(AudioChannelSetVolume(s, 0.1f), kAudioOk);
  ASSERT_EQ(AudioChannelSetVolume(q, 0.1f), kAudioOk);
  bool isVirtual = false;
  ASSERT_EQ(ChannelOf(s)->IsVirtual(&isVirtual), kAudioOk);
  EXPECT_FALSE(isVirtual);
  ASSERT_EQ(ChannelOf(q)->IsVirtual(&isVirtual), kAudioOk);
  EXPECT_TRUE(isVirtual);
  system_.MixBlocks(2);
  // Only the stream is heard; the quiet sample keeps time.
  EXPECT_NEAR(system_.At(1500, 0), 0.1f * 0.5f * kCentre, 1e-6);
  ASSERT_EQ(ChannelOf(q)->IsVirtual(&isVirtual), kAudioOk);
  EXPECT_TRUE(isVirtual);  // the system leaves it there while it is quiet
  uint32_t position = 0;
  ASSERT_EQ(AudioChannelGetPosition(q, &position, kTimeUnitSamples), kAudioOk);
  // Two blocks of 1024 give 2048: a virtual channel moves on as if it were heard.
  EXPECT_EQ(position, 2 * testing::kPlaybackBlock);
  // Above the threshold again. The channel returns with the next block, whose level is the
  // stream's 0.1 plus the sample's 1.0.
  ASSERT_EQ(AudioChannelSetVolume(q, 1.0f), kAudioOk);
  system_.ClearMixed();
  system_.MixBlock();
  ASSERT_EQ(ChannelOf(q)->IsVirtual(&isVirtual), kAudioOk);
  EXPECT_FALSE(isVirtual);
  EXPECT_NEAR(system_.At(10, 0), 1.1f * 0.5f * kCentre, 1e-6);
}

TEST_F(Channels, AMutingGroupKeepsItsLoudestAudible) {
  system_.Init();
  AudioSoundGroup* group = nullptr;
  ASSERT_EQ(system_->CreateSoundGroup("limited", &group), kAudioOk);
  group->maxAudible = 2;
  group->behaviour = kSoundGroupMute;
  AudioSound* sound = ConstantSound(16384);
  ASSERT_EQ(sound->SetSoundGroup(group), kAudioOk);
  const AudioChannelHandle a = Play(sound);
  const AudioChannelHandle b = Play(sound);
  ASSERT_EQ(AudioChannelSetVolume(b, 0.25f), kAudioOk);
  const AudioChannelHandle c = Play(sound);
  EXPECT_EQ(ChannelOf(c)->soundGroupVolume, 0.0f);  // starts silent
  system_.MixBlock();  // no fade time: the update moves straight to the targets
  EXPECT_EQ(ChannelOf(a)->soundGroupVolume, 1.0f);
  EXPECT_EQ(ChannelOf(b)->soundGroupVolume, 0.0f);  // the quietest gives way
  // The newcomer is ranked by its own volume of 1.0, not by the zero the group started it with. It
  // therefore beats the channel at 0.25.
  EXPECT_EQ(ChannelOf(c)->soundGroupVolume, 1.0f);
  // Two channels at 0.5 are heard; the muted one adds nothing.
  EXPECT_NEAR(system_.At(500, 0), 2 * 0.5f * kCentre, 1e-6);
}

TEST_F(Channels, TheQuietestChannelsGoVirtualAndComeBackWhereTheyWouldHaveBeen) {
  system_.Init(PlaybackOptions{8, 1, 2});  // two real voices
  // A ramp: the value tells where in the sound a frame comes from.
  std::vector<int16_t> ramp(40000);
  // The values run from 0 to 19999 and repeat, far beyond the frames this test reaches.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i % 20000);
  AudioSound* rampSound = system_.SoundFromBytes(Wave16(ramp, 1));
  AudioSound* loudSound = ConstantSound(16384);
  const AudioChannelHandle quiet = Play(rampSound);
  ASSERT_EQ(AudioChannelSetVolume(quiet, 0.1f), kAudioOk);
  const AudioChannelHandle loudA = Play(loudSound);
  // The third channel exceeds the two real voices, so the quietest has to give one up.
  const AudioChannelHandle loudB = Play(loudSound);
  system_.MixBlocks(3);
  bool isVirtual = false;
  ASSERT_EQ(ChannelOf(quiet)->IsVirtual(&isVirtual), kAudioOk);
  EXPECT_TRUE(isVirtual);
  // Only the two loud channels are heard.
  EXPECT_NEAR(system_.At(3000, 0), 2 * 0.5f * kCentre, 1e-6);
  // Frees a real voice, which the quiet channel takes in the next block.
  ASSERT_EQ(AudioChannelStop(loudA), kAudioOk);
  system_.ClearMixed();
  system_.MixBlock();
  ASSERT_EQ(ChannelOf(quiet)->IsVirtual(&isVirtual), kAudioOk);
  EXPECT_FALSE(isVirtual);
  // Back on a real voice at the frame it had reached: four blocks in.
  const size_t at = 3 * testing::kPlaybackBlock;
  for (size_t f = 0; f < 16; ++f) {
    // The remaining loud channel plus the ramp at a tenth. Frame 0 must carry ramp value 3072, or
    // 0.09375. One step of the ramp changes the sum by about 2.2e-6, so the tolerance of 1e-6
    // catches a resume that is off by a single frame.
    const float expected = 0.5f * kCentre + 0.1f * kCentre * static_cast<float>((at + f) % 20000) / 32768.0f;
    ASSERT_NEAR(system_.At(f, 0), expected, 1e-6) << "frame " << f;
  }
  (void)loudB;
}

}  // namespace
}  // namespace orrery::channel_tests
