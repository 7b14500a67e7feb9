// The block allocator that holds the relocatable rig data of a clip,
// skeleton map or state graph: blocks of at least 4096 bytes, filled front
// to back and freed all together. Space is never returned one allocation at
// a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/AllocationLabel.h"
#include "core/memory/RigAllocator.h"

namespace orrery {

// The label of every arena block.
inline constexpr AllocationLabel kLabelRigArena = 10;

class BlobArena final : public RigAllocator {
 public:
  // A block: this header, then up to 15 bytes of slack, then `capacity`
  // bytes of data starting on a 16-byte boundary.
  struct Block {
    Block* next;
    uint8_t* data;
    size_t capacity;
  };
  static constexpr size_t kBlockOverhead = sizeof(Block) + 15;
  // No single request may ask for more; content-given sizes are cut far
  // below this by their readers.
  static constexpr size_t kLargestRequest = size_t{1} << 31;

  explicit BlobArena(uint32_t minimumBlockSize = 4096) : minimumBlockSize_(minimumBlockSize) {}
  ~BlobArena() { ReleaseAll(); }
  BlobArena(const BlobArena&) = delete;
  BlobArena& operator=(const BlobArena&) = delete;

  // Aligned space from the current block, opening a new block when
  // position + size + alignment - 1 passes its end; null when a block
  // cannot be had (or for a request above kLargestRequest).
  void* Allocate(size_t size, size_t alignment) override;
  // Allocations are reclaimed only by ReleaseAll.
  void Free(void* pointer) override { (void)pointer; }
  size_t RecordAllocation(size_t bytes, size_t count, size_t alignment, const char* typeName) override;

  // Opens a block meant to take the next n bytes: the first block of
  // exactly n bytes, or a block of max(n, minimum) after the current one.
  // Nothing for 0; a failed allocation leaves the arena as it was.
  void Reserve(size_t n);
  // Opens the first block (minimum size) when there is none.
  void EnsureFirstBlock();
  // Frees every block.
  void ReleaseAll();

  Block* FirstBlock() const { return firstBlock_; }
  Block* CurrentBlock() const { return currentBlock_; }
  uint8_t* Position() const { return position_; }
  uint32_t MinimumBlockSize() const { return minimumBlockSize_; }
  size_t BlockCount() const;
  // The data bytes of all blocks.
  size_t TotalCapacity() const;
  // The bytes handed out (every block before the current one counted
  // whole): what a reader should reserve to read the same data again into
  // one block.
  size_t BytesInUse() const;

 private:
  Block* NewBlock(size_t capacity);
  void Append(Block* block);

  Block* firstBlock_ = nullptr;
  Block* currentBlock_ = nullptr;
  uint8_t* position_ = nullptr;
  uint32_t minimumBlockSize_;
};

}  // namespace orrery
