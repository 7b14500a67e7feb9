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
  // A container without a readable input signature gives an empty list, which the calling test
  // refuses with its ASSERT_FALSE before any shader is created.
  std::vector<test::TokenLayoutElement> elements;
  d3d11::DxbcChunkView chunk;
  std::vector<d3d11::DxbcSignatureElement> inputs;
  if (!d3d11::FindDxbcChunk(container.data(), container.size(), d3d11::kInputSignatureFourCC, &chunk) ||
      !d3d11::ReadDxbcSignature(chunk, inputs))
    return elements;
  names->clear();
  // The names are all copied before the loop below takes a pointer to one of them. Pushing and
  // taking c_str() in one loop would leave dangling pointers whenever the vector grew and moved
  // its strings.
  for (const auto& input : inputs) names->push_back(input.name);
  // The offset is a running sum of the sizes so far, so the order of the signature is the order in
  // the vertex. Inputs POSITION, COLOR, TEXCOORD would get the offsets 0, 12 and 16, for a vertex
  // of 24 bytes.
  uint32_t offset = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& name = (*names)[i];
    // Three floats are the default, so a position, a normal or any other name without a branch
    // below takes 12 bytes.
    uint32_t format = test::kTokenFormatR32G32B32Float, bytes = 12;
    if (name == "COLOR") {
      format = test::kTokenFormatR8G8B8A8Unorm;
      bytes = 4;
    } else if (name == "TEXCOORD") {
      format = test::kTokenFormatR32G32Float;
      bytes = 8;
    }
    // The element keeps a bare pointer into *names, so the caller must keep that vector alive and
    // unchanged for as long as it uses the layout.
    elements.push_back({(*names)[i].c_str(), inputs[i].semanticIndex, format, offset});
    offset += bytes;
  }
  return elements;
}

class FixedTokensOnWine : public ::testing::TestWithParam<keys::KeyCase> {};

