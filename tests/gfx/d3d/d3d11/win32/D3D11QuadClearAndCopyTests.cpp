// The two operations of the Direct3D 11 device that draw a quad of their
// own through the fixed-function emulation, on Wine's runtime: the clear of
// a viewport that covers part of the target (the built-in clear shader's
// passes, compiled from its text in the resources, give the state) and the
// framebuffer copy into a render texture of another texel width (a
// point-sampled textured quad). Pixels are read straight through Direct3D
// and compared with what is computed here from the values given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ContentFrame.h"
#include "core/objects/InstanceIdTable.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11Queries.h"
#include "gfx/d3d/d3d11/win32/SurfaceCopyHelpers.h"
#include "gfx/d3d/win32/D3D9LiveBed.h"
#include "gfx/d3d/win32/DeviceRoutes.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"

namespace orrery::gfx_test::d3d11_quad_clear_and_copy_tests {
namespace {

// A colour of floats whose bytes are whole (c x 255 an integer).
uint32_t Bytes(const float colour[4]) {
  uint32_t word = 0;
  for (int c = 0; c < 4; ++c) word |= static_cast<uint32_t>(std::lround(colour[c] * 255.0f)) << (8 * c);
  return word;
}

// The clear shader the quad clear applies a pass of.
const ShaderAsset* gClearShader = nullptr;
bool ApplyTestClearPass(int32_t pass) { return ApplyClearQuadShaderPass(gClearShader, pass); }

class D3D11QuadDraws : public ::testing::Test {
 protected:
  void SetUp() override {
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    GetGraphicsCapabilities().Construct();
    window_ = test::CreateBedWindow();
    ASSERT_NE(window_, nullptr);
    RegisterD3D11RenderDevice();
    previous_ = GetRenderDevice();
  }
  // The device on a route, its swap chain for the 96 x 64 window made
  // where it lives; `front_` is what the tests draw on.
  void MakeDevice(test::DeviceRoute route) {
    device_ = static_cast<D3D11RenderDevice*>(test::CreateRoutedDevice(kRendererD3D11, route, &front_));
    ASSERT_NE(device_, nullptr);
    bool swapChain = false;
    test::RunWhereTheDeviceLives(front_, device_, [&](RenderDevice*) {
      int32_t outs[4];
      swapChain = device_->SetUpSwapChain(window_, test::kBedWindowWidth, test::kBedWindowHeight, 0, false, 0, 1, outs);
    });
    ASSERT_TRUE(swapChain);
    front_->SetScreenSize(test::kBedWindowWidth, test::kBedWindowHeight);
    SetRenderDevice(front_);
  }
  void TearDown() override {
    if (installedServices_ != nullptr) SetDeviceShaderServices(installedServices_);
    gClearShader = nullptr;
    if (material_ != nullptr) {
      ShaderAsset* shader = material_->GetShader();
      DestroyObjectAndFree(material_);
      if (shader != nullptr) DestroyObjectAndFree(shader);
    }
    if (front_ != nullptr) {
      front_->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
      for (TargetSurfaceHandle& surface : surfaces_) front_->DestroyTargetSurface(&surface);
    }
    SetRenderDevice(previous_);
    test::DestroyRoutedDevice(front_);
    test::DestroyBedWindow(window_);
    GetGraphicsCapabilities().Construct();
  }
  // The built-in clear shader from its text in the resources, as the
  // device base's clear finds it in the player.
  void LoadClearShader() {
    test::StartObjectModelBelowTheShell();
    test::InstallContentFrameServices();
    std::ifstream file(std::string(ORRERY_TEST_SHADER_FOLDER) + "/engine-clear-by-quads.shader");
    ASSERT_TRUE(file.good());
    std::stringstream text;
    text << file.rdbuf();
    material_ = MaterialAsset::CreateFromShaderText(text.str().c_str(), 0);
    ASSERT_NE(material_, nullptr);
    ASSERT_NE(material_->GetShader(), nullptr);
    gClearShader = material_->GetShader();
    installedServices_ = &GetDeviceShaderServices();
    services_ = *installedServices_;
    services_.applyClearShaderPass = &ApplyTestClearPass;
    SetDeviceShaderServices(&services_);
  }
  // Read once everything queued is done (a render thread then waits).
  test::TexturePixels Read(void* texture) {
    front_->FlushAndWait();
    const D3D11RuntimeState& state = GetD3D11RuntimeState();
    return test::ReadTexture2D(state.device, state.context, texture);
  }
  TargetSurfaceHandle Colour(int32_t textureId, int32_t width, int32_t height, int32_t format) {
    TargetSurfaceHandle surface = nullptr;
    device_->CreateColorTargetSurface(&surface, textureId, width, height, 1, format, 2, 0);
    surfaces_.push_back(surface);
    return surface;
  }
  TargetSurfaceHandle Depth(int32_t width, int32_t height) {
    TargetSurfaceHandle surface = nullptr;
    device_->CreateDepthTargetSurface(&surface, 0, width, height, 2, 0);
    surfaces_.push_back(surface);
    return surface;
  }

