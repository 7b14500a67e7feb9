/*
 * Routes labelled requests to allocators: a per-thread stack for temporary labels, one of five
 * heaps for persistent ones, a map for custom ones. Frees and reallocations try the label's
 * allocator first, then search for the owner, and fall back to the C runtime when there is none.
 * The manager is built on first use, because global operator new itself comes through here. A
 * thread has a stack only between ThreadInitialize and ThreadCleanup; without one, temporary
 * labels use the allocator of kLabelDefault. With ORRERY_SYSTEM_MALLOC defined, labelled requests
 * go straight to the C runtime.
 */
#include "core/memory/MemoryManager.h"
#include "core/memory/ScriptAllocationScope.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/log/Log.h"
#include "core/memory/LockedHeap.h"
#include "core/memory/StackAllocator.h"
#include "core/text/FormatString.h"
#include "core/text/LabeledString.h"
#include "core/threads/ThreadIds.h"

namespace orrery {

namespace {

// Pool size of heaps A and B.
constexpr size_t kDefaultHeapPoolSize = 0x800000;
const char* const kTempAllocatorName = "Temporary (per thread)";
constexpr int kReportLineSize = 10240;
// Taken in one step by ReportOutOfMemory, so that the text need not grow piece by piece while
// memory is short.
constexpr size_t kOutOfMemoryReserve = 30720;

// The manager and its first allocators are built without allocating, in a
// static arena that is never released.
constexpr size_t kArenaAlignment = 64;
// ArenaReserve aligns to kArenaAlignment and no further, so a type with a stricter need would be
// misplaced; this stops the build instead.
static_assert(alignof(MemoryManager) <= kArenaAlignment && alignof(ThreadTempAllocator) <= kArenaAlignment &&
              alignof(LockedHeap) <= kArenaAlignment);
// Rounding can cost up to 63 bytes for each reservation. There are 2 + 5 = 7 of them, so 7 * 64 =
// 448 spare bytes cover the worst case. A further object built in the arena needs its own term
// here.
constexpr size_t kArenaSize =
    sizeof(MemoryManager) + sizeof(ThreadTempAllocator) + MemoryManager::kHeapCount * sizeof(LockedHeap) +
    kArenaAlignment * (2 + MemoryManager::kHeapCount);
alignas(kArenaAlignment) unsigned char gArena[kArenaSize];
// A plain integer is enough because reservations run under the one-time initialisation in
// CreateMemoryManager, which admits a single thread.
size_t gArenaUsed = 0;
// Published once, after the manager is complete: the first allocation may
// come from several threads at once (a library user that starts threads
// before it allocates), and each must see one whole manager.
std::atomic<MemoryManager*> gManager{nullptr};

// Rounds the used count up to the next multiple of 64 and places the object there: with 100 bytes
// used, (100 + 63) & ~63 gives offset 128.
void* ArenaReserve(size_t size) {
  size_t start = (gArenaUsed + kArenaAlignment - 1) & ~(kArenaAlignment - 1);
  if (start + size > kArenaSize) std::abort();  // the arena is sized for exactly these objects
  gArenaUsed = start + size;
  return gArena + start;
}

// Kept per thread, so that a failure on another thread still gets its own full report.
thread_local bool tInOutOfMemoryReport = false;

// Setting the two low bits of alignment - 1 and adding one gives the next multiple of 4: 0 and 1
// become 4, 6 becomes (5 | 3) + 1 = 8, and 16 stays 16. Powers of two from 4 up are unchanged.
size_t RaiseAlignment(size_t alignment) {
  if (alignment == 0) alignment = 4;
  return ((alignment - 1) | 3) + 1;
}

#if defined(ORRERY_SYSTEM_MALLOC)
// malloc already aligns for max_align_t, so only stricter requests need posix_memalign, which
// accepts only powers of two that are multiples of the pointer size.
void* SystemAllocate(size_t size, size_t alignment) {
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* pointer = nullptr;
  // The error comes back as the result, not through errno, and the pointer is not to be relied on
  // after a failure.
  if (posix_memalign(&pointer, alignment, size) != 0) return nullptr;
  return pointer;
}

// realloc keeps only malloc's own alignment, so a block with a stricter one is moved by hand:
// allocate, copy, free. When the new block cannot be had, the old one stays valid, as with
// realloc.
void* SystemReallocate(void* pointer, size_t size, size_t alignment) {
  if (alignment <= alignof(std::max_align_t)) return std::realloc(pointer, size);
  void* moved = SystemAllocate(size, alignment);
  if (moved == nullptr) return nullptr;
  if (pointer != nullptr) {
    // The C runtime tells the usable size, which may exceed the size once requested, so the copy
    // is capped by the new size: 104 usable bytes shrunk to 64 copy 64.
    size_t old = malloc_usable_size(pointer);
    std::memcpy(moved, pointer, old < size ? old : size);
    std::free(pointer);
  }
  return moved;
}
#endif

}  // namespace

// constinit rules out dynamic initialisation, so the inline paths in the header can read the
// pointer without a first-use check.
constinit thread_local StackAllocator* memory_internal::tThreadStack = nullptr;
using memory_internal::tThreadStack;

// ThreadTempAllocator -------------------------------------------------------

ThreadTempAllocator::ThreadTempAllocator(const char* name) : AllocatorBase(name) { tThreadStack = nullptr; }

ThreadTempAllocator::~ThreadTempAllocator() { tThreadStack = nullptr; }

StackAllocator* ThreadTempAllocator::GetThreadStack() { return tThreadStack; }

// Only replaces the pointer. The previous stack is not destroyed, so the caller must still hold it
// if it is to be released.
void ThreadTempAllocator::SetThreadStack(StackAllocator* stack) { tThreadStack = stack; }

// This object holds no memory itself; it forwards to the calling thread's stack, so one shared
// instance answers differently on each thread. A thread without a stack gets null.
void* ThreadTempAllocator::Allocate(size_t size, size_t alignment) {
  return tThreadStack != nullptr ? tThreadStack->Allocate(size, alignment) : nullptr;
}

void* ThreadTempAllocator::Reallocate(void* pointer, size_t size, size_t alignment) {
  return tThreadStack != nullptr ? tThreadStack->Reallocate(pointer, size, alignment) : nullptr;
}

void ThreadTempAllocator::Deallocate(void* pointer) {
  if (tThreadStack != nullptr) tThreadStack->Deallocate(pointer);
}

// Looks only at the calling thread's stack: a block from another thread's stack counts as not
// contained.
bool ThreadTempAllocator::Contains(const void* pointer) const {
  return tThreadStack != nullptr && tThreadStack->Contains(pointer);
}

size_t ThreadTempAllocator::GetAllocatedBytes() {
  return tThreadStack != nullptr ? tThreadStack->GetAllocatedBytes() : 0;
}

size_t ThreadTempAllocator::GetOverheadBytes() {
  return tThreadStack != nullptr ? tThreadStack->GetOverheadBytes() : 0;
}

// Zero doubles as the sign that the thread has no stack; GetAllocatorForLabel and ThreadInitialize
// both depend on that.
size_t ThreadTempAllocator::GetReservedBytes() {
  return tThreadStack != nullptr ? tThreadStack->GetReservedBytes() : 0;
}

size_t ThreadTempAllocator::GetPeakAllocatedBytes() {
  return tThreadStack != nullptr ? tThreadStack->GetPeakAllocatedBytes() : 0;
}

size_t ThreadTempAllocator::GetPtrSize(const void* pointer) const {
  return tThreadStack != nullptr ? tThreadStack->GetPtrSize(pointer) : 0;
}

int32_t ThreadTempAllocator::GetAllocationCount() const {
  return tThreadStack != nullptr ? tThreadStack->GetAllocationCount() : 0;
}

// MemoryManager -------------------------------------------------------------

MemoryManager::MemoryManager() {
  // Must be registered first: slot 0 is the temporary allocator and heaps A to E follow in slots 1
  // to 5, an order that GetHeap and the label assignments below count on.
  defaultAllocator_ = new (ArenaReserve(sizeof(ThreadTempAllocator))) ThreadTempAllocator(kTempAllocatorName);
  allocators_[allocatorCount_++] = defaultAllocator_;

  struct HeapSetting {
    size_t poolSize;
    size_t sizeThreshold;
    const char* name;
  };
  // Row order decides the slot: row 0 becomes allocators_[1], row 4 becomes allocators_[5].
  // Reordering rows would silently move labels to other heaps.
  static const HeapSetting kHeaps[kHeapCount] = {
      {kDefaultHeapPoolSize, 1024, "Heap A (general)"},
      {kDefaultHeapPoolSize, 0, "Heap B (graphics)"},
      {0x1000000, 0, "Heap C (pixels and stored data)"},
      {0x800000, 0, "Heap D (audio)"},
      {0x800000, 0, "Heap E (navigation)"},
  };
  for (const HeapSetting& setting : kHeaps) {
    allocators_[allocatorCount_++] =
        new (ArenaReserve(sizeof(LockedHeap))) LockedHeap(setting.poolSize, setting.sizeThreshold, setting.name);
  }

  AllocatorBase* heapA = allocators_[1];
  // Fills the whole table first, so that no label is left null; the assignments after it then
  // override single entries and must stay below. Label 12, for example, starts on heap A and ends
  // on allocators_[3], heap C.
  for (AllocationLabel label = 0; label < kLabelCount; ++label)
    labelTable_[label] = IsTemporaryLabel(label) ? static_cast<AllocatorBase*>(defaultAllocator_) : heapA;
  for (AllocationLabel label : {5, 6, 7, 8, 9, 11}) labelTable_[label] = allocators_[2];
  for (AllocationLabel label : {12, 19, 33}) labelTable_[label] = allocators_[3];
  for (AllocationLabel label : {37, 38, 39}) labelTable_[label] = allocators_[4];
  labelTable_[kLabelNavigation] = allocators_[5];
}

// Labels inside the table are answered by index, and higher ones by the custom map. The answer for
// a temporary label depends on the calling thread, so it can change after ThreadInitialize or
// ThreadCleanup.
AllocatorBase* MemoryManager::GetAllocatorForLabel(AllocationLabel label) {
  if (label >= 0 && label < kLabelCount) {
    AllocatorBase* allocator = labelTable_[label];
    // kLabelDefault is let through here because the fallback below would only read the same table
    // entry again.
    if (allocator != defaultAllocator_ || label == kLabelDefault) return allocator;
    // A thread with no stack would get null from the temporary allocator, so its request is
    // diverted to the allocator of kLabelDefault.
    if (defaultAllocator_->GetReservedBytes() != 0) return allocator;
    return labelTable_[kLabelDefault];
  }
  if (label == kLabelNoAllocator || label < 0 || customLabels_ == nullptr) return nullptr;
  auto found = customLabels_->find(label);
  return found != customLabels_->end() ? found->second : nullptr;
}

// Asks the allocators one after another, so it costs more than a label lookup; callers use it only
// after the label's own allocator has turned out not to hold the block.
AllocatorBase* MemoryManager::FindOwningAllocator(const void* pointer) {
  for (int i = 0; i < allocatorCount_; ++i)
    if (allocators_[i]->Contains(pointer)) return allocators_[i];
  if (customLabels_ != nullptr)
    for (auto& [label, allocator] : *customLabels_)
      if (allocator->Contains(pointer)) return allocator;
  return nullptr;
}

// A null allocator removes the label, and a repeated label replaces the earlier entry. The
// allocator itself is not owned or destroyed here. The map has no lock, so registration must not
// overlap with lookups on other threads.
void MemoryManager::RegisterCustomLabel(AllocationLabel label, AllocatorBase* allocator) {
  if (label <= kLabelNoAllocator) return;
  if (customLabels_ == nullptr) customLabels_ = new std::map<AllocationLabel, AllocatorBase*>();
  if (allocator == nullptr)
    customLabels_->erase(label);
  else
    (*customLabels_)[label] = allocator;
}

void* MemoryManager::Allocate(size_t size, size_t alignment, AllocationLabel label, uint32_t flags,
                              const char* file, int line) {
  // Null here means an empty request, not a failure, so it returns before anything could be
  // reported.
  if (size == 0) return nullptr;
  alignment = RaiseAlignment(alignment);
#if defined(ORRERY_SYSTEM_MALLOC)
  void* pointer = SystemAllocate(size, alignment);
#else
  AllocatorBase* allocator = GetAllocatorForLabel(label);
  void* pointer = allocator != nullptr ? allocator->Allocate(size, alignment) : nullptr;
#endif
  // Inside a ScriptAllocationScope the report ends by throwing std::bad_alloc, so control need not
  // come back from this call.
  if (pointer == nullptr && (flags & kAllocFailSilently) == 0)
    ReportOutOfMemory(size, alignment, label, line, file);
  return pointer;
}

// A block is resized by the allocator that holds it, even when the label names another. The label
// decides only when it matches the owner or when there is no old block.
void* MemoryManager::Reallocate(void* pointer, size_t size, size_t alignment, AllocationLabel label,
                                uint32_t flags, const char* file, int line) {
  alignment = RaiseAlignment(alignment);
#if defined(ORRERY_SYSTEM_MALLOC)
  // C runtimes differ on realloc with size 0, so the case is settled here: the block is freed and
  // null returned.
  if (pointer != nullptr && size == 0) {
    std::free(pointer);
    return nullptr;
  }
  void* result = SystemReallocate(pointer, size, alignment);
#else
  AllocatorBase* allocator = GetAllocatorForLabel(label);
  if (pointer != nullptr && (allocator == nullptr || !allocator->Contains(pointer))) {
    allocator = FindOwningAllocator(pointer);
    // A block no allocator owns came from the C runtime.
    if (allocator == nullptr) return std::realloc(pointer, size);
  }
  // Reached only with a null pointer, since a block without an owner has already gone to the C
  // runtime above. The label has no allocator, so nothing can serve the request.
  if (allocator == nullptr) {
    if ((flags & kAllocFailSilently) == 0) ReportOutOfMemory(size, alignment, label, line, file);
    return nullptr;
  }
  void* result = allocator->Reallocate(pointer, size, alignment);
#endif
  // A null result for size 0 is not an allocation failure and is left out of the report.
  if (result == nullptr && size != 0 && (flags & kAllocFailSilently) == 0)
    ReportOutOfMemory(size, alignment, label, line, file);
  return result;
}

void MemoryManager::Deallocate(void* pointer, AllocationLabel label) {
  if (pointer == nullptr) return;
#if defined(ORRERY_SYSTEM_MALLOC)
  (void)label;
  std::free(pointer);
#else
  AllocatorBase* allocator = GetAllocatorForLabel(label);
  // TryDeallocate joins the ownership test and the free in one call; only when it declines the
  // block is the slower search for the owner needed.
  if (allocator != nullptr && allocator->TryDeallocate(pointer)) return;
  DeallocateByOwner(pointer);
#endif
}

void MemoryManager::DeallocateByOwner(void* pointer) {
  AllocatorBase* allocator = FindOwningAllocator(pointer);
  if (allocator != nullptr)
    allocator->Deallocate(pointer);
  else
    std::free(pointer);
}

namespace {

// A thread that ends without ThreadCleanup (its body left through
// pthread_exit, or it was not started by PlatformThread) still gives its
// stack back. The process's initial thread is left alone: its thread-local
// objects end before the static ones, which may still free temporary blocks.
struct ThreadStackReleaser {
  bool armed = false;
  ~ThreadStackReleaser() {
    // The pointer is null if ThreadCleanup has already run on this thread, and then there is
    // nothing left to give back.
    if (armed && tThreadStack != nullptr && !IsProcessInitialThread())
      GetMemoryManager().ThreadCleanup();
  }
};
thread_local ThreadStackReleaser tStackReleaser;

}  // namespace

// A second call on the same thread does nothing and keeps the first stack, even if blockSize
// differs. When no stack can be had the thread still works, with its temporary labels served by
// the allocator of kLabelDefault.
void MemoryManager::ThreadInitialize(size_t blockSize) {
  if (defaultAllocator_->GetReservedBytes() != 0) return;
  // The write also uses the thread-local object, which makes sure that its destructor is due to
  // run when the thread ends.
  tStackReleaser.armed = true;
  auto* stack = new (std::nothrow) StackAllocator(blockSize, kTempAllocatorName);
  // The object can exist without its memory block; such a stack must not be installed, since
  // reserved size 0 stands for having none.
  if (stack != nullptr && stack->GetReservedBytes() == 0) {
    delete stack;  // its block could not be had
    stack = nullptr;
  }
  tThreadStack = stack;
}

void MemoryManager::ThreadCleanup() {
  StackAllocator* stack = tThreadStack;
  // Cleared before the delete, so that nothing run by the destructor can reach the dying stack
  // through this pointer.
  tThreadStack = nullptr;
  delete stack;
}

size_t MemoryManager::FrameMaintenance() { return defaultAllocator_->GetAllocatedBytes(); }

// The line for the temporary allocator shows the calling thread's stack only, and custom-label
// allocators are not listed. The line buffer takes 10 KB of the caller's thread stack.
void MemoryManager::AppendMemoryStatistics(LabeledString& text) {
  text.Append("Memory statistics\n");
  char line[kReportLineSize];
  for (int i = 0; i < allocatorCount_; ++i) {
    AllocatorBase* allocator = allocators_[i];
    int length = FormatIntoBufferF(line, sizeof(line), "  %s: %zu bytes in use, peak %zu, reserved %zu\n",
                                   allocator->GetName(), allocator->GetAllocatedBytes(),
                                   allocator->GetPeakAllocatedBytes(), allocator->GetReservedBytes());
    text.Append(line, static_cast<size_t>(length));
  }
}

namespace {

[[gnu::noinline, gnu::cold]] MemoryManager& CreateMemoryManager() {
  // A function-local static: the threads that arrive together wait for the
  // one that builds it.
  static MemoryManager* const created = [] {
    // The constructor must not allocate through operator new: that would re-enter this function
    // while its static is still being initialised.
    auto* manager = new (ArenaReserve(sizeof(MemoryManager))) MemoryManager();
    // The release store pairs with the acquire load in GetMemoryManager, so a thread that sees the
    // pointer also sees the filled tables.
    gManager.store(manager, std::memory_order_release);
    return manager;
  }();
  return *created;
}

}  // namespace

// After the first call this costs one atomic load and a branch, without the guard of the
// function-local static.
MemoryManager& GetMemoryManager() {
  if (MemoryManager* manager = gManager.load(std::memory_order_acquire)) [[likely]]
    return *manager;
  return CreateMemoryManager();
}

// Free functions --------------------------------------------------------------

namespace {

// The paths through the manager, kept out of line so that the stack
// allocator's paths in LabeledAllocAligned and LabeledFree need no stack
// frame and reach these with a jump.
[[gnu::noinline]] void* AllocateThroughManager(size_t size, size_t alignment, AllocationLabel label,
                                               uint32_t flags, const char* file, int line) {
  return GetMemoryManager().Allocate(size, alignment, label, flags, file, line);
}

[[gnu::noinline]] void FreeThroughManager(void* pointer, AllocationLabel label) {
  GetMemoryManager().Deallocate(pointer, label);
}

#if !defined(ORRERY_SYSTEM_MALLOC)
// A persistent label always has its heap: MemoryManager::Allocate without
// the lookup's other cases. Out of line, so that the temporary-label path in
// front of it keeps no registers to save.
[[gnu::noinline]] void* AllocatePersistent(size_t size, size_t alignment, AllocationLabel label, uint32_t flags,
                                           const char* file, int line) {
  alignment = RaiseAlignment(alignment);
  // The label indexes the table without a range check, and size 0 is not tested here, so
  // AllocateThroughLabel must filter both before the call.
  void* pointer = GetMemoryManager().GetPersistentAllocator(label)->Allocate(size, alignment);
  if (pointer == nullptr && (flags & kAllocFailSilently) == 0) ReportOutOfMemory(size, alignment, label, line, file);
  return pointer;
}

[[gnu::noinline]] void FreePersistent(void* pointer, AllocationLabel label) {
  MemoryManager& manager = GetMemoryManager();
  if (!manager.GetPersistentAllocator(label)->TryDeallocate(pointer)) manager.DeallocateByOwner(pointer);
}
#endif

}  // namespace

namespace {
// Blocks the calling thread took from an allocator other than its stack
// block (and reallocations), for the tests of frames that must take none.
constinit thread_local uint64_t tHeapAllocations [[gnu::tls_model("initial-exec")]] = 0;
// Of those, the blocks taken inside a ScriptAllocationScope: what a binding
// entry took for the script that called it.
constinit thread_local uint64_t tScriptHeapAllocations [[gnu::tls_model("initial-exec")]] = 0;
// A depth rather than a flag, so that scopes can nest: leaving the inner of two takes it from 2 to
// 1, which is still inside.
constinit thread_local int tScriptAllocationDepth [[gnu::tls_model("initial-exec")]] = 0;

constinit thread_local HeapAllocationObserver tHeapAllocationObserver [[gnu::tls_model("initial-exec")]] = nullptr;

// Callers run this before the request is served, so one that then fails, or asks for 0 bytes, is
// counted and observed too.
void CountHeapAllocation(size_t size, AllocationLabel label, const char* file, int line) {
  ++tHeapAllocations;
  if (tScriptAllocationDepth > 0) ++tScriptHeapAllocations;
  if (tHeapAllocationObserver != nullptr) [[unlikely]] tHeapAllocationObserver(size, label, file, line);
}
}  // namespace

uint64_t HeapAllocationsOfThisThread() { return tHeapAllocations; }
uint64_t HeapAllocationsForScriptsOfThisThread() { return tScriptHeapAllocations; }
void SetHeapAllocationObserverOfThisThread(HeapAllocationObserver observer) { tHeapAllocationObserver = observer; }

// Receives what the inline path in LabeledAllocAligned could not serve: persistent and custom
// labels, size 0, and temporary blocks that found no stack or no room in its block.
void* memory_internal::AllocateThroughLabel(size_t size, size_t alignment, AllocationLabel label, uint32_t flags,
                                            const char* file, int line) {
  CountHeapAllocation(size, label, file, line);
#if !defined(ORRERY_SYSTEM_MALLOC)
  // Size 0 skips this shortcut and goes to the manager, which answers it with null and no report.
  if (IsPersistentLabel(label) && size != 0) return AllocatePersistent(size, alignment, label, flags, file, line);
#endif
  return AllocateThroughManager(size, alignment, label, flags, file, line);
}

void* LabeledAlloc(size_t size, AllocationLabel label, const char* file, int line) {
  return LabeledAllocAligned(size, 4, label, 0, file, line);
}

void* LabeledAllocZeroed(size_t count, size_t size, size_t alignment, AllocationLabel label, uint32_t flags,
                         const char* file, int line) {
  // Dividing avoids the overflow that it tests for: with count 3, a size above SIZE_MAX / 3 is
  // refused. The test for count 0 prevents a division by zero; the total is then 0 and the result
  // null.
  if (count != 0 && size > SIZE_MAX / count) {
    // The true product does not fit in size_t, so the report shows the largest value instead.
    if ((flags & kAllocFailSilently) == 0) ReportOutOfMemory(SIZE_MAX, alignment, label, line, file);
    return nullptr;
  }
  size_t total = count * size;
  void* pointer = LabeledAllocAligned(total, alignment, label, flags, file, line);
  if (pointer != nullptr) std::memset(pointer, 0, total);
  return pointer;
}

void* LabeledReallocAligned(void* pointer, size_t size, size_t alignment, AllocationLabel label, uint32_t flags,
                            const char* file, int line) {
  // Reallocations have no inline path, so each one is counted, even when the block stays in the
  // thread's own stack.
  CountHeapAllocation(size, label, file, line);
  return GetMemoryManager().Reallocate(pointer, size, alignment, label, flags, file, line);
}

void memory_internal::FreeThroughLabel(void* pointer, AllocationLabel label) {
  if (pointer == nullptr) return;
#if !defined(ORRERY_SYSTEM_MALLOC)
  if (IsPersistentLabel(label)) {
    FreePersistent(pointer, label);
    return;
  }
#endif
  FreeThroughManager(pointer, label);
}

// Uses the label that operator new allocates under, so the first guess is right for its blocks; a
// block of another label is still found through its owner.
void FreeUnlabeled(void* pointer) { LabeledFree(pointer, kLabelGlobalNew); }


// The depth is per thread, so a scope must end on the thread where it began.
ScriptAllocationScope::ScriptAllocationScope() noexcept { ++tScriptAllocationDepth; }
ScriptAllocationScope::~ScriptAllocationScope() { --tScriptAllocationDepth; }

// Suspends the enclosing scopes: with a depth of 2 it saves 2 and sets 0, and the destructor puts
// 2 back. In between, allocation failures do not throw and blocks are not counted for scripts.
ScriptCallOutOfAllocationScope::ScriptCallOutOfAllocationScope() noexcept : outerDepth_(tScriptAllocationDepth) {
  tScriptAllocationDepth = 0;
}
ScriptCallOutOfAllocationScope::~ScriptCallOutOfAllocationScope() { tScriptAllocationDepth = outerDepth_; }

bool AllocationFailureReturnsToScript() noexcept { return tScriptAllocationDepth > 0; }

// Sends the request and the statistics of the allocators to the log and to ReportError, then
// either returns or throws. A nested failure on the same thread prints one fixed line and returns
// without throwing.
void ReportOutOfMemory(size_t size, size_t alignment, AllocationLabel label, int line, const char* file) {
  // Building the report allocates; a failure inside it must not recurse.
  if (tInOutOfMemoryReport) {
    std::fputs("Out of memory while reporting an out-of-memory failure\n", stderr);
    return;
  }
  tInOutOfMemoryReport = true;
  LabeledString text(kLabelTempReportText);
  text.Reserve(kOutOfMemoryReserve);
  char buffer[kReportLineSize];
  text.Append("Could not allocate memory: out of memory\n");
  int length = FormatIntoBufferF(buffer, sizeof(buffer), "Requested %zu bytes, alignment %zu, label %s\n", size,
                                 alignment, GetAllocationLabelName(label));
  text.Append(buffer, static_cast<size_t>(length));
  length = FormatIntoBufferF(buffer, sizeof(buffer), "Requested at line %d of %s\n", line,
                             file != nullptr ? file : "(unknown)");
  text.Append(buffer, static_cast<size_t>(length));
  GetMemoryManager().AppendMemoryStatistics(text);
  // Passed as an argument rather than as the format, so that a percent sign in a file path or name
  // is printed as it stands.
  LogPrintf("%s", text.CStr());
  ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportOutOfMemory);
  // Must come before the throw; otherwise the flag would stay set and later failures on this
  // thread would print only the short line.
  tInOutOfMemoryReport = false;
  // A request made on a script's behalf goes back to the script as its
  // out-of-memory exception (ScriptAllocationScope.h); no caller below the
  // entry sees the null, so none can end the process with it.
  if (AllocationFailureReturnsToScript()) throw std::bad_alloc();
}

}  // namespace orrery

