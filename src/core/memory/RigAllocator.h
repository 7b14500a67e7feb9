// The allocator interface through which relocatable rig data (the records
// and arrays of clips, skeleton maps and state graphs) is allocated, and
// its heap implementation for rig data that is not kept in an arena.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/memory/AllocationLabel.h"

namespace orrery {

class RigAllocator {
 public:
  // The pointer rounded up to a multiple of a power-of-two alignment:
  // pointer + ((-pointer) AND (alignment - 1)).
  static void* AlignPointer(void* pointer, size_t alignment) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    return reinterpret_cast<void*>(address + ((0 - address) & (alignment - 1)));
  }
  // An aligned block of `size` bytes, or null.
  virtual void* Allocate(size_t size, size_t alignment) = 0;
  virtual void Free(void* pointer) = 0;
  // Announces the next Allocate of a rig record or array (byte size,
  // element count, alignment, element type name); returns the byte size.
  virtual size_t RecordAllocation(size_t bytes, size_t count, size_t alignment, const char* typeName) = 0;

 protected:
  ~RigAllocator() = default;
};

// Rig data on the heap: every block is its own labelled allocation, with
// its start kept in the pointer-sized word just before the aligned result.
class HeapRigAllocator final : public RigAllocator {
 public:
  explicit HeapRigAllocator(AllocationLabel label) : label_(label) {}

  // A block of size + alignment + a pointer's bytes (for the stored start
  // and the alignment slack); null for a failed allocation.
  void* Allocate(size_t size, size_t alignment) override;
  // Null is ignored.
  void Free(void* pointer) override;
  size_t RecordAllocation(size_t bytes, size_t count, size_t alignment, const char* typeName) override;

  // Process-wide statistics of every heap rig allocator.
  static uint64_t AllocationCount() { return allocations_.load(std::memory_order_relaxed); }
  static uint64_t RecordedBytes() { return recordedBytes_.load(std::memory_order_relaxed); }

 private:
  AllocationLabel label_;
  static std::atomic<uint64_t> allocations_;
  static std::atomic<uint64_t> recordedBytes_;
};

}  // namespace orrery
