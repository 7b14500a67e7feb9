// A frame of content on the Direct3D 11 device through the render loop
// (frame/ContentFrame.h, drawn by programs alone: a tinted cube, a cube
// lit by its program and a textured cube blended over the background),
// its shaders' direct3d11 variants compiled by Wine's D3DCompile and
// chosen by the shader layer, against the same frame the ordinary program
// draws on the desktop OpenGL device with the shaders' opengl variants,
// and both against colours computed from the frame's values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "ContentFrame.h"
#include "DeviceScenes.h"
#include "gfx/d3d/d3d11/D3D11ProgramText.h"
#include "gfx/d3d/d3d11/win32/D3D11Draws.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11Queries.h"
#include "gfx/d3d/d3d11/win32/HlslCompile.h"
#include "gfx/d3d/win32/D3D9LiveBed.h"
#include "gfx/d3d/win32/OpenGLScenePainter.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/RenderTargetTexture.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery::gfx_test::d3d11_content_frame_tests {
namespace {

// Channels may differ this much between the two devices (both rasterise
// on llvmpipe; the lit colours are interpolated per vertex in float).
constexpr int32_t kFrameTolerance = 3;

std::string Text(const char* hlsl, const char* profile) {
  std::vector<uint8_t> container;
  std::string message;
  EXPECT_TRUE(test::CompileHlsl(hlsl, profile, container, &message)) << message;
  return d3d11::EncodeProgramText(profile, container.data(), container.size());
}

bool SameColour(const test::ScenePicture& a, int32_t ax, int32_t ay, const test::ScenePicture& b, int32_t bx,
                int32_t by) {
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

// A pixel whose neighbours all show the same on OpenGL must match at its
// place; a silhouette pixel one of its neighbours on OpenGL (the two
// devices may round a shared edge either way). The outermost pixels are
// left out.
FrameComparison CompareFrames(const test::ScenePicture& ours, const test::ScenePicture& opengl) {
  FrameComparison out;
  if (ours.width != opengl.width || ours.height != opengl.height) {
    out.first = "the sizes differ";
    ++out.insideMismatches;
    return out;
  }
  for (int32_t y = 1; y + 1 < opengl.height; ++y) {
    for (int32_t x = 1; x + 1 < opengl.width; ++x) {
      bool uniform = true, matchesANeighbour = false;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
          uniform = uniform && SameColour(opengl, x, y, opengl, x + dx, y + dy);
          matchesANeighbour = matchesANeighbour || SameColour(ours, x, y, opengl, x + dx, y + dy);
        }
      out.inside += uniform ? 1 : 0;
      if (uniform ? SameColour(ours, x, y, opengl, x, y) : matchesANeighbour) continue;
      ++(uniform ? out.insideMismatches : out.edgeMismatches);
      if (out.first.empty()) {
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(opengl.width) + static_cast<size_t>(x)) * 4;
        out.first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): Direct3D 11 " +
                    std::to_string(ours.rgba[at]) + " " + std::to_string(ours.rgba[at + 1]) + " " +
                    std::to_string(ours.rgba[at + 2]) + ", OpenGL " + std::to_string(opengl.rgba[at]) + " " +
                    std::to_string(opengl.rgba[at + 1]) + " " + std::to_string(opengl.rgba[at + 2]);
      }
    }
  }
  return out;
}

// Where a point in front of the camera (at the origin, looking along +z)
// lands: pixel column and row, row 0 at the top.
void PixelOf(double x, double y, double z, int32_t* column, int32_t* row) {
  const double tanHalf = std::tan(test::kContentFrameFieldOfView * M_PI / 360.0);
  const double aspect = static_cast<double>(test::kBedWindowWidth) / test::kBedWindowHeight;
  *column = static_cast<int32_t>(std::floor((0.5 + 0.5 * x / (z * tanHalf * aspect)) * test::kBedWindowWidth));
  *row = static_cast<int32_t>(std::floor((0.5 - 0.5 * y / (z * tanHalf)) * test::kBedWindowHeight));
}

