// The Direct3D 11 device's fixed-function program cache and draw
// preparation under Wine: pairs shared by keys that differ only in
// constants, stage programs refused beyond the device's units, a program
// of more stages than the draws combine, fog before any fog call, and a
// key whose programs cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gfx/d3d/d3d11/D3D11FixedFunctionHlsl.h"
#include "gfx/d3d/d3d11/win32/D3D11FixedFunction.h"
#include "gfx/d3d/d3d11/win32/D3D11GeometryBed.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/TextureCombinerStage.h"

namespace orrery::gfx_test::d3d11_fixed_function_tests {
namespace {

// Draws with no programs set are made to find or build a shader pair from the current
// fixed-function state, and the tests judge this by the entry count, the count of pairs made,
// logged lines and pixels read back. The fixture adds identity matrices and a triangle helper to
// the geometry bed's device. Further tests skip drawing and pass HLSL texts straight to the
// compiler, among them a suite run over a table of keys. The last test builds its own device at a
// lower feature level. Seams and the log hook are process-wide, so a test that changes them puts
// them back.
class D3D11FixedFunction : public test::D3D11GeometryBed {
 protected:
  void SetUp() override {
    test::D3D11GeometryBed::SetUp();
    device_->UseFixedFunctionHlslPath(true);
    // With identity for all three matrices the corners given to DrawTriangle are already clip
    // positions, and row or column order makes no difference.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    device_->SetWorldMatrix(identity);
    device_->SetViewMatrix(identity);
    device_->SetProjectionMatrix(identity);
  }
  // A recorded triangle over the target's middle.
  void DrawTriangle(bool withColour = false) {
    device_->BeginRecordedPrimitives(kTopologyTriangles);
    const float corners[3][2] = {{-0.9f, -0.9f}, {0.0f, 0.9f}, {0.9f, -0.9f}};
    for (const auto& corner : corners) {
      // Colour and normal are set ahead of the call that adds the vertex they belong to.
      if (withColour) device_->SetRecordedColor(0.25f, 0.5f, 0.75f, 1.0f);
      device_->SetRecordedNormal(0, 0, -1);
      device_->AddRecordedVertex(corner[0], corner[1], 0.5f);
    }
    device_->EndRecordedPrimitives();
  }
  // Two calls with the same index differ only in the red component, a value that should reach the
  // shader as a constant and not change the key.
  void Light(int32_t index, float red) {
    const FixedLightDesc light = {{0, 0, -1, 0}, {0, 0, 0, 0}, {red, 1, 1, 1}, 0.0f, -1.0f, 1};
    device_->SetLight(index, &light);
  }
  int32_t LinesWith(const char* text) const {
    int32_t count = 0;
    // Counts lines, not occurrences: a line that holds the text twice still adds one.
    for (const std::string& line : Lines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }
  // The vertex shader the last draw set (the draw state sets it only
  // when it changes).
  void* BoundVertexShader() { return device_->ProgramDrawState().appliedShaders[kGpuProgramVertex]; }
};

TEST_F(D3D11FixedFunction, LightColoursShareAPairLightCountsDoNot) {
  device_->SetLightingState(true, false, 0);
  Light(0, 1.0f);
  // Turns off index 1 and up, which leaves light 0 as the only one.
  device_->TurnOffLightsFrom(1);
  ClearFrame();
  DrawTriangle();
  // Same light count, new colour: the second draw must reuse the first entry, so both counters
  // stay at 1.
  Light(0, 0.25f);
  DrawTriangle();
  EXPECT_EQ(device_->FixedProgramCount(), 1u);
  EXPECT_EQ(device_->FixedProgramsMade(), 1);
  // A second light raises the count in the key, so the next draw needs an entry of its own and
  // both counters go to 2.
  Light(1, 0.5f);
  device_->TurnOffLightsFrom(2);
  DrawTriangle();
  EXPECT_EQ(device_->FixedProgramCount(), 2u);
  EXPECT_EQ(device_->FixedProgramsMade(), 2);
  EXPECT_NE(BoundVertexShader(), nullptr);
}

TEST_F(D3D11FixedFunction, StageProgramsBeyondSixteenStagesAreRefused) {
  TextureCombinerStage stages[17];
  TextureCombinerHandle handle = nullptr;
  // Seventeen is the first count refused; the call must return null and leave the handle null.
  // Sixteen, just below, must succeed.
  EXPECT_EQ(device_->CreateTextureCombiners(&handle, 17, stages, nullptr, false, false), nullptr);
  EXPECT_EQ(handle, nullptr);
  EXPECT_NE(device_->CreateTextureCombiners(&handle, 16, stages, nullptr, false, false), nullptr);
  device_->DestroyTextureCombiners(&handle);
  EXPECT_EQ(handle, nullptr);
}

TEST_F(D3D11FixedFunction, TwelveStageProgramDrawsEightStagesAndReportsOnce) {
  TextureCombinerStage stages[12];
  for (TextureCombinerStage& stage : stages) {
    // The previous result kept: the primary colour reaches the target.
    stage.colorCombiner = MakeCombinerWord(1, kCombinerPrevious, kCombinerReplace, 0);
    stage.alphaCombiner = MakeCombinerWord(1, kCombinerPrevious | kCombinerAlphaBit, kCombinerReplace, 0);
  }
  TextureCombinerHandle handle = device_->CreateTextureCombiners(nullptr, 12, stages, nullptr, false, false);
  ASSERT_NE(handle, nullptr);
  DeviceTextureRecord records[12] = {};
  CombinerExtraValue colours[12];
  // Unit i gets i/16, which a float holds exactly, so each block slot shows which unit's colour
  // landed there.
  for (int32_t i = 0; i < 12; ++i)
    for (float& c : colours[i].color) c = static_cast<float>(i) / 16.0f;
  device_->ApplyResolvedTextureCombiners(handle, records, colours);
  // Applied a second time on purpose: the report about the stages left out must still appear once.
  device_->ApplyResolvedTextureCombiners(handle, records, colours);
  // The key keeps the full count of 12 although eight stages are drawn.
  EXPECT_EQ(device_->FixedState().key.unitCount, 12);
  EXPECT_EQ(LinesWith("draws its first 8"), 1);
  // The eight constants the block has room for; the slot after them is
  // the material's and stays as it was.
  for (int32_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(device_->FixedState().block[102 + i][0], i / 16.0f) << i;
  // Slot 110 is 102 + 8, where a ninth colour would have landed as 8/16 = 0.5; zero shows the copy
  // stopped in time.
  EXPECT_FLOAT_EQ(device_->FixedState().block[110][0], 0.0f);
  ClearFrame();
  DrawTriangle(true);
  EXPECT_EQ(device_->FixedProgramsMade(), 1);
  // The vertex colour unchanged: 0.25, 0.5 and 0.75 times 255 are 63.75, 127.5 and 191.25, rounded
  // to 64, 128 and 191.
  EXPECT_EQ(Pixel(48, 40), test::Rgba(64, 128, 191));
  device_->DestroyTextureCombiners(&handle);
}

TEST_F(D3D11FixedFunction, DrawsBeforeAnyFogCallAreUnfogged) {
  // Fog configured, then the dynamic state reset: no fog call since.
  const FogDesc fog = {1, {1, 0, 0, 1}, 0.0f, 0.001f, 1.0f};
  device_->ConfigureFog(&fog);
  device_->ForgetCachedState();
  ClearFrame();
  DrawTriangle(true);
  // The configured fog must not reach the key, and the pixel below must be the plain vertex
  // colour.
  EXPECT_EQ(device_->FixedState().key.fogMode, 0);
  EXPECT_EQ(Pixel(48, 40), test::Rgba(64, 128, 191));
}

TEST_F(D3D11FixedFunction, UnmadeProgramsKeepAnEntryWithoutShadersReportedOnce) {
  TextureCombinerStage stage;
  stage.colorCombiner = MakeCombinerWord(3, kCombinerTexture, kCombinerModulate, 0);  // no scale 3
  TextureCombinerHandle handle = device_->CreateTextureCombiners(nullptr, 1, &stage, nullptr, false, false);
  ASSERT_NE(handle, nullptr);
  DeviceTextureRecord record = {};
  CombinerExtraValue colour = {{0, 0, 0, 0}};
  device_->ApplyResolvedTextureCombiners(handle, &record, &colour);
  ClearFrame();
  DrawTriangle(true);
  // The failed key still takes an entry, while the count of pairs made stays at zero and no vertex
  // shader is bound.
  EXPECT_EQ(device_->FixedProgramCount(), 1u);
  EXPECT_EQ(device_->FixedProgramsMade(), 0);
  EXPECT_EQ(BoundVertexShader(), nullptr);
  // Another unmade key: still one report.
  device_->SetLightingState(true, false, 0);
  // Lighting changes the key while the bad combiner stays applied, so this draw adds a second
  // entry without shaders.
  DrawTriangle(true);
  EXPECT_EQ(device_->FixedProgramCount(), 2u);
  EXPECT_EQ(LinesWith("could not be made"), 1);
  // Neither draw put anything on the target, so the middle still shows the cleared colour.
  EXPECT_EQ(Pixel(48, 40), test::Rgba(0, 0, 0));
  device_->DestroyTextureCombiners(&handle);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_fixed_function_tests

namespace orrery::gfx_test::d3d11_fixed_function_tests {
namespace {

TEST_F(D3D11FixedFunction, TextThatDoesNotCompileLogsTextAndMessages) {
  std::vector<uint8_t> container;
  // The first argument picks the stage, true for vertex and false for pixel. The undeclared name
  // in the text makes the compiler fail, and the container must then stay empty.
  EXPECT_FALSE(CompileFixedFunctionHlsl(true, true, "float4 main() : SV_Position { return nothing; }\n", &container));
  EXPECT_TRUE(container.empty());
  EXPECT_EQ(LinesWith("did not compile"), 1);
  EXPECT_GE(LinesWith("return nothing"), 1);
}

TEST_F(D3D11FixedFunction, MissingStripEntryLeavesTheBlobUnstripped) {
  d3d11::FixedFunctionKey key;
  d3d11::ResetFixedFunctionKey(&key);
  std::string text;
  d3d11::FixedProgramCode code;
  ASSERT_TRUE(d3d11::WriteFixedFunctionVertexHlsl(key, true, &text, &code));
  std::vector<uint8_t> stripped, unstripped;
  // The reference blob, compiled with the real entry names, so that the later size difference
  // comes from stripping alone.
  ASSERT_TRUE(CompileFixedFunctionHlsl(true, true, text, &stripped));
  D3D11RuntimeSeams seams;
  const char* names[d3d11::kCompilerEntryPointCount];
  // The other names are copied unchanged, so the compiler itself is still found and only the strip
  // entry is missing.
  for (int32_t i = 0; i < d3d11::kCompilerEntryPointCount; ++i) names[i] = d3d11::kCompilerEntryPointNames[i];
  names[d3d11::kCompilerStripEntry] = "NoSuchStripEntry";
  seams.compilerEntryPointNames = names;
  SetD3D11RuntimeSeams(seams);
  const bool compiled = CompileFixedFunctionHlsl(true, true, text, &unstripped);
  // Restored before the assertion below, which may leave the test early: the seams point at the
  // local names array and must not outlive it.
  SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
  ASSERT_TRUE(compiled);
  // The same text compiled twice; the larger blob still carries what stripping would have removed.
  EXPECT_GT(unstripped.size(), stripped.size());
}

// Which texts Wine 8's compiler takes: every feature but the alpha tests
// that discard.
struct WineCase {
  const char* name;
  d3d11::FixedFunctionKey key;
  // Speaks of the pixel text only; the vertex text is expected to compile for every case.
  bool compiles;
};
std::vector<WineCase> WineCases() {
  std::vector<WineCase> cases;
  d3d11::FixedFunctionKey base;
  d3d11::ResetFixedFunctionKey(&base);
  // Sets up one unit and raises the unit count to cover it, never lowering it, so units may be
  // given in any order.
  auto unit = [](d3d11::FixedFunctionKey* k, int32_t u, uint32_t c, uint32_t a, int32_t source) {
    k->unitCount = std::max(k->unitCount, u + 1);
    k->colorCombiners[u] = c;
    k->alphaCombiners[u] = a;
    d3d11::SetFixedCoordSource(k, u, source);
  };
  d3d11::FixedFunctionKey k = base;
  k.lighting = 1; k.lightCount = 8; k.separateSpecular = 1; k.colorMaterialMode = 2; k.vertexColourMissing = 0;
  k.fogMode = 3;
  cases.push_back({"EightLightsSpecularFog", k, true});
  k = base;
  // Units 0 to 4 take sources 8 to 12. The masks below have one bit per unit: 0x18 marks units 3
  // and 4, 0x20 unit 5 and 0x40 unit 6.
  for (int32_t u = 0; u < 5; ++u) unit(&k, u, kDefaultColorCombiner, kDefaultAlphaCombiner, 8 + u);
  k.cubeBits = 0x18; k.fogMode = 1;
  unit(&k, 5, kDefaultColorCombiner, kDefaultAlphaCombiner, 1);
  k.projectedBits = 0x20;
  unit(&k, 6, kDefaultColorCombiner, kDefaultAlphaCombiner, 0);
  k.volumeBits = 0x40;
  cases.push_back({"EveryGeneration", k, true});
  const int32_t operations[11] = {0, 1, 2, 3, 4, 5, 6, 7, kCombinerMultiplyAddMark | kCombinerConstant,
                                  kCombinerMultiplySubtractMark | kCombinerTexture,
                                  kCombinerMultiplyAddSignedMark | (kCombinerPrimary | kCombinerOneMinusBit)};
  // Eleven operations do not fit in eight units, so two cases share them. Starting at 0 the colour
  // words use entries 0 to 7; starting at 8 they use 8, 9, 10 and then 0 to 4. The alpha words run
  // three entries ahead and also cover all eleven across the two cases.
  for (int32_t first : {0, 8}) {
    k = base;
    for (int32_t u = 0; u < 8; ++u) {
      const int32_t op = operations[(first + u) % 11];
      // The scale cycles through 1, 2 and 4, the values a combiner word can carry here; unit 5,
      // for example, gets 1 << 2 = 4.
      unit(&k, u, MakeCombinerWord(1 << (u % 3), kCombinerTexture | (u % 2 ? kCombinerAlphaBit : 0), op,
                                   u % 3 == 0 ? kCombinerConstant : kCombinerPrevious | kCombinerOneMinusBit),
           MakeCombinerWord(1, kCombinerConstant | kCombinerAlphaBit, operations[(first + u + 3) % 11], 3), 0);
    }
    cases.push_back({first == 0 ? "OperationsFromReplace" : "OperationsFromMultiplyAdd", k, true});
  }
  for (int32_t function = 1; function <= 8; ++function) {
    k = base;
    unit(&k, 0, kDefaultColorCombiner, kDefaultAlphaCombiner, 0);
    k.alphaFunction = function;
    // Indexed by the function number; the loop starts at 1, so the empty first name is never used.
    static const char* kNames[9] = {"", "AlphaNever", "AlphaLess", "AlphaEqual", "AlphaLessEqual", "AlphaGreater",
                                    "AlphaNotEqual", "AlphaGreaterEqual", "AlphaAlways"};
    // Function 8 lets every pixel pass and needs no discard, so it alone is expected to compile.
    cases.push_back({kNames[function], k, function == 8});
  }
  return cases;
}

// The bed is a plain fixture, so the parameter comes in through WithParamInterface beside it.
class D3D11FixedFunctionWineTexts : public test::D3D11GeometryBed, public ::testing::WithParamInterface<WineCase> {};

TEST_P(D3D11FixedFunctionWineTexts, CompileAsRecorded) {
  const WineCase& c = GetParam();
  std::string text;
  d3d11::FixedProgramCode code;
  std::vector<uint8_t> vertex, pixel;
  // Both writers fill the same string, so the vertex text has to be compiled before the pixel text
  // replaces it. Writing must succeed for every case; only compiling the pixel text may fail.
  ASSERT_TRUE(d3d11::WriteFixedFunctionVertexHlsl(c.key, true, &text, &code));
  EXPECT_TRUE(CompileFixedFunctionHlsl(true, true, text, &vertex));
  ASSERT_TRUE(d3d11::WriteFixedFunctionPixelHlsl(c.key, true, &text, &code));
  EXPECT_EQ(CompileFixedFunctionHlsl(false, true, text, &pixel), c.compiles);
}

INSTANTIATE_TEST_SUITE_P(Keys, D3D11FixedFunctionWineTexts, ::testing::ValuesIn(WineCases()),
                         [](const ::testing::TestParamInfo<WineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_fixed_function_tests

namespace orrery::gfx_test::d3d11_fixed_function_tests {
namespace {

// At feature level 9_3 the texts are compiled with the level-9 profiles;
// Wine 8 writes no level-9 chunk into such programs and the device
// refuses them: the entry stays without shaders, reported once.
TEST(D3D11FixedFunctionLevel9, EntriesWithoutShadersAreReportedOnce) {
  GetGraphicsCapabilities().Construct();
  // Static because the seams keep a pointer to this array while the device is made and used.
  static constexpr uint32_t kOnly9_3[1] = {d3d11::kFeatureLevel9_3};
  D3D11RuntimeSeams seams;
  seams.featureLevels = kOnly9_3;
  seams.featureLevelCount = 1;
  // Has to come before the device is created, which is when the feature levels are asked for.
  SetD3D11RuntimeSeams(seams);
  auto* device = static_cast<D3D11RenderDevice*>(CreateD3D11RenderDevice(false));
  ASSERT_NE(device, nullptr);
  void* window = test::CreateBedWindow();
  int32_t outs[4];
  ASSERT_TRUE(device->SetUpSwapChain(window, 96, 64, 60, false, 1, 1, outs));
  device->SetViewport(0, 0, 96, 64);
  // Confirms that the restricted level took effect; at a higher level the counts below would test
  // something else.
  EXPECT_LT(GetD3D11RuntimeState().capabilityLevel, 3);
  // The bed's own set-up does not run here, so old lines are cleared by hand before the hook
  // starts recording.
  test::GeometryBedLines().clear();
  SetLogLineHook(&test::RecordGeometryBedLine);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  device->SetWorldMatrix(identity);
  device->SetViewMatrix(identity);
  device->SetProjectionMatrix(identity);
  // One pass without lighting and one with it give two different keys, hence two entries below, no
  // pair made and a single report.
  for (int32_t lights = 0; lights < 2; ++lights) {
    device->SetLightingState(lights != 0, false, 0);
    device->BeginRecordedPrimitives(kTopologyTriangles);
    device->AddRecordedVertex(-0.9f, -0.9f, 0.5f);
    device->AddRecordedVertex(0.0f, 0.9f, 0.5f);
    device->AddRecordedVertex(0.9f, -0.9f, 0.5f);
    device->EndRecordedPrimitives();
  }
  SetLogLineHook(nullptr);
  EXPECT_EQ(device->FixedProgramCount(), 2u);
  EXPECT_EQ(device->FixedProgramsMade(), 0);
  int32_t reports = 0;
  for (const std::string& line : test::GeometryBedLines()) reports += line.find("could not be made") != std::string::npos;
  EXPECT_EQ(reports, 1);
  // The device goes first, then the runtime, then the window. Default seams and newly constructed
  // capabilities follow, so that later tests do not inherit the restricted level.
  device->Destroy(true);
  ShutdownD3D11Runtime();
  test::DestroyBedWindow(window);
  SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
  GetGraphicsCapabilities().Construct();
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_fixed_function_tests
