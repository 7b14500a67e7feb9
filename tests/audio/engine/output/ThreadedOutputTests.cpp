#include "audio/engine/output/ThreadedOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery::threaded_output_tests {
namespace {

struct PeriodCase {
  const char* name;
  uint32_t blockLength;
  int32_t rate;
  uint32_t periodMs;
};

class MixerThreadPeriod : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(MixerThreadPeriod, FollowsTheBlocksDuration) {
  EXPECT_EQ(MixerThreadPeriodMs(GetParam().blockLength, GetParam().rate), GetParam().periodMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MixerThreadPeriod,
    ::testing::Values(PeriodCase{"LongBlock1024At48k", 1024, 48000, 10},    // 21.3 ms
                    PeriodCase{"ExactlyTheLongLimit", 960, 48000, 10},    // 20 ms
                    PeriodCase{"LongBlockAt8k", 1024, 8000, 10},          // 128 ms
                    PeriodCase{"TenMsBlock", 480, 48000, 5},              // half of 10 ms
                    PeriodCase{"Block256At48k", 256, 48000, 2},           // half of 5.3 ms, truncated
                    PeriodCase{"Block256At44k", 256, 44100, 2},           // half of 5.8 ms
                    PeriodCase{"ShortBlockAtLeastOneMs", 64, 48000, 1},   // half of 1.3 ms
                    PeriodCase{"NoRate", 1024, 0, 0}),
    [](const ::testing::TestParamInfo<PeriodCase>& info) { return std::string(info.param.name); });

// A polled test output whose position callback counts the feeds that ran.
std::atomic<int> gFeeds{0};
AudioResult CountFeeds(AudioOutputState*, uint32_t* position) {
  gFeeds.fetch_add(1);
  *position = 0;
  return kAudioOk;
}
AudioResult OneDriver(AudioOutputState*, int32_t* count) {
  *count = 1;
  return kAudioOk;
}
constexpr int32_t kCountingOutputType = 91;

// Waits (without a deadline of its own: ctest's timeout ends a hung run)
// until the mixer thread has run at least n feeds.
void WaitForFeeds(int n) {
  while (gFeeds.load() < n) SleepMs(1);
}

class ThreadedOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gFeeds = 0;
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    ASSERT_EQ(AudioSystem::Create(&system_), kAudioOk);
    PluginRegistry* registry = nullptr;
    ASSERT_EQ(system_->GetPluginRegistry(&registry), kAudioOk);
    AudioOutputDescription d;
    d.name = "counting feed";
    d.typeId = kCountingOutputType;
    d.polling = 1;
    d.getDriverCount = OneDriver;
    d.getPosition = CountFeeds;
    ASSERT_EQ(registry->RegisterOutput(&d, nullptr), kAudioOk);
    ASSERT_EQ(system_->SetOutput(kCountingOutputType), kAudioOk);
    ASSERT_EQ(system_->SetDspBufferSize(256, 4), kAudioOk);
  }
  void TearDown() override {
    EXPECT_EQ(system_->Release(), kAudioOk);
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  PollingOutput* Output() const { return static_cast<PollingOutput*>(system_->GetOutput()); }
  uint64_t poolBefore_ = 0;
  AudioSystem* system_ = nullptr;
};

TEST_F(ThreadedOutputTest, APolledOutputIsFedPeriodicallyByTheEnginesThread) {
  ASSERT_EQ(system_->Init(2, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  EXPECT_FALSE(Output()->IsEventDriven());
  EXPECT_EQ(Output()->GetWakeSemaphore(), nullptr);
  EXPECT_EQ(Output()->GetPeriodMs(), MixerThreadPeriodMs(256, 48000));
  EXPECT_TRUE(Output()->IsThreadRunning());
  // Feeds run with no update asked for.
  WaitForFeeds(3);
  ASSERT_EQ(system_->Close(false), kAudioOk);
}

TEST_F(ThreadedOutputTest, UnderTheOncePerUpdateFlagEachUpdateRunsOneFeed) {
  ASSERT_EQ(system_->Init(2, kAudioInitStreamsInUpdate | kAudioInitMixerOncePerUpdate, nullptr), kAudioOk);
  PollingOutput* output = Output();
  EXPECT_TRUE(output->IsEventDriven());
  EXPECT_NE(output->GetWakeSemaphore(), nullptr);
  EXPECT_GT(output->GetExtraMemoryUsed(), 0u);
  EXPECT_EQ(output->GetPeriodMs(), 0u);
  EXPECT_EQ(gFeeds.load(), 0);
  ASSERT_EQ(system_->Update(), kAudioOk);
  WaitForFeeds(1);
  ASSERT_EQ(system_->Update(), kAudioOk);
  ASSERT_EQ(system_->Update(), kAudioOk);
  WaitForFeeds(3);
  // Each wake is one pass: the thread waits for the next, and stopping it
  // returns only once the pass it is in has returned.
  ASSERT_EQ(output->StopEngineSide(), kAudioOk);
  const int feeds = gFeeds.load();
  EXPECT_GE(feeds, 3);
  EXPECT_FALSE(output->IsThreadRunning());
  EXPECT_EQ(output->GetWakeSemaphore(), nullptr);
  ASSERT_EQ(system_->Update(), kAudioOk);  // a stopped thread is not woken
  EXPECT_EQ(gFeeds.load(), feeds);
  ASSERT_EQ(system_->Close(false), kAudioOk);
}

TEST_F(ThreadedOutputTest, CloseStopsTheThread) {
  ASSERT_EQ(system_->Init(2, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  PollingOutput* output = Output();
  ASSERT_EQ(system_->Close(true), kAudioOk);  // the output instance is kept
  EXPECT_FALSE(output->IsThreadRunning());
  EXPECT_FALSE(output->started);
}

// A polled output whose lock answers with more bytes than the feed asked
// for: the feed must not mix past the block it asked for.
std::atomic<uint32_t> gPosition{0};
std::atomic<int> gUnlocks{0};
alignas(16) uint8_t gRegion[1 << 16];
AudioResult FixedPosition(AudioOutputState*, uint32_t* position) {
  *position = gPosition.load();
  return kAudioOk;
}
AudioResult OversizedLock(AudioOutputState*, uint32_t, uint32_t length, void** first, void** second,
                          uint32_t* firstBytes, uint32_t* secondBytes) {
  *first = gRegion;
  *second = nullptr;
  *firstBytes = length * 2;
  *secondBytes = 0;
  return kAudioOk;
}
AudioResult CountUnlocks(AudioOutputState*, void*, void*, uint32_t, uint32_t) {
  gUnlocks.fetch_add(1);
  return kAudioOk;
}

TEST(BlockFeedRefusals, ARegionLargerThanTheBlockAskedForIsRefusedAndUnlocked) {
  gPosition = 0;
  gUnlocks = 0;
  AudioSystem* system = nullptr;
  ASSERT_EQ(AudioSystem::Create(&system), kAudioOk);
  PluginRegistry* registry = nullptr;
  ASSERT_EQ(system->GetPluginRegistry(&registry), kAudioOk);
  AudioOutputDescription d;
  d.name = "oversized lock";
  d.typeId = kCountingOutputType + 2;
  d.polling = 1;
  d.getDriverCount = OneDriver;
  d.getPosition = FixedPosition;
  d.lock = OversizedLock;
  d.unlock = CountUnlocks;
  ASSERT_EQ(registry->RegisterOutput(&d, nullptr), kAudioOk);
  ASSERT_EQ(system->SetOutput(kCountingOutputType + 2), kAudioOk);
  ASSERT_EQ(system->SetDspBufferSize(256, 4), kAudioOk);
  // Fed only by hand: the thread runs once per update, and no update comes.
  ASSERT_EQ(system->Init(2, kAudioInitStreamsInUpdate | kAudioInitMixerOncePerUpdate, nullptr), kAudioOk);
  auto* output = static_cast<PollingOutput*>(system->GetOutput());
  std::memset(gRegion, 0x5A, sizeof gRegion);
  gPosition = 300;  // block 0 played
  EXPECT_EQ(output->Feed(), kAudioInvalidArgument);
  EXPECT_EQ(gUnlocks.load(), 1);
  EXPECT_EQ(output->writeBlock, 0u);  // the block is asked for again next time
  uint32_t low = 1;
  system->GetDspClock(nullptr, &low);
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(gRegion[0], 0x5A);  // nothing mixed into it
  ASSERT_EQ(output->StopEngineSide(), kAudioOk);
  EXPECT_EQ(system->Release(), kAudioOk);
}

// What the system still held when its output was stopped.
std::atomic<int> gStops{0};
std::atomic<bool> gGraphAtStop{false};
std::atomic<bool> gGroupAtStop{false};
AudioResult RecordStop(AudioOutputState* state) {
  AudioSystem* system = state->output->system;
  AudioChannelGroup* group = nullptr;
  DspNode* head = nullptr;
  gGroupAtStop = system->GetMasterChannelGroup(&group) == kAudioOk && group != nullptr;
  gGraphAtStop = system->GetDspHead(&head) == kAudioOk && system->GetDspGraph() != nullptr;
  gStops.fetch_add(1);
  return kAudioOk;
}
AudioResult NothingToUpdate(AudioOutputState*) { return kAudioOk; }

TEST(ThreadedOutputClose, TheOutputStopsBeforeTheSystemTakesDownWhatItsThreadReads) {
  gStops = 0;
  AudioSystem* system = nullptr;
  ASSERT_EQ(AudioSystem::Create(&system), kAudioOk);
  PluginRegistry* registry = nullptr;
  ASSERT_EQ(system->GetPluginRegistry(&registry), kAudioOk);
  AudioOutputDescription d;
  d.name = "threaded, stop recorded";
  d.typeId = kCountingOutputType + 1;
  d.engineMixerThread = 1;
  d.getDriverCount = OneDriver;
  d.update = NothingToUpdate;
  d.stop = RecordStop;
  ASSERT_EQ(registry->RegisterOutput(&d, nullptr), kAudioOk);
  ASSERT_EQ(system->SetOutput(kCountingOutputType + 1), kAudioOk);
  ASSERT_EQ(system->Init(2, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  auto* output = static_cast<ThreadedOutput*>(system->GetOutput());
  EXPECT_TRUE(output->IsThreadRunning());
  ASSERT_EQ(system->Close(true), kAudioOk);
  EXPECT_FALSE(output->IsThreadRunning());
  EXPECT_EQ(gStops.load(), 1);
  EXPECT_TRUE(gGroupAtStop.load());
  EXPECT_TRUE(gGraphAtStop.load());
  EXPECT_EQ(system->Release(), kAudioOk);
}

}  // namespace
}  // namespace orrery::threaded_output_tests
