#include "render/device/MergeIndexHelpers.h"

#include <cstring>

#include "render/device/MeshDeviceServices.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery {

int32_t AppendStripIndices16(uint16_t* buffer, int32_t* count, const uint16_t* indices, int32_t n, bool strip) {
  int32_t position = *count;
  if (n <= 0) return position;
  if (strip && position > 0) {
    buffer[position] = buffer[position - 1];
    buffer[position + 1] = indices[0];
    position += 2;
  }
  std::memcpy(buffer + position, indices, static_cast<size_t>(n) * sizeof(uint16_t));
  position += n;
  if (strip && (n & 1) != 0) {
    buffer[position] = buffer[position - 1];
    ++position;
  }
  *count = position;
  return position;
}

bool IndicesInRange16(const uint16_t* indices, int32_t n, int32_t first, int64_t end) {
  if (n <= 0) return true;
  if (first < 0 || end <= first) return false;
  // An index is at most 65,535: a range starting beyond that holds none,
  // one ending beyond it has no upper limit.
  if (first > 0xFFFF) return false;
  const auto low = static_cast<uint16_t>(first);
  const uint32_t high = end > 0x10000 ? 0x10000u : static_cast<uint32_t>(end);
  // Eight at a time in the lanes of a vector: an index is outside when
  // index - first (modulo 2^16) is at least end - first.
  using IndexLanes = uint16_t __attribute__((vector_size(16)));
  using LaneMask = int16_t __attribute__((vector_size(16)));
  const uint32_t span = high - low;  // 1..65536
  int32_t i = 0;
  if (span <= 0xFFFF) {
    const auto spanLane = static_cast<uint16_t>(span);
    const IndexLanes lows = {low, low, low, low, low, low, low, low};
    const IndexLanes spans = {spanLane, spanLane, spanLane, spanLane, spanLane, spanLane, spanLane, spanLane};
    LaneMask outside = {};
    for (; i + 8 <= n; i += 8) {
      IndexLanes lanes;
      std::memcpy(&lanes, indices + i, sizeof(lanes));
      outside |= (lanes - lows) >= spans;
    }
    for (int32_t lane = 0; lane < 8; ++lane) {
      if (outside[lane] != 0) return false;
    }
  }
  for (; i < n; ++i) {
    if (indices[i] < low || indices[i] >= high) return false;
  }
  return true;
}

int32_t AppendRebasedIndices16(uint16_t* out, const uint16_t* source, int32_t n, int32_t firstVertex,
                               int32_t verticesSoFar, bool strip, bool joinPrevious) {
  if (n <= 0) return 0;
  const int32_t offset = verticesSoFar - firstVertex;
  int32_t written = 0;
  // Earlier ranges may have written vertices but no indices: only indices
  // already written can be joined to.
  if (strip && joinPrevious) {
    out[0] = out[-1];
    out[1] = static_cast<uint16_t>(source[0] + offset);
    written = 2;
  }
  // Eight indices at a time in the lanes of a vector, then two per 32-bit
  // word while a whole pair remains; each lane adds the offset modulo 2^16,
  // as the single index does; nothing is written past the n indices.
  int32_t i = 0;
  if (offset == 0) {
    std::memcpy(out + written, source, static_cast<size_t>(n) * sizeof(uint16_t));
    i = n;
  }
  using IndexLanes = uint16_t __attribute__((vector_size(16)));
  const auto laneOffset = static_cast<uint16_t>(offset);
  const IndexLanes add = {laneOffset, laneOffset, laneOffset, laneOffset,
                          laneOffset, laneOffset, laneOffset, laneOffset};
  for (; i + 8 <= n; i += 8) {
    IndexLanes lanes;
    std::memcpy(&lanes, source + i, sizeof(lanes));
    lanes += add;
    std::memcpy(out + written + i, &lanes, sizeof(lanes));
  }
  for (; i + 1 < n; i += 2) {
    uint32_t pair;
    std::memcpy(&pair, source + i, sizeof(pair));
    const uint32_t low = static_cast<uint16_t>((pair & 0xFFFFu) + static_cast<uint32_t>(offset));
    const uint32_t high = static_cast<uint16_t>((pair >> 16) + static_cast<uint32_t>(offset));
    pair = low | (high << 16);
    std::memcpy(out + written + i, &pair, sizeof(pair));
  }
  if (i < n) out[written + i] = static_cast<uint16_t>(source[i] + offset);
  written += n;
  if (strip && (n & 1) != 0) {
    out[written] = out[written - 1];
    ++written;
  }
  return written;
}

int32_t TransformMergedVertices(void* out, const VertexBufferData& mesh, const float matrix[16], int32_t firstVertex,
                                int32_t vertexCount, uint32_t channelMask) {
  MergedVertexSource source;
  std::memset(&source, 0, sizeof(source));
  source.channelMask = channelMask;
  bool nonDefaultFormat = false;
  for (int32_t channel = 0; channel < kVertexChannelCount; ++channel) {
    if ((channelMask & (1u << channel)) == 0) continue;
    const VertexChannelDesc& desc = mesh.layout.channels[channel];
    const VertexStreamDesc& stream = mesh.layout.streams[desc.stream & 3];
    if (mesh.data != nullptr) {
      source.channelData[channel] = mesh.data + stream.offset +
                                    static_cast<size_t>(stream.stride) * static_cast<uint32_t>(firstVertex) +
                                    desc.offset;
    }
    source.channelStride[channel] = stream.stride;
    if (desc.dimension != 0 && desc.format != VertexChannelDefaultFormat(channel)) nonDefaultFormat = true;
  }
  GetMeshDeviceServices().transformVertices(source, out, mesh, matrix, vertexCount, nonDefaultFormat);
  return vertexCount;
}

}  // namespace orrery
