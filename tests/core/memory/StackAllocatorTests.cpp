#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/memory/StackAllocator.h"

namespace stack_allocator_tests {

using namespace orrery;

namespace {

bool IsAligned(const void* pointer, size_t alignment) {
  return reinterpret_cast<uintptr_t>(pointer) % alignment == 0;
}

}  // namespace

TEST(StackAllocator, AllocatesByBumpingAndRecordsSizes) {
  StackAllocator stack(4096, "test");
  void* a = stack.Allocate(10, 4);
  void* b = stack.Allocate(100, 16);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(stack.IsInBlock(a));
  EXPECT_TRUE(stack.IsInBlock(b));
  EXPECT_GT(b, a);
  EXPECT_TRUE(IsAligned(b, 16));
  EXPECT_EQ(stack.GetPtrSize(a), 10u);
  EXPECT_EQ(stack.GetPtrSize(b), 100u);
  EXPECT_EQ(stack.GetAllocatedBytes(), 110u);
  EXPECT_EQ(stack.GetOverheadBytes(), 2 * StackAllocator::kHeaderSize);
  EXPECT_EQ(stack.GetAllocationCount(), 2);
  stack.Deallocate(b);
  stack.Deallocate(a);
  EXPECT_TRUE(stack.IsEmpty());
  EXPECT_EQ(stack.GetAllocatedBytes(), 0u);
  EXPECT_EQ(stack.GetPeakAllocatedBytes(), 110u);
}

TEST(StackAllocator, EntriesOfAnySizeComeBackAlignedAsTheHeapsAlign) {
  StackAllocator stack(4096, "test");
  std::vector<void*> entries;
  // Odd sizes and small requested alignments must not leave the next entry
  // (or the header in front of it) misaligned.
  for (size_t size : {1u, 3u, 7u, 10u, 13u, 1u, 30u}) {
    for (size_t alignment : {1u, 4u}) {
      void* entry = stack.Allocate(size, alignment);
      ASSERT_NE(entry, nullptr);
      EXPECT_TRUE(stack.IsInBlock(entry));
      EXPECT_TRUE(IsAligned(entry, StackAllocator::kMinimumAlignment)) << size << " " << alignment;
      EXPECT_EQ(stack.GetPtrSize(entry), size);
      entries.push_back(entry);
    }
  }
  // A temporary-label block from the memory manager is at least as aligned
  // as a heap block (8), whether the thread's stack or a heap gives it.
  void* temporary = LabeledAlloc(13, kLabelTempScratch, __FILE__, __LINE__);
  EXPECT_TRUE(IsAligned(temporary, 8));
  LabeledFree(temporary, kLabelTempScratch);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) stack.Deallocate(*it);
  EXPECT_TRUE(stack.IsEmpty());
}

TEST(StackAllocator, OutOfOrderFreesAreReclaimedWhenTheTopGoes) {
  StackAllocator stack(4096, "test");
  void* a = stack.Allocate(32, 4);
  void* b = stack.Allocate(32, 4);
  void* c = stack.Allocate(32, 4);
  stack.Deallocate(a);
  stack.Deallocate(b);
  EXPECT_FALSE(stack.IsEmpty());
  EXPECT_EQ(stack.GetAllocationCount(), 1);
  stack.Deallocate(c);
  EXPECT_TRUE(stack.IsEmpty());
  // The space is reused from the block start.
  EXPECT_EQ(stack.Allocate(32, 4), a);
}

TEST(StackAllocator, EntryThatDoesNotFitGoesToTheHeapAndBelongsToTheStack) {
  StackAllocator stack(256, "test");
  void* small = stack.Allocate(16, 4);
  void* big = stack.Allocate(1000, 4);
  ASSERT_NE(big, nullptr);
  EXPECT_FALSE(stack.IsInBlock(big));
  EXPECT_TRUE(stack.Contains(big));
  // Once an entry went to the heap, later ones follow it there.
  void* after = stack.Allocate(8, 4);
  EXPECT_FALSE(stack.IsInBlock(after));
  EXPECT_TRUE(stack.Contains(after));
  std::memset(big, 0xAB, 1000);
  stack.Deallocate(after);
  stack.Deallocate(big);
  EXPECT_FALSE(stack.Contains(big));
  stack.Deallocate(small);
  EXPECT_TRUE(stack.IsEmpty());
}

