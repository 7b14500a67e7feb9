#include "core/memory/StackAllocator.h"

#include <cstring>

#include "core/log/Log.h"
#include "core/memory/LowLevelAllocation.h"
#include "core/memory/MemoryManager.h"

namespace orrery {

namespace {

// The record array starts at one record per KB of block (a frame's
// temporaries are few and large next to their records) and doubles when the
// block holds more entries.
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
  while (top_ != records_) DeallocateInBlock(top_->pointer);
  LowLevelFree(records_);
  LowLevelFree(block_);
}

void* StackAllocator::AllocateOutOfLine(size_t size, size_t alignment) {
  // A full record array only stops entries that would fit in the block.
  if (top_ + 1 >= recordsEnd_ && heapTop_ == nullptr && GrowRecords()) {
    if (void* pointer = TryAllocateInBlock(size, alignment)) return pointer;
  }
  return AllocateOnHeap(size, alignment);
}

bool StackAllocator::GrowRecords() {
  // Each entry inside the block takes at least 16 bytes of it, which bounds
  // the records the block can need (record 0 included).
  size_t most = blockSize_ / kMinimumAlignment + 1;
  size_t capacityNow = static_cast<size_t>(recordsEnd_ - records_);
  size_t capacity = capacityNow != 0 ? capacityNow * 2 : blockSize_ / kBlockBytesPerFirstRecord;
  if (capacity < kMinimumRecords) capacity = kMinimumRecords;
  if (capacity > most) capacity = most;
  if (capacity <= capacityNow || capacity > SIZE_MAX / sizeof(Record)) return false;
  auto* grown = static_cast<Record*>(LowLevelAllocate(capacity * sizeof(Record)));
  if (grown == nullptr) return false;
  if (records_ != nullptr) {
    // The chain links point into the array: carry them over by index.
    // Records above the top are free and not copied; a stale link of the top
    // is never read and may point anywhere in the old array.
    size_t used = static_cast<size_t>(top_ - records_) + 1;
    auto move = [&](Record* link) { return link != nullptr ? grown + (link - records_) : nullptr; };
    for (size_t i = 0; i < used; ++i) {
      grown[i].pointer = records_[i].pointer;
      grown[i].size = records_[i].size;
      grown[i].older = move(records_[i].older);
      grown[i].newer = i + 1 < used ? move(records_[i].newer) : nullptr;
    }
    top_ = grown + (used - 1);
    LowLevelFree(records_);
  } else {
    // Record 0: the block start, an empty entry that is never freed.
    grown[0] = Record{block_, 0, nullptr, nullptr};
    top_ = grown;
  }
  records_ = grown;
  recordsEnd_ = grown + capacity;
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
    if (top_ != records_) DeallocateInBlock(pointer);
    return;
  }
  DeallocateOnHeap(static_cast<unsigned char*>(pointer));
}

void StackAllocator::UnlinkFreedInBlock(unsigned char* entry) {
  Record* record = FindRecord(entry);
  // Not the start of an entry, or freed before and only waiting for the
  // entries above it to go.
  if (record == nullptr || IsFreedBelowTop(record)) return;
  SubtractRequested(record->size);
  PoisonHeapBytes(entry, record->size);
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
  if (heapTop_ == nullptr) {
    if (top_ != nullptr)
      freePosition_ = EndOf(*top_);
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
    Record* found = top_ != records_ ? FindRecord(entry) : nullptr;
    if (found == nullptr) return nullptr;
    Record& record = *found;
    size_t oldSize = record.size;
    bool isTop = heapTop_ == nullptr && found == top_;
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
  if (top_ != nullptr)
    for (const Record* record = top_; record != records_; record = record->older) ++live;
  return static_cast<int32_t>(live);
}

size_t StackAllocator::GetPtrSize(const void* pointer) const {
  if (IsInBlock(pointer)) {
    const Record* record = top_ != records_ ? FindRecord(pointer) : nullptr;
    return record != nullptr ? record->size : 0;
  }
  return HeapHeaderOf(pointer)->sizeAndFreed >> 1;
}

}  // namespace orrery
