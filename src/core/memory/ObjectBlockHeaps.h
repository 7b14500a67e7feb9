// Heaps of their own for the objects that frame code walks together every
// frame: transforms (the change walks and the world-matrix rebuilds go from
// transform to transform), renderers (the matrix reads go from renderer to
// renderer) and behaviours (the per-frame call lists go from behaviour to
// behaviour). Out of the general heap, where each one sits between its
// entity, the entity's other components and their lists, objects of one kind
// made one after the other lie next to each other, so a walk over a hierarchy
// made parents first reads memory in order.
//
// A block from these heaps is freed like any other (LabeledFree with the
// object's own label): the general heap does not own it, and the owner is
// found by address. The object keeps the label its creator gave it; only the
// place of its block changes. Builds that route every allocation to the C
// runtime (sanitizer and valgrind runs) take individual blocks as before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/AllocationLabel.h"

namespace orrery {

enum class ObjectBlockHeap : int32_t {
  kTransforms = 0,
  kRenderers = 1,
  kBehaviours = 2,
};
inline constexpr int32_t kObjectBlockHeapCount = 3;

// The custom labels under which the heaps are registered with the memory
// manager (so that frees find them by address); far above the labels in use.
inline constexpr AllocationLabel kLabelTransformBlockHeap = 0x4F420000;
inline constexpr AllocationLabel kLabelRendererBlockHeap = 0x4F420001;
inline constexpr AllocationLabel kLabelBehaviourBlockHeap = 0x4F420002;

// A block of `size` bytes at the given alignment from the heap; null, after
// the out-of-memory report naming `label`, when it cannot be had. Any thread.
void* AllocateObjectBlock(ObjectBlockHeap heap, size_t size, size_t alignment, AllocationLabel label);

// Makes the heaps and registers them with the memory manager, so that this
// happens at start-up on the main thread rather than at the first object
// made on some other thread. Later calls do nothing.
void PrepareObjectBlockHeaps();

// Whether the heap serves the block (false in C-runtime builds).
bool ObjectBlockHeapContains(ObjectBlockHeap heap, const void* pointer);

}  // namespace orrery
