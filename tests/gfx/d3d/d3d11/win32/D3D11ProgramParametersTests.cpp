// The Direct3D 11 device's program parameters on Wine: constant buffers
// made when the shader layer makes a program (directly and behind the
// command queue), each stage's values written at their offsets and read
// back from the Direct3D buffers through staging copies, the built-in
// matrices against a double-precision computation, per-draw values,
// textures and buffer views, and the binds and uploads each draw makes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/objects/ReportCapture.h"
#include "gfx/d3d/d3d11/D3D11ProgramText.h"
#include "gfx/d3d/d3d11/win32/D3D11Draws.h"
#include "gfx/d3d/d3d11/win32/D3D11Programs.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11BufferReads.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11Queries.h"
#include "gfx/d3d/d3d11/win32/HlslCompile.h"
#include "gfx/d3d/d3d11/win32/RecordingD3D11.h"
#include "gfx/d3d/win32/D3D9LiveBed.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"
#include "shader/language/ShaderParseTree.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/PropertyValueBlock.h"
#include "shader/runtime/ProgramVariant.h"
#include "shader/runtime/ShaderTreeConversion.h"
#include "texture/TextureFormat.h"

namespace orrery::gfx_test::d3d11_program_parameters_tests {
namespace {

// The index doubles as the key the device files its constant buffers under, and the services
// installed at set-up hand out the same index for a name. A buffer made with Id("Object") is
// therefore found again by any layout that declares "Object".
int32_t Id(const char* name) { return PropertyNameId(name).index; }

// The programs read their transform and tint from constant buffers; the
// matrices arrive as rows, so mul(v, M) gives M v.
constexpr const char* kVertexHlsl =
    "cbuffer Object : register(b0) { float4x4 orr_MatrixMVP; float4 offset; };\n"
    "struct Out { float4 position : SV_Position; float4 colour : COLOR0; };\n"
    "Out main(float3 position : POSITION, float4 colour : COLOR0) {\n"
    "  Out o; o.position = mul(float4(position, 1), orr_MatrixMVP) + offset; o.colour = colour; return o; }\n";
constexpr const char* kPixelHlsl =
    "cbuffer Surface : register(b1) { float4 tint; };\n"
    "float4 main(float4 position : SV_Position, float4 colour : COLOR0) : SV_Target { return colour * tint; }\n";

// A failed compile is reported with the compiler's message but does not stop the test here, as
// EXPECT goes on. The container is then wrapped with its profile into the text form that programs
// are made from.
std::string Text(const char* hlsl, const char* profile) {
  std::vector<uint8_t> container;
  std::string message;
  EXPECT_TRUE(test::CompileHlsl(hlsl, profile, container, &message)) << message;
  return d3d11::EncodeProgramText(profile, container.data(), container.size());
}

// The caller owns the program. Callers look at its failed field, or delete it, themselves.
D3D11Program* Make(int32_t stage, const char* hlsl, const char* profile) {
  return static_cast<D3D11Program*>(CreateD3D11Program(stage, LabeledString(Text(hlsl, profile), kLabelString)));
}

// A resolved value block for a layout (its lookup's order, as the shader
// layer resolves it): values by property id (a matrix as 16 column-major
// floats), then texture records and buffer handles in order.
std::vector<uint8_t> Block(GpuProgramParamLayout& layout, const std::map<int32_t, std::vector<float>>& values,
                           const std::vector<DeviceTextureRecord>& textures = {},
                           const std::vector<uint32_t>& handles = {}) {
  // The lookup is built before anything is read from the layout, because the block follows the
  // order the lookup gives.
  layout.BuildLookup();
  // Zero filled, so a parameter with no entry in values reads as zeros. The 16 spare bytes also
  // keep the block from being empty when a layout has no parameters at all.
  std::vector<uint8_t> block(static_cast<size_t>(layout.GetValueBlockSize()) + 16, 0);
  size_t offset = 0;
  auto list = [&](const std::vector<GpuValueParam>& params) {
    for (const GpuValueParam& param : params) {
      const auto found = values.find(param.id);
      // An array of vectors is stored in the same form as a matrix, so one row alone does not make
      // a plain vector; the array size has to be 1 or less as well.
      const bool matrix = param.rows != 1 || param.arraySize > 1;
      if (found != values.end()) {
        if (matrix) {
          // A matrix entry starts with its number of floats and the floats follow: a full matrix
          // is the integer 16 and then 64 bytes.
          const int32_t count = static_cast<int32_t>(found->second.size());
          std::memcpy(&block[offset], &count, 4);
          std::memcpy(&block[offset + 4], found->second.data(), found->second.size() * 4);
        } else {
          // At most four floats are copied. A shorter value leaves the rest of its entry zero.
          std::memcpy(&block[offset], found->second.data(), std::min<size_t>(4, found->second.size()) * 4);
        }
      }
      // The step is taken whether or not a value was found, and its size depends on the kind of
      // entry and not on the rows, so a missing value or a three-row matrix does not shift the
      // entries after it.
      offset += matrix ? kResolvedMatrixBytes : kResolvedVectorBytes;
    }
  };
  // Values outside any buffer come first, then those of each constant buffer in the layout's
  // order. The device reads the block by position, so this order must match the one it walks.
  list(layout.GetValueParams());
  for (const auto& buffer : layout.GetConstantBuffers()) list(buffer.params);
  for (const DeviceTextureRecord& record : textures) {
    std::memcpy(&block[offset], &record, sizeof(record));
    offset += kResolvedTextureBytes;
  }
  for (uint32_t handle : handles) {
    std::memcpy(&block[offset], &handle, 4);
    offset += kResolvedIntegerBytes;
  }
  return block;
}

// Bytes after the last whole float are dropped. The empty case is kept away from memcpy, which
// must not be given a null pointer even for zero bytes.
std::vector<float> Floats(const std::vector<uint8_t>& bytes) {
  std::vector<float> floats(bytes.size() / 4);
  if (!floats.empty()) std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
  return floats;
}

// --- Double-precision matrices (column-major), computed apart from the
// device's float helpers.
using D4 = std::array<double, 16>;
D4 Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
// Gives a times b for column vectors, so b acts first: Mul(kView, kWorld) takes a point through
// the world and then through the view. Element (r, c) sits at c * 4 + r.
D4 Mul(const D4& a, const D4& b) {
  D4 out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) out[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
  return out;
}
D4 Transpose(const D4& a) {
  D4 out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) out[r * 4 + c] = a[c * 4 + r];
  return out;
}
// Gauss-Jordan with partial pivoting.
D4 Inverse(const D4& m) {
  // Works on m with the identity set beside it, as four rows of eight. The same row steps turn the
  // left half into the identity and the right half into the inverse. The matrix must be
  // invertible, since the pivot is divided by without a test.
  double a[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      a[r][c] = m[c * 4 + r];
      a[r][c + 4] = r == c ? 1 : 0;
    }
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    // The largest remaining entry of the column becomes the pivot, which avoids dividing by a zero
    // or a tiny number when a better row lies below.
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    for (int k = 0; k < 8; ++k) std::swap(a[c][k], a[pivot][k]);
    const double d = a[c][c];
    for (int k = 0; k < 8; ++k) a[c][k] /= d;
    // Rows above the pivot are cleared as well as those below, so no back substitution is needed
    // afterwards.
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
    }
  }
  D4 out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[c * 4 + r] = a[r][c + 4];
  return out;
}
D4 Translation(double x, double y, double z) {
  D4 m = Identity();
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}
// Column 0 becomes (cos, 0, -sin), so a turn of 90 degrees takes +x to -z.
D4 RotationY(double degrees) {
  const double a = degrees * 3.14159265358979323846 / 180.0;
  D4 m = Identity();
  m[0] = std::cos(a);
  m[2] = -std::sin(a);
  m[8] = std::sin(a);
  m[10] = std::cos(a);
  return m;
}
// Column 1 becomes (0, cos, sin), so a turn of 90 degrees takes +y to +z.
D4 RotationX(double degrees) {
  const double a = degrees * 3.14159265358979323846 / 180.0;
  D4 m = Identity();
  m[5] = std::cos(a);
  m[6] = std::sin(a);
  m[9] = -std::sin(a);
  m[10] = std::cos(a);
  return m;
}
D4 Scale(double s) {
  D4 m = Identity();
  m[0] = m[5] = m[10] = s;
  return m;
}
D4 Perspective(double fovDegrees, double aspect, double zNear, double zFar) {
  // Dividing by 360 instead of 180 halves the angle while turning it into radians. For 60 degrees
  // f is 1 / tan(30 degrees), about 1.732, and with an aspect of 1.5 the x scale is about 1.155.
  const double f = 1.0 / std::tan(fovDegrees * 3.14159265358979323846 / 360.0);
  D4 m{};
  m[0] = f / aspect;
  m[5] = f;
  // Depth follows the OpenGL convention here, running from -w at the near plane to w at the far
  // one. The -1 below makes w the distance in front of a camera that looks down -z.
  m[10] = (zFar + zNear) / (zNear - zFar);
  m[11] = -1;
  m[14] = 2 * zFar * zNear / (zNear - zFar);
  return m;
}
// Rounding to float happens here, after the whole product was worked out in doubles, so the
// expected values do not pick up the device's own rounding.
std::array<float, 16> ToFloats(const D4& m) {
  std::array<float, 16> out{};
  for (int i = 0; i < 16; ++i) out[static_cast<size_t>(i)] = static_cast<float>(m[static_cast<size_t>(i)]);
  return out;
}

