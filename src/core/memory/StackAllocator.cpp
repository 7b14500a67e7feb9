#include "core/memory/StackAllocator.h"

#include <cstring>

#include "core/log/Log.h"
#include "core/memory/LowLevelAllocation.h"
#include "core/memory/MemoryManager.h"

namespace orrery {

StackAllocator::StackAllocator(size_t blockSize, const char* name)
    : AllocatorBase(name), block_(static_cast<unsigned char*>(LowLevelAllocate(blockSize))), blockSize_(blockSize) {
  if (block_ == nullptr) blockSize_ = 0;
  blockEnd_ = block_ + blockSize_;
  freePosition_ = block_;
  reservedBytes_ = blockSize_;
}

StackAllocator::~StackAllocator() {
  while (top_ != nullptr) Deallocate(top_);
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
  Header* header = HeaderOf(pointer);
  header->sizeAndFreed = static_cast<uintptr_t>(size) << 1;
  header->previousTop = top_;
  HeapStartOf(pointer) = position;
  top_ = pointer;
  freePosition_ = blockEnd_;
  BookAllocation(size, 0);
  return pointer;
}

void StackAllocator::Deallocate(void* pointer) {
  if (pointer == nullptr) return;
  if (ReleaseEntry(static_cast<unsigned char*>(pointer))) PopTop();
}

void StackAllocator::PopTop() {
  // Pop the top, and with it every entry below it that was freed out of order.
  for (;;) {
    unsigned char* entry = top_;
    Header* header = HeaderOf(entry);
    top_ = header->previousTop;
    if (!IsInBlock(entry)) LabeledFree(HeapStartOf(entry), kLabelStackOverflow);
    if (top_ == nullptr || (HeaderOf(top_)->sizeAndFreed & kFreedMark) == 0) break;
  }
  UpdateFreePosition();
}

void* StackAllocator::Reallocate(void* pointer, size_t size, size_t alignment) {
  if (pointer == nullptr) return Allocate(size, alignment);
  if (alignment < kMinimumAlignment) alignment = kMinimumAlignment;
  if (size > kMaxRequest) return nullptr;
  auto* entry = static_cast<unsigned char*>(pointer);
  Header* header = HeaderOf(entry);
  size_t oldSize = SizeOf(entry);
  unsigned char* blockEnd = blockEnd_;
  bool inBlock = IsInBlock(entry);

  if (entry == top_ && inBlock && reinterpret_cast<uintptr_t>(entry) % alignment == 0) {
    unsigned char* oldEnd = entry + RoundUp(oldSize, alignment);
    if (oldEnd <= blockEnd && size < static_cast<size_t>(blockEnd - oldEnd) + oldSize) {
      header->sizeAndFreed = (static_cast<uintptr_t>(size) << 1) | (header->sizeAndFreed & kFreedMark);
      BookRelease(oldSize, 0);
      BookAllocation(size, 0);
      freePosition_ = entry + size;
      UnpoisonHeapBytes(entry, size);
      if (size < oldSize) PoisonHeapBytes(entry + size, oldSize - size);
      return entry;
    }
  }

  size_t headerOffset = RoundUp(kHeapHeaderSize, alignment);
  if (inBlock || static_cast<size_t>(entry - HeapStartOf(entry)) != headerOffset) {
    // Moving within the stack (or to a different alignment): a new entry.
    void* moved = Allocate(size, alignment);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, entry, oldSize < size ? oldSize : size);
    Deallocate(entry);
    return moved;
  }

  // A heap entry is resized where it lives; its header travels with the data.
  auto* newRaw = static_cast<unsigned char*>(LabeledReallocAligned(
      HeapStartOf(entry), headerOffset + RoundUp(size, alignment), alignment, kLabelStackOverflow, 0, __FILE__, __LINE__));
  if (newRaw == nullptr) return nullptr;
  unsigned char* moved = newRaw + headerOffset;
  Header* newHeader = HeaderOf(moved);
  newHeader->sizeAndFreed = (static_cast<uintptr_t>(size) << 1) | (newHeader->sizeAndFreed & kFreedMark);
  HeapStartOf(moved) = newRaw;
  if (moved != entry) {
    if (top_ == entry) {
      top_ = moved;
    } else {
      bool redirected = false;
      for (unsigned char* link = top_; link != nullptr && !IsInBlock(link); link = HeaderOf(link)->previousTop) {
        if (HeaderOf(link)->previousTop == entry) {
          HeaderOf(link)->previousTop = moved;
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
    BookRelease(oldSize, 0);
    BookAllocation(size, 0);
  }
  return moved;
}

bool StackAllocator::Contains(const void* pointer) const {
  if (top_ == nullptr) return false;
  if (IsInBlock(pointer)) return true;
  for (unsigned char* entry = top_; entry != nullptr && !IsInBlock(entry); entry = HeaderOf(entry)->previousTop)
    if (entry == pointer) return true;
  return false;
}

size_t StackAllocator::GetPtrSize(const void* pointer) const { return SizeOf(pointer); }

}  // namespace orrery
