// Recorded primitives on the Direct3D 11 device, seen through the
// recording wrappers and read back from the back buffer: the flush of long
// recordings at a primitive boundary and the rest drawn at the end, the
// ring of 1,015,808 bytes, the twelve-element layout made once per
// signature, each mode's draw and statistics, the colour bytes, and a unit
// beyond the eight refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/d3d/d3d11/win32/D3D11DynamicBuffers.h"
#include "gfx/d3d/d3d11/win32/D3D11GeometryBed.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11BufferReads.h"

namespace orrery::gfx_test::d3d11_recorded_primitives_tests {
namespace {

class D3D11RecordedPrimitives : public test::D3D11GeometryBed {
 protected:
  D3D11RecordedPrimitives() : D3D11GeometryBed(true) {}
  void SetUp() override {
    D3D11GeometryBed::SetUp();
    SetPrograms();
    const RasterStateDesc noCulling{0, 0.0f, 0.0f};
    device_->SetRasterState(device_->CreateRasterState(&noCulling));
    device_->GetFrameStats().Reset();
    device_->GetFrameStats().collecting = 1;
  }
  // n vertices of the mode, all at one point.
  void Record(PrimitiveTopology mode, int32_t n) {
    device_->BeginRecordedPrimitives(mode);
    for (int32_t i = 0; i < n; ++i) device_->AddRecordedVertex(0.0f, 0.0f, 0.5f);
    device_->EndRecordedPrimitives();
  }
};

TEST_F(D3D11RecordedPrimitives, NineThousandTriangleVerticesFlushAt8190AndDrawTheRestAtTheEnd) {
  script_.calls.clear();
  Record(kTopologyTriangles, 9000);
  // 8,190 vertices fill 1,015,560 bytes of the ring: the rest start it again.
  EXPECT_EQ(Calls({"Map", "Draw"}),
            (std::vector<std::string>{"Map(discard)", "Draw(8190,0)", "Map(discard)", "Draw(810,0)"}));
  script_.calls.clear();
  Record(kTopologyTriangles, 3);
  EXPECT_EQ(Calls({"Map", "Draw"}), (std::vector<std::string>{"Map(no-overwrite)", "Draw(3,810)"}));
  EXPECT_EQ(device_->GetFrameStats().counters.drawCalls, 3);
  EXPECT_EQ(device_->GetFrameStats().counters.primitives, 3001);
  EXPECT_EQ(device_->GetFrameStats().counters.vertices, 9003);
  EXPECT_TRUE(device_->DynamicGeometry().recorded.empty());
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  EXPECT_EQ(test::ReadBufferBytes(state.device, state.context, device_->DynamicGeometry().ring).size(), 1015808u);
}

TEST_F(D3D11RecordedPrimitives, AStripLongerThanABatchLosesNoTriangleAtTheCut) {
  script_.calls.clear();
  Record(kTopologyTriangleStrip, 9000);
  // The second batch goes on from the first one's last two vertices.
  EXPECT_EQ(Calls({"Draw"}), (std::vector<std::string>{"Draw(8188,0)", "Draw(814,0)"}));
  EXPECT_EQ(device_->GetFrameStats().counters.primitives, 8998);
}

TEST_F(D3D11RecordedPrimitives, TheStripCutKeepsTheWindingOfTheTrianglesAfterIt) {
  // A strip of 8,186 vertices at one corner and then a quad over the
  // target: the cut falls inside the quad, which shows (with the culling
  // that leaves the quad drawn alone visible) only when the second batch
  // holds its first two vertices and its triangles keep their winding.
  ClearFrame();
  const RasterStateDesc culling{1, 0.0f, 0.0f};
  device_->SetRasterState(device_->CreateRasterState(&culling));
  device_->BeginRecordedPrimitives(kTopologyTriangleStrip);
  device_->SetRecordedColor(0.0f, 1.0f, 0.0f, 1.0f);
  for (int32_t i = 0; i < 8186; ++i) device_->AddRecordedVertex(-1.0f, -1.0f, 0.5f);
  const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (const auto& corner : corners) device_->AddRecordedVertex(corner[0], corner[1], 0.5f);
  device_->EndRecordedPrimitives();
  const RasterStateDesc noCulling{0, 0.0f, 0.0f};
  device_->SetRasterState(device_->CreateRasterState(&noCulling));
  // The same quad alone, drawn into a second frame as the reference.
  const uint32_t cut = Pixel(48, 32);
  ClearFrame();
  device_->SetRasterState(device_->CreateRasterState(&culling));
  device_->BeginRecordedPrimitives(kTopologyTriangleStrip);
  for (const auto& corner : corners) device_->AddRecordedVertex(corner[0], corner[1], 0.5f);
  device_->EndRecordedPrimitives();
  EXPECT_EQ(Pixel(48, 32), test::Rgba(0, 255, 0));
  EXPECT_EQ(cut, Pixel(48, 32));
}

struct ModeCase {
  const char* name;
  PrimitiveTopology mode;
  int32_t vertices;
  std::vector<std::string> calls;
  int32_t primitives;
};
class D3D11RecordedModes : public D3D11RecordedPrimitives, public ::testing::WithParamInterface<ModeCase> {};
TEST_P(D3D11RecordedModes, DrawWithTheirCallAndCountTheirPrimitives) {
  const ModeCase& c = GetParam();
  script_.calls.clear();
  Record(c.mode, c.vertices);
  EXPECT_EQ(Calls({"IASetPrimitiveTopology", "Draw", "DrawIndexed"}), c.calls);
  EXPECT_EQ(device_->GetFrameStats().counters.primitives, c.primitives);
  EXPECT_EQ(device_->GetFrameStats().counters.drawCalls, c.calls.empty() ? 0 : 1);
  EXPECT_TRUE(device_->DynamicGeometry().recorded.empty());
}
INSTANTIATE_TEST_SUITE_P(
    Modes, D3D11RecordedModes,
    ::testing::Values(ModeCase{"Triangles", kTopologyTriangles, 6, {"IASetPrimitiveTopology(4)", "Draw(6,0)"}, 2},
                      ModeCase{"Strip", kTopologyTriangleStrip, 5, {"IASetPrimitiveTopology(5)", "Draw(5,0)"}, 3},
                      ModeCase{"Quads", kTopologyQuads, 8, {"IASetPrimitiveTopology(4)", "DrawIndexed(12,0,0)"}, 4},
                      ModeCase{"Lines", kTopologyLines, 6, {"IASetPrimitiveTopology(2)", "Draw(6,0)"}, 3},
                      ModeCase{"LineStripDrawsNothing", kTopologyLineStrip, 6, {}, 0},
                      ModeCase{"PointsDrawNothing", kTopologyPoints, 6, {}, 0}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST_F(D3D11RecordedPrimitives, QuadsTakeTheTopologyOfTheTrianglesTheQuadIndexBufferHolds) {
  // With a hull stage marked bound (Wine's compiler makes no hull
  // programs), the six indices per quad are drawn as triangle patches,
  // not as four-point patches.
  auto* hull = static_cast<D3D11Program*>(
      CreateD3D11Program(kGpuProgramHull, LabeledString(std::string_view("hs_5_0 "), kLabelString)));
  ASSERT_NE(hull, nullptr);
  programs_.push_back(hull);
  device_->ProgramDrawState().programs[kGpuProgramHull] = hull;
  script_.calls.clear();
  Record(kTopologyQuads, 4);
  device_->ProgramDrawState().programs[kGpuProgramHull] = nullptr;
  EXPECT_EQ(Calls({"IASetPrimitiveTopology", "DrawIndexed"}),
            (std::vector<std::string>{"IASetPrimitiveTopology(35)", "DrawIndexed(6,0,0)"}));
}

TEST_F(D3D11RecordedPrimitives, TheTwelveElementLayoutIsMadeOncePerSignature) {
  script_.calls.clear();
  for (int32_t i = 0; i < 3; ++i) Record(kTopologyTriangles, 3);
  EXPECT_EQ(Calls({"CreateInputLayout"}), (std::vector<std::string>{"CreateInputLayout(12)"}));
  // A vertex program that reads other inputs has another signature.
  D3D11Program* textured = MakeProgram(
      kGpuProgramVertex,
      "struct Out { float4 position : SV_Position; float4 colour : COLOR0; };\n"
      "Out main(float3 position : POSITION, float3 uv : TEXCOORD1, float4 colour : COLOR0) {\n"
      "  Out o; o.position = float4(position, 1); o.colour = colour * uv.x; return o; }\n",
      "vs_4_0");
  ASSERT_NE(textured, nullptr);
  SetPrograms(textured, pixel_);
  for (int32_t i = 0; i < 2; ++i) Record(kTopologyTriangles, 3);
  SetPrograms();
  Record(kTopologyTriangles, 3);
  EXPECT_EQ(Calls({"CreateInputLayout"}), (std::vector<std::string>{"CreateInputLayout(12)", "CreateInputLayout(12)"}));
  EXPECT_EQ(device_->DynamicGeometry().recordedLayoutsMade, 2);
  EXPECT_TRUE(Lines().empty()) << Lines()[0];
}

TEST_F(D3D11RecordedPrimitives, ColoursAreClampedScaledAndRoundedIntoBytes) {
  ClearFrame();
  device_->BeginRecordedPrimitives(kTopologyQuads);
  device_->SetRecordedColor(1.5f, 0.5f, -1.0f, 1.0f);
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const auto& corner : corners) device_->AddRecordedVertex(corner[0], corner[1], 0.5f);
  EXPECT_TRUE(device_->DynamicGeometry().colourWasSet);
  device_->EndRecordedPrimitives();
  device_->EndFrame();
  EXPECT_EQ(Pixel(48, 32), test::Rgba(255, 128, 0));
  EXPECT_EQ(Pixel(1, 1), test::Rgba(255, 128, 0));
  EXPECT_EQ(Pixel(94, 62), test::Rgba(255, 128, 0));
  EXPECT_FALSE(device_->DynamicGeometry().recordedColourMissing);
  // A recording that sets no colour draws with the colour as it is, and
  // tells the fixed-function branch the vertices carry none.
  device_->BeginRecordedPrimitives(kTopologyTriangles);
  EXPECT_FALSE(device_->DynamicGeometry().colourWasSet);
  for (int32_t i = 0; i < 3; ++i) device_->AddRecordedVertex(0.0f, 0.0f, 0.5f);
  device_->EndRecordedPrimitives();
  EXPECT_TRUE(device_->DynamicGeometry().recordedColourMissing);
}

TEST_F(D3D11RecordedPrimitives, ATexCoordForUnitEightIsReportedAndChangesNothing) {
  device_->SetRecordedTexCoordAllUnits(0.25f, 0.5f, 0.75f);
  const D3D11RecordedVertex before = device_->DynamicGeometry().current;
  Lines().clear();
  device_->SetRecordedTexCoord(8, 9.0f, 9.0f, 9.0f);
  device_->SetRecordedTexCoord(-1, 9.0f, 9.0f, 9.0f);
  const D3D11RecordedVertex& after = device_->DynamicGeometry().current;
  EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_NE(Lines()[0].find("unit 8"), std::string::npos) << Lines()[0];
  device_->SetRecordedTexCoord(7, 1.0f, 2.0f, 3.0f);
  EXPECT_EQ(after.texCoords[7][0], 1.0f);
  EXPECT_EQ(after.texCoords[7][2], 3.0f);
  EXPECT_EQ(after.texCoords[6][0], 0.25f);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_recorded_primitives_tests
