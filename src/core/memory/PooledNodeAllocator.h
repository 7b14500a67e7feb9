// A standard-library allocator that takes single nodes of a node-based
// container (std::map, std::multimap, std::set) from a FixedBlockPool made on
// first use, with elements of the first node's size. Larger nodes and
// arrays fall back to operator new. Several containers may share one pool.
//
// Like a failed operator new, a pool that cannot grow reports out-of-memory
// with the pool's name and ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/memory/AllocationLabel.h"
#include "core/memory/FixedBlockPool.h"

namespace orrery {

struct NodePool {
  const char* name = "";
  uint32_t blockBytes = 0;
  AllocationLabel label = kLabelDefault;
  std::unique_ptr<FixedBlockPool> pool;
};

[[noreturn]] void FailNodePoolAllocation(const char* poolName);

template <class T>
class PooledNodeAllocator {
 public:
  using value_type = T;

  explicit PooledNodeAllocator(NodePool* pool) : pool_(pool) {}
  template <class U>
  PooledNodeAllocator(const PooledNodeAllocator<U>& other) : pool_(other.Pool()) {}  // NOLINT: rebinding

  T* allocate(size_t count) {
    if (count == 1 && UsesPool()) {
      void* element = pool_->pool->AllocateElement();
      if (element == nullptr) FailNodePoolAllocation(pool_->name);
      return static_cast<T*>(element);
    }
    return static_cast<T*>(::operator new(count * sizeof(T)));
  }
  // The same rule as allocate decides where a block goes back to: the pool
  // exists from the first allocation on and its element size never changes.
  void deallocate(T* pointer, size_t count) {
    if (count == 1 && pool_->pool != nullptr && sizeof(T) <= pool_->pool->GetElementSize()) {
      pool_->pool->Free(pointer);
      return;
    }
    ::operator delete(pointer);
  }

  NodePool* Pool() const { return pool_; }
  friend bool operator==(const PooledNodeAllocator& a, const PooledNodeAllocator& b) { return a.pool_ == b.pool_; }

 private:
  bool UsesPool() {
    if (pool_->pool == nullptr)
      pool_->pool = std::make_unique<FixedBlockPool>(pool_->name, static_cast<uint32_t>(sizeof(T)),
                                                     pool_->blockBytes, pool_->label);
    return sizeof(T) <= pool_->pool->GetElementSize();
  }

  NodePool* pool_;
};

}  // namespace orrery
