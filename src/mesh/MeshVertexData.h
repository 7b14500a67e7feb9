// MeshVertexData: the per-vertex values of one mesh. Up to six channels
// (position, normal, colour, two texture-coordinate sets, tangent) are laid
// out in up to four streams inside one 32-byte aligned block with 16 spare
// bytes after the data; the VertexChannelLayout says where each channel
// lives. The layout is always computed here from a channel mask, the stream
// masks and the channel formats, never taken from a file.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/archive/TransferTraits.h"
#include "mesh/MeshNames.h"
#include "mesh/MeshTypes.h"

namespace orrery {

// The stored form of a channel descriptor and of a stream descriptor.
struct StoredChannelSlot {
  static constexpr const char* kStoredTypeName = kChannelDescTypeName;
  uint8_t stream = 0;
  uint8_t offset = 0;
  uint8_t format = 0;
  uint8_t dimension = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(stream, kChannelStreamField);
    transfer.Transfer(offset, kChannelOffsetField);
    transfer.Transfer(format, kChannelFormatField);
    transfer.Transfer(dimension, kChannelDimensionField);
  }
};

struct StoredStreamSlot {
  static constexpr const char* kStoredTypeName = kStreamDescTypeName;
  uint32_t channelMask = 0;
  uint32_t offset = 0;
  uint8_t stride = 0;
  uint8_t flags = 0;
  uint16_t reserved = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(channelMask, kStreamChannelMaskField);
    transfer.Transfer(offset, kStreamOffsetField);
    transfer.Transfer(stride, kStreamStrideField);
    transfer.Transfer(flags, kStreamFlagsField);
    transfer.Transfer(reserved, kStreamReservedField);
  }
};

// The stored forms of formats variant 0 (full precision), 1 and 2 (compact,
// 16-bit floats for the texture coordinates, and in variant 2 also for
// normals and tangents).
const VertexChannelFormats& GetVertexFormatVariant(int32_t variant);
// The stream layout of meshes without skin data (every channel in stream
// 0) and of meshes with skin data (position, normal and tangent in stream
// 0, which skinning rewrites alone; colour and texture coordinates in
// stream 1).
const VertexStreamMasks& GetVertexStreamLayout(bool skinned);

// IEEE 754 half to single precision, exact for every half value.
float HalfToFloatBranchless(uint16_t half);
// Single to half precision, rounding to nearest even (used to build
// compact channels). The image converter has its own FloatToHalf, whose
// ties round up on the magnitude as stored textures expect.
uint16_t FloatToHalfNearestEven(float value);

class MeshVertexData {
 public:
  static constexpr const char* kStoredTypeName = kVertexBlockTypeName;
  // Spare bytes after the data of every block.
  static constexpr uint32_t kSpareBytes = 16;
  static constexpr uint32_t kBlockAlignment = 32;

  MeshVertexData() = default;
  ~MeshVertexData() { FreeData(); }
  MeshVertexData(const MeshVertexData&) = delete;
  MeshVertexData& operator=(const MeshVertexData&) = delete;

  // Every field zero; the block (if any) is freed.
  void Clear();
  // Computes the layout, bytes per vertex, channel mask, vertex count and
  // data size; does not touch the block. False (and nothing changed) when
  // the data would not fit in 32 bits.
  bool SetLayout(uint32_t channelMask, uint32_t vertexCount, const VertexStreamMasks& streamMasks,
                 const VertexChannelFormats& formats);
  // Lays out anew and provides a block of the new size holding the old
  // values of the channels that both layouts have, for the vertices both
  // counts cover (converted where the formats differ); channels and
  // vertices that are new hold zeros (unspecified values without
  // zeroNewValues, for callers that write every value next). False when the
  // layout is too large or the block cannot be had (nothing changed then).
  bool Resize(uint32_t vertexCount, uint32_t channelMask, const VertexStreamMasks& streamMasks,
              const VertexChannelFormats& formats, bool zeroNewValues = true);
  // Frees the block; the layout stays.
  void FreeData();
  void Swap(MeshVertexData& other);

