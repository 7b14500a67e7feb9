/*
 * Checks a pool that cuts equal elements out of larger blocks, by watching the block count and the
 * addresses it returns. A block is added only when an allocation needs one, and freed elements are
 * handed out again, the latest first. Requests that cannot be met return null and leave the block
 * count at zero. Where a report is expected, the capture is set up before the failing call so that
 * it can count it.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/memory/FixedBlockPool.h"
#include "core/objects/ReportCapture.h"

namespace fixed_block_pool_tests {

using namespace orrery;
using orrery::testing::ReportCapture;

namespace {

constexpr AllocationLabel kPoolLabel = 47;

TEST(FixedBlockPool, FirstAllocationAddsABlockAndHandsOutAscendingAddresses) {
  FixedBlockPool pool("test", 24, 4096, kPoolLabel);
  EXPECT_EQ(pool.GetBlockCount(), 0u);
  // The division rounds down: 170 elements take 4080 bytes and the last 16 stay unused.
  EXPECT_EQ(pool.GetElementsPerBlock(), 4096u / 24u);
  auto* first = static_cast<uint8_t*>(pool.AllocateElement());
  auto* second = static_cast<uint8_t*>(pool.AllocateElement());
  auto* third = static_cast<uint8_t*>(pool.AllocateElement());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pool.GetBlockCount(), 1u);
  // Neighbours lie exactly one element size apart, with no header or padding between them.
  EXPECT_EQ(second, first + 24);
  EXPECT_EQ(third, second + 24);
}

TEST(FixedBlockPool, ElementFreedLastIsHandedOutNext) {
  FixedBlockPool pool("test", 16, 256, kPoolLabel);
  void* a = pool.AllocateElement();
  void* b = pool.AllocateElement();
  pool.Free(a);
  pool.Free(b);
  EXPECT_EQ(pool.AllocateElement(), b);
  EXPECT_EQ(pool.AllocateElement(), a);
  pool.Free(nullptr);  // ignored
}

TEST(FixedBlockPool, OversizedRequestIsReportedWithoutAllocating) {
  ReportCapture capture;
  FixedBlockPool pool("test", 20, 32768, kPoolLabel);
  // One byte over the element size is enough to fail, while the smaller request of 12 at the end
  // still gets an element.
  EXPECT_EQ(pool.Allocate(21), nullptr);
  EXPECT_EQ(pool.GetBlockCount(), 0u);
  ASSERT_EQ(capture.Count(), 1u);
  EXPECT_NE(capture.Reports()[0].text.find("21"), std::string::npos);
  EXPECT_NE(capture.Reports()[0].text.find("20"), std::string::npos);
  EXPECT_NE(pool.Allocate(12), nullptr);
}

TEST(FixedBlockPool, FreeAllStartsANewBlockOnTheNextAllocation) {
  FixedBlockPool pool("test", 56, 32768, kPoolLabel);
  // 1000 elements exceed the 585 of one block but fit in the 1170 of two.
  for (int i = 0; i < 1000; ++i) ASSERT_NE(pool.AllocateElement(), nullptr);
  EXPECT_EQ(pool.GetBlockCount(), 2u);  // 585 elements per block
  pool.FreeAll();
  EXPECT_EQ(pool.GetBlockCount(), 0u);
  EXPECT_NE(pool.AllocateElement(), nullptr);
  EXPECT_EQ(pool.GetBlockCount(), 1u);
}

TEST(FixedBlockPool, TinyElementsAreRaisedToHoldTheFreeListLink) {
  FixedBlockPool pool("test", 2, 64, kPoolLabel);
  EXPECT_EQ(pool.GetElementSize(), FixedBlockPool::kMinimumElementSize);
  auto* a = static_cast<uint8_t*>(pool.AllocateElement());
  auto* b = static_cast<uint8_t*>(pool.AllocateElement());
  // The distance shows that the raised size is also the real spacing, not just the reported one.
  EXPECT_EQ(b - a, static_cast<ptrdiff_t>(FixedBlockPool::kMinimumElementSize));
}

TEST(FixedBlockPool, BlockTooSmallForOneElementIsReported) {
  ReportCapture capture;
  FixedBlockPool pool("test", 64, 32, kPoolLabel);
  // 32 / 64 gives no elements per block. The failure is not remembered, so each of the two calls
  // raises its own report.
  EXPECT_EQ(pool.AllocateElement(), nullptr);
  EXPECT_EQ(pool.AllocateElement(), nullptr);
  EXPECT_EQ(capture.Count(), 2u);
  EXPECT_EQ(pool.GetBlockCount(), 0u);  // nothing allocated for nothing
}

TEST(FixedBlockPool, PoolThatMayNotGrowGivesNull) {
  FixedBlockPool pool("test", 16, 32, kPoolLabel);
  // Set before any allocation, this refuses even the first block, although 32 bytes would hold two
  // elements.
  pool.SetGrowable(false);
  EXPECT_EQ(pool.AllocateElement(), nullptr);
  EXPECT_EQ(pool.GetBlockCount(), 0u);
}

}  // namespace

}  // namespace fixed_block_pool_tests
