/*
 * Tests the built-in outputs: the silent one, the clocked silent one with its ring buffer, and the
 * WAV writer. Some tests create an instance through the plugin registry and call its description's
 * functions directly, with Init and Close supplied by the fixture; others select an output on the
 * system and run it through Update or Feed. The block feed tests replace the engine's microsecond
 * clock with gNowUs, so the play position, and with it the blocks to mix, follows from the time a
 * test sets.
 */
#include "audio/engine/output/BuiltinOutputs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "OutputTestGraph.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/mix/SampleConversion.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/output/ThreadedOutput.h"
#include "audio/engine/plugin/BuiltinPlugins.h"

namespace orrery::builtin_outputs_tests {
namespace {

// Stands in for the microsecond clock through TestNow. It is atomic so that another thread can
// read it while a test changes it.
std::atomic<uint64_t> gNowUs{0};
uint64_t TestNow() { return gNowUs.load(); }

class BuiltinOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    ASSERT_EQ(AudioSystem::Create(&system_), kAudioOk);
  }
  void TearDown() override {
    graph_.Detach();
    EXPECT_EQ(system_->Release(), kAudioOk);
    // The time source is set outside any one system, so it is reset here for the tests that
    // follow. That comes after the release, when this system no longer runs on it.
    SetAudioMicrosecondSource(nullptr);
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  // An instance of a built-in output made by the system's registry, not
  // selected by the system.
  AudioOutput* Instance(const AudioOutputDescription* d) {
    // EXPECT is used because ASSERT cannot return from a function with a result. The caller owns
    // the instance and has to end it with Close, or with DestroyOutputInstance if it was never
    // initialised.
    PluginRegistry* registry = nullptr;
    EXPECT_EQ(system_->GetPluginRegistry(&registry), kAudioOk);
    AudioOutput* output = nullptr;
    EXPECT_EQ(registry->CreateOutputInstance(d, &output), kAudioOk);
    return output;
  }
  static AudioResult InitOutput(AudioOutput* output, int32_t channels, int32_t format, int32_t blockLength,
                                int32_t blockCount, void* data = nullptr) {
    // The init callback takes rate, format and speaker mode by pointer. They point at locals here,
    // so anything it writes back is dropped and a test sees only the result code.
    int32_t rate = 48000;
    int32_t mode = 2;
    return output->description.init(&output->state, 0, 0, &rate, channels, &format, &mode, blockLength, blockCount, 0,
                                    0, data);
  }
  static void Close(AudioOutput* output) {
    // Closing comes first, as the instance must still exist for it. The refusal tests call this
    // after a failed init too, so closeOld has to cope with an output that never got its buffers.
    output->description.closeOld(&output->state);
    DestroyOutputInstance(output);
  }

  uint64_t poolBefore_ = 0;
  AudioSystem* system_ = nullptr;
  OutputGraph graph_;
};

// Offsets and lengths are in bytes and refer to the 1600-byte ring that the test below sets up.
struct RingCase {
  const char* name;
  uint32_t offset;
  uint32_t length;
  uint32_t firstAt;
  uint32_t firstBytes;
  uint32_t secondBytes;  // the second region, when any, starts at the ring's start
};

// The shared fixture is already a test class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class ClockedRingLock : public BuiltinOutputsTest, public ::testing::WithParamInterface<RingCase> {};

TEST_P(ClockedRingLock, HandsOutOneOrTwoRegionsOfTheRing) {
  AudioOutput* output = Instance(GetClockedSilentOutputDescription());
  ASSERT_NE(output, nullptr);
  // 100 frames x 4 blocks of 16-bit stereo: a ring of 1600 bytes.
  ASSERT_EQ(InitOutput(output, 2, kSampleFormatPcm16, 100, 4), kAudioOk);
  auto* fields = static_cast<ClockedSilentOutputFields*>(output->state.pluginData);
  // 100 frames * 4 blocks * 2 channels * 2 bytes.
  ASSERT_EQ(fields->ringBytes, 1600u);
  const RingCase& c = GetParam();
  void* first = nullptr;
  // Neither null nor a usable address, and the size below starts at 9, so a lock with a single
  // region has to clear both itself.
  void* second = reinterpret_cast<void*>(1);
  uint32_t firstBytes = 0, secondBytes = 9;
  ASSERT_EQ(output->description.lock(&output->state, c.offset, c.length, &first, &second, &firstBytes, &secondBytes),
            kAudioOk);
  // The start is taken modulo the ring: offset 1700 gives byte 100. A region reaching the end is
  // split there, so 300 bytes from 1500 become 100 at 1500 and 200 at the ring's start. Ending
  // exactly at the end, as 1200 + 400 does, leaves no second region.
  EXPECT_EQ(first, fields->ring + c.firstAt);
  EXPECT_EQ(firstBytes, c.firstBytes);
  EXPECT_EQ(secondBytes, c.secondBytes);
  EXPECT_EQ(second, c.secondBytes != 0 ? static_cast<void*>(fields->ring) : nullptr);
  Close(output);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockedRingLock,
                         ::testing::Values(RingCase{"HundredBeforeTheEndForThreeHundred", 1500, 300, 1500, 100, 200},
                                         RingCase{"AtTheStart", 0, 400, 0, 400, 0},
                                         RingCase{"EndingExactlyAtTheEnd", 1200, 400, 1200, 400, 0},
                                         RingCase{"OffsetPastTheRingWraps", 1700, 200, 100, 200, 0},
                                         RingCase{"TheWholeRingFromItsMiddle", 800, 1600, 800, 800, 800}),
                         [](const ::testing::TestParamInfo<RingCase>& info) { return std::string(info.param.name); });

TEST_F(BuiltinOutputsTest, ARingLockLongerThanTheRingOrBeforeInitIsRefused) {
  AudioOutput* output = Instance(GetClockedSilentOutputDescription());
  void* first = nullptr;
  void* second = nullptr;
  uint32_t a = 0, b = 0;
  EXPECT_EQ(output->description.lock(&output->state, 0, 10, &first, &second, &a, &b), kAudioNotInitialised);
  ASSERT_EQ(InitOutput(output, 2, kSampleFormatPcm16, 100, 4), kAudioOk);
  // One byte more than the ring holds. The full 1600 are allowed, as the case starting from the
  // middle shows.
  EXPECT_EQ(output->description.lock(&output->state, 0, 1601, &first, &second, &a, &b), kAudioInvalidArgument);
  EXPECT_EQ(output->description.lock(&output->state, 0, 10, nullptr, &second, &a, &b), kAudioInvalidArgument);
  Close(output);
}

struct LayoutCase {
  const char* name;
  int32_t channels;
  int32_t format;
  int32_t blockLength;
  int32_t blockCount;
  AudioResult expected;
};

class OutputLayoutRefusals : public BuiltinOutputsTest, public ::testing::WithParamInterface<LayoutCase> {};

// Runs each bad layout against all three outputs, since they must agree on the result code.
TEST_P(OutputLayoutRefusals, AreAnsweredBeforeAnyBufferIsSized) {
  const AudioOutputDescription* kinds[] = {GetSilentOutputDescription(), GetClockedSilentOutputDescription(),
                                           GetWavWriterOutputDescription()};
  const LayoutCase& c = GetParam();
  for (const AudioOutputDescription* d : kinds) {
    AudioOutput* output = Instance(d);
    // Read after the instance is made, so the comparison shows only what init itself takes and
    // keeps from the pool.
    const uint64_t before = GetEnginePool().GetCurrentBytes();
    EXPECT_EQ(InitOutput(output, c.channels, c.format, c.blockLength, c.blockCount), c.expected) << d->name;
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before) << d->name;
    Close(output);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputLayoutRefusals,
    ::testing::Values(LayoutCase{"SeventeenChannels", 17, kSampleFormatPcm16, 256, 4, kAudioInvalidArgument},
                    LayoutCase{"NoChannels", 0, kSampleFormatPcm16, 256, 4, kAudioInvalidArgument},
                    LayoutCase{"NegativeBlock", 2, kSampleFormatPcm16, -256, 4, kAudioInvalidArgument},
                    LayoutCase{"EmptyBlock", 2, kSampleFormatPcm16, 0, 4, kAudioInvalidArgument},
                    LayoutCase{"BlockAboveTheLimit", 2, kSampleFormatPcm16, kOutputMaxBlockLength + 1, 4,
                               kAudioInvalidArgument},
                    LayoutCase{"FormatAboveTheTable", 2, 13, 256, 4, kAudioUnsupported}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// None of these callbacks needs an initialised output: init is never called here, which is why the
// instances are destroyed without closeOld.
TEST_F(BuiltinOutputsTest, EachReportsOneDriverItsNameAndAddsTheCapsBits) {
  struct Expect {
    const AudioOutputDescription* d;
    int32_t type;
    int32_t polling;
  } kinds[] = {{GetClockedSilentOutputDescription(), 2, 1},
               {GetSilentOutputDescription(), 4, 0},
               {GetWavWriterOutputDescription(), 5, 0}};
  std::vector<std::string> names;
  for (const Expect& e : kinds) {
    AudioOutput* output = Instance(e.d);
    EXPECT_EQ(output->description.typeId, e.type);
    EXPECT_EQ(output->description.polling, e.polling);
    int32_t count = 0;
    ASSERT_EQ(output->description.getDriverCount(&output->state, &count), kAudioOk);
    EXPECT_EQ(count, 1);
    // Bits 0 and 8 lie outside 0xFC, so they show whether the callback adds to the caller's value
    // or replaces it: 0x101 | 0xFC = 0x1FD.
    uint32_t caps = 0x101;
    ASSERT_EQ(output->description.getDriverCapsOld(&output->state, 0, &caps), kAudioOk);
    EXPECT_EQ(caps, 0x1FDu);  // 0xFC added, the caller's bits kept
    char name[64];
    ASSERT_EQ(output->description.getDriverName(&output->state, 0, name, sizeof name), kAudioOk);
    names.push_back(name);
    // Filled without a terminator, so the callback has to write one within the four bytes, leaving
    // three characters of the name.
    char tiny[4] = {'x', 'x', 'x', 'x'};
    ASSERT_EQ(output->description.getDriverName(&output->state, 0, tiny, 4), kAudioOk);
    EXPECT_EQ(tiny[3], '\0');  // bounded by the caller's length
    EXPECT_EQ(std::string(tiny), names.back().substr(0, 3));
    DestroyOutputInstance(output);
  }
  // The two silent outputs share their driver name; the writer has its own.
  EXPECT_EQ(names[0], names[1]);
  EXPECT_NE(names[0], names[2]);
}

TEST_F(BuiltinOutputsTest, TheSilentOutputMixesOneBlockPerUpdate) {
  ASSERT_EQ(system_->SetDspBufferSize(300, 4), kAudioOk);
  ASSERT_EQ(system_->SetOutput(kOutputTypeSilent), kAudioOk);
  ASSERT_EQ(system_->Init(4, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  graph_.Attach(system_);
  GeneratorUnit unit;
  graph_.AddGenerator(&unit);
  ASSERT_EQ(system_->Update(), kAudioOk);
  ASSERT_EQ(system_->Update(), kAudioOk);
  EXPECT_EQ(unit.reads, 2);
  uint32_t low = 0;
  system_->GetDspClock(nullptr, &low);
  EXPECT_EQ(low, 600u);
  auto* fields = static_cast<SilentOutputFields*>(system_->GetOutput()->state.pluginData);
  const auto* last = static_cast<const int16_t*>(fields->mixBuffer);
  // The buffer holds only the latest block. Its frame 17 is frame 300 + 17 = 317 of the generator,
  // and index 17 * 2 + 1 is the right channel.
  const float expected = static_cast<float>(unit.Sample(300 + 17, 1));
  int16_t converted = 0;
  ConvertSamples(&converted, &expected, kSampleFormatPcm16, kSampleFormatFloat, 1, 1, 1, 1.0f);
  EXPECT_EQ(last[17 * 2 + 1], converted);
  // TearDown detaches again, so Detach has to accept a graph that is already detached.
  graph_.Detach();
}

// The block feed of the clocked silent output, driven by hand: the system is
// initialised with the once-per-update flag, so its mixer thread feeds only
// when the system updates, which the test does not do.
class BlockFeedTest : public BuiltinOutputsTest {
 protected:
  void StartFeed() {
    // Clock source and start time are set before Init, so the output starts counting from 0 and a
    // time in microseconds converts straight into a position at 48 samples per millisecond.
    SetAudioMicrosecondSource(&TestNow);
    gNowUs = 0;
    ASSERT_EQ(system_->SetDspBufferSize(256, 4), kAudioOk);
    ASSERT_EQ(system_->SetOutput(kOutputTypeClockedSilent), kAudioOk);
    ASSERT_EQ(system_->Init(4, kAudioInitStreamsInUpdate | kAudioInitMixerOncePerUpdate, nullptr), kAudioOk);
    graph_.Attach(system_);
    graph_.AddGenerator(&unit_);
    // The cast relies on the clocked silent output being a polling one, as its description says
    // with polling set to 1.
    output_ = static_cast<PollingOutput*>(system_->GetOutput());
    ASSERT_TRUE(output_->IsEventDriven());
  }
  // Uses the DSP clock as a count of mixed frames. The low word is enough for the few thousand
  // frames of these tests.
  uint32_t MixedFrames() const {
    uint32_t low = 0;
    system_->GetDspClock(nullptr, &low);
    return low;
  }
  GeneratorUnit unit_;
  PollingOutput* output_ = nullptr;
};

TEST_F(BlockFeedTest, MixesTheBlocksPlayedSinceTheLastFeedAndNothingWhenThePositionStayed) {
  StartFeed();
  struct Step {
    uint64_t us;
    uint32_t blocksMixed;
    uint32_t writeBlock;
  } steps[] = {
      {0, 0, 0},       // position 0: block 0 is playing, nothing written ahead of it
      {11000, 2, 2},   // 528 samples: blocks 0 and 1 played
      {11000, 0, 2},   // not moved: nothing
      {11900, 0, 2},   // 571 samples, still within block 2
      {22000, 2, 0},   // 1056 samples: block 0 of the next round
      {43000, 0, 0},   // 2064 samples: block 8, which is block 0 again
      {48000, 1, 1},   // 2304 samples: block 9
  };
  uint32_t frames = MixedFrames();
  for (const Step& s : steps) {
    gNowUs = s.us;
    ASSERT_EQ(output_->Feed(), kAudioOk);
    // Compares the growth since the previous step, not the total, so each row of the table stands
    // on its own count.
    EXPECT_EQ(MixedFrames() - frames, s.blocksMixed * 256u) << "at " << s.us << " us";
    EXPECT_EQ(output_->writeBlock, s.writeBlock) << "at " << s.us << " us";
    frames = MixedFrames();
  }
}

TEST_F(BlockFeedTest, EachBlockLandsAtItsOwnPlaceInTheRing) {
  StartFeed();
  unit_.ramp = true;
  gNowUs = 16000;  // 768 samples: blocks 0, 1 and 2 played
  ASSERT_EQ(output_->Feed(), kAudioOk);
  auto* fields = static_cast<ClockedSilentOutputFields*>(output_->state.pluginData);
  // 256 frames * 4 blocks * 4 bytes for a 16-bit stereo frame.
  ASSERT_EQ(fields->ringBytes, 256u * 4u * 4u);
  const auto* ring = reinterpret_cast<const int16_t*>(fields->ring);
  // The step of 31 does not divide 256, so each block is sampled at different offsets. Only the
  // left channel is read, at f * 2.
  for (uint32_t f = 0; f < 3 * 256; f += 31) {
    const float expected = static_cast<float>(unit_.Sample(f, 0));
    int16_t converted = 0;
    ConvertSamples(&converted, &expected, kSampleFormatPcm16, kSampleFormatFloat, 1, 1, 1, 1.0f);
    EXPECT_EQ(ring[f * 2], converted) << "frame " << f;
  }
  // The fourth block has not been written.
  EXPECT_EQ(ring[3 * 256 * 2 + 10], 0);
}

TEST_F(BlockFeedTest, AWriteBlockKeptAheadByExtraBlocksWritesBehindIt) {
  StartFeed();
  // Set after StartFeed, because output_ is null until then. Position 288 lies in block 1, so one
  // block of 256 frames is due and writeBlock goes from 0 to 1.
  output_->extraBlocks = 1;  // five blocks in the round, writing one behind
  gNowUs = 6000;             // 288 samples: block 1
  ASSERT_EQ(output_->Feed(), kAudioOk);
  EXPECT_EQ(output_->writeBlock, 1u);
  EXPECT_EQ(MixedFrames(), 256u);
}

}  // namespace
}  // namespace orrery::builtin_outputs_tests
