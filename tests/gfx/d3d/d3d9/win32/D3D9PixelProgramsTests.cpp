// The Direct3D 9 device's fixed-function pixel programs on Wine's adapter:
// generated ps_1_1 shaders assembled and cached per setup, the
// texture-stage path, refused setups, and what applying a program sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "D3D9DeviceFixture.h"
#include "DeviceStateReads.h"
#include "gfx/d3d/d3d9/D3D9CombinerWords.h"
#include "gfx/d3d/d3d9/win32/D3D9PixelPrograms.h"
#include "render/device/DeviceTextureRecord.h"

namespace {

constexpr int32_t kTex = kCombinerTexture;
constexpr int32_t kPrev = kCombinerPrevious;
constexpr int32_t kConst = kCombinerConstant;
constexpr int32_t kPrim = kCombinerPrimary;
constexpr int32_t kOneMinus = kCombinerOneMinusBit;
constexpr int32_t kAlpha = kCombinerAlphaBit;
// Direct3D's numbers of the states the tests read.
constexpr uint32_t kRenderStateTextureFactor = 60;
constexpr uint32_t kStageColourOp = 1, kStageAlphaOp = 4;

TextureCombinerStage Stage(TextureCombinerWord colour, TextureCombinerWord alpha) {
  TextureCombinerStage stage;
  stage.colorCombiner = colour;
  stage.alphaCombiner = alpha;
  return stage;
}
const TextureCombinerWord kModulate = MakeCombinerWord(1, kTex, kCombinerModulate, kPrev);

const D3D9FixedFunctionPixelProgram* Program(TextureCombinerHandle handle) {
  return reinterpret_cast<const D3D9FixedFunctionPixelProgram*>(handle);
}

struct CombinerSetup {
  const char* name;
  std::vector<TextureCombinerStage> stages;
  bool vertexColour;
  bool specular;
};

// Every form of the words, one or more per setup, up to four stages.
const std::vector<CombinerSetup>& Setups() {
  static const std::vector<CombinerSetup> setups = {
      {"replace", {Stage(MakeCombinerWord(1, kTex, kCombinerReplace, 0), MakeCombinerWord(1, kTex, kCombinerReplace, 0))}, true, false},
      {"modulateTwice", {Stage(MakeCombinerWord(2, kTex, kCombinerModulate, kPrev), kModulate)}, true, false},
      {"modulateFourTimesWithoutVertexColour", {Stage(MakeCombinerWord(4, kTex, kCombinerModulate, kPrim), kModulate)}, false, false},
      {"addAndAddSigned",
       {Stage(MakeCombinerWord(1, kTex, kCombinerAdd, kConst), MakeCombinerWord(1, kTex, kCombinerAddSigned, kPrev))}, true, false},
      {"subtract", {Stage(MakeCombinerWord(1, kTex, kCombinerSubtract, kPrim | kOneMinus), kModulate)}, true, false},
      {"interpolateByAlpha",
       {Stage(MakeCombinerWord(1, kTex, kCombinerInterpolateMark | kConst, kPrev),
              MakeCombinerWord(1, kTex, kCombinerInterpolateMark | kConst, kPrev))}, true, false},
      {"interpolateByTheConstant", {Stage(MakeCombinerWord(1, kTex, kCombinerInterpolate, kPrev), kModulate)}, true, false},
      {"dot3", {Stage(MakeCombinerWord(1, kTex, kCombinerDot3, kPrim), kModulate)}, true, false},
      {"dot3Rgba", {Stage(MakeCombinerWord(1, kTex, kCombinerDot3Rgba, kPrim), kModulate)}, true, false},
      {"multiplyForms",
       {Stage(MakeCombinerWord(1, kTex, kCombinerMultiplyAddMark | kConst, kPrev),
              MakeCombinerWord(1, kTex, kCombinerMultiplySubtractMark | kConst, kPrev)),
        Stage(MakeCombinerWord(1, kTex, kCombinerMultiplyAddSignedMark | kPrev, kConst), kModulate)}, true, false},
      {"complementedConstantsAndAlpha",
       {Stage(MakeCombinerWord(1, kConst | kOneMinus, kCombinerModulate, kTex | kAlpha),
              MakeCombinerWord(1, kConst | kOneMinus, kCombinerAdd, kTex))}, false, false},
      {"fourStagesWithSpecular",
       {Stage(kModulate, kModulate), Stage(MakeCombinerWord(2, kTex, kCombinerAdd, kPrev), kModulate),
        Stage(MakeCombinerWord(1, kTex | kOneMinus, kCombinerModulate, kPrev), kModulate),
        Stage(MakeCombinerWord(1, kConst, kCombinerAdd, kPrim), kModulate)}, false, true},
  };
  return setups;
}

class D3D9PixelPrograms : public D3D9Device {};
class D3D9GeneratedCombinerShaders : public D3D9Device, public ::testing::WithParamInterface<CombinerSetup> {};

}  // namespace

