/*
 * Exercises the allocator that serves requests out of one block of memory supplied by the caller.
 * The tests place chunks so that it is known which hole, bin or top must serve the next request,
 * and confirm it by the returned address and the statistics. Chunks that touch the top merge into
 * it when freed, so many tests keep a further allocation between the two. The last test runs a
 * long random sequence against a map of live blocks and ends by checking that all memory has
 * merged back.
 */
#include "audio/engine/memory/PoolBlockAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace orrery::pool_block_allocator_tests {
namespace {

// Each test starts with a fresh allocator over 256 KiB. A test may call Make again for another
// size, which ends every pointer and state from before, because the storage may move.
class PoolBlockAllocatorTest : public ::testing::Test {
 protected:
  void Make(size_t size) {
    storage_.assign(size, 0);
    state_ = PoolCreate(storage_.data(), storage_.size());
    ASSERT_NE(state_, nullptr);
  }
  void SetUp() override { Make(256 * 1024); }
  bool InBlock(const void* p) const {
    const auto* byte = static_cast<const uint8_t*>(p);
    return byte >= storage_.data() && byte < storage_.data() + storage_.size();
  }
  // The reference shows the running counters, so a test copies a value before the step it
  // measures.
  const PoolAllocatorStats& Stats() const { return PoolGetStats(state_); }