// The colours computed from the frame's values: the lit cube's face
// towards the camera (normal -z) is the surface colour times the ambient
// plus the cosine towards the light (the light direction's -z component);
// the program cube shows its tint; the textured cube its texel blended
// over the background by the texel's alpha; the fourth cube the render
// texture the second camera drew of the tinted cube, its tint. Each at its
// face's centre and the eight neighbours.
void ExpectComputedColours(const test::ScenePicture& picture, const char* device) {
  const double cosine = -test::kContentFrameLightDirection[2];
  const double alpha = test::kContentFrameBlendTexel[3] / 255.0;
  int32_t expected[4][3];
  for (int c = 0; c < 3; ++c) {
    const double lit = test::kContentFrameSurfaceColour[c] * (test::kContentFrameAmbient[c] + cosine);
    expected[0][c] = static_cast<int32_t>(std::lround(255.0 * std::min(lit, 1.0)));
    expected[1][c] = static_cast<int32_t>(std::lround(255.0 * test::kContentFrameTint[c]));
    const double blended =
        alpha * test::kContentFrameBlendTexel[c] / 255.0 + (1.0 - alpha) * test::kContentFrameBackground[c];
    expected[2][c] = static_cast<int32_t>(std::lround(255.0 * blended));
    expected[3][c] = expected[1][c];
  }
  const float* centres[4] = {test::kLitCubeCentre, test::kProgramCubeCentre, test::kCombinedCubeCentre,
                             test::kMirrorCubeCentre};
  const char* const names[4] = {"the lit cube's front face", "the program cube", "the textured cube",
                                "the cube showing the render texture"};
  for (int32_t which = 0; which < 4; ++which) {
    int32_t column = 0, row = 0;
    PixelOf(centres[which][0], centres[which][1], centres[which][2] - 0.5, &column, &row);
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t x = column + dx, y = row + dy;
        ASSERT_TRUE(x >= 0 && y >= 0 && x < picture.width && y < picture.height);
        const size_t index = (static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)) * 4;
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(picture.rgba[index + static_cast<size_t>(c)], expected[which][c], kFrameTolerance)
              << names[which] << " on " << device << " at (" << x << ", " << y << "), channel " << c;
      }
  }
}

// Into the back buffer or into a render texture (the camera's target), on
// the device directly or behind the command queue (without and with its
// render thread, a Win32 thread here).
struct FrameCase {
  const char* name;
  bool intoTexture;
  int32_t queueFlags;  // -1 direct
};
class D3D11ContentFrame : public ::testing::TestWithParam<FrameCase> {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    folder_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orrery-d3d11-frame-XXXXXX";
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    window_ = test::CreateBedWindow();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    SetRenderDevice(previous_);
    if (front_ != nullptr) front_->Destroy(true);
    SetRenderThreadingMode(0);
    test::DestroyBedWindow(window_);
    GetGraphicsCapabilities().Construct();
    test::SetContentFrameD3D11Programs(test::ContentFrameD3D11Programs{});
    std::remove(picturePath_.c_str());
    rmdir(folder_.c_str());
  }
  std::string folder_;
  std::string picturePath_;
  void* window_ = nullptr;
  D3D11RenderDevice* device_ = nullptr;  // the real device
  RenderDevice* front_ = nullptr;        // what the render loop draws on
  RenderDevice* previous_ = nullptr;
};

