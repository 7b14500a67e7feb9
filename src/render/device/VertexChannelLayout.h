// How vertex data is described to a device: six channels packed into up to
// four streams, and the default vertex format of geometry built each frame.
//
// These records and the abstract buffers of GpuVertexBuffer.h sit beside the
// device interface (not with the vertex-buffer implementations in
// shader/vertex/) because the shared device base draws through them.
#pragma once

#include <cstdint>

namespace orrery {

// Channel indices; bit i of a channel mask stands for channel i.
enum VertexChannel : int32_t {
  kChannelPosition = 0,
  kChannelNormal = 1,
  kChannelColor = 2,
  kChannelTexCoord0 = 3,
  kChannelTexCoord1 = 4,
  kChannelTangent = 5,
};
inline constexpr int32_t kVertexChannelCount = 6;
inline constexpr int32_t kVertexStreamCount = 4;

// Vertex format codes.
inline constexpr uint8_t kVertexFormatFloat = 0;
inline constexpr uint8_t kVertexFormatHalf = 1;
inline constexpr uint8_t kVertexFormatColor32 = 2;  // four normalised bytes
inline constexpr uint8_t kVertexFormatByte = 3;

struct VertexChannelDesc {
  uint8_t stream;
  uint8_t offset;
  uint8_t format;
  uint8_t dimension;  // 0 = channel absent
};

struct VertexStreamDesc {
  uint32_t channelMask;  // 0 = the stream holds no channel
  uint32_t offset;       // multiple of 16
  uint8_t reserved0[2];
  uint8_t stride;
  uint8_t reserved1;
};

struct VertexChannelLayout {
  VertexChannelDesc channels[kVertexChannelCount];
  VertexStreamDesc streams[kVertexStreamCount];
};

// What a mesh pushes into its device buffer.
struct VertexBufferData {
  VertexChannelLayout layout;
  const uint8_t* data;  // may be null
  uint32_t dataSize;
  uint32_t vertexCount;
};

struct IndexBufferData {
  const uint16_t* indices;
  int32_t indexCount;
  uint32_t topologyMask;  // bit t: some sub-mesh uses topology t
};

// Write access to one mapped stream.
struct VertexStreamMapping {
  uint8_t* data;
  uint32_t channelMask;
  uint32_t stride;
  uint32_t vertexCount;
};

// Per-stream mode.
inline constexpr uint8_t kStreamStatic = 0;
inline constexpr uint8_t kStreamMappable = 1;
inline constexpr uint8_t kStreamDynamic = 2;

// Byte size of one component per format code (4, 2, 1, 1); 0 for unknown
// codes.
int32_t VertexComponentSize(int32_t format);
// The default format: every channel float except the colour (format 2).
int32_t VertexChannelDefaultFormat(int32_t channel);
// Default component counts 3, 3, 4, 2, 2, 4.
int32_t VertexChannelDefaultDimension(int32_t channel);
// Default byte sizes 12, 12, 4, 8, 8, 16; 0 outside 0-5.
int32_t VertexChannelDefaultSize(int32_t channel);
// Sum of the default sizes of the channels 0-5 present in the mask.
int32_t VertexDefaultStride(uint32_t channelMask);

// Stride of a stream times the vertex count.
uint32_t GetVertexStreamSize(const VertexBufferData& data, int32_t stream);
uint32_t VertexStreamByteSize(const VertexStreamDesc& stream, uint32_t vertexCount);

}  // namespace orrery
