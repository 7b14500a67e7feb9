// The Direct3D 9 device's vertex buffers, declarations, shared index and
// colour buffers, per-frame geometry and draws: the buffers and draws the
// recording wrapper sees, the declarations the live device holds, the
// statistics, and a reset that Wine accepts with every default-pool buffer
// in use before it.
#include <cstring>

#include "gfx/d3d/d3d9/win32/D3D9DeviceFixture.h"
#include "gfx/d3d/d3d9/win32/D3D9VertexBuffers.h"
#include "gfx/d3d/d3d9/win32/DeviceStateReads.h"
#include "render/device/DeviceFrameStats.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/VertexBatchLayout.h"

namespace {

// Uploads small meshes to a Direct3D 9 device and checks the effect by comparing text: the global
// gDevice keeps the device's calls as strings such as "SetStreamSource(0,vb,0,12)". A typical test
// builds a mesh with MakeMesh, uploads vertices and then indices, skips the calls made so far,
// draws between BeginFrame and EndFrame, and compares the calls added since. Failures are staged
// by queueing results in gDevice before the call that should meet them. Refusals are read from
// gLogLines, which tests clear first when they count lines. Expected sizes and offsets are worked
// out from the strides, so a changed layout or capacity changes the numbers here too.
constexpr int32_t kPoolDefault = 0;
constexpr int32_t kPoolManaged = 1;
constexpr uint32_t kUsageWriteOnly = 8;
// 520 is 0x208, Direct3D's dynamic flag 0x200 together with the write-only flag 8. The recorded
// calls print usages in decimal, so the constants are kept the same way.
constexpr uint32_t kUsageDynamicWriteOnly = 520;

std::string CreateVertexBufferCall(uint32_t bytes, uint32_t usage, int32_t pool) {
  return "CreateVertexBuffer(" + std::to_string(bytes) + "," + std::to_string(usage) + "," + std::to_string(pool) + ")";
}
std::string CreateIndexBufferCall(uint32_t bytes, uint32_t usage, int32_t pool) {
  return "CreateIndexBuffer(" + std::to_string(bytes) + "," + std::to_string(usage) + "," + std::to_string(pool) + ")";
}

// A mesh of positions (stream 0) and, when asked, colours (stream 1).
struct TestMesh {
  // Owns the memory that data.data points into. Moving a TestMesh keeps that pointer good, because
  // a moved vector hands over its storage; a copy's data would still point into the original's
  // bytes.
  std::vector<uint8_t> bytes;
  VertexBufferData data{};
};
// Lays the streams one after the other in a single block: 12-byte positions first, then 4-byte
// colours if wanted. Four vertices with colours give 48 bytes of positions and 16 of colours, 64
// in all; the colour bytes stay zero.
TestMesh MakeMesh(uint32_t vertices, bool colours) {
  TestMesh mesh;
  VertexChannelLayout& layout = mesh.data.layout;
  std::memset(&layout, 0, sizeof(layout));
  layout.channels[kChannelPosition] = VertexChannelDesc{0, 0, kVertexFormatFloat, 3};
  layout.streams[0].channelMask = 1u << kChannelPosition;
  layout.streams[0].offset = 0;
  layout.streams[0].stride = 12;
  // Rounds the position block up to a multiple of 16, so the colour stream starts on a 16-byte
  // boundary. Five vertices need 60 bytes and get 64; four need exactly 48 and get no padding.
  const uint32_t positionBytes = (vertices * 12 + 15) / 16 * 16;
  uint32_t total = positionBytes;
  if (colours) {
    layout.channels[kChannelColor] = VertexChannelDesc{1, 0, kVertexFormatColor32, 4};
    layout.streams[1].channelMask = 1u << kChannelColor;
    layout.streams[1].offset = positionBytes;
    layout.streams[1].stride = 4;
    total += vertices * 4;
  }
  mesh.bytes.assign(total, 0);
  for (uint32_t v = 0; v < vertices; ++v) {
    // Vertices 0 to 3 are the corners (0,0), (1,0), (0,1) and (1,1) of a unit square, and larger
    // meshes repeat them. The index arrays below rely on this order.
    const float position[3] = {static_cast<float>(v % 2), static_cast<float>(v / 2 % 2), 0.0f};
    std::memcpy(mesh.bytes.data() + v * 12, position, sizeof(position));
  }
  // Taken only after assign has sized the vector, since a later reallocation would leave the
  // pointer dangling.
  mesh.data.data = mesh.bytes.data();
  mesh.data.dataSize = total;
  mesh.data.vertexCount = vertices;
  return mesh;
}

VertexBatchLayout PositionsOnly() {
  VertexBatchLayout layout;
  layout.Bind(kChannelPosition, kBatchSlotPosition);
  return layout;
}
VertexBatchLayout PositionsAndColour() {
  VertexBatchLayout layout = PositionsOnly();
  layout.Bind(kChannelColor, kBatchSlotColor);
  return layout;
}

class D3D9VertexBuffers : public D3D9Device {
 protected:
  void SetUp() override {
    D3D9Device::SetUp();
    ASSERT_NE(Create(), nullptr);
    // Set after Create, so the calls made while the device was being created do not show up in a
    // test's first NewCalls.
    mark_ = gDevice.calls.size();
  }
  void TearDown() override {
    // The deletion goes through device_, so it has to come before the base class's TearDown.
    for (GpuVertexBuffer* buffer : buffers_) device_->DeleteVertexBuffer(buffer);
    buffers_.clear();
    D3D9Device::TearDown();
  }
  GpuVertexBuffer* NewBuffer() {
    // The fixture keeps the buffer and deletes it in TearDown, so a test must not delete it
    // itself.
    GpuVertexBuffer* buffer = device_->CreateVertexBuffer();
    buffers_.push_back(buffer);
    return buffer;
  }
  // Returns the calls since the last mark that bear one of the names, then moves the mark to the
  // end. Calls of other names in that span are consumed as well and cannot be asked for later, so
  // names whose order matters belong in one request. An empty list serves to skip whatever has
  // been recorded so far.
  std::vector<std::string> NewCalls(const std::vector<std::string>& names) {
    std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(mark_), gDevice.calls.end());
    mark_ = gDevice.calls.size();
    return CallsAmong(calls, names);
  }
  std::vector<GpuVertexBuffer*> buffers_;
  size_t mark_ = 0;
};

