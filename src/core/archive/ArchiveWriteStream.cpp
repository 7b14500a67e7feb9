/*
 * Writes a byte sequence into the blocks of a sink, with one block mapped at a time. Open maps
 * block 0, WriteSlow moves on to the next block whenever one fills up, and Close hands the sink
 * the total size. A failure to map is sticky: later writes are dropped and Close returns false.
 */
#include "core/archive/ArchiveWriteStream.h"

#include <algorithm>

#include "core/log/Log.h"

namespace orrery {

// Only releases the block. Finish is called by Close alone, so a stream destroyed without Close
// never tells the sink its final size.
ArchiveWriteStream::~ArchiveWriteStream() {
  if (blockIndex_ >= 0 && pageSink_ != nullptr) pageSink_->UnmapBlock(blockIndex_);
}

bool ArchiveWriteStream::MapBlock(int32_t index) {
  if (blockIndex_ >= 0) pageSink_->UnmapBlock(blockIndex_);
  blockIndex_ = index;
  uint8_t* start = nullptr;
  uint8_t* end = nullptr;
  if (!pageSink_->MapBlockForWrite(index, start, end) || start == nullptr ||
      static_cast<size_t>(end - start) != blockSize_) {
    // Writes go nowhere from here on; Close reports the failure.
    if (!failed_) ORRERY_ERROR("An archive sink could not provide room for the bytes being written");
    failed_ = true;
    pageSink_->UnmapBlock(index);
    blockIndex_ = -1;
    cur_ = blockStart_ = blockEnd_ = nullptr;
    return false;
  }
  cur_ = blockStart_ = start;
  blockEnd_ = end;
  return true;
}

bool ArchiveWriteStream::Open(ArchivePageSink& sink) {
  pageSink_ = &sink;
  blockSize_ = sink.GetBlockSize();
  blockIndex_ = -1;
  failed_ = false;
  if (blockSize_ == 0 || (blockSize_ & 3) != 0) {
    ORRERY_ERROR("An archive sink has an unusable block size");
    failed_ = true;
    return false;
  }
  return MapBlock(0);
}

bool ArchiveWriteStream::Close() {
  if (pageSink_ == nullptr) return false;
  // After a failure the sink is still finished, but with a size of 0.
  const uint32_t written = failed_ ? 0 : Position();
  if (blockIndex_ >= 0) pageSink_->UnmapBlock(blockIndex_);
  blockIndex_ = -1;
  cur_ = blockStart_ = blockEnd_ = nullptr;
  const bool finished = pageSink_->Finish(written);
  return finished && !failed_;
}

void ArchiveWriteStream::WriteSlow(const void* data, size_t count) {
  if (failed_) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  while (true) {
    const size_t room = static_cast<size_t>(blockEnd_ - cur_);
    const size_t piece = std::min(room, count);
    if (piece != 0) std::memcpy(cur_, in, piece);
    cur_ += piece;
    in += piece;
    count -= piece;
    // A write that ends exactly at the block end maps the next block, so the
    // cursor always has a byte of room.
    if (cur_ == blockEnd_) {
      // With blocks of 16, writing 16 bytes at offset 0 fills block 0 and maps block 1 at once,
      // even though count is then 0.
      if (!MapBlock(blockIndex_ + 1)) return;
    }
    if (count == 0) return;
  }
}

void ArchiveWriteStream::WriteBytes(const void* data, uint32_t count) {
  // Strictly greater, so a write that exactly fills the block goes to WriteSlow, which maps the
  // next one.
  if (cur_ != nullptr && static_cast<size_t>(blockEnd_ - cur_) > count) {
    if (count != 0) std::memcpy(cur_, data, count);
    cur_ += count;
    return;
  }
  WriteSlow(data, count);
}

void ArchiveWriteStream::AlignWithZeros() {
  if (failed_) return;
  // The negated offset modulo 4 is the padding: offset 5 gives -5 & 3 = 3 and ends at 8. The
  // offset within the block is enough, as block sizes are multiples of 4.
  const uint32_t padding = static_cast<uint32_t>(blockStart_ - cur_) & 3;
  static const uint8_t kZeros[4] = {};
  if (padding != 0) Write(kZeros, padding);
}

}  // namespace orrery