// The scene's transforms: a world turned, moved and scaled by 2; a view
// tilted and moved back; a perspective projection.
const D4 kWorld = Mul(Translation(1, 2, 3), Mul(RotationY(30), Scale(2)));
// The tilt acts first and the move second, so the view moves by exactly 5 along its own z axis.
const D4 kView = Mul(Translation(0, 0, -5), RotationX(10));
const D4 kProjection = Perspective(60, 1.5, 0.3, 100);
// One over the world's scale of 2. The two must be changed together, because the expected inverse
// matrices rely on this number undoing that scale.
constexpr double kInverseScale = 0.5;
// Depth 0..1: the depth row becomes the mean of the depth and w rows.
D4 DeviceProjection() {
  D4 m = kProjection;
  // With planes 0.3 and 100, a point on the near plane has depth -0.3 and w 0.3, whose mean is 0;
  // on the far plane both are 100, the mean is 100, and dividing by w gives 1.
  for (int c = 0; c < 4; ++c) m[c * 4 + 2] = 0.5 * (m[c * 4 + 2] + m[c * 4 + 3]);
  return m;
}

// Brings up a device on a 96 by 64 window with one vertex and one pixel program whose layouts
// start without declarations. Each test declares the parameters it needs, makes the matching
// buffers on the device, binds value blocks and then draws or calls PrepareDraw, which is what
// carries the values into the Direct3D buffers.
class D3D11ProgramParameters : public ::testing::Test {
 protected:
  void SetUp() override {
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    // Recording has to be on before the device is made further down, so that the calls go through
    // the recording from the start. Plain tests leave the pointer null and skip this.
    if (recording_ != nullptr) test::RecordD3D11Calls(recording_);
    GetGraphicsCapabilities().Construct();
    servicesFound_ = &GetDeviceShaderServices();
    services_ = GetDefaultDeviceShaderServices();
    // The shader layer and Id must agree on the ids of names, or the buffers declared here would
    // not be found.
    services_.makePropertyId = [](const char* name) { return PropertyNameId(name).index; };
    // The services are handed over by address, so they live in the fixture and are swapped out
    // again at tear-down before it goes away.
    SetDeviceShaderServices(&services_);
    device_ = static_cast<D3D11RenderDevice*>(CreateD3D11RenderDevice(false));
    // A fatal failure in set-up skips the test body but tear-down still runs, so the steps there
    // have to cope with a device, window or program that was not made.
    ASSERT_NE(device_, nullptr);
    window_ = test::CreateBedWindow();
    int32_t outs[4];
    ASSERT_TRUE(device_->SetUpSwapChain(window_, 96, 64, 60, false, 1, 1, outs));
    device_->SetViewport(0, 0, 96, 64);
    vertex_ = Make(kGpuProgramVertex, kVertexHlsl, "vs_4_0");
    pixel_ = Make(kGpuProgramFragment, kPixelHlsl, "ps_4_0");
    ASSERT_EQ(vertex_->failed, 0);
    ASSERT_EQ(pixel_->failed, 0);
  }
  void TearDown() override {
    // The programs go before the device, and the device before the runtime and the window it draws
    // to. Deleting a null program does nothing.
    delete vertex_;
    delete pixel_;
    if (device_ != nullptr) device_->Destroy(true);
    ShutdownD3D11Runtime();
    if (window_ != nullptr) test::DestroyBedWindow(window_);
    SetDeviceShaderServices(servicesFound_);
    GetGraphicsCapabilities().Construct();
    // Recording is switched off last, so the releases above are still covered, and before the
    // fixture is destroyed together with the script that the recording writes to.
    test::RecordD3D11Calls(nullptr);
  }
  // The programs' layouts as the shader layer makes them: the Object
  // buffer (80 bytes, slot 0: the transform at 0, an offset at 64) and the
  // Surface buffer (16 bytes, slot 1: the tint), both made on the device.
  void DeclareProgramBuffers() {
    // Declaring a buffer in a layout and making it on the device are separate steps joined by name
    // and size, so both must give the same numbers. Object holds a matrix of 64 bytes and a vector
    // of 16, hence 80. Call this before building value blocks, because Block reads the layouts.
    GpuProgramParamLayout* vertex = vertex_->GetParamLayout(0);
    const int32_t object = vertex->AddConstantBuffer("Object", 80, 0);
    vertex->AddMatrixParam("orr_MatrixMVP", 0, 4, 4, object);
    vertex->AddVectorParam("offset", 64, 4, object);
    GpuProgramParamLayout* pixel = pixel_->GetParamLayout(0);
    const int32_t surface = pixel->AddConstantBuffer("Surface", 16, 1);
    pixel->AddVectorParam("tint", 0, 4, surface);
    device_->CreateProgramConstantBlock(Id("Object"), 80);
    device_->CreateProgramConstantBlock(Id("Surface"), 16);
  }
  void Bind(GpuProgram* vertex, GpuProgram* pixel, std::vector<uint8_t>* vertexValues,
            std::vector<uint8_t>* pixelValues) {
    // Both arrays are indexed by stage, and entry 0 stays empty. A null vector passes a null value
    // pointer, meaning the stage has a program but no values of its own.
    GpuProgram* programs[kProgramStageCount] = {nullptr, vertex, pixel};
    void* values[kProgramStageCount] = {nullptr, vertexValues != nullptr ? vertexValues->data() : nullptr,
                                        pixelValues != nullptr ? pixelValues->data() : nullptr};
    device_->SetResolvedGpuPrograms(programs, values);
  }
  d3d11::ConstantBufferSet& Buffers() { return device_->ProgramDrawState().constantBuffers; }
  // Negative when the device has no buffer of this name and size. The size is part of the key, so
  // asking with the wrong one finds nothing.
  int32_t BufferOf(const char* name, uint32_t size) { return Buffers().Find(Id(name), 0, -1, size); }
  // Reads the Direct3D buffer itself and not the copy kept in memory, so values show up here after
  // a draw or PrepareDraw has uploaded them and not straight after a bind.
  std::vector<float> Read(const char* name, uint32_t size) {
    const int32_t index = BufferOf(name, size);
    EXPECT_GE(index, 0) << name;
    const D3D11RuntimeState& state = GetD3D11RuntimeState();
    return Floats(test::ReadBufferBytes(state.device, state.context, Buffers().ApiBuffer(index)));
  }
  // A triangle of opaque white vertices.
  GpuVertexBuffer* Triangle() {
    struct Vertex {
      float x, y, z;
      uint8_t rgba[4];
    };
    const Vertex vertices[3] = {{-0.5f, -0.5f, 0.5f, {255, 255, 255, 255}},
                                {0.0f, 0.5f, 0.5f, {255, 255, 255, 255}},
                                {0.5f, -0.5f, 0.5f, {255, 255, 255, 255}}};
    VertexBufferData data{};
    data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
    data.layout.channels[kChannelColor] = {0, 12, kVertexFormatColor32, 4};
    data.layout.streams[0].channelMask = 1u << kChannelPosition | 1u << kChannelColor;
    data.layout.streams[0].stride = sizeof(Vertex);
    data.data = reinterpret_cast<const uint8_t*>(vertices);
    data.dataSize = sizeof(vertices);
    data.vertexCount = 3;
    GpuVertexBuffer* buffer = device_->CreateVertexBuffer();
    buffer->UpdateVertexData(data);
    const uint16_t indices[3] = {0, 1, 2};
    buffer->UpdateIndexData(IndexBufferData{indices, 3, 1u << kTopologyTriangles});
    return buffer;
  }
  void Draw(GpuVertexBuffer* mesh) {
    VertexBatchLayout layout;
    mesh->DrawIndexed(layout, 0, 3, kTopologyTriangles, 0, 3);
  }
  // Red is in the lowest byte and alpha in the highest, so opaque black reads 255 << 24. A failed
  // read is reported and gives 0, which differs from opaque black. Rows count from the top of the
  // target.
  uint32_t Pixel(int32_t x, int32_t y) {
    const D3D11RuntimeState& state = GetD3D11RuntimeState();
    const test::TexturePixels pixels =
        test::ReadTexture2D(state.device, state.context, device_->BackBufferColour().texture);
    EXPECT_TRUE(pixels.read);
    return pixels.read ? pixels.pixels[static_cast<size_t>(y) * pixels.width + static_cast<size_t>(x)] : 0;
  }
  // World, view and projection all differ and none is symmetric, so a product taken in the wrong
  // order or a missed transpose shows up in the values read back.
  void SetTransforms() {
    const auto world = ToFloats(kWorld), view = ToFloats(kView), projection = ToFloats(kProjection);
    device_->SetViewMatrix(view.data());
    device_->SetWorldMatrix(world.data());
    device_->SetProjectionMatrix(projection.data());
    device_->SetInverseUniformScale(static_cast<float>(kInverseScale));
  }