TEST(StackAllocator, ContainsIsFalseWhileEmpty) {
  StackAllocator stack(256, "test");
  int local = 0;
  EXPECT_FALSE(stack.Contains(&local));
  void* a = stack.Allocate(8, 4);
  stack.Deallocate(a);
  EXPECT_FALSE(stack.Contains(a));
}

TEST(StackAllocator, GrowingTheTopKeepsItsPointerAndOtherEntriesMove) {
  StackAllocator stack(4096, "test");
  void* a = stack.Allocate(16, 4);
  std::memset(a, 1, 16);
  void* b = stack.Allocate(16, 4);
  std::memset(b, 2, 16);
  void* grown = stack.Reallocate(b, 200, 4);
  EXPECT_EQ(grown, b);
  EXPECT_EQ(stack.GetPtrSize(b), 200u);
  void* moved = stack.Reallocate(a, 64, 4);
  EXPECT_NE(moved, a);
  EXPECT_EQ(static_cast<unsigned char*>(moved)[15], 1);
  EXPECT_EQ(stack.GetAllocatedBytes(), 264u);
  stack.Deallocate(moved);
  stack.Deallocate(b);
  EXPECT_TRUE(stack.IsEmpty());
}

TEST(StackAllocator, HeapEntriesGrowAndKeepTheirLinks) {
  StackAllocator stack(128, "test");
  void* first = stack.Allocate(500, 4);   // heap
  void* second = stack.Allocate(500, 4);  // heap, above first
  std::memset(first, 7, 500);
  void* grown = stack.Reallocate(first, 100000, 4);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(grown)[499], 7);
  EXPECT_TRUE(stack.Contains(grown));
  EXPECT_EQ(stack.GetPtrSize(grown), 100000u);
  stack.Deallocate(second);
  stack.Deallocate(grown);
  EXPECT_TRUE(stack.IsEmpty());
  EXPECT_EQ(stack.GetAllocatedBytes(), 0u);
}

TEST(StackAllocator, DestructorReleasesWhatIsLeft) {
  auto* stack = new StackAllocator(128, "test");
  stack->Allocate(16, 4);
  stack->Allocate(1000, 4);
  stack->Allocate(2000, 8);
  delete stack;  // must free the heap entries (checked by the sanitizer build)
}

TEST(StackAllocator, LongRunsOfOutOfOrderFreesAreReclaimedWhenTheTopGoes) {
  // Hundreds of entries, and runs of marked
  // entries longer than one word of marks.
  constexpr int kEntries = 300;
  struct Case {
    const char* name;
    int keptBelow;  // entries below the run that stay live
  };
  for (const Case& c : {Case{"the whole stack", 0}, Case{"down to entry 50", 50}, Case{"down to entry 130", 130}}) {
    StackAllocator stack(64 * 1024, "test");
    std::vector<void*> entries;
    for (int i = 0; i < kEntries; ++i) {
      void* entry = stack.Allocate(24, 4);
      ASSERT_TRUE(stack.IsInBlock(entry)) << c.name << " " << i;
      entries.push_back(entry);
    }
    // The run above the kept entries, freed in a scattered order.
    for (int step = 0; step < 7; ++step)
      for (int i = c.keptBelow + step; i < kEntries - 1; i += 7) stack.Deallocate(entries[i]);
    EXPECT_EQ(stack.GetAllocationCount(), c.keptBelow + 1) << c.name;
    EXPECT_EQ(stack.GetAllocatedBytes(), static_cast<size_t>(c.keptBelow + 1) * 24) << c.name;
    stack.Deallocate(entries[kEntries - 1]);
    EXPECT_EQ(stack.GetAllocationCount(), c.keptBelow) << c.name;
    EXPECT_EQ(stack.GetAllocatedBytes(), static_cast<size_t>(c.keptBelow) * 24) << c.name;
    EXPECT_EQ(stack.IsEmpty(), c.keptBelow == 0) << c.name;
    // The space of the run is reused right above the newest kept entry.
    void* next = stack.Allocate(24, 4);
    EXPECT_EQ(next, entries[c.keptBelow]) << c.name;
    stack.Deallocate(next);
    for (int i = c.keptBelow - 1; i >= 0; --i) stack.Deallocate(entries[i]);
    EXPECT_TRUE(stack.IsEmpty()) << c.name;
    EXPECT_EQ(stack.GetPeakAllocatedBytes(), static_cast<size_t>(kEntries) * 24) << c.name;
  }
}

