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

namespace orrery::d3d11 {

// Input elements. Formats are DXGI_FORMAT numbers.
inline constexpr uint32_t kDxgiUnknown = 0;
inline constexpr uint32_t kDxgiR32G32B32A32Float = 2;
inline constexpr uint32_t kDxgiR32G32B32Float = 6;
inline constexpr uint32_t kDxgiR16G16B16A16Float = 10;
inline constexpr uint32_t kDxgiR32G32Float = 16;
inline constexpr uint32_t kDxgiR8G8B8A8Unorm = 28;
inline constexpr uint32_t kDxgiR16G16Float = 34;
inline constexpr uint32_t kDxgiR32Float = 41;

// The element a channel becomes: semantic name and index of the template
// (position, normal, colour, two texture-coordinate sets, tangent), its
// stream, offset and format.
struct InputElement {
  const char* semantic;
  uint32_t semanticIndex;
  uint32_t format;
  uint32_t slot;
  uint32_t offset;
};
struct ChannelTemplate {
  const char* semantic;
  uint32_t semanticIndex;
  uint32_t defaultFormat;  // an absent channel keeps this element at offset 0
};
inline constexpr ChannelTemplate kChannelTemplates[6] = {
    {"POSITION", 0, kDxgiR32G32B32Float}, {"NORMAL", 0, kDxgiR32G32B32Float},    {"COLOR", 0, kDxgiR8G8B8A8Unorm},
    {"TEXCOORD", 0, kDxgiR32G32Float},    {"TEXCOORD", 1, kDxgiR32G32Float},      {"TANGENT", 0, kDxgiR32G32B32A32Float}};

// The format of a channel record: float 1-4, half 2 and 4, the four-byte
// colour; anything else unknown.
uint32_t InputFormatFor(uint8_t componentType, uint8_t componentCount);

// The six elements of a channel layout (records {stream, offset, type,
// count}; count 0: absent).
struct ChannelRecord {
  uint8_t stream, offset, type, count;
};
void BuildInputElements(const ChannelRecord records[6], InputElement out[6]);

// The recorded vertex (124 bytes: position, normal, colour, eight
// texture-coordinate sets of three floats): twelve elements on stream 0;
// recording has no tangents, so the twelfth, for programs that read one,
// reads the position's bytes (as an absent mesh channel reads offset 0).
inline constexpr InputElement kRecordedVertexElements[12] = {
    {"POSITION", 0, kDxgiR32G32B32Float, 0, 0}, {"NORMAL", 0, kDxgiR32G32B32Float, 0, 12},
    {"COLOR", 0, kDxgiR8G8B8A8Unorm, 0, 24},    {"TEXCOORD", 0, kDxgiR32G32B32Float, 0, 28},
    {"TEXCOORD", 1, kDxgiR32G32B32Float, 0, 40}, {"TEXCOORD", 2, kDxgiR32G32B32Float, 0, 52},
    {"TEXCOORD", 3, kDxgiR32G32B32Float, 0, 64}, {"TEXCOORD", 4, kDxgiR32G32B32Float, 0, 76},
    {"TEXCOORD", 5, kDxgiR32G32B32Float, 0, 88}, {"TEXCOORD", 6, kDxgiR32G32B32Float, 0, 100},
    {"TEXCOORD", 7, kDxgiR32G32B32Float, 0, 112}, {"TANGENT", 0, kDxgiR32G32B32A32Float, 0, 0}};

}  // namespace orrery::d3d11
