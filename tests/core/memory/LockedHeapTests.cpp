#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <thread>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/AddressPoisoning.h"
#include "core/memory/LockedHeap.h"
#include "core/memory/MemoryManager.h"
#include "core/memory/StackAllocator.h"
#include "core/memory/TlsfHeap.h"
#include "core/text/LabeledString.h"
#include "core/threads/PlatformThread.h"

namespace locked_heap_tests {

using namespace orrery;

namespace {

constexpr size_t kPool = 64 * 1024;
// More than a pool can hold: always a large block.
constexpr size_t kLarge = kPool + 4096;

// Header words lie in bytes the poisoning build keeps poisoned: read them
// byte by byte without address checks (memcpy would be checked).
ORRERY_HEAP_INTERNAL uint32_t Load32(const void* p) {
  const volatile unsigned char* bytes = static_cast<const volatile unsigned char*>(p);
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}
ORRERY_HEAP_INTERNAL uint16_t Load16(const void* p) {
  const volatile unsigned char* bytes = static_cast<const volatile unsigned char*>(p);
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}
const unsigned char* Bytes(const void* p) { return static_cast<const unsigned char*>(p); }

// The header in front of a block: size word, allocator id, tag; the pad
// length sits in front of the size word when bit 0 of the size word is set.
uint32_t SizeWordOf(const void* p) { return Load32(Bytes(p) - 8); }
uint16_t AllocatorIdOf(const void* p) { return Load16(Bytes(p) - 4); }
uint16_t TagOf(const void* p) { return Load16(Bytes(p) - 2); }
size_t PadOf(const void* p) { return (SizeWordOf(p) & 1) != 0 ? Load32(Bytes(p) - 12) : 0; }
const unsigned char* RawStartOf(const void* p) { return Bytes(p) - 8 - PadOf(p); }

bool IsAligned(const void* p, size_t alignment) { return reinterpret_cast<uintptr_t>(p) % alignment == 0; }

void Fill(void* data, size_t size, unsigned char value) { std::memset(data, value, size); }
bool Holds(const void* data, size_t size, unsigned char value) {
  return std::all_of(Bytes(data), Bytes(data) + size, [value](unsigned char b) { return b == value; });
}

// Reports raised while it lives.
struct ReportedError {
  std::string text;
  ReportFlags flags;
};
std::vector<ReportedError> gReports;
void CaptureReport(const LabeledString& text, int32_t, const char*, int32_t, ReportFlags flags, InstanceId,
                   int32_t) {
  gReports.push_back({std::string(text.View()), flags});
}
struct ReportCapture {
  ReportCapture() {
    gReports.clear();
    SetReportListenerHook(&CaptureReport);
  }
  ~ReportCapture() { SetReportListenerHook(nullptr); }
};

// Everything a failed or refused operation must leave alone.
struct HeapState {
  size_t requested, overhead, reserved, peak;
  int32_t count;
  int pools, largeBlocks;
  bool operator==(const HeapState&) const = default;
};
HeapState StateOf(LockedHeap& heap) {
  return {heap.GetAllocatedBytes(),     heap.GetOverheadBytes(),   heap.GetReservedBytes(),
          heap.GetPeakAllocatedBytes(), heap.GetAllocationCount(), heap.GetPoolCount(),
          heap.GetLargeBlockCount()};
}

void ExpectEmpty(LockedHeap& heap) {
  EXPECT_EQ(heap.GetAllocatedBytes(), 0u);
  EXPECT_EQ(heap.GetOverheadBytes(), 0u);
  EXPECT_EQ(heap.GetReservedBytes(), 0u);
  EXPECT_EQ(heap.GetAllocationCount(), 0);
  EXPECT_EQ(heap.GetPoolCount(), 0);
  EXPECT_EQ(heap.GetLargeBlockCount(), 0);
}

// A random mix of allocations, frees and reallocations on one heap that
// checks every block's data, size, alignment and guard as it goes.
struct Storm {
  struct Live {
    unsigned char* data;
    size_t size;
    size_t alignment;
    unsigned char fill;
  };

  Storm(LockedHeap& heap, uint32_t seed) : heap(heap), random(seed) {}

  size_t RandomSize() {
    unsigned pick = random() % 32;
    if (pick == 0) return 5000 + random() % 40000;  // some beyond poolSize / 16
    if (pick < 4) return 1 + random() % 3000;
    return 1 + random() % 256;
  }
  size_t RandomAlignment() {
    static constexpr size_t kAlignments[] = {4, 4, 4, 8, 16, 32, 64};
    return kAlignments[random() % std::size(kAlignments)];
  }
  // Contains is asked too: with several threads it races with pools being
  // made and released, as the memory manager's question before a free does.
  bool Intact(const Live& entry) {
    return heap.Contains(entry.data) && Holds(entry.data, entry.size, entry.fill) &&
           heap.CheckGuard(entry.data) && heap.GetPtrSize(entry.data) == entry.size &&
           IsAligned(entry.data, entry.alignment);
  }

