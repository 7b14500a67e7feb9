// The OpenGL ES 2 device's calls, recorded through the entry-point table:
// creation and capabilities, the fixed-function key and program cache, the
// state cache, uploads, targets and the vertex paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gfx/gl/gles/GlesRecordingTable.h"
#include "gfx/gl/gles/GlesTestSupport.h"
#include "gfx/gl/gles2/FixedFunctionKey.h"
#include "gfx/gl/gles2/Gles2Calls.h"
#include "gfx/gl/gles2/Gles2Names.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "gfx/gl/gles2/Gles2VertexBuffers.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/TextureCombinerStage.h"
#include "render/device/VertexBatchLayout.h"
#include "texture/TextureFormat.h"

namespace orrery::gles2_calls_test {
namespace {

using Calls = std::vector<std::string>;

// Depth textures, packed depth-stencil and blend min/max are on offer here, but no compressed
// texture format. Tests that need one of them absent, or another one added, replace the whole
// string before Create(), because the capabilities come from what creation reads.
constexpr const char* kExtensions =
    "GL_OES_depth24 GL_OES_packed_depth_stencil GL_OES_depth_texture GL_EXT_blend_minmax";
// Serves both as the texture matrix of a test stage and as the value that the device's matrices
// are compared with after a reset.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Base of each test here. The recording table stands in for the EGL and GL entry points, the
// offscreen window gives the device something to be created on, and the capture collects its
// reports and log lines. Tests act on the device and then compare the recorded calls or the
// captured text.
class Gles2Calls : public ::testing::Test {
 protected:
  // Stops short of making the device, so that a test can first change what the recording will
  // answer (extensions, renderer text, integers, a failing step). Tests that expect creation to
  // fail never call Create() and leave the device null.
  void SetUp() override {
    table = std::make_unique<GlesRecordingTable>();
    window = std::make_unique<OffscreenWindowService>(96, 64);
    capture = std::make_unique<ReportAndLineCapture>();
    rec().extensions = kExtensions;
    rec().version = "OpenGL ES 2.0 Recording";
  }
  void TearDown() override {
    // The stage setup belongs to its maker (a shader object in the player),
    // never to the device.
    if (device != nullptr) device->DestroyTextureCombiners(&combiners);
    // The device has to go while the table is still installed, since its teardown calls pass
    // through those entry points. The pointer is null here when the test made no device or
    // destroyed it itself. The services then go in the reverse of the order in which SetUp made
    // them.
    if (device != nullptr) device->Destroy(true);
    device = nullptr;
    capture.reset();
    window.reset();
    table.reset();
  }
  // Makes the device and then empties both the recording and the capture, so that a test sees just
  // the calls and reports it causes itself. A test that wants to look at the calls of creation has
  // to call the factory directly.
  void Create() {
    device = static_cast<Gles2RenderDevice*>(CreateGles2RenderDevice());
    ASSERT_NE(device, nullptr);
    device->GetDefaultFramebuffer();
    rec().calls.clear();
    capture->Clear();
  }
  GlesRecording& rec() { return table->recording(); }
  // Hands over the recorded calls and leaves the recording empty, so it also serves to drop the
  // calls of a setup phase. Named(), in contrast, only looks: several checks in a row can read the
  // same recording through it.
  Calls Take() { return rec().Take(); }
  // Keeps the calls whose text begins with the prefix, so "glBlend" matches both the factor and
  // the equation calls. The other calls are lost as well, because Take() empties the whole
  // recording.
  Calls TakeStarting(const char* prefix) {
    Calls result;
    for (const std::string& call : Take()) {
      if (call.rfind(prefix, 0) == 0) result.push_back(call);
    }
    return result;
  }
  // The defaults give equation code 0 for colour and alpha and compare code 0, so most callers
  // name just the four factors.
  BlendStateHandle Blend(int32_t s, int32_t d, int32_t sa, int32_t da, int32_t op = 0, int32_t opAlpha = 0,
                         int32_t alphaCompare = 0) {
    BlendStateDesc desc = {};
    desc.sourceBlend = s;
    desc.destinationBlend = d;
    desc.sourceBlendAlpha = sa;
    desc.destinationBlendAlpha = da;
    desc.blendOperation = op;
    desc.blendOperationAlpha = opAlpha;
    // Has all four channel bits set, so a colour mask of zeros seen later in a test must come from
    // the bound target and not from this state.
    desc.colorWriteMask = 15;
    desc.alphaTestCompare = alphaCompare;
    return device->CreateBlendState(&desc);
  }
  // One unit with the two words and a 2D texture.
  void Stage(uint32_t colourWord, uint32_t alphaWord, int32_t texGen = 0, int32_t dimension = 2) {
    stage.colorCombiner = colourWord;
    stage.alphaCombiner = alphaWord;
    // The fixture holds one setup at a time. The old one is released before the handle is
    // overwritten, and TearDown releases the last one, so a test may call Stage repeatedly.
    if (combiners != nullptr) device->DestroyTextureCombiners(&combiners);
    ASSERT_NE(device->CreateTextureCombiners(&combiners, 1, &stage, nullptr, false, false), nullptr);
    DeviceTextureRecord record = {};
    record.textureId = 7;
    // Packs the dimension into the low four bits and the generation mode from bit 4 up. Dimension
    // 2 with mode 3 gives 0x002 | 0x030 | 0x100 = 0x132. Mode 9 still fits its four bits and gives
    // 0x192, which is how an out-of-range mode reaches the device.
    record.flags = static_cast<uint32_t>(dimension) | (static_cast<uint32_t>(texGen) << 4) | 0x100u;
    std::memcpy(record.matrix, kIdentity, sizeof(kIdentity));
    CombinerExtraValue colour = {{0.5f, 0.5f, 0.5f, 0.5f}};
    device->ApplyResolvedTextureCombiners(combiners, &record, &colour);
  }
  // Types as the tests use them: 0 is a spot light, 1 a directional light and 2 a point light. The
  // light counts as present once this is called; TurnOffLightsFrom() then cuts the list to the
  // wanted length.
  void Light(int32_t index, int32_t type) {
    FixedLightDesc light = {};
    light.position[2] = -1.0f;
    // The fourth component tells a direction (0) from a place (1), so type 1 becomes the direction
    // (0, 0, -1, 0) and the other types sit at the point (0, 0, -1).
    light.position[3] = type == 1 ? 0.0f : 1.0f;
    light.color[0] = light.color[1] = light.color[2] = light.color[3] = 1.0f;
    // Left unset for each type, a spot light included, so no test here has a cone angle of its
    // own.
    light.spotAngle = kUnsetFloat;
    light.lightType = type;
    device->SetLight(index, &light);
  }

