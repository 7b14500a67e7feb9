// The general-purpose allocator behind the persistent labels: pools run by
// TlsfHeap, big requests as individual C runtime blocks, every pool and
// statistics change under the heap's own re-entrant lock. Every block carries
// a header in front (size, allocator id, alignment tag) and a guard word
// behind.
//
// In front of the shared pools each thread keeps a small cache of freed pool
// blocks per heap (by block size class), so that threads that allocate and
// free at once do not serialise on the lock: a cached block stays used in
// its pool, and the thread books its allocations and releases as its own
// deltas. Whoever reads the statistics, the pool count, the histograms or the
// consistency check first flushes every thread's cache (blocks back to their
// pools, deltas into the shared statistics), so that those readings, and the
// rule that a pool goes back to the C runtime when its last block is freed,
// are exact when they are read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/memory/AllocatorBase.h"

namespace orrery {

class TlsfHeap;
struct HeapThreadCache;

class LockedHeap final : public AllocatorBase {
 public:
  static constexpr uint32_t kGuardWord = 0xFDFDFDFDu;
  static constexpr uint16_t kTagBase = 0xDFA0;
  static constexpr size_t kMaxRequest = 0x7FFFFFFF;  // the size word holds size << 1

  LockedHeap(size_t poolSize, size_t sizeThreshold, const char* name);
  ~LockedHeap() override;

  // The bytes one thread may keep cached per heap before it gives half back.
  static constexpr size_t kThreadCacheBytes = size_t{2} << 20;
  // Pool blocks up to this size (and aligned to at most kThreadCacheMaxAlignment)
  // pass through the thread caches.
  static constexpr size_t kThreadCacheMaxBlock = 16384;
  static constexpr size_t kThreadCacheMaxAlignment = 64;

  void* Allocate(size_t size, size_t alignment) override;
  void* Reallocate(void* pointer, size_t size, size_t alignment) override;
  void Deallocate(void* pointer) override;
  bool TryDeallocate(void* pointer) override;
  bool Contains(const void* pointer) const override;
  bool CheckConsistency() override;
  void GetFreeBlockHistogram(uint32_t* buckets, int bucketCount) override;
  void GetUsedBlockHistogram(uint32_t* buckets, int bucketCount) override;
  size_t GetPtrSize(const void* pointer) const override;
  // The statistics, exact when read: every thread's cache is flushed first.
  size_t GetAllocatedBytes() override;
  size_t GetOverheadBytes() override;
  size_t GetReservedBytes() override;
  size_t GetPeakAllocatedBytes() override;
  int32_t GetAllocationCount() const override;

  // Gives every block in every thread's cache back to its pool and books
  // the threads' deltas (pools left empty go back to the C runtime).
  void FlushThreadCaches() const;

  // Inspection for tests and statistics.
  int GetPoolCount() const;
  int GetLargeBlockCount() const;
  size_t GetPoolSize() const { return poolSize_; }
  size_t GetSizeThreshold() const { return sizeThreshold_; }
  // True when the block's guard word is intact.
  bool CheckGuard(const void* pointer) const;

 private:
  // The heap's re-entrant lock: a lock word taken with one atomic exchange
  // and given back with one store, plus the holder's identity and depth for
  // re-entry. A waiter reads the word until it looks free before it tries
  // the exchange again (so waiting does not pull the line away from the
  // holder), waits longer after each failed try, and in the end gives its
  // time slice away. No library call on any path but the yield.
  class HeapLock {
   public:
    void lock();
    void unlock();

   private:
    void LockContended();
    std::atomic<uint32_t> locked_{0};
    uint32_t depth_ = 0;                 // touched only by the holder
    std::atomic<uintptr_t> owner_{0};   // the holder's identity, 0 when free
  };

  struct HeapPool;
  struct LargeBlockRecord;
  friend struct HeapThreadCacheReaper;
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

