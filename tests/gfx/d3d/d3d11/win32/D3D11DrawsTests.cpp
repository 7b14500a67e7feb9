// Draws with programs on the Direct3D 11 device: a mesh uploaded through
// its staging copies and drawn with a program pair that Wine's HLSL
// compiler made at run time, read back from the back buffer; the input
// layout made once per channel layout and signature; ranges outside the
// mesh refused; the stage answers and the topology tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "gfx/d3d/d3d11/D3D11ProgramText.h"
#include "gfx/d3d/d3d11/win32/D3D11Draws.h"
#include "gfx/d3d/d3d11/win32/D3D11Programs.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11BufferReads.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11Queries.h"
#include "gfx/d3d/d3d11/win32/RecordingD3D11.h"
#include "gfx/d3d/d3d11/win32/HlslCompile.h"
#include "gfx/d3d/win32/D3D9LiveBed.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery::gfx_test::d3d11_draws_tests {
namespace {

// Lines caught by RecordLine since the last clear. The tests use its size to tell whether the
// device complained, so anything logged outside the checked draws has to be cleared away first.
std::vector<std::string> gLines;
// Stands in for the log output while a test runs. The int is ignored, so a line counts whatever
// its value, and text beyond 511 characters is cut by vsnprintf, which still ends the string.
void RecordLine(int, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof(line), format, arguments);
  gLines.push_back(line);
}

// The position goes through unchanged with w 1, so mesh coordinates are already clip space. On the
// 96 by 64 target a vertex at (0, 0.5) lands at pixel (48, 16). The semantics of Out have to agree
// with the inputs of kPixelText, or the two stages do not link.
constexpr const char* kVertexText =
    "struct Out { float4 position : SV_Position; float4 colour : COLOR0; };\n"
    "Out main(float3 position : POSITION, float4 colour : COLOR0) {\n"
    "  Out o; o.position = float4(position, 1); o.colour = colour; return o; }\n";
constexpr const char* kPixelText = "float4 main(float4 position : SV_Position, float4 colour : COLOR0) : SV_Target "
                                   "{ return colour; }\n";

// Turns HLSL into the text form that CreateD3D11Program takes: the compiled container, encoded
// together with its profile. A compile error is a non-fatal failure that prints the compiler's
// message; the container is then encoded as it stands, and the fixture's check of the failed field
// stops the test.
std::string Text(const char* hlsl, const char* profile) {
  std::vector<uint8_t> container;
  std::string message;
  EXPECT_TRUE(test::CompileHlsl(hlsl, profile, container, &message)) << message;
  return d3d11::EncodeProgramText(profile, container.data(), container.size());
}

// The field order is the vertex layout: the position at byte 0, the colour at byte 12, 16 bytes in
// all. Triangle repeats these offsets by hand, so a change here has to be made there too.
struct Vertex {
  float x, y, z;
  uint8_t rgba[4];
};

