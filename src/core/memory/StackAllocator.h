// The temporary allocator of one thread: one block used as a stack, so that
// short-lived blocks cost a pointer bump and no lock. Entries that do not fit
// are taken from the heap under label 34 and still belong to the stack.
//
// Layout. The entries inside the block are described by a separate array of
// records in stack order (where the entry's bytes start and end); the 16
// bytes in front of each entry hold only the address of its record. The
// array is reserved for the most entries the block can hold, so that an
// allocation never has to check it for room. The live
// records are chained both ways in stack order, and `top_` is the newest
// live one. Freeing the top reads only the top record and steps to its
// older neighbour, which is live by construction, so the top free is a
// single dependent load with no search and no loop over entries freed out of
// order. A free out of order unlinks the record from its two live
// neighbours (and reads the index in front of the entry); its space comes
// back when the top free steps past it. Record 0 stands for the block start
// (an empty entry that is never freed), so that the chain always ends in a
// live record.
//
// Entries on the heap sit above every entry inside the block (once one entry
// goes to the heap, every later one goes there too until the stack unwinds
// below it). Each carries its header in front of it: the start of its heap
// block, the size << 1 | freed mark, and the next older heap entry.
//
// The in-block paths of Allocate and Deallocate (the top free and the unlink
// below the top) are inline, so that the memory manager's temporary-label
// path compiles to a bump and a few stores; entries on the heap and the
// block's top freed under heap entries stay out of line.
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
    return pointer != nullptr ? pointer : AllocateOnHeap(size, alignment);
  }
  void* Reallocate(void* pointer, size_t size, size_t alignment) override;
  void Deallocate(void* pointer) override;
  bool Contains(const void* pointer) const override;
  size_t GetPtrSize(const void* pointer) const override;
  // The per-frame query: bytes still live on the stack.
  size_t GetAllocatedBytes() override { return requestedBytes_; }
  // Live entries: the live records but record 0, and the live heap
  // entries. Counted when asked, so that the in-block paths keep no count.
  int32_t GetAllocationCount() const override;
  // Every live entry books one header, so the overhead follows from the
  // count.
  size_t GetOverheadBytes() override { return static_cast<size_t>(GetAllocationCount()) * kHeaderSize; }

  // The entry placed inside the block, or null when it does not fit there
  // (Allocate then takes it from the heap; so are entries of size 0, which
  // could not be told apart from the next entry by address). Nothing changes
  // on null.
  void* TryAllocateInBlock(size_t size, size_t alignment);
  // True when `pointer` is the newest entry of the block and no heap entry
  // lies above it: the usual free, done by PopTopInBlock. False for any
  // pointer while the block is empty.
  bool IsTopInBlock(const void* pointer) const { return top_->pointer == pointer && heapTop_ == nullptr; }
  void PopTopInBlock();
  // Any pointer inside the block; one that is no live entry changes nothing.
  void DeallocateInBlock(void* pointer);
  // A pointer inside the block that IsTopInBlock turned down: an entry below
  // the top, the top while heap entries lie above it, or no live entry.
  void DeallocateBelowTopInBlock(void* pointer);

  bool IsEmpty() const { return top_ == records_ && heapTop_ == nullptr; }
  bool IsInBlock(const void* pointer) const {
    auto address = reinterpret_cast<uintptr_t>(pointer);
    return address >= reinterpret_cast<uintptr_t>(block_) && address < reinterpret_cast<uintptr_t>(blockEnd_);
  }
  size_t GetBlockSize() const { return blockSize_; }

 private:
  // One entry inside the block, in stack order: where its bytes start and
  // end (the requested size is the difference). `older` and `newer` chain
  // the live records: `older` of a live record is the next older live one
  // (record 0 at the end); `newer` of a live record below the top is the
  // next newer live one, and null marks a record freed out of order. The
  // top's `newer` is stale and never read.
  struct Record {
    unsigned char* pointer;
    unsigned char* end;
    Record* older;
    Record* newer;
  };
  struct HeapHeader {
    unsigned char* heapStart;
    uintptr_t sizeAndFreed;  // size << 1 | freed mark
    unsigned char* older;    // the next older heap entry, null for the oldest
  };
  static constexpr uintptr_t kFreedMark = 1;

  // The record address kept in front of an entry inside the block. Reached
  // through a type of byte alignment: a pointer that is no entry (freed by
  // mistake, say) may have any alignment, and the word in front of it is
  // read all the same. (A plain load, not a copy call: in the poisoned-heap
  // build this header is read where the sanitizer's copy would refuse it.)
  typedef Record* UnalignedRecordAddress __attribute__((aligned(1)));
  ORRERY_HEAP_INTERNAL static UnalignedRecordAddress& RecordOf(const void* pointer) {
    return *reinterpret_cast<UnalignedRecordAddress*>(
        const_cast<unsigned char*>(static_cast<const unsigned char*>(pointer)) - sizeof(Record*));
  }
  static HeapHeader* HeapHeaderOf(const void* pointer) {
    return reinterpret_cast<HeapHeader*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(pointer)) -
                                         kHeapHeaderSize);
  }
  static uintptr_t RoundUp(uintptr_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }
  // Where the next entry may start above a record: the end of its bytes
  // rounded up to the minimum alignment.
  static unsigned char* EndOf(const Record& record) {
    return reinterpret_cast<unsigned char*>(RoundUp(reinterpret_cast<uintptr_t>(record.end), kMinimumAlignment));
  }
  static size_t SizeOf(const Record& record) { return static_cast<size_t>(record.end - record.pointer); }
  // The record of a live entry inside the block, or of one freed out of
  // order whose space has not come back yet; null when the pointer is not the
  // start of one. The pointer lies inside the block; the word in front of
  // it is readable even at the block start, which the low-level
  // allocation's own header precedes.
  ORRERY_HEAP_INTERNAL Record* FindRecord(const void* pointer) const {
    // In front of anything but an entry lie other bytes: only a record of
    // the array below the top that names this very pointer counts.
    Record* record = RecordOf(pointer);
    auto distance = reinterpret_cast<uintptr_t>(record) - reinterpret_cast<uintptr_t>(records_);
    if (record <= records_ || record > top_ || distance % sizeof(Record) != 0 || record->pointer != pointer)
      return nullptr;
    return record;
  }
  // Freed out of order: below the top and unlinked.
  bool IsFreedBelowTop(const Record* record) const { return record != top_ && record->newer == nullptr; }

  // The statistics of the requested bytes (the count is derived).
  void AddRequested(size_t size) {
    requestedBytes_ += size;
    if (requestedBytes_ > peakRequestedBytes_) peakRequestedBytes_ = requestedBytes_;
  }
  void SubtractRequested(size_t size) { requestedBytes_ -= size; }

  void* AllocateOnHeap(size_t size, size_t alignment);
  void DeallocateOnHeap(unsigned char* entry);
  // Frees a block-internal entry that is not the top of the stack: its
  // record leaves the chain, its space waits for the entries above it. The
  // inline path handles the records below the block's top itself.
  void UnlinkFreedInBlock(unsigned char* entry);
  // Pops the top record; the next older live record becomes the top.
  ORRERY_HEAP_INTERNAL void PopTop() {
    Record* older = top_->older;
    top_ = older;
    if (heapTop_ == nullptr) freePosition_ = EndOf(*older);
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
  // Record 0 of a stack whose block or records could not be had.
  Record noEntries_{};
  // The newest live record (record 0 while the block holds no entry).
  Record* top_ = nullptr;
  // The newest heap entry, null while there is none.
  unsigned char* heapTop_ = nullptr;
  int32_t liveHeapEntries_ = 0;
};