  // Returns false at the first damage found.
  bool Run(int steps, bool checkConsistency) {
    for (int step = 0; step < steps; ++step) {
      unsigned char fill = static_cast<unsigned char>(step * 7 + 1);
      unsigned choice = random() % 8;
      if (live.size() < 16 || choice < 4) {
        size_t size = RandomSize();
        size_t alignment = RandomAlignment();
        auto* data = static_cast<unsigned char*>(heap.Allocate(size, alignment));
        if (data == nullptr) return false;
        Fill(data, size, fill);
        live.push_back({data, size, alignment, fill});
        if (!Intact(live.back())) return false;
      } else {
        size_t index = random() % live.size();
        Live& entry = live[index];
        if (!Intact(entry)) return false;
        if (choice < 7) {
          heap.Deallocate(entry.data);
          live[index] = live.back();
          live.pop_back();
        } else {
          size_t size = RandomSize();
          size_t alignment = RandomAlignment();
          auto* moved = static_cast<unsigned char*>(heap.Reallocate(entry.data, size, alignment));
          if (moved == nullptr) return false;
          if (!Holds(moved, std::min(size, entry.size), entry.fill)) return false;
          Fill(moved, size, fill);
          entry = {moved, size, alignment, fill};
          if (!Intact(entry)) return false;
        }
      }
      if (checkConsistency && step % 250 == 0 && !heap.CheckConsistency()) return false;
    }
    return true;
  }

  bool FreeAll() {
    for (const Live& entry : live) {
      if (!Intact(entry)) return false;
      heap.Deallocate(entry.data);
    }
    live.clear();
    return true;
  }

