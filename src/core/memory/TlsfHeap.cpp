#include "core/memory/TlsfHeap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "core/log/Log.h"

namespace orrery {

static_assert(sizeof(void*) == 8, "the heap layout below is the 64-bit one");
static_assert(sizeof(TlsfHeap) == 6280, "control structure size changed");
static_assert(TlsfHeap::kMinBlockSize >= 3 * sizeof(void*),
              "a free block holds two list links and the next block's back link");

namespace {

int HighestBit(size_t value) { return static_cast<int>(std::bit_width(value)) - 1; }

// Size rounded up to the granularity and raised to the minimum block; 0 when
// no block can be had for it.
size_t AdjustRequest(size_t size) {
  if (size == 0 || size >= TlsfHeap::kMaxBlockSize) return 0;
  size_t adjusted = (size + TlsfHeap::kAlignment - 1) & ~(TlsfHeap::kAlignment - 1);
  return std::max(adjusted, TlsfHeap::kMinBlockSize);
}

void PrintBlock(void* data, size_t blockSize, bool used, void*) {
  LogPrintf("\t%p %s size: %zu\n", data, used ? "used" : "free", blockSize);
}

}  // namespace

size_t TlsfHeap::MinimumMemorySize() { return ControlSize() + kPoolOverhead + kMinBlockSize; }

size_t TlsfHeap::MaximumMemorySize() { return ControlSize() + kPoolOverhead + kMaxBlockSize - kAlignment; }

// The class, list and bitmap steps below are a few instructions each; they
// are forced inline so that Allocate and Free run with no calls inside.
[[gnu::always_inline]] inline void TlsfHeap::MapClass(size_t size, int* firstLevel, int* secondLevel) {
  if (size < kSmallBlockSize) {
    *firstLevel = 0;
    *secondLevel = static_cast<int>(size / 4);
  } else {
    int high = HighestBit(size);
    *secondLevel = static_cast<int>(size >> (high - kSecondLevelLog2)) - kSecondLevelCount;
    *firstLevel = high - (kFirstLevelShift - 1);
  }
}

TlsfHeap::Block* TlsfHeap::FirstBlock() const {
  // The first header's back link overlaps the last word of the control
  // structure; the first block never has a free predecessor, so it is never
  // written.
  return reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(this) + sizeof(TlsfHeap) - sizeof(Block*));
}

bool TlsfHeap::IsInPool(const Block* block) const {
  auto address = reinterpret_cast<uintptr_t>(block);
  auto first = reinterpret_cast<uintptr_t>(FirstBlock());
  // A header of a real block (not the sentinel) lies in [first, end of pool - minimum block - header).
  return address >= first && address % kAlignment == 0 &&
         address + kDataOffset + kMinBlockSize <= reinterpret_cast<uintptr_t>(PoolEnd());
}

TlsfHeap* TlsfHeap::CreateWithPool(void* memory, size_t bytes) {
  size_t rounded = bytes & ~(kAlignment - 1);
  if (memory == nullptr || reinterpret_cast<uintptr_t>(memory) % alignof(TlsfHeap) != 0 ||
      rounded < MinimumMemorySize() || rounded > MaximumMemorySize()) {
    LogPrintf(
        "TlsfHeap: cannot create a pool in %zu bytes at %p; the memory must be 8-aligned and hold "
        "%zu to %zu bytes\n",
        bytes, memory, MinimumMemorySize(), MaximumMemorySize());
    return nullptr;
  }
  size_t poolSize = rounded - ControlSize() - kPoolOverhead;

  auto* heap = new (memory) TlsfHeap();
  heap->nullBlock_.prevPhysical = nullptr;
  heap->nullBlock_.size = 0;
  heap->nullBlock_.nextFree = &heap->nullBlock_;
  heap->nullBlock_.prevFree = &heap->nullBlock_;
  heap->firstLevelBitmap_ = 0;
  heap->poolSize_ = static_cast<uint32_t>(poolSize);
  for (int f = 0; f < kFirstLevelCount; ++f) {
    heap->secondLevelBitmaps_[f] = 0;
    for (int s = 0; s < kSecondLevelCount; ++s) heap->freeLists_[f][s] = &heap->nullBlock_;
  }

  Block* block = heap->FirstBlock();
  // Only the size word: the back link is the last list head, already set.
  block->size = poolSize | kFreeBit;
  heap->InsertFree(block);

  Block* sentinel = NextPhysical(block);
  sentinel->prevPhysical = block;
  sentinel->size = 0 | kPrevFreeBit;
  return heap;
}

[[gnu::always_inline]] inline void TlsfHeap::InsertFree(Block* block, int f, int s) {
  Block* head = freeLists_[f][s];
  block->nextFree = head;
  block->prevFree = &nullBlock_;
  head->prevFree = block;
  freeLists_[f][s] = block;
  firstLevelBitmap_ |= 1u << f;
  secondLevelBitmaps_[f] |= 1u << s;
}

