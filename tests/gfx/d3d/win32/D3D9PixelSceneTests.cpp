// The pixel scenes drawn on the Direct3D 9 device under Wine, compared with
// the pictures the ordinary program draws of the same scenes on the desktop
// OpenGL device in the same run (into this test's own temporary folder).
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>

#include "ContentFrame.h"
#include "DeviceScenes.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "gfx/d3d/d3d9/win32/D3D9Runtime.h"
#include "gfx/d3d/win32/D3D9LiveBed.h"
#include "gfx/d3d/win32/DeviceRoutes.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/GraphicsCapabilities.h"
#include "gfx/d3d/win32/OpenGLScenePainter.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderDevice.h"
#include "texture/DisplayManager.h"

extern char** environ;

using namespace orrery;
using namespace orrery::test;

namespace {

class BedDisplay final : public DisplayManager {
 public:
  int32_t GetWidth() const override { return kBedWindowWidth; }
  int32_t GetHeight() const override { return kBedWindowHeight; }
  void* GetNativeWindowHandle() const override { return window; }
  void* window = nullptr;
};
void* gSceneWindow = nullptr;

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

// The bed every picture test runs on: a window of the bed's size as the
// display manager's, and the Direct3D 9 device's creator registered.
class SceneBed : public ::testing::Test {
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
    DestroyDevice();
    SetRenderDeviceCreator(kRendererD3D9, nullptr);
    SetD3D9DisplayModeChange(nullptr);
    DestroyDisplayManager();
    SetDisplayManagerFactory(nullptr);
    DestroyBedWindow(gSceneWindow);
    gSceneWindow = nullptr;
    std::remove(picturePath_.c_str());
    rmdir(folder_.c_str());
  }
  // The device the scenes draw on: Direct3D 9 directly, or behind the
  // command queue without and with its render thread (a Win32 thread in
  // this program); the Direct3D 9 device itself comes back.
  D3D9RenderDevice* MakeDevice(DeviceRoute route) {
    return static_cast<D3D9RenderDevice*>(CreateRoutedDevice(kRendererD3D9, route, &device_));
  }
  // Everything queued has been done (the render thread waits for more).
  void Settle() {
    if (device_ != nullptr) device_->FlushAndWait();
  }
  void DestroyDevice() { DestroyRoutedDevice(device_); }
  std::string folder_;
  std::string picturePath_;
  RenderDevice* device_ = nullptr;
};

struct SceneRoute {
  DeviceScene scene;
  DeviceRoute route;
};
std::vector<SceneRoute> SceneRoutes(const std::vector<DeviceScene>& scenes) {
  std::vector<SceneRoute> out;
  for (DeviceRoute route : kDeviceRoutes)
    for (const DeviceScene& scene : scenes) out.push_back({scene, route});
  return out;
}
std::string SceneRouteName(const ::testing::TestParamInfo<SceneRoute>& info) {
  std::string name = info.param.scene.name;
  if (!name.empty()) name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name + RouteName(info.param.route);
}

class D3D9PixelScenes : public SceneBed, public ::testing::WithParamInterface<SceneRoute> {};
// The content frame's bed: the frame drawn through the render loop on a
// route and compared (defined below, after the comparisons).
class ContentFrameBed : public SceneBed {
 protected:
  void ExpectFrameAsOnOpenGL(DeviceRoute route);
};
class D3D9ContentFrame : public ContentFrameBed, public ::testing::WithParamInterface<int32_t> {};
class D3D9ContentFrameServices : public ContentFrameBed {};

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

