// The process-wide memory manager: every allocation carries an allocation
// label, and the label picks the allocator that serves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <utility>

#include "core/memory/AllocationLabel.h"
#include "core/memory/AllocatorBase.h"
#include "core/memory/StackAllocator.h"

namespace orrery {

class LabeledString;

// Flags of the labelled allocation functions.
inline constexpr uint32_t kAllocFailSilently = 1;

// Serves the temporary labels from the calling thread's StackAllocator.
class ThreadTempAllocator final : public AllocatorBase {
 public:
  explicit ThreadTempAllocator(const char* name);
  ~ThreadTempAllocator() override;

  void* Allocate(size_t size, size_t alignment) override;
  void* Reallocate(void* pointer, size_t size, size_t alignment) override;
  void Deallocate(void* pointer) override;
  bool Contains(const void* pointer) const override;
  size_t GetAllocatedBytes() override;
  size_t GetOverheadBytes() override;
  size_t GetReservedBytes() override;
  size_t GetPeakAllocatedBytes() override;
  size_t GetPtrSize(const void* pointer) const override;
  int32_t GetAllocationCount() const override;

  // The calling thread's stack allocator, or null.
  static StackAllocator* GetThreadStack();
  static void SetThreadStack(StackAllocator* stack);
};

class MemoryManager {
 public:
  static constexpr int kMaxAllocators = 16;
  static constexpr int kHeapCount = 5;

  MemoryManager();
  MemoryManager(const MemoryManager&) = delete;
  MemoryManager& operator=(const MemoryManager&) = delete;

  // The allocator serving `label`, or null (label 155, unknown custom label).
  AllocatorBase* GetAllocatorForLabel(AllocationLabel label);
  // The first allocator in list order that contains the block, then the
  // custom-label allocators in ascending label order; null when none.
  AllocatorBase* FindOwningAllocator(const void* pointer);

  void* Allocate(size_t size, size_t alignment, AllocationLabel label, uint32_t flags,
                 const char* file, int line);
  void* Reallocate(void* pointer, size_t size, size_t alignment, AllocationLabel label,
                   uint32_t flags, const char* file, int line);
  void Deallocate(void* pointer, AllocationLabel label);
  // The allocator of a persistent label (0..76): always one of the heaps.
  AllocatorBase* GetPersistentAllocator(AllocationLabel label) const { return labelTable_[label]; }
  // Frees a block that its label's allocator does not own: its owner frees
  // it, or the C runtime when no allocator owns it.
  void DeallocateByOwner(void* pointer);

  // Gives the calling thread a stack allocator of `blockSize` bytes unless it
  // has one.
  void ThreadInitialize(size_t blockSize);
  // Takes the calling thread's stack allocator away and destroys it.
  void ThreadCleanup();
  // Called once per frame on the main thread; the result is ignored.
  size_t FrameMaintenance();

  // Appends a title and one line per allocator (name and byte counts).
  void AppendMemoryStatistics(LabeledString& text);

  // Custom labels (above 155). Nothing in the player registers one yet; the
  // map is kept for tools and tests.
  void RegisterCustomLabel(AllocationLabel label, AllocatorBase* allocator);

  ThreadTempAllocator* GetDefaultAllocator() { return defaultAllocator_; }
  // The five persistent heaps, A to E.
  AllocatorBase* GetHeap(int index) { return allocators_[1 + index]; }
  int GetAllocatorCount() const { return allocatorCount_; }
  AllocatorBase* GetAllocator(int index) { return allocators_[index]; }

