// The general-purpose allocator behind the persistent labels: pools run by
// TlsfHeap, big requests as individual C runtime blocks, every operation
// under the heap's own re-entrant lock. Every block carries a header in
// front (size, allocator id, alignment tag) and a guard word behind.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/memory/AllocatorBase.h"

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
  // The heap's re-entrant lock: an owner word (the holder's identity) and a
  // depth. Held sections are short, so a waiter spins on the owner word and
  // then yields its time slice until the owner leaves. Locking is one
  // compare-and-swap and unlocking one store, with no library call; the
  // recursive C runtime mutex cost about twice as much per operation.
  class HeapLock {
   public:
    void lock();
    void unlock();

   private:
    void LockContended(uintptr_t self);
    std::atomic<uintptr_t> owner_{0};
    uint32_t depth_ = 0;  // touched only by the owner
  };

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
  // Writes header and guard in front of and behind the caller's bytes;
  // returns the caller's pointer.
  void* WriteHeader(void* raw, size_t size, size_t alignment) const;

  static void Unlink(PoolList& list, HeapPool* pool);
  static void PushFront(PoolList& list, HeapPool* pool);
  PoolList& ListOf(const HeapPool* pool);

  // Pool address ranges readable without the lock, so that Contains, which
  // the memory manager asks before every free, costs no lock for the usual
  // pointer inside a pool. Written under the lock as a sequence lock (an odd
  // version while a slot changes); pools beyond the slots are counted in
  // untrackedPools_, and then Contains falls back to the lock.
  static constexpr int kRangeSlots = 32;
  struct PoolRange {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
  };
  void PublishRange(HeapPool* pool);
  void WithdrawRange(HeapPool* pool);
  bool ContainsLocked(const void* pointer) const;

  PoolRange ranges_[kRangeSlots];
  HeapPool* rangePools_[kRangeSlots] = {};  // the pool of each used slot (under the lock)
  std::atomic<uint32_t> rangeVersion_{0};
  std::atomic<int> rangeSlotsInUse_{0};  // high-water mark of used slots
  std::atomic<int> untrackedPools_{0};
  std::atomic<int> largeBlockCount_{0};

  size_t sizeThreshold_;
  PoolList smallPools_;
  PoolList largePools_;
  mutable HeapLock lock_;
  size_t poolSize_;
  LargeBlockRecord* largeBlocks_ = nullptr;
};

}  // namespace orrery