// Each scene drawn on the device directly or behind the command queue:
// through the generated vertex shaders, then (the test seam) through
// Direct3D's own fixed-function pipeline; both against the OpenGL device's
// picture and each other. Behind the queue (with and without the render
// thread) both pictures equal the direct device's, pixel for pixel.
TEST_P(D3D9PixelScenes, LookAsOnTheDesktopOpenGLDeviceByBothVertexPaths) {
  const DeviceScene& scene = GetParam().scene;
  const DeviceRoute route = GetParam().route;
  ScenePicture onOpenGL;
  if (scene.comparedWithOpenGL) {
    picturePath_ = folder_ + "/" + scene.name + ".scene";
    ASSERT_TRUE(PaintOnOpenGL(scene.name, picturePath_)) << "the OpenGL program did not draw " << scene.name;
    ASSERT_TRUE(ReadScenePicture(picturePath_, onOpenGL));
  }
  const char* const names[2] = {"generated shaders", "fixed function"};
  ScenePicture direct[2];
  for (const DeviceRoute drawn : {DeviceRoute::kDirect, route}) {
    if (drawn != DeviceRoute::kDirect) DestroyDevice();
    SCOPED_TRACE(RouteName(drawn));
    D3D9RenderDevice* d3d9 = MakeDevice(drawn);
    ASSERT_NE(d3d9, nullptr);
    ASSERT_TRUE(d3d9->UsesGeneratedVertexPath()) << "Wine's adapter offers the shader vertex path";
    ScenePicture pictures[2];
    for (int32_t path = 0; path < 2; ++path) {
      Settle();
      d3d9->SetShaderVertexPathAllowed(path == 0);
      scene.draw(*device_);
      Settle();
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
      if (drawn == DeviceRoute::kDirect) {
        direct[path] = pictures[path];
      } else {
        EXPECT_EQ(CountDifferingPixels(pictures[path], direct[path], 0, 0), 0)
            << names[path] << " behind the queue: " << Difference(pictures[path], "queued", direct[path], "direct");
      }
      if (scene.comparedWithOpenGL) {
        EXPECT_EQ(CountDifferingPixels(pictures[path], onOpenGL, scene.tolerance, scene.edgePixelsLeftOut), 0)
            << names[path] << ": tolerance " << scene.tolerance << ", edge pixels left out "
            << scene.edgePixelsLeftOut << ", " << Difference(pictures[path], "Direct3D", onOpenGL, "OpenGL");
      }
    }
    EXPECT_EQ(CountDifferingPixels(pictures[0], pictures[1], scene.tolerance, scene.edgePixelsLeftOut), 0)
        << "the two vertex paths: tolerance " << scene.tolerance << ", "
        << Difference(pictures[0], names[0], pictures[1], names[1]);
    if (route == DeviceRoute::kDirect) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, D3D9PixelScenes, ::testing::ValuesIn(SceneRoutes(DeviceScenes())), &SceneRouteName);

namespace {

// The lit scenes' tolerance.
constexpr int32_t kFrameTolerance = 4;

bool SameColour(const ScenePicture& a, int32_t ax, int32_t ay, const ScenePicture& b, int32_t bx, int32_t by) {
  const uint8_t* p = &a.rgba[(static_cast<size_t>(ay) * static_cast<size_t>(a.width) + static_cast<size_t>(ax)) * 4];
  const uint8_t* q = &b.rgba[(static_cast<size_t>(by) * static_cast<size_t>(b.width) + static_cast<size_t>(bx)) * 4];
  for (int c = 0; c < 3; ++c)
    if (std::abs(int32_t{p[c]} - int32_t{q[c]}) > kFrameTolerance) return false;
  return true;
}

struct FrameComparison {
  int32_t inside = 0;  // pixels whose neighbours all show the same on OpenGL
  int32_t insideMismatches = 0;
  int32_t edgeMismatches = 0;
  std::string first;
};

// The camera's perspective projection is not moved by half a pixel on
// Direct3D 9 (only the pixel-exact screen projections are), so Direct3D
// samples the frame half a pixel off the OpenGL device and a silhouette may
// move by one pixel: a pixel whose neighbours all show the same on OpenGL
// must match at its place, any other pixel one of its neighbours on
// OpenGL (the outermost pixels are left out).
FrameComparison CompareFrames(const ScenePicture& direct3d, const ScenePicture& opengl) {
  FrameComparison out;
  if (direct3d.width != opengl.width || direct3d.height != opengl.height) {
    out.first = "the sizes differ";
    ++out.insideMismatches;
    return out;
  }
  for (int32_t y = 1; y + 1 < opengl.height; ++y) {
    for (int32_t x = 1; x + 1 < opengl.width; ++x) {
      bool uniform = true, matchesANeighbour = false;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          uniform = uniform && SameColour(opengl, x, y, opengl, x + dx, y + dy);
          matchesANeighbour = matchesANeighbour || SameColour(direct3d, x, y, opengl, x + dx, y + dy);
        }
      }
      out.inside += uniform ? 1 : 0;
      if (uniform ? SameColour(direct3d, x, y, opengl, x, y) : matchesANeighbour) continue;
      ++(uniform ? out.insideMismatches : out.edgeMismatches);
      if (out.first.empty()) {
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(opengl.width) + static_cast<size_t>(x)) * 4;
        out.first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): Direct3D " +
                    std::to_string(direct3d.rgba[at]) + " " + std::to_string(direct3d.rgba[at + 1]) + " " +
                    std::to_string(direct3d.rgba[at + 2]) + ", OpenGL " + std::to_string(opengl.rgba[at]) + " " +
                    std::to_string(opengl.rgba[at + 1]) + " " + std::to_string(opengl.rgba[at + 2]);
      }
    }
  }
  return out;
}