  std::unique_ptr<GlesRecordingTable> table;
  std::unique_ptr<OffscreenWindowService> window;
  std::unique_ptr<ReportAndLineCapture> capture;
  // A plain pointer because the device ends through Destroy(), not through delete. A test that
  // destroys it early must set it back to null, or TearDown would destroy it a second time.
  Gles2RenderDevice* device = nullptr;
  TextureCombinerStage stage;
  TextureCombinerHandle combiners = nullptr;
};

// --- Creation and capabilities ---

TEST_F(Gles2Calls, ContextIsAskedForOpenGlEs2AndTheDeviceIsKindEight) {
  Create();
  EXPECT_EQ(device->GetRendererKind(), kRendererGles2);
  // The window's configuration and the context both ask for version 2.
  table.reset();
  // Assigning without the reset above would build the new table before the old one is gone. The
  // fresh recording matters too: the first device's creation is not in it, so each EGL name below
  // can be expected exactly once.
  table = std::make_unique<GlesRecordingTable>();
  rec().extensions = kExtensions;
  RenderDevice* second = nullptr;
  device->Destroy(true);
  device = nullptr;
  second = CreateGles2RenderDevice();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(rec().Named("eglChooseConfig"), (Calls{GlesCall("eglChooseConfig", {EGL_OPENGL_ES2_BIT})}));
  EXPECT_EQ(rec().Named("eglCreateContext"), (Calls{GlesCall("eglCreateContext", {2})}));
  // Held outside the fixture's own pointer, so TearDown knows nothing of it and the test has to
  // end it.
  second->Destroy(true);
}

// One answer of the driver to the unit query and the count that the device should publish for it.
struct UnitCountCase {
  const char* name;
  int32_t reported;
  int32_t expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure
// messages, where it would otherwise dump the struct's bytes. The other parameter structs have one
// for the same purpose.
void PrintTo(const UnitCountCase& value, std::ostream* out) { *out << value.name; }
class Gles2UnitCounts : public Gles2Calls, public ::testing::WithParamInterface<UnitCountCase> {};

TEST_P(Gles2UnitCounts, AllThreeUnitFieldsAreTheClampedQuery) {
  // Set ahead of Create() because the query is made while the device is being created.
  rec().integers[GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS] = GetParam().reported;
  Create();
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  EXPECT_EQ(caps.maxTextureImageUnits, GetParam().expected);
  EXPECT_EQ(caps.maxTextureCoords, GetParam().expected);
  EXPECT_EQ(caps.maxTextureUnits, GetParam().expected);
}

// The count is held between 1 and 8: 16 comes down to 8, 0 goes up to 1, and 3 passes unchanged.
// The last argument turns each row's name into the test's suffix, so names must be unique and
// contain only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Reported, Gles2UnitCounts,
                         ::testing::Values(UnitCountCase{"Sixteen", 16, 8}, UnitCountCase{"Zero", 0, 1},
                                           UnitCountCase{"Three", 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Gles2Calls, SixteenBitRenderFormatsAreWhatTheCompletenessProbesFind) {
  // The answers are used up in order, one for each probe: complete, unsupported, complete. They
  // land in formats 4, 5 and 6 as 1, 0 and 1, so a change in the order of the probes would show up
  // in the checks below.
  rec().framebufferStatuses = {GL_FRAMEBUFFER_COMPLETE, GL_FRAMEBUFFER_UNSUPPORTED, GL_FRAMEBUFFER_COMPLETE};
  Create();
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  EXPECT_EQ(caps.renderTextureFormats[4], 1);
  EXPECT_EQ(caps.renderTextureFormats[5], 0);
  EXPECT_EQ(caps.renderTextureFormats[6], 1);
  EXPECT_EQ(caps.renderTextureFormats[0], 1);
  EXPECT_EQ(caps.renderTextureFormats[1], 1);
}

TEST_F(Gles2Calls, WithoutDepthTexturesThereIsNoDepthRenderTextureEvenWithPackedDepthStencil) {
  // The default string without the depth texture and min/max extensions. Packed depth-stencil
  // alone still gives two-sided stencil, but format 1, which is available with the default string,
  // goes to 0.
  rec().extensions = "GL_OES_packed_depth_stencil GL_OES_depth24";
  Create();
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  EXPECT_EQ(caps.hasPackedDepthStencil, 1);
  EXPECT_EQ(caps.hasTwoSidedStencil, 1);
  EXPECT_EQ(caps.hasDepthTextures, 0);
  EXPECT_EQ(caps.hasDepthStencilTextures, 0);
  EXPECT_EQ(caps.renderTextureFormats[1], 0);
}

// A renderer text and the five flags that creation should derive from it. The flags are
// independent of one another, so each row spells out all of them.
struct QuirkCase {
  const char* name;
  const char* renderer;
  uint8_t clientArrays, rendererA, alphaThreshold, clearAfterBind, rendererC;
};
void PrintTo(const QuirkCase& value, std::ostream* out) { *out << value.name; }
class Gles2Quirks : public Gles2Calls, public ::testing::WithParamInterface<QuirkCase> {};

TEST_P(Gles2Quirks, RendererTextsSetTheirFlags) {
  rec().renderer = GetParam().renderer;
  Create();
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  EXPECT_EQ(caps.useClientArraysForDynamic, GetParam().clientArrays);
  EXPECT_EQ(caps.quirkRendererA, GetParam().rendererA);
  EXPECT_EQ(caps.quirkAlphaGreaterThreshold, GetParam().alphaThreshold);
  EXPECT_EQ(caps.quirkClearAfterBind, GetParam().clearAfterBind);
  EXPECT_EQ(caps.quirkRendererC, GetParam().rendererC);
}

// Later tests rely on these rows: the renderer text of TextA switches dynamic geometry to client
// arrays, and that of TextC brings the clear after binding. The last row shows that an ordinary
// renderer text sets none of the flags.
INSTANTIATE_TEST_SUITE_P(
    Renderers, Gles2Quirks,
    ::testing::Values(QuirkCase{"TextA", "Acme PixArt 400 rasteriser", 1, 1, 1, 1, 0},
                      QuirkCase{"TextB", "Mosaic3 GPU", 0, 0, 1, 1, 0},
                      QuirkCase{"TextC", "Tile unit", 0, 0, 0, 1, 1},
                      QuirkCase{"NoneOfThem", "llvmpipe (LLVM 15.0.6, 256 bits)", 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Each failed EGL step fails creation with one report naming it, so that
// start-up goes on to another device.
struct EglStepCase {
  const char* name;
  // Counts the EGL steps from 1 in the order in which creation runs them, from getting the display
  // to making the context current.
  int32_t step;
  const char* text;
};
void PrintTo(const EglStepCase& value, std::ostream* out) { *out << value.name; }
class Gles2EglFailures : public Gles2Calls, public ::testing::WithParamInterface<EglStepCase> {};

TEST_P(Gles2EglFailures, FailCreationWithOneReportNamingTheStep) {
  // Calls the factory directly, since Create() asserts that it gets a device. There must be
  // exactly one report, so both texts checked below have to be in that same report: the one for
  // the step and the name of the API.
  rec().failEglStep = GetParam().step;
  RenderDevice* failed = CreateGles2RenderDevice();
  EXPECT_EQ(failed, nullptr);
  ASSERT_EQ(capture->Reports().size(), 1u);
  EXPECT_EQ(capture->ReportsWith(GetParam().text), 1);
  EXPECT_EQ(capture->ReportsWith("OpenGL ES 2.0"), 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, Gles2EglFailures,
                         ::testing::Values(EglStepCase{"Display", 1, kEglDisplayFailed},
                                           EglStepCase{"Initialize", 2, kEglInitializeFailed},
                                           EglStepCase{"ChooseConfig", 3, kEglConfigFailed},
                                           EglStepCase{"Surface", 4, kEglSurfaceFailed},
                                           EglStepCase{"Context", 5, kEglContextFailed},
                                           EglStepCase{"MakeCurrent", 6, kEglMakeCurrentFailed}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Gles2Calls, NoMainWindowFailsCreationWithOneReport) {
  // The fixture's window goes first, so that each scope puts back the
  // service it found.
  window.reset();
  // The last argument makes a service that has no main window to offer, so creation has nothing to
  // build a surface on.
  window = std::make_unique<OffscreenWindowService>(96, 64, false);
  EXPECT_EQ(CreateGles2RenderDevice(), nullptr);
  ASSERT_EQ(capture->Reports().size(), 1u);
  EXPECT_EQ(capture->ReportsWith(kEglNoWindow), 1);
}

TEST_F(Gles2Calls, MissingEntryPointFailsCreationNamingIt) {
  // Takes one function out of the table before creation. The report has to name that function, so
  // whoever reads it can tell which entry point the driver lacks.
  table->Clear(kGles_glCreateShader);
  EXPECT_EQ(CreateGles2RenderDevice(), nullptr);
  EXPECT_EQ(capture->ReportsWith("glCreateShader"), 1);
}

// --- Key and program cache ---

constexpr int32_t kTex = kCombinerTexture;
// Short names for the combiner sources. The alpha bit is or-ed into a source to make it read that
// source's alpha, as the last word below does for both of its operands.
constexpr int32_t kPrev = kCombinerPrevious;
constexpr int32_t kAlpha = kCombinerAlphaBit;
constexpr uint32_t kModulate = MakeCombinerWord(1, kTex, kCombinerModulate, kPrev);
constexpr uint32_t kAdd = MakeCombinerWord(1, kTex, kCombinerAdd, kPrev);
constexpr uint32_t kModulateAlpha = MakeCombinerWord(1, kTex | kAlpha, kCombinerModulate, kPrev | kAlpha);

// The colour word changes from modulate to add while the alpha word stays the same. Only the
// fragment half of the key differs, so two programs are linked from one vertex and two fragment
// shaders. The sizes are totals, not differences, so the cache has to be empty when the test
// starts.
TEST_F(Gles2Calls, DrawsThatDifferOnlyInCombinersShareTheVertexShader) {
  Create();
  Stage(kModulate, kModulateAlpha);
  device->PrepareDraw(false);
  Stage(kAdd, kModulateAlpha);
  device->PrepareDraw(false);
  const FixedFunctionCacheSizes sizes = GetFixedFunctionCacheSizes();
  EXPECT_EQ(sizes.programs, 2u);
  EXPECT_EQ(sizes.vertexShaders, 1u);
  EXPECT_EQ(sizes.fragmentShaders, 2u);
}

// The mirror image of the combiner test. Lights are worked out per vertex, so going from one
// directional light to two needs a second vertex shader, while both programs share the fragment
// shader.
TEST_F(Gles2Calls, DrawsThatDifferOnlyInLightCountShareTheFragmentShader) {
  Create();
  device->SetLightingState(true, false, 0);
  Light(0, 1);
  device->TurnOffLightsFrom(1);
  device->PrepareDraw(false);
  Light(1, 1);
  device->TurnOffLightsFrom(2);
  device->PrepareDraw(false);
  const FixedFunctionCacheSizes sizes = GetFixedFunctionCacheSizes();
  EXPECT_EQ(sizes.programs, 2u);
  EXPECT_EQ(sizes.vertexShaders, 2u);
  EXPECT_EQ(sizes.fragmentShaders, 1u);
}

// Two identical draws make one attempt: two shaders (vertex and fragment), one link and one
// delete. The failure has to stay in the cache, or every draw with this state would compile and
// log again. Linking is still tried after the compile errors, which is why there are two compile
// lines and one link line.
TEST_F(Gles2Calls, AProgramThatFailsIsLoggedOnceDrawsWithProgramZeroAndIsNotTriedAgain) {
  Create();
  rec().failCompile = true;
  device->PrepareDraw(false);
  device->PrepareDraw(false);
  EXPECT_EQ(rec().Named("glCreateShader").size(), 2u);
  EXPECT_EQ(rec().Named("glLinkProgram").size(), 1u);
  EXPECT_EQ(rec().Named("glDeleteProgram").size(), 1u);
  EXPECT_EQ(capture->LinesWith("did not compile"), 2);
  EXPECT_EQ(capture->LinesWith("did not link"), 1);
  // The generated text follows its heading, line by line.
  EXPECT_EQ(capture->LinesWith("gl_Position = orr_MatrixMVP * orr_Vertex;"), 1);
  EXPECT_EQ(rec().Named("glUseProgram"), (Calls{GlesCall("glUseProgram", {0})}));
  EXPECT_EQ(device->GetCurrentProgram(), 0u);
}

TEST_F(Gles2Calls, ASeenStateGeneratesNothingAndSkipsUseProgram) {
  Create();
  Stage(kModulate, kModulateAlpha);
  device->PrepareDraw(false);
  // Drops the first draw's calls, where the shaders are compiled and the program is selected. What
  // is left for the check is what a repeated draw costs.
  Take();
  device->PrepareDraw(false);
  const Calls calls = Take();
  for (const std::string& call : calls) {
    EXPECT_NE(call.rfind("glCreateShader", 0), 0u) << call;
    EXPECT_NE(call.rfind("glUseProgram", 0), 0u) << call;
  }
}

// Counts occurrences, overlapping ones included, because each search starts one character after
// the last match: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct LightCase {
  const char* name;
  int32_t type;
  // The number of lights that the key holds when one light is on. A directional light counts as
  // itself, while a single point or spot light gives 4.
  int32_t keyCount;
  const char* helper;
};
void PrintTo(const LightCase& value, std::ostream* out) { *out << value.name; }
class Gles2LightCounts : public Gles2Calls, public ::testing::WithParamInterface<LightCase> {};

// Ties the key to its text: the shader must call the helper as often as the key's light count
// says. Searching for "lit += " before the name and "(" after it counts the calls and leaves out
// the helper's own definition.
TEST_P(Gles2LightCounts, OneLightOfTheKind) {
  Create();
  device->SetLightingState(true, false, 0);
  Light(0, GetParam().type);
  device->TurnOffLightsFrom(1);
  const FixedFunctionKey key = device->BuildCurrentKey();
  EXPECT_EQ(key.lightCount, GetParam().keyCount);
  const std::string text = GenerateVertexShaderText(key);
  EXPECT_EQ(Count(text, std::string("lit += ") + GetParam().helper + "("), static_cast<size_t>(GetParam().keyCount));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Gles2LightCounts,
                         ::testing::Values(LightCase{"Point", 2, 4, "orr_AnyLight"},
                                           LightCase{"Spot", 0, 4, "orr_AnyLight"},
                                           LightCase{"Directional", 1, 1, "orr_DirectionalLight"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Comparing with "always" lets every fragment through, so it must give the same key as no test at
// all; a separate key would compile a second, equivalent program. "Never" does need a key of its
// own, and its shader discards without comparing anything.
TEST_F(Gles2Calls, AlphaFunctionAlwaysIsNoTestAndNeverDiscardsEverything) {
  Create();
  device->SetBlendState(Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero, 0, 0, kCompareAlways), 0.5f);
  const FixedFunctionKey always = device->BuildCurrentKey();
  device->SetBlendState(Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero, 0, 0, kCompareOff), 0.5f);
  const FixedFunctionKey none = device->BuildCurrentKey();
  FixedFunctionKeyLess less;
  // The cache's ordering has no equality, so two keys count as the same when neither is less than
  // the other. Both directions have to be checked.
  EXPECT_FALSE(less(always, none));
  EXPECT_FALSE(less(none, always));
  device->SetBlendState(Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero, 0, 0, kCompareNever), 0.5f);
  const FixedFunctionKey never = device->BuildCurrentKey();
  EXPECT_TRUE(less(none, never) || less(never, none));
  const std::string text = GenerateFragmentShaderText(never);
  EXPECT_NE(text.find("  discard;\n"), std::string::npos);
  EXPECT_EQ(text.find("if (!(colour.a"), std::string::npos);
}

// The slope and offset both divide by end - start, which is 0 here, so the device must write zeros
// instead of infinities that would reach the shader.
TEST_F(Gles2Calls, LinearFogWithStartEqualToEndHasNoSlopeOrOffset) {
  Create();
  FogDesc fog = {kFogLinear, {0.2f, 0.3f, 0.4f, 1.0f}, 5.0f, 5.0f, 0.5f};
  device->ConfigureFog(&fog);
  float (*v)[4] = device->GetBuiltinValues().vectors;
  // Planted after ConfigureFog() and before PrepareDraw(), so the zeros found below must have been
  // written by PrepareDraw() and cannot be left over from an untouched array.
  v[117][2] = v[117][3] = 7.0f;
  device->PrepareDraw(false);
  EXPECT_EQ(v[117][2], 0.0f);
  EXPECT_EQ(v[117][3], 0.0f);
  EXPECT_EQ(v[116][1], 0.3f);
  // And otherwise the standard linear factor: (end - d) / (end - start).
  fog.start = 2.0f;
  fog.end = 10.0f;
  device->ConfigureFog(&fog);
  device->PrepareDraw(false);
  const float d = 4.0f;
  // With start 2 and end 10 the slope is -1/8 and the offset 10/8. At distance 4 that gives -0.5 +
  // 1.25 = 0.75, the same as (10 - 4) / 8.
  EXPECT_FLOAT_EQ(d * v[117][2] + v[117][3], (10.0f - d) / 8.0f);
}

TEST_F(Gles2Calls, ColourMaterialModeOutsideItsRangeIsReportedAndTheDrawGoesOn) {
  Create();
  // Mode 5 is out of range. The draw must still select a program after the one report, so bad
  // input costs a message and not the frame.
  device->SetLightingState(true, false, 5);
  device->PrepareDraw(false);
  EXPECT_EQ(capture->ReportsWith("colour-material mode 5"), 1);
  EXPECT_EQ(rec().Named("glUseProgram").size(), 1u);
}

TEST_F(Gles2Calls, TextureGenerationModeOutsideItsRangeIsReportedAndTheDrawGoesOn) {
  Create();
  Stage(kModulate, kModulateAlpha, 9);
  device->PrepareDraw(false);
  EXPECT_EQ(capture->ReportsWith("generation mode 9"), 1);
  EXPECT_EQ(rec().Named("glUseProgram").size(), 1u);
}

// --- Render state ---

TEST_F(Gles2Calls, SeparateFactorsAndEquationsAreSentOnceEach) {
  Create();
  // Colour and alpha get different factors and different equations, so a device that used the
  // plain, non-separate calls or swapped the two halves would not match the expected lists.
  BlendStateHandle blend = Blend(kBlendSourceAlpha, kBlendOneMinusSourceAlpha, kBlendOne, kBlendZero,
                                 kBlendOpReverseSubtract, kBlendOpAdd);
  device->SetBlendState(blend, 0.0f);
  EXPECT_EQ(TakeStarting("glBlend"),
            (Calls{GlesCall("glBlendFuncSeparate", {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO}),
                   GlesCall("glBlendEquationSeparate", {GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD})}));
  // Setting the same state again must record nothing whatever, not just no blend call, which is
  // why the whole recording is compared here.
  device->SetBlendState(blend, 0.0f);
  EXPECT_EQ(Take(), Calls{});
}

TEST_F(Gles2Calls, OneZeroOneZeroDisablesBlendingWhateverItsEquations) {
  Create();
  device->SetBlendState(Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpSubtract, kBlendOpMax), 0.0f);
  const Calls calls = Take();
  // With factors one and zero the source simply replaces the destination, so blending is switched
  // off even though the state names the subtract and maximum equations.
  EXPECT_NE(std::find(calls.begin(), calls.end(), GlesCall("glDisable", {GL_BLEND})), calls.end());
  EXPECT_EQ(rec().Named("glBlendEquationSeparate"), Calls{});
}

TEST_F(Gles2Calls, MinimumAndMaximumWithoutTheExtensionKeepTheEquations) {
  // Leaves out GL_EXT_blend_minmax. OpenGL ES 2 has no minimum equation of its own, so no equation
  // call may be sent, not even for the alpha half, whose add would be allowed.
  rec().extensions = "GL_OES_depth24";
  Create();
  device->SetBlendState(Blend(kBlendOne, kBlendOne, kBlendOne, kBlendOne, kBlendOpMin, kBlendOpAdd), 0.0f);
  EXPECT_EQ(rec().Named("glBlendEquationSeparate"), Calls{});
}

// The back face is the front face reversed (greater for less, operations 3, 2, 1 for 1, 2, 3), so
// mixed-up faces or operations show in the recorded arguments. The read and write masks share no
// bits for the same reason.
StencilStateHandle TwoSidedStencil(RenderDevice& device) {
  StencilStateDesc desc = {};
  desc.enabled = 1;
  desc.readMask = 0xF0;
  desc.writeMask = 0x0F;
  desc.front = {kCompareLess, 1, 2, 3};
  desc.back = {kCompareGreater, 3, 2, 1};
  return device.CreateStencilState(&desc);
}

TEST_F(Gles2Calls, TwoSidedStencilSetsEachFace) {
  Create();
  // Compares the complete list, so the order counts too. Operation codes 1, 2 and 3 come out as
  // GL_ZERO, GL_REPLACE and GL_INCR in the fail, depth-fail and pass places; the back face has
  // them the other way round. The reference 5 goes to both faces.
  device->SetStencilState(TwoSidedStencil(*device), 5);
  EXPECT_EQ(Take(), (Calls{GlesCall("glEnable", {GL_STENCIL_TEST}),
                           GlesCall("glStencilFuncSeparate", {GL_FRONT, GL_LESS, 5, 0xF0}),
                           GlesCall("glStencilOpSeparate", {GL_FRONT, GL_ZERO, GL_REPLACE, GL_INCR}),
                           GlesCall("glStencilFuncSeparate", {GL_BACK, GL_GREATER, 5, 0xF0}),
                           GlesCall("glStencilOpSeparate", {GL_BACK, GL_INCR, GL_REPLACE, GL_ZERO}),
                           GlesCall("glStencilMask", {0x0F})}));
}

TEST_F(Gles2Calls, OneSidedStencilWithoutPackedDepthStencil) {
  // Two-sided stencil depends on the packed depth-stencil extension. Without it the device falls
  // back to the calls that set both faces at once, using the front face's settings and ignoring
  // the back face's.
  rec().extensions = "GL_OES_depth24";
  Create();
  device->SetStencilState(TwoSidedStencil(*device), 5);
  EXPECT_EQ(Take(), (Calls{GlesCall("glEnable", {GL_STENCIL_TEST}), GlesCall("glStencilFunc", {GL_LESS, 5, 0xF0}),
                           GlesCall("glStencilOp", {GL_ZERO, GL_REPLACE, GL_INCR}),
                           GlesCall("glStencilMask", {0x0F})}));
}

TEST_F(Gles2Calls, DestroyingATargetSurfaceForgetsMatricesAndCachesSoStateReachesGlAgain) {
  Create();
  DepthStateDesc depthDesc = {1, {0, 0, 0}, kCompareLess};
  DepthStateHandle depth = device->CreateDepthState(&depthDesc);
  BlendStateHandle blend = Blend(kBlendSourceAlpha, kBlendOneMinusSourceAlpha, kBlendOne, kBlendZero);
  device->SetDepthState(depth);
  device->SetBlendState(blend, 0.0f);
  // A translation by (3, 4, 5). It differs from the identity, so the comparisons after the surface
  // is destroyed can tell a reset matrix from one left alone.
  const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
  device->SetWorldMatrix(moved);
  device->SetViewMatrix(moved);
  device->SetProjectionMatrix(moved);
  int32_t id = 0;
  device->CreateTextureId(&id);
  TargetSurfaceHandle surface = nullptr;
  device->CreateColorTargetSurface(&surface, id, 32, 32, 1, 0, 2, 0);
  device->DestroyTargetSurface(&surface);
  EXPECT_EQ(surface, nullptr);
  EXPECT_EQ(std::memcmp(device->GetWorldMatrix(), kIdentity, sizeof(kIdentity)), 0);
  EXPECT_EQ(std::memcmp(device->GetViewMatrix(), kIdentity, sizeof(kIdentity)), 0);
  EXPECT_EQ(std::memcmp(device->GetProjectionMatrix(), kIdentity, sizeof(kIdentity)), 0);
  // Empties the recording just before the same two states are set again. With the caches still
  // filled, the repeated calls would send nothing; the depth function and the blend enable turning
  // up again shows that the caches were forgotten.
  Take();
  device->SetDepthState(depth);
  device->SetBlendState(blend, 0.0f);
  const Calls calls = Take();
  EXPECT_NE(std::find(calls.begin(), calls.end(), GlesCall("glDepthFunc", {GL_LESS})), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), GlesCall("glEnable", {GL_BLEND})), calls.end());
}

TEST_F(Gles2Calls, SpotlessLightGetsAForwardSpotDirectionAndUnitFallOff) {
  Create();
  // Light 2 is a point light and has no cone. Its spot direction in row 18 must still point along
  // z and its fall-off in row 26 be 1, so that a shader that treats point and spot lights alike
  // gets usable values.
  Light(2, 2);
  const float (*v)[4] = device->GetBuiltinValues().vectors;
  EXPECT_EQ(v[18][0], 0.0f);
  EXPECT_EQ(v[18][2], 1.0f);
  EXPECT_EQ(v[26][1], 1.0f);
}

TEST_F(Gles2Calls, TextureOfAnotherDimensionIsRecordedButNotBound) {
  Create();
  // Texture 9 goes to unit 1 with dimension 3, which is not the 2D kind. The unit remembers it,
  // yet no bind call is sent. Units in use become 2 although unit 0 is untouched, because the
  // count reaches up to the highest unit set.
  device->SetTexture(0, 1, -1, 9, 3, kDefaultMipBias);
  EXPECT_EQ(rec().Named("glBindTexture"), Calls{});
  EXPECT_EQ(device->GetTextureUnit(1).textureId, 9);
  EXPECT_EQ(device->GetUnitsInUse(), 2);
}

TEST_F(Gles2Calls, TextureUnitsAboveSevenAreReportedAndNothingIsBound) {
  Create();
  // Units run from 0 to 7, so 8 is the first one past the end, and -1 checks the lower bound. Each
  // gives a report of its own, and neither changes the number of units in use.
  device->SetTexture(0, 8, -1, 9, 2, kDefaultMipBias);
  device->SetTexture(0, -1, -1, 9, 2, kDefaultMipBias);
  EXPECT_EQ(capture->Reports().size(), 2u);
  EXPECT_EQ(capture->ReportsWith("not 8"), 1);
  EXPECT_EQ(rec().Named("glBindTexture"), Calls{});
  EXPECT_EQ(device->GetUnitsInUse(), 0);
}

TEST_F(Gles2Calls, OnAWindowSystemTheWindowSurfaceIsMadeForOpenGlEs2) {
  // Has to come before creation, which picks the kind of surface: with a window system present the
  // device asks for a window surface and makes no pbuffer.
  OffscreenWindowService::SetWindowSystem(EGL_PLATFORM_X11_KHR);
  RenderDevice* second = CreateGles2RenderDevice();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(rec().Named("eglCreateWindowSurface").size(), 1u);
  EXPECT_EQ(rec().Named("eglCreatePbufferSurface").size(), 0u);
  EXPECT_EQ(rec().Named("eglChooseConfig"), (Calls{GlesCall("eglChooseConfig", {EGL_OPENGL_ES2_BIT})}));
  second->Destroy(true);
}

TEST_F(Gles2Calls, TrilinearFilteringWithoutMipsIsBilinear) {
  Create();
  // The false says that the texture has no mips. A minification filter that reads mips would leave
  // such a texture incomplete in OpenGL ES 2, and it would sample as black, so the filter must
  // come down to GL_LINEAR.
  device->ApplySamplerSettings(5, 2, 2, 0, 1, false, nullptr);
  const Calls calls = rec().Named("glTexParameteri");
  EXPECT_NE(std::find(calls.begin(), calls.end(), GlesCall("glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR})),
            calls.end());
}

// --- Textures ---

struct UploadCase {
  const char* name;
  int32_t size;
  int32_t levels;
  int32_t skip;
  int32_t maximum;
  // The side of each square level that should reach GL, already without the levels that are
  // skipped or too large.
  std::vector<int32_t> expectedSides;  // GL levels 0, 1, ...
};
void PrintTo(const UploadCase& value, std::ostream* out) { *out << value.name; }
class Gles2Uploads : public Gles2Calls, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(Gles2Uploads, LevelsGoUpAsTheSkipAndTheLimitSay) {
  rec().integers[GL_MAX_TEXTURE_SIZE] = GetParam().maximum;
  Create();
  const UploadCase& c = GetParam();
  // The offset of the level after the last one is the size of the whole chain. For the 4 x 4 chain
  // of three levels that is 64 + 16 + 4 = 84 bytes.
  std::vector<uint8_t> data(static_cast<size_t>(ComputeMipOffset64(c.size, c.size, kFormatRGBA32, c.levels)), 1);
  device->LoadTexture2DData(3, 2, data.data(), static_cast<int32_t>(data.size()), c.size, c.size, kFormatRGBA32,
                            c.levels, 0, c.skip, 0, 0);
  Calls expected;
  // GL levels count from 0 whatever was left out in front. When the first two of four levels are
  // skipped, the 2 x 2 level is uploaded as level 0.
  for (size_t level = 0; level < c.expectedSides.size(); ++level) {
    const int32_t side = c.expectedSides[level];
    expected.push_back(GlesCall("glTexImage2D", {GL_TEXTURE_2D, static_cast<int>(level), GL_RGBA, side, side,
                                                 GL_RGBA, GL_UNSIGNED_BYTE, 1u}));
  }
  EXPECT_EQ(rec().Named("glTexImage2D"), expected);
}

// In the first row 2048 is over the limit of 1024, so one of its twelve levels goes and eleven
// remain, from 1024 down to 1. In the second row, skipping two levels of an 8 x 8 chain leaves 2
// and 1. The third row goes up untouched.
INSTANTIATE_TEST_SUITE_P(
    Chains, Gles2Uploads,
    ::testing::Values(UploadCase{"LargerThanTheMaximumDropsItsFirstLevel", 2048, 12, 0, 1024,
                                 {1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1}},
                      UploadCase{"SkippingTwoOfFour", 8, 4, 2, 1024, {2, 1}},
                      UploadCase{"Whole", 4, 3, 0, 1024, {4, 2, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Gles2Calls, Dxt5WithoutDxtSupportIsDecompressedWithALogLine) {
  Create();
  // One 4 x 4 block of DXT5 takes 16 bytes. The default extensions offer no DXT, so the block must
  // arrive as plain RGBA pixels, with a log line and not a report, since the texture can still be
  // used.
  std::vector<uint8_t> block(16, 0);
  device->LoadTexture2DData(3, 2, block.data(), 16, 4, 4, kFormatDXT5, 1, 0, 0, 0, 0);
  EXPECT_EQ(capture->LinesWith("format 12"), 1);
  EXPECT_EQ(rec().Named("glCompressedTexImage2D"), Calls{});
  EXPECT_EQ(rec().Named("glTexImage2D"),
            (Calls{GlesCall("glTexImage2D", {GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, 1u})}));
}

TEST_F(Gles2Calls, PvrtcTwoBitLevelOfEightByEightTakesThirtyTwoBytes) {
  rec().extensions = std::string(kExtensions) + " GL_IMG_texture_compression_pvrtc";
  Create();
  // Deliberately more than the level needs, so the expected 32 must come from the format's rule
  // and not from the size of the data. At two bits per pixel 8 x 8 would be 16 bytes, but PVRTC
  // stores at least 2 x 2 blocks of 8 bytes each, which makes 32.
  std::vector<uint8_t> data(64, 0);
  device->LoadTexture2DData(3, 2, data.data(), 64, 8, 8, 31, 1, 0, 0, 0, 0);
  EXPECT_EQ(rec().Named("glCompressedTexImage2D"),
            (Calls{GlesCall("glCompressedTexImage2D", {GL_TEXTURE_2D, 0, 0x8C03, 8, 8, 32})}));
}

// An upload that the device must turn down, with a piece of the text its report should contain.
struct HostileUploadCase {
  const char* name;
  int32_t dimension;
  int32_t size;
  int32_t format;
  int32_t kind;  // 0 2D, 1 volume
  const char* report;
};
void PrintTo(const HostileUploadCase& value, std::ostream* out) { *out << value.name; }
class Gles2HostileUploads : public Gles2Calls, public ::testing::WithParamInterface<HostileUploadCase> {};

TEST_P(Gles2HostileUploads, AreRefusedWithOneReportAndNothingUploaded) {
  rec().integers[GL_MAX_TEXTURE_SIZE] = 64;
  Create();
  const HostileUploadCase& c = GetParam();
  // Sixteen bytes per texel are more than the four that RGBA32 takes, so the 2D rows cannot be
  // refused for having too little data.
  std::vector<uint8_t> data(static_cast<size_t>(c.size) * c.size * 16, 0);
  if (c.kind == 1) {
    device->LoadVolumeTextureData(3, data.data(), static_cast<int32_t>(data.size()), c.size, c.size, c.size, c.format,
                                  1, 0);
  } else {
    device->LoadTexture2DData(3, c.dimension, data.data(), static_cast<int32_t>(data.size()), c.size, c.size, c.format,
                              1, 0, 0, 0, 0);
  }
  EXPECT_EQ(capture->Reports().size(), 1u);
  EXPECT_EQ(capture->ReportsWith(c.report), 1);
  EXPECT_EQ(rec().Named("glTexImage2D"), Calls{});
  EXPECT_EQ(rec().Named("glCompressedTexImage2D"), Calls{});
}

// Each row breaks one rule. Only the first exceeds the limit of 64; the others are 8 on a side, so
// their report has to be about the format, the dimension or the kind of texture.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Gles2HostileUploads,
    ::testing::Values(HostileUploadCase{"LargerThanTheMaximum", 2, 128, kFormatRGBA32, 0, "larger"},
                      HostileUploadCase{"CompressedFormatThatCannotBeDecoded", 2, 8, 35, 0, "format 35"},
                      HostileUploadCase{"FormatPastTheTable", 2, 8, 4000, 0, "format 4000"},
                      HostileUploadCase{"CubeDimension", 4, 8, kFormatRGBA32, 0, "dimension 4"},
                      HostileUploadCase{"VolumeTexture", 3, 8, kFormatRGBA32, 1, "volume"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Targets ---

TEST_F(Gles2Calls, BindingTheSameSurfacesAndFaceTwiceReportsNoChange) {
  Create();
  int32_t id = 0;
  device->CreateTextureId(&id);
  TargetSurfaceHandle colour = nullptr;
  TargetSurfaceHandle depth = nullptr;
  device->CreateColorTargetSurface(&colour, id, 32, 32, 1, 0, 2, 0);
  device->CreateDepthTargetSurface(&depth, 0, 32, 32, 1, 0);
  auto* c = reinterpret_cast<Gles2Surface*>(colour);
  auto* d = reinterpret_cast<Gles2Surface*>(depth);
  // The result tells whether the binding changed. The first call reports a change, and the second,
  // with the same two surfaces and face, must report none and leave GL alone.
  EXPECT_TRUE(device->BindSurfaces(c, d, 0));
  Take();
  EXPECT_FALSE(device->BindSurfaces(c, d, 0));
  EXPECT_EQ(Take(), Calls{});
  // Unbinds the surfaces before destroying them, so neither is destroyed while it is the current
  // target.
  device->BindSurfaces(nullptr, nullptr, 0);
  device->DestroyTargetSurface(&colour);
  device->DestroyTargetSurface(&depth);
}

TEST_F(Gles2Calls, DepthFormatColourSurfaceAttachesItsRenderbufferAndTurnsColourWritesOff) {
  Create();
  int32_t id = 0;
  device->CreateTextureId(&id);
  TargetSurfaceHandle colour = nullptr;
  TargetSurfaceHandle depth = nullptr;
  // The sixth argument is the format, and 1 stands for depth, where the other target tests pass 0.
  // The colour surface then has a small GL_RGBA4 renderbuffer of the same size to fill the colour
  // attachment.
  device->CreateColorTargetSurface(&colour, id, 32, 32, 1, 1, 2, 0);
  ASSERT_NE(colour, nullptr);
  device->CreateDepthTargetSurface(&depth, 0, 32, 32, 1, 0);
  EXPECT_EQ(rec().Named("glRenderbufferStorage").front(),
            GlesCall("glRenderbufferStorage", {GL_RENDERBUFFER, GL_RGBA4, 32, 32}));
  Take();
  device->BindTargetSurfacesSimple(1, &colour, depth, 0);
  const Calls bind = rec().Named("glFramebufferRenderbuffer");
  ASSERT_FALSE(bind.empty());
  EXPECT_EQ(bind.front().find(GlesArg::Hex(GL_COLOR_ATTACHMENT0)) != std::string::npos, true);
  // This state asks for all channels to be written, and still the mask sent is all zeros: the
  // bound depth-format target overrides it.
  device->SetBlendState(Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero), 0.0f);
  EXPECT_EQ(rec().Named("glColorMask"), (Calls{GlesCall("glColorMask", {0, 0, 0, 0})}));
  Take();
  const float black[4] = {0, 0, 0, 0};
  // Asks for colour and depth together. Only the depth bit may reach glClear, as the colour
  // attachment holds nothing that anyone reads.
  device->Clear(kClearColor | kClearDepth, black, 1.0f, 0);
  EXPECT_EQ(rec().Named("glClear"), (Calls{GlesCall("glClear", {GL_DEPTH_BUFFER_BIT})}));
  device->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  device->DestroyTargetSurface(&colour);
  device->DestroyTargetSurface(&depth);
}

TEST_F(Gles2Calls, WithTheClearAfterBindQuirkADiscardedDepthSurfaceIsClearedRightAfterBinding) {
  // This renderer text switches on the clear-after-bind quirk, so the clear expected below is the
  // device's own; the test itself makes no Clear() call.
  rec().renderer = "Tile unit";
  Create();
  int32_t id = 0;
  device->CreateTextureId(&id);
  TargetSurfaceHandle colour = nullptr;
  TargetSurfaceHandle depth = nullptr;
  device->CreateColorTargetSurface(&colour, id, 32, 32, 1, 0, 2, 0);
  device->CreateDepthTargetSurface(&depth, 0, 32, 32, 1, 0);
  device->DiscardTargetSurface(depth);
  Take();
  device->BindTargetSurfacesSimple(1, &colour, depth, 0);
  EXPECT_EQ(rec().Named("glClear"), (Calls{GlesCall("glClear", {GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT})}));
  // The discard is used up.
  device->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  Take();
  // The unbinding above makes this a real change of target, since binding the same surfaces again
  // would be skipped anyway. No clear may follow now: a discard is good for one binding, and a
  // second clear would wipe depth values that are still wanted.
  device->BindTargetSurfacesSimple(1, &colour, depth, 0);
  EXPECT_EQ(rec().Named("glClear"), Calls{});
  device->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  device->DestroyTargetSurface(&colour);
  device->DestroyTargetSurface(&depth);
}

// --- Draws ---

VertexBatchLayout PositionLayout() {
  VertexBatchLayout layout;
  // Binds the position channel alone. Tests add further channels to the result when they need
  // them.
  layout.Bind(kChannelPosition, kBatchSlotPosition);
  return layout;
}

TEST_F(Gles2Calls, ChunkOfNoVerticesReservesEightRoundedToAKilobyte) {
  Create();
  auto* dynamic = static_cast<Gles2DynamicVertexBuffer*>(device->GetDynamicVertexBuffer());
  void* vertices = nullptr;
  uint16_t* indices = nullptr;
  ASSERT_TRUE(dynamic->GetChunk(1u << kChannelPosition, 0, 0, kDynamicTriangleStrip, &vertices, &indices));
  // Zero vertices count as eight. Eight positions of 12 bytes make 96, which is rounded up to
  // 1024.
  EXPECT_EQ(dynamic->GetReservedVertexBytes(), 1024u);
  ASSERT_TRUE(dynamic->GetChunk(0x3F, 100, 0, kDynamicTriangleStrip, &vertices, &indices));
  EXPECT_EQ(dynamic->GetReservedVertexBytes() % 1024, 0u);
  // The six channels of 0x3F have a larger stride. Whatever it is, the reservation must hold the
  // full 100 vertices and remain a whole number of kilobytes.
  EXPECT_GE(dynamic->GetReservedVertexBytes(), static_cast<uint32_t>(100 * VertexDefaultStride(0x3F)));
  dynamic->ReleaseChunk(0, 0);
}

TEST_F(Gles2Calls, QuadChunkOfEightVerticesDrawsTwelveIndicesFromTheSharedQuadBuffer) {
  Create();
  DynamicVertexBufferBase* dynamic = device->GetDynamicVertexBuffer();
  void* vertices = nullptr;
  uint16_t* indices = nullptr;
  ASSERT_TRUE(dynamic->GetChunk(1u << kChannelPosition, 8, 0, kDynamicQuads, &vertices, &indices));
  dynamic->ReleaseChunk(8, 0);
  Take();
  dynamic->DrawChunk(PositionLayout());
  // OpenGL ES 2 has no quads, so each one is drawn as two triangles: 8 vertices are 2 quads, and 2
  // x 6 gives 12 indices.
  EXPECT_EQ(rec().Named("glDrawElements"), (Calls{GlesCall("glDrawElements", {GL_TRIANGLES, 12, GL_UNSIGNED_SHORT})}));
  const uint32_t quadBuffer = static_cast<Gles2DynamicVertexBuffer*>(dynamic)->GetQuadIndexBuffer();
  EXPECT_NE(quadBuffer, 0u);
  // 196560 bytes are 98280 indices of 16 bits, or 16380 quads of six. Those cover 65520 vertices,
  // which stays within the reach of a 16-bit index. The upload shows up after Take(), so the
  // buffer is made by the first quad draw.
  EXPECT_EQ(rec().Named("glBufferData").front(),
            GlesCall("glBufferData", {GL_ELEMENT_ARRAY_BUFFER, 196560u, GL_STATIC_DRAW}));
}

// The second run starts with the first run's last two vertices, so that the
// 2,100 vertices draw 2,042 + 56 = 2,098 triangles, as one strip would.
TEST_F(Gles2Calls, LongStripRecordingFlushesOnceAtTwoThousandFortyFour) {
  Create();
  device->BeginRecordedPrimitives(kTopologyTriangleStrip);
  for (int32_t i = 0; i < 2100; ++i) device->AddRecordedVertex(static_cast<float>(i), 0, 0);
  EXPECT_EQ(rec().Named("glDrawArrays"), (Calls{GlesCall("glDrawArrays", {GL_TRIANGLE_STRIP, 0, 2044})}));
  Take();
  // 2100 - 2044 leaves 56 new vertices, plus the two carried over. The second run begins at vertex
  // 2042, an even number, so its triangles keep the same winding as in one unbroken strip.
  EXPECT_EQ(device->GetRecordedVertexCount(), 58);
  device->EndRecordedPrimitives();
  EXPECT_EQ(rec().Named("glDrawArrays"), (Calls{GlesCall("glDrawArrays", {GL_TRIANGLE_STRIP, 0, 58})}));
}

TEST_F(Gles2Calls, RecordedTexCoordsOfAUnitAboveSevenAreReportedAndIgnored) {
  Create();
  // Recorded texture coordinates have units 0 to 7, so 8 is the first one outside.
  device->SetRecordedTexCoord(8, 0.5f, 0.5f, 0);
  EXPECT_EQ(capture->ReportsWith("unit 8"), 1);
}

// Positions only, drawn through a layout whose colour slot reads the
// colour channel.
struct PositionsOnly {
  // Four vertices of three floats, 48 bytes in all. That size is what the context-loss test looks
  // for in the uploads.
  std::vector<float> positions = std::vector<float>(4 * 3, 0.5f);
  std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
  VertexBufferData data = {};
  PositionsOnly() {
    data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
    data.layout.streams[0].channelMask = 1u << kChannelPosition;
    data.layout.streams[0].stride = 12;
    // Points into this object's own vector, so a copy of the struct would still refer to the
    // original's positions. The tests therefore use the object in place.
    data.data = reinterpret_cast<const uint8_t*>(positions.data());
    data.dataSize = static_cast<uint32_t>(positions.size() * sizeof(float));
    data.vertexCount = 4;
  }
};

TEST_F(Gles2Calls, ColourSlotOfABufferWithoutColoursLeavesAttributeOneOffAndUsesTheConstantColour) {
  Create();
  PositionsOnly mesh;
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  buffer->UpdateVertexData(mesh.data);
  IndexBufferData indexData = {mesh.indices.data(), 6, 1u};
  buffer->UpdateIndexData(indexData);
  VertexBatchLayout layout = PositionLayout();
  layout.Bind(kChannelColor, kBatchSlotColor);
  Take();
  buffer->DrawIndexed(layout, 0, 6, kTopologyTriangles, 0, 4);
  // The layout asks for colours that the buffer does not have. Enabling attribute 1 would make GL
  // read data that is not there, so only attribute 0 is enabled, and the key chooses a shader that
  // takes the constant colour.
  EXPECT_EQ(rec().Named("glEnableVertexAttribArray"), (Calls{GlesCall("glEnableVertexAttribArray", {0})}));
  EXPECT_EQ(device->BuildCurrentKey().constantColour, 1);
  device->DeleteVertexBuffer(buffer);
}

TEST_F(Gles2Calls, TheOwnersIndicesMayGoOnceTheBufferHasThem) {
  Create();
  PositionsOnly mesh;
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  buffer->UpdateVertexData(mesh.data);
  // A separate copy, so that it can be overwritten below while the mesh's own indices stay intact.
  std::vector<uint16_t> owned = mesh.indices;
  IndexBufferData indexData = {owned.data(), 6, 1u};
  buffer->UpdateIndexData(indexData);
  EXPECT_FALSE(buffer->IsIndexDataRequired());
  // The owner frees (here: overwrites) its copy, as meshes do once the
  // device needs no index data.
  std::fill(owned.begin(), owned.end(), 0xFFFF);
  Take();
  buffer->DrawIndexed(PositionLayout(), 0, 6, kTopologyTriangles, 0, 4);
  // The four indices of one quad have to become the six of two triangles. That needs the index
  // values and not only their number, so the device must work from what it took over at the
  // update.
  buffer->DrawIndexed(PositionLayout(), 0, 4, kTopologyQuads, 0, 4);
  EXPECT_EQ(rec().Named("glDrawElements"), (Calls{GlesCall("glDrawElements", {GL_TRIANGLES, 6, GL_UNSIGNED_SHORT}),
                                                  GlesCall("glDrawElements", {GL_TRIANGLES, 6, GL_UNSIGNED_SHORT})}));
  device->DeleteVertexBuffer(buffer);
}

TEST_F(Gles2Calls, CustomIndicesGoThroughAnIndexRing) {
  Create();
  PositionsOnly mesh;
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  buffer->UpdateVertexData(mesh.data);
  // Fetched ahead of Take(), so that the calls which set up the rings do not count among those of
  // the draw.
  device->GetDynamicVertexBuffer();
  Take();
  const uint16_t indices[6] = {3, 2, 1, 3, 1, 0};
  buffer->DrawCustomIndexed(PositionLayout(), indices, 6, kTopologyTriangles, 0, 4, 4);
  // Six 16-bit indices are 12 bytes, written at the start of the ring. The mesh buffer itself was
  // given no indices in this test.
  EXPECT_EQ(rec().Named("glBufferSubData"), (Calls{GlesCall("glBufferSubData", {GL_ELEMENT_ARRAY_BUFFER, 0u, 12u})}));
  EXPECT_EQ(rec().Named("glDrawElements"), (Calls{GlesCall("glDrawElements", {GL_TRIANGLES, 6, GL_UNSIGNED_SHORT})}));
  device->DeleteVertexBuffer(buffer);
}

TEST_F(Gles2Calls, PositionGeneratedCoordinatesFeedThePositionsToTheUnitsInput) {
  Create();
  // Mode 3 generates the coordinates from the position. The mesh has no texture coordinates, so
  // attribute 3 is pointed at the same data as attribute 0: three floats, 12 bytes apart, from
  // offset 0.
  Stage(kModulate, kModulateAlpha, 3);
  PositionsOnly mesh;
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  buffer->UpdateVertexData(mesh.data);
  IndexBufferData indexData = {mesh.indices.data(), 6, 1u};
  buffer->UpdateIndexData(indexData);
  Take();
  buffer->DrawIndexed(PositionLayout(), 0, 6, kTopologyTriangles, 0, 4);
  EXPECT_EQ(rec().Named("glVertexAttribPointer"),
            (Calls{GlesCall("glVertexAttribPointer", {0, 3, GL_FLOAT, 0, 12, 0u}),
                   GlesCall("glVertexAttribPointer", {3, 3, GL_FLOAT, 0, 12, 0u})}));
  device->DeleteVertexBuffer(buffer);
}

TEST_F(Gles2Calls, VertexChannelFormatOutsideItsRangeIsReported) {
  Create();
  PositionsOnly mesh;
  // Changed after the constructor filled in a valid layout, so the format is the only thing wrong.
  // After the report no attribute pointer may be set, because the type and size to read would be
  // unknown.
  mesh.data.layout.channels[kChannelPosition].format = 7;
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  buffer->UpdateVertexData(mesh.data);
  IndexBufferData indexData = {mesh.indices.data(), 6, 1u};
  buffer->UpdateIndexData(indexData);
  buffer->DrawIndexed(PositionLayout(), 0, 6, kTopologyTriangles, 0, 4);
  EXPECT_EQ(capture->ReportsWith("vertex format 7"), 1);
  EXPECT_EQ(rec().Named("glVertexAttribPointer"), Calls{});
  device->DeleteVertexBuffer(buffer);
}

TEST_F(Gles2Calls, InClientArrayModeDynamicGeometryMakesNoGlBuffer) {
  rec().renderer = "Acme PixArt 400";
  Create();
  DynamicVertexBufferBase* dynamic = device->GetDynamicVertexBuffer();
  void* vertices = nullptr;
  uint16_t* indices = nullptr;
  ASSERT_TRUE(dynamic->GetChunk(1u << kChannelPosition, 3, 3, kDynamicIndexedTriangles, &vertices, &indices));
  // Three positions of 12 bytes each. The pointer from GetChunk() is to be written before
  // ReleaseChunk(), which takes the numbers of vertices and indices actually used.
  std::memset(vertices, 0, 36);
  indices[0] = 0;
  indices[1] = 1;
  indices[2] = 2;
  dynamic->ReleaseChunk(3, 3);
  dynamic->DrawChunk(PositionLayout());
  device->BeginRecordedPrimitives(kTopologyTriangles);
  for (int32_t i = 0; i < 3; ++i) device->AddRecordedVertex(0, 0, 0);
  device->EndRecordedPrimitives();
  // Nothing was taken from the recording since Create(), so this covers both the chunk and the
  // recorded primitives: neither may make a GL buffer.
  EXPECT_EQ(rec().Named("glGenBuffers"), Calls{});
  EXPECT_EQ(rec().Named("glDrawElements"), (Calls{GlesCall("glDrawElements", {GL_TRIANGLES, 3, GL_UNSIGNED_SHORT})}));
}

TEST_F(Gles2Calls, StreamedGeometryRotatesThroughTheRingsBuffers) {
  Create();
  DynamicVertexBufferBase* dynamic = device->GetDynamicVertexBuffer();
  std::vector<std::string> bound;
  for (int32_t draw = 0; draw < 3; ++draw) {
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    ASSERT_TRUE(dynamic->GetChunk(1u << kChannelPosition, 4, 0, kDynamicTriangleStrip, &vertices, &indices));
    dynamic->ReleaseChunk(4, 0);
    Take();
    dynamic->DrawChunk(PositionLayout());
    // The first buffer bound by a draw is the one its vertices are in. Three draws in a row must
    // use three different ones, since writing to a buffer that an earlier draw still reads can
    // make the driver wait.
    bound.push_back(rec().Named("glBindBuffer").front());
  }
  EXPECT_NE(bound[0], bound[1]);
  EXPECT_NE(bound[1], bound[2]);
  EXPECT_NE(bound[0], bound[2]);
}

// --- Context loss ---

TEST_F(Gles2Calls, ContextLossEmptiesTheProgramCacheAndRemakesBuffers) {
  Create();
  Stage(kModulate, kModulateAlpha);
  device->PrepareDraw(false);
  // Makes sure there is something to lose; the zeros checked after the loss would prove nothing if
  // the cache had been empty before.
  ASSERT_EQ(GetFixedFunctionCacheSizes().programs, 1u);
  PositionsOnly mesh;
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  buffer->UpdateVertexData(mesh.data);
  Take();
  EXPECT_TRUE(device->HandleDeviceLoss());
  const FixedFunctionCacheSizes sizes = GetFixedFunctionCacheSizes();
  EXPECT_EQ(sizes.programs, 0u);
  EXPECT_EQ(sizes.vertexShaders, 0u);
  EXPECT_EQ(sizes.fragmentShaders, 0u);
  // One program with its vertex and fragment shader. They are deleted as well as forgotten, and
  // the next draw has to build them again.
  EXPECT_EQ(rec().Named("glDeleteShader").size(), 2u);
  EXPECT_EQ(rec().Named("glDeleteProgram").size(), 1u);
  // The mesh's buffer from its kept copy (the dynamic buffer's rings are
  // made again too, for streamed data).
  const Calls uploads = rec().Named("glBufferData");
  // 48 bytes are the mesh's four positions, and GL_STATIC_DRAW tells this upload from those for
  // streamed data. It must occur exactly once, without the test handing over the vertices again.
  EXPECT_EQ(std::count(uploads.begin(), uploads.end(), GlesCall("glBufferData", {GL_ARRAY_BUFFER, 48u, GL_STATIC_DRAW})),
            1);
  EXPECT_EQ(device->GetFramebufferObject(), 0u);
  device->DeleteVertexBuffer(buffer);
}

}  // namespace
}  // namespace orrery::gles2_calls_test