  void* window_ = nullptr;
  D3D11RenderDevice* device_ = nullptr;  // the real device
  RenderDevice* front_ = nullptr;        // what the tests draw on
  RenderDevice* previous_ = nullptr;
  MaterialAsset* material_ = nullptr;
  const DeviceShaderServices* installedServices_ = nullptr;
  DeviceShaderServices services_{};
  std::vector<TargetSurfaceHandle> surfaces_;
};

// --- The clear of part of the target ---

struct PartialClearCase {
  const char* name;
  int32_t viewport[4];  // x, y from the top, width, height
  int32_t flags;
  float depth;
};
class D3D11PartialClears : public D3D11QuadDraws,
                           public ::testing::WithParamInterface<test::Routed<PartialClearCase>> {};

// A quad over the whole target at a depth (0..1) in a colour, drawn where
// it is nearer than the depth there (compare less, no depth writes).
void DrawProbe(RenderDevice& device, float depth, const float colour[4]) {
  device.SetViewport(0, 0, test::kBedWindowWidth, test::kBedWindowHeight);
  const BlendStateDesc opaque{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd, kColorWriteAll,
                              kCompareOff, 0};
  device.SetBlendState(device.CreateBlendState(&opaque), 0.0f);
  const DepthStateDesc less{0, {0, 0, 0}, kCompareLess};
  device.SetDepthState(device.CreateDepthState(&less));
  const RasterStateDesc noCulling{0, 0.0f, 0.0f};
  device.SetRasterState(device.CreateRasterState(&noCulling));
  device.TurnOffFog();
  device.SetLightingState(false, false, 0);
  // The unit square; between the planes -1 and 1 a point at z has depth
  // (1 - z) / 2.
  const float projection[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  device.SetProjectionMatrix(projection);
  device.SetViewMatrix(identity);
  device.SetWorldMatrix(identity);
  const float z = 1.0f - 2.0f * depth;
  device.BeginRecordedPrimitives(kTopologyQuads);
  device.SetRecordedColor(colour[0], colour[1], colour[2], colour[3]);
  device.AddRecordedVertex(0.0f, 0.0f, z);
  device.AddRecordedVertex(1.0f, 0.0f, z);
  device.AddRecordedVertex(1.0f, 1.0f, z);
  device.AddRecordedVertex(0.0f, 1.0f, z);
  device.EndRecordedPrimitives();
}

// The 96 x 64 back buffer cleared whole to one colour and depth 0, then
// the viewport cleared to another colour (and depth): every pixel inside
// the viewport has the new colour, every other pixel the old, and the
// viewport and matrices are as they were. The depth is read by what is
// drawn afterwards: a quad a little behind the cleared depth shows
// nowhere, one a little in front shows exactly inside the viewport (and
// nowhere while only the colour was cleared).
TEST_P(D3D11PartialClears, TouchOnlyTheViewport) {
  const PartialClearCase& item = GetParam().item;
  MakeDevice(GetParam().route);
  LoadClearShader();
  const float before[4] = {0.4f, 0.2f, 0.6f, 1.0f};
  const float after[4] = {1.0f, 0.8f, 0.2f, 0.6f};
  front_->SetViewport(0, 0, test::kBedWindowWidth, test::kBedWindowHeight);
  front_->Clear(kClearColor | kClearDepth, before, 0.0f, 0);
  front_->SetViewport(item.viewport[0], item.viewport[1], item.viewport[2], item.viewport[3]);
  const float projection[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
  front_->SetProjectionMatrix(projection);
  front_->Clear(item.flags, after, item.depth, 0);
  int32_t viewport[4];
  front_->GetViewport(viewport);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(viewport[i], item.viewport[i]);
  for (int32_t i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(front_->GetProjectionMatrix()[i], projection[i]) << i;
  front_->FlushAndWait();
  EXPECT_GT(device_->FixedProgramsMade(), 0);
  for (int32_t probe = 0; probe < 3; ++probe) {
    SCOPED_TRACE(probe == 0 ? "after the clear" : probe == 1 ? "a quad behind the depth" : "a quad in front of it");
    const float behind[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    const float inFront[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    constexpr float kStep = 1.0f / 16.0f;
    if (probe == 1) DrawProbe(*front_, item.depth + kStep, behind);
    if (probe == 2) DrawProbe(*front_, item.depth - kStep, inFront);
    const test::TexturePixels colour = Read(device_->BackBufferColour().texture);
    ASSERT_TRUE(colour.read);
    ASSERT_EQ(colour.width, static_cast<uint32_t>(test::kBedWindowWidth));
    ASSERT_EQ(colour.height, static_cast<uint32_t>(test::kBedWindowHeight));
    int32_t wrong = 0, inside = 0;
    std::string first;
    for (int32_t y = 0; y < test::kBedWindowHeight; ++y) {
      for (int32_t x = 0; x < test::kBedWindowWidth; ++x) {
        const bool in = x >= item.viewport[0] && x < item.viewport[0] + item.viewport[2] &&
                        y >= item.viewport[1] && y < item.viewport[1] + item.viewport[3];
        inside += in ? 1 : 0;
        const bool frontShows = probe == 2 && in && (item.flags & kClearDepth) != 0;
        const uint32_t want = frontShows ? Bytes(inFront) : in ? Bytes(after) : Bytes(before);
        const uint32_t seen = colour.pixels[static_cast<size_t>(y) * colour.width + static_cast<size_t>(x)];
        if (seen != want && wrong++ == 0)
          first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") " + std::to_string(seen) + ", computed " +
                  std::to_string(want);
      }
    }
    EXPECT_EQ(inside, item.viewport[2] * item.viewport[3]);
    EXPECT_EQ(wrong, 0) << "first at " << first;
  }
}

const std::vector<PartialClearCase> kPartialClears = {
    PartialClearCase{"ColourInsideTheTarget", {10, 6, 50, 20}, kClearColor, 1.0f},
                      PartialClearCase{"ColourAndDepthAtTheTopRight", {70, 0, 26, 16}, kClearColor | kClearDepth, 1.0f},
                      PartialClearCase{"ColourAndHalfDepthAlongTheBottom", {0, 40, 96, 24}, kClearColor | kClearDepth,
                                       0.5f},
                      PartialClearCase{"ColourAndNearDepthInAColumn", {30, 0, 12, 64}, kClearColor | kClearDepth, 0.25f},
                      PartialClearCase{"ColourOnlyLeavesTheDepth", {20, 10, 40, 30}, kClearColor, 0.5f},
                      PartialClearCase{"TheLastPixel", {95, 63, 1, 1}, kClearColor | kClearDepth, 1.0f}};
INSTANTIATE_TEST_SUITE_P(Viewports, D3D11PartialClears, ::testing::ValuesIn(test::OnEveryRoute(kPartialClears)),
                         [](const auto& info) { return info.param.item.name + test::RouteName(info.param.route); });

// --- The framebuffer copy between formats of other widths ---

// The texel of column c, top-down row r of the source: every texel distinct.
uint32_t Pattern(int32_t c, int32_t r) {
  const uint32_t red = static_cast<uint32_t>(10 + 9 * c), green = static_cast<uint32_t>(40 + 17 * r);
  const uint32_t blue = static_cast<uint32_t>(200 - 5 * c - 3 * r), alpha = static_cast<uint32_t>(255 - 11 * r);
  return red | green << 8 | blue << 16 | alpha << 24;
}
// A half float (IEEE binary16) as a float.
float FromHalf(uint32_t half) {
  const uint32_t exponent = (half >> 10) & 31, mantissa = half & 1023;
  const float sign = (half & 0x8000u) != 0 ? -1.0f : 1.0f;
  if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
  if (exponent == 31) return sign * INFINITY;
  return sign * std::ldexp(1.0f + static_cast<float>(mantissa) / 1024.0f, static_cast<int>(exponent) - 15);
}
// A texel of four half floats (two words) as RGBA bytes.
uint32_t HalfTexelBytes(uint32_t low, uint32_t high) {
  const uint32_t halves[4] = {low & 0xFFFFu, low >> 16, high & 0xFFFFu, high >> 16};
  uint32_t word = 0;
  for (int c = 0; c < 4; ++c) {
    const float value = FromHalf(halves[c]) * 255.0f;
    const long byte = std::lround(value < 0.0f ? 0.0f : value > 255.0f ? 255.0f : value);
    word |= static_cast<uint32_t>(byte) << (8 * c);
  }
  return word;
}

constexpr int32_t kSourceWidth = 12, kSourceHeight = 8;
constexpr int32_t kDestinationSize = 8;
constexpr uint32_t kPlainFill = 0x01020304u;
constexpr uint32_t kHalfFill = 0x38003800u;  // every channel 0.5
constexpr uint32_t kHalfFillBytes = 0x80808080u;

struct CopyCase {
  const char* name;
  int32_t x, y, width, height;     // bottom-up, as asked
  int32_t copiedWidth, copiedHeight;  // after clipping to the source and the destination
};
class D3D11FramebufferCopies : public D3D11QuadDraws, public ::testing::WithParamInterface<CopyCase> {};

// A 12 x 8 render texture holding the pattern is the bound target, with
// states a pass might leave (additive blending, an alpha test that passes
// nothing, culling, lighting with a black material, linear fog, a flipped
// projection, a viewport and a scissor of their own). The rectangle copied
// into a 64-bit half-float render texture (drawn) has, texel for texel, the
// bytes of the same rectangle copied into a 32-bit one (Direct3D's texel
// copy), and both are the pattern's texels at the flipped box; the rest of
// each destination is untouched, and the target, viewport, scissor and
// matrices are those from before.
TEST_P(D3D11FramebufferCopies, DrawTheSamePixelsAsTheTexelCopyAndPutTheStateBack) {
  const CopyCase& item = GetParam();
  MakeDevice(test::DeviceRoute::kDirect);
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  int32_t sourceId = 0, plainId = 0, halfId = 0;
  device_->CreateTextureId(&sourceId);
  device_->CreateTextureId(&plainId);
  device_->CreateTextureId(&halfId);
  TargetSurfaceHandle source = Colour(sourceId, kSourceWidth, kSourceHeight, 0);
  TargetSurfaceHandle sourceDepth = Depth(kSourceWidth, kSourceHeight);
  TargetSurfaceHandle plain = Colour(plainId, kDestinationSize, kDestinationSize, 0);
  TargetSurfaceHandle half = Colour(halfId, kDestinationSize, kDestinationSize, 2);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(sourceDepth, nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(half, nullptr);
  void* plainTexture = reinterpret_cast<D3D11TargetSurface*>(plain)->texture;
  void* halfTexture = reinterpret_cast<D3D11TargetSurface*>(half)->texture;
  std::vector<uint32_t> texels;
  for (int32_t r = 0; r < kSourceHeight; ++r)
    for (int32_t c = 0; c < kSourceWidth; ++c) texels.push_back(Pattern(c, r));
  ASSERT_TRUE(test::WriteTexture2D(state.context, reinterpret_cast<D3D11TargetSurface*>(source)->texture, texels,
                                   kSourceWidth));
  ASSERT_TRUE(test::WriteTexture2D(state.context, plainTexture,
                                   std::vector<uint32_t>(kDestinationSize * kDestinationSize, kPlainFill),
                                   kDestinationSize));
  // Two words per half-float texel.
  ASSERT_TRUE(test::WriteTexture2D(state.context, halfTexture,
                                   std::vector<uint32_t>(2 * kDestinationSize * kDestinationSize, kHalfFill),
                                   2 * kDestinationSize));

  device_->BindTargetSurfacesSimple(1, &source, sourceDepth, 0);
  const void* boundView = device_->BoundColourView();
  const void* boundDepthView = device_->BoundDepthView();
  device_->SetViewport(3, 2, 7, 5);
  device_->SetScissorRect(1, 1, 4, 4);
  const BlendStateDesc additive{kBlendOne, kBlendOne, kBlendOne, kBlendOne, kBlendOpAdd, kBlendOpAdd, kColorWriteAll,
                                1, 0};  // alpha test "never"
  device_->SetBlendState(device_->CreateBlendState(&additive), 0.5f);
  const DepthStateDesc less{1, {0, 0, 0}, kCompareLess};
  device_->SetDepthState(device_->CreateDepthState(&less));
  const RasterStateDesc cullBack{2, 0.0f, 0.0f};
  device_->SetRasterState(device_->CreateRasterState(&cullBack));
  const float black[4] = {0, 0, 0, 1};
  device_->SetMaterial(black, black, black, black, 0.0f);
  device_->SetLightingState(true, false, 0);
  FogDesc fog{};
  fog.mode = 1;
  fog.color[0] = 1.0f;
  fog.start = 0.0f;
  fog.end = 0.01f;
  fog.density = 1.0f;
  device_->ConfigureFog(&fog);
  device_->SetFlipProjectionY(true);
  const float projection[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 1, 1};
  device_->SetProjectionMatrix(projection);
  const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  device_->SetWorldMatrix(world);

  device_->CopyFramebufferToTargetSurface(plain, nullptr, item.x, item.y, item.width, item.height);
  device_->CopyFramebufferToTargetSurface(half, nullptr, item.x, item.y, item.width, item.height);

  // What the copies put back.
  EXPECT_EQ(device_->BoundColourView(), boundView);
  EXPECT_EQ(device_->BoundDepthView(), boundDepthView);
  TargetSurfaceHandle bound = nullptr;
  device_->GetBoundColorTargetSurface(&bound, 0);
  EXPECT_EQ(bound, source);
  int32_t viewport[4], scissor[4];
  device_->GetViewport(viewport);
  device_->GetScissorRect(scissor);
  const int32_t viewportWanted[4] = {3, 2, 7, 5}, scissorWanted[4] = {1, 1, 4, 4};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(viewport[i], viewportWanted[i]) << i;
    EXPECT_EQ(scissor[i], scissorWanted[i]) << i;
  }
  EXPECT_TRUE(device_->IsScissorEnabled());
  EXPECT_TRUE(device_->GetFlipProjectionY());
  for (int32_t i = 0; i < 16; ++i) {
    EXPECT_FLOAT_EQ(device_->GetProjectionMatrix()[i], projection[i]) << i;
    EXPECT_FLOAT_EQ(device_->GetWorldMatrix()[i], world[i]) << i;
  }
  EXPECT_EQ(device_->FixedState().key.lighting, 1);
  EXPECT_EQ(device_->GetFogMode(), 1);
  EXPECT_EQ(device_->AlphaTestFunction(), 1);
  EXPECT_EQ(device_->ReportedPendingGroups(), 0u);

  const test::TexturePixels plainPixels = test::ReadTexture2D(state.device, state.context, plainTexture);
  const test::TexturePixels halfPixels = test::ReadTexture2D(state.device, state.context, halfTexture, 8);
  ASSERT_TRUE(plainPixels.read);
  ASSERT_TRUE(halfPixels.read);
  ASSERT_EQ(halfPixels.pixels.size(), plainPixels.pixels.size() * 2);
  // The box's top row in Direct3D's top-down rows.
  const int32_t top = kSourceHeight - std::max(item.y, 0) - item.copiedHeight;
  const int32_t left = std::max(item.x, 0);
  int32_t wrong = 0;
  std::string first;
  for (int32_t r = 0; r < kDestinationSize; ++r) {
    for (int32_t c = 0; c < kDestinationSize; ++c) {
      const bool in = c < item.copiedWidth && r < item.copiedHeight;
      const size_t at = static_cast<size_t>(r) * kDestinationSize + static_cast<size_t>(c);
      const uint32_t computed = in ? Pattern(left + c, top + r) : 0;
      const uint32_t plainSeen = plainPixels.pixels[at];
      const uint32_t halfSeen = HalfTexelBytes(halfPixels.pixels[2 * at], halfPixels.pixels[2 * at + 1]);
      const bool right = in ? plainSeen == computed && halfSeen == computed
                            : plainSeen == kPlainFill && halfSeen == kHalfFillBytes;
      if (!right && wrong++ == 0)
        first = "(" + std::to_string(c) + ", " + std::to_string(r) + "): texel copy " + std::to_string(plainSeen) +
                ", drawn " + std::to_string(halfSeen) + ", computed " + std::to_string(in ? computed : kPlainFill);
    }
  }
  EXPECT_EQ(wrong, 0) << "first at " << first;
}

INSTANTIATE_TEST_SUITE_P(Rectangles, D3D11FramebufferCopies,
                         ::testing::Values(CopyCase{"InsideTheSource", 2, 1, 5, 3, 5, 3},
                                           CopyCase{"AsLargeAsTheDestination", 3, 0, 8, 8, 8, 8},
                                           CopyCase{"ToTheSourcesTopRight", 4, 3, 8, 5, 8, 5},
                                           CopyCase{"ClippedByTheSource", 10, 6, 5, 4, 2, 2},
                                           CopyCase{"OneTexel", 11, 7, 1, 1, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_quad_clear_and_copy_tests