// Where a point in front of the camera (at the origin, looking along +z)
// lands: pixel column and row, row 0 at the top.
void PixelOf(double x, double y, double z, int32_t* column, int32_t* row) {
  const double tanHalf = std::tan(kContentFrameFieldOfView * M_PI / 360.0);
  const double aspect = static_cast<double>(kBedWindowWidth) / kBedWindowHeight;
  *column = static_cast<int32_t>(std::floor((0.5 + 0.5 * x / (z * tanHalf * aspect)) * kBedWindowWidth));
  *row = static_cast<int32_t>(std::floor((0.5 - 0.5 * y / (z * tanHalf)) * kBedWindowHeight));
}

// The colours computed from the frame's values, independently of both
// devices, against a picture: the lit cube's face towards the camera
// (normal -z) is the ambient light times the material's ambient colour
// plus the light's colour times the diffuse colour times the cosine
// between the normal and the direction towards the light (the light's
// forward axis is +z tilted down by its pitch, so the cosine is
// cos(pitch)); the program cube shows its tint; the combined cube its two
// stages' result (twice the first texture times the constant, then the
// second texture added, each clamped). Each is checked at the
// face's centre and its eight neighbours.
void ExpectComputedColours(const ScenePicture& picture, const char* device) {
  const double cosine = std::cos(kContentFrameLightPitch * M_PI / 180.0);
  int32_t expected[3][3];
  for (int c = 0; c < 3; ++c) {
    const double lit = kContentFrameAmbient[c] * kContentFrameSurfaceColour[c] +
                       kContentFrameLightColour[c] * kContentFrameSurfaceColour[c] * cosine;
    expected[0][c] = static_cast<int32_t>(std::lround(255.0 * std::min(lit, 1.0)));
    expected[1][c] = static_cast<int32_t>(std::lround(255.0 * kContentFrameTint[c]));
    // The combined cube: 2 x first texture x constant, clamped, plus the
    // second texture, clamped.
    const double stage = std::min(1.0, 2.0 * kContentFrameFirstTexel[c] / 255.0 * kContentFrameStageConstant[c]);
    expected[2][c] = static_cast<int32_t>(std::lround(255.0 * std::min(1.0, stage + kContentFrameSecondTexel[c] / 255.0)));
  }
  int32_t at[3][2];
  PixelOf(kLitCubeCentre[0], kLitCubeCentre[1], kLitCubeCentre[2] - 0.5, &at[0][0], &at[0][1]);
  PixelOf(kProgramCubeCentre[0], kProgramCubeCentre[1], kProgramCubeCentre[2] - 0.5, &at[1][0], &at[1][1]);
  PixelOf(kCombinedCubeCentre[0], kCombinedCubeCentre[1], kCombinedCubeCentre[2] - 0.5, &at[2][0], &at[2][1]);
  const char* const names[3] = {"the lit cube's front face", "the program cube", "the combined cube"};
  for (int32_t which = 0; which < 3; ++which) {
    for (int32_t dy = -1; dy <= 1; ++dy) {
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t x = at[which][0] + dx, y = at[which][1] + dy;
        ASSERT_TRUE(x >= 0 && y >= 0 && x < picture.width && y < picture.height);
        const size_t index = (static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)) * 4;
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(picture.rgba[index + static_cast<size_t>(c)], expected[which][c], kFrameTolerance)
              << names[which] << " on " << device << " at (" << x << ", " << y << "), channel " << c;
        }
      }
    }
  }
}

}  // namespace