TEST_P(D3D11ContentFrame, DrawnByProgramsThroughTheRenderLoopLooksAsOnTheDesktopOpenGLDevice) {
  const bool intoTexture = GetParam().intoTexture;
  picturePath_ = folder_ + "/programFrame.scene";
  ASSERT_TRUE(test::PaintOnOpenGL("programFrame", picturePath_)) << "the OpenGL program did not draw the frame";
  test::ScenePicture onOpenGL;
  ASSERT_TRUE(test::ReadScenePicture(picturePath_, onOpenGL));
  ExpectComputedColours(onOpenGL, "OpenGL");

  RegisterD3D11RenderDevice();
  QueuedRenderDevice* queued = nullptr;
  if (GetParam().queueFlags < 0) {
    front_ = CreateD3D11RenderDevice(false);
    device_ = static_cast<D3D11RenderDevice*>(front_);
  } else {
    RegisterQueuedRenderDevice();
    front_ = CreateQueuedRenderDevice(kRendererD3D11, GetParam().queueFlags);
    SetQueuedRenderDeviceCreator(nullptr);
    queued = dynamic_cast<QueuedRenderDevice*>(front_);
    ASSERT_NE(queued, nullptr);
    device_ = static_cast<D3D11RenderDevice*>(queued->GetRealDevice());
  }
  ASSERT_NE(device_, nullptr);
  bool swapChain = false;
  auto setUp = [&](RenderDevice*) {
    int32_t outs[4];
    swapChain = device_->SetUpSwapChain(window_, test::kBedWindowWidth, test::kBedWindowHeight, 0, false, 0, 1, outs);
  };
  if (queued != nullptr)
    queued->RunOnRenderThread(setUp);
  else
    setUp(device_);
  ASSERT_TRUE(swapChain);
  // The window's size, as the display manager tells the device in use.
  front_->SetScreenSize(test::kBedWindowWidth, test::kBedWindowHeight);
  previous_ = GetRenderDevice();
  SetRenderDevice(front_);
  test::ContentFrameD3D11Programs programs;
  programs.tintVertex = Text(test::kFrameTintVertexHlsl, "vs_4_0");
  programs.tintPixel = Text(test::kFrameTintPixelHlsl, "ps_4_0");
  programs.litVertex = Text(test::kFrameLitVertexHlsl, "vs_4_0");
  programs.litPixel = Text(test::kFrameLitPixelHlsl, "ps_4_0");
  programs.texturedVertex = Text(test::kFrameTexturedVertexHlsl, "vs_4_0");
  programs.texturedPixel = Text(test::kFrameTexturedPixelHlsl, "ps_4_0");
  test::SetContentFrameD3D11Programs(programs);
  test::StartObjectModelBelowTheShell();
  test::InstallContentFrameServices();
  {
    test::ContentFrame frame;
    ASSERT_TRUE(frame.Build(test::kBedWindowWidth, test::kBedWindowHeight, intoTexture,
                            test::ContentFrameKind::kProgramsOnly));
    frame.Render();
    // Everything queued has been drawn (the render thread waits for more).
    front_->FlushAndWait();
    const D3D11RuntimeState& state = GetD3D11RuntimeState();
    void* texture = intoTexture ? device_->GetApiTextureHandle(frame.Target()->GetTextureId())
                                : device_->BackBufferColour().texture;
    ASSERT_NE(texture, nullptr);
    const test::TexturePixels pixels = test::ReadTexture2D(state.device, state.context, texture);
    ASSERT_TRUE(pixels.read);
    test::ScenePicture ours;
    ours.width = static_cast<int32_t>(pixels.width);
    ours.height = static_cast<int32_t>(pixels.height);
    ours.rgba.resize(pixels.pixels.size() * 4);
    // R8G8B8A8: bytes r, g, b, a. A render texture holds its rows bottom
    // first, as on OpenGL (the device flips the projection into it).
    const size_t row = static_cast<size_t>(ours.width) * 4;
    for (int32_t y = 0; y < ours.height; ++y) {
      const int32_t from = intoTexture ? ours.height - 1 - y : y;
      std::memcpy(&ours.rgba[static_cast<size_t>(y) * row],
                  reinterpret_cast<const uint8_t*>(pixels.pixels.data()) + static_cast<size_t>(from) * row, row);
    }
    const FrameComparison result = CompareFrames(ours, onOpenGL);
    EXPECT_EQ(result.insideMismatches, 0) << "of " << result.inside << " pixels inside areas of one colour; first "
                                          << result.first;
    EXPECT_EQ(result.edgeMismatches, 0) << "on the silhouettes; first " << result.first;
    EXPECT_GT(result.inside, test::kBedWindowWidth * test::kBedWindowHeight * 3 / 4);
    ExpectComputedColours(ours, "Direct3D 11");
    // Two of the programs declare their object buffer with two sizes: two
    // buffers.
    const d3d11::ConstantBufferSet& buffers = device_->ProgramDrawState().constantBuffers;
    int32_t objectBuffers = 0;
    for (int32_t i = 0; i < buffers.Count(); ++i)
      objectBuffers += buffers.NameOf(i) == PropertyNameId("FrameObject").index ? 1 : 0;
    EXPECT_EQ(objectBuffers, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, D3D11ContentFrame,
                         ::testing::Values(FrameCase{"IntoTheBackBuffer", false, -1},
                                           FrameCase{"IntoARenderTexture", true, -1},
                                           FrameCase{"IntoTheBackBufferBehindTheQueue", false, 0},
                                           FrameCase{"IntoARenderTextureBehindTheQueue", true, 0},
                                           FrameCase{"IntoTheBackBufferOnTheRenderThread", false, kCreateRenderThread},
                                           FrameCase{"IntoARenderTextureOnTheRenderThread", true, kCreateRenderThread}),
                         [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_content_frame_tests
