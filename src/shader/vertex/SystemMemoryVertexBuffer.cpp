/*
 * Keeps a packed copy of vertex streams in one block of system memory and gives out pointers into
 * it. CopyStreams chooses streams by their mode, lays them out one after another and writes the
 * new offsets to layout_, which the accessors and MapStream add to data_. A later copy may free
 * and replace the block, so pointers taken before it must be fetched again.
 */
#include "shader/vertex/SystemMemoryVertexBuffer.h"

#include <cstring>

#include "core/memory/MemoryManager.h"
#include "render/device/DeviceAllocationLabels.h"

namespace orrery {

namespace {

// Both filters are indexed by stream mode; the 0 in the second leaves out static streams.
constexpr uint8_t kAllStreams[3] = {1, 1, 1};
constexpr uint8_t kMappableStreams[3] = {0, 1, 1};
constexpr uint32_t kSpareBytes = 16;

uint32_t RoundUp16(uint32_t value) { return (value + 15u) & ~15u; }

}  // namespace

void CopyVertexStreamData(const VertexBufferData& data, void* destination, int32_t stream) {
  if (data.data == nullptr || destination == nullptr || stream < 0 || stream >= kVertexStreamCount) return;
  const uint32_t size = GetVertexStreamSize(data, stream);
  // The check below adds in 64 bits, so a large offset plus size cannot wrap and pass.
  const uint32_t offset = data.layout.streams[stream].offset;
  // Never read beyond the bytes the caller says it holds.
  if (static_cast<uint64_t>(offset) + size > data.dataSize) return;
  std::memcpy(destination, data.data + offset, size);
}

SystemMemoryVertexBuffer::~SystemMemoryVertexBuffer() { FreeData(); }

void SystemMemoryVertexBuffer::FreeData() {
  if (data_ != nullptr) ORRERY_FREE(data_, kLabelVertexData);
  data_ = nullptr;
  // A size of 0 matches no request, as each includes the spare bytes, so the next CopyStreams
  // allocates anew.
  allocatedSize_ = 0;
}

void SystemMemoryVertexBuffer::CopyStreams(const VertexBufferData& data, const uint8_t filter[3]) {
  std::memcpy(layout_.channels, data.layout.channels, sizeof(layout_.channels));
  uint32_t running = 0;
  bool copied[kVertexStreamCount] = {};
  for (int32_t i = 0; i < kVertexStreamCount; ++i) {
    // A mode of 3 or more counts as static, which keeps the filter index within 0-2.
    const uint8_t mode = streamMode_[i] < 3 ? streamMode_[i] : kStreamStatic;
    if (filter[mode] != 0 && data.layout.streams[i].channelMask != 0) {
      layout_.streams[i] = data.layout.streams[i];
      // Offsets refer to the packed block, not the source: streams of 100 and 40 bytes start at 0
      // and 112, running ends at 160 and the block takes 176.
      layout_.streams[i].offset = running;
      running += RoundUp16(GetVertexStreamSize(data, i));
      copied[i] = true;
    } else {
      std::memset(&layout_.streams[i], 0, sizeof(layout_.streams[i]));
    }
  }
  // Any change of size, even a smaller one, replaces the block. The old contents need not survive,
  // as all chosen streams are copied again below.
  if (running + kSpareBytes != allocatedSize_) {
    FreeData();
    data_ = static_cast<uint8_t*>(ORRERY_ALLOC_ALIGNED(running + kSpareBytes, 32, kLabelVertexData));
    allocatedSize_ = data_ != nullptr ? running + kSpareBytes : 0;
  }
  usedSize_ = running;
  vertexCount_ = data.vertexCount;
  if (data_ == nullptr) return;
  for (int32_t i = 0; i < kVertexStreamCount; ++i) {
    if (copied[i]) CopyVertexStreamData(data, data_ + layout_.streams[i].offset, i);
  }
}

void SystemMemoryVertexBuffer::CopyAllStreams(const VertexBufferData& data) { CopyStreams(data, kAllStreams); }
void SystemMemoryVertexBuffer::CopyMappableStreams(const VertexBufferData& data) {
  CopyStreams(data, kMappableStreams);
}

uint8_t* SystemMemoryVertexBuffer::GetStreamData(int32_t stream) const {
  if (data_ == nullptr || stream < 0 || stream >= kVertexStreamCount) return nullptr;
  return data_ + layout_.streams[stream].offset;
}

void SystemMemoryVertexBuffer::GetChannelPointers(const uint8_t* pointers[kVertexChannelCount],
                                                  uint32_t strides[kVertexChannelCount]) const {
  for (int32_t channel = 0; channel < kVertexChannelCount; ++channel) {
    const VertexChannelDesc& desc = layout_.channels[channel];
    if (desc.dimension == 0 || data_ == nullptr) {
      pointers[channel] = nullptr;
      strides[channel] = 0;
      continue;
    }
    // The mask confines the stream index to 0-3.
    const VertexStreamDesc& stream = layout_.streams[desc.stream & 3];
    pointers[channel] = data_ + stream.offset + desc.offset;
    strides[channel] = stream.stride;
  }
}

// Offsets count from the start of the block, so unlike the pointers they need no allocated data.
void SystemMemoryVertexBuffer::GetChannelOffsets(uint32_t offsets[kVertexChannelCount],
                                                 uint32_t strides[kVertexChannelCount]) const {
  for (int32_t channel = 0; channel < kVertexChannelCount; ++channel) {
    const VertexChannelDesc& desc = layout_.channels[channel];
    const VertexStreamDesc& stream = layout_.streams[desc.stream & 3];
    offsets[channel] = stream.offset + desc.offset;
    strides[channel] = stream.stride;
  }
}

bool SystemMemoryVertexBuffer::HasStreamWithMode(uint8_t mode) const {
  for (int32_t i = 0; i < kVertexStreamCount; ++i) {
    if (layout_.streams[i].channelMask != 0 && streamMode_[i] == mode) return true;
  }
  return false;
}

bool SystemMemoryVertexBuffer::MapStream(VertexStreamMapping& mapping, int32_t stream) {
  // Static streams cannot be mapped, and a refusal leaves the mapping untouched. Otherwise the
  // caller gets the block's own memory, so writes need no copy back.
  if (stream < 0 || stream >= kVertexStreamCount || streamMode_[stream] == kStreamStatic || data_ == nullptr) {
    return false;
  }
  mapping.data = data_ + layout_.streams[stream].offset;
  mapping.channelMask = layout_.streams[stream].channelMask;
  mapping.stride = layout_.streams[stream].stride;
  mapping.vertexCount = vertexCount_;
  streamMapped_[stream] = 1;
  return true;
}

void SystemMemoryVertexBuffer::UnmapStream(int32_t stream) {
  if (stream >= 0 && stream < kVertexStreamCount) streamMapped_[stream] = 0;
}

}  // namespace orrery
