// The fixed-function scenes drawn on the Direct3D 11 device through its
// fixed-function emulation (no programs set; the pairs compiled from the
// emulation's HLSL texts), compared with the pictures the ordinary program
// draws of the same scenes on the desktop OpenGL device in the same run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "DeviceScenes.h"
#include "gfx/d3d/d3d11/win32/D3D11GeometryBed.h"
#include "gfx/d3d/win32/DeviceRoutes.h"
#include "gfx/d3d/win32/OpenGLScenePainter.h"

namespace orrery::gfx_test::d3d11_fixed_function_scene_tests {
namespace {

// The scenes the emulation draws as the OpenGL device does.
std::vector<test::DeviceScene> FixedScenes() {
  std::vector<test::DeviceScene> scenes;
  for (const char* name : {"vertexColours", "recordedColours", "dynamicChunks", "lit", "spotAndSpecular",
                           "colourMaterialAmbientDiffuse", "colourMaterialEmission", "recordedPrimitives", "linearFog", "exponentialFog", "squaredExponentialFog", "texturedQuads", "mipLevels", "cubeAndVolume", "combinersFlat", "combinersGradient", "renderTextures"}) {
    if (const test::DeviceScene* scene = test::FindDeviceScene(name)) scenes.push_back(*scene);
  }
  return scenes;
}

using SceneOnRoute = test::Routed<test::DeviceScene>;

class D3D11FixedFunctionScenes : public ::testing::TestWithParam<SceneOnRoute> {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    folder_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orrery-d3d11-fixed-scenes-XXXXXX";
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    GetGraphicsCapabilities().Construct();
    window_ = test::CreateBedWindow();
    ASSERT_NE(window_, nullptr);
    RegisterD3D11RenderDevice();
  }
  void TearDown() override {
    test::DestroyRoutedDevice(front_);
    test::DestroyBedWindow(window_);
    GetGraphicsCapabilities().Construct();
    std::remove(picturePath_.c_str());
    rmdir(folder_.c_str());
  }
  // The scene drawn on a route into the back buffer, read once everything
  // queued is done (the render thread then waits for more).
  bool Draw(const test::DeviceScene& scene, test::DeviceRoute route, test::ScenePicture* picture) {
    test::DestroyRoutedDevice(front_);
    auto* device = static_cast<D3D11RenderDevice*>(test::CreateRoutedDevice(kRendererD3D11, route, &front_));
    EXPECT_NE(device, nullptr);
    if (device == nullptr) return false;
    bool swapChain = false;
    test::RunWhereTheDeviceLives(front_, device, [&](RenderDevice*) {
      device->UseFixedFunctionHlslPath(true);
      int32_t outs[4];
      swapChain = device->SetUpSwapChain(window_, test::kBedWindowWidth, test::kBedWindowHeight, 0, false, 0, 1, outs);
    });
    EXPECT_TRUE(swapChain);
    if (!swapChain) return false;
    // The window's size, as the display manager tells the device in use.
    front_->SetScreenSize(test::kBedWindowWidth, test::kBedWindowHeight);
    front_->SetViewport(0, 0, test::kBedWindowWidth, test::kBedWindowHeight);
    scene.draw(*front_);
    front_->FlushAndWait();
    const D3D11RuntimeState& state = GetD3D11RuntimeState();
    const test::TexturePixels pixels = test::ReadTexture2D(state.device, state.context, device->BackBufferColour().texture);
    EXPECT_TRUE(pixels.read);
    if (!pixels.read) return false;
    picture->width = static_cast<int32_t>(pixels.width);
    picture->height = static_cast<int32_t>(pixels.height);
    picture->rgba.resize(pixels.pixels.size() * 4);
    std::memcpy(picture->rgba.data(), pixels.pixels.data(), picture->rgba.size());  // R8G8B8A8: bytes r, g, b, a
    EXPECT_GT(device->FixedProgramsMade(), 0);
    return true;
  }
  std::string folder_;
  std::string picturePath_;
  void* window_ = nullptr;
  RenderDevice* front_ = nullptr;
};

// Each scene against the desktop OpenGL device's picture; behind the
// command queue (with and without its render thread) the picture equals
// the direct device's, pixel for pixel.
TEST_P(D3D11FixedFunctionScenes, LookAsOnTheDesktopOpenGLDevice) {
  const test::DeviceScene& scene = GetParam().item;
  const test::DeviceRoute route = GetParam().route;
  picturePath_ = folder_ + "/" + scene.name + ".rgba";
  ASSERT_TRUE(test::PaintOnOpenGL(scene.name, picturePath_)) << "the OpenGL program did not draw " << scene.name;
  test::ScenePicture expected;
  ASSERT_TRUE(test::ReadScenePicture(picturePath_, expected));
  test::ScenePicture direct;
  ASSERT_TRUE(Draw(scene, test::DeviceRoute::kDirect, &direct));
  EXPECT_EQ(test::CountDifferingPixels(direct, expected, scene.tolerance, scene.edgePixelsLeftOut), 0)
      << scene.name << ": tolerance " << scene.tolerance;
  if (route == test::DeviceRoute::kDirect) return;
  test::ScenePicture routed;
  ASSERT_TRUE(Draw(scene, route, &routed));
  EXPECT_EQ(test::CountDifferingPixels(routed, direct, 0, 0), 0) << scene.name << " " << test::RouteName(route);
}

INSTANTIATE_TEST_SUITE_P(Scenes, D3D11FixedFunctionScenes, ::testing::ValuesIn(test::OnEveryRoute(FixedScenes())),
                         [](const auto& info) {
                           std::string name = info.param.item.name;
                           if (!name.empty()) name[0] = static_cast<char>(name[0] - 'a' + 'A');
                           return name + test::RouteName(info.param.route);
                         });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_fixed_function_scene_tests