TEST(StackAllocator, FreeingAnEntryTwiceOrAPointerInsideOneChangesNothing) {
  StackAllocator stack(4096, "test");
  auto* a = static_cast<unsigned char*>(stack.Allocate(32, 4));
  auto* b = static_cast<unsigned char*>(stack.Allocate(32, 4));
  auto* c = static_cast<unsigned char*>(stack.Allocate(32, 4));
  stack.Deallocate(b);
  stack.Deallocate(b);
  stack.Deallocate(a + 8);
  EXPECT_EQ(stack.GetAllocationCount(), 2);
  EXPECT_EQ(stack.GetAllocatedBytes(), 64u);
  stack.Deallocate(c);
  stack.Deallocate(c);
  EXPECT_EQ(stack.GetAllocationCount(), 1);
  EXPECT_EQ(stack.GetAllocatedBytes(), 32u);
  stack.Deallocate(a);
  EXPECT_TRUE(stack.IsEmpty());
}

namespace {

// Two entries inside a 512-byte block and two that no longer fit and go to
// the heap above them, freed in one order.
struct StraddleOrder {
  const char* name;
  int order[4];  // indices into {inBlockLow, inBlockHigh, heapLow, heapHigh}
};

const size_t kStraddleSizes[4] = {40, 72, 900, 1500};

class StackAllocatorFreeOrder : public ::testing::TestWithParam<StraddleOrder> {};

}  // namespace

// Every order of freeing entries on both sides of the block's end keeps the
// statistics and ownership exact after each free, ends with an empty stack,
// and gives the block back from its start.
TEST_P(StackAllocatorFreeOrder, EntriesAcrossTheBlockEndFreeInAnyOrder) {
  StackAllocator stack(512, "test");
  void* entries[4];
  for (int i = 0; i < 4; ++i) {
    entries[i] = stack.Allocate(kStraddleSizes[i], 16);
    ASSERT_NE(entries[i], nullptr);
    std::memset(entries[i], i + 1, kStraddleSizes[i]);
  }
  ASSERT_TRUE(stack.IsInBlock(entries[0]));
  ASSERT_TRUE(stack.IsInBlock(entries[1]));
  ASSERT_FALSE(stack.IsInBlock(entries[2]));
  ASSERT_FALSE(stack.IsInBlock(entries[3]));
  bool live[4] = {true, true, true, true};
  size_t peak = kStraddleSizes[0] + kStraddleSizes[1] + kStraddleSizes[2] + kStraddleSizes[3];
  for (int step = 0; step < 4; ++step) {
    int freed = GetParam().order[step];
    stack.Deallocate(entries[freed]);
    live[freed] = false;
    // Freeing it again changes nothing while a newer live entry keeps it
    // waiting (a freed top is gone, and freeing it again is the caller's
    // fault).
    bool waiting = false;
    for (int newer = freed + 1; newer < 4; ++newer) waiting = waiting || live[newer];
    if (waiting) stack.Deallocate(entries[freed]);
    size_t bytes = 0;
    int count = 0;
    for (int i = 0; i < 4; ++i) {
      if (!live[i]) continue;
      bytes += kStraddleSizes[i];
      count += 1;
      EXPECT_TRUE(stack.Contains(entries[i])) << "step " << step << " entry " << i;
      EXPECT_EQ(stack.GetPtrSize(entries[i]), kStraddleSizes[i]) << "step " << step << " entry " << i;
      EXPECT_EQ(static_cast<unsigned char*>(entries[i])[kStraddleSizes[i] - 1], i + 1) << "step " << step;
    }
    EXPECT_EQ(stack.GetAllocatedBytes(), bytes) << "step " << step;
    EXPECT_EQ(stack.GetAllocationCount(), count) << "step " << step;
    EXPECT_EQ(stack.GetOverheadBytes(), static_cast<size_t>(count) * StackAllocator::kHeaderSize) << "step " << step;
  }
  EXPECT_TRUE(stack.IsEmpty());
  EXPECT_FALSE(stack.Contains(entries[0]));
  EXPECT_EQ(stack.GetPeakAllocatedBytes(), peak);
  // With the heap entries gone, entries go inside the block again, from its
  // start.
  EXPECT_EQ(stack.Allocate(kStraddleSizes[0], 16), entries[0]);
}