// Brings up a real device with a 96 by 64 swap chain, one vertex and one pixel program, and the
// log hook. Derived fixtures reuse it with parameters or with the call recorder.
class D3D11Draws : public ::testing::Test {
 protected:
  void SetUp() override {
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    // The recorder has to be in place before the device is created below, so that the device's
    // calls go through it from the start. recording_ is null unless a derived fixture set it
    // before calling this SetUp.
    if (recording_ != nullptr) test::RecordD3D11Calls(recording_);
    GetGraphicsCapabilities().Construct();
    device_ = static_cast<D3D11RenderDevice*>(CreateD3D11RenderDevice(false));
    // A fatal assertion ends SetUp and skips the test body, but googletest still runs TearDown.
    // That is why TearDown checks the device and the window for null, and why the members start as
    // null.
    ASSERT_NE(device_, nullptr);
    window_ = test::CreateBedWindow();
    int32_t outs[4];
    ASSERT_TRUE(device_->SetUpSwapChain(window_, 96, 64, 60, false, 1, 1, outs));
    device_->SetViewport(0, 0, 96, 64);
    vertex_ = static_cast<D3D11Program*>(
        CreateD3D11Program(kGpuProgramVertex, LabeledString(Text(kVertexText, "vs_4_0"), kLabelString)));
    pixel_ = static_cast<D3D11Program*>(
        CreateD3D11Program(kGpuProgramFragment, LabeledString(Text(kPixelText, "ps_4_0"), kLabelString)));
    ASSERT_EQ(vertex_->failed, 0);
    ASSERT_EQ(pixel_->failed, 0);
    // The hook goes in last and the list is emptied first, so lines logged while the device and
    // programs were being made do not count against a test.
    gLines.clear();
    SetLogLineHook(&RecordLine);
  }
  // Undoes SetUp in dependency order: the programs go before the device, the device before the
  // runtime, and the window last because the swap chain was made on it.
  void TearDown() override {
    SetLogLineHook(nullptr);
    delete vertex_;
    delete pixel_;
    if (device_ != nullptr) device_->Destroy(true);
    ShutdownD3D11Runtime();
    if (window_ != nullptr) test::DestroyBedWindow(window_);
    GetGraphicsCapabilities().Construct();
  }
  // The array is filled by position: slot 0 stays empty, slot 1 takes the vertex program, slot 2
  // the pixel program, and the stages after them are null. Passing false leaves the pixel stage
  // empty for the test of stage answers.
  void SetPrograms(bool withPixel = true) {
    GpuProgram* programs[kProgramStageCount] = {nullptr, vertex_, withPixel ? pixel_ : nullptr};
    void* values[kProgramStageCount] = {};
    device_->SetResolvedGpuPrograms(programs, values);
  }
  // A triangle (clockwise on screen) in one stream of 16-byte vertices:
  // position and four-byte colour.
  GpuVertexBuffer* Triangle(const uint8_t rgba[4]) {
    // In pixels the corners are (24, 48), (48, 16) and (72, 48), so the tests read (48, 36) as a
    // point inside and (4, 4) as one outside. All corners share one colour, so interpolation
    // cannot change the value read.
    const Vertex vertices[3] = {{-0.5f, -0.5f, 0.5f, {rgba[0], rgba[1], rgba[2], rgba[3]}},
                                {0.0f, 0.5f, 0.5f, {rgba[0], rgba[1], rgba[2], rgba[3]}},
                                {0.5f, -0.5f, 0.5f, {rgba[0], rgba[1], rgba[2], rgba[3]}}};
    VertexBufferData data{};
    data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
    data.layout.channels[kChannelColor] = {0, 12, kVertexFormatColor32, 4};
    data.layout.streams[0].channelMask = 1u << kChannelPosition | 1u << kChannelColor;
    data.layout.streams[0].stride = sizeof(Vertex);
    data.data = reinterpret_cast<const uint8_t*>(vertices);
    data.dataSize = sizeof(vertices);
    data.vertexCount = 3;
    GpuVertexBuffer* buffer = device_->CreateVertexBuffer();
    // The vertices and indices are locals of this function, so the buffer must have taken their
    // bytes by the time these update calls return.
    buffer->UpdateVertexData(data);
    const uint16_t indices[3] = {0, 1, 2};
    // The last field is a mask with one bit per topology the indices are meant for. It also
    // decides whether the mesh keeps a CPU copy of them: a triangle list keeps none, a strip does.
    buffer->UpdateIndexData(IndexBufferData{indices, 3, 1u << kTopologyTriangles});
    return buffer;
  }
  // Reads one back buffer pixel, packed with red in the lowest byte and alpha in the highest; rows
  // count from the top. A failed read records a failure and returns 0 rather than indexing an
  // empty image.
  uint32_t Pixel(int32_t x, int32_t y) {
    const D3D11RuntimeState& state = GetD3D11RuntimeState();
    const test::TexturePixels pixels =
        test::ReadTexture2D(state.device, state.context, device_->BackBufferColour().texture);
    EXPECT_TRUE(pixels.read);
    return pixels.read ? pixels.pixels[static_cast<size_t>(y) * pixels.width + static_cast<size_t>(x)] : 0;
  }
  // Borrowed, not owned: a derived fixture points it at its own script, which has to outlive the
  // device.
  test::D3D11CallScript* recording_ = nullptr;
  D3D11RenderDevice* device_ = nullptr;
  void* window_ = nullptr;
  D3D11Program* vertex_ = nullptr;
  D3D11Program* pixel_ = nullptr;
};

