// The engine-pool blocks the system takes for its own records (itself, its
// channel slots, channel groups and their names, the mix buffer, the
// streaming thread), all counted under one memory type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery {

inline constexpr uint32_t kSystemMemoryType = 0x1000;

void* SystemPoolAlloc(size_t size, bool clear);
// Null is ignored.
void SystemPoolFree(void* block);
// A pool copy of a name (at most 64 KiB of it), or null when the pool fails.
char* SystemCopyName(const char* name);

}  // namespace orrery