TEST_P(FixedTokensOnWine, ShadersAndInputLayoutAreCreated) {
  const d3d11::FixedFunctionKey key = GetParam().make();
  d3d11::FixedProgramCode vertex, pixel;
  // Both programs come from the same key, as they would for a draw, and a generator that refuses
  // the key ends the test before Wine is asked.
  ASSERT_TRUE(d3d11::GenerateFixedFunctionVertexProgram(key, &vertex));
  ASSERT_TRUE(d3d11::GenerateFixedFunctionPixelProgram(key, &pixel));
  std::vector<std::string> names;
  const std::vector<test::TokenLayoutElement> layout = LayoutFor(vertex.container, &names);
  ASSERT_FALSE(layout.empty());
  // The layout goes with the vertex program because Direct3D 11 matches an input layout against
  // the vertex shader's input signature. The pixel program below has none to match.
  EXPECT_EQ(test::CreateTokenShaderOnWine(vertex.container, true, layout.data(), static_cast<uint32_t>(layout.size())),
            "");
  EXPECT_EQ(test::CreateTokenShaderOnWine(pixel.container, false, nullptr, 0), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, FixedTokensOnWine, ::testing::ValuesIn(keys::kKeys),
                         [](const ::testing::TestParamInfo<keys::KeyCase>& info) {
                           // GoogleTest builds the test's name from this text, so the names in the
                           // key table must be unique and made of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// --- The scenes through the device's token path ---

std::vector<test::DeviceScene> TokenScenes() {
  std::vector<test::DeviceScene> scenes;
  for (const char* name : {"vertexColours", "recordedColours", "dynamicChunks", "lit", "spotAndSpecular",
                           "colourMaterialAmbientDiffuse", "colourMaterialEmission", "recordedPrimitives", "linearFog",
                           "exponentialFog", "squaredExponentialFog", "texturedQuads", "mipLevels", "cubeAndVolume",
                           "combinersFlat", "combinersGradient", "renderTextures", "alphaTest"}) {
    // A name that finds no scene is skipped rather than dereferenced, so a renamed scene drops out
    // of the suite without a failure; keep this list in step with the scene table. The scenes are
    // copied, so each test parameter holds its own.
    if (const test::DeviceScene* scene = test::FindDeviceScene(name)) scenes.push_back(*scene);
  }
  return scenes;
}

// Each test gets a temporary folder, a window and a fresh runtime here, but creates the device
// itself, after the OpenGL picture has been painted.
class D3D11FixedFunctionTokenScenes : public ::testing::TestWithParam<test::DeviceScene> {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, which is why it is handed the string's own
    // buffer; afterwards folder_ holds the real path.
    folder_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orrery-d3d11-token-scenes-XXXXXX";
    ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    // The seams and the capabilities are global state, so they are put back to their defaults
    // before a device can read what an earlier test left there.
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    GetGraphicsCapabilities().Construct();
    window_ = test::CreateBedWindow();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a failed ASSERT, so the device may not exist yet. When
    // it does, it goes before the runtime it was created on, and the window its swap chain draws
    // to goes last.
    if (device_ != nullptr) device_->Destroy(true);
    ShutdownD3D11Runtime();
    test::DestroyBedWindow(window_);
    GetGraphicsCapabilities().Construct();
    // The picture has to go first, because rmdir removes only an empty folder.
    std::remove(picturePath_.c_str());
    rmdir(folder_.c_str());
  }
  std::string folder_;
  std::string picturePath_;
  void* window_ = nullptr;
  // Not a smart pointer: TearDown releases the device through Destroy(true).
  D3D11RenderDevice* device_ = nullptr;
};

TEST_P(D3D11FixedFunctionTokenScenes, LookAsOnTheDesktopOpenGLDevice) {
  const test::DeviceScene& scene = GetParam();
  picturePath_ = folder_ + "/" + scene.name + ".rgba";
  // The reference picture travels through a file: the painter writes it and ReadScenePicture loads
  // it back. A painter that fails ends the test here, before any Direct3D device is made.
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
  // The state is read after the draw, and its device and context are the ones that copy the back
  // buffer out for reading.
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  const test::TexturePixels pixels =
      test::ReadTexture2D(state.device, state.context, device_->BackBufferColour().texture);
  ASSERT_TRUE(pixels.read);
  test::ScenePicture ours;
  ours.width = static_cast<int32_t>(pixels.width);
  ours.height = static_cast<int32_t>(pixels.height);
  // Each element of pixels.pixels is one whole pixel of four bytes, so the byte buffer needs four
  // times as many entries.
  ours.rgba.resize(pixels.pixels.size() * 4);
  std::memcpy(ours.rgba.data(), pixels.pixels.data(), ours.rgba.size());  // R8G8B8A8: bytes r, g, b, a
  EXPECT_EQ(test::CountDifferingPixels(ours, expected, scene.tolerance, scene.edgePixelsLeftOut), 0)
      << scene.name << ": tolerance " << scene.tolerance;
  // A matching picture alone would not show that the emulation drew it; at least one generated
  // pair must have been made.
  EXPECT_GT(device_->FixedProgramsMade(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenes, D3D11FixedFunctionTokenScenes, ::testing::ValuesIn(TokenScenes()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Draws through the device's token path ---

class D3D11FixedFunctionTokenDraws : public test::D3D11GeometryBed {
 protected:
  void SetUp() override {
    // The base class has to run first, since it creates the device_ that the calls below use.
    test::D3D11GeometryBed::SetUp();
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // With all three matrices the identity, the recorded positions are already clip coordinates,
    // so the tests can tell which pixels a triangle covers.
    device_->SetWorldMatrix(identity);
    device_->SetViewMatrix(identity);
    device_->SetProjectionMatrix(identity);
  }
  // A recorded triangle over the target's middle, coloured (64, 128, 191, alpha).
  void DrawTriangle(uint8_t alpha = 255) {
    device_->BeginRecordedPrimitives(kTopologyTriangles);
    // The tests read pixel (48, 40) of the 96 x 64 target. Its centre lies at x = 48.5 / 96 * 2 -
    // 1 = 0.01 and y = 1 - 40.5 / 64 * 2 = -0.27, well inside these corners.
    const float corners[3][2] = {{-0.9f, -0.9f}, {0.0f, 0.9f}, {0.9f, -0.9f}};
    for (const auto& corner : corners) {
      // All three corners share one colour, so interpolation leaves it constant. In bytes it is
      // 0.25 * 255 = 63.75, 0.5 * 255 = 127.5 and 0.75 * 255 = 191.25, rounded to 64, 128 and 191.
      device_->SetRecordedColor(0.25f, 0.5f, 0.75f, alpha / 255.0f);
      device_->SetRecordedNormal(0, 0, -1);
      device_->AddRecordedVertex(corner[0], corner[1], 0.5f);
    }
    device_->EndRecordedPrimitives();
  }
  int32_t LinesWith(const char* text) const {
    int32_t count = 0;
    // Lines() holds what the log hook caught since the end of the bed's SetUp, so messages from
    // creating the device are not counted.
    for (const std::string& line : Lines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }
};

// Whether a fragment of alpha a passes the test of the function against
// the reference, by the comparison's own definition.
bool Passes(int32_t function, float a, float reference) {
  // The values without a case of their own, kCompareOff and kCompareAlways among them, reach the
  // default and let the fragment pass.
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
  // This is the same division DrawTriangle(128) performs, so the middle reference below is the
  // same float as the drawn alpha. The equal and not-equal functions depend on that exact match.
  const float alpha = 128.0f / 255.0f;
  // One reference below the alpha, one equal to it and one above, so that the six ordering and
  // equality functions each show both outcomes.
  const float references[3] = {100.0f / 255.0f, alpha, 160.0f / 255.0f};
  for (int32_t function = kCompareOff; function <= kCompareAlways; ++function) {
    // One and zero as blend factors replace the target's pixel, so the read-back shows the
    // fragment's own colour and alpha, or the cleared black where it was discarded.
    const BlendStateDesc desc{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd,
                              kBlendOpAdd, kColorWriteAll, function, 0};
    const BlendStateHandle blend = device_->CreateBlendState(&desc);
    ASSERT_NE(blend, nullptr);
    for (float reference : references) {
      device_->SetBlendState(blend, reference);
      ClearFrame();
      DrawTriangle(128);
      // For example, alpha 128 against the reference 160 passes kCompareLess and is drawn, while
      // kCompareGreater discards it and leaves the clear colour.
      const bool drawn = Passes(function, alpha, reference);
      EXPECT_EQ(Pixel(48, 40), drawn ? test::Rgba(64, 128, 191, 128) : test::Rgba(0, 0, 0))
          << "function " << function << ", reference " << reference * 255.0f << "/255";
    }
  }
  // One pair per function (the reference is a constant).
  EXPECT_EQ(device_->FixedProgramsMade(), 9);
}

TEST_F(D3D11FixedFunctionTokenDraws, LightColoursShareAPairLightCountsDoNot) {
  device_->SetLightingState(true, false, 0);
  FixedLightDesc light = {{0, 0, 1, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, 0.0f, -1.0f, 1};
  device_->SetLight(0, &light);
  device_->TurnOffLightsFrom(1);
  ClearFrame();
  DrawTriangle();
  // Only the colour changes between the two draws. It is a constant and not part of the key, so
  // the second draw must find the first pair again.
  light.color[0] = 0.25f;
  device_->SetLight(0, &light);
  DrawTriangle();
  EXPECT_EQ(device_->FixedProgramCount(), 1u);
  EXPECT_EQ(device_->FixedProgramsMade(), 1);
  // A second active light changes the key, so the third draw needs a pair of its own. Turning off
  // from index 2 keeps lights 0 and 1.
  device_->SetLight(1, &light);
  device_->TurnOffLightsFrom(2);
  DrawTriangle();
  EXPECT_EQ(device_->FixedProgramCount(), 2u);
  EXPECT_EQ(device_->FixedProgramsMade(), 2);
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
  // The shortened program is reported, and exactly once.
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
  // The triangle lies at depth 0.5 while the fog ends at 0.001, so the fog hides its own colour
  // completely. This first half shows that fog works on this device, without which the unfogged
  // result below would prove little.
  const FogDesc fog = {1, {1, 0, 0, 1}, 0.0f, 0.001f, 1.0f};
  device_->ConfigureFog(&fog);
  ClearFrame();
  DrawTriangle();
  // Fog configured: everything beyond the end is the fog colour.
  EXPECT_EQ(Pixel(48, 40), test::Rgba(255, 0, 0));
  // Forgetting the cached state takes the device back to where no fog call has been made; the next
  // draw must then choose a key without fog rather than reuse the red one.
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
  // The failed key still occupies an entry, so FixedProgramCount rises to 1 while
  // FixedProgramsMade stays at 0. The draw leaves the cleared black and one log line.
  EXPECT_EQ(device_->FixedProgramCount(), 1u);
  EXPECT_EQ(device_->FixedProgramsMade(), 0);
  EXPECT_EQ(LinesWith("could not be made"), 1);
  EXPECT_EQ(Pixel(48, 40), test::Rgba(0, 0, 0));
  device_->DestroyTextureCombiners(&handle);
}

// --- The two generators of one key agree ---

// A state of the device for a case: lighting, materials, fog and a stage
// program (returned, or null).
struct AgreementCase {
  std::string name;
  int32_t lighting;  // -1 off, else the colour-material mode
  int32_t fogMode;   // 0 none
  // At most 2, the size of the word arrays here and of the stage arrays in SetCaseState.
  int32_t stageCount;
  // Combiner words for each stage; those at or past stageCount are not read.
  uint32_t colour[2], alpha[2];
};

TextureCombinerHandle SetCaseState(RenderDevice& device, const AgreementCase& c) {
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  device.SetWorldMatrix(identity);
  device.SetViewMatrix(identity);
  device.SetProjectionMatrix(identity);
  // A value of -1 makes no lighting call at all, which relies on the device being newly created,
  // as DrawThroughPath's is.
  if (c.lighting >= 0) {
    device.SetLightingState(true, true, c.lighting);
    const float ambient[4] = {0.2f, 0.1f, 0.3f, 1.0f}, diffuse[4] = {0.8f, 0.7f, 0.5f, 0.6f},
                specular[4] = {0.9f, 0.9f, 0.4f, 1.0f}, emissive[4] = {0.05f, 0.1f, 0.0f, 1.0f};
    device.SetMaterial(ambient, diffuse, specular, emissive, 0.1f);
    const float sky[4] = {0.3f, 0.3f, 0.3f, 1.0f};
    device.SetAmbientLight(sky);
    // The lights differ in more than colour: the first has 0 as the last component of its position
    // and the others 1, and only the third has a second vector that is not zero. One case so takes
    // both generators through several forms of the lighting term.
    const FixedLightDesc lights[3] = {
        {{0.3f, -0.2f, 1.0f, 0.0f}, {0, 0, 0, 0}, {0.6f, 0.5f, 0.4f, 1.0f}, 0.0f, -1.0f, 1},
        {{0.5f, 0.5f, -0.5f, 1.0f}, {0, 0, 0, 0}, {0.4f, 0.8f, 0.3f, 1.0f}, 0.5f, -1.0f, 2},
        {{-0.2f, 0.0f, -1.5f, 1.0f}, {0.1f, 0.0f, 1.0f, 0.0f}, {0.9f, 0.3f, 0.7f, 1.0f}, 0.1f, 50.0f, 0}};
    for (int32_t i = 0; i < 3; ++i) device.SetLight(i, &lights[i]);
    device.TurnOffLightsFrom(3);
  }
  if (c.fogMode != 0) {
    const FogDesc fog = {c.fogMode, {0.9f, 0.4f, 0.1f, 1.0f}, 0.1f, 0.95f, 1.6f};
    device.ConfigureFog(&fog);
  } else {
    device.TurnOffFog();
  }
  // Null stands both for a case without stages and for a program that could not be created. A
  // handle that is not null belongs to the caller, who must destroy it.
  if (c.stageCount == 0) return nullptr;
  TextureCombinerStage stages[2];
  for (int32_t i = 0; i < c.stageCount; ++i) {
    stages[i].colorCombiner = c.colour[i];
    stages[i].alphaCombiner = c.alpha[i];
  }
  TextureCombinerHandle handle = device.CreateTextureCombiners(nullptr, c.stageCount, stages, nullptr, false, false);
  DeviceTextureRecord records[2] = {};
  // The two stages get different constants, with four different values in each, so a swapped stage
  // or channel shows in the picture.
  CombinerExtraValue colours[2] = {{{0.9f, 0.2f, 0.7f, 0.3f}}, {{0.1f, 0.6f, 0.4f, 0.8f}}};
  if (handle != nullptr) device.ApplyResolvedTextureCombiners(handle, records, colours);
  return handle;
}

// A quad over the whole target of four differently coloured, turned and
// deep corners (two recorded triangles).
void DrawCaseQuad(RenderDevice& device) {
  struct Corner {
    float x, y, z, colour[4], normal[3];
  };
  // With identity matrices the corners at -1 and 1 reach the edges of the target. Colour, alpha,
  // depth and normal all vary across it, so one picture samples many inputs of the combiners, the
  // lighting and the fog.
  const Corner corners[4] = {{-1, -1, 0.1f, {1, 0, 0, 1}, {0, 0, -1}},
                             {1, -1, 0.4f, {0, 1, 0, 0.5f}, {0.6f, 0, -0.8f}},
                             {1, 1, 0.9f, {0, 0, 1, 0.25f}, {0, 0.6f, -0.8f}},
                             {-1, 1, 0.6f, {1, 1, 1, 0.75f}, {-0.6f, -0.6f, -0.53f}}};
  device.BeginRecordedPrimitives(kTopologyTriangles);
  // Both triangles share the diagonal from corner 0 to corner 2 and run clockwise with y up, so
  // culling would treat them alike.
  for (int32_t index : {0, 2, 1, 0, 3, 2}) {
    const Corner& c = corners[index];
    device.SetRecordedColor(c.colour[0], c.colour[1], c.colour[2], c.colour[3]);
    device.SetRecordedNormal(c.normal[0], c.normal[1], c.normal[2]);
    device.AddRecordedVertex(c.x, c.y, c.z);
  }
  device.EndRecordedPrimitives();
}

// The picture of the case through one path, on a device of its own.
bool DrawThroughPath(bool hlsl, const AgreementCase& c, std::vector<uint32_t>* picture, int32_t* made) {
  // Seams and capabilities are reset as in the fixtures, because one test calls this function
  // twice and the second device must not inherit anything from the first.
  SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
  GetGraphicsCapabilities().Construct();
  auto* device = static_cast<D3D11RenderDevice*>(CreateD3D11RenderDevice(false));
  if (device == nullptr) return false;
  void* window = test::CreateBedWindow();
  int32_t outs[4];
  bool drawn = device->SetUpSwapChain(window, 96, 64, 60, false, 1, 1, outs);
  if (drawn) {
    device->SetViewport(0, 0, 96, 64);
    // The path is chosen before any state is set or anything drawn, so the pair counted at the end
    // comes from the wanted generator.
    device->UseFixedFunctionHlslPath(hlsl);
    TextureCombinerHandle handle = SetCaseState(*device, c);
    const float clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    device->BeginFrame();
    device->Clear(1 | 2 | 4, clear, 1.0f, 0);
    DrawCaseQuad(*device);
    const D3D11RuntimeState& state = GetD3D11RuntimeState();
    const test::TexturePixels pixels = test::ReadTexture2D(state.device, state.context, device->BackBufferColour().texture);
    drawn = pixels.read;
    *picture = pixels.pixels;
    *made = device->FixedProgramsMade();
    // The combiners are released while the device that made them still exists.
    if (handle != nullptr) device->DestroyTextureCombiners(&handle);
  }
  // This also runs when the swap chain could not be set up; then *picture and *made are left
  // untouched and the false result tells the caller not to use them.
  device->Destroy(true);
  ShutdownD3D11Runtime();
  test::DestroyBedWindow(window);
  GetGraphicsCapabilities().Construct();
  return drawn;
}

std::vector<AgreementCase> AgreementCases() {
  std::vector<AgreementCase> cases;
  const uint32_t modulate = kDefaultColorCombiner, modulateAlpha = kDefaultAlphaCombiner;
  // The first six cases use no stages and vary only lighting and fog, the fifth combining both.
  cases.push_back({"LitSpecularNoMaterial", 0, 0, 0, {}, {}});
  cases.push_back({"LitSpecularEmission", 1, 0, 0, {}, {}});
  cases.push_back({"LitSpecularAmbientDiffuse", 2, 0, 0, {}, {}});
  cases.push_back({"LinearFog", -1, 1, 0, {}, {}});
  cases.push_back({"ExponentialFogLit", 2, 2, 0, {}, {}});
  cases.push_back({"SquaredExponentialFog", -1, 3, 0, {}, {}});
  // Every operation at a scale of 1, 2 or 4 on the primary colour and the
  // constants, with alpha and one-minus operands, then a second stage.
  const int32_t operations[11] = {kCombinerReplace,  kCombinerModulate,    kCombinerAdd,  kCombinerAddSigned,
                                  kCombinerSubtract, kCombinerInterpolate, kCombinerDot3, kCombinerDot3Rgba,
                                  kCombinerMultiplyAddMark | kCombinerConstant | kCombinerAlphaBit,
                                  kCombinerMultiplySubtractMark | kCombinerPrevious | kCombinerOneMinusBit,
                                  kCombinerMultiplyAddSignedMark | kCombinerPrimary};
  const char* names[11] = {"Replace",  "Modulate", "Add",         "AddSigned",        "Subtract",
                           "Blend",    "Dot3",     "Dot3IntoAlpha", "MultiplyAdd", "MultiplySubtract",
                           "MultiplyAddSigned"};
  // Each operation gives two cases, so the loop adds 22 to the six above.
  for (int32_t i = 0; i < 11; ++i) {
    // The scale runs 1, 2, 4 and starts again: i = 0 gives ReplaceTimes1, i = 1 ModulateTimes2, i
    // = 2 AddTimes4 and i = 3 AddSignedTimes1.
    const int32_t scale = 1 << (i % 3);
    const uint32_t colour = MakeCombinerWord(scale, kCombinerPrimary, operations[i], kCombinerConstant | kCombinerOneMinusBit);
    // Alpha takes the operation four places further on, wrapping at 11, so it never equals the
    // colour's: Replace (0) is paired with Subtract (4), and Dot3IntoAlpha (7) with Replace (0).
    const uint32_t alpha = MakeCombinerWord(1, kCombinerConstant | kCombinerAlphaBit, operations[(i + 4) % 11], kCombinerPrimary);
    // The second stage adds the previous alpha to its constant colour, so a wrong alpha from the
    // first stage becomes visible in the colour channels too.
    cases.push_back({std::string(names[i]) + "Times" + std::to_string(scale), -1, 0, 2,
                     {colour, MakeCombinerWord(1, kCombinerConstant, kCombinerAdd, kCombinerPrevious | kCombinerAlphaBit)},
                     {alpha, modulateAlpha}});
    // The same word for colour and alpha: one combiner on all four.
    cases.push_back({std::string(names[i]) + "Times" + std::to_string(scale) + "EqualWords", -1, 0, 1, {colour, modulate},
                     {colour, modulateAlpha}});
  }
  return cases;
}

class D3D11FixedFunctionPathsAgree : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(D3D11FixedFunctionPathsAgree, TokensDrawWhatTheCompiledTextsDraw) {
  std::vector<uint32_t> tokens, texts;
  int32_t madeByTokens = 0, madeByTexts = 0;
  // The two paths run one after the other, each with its own device, window and runtime, and are
  // compared only once both pictures have been read back.
  ASSERT_TRUE(DrawThroughPath(false, GetParam(), &tokens, &madeByTokens));
  ASSERT_TRUE(DrawThroughPath(true, GetParam(), &texts, &madeByTexts));
  // Exactly one pair on each side shows that the whole quad was drawn with a single generated
  // program and not with none or several.
  ASSERT_EQ(madeByTokens, 1);
  ASSERT_EQ(madeByTexts, 1);
  ASSERT_EQ(tokens.size(), texts.size());
  int32_t differing = 0;
  uint32_t first = 0, firstTokens = 0, firstTexts = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    // The pixels are compared one byte at a time, as a difference of whole 32-bit values would
    // weigh the high channels more.
    for (int32_t shift = 0; shift < 32; shift += 8) {
      const int32_t a = static_cast<int32_t>((tokens[i] >> shift) & 0xFF), b = static_cast<int32_t>((texts[i] >> shift) & 0xFF);
      // Each channel may be off by 2 either way: 0x80 against 0x82 agrees, 0x80 against 0x83 does
      // not. The bytes are signed here so that a negative difference does not wrap round to a huge
      // one.
      if (a - b > 2 || b - a > 2) {
        if (differing == 0) {
          first = static_cast<uint32_t>(i);
          firstTokens = tokens[i];
          firstTexts = texts[i];
        }
        ++differing;
        // Leaving the channel loop counts a pixel once, however many of its channels differ.
        break;
      }
    }
  }
  // The index is written before std::hex and so stays decimal. On this target 96 pixels wide,
  // index 3888 is x 48, y 40.
  EXPECT_EQ(differing, 0) << "first at pixel " << first << ": tokens 0x" << std::hex << firstTokens << ", texts 0x"
                          << firstTexts;
}

INSTANTIATE_TEST_SUITE_P(Keys, D3D11FixedFunctionPathsAgree, ::testing::ValuesIn(AgreementCases()),
                         [](const ::testing::TestParamInfo<AgreementCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_fixed_function_tokens_wine_tests