  // Null in plain tests. A fixture that records must set it before calling the set-up of this
  // class, which reads it once.
  test::D3D11CallScript* recording_ = nullptr;
  DeviceShaderServices services_{};
  // The services found at set-up, put back at tear-down.
  const DeviceShaderServices* servicesFound_ = nullptr;
  D3D11RenderDevice* device_ = nullptr;
  void* window_ = nullptr;
  // Both programs belong to the fixture. A test that deletes one must set its pointer to null, or
  // tear-down deletes it a second time.
  D3D11Program* vertex_ = nullptr;
  D3D11Program* pixel_ = nullptr;
};

const std::vector<float> kIdentityFloats = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST_F(D3D11ProgramParameters, BuffersAreKeyedOnTheWholeIdAndSize) {
  // Counted first because the device may already hold buffers of its own. Of the five calls below,
  // the repeat and the one of size 0 add nothing, which leaves three new buffers.
  const int32_t before = Buffers().Count();
  device_->CreateProgramConstantBlock(0x10001, 64);
  device_->CreateProgramConstantBlock(0x10001, 64);
  device_->CreateProgramConstantBlock(0x20001, 64);  // the same low 16 bits
  device_->CreateProgramConstantBlock(0x10001, 65536);
  device_->CreateProgramConstantBlock(0x10001, 0);
  EXPECT_EQ(Buffers().Count(), before + 3);
  // 65536 does not fit in 16 bits and would come back as 0 if the size were cut down to them.
  EXPECT_EQ(Buffers().SizeOf(Buffers().Find(0x10001, 0, -1, 65536)), 65536u);
  EXPECT_NE(Buffers().Find(0x20001, 0, -1, 64), Buffers().Find(0x10001, 0, -1, 64));
}