 private:
  ThreadTempAllocator* defaultAllocator_ = nullptr;
  AllocatorBase* allocators_[kMaxAllocators] = {};
  int32_t allocatorCount_ = 0;
  AllocatorBase* labelTable_[kLabelCount] = {};
  std::map<AllocationLabel, AllocatorBase*>* customLabels_ = nullptr;
};

// The process-wide manager, built on first use inside a static arena.
MemoryManager& GetMemoryManager();

namespace memory_internal {
// The calling thread's stack allocator, null while it has none. Read by the
// inline paths below; only ThreadTempAllocator sets it.
extern constinit thread_local StackAllocator* tThreadStack [[gnu::tls_model("initial-exec")]];
// Everything but a temporary block that fits in the thread's stack block.
void* AllocateThroughLabel(size_t size, size_t alignment, AllocationLabel label, uint32_t flags, const char* file,
                           int line);
void FreeThroughLabel(void* pointer, AllocationLabel label);
}  // namespace memory_internal

// Block of `size` bytes or null; null without any report for size 0. The
// alignment is raised to a multiple of 4.
//
// Temporary blocks are the hot path of every frame and most of them fit in
// the thread's stack block: that case is a pointer bump inline in the caller
// (for a constant label the label test folds away); everything else is one
// call.
inline void* LabeledAllocAligned(size_t size, size_t alignment, AllocationLabel label, uint32_t flags,
                                 const char* file, int line) {
#if !defined(ORRERY_SYSTEM_MALLOC)
  if (IsTemporaryLabel(label) && size != 0) {
    if (StackAllocator* stack = memory_internal::tThreadStack) {
      // The stack raises every alignment to at least 16, past the heaps' 4.
      if (void* pointer = stack->TryAllocateInBlock(size, alignment)) return pointer;
    }
  }
#endif
  return memory_internal::AllocateThroughLabel(size, alignment, label, flags, file, line);
}
void* LabeledAlloc(size_t size, AllocationLabel label, const char* file, int line);
void* LabeledAllocZeroed(size_t count, size_t size, size_t alignment, AllocationLabel label,
                         uint32_t flags, const char* file, int line);
void* LabeledReallocAligned(void* pointer, size_t size, size_t alignment, AllocationLabel label,
                            uint32_t flags, const char* file, int line);
// Null is ignored. The owner is found even when the label is wrong.
inline void LabeledFree(void* pointer, AllocationLabel label) {
#if !defined(ORRERY_SYSTEM_MALLOC)
  if (IsTemporaryLabel(label)) {
    if (StackAllocator* stack = memory_internal::tThreadStack) {
      // Most temporary blocks go newest first: that test needs neither the
      // block's bounds nor the entry's bytes.
      if (stack->IsTopInBlock(pointer)) {
        stack->PopTopInBlock();
        return;
      }
      if (stack->IsInBlock(pointer)) {
        stack->DeallocateBelowTopInBlock(pointer);
        return;
      }
    }
  }
#endif
  memory_internal::FreeThroughLabel(pointer, label);
}
void FreeUnlabeled(void* pointer);
// How many blocks the calling thread has taken through the labelled
// allocation functions from anything but its stack block, reallocations
// included, since it started: a steady frame takes none.
uint64_t HeapAllocationsOfThisThread();
// Of those, the blocks taken while the thread was inside a
// ScriptAllocationScope: what binding entries took for the scripts that
// called them.
uint64_t HeapAllocationsForScriptsOfThisThread();
// Called on the calling thread for every block counted above, with the
// request's size, label and call site ("operator new" and line 0 for the
// global operator new), so that a frame-counting tool can say where the
// blocks of a frame come from. Null (the default) calls nothing. The
// observer must not allocate through the labelled functions itself.
using HeapAllocationObserver = void (*)(size_t size, AllocationLabel label, const char* file, int line);
void SetHeapAllocationObserverOfThisThread(HeapAllocationObserver observer);

// Builds and raises the out-of-memory report (logged, then ReportError with
// flags 0x8011).
void ReportOutOfMemory(size_t size, size_t alignment, AllocationLabel label, int line,
                       const char* file);

// The failure flag of the last allocation routed to the C runtime is of no
// interest; this says whether the build routes every labelled allocation to
// the C runtime (sanitizer and valgrind builds).
constexpr bool kSystemMallocBuild =
#if defined(ORRERY_SYSTEM_MALLOC)
    true;
#else
    false;
#endif

// Objects in labelled memory.
template <typename T, typename... Args>
T* LabeledNew(AllocationLabel label, const char* file, int line, Args&&... args) {
  void* memory = LabeledAllocAligned(sizeof(T), alignof(T) < 4 ? 4 : alignof(T), label, 0, file, line);
  if (memory == nullptr) return nullptr;
  return new (memory) T(std::forward<Args>(args)...);
}

template <typename T>
void LabeledDelete(T* object, AllocationLabel label) {
  if (object == nullptr) return;
  object->~T();
  LabeledFree(const_cast<void*>(static_cast<const void*>(object)), label);
}

}  // namespace orrery

#define ORRERY_ALLOC(size, label) ::orrery::LabeledAlloc((size), (label), __FILE__, __LINE__)
#define ORRERY_ALLOC_ALIGNED(size, alignment, label) \
  ::orrery::LabeledAllocAligned((size), (alignment), (label), 0, __FILE__, __LINE__)
#define ORRERY_REALLOC(pointer, size, label) \
  ::orrery::LabeledReallocAligned((pointer), (size), 4, (label), 0, __FILE__, __LINE__)
#define ORRERY_FREE(pointer, label) ::orrery::LabeledFree((pointer), (label))
#define ORRERY_NEW(T, label, ...) ::orrery::LabeledNew<T>((label), __FILE__, __LINE__ __VA_OPT__(,) __VA_ARGS__)
#define ORRERY_DELETE(object, label) ::orrery::LabeledDelete((object), (label))
