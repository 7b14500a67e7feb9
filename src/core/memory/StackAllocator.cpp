#include "core/memory/StackAllocator.h"

#include <cstring>

#include "core/log/Log.h"
#include "core/memory/LowLevelAllocation.h"
#include "core/memory/MemoryManager.h"

namespace orrery {

// A free below the top reads the word in front of any pointer inside the
// block, the block's first bytes included.
static_assert(kLowLevelHeaderSize >= sizeof(void*), "the word in front of the block must be readable");

StackAllocator::StackAllocator(size_t blockSize, const char* name)
    : AllocatorBase(name), block_(static_cast<unsigned char*>(LowLevelAllocate(blockSize))), blockSize_(blockSize) {
  if (block_ == nullptr) blockSize_ = 0;
  // Every entry inside the block takes at least 32 bytes of it (its header
  // and one 16-byte unit), which bounds the records the block can need;
  // record 0 stands for the block start. The array is reserved once, and
  // only the part the entries reach is ever touched.
  size_t capacity = blockSize_ / (kHeaderSize + kMinimumAlignment) + 2;
  if (blockSize_ != 0) records_ = static_cast<Record*>(LowLevelAllocate(capacity * sizeof(Record)));
  if (records_ == nullptr) {
    // Without records every entry goes to the heap, which still works; a
    // record of the allocator's own stands in for the block start, at an
    // address that no entry has.
    LowLevelFree(block_);
    block_ = nullptr;
    blockSize_ = 0;
    records_ = &noEntries_;
    noEntries_.pointer = reinterpret_cast<unsigned char*>(&noEntries_);
    noEntries_.end = noEntries_.pointer;
  } else {
    // Record 0: the block start, an empty entry that is never freed. No
    // entry starts there, so the top test fails for every pointer while it
    // is the top.
    records_[0] = Record{block_, block_, nullptr, nullptr};
  }
  blockEnd_ = block_ + blockSize_;
  // With no block this lies past the (empty) block's end, so nothing fits.
  freePosition_ = EndOf(records_[0]);
  reservedBytes_ = blockSize_;
  top_ = records_;
}

StackAllocator::~StackAllocator() {
  while (heapTop_ != nullptr) DeallocateOnHeap(heapTop_);
  while (top_ != records_) DeallocateInBlock(top_->pointer);
  if (records_ != &noEntries_) LowLevelFree(records_);
  LowLevelFree(block_);
}

void* StackAllocator::AllocateOnHeap(size_t size, size_t alignment) {
  if (alignment < kMinimumAlignment) alignment = kMinimumAlignment;
  if (size > kMaxRequest) return nullptr;
  size_t headerOffset = RoundUp(kHeapHeaderSize, alignment);
  size_t total = headerOffset + RoundUp(size, alignment);
  auto* position = static_cast<unsigned char*>(
      LabeledAllocAligned(total, alignment, kLabelStackOverflow, 0, __FILE__, __LINE__));
  if (position == nullptr) return nullptr;
  unsigned char* pointer = position + headerOffset;
  HeapHeader* header = HeapHeaderOf(pointer);
  header->heapStart = position;
  header->sizeAndFreed = static_cast<uintptr_t>(size) << 1;
  header->older = heapTop_;
  heapTop_ = pointer;
  freePosition_ = blockEnd_;
  AddRequested(size);
  liveHeapEntries_ += 1;
  return pointer;
}

void StackAllocator::Deallocate(void* pointer) {
  if (pointer == nullptr) return;
  if (IsInBlock(pointer)) {
    DeallocateInBlock(pointer);
    return;
  }
  DeallocateOnHeap(static_cast<unsigned char*>(pointer));
}

void StackAllocator::UnlinkFreedInBlock(unsigned char* entry) {
  Record* record = FindRecord(entry);
  // Not the start of an entry, or freed before and only waiting for the
  // entries above it to go.
  if (record == nullptr || IsFreedBelowTop(record)) return;
  SubtractRequested(SizeOf(*record));
  PoisonHeapBytes(entry, SizeOf(*record));
  if (record == top_) {
    // The newest entry of the block, with heap entries above it: its space
    // comes back when they are gone, as the free position stays at the
    // block end until then.
    PopTop();
    return;
  }
  Record* older = record->older;
  Record* newer = record->newer;
  older->newer = newer;
  newer->older = older;
  record->newer = nullptr;
}

void StackAllocator::DeallocateOnHeap(unsigned char* entry) {
  HeapHeader* header = HeapHeaderOf(entry);
  if ((header->sizeAndFreed & kFreedMark) != 0) return;
  SubtractRequested(header->sizeAndFreed >> 1);
  liveHeapEntries_ -= 1;
  if (entry != heapTop_) {
    header->sizeAndFreed |= kFreedMark;
    return;
  }
  // Pop the top, and with it every heap entry below it that was freed out
  // of order; once the heap entries are gone, the block's marked entries go
  // the same way.
  for (;;) {
    unsigned char* top = heapTop_;
    HeapHeader* topHeader = HeapHeaderOf(top);
    heapTop_ = topHeader->older;
    LabeledFree(topHeader->heapStart, kLabelStackOverflow);
    if (heapTop_ == nullptr || (HeapHeaderOf(heapTop_)->sizeAndFreed & kFreedMark) == 0) break;
  }
  if (heapTop_ == nullptr) freePosition_ = EndOf(*top_);
}

void* StackAllocator::Reallocate(void* pointer, size_t size, size_t alignment) {
  if (pointer == nullptr) return Allocate(size, alignment);
  if (alignment < kMinimumAlignment) alignment = kMinimumAlignment;
  if (size > kMaxRequest) return nullptr;
  auto* entry = static_cast<unsigned char*>(pointer);

  if (IsInBlock(entry)) {
    Record* found = top_ != records_ ? FindRecord(entry) : nullptr;
    if (found == nullptr) return nullptr;
    Record& record = *found;
    size_t oldSize = SizeOf(record);
    bool isTop = heapTop_ == nullptr && found == top_;
    // Size 0 moves to the heap like any new entry of size 0: an entry in the
    // block keeps at least one byte.
    if (isTop && size != 0 && reinterpret_cast<uintptr_t>(entry) % alignment == 0) {
      unsigned char* oldEnd = entry + RoundUp(oldSize, alignment);
      if (oldEnd <= blockEnd_ && size < static_cast<size_t>(blockEnd_ - oldEnd) + oldSize) {
        record.end = entry + size;
        SubtractRequested(oldSize);
        AddRequested(size);
        freePosition_ = EndOf(record);
        UnpoisonHeapBytes(entry, size);
        if (size < oldSize) PoisonHeapBytes(entry + size, oldSize - size);
        return entry;
      }
    }
    // Moving within the stack (or to the heap): a new entry.
    void* moved = Allocate(size, alignment);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, entry, oldSize < size ? oldSize : size);
    Deallocate(entry);
    return moved;
  }