TEST_F(D3D11ProgramParameters, ValuesLandAtTheirOffsetsAndTheDrawShowsThem) {
  DeclareProgramBuffers();
  std::vector<uint8_t> vertexValues = Block(*vertex_->GetParamLayout(0), {{Id("offset"), {0.25f, 0, 0, 0}}});
  std::vector<uint8_t> pixelValues = Block(*pixel_->GetParamLayout(0), {{Id("tint"), {0.6f, 0.2f, 1.0f, 1.0f}}});
  // With identity transforms the vertices keep their x and y. The converted projection turns their
  // depth of 0.5 into 0.5 * (0.5 + 1) = 0.75, still in front of the cleared depth of 1.
  device_->SetViewMatrix(kIdentityFloats.data());
  device_->SetWorldMatrix(kIdentityFloats.data());
  device_->SetProjectionMatrix(kIdentityFloats.data());
  Bind(vertex_, pixel_, &vertexValues, &pixelValues);
  GpuVertexBuffer* mesh = Triangle();
  const float clear[4] = {0, 0, 0, 1};
  device_->BeginFrame();
  device_->Clear(1 | 2 | 4, clear, 1.0f, 0);
  Draw(mesh);
  device_->EndFrame();
  EXPECT_EQ(Read("Surface", 16), (std::vector<float>{0.6f, 0.2f, 1.0f, 1.0f}));
  const std::vector<float> object = Read("Object", 80);
  ASSERT_EQ(object.size(), 20u);
  // Float 16 is byte 64, where the offset vector was declared. The matrix before it is a built-in
  // and is not compared here.
  EXPECT_EQ(std::vector<float>(object.begin() + 16, object.end()), (std::vector<float>{0.25f, 0, 0, 0}));
  // The triangle moved right by an eighth of the target, in the tint.
  EXPECT_EQ(Pixel(60, 36), 153u | 51u << 8 | 255u << 16 | 255u << 24);
  // Pixel 36 lies at about -0.24 across the target. At this height an unmoved triangle reaches
  // from about -0.32 to 0.32 and would cover it; moved by 0.25 it starts near -0.07, so the clear
  // colour shows that the offset was applied.
  EXPECT_EQ(Pixel(36, 36), 255u << 24);
  device_->DeleteVertexBuffer(mesh);
}

TEST_F(D3D11ProgramParameters, AThreeRowMatrixFollowedByAVectorLandsEachAtItsOffset) {
  GpuProgramParamLayout* layout = vertex_->GetParamLayout(0);
  const int32_t object = layout->AddConstantBuffer("Object", 80, 0);
  // Three rows of 16 bytes end at byte 48, exactly where the vector starts. Writing a fourth row
  // would run into the vector.
  layout->AddMatrixParam("basis", 0, 3, 4, object);
  layout->AddVectorParam("offset", 48, 4, object);
  device_->CreateProgramConstantBlock(Id("Object"), 80);
  std::vector<float> basis(16);
  // Numbering the elements 1 to 16 lets each one be told apart: row 0 of the column-major matrix
  // is 1, 5, 9, 13, and the values 4, 8, 12, 16 of the unused last row must not appear.
  for (int32_t i = 0; i < 16; ++i) basis[static_cast<size_t>(i)] = static_cast<float>(i + 1);
  std::vector<uint8_t> values = Block(*layout, {{Id("basis"), basis}, {Id("offset"), {-1, -2, -3, -4}}});
  Bind(vertex_, pixel_, &values, nullptr);
  device_->PrepareDraw(false);
  // The basis's three rows (of a column-major matrix), then the vector.
  EXPECT_EQ(Read("Object", 80), (std::vector<float>{1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, -1, -2, -3, -4, 0, 0, 0, 0}));
}

TEST_F(D3D11ProgramParameters, TwoProgramsDeclaringOneNameWithTwoSizesGetTwoBuffersAndTheirOwnBuiltIns) {
  DeclareProgramBuffers();
  // A second vertex program whose Object buffer is larger, its transform
  // further in.
  D3D11Program* larger = Make(kGpuProgramVertex, kVertexHlsl, "vs_4_0");
  GpuProgramParamLayout* layout = larger->GetParamLayout(0);
  const int32_t object = layout->AddConstantBuffer("Object", 96, 0);
  // The shader source is the same as the first program's. The layout alone decides where values
  // are written, so the transform is expected from byte 16, which is float 4.
  layout->AddMatrixParam("orr_MatrixMVP", 16, 4, 4, object);
  device_->CreateProgramConstantBlock(Id("Object"), 96);
  EXPECT_NE(BufferOf("Object", 80), BufferOf("Object", 96));
  SetTransforms();
  Bind(larger, pixel_, nullptr, nullptr);
  device_->PrepareDraw(false);
  const std::vector<float> read = Read("Object", 96);
  ASSERT_EQ(read.size(), 24u);
  const D4 mvp = Mul(DeviceProjection(), Mul(kView, kWorld));
  for (int32_t row = 0; row < 4; ++row)
    for (int32_t column = 0; column < 4; ++column)
      EXPECT_NEAR(read[static_cast<size_t>(4 + row * 4 + column)], mvp[static_cast<size_t>(column * 4 + row)], 1e-4)
          << row << "," << column;
  // The 80-byte buffer of the same name is untouched.
  EXPECT_EQ(Read("Object", 80), std::vector<float>(20, 0.0f));
  // Not one of the fixture's programs, so the test deletes it.
  delete larger;
}

TEST_F(D3D11ProgramParameters, ValuesOutsideTheirBufferAreSkippedWithOneReportPerProgram) {
  GpuProgramParamLayout* layout = pixel_->GetParamLayout(0);
  const int32_t surface = layout->AddConstantBuffer("Small", 32, 1);
  layout->AddVectorParam("tint", 0, 4, surface);
  // The buffer has 32 bytes: tint ends at 16 and fits, beyond would end at 24 + 16 = 40, and
  // negative would start before the buffer.
  layout->AddVectorParam("beyond", 24, 4, surface);
  layout->AddVectorParam("negative", -16, 4, surface);
  device_->CreateProgramConstantBlock(Id("Small"), 32);
  // The skipped values still have their entries in the block, so the reader has to step over them
  // to stay in place.
  std::vector<uint8_t> values =
      Block(*layout, {{Id("tint"), {1, 2, 3, 4}}, {Id("beyond"), {5, 6, 7, 8}}, {Id("negative"), {9, 9, 9, 9}}});
  orrery::testing::ReportCapture reports;
  Bind(vertex_, pixel_, nullptr, &values);
  Bind(vertex_, pixel_, nullptr, &values);
  // Two values out of range and two binds still give a single report.
  EXPECT_EQ(reports.Count(), 1u);
  device_->PrepareDraw(false);
  EXPECT_EQ(Read("Small", 32), (std::vector<float>{1, 2, 3, 4, 0, 0, 0, 0}));
}

TEST_F(D3D11ProgramParameters, ABufferTheDeviceWasNeverToldAboutIsReportedOnceAndItsValuesSkipped) {
  GpuProgramParamLayout* layout = pixel_->GetParamLayout(0);
  // The layout names the buffer, but CreateProgramConstantBlock is deliberately not called for it.
  const int32_t surface = layout->AddConstantBuffer("Unmade", 16, 1);
  layout->AddVectorParam("tint", 0, 4, surface);
  std::vector<uint8_t> values = Block(*layout, {{Id("tint"), {1, 2, 3, 4}}});
  orrery::testing::ReportCapture reports;
  Bind(vertex_, pixel_, nullptr, &values);
  Bind(vertex_, pixel_, nullptr, &values);
  EXPECT_EQ(reports.Count(), 1u);
  // Binding values does not make the buffer as a side effect.
  EXPECT_LT(BufferOf("Unmade", 16), 0);
}