  LockedHeap& heap;
  std::mt19937 random;
  std::vector<Live> live;
};

}  // namespace

TEST(LockedHeap, AlignedBlockCarriesTagPadWordAndGuard) {
  LockedHeap heap(kPool, 0, "test");
  bool sawPad = false;
  bool sawNoPad = false;
  std::vector<void*> blocks;
  for (size_t size = 24; size < 24 + 16 * 8 && !(sawPad && sawNoPad); size += 8) {
    SCOPED_TRACE(size);
    void* p = heap.Allocate(size, 16);
    ASSERT_NE(p, nullptr);
    blocks.push_back(p);
    EXPECT_TRUE(IsAligned(p, 16));
    EXPECT_EQ(TagOf(p), LockedHeap::kTagBase | 4);
    EXPECT_EQ(AllocatorIdOf(p), static_cast<uint16_t>(heap.GetAllocatorId()));
    EXPECT_EQ(SizeWordOf(p) >> 1, size);
    EXPECT_EQ(heap.GetPtrSize(p), size);
    EXPECT_EQ(Load32(Bytes(p) + size), LockedHeap::kGuardWord);
    if ((SizeWordOf(p) & 1) != 0) {
      sawPad = true;
      // Pool blocks start 8-aligned, so the pad that reaches 16 is 8 bytes.
      EXPECT_EQ(PadOf(p), 8u);
      EXPECT_TRUE(IsAligned(RawStartOf(p), 16));
    } else {
      sawNoPad = true;
      EXPECT_FALSE(IsAligned(RawStartOf(p), 16));
    }
  }
  EXPECT_TRUE(sawPad);
  EXPECT_TRUE(sawNoPad);
  EXPECT_EQ(heap.GetOverheadBytes(), blocks.size() * (16 + 11));
  for (void* p : blocks) heap.Deallocate(p);
  ExpectEmpty(heap);
}

TEST(LockedHeap, AlignmentIsRaisedToFourAndMustBeAPowerOfTwo) {
  LockedHeap heap(kPool, 0, "test");
  for (size_t alignment : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(alignment);
    void* p = heap.Allocate(10, alignment);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(TagOf(p), LockedHeap::kTagBase | 2);
    EXPECT_EQ(heap.GetOverheadBytes(), 4u + 11u);
    heap.Deallocate(p);
  }
  // The tag keeps log2 of the alignment in four bits.
  void* widest = heap.Allocate(10, 1u << 15);
  ASSERT_NE(widest, nullptr);
  EXPECT_TRUE(IsAligned(widest, 1u << 15));
  EXPECT_EQ(TagOf(widest), LockedHeap::kTagBase | 15);
  heap.Deallocate(widest);
  for (size_t alignment : {12u, 48u, 1u << 16}) {
    SCOPED_TRACE(alignment);
    EXPECT_EQ(heap.Allocate(10, alignment), nullptr);
  }
  ExpectEmpty(heap);
}

TEST(LockedHeap, GuardWordFollowsTheCallersBytes) {
  if (kHeapsArePoisoned) GTEST_SKIP() << "writes past the block, which the poisoning build reports";
  LockedHeap heap(kPool, 0, "test");
  auto* p = static_cast<unsigned char*>(heap.Allocate(10, 4));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(heap.CheckGuard(p));
  unsigned char saved = p[10];
  p[10] = 0;  // one byte too far
  EXPECT_FALSE(heap.CheckGuard(p));
  p[10] = saved;
  EXPECT_TRUE(heap.CheckGuard(p));
  heap.Deallocate(p);
}

TEST(LockedHeap, FreesPoolWhenLastBlockGoes) {
  LockedHeap heap(kPool, 0, "test");
  EXPECT_EQ(heap.GetReservedBytes(), 0u);
  void* a = heap.Allocate(100, 4);
  EXPECT_EQ(heap.GetPoolCount(), 1);
  EXPECT_EQ(heap.GetReservedBytes(), kPool);
  void* b = heap.Allocate(200, 4);
  EXPECT_EQ(heap.GetPoolCount(), 1);
  EXPECT_EQ(heap.GetAllocatedBytes(), 300u);
  EXPECT_EQ(heap.GetAllocationCount(), 2);
  heap.Deallocate(a);
  EXPECT_EQ(heap.GetPoolCount(), 1);
  EXPECT_EQ(heap.GetReservedBytes(), kPool);
  heap.Deallocate(b);
  EXPECT_EQ(heap.GetPoolCount(), 0);
  EXPECT_FALSE(heap.Contains(b));
  ExpectEmpty(heap);
  EXPECT_EQ(heap.GetPeakAllocatedBytes(), 300u);
}

TEST(LockedHeap, RequestOfASixteenthOfThePoolIsALargeBlock) {
  LockedHeap heap(kPool, 0, "test");
  void* large = heap.Allocate(kPool / 16, 16);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(heap.GetLargeBlockCount(), 1);
  EXPECT_EQ(heap.GetPoolCount(), 0);
  EXPECT_EQ(heap.GetReservedBytes(), kPool / 16);
  EXPECT_TRUE(heap.Contains(large));
  EXPECT_TRUE(IsAligned(large, 16));
  EXPECT_EQ(heap.GetPtrSize(large), kPool / 16);
  EXPECT_TRUE(heap.CheckGuard(large));
  Fill(large, kPool / 16, 0xEE);
  heap.Deallocate(large);
  EXPECT_EQ(heap.GetLargeBlockCount(), 0);
  EXPECT_FALSE(heap.Contains(large));
  ExpectEmpty(heap);

  void* pooled = heap.Allocate(kPool / 16 - 1, 16);
  EXPECT_EQ(heap.GetLargeBlockCount(), 0);
  EXPECT_EQ(heap.GetPoolCount(), 1);
  heap.Deallocate(pooled);
  ExpectEmpty(heap);
}

TEST(LockedHeap, BigRequestTriesOnlyTheFrontPoolBeforeBecomingALargeBlock) {
  LockedHeap heap(kPool, 0, "test");
  void* first = heap.Allocate(100, 4);
  // The front pool has room: it serves the request.
  void* fits = heap.Allocate(kPool / 16, 4);
  EXPECT_EQ(heap.GetPoolCount(), 1);
  EXPECT_EQ(heap.GetLargeBlockCount(), 0);
  // It has no room: no other pool is tried or made.
  void* tooBig = heap.Allocate(kPool - 1000, 4);
  ASSERT_NE(tooBig, nullptr);
  EXPECT_EQ(heap.GetPoolCount(), 1);
  EXPECT_EQ(heap.GetLargeBlockCount(), 1);
  EXPECT_EQ(heap.GetReservedBytes(), kPool + kPool - 1000);
  for (void* p : {first, fits, tooBig}) heap.Deallocate(p);
  ExpectEmpty(heap);
}

TEST(LockedHeap, SizeThresholdSplitsSmallAndLargePoolLists) {
  LockedHeap heap(kPool, 1024, "test");
  // 993 + 4 + 11 = 1008 (already a class start); 994 rounds up to 1024.
  void* small1 = heap.Allocate(993, 4);
  EXPECT_EQ(heap.GetPoolCount(), 1);
  void* small2 = heap.Allocate(993, 4);
  EXPECT_EQ(heap.GetPoolCount(), 1);
  void* large1 = heap.Allocate(994, 4);
  EXPECT_EQ(heap.GetPoolCount(), 2);  // the large-pool list had none yet
  void* large2 = heap.Allocate(1009, 4);
  void* small3 = heap.Allocate(10, 4);
  EXPECT_EQ(heap.GetPoolCount(), 2);
  for (void* p : {small1, small2, large1, large2, small3}) heap.Deallocate(p);
  ExpectEmpty(heap);
}

TEST(LockedHeap, PoolTooSmallForTheSegregatedFitHeapIsNeverUsed) {
  LockedHeap heap(4096, 0, "test");
  void* p = heap.Allocate(100, 4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(heap.GetPoolCount(), 0);
  EXPECT_EQ(heap.GetLargeBlockCount(), 1);
  heap.Deallocate(p);
  ExpectEmpty(heap);
}

TEST(LockedHeap, ReallocateIntoAFreeNeighbourKeepsThePointer) {
  if (kHeapsArePoisoned) GTEST_SKIP() << "the poisoning build always moves a reallocated block";
  LockedHeap heap(kPool, 0, "test");
  void* a = heap.Allocate(100, 4);
  void* b = heap.Allocate(100, 4);
  void* c = heap.Allocate(100, 4);
  Fill(a, 100, 0xA1);
  Fill(c, 100, 0xC3);
  heap.Deallocate(b);
  EXPECT_EQ(heap.Reallocate(a, 180, 4), a);
  EXPECT_TRUE(Holds(a, 100, 0xA1));
  EXPECT_EQ(heap.GetPtrSize(a), 180u);
  EXPECT_TRUE(heap.CheckGuard(a));
  EXPECT_TRUE(Holds(c, 100, 0xC3));
  EXPECT_EQ(heap.GetAllocatedBytes(), 280u);
  EXPECT_EQ(heap.GetAllocationCount(), 2);
  EXPECT_TRUE(heap.CheckConsistency());
  heap.Deallocate(a);
  heap.Deallocate(c);
  ExpectEmpty(heap);
}

TEST(LockedHeap, ReallocateWithANewPadMovesTheDataWithinTheBlock) {
  if (kHeapsArePoisoned) GTEST_SKIP() << "the poisoning build always moves a reallocated block";
  LockedHeap heap(kPool, 0, "test");
  auto* a = static_cast<unsigned char*>(heap.Allocate(100, 4));
  for (int i = 0; i < 100; ++i) a[i] = static_cast<unsigned char>(i);
  const unsigned char* raw = RawStartOf(a);
  // The free tail follows, so the block grows in place and only the pad for
  // the new alignment changes.
  auto* b = static_cast<unsigned char*>(heap.Reallocate(a, 120, 64));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(RawStartOf(b), raw);
  EXPECT_TRUE(IsAligned(b, 64));
  EXPECT_EQ(TagOf(b), LockedHeap::kTagBase | 6);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(b[i], i);
  // Back to a smaller alignment: the data behind the larger pad is kept.
  auto* c = static_cast<unsigned char*>(heap.Reallocate(b, 110, 4));
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(c[i], i);
  EXPECT_TRUE(heap.CheckGuard(c));
  EXPECT_TRUE(heap.CheckConsistency());
  heap.Deallocate(c);
  ExpectEmpty(heap);
}

TEST(LockedHeap, MovingReallocateKeepsTheData) {
  LockedHeap heap(kPool, 0, "test");
  void* a = heap.Allocate(100, 4);
  void* b = heap.Allocate(100, 4);  // blocks growth in place
  Fill(a, 100, 0x5A);
  void* moved = heap.Reallocate(a, 2000, 16);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, a);
  EXPECT_TRUE(Holds(moved, 100, 0x5A));
  EXPECT_EQ(heap.GetAllocationCount(), 2);
  EXPECT_EQ(heap.GetAllocatedBytes(), 2100u);
  // Into a large block and back into a pool.
  void* large = heap.Reallocate(moved, kLarge, 4);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(heap.GetLargeBlockCount(), 1);
  EXPECT_TRUE(Holds(large, 100, 0x5A));
  void* back = heap.Reallocate(large, 50, 4);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(heap.GetLargeBlockCount(), 0);
  EXPECT_TRUE(Holds(back, 50, 0x5A));
  EXPECT_TRUE(heap.CheckConsistency());
  heap.Deallocate(back);
  heap.Deallocate(b);
  ExpectEmpty(heap);
  EXPECT_EQ(heap.Reallocate(nullptr, 0, 4), nullptr);
}

TEST(LockedHeap, FailedReallocateKeepsTheOldBlock) {
  LockedHeap heap(kPool, 0, "test");
  void* pooled = heap.Allocate(100, 4);
  void* large = heap.Allocate(kLarge, 4);
  Fill(pooled, 100, 0x3C);
  Fill(large, kLarge, 0x4D);
  const HeapState before = StateOf(heap);
  for (void* p : {pooled, large}) {
    for (size_t size : {size_t{0}, LockedHeap::kMaxRequest + 1, SIZE_MAX - 8, SIZE_MAX}) {
      SCOPED_TRACE(size);
      EXPECT_EQ(heap.Reallocate(p, size, 4), nullptr);
    }
    EXPECT_EQ(heap.Reallocate(p, 10, 12), nullptr);
  }
  EXPECT_EQ(StateOf(heap), before);
  EXPECT_TRUE(Holds(pooled, 100, 0x3C));
  EXPECT_TRUE(Holds(large, kLarge, 0x4D));
  EXPECT_TRUE(heap.CheckGuard(pooled));
  EXPECT_TRUE(heap.CheckGuard(large));
  EXPECT_TRUE(heap.CheckConsistency());
  heap.Deallocate(pooled);
  heap.Deallocate(large);
  ExpectEmpty(heap);
}

TEST(LockedHeap, OversizedRequestsFailCleanly) {
  LockedHeap heap(kPool, 0, "test");
  for (size_t size : {LockedHeap::kMaxRequest + 1, SIZE_MAX / 2, SIZE_MAX - 16, SIZE_MAX - 1, SIZE_MAX}) {
    for (size_t alignment : {4u, 16u, 4096u}) {
      SCOPED_TRACE(::testing::Message() << size << " at " << alignment);
      EXPECT_EQ(heap.Allocate(size, alignment), nullptr);
    }
  }
  EXPECT_EQ(heap.Allocate(0, 4), nullptr);
  ExpectEmpty(heap);
}

TEST(LockedHeap, FreeingABlockNotInTheHeapReportsAndChangesNothing) {
  LockedHeap heap(kPool, 0, "test");
  auto* a = static_cast<unsigned char*>(heap.Allocate(100, 4));
  Fill(a, 100, 0);
  auto* freed = static_cast<unsigned char*>(heap.Allocate(100, 16));
  auto* large = static_cast<unsigned char*>(heap.Allocate(kLarge, 4));
  heap.Deallocate(freed);
  const HeapState before = StateOf(heap);

  int local = 0;
  void* foreign = std::malloc(64);
  ReportCapture capture;
  struct Case {
    const char* what;
    void* pointer;
  };
  for (const Case& c :
       {Case{"stack variable", &local}, Case{"C runtime block", foreign}, Case{"inside a pool block", a + 8},
        Case{"inside a large block", large + 16}, Case{"already freed", freed}}) {
    SCOPED_TRACE(c.what);
    gReports.clear();
    heap.Deallocate(c.pointer);
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(gReports[0].flags, kReportError);
    EXPECT_EQ(StateOf(heap), before);
    EXPECT_TRUE(heap.CheckConsistency());
    gReports.clear();
    EXPECT_EQ(heap.Reallocate(c.pointer, 10, 4), nullptr);
    EXPECT_EQ(gReports.size(), 1u);
    EXPECT_EQ(StateOf(heap), before);
  }
  EXPECT_FALSE(heap.Contains(&local));
  EXPECT_FALSE(heap.Contains(foreign));
  EXPECT_TRUE(heap.Contains(a));
  EXPECT_TRUE(heap.Contains(large));
  std::free(foreign);
  heap.Deallocate(a);
  heap.Deallocate(large);
  ExpectEmpty(heap);
}

TEST(LockedHeap, TryDeallocateFreesOwnBlocksAndLeavesOthersAlone) {
  LockedHeap heap(kPool, 0, "test");
  void* keep = heap.Allocate(100, 4);
  void* pooled = heap.Allocate(100, 16);
  void* large = heap.Allocate(kLarge, 4);
  int local = 0;
  void* foreign = std::malloc(64);
  ReportCapture capture;
  const HeapState before = StateOf(heap);
  EXPECT_FALSE(heap.TryDeallocate(&local));
  EXPECT_FALSE(heap.TryDeallocate(foreign));
  EXPECT_FALSE(heap.TryDeallocate(nullptr));
  EXPECT_TRUE(gReports.empty());
  EXPECT_EQ(StateOf(heap), before);
  std::free(foreign);

  EXPECT_TRUE(heap.TryDeallocate(pooled));
  EXPECT_TRUE(heap.TryDeallocate(large));
  EXPECT_TRUE(gReports.empty());
  EXPECT_EQ(heap.GetAllocationCount(), 1);
  EXPECT_EQ(heap.GetLargeBlockCount(), 0);
  EXPECT_TRUE(heap.CheckConsistency());
  heap.Deallocate(keep);
  ExpectEmpty(heap);
}

TEST(LockedHeap, HistogramsCountPoolBlocksByPowerOfTwo) {
  LockedHeap heap(kPool, 0, "test");
  void* a = heap.Allocate(100, 4);         // raw 115 -> 116 -> a 120-byte block: bucket 6
  void* b = heap.Allocate(1000, 4);        // raw 1015 -> 1024: bucket 10, clamped to 7
  void* large = heap.Allocate(kLarge, 4);  // not in a pool: not counted
  uint32_t freeBuckets[8];
  std::fill(std::begin(freeBuckets), std::end(freeBuckets), 99u);
  heap.GetFreeBlockHistogram(freeBuckets, 8);
  EXPECT_EQ(std::vector<uint32_t>(freeBuckets, freeBuckets + 8),
            (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 1}));
  uint32_t usedBuckets[8] = {0, 0, 0, 0, 0, 0, 5, 0};
  heap.GetUsedBlockHistogram(usedBuckets, 8);  // adds to what is there
  EXPECT_EQ(std::vector<uint32_t>(usedBuckets, usedBuckets + 8),
            (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 6, 1}));
  for (void* p : {a, b, large}) heap.Deallocate(p);
  ExpectEmpty(heap);
}

