/*
 * Serves archive bytes as numbered blocks: a caller maps a block by index, works between the start
 * and end pointers it gets, and unmaps it again. The file source copies blocks from a stdio stream
 * into heap memory and counts the maps on each, while the other classes hand out pointers straight
 * into memory blocks or a byte array. A block index outside the data gives an empty range in the
 * sources, not an error. The sink instead grows its array to cover the block asked for, and its
 * size is set to the written count at the end.
 */
#include "core/archive/PageProviders.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ArchivePathHook.h"
#include "core/archive/StoredNames.h"

namespace orrery {

// ---- CachedFilePageSource ----

CachedFilePageSource::CachedFilePageSource(const LabeledString& path, uint32_t blockSize, int32_t maximumCachedBlocks)
    : blockSize_(blockSize), maximumCachedBlocks_(maximumCachedBlocks), path_(ResolveArchivePath(path)) {
  file_ = std::fopen(path_.CStr(), "rb");
  if (file_ == nullptr) {
    ORRERY_ERROR(FormatString("Could not open the file '%s' for reading", path_.CStr()).CStr());
    return;
  }
  // Every read is of a whole block into the cache's own memory: a stream
  // buffer underneath would only split it into several system reads and
  // copy it twice.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  // If the seek fails or the length comes back as zero or negative, length_ stays 0 and every
  // block maps as empty.
  if (std::fseek(file_, 0, SEEK_END) == 0) {
    const long length = std::ftell(file_);
    // Stored positions are 32-bit: longer files are read up to 4 GB.
    if (length > 0) length_ = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(length), UINT32_MAX));
  }
}

CachedFilePageSource::~CachedFilePageSource() {
  // Blocks are freed whatever their map count, so pointers from MapBlock must not outlive the
  // source.
  for (auto& entry : blocks_) ORRERY_FREE(entry.second.data, kLabelArchiveBlocks);
  blocks_.clear();
  lastBlock_ = nullptr;
  if (file_ != nullptr) std::fclose(file_);
}

uint32_t CachedFilePageSource::BlockBytes(int32_t blockIndex) const {
  // The product is taken in 64 bits so that a high block index cannot wrap back into the file.
  // With a length of 10000 and blocks of 7168 bytes, block 0 has 7168 bytes, block 1 has 2832 and
  // block 2 has 0.
  const uint64_t base = static_cast<uint64_t>(blockIndex) * blockSize_;
  if (blockIndex < 0 || base >= length_) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(blockSize_, length_ - base));
}

bool CachedFilePageSource::ReadFile(void* destination, uint64_t position, uint32_t count) {
  if (count == 0) return true;
  // A file is mostly read block after block, so the stream usually stands
  // where the read starts and needs no seek.
  if (file_ == nullptr ||
      (position != filePosition_ && (position > static_cast<uint64_t>(std::numeric_limits<long>::max()) ||
                                     std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0))) {
    filePosition_ = kUnknownFilePosition;
    std::memset(destination, 0, count);
    return false;
  }
  const size_t got = std::fread(destination, 1, count, file_);
  if (got < count) {
    // Where a failed read left the stream is not known: the next one seeks.
    filePosition_ = kUnknownFilePosition;
    // The bytes that did arrive are kept and the rest zeroed, so the destination never holds
    // uninitialised memory after a failure.
    std::memset(static_cast<uint8_t*>(destination) + got, 0, count - got);
    return false;
  }
  filePosition_ = position + count;
  return true;
}

bool CachedFilePageSource::ReadDirect(void* destination, uint32_t position, uint32_t count) {
  // Comparing by subtraction avoids a 32-bit wrap of position + count. At length 100, position 90
  // and count 20, only 10 bytes remain and the read is reported.
  if (position > length_ || length_ - position < count) {
    ReportError(FormatString("Reading %u bytes at %u of '%s' goes past its end (%u bytes)", count, position,
                             path_.CStr(), length_).CStr(),
                0, __FILE__, __LINE__, kReportOutOfMemory);
  }
  return ReadFile(destination, position, count);
}

