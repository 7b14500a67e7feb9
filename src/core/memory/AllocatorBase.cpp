#include "core/memory/AllocatorBase.h"

#include <atomic>
#include <cstring>

namespace orrery {

namespace {
// Atomic: every new thread builds its own stack allocator, so threads
// started together take ids at the same time.
std::atomic<int32_t> gNextAllocatorId{1};
}  // namespace

AllocatorBase::AllocatorBase(const char* name)
    : name_(name), allocatorId_(gNextAllocatorId.fetch_add(1, std::memory_order_relaxed)) {}

AllocatorBase::~AllocatorBase() = default;

void AllocatorBase::GetFreeBlockHistogram(uint32_t* buckets, int bucketCount) {
  if (buckets != nullptr && bucketCount > 0) std::memset(buckets, 0, sizeof(uint32_t) * bucketCount);
}

void AllocatorBase::GetUsedBlockHistogram(uint32_t*, int) {}

}  // namespace orrery