ORRERY_HEAP_INTERNAL inline void* StackAllocator::TryAllocateInBlock(size_t size, size_t alignment) {
  if (alignment < kMinimumAlignment) alignment = kMinimumAlignment;
  // Sizes 0 and above the limit in one test.
  if (size - 1 >= kMaxRequest) return nullptr;
  uintptr_t headerOffset = RoundUp(kHeaderSize, alignment);
  uintptr_t total = headerOffset + RoundUp(size, alignment);
  // The free position is kept rounded up to the minimum alignment, so that
  // for the usual alignments the chain from one entry's free position to
  // the next is a single add.
  uintptr_t position = reinterpret_cast<uintptr_t>(freePosition_);
  if (alignment > kMinimumAlignment) position = RoundUp(position, alignment);
  // No wrap: the free position is an address and the total is below 2^63.
  // Every entry that fits takes at least 32 bytes of the block, for which
  // the record array has room.
  if (position + total >= reinterpret_cast<uintptr_t>(blockEnd_)) return nullptr;
  Record* top = top_;
  Record* record = top + 1;
  auto* pointer = reinterpret_cast<unsigned char*>(position + headerOffset);
  UnpoisonHeapBytes(pointer - kHeaderSize, kHeaderSize + size);
  RecordOf(pointer) = record;
  record->pointer = pointer;
  record->end = pointer + size;
  record->older = top;
  top->newer = record;
  top_ = record;
  freePosition_ = reinterpret_cast<unsigned char*>(position + total);
  AddRequested(size);
  return pointer;
}

ORRERY_HEAP_INTERNAL inline void StackAllocator::PopTopInBlock() {
  Record* top = top_;
  size_t size = SizeOf(*top);
  SubtractRequested(size);
  PoisonHeapBytes(top->pointer, size);
  Record* older = top->older;
  top_ = older;
  freePosition_ = EndOf(*older);
}

ORRERY_HEAP_INTERNAL inline void StackAllocator::DeallocateInBlock(void* pointer) {
  // The usual case: the newest entry of the block, with no heap entry above.
  if (IsTopInBlock(pointer)) {
    PopTopInBlock();
    return;
  }
  DeallocateBelowTopInBlock(pointer);
}

ORRERY_HEAP_INTERNAL inline void StackAllocator::DeallocateBelowTopInBlock(void* pointer) {
  auto* entry = static_cast<unsigned char*>(pointer);
  // Leave the chain. The record is checked first: a pointer inside an
  // entry, or an entry freed before, changes nothing.
  Record* record = FindRecord(entry);
  if (record == nullptr) return;
  Record* newer = record->newer;
  if (record == top_ || newer == nullptr) {
    if (record == top_) UnlinkFreedInBlock(entry);
    return;
  }
  size_t size = SizeOf(*record);
  SubtractRequested(size);
  PoisonHeapBytes(entry, size);
  Record* older = record->older;
  older->newer = newer;
  newer->older = older;
  record->newer = nullptr;
}

}  // namespace orrery