  std::vector<uint8_t> storage_;
  PoolAllocatorState* state_ = nullptr;
};

TEST_F(PoolBlockAllocatorTest, OneByteTakesTheSmallestChunk) {
  EXPECT_EQ(PoolChunkSizeFor(1), kPoolMinChunkSize);
  EXPECT_EQ(kPoolMinChunkSize, 32u);
  void* p = PoolAllocate(state_, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(InBlock(p));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  // A chunk has 8 bytes of overhead and sizes in steps of 16 from 32 up, so one byte gets the
  // minimum chunk with 24 usable bytes. The next one starts 32 bytes on, directly behind it.
  EXPECT_EQ(PoolUsableSize(state_, p), kPoolMinChunkSize - kPoolChunkOverhead);
  void* q = PoolAllocate(state_, 1);
  EXPECT_EQ(static_cast<uint8_t*>(q) - static_cast<uint8_t*>(p), 32);
}

// The last request of the small-bin path is served from a freed small chunk;
// the next size up is served from the tries.
TEST_F(PoolBlockAllocatorTest, SmallRequestsUseSmallBinsAndLargerOnesTheTries) {
  // 232 + 8 = 240 is already a multiple of 16; one byte more makes 241 and rounds up to 256.
  EXPECT_EQ(kPoolMaxSmallRequest, 232u);
  EXPECT_EQ(PoolChunkSizeFor(232), 240u);
  EXPECT_EQ(PoolChunkSizeFor(233), 256u);

  void* small = PoolAllocate(state_, kPoolMaxSmallRequest);
  // Keeps the freed chunk away from the top. Without it the chunk would merge there and the next
  // request would not come from a bin.
  void* guard = PoolAllocate(state_, 16);
  PoolFree(state_, small);
  const uint64_t smallBefore = Stats().fromSmallBins;
  EXPECT_EQ(PoolAllocate(state_, kPoolMaxSmallRequest), small);
  EXPECT_EQ(Stats().fromSmallBins, smallBefore + 1);

  void* large = PoolAllocate(state_, kPoolMaxSmallRequest + 1);
  void* guard2 = PoolAllocate(state_, 16);
  PoolFree(state_, large);
  const uint64_t treesBefore = Stats().fromTrees;
  EXPECT_EQ(PoolAllocate(state_, kPoolMaxSmallRequest + 1), large);
  EXPECT_EQ(Stats().fromTrees, treesBefore + 1);
  (void)guard;
  (void)guard2;
}

// Two freed 112-byte chunks must become one of 224, which exactly holds 216 + 8. The unchanged top
// shows that the request came from this hole and not from fresh memory.
TEST_F(PoolBlockAllocatorTest, NeighboursMergeWithoutTouchingTheTop) {
  void* a = PoolAllocate(state_, 100);  // 112-byte chunks
  void* b = PoolAllocate(state_, 100);
  void* guard = PoolAllocate(state_, 100);
  const size_t top = PoolTopSize(state_);
  PoolFree(state_, a);
  PoolFree(state_, b);
  // 224 bytes of chunk hold a request of 216.
  EXPECT_EQ(PoolAllocate(state_, 216), a);
  EXPECT_EQ(PoolTopSize(state_), top);
  (void)guard;
}

TEST_F(PoolBlockAllocatorTest, FullBlockGivesNullWhileFreesAndSmallerRequestsWork) {
  // Each request takes a chunk of 1,008 bytes, so 256 KiB hold about 260 of them.
  std::vector<void*> blocks;
  while (void* p = PoolAllocate(state_, 1000)) blocks.push_back(p);
  ASSERT_GT(blocks.size(), 200u);
  // Read after the loop, whose last request has already counted as a failure.
  const uint64_t failures = Stats().failures;
  EXPECT_EQ(PoolAllocate(state_, 1000), nullptr);
  EXPECT_EQ(Stats().failures, failures + 1);
  void* tiny = PoolAllocate(state_, 8);  // what is left of the top, if anything
  PoolFree(state_, blocks[10]);
  // The freed chunk of 1,008 bytes is split: 500 bytes take 512 of it, and the 400 that follow
  // need 416 of the remaining 496.
  void* again = PoolAllocate(state_, 500);
  EXPECT_EQ(again, blocks[10]);
  void* fill = PoolAllocate(state_, 400);
  EXPECT_NE(fill, nullptr);
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Block 10 was freed above and its address now belongs to the 500-byte block, which is freed
    // on its own below.
    if (i != 10) PoolFree(state_, blocks[i]);
  }
  PoolFree(state_, again);
  PoolFree(state_, fill);
  PoolFree(state_, tiny);
  // Everything merged back: one huge request fits again.
  EXPECT_NE(PoolAllocate(state_, 200 * 1000), nullptr);
}

// The block borders on the top, so it can grow into it without a copy and keeps its address and
// contents. Shrunk to 50 bytes it needs a 64-byte chunk, which leaves 56 usable.
TEST_F(PoolBlockAllocatorTest, BlockBeforeTheTopGrowsInPlace) {
  void* first = PoolAllocate(state_, 64);
  auto* last = static_cast<uint8_t*>(PoolAllocate(state_, 100));
  std::memset(last, 0x33, 100);
  const uint64_t growths = Stats().inPlaceGrowths;
  EXPECT_EQ(PoolReallocate(state_, last, 5000), last);
  EXPECT_EQ(Stats().inPlaceGrowths, growths + 1);
  EXPECT_GE(PoolUsableSize(state_, last), 5000u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(last[i], 0x33);
  // Shrinking stays in place too and gives the rest back.
  EXPECT_EQ(PoolReallocate(state_, last, 50), last);
  EXPECT_LT(PoolUsableSize(state_, last), 100u);
  (void)first;
}

// Four bad frees and one resize of a freed block must each raise the rejected count by one and
// leave the free bytes as they were. The usable size of a freed block reads as 0. Afterwards two
// equal requests must get different chunks, which a double free that had been accepted could
// break.
TEST_F(PoolBlockAllocatorTest, BadFreesAreDetectedAndNeverMerged) {
  void* a = PoolAllocate(state_, 300);
  void* b = PoolAllocate(state_, 300);
  void* guard = PoolAllocate(state_, 300);
  PoolFree(state_, a);
  const size_t freeBytes = PoolFreeBytes(state_);
  const uint64_t rejected = Stats().rejectedFrees;

  PoolFree(state_, a);  // double free
  uint8_t outside[64];
  PoolFree(state_, outside + 16);                  // not in the block
  PoolFree(state_, static_cast<uint8_t*>(b) + 16);  // inside a chunk, not its start
  PoolFree(state_, static_cast<uint8_t*>(b) + 8);   // not even aligned
  EXPECT_EQ(PoolReallocate(state_, a, 10), nullptr);  // resize of a freed block
  EXPECT_EQ(Stats().rejectedFrees, rejected + 5);
  EXPECT_EQ(PoolFreeBytes(state_), freeBytes);
  EXPECT_EQ(PoolUsableSize(state_, a), 0u);

  // The allocator still works: the freed chunk is handed out once only.
  void* x = PoolAllocate(state_, 300);
  void* y = PoolAllocate(state_, 300);
  EXPECT_EQ(x, a);
  EXPECT_NE(y, a);
  (void)guard;
}

TEST_F(PoolBlockAllocatorTest, ImpossibleSizesAndTinyBlocksFail) {
  EXPECT_EQ(PoolAllocate(state_, kPoolMaxRequest), nullptr);
  // Adding the overhead to the largest size wraps round to a tiny number, so the size has to be
  // refused before the sum is used.
  EXPECT_EQ(PoolAllocate(state_, ~size_t{0}), nullptr);
  // The allocator's own data and the chunk overhead take room, so the full size of the storage
  // cannot be handed out.
  EXPECT_EQ(PoolAllocate(state_, storage_.size()), nullptr);
  uint8_t tiny[64];
  EXPECT_EQ(PoolCreate(tiny, sizeof(tiny)), nullptr);
  EXPECT_EQ(PoolCreate(nullptr, 1 << 20), nullptr);
  // Freeing null does nothing, and resizing null acts as an allocation.
  PoolFree(state_, nullptr);
  EXPECT_NE(PoolReallocate(state_, nullptr, 10), nullptr);
}

// A random sequence of allocations, frees and reallocations against a model
// of what must hold: blocks in the block, aligned, never overlapping, and
// their contents kept across reallocation.
TEST_F(PoolBlockAllocatorTest, RandomSequenceMatchesTheShadowModel) {
  Make(4 << 20);
  struct Live {
    size_t size;
    uint8_t fill;
  };
  // Ordered by address, so a new block needs comparing with its two neighbours alone to rule out
  // any overlap.
  std::map<uint8_t*, Live> live;
  std::mt19937 random(20261218u);
  // Taken before the first request; the end of the test must get back to this number.
  const size_t initialFree = PoolFreeBytes(state_);
  // Reads every 31st byte and the last one, where a neighbour's write past its start would show
  // first.
  auto check = [&](uint8_t* p, const Live& l) {
    for (size_t k = 0; k < l.size; k += 31) ASSERT_EQ(p[k], l.fill);
    if (l.size > 0) {
      ASSERT_EQ(p[l.size - 1], l.fill);
    }
  };
  // Mixes sizes from 0 to 70,999 bytes, so that the small bins, the tries and the top all come
  // into play.
  auto sizeOf = [&]() -> size_t {
    switch (random() % 4) {
      case 0: return random() % 64;
      case 1: return random() % 300;
      case 2: return 200 + random() % 4000;
      default: return 1000 + random() % 70000;
    }
  };
  for (int step = 0; step < 20000; ++step) {
    const unsigned action = random() % 10;
    if (action < 5 || live.empty()) {
      const size_t size = sizeOf();
      auto* p = static_cast<uint8_t*>(PoolAllocate(state_, size));
      // A full block is a valid answer here, so the step is skipped and not counted as a failure.
      if (p == nullptr) continue;
      ASSERT_TRUE(InBlock(p));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      ASSERT_GE(PoolUsableSize(state_, p), size);
      auto next = live.lower_bound(p);
      if (next != live.end()) {
        ASSERT_LE(p + size, next->first) << "overlaps the next block";
      }
      if (next != live.begin()) {
        auto previous = std::prev(next);
        ASSERT_LE(previous->first + previous->second.size, p) << "overlaps the previous block";
      }
      const auto fill = static_cast<uint8_t>(random());
      std::memset(p, fill, size);
      live[p] = Live{size, fill};
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(random() % live.size()));
      uint8_t* p = it->first;
      const Live l = it->second;
      check(p, l);
      // Taken out before the resize, so the block's old range is not mistaken for a neighbour of
      // its new one. Of ten actions five allocate, three free and two resize.
      live.erase(it);
      if (action < 8) {
        PoolFree(state_, p);
      } else {
        const size_t size = sizeOf();
        auto* q = static_cast<uint8_t*>(PoolReallocate(state_, p, size));
        if (q == nullptr) {
          // A failed resize leaves the old block valid, so it returns to the model with its size
          // and fill.
          live[p] = l;  // kept as it was
          continue;
        }
        // The smaller of the two sizes has to survive: going from 300 to 100 bytes keeps 100,
        // going from 100 to 300 keeps the same 100.
        const size_t kept = size < l.size ? size : l.size;
        for (size_t k = 0; k < kept; ++k) ASSERT_EQ(q[k], l.fill) << "reallocation lost byte " << k;
        auto next = live.lower_bound(q);
        if (next != live.end()) {
          ASSERT_LE(q + size, next->first);
        }
        if (next != live.begin()) {
          auto previous = std::prev(next);
          ASSERT_LE(previous->first + previous->second.size, q);
        }
        // The grown part holds no known value, so the whole block is filled again for later
        // checks.
        std::memset(q, l.fill, size);
        live[q] = Live{size, l.fill};
      }
    }
  }
  EXPECT_EQ(Stats().rejectedFrees, 0u);
  for (auto& [p, l] : live) {
    check(p, l);
    PoolFree(state_, p);
  }
  // Everything merged back into the top.
  EXPECT_EQ(PoolFreeBytes(state_), initialFree);
  // The top alone equals all the free bytes, so no freed chunk was left unmerged elsewhere.
  EXPECT_EQ(PoolTopSize(state_), initialFree);
}

}  // namespace
}  // namespace orrery::pool_block_allocator_tests