INSTANTIATE_TEST_SUITE_P(
    StackAllocator, StackAllocatorFreeOrder,
    ::testing::Values(StraddleOrder{"NewestFirst", {3, 2, 1, 0}}, StraddleOrder{"OldestFirst", {0, 1, 2, 3}},
                    StraddleOrder{"BlockFirstThenHeapNewestFirst", {1, 0, 3, 2}},
                    StraddleOrder{"HeapOldestFirstThenBlock", {2, 3, 0, 1}},
                    StraddleOrder{"Alternating", {0, 2, 1, 3}}, StraddleOrder{"AlternatingFromTheTop", {3, 1, 2, 0}},
                    StraddleOrder{"BlockTopUnderHeapFirst", {1, 3, 0, 2}},
                    StraddleOrder{"InsideOut", {1, 2, 0, 3}}),
    [](const ::testing::TestParamInfo<StraddleOrder>& info) { return std::string(info.param.name); });

// The memory manager's temporary-label path: a thread's stack overflows into
// the heap, and frees out of order through the label (inline for the block,
// through the owner for the heap) leave the stack empty and its statistics
// at zero.
TEST(StackAllocator, FreesThroughTheTemporaryLabelAcrossTheBlockEndEmptyTheStack) {
  if (kSystemMallocBuild) GTEST_SKIP() << "labels are routed to the C runtime";
  std::thread([] {
    MemoryManager& manager = GetMemoryManager();
    manager.ThreadInitialize(4096);
    StackAllocator* stack = ThreadTempAllocator::GetThreadStack();
    ASSERT_NE(stack, nullptr);
    std::vector<void*> entries;
    size_t inBlock = 0;
    for (int i = 0; i < 24; ++i) {
      void* entry = LabeledAllocAligned(100 + 37 * i, 16, kLabelTempScratch, 0, __FILE__, __LINE__);
      ASSERT_NE(entry, nullptr);
      if (stack->IsInBlock(entry)) inBlock += 1;
      entries.push_back(entry);
    }
    ASSERT_GT(inBlock, 2u);
    ASSERT_LT(inBlock, entries.size());
    // Every third entry first, then the rest from the oldest up.
    for (size_t i = 0; i < entries.size(); i += 3) LabeledFree(entries[i], kLabelTempScratch);
    for (size_t i = 0; i < entries.size(); ++i)
      if (i % 3 != 0) LabeledFree(entries[i], kLabelTempScratch);
    EXPECT_TRUE(stack->IsEmpty());
    EXPECT_EQ(manager.GetDefaultAllocator()->GetAllocatedBytes(), 0u);
    EXPECT_EQ(manager.GetDefaultAllocator()->GetAllocationCount(), 0);
    void* again = LabeledAllocAligned(100, 16, kLabelTempScratch, 0, __FILE__, __LINE__);
    EXPECT_EQ(again, entries[0]);
    LabeledFree(again, kLabelTempScratch);
    manager.ThreadCleanup();
  }).join();
}

