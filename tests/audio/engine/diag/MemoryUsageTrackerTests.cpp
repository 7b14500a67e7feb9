#include "audio/engine/diag/MemoryUsageTracker.h"

#include <gtest/gtest.h>

namespace orrery::memory_usage_tracker_tests {
namespace {

TEST(MemoryUsageTracker, AddTakesExactlyOneBitOfItsSet) {
  MemoryUsageTracker tracker;
  EXPECT_EQ(tracker.Add(false, 0x200, 328), 328);
  EXPECT_EQ(tracker.Add(false, 0x3, 50), 0);       // two bits
  EXPECT_EQ(tracker.Add(false, 0x400000, 50), 0);  // outside the first set
  EXPECT_EQ(tracker.Add(false, 0, 50), 0);
  EXPECT_EQ(tracker.Add(true, 0x2000000, 7), 7);   // the second set's top bit
  EXPECT_EQ(tracker.Add(true, 0x4000000, 7), 0);
  EXPECT_EQ(tracker.GetTotal(), 335);
  EXPECT_EQ(tracker.Sum(0xFFFFFFFFu, 0), 328);
}

TEST(MemoryUsageTracker, SumSelectsByMask) {
  MemoryUsageTracker tracker;
  tracker.Add(false, kMemoryTypeNames, 10);
  tracker.Add(false, kMemoryTypeSounds, 300);
  tracker.Add(false, kMemoryTypeDsp, 4000);
  tracker.Add(false, kMemoryTypeEngine, 50000);
  tracker.Add(true, 0x1, 1);
  tracker.Add(true, 0x2000000, 2);
  EXPECT_EQ(tracker.Sum(0xFFFFFFFFu, 0), 54310);
  EXPECT_EQ(tracker.Sum(kMemoryTypeSounds | kMemoryTypeDsp, 0), 4300);
  EXPECT_EQ(tracker.Sum(0, 0x1), 1);
  // The second mask's bit 25 is never summed.
  EXPECT_EQ(tracker.Sum(0, 0x2000000), 0);
  EXPECT_EQ(tracker.Sum(0, 0xFFFFFFFFu), 1);
  tracker.Clear();
  EXPECT_EQ(tracker.Sum(0xFFFFFFFFu, 0xFFFFFFFFu), 0);
  EXPECT_EQ(tracker.GetTotal(), 0);
}

// A pool shared by two reporting owners, as the engine's shared objects are.
struct SharedPool {
  MemoryReportOnce once;
  void Report(MemoryUsageTracker* tracker) {
    if (once.Report(tracker)) MemoryAdd(tracker, kMemoryTypeChannels, sizeof(*this) + 4096);
  }
};

struct Owner {
  SharedPool* pool;
  void Report(MemoryUsageTracker* tracker) {
    MemoryAdd(tracker, kMemoryTypeSounds, sizeof(*this));
    pool->Report(tracker);
  }
};

TEST(MemoryUsageTracker, SharedObjectCountsOncePerPass) {
  SharedPool pool;
  Owner first{&pool};
  Owner second{&pool};
  MemoryUsageTracker tracker;
  first.Report(&tracker);
  second.Report(&tracker);
  EXPECT_EQ(tracker.Sum(kMemoryTypeChannels, 0), static_cast<int64_t>(sizeof(SharedPool) + 4096));
  EXPECT_EQ(tracker.Sum(kMemoryTypeSounds, 0), static_cast<int64_t>(2 * sizeof(Owner)));

  // Without the clearing call the pool stays visited.
  MemoryUsageTracker again;
  first.Report(&again);
  EXPECT_EQ(again.Sum(kMemoryTypeChannels, 0), 0);

  // The clearing pass (null tracker) opens it for the next pass.
  first.Report(nullptr);
  second.Report(nullptr);
  MemoryUsageTracker next;
  second.Report(&next);
  first.Report(&next);
  EXPECT_EQ(next.Sum(kMemoryTypeChannels, 0), static_cast<int64_t>(sizeof(SharedPool) + 4096));
}

}  // namespace
}  // namespace orrery::memory_usage_tracker_tests