  VertexStreamMasks GetStreamMasks() const;
  VertexChannelFormats GetFormats() const;
  // Every current stream mask is a subset of the given mask of its stream.
  bool StreamsCover(const VertexStreamMasks& streamMasks) const;
  // Every present channel has exactly the given format and dimension.
  bool FormatsMatch(const VertexChannelFormats& formats) const;
  // Copies (and converts) the given channels of the first `count` vertices
  // from `source`; channels absent on either side are skipped.
  void CopyChannelsFrom(uint32_t count, uint32_t channelMask, const MeshVertexData& source);
  // Byte-swaps every 2- and 4-byte component of every channel but the
  // colour, in place.
  void SwapByteOrder();

  const VertexChannelLayout& GetLayout() const { return layout_; }
  uint32_t GetBytesPerVertex() const { return bytesPerVertex_; }
  uint8_t* GetData() { return data_; }
  const uint8_t* GetData() const { return data_; }
  uint32_t GetChannelMask() const { return channelMask_; }
  uint32_t GetVertexCount() const { return vertexCount_; }
  uint32_t GetDataSize() const { return dataSize_; }
  bool HasChannel(int32_t channel) const { return (channelMask_ & (1u << channel)) != 0; }
  // The element of vertex 0 of a channel, null when the channel is absent
  // or the block was released; and the stride of its stream.
  uint8_t* ChannelPointer(int32_t channel) {
    return const_cast<uint8_t*>(static_cast<const MeshVertexData*>(this)->ChannelPointer(channel));
  }
  const uint8_t* ChannelPointer(int32_t channel) const {
    if (data_ == nullptr || !HasChannel(channel)) return nullptr;
    const VertexChannelDesc& desc = layout_.channels[channel];
    return data_ + layout_.streams[desc.stream & 3].offset + desc.offset;
  }
  uint32_t ChannelStride(int32_t channel) const {
    return HasChannel(channel) ? layout_.streams[layout_.channels[channel].stream & 3].stride : 0;
  }
  VertexChannelFormat ChannelFormat(int32_t channel) const {
    return {layout_.channels[channel].format, layout_.channels[channel].dimension};
  }

  // What was wrong with the last read (null when it was sound); taking it
  // clears it.
  const char* TakeReadProblem() {
    const char* problem = readProblem_;
    readProblem_ = nullptr;
    return problem;
  }

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer);

 private:
  template <class TransferFunction>
  void ReadStored(TransferFunction& transfer);
  // Applies the stored descriptors and computes the layout; false (with the
  // problem recorded) when they describe no layout this program can hold.
  bool ApplyStoredLayout(uint32_t storedMask, uint32_t storedCount, const std::vector<StoredChannelSlot>& channels,
                         const std::vector<StoredStreamSlot>& streams);
  // Allocates the block for the computed data size after the stored size was
  // read; false (with the problem recorded) when they differ or no memory.
  bool PrepareStoredBlock(uint32_t storedSize);
  void FailRead(const char* problem) {
    if (readProblem_ == nullptr) readProblem_ = problem;
  }

  VertexChannelLayout layout_ = {};
  uint32_t bytesPerVertex_ = 0;
  uint8_t* data_ = nullptr;
  uint32_t channelMask_ = 0;
  uint32_t vertexCount_ = 0;
  uint32_t dataSize_ = 0;
  const char* readProblem_ = nullptr;
};

// `data` itself when its channels are in full precision (or it holds no
// block), else `scratch` filled with a full-precision copy of it.
const MeshVertexData& FullPrecisionVertices(const MeshVertexData& data, MeshVertexData& scratch);

// Copies `channelMask`'s channels of `count` vertices between two layouts
// and blocks, converting where formats or dimensions differ.
void CopyVertexChannels(uint32_t count, uint32_t channelMask, const VertexChannelLayout& sourceLayout,
                        const uint8_t* sourceBlock, const VertexChannelLayout& destinationLayout,
                        uint8_t* destinationBlock);
// Converts the first min(dimensions) components of each vertex and zeroes
// the remaining destination components: 16-bit float and signed byte to
// 32-bit float, 32-bit to 16-bit float, and between equal formats. False
// (reported) for another pair; the destination is left alone then.
bool ConvertVertexChannel(uint32_t count, uint32_t sourceFormat, const uint8_t* source, uint32_t sourceStride,
                          uint32_t sourceDimension, uint8_t* destination, uint32_t destinationStride,
                          uint32_t destinationFormat, uint32_t destinationDimension, int32_t channel);

