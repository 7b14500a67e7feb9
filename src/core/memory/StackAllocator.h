// The temporary allocator of one thread: one block used as a stack, so that
// short-lived blocks cost a pointer bump and no lock. Entries that do not fit
// are taken from the heap under label 34 and still belong to the stack.
//
// 64-bit restatement: the header in front of every entry is two 8-byte words
// (size << 1 | freed mark, previous top) = 16 bytes. An entry on the heap has
// a third word in front of those, the start of its heap block; an entry in
// the block needs none (its bytes start right after the entry below it), so
// the usual header fills only the 16 bytes in front of the caller's first
// byte, which with the 16-byte alignment share that byte's cache line three
// times in four.
//
// The in-block paths of Allocate and Deallocate are inline, so that the
// memory manager's temporary-label path compiles to a bump and two header
// stores; entries on the heap and the reclaiming of out-of-order frees stay
// out of line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/AddressPoisoning.h"
#include "core/memory/AllocatorBase.h"

namespace orrery {

class StackAllocator final : public AllocatorBase {
 public:
  static constexpr size_t kHeaderSize = 2 * sizeof(uintptr_t);
  // Entries on the heap: the header and the start of their heap block.
  static constexpr size_t kHeapHeaderSize = kHeaderSize + sizeof(uintptr_t);
  // Entries come back aligned as the C runtime's malloc aligns (16 on
  // x86-64), so a temporary block can hold any type the heaps can; the
  // header in front of an entry is then 8-aligned too.
  static constexpr size_t kMinimumAlignment = 16;
  // Larger requests are refused: the size word keeps size << 1, and the
  // rounding below must not wrap.
  static constexpr size_t kMaxRequest = SIZE_MAX >> 2;

  StackAllocator(size_t blockSize, const char* name);
  ~StackAllocator() override;

  ORRERY_HEAP_INTERNAL void* Allocate(size_t size, size_t alignment) override {
    void* pointer = TryAllocateInBlock(size, alignment);
    return pointer != nullptr ? pointer : AllocateOnHeap(size, alignment);
  }
  void* Reallocate(void* pointer, size_t size, size_t alignment) override;
  void Deallocate(void* pointer) override;
  bool Contains(const void* pointer) const override;
  size_t GetPtrSize(const void* pointer) const override;
  // The per-frame query: bytes still live on the stack.
  size_t GetAllocatedBytes() override { return requestedBytes_; }
  // Every live entry books one header, so the overhead follows from the
  // count and costs nothing per entry (entries book an overhead of 0).
  size_t GetOverheadBytes() override { return static_cast<size_t>(allocationCount_) * kHeaderSize; }

  // The entry placed inside the block, or null when it does not fit there
  // (Allocate then takes it from the heap). Nothing changes on null.
  void* TryAllocateInBlock(size_t size, size_t alignment);
  // True when `pointer` is a block of this stack that lies inside its own
  // block (the usual case); such a block is freed with DeallocateInBlock.
  bool OwnsInBlock(const void* pointer) const { return top_ != nullptr && IsInBlock(pointer); }
  void DeallocateInBlock(void* pointer);

  bool IsEmpty() const { return top_ == nullptr; }
  bool IsInBlock(const void* pointer) const {
    auto address = reinterpret_cast<uintptr_t>(pointer);
    return address >= reinterpret_cast<uintptr_t>(block_) && address < reinterpret_cast<uintptr_t>(blockEnd_);
  }
  size_t GetBlockSize() const { return blockSize_; }

 private:
  struct Header {
    uintptr_t sizeAndFreed;
    unsigned char* previousTop;
  };
  static constexpr uintptr_t kFreedMark = 1;

  ORRERY_HEAP_INTERNAL static Header* HeaderOf(const void* pointer) {
    return reinterpret_cast<Header*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(pointer)) -
                                     kHeaderSize);
  }
  // Only for entries on the heap.
  static unsigned char*& HeapStartOf(const void* pointer) {
    return *reinterpret_cast<unsigned char**>(const_cast<unsigned char*>(static_cast<const unsigned char*>(pointer)) -
                                              kHeapHeaderSize);
  }
  ORRERY_HEAP_INTERNAL static size_t SizeOf(const void* pointer) { return HeaderOf(pointer)->sizeAndFreed >> 1; }
  static uintptr_t RoundUp(uintptr_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

  void* AllocateOnHeap(size_t size, size_t alignment);
  // Pops the top entry (already taken off the statistics) and every entry
  // below it that was freed out of order.
  void PopTop();
  // Books the entry's release; true when it is the top and must be popped
  // (an entry below the top is only marked freed).
  bool ReleaseEntry(unsigned char* entry);
  // Where the next entry inside the block may start: the end of the top
  // entry's bytes, the block start when the stack is empty, or the block end
  // while the top entry lives on the heap, so that every later entry goes to
  // the heap too until the stack unwinds below it.
  ORRERY_HEAP_INTERNAL void UpdateFreePosition() {
    freePosition_ = top_ == nullptr ? block_ : IsInBlock(top_) ? top_ + SizeOf(top_) : blockEnd_;
  }

  unsigned char* block_;
  size_t blockSize_;
  unsigned char* blockEnd_;
  unsigned char* top_ = nullptr;
  unsigned char* freePosition_;
};

ORRERY_HEAP_INTERNAL inline void* StackAllocator::TryAllocateInBlock(size_t size, size_t alignment) {
  if (alignment < kMinimumAlignment) alignment = kMinimumAlignment;
  if (size > kMaxRequest) return nullptr;
  uintptr_t headerOffset = RoundUp(kHeaderSize, alignment);
  uintptr_t total = headerOffset + RoundUp(size, alignment);
  uintptr_t position = RoundUp(reinterpret_cast<uintptr_t>(freePosition_), alignment);
  uintptr_t end = reinterpret_cast<uintptr_t>(blockEnd_);
  // The free position never lies below the block, so only the end is checked.
  if (position >= end || total >= end - position) return nullptr;
  auto* pointer = reinterpret_cast<unsigned char*>(position + headerOffset);
  UnpoisonHeapBytes(pointer - kHeaderSize, kHeaderSize + size);
  Header* header = HeaderOf(pointer);
  header->sizeAndFreed = static_cast<uintptr_t>(size) << 1;
  header->previousTop = top_;
  top_ = pointer;
  freePosition_ = pointer + size;
  BookAllocation(size, 0);
  return pointer;
}

ORRERY_HEAP_INTERNAL inline bool StackAllocator::ReleaseEntry(unsigned char* entry) {
  Header* header = HeaderOf(entry);
  uintptr_t word = header->sizeAndFreed;
  if ((word & kFreedMark) != 0) return false;  // freed before, only waiting for the top to go
  BookRelease(word >> 1, 0);
  PoisonHeapBytes(entry, word >> 1);
  if (entry != top_) {
    header->sizeAndFreed = word | kFreedMark;
    return false;
  }
  return true;
}

ORRERY_HEAP_INTERNAL inline void StackAllocator::DeallocateInBlock(void* pointer) {
  auto* entry = static_cast<unsigned char*>(pointer);
  if (!ReleaseEntry(entry)) return;
  unsigned char* below = HeaderOf(entry)->previousTop;
  // The usual case: the entry below is live and inside the block.
  if (below != nullptr && IsInBlock(below) && (HeaderOf(below)->sizeAndFreed & kFreedMark) == 0) {
    top_ = below;
    freePosition_ = below + SizeOf(below);
    return;
  }
  PopTop();
}

}  // namespace orrery