TEST_F(D3D11Draws, AMeshDrawnWithAProgramPairLeavesItsColourInsideAndTheClearOutside) {
  const uint8_t colour[4] = {200, 40, 90, 255};
  GpuVertexBuffer* mesh = Triangle(colour);
  SetPrograms();
  const float clear[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  device_->BeginFrame();
  device_->Clear(1 | 2 | 4, clear, 1.0f, 0);
  VertexBatchLayout layout;
  mesh->DrawIndexed(layout, 0, 3, kTopologyTriangles, 0, 3);
  device_->EndFrame();
  // The streamed operand is evaluated only when the expectation fails, so gLines[0] is not read
  // while the list is empty.
  EXPECT_TRUE(gLines.empty()) << gLines[0];
  // Red 200, green 40, blue 90 and alpha 255 come back exactly. The outside pixel below holds the
  // clear colour, blue 1.0 and alpha 1.0, as 255 in the third and fourth bytes.
  EXPECT_EQ(Pixel(48, 36), 200u | 40u << 8 | 90u << 16 | 255u << 24);
  EXPECT_EQ(Pixel(4, 4), 255u << 16 | 255u << 24);
  device_->DeleteVertexBuffer(mesh);
}

TEST_F(D3D11Draws, TheInputLayoutIsMadeOncePerChannelLayoutAndSignature) {
  const uint8_t colour[4] = {10, 20, 30, 255};
  GpuVertexBuffer* a = Triangle(colour);
  GpuVertexBuffer* b = Triangle(colour);
  SetPrograms();
  VertexBatchLayout layout;
  // Two meshes with equal channel layouts share one input layout, since the mesh itself is not
  // part of the key. Going back to the first mesh after the second shows that the switch makes no
  // new layout either.
  a->DrawIndexed(layout, 0, 3, kTopologyTriangles, 0, 3);
  b->DrawIndexed(layout, 0, 3, kTopologyTriangles, 0, 3);
  a->DrawIndexed(layout, 0, 3, kTopologyTriangles, 0, 3);
  // The two checks differ: layoutsMade counts creations and layouts.size() counts entries, so an
  // entry made again under the same key would show only in the first.
  EXPECT_EQ(device_->ProgramDrawState().layoutsMade, 1);
  EXPECT_EQ(device_->ProgramDrawState().layouts.size(), 1u);
  device_->DeleteVertexBuffer(a);
  device_->DeleteVertexBuffer(b);
}

TEST_F(D3D11Draws, TheMeshGoesUpThroughItsStagingTwinsAndKeepsNoCpuCopyOfTriangleIndices) {
  const uint8_t colour[4] = {1, 2, 3, 4};
  auto* mesh = static_cast<D3D11VertexBuffer*>(Triangle(colour));
  // A stream the layout uses has both a buffer to draw from and a staging buffer to write through;
  // an unused stream has neither made for it here, as stream 1 shows.
  EXPECT_NE(mesh->StreamBuffer(0), nullptr);
  EXPECT_NE(mesh->StagingBuffer(0), nullptr);
  EXPECT_EQ(mesh->StreamBuffer(1), nullptr);
  EXPECT_NE(mesh->IndexBuffer(), nullptr);
  EXPECT_EQ(mesh->IndexBytes(), 6u);
  EXPECT_TRUE(mesh->CpuIndices().empty());
  // Three 16-byte vertices and three 2-byte indices give 54 bytes. The staging buffers are not
  // part of the sum.
  EXPECT_EQ(mesh->GetRuntimeMemorySize(), 3 * 16 + 6);
  const uint16_t strip[4] = {0, 1, 2, 1};
  // The same mesh takes new indices of another topology. The strip flag makes it keep a CPU copy,
  // which is needed when a strip has to be rewritten as a list, and the index size follows to 4 x
  // 2 = 8 bytes.
  mesh->UpdateIndexData(IndexBufferData{strip, 4, 1u << kTopologyTriangleStrip});
  EXPECT_EQ(mesh->CpuIndices(), (std::vector<uint16_t>{0, 1, 2, 1}));
  EXPECT_EQ(mesh->IndexBytes(), 8u);
  device_->DeleteVertexBuffer(mesh);
}

// A draw range as DrawIndexed takes it: the start is a byte offset into the index buffer, while
// the count is in indices.
struct RangeCase {
  const char* name;
  uint32_t firstByte;
  int32_t count;
};
class D3D11DrawRanges : public D3D11Draws, public ::testing::WithParamInterface<RangeCase> {};
TEST_P(D3D11DrawRanges, OutsideTheMeshAreRefusedWithOneLine) {
  const uint8_t colour[4] = {1, 2, 3, 4};
  GpuVertexBuffer* mesh = Triangle(colour);
  SetPrograms();
  VertexBatchLayout layout;
  mesh->DrawIndexed(layout, GetParam().firstByte, GetParam().count, kTopologyTriangles, 0, 3);
  // The vertex range passed is valid, so the single line can only come from the index range under
  // test.
  EXPECT_EQ(gLines.size(), 1u);
  device_->DeleteVertexBuffer(mesh);
}
// The mesh has 6 index bytes. Four indices need 8; a start at 6 is already the end; a start at 1
// with one index stays inside the bytes but splits an index. For the huge offset, 0xfffffffe + 6
// wraps to 4 in 32 bits, which would look valid, so the check must not rely on a 32-bit sum.
INSTANTIATE_TEST_SUITE_P(Cases, D3D11DrawRanges,
                         ::testing::Values(RangeCase{"CountPastTheEnd", 0, 4}, RangeCase{"FirstPastTheEnd", 6, 3},
                                           RangeCase{"OddByteOffset", 1, 1},
                                           RangeCase{"HugeOffset", 0xfffffffeu, 3}),
                         [](const ::testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

TEST_F(D3D11Draws, TheStagesAnswerWhetherAProgramIsSet) {
  // Setting only the vertex program must leave the pixel stage answering false; the second
  // SetPrograms call then turns it on. The hull stage is never set here.
  SetPrograms(false);
  EXPECT_TRUE(device_->IsCapabilityEnabled(kGpuProgramVertex));
  EXPECT_FALSE(device_->IsCapabilityEnabled(kGpuProgramFragment));
  EXPECT_FALSE(device_->IsCapabilityEnabled(kGpuProgramHull));
  SetPrograms();
  EXPECT_TRUE(device_->IsCapabilityEnabled(kGpuProgramFragment));
  EXPECT_TRUE(device_->SetPrimitiveTopology(kTopologyLineStrip));
  // 9 lies outside the topology table, so the device answers false instead of passing a value on.
  EXPECT_FALSE(device_->SetPrimitiveTopology(9));
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_draws_tests

namespace orrery::gfx_test::d3d11_draws_tests {
namespace {

// The triangle lies at clip-space z 0.5 and w 1: its w, the eye depth, is
// the fog coordinate. Each mode's factor computed here independently:
// linear (end - d) / (end - start), exponential e^-(density d), squared
// exponential e^-(density d)^2; the colour is fog + (colour - fog) x
// factor.
struct FogCase {
  // One fog setting. The fields a mode does not use are left at 0: density for the linear mode,
  // start and end for the exponential ones. The mode number also picks the shader variant checked
  // at the end of the test.
  const char* name;
  int32_t mode;
  float start, end, density;
};
class D3D11FogDraws : public D3D11Draws, public ::testing::WithParamInterface<FogCase> {};
TEST_P(D3D11FogDraws, BlendTowardTheFogColourByTheModesFactorAtTheKnownDepth) {
  const FogCase& c = GetParam();
  const uint8_t colour[4] = {240, 16, 128, 255};
  GpuVertexBuffer* mesh = Triangle(colour);
  SetPrograms();
  const FogDesc fog{c.mode, {0.0f, 1.0f, 0.25f, 1.0f}, c.start, c.end, c.density};
  device_->ConfigureFog(&fog);
  const float clear[4] = {0, 0, 0, 1};
  device_->BeginFrame();
  device_->Clear(1 | 2 | 4, clear, 1.0f, 0);
  VertexBatchLayout layout;
  mesh->DrawIndexed(layout, 0, 3, kTopologyTriangles, 0, 3);
  device_->EndFrame();
  EXPECT_TRUE(gLines.empty()) << gLines[0];
  // The vertex program writes w as 1 for each corner, so the eye depth is 1 over the whole
  // triangle and one pixel is enough to check.
  const double d = 1.0;
  // With d = 1 the four cases give (2 - 1) / 2 = 0.5, 1 / 1.75 = about 0.571, e^-1.3 = about 0.273
  // and e^-2.89 = about 0.056.
  const double factor = c.mode == 1   ? (c.end - d) / (c.end - c.start)
                        : c.mode == 2 ? std::exp(-c.density * d)
                                      : std::exp(-(c.density * d) * (c.density * d));
  const uint32_t pixel = Pixel(48, 36);
  for (int32_t channel = 0; channel < 3; ++channel) {
    const double own = colour[channel] / 255.0;
    // For the Linear case, red is 240 x 0.5 = 120, green is 255 + (16 - 255) x 0.5 = 135.5 and
    // blue is 63.75 + (128 - 63.75) x 0.5 = about 95.9. The tolerance of 1.5 leaves room for the
    // rounding to 8 bits; alpha is not compared.
    const double expected = (fog.color[channel] + (own - fog.color[channel]) * factor) * 255.0;
    EXPECT_NEAR(static_cast<double>(pixel >> (8 * channel) & 255u), expected, 1.5) << "channel " << channel;
  }
  // Fog is done by shader variants indexed by the mode, and the draw needs one in both stages.
  EXPECT_NE(pixel_->Shader(c.mode), nullptr);
  EXPECT_NE(vertex_->Shader(c.mode), nullptr);
  device_->DeleteVertexBuffer(mesh);
}
INSTANTIATE_TEST_SUITE_P(Modes, D3D11FogDraws,
                         ::testing::Values(FogCase{"Linear", 1, 0.0f, 2.0f, 0.0f},
                                           FogCase{"LinearShifted", 1, 0.25f, 2.0f, 0.0f},
                                           FogCase{"Exponential", 2, 0.0f, 0.0f, 1.3f},
                                           FogCase{"SquaredExponential", 3, 0.0f, 0.0f, 1.7f}),
                         [](const ::testing::TestParamInfo<FogCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_draws_tests

namespace orrery::gfx_test::d3d11_draws_tests {
namespace {

// The same draws seen through the recording wrappers.
class D3D11RecordedDraws : public D3D11Draws {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp, which installs the recorder ahead of creating the device.
    recording_ = &script_;
    D3D11Draws::SetUp();
  }
  void TearDown() override {
    // The device is torn down while the recorder is still in place, because its last calls may
    // still write to script_; only then is the recording ended.
    D3D11Draws::TearDown();
    test::RecordD3D11Calls(nullptr);
  }
  test::D3D11CallScript script_;
};

TEST_F(D3D11RecordedDraws, ShadersAndTopologyAreSetOnlyWhenTheyChangeAndEachDrawIsOneDrawIndexed) {
  const uint8_t colour[4] = {1, 2, 3, 4};
  GpuVertexBuffer* mesh = Triangle(colour);
  SetPrograms();
  // Drops the calls made by the setup, the uploads and SetPrograms, so the list compared below
  // holds only what the three draws did.
  script_.calls.clear();
  VertexBatchLayout layout;
  for (int32_t i = 0; i < 3; ++i) mesh->DrawIndexed(layout, 0, 3, kTopologyTriangles, 0, 3);
  // The first draw sets both shaders and the topology; the two that follow change nothing and
  // issue only the draw itself. Topology 4 is Direct3D's triangle list, and DrawIndexed shows the
  // index count, first index and base vertex.
  EXPECT_EQ(test::D3D11CallsAmong(script_.calls, {"VSSetShader", "PSSetShader", "IASetPrimitiveTopology",
                                                  "DrawIndexed"}),
            (std::vector<std::string>{"VSSetShader(object)", "PSSetShader(object)", "IASetPrimitiveTopology(4)",
                                      "DrawIndexed(3,0,0)", "DrawIndexed(3,0,0)", "DrawIndexed(3,0,0)"}));
  device_->DeleteVertexBuffer(mesh);
}

TEST_F(D3D11RecordedDraws, ABufferOnlyThePixelStageUsesIsUploadedOnceForAnUnchangedValueAndBoundOnlyThere) {
  const uint8_t colour[4] = {1, 2, 3, 4};
  GpuVertexBuffer* mesh = Triangle(colour);
  SetPrograms();
  d3d11::ConstantBufferSet& buffers = device_->ProgramDrawState().constantBuffers;
  const int32_t index = buffers.Register(77, 16);
  // Looking the buffer up for the fragment stage at slot 3 ties it to that stage. No lookup is
  // made for the vertex stage, so no VSSetConstantBuffers call is expected.
  buffers.Find(77, kGpuProgramFragment, 3, 16);
  script_.calls.clear();
  const float value[4] = {0.5f, 0.25f, 0.125f, 1.0f};
  VertexBatchLayout layout;
  for (int32_t i = 0; i < 3; ++i) {
    // The same 16 bytes are written before each draw. Only the first write leads to an upload; the
    // later ones compare equal, so neither the upload nor the binding is repeated.
    buffers.SetValue(index, 0, value, sizeof(value));
    mesh->DrawIndexed(layout, 0, 3, kTopologyTriangles, 0, 3);
  }
  EXPECT_EQ(test::D3D11CallsAmong(script_.calls, {"VSSetConstantBuffers", "PSSetConstantBuffers",
                                                  "GSSetConstantBuffers", "HSSetConstantBuffers",
                                                  "DSSetConstantBuffers", "UpdateSubresource"}),
            (std::vector<std::string>{"UpdateSubresource(16)", "PSSetConstantBuffers(3,1)"}));
  // The buffer holds the value (copied out through a staging buffer).
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  const std::vector<uint8_t> bytes = test::ReadBufferBytes(state.device, state.context, buffers.ApiBuffer(index));
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(std::memcmp(bytes.data(), value, 16), 0);
  device_->DeleteVertexBuffer(mesh);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_draws_tests

namespace orrery::gfx_test::d3d11_draws_tests {
namespace {

// The vertex program reads COLOR0 but this mesh has only positions, 12 bytes apart. The device
// must supply the missing channel itself, as opaque white, without logging a line.
TEST_F(D3D11Draws, AMeshWithoutColoursDrawnWithAProgramThatReadsColourIsOpaqueWhite) {
  const float positions[9] = {-0.5f, -0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
  VertexBufferData data{};
  data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
  data.layout.streams[0].channelMask = 1u << kChannelPosition;
  data.layout.streams[0].stride = 12;
  data.data = reinterpret_cast<const uint8_t*>(positions);
  data.dataSize = sizeof(positions);
  data.vertexCount = 3;
  GpuVertexBuffer* mesh = device_->CreateVertexBuffer();
  mesh->UpdateVertexData(data);
  const uint16_t indices[3] = {0, 1, 2};
  mesh->UpdateIndexData(IndexBufferData{indices, 3, 1u << kTopologyTriangles});
  SetPrograms();
  const float clear[4] = {0, 0, 0, 1};
  device_->BeginFrame();
  device_->Clear(1 | 2 | 4, clear, 1.0f, 0);
  VertexBatchLayout layout;
  mesh->DrawIndexed(layout, 0, 3, kTopologyTriangles, 0, 3);
  device_->EndFrame();
  EXPECT_TRUE(gLines.empty()) << gLines[0];
  EXPECT_EQ(Pixel(48, 36), 0xFFFFFFFFu);
  // 262,144 bytes are 65,536 four-byte colours, one for each value a 16-bit index can take.
  EXPECT_EQ(device_->ProgramDrawState().missingChannelBytes, 262144u);
  device_->DeleteVertexBuffer(mesh);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_draws_tests
