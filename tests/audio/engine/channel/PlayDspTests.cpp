// DSP units played on channels through the entry points: the unit's output
// comes out of the mix panned and levelled by the channel, a paused channel
// stays silent, stopping or releasing the unit ends the channel, handles
// and indices follow the sound rules, and the channel sends into the
// reverb like a sound's channel does.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../TestDspUnits.h"
#include "PlaybackHarness.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/system/AudioZone.h"

namespace orrery::play_dsp_tests {
namespace {

using testing::PlaybackOptions;
using testing::PlaybackSystem;
using testing::TestImpulse;
using testing::TestSine;

class PlayDsp : public ::testing::Test {
 protected:
  void SetUp() override { poolBefore_ = GetEnginePool().GetCurrentBytes(); }
  void TearDown() override {
    system_.Release();
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  DspNode* MakeSine(TestSine* sine) {
    const AudioDspPublicDescription d = testing::TestSineDescription(sine);
    DspNode* unit = nullptr;
    EXPECT_EQ(AudioSystemCreateDsp(system_.get(), &d, &unit), kAudioOk);
    return unit;
  }
  PlaybackSystem system_;
  uint64_t poolBefore_ = 0;
};

struct PanCase {
  const char* name;
  int32_t unitChannels;
  float volume;
  float pan;
};

class PlayDspPans : public PlayDsp, public ::testing::WithParamInterface<PanCase> {};

// Mono units go through the equal-power pan; two-channel units send each
// channel to its own speaker, as a stereo sound does.
TEST_P(PlayDspPans, TheUnitsOutputIsMixedWithTheChannelsVolumeAndPan) {
  const PanCase& k = GetParam();
  system_.Init();
  TestSine sine;
  sine.channels = k.unitChannels;
  sine.frequency = 997.0;
  sine.amplitude = 0.8;
  DspNode* unit = MakeSine(&sine);
  AudioChannelHandle h = 0;
  ASSERT_EQ(AudioSystemPlayDsp(system_.get(), -1, unit, true, &h), kAudioOk);
  ASSERT_EQ(AudioChannelSetVolume(h, k.volume), kAudioOk);
  ASSERT_EQ(AudioChannelSetPan(h, k.pan), kAudioOk);
  ASSERT_EQ(AudioChannelSetPaused(h, false), kAudioOk);
  system_.MixBlocks(3);
  double left = 1.0;
  double right = 1.0;
  if (k.unitChannels == 1) {
    left = std::sqrt(0.5 * (1.0 - k.pan));
    right = std::sqrt(0.5 * (1.0 + k.pan));
  }
  ASSERT_EQ(system_.Frames(), 3u * testing::kPlaybackBlock);
  for (size_t f = 0; f < system_.Frames(); ++f) {
    const double v = sine.Expected(f) * k.volume;
    ASSERT_NEAR(system_.At(f, 0), v * left, 1e-6) << "frame " << f;
    ASSERT_NEAR(system_.At(f, 1), v * right, 1e-6) << "frame " << f;
  }
  ASSERT_EQ(AudioDspRelease(unit), kAudioOk);
}

INSTANTIATE_TEST_SUITE_P(Units, PlayDspPans,
                         ::testing::Values(PanCase{"MonoCentre", 1, 1.0f, 0.0f}, PanCase{"MonoLeftQuiet", 1, 0.25f, -0.6f},
                                           PanCase{"MonoHardRight", 1, 0.5f, 1.0f},
                                           PanCase{"StereoIgnoresThePan", 2, 0.75f, -1.0f}),
                         [](const ::testing::TestParamInfo<PanCase>& info) { return std::string(info.param.name); });

TEST_F(PlayDsp, APausedChannelIsSilentUntilUnpausedAndTheUnitIsNotReadMeanwhile) {
  system_.Init();
  TestSine sine;
  sine.channels = 1;
  DspNode* unit = MakeSine(&sine);
  AudioChannelHandle h = 0;
  ASSERT_EQ(AudioSystemPlayDsp(system_.get(), -1, unit, true, &h), kAudioOk);
  system_.MixBlocks(2);
  for (float v : system_.Mixed()) ASSERT_EQ(v, 0.0f);
  ASSERT_EQ(AudioChannelSetPaused(h, false), kAudioOk);
  system_.ClearMixed();
  system_.MixBlock();
  double energy = 0;
  for (float v : system_.Mixed()) energy += double(v) * v;
  EXPECT_GT(energy, 10.0);
  ASSERT_EQ(AudioDspRelease(unit), kAudioOk);
}

TEST_F(PlayDsp, ReleasingThePlayedUnitStopsItsChannelAndTheMixFallsSilent) {
  system_.Init();
  TestSine sine;
  DspNode* unit = MakeSine(&sine);
  AudioChannelHandle h = 0;
  ASSERT_EQ(AudioSystemPlayDsp(system_.get(), -1, unit, false, &h), kAudioOk);
  system_.MixBlock();
  bool busy = false;
  ASSERT_EQ(AudioChannelIsBusy(h, &busy), kAudioOk);
  EXPECT_TRUE(busy);
  ASSERT_EQ(AudioDspRelease(unit), kAudioOk);
  EXPECT_EQ(AudioChannelIsBusy(h, &busy), kAudioInvalidHandle);
  system_.ClearMixed();
  system_.MixBlocks(2);
  for (float v : system_.Mixed()) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(system_->GetVoicePool()->CountFreeReal(), system_->GetVoicePool()->GetRealCount());
}

TEST_F(PlayDsp, StoppingTheChannelGivesItsVoiceBackAndTheUnitCanPlayAgain) {
  system_.Init();
  TestSine sine;
  sine.channels = 1;
  DspNode* unit = MakeSine(&sine);
  AudioChannelHandle h = 0;
  ASSERT_EQ(AudioSystemPlayDsp(system_.get(), -1, unit, false, &h), kAudioOk);
  system_.MixBlock();
  ASSERT_EQ(AudioChannelStop(h), kAudioOk);
  int32_t outputs = -1;
  ASSERT_EQ(unit->GetNumOutputs(&outputs, true), kAudioOk);
  EXPECT_EQ(outputs, 0);  // no longer an input of the voice's unit
  system_.ClearMixed();
  system_.MixBlock();
  for (float v : system_.Mixed()) ASSERT_EQ(v, 0.0f);
  ASSERT_EQ(AudioSystemPlayDsp(system_.get(), -1, unit, false, &h), kAudioOk);
  system_.MixBlock();
  double energy = 0;
  for (float v : system_.Mixed()) energy += double(v) * v;
  EXPECT_GT(energy, 10.0);
  ASSERT_EQ(AudioDspRelease(unit), kAudioOk);
}

TEST_F(PlayDsp, ArgumentsFollowTheSoundRules) {
  system_.Init(PlaybackOptions{4, 1, 32, kAudioInitStreamsInUpdate});
  TestSine sine;
  DspNode* unit = MakeSine(&sine);
  AudioChannelHandle h = 123;
  EXPECT_EQ(AudioSystemPlayDsp(system_.get(), -1, nullptr, false, &h), kAudioInvalidArgument);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(AudioSystemPlayDsp(system_.get(), -1, unit, false, nullptr), kAudioInvalidArgument);
  EXPECT_EQ(AudioSystemPlayDsp(system_.get(), 4, unit, false, &h), kAudioInvalidArgument);
  EXPECT_EQ(AudioSystemPlayDsp(system_.get(), -3, unit, false, &h), kAudioInvalidArgument);
  // An explicit slot, then -2 on its handle: the same slot and handle.
  ASSERT_EQ(AudioSystemPlayDsp(system_.get(), 2, unit, false, &h), kAudioOk);
  EXPECT_EQ((h >> 16) & 0xFFF, 2u);
  const AudioChannelHandle first = h;
  ASSERT_EQ(AudioSystemPlayDsp(system_.get(), -2, unit, false, &h), kAudioOk);
  EXPECT_EQ(h, first);
  // A unit that is not the engine's is refused.
  DspNode stranger;
  EXPECT_EQ(AudioSystemPlayDsp(system_.get(), -1, &stranger, false, &h), kAudioInvalidHandle);
  ASSERT_EQ(AudioDspRelease(unit), kAudioOk);
}

TEST_F(PlayDsp, WithEveryChannelBusyTheLeastImportantIsTakenOver) {
  system_.Init(PlaybackOptions{2, 1, 32, kAudioInitStreamsInUpdate});
  TestSine a, b, c;
  DspNode* ua = MakeSine(&a);
  DspNode* ub = MakeSine(&b);
  DspNode* uc = MakeSine(&c);
  AudioChannelHandle ha = 0, hb = 0, hc = 0;
  ASSERT_EQ(AudioSystemPlayDsp(system_.get(), -1, ua, false, &ha), kAudioOk);
  ASSERT_EQ(AudioSystemPlayDsp(system_.get(), -1, ub, false, &hb), kAudioOk);
  ASSERT_EQ(AudioChannelSetVolume(hb, 0.1f), kAudioOk);  // the quieter one goes
  ASSERT_EQ(AudioSystemPlayDsp(system_.get(), -1, uc, false, &hc), kAudioOk);
  bool busy = false;
  EXPECT_EQ(AudioChannelIsBusy(ha, &busy), kAudioOk);
  EXPECT_EQ(AudioChannelIsBusy(hb, &busy), kAudioStaleChannelHandle);  // its slot plays the third unit
  EXPECT_EQ(AudioChannelIsBusy(hc, &busy), kAudioOk);
  EXPECT_EQ((hc >> 16) & 0xFFF, (hb >> 16) & 0xFFF);
  for (DspNode* u : {ua, ub, uc}) ASSERT_EQ(AudioDspRelease(u), kAudioOk);
}

// With one real voice, the quieter of two DSP channels plays on an emulated
// voice and is not heard; when the louder stops, the quieter takes the real
// voice back and its unit is heard again through it.
TEST_F(PlayDsp, AQuieterUnitWaitsOnAnEmulatedVoiceAndComesBackWhenTheLouderStops) {
  system_.Init(PlaybackOptions{4, 1, 1, kAudioInitStreamsInUpdate});
  TestSine quiet;
  quiet.channels = 1;
  quiet.frequency = 300.0;
  TestSine loud;
  loud.channels = 1;
  loud.frequency = 700.0;
  DspNode* quietUnit = MakeSine(&quiet);
  DspNode* loudUnit = MakeSine(&loud);
  AudioChannelHandle q = 0;
  AudioChannelHandle l = 0;
  ASSERT_EQ(AudioSystemPlayDsp(system_.get(), -1, quietUnit, true, &q), kAudioOk);
  ASSERT_EQ(AudioChannelSetVolume(q, 0.2f), kAudioOk);
  ASSERT_EQ(AudioChannelSetPaused(q, false), kAudioOk);
  ASSERT_EQ(AudioSystemPlayDsp(system_.get(), -1, loudUnit, false, &l), kAudioOk);
  system_.MixBlocks(2);  // the first update hands the real voice to the louder
  AudioChannel* quietChannel = nullptr;
  ASSERT_EQ(AudioCheckChannel(q, &quietChannel), kAudioOk);
  bool isVirtual = false;
  ASSERT_EQ(quietChannel->IsVirtual(&isVirtual), kAudioOk);
  EXPECT_TRUE(isVirtual);
  // The second block holds the loud unit alone.
  const int32_t loudReadsBefore = loud.reads.load();
  for (size_t f = testing::kPlaybackBlock; f < 2 * testing::kPlaybackBlock; ++f) {
    ASSERT_NEAR(system_.At(f, 0), loud.Expected(loud.framesWritten - 2 * testing::kPlaybackBlock + f) * 0.70710678,
                1e-6)
        << f;
  }
  ASSERT_EQ(AudioChannelStop(l), kAudioOk);
  system_.ClearMixed();
  const uint64_t quietFrom = quiet.framesWritten;
  system_.MixBlock();
  ASSERT_EQ(quietChannel->IsVirtual(&isVirtual), kAudioOk);
  EXPECT_FALSE(isVirtual);
  EXPECT_EQ(loud.reads.load(), loudReadsBefore);
  for (size_t f = 0; f < testing::kPlaybackBlock; ++f) {
    ASSERT_NEAR(system_.At(f, 0), quiet.Expected(quietFrom + f) * 0.2 * 0.70710678, 1e-6) << f;
  }
  ASSERT_EQ(AudioDspRelease(quietUnit), kAudioOk);
  ASSERT_EQ(AudioDspRelease(loudUnit), kAudioOk);
}

// The reverb hears a DSP channel through its send: an impulse played while
// listener 0 stands in a reverb zone leaves a tail after it; outside the
// zone nothing follows the impulse.
class PlayDspSends : public PlayDsp, public ::testing::WithParamInterface<bool> {};

TEST_P(PlayDspSends, AnImpulseLeavesAReverbTailOnlyInsideTheZone) {
  const bool inside = GetParam();
  system_.Init();
  AudioZone* zone = nullptr;
  ASSERT_EQ(AudioSystemCreateZone(system_.get(), &zone), kAudioOk);
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  ASSERT_EQ(AudioZoneSet3DAttributes(zone, origin, 2.0f, 10.0f), kAudioOk);
  AudioReverbProperties hall = ReverbOffRecord(0);
  hall.environment = 0;
  hall.room = 0;
  hall.reverb = 0;
  hall.reflections = -10000;
  hall.decayTime = 1.5f;
  hall.diffusion = 100.0f;
  hall.density = 100.0f;
  ASSERT_EQ(AudioZoneSetProperties(zone, &hall), kAudioOk);
  const float listener[3] = {inside ? 1.0f : 50.0f, 0.0f, 0.0f};
  ASSERT_EQ(AudioSystemSet3DListenerAttributes(system_.get(), 0, listener, nullptr, nullptr, nullptr), kAudioOk);
  system_.MixBlock();  // the zone is blended into the ambient reverb

  TestImpulse impulse;
  impulse.at = 100;
  const AudioDspPublicDescription d = testing::TestImpulseDescription(&impulse);
  DspNode* unit = nullptr;
  ASSERT_EQ(AudioSystemCreateDsp(system_.get(), &d, &unit), kAudioOk);
  AudioChannelHandle h = 0;
  ASSERT_EQ(AudioSystemPlayDsp(system_.get(), -1, unit, false, &h), kAudioOk);
  system_.ClearMixed();
  system_.MixBlocks(12);
  // The impulse itself, at the centre pan.
  EXPECT_NEAR(system_.At(100, 0), 0.70710678f, 1e-3);
  double tail = 0;
  for (size_t f = 200; f < system_.Frames(); ++f) tail += double(system_.At(f, 0)) * system_.At(f, 0);
  if (inside) {
    EXPECT_GT(tail, 1e-3);
  } else {
    EXPECT_LT(tail, 1e-9);
  }
  ASSERT_EQ(AudioDspRelease(unit), kAudioOk);
  ASSERT_EQ(AudioZoneRelease(zone), kAudioOk);
}

INSTANTIATE_TEST_SUITE_P(Listener, PlayDspSends, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "InsideTheZone" : "OutsideEveryZone");
                         });

}  // namespace
}  // namespace orrery::play_dsp_tests