TEST(LockedHeap, RandomStormStaysConsistentAndReleasesEverything) {
  LockedHeap heap(256 * 1024, 1024, "test");
  Storm storm(heap, 20240611);
  ASSERT_TRUE(storm.Run(20000, true));
  EXPECT_GT(heap.GetPoolCount(), 0);
  EXPECT_TRUE(heap.CheckConsistency());
  size_t liveBytes = 0;
  for (const Storm::Live& entry : storm.live) liveBytes += entry.size;
  EXPECT_EQ(heap.GetAllocatedBytes(), liveBytes);
  EXPECT_EQ(heap.GetAllocationCount(), static_cast<int32_t>(storm.live.size()));
  ASSERT_TRUE(storm.FreeAll());
  ExpectEmpty(heap);
  EXPECT_GE(heap.GetPeakAllocatedBytes(), liveBytes);
}

TEST(LockedHeap, ConcurrentStormsOnOneHeapStayConsistent) {
  LockedHeap heap(256 * 1024, 1024, "test");
  constexpr int kThreads = 4;
  struct Work {
    LockedHeap* heap;
    uint32_t seed;
    bool ok;
  };
  Work work[kThreads];
  PlatformThread threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    work[i] = {&heap, static_cast<uint32_t>(100 + i), false};
    threads[i].Start(
        [](void* user) -> void* {
          auto* w = static_cast<Work*>(user);
          Storm storm(*w->heap, w->seed);
          w->ok = storm.Run(10000, false) && storm.FreeAll();
          return nullptr;
        },
        &work[i]);
  }
  for (PlatformThread& thread : threads) thread.WaitForExit();
  for (const Work& w : work) EXPECT_TRUE(w.ok);
  EXPECT_TRUE(heap.CheckConsistency());
  ExpectEmpty(heap);
}

