// Raw blocks from the C runtime for the allocators' own pools and stacks,
// with a process-wide count of the bytes they hold.
#pragma once

#include <cstddef>

namespace orrery {

// Size of the hidden header in front of a LowLevelAllocate block. The size is
// kept in its first word; the header is 16 bytes so that the returned block
// stays aligned for any type on a 64-bit system.
inline constexpr size_t kLowLevelHeaderSize = 16;

// A block of `size` usable bytes, or null when the C runtime fails.
void* LowLevelAllocate(size_t size);
// Null is ignored.
void LowLevelFree(void* pointer);
// Bytes of all live LowLevelAllocate blocks.
size_t GetLowLevelAllocatedBytes();

}  // namespace orrery
