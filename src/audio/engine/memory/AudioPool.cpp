/*
 * Each allocation takes the pool's lock, branches on the current mode (fixed blocks, heap or
 * callbacks) and books the bytes it obtained; Free must find the same mode and subtract the same
 * amount. Fixed-block mode keeps a bitmap with one bit per block and a hint below which no block
 * is free, and borrows its bitmap and descriptors from the engine pool. The mode can therefore
 * change only while nothing is live, except through Reset, which drops all bookkeeping. Failures
 * are reported after the call's own hold on the lock has ended.
 */
#include "audio/engine/memory/AudioPool.h"

#include <cstring>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/memory/PoolBlockAllocator.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

namespace {

constexpr int32_t kBitsPerWord = 32;

// Rounds up: 700 bytes in blocks of 256 give 955 / 256 = 3, and 0 bytes give 0 blocks. The 64-bit
// size keeps the addition from wrapping.
uint32_t BlocksFor(uint64_t size, uint32_t blockSize) {
  return static_cast<uint32_t>((size + blockSize - 1) / blockSize);
}

}  // namespace

AudioPool::AudioPool() : alloc_(&DefaultAlloc), realloc_(&DefaultRealloc), free_(&DefaultFree) {}

// The bitmap belongs to the engine pool, which must therefore still exist when a pool left in
// fixed-block mode is destroyed.
AudioPool::~AudioPool() {
  if (bitmap_ != nullptr && !IsEnginePool()) GetEnginePool().Free(bitmap_, __FILE__, __LINE__);
}

bool AudioPool::IsEnginePool() const { return this == &GetEnginePool(); }

// The memory type picks the counter, so Unaccount must later be given the same type. Heap and
// fixed-block modes pass 0 and so use the ordinary counter.
void AudioPool::Account(uint64_t bytes, uint32_t memoryType) {
  if ((memoryType & kAudioSecondaryMemoryType) != 0) {
    currentSecondary_ += bytes;
    if (currentSecondary_ > peakSecondary_) peakSecondary_ = currentSecondary_;
  } else {
    current_ += bytes;
    if (current_ > peak_) peak_ = current_;
  }
}

void AudioPool::Unaccount(uint64_t bytes, uint32_t memoryType) {
  uint64_t& counter = (memoryType & kAudioSecondaryMemoryType) != 0 ? currentSecondary_ : current_;
  // Stops at zero instead of wrapping to a huge count.
  counter = counter >= bytes ? counter - bytes : 0;
}

void AudioPool::ReportFailure(const char* sourceTag, int32_t line, size_t size) {
  AudioDebugCallback callback = GetAudioEngineGlobals().GetDebugCallback();
  if (callback == nullptr) return;
  // The message lives on this stack frame and reaches the callback as an integer, so its address
  // is valid only during the call.
  char text[320];
  FormatText(text, sizeof(text), "audio pool: no memory for %zu bytes asked at %s:%d", size,
             sourceTag != nullptr ? sourceTag : "(unknown)", static_cast<int>(line));
  callback(nullptr, kAudioDebugMemory, reinterpret_cast<uintptr_t>(text), static_cast<uintptr_t>(size));
}

// Block 37 is bit 5 of word 1. There is no range check: the index must lie within the bitmap, and
// the lock must be held.
bool AudioPool::IsUsedUnlocked(int32_t index) const {
  return (bitmap_[index / kBitsPerWord] >> (index % kBitsPerWord) & 1u) != 0;
}

// First fit: with blocks 0 and 1 free, 2 used and 3 to 5 free, a search for 3 from 0 returns 3. It
// takes no lock itself; Alloc and Realloc call it with the lock held.
int32_t AudioPool::FindFreeRun(int32_t start, int32_t end, int32_t wanted) const {
  if (wanted < 0 || start < 0) return -1;
  if (wanted == 0) return start;
  if (end > blockCount_) end = blockCount_;
  int32_t runStart = start;
  int32_t runLength = 0;
  int32_t i = start;
  while (i < end) {
    // A fully used word is passed over whole.
    if (i % kBitsPerWord == 0 && bitmap_[i / kBitsPerWord] == 0xFFFFFFFFu) {
      runLength = 0;
      i += kBitsPerWord;
      continue;
    }
    if (IsUsedUnlocked(i)) {
      runLength = 0;
    } else {
      if (runLength == 0) runStart = i;
      if (++runLength == wanted) return runStart;
    }
    ++i;
  }
  return -1;
}