// The pool's header of a block also carries the free bit of the block in
// front of it, which whoever holds the lock rewrites each time that block
// is freed or taken again. An owner freeing its own block into its thread's
// cache at the same time must find all it needs in its own header.
TEST(LockedHeap, OwnerFreesIntoItsCacheWhileAnotherThreadFreesTheBlockInFrontConcurrently) {
  LockedHeap heap(1024 * 1024, 0, "test");
  // Too large for a thread cache: every free of it goes to the pool.
  constexpr size_t kFront = 20000;
  void* front = heap.Allocate(kFront, 4);
  void* owned = heap.Allocate(100, 16);
  ASSERT_NE(front, nullptr);
  ASSERT_NE(owned, nullptr);
  ASSERT_GT(RawStartOf(owned), Bytes(front) + kFront);
  ASSERT_LT(RawStartOf(owned), Bytes(front) + kFront + 1024) << "the fixture needs the blocks side by side";
  Fill(owned, 100, 0x5A);

  constexpr int kRounds = 2000;
  std::atomic<int> ready{0};
  bool frontKept = true;
  std::thread neighbour([&] {
    ready.fetch_add(1);
    while (ready.load() != 2) std::this_thread::yield();
    for (int round = 0; round < kRounds && frontKept; ++round) {
      heap.Deallocate(front);
      front = heap.Allocate(kFront, 4);
      frontKept = front != nullptr;
    }
  });
  bool ownedKept = true;
  std::thread owner([&] {
    ready.fetch_add(1);
    while (ready.load() != 2) std::this_thread::yield();
    for (int round = 0; round < kRounds && ownedKept; ++round) {
      heap.Deallocate(owned);
      // Back from this thread's cache: the same block, which never left
      // its place behind the neighbour's.
      void* again = heap.Allocate(100, 16);
      ownedKept = again == owned;
      Fill(owned, 100, 0x5A);
    }
  });
  neighbour.join();
  owner.join();
  EXPECT_TRUE(frontKept);
  EXPECT_TRUE(ownedKept);
  EXPECT_TRUE(Holds(owned, 100, 0x5A));
  EXPECT_TRUE(heap.CheckGuard(owned));
  EXPECT_TRUE(heap.CheckConsistency());
  EXPECT_EQ(heap.GetAllocationCount(), 2);
  heap.Deallocate(front);
  heap.Deallocate(owned);
  ExpectEmpty(heap);
}

