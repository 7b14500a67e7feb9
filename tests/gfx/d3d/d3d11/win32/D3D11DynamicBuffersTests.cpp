// Geometry written every frame on the Direct3D 11 device, seen through the
// recording wrappers and read back from the back buffer: dynamic chunks in
// their ring (no-overwrite appends, discard wraps, growth), each chunk kind
// with its draw and statistics, the quad index buffer and chunks longer
// than it, the shared dynamic index buffer (quad meshes converted, caller
// index lists, requests beyond 64,000 indices, a strip drawn as a list
// while a hull stage is bound), ranges outside a mesh refused, stream
// mapping, and draws without vertex data.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/d3d/d3d11/win32/D3D11DynamicBuffers.h"
#include "gfx/d3d/d3d11/win32/D3D11GeometryBed.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11BufferReads.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery::gfx_test::d3d11_dynamic_buffers_tests {
namespace {

// The vertex as the dynamic buffer lays it out for kPositionColour: no layout is passed to
// GetChunk, only the channel mask, so this struct has to match the default formats and their
// order.
struct ChunkVertex {
  float x, y, z;
  uint8_t rgba[4];
};
static_assert(sizeof(ChunkVertex) == 16, "position and colour in their default formats");
constexpr uint32_t kPositionColour = 1u << kChannelPosition | 1u << kChannelColor;
constexpr uint32_t kRed = test::Rgba(255, 0, 0), kGreen = test::Rgba(0, 255, 0), kBlue = test::Rgba(0, 0, 255);

// Splits a packed colour into bytes, red from the lowest, which is the same packing Pixel returns;
// a test can therefore compare a pixel directly with the constant it drew. The depth is fixed at
// 0.5.
ChunkVertex At(float x, float y, uint32_t rgba) {
  return ChunkVertex{x, y, 0.5f,
                     {static_cast<uint8_t>(rgba), static_cast<uint8_t>(rgba >> 8), static_cast<uint8_t>(rgba >> 16),
                      static_cast<uint8_t>(rgba >> 24)}};
}
// The whole target as a quad (bottom left, bottom right, top right, top
// left) and as a strip (bottom left, bottom right, top left, top right).
std::vector<ChunkVertex> Quad(uint32_t rgba) {
  return {At(-1, -1, rgba), At(1, -1, rgba), At(1, 1, rgba), At(-1, 1, rgba)};
}
// The order differs from Quad because a strip's second triangle reuses vertices 1 and 2: these
// must be the ends of the diagonal for the two triangles to fill the target.
std::vector<ChunkVertex> Strip(uint32_t rgba) {
  return {At(-1, -1, rgba), At(1, -1, rgba), At(-1, 1, rgba), At(1, 1, rgba)};
}

class D3D11DynamicBuffers : public test::D3D11GeometryBed {
 protected:
  D3D11DynamicBuffers() : D3D11GeometryBed(true) {}
  void SetUp() override {
    D3D11GeometryBed::SetUp();
    SetPrograms();
    // Quad lists its corners counter-clockwise on screen, which Direct3D treats as a back face by
    // default, so culling is turned off to let the full-target shapes show.
    const RasterStateDesc noCulling{0, 0.0f, 0.0f};
    device_->SetRasterState(device_->CreateRasterState(&noCulling));
    // Counting is switched on after the reset, so each test starts from zero with its own draws
    // being collected.
    device_->GetFrameStats().Reset();
    device_->GetFrameStats().collecting = 1;
  }
  // The device hands out the general type; the tests need the Direct3D 11 one to look at ring
  // offsets and capacities.
  D3D11DynamicVertexBuffer& Dynamic() { return *static_cast<D3D11DynamicVertexBuffer*>(device_->GetDynamicVertexBuffer()); }
  // Writes the vertices and indices as one chunk of the kind (the counts
  // given to the open may be larger) and draws it.
  bool DrawChunk(int32_t kind, const std::vector<ChunkVertex>& vertices, const std::vector<uint16_t>& indices,
                 int32_t openVertices = -1, int32_t openIndices = -1) {
    void* out = nullptr;
    uint16_t* outIndices = nullptr;
    // A negative count means the chunk is opened for just what is written. Counts given explicitly
    // must be at least the sizes of the vectors, since the copies below use the vector sizes.
    const int32_t v = openVertices >= 0 ? openVertices : static_cast<int32_t>(vertices.size());
    const int32_t i = openIndices >= 0 ? openIndices : static_cast<int32_t>(indices.size());
    if (!Dynamic().GetChunk(kPositionColour, v, i, kind, &out, &outIndices)) return false;
    if (!vertices.empty()) std::memcpy(out, vertices.data(), vertices.size() * sizeof(ChunkVertex));
    // Chunk kinds drawn without caller indices may leave this pointer null, so the copy depends on
    // it.
    if (outIndices != nullptr && !indices.empty()) std::memcpy(outIndices, indices.data(), indices.size() * 2);
    // Releasing with the counts really written, not the ones opened, decides what is drawn and how
    // far the ring moves on.
    Dynamic().ReleaseChunk(static_cast<int32_t>(vertices.size()), static_cast<int32_t>(indices.size()));
    Dynamic().DrawChunk(VertexBatchLayout());
    return true;
  }
  // Makes a static mesh with the same vertex format as the chunks. topologyMask matters beyond the
  // draw: meshes flagged as quads or strips keep a CPU copy of their indices, which the
  // conversions to triangle lists read from.
  GpuVertexBuffer* Mesh(const std::vector<ChunkVertex>& vertices, const std::vector<uint16_t>& indices,
                        uint32_t topologyMask) {
    VertexBufferData data{};
    data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
    data.layout.channels[kChannelColor] = {0, 12, kVertexFormatColor32, 4};
    data.layout.streams[0].channelMask = kPositionColour;
    data.layout.streams[0].stride = sizeof(ChunkVertex);
    data.data = reinterpret_cast<const uint8_t*>(vertices.data());
    data.dataSize = static_cast<uint32_t>(vertices.size() * sizeof(ChunkVertex));
    data.vertexCount = static_cast<uint32_t>(vertices.size());
    GpuVertexBuffer* mesh = device_->CreateVertexBuffer();
    mesh->UpdateVertexData(data);
    mesh->UpdateIndexData(IndexBufferData{indices.data(), static_cast<int32_t>(indices.size()), topologyMask});
    meshes_.push_back(mesh);
    return mesh;
  }
  void TearDown() override {
    // The meshes are deleted through the device, so this has to happen before the bed takes the
    // device down.
    for (GpuVertexBuffer* mesh : meshes_) device_->DeleteVertexBuffer(mesh);
    D3D11GeometryBed::TearDown();
  }
  // Reads from the start of the shared index buffer, so it shows the request that last began at
  // offset 0, not one appended later. If the buffer holds fewer bytes than asked for, the result
  // stays all zeros.
  std::vector<uint16_t> SharedIndexBytes(size_t count) {
    const D3D11RuntimeState& state = GetD3D11RuntimeState();
    const std::vector<uint8_t> bytes =
        test::ReadBufferBytes(state.device, state.context, device_->DynamicGeometry().shared.buffer);
    std::vector<uint16_t> indices(count);
    if (bytes.size() >= count * 2) std::memcpy(indices.data(), bytes.data(), count * 2);
    return indices;
  }
  std::vector<GpuVertexBuffer*> meshes_;
};

TEST_F(D3D11DynamicBuffers, ChunksAppendWithNoOverwriteAndTheChunkThatNoLongerFitsDiscards) {
  // 64 vertices of 16 bytes: 1,024 chunks fill the 1,048,576 bytes.
  std::vector<ChunkVertex> vertices(64, At(0, 0, kRed));
  script_.calls.clear();
  for (int32_t chunk = 0; chunk < 1025; ++chunk) ASSERT_TRUE(DrawChunk(kDynamicTriangleStrip, vertices, {}));
  EXPECT_EQ(Dynamic().VertexCapacity(), 1048576u);
  // The first chunk finds no earlier contents to keep and discards, the next 1,023 append behind
  // it, and the 1,025th no longer fits and discards again.
  std::vector<std::string> maps(1, "Map(discard)");
  maps.insert(maps.end(), 1023, "Map(no-overwrite)");
  maps.push_back("Map(discard)");
  EXPECT_EQ(Calls({"Map"}), maps);
  const std::vector<std::string> draws = Calls({"Draw"});
  ASSERT_EQ(draws.size(), 1025u);
  EXPECT_EQ(draws[1], "Draw(64,64)");
  // Chunk 1,023 begins at vertex 1,023 x 64 = 65,472, the last place in the ring; the next one
  // starts over at vertex 0.
  EXPECT_EQ(draws[1023], "Draw(64,65472)");
  EXPECT_EQ(draws[1024], "Draw(64,0)");
}

TEST_F(D3D11DynamicBuffers, CapacitiesGrowToTwiceTheBytesAndFourTimesTheIndexCount) {
  std::vector<ChunkVertex> vertices(100000, At(0, 0, kRed));
  std::vector<uint16_t> indices(40000, 0);
  ASSERT_TRUE(DrawChunk(kDynamicIndexedTriangles, vertices, indices));
  // 100,000 vertices of 16 bytes are 1,600,000 bytes, doubled to 3,200,000. The index capacity is
  // counted in indices, not bytes: 40,000 x 4 = 160,000.
  EXPECT_EQ(Dynamic().VertexCapacity(), 3200000u);
  EXPECT_EQ(Dynamic().IndexCapacity(), 160000u);
  // A smaller chunk keeps the grown buffers and goes behind the first.
  ASSERT_TRUE(DrawChunk(kDynamicIndexedTriangles, std::vector<ChunkVertex>(10, At(0, 0, kRed)),
                        std::vector<uint16_t>(30, 0)));
  EXPECT_EQ(Dynamic().VertexCapacity(), 3200000u);
  EXPECT_EQ(Dynamic().FirstVertex(), 100000u);
  EXPECT_EQ(Dynamic().FirstIndex(), 40000u);
  // The start vertex is passed as the base vertex, so the chunk's indices stay relative to its own
  // first vertex. They have to, as 100,000 does not fit a 16-bit index.
  EXPECT_EQ(Calls({"DrawIndexed"}).back(), "DrawIndexed(30,40000,100000)");
}

TEST_F(D3D11DynamicBuffers, AChunkOpenedWithoutAVertexCountHoldsEight) {
  void* out = nullptr;
  // A vertex count of 0 is not an error here: the chunk gets room for eight vertices. The index
  // pointer may be null because a plain strip has no indices.
  ASSERT_TRUE(Dynamic().GetChunk(kPositionColour, 0, 0, kDynamicTriangleStrip, &out, nullptr));
  std::vector<ChunkVertex> vertices(8, At(0, 0, kRed));
  std::memcpy(out, vertices.data(), 8 * sizeof(ChunkVertex));
  Dynamic().ReleaseChunk(8, 0);
  EXPECT_EQ(Dynamic().GetVertexCount(), 8);
  // The ring moves on by the eight released vertices, 128 bytes.
  EXPECT_EQ(Dynamic().VertexOffset(), 8u * 16u);
}

TEST_F(D3D11DynamicBuffers, ACountBeyondWhatTheChunkHeldIsCutToIt) {
  void* out = nullptr;
  uint16_t* indices = nullptr;
  ASSERT_TRUE(Dynamic().GetChunk(kPositionColour, 4, 6, kDynamicIndexedTriangles, &out, &indices));
  // Far more than the chunk was opened for. The release cuts both counts to 4 and 6, so a draw
  // could not read past the chunk, and the ring moves by 4 x 16 = 64 bytes rather than 64,000.
  Dynamic().ReleaseChunk(4000, 6000);
  EXPECT_EQ(Dynamic().GetVertexCount(), 4);
  EXPECT_EQ(Dynamic().GetIndexCount(), 6);
  EXPECT_EQ(Dynamic().VertexOffset(), 4u * 16u);
}

// The counts are the ones given to the release; every case opens its chunk with room for 4
// vertices and 6 indices.
struct EmptyCase {
  const char* name;
  int32_t kind;
  int32_t vertices;
  int32_t indices;
};
class D3D11EmptyChunks : public D3D11DynamicBuffers, public ::testing::WithParamInterface<EmptyCase> {};
TEST_P(D3D11EmptyChunks, DrawNothing) {
  const EmptyCase& c = GetParam();
  script_.calls.clear();
  void* out = nullptr;
  uint16_t* indices = nullptr;
  ASSERT_TRUE(Dynamic().GetChunk(kPositionColour, 4, 6, c.kind, &out, &indices));
  Dynamic().ReleaseChunk(c.vertices, c.indices);
  Dynamic().DrawChunk(VertexBatchLayout());
  // An indexed kind needs both vertices and indices, the others only vertices. If one is missing,
  // the draw makes no call and is not counted.
  EXPECT_TRUE(Calls({"Draw", "DrawIndexed"}).empty());
  EXPECT_EQ(device_->GetFrameStats().counters.drawCalls, 0);
  // The ring offset stays at 0 even in the cases that release 4 vertices without indices, so an
  // empty chunk uses up no space.
  EXPECT_EQ(Dynamic().VertexOffset(), 0u);
}
INSTANTIATE_TEST_SUITE_P(Kinds, D3D11EmptyChunks,
                         ::testing::Values(EmptyCase{"StripWithoutVertices", kDynamicTriangleStrip, 0, 0},
                                           EmptyCase{"QuadsWithoutVertices", kDynamicQuads, 0, 0},
                                           EmptyCase{"IndexedTrianglesWithoutIndices", kDynamicIndexedTriangles, 4, 0},
                                           EmptyCase{"IndexedStripWithoutIndices", kDynamicIndexedTriangleStrip, 4, 0},
                                           EmptyCase{"IndexedTrianglesWithoutVertices", kDynamicIndexedTriangles, 0,
                                                     6}),
                         [](const ::testing::TestParamInfo<EmptyCase>& info) { return info.param.name; });

// One chunk kind with the calls and the primitive count it must produce. The vertices come from a
// function so that the test itself chooses the colour.
struct KindCase {
  const char* name;
  int32_t kind;
  std::vector<ChunkVertex> (*vertices)(uint32_t);
  std::vector<uint16_t> indices;
  std::vector<std::string> calls;
  int32_t primitives;
};
// The second quad collapses to the centre of the target. It adds to the counts, 8 vertices and 4
// triangles, without changing a pixel, which shows that each group of four vertices becomes a quad
// of its own.
std::vector<ChunkVertex> TwoQuads(uint32_t rgba) {
  std::vector<ChunkVertex> vertices = Quad(rgba);
  for (int32_t i = 0; i < 4; ++i) vertices.push_back(At(0.0f, 0.0f, rgba));
  return vertices;
}
class D3D11ChunkKinds : public D3D11DynamicBuffers, public ::testing::WithParamInterface<KindCase> {};
TEST_P(D3D11ChunkKinds, DrawWithTheirCallAndCountTheirPrimitives) {
  const KindCase& c = GetParam();
  ClearFrame();
  script_.calls.clear();
  ASSERT_TRUE(DrawChunk(c.kind, c.vertices(kGreen), c.indices));
  device_->EndFrame();
  EXPECT_EQ(Calls({"IASetPrimitiveTopology", "Draw", "DrawIndexed"}), c.calls);
  const DeviceDrawCounters& counters = device_->GetFrameStats().counters;
  EXPECT_EQ(counters.drawCalls, 1);
  EXPECT_EQ(counters.primitives, c.primitives);
  EXPECT_EQ(counters.vertices, static_cast<int32_t>(c.vertices(kGreen).size()));
  // The centre and two opposite corners. For the quad these corners lie on either side of its
  // diagonal, so both of its triangles must have been drawn.
  EXPECT_EQ(Pixel(48, 32), kGreen);
  EXPECT_EQ(Pixel(2, 2), kGreen);
  EXPECT_EQ(Pixel(93, 61), kGreen);
  EXPECT_TRUE(Lines().empty()) << Lines()[0];
}
// Topology 4 is a triangle list, 5 a strip. Quads count two primitives each and draw six indices
// each, so eight vertices give 12 indices. A strip counts its length minus two: the indexed one
// has five indices and counts 3, though its last triangle (2, 3, 3) has no area.
INSTANTIATE_TEST_SUITE_P(
    Kinds, D3D11ChunkKinds,
    ::testing::Values(KindCase{"IndexedTriangles", kDynamicIndexedTriangles, &Quad, {0, 1, 2, 0, 2, 3},
                               {"IASetPrimitiveTopology(4)", "DrawIndexed(6,0,0)"}, 2},
                      KindCase{"Strip", kDynamicTriangleStrip, &Strip, {}, {"IASetPrimitiveTopology(5)", "Draw(4,0)"}, 2},
                      KindCase{"Quads", kDynamicQuads, &TwoQuads, {}, {"IASetPrimitiveTopology(4)", "DrawIndexed(12,0,0)"},
                               4},
                      KindCase{"IndexedStrip", kDynamicIndexedTriangleStrip, &Strip, {0, 1, 2, 3, 3},
                               {"IASetPrimitiveTopology(5)", "DrawIndexed(5,0,0)"}, 3}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

TEST_F(D3D11DynamicBuffers, TheQuadIndexBufferIsMadeOnFirstUseWithTwoTrianglesPerQuad) {
  ASSERT_TRUE(DrawChunk(kDynamicTriangleStrip, Strip(kRed), {}));
  // A chunk of another kind must not create the buffer; only the first quad chunk does.
  EXPECT_FALSE(Dynamic().HasQuadIndexBuffer());
  ASSERT_TRUE(DrawChunk(kDynamicQuads, Quad(kRed), {}));
  ASSERT_TRUE(Dynamic().HasQuadIndexBuffer());
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  const std::vector<uint8_t> bytes = test::ReadBufferBytes(state.device, state.context, Dynamic().QuadIndexBuffer());
  // 196,560 bytes are 98,280 indices of 2 bytes, or 16,380 quads of six.
  ASSERT_EQ(bytes.size(), 196560u);
  std::vector<uint16_t> indices(bytes.size() / 2);
  std::memcpy(indices.data(), bytes.data(), bytes.size());
  // The triangles (1, 2, 0) and (2, 3, 0) are rotations of (0, 1, 2) and (0, 2, 3), so the winding
  // is that of the quad. The last quad starts at vertex 16,379 x 4 = 65,516 and ends at 65,519,
  // still within 16 bits.
  EXPECT_EQ(std::vector<uint16_t>(indices.begin(), indices.begin() + 6), (std::vector<uint16_t>{1, 2, 0, 2, 3, 0}));
  EXPECT_EQ(std::vector<uint16_t>(indices.end() - 6, indices.end()),
            (std::vector<uint16_t>{65517, 65518, 65516, 65518, 65519, 65516}));
}

TEST_F(D3D11DynamicBuffers, AChunkOfMoreQuadsThanTheQuadIndexBufferHoldsIsDrawnInParts) {
  // 16,381 quads: all but the last collapse to a point; the last covers
  // the target.
  std::vector<ChunkVertex> vertices(16380 * 4, At(0.0f, 0.0f, kRed));
  for (const ChunkVertex& vertex : Quad(kBlue)) vertices.push_back(vertex);
  ClearFrame();
  script_.calls.clear();
  ASSERT_TRUE(DrawChunk(kDynamicQuads, vertices, {}));
  device_->EndFrame();
  // The first part uses the whole quad index buffer, 16,380 x 6 = 98,280 indices. The second reads
  // the same buffer from its start again with the base vertex moved to 16,380 x 4 = 65,520, since
  // higher vertices are out of reach of the stored indices.
  EXPECT_EQ(Calls({"DrawIndexed"}), (std::vector<std::string>{"DrawIndexed(98280,0,0)", "DrawIndexed(6,0,65520)"}));
  // Only the last quad is blue and has any area, so this pixel proves that the second part was
  // drawn from the right vertices.
  EXPECT_EQ(Pixel(48, 32), kBlue);
  EXPECT_EQ(device_->GetFrameStats().counters.primitives, 16381 * 2);
}

TEST_F(D3D11DynamicBuffers, AQuadMeshIsDrawnAsTwoTrianglesPerQuadFromTheSharedIndexBuffer) {
  // The quad flag makes the mesh keep its four indices on the CPU; Direct3D 11 has no quad
  // topology, so they are rewritten as a list when drawn.
  GpuVertexBuffer* mesh = Mesh(Quad(kGreen), {0, 1, 2, 3}, 1u << kTopologyQuads);
  ClearFrame();
  script_.calls.clear();
  mesh->DrawIndexed(VertexBatchLayout(), 0, 4, kTopologyQuads, 0, 4);
  device_->EndFrame();
  // The converted indices are written first, then the shared buffer is bound in place of the
  // mesh's own. 57 is the DXGI format of 16-bit indices, and 4 the triangle list.
  EXPECT_EQ(Calls({"Map", "IASetIndexBuffer", "IASetPrimitiveTopology", "DrawIndexed"}),
            (std::vector<std::string>{"Map(discard)", "IASetIndexBuffer(object,57,0)", "IASetPrimitiveTopology(4)",
                                      "DrawIndexed(6,0,0)"}));
  // Each quad a, b, c, d becomes a, b, c and a, c, d: four indices in, six out.
  EXPECT_EQ(SharedIndexBytes(6), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(device_->DynamicGeometry().shared.capacity, 32768u);
  EXPECT_EQ(Pixel(2, 2), kGreen);
  EXPECT_EQ(Pixel(93, 61), kGreen);
  EXPECT_EQ(device_->GetFrameStats().counters.primitives, 2);
}

TEST_F(D3D11DynamicBuffers, AQuadDrawOfAMeshThatKeptNoCopyOfItsIndicesIsSkippedWithOneLine) {
  // Indices flagged as triangles keep no CPU copy to convert from.
  GpuVertexBuffer* mesh = Mesh(Quad(kGreen), {0, 1, 2, 3}, 1u << kTopologyTriangles);
  EXPECT_TRUE(static_cast<D3D11VertexBuffer*>(mesh)->CpuIndices().empty());
  script_.calls.clear();
  mesh->DrawIndexed(VertexBatchLayout(), 0, 4, kTopologyQuads, 0, 4);
  // Without the copy there is nothing to convert, so the draw stops before the shared buffer is
  // mapped and leaves one line in the log.
  EXPECT_TRUE(Calls({"DrawIndexed", "Map"}).empty());
  EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(D3D11DynamicBuffers, SharedIndexRequestsAppendWithNoOverwriteAndTheOneThatNoLongerFitsDiscards) {
  GpuVertexBuffer* mesh = Mesh({At(-1, -1, kRed), At(0, 1, kRed), At(1, -1, kRed)}, {0, 1, 2}, 1u << kTopologyTriangles);
  const uint16_t indices[3] = {0, 1, 2};
  script_.calls.clear();
  // Six bytes each: 5,461 fit the 32,768 bytes.
  for (int32_t draw = 0; draw < 5463; ++draw)
    mesh->DrawCustomIndexed(VertexBatchLayout(), indices, 3, kTopologyTriangles, 0, 3, 3);
  std::vector<std::string> maps(1, "Map(discard)");
  // 32,768 / 6 leaves 5,461 whole requests: one discard and 5,460 appends. The 5,462nd would pass
  // the end and discards, and the 5,463rd appends behind it.
  maps.insert(maps.end(), 5460, "Map(no-overwrite)");
  maps.push_back("Map(discard)");
  maps.push_back("Map(no-overwrite)");
  EXPECT_EQ(Calls({"Map"}), maps);
  const std::vector<std::string> draws = Calls({"DrawIndexed"});
  ASSERT_EQ(draws.size(), 5463u);
  // The 5,461st request starts at index 5,460 x 3 = 16,380. After the discard the start goes back
  // to 0 and then on to 3, while the base vertex remains 0 throughout.
  EXPECT_EQ(draws[5460], "DrawIndexed(3,16380,0)");
  EXPECT_EQ(draws[5461], "DrawIndexed(3,0,0)");
  EXPECT_EQ(draws[5462], "DrawIndexed(3,3,0)");
}

// One topology with a caller index list too long for the shared buffer, and the draw call that
// should be left of it.
struct LimitCase {
  const char* name;
  PrimitiveTopology topology;
  int32_t count;
  int32_t period;  // indices repeat 0 .. period - 1
  std::string draw;
};
class D3D11SharedIndexLimit : public D3D11DynamicBuffers, public ::testing::WithParamInterface<LimitCase> {};
TEST_P(D3D11SharedIndexLimit, DrawsOnlyTheWholePrimitivesOfTheFirst64000Indices) {
  const LimitCase& c = GetParam();
  GpuVertexBuffer* mesh = Mesh(Quad(kRed), {0, 1, 2}, 1u << kTopologyTriangles);
  std::vector<uint16_t> indices(static_cast<size_t>(c.count));
  // Repeating a short period keeps every index within the mesh's four vertices, so only the length
  // of the list can cause the line expected below.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint16_t>(i % static_cast<size_t>(c.period));
  script_.calls.clear();
  // The draw is made twice: each must be cut in the same way and start at index 0, but the log
  // gets one line for both.
  for (int32_t draw = 0; draw < 2; ++draw)
    mesh->DrawCustomIndexed(VertexBatchLayout(), indices.data(), c.count, c.topology, 0, 4, 4);
  EXPECT_EQ(Calls({"DrawIndexed"}), (std::vector<std::string>{c.draw, c.draw}));
  EXPECT_EQ(Lines().size(), 1u);
}
// The cut falls on whole primitives: 21,333 triangles are 63,999 indices, and 32,000 lines are
// exactly 64,000. For quads the limit applies to the converted list, 10,666 x 6 = 63,996. A strip
// may end at any index, so it uses the full 64,000.
INSTANTIATE_TEST_SUITE_P(
    Topologies, D3D11SharedIndexLimit,
    ::testing::Values(LimitCase{"Triangles", kTopologyTriangles, 70000, 3, "DrawIndexed(63999,0,0)"},
                      LimitCase{"Lines", kTopologyLines, 70001, 2, "DrawIndexed(64000,0,0)"},
                      // 17,500 quads would be 105,000 indices: 10,666 whole quads fit.
                      LimitCase{"Quads", kTopologyQuads, 70000, 4, "DrawIndexed(63996,0,0)"},
                      LimitCase{"Strip", kTopologyTriangleStrip, 70000, 4, "DrawIndexed(64000,0,0)"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST_F(D3D11DynamicBuffers, AStripMeshWhileAHullStageIsBoundIsDrawnAsATriangleListFromItsCpuCopy) {
  GpuVertexBuffer* mesh = Mesh(Strip(kRed), {0, 1, 2, 3}, 1u << kTopologyTriangleStrip);
  // The stage is marked bound (Wine's compiler makes no hull programs):
  // a failed program object holds the slot and binds no shader.
  auto* hull = static_cast<D3D11Program*>(CreateD3D11Program(kGpuProgramHull, LabeledString(std::string_view("hs_5_0 "), kLabelString)));
  ASSERT_NE(hull, nullptr);
  programs_.push_back(hull);
  // Written straight into the draw state, because only the occupied slot matters here: the draw
  // path asks whether a hull stage is set, and no hull shader has to run.
  device_->ProgramDrawState().programs[kGpuProgramHull] = hull;
  ASSERT_TRUE(device_->IsCapabilityEnabled(kGpuProgramHull));
  // Empties the log so that nothing from making the program is left in it before the draw.
  Lines().clear();
  script_.calls.clear();
  mesh->DrawIndexed(VertexBatchLayout(), 0, 4, kTopologyTriangleStrip, 0, 4);
  // The slot is emptied before the expectations, so a failing one cannot leave the hull program in
  // the draw state for the teardown.
  device_->ProgramDrawState().programs[kGpuProgramHull] = nullptr;
  // 35 is Direct3D's patch list with three control points. A hull stage takes patches rather than
  // strips, so the strip 0, 1, 2, 3 becomes two separate triangles of three indices each.
  EXPECT_EQ(Calls({"IASetIndexBuffer", "IASetPrimitiveTopology", "DrawIndexed"}),
            (std::vector<std::string>{"IASetIndexBuffer(object,57,0)", "IASetPrimitiveTopology(35)",
                                      "DrawIndexed(6,0,0)"}));
  // Odd triangles have their first two indices swapped.
  EXPECT_EQ(SharedIndexBytes(6), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
}

TEST_F(D3D11DynamicBuffers, CallerIndicesBeyondTheMeshAreRefusedWithOneLine) {
  GpuVertexBuffer* mesh = Mesh({At(-1, -1, kRed), At(0, 1, kRed), At(1, -1, kRed)}, {0, 1, 2}, 1u << kTopologyTriangles);
  // Only the last index is out of range, as the mesh has vertices 0 to 2, while the vertex range
  // passed to the draw is valid. The refusal therefore has to come from looking at the indices
  // themselves, and it comes before the shared buffer is mapped.
  const uint16_t indices[3] = {0, 1, 3};
  script_.calls.clear();
  mesh->DrawCustomIndexed(VertexBatchLayout(), indices, 3, kTopologyTriangles, 0, 3, 3);
  EXPECT_TRUE(Calls({"DrawIndexed", "Map"}).empty());
  EXPECT_EQ(Lines().size(), 1u);
}

// The vertex range that a draw claims its indices stay in; the index range is valid in all of the
// cases.
struct VertexRangeCase {
  const char* name;
  int32_t firstVertex;
  int32_t vertexCount;
};
class D3D11VertexRanges : public D3D11DynamicBuffers, public ::testing::WithParamInterface<VertexRangeCase> {};
TEST_P(D3D11VertexRanges, OutsideTheMeshAreRefusedWithOneLine) {
  GpuVertexBuffer* mesh = Mesh({At(-1, -1, kRed), At(0, 1, kRed), At(1, -1, kRed)}, {0, 1, 2}, 1u << kTopologyTriangles);
  script_.calls.clear();
  mesh->DrawIndexed(VertexBatchLayout(), 0, 3, kTopologyTriangles, GetParam().firstVertex, GetParam().vertexCount);
  EXPECT_TRUE(Calls({"DrawIndexed"}).empty());
  EXPECT_EQ(Lines().size(), 1u);
}
// The mesh has three vertices, so 0 + 4 and 3 + 1 both pass the end by one. INT_MAX + 3 does not
// fit an int, so the check has to hold without relying on that sum, and negative values must be
// refused before they are treated as unsigned.
INSTANTIATE_TEST_SUITE_P(Cases, D3D11VertexRanges,
                         ::testing::Values(VertexRangeCase{"NegativeFirst", -1, 3},
                                           VertexRangeCase{"CountPastTheEnd", 0, 4},
                                           VertexRangeCase{"FirstPastTheEnd", 3, 1},
                                           VertexRangeCase{"NegativeCount", 0, -1},
                                           VertexRangeCase{"HugeFirst", INT_MAX, 3}),
                         [](const ::testing::TestParamInfo<VertexRangeCase>& info) { return info.param.name; });

TEST_F(D3D11DynamicBuffers, AMappedStreamIsWrittenThroughItsStagingTwinAndDrawnOnUnmap) {
  GpuVertexBuffer* mesh = Mesh(Quad(kRed), {0, 1, 2, 0, 2, 3}, 1u << kTopologyTriangles);
  VertexStreamMapping mapping{};
  script_.calls.clear();
  ASSERT_TRUE(mesh->MapStream(mapping, 0));
  // The mesh has no stream 1, so mapping it fails. The same mapping object is passed on purpose:
  // the checks that follow show it still describes stream 0.
  EXPECT_FALSE(mesh->MapStream(mapping, 1));
  ASSERT_NE(mapping.data, nullptr);
  EXPECT_EQ(mapping.stride, 16u);
  EXPECT_EQ(mapping.vertexCount, 4u);
  EXPECT_EQ(mapping.channelMask, kPositionColour);
  const std::vector<ChunkVertex> blue = Quad(kBlue);
  std::memcpy(mapping.data, blue.data(), blue.size() * sizeof(ChunkVertex));
  // The new vertices reach the buffer that is drawn from only through the copy made here; until
  // then they are just in the staging buffer.
  mesh->UnmapStream(0);
  // One write map and one copy of the whole resource; the stream check on index 1 adds no call.
  EXPECT_EQ(Calls({"Map", "CopyResource"}), (std::vector<std::string>{"Map(write)", "CopyResource"}));
  ClearFrame();
  mesh->DrawIndexed(VertexBatchLayout(), 0, 6, kTopologyTriangles, 0, 4);
  device_->EndFrame();
  EXPECT_EQ(Pixel(48, 32), kBlue);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_dynamic_buffers_tests

namespace orrery::gfx_test::d3d11_dynamic_buffers_tests {
namespace {

// A triangle over the whole target made from the vertex id alone.
constexpr const char* kVertexIdText =
    "float4 main(uint id : SV_VertexID) : SV_Position {\n"
    "  float x = -1.0 + 4.0 * (id % 2); float y = -1.0 + 4.0 * (id / 2);\n"
    "  return float4(x, y, 0.5, 1); }\n";
constexpr const char* kOrangeText = "float4 main(float4 position : SV_Position) : SV_Target { return float4(1, 0.5, 0, 1); }\n";
// Green 0.5 x 255 is 127.5, stored as 128.
constexpr uint32_t kOrange = test::Rgba(255, 128, 0);

class D3D11DrawsWithoutVertexData : public D3D11DynamicBuffers {
 protected:
  void SetUp() override {
    D3D11DynamicBuffers::SetUp();
    // For ids 0, 1 and 2 the shader gives (-1, -1), (3, -1) and (-1, 3), a triangle large enough
    // to cover the whole target without any vertex buffer.
    idVertex_ = MakeProgram(kGpuProgramVertex, kVertexIdText, "vs_4_0");
    orange_ = MakeProgram(kGpuProgramFragment, kOrangeText, "ps_4_0");
    ASSERT_NE(idVertex_, nullptr);
    ASSERT_NE(orange_, nullptr);
    // Replaces the pair set by the base SetUp, whose vertex program needs a position stream.
    SetPrograms(idVertex_, orange_);
  }
  D3D11Program* idVertex_ = nullptr;
  D3D11Program* orange_ = nullptr;
};

// An instance count and the one call it should lead to.
struct InstanceCase {
  const char* name;
  int32_t instances;
  std::string draw;
};
class D3D11InstanceCounts : public D3D11DrawsWithoutVertexData, public ::testing::WithParamInterface<InstanceCase> {};
TEST_P(D3D11InstanceCounts, BelowTwoDrawOtherwiseDrawInstancedAndNeitherIsCounted) {
  // A mesh draw first leaves a stream and a layout bound.
  SetPrograms();
  // The red mesh is only there to leave a stream and an input layout bound, so that the next draw
  // has something to unbind.
  GpuVertexBuffer* mesh = Mesh(Quad(kRed), {0, 1, 2}, 1u << kTopologyTriangles);
  mesh->DrawIndexed(VertexBatchLayout(), 0, 3, kTopologyTriangles, 0, 4);
  SetPrograms(idVertex_, orange_);
  // Clears the count of the mesh draw; without this the zeros expected below would not hold.
  device_->GetFrameStats().ResetCounters();
  ClearFrame();
  script_.calls.clear();
  device_->DrawWithoutVertexData(kTopologyTriangles, 3, GetParam().instances);
  device_->EndFrame();
  // The stream and the layout are both set to null before the draw. A count of 0 or 1 uses plain
  // Draw, so asking for no instances still draws once; from 2 on it is DrawInstanced with the
  // count as its second argument.
  EXPECT_EQ(Calls({"IASetVertexBuffers", "IASetInputLayout", "Draw", "DrawInstanced"}),
            (std::vector<std::string>{"IASetVertexBuffers(0,null,0)", "IASetInputLayout(null)", GetParam().draw}));
  EXPECT_EQ(device_->GetFrameStats().counters.drawCalls, 0);
  EXPECT_EQ(device_->GetFrameStats().counters.vertices, 0);
  EXPECT_EQ(Pixel(48, 32), kOrange);
  EXPECT_EQ(Pixel(2, 2), kOrange);
}
INSTANTIATE_TEST_SUITE_P(Counts, D3D11InstanceCounts,
                         ::testing::Values(InstanceCase{"None", 0, "Draw(3,0)"}, InstanceCase{"One", 1, "Draw(3,0)"},
                                           InstanceCase{"Two", 2, "DrawInstanced(3,2,0,0)"},
                                           InstanceCase{"Five", 5, "DrawInstanced(3,5,0,0)"}),
                         [](const ::testing::TestParamInfo<InstanceCase>& info) { return info.param.name; });

// A topology number and the calls it should lead to; an empty list means that nothing reaches the
// context.
struct TopologyCase {
  const char* name;
  int32_t topology;
  std::vector<std::string> calls;
};
class D3D11DrawTopologies : public D3D11DrawsWithoutVertexData, public ::testing::WithParamInterface<TopologyCase> {};
TEST_P(D3D11DrawTopologies, SetTheTableValueOrDrawNothing) {
  script_.calls.clear();
  device_->DrawWithoutVertexData(GetParam().topology, 4, 1);
  EXPECT_EQ(Calls({"IASetPrimitiveTopology", "Draw"}), GetParam().calls);
}
// The numbers are Direct3D's own topology values. Quads share the triangle list value, and their
// four vertices are passed on as they are, since this path has no indices to convert. 6 is beyond
// the table, so neither a topology nor a draw is issued.
INSTANTIATE_TEST_SUITE_P(
    Topologies, D3D11DrawTopologies,
    ::testing::Values(TopologyCase{"Triangles", kTopologyTriangles, {"IASetPrimitiveTopology(4)", "Draw(4,0)"}},
                      TopologyCase{"Strip", kTopologyTriangleStrip, {"IASetPrimitiveTopology(5)", "Draw(4,0)"}},
                      TopologyCase{"Quads", kTopologyQuads, {"IASetPrimitiveTopology(4)", "Draw(4,0)"}},
                      TopologyCase{"Lines", kTopologyLines, {"IASetPrimitiveTopology(2)", "Draw(4,0)"}},
                      TopologyCase{"LineStrip", kTopologyLineStrip, {"IASetPrimitiveTopology(3)", "Draw(4,0)"}},
                      TopologyCase{"Points", kTopologyPoints, {"IASetPrimitiveTopology(1)", "Draw(4,0)"}},
                      TopologyCase{"OutsideTheTable", 6, {}}),
    [](const ::testing::TestParamInfo<TopologyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_dynamic_buffers_tests
