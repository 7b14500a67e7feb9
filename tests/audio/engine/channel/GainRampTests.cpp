// Changes of a playing channel's gains never step: a sine's volume, pan,
// mute and 3D position changed while it plays move the mix from the old
// gains to the new ones over a short ramp, so that the largest step from
// one sample to the next stays near the sine's own largest step (which a
// jump of the gain would exceed many times), and the mix settles on the
// new gains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "PlaybackHarness.h"

namespace orrery::gain_ramp_tests {
namespace {

using testing::PlaybackSystem;
using testing::Wave16;

constexpr double kPi = 3.14159265358979323846;
constexpr double kTone = 440.0;
constexpr double kAmplitude = 0.5;  // 16384 / 32768

std::vector<int16_t> Sine(size_t frames) {
  std::vector<int16_t> out(frames);
  for (size_t i = 0; i < frames; ++i)
    out[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * kPi * kTone * static_cast<double>(i) / 48000.0)));
  return out;
}

// The largest change between neighbouring frames of the sine at full gain:
// 2 A sin(pi f / rate), reached where the sine crosses zero.
double SineLargestStep() { return 2.0 * kAmplitude * std::sin(kPi * kTone / 48000.0); }

struct RampCase {
  const char* name;
  bool threeD;
  // Sets the channel up before it sounds, then changes it after the
  // given block.
  void (*before)(AudioChannelHandle h);
  void (*change)(AudioChannelHandle h, int block);
  double left;   // the gains the mix settles on
  double right;
};

void Nothing(AudioChannelHandle) {}
void Quiet(AudioChannelHandle h) { AudioChannelSetVolume(h, 0.1f); }
void PanLeft(AudioChannelHandle h) { AudioChannelSetPan(h, -1.0f); }
void Silence(AudioChannelHandle h, int block) {
  if (block == 2) AudioChannelSetVolume(h, 0.0f);
}
void Louder(AudioChannelHandle h, int block) {
  if (block == 2) AudioChannelSetVolume(h, 1.0f);
}
void PanRight(AudioChannelHandle h, int block) {
  if (block == 2) AudioChannelSetPan(h, 1.0f);
}
void MuteAndBack(AudioChannelHandle h, int block) {
  if (block == 2) AudioChannelSetMute(h, true);
  if (block == 3) AudioChannelSetMute(h, false);
}
// From the left across the front to the right, one move per block, inside
// the minimum distance (so only the pan changes), ending at (3, 0, 0.5).
void Across(AudioChannelHandle h, int block) {
  if (block < 1 || block > 5) return;
  const float position[3] = {-3.0f + 1.5f * static_cast<float>(block - 1), 0.0f, 0.5f};
  AudioChannelSet3DAttributes(h, position, nullptr);
}

class GainRamp : public ::testing::TestWithParam<RampCase> {
 protected:
  void SetUp() override { system_.Init(); }
  void TearDown() override { system_.Release(); }
  PlaybackSystem system_;
};

TEST_P(GainRamp, TheMixNeverStepsBeyondTheSinesOwnSteps) {
  const RampCase& c = GetParam();
  AudioSound* sound = system_.SoundFromBytes(Wave16(Sine(200000), 1), c.threeD ? kMode3D : 0u);
  ASSERT_NE(sound, nullptr);
  AudioChannelHandle h = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, true, &h), kAudioOk);
  c.before(h);
  if (c.threeD) {
    ASSERT_EQ(AudioChannelSet3DMinMaxDistance(h, 5.0f, 100.0f), kAudioOk);
    const float start[3] = {-3.0f, 0.0f, 0.5f};
    ASSERT_EQ(AudioChannelSet3DAttributes(h, start, nullptr), kAudioOk);
  }
  ASSERT_EQ(AudioChannelSetPaused(h, false), kAudioOk);
  constexpr int kBlocks = 14;
  for (int block = 0; block < kBlocks; ++block) {
    c.change(h, block);
    system_.MixBlock();
  }
  const double bound = 1.5 * SineLargestStep();
  for (int s = 0; s < 2; ++s) {
    double largest = 0.0;
    size_t at = 0;
    for (size_t f = 1; f < system_.Frames(); ++f) {
      const double step = std::fabs(static_cast<double>(system_.At(f, s)) - system_.At(f - 1, s));
      if (step > largest) {
        largest = step;
        at = f;
      }
    }
    EXPECT_LE(largest, bound) << "speaker " << s << " at frame " << at;
  }
  // Settled: the last block's peak is the sine's at the new gains.
  for (int s = 0; s < 2; ++s) {
    double peak = 0.0;
    for (size_t f = system_.Frames() - testing::kPlaybackBlock; f < system_.Frames(); ++f)
      peak = std::max(peak, std::fabs(static_cast<double>(system_.At(f, s))));
    EXPECT_NEAR(peak, kAmplitude * (s == 0 ? c.left : c.right), 2e-3) << "speaker " << s;
  }
}

const double kCentre = std::sqrt(0.5);
// At (3, 0, 0.5): across the listener by 3 / |(3, 0, 0.5)|.
const double kAcross = 3.0 / std::sqrt(9.25);
const double kAcrossLeft = std::sqrt(0.5 * (1.0 - kAcross));
const double kAcrossRight = std::sqrt(0.5 * (1.0 + kAcross));

INSTANTIATE_TEST_SUITE_P(
    Changes, GainRamp,
    ::testing::Values(RampCase{"VolumeToSilence", false, Nothing, Silence, 0.0, 0.0},
                      RampCase{"QuietToFullVolume", false, Quiet, Louder, kCentre, kCentre},
                      RampCase{"PanFromLeftToRight", false, PanLeft, PanRight, 0.0, 1.0},
                      RampCase{"MutedAndBack", false, Nothing, MuteAndBack, kCentre, kCentre},
                      RampCase{"ThreeDSourceMovingAcross", true, Nothing, Across, kAcrossLeft, kAcrossRight}),
    [](const ::testing::TestParamInfo<RampCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gain_ramp_tests
