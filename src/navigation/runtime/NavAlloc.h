// The navigation runtime's one pair of allocation hooks: every block it
// makes goes through NavAlloc and back through NavFree.
#pragma once

#include <cstddef>

namespace orrery::nav {

using NavAllocFunction = void* (*)(size_t size);
using NavFreeFunction = void (*)(void* block);

// Start as NavDefaultAlloc and NavDefaultFree; tests replace them to watch
// the runtime's blocks.
extern NavAllocFunction NavAllocHook;
extern NavFreeFunction NavFreeHook;

// The core's labelled aligned allocation under the navigation label (flags
// 0: the core reports a failure); null for size 0 or on failure.
void* NavDefaultAlloc(size_t size);
void NavDefaultFree(void* block);

void* NavAlloc(size_t size);
// A null block never reaches the hook.
void NavFree(void* block);

}  // namespace orrery::nav
