#include "core/memory/ObjectBlockHeaps.h"

#include <new>

#include "core/memory/LockedHeap.h"
#include "core/memory/MemoryManager.h"

namespace orrery {

namespace {

#if !defined(ORRERY_SYSTEM_MALLOC)
// Pools of 1 MiB: about 4,000 transforms, 2,000 renderers or 7,000 small
// behaviours each, enough to keep a large hierarchy in one run of memory
// without reserving much for a small level.
constexpr size_t kObjectBlockPoolSize = size_t{1} << 20;

struct ObjectBlockHeapSet {
  LockedHeap* heaps[kObjectBlockHeapCount];
};

// Made on first use (thread-safe) and never destroyed, like the general
// heaps: blocks may be freed until the very end of the process.
ObjectBlockHeapSet& GetHeapSet() {
  static ObjectBlockHeapSet* set = [] {
    auto* made = new ObjectBlockHeapSet;
    // Size threshold 0: one list of pools, no split by block size.
    made->heaps[0] = new LockedHeap(kObjectBlockPoolSize, 0, "Transform objects");
    made->heaps[1] = new LockedHeap(kObjectBlockPoolSize, 0, "Renderer objects");
    made->heaps[2] = new LockedHeap(kObjectBlockPoolSize, 0, "Behaviour objects");
    MemoryManager& manager = GetMemoryManager();
    manager.RegisterCustomLabel(kLabelTransformBlockHeap, made->heaps[0]);
    manager.RegisterCustomLabel(kLabelRendererBlockHeap, made->heaps[1]);
    manager.RegisterCustomLabel(kLabelBehaviourBlockHeap, made->heaps[2]);
    return made;
  }();
  return *set;
}
#endif

}  // namespace

void* AllocateObjectBlock(ObjectBlockHeap heap, size_t size, size_t alignment, AllocationLabel label) {
#if defined(ORRERY_SYSTEM_MALLOC)
  (void)heap;
  return LabeledAllocAligned(size, alignment, label, 0, __FILE__, __LINE__);
#else
  if (size == 0) return nullptr;
  if (alignment == 0) alignment = 4;
  alignment = ((alignment - 1) | 3) + 1;
  void* block = GetHeapSet().heaps[static_cast<int32_t>(heap)]->Allocate(size, alignment);
  if (block == nullptr) ReportOutOfMemory(size, alignment, label, __LINE__, __FILE__);
  return block;
#endif
}

void PrepareObjectBlockHeaps() {
#if !defined(ORRERY_SYSTEM_MALLOC)
  GetHeapSet();
#endif
}

bool ObjectBlockHeapContains(ObjectBlockHeap heap, const void* pointer) {
#if defined(ORRERY_SYSTEM_MALLOC)
  (void)heap;
  (void)pointer;
  return false;
#else
  return GetHeapSet().heaps[static_cast<int32_t>(heap)]->Contains(pointer);
#endif
}

}  // namespace orrery
