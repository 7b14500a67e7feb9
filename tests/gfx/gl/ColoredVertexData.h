// Vertices of a position and a colour, as the devices' geometry tests draw
// them: their layout as a vertex buffer and as a batch.
#pragma once

#include <cstdint>
#include <vector>

#include "render/device/GpuVertexBuffer.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery::test {

struct ColoredVertex {
  float position[3];
  uint8_t color[4];
};

inline VertexBufferData ColoredVertexData(const std::vector<ColoredVertex>& vertices) {
  VertexBufferData data = {};
  data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
  data.layout.channels[kChannelColor] = {0, 12, kVertexFormatColor32, 4};
  data.layout.streams[0].channelMask = (1u << kChannelPosition) | (1u << kChannelColor);
  data.layout.streams[0].offset = 0;
  data.layout.streams[0].stride = sizeof(ColoredVertex);
  data.data = reinterpret_cast<const uint8_t*>(vertices.data());
  data.dataSize = static_cast<uint32_t>(vertices.size() * sizeof(ColoredVertex));
  data.vertexCount = static_cast<uint32_t>(vertices.size());
  return data;
}

inline VertexBatchLayout PositionAndColor() {
  VertexBatchLayout layout;
  layout.Bind(kChannelPosition, kBatchSlotPosition);
  layout.Bind(kChannelColor, kBatchSlotColor);
  return layout;
}

}  // namespace orrery::test
