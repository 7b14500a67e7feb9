// A virtual channel keeps the time a real one would: the same sound played
// with the same settings on a system with real voices and on one whose
// channels all play on emulated voices is, after every block, at the same
// position (to the fraction of a frame), in the same direction, with the
// same loops left and the same end, through one-shots, normal and
// back-and-forth loops, loop counts and backwards play.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PlaybackHarness.h"

namespace orrery::virtual_time_tests {
namespace {

using testing::PlaybackOptions;
using testing::PlaybackSystem;
using testing::Wave16;

struct TimeCase {
  const char* name;
  uint32_t mode;       // loop bits
  uint32_t loopStart;  // frames; the loop ends at frame 3999
  int32_t loopCount;
  float frequency;     // negative plays backwards
  uint32_t startFrame;
};

class VirtualTime : public ::testing::TestWithParam<TimeCase> {
 protected:
  void TearDown() override {
    real_.Release();
    emulated_.Release();
  }
  AudioChannel* Start(PlaybackSystem& system) {
    const TimeCase& c = GetParam();
    std::vector<int16_t> frames(5000);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int16_t>(i);
    AudioSound* sound = system.SoundFromBytes(Wave16(frames, 1), c.mode);
    EXPECT_NE(sound, nullptr);
    if (sound == nullptr) return nullptr;
    EXPECT_EQ(sound->SetLoopPoints(c.loopStart, kTimeUnitSamples, 3999, kTimeUnitSamples), kAudioOk);
    EXPECT_EQ(sound->SetLoopCount(c.loopCount), kAudioOk);
    AudioChannelHandle h = 0;
    EXPECT_EQ(AudioSystemPlaySound(system.get(), -1, sound, true, &h), kAudioOk);
    EXPECT_EQ(AudioChannelSetFrequency(h, c.frequency), kAudioOk);
    EXPECT_EQ(AudioChannelSetPosition(h, c.startFrame, kTimeUnitSamples), kAudioOk);
    EXPECT_EQ(AudioChannelSetPaused(h, false), kAudioOk);
    AudioChannel* channel = nullptr;
    EXPECT_EQ(AudioCheckChannel(h, &channel), kAudioOk);
    return channel;
  }
  PlaybackSystem real_;
  PlaybackSystem emulated_;
};

TEST_P(VirtualTime, AVirtualChannelIsWhereARealOneIsAfterEveryBlock) {
  PlaybackOptions options;
  real_.Init(options);
  options.voices = 0;  // every channel on an emulated voice
  emulated_.Init(options);
  AudioChannel* real = Start(real_);
  AudioChannel* virtualOne = Start(emulated_);
  ASSERT_NE(real, nullptr);
  ASSERT_NE(virtualOne, nullptr);
  ASSERT_FALSE(real->voice->emulated);
  ASSERT_TRUE(virtualOne->voice->emulated);
  for (int block = 1; block <= 12; ++block) {
    SCOPED_TRACE(block);
    real_.MixBlock();
    emulated_.MixBlock();
    if (real->voice == nullptr || virtualOne->voice == nullptr) {
      // Both ended (and were stopped by the update) in the same block.
      EXPECT_EQ(real->voice, nullptr);
      EXPECT_EQ(virtualOne->voice, nullptr);
      break;
    }
    uint32_t frame = 0;
    ASSERT_EQ(virtualOne->GetPosition(&frame, kTimeUnitSamples), kAudioOk);  // catches up with the clock
    EXPECT_EQ(virtualOne->voice->position, real->voice->position);
    EXPECT_EQ(virtualOne->voice->backwards, real->voice->backwards);
    EXPECT_EQ(virtualOne->voice->loopCount, real->voice->loopCount);
    EXPECT_EQ(virtualOne->voice->finished, real->voice->finished);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Travel, VirtualTime,
    ::testing::Values(TimeCase{"OneShotThatEnds", kModeLoopOff, 0, -1, 48000.0f * 1.37f, 0},
                      TimeCase{"EndlessLoop", kModeLoopNormal, 1000, -1, 48000.0f * 1.37f, 0},
                      TimeCase{"EndlessLoopOfTheWholeSound", kModeLoopNormal, 0, -1, 48000.0f * 2.91f, 0},
                      TimeCase{"TwoMoreLoops", kModeLoopNormal, 1000, 2, 48000.0f * 1.11f, 0},
                      TimeCase{"BackAndForth", kModeLoopBidi, 1000, -1, 48000.0f * 1.23f, 0},
                      TimeCase{"BackAndForthTwice", kModeLoopBidi, 1000, 2, 48000.0f * 0.97f, 0},
                      TimeCase{"BackwardsToTheStart", kModeLoopOff, 0, -1, -48000.0f * 0.61f, 4500},
                      TimeCase{"BackwardsRoundALoop", kModeLoopNormal, 1000, -1, -48000.0f * 1.73f, 3000},
                      TimeCase{"StepsLongerThanTheLoop", kModeLoopNormal, 3990, -1, 48000.0f * 13.3f, 0}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::virtual_time_tests
