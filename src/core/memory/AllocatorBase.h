// The abstract allocator behind every allocation label, with the statistics
// that every allocator keeps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery {

class AllocatorBase {
 public:
  explicit AllocatorBase(const char* name);
  virtual ~AllocatorBase();

  AllocatorBase(const AllocatorBase&) = delete;
  AllocatorBase& operator=(const AllocatorBase&) = delete;

  // Pointer to at least `size` bytes aligned to `alignment` (a power of two,
  // at least 4), or null.
  virtual void* Allocate(size_t size, size_t alignment) = 0;
  // A null pointer means Allocate. On failure null is returned and the old
  // block stays valid and unchanged.
  virtual void* Reallocate(void* pointer, size_t size, size_t alignment) = 0;
  virtual void Deallocate(void* pointer) = 0;
  // Frees the block and answers true when it belongs to this allocator;
  // answers false and changes nothing otherwise. The memory manager frees
  // through this, so that an allocator can answer the ownership question and
  // free in one step.
  virtual bool TryDeallocate(void* pointer) {
    if (!Contains(pointer)) return false;
    Deallocate(pointer);
    return true;
  }
  // True when the block belongs to this allocator.
  virtual bool Contains(const void* pointer) const = 0;
  // Consistency check of the allocator's own structures (true when sound).
  virtual bool CheckConsistency() { return true; }
  // Bytes callers asked for and have not freed. Also the per-frame query
  // made through MemoryManager::FrameMaintenance.
  virtual size_t GetAllocatedBytes() { return requestedBytes_; }
  // Header, guard and alignment slack of the live blocks.
  virtual size_t GetOverheadBytes() { return overheadBytes_; }
  // Bytes held from the C runtime; zero means the allocator holds nothing.
  virtual size_t GetReservedBytes() { return reservedBytes_; }
  // The largest value GetAllocatedBytes has reached.
  virtual size_t GetPeakAllocatedBytes() { return peakRequestedBytes_; }
  // Block histograms: one 32-bit counter per power-of-two size bucket.
  virtual void GetFreeBlockHistogram(uint32_t* buckets, int bucketCount);
  virtual void GetUsedBlockHistogram(uint32_t* buckets, int bucketCount);
  // The size requested for a live block.
  virtual size_t GetPtrSize(const void* pointer) const = 0;
  virtual int32_t GetAllocationCount() const { return allocationCount_; }
  virtual const char* GetName() const { return name_; }

  // requestedBytes + overheadBytes.
  size_t GetTotalUsedBytes() { return GetAllocatedBytes() + GetOverheadBytes(); }
  int32_t GetAllocatorId() const { return allocatorId_; }

 protected:
  // Inline: every allocation and release of every allocator books here.
  void BookAllocation(size_t size, size_t overhead) {
    requestedBytes_ += size;
    overheadBytes_ += overhead;
    if (requestedBytes_ > peakRequestedBytes_) peakRequestedBytes_ = requestedBytes_;
    allocationCount_ += 1;
  }
  void BookRelease(size_t size, size_t overhead) {
    requestedBytes_ -= size;
    overheadBytes_ -= overhead;
    allocationCount_ -= 1;
  }

  const char* name_;
  int32_t allocatorId_;
  // The statistics change with every allocation; they start a cache line of
  // their own so that the object's read-only words (the virtual table
  // pointer, name and id), which every call reads, are not on a line that
  // another thread is writing.
  alignas(64) size_t requestedBytes_ = 0;
  size_t reservedBytes_ = 0;
  size_t overheadBytes_ = 0;
  size_t peakRequestedBytes_ = 0;
  int32_t allocationCount_ = 0;
};

}  // namespace orrery
