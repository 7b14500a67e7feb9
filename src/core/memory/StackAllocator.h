// The temporary allocator of one thread: one block used as a stack, so that
// short-lived blocks cost a pointer bump and no lock. Entries that do not fit
// are taken from the heap under label 34 and still belong to the stack.
//
// Layout. The entries inside the block are described by a separate array of
// records in stack order (the entry's address and size) and a bit per record
// that marks an entry freed out of order; the 16 bytes in front of each entry
// hold only the entry's index in that array. Freeing the top reads the
// newest record, not the entry's memory, and finds the newest live entry
// below it from the marks, 64 entries per word, without a loop or a branch
// that depends on which entries were freed out of order. Only a free out of
// order reads the index in front of the entry. Record 0 stands for the block
// start (an empty entry that is never freed), so that the stack always has a
// live record to fall back to.
//
// Entries on the heap sit above every entry inside the block (once one entry
// goes to the heap, every later one goes there too until the stack unwinds
// below it). Each carries its header in front of it: the start of its heap
// block, the size << 1 | freed mark, and the next older heap entry.
//
// The in-block paths of Allocate and Deallocate are inline, so that the
// memory manager's temporary-label path compiles to a bump and a few stores;
// entries on the heap, growing the record array and marking entries freed out
// of order stay out of line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/AddressPoisoning.h"
#include "core/memory/AllocatorBase.h"

namespace orrery {

class StackAllocator final : public AllocatorBase {
 public:
  // Bytes in front of every entry; the overhead each live entry books.
  static constexpr size_t kHeaderSize = 2 * sizeof(uintptr_t);
  // Entries on the heap: the start of their heap block, the size and the
  // link to the next older heap entry.
  static constexpr size_t kHeapHeaderSize = 3 * sizeof(uintptr_t);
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
    return pointer != nullptr ? pointer : AllocateOutOfLine(size, alignment);
  }
  void* Reallocate(void* pointer, size_t size, size_t alignment) override;
  void Deallocate(void* pointer) override;
  bool Contains(const void* pointer) const override;
  size_t GetPtrSize(const void* pointer) const override;
  // The per-frame query: bytes still live on the stack.
  size_t GetAllocatedBytes() override { return requestedBytes_; }
  // Live entries: the records that are neither record 0 nor marked freed,
  // and the live heap entries. Counted when asked, so that the in-block
  // paths keep no count.
  int32_t GetAllocationCount() const override;
  // Every live entry books one header, so the overhead follows from the
  // count.
  size_t GetOverheadBytes() override { return static_cast<size_t>(GetAllocationCount()) * kHeaderSize; }

  // The entry placed inside the block, or null when it does not fit there
  // (or the record array is full; Allocate then grows it or takes the entry
  // from the heap). Nothing changes on null.
  void* TryAllocateInBlock(size_t size, size_t alignment);
  // True when `pointer` lies inside the block while the block holds entries
  // (the usual case for a block of this stack); such a block is freed with
  // DeallocateInBlock.
  bool OwnsInBlock(const void* pointer) const { return recordCount_ > 1 && IsInBlock(pointer); }
  void DeallocateInBlock(void* pointer);

  bool IsEmpty() const { return recordCount_ <= 1 && heapTop_ == nullptr; }
  bool IsInBlock(const void* pointer) const {
    auto address = reinterpret_cast<uintptr_t>(pointer);
    return address >= reinterpret_cast<uintptr_t>(block_) && address < reinterpret_cast<uintptr_t>(blockEnd_);
  }
  size_t GetBlockSize() const { return blockSize_; }

 private:
  // One entry inside the block, in stack order.
  struct Record {
    unsigned char* pointer;
    size_t size;
  };
  struct HeapHeader {
    unsigned char* heapStart;
    uintptr_t sizeAndFreed;  // size << 1 | freed mark
    unsigned char* older;    // the next older heap entry, null for the oldest
  };
  static constexpr uintptr_t kFreedMark = 1;
  static constexpr uint32_t kMarkBits = 64;

