/*
 * Checks a pool that hands out zeroed float matrices sized from counts it reads through a
 * callback. The fixture binds the pool to a counts struct, which a test can change between
 * acquires. Pointer comparisons show which matrix a release made available, and memory totals show
 * what the pool holds.
 */
#include "audio/engine/mix/LevelMatrixPool.h"

#include <gtest/gtest.h>

#include "audio/engine/diag/MemoryUsageTracker.h"

namespace orrery::level_matrix_pool_tests {
namespace {

// The cast is unchecked, so the pointer passed to SetSystem must point to a LevelMatrixCounts.
LevelMatrixCounts ReadCounts(const void* system) { return *static_cast<const LevelMatrixCounts*>(system); }

class LevelMatrixPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { pool.SetSystem(&counts, &ReadCounts); }
  // Declared before the pool, so it outlives the pool that keeps its address.
  LevelMatrixCounts counts{3, 2, 6};  // three channels, stereo in, 5.1 out
  LevelMatrixPool pool;
};

TEST_F(LevelMatrixPoolTest, ReleasedThenAcquiredGivesTheSameMatrixZeroed) {
  float* first = nullptr;
  float* second = nullptr;
  ASSERT_EQ(pool.Acquire(&first), kAudioOk);
  ASSERT_EQ(pool.Acquire(&second), kAudioOk);
  ASSERT_NE(first, second);
  // Nonzero values in all 2 * 6 = 12 floats mean the zeros checked later must come from clearing
  // on reuse.
  for (int k = 0; k < 12; ++k) first[k] = 0.5f + k;
  ASSERT_EQ(pool.Release(first), kAudioOk);
  float* again = nullptr;
  ASSERT_EQ(pool.Acquire(&again), kAudioOk);
  EXPECT_EQ(again, first);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(again[k], 0.0f);
}

TEST_F(LevelMatrixPoolTest, AllInUseGives33) {
  float* m[3] = {};
  for (float*& slot : m) ASSERT_EQ(pool.Acquire(&slot), kAudioOk);
  // A non-null start value proves that a failed acquire writes null itself.
  float* extra = reinterpret_cast<float*>(1);
  EXPECT_EQ(pool.Acquire(&extra), kAudioExhausted);
  EXPECT_EQ(extra, nullptr);
  // A matrix from elsewhere frees nothing.
  float foreign[12];
  EXPECT_EQ(pool.Release(foreign), kAudioOk);
  EXPECT_EQ(pool.Acquire(&extra), kAudioExhausted);
  pool.Release(m[1]);
  EXPECT_EQ(pool.Acquire(&extra), kAudioOk);
  EXPECT_EQ(extra, m[1]);
}

TEST_F(LevelMatrixPoolTest, LargerCountsNeverGetASmallerMatrix) {
  float* m = nullptr;
  ASSERT_EQ(pool.Acquire(&m), kAudioOk);
  pool.Release(m);
  // The matrix just released holds 12 floats, but 8 * 8 needs 64, so reusing it would overrun.
  counts.rows = 8;
  counts.columns = 8;
  float* big = nullptr;
  ASSERT_EQ(pool.Acquire(&big), kAudioOk);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(big[k], 0.0f);  // ASan catches a short block
}

struct BadCounts {
  const char* name;
  // In the order slots, rows, columns: {4, 17, 2} fails on its rows, while zero slots counts as
  // exhausted, not invalid.
  LevelMatrixCounts counts;
  AudioResult result;
};

class LevelMatrixPoolCounts : public ::testing::TestWithParam<BadCounts> {};

TEST_P(LevelMatrixPoolCounts, RefusedBeforeAnythingIsAllocated) {
  LevelMatrixCounts counts = GetParam().counts;
  LevelMatrixPool pool;
  pool.SetSystem(&counts, &ReadCounts);
  float* m = nullptr;
  EXPECT_EQ(pool.Acquire(&m), GetParam().result);
  EXPECT_EQ(m, nullptr);
  MemoryUsageTracker tracker;
  pool.GetMemoryUsed(&tracker);
  EXPECT_EQ(tracker.GetTotal(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, LevelMatrixPoolCounts,
    ::testing::Values(BadCounts{"SeventeenRows", {4, 17, 2}, kAudioInvalidArgument},
                    BadCounts{"NoColumns", {4, 2, 0}, kAudioInvalidArgument},
                    BadCounts{"NegativeSlots", {-1, 2, 2}, kAudioInvalidArgument},
                    BadCounts{"NoSlots", {0, 2, 2}, kAudioExhausted}),
    [](const ::testing::TestParamInfo<BadCounts>& info) { return std::string(info.param.name); });

TEST_F(LevelMatrixPoolTest, ReportsArrayAndMatrices) {
  MemoryUsageTracker tracker;
  pool.GetMemoryUsed(&tracker);
  EXPECT_EQ(tracker.GetTotal(), 0);
  float* m = nullptr;
  ASSERT_EQ(pool.Acquire(&m), kAudioOk);
  pool.GetMemoryUsed(&tracker);
  // One matrix takes 12 floats of 4 bytes; the rest must cover at least three 8-byte pointers.
  const int64_t array = tracker.GetTotal() - 12 * 4;
  EXPECT_GE(array, 3 * 8);
  EXPECT_EQ(tracker.Sum(kMemoryTypeChannels, 0), tracker.GetTotal());
  EXPECT_EQ(pool.FreeAll(), kAudioOk);
  MemoryUsageTracker after;
  pool.GetMemoryUsed(&after);
  EXPECT_EQ(after.GetTotal(), 0);
}

}  // namespace
}  // namespace orrery::level_matrix_pool_tests
