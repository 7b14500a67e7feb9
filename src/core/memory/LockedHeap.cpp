#include "core/memory/LockedHeap.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "core/log/Log.h"
#include "core/memory/AddressPoisoning.h"
#include "core/memory/LowLevelAllocation.h"
#include "core/memory/TlsfHeap.h"
#include "core/threads/ProcessBarrier.h"

namespace orrery {

// A pool: raw memory handed to a TlsfHeap, with the counts that decide when
// it goes back to the C runtime.
struct LockedHeap::HeapPool {
  HeapPool* prev;
  HeapPool* next;
  TlsfHeap* tlsf;
  unsigned char* memory;
  size_t length;
  int32_t liveBlocks;  // used blocks, those in thread caches included
  bool small;     // on the small-pool list
  int rangeSlot;  // index in ranges_, or -1 when the pool has no slot
};

// A request served by its own C runtime block.
struct LockedHeap::LargeBlockRecord {
  LargeBlockRecord* next;
  void* raw;
  void* user;
  size_t size;
};

namespace {

// Header in front of the caller's bytes: size word (size << 1, bit 0 = pad
// present), allocator id (16 bits), tag (kTagBase | log2 alignment). It is
// the same 8 bytes as on a 32-bit system: nothing in it is a pointer.
constexpr size_t kHeaderSize = 8;
constexpr size_t kGuardSize = 4;
// Header, guard and the alignment slack beyond `alignment` bytes: the raw
// length of a request is size + alignment + kBlockExtra.
constexpr size_t kBlockExtra = kHeaderSize + kGuardSize - 1;
// log2 of the alignment is kept in the tag's low four bits.
constexpr size_t kMaxAlignment = size_t{1} << 15;

constexpr const char* kForeignPointerText =
    "Freeing or resizing a pointer that was not allocated by this heap";

uint32_t Load32(const unsigned char* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
uint16_t Load16(const unsigned char* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
void Store32(unsigned char* p, uint32_t value) { std::memcpy(p, &value, sizeof value); }
void Store16(unsigned char* p, uint16_t value) { std::memcpy(p, &value, sizeof value); }

// Alignment raised to 4; 0 when it is not a power of two or too large for
// the tag.
size_t NormalizeAlignment(size_t alignment) {
  if (alignment < 4) return 4;
  if ((alignment & (alignment - 1)) != 0 || alignment > kMaxAlignment) return 0;
  return alignment;
}

// Pad in front of the header that puts raw + pad + 8 on the alignment.
size_t PadFor(const void* raw, size_t alignment) {
  return alignment - 1 - ((reinterpret_cast<uintptr_t>(raw) + kHeaderSize - 1) & (alignment - 1));
}

size_t BookedOverhead(size_t alignment) { return alignment + kBlockExtra; }

void ReportForeignPointer() { ReportError(kForeignPointerText, 0, __FILE__, __LINE__, kReportError); }

struct HistogramState {
  uint32_t* buckets;
  int bucketCount;
  bool used;
};

void CountBlock(void*, size_t blockSize, bool used, void* user) {
  auto* state = static_cast<HistogramState*>(user);
  if (used != state->used || blockSize == 0) return;
  int bucket = std::min(static_cast<int>(std::bit_width(blockSize)) - 1, state->bucketCount - 1);
  state->buckets[bucket] += 1;
}

void CountUsed(void*, size_t, bool used, void* user) {
  if (used) *static_cast<int32_t*>(user) += 1;
}

// One address per live thread: the owner word of every heap lock.
thread_local unsigned char tLockIdentity;
uintptr_t CurrentLockIdentity() { return reinterpret_cast<uintptr_t>(&tLockIdentity); }
// Tells the core that this is a spin-wait loop.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
}  // namespace

inline void LockedHeap::HeapLock::lock() {
  uintptr_t self = CurrentLockIdentity();
  // Only this thread ever stores its own identity, and it clears it before
  // it lets the lock go, so the relaxed read can equal it only while this
  // thread holds the lock.
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++depth_;
    return;
  }
  if (locked_.exchange(1, std::memory_order_acquire) != 0) LockContended();
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
}

inline void LockedHeap::HeapLock::unlock() {
  if (--depth_ != 0) return;
  owner_.store(0, std::memory_order_relaxed);
  locked_.store(0, std::memory_order_release);
}

void LockedHeap::HeapLock::LockContended() {
  // Test and test-and-set with exponential backoff. A waiter only reads the
  // lock word until it looks free (reads keep the line shared, so waiting
  // does not pull it away from the holder), and it waits twice as long
  // before each further look. Handing the lock and the heap's lines to
  // another core costs far more than an operation, so under sustained
  // contention the holder is left to run a batch of operations before a
  // waiter comes back. After a while the waiter gives its time slice away:
  // a holder that was preempted, or waits for the C runtime while it makes a
  // pool, needs the processor more than we do.
  constexpr uint32_t kMaxPauses = 1024;  // some 20 microseconds between looks on current cores
  constexpr int kSpinLooks = 16;
  uint32_t pauses = 1;
  int looks = 0;
  for (;;) {
    while (locked_.load(std::memory_order_relaxed) != 0) {
      if (looks < kSpinLooks) {
        for (uint32_t i = 0; i < pauses; ++i) CpuRelax();
        ++looks;
        if (pauses < kMaxPauses) pauses *= 2;
      } else {
        std::this_thread::yield();
      }
    }
    if (locked_.exchange(1, std::memory_order_acquire) == 0) return;
  }
}

// Thread caches ---------------------------------------------------------------

namespace {

// Size classes of cached blocks: multiples of 8 up to 128 bytes, then 32
// classes per power of two up to kThreadCacheMaxBlock (the steps of the
// request rounding in Allocate, so that equal requests meet in one class).
constexpr int kLinearBins = 17;  // 0, 8, ..., 128
constexpr int kCacheBins = kLinearBins + (std::bit_width(LockedHeap::kThreadCacheMaxBlock) - 1 - 7) * 32;
constexpr int kCacheSlots = 32;  // heaps that can have thread caches at once

[[gnu::always_inline]] inline size_t BinLength(int bin) {
  if (bin < kLinearBins) return static_cast<size_t>(bin) * 8;
  const int k = bin - (kLinearBins - 1);
  const int firstLevel = 7 + k / 32;
  return (size_t{1} << firstLevel) + (static_cast<size_t>(k % 32) << (firstLevel - 5));
}

// The largest class whose length is at most `length` (at most the top class).
[[gnu::always_inline]] inline int FloorBin(size_t length) {
  if (length >= LockedHeap::kThreadCacheMaxBlock) return kCacheBins - 1;
  if (length <= 128) return static_cast<int>(length / 8);
  const int firstLevel = static_cast<int>(std::bit_width(length)) - 1;
  const int second = static_cast<int>((length >> (firstLevel - 5)) & 31);
  return (kLinearBins - 1) + (firstLevel - 7) * 32 + second;
}

// The smallest class whose length is at least `length` (<= the top class).
[[gnu::always_inline]] inline int CeilBin(size_t length) {
  if (length <= 128) return static_cast<int>((length + 7) / 8);
  const size_t step = (size_t{1} << (std::bit_width(length) - 1 - 5)) - 1;
  return FloorBin((length + step) & ~step);
}

// The raw length a pool block is asked for: the exact length rounded up to
// the start of a second-level class, so that the first class that fits
// holds only blocks that are large enough. It is never below the length of
// the cache class of the same request (BinLength(CeilBin(exactLength))), so
// a block can go into its request's cache class without a look at the
// pool's header, whoever holds the lock.
[[gnu::always_inline]] inline size_t ClassLength(size_t exactLength) {
  if (exactLength <= 32) return exactLength;
  const size_t step = (size_t{1} << (std::bit_width(exactLength / 32) - 1)) - 1;
  return (exactLength + step) & ~step;
}

// Whether the thread caches use the asymmetric protocol (see
// HeapThreadCache); decided before the first cache is made, then fixed.
std::atomic<bool> gCachesUseProcessBarrier{false};

}  // namespace

// One thread's cached blocks of one heap. The owning thread touches it on
// every cached operation; another thread touches it only to flush it, when
// statistics are read or the heap goes away. With the process barrier the
// owner only marks itself busy and checks for a flusher (no atomic
// read-modify-write on the hot path), and a flusher announces itself, makes
// every thread fence and waits until the owner is out; without it both sides
// take `busy` as a lock.
struct HeapThreadCache {
  std::atomic<uint32_t> busy{0};
  std::atomic<uint32_t> flushing{0};
  std::atomic<LockedHeap*> heap{nullptr};
  HeapThreadCache* previous = nullptr;  // the heap's list, under the registry lock
  HeapThreadCache* next = nullptr;
  size_t cachedBytes = 0;
  // What the thread's cached operations changed in the heap's statistics
  // since the last flush, and the highest the requested bytes went.
  int64_t requestedDelta = 0;
  int64_t overheadDelta = 0;
  int64_t peakDelta = 0;
  int32_t countDelta = 0;
  // Each class's blocks by their caller pointers, each linked to the next
  // through its first 8 bytes (a cached block keeps its header, the tag
  // cleared, so that its raw start can be found again).
  unsigned char* bins[kCacheBins] = {};