// Each setup's text assembles and Direct3D takes the shader; nothing is
// reported.
TEST_P(D3D9GeneratedCombinerShaders, AssembleAndAreCreated) {
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(GetGraphicsCapabilities().hasPixelShader11, 1) << "Wine fact: pixel shader 1.1 and more";
  const CombinerSetup& setup = GetParam();
  std::string text;
  ASSERT_TRUE(WriteD3D9CombinerShaderText(static_cast<int32_t>(setup.stages.size()), setup.stages.data(),
                                          setup.vertexColour, setup.specular, &text));
  gReports.clear();
  TextureCombinerHandle handle = nullptr;
  ASSERT_NE(device_->CreateTextureCombiners(&handle, static_cast<int32_t>(setup.stages.size()), setup.stages.data(),
                                            nullptr, setup.vertexColour, setup.specular),
            nullptr);
  EXPECT_NE(Program(handle)->pixelShader, nullptr) << text;
  EXPECT_TRUE(gReports.empty()) << gReports.front() << "\n" << text;
  EXPECT_EQ(CountEqual(gDevice.calls, "CreatePixelShader"), 1u);
  device_->DestroyTextureCombiners(&handle);
  EXPECT_EQ(handle, nullptr);
  DestroyAndExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Setups, D3D9GeneratedCombinerShaders, ::testing::ValuesIn(Setups()),
                         [](const ::testing::TestParamInfo<CombinerSetup>& info) { return std::string(info.param.name); });

// Two materials with the same words (different stage arrays) share one
// shader; another specular flag or vertex-colour flag is another setup.
TEST_F(D3D9PixelPrograms, TheSameWordsShareOneGeneratedShader) {
  ASSERT_NE(Create(), nullptr);
  const std::vector<TextureCombinerStage> first = {Stage(kModulate, kModulate), Stage(kModulate, kModulate)};
  const std::vector<TextureCombinerStage> second = first;
  TextureCombinerHandle a = nullptr, b = nullptr, c = nullptr, d = nullptr;
  device_->CreateTextureCombiners(&a, 2, first.data(), nullptr, true, false);
  device_->CreateTextureCombiners(&b, 2, second.data(), nullptr, true, false);
  device_->CreateTextureCombiners(&c, 2, second.data(), nullptr, true, true);
  device_->CreateTextureCombiners(&d, 2, second.data(), nullptr, false, false);
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(Program(a)->pixelShader, Program(b)->pixelShader);
  EXPECT_NE(Program(a)->serial, Program(b)->serial);
  EXPECT_NE(Program(c)->pixelShader, Program(a)->pixelShader);
  EXPECT_NE(Program(d)->pixelShader, Program(a)->pixelShader);
  EXPECT_EQ(device_->CombinerShaderCount(2, true), 2u);
  EXPECT_EQ(device_->CombinerShaderCount(2, false), 1u);
  EXPECT_EQ(CountEqual(gDevice.calls, "CreatePixelShader"), 3u);
  for (TextureCombinerHandle* handle : {&a, &b, &c, &d}) device_->DestroyTextureCombiners(handle);
  DestroyAndExpectNothingLeft();
}