  HeapHeader* header = HeapHeaderOf(entry);
  size_t oldSize = header->sizeAndFreed >> 1;
  size_t headerOffset = RoundUp(kHeapHeaderSize, alignment);
  if (static_cast<size_t>(entry - header->heapStart) != headerOffset) {
    // A different alignment: a new entry.
    void* moved = Allocate(size, alignment);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, entry, oldSize < size ? oldSize : size);
    Deallocate(entry);
    return moved;
  }

  // A heap entry is resized where it lives; its header travels with the data.
  auto* newRaw = static_cast<unsigned char*>(LabeledReallocAligned(
      header->heapStart, headerOffset + RoundUp(size, alignment), alignment, kLabelStackOverflow, 0, __FILE__, __LINE__));
  if (newRaw == nullptr) return nullptr;
  unsigned char* moved = newRaw + headerOffset;
  HeapHeader* newHeader = HeapHeaderOf(moved);
  newHeader->sizeAndFreed = (static_cast<uintptr_t>(size) << 1) | (newHeader->sizeAndFreed & kFreedMark);
  newHeader->heapStart = newRaw;
  if (moved != entry) {
    if (heapTop_ == entry) {
      heapTop_ = moved;
    } else {
      bool redirected = false;
      for (unsigned char* link = heapTop_; link != nullptr; link = HeapHeaderOf(link)->older) {
        if (HeapHeaderOf(link)->older == entry) {
          HeapHeaderOf(link)->older = moved;
          redirected = true;
          break;
        }
      }
      if (!redirected)
        ReportError("A moved temporary block is not linked from the stack", 0, __FILE__, __LINE__,
                    kReportOutOfMemory);
    }
  }
  if ((newHeader->sizeAndFreed & kFreedMark) == 0) {
    SubtractRequested(oldSize);
    AddRequested(size);
  }
  return moved;
}

bool StackAllocator::Contains(const void* pointer) const {
  if (IsEmpty()) return false;
  if (IsInBlock(pointer)) return true;
  for (unsigned char* entry = heapTop_; entry != nullptr; entry = HeapHeaderOf(entry)->older)
    if (entry == pointer) return true;
  return false;
}

int32_t StackAllocator::GetAllocationCount() const {
  int64_t live = liveHeapEntries_;
  for (const Record* record = top_; record != records_; record = record->older) ++live;
  return static_cast<int32_t>(live);
}

size_t StackAllocator::GetPtrSize(const void* pointer) const {
  if (IsInBlock(pointer)) {
    const Record* record = top_ != records_ ? FindRecord(pointer) : nullptr;
    return record != nullptr ? SizeOf(*record) : 0;
  }
  return HeapHeaderOf(pointer)->sizeAndFreed >> 1;
}

}  // namespace orrery
