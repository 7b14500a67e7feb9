/*
 * Answers size questions about vertex data from small tables: component sizes, each channel's
 * default format, dimension and bytes, and the strides and stream sizes that follow. Sizes and
 * dimensions asked for outside the tables are 0.
 */
#include "render/device/VertexChannelLayout.h"

namespace orrery {

namespace {

constexpr int32_t kComponentSizes[4] = {4, 2, 1, 1};
constexpr int32_t kDefaultDimensions[kVertexChannelCount] = {3, 3, 4, 2, 2, 4};
// Bytes are the default dimension times the component size: position 3 x 4 = 12, while colour
// packs four one-byte parts into 4. A changed dimension needs its size changed here too.
constexpr int32_t kDefaultSizes[kVertexChannelCount] = {12, 12, 4, 8, 8, 16};

}  // namespace

int32_t VertexComponentSize(int32_t format) { return format >= 0 && format < 4 ? kComponentSizes[format] : 0; }

int32_t VertexChannelDefaultFormat(int32_t channel) {
  return channel == kChannelColor ? kVertexFormatColor32 : kVertexFormatFloat;
}

int32_t VertexChannelDefaultDimension(int32_t channel) {
  return channel >= 0 && channel < kVertexChannelCount ? kDefaultDimensions[channel] : 0;
}

int32_t VertexChannelDefaultSize(int32_t channel) {
  return channel >= 0 && channel < kVertexChannelCount ? kDefaultSizes[channel] : 0;
}

int32_t VertexDefaultStride(uint32_t channelMask) {
  int32_t stride = 0;
  for (int32_t channel = 0; channel < kVertexChannelCount; ++channel) {
    if ((channelMask & (1u << channel)) != 0) stride += kDefaultSizes[channel];
  }
  return stride;
}

uint32_t VertexStreamByteSize(const VertexStreamDesc& stream, uint32_t vertexCount) {
  return static_cast<uint32_t>(stream.stride) * vertexCount;
}

uint32_t GetVertexStreamSize(const VertexBufferData& data, int32_t stream) {
  if (stream < 0 || stream >= kVertexStreamCount) return 0;
  return VertexStreamByteSize(data.layout.streams[stream], data.vertexCount);
}

}  // namespace orrery