  // The record index kept in front of an entry inside the block.
  ORRERY_HEAP_INTERNAL static uintptr_t& IndexOf(const void* pointer) {
    return *reinterpret_cast<uintptr_t*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(pointer)) -
                                         sizeof(uintptr_t));
  }
  static HeapHeader* HeapHeaderOf(const void* pointer) {
    return reinterpret_cast<HeapHeader*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(pointer)) -
                                         kHeapHeaderSize);
  }
  static uintptr_t RoundUp(uintptr_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }
  // Where the next entry may start above a record: the end of its bytes
  // rounded up to the minimum alignment.
  static unsigned char* EndOf(const Record& record) {
    return reinterpret_cast<unsigned char*>(
        RoundUp(reinterpret_cast<uintptr_t>(record.pointer) + record.size, kMinimumAlignment));
  }
  bool IsMarked(uint32_t index) const { return ((marks_[index / kMarkBits] >> (index % kMarkBits)) & 1) != 0; }
  // The record index of a live or marked entry inside the block, or 0 when
  // the pointer is not the start of one.
  ORRERY_HEAP_INTERNAL uint32_t FindRecord(const void* pointer) const {
    uintptr_t index = IndexOf(pointer);
    if (index == 0 || index >= recordCount_ || records_[index].pointer != pointer) return 0;
    return static_cast<uint32_t>(index);
  }

  // The statistics of the requested bytes (the count is derived).
  void AddRequested(size_t size) {
    requestedBytes_ += size;
    if (requestedBytes_ > peakRequestedBytes_) peakRequestedBytes_ = requestedBytes_;
  }
  void SubtractRequested(size_t size) { requestedBytes_ -= size; }

  void* AllocateOutOfLine(size_t size, size_t alignment);
  void* AllocateOnHeap(size_t size, size_t alignment);
  bool GrowRecords();
  void DeallocateOnHeap(unsigned char* entry);
  // Frees a block-internal entry that is not the top: it is only marked.
  void MarkFreedInBlock(unsigned char* entry);
  // Takes every entry marked freed off the top of the block's records (the
  // newest record may be one) and moves the free position to the end of the
  // newest entry left. Record 0 is never marked, so the walk ends there at
  // the latest; it loops only past 64 marked entries in a row.
  ORRERY_HEAP_INTERNAL void UnwindBlock() {
    uint32_t index = recordCount_ - 1;
    uint32_t live;
    for (;;) {
      uint64_t& word = marks_[index / kMarkBits];
      // Clear marks at or below `index` in its word (marks above the newest
      // record are always clear).
      uint64_t clear = ~word & (~uint64_t{0} >> (kMarkBits - 1 - index % kMarkBits));
      if (clear != 0) {
        live = index - index % kMarkBits + (kMarkBits - 1 - static_cast<uint32_t>(__builtin_clzll(clear)));
        // Keep the marks of records 0..live of this word.
        word &= (uint64_t{2} << (live % kMarkBits)) - 1;
        break;
      }
      word = 0;
      index = index - index % kMarkBits - 1;
    }
    recordCount_ = live + 1;
    freePosition_ = EndOf(records_[live]);
  }

  unsigned char* block_;
  size_t blockSize_;
  unsigned char* blockEnd_;
  // Where the next entry inside the block may start: the end of the newest
  // entry's bytes rounded up to the minimum alignment (the block start when
  // the block holds none), or the block end while heap entries exist, so that every later entry goes to the heap
  // too until the stack unwinds below them.
  unsigned char* freePosition_;
  Record* records_ = nullptr;
  uint64_t* marks_ = nullptr;  // one bit per record: freed out of order
  uint32_t recordCount_ = 0;   // record 0 included
  uint32_t recordCapacity_ = 0;
  // The newest heap entry, null while there is none.
  unsigned char* heapTop_ = nullptr;
  int32_t liveHeapEntries_ = 0;
};

ORRERY_HEAP_INTERNAL inline void* StackAllocator::TryAllocateInBlock(size_t size, size_t alignment) {
  if (alignment < kMinimumAlignment) alignment = kMinimumAlignment;
  if (size > kMaxRequest) return nullptr;
  uintptr_t headerOffset = RoundUp(kHeaderSize, alignment);
  uintptr_t total = headerOffset + RoundUp(size, alignment);
  // The free position is kept rounded up to the minimum alignment, so that
  // for the usual alignments the chain from one entry's free position to
  // the next is a single add.
  uintptr_t position = reinterpret_cast<uintptr_t>(freePosition_);
  if (alignment > kMinimumAlignment) position = RoundUp(position, alignment);
  uint32_t index = recordCount_;
  // No wrap: the free position is an address and the total is below 2^63.
  if (position + total >= reinterpret_cast<uintptr_t>(blockEnd_) || index >= recordCapacity_) return nullptr;
  auto* pointer = reinterpret_cast<unsigned char*>(position + headerOffset);
  UnpoisonHeapBytes(pointer - kHeaderSize, kHeaderSize + size);
  IndexOf(pointer) = index;
  records_[index] = Record{pointer, size};
  recordCount_ = index + 1;
  freePosition_ = reinterpret_cast<unsigned char*>(position + total);
  AddRequested(size);
  return pointer;
}

ORRERY_HEAP_INTERNAL inline void StackAllocator::DeallocateInBlock(void* pointer) {
  auto* entry = static_cast<unsigned char*>(pointer);
  uint32_t top = recordCount_ - 1;
  // The usual case: the newest entry of the block, with no heap entry above.
  if (records_[top].pointer == entry && heapTop_ == nullptr) {
    size_t size = records_[top].size;
    SubtractRequested(size);
    PoisonHeapBytes(entry, size);
    recordCount_ = top;
    UnwindBlock();
    return;
  }
  MarkFreedInBlock(entry);
}

}  // namespace orrery