// The frame of content through the render loop (frame/ContentFrame.h): the
// camera's cull and render with the fixed-function lit pass and the program
// pass of the shader's Direct3D 9 variant, into the back buffer (through
// the generated vertex shaders, then through Direct3D's own fixed-function
// pipeline), against the same frame the OpenGL program draws with the
// content tool's object model; and both against the colours computed here.
void ContentFrameBed::ExpectFrameAsOnOpenGL(DeviceRoute route) {
  picturePath_ = folder_ + "/contentFrame.scene";
  ASSERT_TRUE(PaintOnOpenGL("contentFrame", picturePath_)) << "the OpenGL program did not draw the frame";
  ScenePicture onOpenGL;
  ASSERT_TRUE(ReadScenePicture(picturePath_, onOpenGL));
  ExpectComputedColours(onOpenGL, "OpenGL");
  D3D9RenderDevice* d3d9 = MakeDevice(route);
  ASSERT_NE(d3d9, nullptr);
  RenderDevice* previous = GetRenderDevice();
  SetRenderDevice(device_);
  StartObjectModelBelowTheShell();
  InstallContentFrameServices();
  {
    ContentFrame frame;
    ASSERT_TRUE(frame.Build(kBedWindowWidth, kBedWindowHeight, false));
    const char* const names[2] = {"generated shaders", "fixed function"};
    for (int32_t path = 0; path < 2; ++path) {
      SCOPED_TRACE(names[path]);
      Settle();
      d3d9->SetShaderVertexPathAllowed(path == 0);
      frame.Render();
      Settle();
      const BackBufferPixels pixels = ReadD3D9BackBuffer(device_->GetApiDeviceHandle());
      ASSERT_TRUE(pixels.read);
      const ScenePicture onDirect3D = FromBackBuffer(pixels);
      const FrameComparison result = CompareFrames(onDirect3D, onOpenGL);
      EXPECT_EQ(result.insideMismatches, 0) << "of " << result.inside << " pixels inside areas of one colour; first "
                                            << result.first;
      EXPECT_EQ(result.edgeMismatches, 0) << "on the silhouettes; first " << result.first;
      // Most of the picture is compared at its place.
      EXPECT_GT(result.inside, kBedWindowWidth * kBedWindowHeight * 3 / 4);
      ExpectComputedColours(onDirect3D, names[path]);
      if (path == 0) {
        // The lit pass drew through a generated vertex shader of its state.
        size_t made = 0;
        for (const auto& entry : d3d9->GeneratedVertexShaders()) made += entry.second != nullptr ? 1 : 0;
        EXPECT_GT(made, 0u) << "no generated vertex shader was made";
        EXPECT_EQ(made, d3d9->GeneratedVertexShaders().size()) << "a generated vertex shader failed";
      }
      // The combined cube's two stages drew through a generated pixel
      // shader (the pass neither lights nor colours its vertices).
      EXPECT_EQ(d3d9->CombinerShaderCount(2, false), 1u);
    }
  }
  SetRenderDevice(previous);
}

TEST_P(D3D9ContentFrame, ThroughTheRenderLoopLooksAsOnTheDesktopOpenGLDevice) {
  ExpectFrameAsOnOpenGL(static_cast<DeviceRoute>(GetParam()));
}

// A test earlier in the process may leave the default shader services
// installed after the frame's were (with the defaults every property sheet
// reads empty, and the cubes draw black): the frame installs its services
// again and looks as it does in a process of its own.
TEST_F(D3D9ContentFrameServices, AreInstalledAgainAfterADeviceTestPutTheDefaultsBack) {
  StartObjectModelBelowTheShell();
  InstallContentFrameServices();
  SetDeviceShaderServices(nullptr);
  ExpectFrameAsOnOpenGL(DeviceRoute::kDirect);
}

INSTANTIATE_TEST_SUITE_P(Routes, D3D9ContentFrame,
                         ::testing::Values(static_cast<int32_t>(DeviceRoute::kDirect),
                                           static_cast<int32_t>(DeviceRoute::kQueued),
                                           static_cast<int32_t>(DeviceRoute::kRenderThread)),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return RouteName(static_cast<DeviceRoute>(info.param));
                         });

