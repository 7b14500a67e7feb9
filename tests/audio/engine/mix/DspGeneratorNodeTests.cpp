// The generator node over a unit of the test's own: playing backwards with
// the same step and a reported position that wraps at the loop start, the
// nearest kernel for a whole step whatever the resampler mode, start and
// stop times that cut the block at the exact sample, and the end of the
// unit's data played out of the ring, then silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../channel/PlaybackHarness.h"
#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/mix/DspGeneratorNode.h"

namespace orrery::dsp_generator_node_tests {
namespace {

using testing::PlaybackOptions;
using testing::PlaybackSystem;

// A stereo ramp: frame i carries i / 4096 on both channels; after `frames`
// frames it writes zeros and reports the end of its data.
struct RampUnit {
  uint64_t next = 0;
  uint64_t frames = ~0ull;
};

AudioResult RampRead(DspNode* node, float*, float* out, uint32_t length, int32_t, int32_t channels) {
  RampUnit* u = static_cast<RampUnit*>(node->description.userData);
  bool ended = false;
  for (uint32_t f = 0; f < length; ++f) {
    const uint64_t i = u->next + f;
    const float v = i < u->frames ? static_cast<float>(i) / 4096.0f : 0.0f;
    ended = ended || i >= u->frames;
    for (int32_t c = 0; c < channels; ++c) out[static_cast<size_t>(f) * channels + c] = v;
  }
  u->next += length;
  return ended ? kAudioEndOfData : kAudioOk;
}

AudioResult RampSetPosition(DspNode* node, uint32_t position) {
  static_cast<RampUnit*>(node->description.userData)->next = position;
  return kAudioOk;
}

class GeneratorNode : public ::testing::Test {
 protected:
  void SetUp() override { poolBefore_ = GetEnginePool().GetCurrentBytes(); }
  void TearDown() override {
    if (generator_ != nullptr) generator_->Release();
    system_.Release();
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  void Make(int32_t resampler = 1) {
    system_.Init(PlaybackOptions{4, resampler});
    DspDescription d;
    d.channels = 2;
    d.read = &RampRead;
    d.setPosition = &RampSetPosition;
    d.userData = &unit_;
    ASSERT_EQ(DspGeneratorNode::Create(system_.get(), d, &generator_), kAudioOk);
  }
  // One block straight from the node's read, then the clock moves on.
  std::vector<float> Block() {
    std::vector<float> out(testing::kPlaybackBlock * 2);
    generator_->Read(out.data(), testing::kPlaybackBlock, 2);
    system_->AdvanceDspClock(testing::kPlaybackBlock);
    return out;
  }
  uint64_t Clock() {
    uint32_t high = 0;
    uint32_t low = 0;
    system_->GetDspClock(&high, &low);
    return (static_cast<uint64_t>(high) << 32) | low;
  }
  PlaybackSystem system_;
  RampUnit unit_;
  DspGeneratorNode* generator_ = nullptr;
  uint64_t poolBefore_ = 0;
};

TEST_F(GeneratorNode, ANewNodeIsFinishedUntilItIsToldToPlay) {
  Make();
  EXPECT_TRUE(generator_->IsFinished());
  const std::vector<float> silent = Block();
  EXPECT_EQ(silent[2000], 0.0f);
  ASSERT_EQ(generator_->SetFrequency(48000.0f), kAudioOk);
  ASSERT_EQ(generator_->SetPlaying(false, false), kAudioOk);
  EXPECT_FALSE(generator_->IsFinished());
  const std::vector<float> out = Block();
  for (size_t f = 0; f < testing::kPlaybackBlock; ++f) ASSERT_EQ(out[f * 2], static_cast<float>(f) / 4096.0f) << f;
}

TEST_F(GeneratorNode, AWholeStepUsesTheNearestKernelWhateverTheMode) {
  Make(3);
  ASSERT_EQ(generator_->SetFrequency(48000.0f), kAudioOk);
  ASSERT_EQ(generator_->SetPlaying(false, false), kAudioOk);
  Block();
  EXPECT_EQ(generator_->LastKernel(), kResampleNearest);
  ASSERT_EQ(generator_->SetFrequency(36000.0f), kAudioOk);
  const std::vector<float> out = Block();
  EXPECT_EQ(generator_->LastKernel(), kResampleWindowed);
  // Three quarters of a frame per output frame, continuing from frame 1024.
  EXPECT_NEAR(out[400 * 2], (1024.0f + 0.75f * 400.0f) / 4096.0f, 1e-4);
}

TEST_F(GeneratorNode, ANegativeFrequencyKeepsTheStepAndItsPositionWrapsAtTheLoopStart) {
  Make();
  ASSERT_EQ(generator_->SetFrequency(24000.0f), kAudioOk);
  const uint64_t forward = generator_->Step();
  ASSERT_EQ(generator_->SetFrequency(-24000.0f), kAudioOk);
  EXPECT_EQ(generator_->Step(), forward);
  generator_->sourceLength = 5000;
  generator_->loopEnabled = true;
  generator_->Schedule().flags = kScheduleLooping;
  generator_->Schedule().loopStart = 100;
  generator_->Schedule().loopLength = 1000;
  ASSERT_EQ(generator_->SetPosition(700), kAudioOk);
  ASSERT_EQ(generator_->SetPlaying(false, false), kAudioOk);
  Block();  // 512 source frames back: 188
  EXPECT_EQ(generator_->SourcePosition() >> 32, 188u);
  Block();  // past the loop start: wraps by the loop's length
  EXPECT_EQ(generator_->SourcePosition() >> 32, 188u - 512u + 1000u);
}

TEST_F(GeneratorNode, StartAndStopTimesCutTheBlockAtTheExactSample) {
  Make();
  ASSERT_EQ(generator_->SetFrequency(48000.0f), kAudioOk);
  const uint64_t now = Clock();
  generator_->Schedule().startClock = now + 100;
  generator_->Schedule().stopClock = now + 1024 + 300;
  ASSERT_EQ(generator_->SetPlaying(false, false), kAudioOk);
  const std::vector<float> first = Block();
  for (size_t f = 0; f < 100; ++f) ASSERT_EQ(first[f * 2], 0.0f) << f;
  for (size_t f = 100; f < testing::kPlaybackBlock; ++f) {
    ASSERT_EQ(first[f * 2 + 1], static_cast<float>(f - 100) / 4096.0f) << f;
  }
  generator_->Schedule().startClock = 0;
  const std::vector<float> second = Block();
  for (size_t f = 0; f < 300; ++f) ASSERT_EQ(second[f * 2], static_cast<float>(924 + f) / 4096.0f) << f;
  for (size_t f = 300; f < testing::kPlaybackBlock; ++f) ASSERT_EQ(second[f * 2], 0.0f) << f;
  EXPECT_TRUE(generator_->IsFinished());
}

TEST_F(GeneratorNode, TheEndOfTheUnitsDataPlaysOutTheRingThenSilence) {
  Make();
  unit_.frames = 1500;
  ASSERT_EQ(generator_->SetFrequency(48000.0f), kAudioOk);
  ASSERT_EQ(generator_->SetPlaying(false, false), kAudioOk);
  std::vector<float> all;
  for (int b = 0; b < 4; ++b) {
    const std::vector<float> out = Block();
    all.insert(all.end(), out.begin(), out.end());
    if (b == 0) {
      EXPECT_FALSE(generator_->IsFinished());
    }
  }
  EXPECT_TRUE(generator_->IsFinished());
  for (size_t f = 0; f < all.size() / 2; ++f) {
    const float expected = f < 1500 ? static_cast<float>(f) / 4096.0f : 0.0f;
    ASSERT_EQ(all[f * 2], expected) << f;
  }
}

TEST_F(GeneratorNode, PlaysThroughTheGraphIntoTheMix) {
  Make();
  ASSERT_EQ(generator_->SetFrequency(48000.0f), kAudioOk);
  ASSERT_EQ(generator_->SetPlaying(false, false), kAudioOk);
  AudioChannelGroup* master = nullptr;
  ASSERT_EQ(AudioSystemGetMasterChannelGroup(system_.get(), &master), kAudioOk);
  ASSERT_EQ(master->unit->Connect(generator_->Node(), false, nullptr, nullptr, true), kAudioOk);
  system_.MixBlocks(2);
  for (size_t f = 0; f < 2048; f += 97) ASSERT_EQ(system_.At(f, 1), static_cast<float>(f) / 4096.0f) << f;
}

}  // namespace
}  // namespace orrery::dsp_generator_node_tests
