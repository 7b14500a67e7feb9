// The decisions of the Direct3D 11 device's draws that need no Direct3D:
// topology tables, primitive counts for the statistics, the ring placement
// of the dynamic buffers, and the limits of the shared index buffers.
// Values of topologies are Direct3D's D3D11_PRIMITIVE_TOPOLOGY numbers.
#pragma once

#include <cstdint>

namespace orrery::d3d11 {

// The device's topology indices.
inline constexpr int32_t kTopologyTriangles = 0;
inline constexpr int32_t kTopologyTriangleStrip = 1;
inline constexpr int32_t kTopologyQuads = 2;
inline constexpr int32_t kTopologyLines = 3;
inline constexpr int32_t kTopologyLineStrip = 4;
inline constexpr int32_t kTopologyPoints = 5;
inline constexpr int32_t kTopologyCount = 6;

// Direct3D's values.
inline constexpr uint32_t kApiPointList = 1;
inline constexpr uint32_t kApiLineList = 2;
inline constexpr uint32_t kApiLineStrip = 3;
inline constexpr uint32_t kApiTriangleList = 4;
inline constexpr uint32_t kApiTriangleStrip = 5;
inline constexpr uint32_t kApiPatchList1 = 33;  // n control points: 32 + n

// Without tessellation: quads arrive converted into triangle lists.
inline constexpr uint32_t kPlainTopologies[kTopologyCount] = {
    kApiTriangleList, kApiTriangleStrip, kApiTriangleList, kApiLineList, kApiLineStrip, kApiPointList};
// With a hull or domain program: one patch per primitive; strips are
// converted into triangle lists from the CPU copy and drawn with index 0,
// line strips cannot be drawn (0).
inline constexpr uint32_t kPatchTopologies[kTopologyCount] = {32 + 3, 0, 32 + 4, 32 + 2, 0, 32 + 1};

// The value for an index (0: cannot be drawn; the draw is skipped).
uint32_t ApiTopologyFor(int32_t topology, bool tessellating);

// Primitives counted for the statistics: triangles n/3, strip n-2, quads
// n/4 x 2, lines n/2, line strip n-1, points n; 0 otherwise.
int32_t PrimitiveCountFor(int32_t topology, int32_t vertexCount);

// The shared dynamic index buffer: at least 32,768 bytes, at most 64,000
// indices per request.
inline constexpr int32_t kSharedIndexLeastBytes = 32768;
inline constexpr int32_t kSharedIndexMostPerRequest = 64000;
// Indices a request writes (capped), and how many of them a draw of the
// topology may use: whole primitives only, so a capped request never draws
// a primitive cut in two.
int32_t SharedIndexRequestCount(int32_t wanted);
int32_t WholePrimitiveIndexCount(int32_t topology, int32_t count);

// Where a ring write of `bytes` goes in a buffer of `capacity`: the offset
// rounded up to `stride` (1 for byte rings), and whether the buffer is
// mapped with discard (from 0) or no-overwrite.
struct RingPlacement {
  uint32_t offset = 0;
  bool discard = false;
};
RingPlacement PlaceInRing(uint32_t offset, uint32_t bytes, uint32_t capacity, uint32_t stride);

// Dynamic chunks: the vertex count of an open without one, the capacity a
// buffer grows to.
inline constexpr int32_t kChunkDefaultVertexCount = 8;
inline constexpr uint32_t kDynamicVertexBytes = 1048576;
inline constexpr uint32_t kDynamicIndexBytes = 65536;
uint32_t GrownVertexCapacity(uint32_t capacity, uint32_t bytes);       // 2 x bytes when below
uint32_t GrownIndexCapacity(uint32_t capacity, uint32_t indexCount);  // 4 x count when below 2 x count

// The quad index buffer: 16,380 quads of six indices; quad q (a = 4q)
// gives (a+1, a+2, a) and (a+2, a+3, a). A chunk of more quads is drawn in
// parts of at most this many.
inline constexpr int32_t kQuadIndexBufferQuads = 16380;
void WriteQuadIndexBuffer(uint16_t* out);  // kQuadIndexBufferQuads x 6 indices

// The missing-channel buffer (bytes of 0xFF bound with stride 4): at least
// 262,144 bytes, and large enough for every vertex of the mesh.
inline constexpr uint32_t kMissingChannelLeastBytes = 262144;
uint32_t MissingChannelBytesFor(uint32_t vertexCount);

// Recorded primitives: 124-byte vertices in a 1,015,808-byte ring; a flush
// before a vertex once more than 8,187 are recorded at a primitive
// boundary (3 vertices in mode 0, 4 in the others).
inline constexpr uint32_t kRecordedVertexBytes = 124;
inline constexpr uint32_t kRecordedRingBytes = 1015808;
inline constexpr int32_t kRecordedFlushAbove = 8187;
bool RecordedFlushDue(int32_t recorded, int32_t mode);

}  // namespace orrery::d3d11