// A second free of a block that already went back to its pool is found by
// the block's own header, whichever way the first free went: straight to
// the pool (too large for the thread caches) or through the cache.
TEST(LockedHeap, SecondFreeOfABlockBackInItsPoolIsReported) {
  LockedHeap heap(1024 * 1024, 0, "test");
  void* keep = heap.Allocate(100, 4);
  std::vector<void*> freed;
  bool paddedHeader = false;  // a header beyond the pool's free-list links
  for (size_t alignment : {size_t{4}, size_t{32}, size_t{64}}) {
    for (size_t size : {size_t{40}, size_t{200}, size_t{3000}, LockedHeap::kThreadCacheMaxBlock + 100}) {
      for (int copy = 0; copy < 3; ++copy) {
        void* p = heap.Allocate(size, alignment);
        ASSERT_NE(p, nullptr);
        paddedHeader = paddedHeader || PadOf(p) >= 16;
        freed.push_back(p);
      }
    }
  }
  ASSERT_TRUE(paddedHeader) << "the fixture needs a header with a pad of 16 bytes or more";
  for (void* p : freed) heap.Deallocate(p);
  heap.FlushThreadCaches();
  const HeapState before = StateOf(heap);
  ReportCapture capture;
  for (void* p : freed) {
    gReports.clear();
    heap.Deallocate(p);
    EXPECT_EQ(gReports.size(), 1u);
    EXPECT_EQ(StateOf(heap), before);
  }
  EXPECT_TRUE(heap.CheckConsistency());
  heap.Deallocate(keep);
  ExpectEmpty(heap);
}