namespace {

class D3D9CombinerScenes : public SceneBed, public ::testing::WithParamInterface<SceneRoute> {};

// How far a cell's colour may be from the one computed in the scene
// library, and how many pixels along each cell edge are left out (the
// quads' edges fall between pixel centres, but a device may round a shared
// edge either way).
constexpr int32_t kCellTolerance = 6;
constexpr int32_t kCellEdgeLeftOut = 1;

// The flat scene's cells against the colours computed from the scene's
// values; the differing cells by name.
std::string CellsAgainstComputed(const ScenePicture& picture) {
  std::string wrong;
  for (const CombinerCellExpectation& cell : ExpectedCombinerCells(picture.width, picture.height)) {
    for (int32_t y = cell.y0 + kCellEdgeLeftOut; y < cell.y1 - kCellEdgeLeftOut; ++y) {
      bool differs = false;
      int32_t seen[3] = {0, 0, 0};
      for (int32_t x = cell.x0 + kCellEdgeLeftOut; x < cell.x1 - kCellEdgeLeftOut && !differs; ++x) {
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)) * 4;
        for (int c = 0; c < 3; ++c) {
          seen[c] = picture.rgba[at + static_cast<size_t>(c)];
          differs = differs || std::abs(seen[c] - int32_t{cell.rgb[c]}) > kCellTolerance;
        }
      }
      if (differs) {
        wrong += std::string(" ") + cell.name + " (" + std::to_string(seen[0]) + " " + std::to_string(seen[1]) + " " +
                 std::to_string(seen[2]) + ", computed " + std::to_string(cell.rgb[0]) + " " +
                 std::to_string(cell.rgb[1]) + " " + std::to_string(cell.rgb[2]) + ")";
        break;
      }
    }
  }
  return wrong;
}

}  // namespace

// The combiner scenes through the pixel shaders the device generates, then
// through Direct3D's texture stages (pixel shader 1.1 scripted off in the
// capability record while the setups are made), against the desktop OpenGL
// device's picture, each other, and (the flat scene) the colours computed
// from the scene's values.
TEST_P(D3D9CombinerScenes, LookAsOnTheDesktopOpenGLDeviceByShadersAndTextureStages) {
  const DeviceScene& scene = GetParam().scene;
  const DeviceRoute route = GetParam().route;
  picturePath_ = folder_ + "/" + scene.name + ".scene";
  ASSERT_TRUE(PaintOnOpenGL(scene.name, picturePath_)) << "the OpenGL program did not draw " << scene.name;
  ScenePicture onOpenGL;
  ASSERT_TRUE(ReadScenePicture(picturePath_, onOpenGL));
  const bool flat = std::string(scene.name) == "combinersFlat";
  if (flat) {
    EXPECT_EQ(CellsAgainstComputed(onOpenGL), "") << "OpenGL";
  }
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const char* const names[2] = {"generated shaders", "texture stages"};
  ScenePicture direct[2];
  for (const DeviceRoute drawn : {DeviceRoute::kDirect, route}) {
    if (drawn != DeviceRoute::kDirect) DestroyDevice();
    SCOPED_TRACE(RouteName(drawn));
    D3D9RenderDevice* d3d9 = MakeDevice(drawn);
    ASSERT_NE(d3d9, nullptr);
    // The record is filled when the device is made.
    const uint8_t shaders = caps.hasPixelShader11;
    ASSERT_EQ(shaders, 1) << "Wine fact: pixel shader 1.1 and more";
    ScenePicture pictures[2];
    for (int32_t path = 0; path < 2; ++path) {
      // Behind the queue the setups are made on the render thread: the
      // capability stays scripted until everything queued is done.
      caps.hasPixelShader11 = path == 0 ? shaders : 0;
      scene.draw(*device_);
      Settle();
      caps.hasPixelShader11 = shaders;
      const BackBufferPixels pixels = ReadD3D9BackBuffer(device_->GetApiDeviceHandle());
      ASSERT_TRUE(pixels.read);
      pictures[path] = FromBackBuffer(pixels);
      if (flat) {
        EXPECT_EQ(CellsAgainstComputed(pictures[path]), "") << names[path];
      }
      EXPECT_EQ(CountDifferingPixels(pictures[path], onOpenGL, scene.tolerance, scene.edgePixelsLeftOut), 0)
          << names[path] << ": tolerance " << scene.tolerance << ", "
          << Difference(pictures[path], "Direct3D", onOpenGL, "OpenGL");
      if (drawn == DeviceRoute::kDirect) {
        direct[path] = pictures[path];
      } else {
        EXPECT_EQ(CountDifferingPixels(pictures[path], direct[path], 0, 0), 0)
            << names[path] << " behind the queue: " << Difference(pictures[path], "queued", direct[path], "direct");
      }
    }
    // The first pass drew through generated shaders.
    EXPECT_GT(d3d9->CombinerShaderCount(1, true), 0u);
    EXPECT_EQ(CountDifferingPixels(pictures[0], pictures[1], scene.tolerance, scene.edgePixelsLeftOut), 0)
        << Difference(pictures[0], names[0], pictures[1], names[1]);
    if (route == DeviceRoute::kDirect) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, D3D9CombinerScenes, ::testing::ValuesIn(SceneRoutes(CombinerScenes())),
                         &SceneRouteName);
