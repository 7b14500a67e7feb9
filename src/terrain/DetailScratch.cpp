/*
 * Backs scratch arrays too large for their inline buffer with 16-byte aligned blocks, and tallies
 * for the whole process how many arrays went to the stack and how many to the heap.
 */
#include "terrain/DetailScratch.h"

#include <atomic>

#include "core/memory/AllocationLabel.h"
#include "core/memory/MemoryManager.h"
#include "terrain/TerrainDetailGrid.h"

namespace orrery {

namespace {

std::atomic<int64_t> gScratchOnStack{0};
std::atomic<int64_t> gScratchOnHeap{0};

}  // namespace

// The heap choice is counted before the allocation, so a failed request counts too.
void* AllocateDetailScratch(size_t bytes) {
  CountDetailScratch(false);
  return LabeledAllocAligned(bytes, 16, kLabelTempScratch, 0, __FILE__, __LINE__);
}

void FreeDetailScratch(void* block) { LabeledFree(block, kLabelTempScratch); }

void CountDetailScratch(bool onStack) {
  (onStack ? gScratchOnStack : gScratchOnHeap).fetch_add(1, std::memory_order_relaxed);
}

DetailScratchCounts GetDetailScratchCounts() {
  return DetailScratchCounts{gScratchOnStack.load(std::memory_order_relaxed),
                             gScratchOnHeap.load(std::memory_order_relaxed)};
}

}  // namespace orrery