[[gnu::always_inline]] inline void TlsfHeap::InsertFree(Block* block) {
  int f, s;
  MapClass(SizeOf(block), &f, &s);
  InsertFree(block, f, s);
}

[[gnu::always_inline]] inline void TlsfHeap::RemoveFree(Block* block, int f, int s) {
  Block* previous = block->prevFree;
  Block* next = block->nextFree;
  next->prevFree = previous;
  previous->nextFree = next;
  if (freeLists_[f][s] == block) {
    freeLists_[f][s] = next;
    if (next == &nullBlock_) {
      secondLevelBitmaps_[f] &= ~(1u << s);
      if (secondLevelBitmaps_[f] == 0) firstLevelBitmap_ &= ~(1u << f);
    }
  }
}

[[gnu::always_inline]] inline void TlsfHeap::RemoveFree(Block* block) {
  int f, s;
  MapClass(SizeOf(block), &f, &s);
  RemoveFree(block, f, s);
}

[[gnu::always_inline]] inline void TlsfHeap::ReplaceHead(Block* head, Block* replacement, int f, int s) {
  Block* next = head->nextFree;
  replacement->nextFree = next;
  replacement->prevFree = &nullBlock_;
  next->prevFree = replacement;
  freeLists_[f][s] = replacement;
}

[[gnu::always_inline]] inline TlsfHeap::Block* TlsfHeap::FindFree(size_t size, int* firstLevel, int* secondLevel) {
  // Round up to the next class boundary so that every block of the class
  // found is large enough and no list has to be searched.
  if (size >= 32) size += (size_t{1} << (HighestBit(size) - kSecondLevelLog2)) - 1;
  int f, s;
  MapClass(size, &f, &s);
  if (f >= kFirstLevelCount) return nullptr;

  uint32_t secondMap = secondLevelBitmaps_[f] & (~0u << s);
  if (secondMap == 0) {
    uint32_t firstMap = f + 1 < 32 ? firstLevelBitmap_ & (~0u << (f + 1)) : 0;
    if (firstMap == 0) return nullptr;
    f = std::countr_zero(firstMap);
    secondMap = secondLevelBitmaps_[f];
  }
  s = std::countr_zero(secondMap);
  *firstLevel = f;
  *secondLevel = s;
  return freeLists_[f][s];
}

void* TlsfHeap::Allocate(size_t size) {
  size_t adjusted = AdjustRequest(size);
  if (adjusted == 0) return nullptr;
  int f, s;
  Block* block = FindFree(adjusted, &f, &s);
  if (block == nullptr) return nullptr;

  size_t blockSize = SizeOf(block);
  if (blockSize >= adjusted + kMinBlockSize + kHeaderOverhead) {
    auto* rest = reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(block) + adjusted + kHeaderOverhead);
    size_t restSize = blockSize - adjusted - kHeaderOverhead;
    // The remainder follows a used block, so its previous-free bit is clear.
    rest->size = restSize | kFreeBit;
    Block* after = NextPhysical(rest);
    after->prevPhysical = rest;  // its previous-free bit is already set
    int restF, restS;
    MapClass(restSize, &restF, &restS);
    if (restF == f && restS == s) {
      // Cutting a little off a big block usually leaves it in its class.
      ReplaceHead(block, rest, f, s);
    } else {
      RemoveFree(block, f, s);
      InsertFree(rest, restF, restS);
    }
    block->size = adjusted | (block->size & kPrevFreeBit);
  } else {
    RemoveFree(block, f, s);
    block->size &= ~kFreeBit;
    NextPhysical(block)->size &= ~kPrevFreeBit;
  }
  return DataOf(block);
}

void TlsfHeap::Free(void* pointer) {
  if (pointer == nullptr) return;
  Block* block = FromData(pointer);
  if (IsFree(block)) return;

  block->size |= kFreeBit;
  Block* next = NextPhysical(block);
  if (IsPrevFree(block)) {
    Block* previous = block->prevPhysical;
    RemoveFree(previous);
    previous->size += SizeOf(block) + kHeaderOverhead;
    block = previous;
  }
  if (!IsFree(next)) {
    next->prevPhysical = block;
    next->size |= kPrevFreeBit;
    InsertFree(block);
    return;
  }
  int nextF, nextS;
  MapClass(SizeOf(next), &nextF, &nextS);
  block->size += SizeOf(next) + kHeaderOverhead;
  NextPhysical(block)->prevPhysical = block;
  int f, s;
  MapClass(SizeOf(block), &f, &s);
  if (f == nextF && s == nextS && freeLists_[f][s] == next) {
    // The merged block stays in the class of the free block it absorbed,
    // which headed its list: it simply takes that block's place.
    ReplaceHead(next, block, f, s);
  } else {
    RemoveFree(next, nextF, nextS);
    InsertFree(block, f, s);
  }
}

