#include "gfx/gl/queue/RenderCommandStream.h"

#include <cstdlib>

namespace orrery {

uint64_t CommandWriter::LargestItem() const {
  if (buffer_ == nullptr) return 0;
  if (buffer_->GetMode() == kRingBufferThreaded) return buffer_->GetSize();
  // A recording grows; keep every position within 32 bits.
  return static_cast<uint64_t>(INT32_MAX) / 2;
}

bool CommandWriter::ArrayFits(int64_t count, int64_t elementSize) const {
  if (count < 0 || elementSize <= 0) return false;
  if (count > static_cast<int64_t>(LargestItem()) / elementSize) return false;
  return true;
}

bool CommandWriter::BlockFits(int64_t size) const {
  if (size < 0 || size > INT32_MAX) return false;
  if (buffer_ == nullptr) return false;
  if (UsesChunksFor(static_cast<uint32_t>(size))) return true;
  return static_cast<uint64_t>(AlignCommandSize(static_cast<uint64_t>(size))) <= LargestItem();
}

void CommandWriter::AdaptiveBlock(const void* data, uint32_t size) {
  if (UsesChunksFor(size)) {
    ChunkedBlock(data, size);
    return;
  }
  // Everything before goes out first, so that a large item never waits on
  // space the reader holds only because it has not yet seen what came
  // before it.
  Commit();
  const uint32_t padded = AlignCommandSize(size);
  uint8_t* target = Reserve(padded);
  if (target != nullptr) {
    if (size != 0) std::memcpy(target, data, size);
    if (padded != size) std::memset(target + size, 0, padded - size);
  }
  Commit();
}

void CommandWriter::ChunkedBlock(const void* data, uint32_t size) {
  // Null data with a size (a caller that gave a count but no bytes) is sent
  // as zeros so that the reader keeps step.
  if (data == nullptr && size != 0) {
    static const uint8_t kZeros[kCommandChunkSize] = {};
    const uint32_t chunk = CommandChunkSizeFor(*buffer_);
    buffer_->WriteValue(size);
    for (uint32_t offset = 0; offset < size; offset += chunk) {
      const uint32_t count = size - offset < chunk ? size - offset : chunk;
      uint8_t* target = Reserve(AlignCommandSize(count));
      if (target != nullptr) std::memcpy(target, kZeros, AlignCommandSize(count));
      buffer_->WriteValue(RingBuffer::kBlockMarker);
      Commit();
    }
    return;
  }
  buffer_->WriteBlock(data, size, RingBuffer::kValueAlignment, CommandChunkSizeFor(*buffer_));
}

const uint8_t* CommandReader::AdaptiveBlock(uint32_t size, uint8_t*& staging, uint32_t& stagingSize) {
  if (!playing_ && size > buffer_->GetSize() / 2) {
    if (size > stagingSize) {
      void* grown = std::realloc(staging, size);
      if (grown == nullptr) {
        ChunkedBlock(nullptr, size);
        return nullptr;
      }
      staging = static_cast<uint8_t*>(grown);
      stagingSize = size;
    }
    ChunkedBlock(staging, size);
    return staging;
  }
  Release();
  return Bytes(AlignCommandSize(size));
}

bool CommandReader::ChunkedBlock(void* destination, uint32_t size) {
  return buffer_->ReadBlock(destination, size, RingBuffer::kValueAlignment, CommandChunkSizeFor(*buffer_));
}

}  // namespace orrery