// --- Strided element copies between packed arrays and channels ---
template <class T>
void CopyIntoChannel(uint8_t* channel, uint32_t stride, const T* values, uint32_t count) {
  if (count == 0) return;  // an empty array may come as a null pointer
  // A channel alone in its stream is one run of bytes (scripts set whole
  // vertex arrays every frame).
  if (stride == sizeof(T)) {
    std::memcpy(channel, values, sizeof(T) * count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) std::memcpy(channel + static_cast<size_t>(i) * stride, &values[i], sizeof(T));
}
template <class T>
void CopyFromChannel(const uint8_t* channel, uint32_t stride, T* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) std::memcpy(&values[i], channel + static_cast<size_t>(i) * stride, sizeof(T));
}
template <class T>
void FillChannel(uint8_t* channel, uint32_t stride, const T& value, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) std::memcpy(channel + static_cast<size_t>(i) * stride, &value, sizeof(T));
}
template <class T>
T ReadChannelElement(const uint8_t* channel, uint32_t stride, uint32_t index) {
  T value;
  std::memcpy(&value, channel + static_cast<size_t>(index) * stride, sizeof(T));
  return value;
}

// --- Transfer ---

template <class TransferFunction>
void MeshVertexData::Transfer(TransferFunction& transfer) {
  if constexpr (TransferFunction::kIsReading) {
    ReadStored(transfer);
  } else {
    std::vector<StoredChannelSlot> channels(kVertexChannelCount);
    std::vector<StoredStreamSlot> streams(kVertexStreamCount);
    for (int32_t c = 0; c < kVertexChannelCount; ++c) {
      const VertexChannelDesc& desc = layout_.channels[c];
      channels[c] = StoredChannelSlot{desc.stream, desc.offset, desc.format, desc.dimension};
    }
    for (int32_t s = 0; s < kVertexStreamCount; ++s) {
      const VertexStreamDesc& desc = layout_.streams[s];
      uint16_t reserved = 0;
      std::memcpy(&reserved, desc.reserved0, sizeof(reserved));
      streams[s] = StoredStreamSlot{desc.channelMask, desc.offset, desc.stride, desc.reserved1, reserved};
    }
    transfer.Transfer(channelMask_, kVertexChannelMaskField);
    transfer.Transfer(vertexCount_, kVertexCountField);
    transfer.Transfer(channels, kVertexChannelsField);
    transfer.Transfer(streams, kVertexStreamsField);
    uint32_t size = data_ != nullptr ? dataSize_ : 0;
    transfer.TransferRawByteCount(size, kVertexBytesField);
    transfer.TransferRawBytes(size, data_, kVertexBytesField);
  }
}

template <class TransferFunction>
void MeshVertexData::ReadStored(TransferFunction& transfer) {
  // A named read keeps what the file does not store, so the temporaries
  // start from the values in memory.
  uint32_t storedMask = channelMask_;
  uint32_t storedCount = vertexCount_;
  std::vector<StoredChannelSlot> channels(kVertexChannelCount);
  std::vector<StoredStreamSlot> streams(kVertexStreamCount);
  for (int32_t c = 0; c < kVertexChannelCount; ++c) {
    const VertexChannelDesc& desc = layout_.channels[c];
    channels[c] = StoredChannelSlot{desc.stream, desc.offset, desc.format, desc.dimension};
  }
  for (int32_t s = 0; s < kVertexStreamCount; ++s) {
    streams[s].channelMask = layout_.streams[s].channelMask;
  }
  transfer.Transfer(storedMask, kVertexChannelMaskField);
  transfer.Transfer(storedCount, kVertexCountField);
  transfer.Transfer(channels, kVertexChannelsField);
  transfer.Transfer(streams, kVertexStreamsField);
  const bool layoutSound = ApplyStoredLayout(storedMask, storedCount, channels, streams);
  uint32_t storedSize = 0;
  transfer.TransferRawByteCount(storedSize, kVertexBytesField);
  if (layoutSound && PrepareStoredBlock(storedSize)) {
    transfer.TransferRawBytes(storedSize, data_, kVertexBytesField);
  } else {
    transfer.TransferRawBytes(storedSize, nullptr, kVertexBytesField);
  }
}

}  // namespace orrery