TEST(LockedHeap, ManyPoolsStayReachableForOwnershipAndFree) {
  // Small pools hold a few blocks each, so this makes far more pools than
  // the heap tracks for its lock-free ownership test.
  LockedHeap heap(8 * 1024, 0, "test");
  std::vector<void*> blocks;
  for (int i = 0; i < 200; ++i) {
    void* p = heap.Allocate(400, 4);
    ASSERT_NE(p, nullptr);
    Fill(p, 400, static_cast<unsigned char>(i));
    blocks.push_back(p);
  }
  EXPECT_GT(heap.GetPoolCount(), 40);
  EXPECT_EQ(heap.GetLargeBlockCount(), 0);
  int local = 0;
  EXPECT_FALSE(heap.Contains(&local));
  for (size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_TRUE(heap.Contains(blocks[i]));
    ASSERT_TRUE(Holds(blocks[i], 400, static_cast<unsigned char>(i)));
  }
  EXPECT_TRUE(heap.CheckConsistency());
  // Free from both ends so that pools with and without a tracked range go.
  for (size_t i = 0; i < blocks.size(); i += 2) heap.Deallocate(blocks[i]);
  for (size_t i = blocks.size() - 1; i < blocks.size(); i -= 2) heap.Deallocate(blocks[i]);
  ExpectEmpty(heap);
  EXPECT_FALSE(heap.Contains(blocks[0]));
}

// A thread that allocates and frees on a heap, then stays alive (its cache
// holding the freed blocks) until told to go.
struct CachingWorker {
  LockedHeap* heap = nullptr;
  int blocks = 0;
  size_t size = 0;
  int keep = 0;  // blocks left live while the worker waits
  std::atomic<int> stage{0};  // 1: done and waiting, 2: may finish
  std::vector<void*> live;

  static void* Run(void* user) {
    auto* w = static_cast<CachingWorker*>(user);
    std::vector<void*> all;
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < w->blocks; ++i) all.push_back(w->heap->Allocate(w->size, 16));
      for (size_t i = all.size(); i-- > static_cast<size_t>(round == 2 ? w->keep : 0);) {
        w->heap->Deallocate(all[i]);
        all.pop_back();
      }
    }
    w->live = all;
    w->stage.store(1);
    while (w->stage.load() != 2) std::this_thread::yield();
    for (void* p : w->live) w->heap->Deallocate(p);
    return nullptr;
  }
};

TEST(LockedHeap, StatisticsAndPoolReleaseAreExactWhileAnotherThreadCachesFreedBlocks) {
  LockedHeap heap(kPool, 0, "test");
  CachingWorker worker;
  worker.heap = &heap;
  worker.blocks = 40;
  worker.size = 200;
  worker.keep = 3;
  PlatformThread thread;
  thread.Start(&CachingWorker::Run, &worker);
  while (worker.stage.load() != 1) std::this_thread::yield();

  // Three blocks live, the others freed into the worker's cache.
  EXPECT_EQ(heap.GetAllocatedBytes(), 3 * 200u);
  EXPECT_EQ(heap.GetAllocationCount(), 3);
  EXPECT_GE(heap.GetPeakAllocatedBytes(), 40 * 200u);
  EXPECT_EQ(heap.GetPoolCount(), 1);
  EXPECT_TRUE(heap.CheckConsistency());
  uint32_t used[16] = {};
  heap.GetUsedBlockHistogram(used, 16);
  EXPECT_EQ(std::accumulate(std::begin(used), std::end(used), 0u), 3u);

  // The last block goes while the worker still lives: the pool goes back.
  worker.stage.store(2);
  thread.WaitForExit();
  ExpectEmpty(heap);
  EXPECT_TRUE(heap.CheckConsistency());
}

TEST(LockedHeap, PoolGoesBackWhenItsLastBlockWaitsInALiveThreadsCache) {
  LockedHeap heap(kPool, 0, "test");
  CachingWorker worker;
  worker.heap = &heap;
  worker.blocks = 10;
  worker.size = 64;
  PlatformThread thread;
  thread.Start(&CachingWorker::Run, &worker);
  while (worker.stage.load() != 1) std::this_thread::yield();
  ExpectEmpty(heap);
  worker.stage.store(2);
  thread.WaitForExit();
}

TEST(LockedHeap, FreedBlockIsReusedFromTheCacheAndASecondFreeIsReported) {
  LockedHeap heap(kPool, 0, "test");
  void* a = heap.Allocate(100, 16);
  void* keep = heap.Allocate(100, 16);
  heap.Deallocate(a);
  const HeapState before = StateOf(heap);
  {
    ReportCapture capture;
    heap.Deallocate(a);
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(StateOf(heap), before);
  }
  void* again = heap.Allocate(90, 16);
  EXPECT_EQ(again, a);
  EXPECT_EQ(heap.GetPtrSize(again), 90u);
  EXPECT_EQ(TagOf(again), LockedHeap::kTagBase | 4);
  EXPECT_TRUE(heap.CheckGuard(again));
  EXPECT_EQ(heap.GetAllocatedBytes(), 190u);
  heap.Deallocate(again);
  heap.Deallocate(keep);
  ExpectEmpty(heap);
}

