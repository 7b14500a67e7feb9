// The pixel scenes the Direct3D 11 device can draw so far (those made of
// clears), drawn under Wine and compared with the pictures the ordinary
// program draws of the same scenes on the desktop OpenGL device in the same
// run (into this test's own temporary folder).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "DeviceScenes.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11Queries.h"
#include "gfx/d3d/win32/D3D9LiveBed.h"
#include "gfx/d3d/win32/OpenGLScenePainter.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery::gfx_test::d3d11_pixel_scene_tests {
namespace {

// The scenes drawn by clears alone (programs and draws come later).
std::vector<test::DeviceScene> ClearScenes() {
  std::vector<test::DeviceScene> scenes;
  for (const test::DeviceScene& scene : test::DeviceScenes())
    if (std::string(scene.name) == "clear") scenes.push_back(scene);
  return scenes;
}

class D3D11PixelScenes : public ::testing::TestWithParam<test::DeviceScene> {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    folder_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orrery-d3d11-scenes-XXXXXX";
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    window_ = test::CreateBedWindow();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (device_ != nullptr) device_->Destroy(true);
    test::DestroyBedWindow(window_);
    GetGraphicsCapabilities().Construct();
    std::remove(picturePath_.c_str());
    rmdir(folder_.c_str());
  }
  std::string folder_;
  std::string picturePath_;
  void* window_ = nullptr;
  D3D11RenderDevice* device_ = nullptr;
};

TEST_P(D3D11PixelScenes, LookAsOnTheDesktopOpenGLDevice) {
  const test::DeviceScene& scene = GetParam();
  picturePath_ = folder_ + "/" + scene.name + ".rgba";
  ASSERT_TRUE(test::PaintOnOpenGL(scene.name, picturePath_)) << "the OpenGL program did not draw " << scene.name;
  test::ScenePicture expected;
  ASSERT_TRUE(test::ReadScenePicture(picturePath_, expected));
  device_ = static_cast<D3D11RenderDevice*>(CreateD3D11RenderDevice(false));
  ASSERT_NE(device_, nullptr);
  int32_t outs[4];
  ASSERT_TRUE(device_->SetUpSwapChain(window_, test::kBedWindowWidth, test::kBedWindowHeight, 0, false, 0, 1, outs));
  // The render loop's cameras set the viewport before they clear.
  device_->SetViewport(0, 0, test::kBedWindowWidth, test::kBedWindowHeight);
  scene.draw(*device_);
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  const test::TexturePixels pixels =
      test::ReadTexture2D(state.device, state.context, device_->BackBufferColour().texture);
  ASSERT_TRUE(pixels.read);
  test::ScenePicture ours;
  ours.width = static_cast<int32_t>(pixels.width);
  ours.height = static_cast<int32_t>(pixels.height);
  ours.rgba.resize(pixels.pixels.size() * 4);
  std::memcpy(ours.rgba.data(), pixels.pixels.data(), ours.rgba.size());  // R8G8B8A8: bytes r, g, b, a
  EXPECT_EQ(test::CountDifferingPixels(ours, expected, scene.tolerance, scene.edgePixelsLeftOut), 0)
      << scene.name << ": tolerance " << scene.tolerance;
  device_->PresentFrame();
}

INSTANTIATE_TEST_SUITE_P(Scenes, D3D11PixelScenes, ::testing::ValuesIn(ClearScenes()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_pixel_scene_tests