// --- Built-ins against a double-precision computation ---

struct BuiltInCase {
  const char* name;
  const char* param;
  int32_t stage;
  // Rows declared by the parameter. With fewer than four, the rows beyond are expected to stay
  // zero in the buffer.
  int32_t rows;
  // The expected matrix (column-major), or null for the float array.
  D4 (*expected)();
};

D4 ExpectedMvp() { return Mul(DeviceProjection(), Mul(kView, kWorld)); }
D4 ExpectedMv() { return Mul(kView, kWorld); }
D4 ExpectedView() { return kView; }
D4 ExpectedProjection() { return DeviceProjection(); }
D4 ExpectedViewProjection() { return Mul(DeviceProjection(), kView); }
D4 ExpectedTransposedMv() { return Transpose(Mul(kView, kWorld)); }
D4 ExpectedInverseTransposedMv() {
  D4 inverse = Inverse(Mul(kView, kWorld));
  // Length of the world's first column, which is its scale of 2. Inverting halves the axes, and
  // multiplying the upper three by three part by 2 brings them back to unit length. The
  // translation column is left out of this, then the whole matrix is transposed.
  const double axis = std::sqrt(kWorld[0] * kWorld[0] + kWorld[1] * kWorld[1] + kWorld[2] * kWorld[2]);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) inverse[static_cast<size_t>(c * 4 + r)] *= axis;
  return Transpose(inverse);
}
D4 ExpectedWorld() { return kWorld; }
// The scale is taken out of the world's axes before inverting, while its translation is kept. The
// result is the inverse of a turn and a move, not of the full world matrix with its scale of 2.
D4 ExpectedInverseScaledWorld() {
  D4 scaled = kWorld;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) scaled[static_cast<size_t>(c * 4 + r)] *= kInverseScale;
  return Inverse(scaled);
}
D4 TextureMatrix() { return Mul(Translation(0.25, 0.5, 0), Scale(3)); }
// Expected where the device writes nothing, as a new buffer starts out as zeros.
D4 Zero() { return D4{}; }

// Runs the fixture once for each row of the table below, with a single built-in declared at a time
// in a buffer of its own.
class D3D11BuiltIns : public D3D11ProgramParameters, public ::testing::WithParamInterface<BuiltInCase> {};

TEST_P(D3D11BuiltIns, ReadBackEqualToADoublePrecisionComputation) {
  const BuiltInCase& c = GetParam();
  D3D11Program* program = c.stage == kGpuProgramVertex ? vertex_ : pixel_;
  GpuProgramParamLayout* layout = program->GetParamLayout(0);
  // 16 bytes in, so that the offset is seen to count.
  const int32_t buffer = layout->AddConstantBuffer("Builtins", 80, 2);
  // Four rows from byte 16 end at 80 and fill the buffer exactly. A write that ignored the offset
  // would land in the first four floats, which are checked to be zero.
  layout->AddMatrixParam(c.param, 16, c.rows, 4, buffer);
  device_->CreateProgramConstantBlock(Id("Builtins"), 80);
  SetTransforms();
  const auto texture = ToFloats(TextureMatrix());
  device_->SetTexCoordTransform(0, 2, 0, false, texture.data());
  Bind(vertex_, pixel_, nullptr, nullptr);
  device_->PrepareDraw(false);
  const std::vector<float> read = Read("Builtins", 80);
  ASSERT_EQ(read.size(), 20u);
  const D4 expected = c.expected();
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(read[static_cast<size_t>(i)], 0.0f);
  for (int32_t row = 0; row < 4; ++row)
    for (int32_t column = 0; column < 4; ++column) {
      const double want = row < c.rows ? expected[static_cast<size_t>(column * 4 + row)] : 0.0;
      // The allowed error grows with the value: 0.0001 around zero, and 0.0006 for a value of 5,
      // as the device computes in floats.
      EXPECT_NEAR(read[static_cast<size_t>(4 + row * 4 + column)], want, 1e-4 * (1 + std::fabs(want)))
          << "row " << row << " column " << column;
    }
}

// Each name becomes part of a test name, so names must be unique and made of letters and digits.
// The pixel stage rows show which built-ins are written for both stages and that the texture
// matrix is not.
INSTANTIATE_TEST_SUITE_P(
    Table, D3D11BuiltIns,
    ::testing::Values(
        BuiltInCase{"ModelViewProjection", "orr_MatrixMVP", kGpuProgramVertex, 4, &ExpectedMvp},
        BuiltInCase{"ModelViewProjectionInThePixelStage", "orr_MatrixMVP", kGpuProgramFragment, 4, &ExpectedMvp},
        BuiltInCase{"ModelView", "orr_MatrixMV", kGpuProgramVertex, 4, &ExpectedMv},
        BuiltInCase{"View", "orr_MatrixV", kGpuProgramVertex, 4, &ExpectedView},
        BuiltInCase{"ConvertedProjection", "orr_MatrixP", kGpuProgramVertex, 4, &ExpectedProjection},
        BuiltInCase{"ViewProjection", "orr_MatrixVP", kGpuProgramVertex, 4, &ExpectedViewProjection},
        BuiltInCase{"TransposedModelView", "orr_MatrixTMV", kGpuProgramVertex, 4, &ExpectedTransposedMv},
        BuiltInCase{"InverseTransposedModelView", "orr_MatrixITMV", kGpuProgramVertex, 4,
                    &ExpectedInverseTransposedMv},
        BuiltInCase{"World", "orr_ObjectToWorld", kGpuProgramVertex, 4, &ExpectedWorld},
        BuiltInCase{"InverseScaledWorld", "orr_WorldToObject", kGpuProgramVertex, 4, &ExpectedInverseScaledWorld},
        BuiltInCase{"InverseScaledWorldOfThreeRows", "orr_WorldToObject", kGpuProgramFragment, 3,
                    &ExpectedInverseScaledWorld},
        BuiltInCase{"TextureMatrixInTheVertexStage", "orr_MatrixTexture0", kGpuProgramVertex, 4, &TextureMatrix},
        BuiltInCase{"NoTextureMatrixInThePixelStage", "orr_MatrixTexture0", kGpuProgramFragment, 4, &Zero}),
    [](const ::testing::TestParamInfo<BuiltInCase>& info) { return std::string(info.param.name); });

struct FloatArrayCase {
  const char* name;
  // How many floats the parameter declares. The state has 12 of them, so the cases cover a part of
  // it, the whole, and a request for more.
  int32_t elements;
};
class D3D11FloatArray : public D3D11ProgramParameters, public ::testing::WithParamInterface<FloatArrayCase> {};