void* TlsfHeap::Reallocate(void* pointer, size_t size) {
  if (pointer == nullptr) return Allocate(size);
  if (size == 0) {
    Free(pointer);
    return nullptr;
  }
  if (size >= kMaxBlockSize) return nullptr;

  Block* block = FromData(pointer);
  size_t current = SizeOf(block);
  size_t adjusted = AdjustRequest(size);
  Block* next = NextPhysical(block);

  if (adjusted > current) {
    if (!IsFree(next) || current + SizeOf(next) + kHeaderOverhead < adjusted) {
      void* moved = Allocate(size);
      if (moved == nullptr) return nullptr;
      std::memcpy(moved, pointer, std::min(current, size));
      Free(pointer);
      return moved;
    }
    RemoveFree(next);
    block->size += SizeOf(next) + kHeaderOverhead;
    NextPhysical(block)->size &= ~kPrevFreeBit;
  }

  current = SizeOf(block);
  if (current >= adjusted + kMinBlockSize + kHeaderOverhead) {
    auto* rest = reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(block) + adjusted + kHeaderOverhead);
    rest->size = (current - adjusted - kHeaderOverhead) | kFreeBit;
    block->size = adjusted | (block->size & kPrevFreeBit);
    Block* after = NextPhysical(rest);
    after->prevPhysical = rest;
    after->size |= kPrevFreeBit;
    if (IsFree(after)) {
      RemoveFree(after);
      rest->size += SizeOf(after) + kHeaderOverhead;
      NextPhysical(rest)->prevPhysical = rest;
    }
    InsertFree(rest);
  }
  return pointer;
}

void TlsfHeap::WalkPool(Walker walker, void* user) {
  if (walker == nullptr) walker = &PrintBlock;
  auto end = reinterpret_cast<uintptr_t>(PoolEnd());
  Block* block = FirstBlock();
  // Bounded by the pool end, so a damaged size word cannot send the walk
  // outside the pool.
  while (reinterpret_cast<uintptr_t>(&block->size) < end && SizeOf(block) != 0 &&
         reinterpret_cast<uintptr_t>(DataOf(block)) + SizeOf(block) <= end) {
    walker(DataOf(block), SizeOf(block), !IsFree(block), user);
    block = NextPhysical(block);
  }
}

int TlsfHeap::Check() {
  int status = 0;
  auto end = reinterpret_cast<uintptr_t>(PoolEnd());

  // Physical walk: flags agree with the neighbours, sizes are sound.
  size_t freeBlocksInPool = 0;
  bool previousFree = false;
  Block* previous = nullptr;
  Block* block = FirstBlock();
  for (;;) {
    uintptr_t sizeWord = reinterpret_cast<uintptr_t>(&block->size);
    size_t size = SizeOf(block);
    if (IsPrevFree(block) != previousFree) --status;
    if (previousFree && block->prevPhysical != previous) --status;
    if (sizeWord == end) {
      if (size != 0 || IsFree(block)) --status;  // the end sentinel
      break;
    }
    if (size == 0 || sizeWord + sizeof(size_t) + size > end) {
      --status;  // a size that stops early or runs past the pool: stop before leaving it
      break;
    }
    if (size < kMinBlockSize || (block->size & (kAlignment - 1) & ~(kFreeBit | kPrevFreeBit)) != 0) --status;
    if (IsFree(block)) {
      if (previousFree) --status;  // two free neighbours should have merged
      ++freeBlocksInPool;
    }
    previousFree = IsFree(block);
    previous = block;
    block = NextPhysical(block);
  }

  // Control structure: bitmaps and lists agree, listed blocks are sound.
  size_t maxBlocks = poolSize_ / (kMinBlockSize + kHeaderOverhead) + 1;
  size_t listedBlocks = 0;
  for (int f = 0; f < kFirstLevelCount; ++f) {
    bool firstBit = (firstLevelBitmap_ & (1u << f)) != 0;
    if (firstBit != (secondLevelBitmaps_[f] != 0)) --status;
    for (int s = 0; s < kSecondLevelCount; ++s) {
      bool secondBit = (secondLevelBitmaps_[f] & (1u << s)) != 0;
      Block* head = freeLists_[f][s];
      if (secondBit != (head != &nullBlock_)) --status;
      for (Block* listed = head; listed != &nullBlock_; listed = listed->nextFree) {
        if (!IsInPool(listed) || ++listedBlocks > maxBlocks) {
          --status;  // a wild link or a cycle: stop following it
          break;
        }
        if (!IsFree(listed)) --status;
        if (IsPrevFree(listed)) --status;
        Block* next = NextPhysical(listed);
        if (reinterpret_cast<uintptr_t>(&next->size) <= end) {
          if (IsFree(next)) --status;
          if (!IsPrevFree(next) || next->prevPhysical != listed) --status;
        } else {
          --status;
        }
        if (SizeOf(listed) < kMinBlockSize) --status;
        int listedF, listedS;
        MapClass(SizeOf(listed), &listedF, &listedS);
        if (listedF != f || listedS != s) --status;
      }
    }
  }
  if (listedBlocks != freeBlocksInPool) --status;
  return status;
}

}  // namespace orrery
