/*
 * Merges the indices and vertices of several ranges into one chunk with 16-bit indices.
 * AppendMeshRangeToMerge takes a piece of a mesh and has its vertices transformed, while
 * AppendMergedRangeToMerge copies vertices that already have the target's stride. Both make all
 * their checks before the first write, so a refused range returns -1 and leaves the target as it
 * was. After writing, they advance the target's pointers and counts, which fix where the next
 * range goes and by how much its indices are shifted.
 */
#include "render/device/MergeIndexHelpers.h"

#include <cstring>

#include "core/log/Log.h"
#include "render/device/MeshDeviceServices.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery {

// Joins strips by repeating the last old index and the first new one, which yields only degenerate
// triangles between them. Appending 0 1 2 and then 4 5 6 7 gives 0 1 2 2 2 4 4 5 6 7. Capacity is
// not checked: the buffer needs room for up to n + 3 more indices.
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
  // An even length makes the next strip start at an even position, so its winding is kept.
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
  // With first 10 and end 14 the span is 4: index 13 gives 3 and is inside, 14 gives 4 and is
  // outside, and 9 wraps to 65,535 and is outside as well.
  const uint32_t span = high - low;  // 1..65536
  int32_t i = 0;
  // A span of 65,536 does not fit a lane; the plain loop below then tests all the indices.
  if (span <= 0xFFFF) {
    const auto spanLane = static_cast<uint16_t>(span);
    const IndexLanes lows = {low, low, low, low, low, low, low, low};
    const IndexLanes spans = {spanLane, spanLane, spanLane, spanLane, spanLane, spanLane, spanLane, spanLane};
    // A comparison sets all bits of a lane that fails, so the results can be gathered with OR and
    // looked at once after the loop.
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

// Shifts indices from the mesh's numbering to the chunk's and returns how many were written, at
// most n + 3. When joining, `out` must point just behind indices already written, because out[-1]
// is read.
int32_t AppendRebasedIndices16(uint16_t* out, const uint16_t* source, int32_t n, int32_t firstVertex,
                               int32_t verticesSoFar, bool strip, bool joinPrevious) {
  if (n <= 0) return 0;
  // May be negative: with firstVertex 100 and 40 vertices so far it is -60, and index 103 becomes
  // 43.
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
    // Everything is copied, so the three loops and tails below find nothing left to do.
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
    // The halves are added separately, so a carry out of the low index cannot spill into the high
    // one.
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

// Finds where each requested channel of the first vertex lies and leaves the transformation to the
// device services. Channels outside the mask keep the null pointer and zero stride of the memset.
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
      // With stream offset 0, stride 32, first vertex 10 and channel offset 12, the channel starts
      // at byte 332.
      source.channelData[channel] = mesh.data + stream.offset +
                                    static_cast<size_t>(stream.stride) * static_cast<uint32_t>(firstVertex) +
                                    desc.offset;
    }
    source.channelStride[channel] = stream.stride;
    // A channel of dimension 0 does not count, whatever format it names.
    if (desc.dimension != 0 && desc.format != VertexChannelDefaultFormat(channel)) nonDefaultFormat = true;
  }
  GetMeshDeviceServices().transformVertices(source, out, mesh, matrix, vertexCount, nonDefaultFormat);
  return vertexCount;
}

