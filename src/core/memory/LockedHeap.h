// The general-purpose allocator behind the persistent labels: pools run by
// TlsfHeap, big requests as individual C runtime blocks, every operation
// under the heap's own re-entrant lock. Every block carries a header in
// front (size, allocator id, alignment tag) and a guard word behind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/AllocatorBase.h"
#include "core/threads/PlatformMutex.h"

namespace orrery {

class TlsfHeap;

class LockedHeap final : public AllocatorBase {
 public:
  static constexpr uint32_t kGuardWord = 0xFDFDFDFDu;
  static constexpr uint16_t kTagBase = 0xDFA0;
  static constexpr size_t kMaxRequest = 0x7FFFFFFF;  // the size word holds size << 1

  LockedHeap(size_t poolSize, size_t sizeThreshold, const char* name);
  ~LockedHeap() override;

  void* Allocate(size_t size, size_t alignment) override;
  void* Reallocate(void* pointer, size_t size, size_t alignment) override;
  void Deallocate(void* pointer) override;
  bool Contains(const void* pointer) const override;
  bool CheckConsistency() override;
  void GetFreeBlockHistogram(uint32_t* buckets, int bucketCount) override;
  void GetUsedBlockHistogram(uint32_t* buckets, int bucketCount) override;
  size_t GetPtrSize(const void* pointer) const override;

  // Inspection for tests and statistics.
  int GetPoolCount() const;
  int GetLargeBlockCount() const;
  size_t GetPoolSize() const { return poolSize_; }
  size_t GetSizeThreshold() const { return sizeThreshold_; }
  // True when the block's guard word is intact.
  bool CheckGuard(const void* pointer) const;

 private:
  struct HeapPool;
  struct LargeBlockRecord;
  struct PoolList {
    HeapPool* first = nullptr;
    HeapPool* last = nullptr;
  };
  // What the header in front of a live block says.
  struct BlockInfo {
    unsigned char* rawStart;
    size_t size;
    size_t pad;
    size_t alignment;
  };

  // The pool whose memory spans `pointer`, or null.
  HeapPool* FindPool(const void* pointer) const;
  // The record of the large block whose user pointer is `pointer`; `link`
  // receives the link that points at it.
  LargeBlockRecord* FindLargeBlock(const void* pointer, LargeBlockRecord*** link) const;
  // Reads and checks the header of a pool block; false when it is not a
  // live block of this heap.
  bool ReadPoolBlock(const HeapPool* pool, const void* pointer, BlockInfo* info) const;
  HeapPool* CreatePool(PoolList& list, size_t size, size_t rawLength);
  void ReleasePool(HeapPool* pool);
  void* AllocateLarge(size_t size, size_t alignment, size_t rawLength);
  void* FinishBlock(void* raw, size_t size, size_t alignment);

  static void Unlink(PoolList& list, HeapPool* pool);
  static void PushFront(PoolList& list, HeapPool* pool);
  PoolList& ListOf(const HeapPool* pool);

  size_t sizeThreshold_;
  PoolList smallPools_;
  PoolList largePools_;
  mutable PlatformMutex lock_;
  size_t poolSize_;
  LargeBlockRecord* largeBlocks_ = nullptr;
};

}  // namespace orrery
