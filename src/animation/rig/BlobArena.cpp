/*
 * Hands out memory by moving one position forward through the newest block of a singly linked
 * list. Allocate and Reserve get blocks from NewBlock and link them with Append, which makes the
 * new block current and leaves any room in the previous one unused. The first, current and
 * position pointers are either all null or all set, and ReleaseAll returns them to null so the
 * arena can be filled again.
 */
#include "animation/rig/BlobArena.h"

#include "core/memory/MemoryManager.h"

namespace orrery {

BlobArena::Block* BlobArena::NewBlock(size_t capacity) {
  void* memory = LabeledAlloc(capacity + kBlockOverhead, kLabelRigArena, __FILE__, __LINE__);
  if (memory == nullptr) return nullptr;
  Block* block = static_cast<Block*>(memory);
  block->next = nullptr;
  block->capacity = capacity;
  // The spare 15 bytes absorb this rounding: with a 24-byte header at a 16-byte boundary, data
  // starts at offset 32 and capacity still fits.
  block->data = static_cast<uint8_t*>(AlignPointer(static_cast<uint8_t*>(memory) + sizeof(Block), 16));
  return block;
}

void BlobArena::Append(Block* block) {
  if (firstBlock_ == nullptr) {
    firstBlock_ = block;
  } else {
    currentBlock_->next = block;
  }
  currentBlock_ = block;
  position_ = block->data;
}

void BlobArena::EnsureFirstBlock() {
  if (firstBlock_ != nullptr) return;
  if (Block* block = NewBlock(minimumBlockSize_)) Append(block);
}

void* BlobArena::Allocate(size_t size, size_t alignment) {
  // The mask test rejects alignments that are not powers of two (24 & 23 is 16). The two limits
  // keep the sums below from overflowing.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || size > kLargestRequest || alignment > 4096) return nullptr;
  EnsureFirstBlock();
  if (currentBlock_ == nullptr) return nullptr;
  const uint8_t* end = currentBlock_->data + currentBlock_->capacity;
  if (size + alignment - 1 > static_cast<size_t>(end - position_)) {
    // Block data starts on a 16-byte boundary: larger alignments need slack.
    const size_t needed = size + (alignment > 16 ? alignment - 1 : 0);
    Block* block = NewBlock(needed > minimumBlockSize_ ? needed : minimumBlockSize_);
    if (block == nullptr) return nullptr;
    Append(block);
  }
  uint8_t* result = static_cast<uint8_t*>(AlignPointer(position_, alignment));
  position_ = result + size;
  return result;
}

size_t BlobArena::RecordAllocation(size_t bytes, size_t count, size_t alignment, const char* typeName) {
  (void)count;
  (void)alignment;
  (void)typeName;
  return bytes;
}

void BlobArena::Reserve(size_t n) {
  if (n == 0 || n > kLargestRequest) return;
  Block* block = NewBlock(firstBlock_ == nullptr || n > minimumBlockSize_ ? n : minimumBlockSize_);
  if (block != nullptr) Append(block);
}

void BlobArena::ReleaseAll() {
  for (Block* block = firstBlock_; block != nullptr;) {
    // Read before the free, because the link lives inside the block.
    Block* next = block->next;
    LabeledFree(block, kLabelRigArena);
    block = next;
  }
  firstBlock_ = nullptr;
  currentBlock_ = nullptr;
  position_ = nullptr;
}

size_t BlobArena::BlockCount() const {
  size_t count = 0;
  for (const Block* block = firstBlock_; block != nullptr; block = block->next) ++count;
  return count;
}

size_t BlobArena::TotalCapacity() const {
  size_t total = 0;
  for (const Block* block = firstBlock_; block != nullptr; block = block->next) total += block->capacity;
  return total;
}

size_t BlobArena::BytesInUse() const {
  size_t total = 0;
  // A full 4096-byte block followed by 100 used bytes gives 4196.
  for (const Block* block = firstBlock_; block != nullptr; block = block->next)
    total += block == currentBlock_ ? static_cast<size_t>(position_ - block->data) : block->capacity;
  return total;
}

}  // namespace orrery
