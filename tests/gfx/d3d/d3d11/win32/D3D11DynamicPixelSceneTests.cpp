// Scenes drawn through recorded primitives and dynamic chunks on the
// Direct3D 11 device with program pairs Wine's compiler makes at run time
// (vertex colours passed through; a texture sampled and multiplied by the
// colour), compared with the pictures the ordinary program draws of the
// same scenes on the desktop OpenGL device in the same run, whose
// fixed-function stages compute the same colours.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "DeviceScenes.h"
#include "gfx/d3d/d3d11/win32/D3D11GeometryBed.h"
#include "gfx/d3d/win32/OpenGLScenePainter.h"

namespace orrery::gfx_test::d3d11_dynamic_pixel_scene_tests {
namespace {

// Each test paints one scene twice, first through a separate OpenGL painter that leaves a raw
// picture file, then on a device made in the test process, and counts the pixels that differ by
// more than the scene's tolerance. The scene list is the test parameter, and its textured flag
// picks the program pair. The fixture owns the folder, window, device and programs, which are
// filled in as the test advances and released in TearDown. Swap chain, viewport and programs have
// to be in place before the scene draws, and the back buffer is read after it.
constexpr const char* kTexturedVertexText =
    "struct Out { float4 position : SV_Position; float2 uv : TEXCOORD0; float4 colour : COLOR0; };\n"
    "Out main(float3 position : POSITION, float2 uv : TEXCOORD0, float4 colour : COLOR0) {\n"
    "  Out o; o.position = float4(position, 1); o.uv = uv; o.colour = colour; return o; }\n";
constexpr const char* kTexturedPixelText =
    "Texture2D picture : register(t0); SamplerState filter : register(s0);\n"
    "float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0, float4 colour : COLOR0) : SV_Target {\n"
    "  return picture.Sample(filter, uv) * colour; }\n";

struct ProgramScene {
  test::DeviceScene scene;
  bool textured;
};

std::vector<ProgramScene> Scenes() {
  std::vector<ProgramScene> scenes;
  // Each scene is copied into its parameter, so a case does not depend on the list it came from.
  for (const test::DeviceScene& scene : test::DynamicGeometryScenes()) scenes.push_back({scene, false});
  // Recorded quads with a texture point-sampled and clamped, then
  // filtered and repeated.
  scenes.push_back({*test::FindDeviceScene("texturedQuads"), true});
  return scenes;
}

class D3D11DynamicPixelScenes : public ::testing::TestWithParam<ProgramScene> {
 protected:
  void SetUp() override {
    // An empty TMPDIR counts as unset; without that check the folder would be made directly under
    // the root.
    const char* base = std::getenv("TMPDIR");
    folder_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orrery-d3d11-dynamic-scenes-XXXXXX";
    // mkdtemp replaces the six X characters in place, so from here on folder_ holds the real name
    // that TearDown removes.
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    // Default seams first, so that overrides set by another test in the process do not shape this
    // device.
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    GetGraphicsCapabilities().Construct();
    window_ = test::CreateBedWindow();
    ASSERT_NE(window_, nullptr);
  }
  // GoogleTest runs this even when an ASSERT stopped SetUp or the test body, hence the null check
  // on the device. Programs go before the device, and the device before the window its swap chain
  // was made for. The picture is removed before its folder because rmdir takes only an empty one.
  void TearDown() override {
    for (D3D11Program* program : programs_) delete program;
    if (device_ != nullptr) device_->Destroy(true);
    test::DestroyBedWindow(window_);
    GetGraphicsCapabilities().Construct();
    std::remove(picturePath_.c_str());
    rmdir(folder_.c_str());
  }
  D3D11Program* Make(int32_t stage, const char* hlsl, const char* profile) {
    const std::string text = test::CompiledProgramText(hlsl, profile);
    auto* program = static_cast<D3D11Program*>(CreateD3D11Program(stage, LabeledString(text, kLabelString)));
    // A program whose failed mark is set is still an object to delete, so it is listed before the
    // check that hides it from the caller.
    if (program != nullptr) programs_.push_back(program);
    return program != nullptr && program->failed == 0 ? program : nullptr;
  }
  std::string folder_;
  std::string picturePath_;
  void* window_ = nullptr;
  D3D11RenderDevice* device_ = nullptr;
  std::vector<D3D11Program*> programs_;
};

TEST_P(D3D11DynamicPixelScenes, LookAsOnTheDesktopOpenGLDevice) {
  const test::DeviceScene& scene = GetParam().scene;
  picturePath_ = folder_ + "/" + scene.name + ".rgba";
  ASSERT_TRUE(test::PaintOnOpenGL(scene.name, picturePath_)) << "the OpenGL program did not draw " << scene.name;
  test::ScenePicture expected;
  ASSERT_TRUE(test::ReadScenePicture(picturePath_, expected));
  device_ = static_cast<D3D11RenderDevice*>(CreateD3D11RenderDevice(false));
  ASSERT_NE(device_, nullptr);
  int32_t outs[4];
  ASSERT_TRUE(device_->SetUpSwapChain(window_, test::kBedWindowWidth, test::kBedWindowHeight, 0, false, 0, 1, outs));
  device_->SetViewport(0, 0, test::kBedWindowWidth, test::kBedWindowHeight);
  D3D11Program* vertex = GetParam().textured ? Make(kGpuProgramVertex, kTexturedVertexText, "vs_4_0")
                                             : Make(kGpuProgramVertex, test::kGeometryVertexText, "vs_4_0");
  D3D11Program* pixel = GetParam().textured ? Make(kGpuProgramFragment, kTexturedPixelText, "ps_4_0")
                                            : Make(kGpuProgramFragment, test::kGeometryPixelText, "ps_4_0");
  ASSERT_NE(vertex, nullptr);
  ASSERT_NE(pixel, nullptr);
  // The slots are positional: the first stays empty, then vertex, then pixel.
  GpuProgram* stages[kProgramStageCount] = {nullptr, vertex, pixel};
  void* values[kProgramStageCount] = {};
  device_->SetResolvedGpuPrograms(stages, values);
  scene.draw(*device_);
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  const test::TexturePixels pixels =
      test::ReadTexture2D(state.device, state.context, device_->BackBufferColour().texture);
  ASSERT_TRUE(pixels.read);
  test::ScenePicture ours;
  ours.width = static_cast<int32_t>(pixels.width);
  ours.height = static_cast<int32_t>(pixels.height);
  // One element is one pixel and becomes four bytes: a 96 by 64 target gives 6144 elements and
  // 24576 bytes.
  ours.rgba.resize(pixels.pixels.size() * 4);
  std::memcpy(ours.rgba.data(), pixels.pixels.data(), ours.rgba.size());  // R8G8B8A8: bytes r, g, b, a
  EXPECT_EQ(test::CountDifferingPixels(ours, expected, scene.tolerance, scene.edgePixelsLeftOut), 0)
      << scene.name << ": tolerance " << scene.tolerance;
}

// The scene name becomes part of the test name, so names must be unique in the list and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenes, D3D11DynamicPixelScenes, ::testing::ValuesIn(Scenes()),
                         [](const auto& info) { return std::string(info.param.scene.name); });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_dynamic_pixel_scene_tests
