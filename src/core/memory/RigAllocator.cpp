/*
 * Hands out aligned heap blocks that carry their own start, so that Free needs only the pointer.
 */
#include "core/memory/RigAllocator.h"

#include <cstring>

#include "core/memory/MemoryManager.h"

namespace orrery {

std::atomic<uint64_t> HeapRigAllocator::allocations_{0};
std::atomic<uint64_t> HeapRigAllocator::recordedBytes_{0};

void* HeapRigAllocator::Allocate(size_t size, size_t alignment) {
  // AlignPointer's mask works only for powers of two.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) alignment = alignof(void*);
  allocations_.fetch_add(1, std::memory_order_relaxed);
  // With 8-byte pointers, 40 bytes at alignment 16 request 64: a block at 0x1000 gives 0x1010, its
  // start kept at 0x1008.
  void* block = LabeledAlloc(size + alignment + sizeof(void*), label_, __FILE__, __LINE__);
  if (block == nullptr) return nullptr;
  void* result = AlignPointer(static_cast<uint8_t*>(block) + sizeof(void*), alignment);
  // Copied as bytes, since an alignment below a pointer's can leave this word unaligned.
  std::memcpy(static_cast<uint8_t*>(result) - sizeof(void*), &block, sizeof(void*));
  return result;
}

void HeapRigAllocator::Free(void* pointer) {
  if (pointer == nullptr) return;
  void* block;
  std::memcpy(&block, static_cast<uint8_t*>(pointer) - sizeof(void*), sizeof(void*));
  LabeledFree(block, label_);
}

size_t HeapRigAllocator::RecordAllocation(size_t bytes, size_t count, size_t alignment, const char* typeName) {
  (void)count;
  (void)alignment;
  (void)typeName;
  // A running total that Free does not lower.
  recordedBytes_.fetch_add(bytes, std::memory_order_relaxed);
  return bytes;
}

}  // namespace orrery
