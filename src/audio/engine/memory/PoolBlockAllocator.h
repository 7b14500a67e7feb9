// A general-purpose allocator carved out of one block that the application
// hands the engine: boundary-tagged chunks, exact-size small bins, bitwise
// size tries for large chunks, a designated victim (the remainder of the last
// split) and the untouched top of the block. It never asks the system for
// more: when the block is exhausted an allocation gives null. It takes no
// lock; the pool serialises its calls.
//
// Chunks are restated for 64-bit: 16-byte aligned, an 8-byte size word
// before the user memory, 8-byte links in free chunks, so the smallest chunk
// is 32 bytes. Which chunks are in use is recorded outside the chunks (one
// bit per 16 bytes of the block), so a double free, a free of a pointer that
// was never handed out or that lies outside the block is detected, reported
// and ignored, never merged into the free lists.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery {

struct PoolAllocatorState;

// Chunk geometry.
inline constexpr size_t kPoolChunkAlignment = 16;
inline constexpr size_t kPoolChunkOverhead = 8;   // the size word of an in-use chunk
inline constexpr size_t kPoolMinChunkSize = 32;   // size word, two links, the next chunk's size copy
inline constexpr size_t kPoolSmallChunkLimit = 256;  // chunks below this size live in small bins
// The largest request served along the small-bin path and the first served
// from the size tries: 256 - 8 - 16 = 232 (the chunk of 232 bytes is 240).
inline constexpr size_t kPoolMaxSmallRequest = kPoolSmallChunkLimit - kPoolChunkOverhead - kPoolChunkAlignment;
// Requests at or above this size fail at once.
inline constexpr size_t kPoolMaxRequest = ~size_t{0} - 127;

// The chunk size a request takes.
size_t PoolChunkSizeFor(size_t request);

// Where allocations were served from, and faults found (for diagnostics).
struct PoolAllocatorStats {
  uint64_t fromSmallBins = 0;
  uint64_t fromTrees = 0;
  uint64_t fromVictim = 0;
  uint64_t fromTop = 0;
  uint64_t inPlaceGrowths = 0;
  uint64_t failures = 0;
  uint64_t rejectedFrees = 0;  // double frees, foreign pointers, chunks not in use
};

// Lays the allocator's state out at the start of the block (aligned up to
// 16 bytes) and the rest out as one top chunk. Null when the block is too
// small to hold the state and one chunk.
PoolAllocatorState* PoolCreate(void* block, size_t size);

void* PoolAllocate(PoolAllocatorState* state, size_t n);
// Null is ignored; a pointer that is not an in-use chunk of this allocator is
// reported and ignored.
void PoolFree(PoolAllocatorState* state, void* pointer);
// A null pointer allocates. Null when the request cannot be met (the old
// block is kept) or the pointer is not an in-use chunk of this allocator.
void* PoolReallocate(PoolAllocatorState* state, void* pointer, size_t n);
// Bytes the caller may use in the chunk (its size minus the size word); 0
// for null or a pointer that is not an in-use chunk of this allocator.
size_t PoolUsableSize(const PoolAllocatorState* state, const void* pointer);

const PoolAllocatorStats& PoolGetStats(const PoolAllocatorState* state);
// Bytes of the top chunk (the untouched end of the block).
size_t PoolTopSize(const PoolAllocatorState* state);
// Bytes of all free chunks, the top and the victim included.
size_t PoolFreeBytes(const PoolAllocatorState* state);

}  // namespace orrery
