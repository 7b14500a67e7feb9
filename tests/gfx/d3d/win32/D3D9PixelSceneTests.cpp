// The pixel scenes drawn on the Direct3D 9 device under Wine, compared with
// the pictures the ordinary program draws of the same scenes on the desktop
// OpenGL device in the same run (into this test's own temporary folder).
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "DeviceScenes.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"
#include "gfx/d3d/d3d9/win32/D3D9Runtime.h"
#include "gfx/d3d/win32/D3D9LiveBed.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/DisplayManager.h"

extern char** environ;

using namespace orrery;
using namespace orrery::test;

namespace {

// How long the OpenGL program may take for one scene.
constexpr int32_t kPainterWaitLimitMilliseconds = 60000;

class BedDisplay final : public DisplayManager {
 public:
  int32_t GetWidth() const override { return kBedWindowWidth; }
  int32_t GetHeight() const override { return kBedWindowHeight; }
  void* GetNativeWindowHandle() const override { return window; }
  void* window = nullptr;
};
void* gSceneWindow = nullptr;

// Runs the OpenGL program for the scene; false when it did not end well in
// time (it is ended then).
bool PaintOnOpenGL(const std::string& scene, const std::string& path) {
  const std::string width = std::to_string(kBedWindowWidth), height = std::to_string(kBedWindowHeight);
  const char* painter = ORRERY_DEVICE_SCENE_PAINTER;
  char* arguments[] = {const_cast<char*>(painter), const_cast<char*>(scene.c_str()), const_cast<char*>(width.c_str()),
                       const_cast<char*>(height.c_str()), const_cast<char*>(path.c_str()), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, painter, nullptr, nullptr, arguments, environ) != 0) return false;
  int status = 0;
  for (int32_t waited = 0; waited < kPainterWaitLimitMilliseconds; waited += 10) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return false;
}

// The device's back buffer (A8R8G8B8 words) as RGBA bytes.
ScenePicture FromBackBuffer(const BackBufferPixels& pixels) {
  ScenePicture picture;
  picture.width = static_cast<int32_t>(pixels.width);
  picture.height = static_cast<int32_t>(pixels.height);
  for (uint32_t word : pixels.pixels) {
    picture.rgba.push_back(static_cast<uint8_t>(word >> 16));
    picture.rgba.push_back(static_cast<uint8_t>(word >> 8));
    picture.rgba.push_back(static_cast<uint8_t>(word));
    picture.rgba.push_back(static_cast<uint8_t>(word >> 24));
  }
  return picture;
}

class D3D9PixelScenes : public ::testing::TestWithParam<DeviceScene> {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    folder_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orrery-d3d9-scenes-XXXXXX";
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    SetD3D9RuntimeSeams(D3D9RuntimeSeams{});
    gSceneWindow = CreateBedWindow();
    ASSERT_NE(gSceneWindow, nullptr);
    SetDisplayManagerFactory([]() -> DisplayManager* {
      auto* display = new BedDisplay;
      display->window = gSceneWindow;
      return display;
    });
    CreateDisplayManager();
    RegisterD3D9RenderDevice();
  }
  void TearDown() override {
    if (device_ != nullptr) device_->Destroy(true);
    SetRenderDeviceCreator(kRendererD3D9, nullptr);
    SetD3D9DisplayModeChange(nullptr);
    DestroyDisplayManager();
    SetDisplayManagerFactory(nullptr);
    DestroyBedWindow(gSceneWindow);
    gSceneWindow = nullptr;
    std::remove(picturePath_.c_str());
    rmdir(folder_.c_str());
  }
  std::string folder_;
  std::string picturePath_;
  RenderDevice* device_ = nullptr;
};

}  // namespace