bool CachedFilePageSource::EvictOne() {
  auto victim = blocks_.end();
  for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
    if (it->second.mapCount != 0) continue;
    if (victim == blocks_.end() || it->second.lastUse < victim->second.lastUse) victim = it;
  }
  if (victim == blocks_.end()) return false;
  // The shortcut pointer must go before the node is erased, or FindBlock would read a freed block.
  if (&victim->second == lastBlock_) lastBlock_ = nullptr;
  ORRERY_FREE(victim->second.data, kLabelArchiveBlocks);
  blocks_.erase(victim);
  return true;
}

CachedFilePageSource::CachedBlock* CachedFilePageSource::FindBlock(int32_t blockIndex) {
  // Objects read one after another mostly lie in the block the last one
  // used.
  if (lastBlock_ != nullptr && lastBlock_->blockIndex == blockIndex) return lastBlock_;
  auto it = blocks_.find(blockIndex);
  if (it == blocks_.end()) return nullptr;
  lastBlock_ = &it->second;  // map nodes stay where they are until erased
  return lastBlock_;
}

void CachedFilePageSource::MapBlock(int32_t blockIndex, const uint8_t*& start, const uint8_t*& end) {
  start = end = nullptr;
  CachedBlock* found = FindBlock(blockIndex);
  if (found == nullptr) {
    // Room is made before the new block is added. When every block is mapped, EvictOne frees
    // nothing and the cache simply grows by one.
    if (static_cast<int64_t>(blocks_.size()) >= maximumCachedBlocks_) EvictOne();
    CachedBlock block;
    block.blockIndex = blockIndex;
    block.data = static_cast<uint8_t*>(ORRERY_ALLOC_ALIGNED(blockSize_, 4, kLabelArchiveBlocks));
    if (block.data == nullptr) return;
    const uint32_t bytes = BlockBytes(blockIndex);
    // The result is not needed here, as ReadFile zeroes whatever it could not read. In the file's
    // last block the bytes after BlockBytes stay unset, and the end pointer keeps callers out of
    // them.
    if (bytes > 0) ReadFile(block.data, static_cast<uint64_t>(blockIndex) * blockSize_, bytes);
    found = &blocks_.emplace(blockIndex, block).first->second;
    lastBlock_ = found;
  }
  CachedBlock& block = *found;
  block.mapCount += 1;
  block.lastUse = ++useStamp_;
  start = block.data;
  end = block.data + BlockBytes(blockIndex);
}

void CachedFilePageSource::UnmapBlock(int32_t blockIndex) {
  CachedBlock* block = FindBlock(blockIndex);
  if (block == nullptr) return;
  if (block->mapCount > 0) block->mapCount -= 1;
  // At most one block goes per call. With a maximum of 2 and three mapped blocks, the first one
  // fully unmapped is freed at once, so its pointers are dead after this call.
  if (block->mapCount == 0 && static_cast<int64_t>(blocks_.size()) > maximumCachedBlocks_) EvictOne();
}

// ---- MemoryBlockPageSource ----

MemoryBlockPageSource::MemoryBlockPageSource(std::vector<const uint8_t*> blocks, uint32_t totalSize, uint32_t blockSize)
    : blocks_(std::move(blocks)), totalSize_(totalSize), blockSize_(blockSize) {
  // Never claim more bytes than the blocks hold.
  const uint64_t held = static_cast<uint64_t>(blocks_.size()) * blockSize_;
  // Two blocks of 102400 bytes cut a claimed size of 300000 to 204800.
  if (totalSize_ > held) totalSize_ = static_cast<uint32_t>(held);
}

void MemoryBlockPageSource::MapBlock(int32_t blockIndex, const uint8_t*& start, const uint8_t*& end) {
  start = end = nullptr;
  if (blockIndex < 0 || static_cast<size_t>(blockIndex) >= blocks_.size()) return;
  const uint64_t base = static_cast<uint64_t>(blockIndex) * blockSize_;
  if (base >= totalSize_) return;
  start = blocks_[static_cast<size_t>(blockIndex)];
  if (start == nullptr) return;
  // The last block ends at the total size: with 110000 bytes in blocks of 102400, block 1 spans
  // 7600.
  end = start + std::min<uint64_t>(blockSize_, totalSize_ - base);
}

