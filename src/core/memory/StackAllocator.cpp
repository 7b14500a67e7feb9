#include "core/memory/StackAllocator.h"

#include <cstring>

#include "core/log/Log.h"
#include "core/memory/LowLevelAllocation.h"
#include "core/memory/MemoryManager.h"

namespace orrery {

namespace {

// The record array starts at one record per KB of block (a frame's
// temporaries are few and large next to their records) and doubles when the
// block holds more entries. Capacities are whole words of marks.
constexpr size_t kBlockBytesPerFirstRecord = 1024;
constexpr size_t kMinimumRecords = 64;

}  // namespace

StackAllocator::StackAllocator(size_t blockSize, const char* name)
    : AllocatorBase(name), block_(static_cast<unsigned char*>(LowLevelAllocate(blockSize))), blockSize_(blockSize) {
  if (block_ == nullptr) blockSize_ = 0;
  blockEnd_ = block_ + blockSize_;
  freePosition_ = reinterpret_cast<unsigned char*>(RoundUp(reinterpret_cast<uintptr_t>(block_), kMinimumAlignment));
  reservedBytes_ = blockSize_;
  // Without records every entry goes to the heap, which still works.
  if (blockSize_ != 0) GrowRecords();
}

StackAllocator::~StackAllocator() {
  while (heapTop_ != nullptr) DeallocateOnHeap(heapTop_);
  // With no heap entry left, the newest record is always live.
  while (recordCount_ > 1) DeallocateInBlock(records_[recordCount_ - 1].pointer);
  LowLevelFree(records_);
  LowLevelFree(block_);
}

void* StackAllocator::AllocateOutOfLine(size_t size, size_t alignment) {
  // A full record array only stops entries that would fit in the block.
  if (recordCount_ >= recordCapacity_ && heapTop_ == nullptr && GrowRecords()) {
    if (void* pointer = TryAllocateInBlock(size, alignment)) return pointer;
  }
  return AllocateOnHeap(size, alignment);
}

bool StackAllocator::GrowRecords() {
  // Each entry inside the block takes at least 16 bytes of it, which bounds
  // the records the block can need (record 0 included).
  size_t most = RoundUp(blockSize_ / kMinimumAlignment + 1, kMarkBits);
  if (most > UINT32_MAX / 2) most = UINT32_MAX / 2 / kMarkBits * kMarkBits;
  size_t capacity = recordCapacity_ != 0 ? static_cast<size_t>(recordCapacity_) * 2
                                         : RoundUp(blockSize_ / kBlockBytesPerFirstRecord, kMarkBits);
  if (capacity < kMinimumRecords) capacity = kMinimumRecords;
  if (capacity > most) capacity = most;
  if (capacity <= recordCapacity_) return false;
  size_t words = capacity / kMarkBits;
  // Records and marks in one piece: records first, marks behind them.
  auto* grown = static_cast<Record*>(LowLevelAllocate(capacity * sizeof(Record) + words * sizeof(uint64_t)));
  if (grown == nullptr) return false;
  auto* marks = reinterpret_cast<uint64_t*>(grown + capacity);
  std::memset(marks, 0, words * sizeof(uint64_t));
  if (records_ != nullptr) {
    std::memcpy(grown, records_, recordCount_ * sizeof(Record));
    std::memcpy(marks, marks_, recordCapacity_ / kMarkBits * sizeof(uint64_t));
    LowLevelFree(records_);
  } else {
    // Record 0: the block start, an empty entry that is never freed.
    grown[0] = Record{block_, 0};
    recordCount_ = 1;
  }
  records_ = grown;
  marks_ = marks;
  recordCapacity_ = static_cast<uint32_t>(capacity);
  return true;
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
    if (recordCount_ > 1) DeallocateInBlock(pointer);
    return;
  }
  DeallocateOnHeap(static_cast<unsigned char*>(pointer));
}

void StackAllocator::MarkFreedInBlock(unsigned char* entry) {
  uint32_t index = FindRecord(entry);
  // Not the start of an entry, or freed before and only waiting for the
  // entries above it to go.
  if (index == 0 || IsMarked(index)) return;
  size_t size = records_[index].size;
  SubtractRequested(size);
  PoisonHeapBytes(entry, size);
  marks_[index / kMarkBits] |= uint64_t{1} << (index % kMarkBits);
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
  if (heapTop_ == nullptr) {
    if (recordCount_ != 0)
      UnwindBlock();
    else
      freePosition_ = reinterpret_cast<unsigned char*>(RoundUp(reinterpret_cast<uintptr_t>(block_), kMinimumAlignment));
  }
}

void* StackAllocator::Reallocate(void* pointer, size_t size, size_t alignment) {
  if (pointer == nullptr) return Allocate(size, alignment);
  if (alignment < kMinimumAlignment) alignment = kMinimumAlignment;
  if (size > kMaxRequest) return nullptr;
  auto* entry = static_cast<unsigned char*>(pointer);

  if (IsInBlock(entry)) {
    uint32_t index = FindRecord(entry);
    if (index == 0) return nullptr;
    Record& record = records_[index];
    size_t oldSize = record.size;
    bool isTop = heapTop_ == nullptr && index == recordCount_ - 1;
    if (isTop && reinterpret_cast<uintptr_t>(entry) % alignment == 0) {
      unsigned char* oldEnd = entry + RoundUp(oldSize, alignment);
      if (oldEnd <= blockEnd_ && size < static_cast<size_t>(blockEnd_ - oldEnd) + oldSize) {
        record.size = size;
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
  if (recordCount_ > 1) {
    live += recordCount_ - 1;
    for (uint32_t word = 0; word <= (recordCount_ - 1) / kMarkBits; ++word) live -= __builtin_popcountll(marks_[word]);
  }
  return static_cast<int32_t>(live);
}

size_t StackAllocator::GetPtrSize(const void* pointer) const {
  if (IsInBlock(pointer)) {
    uint32_t index = recordCount_ > 1 ? FindRecord(pointer) : 0;
    return index != 0 ? records_[index].size : 0;
  }
  return HeapHeaderOf(pointer)->sizeAndFreed >> 1;
}

}  // namespace orrery
