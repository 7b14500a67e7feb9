// Index and vertex helpers of draw merging (also used by the command
// worker of the queued device).
#pragma once

#include <cstdint>

namespace orrery {

struct VertexBufferData;
struct IndexBufferData;

// Appends n indices to buffer[*count...]. For a strip with indices already in
// the buffer, first a copy of the last index and the first new index (two
// degenerate triangles join the strips); for a strip with odd n, the last
// index once more so the next strip starts with the same winding. Returns
// the new count (also stored in *count).
int32_t AppendStripIndices16(uint16_t* buffer, int32_t* count, const uint16_t* indices, int32_t n, bool strip);

// Whether each of the n indices lies in [first, end) (first >= 0).
bool IndicesInRange16(const uint16_t* indices, int32_t n, int32_t first, int64_t end);

// Writes the n source indices plus (verticesSoFar - firstVertex) to out. For
// a strip that joins earlier indices (joinPrevious: indices were written
// before out, so out[-1] is one of them) the previous last index and the
// first new index come first; for a strip with odd n the last index is
// repeated. Returns the number of indices written. The caller keeps every
// rebased index below 65,536.
int32_t AppendRebasedIndices16(uint16_t* out, const uint16_t* source, int32_t n, int32_t firstVertex,
                               int32_t verticesSoFar, bool strip, bool joinPrevious);

// Gathers the channels of the mask from the mesh's layout and hands them with
// the matrix to the mesh vertex-transform routine. Returns vertexCount.
int32_t TransformMergedVertices(void* out, const VertexBufferData& mesh, const float matrix[16], int32_t firstVertex,
                                int32_t vertexCount, uint32_t channelMask);

// The most indices one append may add beyond its n: the joining pair and the
// odd-strip repeat.
inline constexpr int32_t kStripJoinOverhead = 3;

// Where a vertex merge writes: vertices in the merge layout (the channels of
// the mask in order, each in its default format, `stride` bytes a vertex)
// and 16-bit indices that count from the merge's first vertex.
struct MergeWriteTarget {
  uint8_t* vertexWrite = nullptr;
  uint16_t* indexWrite = nullptr;
  int32_t vertexCapacity = 0;
  int32_t indexCapacity = 0;
  int32_t verticesWritten = 0;
  int32_t indicesWritten = 0;
  int32_t stride = 0;
  uint32_t channelMask = 0;
  bool strip = false;
};

// Checks one mesh range against its mesh, its index buffer and the target's
// room, then appends its indices (rebased) and its vertices (transformed by
// `world`) and advances the target. Returns the vertices written; -1 with
// one error when the range is refused (the target is unchanged).
int32_t AppendMeshRangeToMerge(MergeWriteTarget& target, const VertexBufferData& mesh, const float world[16],
                               int32_t firstVertex, int32_t vertexCount, const IndexBufferData& indexBuffer,
                               int32_t byteOffset, int32_t indexCount);

// Appends vertices already in the target's layout and indices that count
// from the first of them (each below vertexCount): indices rebased to the
// vertices written before, and a strip joined to earlier indices. Returns
// the vertices written; -1 with one error when refused (target unchanged).
int32_t AppendMergedRangeToMerge(MergeWriteTarget& target, const uint8_t* vertices, int32_t vertexCount,
                                 const uint16_t* indices, int32_t indexCount);

}  // namespace orrery