// Hundreds of entries are added while entries below are waiting, freed out
// of order: the waiting entries stay freed, the live ones keep their sizes,
// and freeing the top later gives back the space of the whole run at once.
TEST(StackAllocator, ManyEntriesAboveEntriesFreedOutOfOrder) {
  StackAllocator stack(64 * 1024, "test");
  std::vector<unsigned char*> entries;
  for (int i = 0; i < 10; ++i) entries.push_back(static_cast<unsigned char*>(stack.Allocate(40 + i, 16)));
  for (int i : {5, 3, 7, 4, 6}) stack.Deallocate(entries[i]);
  for (int i = 10; i < 250; ++i) {
    entries.push_back(static_cast<unsigned char*>(stack.Allocate(40 + i, 16)));
    ASSERT_TRUE(stack.IsInBlock(entries.back())) << i;
  }
  // Frees of the waiting entries again change nothing after the move.
  for (int i : {3, 4, 5, 6, 7}) stack.Deallocate(entries[i]);
  EXPECT_EQ(stack.GetAllocationCount(), 245);
  EXPECT_EQ(stack.GetPtrSize(entries[2]), 42u);
  EXPECT_EQ(stack.GetPtrSize(entries[8]), 48u);
  // Everything above entry 2 goes, newest first but for a scattered half.
  for (int i = 9; i < 250; i += 2) stack.Deallocate(entries[i]);
  for (int i = 249; i > 2; --i) stack.Deallocate(entries[i]);
  EXPECT_EQ(stack.GetAllocationCount(), 3);
  EXPECT_EQ(stack.GetAllocatedBytes(), 40u + 41u + 42u);
  EXPECT_EQ(stack.Allocate(8, 16), entries[3]);
}

// An entry freed out of order still lies in the block and still reports the
// size it was given until its space comes back; freeing it again is
// ignored. A freed top is gone: its size is no longer asked for.
TEST(StackAllocator, EntryFreedOutOfOrderKeepsItsSizeAndStaysInTheBlock) {
  StackAllocator stack(4096, "test");
  void* a = stack.Allocate(24, 16);
  void* b = stack.Allocate(56, 16);
  void* c = stack.Allocate(88, 16);
  stack.Deallocate(b);
  EXPECT_TRUE(stack.Contains(b));
  EXPECT_EQ(stack.GetPtrSize(b), 56u);
  EXPECT_EQ(stack.GetAllocatedBytes(), 24u + 88u);
  stack.Deallocate(b);
  EXPECT_EQ(stack.GetAllocatedBytes(), 24u + 88u);
  EXPECT_EQ(stack.GetAllocationCount(), 2);
  stack.Deallocate(c);
  // b and c are reclaimed: the next entry lands where b was.
  EXPECT_EQ(stack.GetAllocationCount(), 1);
  EXPECT_EQ(stack.Allocate(8, 16), b);
  EXPECT_EQ(stack.GetPtrSize(b), 8u);
  stack.Deallocate(b);
  stack.Deallocate(a);
  EXPECT_TRUE(stack.IsEmpty());
  EXPECT_FALSE(stack.Contains(a));
}

// The newest entry of the block freed while heap entries lie above it: it
// is gone at once, and its space comes back when the heap entries go,
// together with an older entry freed out of order.
TEST(StackAllocator, BlockTopFreedUnderHeapEntriesComesBackWithThem) {
  StackAllocator stack(256, "test");
  void* a = stack.Allocate(16, 16);
  void* b = stack.Allocate(32, 16);
  void* c = stack.Allocate(48, 16);
  void* onHeap = stack.Allocate(1000, 16);
  ASSERT_TRUE(stack.IsInBlock(c));
  ASSERT_FALSE(stack.IsInBlock(onHeap));
  stack.Deallocate(c);
  stack.Deallocate(c);
  stack.Deallocate(b);
  EXPECT_EQ(stack.GetAllocationCount(), 2);
  EXPECT_EQ(stack.GetAllocatedBytes(), 1016u);
  // Still on the heap while a heap entry is live.
  void* later = stack.Allocate(16, 16);
  EXPECT_FALSE(stack.IsInBlock(later));
  stack.Deallocate(onHeap);
  stack.Deallocate(later);
  EXPECT_EQ(stack.GetAllocationCount(), 1);
  EXPECT_EQ(stack.GetPtrSize(a), 16u);
  void* again = stack.Allocate(16, 16);
  EXPECT_EQ(again, b);
  stack.Deallocate(again);
  stack.Deallocate(a);
  EXPECT_TRUE(stack.IsEmpty());
}