TEST_P(D3D11FloatArray, StartsWithTheScaleVectorAndContinuesWithTheFogState) {
  GpuProgramParamLayout* layout = vertex_->GetParamLayout(0);
  const int32_t buffer = layout->AddConstantBuffer("Builtins", 80, 2);
  layout->AddVectorParam("orr_ObjectScale", 16, GetParam().elements, buffer);
  device_->CreateProgramConstantBlock(Id("Builtins"), 80);
  device_->SetInverseUniformScale(0.25f);
  const FogDesc fog{2, {0.1f, 0.2f, 0.3f, 0.4f}, 1.5f, 9.0f, 0.75f};
  device_->ConfigureFog(&fog);
  Bind(vertex_, pixel_, nullptr, nullptr);
  device_->PrepareDraw(false);
  const std::vector<float> read = Read("Builtins", 80);
  ASSERT_EQ(read.size(), 20u);
  float mode = 0;
  // The fog mode is stored as an integer, so its bits are copied into a float here instead of
  // converting 2 to 2.0f.
  const int32_t two = 2;
  std::memcpy(&mode, &two, 4);
  const std::vector<float> state = {0, 0, 0, 0.25f, mode, 0.1f, 0.2f, 0.3f, 0.4f, 1.5f, 9.0f, 0.75f};
  for (int32_t i = 0; i < 16; ++i) {
    // Floats 0 to 3 lie before the parameter and must stay zero, as must those past its declared
    // size. The loop ends at float 15, which is entry 11 and the last one in state.
    const float want = i >= 4 && i - 4 < GetParam().elements ? state[static_cast<size_t>(i - 4)] : 0.0f;
    // Compared bit by bit, because the integer mode read as a float is a tiny denormal number that
    // is no good for arithmetic comparison.
    EXPECT_EQ(std::memcmp(&read[static_cast<size_t>(i)], &want, 4), 0) << "float " << i;
  }
}
INSTANTIATE_TEST_SUITE_P(Elements, D3D11FloatArray,
                         ::testing::Values(FloatArrayCase{"TheVectorAlone", 4}, FloatArrayCase{"WithTheFogState", 12},
                                           FloatArrayCase{"MoreThanTheStateHolds", 16}),
                         [](const ::testing::TestParamInfo<FloatArrayCase>& info) { return std::string(info.param.name); });

// --- Per-draw values, textures, buffer views ---

TEST_F(D3D11ProgramParameters, PerDrawValuesAreWrittenForEachStageThatHasThePropertyAndGoAfterTheDraw) {
  GpuProgramParamLayout* vertex = vertex_->GetParamLayout(0);
  const int32_t object = vertex->AddConstantBuffer("Object", 80, 0);
  vertex->AddMatrixParam("basis", 0, 4, 4, object);
  // Both stages declare tint, at different offsets and in different buffers, so one per-draw value
  // has to be written twice.
  vertex->AddVectorParam("tint", 64, 4, object);
  GpuProgramParamLayout* pixel = pixel_->GetParamLayout(0);
  const int32_t surface = pixel->AddConstantBuffer("Surface", 32, 1);
  pixel->AddVectorParam("tint", 0, 4, surface);
  // Two elements wide. The bound block carries four sevens, of which two are written.
  pixel->AddVectorParam("gloss", 16, 2, surface);
  device_->CreateProgramConstantBlock(Id("Object"), 80);
  device_->CreateProgramConstantBlock(Id("Surface"), 32);
  std::vector<uint8_t> pixelValues = Block(*pixel, {{Id("tint"), {9, 9, 9, 9}}, {Id("gloss"), {7, 7, 7, 7}}});
  Bind(vertex_, pixel_, nullptr, &pixelValues);
  PropertyValueBlock block;
  const float tint[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  std::vector<float> basis(16);
  for (int32_t i = 0; i < 16; ++i) basis[static_cast<size_t>(i)] = static_cast<float>(i);
  block.AddVector(PropertyNameId("tint"), tint);
  block.AddFloat(PropertyNameId("gloss"), 0.5f);
  block.AddMatrix(PropertyNameId("basis"), basis.data());
  // Set after the bind. PrepareDraw then lets these values win over the ones the program was bound
  // with.
  device_->SetPropertyOverrides(&block);
  device_->PrepareDraw(false);
  // A single float fills the first element of gloss and the second becomes 0 instead of keeping
  // the 7 from the program's values.
  EXPECT_EQ(Read("Surface", 32), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0, 0, 0}));
  EXPECT_EQ(Read("Object", 80), (std::vector<float>{0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0.1f,
                                                    0.2f, 0.3f, 0.4f}));
  // The block went with the draw: the program's own values come back.
  Bind(vertex_, pixel_, nullptr, &pixelValues);
  device_->PrepareDraw(false);
  EXPECT_EQ(Read("Surface", 32), (std::vector<float>{9, 9, 9, 9, 7, 7, 0, 0}));
}

TEST_F(D3D11ProgramParameters, TexturesBindThroughTheStagesAndBufferParametersBindNoViewOverThem) {
  const uint8_t texels[16] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  device_->LoadTexture2DData(5, 2, texels, sizeof(texels), 2, 2, kFormatRGBA32, 1, 0, 0, 0, 0);
  // The second texture has the same texels under another id, so a texture that ends up at the
  // wrong stage can be told by its id.
  device_->LoadTexture2DData(6, 2, texels, sizeof(texels), 2, 2, kFormatRGBA32, 1, 0, 0, 0, 0);
  GpuProgramParamLayout* pixel = pixel_->GetParamLayout(0);
  pixel->AddTextureParam(Id("albedo"), 2, 2, 2);
  pixel->AddIntegerParam(3, "particles");
  GpuProgramParamLayout* vertex = vertex_->GetParamLayout(0);
  vertex->AddTextureParam(Id("height"), 1, 1, 2);
  DeviceTextureRecord record{};
  record.textureId = 5;
  record.flags = 2 | kTextureRecordIdentityBit;
  DeviceTextureRecord vertexRecord = record;
  vertexRecord.textureId = 6;
  // Something bound at the buffer's slot before.
  device_->SetTexture(kGpuProgramFragment, 3, 3, 6, 2, 0.0f);
  // Shows that the slot really was taken. Without this the 0 expected at the end would prove
  // nothing.
  ASSERT_EQ(device_->BoundTextureId(kGpuProgramFragment, 3), 6);
  // The handle 42 was not given to any buffer in this test, so the slot is expected to end up
  // empty instead of keeping texture 6.
  std::vector<uint8_t> pixelValues = Block(*pixel, {}, {record}, {42u});
  std::vector<uint8_t> vertexValues = Block(*vertex, {}, {vertexRecord});
  Bind(vertex_, pixel_, &vertexValues, &pixelValues);
  EXPECT_EQ(device_->BoundTextureId(kGpuProgramFragment, 2), 5);
  EXPECT_EQ(device_->BoundSamplerTextureId(kGpuProgramFragment, 2), 5);
  EXPECT_EQ(device_->BoundTextureId(kGpuProgramVertex, 1), 6);
  EXPECT_EQ(device_->BoundTextureId(kGpuProgramFragment, 3), 0);
}

