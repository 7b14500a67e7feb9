// Two-level segregated-fit heap: constant-time allocation inside one block
// of memory handed to it (control structure first, the pool behind it). It
// has no lock; its owner serialises every call.
//
// 64-bit restatement: block sizes are multiples of 8, a used block costs one
// 8-byte size word, and a free block must hold two list links plus the next
// block's back link, so the minimum block is 24 bytes. Size classes are
// computed exactly as for 4-byte granularity (sizes below 128 map to list
// size / 4 of class 0), so some second-level lists simply stay empty. The
// control structure is 6280 bytes (a 32-byte null block, the bitmaps, the
// pool length and 24 x 32 list heads), the pool costs 16 bytes more (the
// first block's size word and the end sentinel's), so CreateWithPool needs
// at least 6320 bytes for one 24-byte block. A pool must stay below 2^30
// bytes, because a block of 2^30 would fall outside the 24 first-level
// classes.
#pragma once

#include "core/memory/AddressPoisoning.h"

#include <cstddef>
#include <cstdint>

namespace orrery {

class TlsfHeap {
 public:
  static constexpr size_t kAlignment = 8;
  static constexpr int kSecondLevelLog2 = 5;
  static constexpr int kSecondLevelCount = 1 << kSecondLevelLog2;  // 32
  static constexpr int kFirstLevelShift = 7;                       // sizes below 128 map linearly
  static constexpr int kFirstLevelCount = 24;                      // classes up to 2^30
  static constexpr size_t kSmallBlockSize = size_t{1} << kFirstLevelShift;
  static constexpr size_t kMinBlockSize = 24;
  static constexpr size_t kMaxBlockSize = size_t{1} << 30;
  static constexpr size_t kHeaderOverhead = 8;
  // Bytes of the control structure in front of the pool, and the pool's own
  // overhead (first block's size word and the end sentinel's size word).
  static size_t ControlSize() { return sizeof(TlsfHeap); }
  static constexpr size_t kPoolOverhead = 16;
  // Smallest and largest byte count CreateWithPool accepts.
  static size_t MinimumMemorySize();
  static size_t MaximumMemorySize();

  using Walker = void (*)(void* data, size_t blockSize, bool used, void* user);

  // Builds the heap in `memory` (8-aligned); null (after printing the
  // permitted range) when the pool would be below the minimum block or not
  // below the maximum block size.
  static TlsfHeap* CreateWithPool(void* memory, size_t bytes);

  void* Allocate(size_t size);
  // A block that is already free is left alone.
  void Free(void* pointer);
  void* Reallocate(void* pointer, size_t size);
  // The usable size of a live block.
  ORRERY_HEAP_INTERNAL static size_t BlockSize(const void* pointer) { return SizeOf(FromData(pointer)); }
  // True when the block at `pointer` (a pointer this heap returned) is marked
  // used. The owner checks this before freeing a pointer it was handed, and
  // only while it serialises the heap's calls: a block's header word also
  // carries its physical predecessor's free bit, which every free or
  // allocation of that neighbour rewrites. The same holds for BlockSize.
  ORRERY_HEAP_INTERNAL static bool IsUsedBlock(const void* pointer) { return !IsFree(FromData(pointer)); }

  // Every block of the pool in address order; a null walker prints a line
  // per block.
  void WalkPool(Walker walker, void* user);
  // 0 when consistent, otherwise minus the number of problems found.
  int Check();

  // First byte of the pool and one past its last byte (for ownership tests).
  ORRERY_HEAP_INTERNAL const void* PoolBegin() const {
    return reinterpret_cast<const unsigned char*>(this) + sizeof(TlsfHeap) + sizeof(size_t);
  }
  ORRERY_HEAP_INTERNAL const void* PoolEnd() const { return static_cast<const unsigned char*>(PoolBegin()) + poolSize_; }

 private:
  // A block header. A used block's data starts at nextFree; its
  // prevPhysical word lies in the last 8 bytes of the previous block's data
  // and means something only while that block is free.
  struct Block {
    Block* prevPhysical;
    size_t size;  // bits 3.. size; bit 0 this block is free; bit 1 the previous one is
    Block* nextFree;
    Block* prevFree;
  };

  static constexpr size_t kFreeBit = 1;
  static constexpr size_t kPrevFreeBit = 2;
  static constexpr size_t kSizeMask = ~(kAlignment - 1);
  // Offset of the data from the block header (prevPhysical and size).
  static constexpr size_t kDataOffset = 2 * sizeof(void*);

  ORRERY_HEAP_INTERNAL static size_t SizeOf(const Block* block) { return block->size & kSizeMask; }
  ORRERY_HEAP_INTERNAL static bool IsFree(const Block* block) { return (block->size & kFreeBit) != 0; }
  ORRERY_HEAP_INTERNAL static bool IsPrevFree(const Block* block) { return (block->size & kPrevFreeBit) != 0; }
  ORRERY_HEAP_INTERNAL static Block* NextPhysical(const Block* block) {
    return reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(block) + SizeOf(block) + kHeaderOverhead);
  }
  static void* DataOf(Block* block) { return reinterpret_cast<unsigned char*>(block) + kDataOffset; }
  static Block* FromData(const void* data) {
    return reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(data) - kDataOffset);
  }
  static void MapClass(size_t size, int* firstLevel, int* secondLevel);

  TlsfHeap() = default;

  Block* FirstBlock() const;
  // The head of the first list whose every block holds `adjustedSize`
  // bytes, left in its list, with its class; null when there is none.
  Block* FindFree(size_t adjustedSize, int* firstLevel, int* secondLevel);
  void InsertFree(Block* block);
  void InsertFree(Block* block, int firstLevel, int secondLevel);
  void RemoveFree(Block* block);
  void RemoveFree(Block* block, int firstLevel, int secondLevel);
  // Puts `replacement` in the place of `head`, the head of list [f][s]:
  // the same lists as removing the head and pushing the replacement, with
  // no bitmap work.
  void ReplaceHead(Block* head, Block* replacement, int firstLevel, int secondLevel);
  bool IsInPool(const Block* block) const;

  Block nullBlock_;
  uint32_t firstLevelBitmap_;
  // Length of the pool in bytes (below 2^30); kept where alignment would
  // leave a hole anyway.
  uint32_t poolSize_;
  uint32_t secondLevelBitmaps_[kFirstLevelCount];
  Block* freeLists_[kFirstLevelCount][kSecondLevelCount];
};

}  // namespace orrery
