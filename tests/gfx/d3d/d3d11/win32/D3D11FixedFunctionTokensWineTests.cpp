// The token path of the Direct3D 11 fixed-function emulation under Wine:
// every generated program of the key table is taken by Wine's
// CreateVertexShader, CreatePixelShader and CreateInputLayout (which checks
// the container's checksum); the device at 11_0 generates its pairs with
// tokens; the fixed-function scenes drawn through it match the desktop
// OpenGL device's pictures; the alpha test (which Wine's compiler cannot
// write) passes and discards as the comparison computed here says; a
// twelve-stage program draws its first eight stages; draws before any fog
// call are unfogged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceScenes.h"
#include "gfx/d3d/d3d11/D3D11FixedFunctionCode.h"
#include "gfx/d3d/d3d11/D3D11FixedFunctionTokens.h"
#include "gfx/d3d/d3d11/DxbcContainer.h"
#include "gfx/d3d/d3d11/FixedFunctionKeyTable.h"
#include "gfx/d3d/d3d11/win32/D3D11GeometryBed.h"
#include "gfx/d3d/d3d11/win32/TokenProgramsOnWine.h"
#include "gfx/d3d/win32/OpenGLScenePainter.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/TextureCombinerStage.h"

namespace orrery::gfx_test::d3d11_fixed_function_tokens_wine_tests {
namespace {

namespace keys = fixed_function_key_table;

// The input layout of a vertex program: its inputs one after the other in
// one stream, in the formats the device's meshes use.
std::vector<test::TokenLayoutElement> LayoutFor(const std::vector<uint8_t>& container,
                                                std::vector<std::string>* names) {
  std::vector<test::TokenLayoutElement> elements;
  d3d11::DxbcChunkView chunk;
  std::vector<d3d11::DxbcSignatureElement> inputs;
  if (!d3d11::FindDxbcChunk(container.data(), container.size(), d3d11::kInputSignatureFourCC, &chunk) ||
      !d3d11::ReadDxbcSignature(chunk, inputs))
    return elements;
  names->clear();
  for (const auto& input : inputs) names->push_back(input.name);
  uint32_t offset = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& name = (*names)[i];
    uint32_t format = test::kTokenFormatR32G32B32Float, bytes = 12;
    if (name == "COLOR") {
      format = test::kTokenFormatR8G8B8A8Unorm;
      bytes = 4;
    } else if (name == "TEXCOORD") {
      format = test::kTokenFormatR32G32Float;
      bytes = 8;
    }
    elements.push_back({(*names)[i].c_str(), inputs[i].semanticIndex, format, offset});
    offset += bytes;
  }
  return elements;
}

class FixedTokensOnWine : public ::testing::TestWithParam<keys::KeyCase> {};

TEST_P(FixedTokensOnWine, ShadersAndInputLayoutAreCreated) {
  const d3d11::FixedFunctionKey key = GetParam().make();
  d3d11::FixedProgramCode vertex, pixel;
  ASSERT_TRUE(d3d11::GenerateFixedFunctionVertexProgram(key, &vertex));
  ASSERT_TRUE(d3d11::GenerateFixedFunctionPixelProgram(key, &pixel));
  std::vector<std::string> names;
  const std::vector<test::TokenLayoutElement> layout = LayoutFor(vertex.container, &names);
  ASSERT_FALSE(layout.empty());
  EXPECT_EQ(test::CreateTokenShaderOnWine(vertex.container, true, layout.data(), static_cast<uint32_t>(layout.size())),
            "");
  EXPECT_EQ(test::CreateTokenShaderOnWine(pixel.container, false, nullptr, 0), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, FixedTokensOnWine, ::testing::ValuesIn(keys::kKeys),
                         [](const ::testing::TestParamInfo<keys::KeyCase>& info) {
                           return std::string(info.param.name);
                         });

// --- The scenes through the device's token path ---

std::vector<test::DeviceScene> TokenScenes() {
  std::vector<test::DeviceScene> scenes;
  for (const char* name : {"vertexColours", "recordedColours", "dynamicChunks", "lit", "spotAndSpecular",
                           "colourMaterialAmbientDiffuse", "colourMaterialEmission", "recordedPrimitives", "linearFog",
                           "exponentialFog", "squaredExponentialFog", "texturedQuads", "mipLevels", "cubeAndVolume",
                           "combinersFlat", "combinersGradient"}) {
    if (const test::DeviceScene* scene = test::FindDeviceScene(name)) scenes.push_back(*scene);
  }
  return scenes;
}

class D3D11FixedFunctionTokenScenes : public ::testing::TestWithParam<test::DeviceScene> {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    folder_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orrery-d3d11-token-scenes-XXXXXX";
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    GetGraphicsCapabilities().Construct();
    window_ = test::CreateBedWindow();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (device_ != nullptr) device_->Destroy(true);
    ShutdownD3D11Runtime();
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

TEST_P(D3D11FixedFunctionTokenScenes, LookAsOnTheDesktopOpenGLDevice) {
  const test::DeviceScene& scene = GetParam();
  picturePath_ = folder_ + "/" + scene.name + ".rgba";
  ASSERT_TRUE(test::PaintOnOpenGL(scene.name, picturePath_)) << "the OpenGL program did not draw " << scene.name;
  test::ScenePicture expected;
  ASSERT_TRUE(test::ReadScenePicture(picturePath_, expected));
  device_ = static_cast<D3D11RenderDevice*>(CreateD3D11RenderDevice(false));
  ASSERT_NE(device_, nullptr);
  int32_t outs[4];
  ASSERT_TRUE(device_->SetUpSwapChain(window_, test::kBedWindowWidth, test::kBedWindowHeight, 0, false, 0, 1, outs));
  // Feature level 11_0: the pairs are the token generator's.
  ASSERT_GE(GetD3D11RuntimeState().capabilityLevel, 3);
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

INSTANTIATE_TEST_SUITE_P(Scenes, D3D11FixedFunctionTokenScenes, ::testing::ValuesIn(TokenScenes()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Draws through the device's token path ---

class D3D11FixedFunctionTokenDraws : public test::D3D11GeometryBed {
 protected:
  void SetUp() override {
    test::D3D11GeometryBed::SetUp();
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    device_->SetWorldMatrix(identity);
    device_->SetViewMatrix(identity);
    device_->SetProjectionMatrix(identity);
  }
  // A recorded triangle over the target's middle, coloured (64, 128, 191, alpha).
  void DrawTriangle(uint8_t alpha = 255) {
    device_->BeginRecordedPrimitives(kTopologyTriangles);
    const float corners[3][2] = {{-0.9f, -0.9f}, {0.0f, 0.9f}, {0.9f, -0.9f}};
    for (const auto& corner : corners) {
      device_->SetRecordedColor(0.25f, 0.5f, 0.75f, alpha / 255.0f);
      device_->SetRecordedNormal(0, 0, -1);
      device_->AddRecordedVertex(corner[0], corner[1], 0.5f);
    }
    device_->EndRecordedPrimitives();
  }
  int32_t LinesWith(const char* text) const {
    int32_t count = 0;
    for (const std::string& line : Lines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }
};

// Whether a fragment of alpha a passes the test of the function against
// the reference, by the comparison's own definition.
bool Passes(int32_t function, float a, float reference) {
  switch (function) {
    case kCompareNever: return false;
    case kCompareLess: return a < reference;
    case kCompareEqual: return a == reference;
    case kCompareLessEqual: return a <= reference;
    case kCompareGreater: return a > reference;
    case kCompareNotEqual: return a != reference;
    case kCompareGreaterEqual: return a >= reference;
    default: return true;
  }
}

TEST_F(D3D11FixedFunctionTokenDraws, AlphaTestPassesAndDiscardsAsTheComparisonSays) {
  const float alpha = 128.0f / 255.0f;
  const float references[3] = {100.0f / 255.0f, alpha, 160.0f / 255.0f};
  for (int32_t function = kCompareOff; function <= kCompareAlways; ++function) {
    const BlendStateDesc desc{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd,
                              kBlendOpAdd, kColorWriteAll, function, 0};
    const BlendStateHandle blend = device_->CreateBlendState(&desc);
    ASSERT_NE(blend, nullptr);
    for (float reference : references) {
      device_->SetBlendState(blend, reference);
      ClearFrame();
      DrawTriangle(128);
      const bool drawn = Passes(function, alpha, reference);
      EXPECT_EQ(Pixel(48, 40), drawn ? test::Rgba(64, 128, 191, 128) : test::Rgba(0, 0, 0))
          << "function " << function << ", reference " << reference * 255.0f << "/255";
    }
  }
  // One pair per function (the reference is a constant).
  EXPECT_EQ(device_->FixedProgramsMade(), 9);
}

TEST_F(D3D11FixedFunctionTokenDraws, TwelveStageProgramDrawsEightStages) {
  TextureCombinerStage stages[12];
  for (int32_t i = 0; i < 12; ++i) {
    // Stages 0-7 keep the previous result; any later stage would replace
    // it by its constant colour.
    stages[i].colorCombiner = i < 8 ? MakeCombinerWord(1, kCombinerPrevious, kCombinerReplace, 0)
                                    : MakeCombinerWord(1, kCombinerConstant, kCombinerReplace, 0);
    stages[i].alphaCombiner = MakeCombinerWord(1, kCombinerPrevious | kCombinerAlphaBit, kCombinerReplace, 0);
  }
  TextureCombinerHandle handle = device_->CreateTextureCombiners(nullptr, 12, stages, nullptr, false, false);
  ASSERT_NE(handle, nullptr);
  DeviceTextureRecord records[12] = {};
  CombinerExtraValue colours[12];
  for (int32_t i = 0; i < 12; ++i)
    for (float& c : colours[i].color) c = 1.0f;
  device_->ApplyResolvedTextureCombiners(handle, records, colours);
  EXPECT_EQ(LinesWith("draws its first 8"), 1);
  // Nothing past the eight stage constants: the material's slot is as it was.
  EXPECT_FLOAT_EQ(device_->FixedState().block[110][0], 0.0f);
  ClearFrame();
  DrawTriangle();
  EXPECT_EQ(device_->FixedProgramsMade(), 1);
  EXPECT_EQ(Pixel(48, 40), test::Rgba(64, 128, 191));
  device_->DestroyTextureCombiners(&handle);
}

TEST_F(D3D11FixedFunctionTokenDraws, DrawsBeforeAnyFogCallAreUnfogged) {
  const FogDesc fog = {1, {1, 0, 0, 1}, 0.0f, 0.001f, 1.0f};
  device_->ConfigureFog(&fog);
  ClearFrame();
  DrawTriangle();
  // Fog configured: everything beyond the end is the fog colour.
  EXPECT_EQ(Pixel(48, 40), test::Rgba(255, 0, 0));
  device_->ForgetCachedState();
  ClearFrame();
  DrawTriangle();
  EXPECT_EQ(device_->FixedState().key.fogMode, 0);
  EXPECT_EQ(Pixel(48, 40), test::Rgba(64, 128, 191));
}

TEST_F(D3D11FixedFunctionTokenDraws, WordsOutsideTheTablesKeepAnEntryWithoutShaders) {
  TextureCombinerStage stage;
  stage.colorCombiner = MakeCombinerWord(3, kCombinerTexture, kCombinerModulate, 0);  // no scale 3
  TextureCombinerHandle handle = device_->CreateTextureCombiners(nullptr, 1, &stage, nullptr, false, false);
  ASSERT_NE(handle, nullptr);
  DeviceTextureRecord record = {};
  CombinerExtraValue colour = {{0, 0, 0, 0}};
  device_->ApplyResolvedTextureCombiners(handle, &record, &colour);
  ClearFrame();
  DrawTriangle();
  EXPECT_EQ(device_->FixedProgramCount(), 1u);
  EXPECT_EQ(device_->FixedProgramsMade(), 0);
  EXPECT_EQ(LinesWith("could not be made"), 1);
  EXPECT_EQ(Pixel(48, 40), test::Rgba(0, 0, 0));
  device_->DestroyTextureCombiners(&handle);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_fixed_function_tokens_wine_tests