// A setup whose shader cannot be written (two temporaries in one half) is
// remembered as failed, reported once, and drawn by texture-stage states.
TEST_F(D3D9PixelPrograms, AFailedGenerationIsCachedAndFallsBackToTextureStageStates) {
  ASSERT_NE(Create(), nullptr);
  const TextureCombinerStage stage =
      Stage(MakeCombinerWord(1, kConst | kOneMinus, kCombinerInterpolateMark | kPrim, kConst), kModulate);
  gReports.clear();
  TextureCombinerHandle a = nullptr, b = nullptr;
  ASSERT_NE(device_->CreateTextureCombiners(&a, 1, &stage, nullptr, false, false), nullptr);
  ASSERT_NE(device_->CreateTextureCombiners(&b, 1, &stage, nullptr, false, false), nullptr);
  EXPECT_EQ(Program(a)->pixelShader, nullptr);
  EXPECT_EQ(Program(b)->pixelShader, nullptr);
  EXPECT_EQ(device_->CombinerShaderCount(1, false), 1u);
  EXPECT_EQ(CountContaining(gReports, "the combiner shader could not be made"), 1u);
  EXPECT_EQ(Program(a)->stages[0][0], kTopLerp);
  device_->ApplyResolvedTextureCombiners(a, nullptr, nullptr);
  EXPECT_EQ(ReadTextureStageState(Handle(), 0, kStageColourOp), kTopLerp);
  EXPECT_EQ(ReadTextureStageState(Handle(), 1, kStageColourOp), kTopDisable);
  EXPECT_FALSE(HasPixelShader(Handle()));
  device_->DestroyTextureCombiners(&a);
  device_->DestroyTextureCombiners(&b);
  DestroyAndExpectNothingLeft();
}

// Five stages never generate a shader; with MaxSimultaneousTextures 4 the
// texture-stage path refuses them too.
TEST_F(D3D9PixelPrograms, FiveStagesTakeTheTextureStagesAndFailBeyondTheAdaptersTextures) {
  ASSERT_NE(Create(), nullptr);
  const std::vector<TextureCombinerStage> stages(5, Stage(kModulate, kModulate));
  D3D9AdapterCaps& adapter = GetD3D9DeviceState().adapterCaps;
  const uint32_t saved = adapter.maxSimultaneousTextures;
  ASSERT_GE(saved, 5u) << "Wine fact: eight simultaneous textures";
  TextureCombinerHandle handle = nullptr;
  ASSERT_NE(device_->CreateTextureCombiners(&handle, 5, stages.data(), nullptr, true, false), nullptr);
  EXPECT_EQ(Program(handle)->pixelShader, nullptr);
  EXPECT_EQ(Program(handle)->stagesUsed, 5);
  EXPECT_EQ(CountEqual(gDevice.calls, "CreatePixelShader"), 0u);
  device_->DestroyTextureCombiners(&handle);
  adapter.maxSimultaneousTextures = 4;
  gReports.clear();
  EXPECT_EQ(device_->CreateTextureCombiners(&handle, 5, stages.data(), nullptr, true, false), nullptr);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(CountContaining(gReports, "more stages than the adapter combines"), 1u);
  adapter.maxSimultaneousTextures = saved;
  DestroyAndExpectNothingLeft();
}

namespace {

struct Hostile {
  const char* name;
  int32_t count;
  TextureCombinerWord colour, alpha;
  bool pixelShader11;
  const char* reason;
};

class D3D9HostileCombinerSetups : public D3D9Device, public ::testing::WithParamInterface<Hostile> {};

}  // namespace

