// The page providers of the archive streams: a file read through a small
// cache of fixed-size blocks, a list of equal memory blocks owned by the
// caller, and a growable byte array (read and write) for in-memory copies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "core/memory/AllocationLabel.h"
#include "core/memory/GrowableArray.h"
#include "core/text/LabeledString.h"
#include "core/archive/ArchivePages.h"

namespace orrery {

// A file read through a least-recently-used cache of blocks. Reading walks a
// file forward, so a few blocks suffice; a block stays while it is mapped,
// and when every cached block is mapped the cache grows past its maximum and
// shrinks again as blocks are unmapped.
class CachedFilePageSource final : public ArchivePageSource {
 public:
  // Opens the file (the path is made absolute through the archive path hook);
  // a file that cannot be opened is reported and reads as empty.
  CachedFilePageSource(const LabeledString& path, uint32_t blockSize, int32_t maximumCachedBlocks);
  ~CachedFilePageSource() override;

  bool ReadDirect(void* destination, uint32_t position, uint32_t count) override;
  void MapBlock(int32_t blockIndex, const uint8_t*& start, const uint8_t*& end) override;
  void UnmapBlock(int32_t blockIndex) override;
  uint32_t GetBlockSize() const override { return blockSize_; }
  void GetPathText(LabeledString& text) const override { text = path_; }
  uint32_t GetLength() const override { return length_; }

  bool IsOpen() const { return file_ != nullptr; }
  size_t CachedBlockCount() const { return blocks_.size(); }
  bool IsBlockCached(int32_t blockIndex) const { return blocks_.count(blockIndex) != 0; }

 private:
  struct CachedBlock {
    uint8_t* data = nullptr;
    int32_t blockIndex = 0;
    int32_t mapCount = 0;
    int32_t lastUse = 0;
  };
  // Frees the least recently used unmapped block; false when all are mapped.
  bool EvictOne();
  // The cached block of that index, or null.
  CachedBlock* FindBlock(int32_t blockIndex);
  uint32_t BlockBytes(int32_t blockIndex) const;
  bool ReadFile(void* destination, uint64_t position, uint32_t count);

  static constexpr uint64_t kUnknownFilePosition = UINT64_MAX;

  uint32_t blockSize_;
  int32_t maximumCachedBlocks_;
  uint32_t length_ = 0;
  // Where the stream stands after the last read (the length query at opening
  // moves it, so it starts unknown).
  uint64_t filePosition_ = kUnknownFilePosition;
  int32_t useStamp_ = 0;
  LabeledString path_;
  std::FILE* file_ = nullptr;
  std::map<int32_t, CachedBlock> blocks_;
  // The block found last (null after it is evicted).
  CachedBlock* lastBlock_ = nullptr;
};

// Equal memory blocks owned by the caller (an object-store file opened from
// memory). Block i holds bytes [i x blockSize, (i + 1) x blockSize).
class MemoryBlockPageSource final : public ArchivePageSource {
 public:
  MemoryBlockPageSource(std::vector<const uint8_t*> blocks, uint32_t totalSize, uint32_t blockSize);

  bool ReadDirect(void* destination, uint32_t position, uint32_t count) override;
  void MapBlock(int32_t blockIndex, const uint8_t*& start, const uint8_t*& end) override;
  void UnmapBlock(int32_t blockIndex) override { (void)blockIndex; }
  uint32_t GetBlockSize() const override { return blockSize_; }
  void GetPathText(LabeledString& text) const override;
  uint32_t GetLength() const override { return totalSize_; }

 private:
  std::vector<const uint8_t*> blocks_;
  uint32_t totalSize_;
  uint32_t blockSize_;
};

inline constexpr uint32_t kByteArrayBlockSize = 256;

// The byte arrays of in-memory object copies.
using ArchiveByteArray = GrowableArray<uint8_t>;

// Reads a byte array in 256-byte blocks.
class ByteArrayPageSource final : public ArchivePageSource {
 public:
  explicit ByteArrayPageSource(const ArchiveByteArray& array) : array_(array) {}

  bool ReadDirect(void* destination, uint32_t position, uint32_t count) override;
  void MapBlock(int32_t blockIndex, const uint8_t*& start, const uint8_t*& end) override;
  void UnmapBlock(int32_t blockIndex) override;
  uint32_t GetBlockSize() const override { return kByteArrayBlockSize; }
  void GetPathText(LabeledString& text) const override;
  uint32_t GetLength() const override { return array_.Size(); }
  int32_t MapCount() const { return mapCount_; }

 private:
  const ArchiveByteArray& array_;
  int32_t mapCount_ = 0;
};

// Writes into a byte array, growing it as blocks are mapped.
class ByteArrayPageSink final : public ArchivePageSink {
 public:
  explicit ByteArrayPageSink(ArchiveByteArray& array) : array_(array) {}

  // The array size becomes the written count.
  bool Finish(uint32_t totalBytes) override;
  void ReserveBytes(uint32_t totalBytes) override;
  bool MapBlockForWrite(int32_t blockIndex, uint8_t*& start, uint8_t*& end) override;
  void UnmapBlock(int32_t blockIndex) override;
  uint32_t GetBlockSize() const override { return kByteArrayBlockSize; }
  int32_t MapCount() const { return mapCount_; }

 private:
  ArchiveByteArray& array_;
  int32_t mapCount_ = 0;
};

}  // namespace orrery