#if !defined(ORRERY_SYSTEM_MALLOC)
// Global operator new and delete ---------------------------------------------
// Every C++ allocation of the process is labelled 2. (The C-runtime build
// leaves them to the sanitizer, which checks new/delete pairing.) Memory is aligned for any
// type; a failed throwing new reports and ends the process, since returning
// null there would be undefined behaviour.

namespace {

// What plain new has to guarantee; for types with stricter needs the compiler calls the
// align_val_t forms instead.
constexpr size_t kNewAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

void* GlobalNew(size_t size, size_t alignment) {
  // The language requires a non-null result from new even for 0 bytes, while the labelled
  // functions answer size 0 with null.
  if (size == 0) size = 4;
  void* pointer = orrery::LabeledAllocAligned(size, alignment, orrery::kLabelGlobalNew, 0, "operator new", 0);
  if (pointer == nullptr) {
    std::fputs("Fatal: operator new could not allocate memory\n", stderr);
    std::abort();
  }
  return pointer;
}

void* GlobalNewNothrow(size_t size, size_t alignment) noexcept {
  if (size == 0) return nullptr;
  // Inside a script's allocation scope a failure throws; the nothrow form
  // still gives null.
  try {
    // Flags are 0, so a failure is still reported even though the caller accepts null. Without the
    // catch, noexcept would turn the exception into std::terminate.
    return orrery::LabeledAllocAligned(size, alignment, orrery::kLabelGlobalNew, 0, "operator new", 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(size_t size) { return GlobalNew(size, kNewAlignment); }
void* operator new[](size_t size) { return GlobalNew(size, kNewAlignment); }
void* operator new(size_t size, std::align_val_t alignment) {
  // An explicit alignment can only raise the default: where that is 16, a request for 8 gets 16
  // and one for 64 keeps 64.
  return GlobalNew(size, std::max(kNewAlignment, static_cast<size_t>(alignment)));
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return GlobalNew(size, std::max(kNewAlignment, static_cast<size_t>(alignment)));
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return GlobalNewNothrow(size, kNewAlignment); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return GlobalNewNothrow(size, kNewAlignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return GlobalNewNothrow(size, std::max(kNewAlignment, static_cast<size_t>(alignment)));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return GlobalNewNothrow(size, std::max(kNewAlignment, static_cast<size_t>(alignment)));
}

// The delete forms all end in one function: size and alignment are ignored, because the owning
// allocator is found from the pointer alone.
void operator delete(void* pointer) noexcept { orrery::FreeUnlabeled(pointer); }
void operator delete[](void* pointer) noexcept { orrery::FreeUnlabeled(pointer); }
void operator delete(void* pointer, size_t) noexcept { orrery::FreeUnlabeled(pointer); }
void operator delete[](void* pointer, size_t) noexcept { orrery::FreeUnlabeled(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { orrery::FreeUnlabeled(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { orrery::FreeUnlabeled(pointer); }
void operator delete(void* pointer, size_t, std::align_val_t) noexcept { orrery::FreeUnlabeled(pointer); }
void operator delete[](void* pointer, size_t, std::align_val_t) noexcept { orrery::FreeUnlabeled(pointer); }
// The compiler calls the nothrow forms when a constructor throws inside new (std::nothrow), to
// give the raw block back.
void operator delete(void* pointer, const std::nothrow_t&) noexcept { orrery::FreeUnlabeled(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { orrery::FreeUnlabeled(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
  orrery::FreeUnlabeled(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
  orrery::FreeUnlabeled(pointer);
}
#endif  // !ORRERY_SYSTEM_MALLOC