// Sets or clears the bits of a run and keeps the hint right. Start 30 with count 70 handles bits
// 30 and 31 singly, two whole words, then bits 96 to 99.
void AudioPool::MarkRun(int32_t start, bool used, int32_t count) {
  int32_t i = start;
  const int32_t end = start + count;
  // Single bits up to a word boundary, whole words, then the remaining bits.
  while (i < end && i % kBitsPerWord != 0) {
    uint32_t& word = bitmap_[i / kBitsPerWord];
    const uint32_t bit = 1u << (i % kBitsPerWord);
    word = used ? (word | bit) : (word & ~bit);
    ++i;
  }
  while (end - i >= kBitsPerWord) {
    bitmap_[i / kBitsPerWord] = used ? 0xFFFFFFFFu : 0u;
    i += kBitsPerWord;
  }
  while (i < end) {
    uint32_t& word = bitmap_[i / kBitsPerWord];
    const uint32_t bit = 1u << (i % kBitsPerWord);
    word = used ? (word | bit) : (word & ~bit);
    ++i;
  }
  if (used) {
    // Only a run that starts at the hint can use up the lowest free block. The hint then moves to
    // the next free block after the run, or to -1 when there is none.
    if (start == firstFreeHint_) {
      firstFreeHint_ = start + count;
      if (firstFreeHint_ >= blockCount_ || IsUsedUnlocked(firstFreeHint_)) {
        firstFreeHint_ = firstFreeHint_ >= blockCount_ ? -1 : FindFreeRun(firstFreeHint_, blockCount_, 1);
      }
    }
  } else if (count > 0 && (firstFreeHint_ < 0 || start < firstFreeHint_)) {
    // Runs of zero blocks are excluded, since the block they name may by now belong to another
    // run.
    firstFreeHint_ = start;
  }
}

void* AudioPool::Alloc(size_t size, const char* sourceTag, int32_t line, uint32_t memoryType, bool clear) {
  void* result = nullptr;
  bool fixedRun = false;
  {
    AudioLockScope hold(&lock_);
    if (fixedBlocks_) {
      fixedRun = true;
      const int32_t hint = firstFreeHint_;
      // The descriptor stores the size in 32 bits, and a negative hint means that no block is
      // free.
      if (size <= UINT32_MAX && hint >= 0) {
        const int32_t wanted = static_cast<int32_t>(BlocksFor(size, blockSize_));
        const int32_t first = FindFreeRun(hint, blockCount_, wanted);
        if (first >= 0) {
          // The descriptor comes from the engine pool, whose lock this thread
          // may already hold: the lock is recursive.
          auto* run = static_cast<AudioPoolRun*>(
              GetEnginePool().Alloc(sizeof(AudioPoolRun), sourceTag, line, memoryType, false));
          // The blocks are marked only once the descriptor exists, so a failure here leaves the
          // bitmap and counters unchanged.
          if (run != nullptr) {
            MarkRun(first, true, wanted);
            run->size = static_cast<uint32_t>(size);
            run->firstBlock = first;
            // A run of 0 bytes adds nothing to the byte counters, so only this count shows that it
            // is live.
            ++liveRuns_;
            Account(size, 0);
            result = run;
          }
        }
      }
    } else if (heap_ != nullptr) {
      result = PoolAllocate(heap_, size);
      // The usable size is booked rather than the requested one, because that is what Free can ask
      // the heap for later.
      if (result != nullptr) Account(PoolUsableSize(heap_, result), 0);
    } else if (size <= UINT32_MAX - kAudioPoolHeaderSize) {
      const uint32_t type = memoryType & GetAudioEngineGlobals().GetMemoryTypeMask();
      const uint32_t total = static_cast<uint32_t>(size + kAudioPoolHeaderSize);
      auto* header = static_cast<AudioPoolBlockHeader*>(alloc_(total, type, 0));
      if (header != nullptr) {
        // The header records what Free needs to undo the accounting: 100 bytes are asked of the
        // callback and booked as 116, under the masked type.
        header->size = total;
        header->memoryType = type;
        header->spare = 0;
        Account(total, type);
        result = reinterpret_cast<char*>(header) + kAudioPoolHeaderSize;
      }
    }
    // A fixed-block result is the small descriptor, not the blocks, so clearing size bytes would
    // run over its end.
    if (result != nullptr && clear && !fixedRun) std::memset(result, 0, size);
  }
  // This call's hold on the lock has ended, so the debug callback does not run inside it.
  if (result == nullptr) ReportFailure(sourceTag, line, size);
  return result;
}