namespace {

struct InterleavedCase {
  const char* name;
  size_t blockSize;
  uint32_t seed;
  uint32_t maxSize;
};

class StackAllocatorInterleaved : public ::testing::TestWithParam<InterleavedCase> {};

}  // namespace

// Allocations and frees interleaved at random (frees of live entries in any
// order, frees repeated, entries spilling to the heap, many small entries),
// checked after every step against a plain list of what is live:
// the statistics, ownership and sizes agree, and no entry's bytes are
// overwritten by another's.
TEST_P(StackAllocatorInterleaved, AgreesWithAListOfLiveEntries) {
  const InterleavedCase& c = GetParam();
  StackAllocator stack(c.blockSize, "test");
  struct Entry {
    unsigned char* pointer;
    size_t size;
    unsigned char tag;
    bool live;
  };
  std::vector<Entry> entries;
  std::mt19937 random(c.seed);
  size_t peak = 0;
  size_t bytes = 0;
  for (int step = 0; step < 3000; ++step) {
    uint32_t choice = random() % 100;
    std::vector<size_t> live;
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].live) live.push_back(i);
    if (choice < 55 || live.empty()) {
      size_t size = 1 + random() % c.maxSize;
      size_t alignment = size_t{1} << (random() % 7);
      auto* pointer = static_cast<unsigned char*>(stack.Allocate(size, alignment));
      ASSERT_NE(pointer, nullptr);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(pointer) % alignment, 0u);
      auto tag = static_cast<unsigned char>(step * 7 + 1);
      std::memset(pointer, tag, size);
      entries.push_back(Entry{pointer, size, tag, true});
      bytes += size;
      peak = std::max(peak, bytes);
    } else if (choice < 95) {
      // A live entry, the newest one more often than the others.
      size_t index = choice < 75 ? live.back() : live[random() % live.size()];
      stack.Deallocate(entries[index].pointer);
      entries[index].live = false;
      bytes -= entries[index].size;
      // Freeing it again changes nothing while a newer entry keeps it.
      if (index != live.back()) stack.Deallocate(entries[index].pointer);
    } else {
      stack.Deallocate(nullptr);
    }
    // Entries no longer live are forgotten once no live entry is above them.
    while (!entries.empty() && !entries.back().live) entries.pop_back();
    ASSERT_EQ(stack.GetAllocatedBytes(), bytes) << "step " << step;
    int count = 0;
    for (const Entry& entry : entries) {
      if (!entry.live) continue;
      count += 1;
      ASSERT_TRUE(stack.Contains(entry.pointer)) << "step " << step;
      ASSERT_EQ(stack.GetPtrSize(entry.pointer), entry.size) << "step " << step;
      ASSERT_EQ(entry.pointer[0], entry.tag) << "step " << step;
      ASSERT_EQ(entry.pointer[entry.size - 1], entry.tag) << "step " << step;
    }
    ASSERT_EQ(stack.GetAllocationCount(), count) << "step " << step;
  }
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->live) stack.Deallocate(it->pointer);
  EXPECT_TRUE(stack.IsEmpty());
  EXPECT_EQ(stack.GetAllocatedBytes(), 0u);
  EXPECT_EQ(stack.GetPeakAllocatedBytes(), peak);
}

INSTANTIATE_TEST_SUITE_P(
    StackAllocator, StackAllocatorInterleaved,
    ::testing::Values(InterleavedCase{"ManySmallEntries", 256 * 1024, 11, 48},
                    InterleavedCase{"MixedSizesInAFrameBlock", 128 * 1024, 23, 2048},
                    InterleavedCase{"SmallBlockSpillsToTheHeap", 4096, 37, 700},
                    InterleavedCase{"ParserArenaBlock", 32 * 1024, 41, 300}),
    [](const ::testing::TestParamInfo<InterleavedCase>& info) { return std::string(info.param.name); });