// Each is refused with one report naming why; nothing reaches Direct3D.
TEST_P(D3D9HostileCombinerSetups, AreRefusedWithOneReport) {
  ASSERT_NE(Create(), nullptr);
  const Hostile& c = GetParam();
  const std::vector<TextureCombinerStage> stages(9, Stage(c.colour, c.alpha));
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const uint8_t saved = caps.hasPixelShader11;
  caps.hasPixelShader11 = c.pixelShader11 ? 1 : 0;
  gReports.clear();
  const size_t before = gDevice.calls.size();
  TextureCombinerHandle handle = reinterpret_cast<TextureCombinerHandle>(1);
  EXPECT_EQ(device_->CreateTextureCombiners(&handle, c.count, stages.data(), nullptr, true, false), nullptr);
  caps.hasPixelShader11 = saved;
  EXPECT_EQ(handle, nullptr);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_NE(gReports[0].find(c.reason), std::string::npos) << gReports[0];
  EXPECT_EQ(gDevice.calls.size(), before);
  DestroyAndExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Setups, D3D9HostileCombinerSetups,
    ::testing::Values(
        Hostile{"NineStages", 9, kModulate, kModulate, true, "a stage count outside 0 to 8"},
        Hostile{"ANegativeCount", -1, kModulate, kModulate, true, "a stage count outside 0 to 8"},
        Hostile{"AnUnknownSource", 2, MakeCombinerWord(1, 0x20 | kTex, kCombinerModulate, kPrev), kModulate, true,
                "an unknown source or modifier"},
        Hostile{"AnUnknownAlphaSource", 2, kModulate, MakeCombinerWord(1, kTex, kCombinerModulate, 0x80), true,
                "an unknown source or modifier"},
        Hostile{"AnUnknownOperation", 1, MakeCombinerWord(1, kTex, 0x40, kPrev), kModulate, true,
                "an unknown operation"},
        Hostile{"AnUnknownScale", 1, MakeCombinerWord(8, kTex, kCombinerModulate, kPrev), kModulate, true,
                "a scale other than 1, 2 or 4"},
        Hostile{"ASignedMultiplyAddOnTheTextureStages", 1,
                MakeCombinerWord(1, kTex, kCombinerMultiplyAddSignedMark | kPrim, kConst), kModulate, false,
                "an operation the adapter does not offer"},
        Hostile{"AReplaceTwiceOnTheTextureStages", 1, MakeCombinerWord(2, kTex, kCombinerReplace, 0), kModulate,
                false, "an operation Direct3D's stages have no form of"}),
    [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

// An operation the adapter's TextureOpCaps lacks (the copy of the caps the
// device decides with, scripted) fails the texture-stage path.
TEST_F(D3D9PixelPrograms, AnOperationTheAdapterLacksFailsTheTextureStagePath) {
  ASSERT_NE(Create(), nullptr);
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  D3D9AdapterCaps& adapter = GetD3D9DeviceState().adapterCaps;
  const uint8_t savedShaders = caps.hasPixelShader11;
  const uint32_t savedOps = adapter.textureOpCaps;
  caps.hasPixelShader11 = 0;
  const TextureCombinerStage stage = Stage(kModulate, kModulate);
  TextureCombinerHandle handle = nullptr;
  ASSERT_NE(device_->CreateTextureCombiners(&handle, 1, &stage, nullptr, true, false), nullptr);
  EXPECT_TRUE(device_->IsCombinerStageSupported(static_cast<int32_t>(kModulate)));
  device_->DestroyTextureCombiners(&handle);
  adapter.textureOpCaps &= ~TextureOpCapBit(kTopModulate);
  gReports.clear();
  EXPECT_EQ(device_->CreateTextureCombiners(&handle, 1, &stage, nullptr, true, false), nullptr);
  EXPECT_EQ(CountContaining(gReports, "an operation the adapter does not offer"), 1u);
  EXPECT_FALSE(device_->IsCombinerStageSupported(static_cast<int32_t>(kModulate)));
  // With pixel shader 1.1 the generated shader combines it.
  caps.hasPixelShader11 = 1;
  EXPECT_TRUE(device_->IsCombinerStageSupported(static_cast<int32_t>(kModulate)));
  EXPECT_FALSE(device_->IsCombinerStageSupported(static_cast<int32_t>(MakeCombinerWord(1, kTex, 9, kPrev))));
  caps.hasPixelShader11 = savedShaders;
  adapter.textureOpCaps = savedOps;
  DestroyAndExpectNothingLeft();
}

// Applying: the stage textures on pixel samplers 0 and 1, the constant
// colours in pixel registers 0 and 1, the texture factor from the flagged
// stage, and SetPixelShader only when the program changes.
TEST_F(D3D9PixelPrograms, ApplyingSetsThePixelShaderOnlyWhenTheProgramChanges) {
  ASSERT_NE(Create(), nullptr);
  std::vector<TextureCombinerStage> stages = {Stage(kModulate, kModulate),
                                              Stage(MakeCombinerWord(1, kConst, kCombinerAdd, kPrev), kModulate)};
  stages[1].hasConstantColor = 1;
  const std::vector<TextureCombinerStage> other = {Stage(kModulate, kModulate)};
  TextureCombinerHandle a = nullptr, b = nullptr;
  ASSERT_NE(device_->CreateTextureCombiners(&a, 2, stages.data(), nullptr, true, false), nullptr);
  ASSERT_NE(device_->CreateTextureCombiners(&b, 1, other.data(), nullptr, true, false), nullptr);
  EXPECT_EQ(Program(a)->textureFactorStage, 1);
  int32_t ids[2] = {0, 0};
  const uint8_t texel[4] = {10, 20, 30, 40};
  for (int32_t& id : ids) {
    device_->CreateTextureId(&id);
    device_->LoadTexture2DData(id, 2, texel, 4, 1, 1, 4, 1, 0, 0, 0, 0);
  }
  DeviceTextureRecord records[2] = {};
  for (int32_t i = 0; i < 2; ++i) {
    records[i].textureId = ids[i];
    records[i].flags = 2u | kTextureRecordIdentityBit;
  }
  const CombinerExtraValue colours[2] = {{{0.25f, 0.5f, 0.75f, 1.0f}}, {{1.0f, 0.0f, 0.5f, 0.2f}}};
  gDevice.calls.clear();
  device_->ApplyResolvedTextureCombiners(a, records, colours);
  device_->ApplyResolvedTextureCombiners(a, records, colours);
  EXPECT_EQ(CountEqual(gDevice.calls, "SetPixelShader"), 1u);
  EXPECT_EQ(device_->AppliedCombinerSerial(), Program(a)->serial);
  device_->ApplyResolvedTextureCombiners(b, records, colours);
  device_->ApplyResolvedTextureCombiners(a, records, colours);
  EXPECT_EQ(CountEqual(gDevice.calls, "SetPixelShader"), 3u);
  EXPECT_EQ(device_->BoundTextureId(0), ids[0]);
  EXPECT_EQ(device_->BoundTextureId(1), ids[1]);
  // The flagged stage's colour as D3DCOLOR (ARGB bytes).
  EXPECT_EQ(ReadRenderState(Handle(), kRenderStateTextureFactor), 0x33FF0080u);
  device_->FinishRendering();
  const float* c0 = device_->PixelConstants().Value(0);
  const float* c1 = device_->PixelConstants().Value(1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c0[i], colours[0].color[i]);
    EXPECT_EQ(c1[i], colours[1].color[i]);
  }
  device_->DestroyTextureCombiners(&a);
  device_->DestroyTextureCombiners(&b);
  for (int32_t id : ids) device_->ReleaseTexture(id);
  DestroyAndExpectNothingLeft();
}

// Without pixel shader 1.1 (scripted off) the eight states of each stage
// are set, the stage after them disabled, and no pixel shader is set.
TEST_F(D3D9PixelPrograms, TheTextureStagePathSetsEightStatesPerStageAndDisablesTheNext) {
  ASSERT_NE(Create(), nullptr);
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const uint8_t saved = caps.hasPixelShader11;
  const std::vector<TextureCombinerStage> generated = {Stage(kModulate, kModulate)};
  TextureCombinerHandle shader = nullptr, stagesOnly = nullptr;
  ASSERT_NE(device_->CreateTextureCombiners(&shader, 1, generated.data(), nullptr, true, false), nullptr);
  caps.hasPixelShader11 = 0;
  const std::vector<TextureCombinerStage> stages = {
      Stage(MakeCombinerWord(2, kTex, kCombinerModulate, kPrev), MakeCombinerWord(1, kTex, kCombinerReplace, 0)),
      Stage(MakeCombinerWord(1, kTex, kCombinerAddSigned, kPrev), kModulate)};
  ASSERT_NE(device_->CreateTextureCombiners(&stagesOnly, 2, stages.data(), nullptr, true, false), nullptr);
  caps.hasPixelShader11 = saved;
  EXPECT_EQ(Program(stagesOnly)->pixelShader, nullptr);
  device_->ApplyResolvedTextureCombiners(shader, nullptr, nullptr);
  ASSERT_TRUE(HasPixelShader(Handle()));
  gDevice.calls.clear();
  device_->ApplyResolvedTextureCombiners(stagesOnly, nullptr, nullptr);
  const std::vector<std::string> expected = {
      "SetTextureStageState(0,1,5)", "SetTextureStageState(0,2,2)", "SetTextureStageState(0,3,0)",
      "SetTextureStageState(0,26,1)", "SetTextureStageState(0,4,2)", "SetTextureStageState(0,5,2)",
      "SetTextureStageState(0,6,2)", "SetTextureStageState(0,27,1)", "SetTextureStageState(1,1,8)",
      "SetTextureStageState(1,2,2)", "SetTextureStageState(1,3,1)", "SetTextureStageState(1,26,1)",
      "SetTextureStageState(1,4,4)", "SetTextureStageState(1,5,2)", "SetTextureStageState(1,6,1)",
      "SetTextureStageState(1,27,1)", "SetTextureStageState(2,1,1)", "SetTextureStageState(2,4,1)",
      "SetPixelShader"};
  EXPECT_EQ(gDevice.calls, expected);
  EXPECT_FALSE(HasPixelShader(Handle()));
  EXPECT_EQ(ReadTextureStageState(Handle(), 2, kStageAlphaOp), kTopDisable);
  EXPECT_EQ(device_->AppliedCombinerSerial(), 0u);
  device_->DestroyTextureCombiners(&shader);
  device_->DestroyTextureCombiners(&stagesOnly);
  DestroyAndExpectNothingLeft();
}

// Eight stages fill Direct3D's eight: all eight are set, and there is no
// ninth to disable (the table has eight entries).
TEST_F(D3D9PixelPrograms, EightStagesSetAllEightAndDisableNothingBeyond) {
  ASSERT_NE(Create(), nullptr);
  const std::vector<TextureCombinerStage> stages(8, Stage(kModulate, kModulate));
  TextureCombinerHandle handle = nullptr;
  ASSERT_NE(device_->CreateTextureCombiners(&handle, 8, stages.data(), nullptr, true, false), nullptr);
  EXPECT_EQ(Program(handle)->stagesUsed, 8);
  gDevice.calls.clear();
  device_->ApplyResolvedTextureCombiners(handle, nullptr, nullptr);
  EXPECT_EQ(CountContaining(gDevice.calls, "SetTextureStageState("), 64u);
  EXPECT_EQ(CountContaining(gDevice.calls, "SetTextureStageState(8,"), 0u);
  EXPECT_EQ(ReadTextureStageState(Handle(), 7, kStageColourOp), kTopModulate);
  device_->DestroyTextureCombiners(&handle);
  DestroyAndExpectNothingLeft();
}