void* AudioPool::Realloc(void* block, size_t size, const char* sourceTag, int32_t line, uint32_t memoryType) {
  if (block == nullptr) return Alloc(size, sourceTag, line, memoryType, false);
  void* result = nullptr;
  {
    AudioLockScope hold(&lock_);
    if (fixedBlocks_) {
      auto* run = static_cast<AudioPoolRun*>(block);
      const int32_t oldCount = static_cast<int32_t>(BlocksFor(run->size, blockSize_));
      if (size <= UINT32_MAX) {
        const int32_t wanted = static_cast<int32_t>(BlocksFor(size, blockSize_));
        // Giving up the old run first lets the new one overlap it.
        MarkRun(run->firstBlock, false, oldCount);
        // In-place resizing is tried first: a run at block 4 growing to 3 blocks needs 4 to 6
        // free. Otherwise the search starts over from the hint.
        int32_t first = FindFreeRun(run->firstBlock, run->firstBlock + wanted, wanted);
        if (first != run->firstBlock) first = firstFreeHint_ >= 0 ? FindFreeRun(firstFreeHint_, blockCount_, wanted) : -1;
        if (first >= 0) {
          MarkRun(first, true, wanted);
          Unaccount(run->size, 0);
          Account(size, 0);
          run->size = static_cast<uint32_t>(size);
          // The descriptor stays the same but its first block may change, which makes addresses
          // obtained earlier from GetBlockAddress stale. No block contents are moved here.
          run->firstBlock = first;
          result = run;
        } else {
          // The old run stays as it was.
          MarkRun(run->firstBlock, true, oldCount);
        }
      }
    } else if (heap_ != nullptr) {
      const size_t oldSize = PoolUsableSize(heap_, block);
      // Zero means that the heap does not know the block; the resize then fails and is reported.
      if (oldSize != 0) {
        result = PoolReallocate(heap_, block, size);
        if (result != nullptr) {
          Unaccount(oldSize, 0);
          Account(PoolUsableSize(heap_, result), 0);
        }
      }
    } else if (size <= UINT32_MAX - kAudioPoolHeaderSize) {
      auto* header = reinterpret_cast<AudioPoolBlockHeader*>(static_cast<char*>(block) - kAudioPoolHeaderSize);
      // Size and type are read before the callback runs, since the old header may be gone once it
      // succeeds.
      const uint64_t oldSize = header->size;
      const uint32_t oldType = header->memoryType;
      const uint32_t type = memoryType & GetAudioEngineGlobals().GetMemoryTypeMask();
      const uint32_t total = static_cast<uint32_t>(size + kAudioPoolHeaderSize);
      auto* moved = static_cast<AudioPoolBlockHeader*>(realloc_(header, total, type, 0));
      if (moved != nullptr) {
        // The old bytes leave the counter before the new ones enter, so the peak does not count
        // both.
        Unaccount(oldSize, oldType);
        moved->size = total;
        moved->memoryType = type;
        Account(total, type);
        result = reinterpret_cast<char*>(moved) + kAudioPoolHeaderSize;
      }
    }
  }
  if (result == nullptr) ReportFailure(sourceTag, line, size);
  return result;
}

AudioResult AudioPool::Free(void* block, const char*, int32_t) {
  if (block == nullptr) return kAudioOk;
  AudioPoolRun* descriptor = nullptr;
  {
    AudioLockScope hold(&lock_);
    if (fixedBlocks_) {
      descriptor = static_cast<AudioPoolRun*>(block);
      MarkRun(descriptor->firstBlock, false, static_cast<int32_t>(BlocksFor(descriptor->size, blockSize_)));
      Unaccount(descriptor->size, 0);
      if (liveRuns_ > 0) --liveRuns_;
    } else if (heap_ != nullptr) {
      // The size has to be read before PoolFree, after which the heap no longer recognises the
      // block.
      const size_t size = PoolUsableSize(heap_, block);
      if (size != 0) Unaccount(size, 0);
      PoolFree(heap_, block);
    } else {
      auto* header = reinterpret_cast<AudioPoolBlockHeader*>(static_cast<char*>(block) - kAudioPoolHeaderSize);
      Unaccount(header->size, header->memoryType);
      free_(header, header->memoryType, 0);
    }
  }
  // The descriptor is read under the lock above and goes back to the engine pool last.
  if (descriptor != nullptr) return GetEnginePool().Free(descriptor, __FILE__, __LINE__);
  return kAudioOk;
}

AudioResult AudioPool::SetCallbacks(AudioAllocCallback alloc, AudioReallocCallback realloc, AudioFreeCallback free) {
  AudioLockScope hold(&lock_);
  // A block must go back to the back end that made it, so callbacks cannot change under live
  // blocks. Leaving heap or fixed-block mode takes a Reset.
  if (HasLiveBlocks() || fixedBlocks_ || heap_ != nullptr) return kAudioInvalidArgument;
  alloc_ = alloc != nullptr ? alloc : &DefaultAlloc;
  realloc_ = realloc != nullptr ? realloc : &DefaultRealloc;
  free_ = free != nullptr ? free : &DefaultFree;
  return kAudioOk;
}

