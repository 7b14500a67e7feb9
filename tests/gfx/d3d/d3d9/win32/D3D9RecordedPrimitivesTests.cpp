// The Direct3D 9 device's recorded primitives: the batches and draws from
// memory the recording wrapper sees for each mode, the quad index table,
// the unit check of the coordinates, the statistics, and the fixed-function
// path every recorded draw takes.
#include <cstring>

#include "gfx/d3d/d3d9/win32/D3D9DeviceFixture.h"
#include "gfx/d3d/d3d9/win32/DeviceStateReads.h"
#include "render/device/DeviceFrameStats.h"
#include "render/device/RenderStateCodes.h"

namespace {

class D3D9RecordedPrimitives : public D3D9Device {
 protected:
  void SetUp() override {
    D3D9Device::SetUp();
    ASSERT_NE(Create(), nullptr);
    // Creating the device makes calls of its own. Marking the end of the list here keeps them out
    // of the first NewDraws.
    mark_ = gDevice.calls.size();
  }
  // The draws from memory since the last look.
  std::vector<std::string> NewDraws() {
    // mark_ is an index into a list that must only grow. Clearing gDevice.calls without resetting
    // mark_ would put the start of this range past its end.
    std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(mark_), gDevice.calls.end());
    mark_ = gDevice.calls.size();
    return CallsAmong(calls, {"DrawPrimitiveUP", "DrawIndexedPrimitiveUP"});
  }
  std::vector<std::string> Draws(std::vector<std::string> calls) {
    // Keeps the entries that begin with either draw name followed by its opening bracket, in their
    // order.
    std::vector<std::string> out;
    for (const std::string& call : calls)
      if (call.rfind("DrawPrimitiveUP(", 0) == 0 || call.rfind("DrawIndexedPrimitiveUP(", 0) == 0) out.push_back(call);
    return out;
  }
  // Positions repeat in cycles of 7 and 5, so x stays within 0 to 0.6 and y within 0 to 0.4.
  // Vertex 9, for example, is at (0.2, 0.4). Only the number of vertices matters to the callers.
  void Record(PrimitiveTopology mode, int32_t vertices) {
    device_->BeginRecordedPrimitives(mode);
    for (int32_t i = 0; i < vertices; ++i)
      device_->AddRecordedVertex(static_cast<float>(i % 7) * 0.1f, static_cast<float>(i % 5) * 0.1f, 0.5f);
    device_->EndRecordedPrimitives();
  }
  size_t mark_ = 0;
};

struct BatchCase {
  const char* name;
  PrimitiveTopology mode;
  int32_t vertices;
  std::vector<std::string> draws;
  // The vertices the statistics count: those of the batches drawn.
  int32_t counted;
};
class D3D9RecordedBatches : public D3D9RecordedPrimitives, public ::testing::WithParamInterface<BatchCase> {};

}  // namespace

TEST_P(D3D9RecordedBatches, DrawFromMemoryInBatchesCutAtAPrimitiveBoundary) {
  const BatchCase& c = GetParam();
  DeviceFrameStats& stats = device_->GetFrameStats();
  // Counters are cleared first and collecting is on for this one frame only, so the totals below
  // belong to the recorded draws alone.
  stats.ResetCounters();
  stats.collecting = 1;
  device_->BeginFrame();
  Record(c.mode, c.vertices);
  device_->EndFrame();
  stats.collecting = 0;
  EXPECT_EQ(Draws(NewDraws()), c.draws);
  // Ending the recording leaves no vertices behind for the next one.
  EXPECT_EQ(device_->RecordedVertexCount(), 0u);
  // One draw call per batch, its primitives and vertices.
  EXPECT_EQ(stats.counters.drawCalls, static_cast<int32_t>(c.draws.size()));
  int32_t primitives = 0;
  // The expected total is read back out of the expected draw strings, so each case states its
  // primitive counts just once.
  for (const std::string& draw : c.draws) {
    const size_t open = draw.find('(');
    int values[6] = {};
    // DrawPrimitiveUP has its primitive count second: "(4,2730,124)" gives 2730, and with the
    // second batch's 270 the total is 3000.
    if (draw.rfind("DrawPrimitiveUP", 0) == 0) {
      std::sscanf(draw.c_str() + open, "(%d,%d", &values[0], &values[1]);
      primitives += values[1];
    } else {
      // The indexed draw has its primitive count fourth: 4094 and 406 add up to 4500, two
      // triangles for each of 2250 quads.
      std::sscanf(draw.c_str() + open, "(%d,%d,%d,%d", &values[0], &values[1], &values[2], &values[3]);
      primitives += values[3];
    }
  }
  EXPECT_EQ(stats.counters.primitives, primitives);
  EXPECT_EQ(stats.counters.vertices, c.counted);
}