// The largest channel difference of two pictures and where, to say how far
// off a failure is.
std::string Difference(const ScenePicture& a, const char* aName, const ScenePicture& b, const char* bName) {
  int32_t largest = 0, largestAt = 0;
  for (size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) {
    const int32_t difference = std::abs(int32_t{a.rgba[i]} - int32_t{b.rgba[i]});
    if (difference > largest) {
      largest = difference;
      largestAt = static_cast<int32_t>(i / 4);
    }
  }
  if (a.rgba.empty() || b.rgba.empty()) return "an empty picture";
  const size_t at = static_cast<size_t>(largestAt) * 4;
  return "largest difference " + std::to_string(largest) + " at pixel (" + std::to_string(largestAt % a.width) + ", " +
         std::to_string(largestAt / a.width) + "): " + aName + " " + std::to_string(a.rgba[at]) + " " +
         std::to_string(a.rgba[at + 1]) + " " + std::to_string(a.rgba[at + 2]) + ", " + bName + " " +
         std::to_string(b.rgba[at]) + " " + std::to_string(b.rgba[at + 1]) + " " + std::to_string(b.rgba[at + 2]);
}

TEST_P(D3D9PixelScenes, LookAsOnTheDesktopOpenGLDeviceByBothVertexPaths) {
  const DeviceScene& scene = GetParam();
  ScenePicture onOpenGL;
  if (scene.comparedWithOpenGL) {
    picturePath_ = folder_ + "/" + scene.name + ".scene";
    ASSERT_TRUE(PaintOnOpenGL(scene.name, picturePath_)) << "the OpenGL program did not draw " << scene.name;
    ASSERT_TRUE(ReadScenePicture(picturePath_, onOpenGL));
  }
  device_ = CreateRenderDevice(kRendererD3D9, false);
  ASSERT_NE(device_, nullptr);
  auto* d3d9 = static_cast<D3D9RenderDevice*>(device_);
  ASSERT_TRUE(d3d9->UsesGeneratedVertexPath()) << "Wine's adapter offers the shader vertex path";
  // First through the generated vertex shaders, then (the test seam) through
  // Direct3D's own fixed-function pipeline.
  ScenePicture pictures[2];
  const char* const names[2] = {"generated shaders", "fixed function"};
  for (int32_t path = 0; path < 2; ++path) {
    d3d9->SetShaderVertexPathAllowed(path == 0);
    scene.draw(*device_);
    const BackBufferPixels pixels = ReadD3D9BackBuffer(device_->GetApiDeviceHandle());
    ASSERT_TRUE(pixels.read);
    pictures[path] = FromBackBuffer(pixels);
    if (path == 0 && scene.drawsMeshes) {
      // The scene drew through a generated shader of its state.
      size_t made = 0;
      for (const auto& entry : d3d9->GeneratedVertexShaders()) made += entry.second != nullptr ? 1 : 0;
      EXPECT_GT(made, 0u) << "no generated vertex shader was made";
      EXPECT_EQ(made, d3d9->GeneratedVertexShaders().size()) << "a generated vertex shader failed";
    }
    if (scene.comparedWithOpenGL) {
      EXPECT_EQ(CountDifferingPixels(pictures[path], onOpenGL, scene.tolerance, scene.edgePixelsLeftOut), 0)
          << names[path] << ": tolerance " << scene.tolerance << ", edge pixels left out " << scene.edgePixelsLeftOut
          << ", " << Difference(pictures[path], "Direct3D", onOpenGL, "OpenGL");
    }
  }
  EXPECT_EQ(CountDifferingPixels(pictures[0], pictures[1], scene.tolerance, scene.edgePixelsLeftOut), 0)
      << "the two vertex paths: tolerance " << scene.tolerance << ", "
      << Difference(pictures[0], names[0], pictures[1], names[1]);
}

INSTANTIATE_TEST_SUITE_P(Scenes, D3D9PixelScenes, ::testing::ValuesIn(DeviceScenes()),
                         [](const ::testing::TestParamInfo<DeviceScene>& info) {
                           std::string name = info.param.name;
                           if (!name.empty()) name[0] = static_cast<char>(name[0] - 'a' + 'A');
                           return name;
                         });
