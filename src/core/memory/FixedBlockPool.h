// Equal-size elements carved from large blocks, recycled through an
// intrusive free list, so that structures which create and drop many small
// nodes allocate nothing in steady state. A pool is not locked: it belongs
// to one owner that serialises its use.
#pragma once

#include <cstdint>

#include "core/memory/AllocationLabel.h"
#include "core/memory/GrowableArray.h"

namespace orrery {

class FixedBlockPool {
 public:
  // The free-list link lives in the first bytes of a free element.
  static constexpr uint32_t kMinimumElementSize = sizeof(void*);
  // Blocks are aligned for any element that holds pointers.
  static constexpr uint32_t kBlockAlignment = 16;

  // No block is allocated yet. The name is used in error reports only.
  FixedBlockPool(const char* name, uint32_t elementSize, uint32_t blockBytes, AllocationLabel label);
  ~FixedBlockPool() { FreeAll(); }
  FixedBlockPool(const FixedBlockPool&) = delete;
  FixedBlockPool& operator=(const FixedBlockPool&) = delete;

  // An element of at least `size` bytes, or null: a size above the element
  // size is reported and refused; a pool that cannot add a block gives null.
  void* Allocate(uint32_t size);
  void* AllocateElement() { return Allocate(elementSize_); }
  // Null is ignored. The element must have come from this pool.
  void Free(void* element);
  // Frees every block; every element handed out becomes invalid.
  void FreeAll();

  uint32_t GetElementSize() const { return elementSize_; }
  uint32_t GetBlockBytes() const { return blockBytes_; }
  uint32_t GetElementsPerBlock() const { return elementsPerBlock_; }
  uint32_t GetBlockCount() const { return blocks_.Size(); }
  // Stops (or allows again) the pool from adding blocks.
  void SetGrowable(bool growable) { growable_ = growable ? 1 : 0; }

 private:
  bool AddBlock();

  uint32_t elementSize_;
  uint32_t blockBytes_;
  uint32_t elementsPerBlock_;
  GrowableArray<void*> blocks_;
  void* freeList_ = nullptr;
  uint8_t growable_ = 1;
  AllocationLabel blockLabel_;
  const char* name_;
};

}  // namespace orrery