int32_t AppendMeshRangeToMerge(MergeWriteTarget& target, const VertexBufferData& mesh, const float world[16],
                               int32_t firstVertex, int32_t vertexCount, const IndexBufferData& indexBuffer,
                               int32_t byteOffset, int32_t indexCount) {
  if (indexBuffer.indices == nullptr) return -1;
  // Computed in 64 bits, since offset plus twice the count could overflow 32 bits.
  const int64_t sourceEnd = static_cast<int64_t>(byteOffset) + static_cast<int64_t>(indexCount) * 2;
  if (indexCount < 0 || vertexCount < 0 || byteOffset < 0 || (byteOffset & 1) != 0 ||
      sourceEnd > static_cast<int64_t>(indexBuffer.indexCount) * 2) {
    ORRERY_ERROR("Merged mesh range lies outside its index buffer; mesh skipped");
    return -1;
  }
  // The vertex range must lie in the mesh, every index inside the range, and
  // every rebased index must fit 16 bits.
  const int64_t vertexEnd = static_cast<int64_t>(firstVertex) + vertexCount;
  // A total of exactly 65,536 vertices is allowed, as the highest index is then 65,535.
  if (firstVertex < 0 || vertexEnd > static_cast<int64_t>(mesh.vertexCount) ||
      static_cast<int64_t>(target.verticesWritten) + vertexCount > 65536) {
    ORRERY_ERROR("Merged mesh vertex range lies outside its mesh or beyond 16-bit indices; mesh skipped");
    return -1;
  }
  const uint16_t* rangeIndices = indexBuffer.indices + byteOffset / 2;
  if (!IndicesInRange16(rangeIndices, indexCount, firstVertex, vertexEnd)) {
    ORRERY_ERROR("Merged mesh index lies outside its vertex range; mesh skipped");
    return -1;
  }
  const bool joinPrevious = target.strip && target.indicesWritten > 0;
  // Must match what AppendRebasedIndices16 writes: two joining indices and one to pad an odd
  // strip. Five indices joined to an earlier strip need eight.
  int32_t indicesNeeded = indexCount;
  if (joinPrevious && indexCount > 0) indicesNeeded += 2;
  if (target.strip && (indexCount & 1) != 0) indicesNeeded += 1;
  if (target.verticesWritten + vertexCount > target.vertexCapacity ||
      target.indicesWritten + indicesNeeded > target.indexCapacity || target.indexWrite == nullptr ||
      target.vertexWrite == nullptr) {
    ORRERY_ERROR("Vertex merge exceeds its mapped chunk; mesh skipped");
    return -1;
  }
  // The indices are rebased by verticesWritten, so that count may only advance after this call.
  const int32_t indices = AppendRebasedIndices16(target.indexWrite, rangeIndices, indexCount, firstVertex,
                                                 target.verticesWritten, target.strip, joinPrevious);
  const int32_t vertices =
      TransformMergedVertices(target.vertexWrite, mesh, world, firstVertex, vertexCount, target.channelMask);
  target.indexWrite += indices;
  target.indicesWritten += indices;
  target.vertexWrite += static_cast<size_t>(vertices) * static_cast<size_t>(target.stride);
  target.verticesWritten += vertices;
  return vertices;
}

// The indices of the range count from 0 at its own first vertex, so rebasing just adds the
// vertices already in the target.
int32_t AppendMergedRangeToMerge(MergeWriteTarget& target, const uint8_t* vertices, int32_t vertexCount,
                                 const uint16_t* indices, int32_t indexCount) {
  if (vertexCount < 0 || indexCount < 0 || (vertexCount > 0 && vertices == nullptr) ||
      (indexCount > 0 && indices == nullptr)) {
    ORRERY_ERROR("Merged vertices without their data; range skipped");
    return -1;
  }
  if (static_cast<int64_t>(target.verticesWritten) + vertexCount > 65536 ||
      !IndicesInRange16(indices, indexCount, 0, vertexCount)) {
    ORRERY_ERROR("Merged vertex index lies outside its range or beyond 16-bit indices; range skipped");
    return -1;
  }
  const bool join = target.strip && target.indicesWritten > 0 && indexCount > 0;
  // Only the joining pair is added and an odd count is not padded; strip ranges written by
  // AppendRebasedIndices16 are even already.
  const int32_t indicesNeeded = indexCount + (join ? 2 : 0);
  if (target.verticesWritten + vertexCount > target.vertexCapacity ||
      target.indicesWritten + indicesNeeded > target.indexCapacity || target.indexWrite == nullptr ||
      target.vertexWrite == nullptr) {
    ORRERY_ERROR("Vertex merge exceeds its mapped chunk; range skipped");
    return -1;
  }
  uint16_t* out = target.indexWrite;
  // 65,536 would wrap to 0 here, but the checks above then admit only a range with no vertices and
  // no indices.
  const uint16_t offset = static_cast<uint16_t>(target.verticesWritten);
  if (join) {
    out[0] = out[-1];
    out[1] = static_cast<uint16_t>(indices[0] + offset);
    out += 2;
  }
  if (offset == 0) {
    if (indexCount > 0) std::memcpy(out, indices, static_cast<size_t>(indexCount) * sizeof(uint16_t));
  } else {
    for (int32_t i = 0; i < indexCount; ++i) out[i] = static_cast<uint16_t>(indices[i] + offset);
  }
  const size_t bytes = static_cast<size_t>(vertexCount) * static_cast<size_t>(target.stride);
  // An empty range may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (bytes != 0) std::memcpy(target.vertexWrite, vertices, bytes);
  target.indexWrite += indicesNeeded;
  target.indicesWritten += indicesNeeded;
  target.vertexWrite += bytes;
  target.verticesWritten += vertexCount;
  return vertexCount;
}

}  // namespace orrery