TEST(LockedHeap, HeapThatGoesAwayLeavesTheThreadsCacheToTheNextHeap) {
  CachingWorker worker;
  auto first = std::make_unique<LockedHeap>(kPool, 0, "first");
  worker.heap = first.get();
  worker.blocks = 8;
  worker.size = 300;
  PlatformThread thread;
  thread.Start(
      [](void* user) -> void* {
        auto* w = static_cast<CachingWorker*>(user);
        for (int i = 0; i < w->blocks; ++i) w->heap->Deallocate(w->heap->Allocate(w->size, 8));
        w->stage.store(1);
        while (w->stage.load() != 2) std::this_thread::yield();
        // A new heap, likely in the slot the first one left.
        void* p = w->heap->Allocate(w->size, 8);
        w->heap->Deallocate(p);
        w->stage.store(3);
        while (w->stage.load() != 4) std::this_thread::yield();
        return nullptr;
      },
      &worker);
  while (worker.stage.load() != 1) std::this_thread::yield();
  first.reset();  // blocks still in the worker's cache go with the heap
  LockedHeap second(kPool, 0, "second");
  worker.heap = &second;
  worker.stage.store(2);
  while (worker.stage.load() != 3) std::this_thread::yield();
  ExpectEmpty(second);
  EXPECT_GE(second.GetPeakAllocatedBytes(), 300u);
  worker.stage.store(4);
  thread.WaitForExit();
  ExpectEmpty(second);
}

// Under the sanitizer build that keeps the program's own heaps, a use after
// free, an overflow into a block's slack and a read of a freed temporary
// block are caught inside the pools (elsewhere these tests have nothing to
// check).
namespace {
constexpr AllocationLabel kPoisonTestLabel = 2;  // a persistent label: the locked heap
volatile char gSink = 0;
}  // namespace

TEST(PoisonedHeaps, UseAfterFreeInsideAPoolIsCaught) {
  if (!kHeapsArePoisoned) GTEST_SKIP() << "only the poisoning sanitizer build checks this";
  EXPECT_DEATH(
      {
        auto* block = static_cast<char*>(LabeledAlloc(64, kPoisonTestLabel, __FILE__, __LINE__));
        block[0] = 1;
        LabeledFree(block, kPoisonTestLabel);
        gSink = block[10];
      },
      "use-after-poison");
}

TEST(PoisonedHeaps, BlockWaitingInTheThreadCacheIsCaught) {
  if (!kHeapsArePoisoned) GTEST_SKIP() << "only the poisoning sanitizer build checks this";
  EXPECT_DEATH(
      {
        auto* block = static_cast<char*>(LabeledAlloc(300, kPoisonTestLabel, __FILE__, __LINE__));
        LabeledFree(block, kPoisonTestLabel);
        // Handed out again from the cache and freed once more: poisoned again.
        auto* again = static_cast<char*>(LabeledAlloc(300, kPoisonTestLabel, __FILE__, __LINE__));
        again[299] = 1;
        LabeledFree(again, kPoisonTestLabel);
        gSink = again[2];
      },
      "use-after-poison");
}

TEST(PoisonedHeaps, OverflowPastTheRequestedBytesIsCaught) {
  if (!kHeapsArePoisoned) GTEST_SKIP() << "only the poisoning sanitizer build checks this";
  EXPECT_DEATH(
      {
        auto* block = static_cast<char*>(LabeledAlloc(13, kPoisonTestLabel, __FILE__, __LINE__));
        gSink = block[13];
      },
      "use-after-poison");
}

TEST(PoisonedHeaps, FreedTemporaryBlockIsCaught) {
  if (!kHeapsArePoisoned) GTEST_SKIP() << "only the poisoning sanitizer build checks this";
  EXPECT_DEATH(
      {
        StackAllocator stack(4096, "poison test");
        auto* below = static_cast<char*>(stack.Allocate(32, 16));
        auto* top = static_cast<char*>(stack.Allocate(32, 16));
        stack.Deallocate(below);  // out of order: only marked freed
        gSink = top[0];           // still fine
        gSink = below[5];
      },
      "use-after-poison");
}

TEST(PoisonedHeaps, LiveBlocksStayUsableThroughResizes) {
  // Runs in every build: blocks grown and moved keep their bytes reachable.
  auto* block = static_cast<char*>(LabeledAlloc(16, kPoisonTestLabel, __FILE__, __LINE__));
  for (int i = 0; i < 16; ++i) block[i] = static_cast<char>(i);
  block = static_cast<char*>(LabeledReallocAligned(block, 4000, 8, kPoisonTestLabel, 0, __FILE__, __LINE__));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], static_cast<char>(i));
  block[3999] = 7;
  LabeledFree(block, kPoisonTestLabel);
  StackAllocator stack(4096, "resize test");
  auto* entry = static_cast<char*>(stack.Allocate(8, 16));
  entry = static_cast<char*>(stack.Reallocate(entry, 100, 16));
  entry[99] = 1;
  stack.Deallocate(entry);
}

}  // namespace locked_heap_tests