// The same quad twice, its corners in order round the square, hence 3 before 2. Tests pass a count
// of 4 for one quad or 8 for two.
const uint16_t kQuadIndices[8] = {0, 1, 3, 2, 0, 1, 3, 2};
// Two triangles that share the edge from vertex 1 to vertex 2 and together cover the square.
const uint16_t kTriangleIndices[6] = {0, 1, 2, 2, 1, 3};

}  // namespace

TEST_F(D3D9VertexBuffers, StaticStreamsAreManagedDynamicStreamsDefaultPoolAndIndicesWriteOnlyButForQuads) {
  GpuVertexBuffer* buffer = NewBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(device_->CountRegisteredVertexBuffers(), 1);
  // The mode is chosen before the first upload, because that upload creates the stream's buffer
  // and with it the pool and usage.
  buffer->SetStreamMode(1, kStreamDynamic);
  const TestMesh mesh = MakeMesh(4, true);
  buffer->UpdateVertexData(mesh.data);
  const IndexBufferData triangles{kTriangleIndices, 6, 1u << kTopologyTriangles};
  buffer->UpdateIndexData(triangles);
  // Stream 0 takes 4 positions of 12 bytes, stream 1 takes 4 colours of 4 bytes, and the 6 indices
  // take 2 bytes each: 48, 16 and 12.
  EXPECT_EQ(NewCalls({"CreateVertexBuffer", "CreateIndexBuffer"}),
            (std::vector<std::string>{CreateVertexBufferCall(48, kUsageWriteOnly, kPoolManaged),
                                      CreateVertexBufferCall(16, kUsageDynamicWriteOnly, kPoolDefault),
                                      CreateIndexBufferCall(12, kUsageWriteOnly, kPoolManaged)}));
  // The same sizes again reuse the buffers.
  buffer->UpdateVertexData(mesh.data);
  buffer->UpdateIndexData(triangles);
  EXPECT_TRUE(NewCalls({"CreateVertexBuffer", "CreateIndexBuffer"}).empty());
  // Quad meshes are read back: their index buffer is not write-only.
  const IndexBufferData quads{kQuadIndices, 8, 1u << kTopologyQuads};
  buffer->UpdateIndexData(quads);
  EXPECT_EQ(NewCalls({"CreateIndexBuffer"}), (std::vector<std::string>{CreateIndexBufferCall(16, 0, kPoolManaged)}));
  // The reset notification drops the dynamic stream only.
  device_->FinishRendering();
  // The per-stream sizes are read through the Direct3D class, since a lost stream shows there as 0
  // bytes. Losing one stream is enough for IsLost, although stream 0 still holds its 48 bytes.
  auto* d3d9Buffer = static_cast<D3D9VertexBuffer*>(buffer);
  EXPECT_EQ(d3d9Buffer->StreamBytes(0), 48u);
  EXPECT_EQ(d3d9Buffer->StreamBytes(1), 0u);
  EXPECT_TRUE(buffer->IsLost());
}

TEST_F(D3D9VertexBuffers, TheDeclarationHasOneElementPerChannelByStreamAndIsMadeOncePerDescription) {
  VertexBufferData data{};
  // 256 bytes are more than the streams below need: 4 vertices at 20, 8 and 4 bytes take 80, 32
  // and 16, which end at byte 128.
  std::vector<uint8_t> bytes(4 * 64, 0);
  VertexChannelLayout& layout = data.layout;
  // Position float3 and normal half4 on stream 0, colour bytes and a
  // two-component coordinate set on stream 1, a float1 second set on stream 2.
  layout.channels[kChannelPosition] = VertexChannelDesc{0, 0, kVertexFormatFloat, 3};
  layout.channels[kChannelNormal] = VertexChannelDesc{0, 12, kVertexFormatHalf, 4};
  layout.channels[kChannelColor] = VertexChannelDesc{1, 0, kVertexFormatColor32, 4};
  layout.channels[kChannelTexCoord0] = VertexChannelDesc{1, 4, kVertexFormatHalf, 2};
  layout.channels[kChannelTexCoord1] = VertexChannelDesc{2, 0, kVertexFormatFloat, 1};
  // The masks are written as numbers and must agree with the channel constants: 3 is bits 0 and 1
  // for position and normal, then bits 2 and 3 for stream 1 and bit 4 for stream 2. The stride of
  // 20 is a 12-byte float3 plus an 8-byte half4, and each stream's offset is where the one before
  // it ends.
  layout.streams[0] = VertexStreamDesc{3, 0, {0, 0}, 20, 0};
  layout.streams[1] = VertexStreamDesc{(1u << 2) | (1u << 3), 80, {0, 0}, 8, 0};
  layout.streams[2] = VertexStreamDesc{1u << 4, 112, {0, 0}, 4, 0};
  data.data = bytes.data();
  data.dataSize = static_cast<uint32_t>(bytes.size());
  data.vertexCount = 4;
  GpuVertexBuffer* buffer = NewBuffer();
  buffer->UpdateVertexData(data);
  const IndexBufferData indices{kTriangleIndices, 6, 1u << kTopologyTriangles};
  buffer->UpdateIndexData(indices);
  // Counted once the first buffer is complete. A second buffer with an equal description must
  // leave the count as it is, which shows that declarations are shared by content and not made for
  // each buffer.
  const size_t declarations = device_->DeclarationCount();
  GpuVertexBuffer* second = NewBuffer();
  second->UpdateVertexData(data);
  second->UpdateIndexData(indices);
  EXPECT_EQ(device_->DeclarationCount(), declarations);
  device_->BeginFrame();
  // The draw makes the buffer's declaration the current one on the device, where ReadDeclaration
  // finds it. The batch asks only for positions, yet all five elements are expected: the
  // declaration follows the mesh's channels, not the batch's.
  buffer->DrawIndexed(PositionsOnly(), 0, 6, kTopologyTriangles, 0, 4);
  device_->EndFrame();
  // Stream, offset, type (FLOAT3 2, FLOAT16_4 16, D3DCOLOR 4, FLOAT16_2
  // 15, FLOAT1 0), usage (position 0, normal 3, colour 10, coordinates 5)
  // and usage index.
  EXPECT_EQ(ReadDeclaration(Handle()),
            (std::vector<std::string>{"0 0 2 0 0", "0 12 16 3 0", "1 0 4 10 0", "1 4 15 5 0", "2 0 0 5 1"}));
}

