#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/LabeledAllocator.h"
#include "core/memory/LockedHeap.h"
#include "core/memory/ScriptAllocationScope.h"
#include "core/memory/MemoryManager.h"
#include "core/memory/StackAllocator.h"
#include "core/text/LabeledString.h"

namespace memory_manager_tests {

using namespace orrery;

namespace {

// The label routing is only meaningful when the heaps serve the labels.
#define SKIP_IN_SYSTEM_MALLOC_BUILD()                                          \
  if (kSystemMallocBuild) GTEST_SKIP() << "labels are routed to the C runtime"

std::vector<std::string>* gReports = nullptr;

void CaptureReport(const LabeledString& text, int32_t, const char*, int32_t, ReportFlags flags, InstanceId,
                   int32_t) {
  if (gReports != nullptr) gReports->push_back(std::to_string(flags) + ":" + std::string(text.View()));
}

struct ReportCapture {
  std::vector<std::string> reports;
  ReportCapture() {
    gReports = &reports;
    SetReportListenerHook(&CaptureReport);
  }
  ~ReportCapture() {
    SetReportListenerHook(nullptr);
    gReports = nullptr;
  }
};

}  // namespace

TEST(MemoryManager, LabelTableRoutesLabelsToTheirHeaps) {
  SKIP_IN_SYSTEM_MALLOC_BUILD();
  MemoryManager& manager = GetMemoryManager();
  AllocatorBase* heapA = manager.GetHeap(0);
  struct Case {
    AllocationLabel label;
    int heap;
  };
  const Case cases[] = {{0, 0},  {1, 0},  {2, 0},  {4, 0},  {5, 1},  {6, 1},  {7, 1},  {8, 1},  {9, 1},
                        {10, 0}, {11, 1}, {12, 2}, {19, 2}, {33, 2}, {37, 3}, {38, 3}, {39, 3}, {50, 4},
                        {29, 0}, {34, 0}, {43, 0}, {76, 0}};
  for (const Case& c : cases) EXPECT_EQ(manager.GetAllocatorForLabel(c.label), manager.GetHeap(c.heap)) << c.label;
  EXPECT_EQ(manager.GetAllocatorForLabel(kLabelNoAllocator), nullptr);
  EXPECT_EQ(manager.GetAllocatorForLabel(400), nullptr);
  // This thread has no stack allocator: temporary labels fall back to label 0.
  std::thread([&] {
    EXPECT_EQ(manager.GetAllocatorForLabel(77), heapA);
    EXPECT_EQ(manager.GetAllocatorForLabel(154), heapA);
    EXPECT_FALSE(manager.GetDefaultAllocator()->Contains(&manager));
  }).join();
}

TEST(MemoryManager, TemporaryLabelsUseTheThreadsStackAllocator) {
  SKIP_IN_SYSTEM_MALLOC_BUILD();
  std::thread([] {
    MemoryManager& manager = GetMemoryManager();
    void* before = LabeledAlloc(64, kLabelTempScratch, __FILE__, __LINE__);  // served by heap A
    manager.ThreadInitialize(0x10000);
    EXPECT_EQ(manager.GetAllocatorForLabel(kLabelTempScratch), manager.GetDefaultAllocator());
    void* temp = LabeledAlloc(64, kLabelTempScratch, __FILE__, __LINE__);
    ASSERT_NE(temp, nullptr);
    StackAllocator* stack = ThreadTempAllocator::GetThreadStack();
    ASSERT_NE(stack, nullptr);
    EXPECT_TRUE(stack->IsInBlock(temp));
    EXPECT_EQ(manager.FrameMaintenance(), 64u);
    // Taken before the stack existed, still freed by its real owner.
    EXPECT_FALSE(stack->Contains(before));
    LabeledFree(before, kLabelTempScratch);
    LabeledFree(temp, kLabelTempScratch);
    EXPECT_TRUE(stack->IsEmpty());
    // A second initialisation keeps the existing stack.
    manager.ThreadInitialize(0x20000);
    EXPECT_EQ(ThreadTempAllocator::GetThreadStack(), stack);
    manager.ThreadCleanup();
    EXPECT_EQ(ThreadTempAllocator::GetThreadStack(), nullptr);
    EXPECT_EQ(manager.GetAllocatorForLabel(kLabelTempScratch), manager.GetHeap(0));
  }).join();
}

TEST(MemoryManager, ZeroSizeGivesNullWithoutReport) {
  ReportCapture capture;
  EXPECT_EQ(LabeledAlloc(0, 0, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(LabeledAllocZeroed(0, 16, 4, 0, 0, __FILE__, __LINE__), nullptr);
  EXPECT_TRUE(capture.reports.empty());
}

TEST(MemoryManager, AlignmentIsRaisedToFourAndHonoured) {
  for (size_t alignment : {1u, 2u, 3u, 4u, 8u, 16u, 64u}) {
    void* p = LabeledAllocAligned(24, alignment, 0, 0, __FILE__, __LINE__);
    ASSERT_NE(p, nullptr);
    size_t expected = alignment < 4 ? 4 : alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % expected, 0u) << alignment;
    LabeledFree(p, 0);
  }
}

TEST(MemoryManager, BlockFreedWithTheWrongLabelGoesBackToItsOwner) {
  SKIP_IN_SYSTEM_MALLOC_BUILD();
  MemoryManager& manager = GetMemoryManager();
  AllocatorBase* heapC = manager.GetHeap(2);
  int32_t before = heapC->GetAllocationCount();
  void* p = LabeledAlloc(100, 12, __FILE__, __LINE__);  // heap C
  EXPECT_EQ(heapC->GetAllocationCount(), before + 1);
  EXPECT_EQ(manager.FindOwningAllocator(p), heapC);
  LabeledFree(p, 5);  // heap B's label
  EXPECT_EQ(heapC->GetAllocationCount(), before);
}

TEST(MemoryManager, ReallocationOfABlockNoAllocatorOwnsUsesTheCRuntime) {
  SKIP_IN_SYSTEM_MALLOC_BUILD();
  char* foreign = static_cast<char*>(std::malloc(16));
  std::strcpy(foreign, "outside");
  EXPECT_EQ(GetMemoryManager().FindOwningAllocator(foreign), nullptr);
  char* grown = static_cast<char*>(LabeledReallocAligned(foreign, 4096, 16, 0, 0, __FILE__, __LINE__));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "outside");
  EXPECT_EQ(GetMemoryManager().FindOwningAllocator(grown), nullptr);
  LabeledFree(grown, 0);  // no owner: handed to the C runtime's free
}

TEST(MemoryManager, ReallocatingNullAllocatesAndKeepsDataWhenGrowing) {
  char* p = static_cast<char*>(LabeledReallocAligned(nullptr, 8, 4, 0, 0, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abcdefg", 8);
  p = static_cast<char*>(LabeledReallocAligned(p, 100000, 4, 0, 0, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abcdefg");
  LabeledFree(p, 0);
}

TEST(MemoryManager, OutOfMemoryIsReportedWithLabelAndLocation) {
  ReportCapture capture;
  void* p = LabeledAllocAligned(SIZE_MAX / 2, 4, kLabelString, 0, "some_caller.cpp", 321);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(capture.reports.size(), 1u);
  const std::string& report = capture.reports[0];
  EXPECT_EQ(report.rfind(std::to_string(kReportOutOfMemory) + ":", 0), 0u);
  EXPECT_NE(report.find(GetAllocationLabelName(kLabelString)), std::string::npos);
  EXPECT_NE(report.find("some_caller.cpp"), std::string::npos);
  EXPECT_NE(report.find("321"), std::string::npos);
  EXPECT_NE(report.find("Memory statistics"), std::string::npos);

  capture.reports.clear();
  EXPECT_EQ(LabeledAllocAligned(SIZE_MAX / 2, 4, 0, kAllocFailSilently, __FILE__, __LINE__), nullptr);
  EXPECT_TRUE(capture.reports.empty());
}

TEST(MemoryManager, FailedReallocationKeepsTheOldBlock) {
  char* p = static_cast<char*>(LabeledAlloc(32, 0, __FILE__, __LINE__));
  std::memcpy(p, "kept", 5);
  EXPECT_EQ(LabeledReallocAligned(p, SIZE_MAX / 2, 4, 0, kAllocFailSilently, __FILE__, __LINE__), nullptr);
  EXPECT_STREQ(p, "kept");
  LabeledFree(p, 0);
}

TEST(MemoryManager, ZeroedAllocationIsClearedAndOverflowRefused) {
  auto* p = static_cast<unsigned char*>(LabeledAllocZeroed(10, 30, 8, 0, 0, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0);
  LabeledFree(p, 0);
  EXPECT_EQ(LabeledAllocZeroed(SIZE_MAX / 2, 4, 4, 0, kAllocFailSilently, __FILE__, __LINE__), nullptr);
}

TEST(MemoryManager, GlobalNewIsLabelledAndAlignedForAnyType) {
  SKIP_IN_SYSTEM_MALLOC_BUILD();
  AllocatorBase* heapA = GetMemoryManager().GetHeap(0);
  auto* value = new long double(1.5L);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(value) % alignof(std::max_align_t), 0u);
  EXPECT_TRUE(heapA->Contains(value));
  delete value;
  auto* empty = static_cast<char*>(::operator new(0));
  EXPECT_EQ(heapA->GetPtrSize(empty), 4u);
  ::operator delete(empty);
  EXPECT_EQ(::operator new(0, std::nothrow), nullptr);
  struct alignas(64) Wide {
    char bytes[64];
  };
  auto* wide = new Wide();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 64, 0u);
  delete wide;
}

TEST(MemoryManager, NothrowNewReturnsNullWhenMemoryRunsOut) {
  EXPECT_EQ(::operator new(SIZE_MAX / 2, std::nothrow), nullptr);
}

TEST(MemoryManagerDeathTest, ThrowingNewEndsTheProcessWhenMemoryRunsOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        void* volatile p = ::operator new(SIZE_MAX / 2);
        (void)p;
      },
      "");
}

TEST(MemoryManager, StatisticsListEveryAllocator) {
  LabeledString text;
  GetMemoryManager().AppendMemoryStatistics(text);
  EXPECT_EQ(text.View().substr(0, 17), "Memory statistics");
  for (int i = 0; i < GetMemoryManager().GetAllocatorCount(); ++i)
    EXPECT_NE(text.View().find(GetMemoryManager().GetAllocator(i)->GetName()), std::string_view::npos);
}

TEST(MemoryManager, LabelNamesCoverTheTableAndCustomLabels) {
  EXPECT_STREQ(GetAllocationLabelName(kLabelString), "Strings");
  EXPECT_STRNE(GetAllocationLabelName(154), "");
  EXPECT_STREQ(GetAllocationLabelName(1000), GetAllocationLabelName(156));
}

// The manager is made by the first allocation; a program that starts its
// threads before it allocates may make that first allocation on several
// threads at once, and every thread must get the one whole manager. Each
// test runs in a process of its own, so this one makes the first
// allocation of its process.
TEST(MemoryManager, ThreadsThatAllocateFirstTogetherShareOneManager) {
  constexpr int kThreads = 4;
  std::atomic<int> arriving{kThreads};
  std::vector<MemoryManager*> managers(kThreads, nullptr);
  std::vector<int> allocated(kThreads, 0);  // not vector<bool>: its elements share words
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      arriving.fetch_sub(1);
      while (arriving.load() != 0) std::this_thread::yield();
      managers[t] = &GetMemoryManager();
      void* block = LabeledAlloc(64, 0, __FILE__, __LINE__);
      allocated[t] = block != nullptr ? 1 : 0;
      LabeledFree(block, 0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(managers[t], managers[0]) << "thread " << t;
    EXPECT_EQ(allocated[t], 1) << "thread " << t;
  }
}

namespace {

struct ObservedBlock {
  size_t size;
  AllocationLabel label;
  const char* file;
  int line;
};
std::vector<ObservedBlock>* gObserved = nullptr;
void ObserveBlock(size_t size, AllocationLabel label, const char* file, int line) {
  // The list has its room: the observer takes nothing itself.
  if (gObserved != nullptr && gObserved->size() < gObserved->capacity()) gObserved->push_back({size, label, file, line});
}

// The observer hears every block the counter counts, on the thread that
// set it, with the request's size, label and call site; not the blocks of
// the thread's stack.
TEST(HeapAllocationObserver, HearsEveryCountedBlockOfItsThread) {
  SKIP_IN_SYSTEM_MALLOC_BUILD();
  std::vector<ObservedBlock> observed;
  observed.reserve(16);
  gObserved = &observed;
  SetHeapAllocationObserverOfThisThread(&ObserveBlock);
  const uint64_t before = HeapAllocationsOfThisThread();
  const int line = __LINE__ + 1;
  void* labelled = LabeledAlloc(100, kLabelDefault, __FILE__, line);
  auto* global = new int(3);
  void* stacked = LabeledAlloc(24, kLabelTempScratch, __FILE__, __LINE__);
  std::thread other([] { ORRERY_FREE(ORRERY_ALLOC(32, kLabelDefault), kLabelDefault); });
  other.join();
  const uint64_t counted = HeapAllocationsOfThisThread() - before;
  SetHeapAllocationObserverOfThisThread(nullptr);
  gObserved = nullptr;
  LabeledFree(stacked, kLabelTempScratch);
  delete global;
  LabeledFree(labelled, kLabelDefault);
  ASSERT_EQ(observed.size(), counted);
  ASSERT_GE(observed.size(), 2u);
  EXPECT_EQ(observed[0].size, 100u);
  EXPECT_EQ(observed[0].label, kLabelDefault);
  EXPECT_STREQ(observed[0].file, __FILE__);
  EXPECT_EQ(observed[0].line, line);
  EXPECT_EQ(observed[1].size, sizeof(int));
  EXPECT_EQ(observed[1].label, kLabelGlobalNew);
  EXPECT_STREQ(observed[1].file, "operator new");
}

// A labelled request that cannot be met goes back to a script that made it
// (after its report), as std::bad_alloc for the entry's barrier; anywhere
// else the caller sees null as before. Scopes nest and end with their owner.
TEST(ScriptAllocationScopes, AFailedRequestThrowsOnlyInsideTheScope) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator ends the process on such a request";
#endif
  constexpr size_t kPastAnyMemory = size_t{1} << 60;
  EXPECT_FALSE(orrery::AllocationFailureReturnsToScript());
  {
    const orrery::ScriptAllocationScope outer;
    {
      const orrery::ScriptAllocationScope inner;
      EXPECT_THROW(LabeledAlloc(kPastAnyMemory, kLabelTempScratch, __FILE__, __LINE__), std::bad_alloc);
    }
    EXPECT_TRUE(orrery::AllocationFailureReturnsToScript());
    LabeledVector<uint8_t> bytes = MakeLabeledVector<uint8_t>(kLabelTempScratch);
    EXPECT_THROW(bytes.reserve(kPastAnyMemory), std::bad_alloc);
    // The nothrow form of operator new still gives null.
    EXPECT_EQ(::operator new(kPastAnyMemory, std::nothrow), nullptr);
    // A request allowed to fail silently still gives null.
    EXPECT_EQ(LabeledAllocAligned(kPastAnyMemory, 4, kLabelTempScratch, kAllocFailSilently, __FILE__, __LINE__),
              nullptr);
  }
  EXPECT_FALSE(orrery::AllocationFailureReturnsToScript());
  EXPECT_EQ(LabeledAlloc(kPastAnyMemory, kLabelTempScratch, __FILE__, __LINE__), nullptr);
}

// Script code that an entry calls back into runs outside the entry's scope:
// a failure under it gives null again (nothing may throw through script
// frames), and the entry's scope is back, nested as it was, afterwards.
TEST(ScriptAllocationScopes, ScriptCodeCalledFromAnEntryRunsOutsideItsScope) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator ends the process on such a request";
#endif
  constexpr size_t kPastAnyMemory = size_t{1} << 60;
  const orrery::ScriptAllocationScope entry;
  const orrery::ScriptAllocationScope nested;
  {
    const orrery::ScriptCallOutOfAllocationScope scriptCode;
    EXPECT_FALSE(orrery::AllocationFailureReturnsToScript());
    EXPECT_EQ(LabeledAlloc(kPastAnyMemory, kLabelTempScratch, __FILE__, __LINE__), nullptr);
    {
      const orrery::ScriptAllocationScope innerEntry;  // the script calls an entry again
      EXPECT_TRUE(orrery::AllocationFailureReturnsToScript());
    }
    EXPECT_FALSE(orrery::AllocationFailureReturnsToScript());
  }
  EXPECT_TRUE(orrery::AllocationFailureReturnsToScript());
  EXPECT_THROW(LabeledAlloc(kPastAnyMemory, kLabelTempScratch, __FILE__, __LINE__), std::bad_alloc);
}

// The scope belongs to the thread that holds it.
TEST(ScriptAllocationScopes, AnotherThreadIsNotInsideTheScope) {
  const orrery::ScriptAllocationScope scope;
  bool otherInside = true;
  std::thread other([&] { otherInside = orrery::AllocationFailureReturnsToScript(); });
  other.join();
  EXPECT_FALSE(otherInside);
  EXPECT_TRUE(orrery::AllocationFailureReturnsToScript());
}

}  // namespace

}  // namespace memory_manager_tests