// A block filled to its end with the smallest entries holds every one of
// them (the stack's own bookkeeping never runs out first); the first entry
// that no longer fits goes to the heap, and frees in any order give the
// whole block back.
TEST(StackAllocator, BlockFilledWithTheSmallestEntriesHoldsThemAll) {
  constexpr size_t kBlock = 8192;
  StackAllocator stack(kBlock, "test");
  std::vector<void*> inBlock;
  void* onHeap = nullptr;
  for (int i = 0; i < 1000 && onHeap == nullptr; ++i) {
    void* entry = stack.Allocate(1, 1);
    ASSERT_NE(entry, nullptr);
    if (stack.IsInBlock(entry))
      inBlock.push_back(entry);
    else
      onHeap = entry;
  }
  ASSERT_NE(onHeap, nullptr);
  // Each entry takes its header and one 16-byte unit.
  EXPECT_GE(inBlock.size(), kBlock / 32 - 2);
  EXPECT_EQ(stack.GetAllocationCount(), static_cast<int32_t>(inBlock.size()) + 1);
  stack.Deallocate(onHeap);
  std::mt19937 random(7);
  std::shuffle(inBlock.begin(), inBlock.end(), random);
  for (void* entry : inBlock) {
    EXPECT_EQ(stack.GetPtrSize(entry), 1u);
    stack.Deallocate(entry);
  }
  EXPECT_TRUE(stack.IsEmpty());
  EXPECT_EQ(stack.GetAllocatedBytes(), 0u);
  EXPECT_TRUE(stack.IsInBlock(stack.Allocate(1, 1)));
}

// Entries of size 0 are real entries: distinct from their neighbours, owned
// by the stack, freed like any other; a top reallocated to size 0 stays
// valid too.
TEST(StackAllocator, EntriesOfSizeZeroAreDistinctAndFreeLikeOthers) {
  StackAllocator stack(4096, "test");
  void* a = stack.Allocate(24, 16);
  void* empty = stack.Allocate(0, 16);
  void* b = stack.Allocate(8, 16);
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(empty, a);
  EXPECT_NE(empty, b);
  EXPECT_TRUE(stack.Contains(empty));
  EXPECT_EQ(stack.GetPtrSize(empty), 0u);
  EXPECT_EQ(stack.GetAllocationCount(), 3);
  stack.Deallocate(empty);
  EXPECT_EQ(stack.GetAllocationCount(), 2);
  EXPECT_EQ(stack.GetPtrSize(b), 8u);
  void* shrunk = stack.Reallocate(b, 0, 16);
  ASSERT_NE(shrunk, nullptr);
  EXPECT_TRUE(stack.Contains(shrunk));
  EXPECT_EQ(stack.GetPtrSize(shrunk), 0u);
  EXPECT_EQ(stack.GetAllocatedBytes(), 24u);
  stack.Deallocate(shrunk);
  stack.Deallocate(a);
  EXPECT_TRUE(stack.IsEmpty());
}

// Pointers that are no entry of the stack, freed through it: the block's
// first bytes, a pointer just past an entry's start, a popped entry and a
// pointer past the newest entry change nothing.
TEST(StackAllocator, FreeingPointersThatAreNoEntryChangesNothing) {
  StackAllocator stack(4096, "test");
  auto* a = static_cast<unsigned char*>(stack.Allocate(40, 16));
  auto* b = static_cast<unsigned char*>(stack.Allocate(40, 16));
  auto* c = static_cast<unsigned char*>(stack.Allocate(40, 16));
  stack.Deallocate(c);
  std::vector<unsigned char*> strays = {c, c + 64, b + 1, b + 16, a - 1};
  for (int i = 0; i < 8; ++i) strays.push_back(a - 16 - i);
  for (unsigned char* stray : strays) {
    if (!stack.IsInBlock(stray)) continue;
    stack.Deallocate(stray);
    ASSERT_EQ(stack.GetAllocationCount(), 2);
    ASSERT_EQ(stack.GetAllocatedBytes(), 80u);
  }
  EXPECT_EQ(stack.GetPtrSize(a), 40u);
  EXPECT_EQ(stack.GetPtrSize(b), 40u);
  stack.Deallocate(b);
  stack.Deallocate(a);
  EXPECT_TRUE(stack.IsEmpty());
}

}  // namespace stack_allocator_tests