  // The pool whose memory spans `pointer`, or null (under the lock).
  HeapPool* FindPool(const void* pointer) const;
  // The record of the large block whose user pointer is `pointer`; `link`
  // receives the link that points at it (under the lock).
  LargeBlockRecord* FindLargeBlock(const void* pointer, LargeBlockRecord*** link) const;
  // Reads and checks this heap's header in front of `pointer`, which lies
  // in [poolBegin, poolEnd); false when it is not one of our headers. Only
  // the block's own bytes are read, so a caller's live block can be read
  // without the lock.
  bool ReadHeader(const void* pointer, uintptr_t poolBegin, uintptr_t poolEnd, BlockInfo* info) const;
  // The pool's own view of the block (under the lock): false when the raw
  // start is not a used block of the pool that holds the header's bytes.
  static bool IsPoolBlock(const HeapPool* pool, const BlockInfo& info);
  // Reads and checks the header of a pool block under the lock.
  bool ReadPoolBlock(const HeapPool* pool, const void* pointer, BlockInfo* info) const;
  // Frees a checked pool block (under the lock). When that was the pool's
  // last block the pool is detached and returned, for DisposePool once the
  // lock is released.
  HeapPool* FreePoolBlock(HeapPool* pool, const BlockInfo& info);
  // Frees whatever `pointer` is with the lock held: false when it is neither
  // in a pool nor a large block. A pointer inside a pool that is not a live
  // block is reported and counts as found.
  bool DeallocateLocked(void* pointer, std::unique_lock<HeapLock>& guard);
  HeapPool* CreatePool(PoolList& list, size_t size, size_t rawLength);
  // Takes a pool off its list, its range slot and the reserved bytes (under
  // the lock); DisposePool then gives its memory back (null is ignored).
  void DetachPool(HeapPool* pool);
  static void DisposePool(HeapPool* pool);
  void ReleasePool(HeapPool* pool);
  // A large block and its record, taken from the C runtime without the
  // lock and then linked and booked under it; returns the raw block.
  void* AllocateLarge(size_t size, size_t alignment, size_t rawLength);
  // Writes header and guard in front of and behind the caller's bytes;
  // returns the caller's pointer.
  void* WriteHeader(void* raw, size_t size, size_t alignment) const;

  // The calling thread's cache of this heap, attached on first use; null
  // when the heap has no cache slot or the cache cannot be made.
  HeapThreadCache* CacheOfThisThread();
  HeapThreadCache* AttachCache();
  // A block of at least `binLength` bytes from the calling thread's cache
  // (the cache's lock held by the caller), or null.
  static void* PopCached(HeapThreadCache& cache, int bin);
  // Frees a live pool block into the calling thread's cache; false when it
  // does not go there (then nothing changed).
  bool FreeIntoCache(const BlockInfo& info, uintptr_t poolBegin);
  // With the cache's lock held: gives blocks back to their pools until at
  // most `keepBytes` stay cached, and books the cache's deltas.
  void FlushCacheLocked(HeapThreadCache& cache, size_t keepBytes);
  // Flushes the calling thread's cache of this heap; true when it held blocks.
  bool FlushOwnCache();
  void* ReallocateBlock(void* pointer, size_t size, size_t alignment, bool mayFlushCache);
  // Detaches every cache from this heap (the heap goes away).
  void DetachCaches();

  static void Unlink(PoolList& list, HeapPool* pool);
  static void PushFront(PoolList& list, HeapPool* pool);
  PoolList& ListOf(const HeapPool* pool);

  // Pool address ranges readable without the lock, so that the ownership
  // question the memory manager asks before every free costs no lock for
  // the usual pointer inside a pool. Written under the lock as a sequence
  // lock (an odd version while a slot changes); pools beyond the slots are
  // counted in untrackedPools_, and then the question falls back to the lock.
  static constexpr int kRangeSlots = 32;
  struct PoolRange {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
  };
  void PublishRange(HeapPool* pool);
  void WithdrawRange(HeapPool* pool);
  // The slot whose range spans `address`, read without the lock, with that
  // range in `begin` and `end`; or -1. `settled` is false when a -1 is not
  // the final answer: the slots changed during the read, or pools beyond the
  // slots or large blocks exist.
  int LookUpRange(uintptr_t address, bool* settled, uintptr_t* begin, uintptr_t* end) const;
  // Under the lock: true when `slot` spans `address`.
  bool SlotSpans(int slot, uintptr_t address) const;
  bool ContainsLocked(const void* pointer) const;

  // With several threads, every line written under the lock moves from
  // core to core with the lock, so the layout keeps that set small. The
  // lock word comes first: it fills the room behind the statistics that
  // every operation writes (the base class gives them a line of their own),
  // so taking the lock brings them along. Everything after it changes only
  // when pools or large blocks come and go: the lists are read under the
  // lock and the ranges without it, and the lines stay shared between cores.
  mutable HeapLock lock_;

  alignas(64) std::atomic<uint32_t> rangeVersion_{0};
  std::atomic<int> rangeSlotsInUse_{0};  // high-water mark of used slots
  std::atomic<int> untrackedPools_{0};
  std::atomic<int> largeBlockCount_{0};
  const size_t sizeThreshold_;
  const size_t poolSize_;
  PoolList smallPools_;
  PoolList largePools_;
  LargeBlockRecord* largeBlocks_ = nullptr;
  PoolRange ranges_[kRangeSlots];
  HeapPool* rangePools_[kRangeSlots] = {};  // the pool of each used slot
  // The slot of this heap in every thread's cache set, -1 for none; and the
  // caches attached to this heap (under the cache registry's lock).
  int cacheSlot_ = -1;
  HeapThreadCache* caches_ = nullptr;
};

}  // namespace orrery