TEST_F(D3D9VertexBuffers, AMeshWithoutColourDrawnForAReaderOfColourGetsTheWhiteStream) {
  GpuVertexBuffer* buffer = NewBuffer();
  const TestMesh mesh = MakeMesh(4, false);
  buffer->UpdateVertexData(mesh.data);
  buffer->UpdateIndexData(IndexBufferData{kTriangleIndices, 6, 1u << kTopologyTriangles});
  // Skips the creation of the mesh's own buffers, so the vertex buffer seen below is one that the
  // draw itself caused.
  NewCalls({});
  device_->BeginFrame();
  buffer->DrawIndexed(PositionsAndColour(), 0, 6, kTopologyTriangles, 0, 4);
  device_->EndFrame();
  // 65,536 four-byte colours, on the last free stream.
  EXPECT_EQ(NewCalls({"CreateVertexBuffer", "SetStreamSource"}),
            (std::vector<std::string>{"SetStreamSource(0,vb,0,12)", CreateVertexBufferCall(262144, kUsageWriteOnly,
                                                                                           kPoolManaged),
                                      "SetStreamSource(3,vb,0,4)"}));
  EXPECT_EQ(ReadDeclaration(Handle()), (std::vector<std::string>{"0 0 2 0 0", "3 0 4 10 0"}));
  // A larger mesh grows the stream to its vertex count.
  GpuVertexBuffer* large = NewBuffer();
  // 70,000 vertices exceed the 65,536 colours already made. The six indices reach only vertex 3,
  // so it is the vertex count passed to the draw that makes the stream grow, to 70,000 times 4, or
  // 280,000 bytes.
  const TestMesh big = MakeMesh(70000, false);
  large->UpdateVertexData(big.data);
  large->UpdateIndexData(IndexBufferData{kTriangleIndices, 6, 1u << kTopologyTriangles});
  device_->BeginFrame();
  large->DrawIndexed(PositionsAndColour(), 0, 6, kTopologyTriangles, 0, 70000);
  device_->EndFrame();
  EXPECT_EQ(device_->WhiteStreamVertices(), 70000u);
  EXPECT_EQ(CountEqual(NewCalls({"CreateVertexBuffer"}), CreateVertexBufferCall(280000, kUsageWriteOnly, kPoolManaged)),
            1u);
}

struct DrawCase {
  const char* name;
  PrimitiveTopology topology;
  int32_t indexCount;
  // Compared as a prefix. The quad cases stop after the vertex count, which leaves their start
  // index open because they draw from the shared index buffer.
  std::string draw;  // the DrawIndexedPrimitive call's type, min vertex, vertices, start index (when fixed), count
  int32_t primitives;
};
// Joins the fixture's device and NewCalls with gtest's parameters, so each DrawCase runs as a test
// of its own on a newly set up fixture.
class D3D9Draws : public D3D9VertexBuffers, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(D3D9Draws, CountPrimitivesByTopologyAndAddTheStatistics) {
  const DrawCase& c = GetParam();
  GpuVertexBuffer* buffer = NewBuffer();
  const TestMesh mesh = MakeMesh(8, false);
  buffer->UpdateVertexData(mesh.data);
  // Twelve indices cover the longest case, which uses 9, and their values stay within the 8
  // vertices of the mesh.
  const uint16_t indices[12] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3};
  buffer->UpdateIndexData(
      IndexBufferData{indices, 12, (1u << c.topology) | (c.topology == kTopologyQuads ? 1u << kTopologyQuads : 0u)});
  DeviceFrameStats& stats = device_->GetFrameStats();
  stats.ResetCounters();
  stats.collecting = 1;
  NewCalls({});
  device_->BeginFrame();
  buffer->DrawIndexed(PositionsOnly(), 0, c.indexCount, c.topology, 0, 8);
  device_->EndFrame();
  const std::vector<std::string> draws = NewCalls({"DrawIndexedPrimitive"});
  ASSERT_EQ(draws.size(), 1u);
  // rfind with position 0 can match only at the start of the string, so this is a prefix test.
  EXPECT_EQ(draws[0].rfind(c.draw, 0), 0u) << draws[0];
  // The text after the last comma is the primitive count with its closing bracket, such as "3)"
  // for nine triangle indices.
  EXPECT_EQ(draws[0].substr(draws[0].rfind(',') + 1), std::to_string(c.primitives) + ")");
  EXPECT_EQ(stats.counters.drawCalls, 1);
  EXPECT_EQ(stats.counters.primitives, c.primitives);
  // The counter takes the vertex count given to the draw, not the number of indices: the Triangles
  // case has 9 indices and still adds 8.
  EXPECT_EQ(stats.counters.vertices, 8);
  stats.collecting = 0;
}

