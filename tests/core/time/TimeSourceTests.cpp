#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/objects/RuntimePlayState.h"
#include "core/time/FrameRateLimit.h"
#include "core/time/HighResTimer.h"
#include "core/time/RealtimeClock.h"
#include "core/time/FakeRealtimeClock.h"

namespace time_source_tests {

using namespace orrery;

namespace {

TEST(FrameRateLimitRules, ChooseTheCpuLimitFromVSyncRefreshAndTarget) {
  struct Case {
    int32_t vSync;
    int32_t deviceLimit;
    bool fullScreen;
    int32_t rendererKind;
    float refresh;
    int32_t target;
    bool applies;
    float rate;
  };
  const Case cases[] = {
      {2, 0, true, 0, 75.0f, 0, true, 37.5f},     // the device does not sync: the CPU holds 75 / 2
      {2, 2, true, 0, 75.0f, 0, false, 37.5f},    // the device syncs twice itself
      {1, 0, true, 0, 0.0f, 0, true, 60.0f},      // a display without refresh rate counts as 60 Hz
      {0, 0, true, 0, 60.0f, 0, true, kNoFrameRateLimit},   // no target: no limit
      {0, 0, true, 0, 60.0f, -3, true, kNoFrameRateLimit},
      {0, 0, true, 0, 60.0f, 30, true, 30.0f},    // the scripts' target
      {0, 4, true, 0, 60.0f, 30, true, 30.0f},    // a sync count of 0 always limits on the CPU
      {0, 0, true, 0, 60.0f, 5000, true, kNoFrameRateLimit},  // above the maximum: no limit
      {1, 0, false, kRendererKindDirect3D9, 60.0f, 0, false, 60.0f},  // windowed Direct3D 9 syncs once
      {1, 0, true, kRendererKindDirect3D9, 60.0f, 0, true, 60.0f},
  };
  for (const Case& c : cases) {
    const int32_t honoured = HonouredVSyncCount(c.deviceLimit, c.fullScreen, c.rendererKind);
    EXPECT_EQ(AppliesCpuFrameRateLimit(c.vSync, honoured), c.applies) << c.vSync << " " << c.deviceLimit;
    EXPECT_EQ(ChooseFrameRateLimit(c.vSync, c.target, c.refresh), c.rate) << c.vSync << " " << c.target;
  }
}

TEST(HighResTimer, ConvertsTicksWithoutOverflow) {
  EXPECT_GT(HighResTimer::Frequency(), 0u);
  EXPECT_EQ(HighResTimer::TicksToNanoseconds(HighResTimer::Frequency()), 1000000000ull);
  // A 3 MHz counter after 10 days: ticks x 10^9 would not fit in 64 bits.
  const uint64_t ticks = 3000000ull * 86400ull * 10ull;
  EXPECT_EQ(HighResTimer::TicksToNanosecondsAt(ticks, 3000000ull), 86400ull * 10ull * 1000000000ull);
  EXPECT_EQ(HighResTimer::TicksToNanosecondsAt(1, 3), 333333333ull);
  EXPECT_EQ(HighResTimer::TicksToNanosecondsAt(5, 0), 0ull);
  const uint64_t start = HighResTimer::Now();
  EXPECT_GE(HighResTimer::Now(), start);
  EXPECT_LT(HighResTimer::TicksSince(start), HighResTimer::Frequency() * 60);
}

// In a process of its own, so that these really are the first calls: every
// thread is released at once and all must see the same frequency.
TEST(HighResTimer, ConcurrentFirstCallsAgreeOnTheFrequency) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        std::vector<uint64_t> seen(8);
        for (size_t i = 0; i < seen.size(); ++i)
          threads.emplace_back([&go, &seen, i] {
            while (!go.load()) {
            }
            seen[i] = HighResTimer::Frequency();
          });
        go = true;
        for (std::thread& thread : threads) thread.join();
        bool agree = seen[0] != 0;
        for (uint64_t frequency : seen) agree = agree && frequency == seen[0];
        std::exit(agree && HighResTimer::Frequency() == seen[0] ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RealtimeClock, BuiltInClockIsMonotonicAcrossConcurrentReaders) {
  std::atomic<bool> ordered{true};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&ordered] {
      double last = BuiltInRealtimeSeconds();
      for (int read = 0; read < 2000; ++read) {
        const double now = BuiltInRealtimeSeconds();
        if (now < last) ordered = false;
        last = now;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(ordered);
  EXPECT_GE(ReadRealtimeSeconds(), 0.0);
}

TEST(RealtimeClock, InstalledClockReplacesTheBuiltInOne) {
  {
    orrery::testing::FakeRealtimeClock fake(42.0);
    EXPECT_EQ(ReadRealtimeSeconds(), 42.0);
    SleepRealtimeSeconds(0.5);
    EXPECT_EQ(ReadRealtimeSeconds(), 42.5);
  }
  EXPECT_LT(ReadRealtimeSeconds(), 42.0 * 1000.0);  // the built-in clock again
}

TEST(RuntimePlayState, ConcurrentReadersSeeThePlayFlagSet) {
  SetRuntimePlaying(false);
  std::atomic<bool> seen{false};
  std::thread reader([&seen] {
    while (!IsRuntimePlaying()) std::this_thread::yield();
    seen = true;
  });
  SetRuntimePlaying(true);
  reader.join();
  EXPECT_TRUE(seen);
  SetRuntimePlaying(false);
  EXPECT_FALSE(IsRuntimePlaying());
}

}  // namespace

}  // namespace time_source_tests