  // The owning thread, around each cached operation.
  void Enter() {
    if (!gCachesUseProcessBarrier.load(std::memory_order_relaxed)) {
      Lock();
      return;
    }
    for (;;) {
      busy.store(1, std::memory_order_relaxed);
      LightBarrier();
      if (flushing.load(std::memory_order_acquire) == 0) return;
      busy.store(0, std::memory_order_release);
      while (flushing.load(std::memory_order_acquire) != 0) CpuRelax();
    }
  }
  void Leave() { busy.store(0, std::memory_order_release); }

  // Another thread (flushers are serialised by the registry lock): the
  // announcement of every cache to flush first, then one process barrier,
  // then each cache once its owner is out.
  void Announce() {
    if (gCachesUseProcessBarrier.load(std::memory_order_relaxed)) flushing.store(1, std::memory_order_relaxed);
  }
  void Take() {
    if (!gCachesUseProcessBarrier.load(std::memory_order_relaxed)) {
      Lock();
      return;
    }
    while (busy.load(std::memory_order_acquire) != 0) CpuRelax();
  }
  void Release() {
    if (gCachesUseProcessBarrier.load(std::memory_order_relaxed))
      flushing.store(0, std::memory_order_release);
    else
      busy.store(0, std::memory_order_release);
  }

  static unsigned char* NextOf(const unsigned char* user) {
    unsigned char* next;
    std::memcpy(&next, user, sizeof next);
    return next;
  }
  static void SetNext(unsigned char* user, unsigned char* next) { std::memcpy(user, &next, sizeof next); }
  // The raw start of a cached block, from the size word and pad word its
  // header still holds.
  static unsigned char* RawOf(unsigned char* user) {
    const size_t pad = (Load32(user - 8) & 1u) != 0 ? Load32(user - 12) : 0;
    return user - 8 - pad;
  }