// Lists take whole groups and drop the remainder: 9 indices make 3 triangles and 7 make 3 lines.
// Strips lose their lead-in: 6 indices make 4 triangles and 5 make 4 lines. A quad counts as two
// triangles, drawn as type 4, the triangle list. The names end up in the gtest test names, so they
// must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Topologies, D3D9Draws,
    ::testing::Values(DrawCase{"Triangles", kTopologyTriangles, 9, "DrawIndexedPrimitive(4,0,0,8,0,", 3},
                    DrawCase{"TriangleStrip", kTopologyTriangleStrip, 6, "DrawIndexedPrimitive(5,0,0,8,0,", 4},
                    // Six indices make one whole quad; the rest is ignored.
                    DrawCase{"QuadsThroughTheSharedIndexBuffer", kTopologyQuads, 6, "DrawIndexedPrimitive(4,0,0,8,",
                             2},
                    DrawCase{"TwoQuads", kTopologyQuads, 8, "DrawIndexedPrimitive(4,0,0,8,", 4},
                    DrawCase{"Lines", kTopologyLines, 7, "DrawIndexedPrimitive(2,0,0,8,0,", 3},
                    DrawCase{"LineStrip", kTopologyLineStrip, 5, "DrawIndexedPrimitive(3,0,0,8,0,", 4},
                    DrawCase{"Points", kTopologyPoints, 5, "DrawIndexedPrimitive(1,0,0,8,0,", 5}),
    [](const ::testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

TEST_F(D3D9VertexBuffers, TheSharedIndexBufferIsAtLeast32KiBAppendsAndWraps) {
  GpuVertexBuffer* buffer = NewBuffer();
  const TestMesh mesh = MakeMesh(4, false);
  buffer->UpdateVertexData(mesh.data);
  // Only the first 4 of the 8 indices are uploaded, which makes the mesh a single quad.
  buffer->UpdateIndexData(IndexBufferData{kQuadIndices, 4, 1u << kTopologyQuads});
  NewCalls({});
  device_->BeginFrame();
  buffer->DrawIndexed(PositionsOnly(), 0, 4, kTopologyQuads, 0, 4);
  EXPECT_EQ(NewCalls({"CreateIndexBuffer"}),
            (std::vector<std::string>{CreateIndexBufferCall(32768, kUsageDynamicWriteOnly, kPoolDefault)}));
  EXPECT_EQ(device_->SharedIndexBytes(), 32768u);
  // The quad's 4 indices become 6 for two triangles, at 2 bytes each. The offset is where the next
  // draw will append.
  EXPECT_EQ(device_->SharedIndexOffset(), 12u);
  // Each quad takes 12 bytes: 2,730 fit, the next one starts over at 0.
  std::vector<uint32_t> starts;
  // One draw has already been made, so after step i there have been i + 1. Step 2729 is draw 2,730
  // and ends at 32,760; the 8 bytes left cannot hold another quad, so step 2730 writes at 0 and
  // ends at 12, and step 2731 ends at 24.
  for (int32_t i = 1; i < 2732; ++i) {
    buffer->DrawIndexed(PositionsOnly(), 0, 4, kTopologyQuads, 0, 4);
    if (i == 2729 || i == 2730 || i == 2731) starts.push_back(device_->SharedIndexOffset());
  }
  device_->EndFrame();
  EXPECT_EQ(starts, (std::vector<uint32_t>{32760, 12, 24}));
  // Wrapping reuses the same buffer; a creation here would mean that it had been replaced.
  EXPECT_TRUE(NewCalls({"CreateIndexBuffer"}).empty());
}

TEST_F(D3D9VertexBuffers, DrawsOutsideTheBuffersAreRefusedWithOneLogLine) {
  GpuVertexBuffer* buffer = NewBuffer();
  const TestMesh mesh = MakeMesh(4, false);
  buffer->UpdateVertexData(mesh.data);
  buffer->UpdateIndexData(IndexBufferData{kTriangleIndices, 6, 1u << kTopologyTriangles});
  NewCalls({});
  gLogLines.clear();
  device_->BeginFrame();
  buffer->DrawIndexed(PositionsOnly(), 2, 6, kTopologyTriangles, 0, 4);   // one index past the end
  buffer->DrawIndexed(PositionsOnly(), 0, 6, kTopologyTriangles, 2, 4);   // vertices past the end
  // Index 9 lies outside the mesh's 4 vertices. The indices come with the call instead of from the
  // buffer, so they have to be checked when drawing.
  const uint16_t far[3] = {0, 1, 9};
  buffer->DrawCustomIndexed(PositionsOnly(), far, 3, kTopologyTriangles, 0, 4, 4);
  device_->EndFrame();
  EXPECT_TRUE(NewCalls({"DrawIndexedPrimitive"}).empty());
  EXPECT_EQ(CountContaining(gLogLines, "it is skipped"), 3u);
  // A mesh whose indices name vertices it lacks never draws.
  const uint16_t beyond[3] = {0, 1, 4};
  buffer->UpdateIndexData(IndexBufferData{beyond, 3, 1u << kTopologyTriangles});
  device_->BeginFrame();
  // The arguments themselves are in range: 3 indices from 0 and 4 vertices from 0. What stops the
  // draw is the index value 4, since the last vertex is 3.
  buffer->DrawIndexed(PositionsOnly(), 0, 3, kTopologyTriangles, 0, 4);
  device_->EndFrame();
  EXPECT_TRUE(NewCalls({"DrawIndexedPrimitive"}).empty());
}

TEST_F(D3D9VertexBuffers, AFailedCreationLogsTheSizeAndTheErrorAndSkipsOnlyThatDraw) {
  GpuVertexBuffer* failing = NewBuffer();
  GpuVertexBuffer* working = NewBuffer();
  const TestMesh mesh = MakeMesh(4, false);
  // One queued result meets one creation. The upload of failing comes next and takes it, so the
  // one of working succeeds; swapping the two uploads would swap their roles.
  gDevice.createVertexBufferResults.push_back(kErrOutOfVideoMemory);
  failing->UpdateVertexData(mesh.data);
  working->UpdateVertexData(mesh.data);
  for (GpuVertexBuffer* buffer : {failing, working})
    buffer->UpdateIndexData(IndexBufferData{kTriangleIndices, 6, 1u << kTopologyTriangles});
  ASSERT_EQ(CountContaining(gLogLines, "a vertex stream of 48 bytes could not be made: D3DERR_OUTOFVIDEOMEMORY"), 1u);
  NewCalls({});
  device_->BeginFrame();
  failing->DrawIndexed(PositionsOnly(), 0, 6, kTopologyTriangles, 0, 4);
  working->DrawIndexed(PositionsOnly(), 0, 6, kTopologyTriangles, 0, 4);
  device_->EndFrame();
  // Both buffers were asked to draw, so a single call shows that the failed stream cost only its
  // own draw.
  EXPECT_EQ(NewCalls({"DrawIndexedPrimitive"}).size(), 1u);
}

TEST_F(D3D9VertexBuffers, DynamicChunksReserveAlignGrowAndIndexOnlyTheIndexedKinds) {
  DynamicVertexBufferBase* dynamic = device_->GetDynamicVertexBuffer();
  ASSERT_NE(dynamic, nullptr);
  // Asking again must return the same object, since the write position and capacity checked below
  // carry over from chunk to chunk.
  EXPECT_EQ(dynamic, device_->GetDynamicVertexBuffer());
  auto* geometry = static_cast<D3D9DynamicGeometry*>(dynamic);
  const uint32_t positions = 1u << kChannelPosition;                               // stride 12
  const uint32_t positionsColour = positions | (1u << kChannelColor);              // stride 16
  void* vertices = nullptr;
  uint16_t* indices = nullptr;
  device_->BeginFrame();
  // A vertex count of 0 reserves 8.
  ASSERT_TRUE(dynamic->GetChunk(positions, 0, 0, kDynamicTriangleStrip, &vertices, &indices));
  // Strips are drawn without indices, so GetChunk hands back a null index pointer, which callers
  // must not write through.
  EXPECT_EQ(indices, nullptr);
  EXPECT_EQ(geometry->VertexOffset(), 0u);
  dynamic->ReleaseChunk(3, 0);
  dynamic->DrawChunk(PositionsOnly());
  // The position moves on by what was released, 3 vertices of 12 bytes, and not by the 8 vertices
  // that were reserved.
  EXPECT_EQ(geometry->VertexOffset(), 36u);
  EXPECT_EQ(NewCalls({"CreateVertexBuffer", "DrawPrimitive"}),
            (std::vector<std::string>{CreateVertexBufferCall(1048576, kUsageDynamicWriteOnly, kPoolDefault),
                                      "DrawPrimitive(5,0,1)"}));
  // Another stride starts at its next multiple: 36 bytes written, 48 is
  // the next multiple of 16 (base vertex 3).
  ASSERT_TRUE(dynamic->GetChunk(positionsColour, 4, 6, kDynamicIndexedTriangles, &vertices, &indices));
  EXPECT_NE(indices, nullptr);
  EXPECT_EQ(geometry->VertexOffset(), 48u);
  // Base vertices count in whole strides, which is why the start had to be aligned: 48 divided by
  // 16 is 3. The draw below carries that 3 as its second argument, and its 6 indices make the
  // final 2 triangles.
  EXPECT_EQ(geometry->BaseVertex(), 3);
  dynamic->ReleaseChunk(4, 6);
  dynamic->DrawChunk(PositionsAndColour());
  EXPECT_EQ(NewCalls({"CreateIndexBuffer", "DrawIndexedPrimitive"}),
            (std::vector<std::string>{CreateIndexBufferCall(65536, kUsageDynamicWriteOnly, kPoolDefault),
                                      "DrawIndexedPrimitive(4,3,0,4,0,2)"}));
  // Quads take no indices of their own; the first quad draw makes the quad
  // index buffer of 16,380 quads.
  ASSERT_TRUE(dynamic->GetChunk(positions, 8, 12, kDynamicQuads, &vertices, &indices));
  // The pointer still held the previous chunk's indices, so null here shows that GetChunk
  // overwrites it even for a kind without indices, and although 12 were asked for.
  EXPECT_EQ(indices, nullptr);
  dynamic->ReleaseChunk(8, 0);
  dynamic->DrawChunk(PositionsOnly());
  const std::vector<std::string> quadCalls = NewCalls({"CreateIndexBuffer", "DrawIndexedPrimitive"});
  ASSERT_EQ(quadCalls.size(), 2u);
  // 16,380 quads of 6 two-byte indices are 196,560 bytes. They refer to 65,520 vertices, which
  // 16-bit indices can still address.
  EXPECT_EQ(quadCalls[0], CreateIndexBufferCall(196560, kUsageWriteOnly, kPoolManaged));
  EXPECT_EQ(quadCalls[1].rfind("DrawIndexedPrimitive(4,", 0), 0u);
  // The last five characters are the start index 0 and the primitive count: 8 vertices are 2
  // quads, hence 4 triangles. The base vertex in between is not compared.
  EXPECT_EQ(quadCalls[1].substr(quadCalls[1].size() - 5), ",0,4)");
  // A chunk beyond the capacity grows it to twice the need, and it never
  // shrinks.
  const int32_t many = 1048576 / 12 + 10;
  ASSERT_TRUE(dynamic->GetChunk(positions, many, 0, kDynamicTriangleStrip, &vertices, &indices));
  // Releasing with no vertices ends the chunk without using any of it; the capacity it caused
  // stays.
  dynamic->ReleaseChunk(0, 0);
  EXPECT_EQ(geometry->VertexCapacity(), static_cast<uint32_t>(many) * 12u * 2u);
  ASSERT_TRUE(dynamic->GetChunk(positions, 4, 0, kDynamicTriangleStrip, &vertices, &indices));
  dynamic->ReleaseChunk(0, 0);
  EXPECT_EQ(geometry->VertexCapacity(), static_cast<uint32_t>(many) * 12u * 2u);
  // An empty chunk draws nothing.
  dynamic->DrawChunk(PositionsOnly());
  device_->EndFrame();
  EXPECT_TRUE(NewCalls({"DrawPrimitive", "DrawIndexedPrimitive"}).empty());
}

TEST_F(D3D9VertexBuffers, AResetWithEveryDefaultPoolBufferInUseIsAcceptedAndTheNextFrameDrawsTheSame) {
  // Opaque white triangles over a blue clear: the same picture before and
  // after the reset.
  GpuVertexBuffer* buffer = NewBuffer();
  // Puts the mesh's only stream in the default pool, so that the reset has to deal with it along
  // with the shared index buffer and the dynamic geometry's buffers.
  buffer->SetStreamMode(0, kStreamDynamic);
  const TestMesh mesh = MakeMesh(4, false);
  buffer->UpdateVertexData(mesh.data);
  buffer->UpdateIndexData(IndexBufferData{kQuadIndices, 4, 1u << kTopologyQuads});
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Halves the mesh and moves it by the last row, so the square from 0 to 1 covers -0.25 to 0.25
  // on both axes at depth 0.5. With identity view and projection these are clip coordinates: a
  // quarter of the target's width and height around its centre.
  const float half[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, -0.25f, -0.25f, 0.5f, 1};
  auto frame = [&] {
    device_->BeginFrame();
    device_->SetViewport(0, 0, kBedWindowWidth, kBedWindowHeight);
    device_->Clear(kClearColor | kClearDepth, kClearColour, 1.0f, 0);
    device_->SetViewMatrix(identity);
    device_->SetProjectionMatrix(identity);
    device_->SetWorldMatrix(half);
    // Without culling the picture does not depend on which way the triangles wind.
    const RasterStateDesc noCull{0, 0, 0};
    device_->SetRasterState(device_->CreateRasterState(&noCull));
    buffer->DrawIndexed(PositionsOnly(), 0, 4, kTopologyQuads, 0, 4);
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    DynamicVertexBufferBase* dynamic = device_->GetDynamicVertexBuffer();
    // The indexed chunk makes the frame use the dynamic geometry's vertex buffer and index buffer
    // as well, which are both in the default pool.
    if (dynamic->GetChunk(1u << kChannelPosition, 3, 3, kDynamicIndexedTriangles, &vertices, &indices)) {
      const float triangle[9] = {-0.9f, 0.6f, 0.5f, -0.6f, 0.9f, 0.5f, -0.9f, 0.9f, 0.5f};
      std::memcpy(vertices, triangle, sizeof(triangle));
      const uint16_t order[3] = {0, 1, 2};
      std::memcpy(indices, order, sizeof(order));
      dynamic->ReleaseChunk(3, 3);
      dynamic->DrawChunk(PositionsOnly());
    }
    device_->EndFrame();
    return ReadD3D9BackBuffer(Handle());
  };
  const BackBufferPixels before = frame();
  ASSERT_TRUE(before.read);
  // Guards the comparison at the end: without it, two frames that show nothing but the clear
  // colour would also count as equal. The quad alone covers about 24 by 16 pixels of a 96 by 64
  // target.
  EXPECT_GT(WrongPixels(before, kClearColourArgb), 100);
  device_->PresentFrame();
  // Makes sure the shared index buffer exists before the device is lost; otherwise the reset would
  // not be tested against it.
  ASSERT_NE(device_->SharedIndexBytes(), 0u);
  gDevice.presentResults.push_back(kErrDeviceLost);
  device_->PresentFrame();
  ASSERT_FALSE(device_->IsDeviceValid());
  // Direct3D reports "not reset" once a lost device is ready to be reset, so HandleDeviceLoss goes
  // on to the reset instead of waiting.
  gDevice.cooperativeLevelResults.push_back(kErrDeviceNotReset);
  NewCalls({});
  // Wine refuses a reset while a default-pool resource lives: this one is
  // real and accepted.
  EXPECT_TRUE(device_->HandleDeviceLoss());
  EXPECT_TRUE(device_->IsDeviceValid());
  EXPECT_EQ(CountContaining(gReports, "could not be reset"), 0u);
  EXPECT_EQ(NewCalls({"Reset"}), (std::vector<std::string>{"Reset(96,64)"}));
  // The owner uploads its lost stream again, as meshes do.
  ASSERT_TRUE(buffer->IsLost());
  // Only the vertices are uploaded again. The mesh's index buffer is in the managed pool, which
  // Direct3D keeps across a reset.
  buffer->UpdateVertexData(mesh.data);
  const BackBufferPixels after = frame();
  ASSERT_TRUE(after.read);
  EXPECT_EQ(after.pixels, before.pixels);
}

TEST_F(D3D9VertexBuffers, ADrawOfMoreThan64000IndicesDrawsTheWholeTrianglesThatFitAndSaysSoOnce) {
  GpuVertexBuffer* buffer = NewBuffer();
  const TestMesh mesh = MakeMesh(4, false);
  buffer->UpdateVertexData(mesh.data);
  buffer->UpdateIndexData(IndexBufferData{kTriangleIndices, 6, 1u << kTopologyTriangles});
  // 70,002 is a multiple of 3, so the list is 23,334 whole triangles and any shortfall comes from
  // the limit. The values repeat 0, 1, 2 and stay within the mesh, so the draw is not refused for
  // its indices.
  std::vector<uint16_t> many(70002);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint16_t>(i % 3);
  NewCalls({});
  gLogLines.clear();
  device_->BeginFrame();
  for (int round = 0; round < 2; ++round)
    buffer->DrawCustomIndexed(PositionsOnly(), many.data(), static_cast<int32_t>(many.size()), kTopologyTriangles, 0,
                              4, 4);
  device_->EndFrame();
  // 64,000 indices hold 21,333 whole triangles.
  const std::vector<std::string> draws = NewCalls({"DrawIndexedPrimitive"});
  ASSERT_EQ(draws.size(), 2u);
  // 64,000 / 3 leaves a remainder of 1, so 63,999 indices are drawn. Both rounds must be cut
  // alike, while the log line appears for the first one only.
  for (const std::string& draw : draws) EXPECT_EQ(draw.substr(draw.rfind(',') + 1), "21333)") << draw;
  EXPECT_EQ(CountContaining(gLogLines, "draws only the whole primitives"), 1u);
  // The buffer was made for the limit.
  EXPECT_EQ(device_->SharedIndexBytes(), 128000u);
}

TEST_F(D3D9VertexBuffers, ChunksBeyondWhatTheDynamicGeometryTakesAreRefusedAndTheNextOneWorks) {
  DynamicVertexBufferBase* dynamic = device_->GetDynamicVertexBuffer();
  void* vertices = nullptr;
  uint16_t* indices = nullptr;
  gLogLines.clear();
  // The largest int32_t as an index count, then as a vertex count. At 12 bytes each, that many
  // positions come to more than 25 billion bytes, which no 32-bit size can hold, so the request
  // must be refused before any size is cut down to 32 bits.
  EXPECT_FALSE(dynamic->GetChunk(1u << kChannelPosition, 4, 0x7FFFFFFF, kDynamicIndexedTriangles, &vertices, &indices));
  EXPECT_FALSE(dynamic->GetChunk(1u << kChannelPosition, 0x7FFFFFFF, 0, kDynamicTriangleStrip, &vertices, &indices));
  // A refused chunk leaves nothing locked, so the caller owes no ReleaseChunk and may ask for the
  // next one straight away.
  EXPECT_FALSE(dynamic->IsLocked());
  EXPECT_EQ(CountContaining(gLogLines, "more than the dynamic geometry takes"), 2u);
  ASSERT_TRUE(dynamic->GetChunk(1u << kChannelPosition, 4, 6, kDynamicIndexedTriangles, &vertices, &indices));
  dynamic->ReleaseChunk(4, 6);
}

TEST_F(D3D9VertexBuffers, DrawsOfOneBufferBindItsStreamsDeclarationAndIndicesOnceUntilTheCacheIsForgotten) {
  GpuVertexBuffer* buffer = NewBuffer();
  const TestMesh mesh = MakeMesh(4, false);
  buffer->UpdateVertexData(mesh.data);
  buffer->UpdateIndexData(IndexBufferData{kTriangleIndices, 6, 1u << kTopologyTriangles});
  const RasterStateDesc none{0, 0, 0}, back{2, 0, 0};
  const RasterStateHandle rasters[2] = {device_->CreateRasterState(&none), device_->CreateRasterState(&back)};
  NewCalls({});
  const std::vector<std::string> bindings = {"SetStreamSource", "SetVertexDeclaration", "SetIndices"};
  device_->BeginFrame();
  for (int32_t i = 0; i < 8; ++i) {
    // The raster state alternates between draws to show that changing another state does not make
    // the buffer bind again.
    device_->SetRasterState(rasters[i & 1]);
    buffer->DrawIndexed(PositionsOnly(), 0, 6, kTopologyTriangles, 0, 4);
  }
  // Copied by hand because NewCalls would move the mark, and the bindings of the same span are
  // still needed below.
  const std::vector<std::string> all(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(mark_), gDevice.calls.end());
  EXPECT_EQ(CountContaining(all, "DrawIndexedPrimitive"), 8u);
  EXPECT_EQ(NewCalls(bindings), (std::vector<std::string>{"SetStreamSource(0,vb,0,12)", "SetVertexDeclaration",
                                                          "SetIndices"}));
  // What Direct3D holds is the buffer's.
  EXPECT_EQ(ReadDeclaration(Handle()).size(), 1u);
  // A forgotten cache (as after a reset) binds everything again once.
  device_->ForgetCachedState();
  // Drops what ForgetCachedState itself may have recorded, so the list below holds only what the
  // two draws bind: one full set, from the first of them.
  NewCalls({});
  buffer->DrawIndexed(PositionsOnly(), 0, 6, kTopologyTriangles, 0, 4);
  buffer->DrawIndexed(PositionsOnly(), 0, 6, kTopologyTriangles, 0, 4);
  EXPECT_EQ(NewCalls(bindings), (std::vector<std::string>{"SetStreamSource(0,vb,0,12)", "SetVertexDeclaration",
                                                          "SetIndices"}));
  // Another buffer is bound when it draws, and the first again after it.
  GpuVertexBuffer* other = NewBuffer();
  other->UpdateVertexData(mesh.data);
  other->UpdateIndexData(IndexBufferData{kTriangleIndices, 6, 1u << kTopologyTriangles});
  NewCalls({});
  other->DrawIndexed(PositionsOnly(), 0, 6, kTopologyTriangles, 0, 4);
  buffer->DrawIndexed(PositionsOnly(), 0, 6, kTopologyTriangles, 0, 4);
  // The declaration is not asked for: both buffers have the same layout and share one. Streams and
  // indices belong to each buffer, so each change of buffer binds both again.
  EXPECT_EQ(NewCalls({"SetStreamSource", "SetIndices"}),
            (std::vector<std::string>{"SetStreamSource(0,vb,0,12)", "SetIndices", "SetStreamSource(0,vb,0,12)",
                                      "SetIndices"}));
  device_->EndFrame();
}

namespace {

// The buffers wrapped, their locks recorded.
class D3D9BufferLocks : public D3D9Device {
 protected:
  void SetUp() override {
    D3D9Device::SetUp();
    // Set before Create, so that recording is already on when the device and its buffers are made.
    gDevice.recordBufferLocks = true;
    ASSERT_NE(Create(), nullptr);
  }
  // The locks recorded with the flags, in order.
  std::vector<std::string> Locks(const std::string& prefix, uint32_t flags) const {
    // Searches everything recorded since the test began, as this fixture keeps no mark. The flags
    // must match as a whole: the tail starts with a comma, so ",4096)" finds "IB.Lock(0,12,4096)"
    // but no larger number that merely ends in those digits.
    std::vector<std::string> locks;
    const std::string tail = "," + std::to_string(flags) + ")";
    for (const std::string& call : gDevice.calls)
      if (call.rfind(prefix + ".Lock(", 0) == 0 && call.size() > tail.size() &&
          call.compare(call.size() - tail.size(), tail.size(), tail) == 0)
        locks.push_back(call);
    return locks;
  }
};
// Direct3D's lock flags, 4096 and 8192 in the recorded text. No-overwrite promises to leave alone
// the data that earlier draws may still be reading; discard gives up the old contents so that
// writing can start over at 0 without waiting for those draws.
constexpr uint32_t kLockNoOverwrite = 0x1000;
constexpr uint32_t kLockDiscard = 0x2000;

}  // namespace

TEST_F(D3D9BufferLocks, SharedIndicesAndDynamicChunksAppendWithoutOverwritingAndWrapWithADiscard) {
  GpuVertexBuffer* buffer = device_->CreateVertexBuffer();
  const TestMesh mesh = MakeMesh(4, false);
  buffer->UpdateVertexData(mesh.data);
  buffer->UpdateIndexData(IndexBufferData{kQuadIndices, 4, 1u << kTopologyQuads});
  device_->BeginFrame();
  // 2,731 quads of 12 bytes through the 32,768-byte shared buffer: 2,730
  // appended, the last one after a discard at 0.
  for (int32_t i = 0; i < 2731; ++i) buffer->DrawIndexed(PositionsOnly(), 0, 4, kTopologyQuads, 0, 4);
  const std::vector<std::string> appended = Locks("IB", kLockNoOverwrite);
  ASSERT_EQ(appended.size(), 2730u);
  EXPECT_EQ(appended.front(), "IB.Lock(0,12,4096)");
  EXPECT_EQ(appended[1], "IB.Lock(12,12,4096)");
  // The 2,730th append starts at 2,729 times 12, which is 32,748, and ends at 32,760.
  EXPECT_EQ(appended.back(), "IB.Lock(32748,12,4096)");
  EXPECT_EQ(Locks("IB", kLockDiscard), (std::vector<std::string>{"IB.Lock(0,12,8192)"}));
  // Dynamic chunks of 64 positions (768 bytes) in the 1 MiB buffer: 1,365
  // fit, the next one discards and starts at 0.
  DynamicVertexBufferBase* dynamic = device_->GetDynamicVertexBuffer();
  ASSERT_NE(dynamic, nullptr);
  // 1,367 chunks are 1,365 appended, one after the discard and one more behind it. That leaves
  // 1,366 no-overwrite locks and a single discard.
  for (int32_t i = 0; i < 1367; ++i) {
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    ASSERT_TRUE(dynamic->GetChunk(1u << kChannelPosition, 64, 0, kDynamicTriangleStrip, &vertices, &indices)) << i;
    std::memset(vertices, 0, 64 * 12);
    dynamic->ReleaseChunk(64, 0);
    dynamic->DrawChunk(PositionsOnly());
  }
  const std::vector<std::string> chunks = Locks("VB", kLockNoOverwrite);
  ASSERT_EQ(chunks.size(), 1366u);
  EXPECT_EQ(chunks.front(), "VB.Lock(0,768,4096)");
  // Chunk 1,365 starts at 1,364 times 768 and ends at 1,048,320, which leaves 256 bytes: too few
  // for another 768.
  EXPECT_EQ(chunks[1364], "VB.Lock(1047552,768,4096)");
  // After the discard the next chunk appends again from 768.
  EXPECT_EQ(chunks[1365], "VB.Lock(768,768,4096)");
  // A lock of offset 0 and size 0 covers the whole buffer in Direct3D, unlike the shared index
  // buffer's discard, which names its 12 bytes.
  EXPECT_EQ(Locks("VB", kLockDiscard), (std::vector<std::string>{"VB.Lock(0,0,8192)"}));
  device_->EndFrame();
  // This fixture does not collect buffers for TearDown, so the test deletes its own.
  device_->DeleteVertexBuffer(buffer);
}