// The last number of each draw is the vertex stride: 12 bytes of position, 12 of normal, 4 of
// colour and 8 * 12 of coordinates make 124. A strip of n vertices has n - 2 triangles, so 8188
// and 812 vertices give 8186 and 810, two fewer than one uncut strip would have.
INSTANTIATE_TEST_SUITE_P(
    Modes, D3D9RecordedBatches,
    ::testing::Values(
        // 8,190 (the first multiple of 3 above 8,187), then 810.
        BatchCase{"NineThousandTriangleVertices", kTopologyTriangles, 9000,
                  {"DrawPrimitiveUP(4,2730,124)", "DrawPrimitiveUP(4,270,124)"}, 9000},
        // Cut at 8,188; the strip starts afresh in the next batch.
        BatchCase{"NineThousandStripVertices", kTopologyTriangleStrip, 9000,
                  {"DrawPrimitiveUP(5,8186,124)", "DrawPrimitiveUP(5,810,124)"}, 9000},
        BatchCase{"NineThousandLineVertices", kTopologyLines, 9000,
                  {"DrawPrimitiveUP(2,4094,124)", "DrawPrimitiveUP(2,406,124)"}, 9000},
        BatchCase{"NineThousandQuadVertices", kTopologyQuads, 9000,
                  {"DrawIndexedPrimitiveUP(4,0,8188,4094,101,124)", "DrawIndexedPrimitiveUP(4,0,812,406,101,124)"},
                  9000},
        // Six vertices of quads: one quad, two triangles; the rest ignored.
        BatchCase{"SixQuadVertices", kTopologyQuads, 6, {"DrawIndexedPrimitiveUP(4,0,6,2,101,124)"}, 6},
        BatchCase{"NothingRecorded", kTopologyTriangles, 0, {}, 0},
        BatchCase{"PointsDrawNothing", kTopologyPoints, 12, {}, 0}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

TEST_F(D3D9RecordedPrimitives, QuadsTakeTheQuadIndexTable) {
  Record(kTopologyQuads, 8);
  ASSERT_EQ(NewDraws().size(), 1u);
  // Each quad becomes two triangles that both end on its first vertex. The second quad repeats the
  // pattern with 4 added.
  EXPECT_EQ(gDevice.lastUserIndices, (std::vector<uint16_t>{1, 2, 0, 2, 3, 0, 5, 6, 4, 6, 7, 4}));
}

TEST_F(D3D9RecordedPrimitives, ACoordinateForUnit8IsReportedAndChangesNoCoordinate) {
  device_->SetRecordedTexCoordAllUnits(0.25f, 0.5f, 0.75f);
  device_->SetRecordedTexCoord(3, 1.0f, 2.0f, 3.0f);
  // This has to be a copy: CurrentRecordedVertex returns a reference to the vertex that later
  // setters change.
  D3D9RecordedVertex before = device_->CurrentRecordedVertex();
  gReports.clear();
  device_->SetRecordedTexCoord(8, 9.0f, 9.0f, 9.0f);
  device_->SetRecordedTexCoord(-1, 9.0f, 9.0f, 9.0f);
  EXPECT_EQ(CountContaining(gReports, "unit 8 is beyond the eight units"), 1u);
  EXPECT_EQ(CountContaining(gReports, "unit -1 is beyond the eight units"), 1u);
  // Comparing the whole vertex also catches a write that lands in the fields next to the
  // coordinates.
  EXPECT_EQ(std::memcmp(&before, &device_->CurrentRecordedVertex(), sizeof(before)), 0);
  // Unit 3 has its own values and unit 7 those given to all units, which shows that the compared
  // vertex was really filled.
  EXPECT_EQ(before.texCoords[3][1], 2.0f);
  EXPECT_EQ(before.texCoords[7][2], 0.75f);
}

TEST_F(D3D9RecordedPrimitives, TheVertexCarriesTheCurrentNormalColourAndCoordinates) {
  device_->SetRecordedNormal(0.0f, 1.0f, 0.0f);
  // Each channel is scaled to 255 and rounded: 0.25 gives 63.75 and so 0x40, 0.5 gives 127.5 and
  // so 0x80.
  device_->SetRecordedColor(1.0f, 0.5f, 0.0f, 0.25f);
  device_->SetRecordedTexCoord(1, 0.5f, 0.25f, 0.125f);
  device_->BeginRecordedPrimitives(kTopologyTriangles);
  device_->AddRecordedVertex(1.0f, 2.0f, 3.0f);
  const D3D9RecordedVertex& vertex = device_->CurrentRecordedVertex();
  EXPECT_EQ(vertex.position[2], 3.0f);
  EXPECT_EQ(vertex.normal[1], 1.0f);
  // D3DCOLOR: alpha, red, green, blue from the top byte.
  EXPECT_EQ(vertex.colour, 0x40FF8000u);
  EXPECT_EQ(vertex.texCoords[1][0], 0.5f);
  // The count is taken before the recording ends, because ending it empties the buffer.
  EXPECT_EQ(device_->RecordedVertexCount(), 1u);
  device_->EndRecordedPrimitives();
}

TEST_F(D3D9RecordedPrimitives, RecordedDrawsTakeTheFixedFunctionPathWithTheirDeclaration) {
  // The generated vertex path must be in use beforehand, or the missing vertex shader below would
  // say nothing about the recorded draw.
  ASSERT_TRUE(device_->UsesGeneratedVertexPath());
  device_->BeginFrame();
  Record(kTopologyTriangles, 3);
  device_->EndFrame();
  EXPECT_FALSE(HasVertexShader(Handle()));
  const std::vector<std::string> declaration = ReadDeclaration(Handle());
  ASSERT_EQ(declaration.size(), 11u);
  // Position, normal, colour, then eight three-float coordinate sets.
  EXPECT_EQ(declaration[0], "0 0 2 0 0");
  // The numbers are stream, byte offset, type, usage and usage index. The normal starts at 12,
  // after three floats of position, and the colour at 24.
  EXPECT_EQ(declaration[1], "0 12 2 3 0");
  EXPECT_EQ(declaration[2], "0 24 4 10 0");
  // The eighth coordinate set starts at 28 + 7 * 12 = 112 and ends at 124, the stride of the
  // recorded draws.
  EXPECT_EQ(declaration[10], "0 112 2 5 7");
}