 private:
  void Lock() {
    while (busy.exchange(1, std::memory_order_acquire) != 0) {
      while (busy.load(std::memory_order_relaxed) != 0) CpuRelax();
    }
  }
};

namespace {

// The calling thread's cache of each heap slot (plain data: no guard on the
// fast path); the reaper, armed when the first cache is made, flushes them
// when the thread ends.
thread_local HeapThreadCache* tThreadCaches[kCacheSlots];
// Set once the reaper has run: what the thread frees after that (in other
// thread-local destructors) goes straight to the pools.
thread_local bool tThreadCachesReaped;
std::atomic<uint32_t> gCacheSlotsInUse{0};

std::mutex& CacheRegistryLock() {
  static std::mutex lock;
  return lock;
}

int ClaimCacheSlot() {
  uint32_t used = gCacheSlotsInUse.load(std::memory_order_relaxed);
  for (;;) {
    if (used == ~uint32_t{0}) return -1;
    const int slot = std::countr_one(used);
    if (gCacheSlotsInUse.compare_exchange_weak(used, used | (uint32_t{1} << slot))) return slot;
  }
}

}  // namespace

struct HeapThreadCacheReaper {
  bool armed = false;
  ~HeapThreadCacheReaper() {
    tThreadCachesReaped = true;
    std::lock_guard<std::mutex> registry(CacheRegistryLock());
    for (HeapThreadCache*& cache : tThreadCaches) {
      if (cache == nullptr) continue;
      if (LockedHeap* heap = cache->heap.load(std::memory_order_relaxed); heap != nullptr) {
        cache->Enter();
        heap->FlushCacheLocked(*cache, 0);
        cache->Leave();
        if (cache->previous != nullptr) cache->previous->next = cache->next;
        else heap->caches_ = cache->next;
        if (cache->next != nullptr) cache->next->previous = cache->previous;
      }
      cache->~HeapThreadCache();
      std::free(cache);
      cache = nullptr;
    }
  }
};

namespace {
thread_local HeapThreadCacheReaper tThreadCacheReaper;
}  // namespace

inline HeapThreadCache* LockedHeap::CacheOfThisThread() {
  if (cacheSlot_ < 0) return nullptr;
  HeapThreadCache* cache = tThreadCaches[cacheSlot_];
  if (cache != nullptr && cache->heap.load(std::memory_order_relaxed) == this) return cache;
  return AttachCache();
}

HeapThreadCache* LockedHeap::AttachCache() {
  if (tThreadCachesReaped) return nullptr;
  std::lock_guard<std::mutex> registry(CacheRegistryLock());
  HeapThreadCache*& cache = tThreadCaches[cacheSlot_];
  if (cache == nullptr) {
    static const bool decided = [] {
      gCachesUseProcessBarrier.store(EnableProcessBarrier(), std::memory_order_relaxed);
      return true;
    }();
    (void)decided;
    // The thread's own record, outside every heap and their accounting.
    void* memory = std::malloc(sizeof(HeapThreadCache));
    if (memory == nullptr) return nullptr;
    cache = new (memory) HeapThreadCache();
    tThreadCacheReaper.armed = true;
  }
  // A cache left by a heap that went away is empty: it serves this one now.
  cache->heap.store(this, std::memory_order_relaxed);
  cache->previous = nullptr;
  cache->next = caches_;
  if (caches_ != nullptr) caches_->previous = cache;
  caches_ = cache;
  return cache;
}

inline void* LockedHeap::PopCached(HeapThreadCache& cache, int bin) {
  unsigned char* user = cache.bins[bin];
  if (user == nullptr) return nullptr;
  cache.bins[bin] = HeapThreadCache::NextOf(user);
  cache.cachedBytes -= BinLength(bin);
  return HeapThreadCache::RawOf(user);
}

bool LockedHeap::FreeIntoCache(const BlockInfo& info, uintptr_t poolBegin) {
  const size_t exactLength = info.size + info.alignment + kBlockExtra;
  if (info.alignment > kThreadCacheMaxAlignment || exactLength > kThreadCacheMaxBlock) return false;
  // Only our own header is read here, never the pool's header of the block:
  // that one is the lock's (freeing the block in front rewrites it), and
  // the block's length is known without it, since every pool block is at
  // least its request's class long (ClassLength).
  unsigned char* raw = info.rawStart;
  if (reinterpret_cast<uintptr_t>(raw) < poolBegin + TlsfHeap::ControlSize() + sizeof(size_t)) return false;
  HeapThreadCache* cache = CacheOfThisThread();
  if (cache == nullptr) return false;
  // Clearing the tag marks the block as freed: a second free of the pointer
  // no longer finds a header of ours and is reported.
  unsigned char* user = raw + info.pad + kHeaderSize;
  Store16(user - 2, 0);
  // The caller's bytes are nobody's now, also while the block waits here.
  PoisonHeapBytes(user, info.size);
  // The class its request came from, so that equal requests meet again
  // (the segregated-fit heap may have handed out a somewhat larger block).
  const int bin = CeilBin(exactLength);
  cache->Enter();
  HeapThreadCache::SetNext(user, cache->bins[bin]);
  cache->bins[bin] = user;
  cache->cachedBytes += BinLength(bin);
  cache->requestedDelta -= static_cast<int64_t>(info.size);
  cache->overheadDelta -= static_cast<int64_t>(BookedOverhead(info.alignment));
  cache->countDelta -= 1;
  if (cache->cachedBytes > kThreadCacheBytes) FlushCacheLocked(*cache, kThreadCacheBytes / 2);
  cache->Leave();
  return true;
}

void LockedHeap::FlushCacheLocked(HeapThreadCache& cache, size_t keepBytes) {
  std::lock_guard<HeapLock> guard(lock_);
  // The largest classes first: they give back the most bytes per block.
  for (int bin = kCacheBins - 1; bin >= 0 && cache.cachedBytes > keepBytes; --bin) {
    while (cache.bins[bin] != nullptr && cache.cachedBytes > keepBytes) {
      auto* raw = static_cast<unsigned char*>(PopCached(cache, bin));
      HeapPool* pool = FindPool(raw);
      if (pool == nullptr) continue;  // cannot happen: a cached block keeps its pool
      pool->liveBlocks -= 1;
      pool->tlsf->Free(raw);
      if (pool->liveBlocks == 0) ReleasePool(pool);
    }
  }
  const int64_t requested = static_cast<int64_t>(requestedBytes_);
  if (requested + cache.peakDelta > static_cast<int64_t>(peakRequestedBytes_))
    peakRequestedBytes_ = static_cast<size_t>(requested + cache.peakDelta);
  requestedBytes_ = static_cast<size_t>(requested + cache.requestedDelta);
  overheadBytes_ = static_cast<size_t>(static_cast<int64_t>(overheadBytes_) + cache.overheadDelta);
  allocationCount_ += cache.countDelta;
  cache.requestedDelta = cache.overheadDelta = cache.peakDelta = 0;
  cache.countDelta = 0;
}

void LockedHeap::FlushThreadCaches() const {
  auto* self = const_cast<LockedHeap*>(this);
  std::lock_guard<std::mutex> registry(CacheRegistryLock());
  if (caches_ == nullptr) return;
  for (HeapThreadCache* cache = caches_; cache != nullptr; cache = cache->next) cache->Announce();
  if (gCachesUseProcessBarrier.load(std::memory_order_relaxed)) ProcessBarrier();
  for (HeapThreadCache* cache = caches_; cache != nullptr; cache = cache->next) {
    cache->Take();
    self->FlushCacheLocked(*cache, 0);
    cache->Release();
  }
}

void LockedHeap::DetachCaches() {
  if (cacheSlot_ < 0) return;
  {
    std::lock_guard<std::mutex> registry(CacheRegistryLock());
    for (HeapThreadCache* cache = caches_; cache != nullptr; cache = cache->next) cache->Announce();
    if (caches_ != nullptr && gCachesUseProcessBarrier.load(std::memory_order_relaxed)) ProcessBarrier();
    while (caches_ != nullptr) {
      HeapThreadCache* cache = caches_;
      caches_ = cache->next;
      cache->Take();
      // The pools go with the heap: the blocks are only forgotten.
      for (unsigned char*& head : cache->bins) head = nullptr;
      cache->cachedBytes = 0;
      cache->requestedDelta = cache->overheadDelta = cache->peakDelta = 0;
      cache->countDelta = 0;
      cache->heap.store(nullptr, std::memory_order_relaxed);
      cache->previous = cache->next = nullptr;
      cache->Release();
    }
  }
  gCacheSlotsInUse.fetch_and(~(uint32_t{1} << cacheSlot_));
  cacheSlot_ = -1;
}

size_t LockedHeap::GetAllocatedBytes() {
  FlushThreadCaches();
  return requestedBytes_;
}

size_t LockedHeap::GetOverheadBytes() {
  FlushThreadCaches();
  return overheadBytes_;
}

size_t LockedHeap::GetReservedBytes() {
  FlushThreadCaches();
  return reservedBytes_;
}

size_t LockedHeap::GetPeakAllocatedBytes() {
  FlushThreadCaches();
  return peakRequestedBytes_;
}

int32_t LockedHeap::GetAllocationCount() const {
  FlushThreadCaches();
  return allocationCount_;
}

LockedHeap::LockedHeap(size_t poolSize, size_t sizeThreshold, const char* name)
    : AllocatorBase(name), sizeThreshold_(sizeThreshold), poolSize_(poolSize), cacheSlot_(ClaimCacheSlot()) {}

LockedHeap::~LockedHeap() {
  DetachCaches();
  for (PoolList* list : {&smallPools_, &largePools_}) {
    while (list->first != nullptr) {
      HeapPool* pool = list->first;
      Unlink(*list, pool);
      LowLevelFree(pool->memory);
      LowLevelFree(pool);
    }
  }
  // Large blocks are individual C runtime blocks; give them back too so a
  // heap that goes away leaves nothing behind.
  while (largeBlocks_ != nullptr) {
    LargeBlockRecord* record = largeBlocks_;
    largeBlocks_ = record->next;
    LowLevelFree(record->raw);
    LowLevelFree(record);
  }
}

void LockedHeap::Unlink(PoolList& list, HeapPool* pool) {
  if (pool->prev != nullptr)
    pool->prev->next = pool->next;
  else
    list.first = pool->next;
  if (pool->next != nullptr)
    pool->next->prev = pool->prev;
  else
    list.last = pool->prev;
  pool->prev = pool->next = nullptr;
}

void LockedHeap::PushFront(PoolList& list, HeapPool* pool) {
  pool->prev = nullptr;
  pool->next = list.first;
  if (list.first != nullptr)
    list.first->prev = pool;
  else
    list.last = pool;
  list.first = pool;
}

LockedHeap::PoolList& LockedHeap::ListOf(const HeapPool* pool) {
  return pool->small ? smallPools_ : largePools_;
}

LockedHeap::HeapPool* LockedHeap::FindPool(const void* pointer) const {
  // Under the lock the range slots are stable; they are contiguous, so this
  // is cheaper than following the pool lists.
  auto address = reinterpret_cast<uintptr_t>(pointer);
  int slots = rangeSlotsInUse_.load(std::memory_order_relaxed);
  for (int slot = 0; slot < slots; ++slot) {
    if (address >= ranges_[slot].begin.load(std::memory_order_relaxed) &&
        address < ranges_[slot].end.load(std::memory_order_relaxed)) {
      return rangePools_[slot];
    }
  }
  if (untrackedPools_.load(std::memory_order_relaxed) == 0) return nullptr;
  auto* p = static_cast<const unsigned char*>(pointer);
  for (const PoolList* list : {&smallPools_, &largePools_}) {
    for (HeapPool* pool = list->first; pool != nullptr; pool = pool->next) {
      if (pool->rangeSlot < 0 && p >= pool->memory && p < pool->memory + pool->length) return pool;
    }
  }
  return nullptr;
}

LockedHeap::LargeBlockRecord* LockedHeap::FindLargeBlock(const void* pointer,
                                                         LargeBlockRecord*** link) const {
  auto** at = const_cast<LargeBlockRecord**>(&largeBlocks_);
  for (; *at != nullptr; at = &(*at)->next) {
    if ((*at)->user == pointer) {
      if (link != nullptr) *link = at;
      return *at;
    }
  }
  return nullptr;
}

inline bool LockedHeap::ReadHeader(const void* pointer, uintptr_t poolBegin, uintptr_t poolEnd, BlockInfo* info) const {
  auto address = reinterpret_cast<uintptr_t>(pointer);
  if (address < poolBegin + kHeaderSize || address >= poolEnd) return false;
  auto* user = static_cast<unsigned char*>(const_cast<void*>(pointer));
  uint32_t sizeWord = Load32(user - 8);
  uint16_t id = Load16(user - 4);
  uint16_t tag = Load16(user - 2);
  if ((tag & 0xFFF0) != kTagBase || id != static_cast<uint16_t>(allocatorId_)) return false;
  size_t shift = tag & 15u;
  if (shift < 2) return false;
  size_t alignment = size_t{1} << shift;

  size_t pad = 0;
  if ((sizeWord & 1u) != 0) {
    if (address < poolBegin + kHeaderSize + 4) return false;
    pad = Load32(user - kHeaderSize - 4);
    if (pad == 0 || pad >= alignment) return false;
  }
  uintptr_t raw = address - kHeaderSize - pad;
  if (raw < poolBegin || raw % TlsfHeap::kAlignment != 0) return false;
  info->rawStart = reinterpret_cast<unsigned char*>(raw);
  info->size = sizeWord >> 1;
  info->pad = pad;
  info->alignment = alignment;
  return true;
}

inline bool LockedHeap::IsPoolBlock(const HeapPool* pool, const BlockInfo& info) {
  auto* begin = static_cast<const unsigned char*>(pool->tlsf->PoolBegin());
  if (info.rawStart < begin || !TlsfHeap::IsUsedBlock(info.rawStart)) return false;
  return info.pad + kHeaderSize + info.size + kGuardSize <= TlsfHeap::BlockSize(info.rawStart);
}

bool LockedHeap::ReadPoolBlock(const HeapPool* pool, const void* pointer, BlockInfo* info) const {
  return ReadHeader(pointer, reinterpret_cast<uintptr_t>(pool->tlsf->PoolBegin()),
                    reinterpret_cast<uintptr_t>(pool->tlsf->PoolEnd()), info) &&
         IsPoolBlock(pool, *info);
}

inline LockedHeap::HeapPool* LockedHeap::FreePoolBlock(HeapPool* pool, const BlockInfo& info) {
  BookRelease(info.size, BookedOverhead(info.alignment));
  pool->liveBlocks -= 1;
  // The tag goes before the pool takes the block back (its free-list links
  // may then cover the header): a second free of the pointer finds no
  // header of ours, also on the path that never asks the pool.
  Store16(info.rawStart + info.pad + kHeaderSize - 2, 0);
  pool->tlsf->Free(info.rawStart);
  // The caller's bytes are nobody's now.
  PoisonHeapBytes(info.rawStart + info.pad + kHeaderSize, info.size);
  if (pool->liveBlocks != 0) return nullptr;
  DetachPool(pool);
  return pool;
}

inline void* LockedHeap::WriteHeader(void* raw, size_t size, size_t alignment) const {
  auto* start = static_cast<unsigned char*>(raw);
  size_t pad = PadFor(raw, alignment);
  unsigned char* user = start + pad + kHeaderSize;
  // Raw starts are 8-aligned (pool blocks and C runtime blocks), so a pad
  // that is not 0 is at least 8 and has room for its length.
  if (pad != 0) Store32(user - kHeaderSize - 4, static_cast<uint32_t>(pad));
  Store32(user - 8, static_cast<uint32_t>(size << 1) | (pad != 0 ? 1u : 0u));
  Store16(user - 4, static_cast<uint16_t>(allocatorId_));
  Store16(user - 2, static_cast<uint16_t>(kTagBase | std::countr_zero(alignment)));
  Store32(user + size, kGuardWord);
  return user;
}

LockedHeap::HeapPool* LockedHeap::CreatePool(PoolList& list, size_t size, size_t rawLength) {
  // A pool too small for the control structure or for this request is of no
  // use, whatever the halving below reaches.
  size_t smallest =
      std::max(TlsfHeap::MinimumMemorySize(), TlsfHeap::ControlSize() + TlsfHeap::kPoolOverhead + rawLength);
  size_t length = std::min(poolSize_, TlsfHeap::MaximumMemorySize());
  void* memory = nullptr;
  while (length >= smallest) {
    memory = LowLevelAllocate(length);
    if (memory != nullptr) break;
    length /= 2;
    if (length <= 2 * size) break;
  }
  if (memory == nullptr) return nullptr;

  TlsfHeap* tlsf = TlsfHeap::CreateWithPool(memory, length);
  auto* pool = static_cast<HeapPool*>(LowLevelAllocate(sizeof(HeapPool)));
  if (tlsf == nullptr || pool == nullptr) {
    LowLevelFree(pool);
    LowLevelFree(memory);
    return nullptr;
  }
  // Under the poisoning sanitizer build nothing in a new pool is the
  // caller's until a block is handed out.
  PoisonHeapBytes(memory, length);
  reservedBytes_ += length;
  *pool = HeapPool{
      nullptr, nullptr, tlsf, static_cast<unsigned char*>(memory), length, 0, &list == &smallPools_, -1};
  PushFront(list, pool);
  PublishRange(pool);
  return pool;
}

void LockedHeap::DetachPool(HeapPool* pool) {
  WithdrawRange(pool);
  Unlink(ListOf(pool), pool);
  reservedBytes_ -= pool->length;
}

void LockedHeap::DisposePool(HeapPool* pool) {
  if (pool == nullptr) return;
  LowLevelFree(pool->memory);
  LowLevelFree(pool);
}

void LockedHeap::ReleasePool(HeapPool* pool) {
  DetachPool(pool);
  DisposePool(pool);
}

void LockedHeap::PublishRange(HeapPool* pool) {
  int slot = 0;
  while (slot < kRangeSlots && ranges_[slot].end.load(std::memory_order_relaxed) != 0) ++slot;
  if (slot == kRangeSlots) {
    untrackedPools_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  uint32_t version = rangeVersion_.load(std::memory_order_relaxed);
  rangeVersion_.store(version + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  ranges_[slot].begin.store(reinterpret_cast<uintptr_t>(pool->memory), std::memory_order_relaxed);
  ranges_[slot].end.store(reinterpret_cast<uintptr_t>(pool->memory) + pool->length,
                          std::memory_order_relaxed);
  rangeVersion_.store(version + 2, std::memory_order_release);
  rangePools_[slot] = pool;
  if (slot >= rangeSlotsInUse_.load(std::memory_order_relaxed)) {
    rangeSlotsInUse_.store(slot + 1, std::memory_order_release);
  }
  pool->rangeSlot = slot;
}

void LockedHeap::WithdrawRange(HeapPool* pool) {
  if (pool->rangeSlot < 0) {
    untrackedPools_.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  uint32_t version = rangeVersion_.load(std::memory_order_relaxed);
  rangeVersion_.store(version + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  ranges_[pool->rangeSlot].begin.store(0, std::memory_order_relaxed);
  ranges_[pool->rangeSlot].end.store(0, std::memory_order_relaxed);
  rangeVersion_.store(version + 2, std::memory_order_release);
  rangePools_[pool->rangeSlot] = nullptr;
  pool->rangeSlot = -1;
}

void* LockedHeap::AllocateLarge(size_t size, size_t alignment, size_t rawLength) {
  // Returns the raw block; the caller writes the header. The C runtime's
  // work happens before the lock is taken.
  auto* record = static_cast<LargeBlockRecord*>(LowLevelAllocate(sizeof(LargeBlockRecord)));
  void* raw = LowLevelAllocate(rawLength);
  if (record == nullptr || raw == nullptr) {
    LowLevelFree(raw);
    LowLevelFree(record);
    return nullptr;
  }
  record->raw = raw;
  record->user = static_cast<unsigned char*>(raw) + PadFor(raw, alignment) + kHeaderSize;
  record->size = size;
  std::lock_guard<HeapLock> guard(lock_);
  record->next = largeBlocks_;
  largeBlocks_ = record;
  largeBlockCount_.fetch_add(1, std::memory_order_relaxed);
  reservedBytes_ += size;
  BookAllocation(size, BookedOverhead(alignment));
  return raw;
}

void* LockedHeap::Allocate(size_t size, size_t alignment) {
  if (size == 0) return nullptr;
  alignment = NormalizeAlignment(alignment);
  if (size > kMaxRequest || alignment == 0) {
    LogPrintf("%s: cannot serve a request of %zu bytes at alignment %zu\n", name_, size, alignment);
    return nullptr;
  }
  size_t exactLength = size + alignment + kBlockExtra;
  size_t rawLength = ClassLength(exactLength);

  if (rawLength <= kThreadCacheMaxBlock && alignment <= kThreadCacheMaxAlignment) {
    if (HeapThreadCache* cache = CacheOfThisThread(); cache != nullptr) {
      // Above 128 bytes the length is a class length already.
      const int bin = rawLength <= 128 ? static_cast<int>((rawLength + 7) / 8) : FloorBin(rawLength);
      cache->Enter();
      void* raw = PopCached(*cache, bin);
      if (raw != nullptr) {
        cache->requestedDelta += static_cast<int64_t>(size);
        cache->overheadDelta += static_cast<int64_t>(BookedOverhead(alignment));
        cache->countDelta += 1;
        if (cache->requestedDelta > cache->peakDelta) cache->peakDelta = cache->requestedDelta;
      }
      cache->Leave();
      if (raw != nullptr) {
        void* user = WriteHeader(raw, size, alignment);
        UnpoisonHeapBytes(user, size);
        return user;
      }
      // A block of the whole class, so that it serves the class again once
      // it is freed into the cache.
      rawLength = BinLength(bin);
    }
  }

  lock_.lock();
  PoolList& list = rawLength < sizeThreshold_ ? smallPools_ : largePools_;
  HeapPool* pool = list.first;
  void* raw = pool != nullptr ? pool->tlsf->Allocate(rawLength) : nullptr;
  if (raw == nullptr && size < poolSize_ / 16) {
    // The front pool failed: try the others, oldest first, and keep the one
    // that serves at the front.
    for (pool = list.last; pool != nullptr && pool != list.first; pool = pool->prev) {
      raw = pool->tlsf->Allocate(rawLength);
      if (raw != nullptr) {
        Unlink(list, pool);
        PushFront(list, pool);
        break;
      }
    }
    if (raw == nullptr) {
      pool = CreatePool(list, size, rawLength);
      if (pool != nullptr) {
        raw = pool->tlsf->Allocate(rawLength);
        if (raw == nullptr) ReleasePool(pool);
      }
    }
  }
  if (raw != nullptr) {
    // The guard word behind the caller's bytes usually lands on a line
    // nobody touched lately; start fetching it for writing now, so that its
    // store, and the next lock exchange that waits for pending stores, do
    // not wait for it. (A hint: the pad is not known yet.)
    __builtin_prefetch(static_cast<unsigned char*>(raw) + kHeaderSize + size, 1);
    pool->liveBlocks += 1;
    BookAllocation(size, BookedOverhead(alignment));
  }
  // The block is the caller's from here on: its header and guard are
  // written after the lock is released, so that the other threads do not
  // wait for those cache lines.
  lock_.unlock();
  if (raw == nullptr) raw = AllocateLarge(size, alignment, exactLength);
  if (raw == nullptr) {
    LogPrintf("%s: out of memory for a block of %zu bytes\n", name_, size);
    return nullptr;
  }
  void* user = WriteHeader(raw, size, alignment);
  UnpoisonHeapBytes(user, size);
  return user;
}

void* LockedHeap::Reallocate(void* pointer, size_t size, size_t alignment) {
  return ReallocateBlock(pointer, size, alignment, true);
}

bool LockedHeap::FlushOwnCache() {
  if (cacheSlot_ < 0) return false;
  HeapThreadCache* cache = tThreadCaches[cacheSlot_];
  if (cache == nullptr || cache->heap.load(std::memory_order_relaxed) != this) return false;
  cache->Enter();
  const bool hadBlocks = cache->cachedBytes != 0;
  if (hadBlocks) FlushCacheLocked(*cache, 0);
  cache->Leave();
  return hadBlocks;
}

void* LockedHeap::ReallocateBlock(void* pointer, size_t size, size_t alignment, bool mayFlushCache) {
  if (pointer == nullptr) return Allocate(size, alignment);
  // A size of 0 is refused like any request Allocate refuses: null, and the
  // block stays as it was.
  alignment = NormalizeAlignment(alignment);
  if (size == 0 || size > kMaxRequest || alignment == 0) return nullptr;

  std::unique_lock<HeapLock> guard(lock_);
  size_t oldSize = 0;
  HeapPool* ownPool = FindPool(pointer);
  // Under the poisoning sanitizer build a block is always moved, so that
  // every byte the caller can reach is one the sanitizer knows about.
  if (kHeapsArePoisoned && ownPool != nullptr) {
    BlockInfo info;
    if (!ReadPoolBlock(ownPool, pointer, &info)) {
      guard.unlock();
      ReportForeignPointer();
      return nullptr;
    }
    oldSize = info.size;
    ownPool = nullptr;
  } else if (HeapPool* pool = ownPool; pool != nullptr) {
    BlockInfo info;
    if (!ReadPoolBlock(pool, pointer, &info)) {
      guard.unlock();
      ReportForeignPointer();
      return nullptr;
    }
    oldSize = info.size;
    // Room for the old pad as well, so the data behind the old header is
    // never cut off when the new alignment is smaller; a class length, as
    // for every pool block (ClassLength).
    size_t rawLength = ClassLength(size + std::max(alignment, info.alignment) + kBlockExtra);
    // Growing past the block: a neighbour this thread freed may wait in its
    // cache, so the cache goes back to the pools first, and the block can
    // grow into that neighbour as it would without the cache.
    if (mayFlushCache && rawLength > TlsfHeap::BlockSize(info.rawStart)) {
      guard.unlock();
      FlushOwnCache();
      return ReallocateBlock(pointer, size, alignment, false);
    }
    BookRelease(info.size, BookedOverhead(info.alignment));
    auto* raw = static_cast<unsigned char*>(pool->tlsf->Reallocate(info.rawStart, rawLength));
    if (raw != nullptr) {
      size_t pad = PadFor(raw, alignment);
      if (pad != info.pad) {
        std::memmove(raw + pad + kHeaderSize, raw + info.pad + kHeaderSize, std::min(info.size, size));
      }
      BookAllocation(size, BookedOverhead(alignment));
      return WriteHeader(raw, size, alignment);
    }
    BookAllocation(info.size, BookedOverhead(info.alignment));
  } else if (oldSize == 0) {
    LargeBlockRecord* record = FindLargeBlock(pointer, nullptr);
    if (record == nullptr) {
      guard.unlock();
      ReportForeignPointer();
      return nullptr;
    }
    oldSize = record->size;
  }

  // The new block is taken without the lock: the thread's cache is locked
  // before the heap, never after it.
  if (guard.owns_lock()) guard.unlock();
  void* moved = Allocate(size, alignment);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, pointer, std::min(oldSize, size));
  Deallocate(pointer);
  return moved;
}

void LockedHeap::Deallocate(void* pointer) {
  if (pointer == nullptr) return;
  if (!TryDeallocate(pointer)) ReportForeignPointer();
}

bool LockedHeap::TryDeallocate(void* pointer) {
  if (pointer == nullptr) return false;
  auto address = reinterpret_cast<uintptr_t>(pointer);
  bool settled = false;
  uintptr_t poolBegin = 0;
  uintptr_t poolEnd = 0;
  int slot = LookUpRange(address, &settled, &poolBegin, &poolEnd);
  if (slot >= 0) {
    // A live block keeps its pool, so the range read without the lock holds
    // for it, and its header is the caller's own: read and check it before
    // taking the lock, which then covers only the pool's work.
    BlockInfo info;
    bool isHeader = ReadHeader(pointer, poolBegin, poolEnd, &info);
    if (isHeader) {
      if (FreeIntoCache(info, poolBegin)) return true;
    }
    std::unique_lock<HeapLock> guard(lock_);
    // Under the lock the slot is checked again: a pointer that is not a live
    // block may have lost its pool in the meantime.
    if (SlotSpans(slot, address)) {
      HeapPool* pool = rangePools_[slot];
      if (isHeader && IsPoolBlock(pool, info)) {
        HeapPool* emptied = FreePoolBlock(pool, info);
        guard.unlock();
        DisposePool(emptied);  // the C runtime's work, without the lock
        return true;
      }
      guard.unlock();
      ReportForeignPointer();
      return true;
    }
    return DeallocateLocked(pointer, guard);
  }
  if (settled) return false;
  std::unique_lock<HeapLock> guard(lock_);
  return DeallocateLocked(pointer, guard);
}

bool LockedHeap::DeallocateLocked(void* pointer, std::unique_lock<HeapLock>& guard) {
  if (HeapPool* pool = FindPool(pointer); pool != nullptr) {
    BlockInfo info;
    if (ReadPoolBlock(pool, pointer, &info)) {
      HeapPool* emptied = FreePoolBlock(pool, info);
      guard.unlock();
      DisposePool(emptied);
      return true;
    }
    guard.unlock();
    ReportForeignPointer();
    return true;
  }
  LargeBlockRecord** link = nullptr;
  LargeBlockRecord* record = FindLargeBlock(pointer, &link);
  if (record == nullptr) return false;
  auto* user = static_cast<const unsigned char*>(pointer);
  BookRelease(record->size, BookedOverhead(size_t{1} << (Load16(user - 2) & 15u)));
  *link = record->next;
  largeBlockCount_.fetch_sub(1, std::memory_order_relaxed);
  reservedBytes_ -= record->size;
  guard.unlock();
  // The record is off the list: its memory goes back without the lock.
  LowLevelFree(record->raw);
  LowLevelFree(record);
  return true;
}

inline int LockedHeap::LookUpRange(uintptr_t address, bool* settled, uintptr_t* begin, uintptr_t* end) const {
  *settled = false;
  uint32_t before = rangeVersion_.load(std::memory_order_acquire);
  if ((before & 1u) != 0) return -1;
  int found = -1;
  int slots = rangeSlotsInUse_.load(std::memory_order_acquire);
  for (int slot = 0; slot < slots; ++slot) {
    uintptr_t slotBegin = ranges_[slot].begin.load(std::memory_order_relaxed);
    uintptr_t slotEnd = ranges_[slot].end.load(std::memory_order_relaxed);
    if (address >= slotBegin && address < slotEnd) {
      found = slot;
      *begin = slotBegin;
      *end = slotEnd;
      break;
    }
  }
  bool untracked = untrackedPools_.load(std::memory_order_relaxed) != 0 ||
                   largeBlockCount_.load(std::memory_order_relaxed) != 0;
  std::atomic_thread_fence(std::memory_order_acquire);
  if (rangeVersion_.load(std::memory_order_relaxed) != before) return -1;
  *settled = found >= 0 || !untracked;
  return found;
}

inline bool LockedHeap::SlotSpans(int slot, uintptr_t address) const {
  return address >= ranges_[slot].begin.load(std::memory_order_relaxed) &&
         address < ranges_[slot].end.load(std::memory_order_relaxed);
}

bool LockedHeap::Contains(const void* pointer) const {
  // A pointer of a live block keeps its pool alive, so for the caller's own
  // blocks the answer read from the range slots cannot go stale; a slot
  // change seen mid-read sends the question to the locked path.
  bool settled = false;
  uintptr_t begin = 0;
  uintptr_t end = 0;
  int slot = LookUpRange(reinterpret_cast<uintptr_t>(pointer), &settled, &begin, &end);
  if (settled) return slot >= 0;
  return ContainsLocked(pointer);
}

bool LockedHeap::ContainsLocked(const void* pointer) const {
  std::lock_guard<HeapLock> guard(lock_);
  return FindPool(pointer) != nullptr || FindLargeBlock(pointer, nullptr) != nullptr;
}

size_t LockedHeap::GetPtrSize(const void* pointer) const {
  return Load32(static_cast<const unsigned char*>(pointer) - 8) >> 1;
}

bool LockedHeap::CheckGuard(const void* pointer) const {
  auto* user = static_cast<const unsigned char*>(pointer);
  return Load32(user + GetPtrSize(pointer)) == kGuardWord;
}

bool LockedHeap::CheckConsistency() {
  FlushThreadCaches();
  std::lock_guard<HeapLock> guard(lock_);
  bool consistent = true;
  for (PoolList* list : {&smallPools_, &largePools_}) {
    for (HeapPool* pool = list->first; pool != nullptr; pool = pool->next) {
      if (pool->tlsf->Check() != 0) consistent = false;
      int32_t used = 0;
      pool->tlsf->WalkPool(&CountUsed, &used);
      if (used != pool->liveBlocks) consistent = false;
    }
  }
  return consistent;
}

void LockedHeap::GetFreeBlockHistogram(uint32_t* buckets, int bucketCount) {
  if (buckets == nullptr || bucketCount <= 0) return;
  std::memset(buckets, 0, sizeof(uint32_t) * static_cast<size_t>(bucketCount));
  HistogramState state{buckets, bucketCount, false};
  FlushThreadCaches();
  std::lock_guard<HeapLock> guard(lock_);
  for (PoolList* list : {&smallPools_, &largePools_}) {
    for (HeapPool* pool = list->first; pool != nullptr; pool = pool->next)
      pool->tlsf->WalkPool(&CountBlock, &state);
  }
}

void LockedHeap::GetUsedBlockHistogram(uint32_t* buckets, int bucketCount) {
  if (buckets == nullptr || bucketCount <= 0) return;
  HistogramState state{buckets, bucketCount, true};
  FlushThreadCaches();
  std::lock_guard<HeapLock> guard(lock_);
  for (PoolList* list : {&smallPools_, &largePools_}) {
    for (HeapPool* pool = list->first; pool != nullptr; pool = pool->next)
      pool->tlsf->WalkPool(&CountBlock, &state);
  }
}

int LockedHeap::GetPoolCount() const {
  FlushThreadCaches();
  std::lock_guard<HeapLock> guard(lock_);
  int count = 0;
  for (const PoolList* list : {&smallPools_, &largePools_}) {
    for (HeapPool* pool = list->first; pool != nullptr; pool = pool->next) ++count;
  }
  return count;
}

int LockedHeap::GetLargeBlockCount() const {
  FlushThreadCaches();
  std::lock_guard<HeapLock> guard(lock_);
  int count = 0;
  for (LargeBlockRecord* record = largeBlocks_; record != nullptr; record = record->next) ++count;
  return count;
}

}  // namespace orrery
