/*
 * Drives the mix callback of an audio output directly, on the silent output, and checks what one
 * call does to the buffer, the block counter and the clocks. Start configures and initialises the
 * system, and tests with a software mixer put a generator, or a broken head, in its graph. Each
 * call asks for some number of frames, which the callback gathers in reads of at most one block.
 * Samples, read counts and clock values are then compared with what that split implies.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "OutputTestGraph.h"
#include "audio/engine/mix/SampleConversion.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/BuiltinPlugins.h"

namespace orrery::audio_output_mix_tests {
namespace {

class AudioOutputMixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the system exists and compared after its release, so each test also checks that
    // the engine pool returns to its earlier size.
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    ASSERT_EQ(AudioSystem::Create(&system_), kAudioOk);
  }
  void TearDown() override {
    // The test graph lets go of the system before the release below ends it.
    graph_.Detach();
    EXPECT_EQ(system_->Release(), kAudioOk);
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  // A system on the silent output (which mixes only when updated).
  void Start(int32_t format, uint32_t blockLength, uint32_t flags = kAudioInitStreamsInUpdate) {
    // Format, block size and output type are all chosen before Init. The rate of 48000 matters to
    // the mix time test, whose 480 frames have to last exactly 10 ms.
    ASSERT_EQ(system_->SetSoftwareFormat(48000, format, 0, 0, 1), kAudioOk);
    ASSERT_EQ(system_->SetDspBufferSize(blockLength, 4), kAudioOk);
    ASSERT_EQ(system_->SetOutput(kOutputTypeSilent), kAudioOk);
    ASSERT_EQ(system_->Init(4, flags, nullptr), kAudioOk);
    // Attaching needs the head unit, which does not exist when software mixing is turned off.
    if ((flags & kAudioInitNoSoftwareMixing) == 0) graph_.Attach(system_);
  }
  AudioOutputState* State() { return &system_->GetOutput()->state; }

  uint64_t poolBefore_ = 0;
  AudioSystem* system_ = nullptr;
  OutputGraph graph_;
};

TEST_F(AudioOutputMixTest, ADeviceAskingForMoreThanABlockGetsItFromSeveralReadsInOneCall) {
  Start(kSampleFormatPcm16, 256);
  GeneratorUnit unit;
  unit.ramp = true;
  graph_.AddGenerator(&unit);
  const uint32_t counterBefore = system_->GetOutput()->mixCounter;
  // Filled with a pattern, so a sample the call fails to write does not pass as silence.
  std::vector<int16_t> out(1000 * 2, 0x5555);
  ASSERT_EQ(State()->mix(State(), out.data(), 1000), kAudioOk);
  // 256 + 256 + 256 + 232 frames: four reads, each a tick of its own.
  EXPECT_EQ(unit.reads, 4);
  EXPECT_EQ(system_->GetOutput()->mixCounter, counterBefore + 4);
  for (uint32_t f = 0; f < 1000; ++f) {
    for (int32_t c = 0; c < 2; ++c) {
      // The expected value goes through the same conversion as the mix. The comparison therefore
      // tests which frame lands where, including across the joins at 256, 512 and 768, and not how
      // the conversion rounds.
      const float expected = static_cast<float>(unit.Sample(f, c));
      int16_t converted = 0;
      ConvertSamples(&converted, &expected, kSampleFormatPcm16, kSampleFormatFloat, 1, 1, 1, 1.0f);
      ASSERT_EQ(out[f * 2 + static_cast<uint32_t>(c)], converted) << "frame " << f << " channel " << c;
    }
  }
  // The high word starts at 9 so that its 0 has to be written. The low word counts delivered
  // frames: 1000, not the 1024 of four full blocks.
  uint32_t high = 9, low = 0;
  system_->GetDspClock(&high, &low);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(low, 1000u);
}

TEST_F(AudioOutputMixTest, FloatMixHandsTheGraphsSamplesOverUnchanged) {
  Start(kSampleFormatFloat, 300);
  GeneratorUnit unit;
  graph_.AddGenerator(&unit);
  std::vector<float> out(700 * 2);
  ASSERT_EQ(State()->mix(State(), out.data(), 700), kAudioOk);
  // 300 + 300 + 100 frames. With float on both sides no conversion comes between, so the samples
  // are compared exactly.
  EXPECT_EQ(unit.reads, 3);
  for (uint32_t f = 0; f < 700; ++f)
    for (int32_t c = 0; c < 2; ++c)
      ASSERT_EQ(out[f * 2 + static_cast<uint32_t>(c)], static_cast<float>(unit.Sample(f, c))) << f;
}

TEST_F(AudioOutputMixTest, TheSampleClockCarriesIntoItsHighWord) {
  Start(kSampleFormatPcm16, 256);
  GeneratorUnit unit;
  graph_.AddGenerator(&unit);
  // 256 frames below the wrap. The first block brings the low word to exactly 0 and carries into
  // the high word, and the second adds 0x100.
  system_->SetDspClock(0xFFFFFF00u);
  std::vector<int16_t> out(512 * 2);
  ASSERT_EQ(State()->mix(State(), out.data(), 512), kAudioOk);
  uint32_t high = 0, low = 0;
  system_->GetDspClock(&high, &low);
  EXPECT_EQ(high, 1u);
  EXPECT_EQ(low, 0x100u);
}

TEST_F(AudioOutputMixTest, TheEngineWideMixTimeAdvancesByOneBlockPerMix) {
  Start(kSampleFormatPcm16, 480);
  GeneratorUnit unit;
  graph_.AddGenerator(&unit);
  // The counter belongs to the whole process and other tests advance it too, so only the
  // difference means anything.
  const uint64_t before = GetAudioEngineGlobals().mixTimeMs.load();
  std::vector<int16_t> out(480 * 2);
  ASSERT_EQ(State()->mix(State(), out.data(), 480), kAudioOk);
  // 480 frames at 48 kHz: 10 ms in 32.32 fixed point.
  EXPECT_EQ(GetAudioEngineGlobals().mixTimeMs.load() - before, 10ull << 32);
}

TEST_F(AudioOutputMixTest, MissingDestinationFramesOrHeadAreRefused) {
  Start(kSampleFormatPcm16, 256, kAudioInitStreamsInUpdate | kAudioInitNoSoftwareMixing);
  int16_t out[4] = {};
  EXPECT_EQ(State()->mix(State(), nullptr, 2), kAudioInvalidArgument);
  EXPECT_EQ(State()->mix(State(), out, 0), kAudioInvalidArgument);
  EXPECT_EQ(State()->mix(nullptr, out, 2), kAudioInvalidArgument);
  // No software mixer, no head unit.
  EXPECT_EQ(State()->mix(State(), out, 2), kAudioInvalidArgument);
}

TEST_F(AudioOutputMixTest, AGraphThatDeliversNothingLeavesSilenceAndEndsTheCall) {
  Start(kSampleFormatPcm16, 256);
  DspNode* head = nullptr;
  ASSERT_EQ(system_->GetDspHead(&head), kAudioOk);
  // A head out of its graph: every read fails.
  DspGraph* graph = head->graph;
  head->graph = nullptr;
  std::vector<int16_t> out(300 * 2, 0x1234);
  const AudioResult result = State()->mix(State(), out.data(), 300);
  // Put back before the first assertion, because a failing ASSERT leaves the test at once and
  // TearDown would then meet a head without its graph.
  head->graph = graph;
  ASSERT_EQ(result, kAudioOk);
  // All 300 frames must be cleared, beyond the 256 of the first failed read. The call still
  // reports success, but the clock below stays at 0 since nothing was delivered.
  for (int16_t s : out) ASSERT_EQ(s, 0);
  uint32_t low = 7;
  system_->GetDspClock(nullptr, &low);
  EXPECT_EQ(low, 0u);
}

}  // namespace
}  // namespace orrery::audio_output_mix_tests