bool MemoryBlockPageSource::ReadDirect(void* destination, uint32_t position, uint32_t count) {
  return ReadRange(*this, destination, position, count);
}

void MemoryBlockPageSource::GetPathText(LabeledString& text) const { text = kMemoryBlockSourcePathText; }

// ---- ByteArrayPageSource ----

void ByteArrayPageSource::MapBlock(int32_t blockIndex, const uint8_t*& start, const uint8_t*& end) {
  start = end = nullptr;
  // Counted even when nothing gets mapped, so each call needs its UnmapBlock for the count to
  // return to zero.
  ++mapCount_;
  const uint64_t base = static_cast<uint64_t>(std::max(blockIndex, 0)) * kByteArrayBlockSize;
  if (blockIndex < 0 || base >= array_.Size() || array_.Data() == nullptr) return;
  start = array_.Data() + base;
  end = start + std::min<uint64_t>(kByteArrayBlockSize, array_.Size() - base);
}

void ByteArrayPageSource::UnmapBlock(int32_t blockIndex) {
  (void)blockIndex;
  --mapCount_;
}

bool ByteArrayPageSource::ReadDirect(void* destination, uint32_t position, uint32_t count) {
  // All or nothing: a range that runs past the end yields only zeros, even for the part that
  // exists.
  if (static_cast<uint64_t>(position) + count > array_.Size()) {
    std::memset(destination, 0, count);
    return false;
  }
  if (count != 0) std::memcpy(destination, array_.Data() + position, count);
  return true;
}

void ByteArrayPageSource::GetPathText(LabeledString& text) const { text = kByteArraySourcePathText; }

// ---- ByteArrayPageSink ----

// Grows the array to `size` bytes, doubling its capacity when it must grow.
static bool GrowByteArray(ArchiveByteArray& array, uint32_t size) {
  // An array that does not own its storage goes through Reserve even if its capacity suffices.
  // Doubling keeps block-by-block growth cheap: from a capacity of 512, a size of 768 reserves
  // 1024.
  if (size > array.Capacity() || !array.OwnsStorage()) {
    const uint64_t doubled = static_cast<uint64_t>(array.Capacity()) * 2;
    const uint64_t capacity = std::min<uint64_t>(std::max<uint64_t>(size, doubled), 0x7FFFFFFFu);
    if (!array.Reserve(static_cast<uint32_t>(capacity))) return false;
  }
  array.Resize(size);
  return true;
}

bool ByteArrayPageSink::MapBlockForWrite(int32_t blockIndex, uint8_t*& start, uint8_t*& end) {
  start = end = nullptr;
  ++mapCount_;
  if (blockIndex < 0) return false;
  const uint64_t needed = (static_cast<uint64_t>(blockIndex) + 1) * kByteArrayBlockSize;
  if (needed > 0x7FFFFFFFu) return false;
  // The maximum keeps the size when an earlier block is mapped again, so later blocks are not cut
  // off. Block 3 needs 1024 bytes. Growing can move the storage, so pointers from earlier maps
  // should not be used after a higher block is mapped.
  const uint32_t newSize = std::max(array_.Size(), static_cast<uint32_t>(needed));
  if (!GrowByteArray(array_, newSize)) return false;
  start = array_.Data() + static_cast<uint64_t>(blockIndex) * kByteArrayBlockSize;
  end = start + kByteArrayBlockSize;
  return true;
}

void ByteArrayPageSink::UnmapBlock(int32_t blockIndex) {
  (void)blockIndex;
  --mapCount_;
}

// The result is dropped because this only saves later growth; MapBlockForWrite reserves for itself
// and returns false if it cannot.
void ByteArrayPageSink::ReserveBytes(uint32_t totalBytes) { array_.Reserve(totalBytes); }

// Mapping grows the array in whole blocks, so 300 written bytes leave a size of 512 until this
// call sets it to 300.
bool ByteArrayPageSink::Finish(uint32_t totalBytes) {
  // The size becomes the written count; the storage keeps its capacity (the
  // array type has no way to shrink it, and the copy is short-lived).
  if (totalBytes > array_.Capacity() && !array_.Reserve(totalBytes)) return false;
  array_.Resize(totalBytes);
  return true;
}

}  // namespace orrery
