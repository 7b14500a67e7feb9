#include "core/memory/FixedBlockPool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/memory/PooledNodeAllocator.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

// Links are copied byte-wise: an element size that is not a multiple of the
// pointer size leaves links at addresses a pointer may not be read from.
void* ReadLink(const void* element) {
  void* next;
  std::memcpy(&next, element, sizeof(next));
  return next;
}

void WriteLink(void* element, void* next) { std::memcpy(element, &next, sizeof(next)); }

}  // namespace

FixedBlockPool::FixedBlockPool(const char* name, uint32_t elementSize, uint32_t blockBytes,
                               AllocationLabel label)
    : elementSize_(elementSize < kMinimumElementSize ? kMinimumElementSize : elementSize),
      blockBytes_(blockBytes),
      elementsPerBlock_(blockBytes / (elementSize < kMinimumElementSize ? kMinimumElementSize : elementSize)),
      blocks_(label),
      blockLabel_(label),
      name_(name != nullptr ? name : "") {}

void* FixedBlockPool::Allocate(uint32_t size) {
  if (size > elementSize_) {
    LabeledString text = FormatString("Pool \"%s\" cannot hand out %u bytes: its elements have %u bytes", name_,
                                      size, elementSize_);
    ReportErrorString(text, 0, __FILE__, __LINE__, kReportError);
    return nullptr;
  }
  if (freeList_ == nullptr) {
    if (!growable_ || !AddBlock()) return nullptr;
    if (freeList_ == nullptr) return nullptr;
  }
  void* element = freeList_;
  freeList_ = ReadLink(element);
  return element;
}

void FixedBlockPool::Free(void* element) {
  if (element == nullptr) return;
  WriteLink(element, freeList_);
  freeList_ = element;
}

bool FixedBlockPool::AddBlock() {
  if (elementsPerBlock_ == 0) {
    // Checked before allocating, so that a misconfigured pool does not add a
    // useless block on every request.
    LabeledString text = FormatString("Pool \"%s\" cannot add a block: %u bytes hold no %u-byte element", name_,
                                      blockBytes_, elementSize_);
    ReportErrorString(text, 0, __FILE__, __LINE__, kReportError);
    return false;
  }
  void* block = LabeledAllocAligned(blockBytes_, kBlockAlignment, blockLabel_, 0, __FILE__, __LINE__);
  if (block == nullptr) return false;
  if (!blocks_.PushBack(block)) {
    LabeledFree(block, blockLabel_);
    return false;
  }
  // Thread the elements in address order in front of the current free list.
  uint8_t* bytes = static_cast<uint8_t*>(block);
  void* next = freeList_;
  for (uint32_t i = elementsPerBlock_; i-- > 0;) {
    void* element = bytes + static_cast<size_t>(i) * elementSize_;
    WriteLink(element, next);
    next = element;
  }
  freeList_ = next;
  return true;
}

void FixedBlockPool::FreeAll() {
  for (void* block : blocks_) LabeledFree(block, blockLabel_);
  blocks_.Release();
  freeList_ = nullptr;
}

}  // namespace orrery

namespace orrery {

void FailNodePoolAllocation(const char* poolName) {
  // No allocation on the way out: the text goes through a buffer on the stack.
  char text[160];
  std::snprintf(text, sizeof(text), "No memory is left for the pool \"%s\"", poolName);
  ReportError(text, 0, __FILE__, __LINE__, kReportOutOfMemory);
  std::abort();
}

}  // namespace orrery
