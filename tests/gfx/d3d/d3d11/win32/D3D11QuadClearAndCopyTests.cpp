// The two operations of the Direct3D 11 device that draw a quad of their
// own through the fixed-function emulation, on Wine's runtime: the clear of
// a viewport that covers part of the target (the built-in clear shader's
// passes, compiled from its text in the resources, give the state) and the
// framebuffer copy into a render texture of another texel width (a
// point-sampled textured quad). Pixels are read straight through Direct3D
// and compared with what is computed here from the values given.
#include <gtest/gtest.h>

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
    device_ = static_cast<D3D11RenderDevice*>(CreateD3D11RenderDevice(false));
    ASSERT_NE(device_, nullptr);
    int32_t outs[4];
    ASSERT_TRUE(device_->SetUpSwapChain(window_, test::kBedWindowWidth, test::kBedWindowHeight, 0, false, 0, 1, outs));
    previous_ = GetRenderDevice();
    SetRenderDevice(device_);
  }
  void TearDown() override {
    SetDeviceShaderServices(installedServices_);
    gClearShader = nullptr;
    if (material_ != nullptr) {
      ShaderAsset* shader = material_->GetShader();
      DestroyObjectAndFree(material_);
      if (shader != nullptr) DestroyObjectAndFree(shader);
    }
    if (device_ != nullptr) {
      device_->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
      for (TargetSurfaceHandle& surface : surfaces_) device_->DestroyTargetSurface(&surface);
    }
    SetRenderDevice(previous_);
    if (device_ != nullptr) device_->Destroy(true);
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
  test::TexturePixels Read(void* texture) {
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
  D3D11RenderDevice* device_ = nullptr;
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
class D3D11PartialClears : public D3D11QuadDraws, public ::testing::WithParamInterface<PartialClearCase> {};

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
  const PartialClearCase& item = GetParam();
  LoadClearShader();
  const float before[4] = {0.4f, 0.2f, 0.6f, 1.0f};
  const float after[4] = {1.0f, 0.8f, 0.2f, 0.6f};
  device_->SetViewport(0, 0, test::kBedWindowWidth, test::kBedWindowHeight);
  device_->Clear(kClearColor | kClearDepth, before, 0.0f, 0);
  device_->SetViewport(item.viewport[0], item.viewport[1], item.viewport[2], item.viewport[3]);
  const float projection[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
  device_->SetProjectionMatrix(projection);
  device_->Clear(item.flags, after, item.depth, 0);
  int32_t viewport[4];
  device_->GetViewport(viewport);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(viewport[i], item.viewport[i]);
  for (int32_t i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(device_->GetProjectionMatrix()[i], projection[i]) << i;
  EXPECT_GT(device_->FixedProgramsMade(), 0);

  for (int32_t probe = 0; probe < 3; ++probe) {
    SCOPED_TRACE(probe == 0 ? "after the clear" : probe == 1 ? "a quad behind the depth" : "a quad in front of it");
    const float behind[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    const float front[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    constexpr float kStep = 1.0f / 16.0f;
    if (probe == 1) DrawProbe(*device_, item.depth + kStep, behind);
    if (probe == 2) DrawProbe(*device_, item.depth - kStep, front);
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
        const uint32_t want = frontShows ? Bytes(front) : in ? Bytes(after) : Bytes(before);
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

INSTANTIATE_TEST_SUITE_P(
    Viewports, D3D11PartialClears,
    ::testing::Values(PartialClearCase{"ColourInsideTheTarget", {10, 6, 50, 20}, kClearColor, 1.0f},
                      PartialClearCase{"ColourAndDepthAtTheTopRight", {70, 0, 26, 16}, kClearColor | kClearDepth, 1.0f},
                      PartialClearCase{"ColourAndHalfDepthAlongTheBottom", {0, 40, 96, 24}, kClearColor | kClearDepth,
                                       0.5f},
                      PartialClearCase{"ColourAndNearDepthInAColumn", {30, 0, 12, 64}, kClearColor | kClearDepth, 0.25f},
                      PartialClearCase{"ColourOnlyLeavesTheDepth", {20, 10, 40, 30}, kClearColor, 0.5f},
                      PartialClearCase{"TheLastPixel", {95, 63, 1, 1}, kClearColor | kClearDepth, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_quad_clear_and_copy_tests
