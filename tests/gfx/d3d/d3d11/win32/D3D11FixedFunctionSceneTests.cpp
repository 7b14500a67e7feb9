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

class D3D11FixedFunctionScenes : public ::testing::TestWithParam<test::DeviceScene> {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    folder_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orrery-d3d11-fixed-scenes-XXXXXX";
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    GetGraphicsCapabilities().Construct();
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

TEST_P(D3D11FixedFunctionScenes, LookAsOnTheDesktopOpenGLDevice) {
  const test::DeviceScene& scene = GetParam();
  picturePath_ = folder_ + "/" + scene.name + ".rgba";
  ASSERT_TRUE(test::PaintOnOpenGL(scene.name, picturePath_)) << "the OpenGL program did not draw " << scene.name;
  test::ScenePicture expected;
  ASSERT_TRUE(test::ReadScenePicture(picturePath_, expected));
  device_ = static_cast<D3D11RenderDevice*>(CreateD3D11RenderDevice(false));
  ASSERT_NE(device_, nullptr);
  device_->UseFixedFunctionHlslPath(true);
  int32_t outs[4];
  ASSERT_TRUE(device_->SetUpSwapChain(window_, test::kBedWindowWidth, test::kBedWindowHeight, 0, false, 0, 1, outs));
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
  EXPECT_GT(device_->FixedProgramsMade(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenes, D3D11FixedFunctionScenes, ::testing::ValuesIn(FixedScenes()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_fixed_function_scene_tests
