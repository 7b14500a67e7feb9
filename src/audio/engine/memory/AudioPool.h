// The engine's memory pool: every engine allocation goes through one. It adds
// a lock, byte accounting with high-water marks and a failure report through
// the engine's debug callback to one of three back ends: callbacks (by
// default the C runtime's), the block allocator over a block the application
// hands over, or fixed-size blocks of a region that the pool only marks
// (it hands out descriptors of block runs and never touches the blocks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/io/AudioLock.h"

namespace orrery {

struct PoolAllocatorState;

// Memory type whose bytes are counted apart from the ordinary ones.
inline constexpr uint32_t kAudioSecondaryMemoryType = 0x400000;
// Memory type of loader objects.
inline constexpr uint32_t kAudioLoaderMemoryType = 0x200000;

using AudioAllocCallback = void* (*)(uint32_t size, uint32_t memoryType, uint32_t reserved);
using AudioReallocCallback = void* (*)(void* block, uint32_t size, uint32_t memoryType, uint32_t reserved);
using AudioFreeCallback = void (*)(void* block, uint32_t memoryType, uint32_t reserved);

// The header before every block of callback mode: the size asked of the
// callback and the masked memory type, padded so that the block after it is
// aligned for any type.
struct AudioPoolBlockHeader {
  uint64_t size;  // requested size + the header
  uint32_t memoryType;
  uint32_t spare;
};
inline constexpr size_t kAudioPoolHeaderSize = 16;
static_assert(sizeof(AudioPoolBlockHeader) == kAudioPoolHeaderSize);

// What a fixed-block allocation hands back.
struct AudioPoolRun {
  uint32_t size;        // the requested size
  int32_t firstBlock;   // index of the run's first block
};

// The engine pool's fixed block size.
inline constexpr uint32_t kAudioPoolDefaultBlockSize = 256;

class AudioPool {
 public:
  AudioPool();
  ~AudioPool();
  AudioPool(const AudioPool&) = delete;
  AudioPool& operator=(const AudioPool&) = delete;

  // size bytes tagged with the calling source file and line (used only in the
  // failure report) and the memory type; zero-filled when clear is set
  // (never in fixed-block mode). Null when the back end fails.
  void* Alloc(size_t size, const char* sourceTag, int32_t line, uint32_t memoryType, bool clear);
  void* AllocCleared(size_t size, const char* sourceTag, int32_t line, uint32_t memoryType) {
    return Alloc(size, sourceTag, line, memoryType, true);
  }
  // A null block allocates. On failure null, and the old block is kept with
  // its accounting.
  void* Realloc(void* block, size_t size, const char* sourceTag, int32_t line, uint32_t memoryType);
  // Null is ignored (0).
  AudioResult Free(void* block, const char* sourceTag, int32_t line);

  // Callback mode with the given callbacks (null ones take the defaults).
  // Only while nothing is allocated; 37 otherwise.
  AudioResult SetCallbacks(AudioAllocCallback alloc, AudioReallocCallback realloc, AudioFreeCallback free);
  // Heap mode over the caller's block (which must outlive the pool's use of
  // it); 37 for a block too small or while something is allocated.
  AudioResult UseBlock(void* block, size_t size);
  // Fixed-block mode over blockCount blocks of blockSize bytes; the bitmap
  // and the descriptors come from the engine pool, so the engine pool itself
  // never takes this mode (37), nor does a pool with live allocations.
  AudioResult UseFixedBlocks(void* region, int32_t blockCount, uint32_t blockSize);
  // Frees the bitmap of fixed-block mode, zeroes the counters and returns to
  // the default callbacks.
  AudioResult Reset();

  // Accounting, read under the lock.
  uint64_t GetCurrentBytes() const;
  uint64_t GetPeakBytes() const;
  uint64_t GetCurrentSecondaryBytes() const;
  uint64_t GetPeakSecondaryBytes() const;

  // Fixed-block mode: the lowest block that may be free (-1 when none is),
  // and whether a block is marked used.
  int32_t GetFirstFreeHint() const;
  bool IsBlockUsed(int32_t index) const;
  void* GetBlockAddress(const AudioPoolRun* run) const;
  bool IsFixedBlockMode() const { return fixedBlocks_; }
  // The heap back end of heap mode (null otherwise).
  PoolAllocatorState* GetHeap() const { return heap_; }

  // The run search of fixed-block mode over [start, end): the first index of
  // a run of wanted free blocks, start for 0 wanted, -1 when none or
  // wanted < 0.
  int32_t FindFreeRun(int32_t start, int32_t end, int32_t wanted) const;

 private:
  void MarkRun(int32_t start, bool used, int32_t count);
  bool IsUsedUnlocked(int32_t index) const;
  void Account(uint64_t bytes, uint32_t memoryType);
  void Unaccount(uint64_t bytes, uint32_t memoryType);
  void ReportFailure(const char* sourceTag, int32_t line, size_t size);
  bool IsEnginePool() const;
  bool HasLiveBlocks() const { return current_ != 0 || currentSecondary_ != 0 || liveRuns_ != 0; }

  AudioAllocCallback alloc_;
  AudioReallocCallback realloc_;
  AudioFreeCallback free_;

  bool fixedBlocks_ = false;
  char* blockBase_ = nullptr;
  int32_t blockCount_ = 0;
  uint32_t blockSize_ = kAudioPoolDefaultBlockSize;
  uint32_t* bitmap_ = nullptr;
  int32_t firstFreeHint_ = 0;
  uint64_t liveRuns_ = 0;

  PoolAllocatorState* heap_ = nullptr;

  uint64_t current_ = 0;
  uint64_t peak_ = 0;
  uint64_t currentSecondary_ = 0;
  uint64_t peakSecondary_ = 0;

  // The pool lock lives in the pool object, never in memory it hands out.
  mutable AudioLock lock_;
};

// The engine pool (part of the engine globals).
AudioPool& GetEnginePool();

// A reference-counted block: the first acquire allocates it from the engine
// pool, the last release frees it.
class AudioSharedBlock {
 public:
  // The block, or null when the pool fails (the count is then unchanged).
  void* Acquire(size_t size, const char* sourceTag, int32_t line);
  void Release(const char* sourceTag, int32_t line);
  // Release without a source tag (an empty tag and line 0).
  void ReleaseUntagged() { Release("", 0); }
  int32_t GetReferenceCount() const { return references_; }
  void* GetBlock() const { return block_; }

 private:
  void* block_ = nullptr;
  int32_t references_ = 0;
};

}  // namespace orrery