AudioResult AudioPool::UseBlock(void* block, size_t size) {
  AudioLockScope hold(&lock_);
  // An idle pool already in heap mode may be given another block, which replaces the first.
  if (HasLiveBlocks() || fixedBlocks_) return kAudioInvalidArgument;
  PoolAllocatorState* heap = PoolCreate(block, size);
  if (heap == nullptr) return kAudioInvalidArgument;
  heap_ = heap;
  return kAudioOk;
}

AudioResult AudioPool::UseFixedBlocks(void* region, int32_t blockCount, uint32_t blockSize) {
  if (IsEnginePool() || blockCount <= 0 || blockSize == 0) return kAudioInvalidArgument;
  AudioLockScope hold(&lock_);
  if (HasLiveBlocks() || fixedBlocks_ || heap_ != nullptr) return kAudioInvalidArgument;
  // 70 blocks need 3 words; the cleared allocation leaves blocks 0 to 69 free, and the loop below
  // marks bits 70 to 95.
  const size_t words = (static_cast<size_t>(blockCount) + kBitsPerWord - 1) / kBitsPerWord;
  auto* bitmap = static_cast<uint32_t*>(
      GetEnginePool().Alloc(words * sizeof(uint32_t), __FILE__, __LINE__, 0, true));
  if (bitmap == nullptr) return kAudioOutOfMemory;
  // Blocks past the count in the last word are marked used, never handed out.
  for (int32_t i = blockCount; i < static_cast<int32_t>(words) * kBitsPerWord; ++i) {
    bitmap[i / kBitsPerWord] |= 1u << (i % kBitsPerWord);
  }
  bitmap_ = bitmap;
  blockBase_ = static_cast<char*>(region);
  blockCount_ = blockCount;
  blockSize_ = blockSize;
  firstFreeHint_ = 0;
  fixedBlocks_ = true;
  return kAudioOk;
}

// Callers must be done with their blocks beforehand, because the counters are zeroed without
// looking at what is live. The bitmap is detached under the lock and freed after it.
AudioResult AudioPool::Reset() {
  uint32_t* bitmap = nullptr;
  {
    AudioLockScope hold(&lock_);
    bitmap = bitmap_;
    bitmap_ = nullptr;
    fixedBlocks_ = false;
    blockBase_ = nullptr;
    blockCount_ = 0;
    blockSize_ = kAudioPoolDefaultBlockSize;
    firstFreeHint_ = 0;
    liveRuns_ = 0;
    heap_ = nullptr;
    current_ = peak_ = currentSecondary_ = peakSecondary_ = 0;
    alloc_ = &DefaultAlloc;
    realloc_ = &DefaultRealloc;
    free_ = &DefaultFree;
  }
  if (bitmap != nullptr) return GetEnginePool().Free(bitmap, __FILE__, __LINE__);
  return kAudioOk;
}

uint64_t AudioPool::GetCurrentBytes() const {
  AudioLockScope hold(&lock_);
  return current_;
}

uint64_t AudioPool::GetPeakBytes() const {
  AudioLockScope hold(&lock_);
  return peak_;
}

uint64_t AudioPool::GetCurrentSecondaryBytes() const {
  AudioLockScope hold(&lock_);
  return currentSecondary_;
}

uint64_t AudioPool::GetPeakSecondaryBytes() const {
  AudioLockScope hold(&lock_);
  return peakSecondary_;
}

int32_t AudioPool::GetFirstFreeHint() const {
  AudioLockScope hold(&lock_);
  return firstFreeHint_;
}

bool AudioPool::IsBlockUsed(int32_t index) const {
  AudioLockScope hold(&lock_);
  // False is also the answer outside fixed-block mode or out of range, so it does not prove that a
  // block can be had.
  if (!fixedBlocks_ || index < 0 || index >= blockCount_) return false;
  return IsUsedUnlocked(index);
}

void* AudioPool::GetBlockAddress(const AudioPoolRun* run) const {
  if (run == nullptr || blockBase_ == nullptr) return nullptr;
  return blockBase_ + static_cast<size_t>(run->firstBlock) * blockSize_;
}

// Only the first acquire uses size; later ones get the existing block whatever they ask for. The
// count has no lock, so callers must serialise their calls.
void* AudioSharedBlock::Acquire(size_t size, const char* sourceTag, int32_t line) {
  if (references_ == 0) {
    block_ = GetEnginePool().Alloc(size, sourceTag, line, 0, false);
    if (block_ == nullptr) return nullptr;
  }
  ++references_;
  return block_;
}

void AudioSharedBlock::Release(const char* sourceTag, int32_t line) {
  // A release without a matching acquire is ignored, which keeps the count from going negative.
  if (references_ <= 0) return;
  if (--references_ == 0) {
    GetEnginePool().Free(block_, sourceTag, line);
    block_ = nullptr;
  }
}

}  // namespace orrery
