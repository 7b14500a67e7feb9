#include "navigation/runtime/NavAlloc.h"

#include "core/memory/MemoryManager.h"
#include "navigation/NavigationNames.h"

namespace orrery::nav {

namespace {
// Blocks hold records with pointers on this machine (tile slots, hash
// chains, open-list entries): the alignment of a pointer, which is the
// 4 bytes of a 32-bit build.
constexpr size_t kNavAllocAlignment = alignof(void*);
}  // namespace

NavAllocFunction NavAllocHook = &NavDefaultAlloc;
NavFreeFunction NavFreeHook = &NavDefaultFree;

void* NavDefaultAlloc(size_t size) {
  return LabeledAllocAligned(size, kNavAllocAlignment, kLabelNavigationRuntime, 0, kNavigationAllocSource,
                             __LINE__);
}

void NavDefaultFree(void* block) { LabeledFree(block, kLabelNavigationRuntime); }

void* NavAlloc(size_t size) { return NavAllocHook(size); }

void NavFree(void* block) {
  if (block != nullptr) NavFreeHook(block);
}

}  // namespace orrery::nav