TEST_F(D3D11ProgramParameters, WithoutAVertexOrAPixelProgramTheSetIsStoredAndNothingApplied) {
  DeclareProgramBuffers();
  std::vector<uint8_t> vertexValues = Block(*vertex_->GetParamLayout(0), {{Id("offset"), {1, 2, 3, 4}}});
  Bind(nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(device_->IsCapabilityEnabled(kGpuProgramVertex));
  Bind(vertex_, nullptr, &vertexValues, nullptr);
  EXPECT_TRUE(device_->IsCapabilityEnabled(kGpuProgramVertex));
  // The vertex program counts as set, yet its buffer is bound to no stage, because half a pair
  // applies nothing.
  EXPECT_EQ(Buffers().StageMask(BufferOf("Object", 80)), 0u);
  // The copy in memory is checked, not the Direct3D buffer. No draw has run, so an upload could
  // not have shown a value that was written by mistake.
  EXPECT_EQ(std::memcmp(Buffers().Shadow(BufferOf("Object", 80)) + 64, std::vector<uint8_t>(16, 0).data(), 16), 0);
}

TEST_F(D3D11ProgramParameters, AProgramDestroyedWhileSetIsNoLongerAnyStagesProgram) {
  DeclareProgramBuffers();
  Bind(vertex_, pixel_, nullptr, nullptr);
  ASSERT_TRUE(device_->IsCapabilityEnabled(kGpuProgramFragment));
  // The program is destroyed while the device still has it set, so it must be dropped from its
  // stage; the vertex stage is not affected.
  delete pixel_;
  pixel_ = nullptr;
  EXPECT_FALSE(device_->IsCapabilityEnabled(kGpuProgramFragment));
  EXPECT_TRUE(device_->IsCapabilityEnabled(kGpuProgramVertex));
}

TEST_F(D3D11ProgramParameters, AfterTheCachedStateIsForgottenTheNextDrawSetsItsShadersAgain) {
  DeclareProgramBuffers();
  std::vector<uint8_t> vertexValues = Block(*vertex_->GetParamLayout(0), {{Id("offset"), {0, 0, 0, 0}}});
  std::vector<uint8_t> pixelValues = Block(*pixel_->GetParamLayout(0), {{Id("tint"), {1, 1, 1, 1}}});
  device_->SetViewMatrix(kIdentityFloats.data());
  device_->SetWorldMatrix(kIdentityFloats.data());
  device_->SetProjectionMatrix(kIdentityFloats.data());
  Bind(vertex_, pixel_, &vertexValues, &pixelValues);
  GpuVertexBuffer* mesh = Triangle();
  const float clear[4] = {0, 0, 0, 1};
  device_->BeginFrame();
  device_->Clear(1 | 2 | 4, clear, 1.0f, 0);
  Draw(mesh);
  // White vertices with a tint of 1 give white near the middle of the target.
  ASSERT_EQ(Pixel(48, 36), 0xFFFFFFFFu);
  device_->ForgetCachedState();
  // Wipes the first triangle, so white read at the end can come from the second draw alone.
  device_->Clear(1 | 2 | 4, clear, 1.0f, 0);
  Draw(mesh);
  device_->EndFrame();
  EXPECT_EQ(Pixel(48, 36), 0xFFFFFFFFu);
  device_->DeleteVertexBuffer(mesh);
}

// --- Through the recording wrappers ---

class D3D11RecordedParameters : public D3D11ProgramParameters {
 protected:
  void SetUp() override {
    // Must come before the base set-up, which starts the recording if this pointer is set.
    recording_ = &script_;
    D3D11ProgramParameters::SetUp();
  }
  std::vector<std::string> BufferCalls() {
    // The geometry, hull and domain stages are listed although the tests use no such programs, so
    // a bind at a stage that does not need the buffer would show in the list.
    return test::D3D11CallsAmong(script_.calls, {"VSSetConstantBuffers", "PSSetConstantBuffers",
                                                 "GSSetConstantBuffers", "HSSetConstantBuffers",
                                                 "DSSetConstantBuffers", "UpdateSubresource"});
  }
  test::D3D11CallScript script_;
};

TEST_F(D3D11RecordedParameters, EachDrawUploadsWhatChangedOnceAndBindsEachBufferOnlyAtItsStagesSlot) {
  DeclareProgramBuffers();
  std::vector<uint8_t> vertexValues = Block(*vertex_->GetParamLayout(0), {{Id("offset"), {0, 0, 0, 0}}});
  std::vector<uint8_t> pixelValues = Block(*pixel_->GetParamLayout(0), {{Id("tint"), {0.5f, 0.5f, 0.5f, 1}}});
  GpuVertexBuffer* mesh = Triangle();
  SetTransforms();
  // Drops the calls made while the mesh and the device were prepared, which would otherwise be
  // counted with the draws.
  script_.calls.clear();
  for (int32_t i = 0; i < 3; ++i) {
    // A new world each draw; the tint written again unchanged.
    const auto world = ToFloats(Translation(i, 0, 0));
    device_->SetWorldMatrix(world.data());
    Bind(vertex_, pixel_, &vertexValues, &pixelValues);
    Draw(mesh);
  }
  // The first draw uploads and binds both buffers. The next two change the world and nothing else,
  // so each uploads the 80-byte buffer once, while the unchanged tint and the binds already in
  // place cause no call.
  EXPECT_EQ(BufferCalls(), (std::vector<std::string>{"UpdateSubresource(80)", "VSSetConstantBuffers(0,1)",
                                                     "UpdateSubresource(16)", "PSSetConstantBuffers(1,1)",
                                                     "UpdateSubresource(80)", "UpdateSubresource(80)"}));
  EXPECT_FALSE(Buffers().IsDirty(BufferOf("Surface", 16)));
  EXPECT_EQ(Read("Surface", 16), (std::vector<float>{0.5f, 0.5f, 0.5f, 1}));
  device_->DeleteVertexBuffer(mesh);
}

TEST_F(D3D11RecordedParameters, TheSameVectorWrittenTwiceLeavesTheBufferCleanAfterTheFirstUpload) {
  DeclareProgramBuffers();
  std::vector<uint8_t> pixelValues = Block(*pixel_->GetParamLayout(0), {{Id("tint"), {0.25f, 0.5f, 0.75f, 1}}});
  Bind(vertex_, pixel_, nullptr, &pixelValues);
  device_->PrepareDraw(false);
  EXPECT_FALSE(Buffers().IsDirty(BufferOf("Surface", 16)));
  script_.calls.clear();
  Bind(vertex_, pixel_, nullptr, &pixelValues);
  // Checked before PrepareDraw, so it is the write itself that found equal bytes and left the
  // buffer clean, not an upload that cleaned it.
  EXPECT_FALSE(Buffers().IsDirty(BufferOf("Surface", 16)));
  device_->PrepareDraw(false);
  EXPECT_EQ(test::D3D11CallsAmong(script_.calls, {"UpdateSubresource"}), std::vector<std::string>{});
  EXPECT_EQ(Read("Surface", 16), (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
}

TEST_F(D3D11RecordedParameters, TheProgramBranchRebindsForSrgbWritesAndSetsOnlyTheShadersThatChange) {
  DeclareProgramBuffers();
  GpuVertexBuffer* mesh = Triangle();
  Bind(vertex_, pixel_, nullptr, nullptr);
  // The first draw sets everything once, so that the following ones can be compared against a
  // settled state.
  Draw(mesh);
  const std::vector<std::string> watched = {"OMSetRenderTargets", "RSSetState", "OMSetDepthStencilState",
                                            "VSSetShader",        "PSSetShader", "GSSetShader"};
  // Nothing changed: nothing set again.
  script_.calls.clear();
  Draw(mesh);
  EXPECT_EQ(test::D3D11CallsAmong(script_.calls, watched), std::vector<std::string>{});
  // sRGB writes: the targets are bound again, once.
  device_->SetFramebufferSrgbConversion(true);
  // Cleared after the switch, so the rebind counted below is one made by the draws themselves. Two
  // draws follow, and just one of them may bind the targets.
  script_.calls.clear();
  Draw(mesh);
  Draw(mesh);
  const std::vector<std::string> rebinds = test::D3D11CallsAmong(script_.calls, watched);
  ASSERT_EQ(rebinds.size(), 1u);
  // The recorded text goes on with the call's arguments, so only its beginning is compared.
  EXPECT_EQ(rebinds[0].rfind("OMSetRenderTargets", 0), 0u) << rebinds[0];
  // Another pixel program: only the pixel shader is set.
  D3D11Program* other = Make(kGpuProgramFragment, kPixelHlsl, "ps_4_0");
  Bind(vertex_, other, nullptr, nullptr);
  script_.calls.clear();
  Draw(mesh);
  EXPECT_EQ(test::D3D11CallsAmong(script_.calls, watched), (std::vector<std::string>{"PSSetShader(object)"}));
  delete other;
  device_->DeleteVertexBuffer(mesh);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_program_parameters_tests

namespace orrery::gfx_test::d3d11_program_parameters_tests {
namespace {

// Program registration as content makes it: a stage declaration with a
// direct3d11 variant built by the shader layer on the device in use,
// directly and behind the command queue (without and with its render
// thread).
class D3D11ProgramRegistration : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    GetGraphicsCapabilities().Construct();
    servicesFound_ = &GetDeviceShaderServices();
    services_ = GetDefaultDeviceShaderServices();
    services_.makePropertyId = [](const char* name) { return PropertyNameId(name).index; };
    SetDeviceShaderServices(&services_);
    // The queued device is asked for a renderer by kind below, so the Direct3D 11 one has to be
    // registered first.
    RegisterD3D11RenderDevice();
    if (GetParam() < 0) {
      front_ = CreateD3D11RenderDevice(false);
      real_ = static_cast<D3D11RenderDevice*>(front_);
    } else {
      RegisterQueuedRenderDevice();
      front_ = CreateQueuedRenderDevice(kRendererD3D11, GetParam());
      // The creator is taken back as soon as the device exists, so the registration does not
      // outlast its one use here.
      SetQueuedRenderDeviceCreator(nullptr);
      auto* queued = dynamic_cast<QueuedRenderDevice*>(front_);
      ASSERT_NE(queued, nullptr);
      real_ = static_cast<D3D11RenderDevice*>(queued->GetRealDevice());
    }
    ASSERT_NE(real_, nullptr);
    // The shader layer builds programs on the device in use, so this decides which route the test
    // takes.
    SetRenderDevice(front_);
  }
  void TearDown() override {
    // No device is in use once it is being destroyed, so nothing can reach it through the global
    // pointer afterwards.
    SetRenderDevice(nullptr);
    if (front_ != nullptr) front_->Destroy(true);
    ShutdownD3D11Runtime();
    SetDeviceShaderServices(servicesFound_);
    GetGraphicsCapabilities().Construct();
  }
  DeviceShaderServices services_{};
  const DeviceShaderServices* servicesFound_ = nullptr;
  // The device the shader layer talks to, either the Direct3D 11 device itself or the queue in
  // front of it. Destroying this one is enough, so the pointer below is not destroyed separately.
  RenderDevice* front_ = nullptr;
  // The Direct3D 11 device whose buffers are inspected. On the direct route it is the same object
  // as the one above.
  D3D11RenderDevice* real_ = nullptr;
};

TEST_P(D3D11ProgramRegistration, MakesEachDeclaredBufferOnTheDeviceByNameAndSize) {
  ProgramStageDecl stage;
  auto* variant = new ProgramVariantDecl;
  variant->text = LabeledString(Text(kPixelHlsl, "ps_4_0"), kLabelString);
  AddConstantBufferDecl(*variant, "Surface", 16);
  AddProgramValueParam(*variant, 0, 4, "tint");
  AddConstantBufferDecl(*variant, "Lights", 40);  // rounded up to whole vectors
  AddProgramValueParam(*variant, 0, 4, "lightColour");
  // Surface alone gets a slot. Lights is left without one and keeps the bind index -1.
  AddConstantBufferBind(*variant, "Surface", 1);
  stage.variants.PushBack(variant);
  ProgramVariantSet* set = BuildProgramVariantSet(stage, nullptr);
  ASSERT_NE(set, nullptr);
  // Behind the queue the program and its buffers are made later, possibly on the render thread.
  // They must not be looked at before the queue has been emptied.
  front_->FlushAndWait();
  ASSERT_EQ(set->GetCount(), 1);
  ProgramVariant* made = set->GetVariant(0);
  ASSERT_NE(made->GetProgram(), nullptr);
  const auto& buffers = made->GetLayout(0)->GetConstantBuffers();
  ASSERT_EQ(buffers.size(), 2u);
  EXPECT_EQ(buffers[0].byteSize, 16);
  EXPECT_EQ(buffers[0].bindIndex, 1);
  // 40 bytes are two and a half vectors of 16, so the size becomes three, 48 bytes. The device has
  // to be asked with the rounded size, as it is part of the key.
  EXPECT_EQ(buffers[1].byteSize, 48);
  EXPECT_EQ(buffers[1].bindIndex, -1);
  d3d11::ConstantBufferSet& set11 = real_->ProgramDrawState().constantBuffers;
  EXPECT_GE(set11.Find(Id("Surface"), 0, -1, 16), 0);
  EXPECT_GE(set11.Find(Id("Lights"), 0, -1, 48), 0);
  set->Release();
  // Lets the queue carry out whatever the release put into it before tear-down destroys the
  // devices.
  front_->FlushAndWait();
}
// A negative value means no queue. The others are passed on as the flags the queued device is
// created with: 0 for none, the last to ask for a render thread.
INSTANTIATE_TEST_SUITE_P(Routes, D3D11ProgramRegistration, ::testing::Values(-1, 0, kCreateRenderThread),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param < 0    ? "Direct"
                                              : info.param == 0 ? "QueuedWithoutThread"
                                                                : "QueuedWithRenderThread");
                         });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_program_parameters_tests
