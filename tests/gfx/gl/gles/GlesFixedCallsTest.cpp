// The fixed-function OpenGL ES device's calls, recorded through the
// entry-point table: the exact sequences the state cache, the combiners,
// the vertex paths, the uploads and the targets send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gfx/gl/gles/GlesCalls.h"
#include "gfx/gl/gles/GlesFixedRenderDevice.h"
#include "gfx/gl/gles/GlesFixedVertexBuffers.h"
#include "gfx/gl/gles/GlesRecordingTable.h"
#include "gfx/gl/gles/GlesTestSupport.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/TextureCombinerStage.h"
#include "render/device/VertexBatchLayout.h"
#include "texture/TextureFormat.h"

namespace orrery::gles_fixed_calls_test {
namespace {

using Calls = std::vector<std::string>;

// 24 positions in stream 0.
struct QuadMeshForLoss {
  // The values do not matter, only the size: 24 vertices of 3 floats are 288 bytes. The
  // description below points into this vector, so the mesh has to stay in place while it is used.
  std::vector<float> positions = std::vector<float>(24 * 3, 0.5f);
  VertexBufferData data = {};
  QuadMeshForLoss() {
    data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
    data.layout.streams[0].channelMask = 1u << kChannelPosition;
    // Three floats of four bytes each, with no gap between vertices.
    data.layout.streams[0].stride = 12;
    data.data = reinterpret_cast<const uint8_t*>(positions.data());
    data.dataSize = static_cast<uint32_t>(positions.size() * sizeof(float));
    data.vertexCount = 24;
  }
};

// Gives each test a device whose creation calls are already dropped from the record. A test makes
// a state or a resource, empties the record with Take, does one thing and compares what was sent.
// Named reads the record without emptying it, so several names can be checked after one action.
class GlesFixedCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    table = std::make_unique<GlesRecordingTable>();
    window = std::make_unique<OffscreenWindowService>(96, 64);
    capture = std::make_unique<ReportAndLineCapture>();
    Create();
  }
  // The device goes first because Destroy still sends calls through the table and needs the
  // window. The others follow in the reverse of the order in which SetUp made them.
  void TearDown() override {
    if (device != nullptr) device->Destroy(true);
    device = nullptr;
    capture.reset();
    window.reset();
    table.reset();
  }
  // Separate from SetUp so that a test can destroy the device, change a limit the recording
  // reports and create it again. The calls and reports made during creation are cleared at the
  // end.
  void Create() {
    device = static_cast<GlesFixedRenderDevice*>(CreateGlesFixedRenderDevice());
    ASSERT_NE(device, nullptr);
    // Looked up on first need; done here so that sequences start after it.
    device->GetDefaultFramebuffer();
    rec().calls.clear();
    capture->Clear();
  }
  GlesRecording& rec() { return table->recording(); }
  Calls Take() { return rec().Take(); }
  // The recorded calls whose names start with the prefix.
  Calls TakeStarting(const char* prefix) {
    // Take has emptied the record by the time the calls are filtered, so those with another prefix
    // are lost to later checks.
    Calls result;
    for (const std::string& call : Take()) {
      if (call.rfind(prefix, 0) == 0) result.push_back(call);
    }
    return result;
  }
  // Uses the same factors for colour and alpha. Mask 15 sets all four channel bits, and a compare
  // of 0 leaves the alpha test off.
  BlendStateHandle Blend(int32_t source, int32_t destination, int32_t mask = 15, int32_t alphaCompare = 0) {
    BlendStateDesc desc = {};
    desc.sourceBlend = source;
    desc.destinationBlend = destination;
    desc.sourceBlendAlpha = source;
    desc.destinationBlendAlpha = destination;
    desc.colorWriteMask = mask;
    desc.alphaTestCompare = alphaCompare;
    return device->CreateBlendState(&desc);
  }
  TargetSurfaceHandle ColorSurface(int32_t width, int32_t height, int32_t format = 0) {
    int32_t id = 0;
    device->CreateTextureId(&id);
    // Stays null unless the device fills it in, which is how a refused size or format shows.
    TargetSurfaceHandle surface = nullptr;
    device->CreateColorTargetSurface(&surface, id, width, height, 1, format, 2, 0);
    return surface;
  }
  TargetSurfaceHandle DepthSurface(int32_t width, int32_t height) {
    TargetSurfaceHandle surface = nullptr;
    device->CreateDepthTargetSurface(&surface, 0, width, height, 1, 0);
    return surface;
  }

  std::unique_ptr<GlesRecordingTable> table;
  std::unique_ptr<OffscreenWindowService> window;
  std::unique_ptr<ReportAndLineCapture> capture;
  // Released through Destroy and not by a smart pointer. A test that destroys it early sets it to
  // null, which TearDown checks.
  GlesFixedRenderDevice* device = nullptr;
};

// --- Render state ---

TEST_F(GlesFixedCalls, SameBlendHandleAndReferenceSendNothingAnotherReferenceOnlyTheAlphaTest) {
  // The alpha reference is no part of the handle; it comes with each SetBlendState. The cache
  // therefore has to compare both, and a change from 0.5 to 0.25 resends the alpha test but no
  // mask or blend factors.
  BlendStateHandle blend = Blend(kBlendSourceAlpha, kBlendOneMinusSourceAlpha, 15, kCompareGreater);
  device->SetBlendState(blend, 0.5f);
  EXPECT_FALSE(Take().empty());
  device->SetBlendState(blend, 0.5f);
  EXPECT_EQ(Take(), Calls{});
  device->SetBlendState(blend, 0.25f);
  EXPECT_EQ(Take(), (Calls{GlesCall("glAlphaFunc", {GL_GREATER, 0.25}), GlesCall("glEnable", {GL_ALPHA_TEST})}));
}

TEST_F(GlesFixedCalls, AfterAForgetTheSameStateHandlesAreSentAgain) {
  BlendStateHandle blend = Blend(kBlendSourceAlpha, kBlendOneMinusSourceAlpha);
  DepthStateDesc depthDesc = {1, {0, 0, 0}, kCompareLess};
  DepthStateHandle depth = device->CreateDepthState(&depthDesc);
  device->SetBlendState(blend, 0.0f);
  device->SetDepthState(depth);
  // Only the memory of what was sent is dropped. The handles stay usable, and setting the same
  // ones must no longer count as a repeat.
  device->ForgetCachedState();
  Take();
  device->SetBlendState(blend, 0.0f);
  device->SetDepthState(depth);
  EXPECT_EQ(rec().Named("glBlendFunc"),
            (Calls{GlesCall("glBlendFunc", {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA})}));
  EXPECT_EQ(rec().Named("glDepthFunc"), (Calls{GlesCall("glDepthFunc", {GL_LESS})}));
}

TEST_F(GlesFixedCalls, OneZeroOneZeroDisablesBlendingWithoutBlendFunc) {
  // One times the source plus zero times the destination is the source itself, so blending can be
  // switched off without setting factors.
  device->SetBlendState(Blend(kBlendOne, kBlendZero), 0.0f);
  EXPECT_EQ(Take(), (Calls{GlesCall("glColorMask", {1, 1, 1, 1}), GlesCall("glDisable", {GL_BLEND}),
                           GlesCall("glDisable", {GL_ALPHA_TEST})}));
}

TEST_F(GlesFixedCalls, BlendFactorsOpenGlEsCannotTakeWarnAndBlendingStaysOff) {
  // Source colour is no source factor in OpenGL ES 1.1.
  device->SetBlendState(Blend(kBlendSourceColor, kBlendZero), 0.0f);
  const Calls calls = Take();
  EXPECT_EQ(capture->ReportsWith(kGlesSourceBlendText), 1);
  EXPECT_EQ(rec().Named("glBlendFunc").size(), 0u);
  EXPECT_NE(std::find(calls.begin(), calls.end(), GlesCall("glDisable", {GL_BLEND})), calls.end());
}

TEST_F(GlesFixedCalls, ColourClearOnADepthFormatColourTargetClearsOnlyDepthAndStencil) {
  // The capabilities are shared by the whole program, so format 1 is switched on for this surface
  // and off again at the end of the test.
  GetGraphicsCapabilities().renderTextureFormats[1] = 1;
  TargetSurfaceHandle color = ColorSurface(32, 32, 1);
  TargetSurfaceHandle depth = DepthSurface(32, 32);
  ASSERT_NE(color, nullptr);
  device->BindTargetSurfacesSimple(1, &color, depth, 0);
  Take();
  const float black[4] = {0, 0, 0, 1};
  // The colour bit is dropped because the target has no colour to clear. glDepthMask comes first
  // because glClear leaves depth untouched while depth writes are off.
  device->Clear(kClearColor | kClearDepth | kClearStencil, black, 1.0f, 0);
  EXPECT_EQ(Take(), (Calls{GlesCall("glDepthMask", {1}), GlesCall("glClearDepthf", {1.0}),
                           GlesCall("glClearStencil", {0}),
                           GlesCall("glClear", {GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT})}));
  device->Clear(kClearColor, black, 1.0f, 0);
  // With colour as the only request no bit remains. The call is still sent, with a mask of 0,
  // which clears nothing.
  EXPECT_EQ(Take(), (Calls{GlesCall("glClear", {0})}));
  // Unbinds the surfaces before they are destroyed, so the device does not keep a destroyed target
  // bound.
  device->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  device->DestroyTargetSurface(&color);
  device->DestroyTargetSurface(&depth);
  GetGraphicsCapabilities().renderTextureFormats[1] = 0;
}

TEST_F(GlesFixedCalls, NextBlendStateAfterAColourClearAppliesItsMaskAgain) {
  BlendStateHandle redOnly = Blend(kBlendOne, kBlendZero, kColorWriteRed);
  device->SetBlendState(redOnly, 0.0f);
  EXPECT_EQ(rec().Named("glColorMask"), (Calls{GlesCall("glColorMask", {1, 0, 0, 0})}));
  Take();
  const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  // glClear obeys the colour mask, so a mask of red only has to be opened to all four channels
  // first.
  device->Clear(kClearColor, color, 1.0f, 0);
  EXPECT_EQ(Take(), (Calls{GlesCall("glColorMask", {1, 1, 1, 1}), GlesCall("glClearColor", {0.25, 0.5, 0.75, 1.0}),
                           GlesCall("glClear", {GL_COLOR_BUFFER_BIT})}));
  // The handle is the one set before the clear, but the mask in GL is now 1, 1, 1, 1. If this were
  // taken as a repeat, later draws would write all channels. Only the mask goes out again, since
  // blending and the alpha test have not changed.
  device->SetBlendState(redOnly, 0.0f);
  EXPECT_EQ(Take(), (Calls{GlesCall("glColorMask", {1, 0, 0, 0})}));
}

TEST_F(GlesFixedCalls, CullModeThreeSendsNothingAndIsCached) {
  // Brings culling to a known state first, so that silence for mode 3 cannot come from an equal
  // cached value.
  RasterStateDesc off = {0, 0.0f, 0.0f};
  device->SetRasterState(device->CreateRasterState(&off));
  Take();
  RasterStateDesc odd = {3, 0.0f, 0.0f};
  device->SetRasterState(device->CreateRasterState(&odd));
  EXPECT_EQ(Take(), Calls{});
  // The mode is remembered although nothing was sent. The next mode, 2, then differs from the
  // cached 3 and sends both the face and the enable.
  EXPECT_EQ(device->GetCullModeCache(), 3);
  RasterStateDesc back = {2, 0.0f, 0.0f};
  device->SetRasterState(device->CreateRasterState(&back));
  EXPECT_EQ(Take(), (Calls{GlesCall("glCullFace", {GL_BACK}), GlesCall("glEnable", {GL_CULL_FACE})}));
}

// The reported number is what the recording answers for GL_MAX_TEXTURE_UNITS, the expected one is
// what the capabilities hold afterwards.
struct UnitCountCase {
  const char* name;
  int32_t reported;
  int32_t expected;
};
void PrintTo(const UnitCountCase& value, std::ostream* out) { *out << value.name; }

class GlesFixedUnitCounts : public GlesFixedCalls, public ::testing::WithParamInterface<UnitCountCase> {};

TEST_P(GlesFixedUnitCounts, TextureUnitCountIsClampedToOneToEight) {
  // The limit is read while the device is created, so the fixture's device has to go before the
  // new answer can count.
  device->Destroy(true);
  device = nullptr;
  rec().integers[GL_MAX_TEXTURE_UNITS] = GetParam().reported;
  Create();
  EXPECT_EQ(GetGraphicsCapabilities().maxTextureUnits, GetParam().expected);
}

// One case for each outcome: 12 comes down to 8, 0 goes up to 1, and 4 stays as it is.
INSTANTIATE_TEST_SUITE_P(Counts, GlesFixedUnitCounts,
                         ::testing::Values(UnitCountCase{"Twelve", 12, 8}, UnitCountCase{"Zero", 0, 1},
                                           UnitCountCase{"Four", 4, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GlesFixedCalls, PassesWithProgramsAreReportedOnceAndSendNothing) {
  GpuProgram* programs[kProgramStageCount] = {};
  void* values[kProgramStageCount] = {};
  // Any non-null program of the vertex or fragment stage.
  programs[2] = reinterpret_cast<GpuProgram*>(uintptr_t{0x40});
  // The pointer leads to no real object, so the device may do no more than compare it with null.
  // Three calls over two different stages must still add up to one report.
  device->SetResolvedGpuPrograms(programs, values);
  device->SetResolvedGpuPrograms(programs, values);
  programs[2] = nullptr;
  programs[1] = reinterpret_cast<GpuProgram*>(uintptr_t{0x40});
  device->SetResolvedGpuPrograms(programs, values);
  EXPECT_EQ(capture->ReportsWith(kGlesNoProgramsText), 1);
  EXPECT_EQ(Take(), Calls{});
}

// --- Transforms, lighting, texture units ---

TEST_F(GlesFixedCalls, BoundTextureWithANewBiasSendsNothing) {
  device->SetTexture(2, 1, -1, 9, 2, 0.0f);
  Take();
  // Only the last argument, the bias, differs from the call before. A texture that is already
  // bound counts as a repeat whatever its bias.
  device->SetTexture(2, 1, -1, 9, 2, 1.5f);
  EXPECT_EQ(Take(), Calls{});
}

TEST_F(GlesFixedCalls, AmbientWithAlphaOtherThanOneIsSentEveryTime) {
  const float ambient[4] = {1, 1, 1, 0.5f};
  const float other[4] = {0.2f, 0.3f, 0.4f, 1};
  device->SetMaterial(ambient, other, other, other, 0.5f);
  device->SetMaterial(ambient, other, other, other, 0.5f);
  // The ambient colour goes out with alpha 1 though 0.5 was asked for. What was asked for and what
  // was sent therefore differ, and the second SetMaterial does not pass for a repeat. The specular
  // colour already has alpha 1 and is skipped the second time.
  const std::string sent = GlesCall("glMaterialfv", {GL_FRONT_AND_BACK, GL_AMBIENT, 1.0, 1.0, 1.0, 1.0});
  // Holds all glMaterialfv calls, not just the ambient ones, which is why the exact text is
  // counted.
  const Calls ambients = rec().Named("glMaterialfv");
  EXPECT_EQ(std::count(ambients.begin(), ambients.end(), sent), 2);
  // The specular colour (alpha 1) is sent once.
  const std::string specular = GlesCall("glMaterialfv", {GL_FRONT_AND_BACK, GL_SPECULAR, 0.2, 0.3, 0.4, 1.0});
  EXPECT_EQ(std::count(ambients.begin(), ambients.end(), specular), 1);
}

TEST_F(GlesFixedCalls, DirectionalLightIsSentPointingBack) {
  FixedLightDesc light = {};
  light.position[1] = 1.0f;
  light.color[0] = 1.0f;
  light.spotAngle = kUnsetFloat;
  device->SetLight(3, &light);
  // Each component is negated, which turns 0 into negative zero; the expected text is built from
  // the same values. The final 0.0 is the w component, which tells OpenGL that the light is
  // directional.
  EXPECT_EQ(rec().Named("glLightfv").front(), GlesCall("glLightfv", {GL_LIGHT3, GL_POSITION, -0.0, -1.0, -0.0, 0.0}));
}

TEST_F(GlesFixedCalls, TurningOffLightsAfterAForgetDisablesAllEight) {
  // After a forget the state of the lights is unknown, so all eight must be disabled explicitly.
  // Once that is done they are known to be off and a second call sends nothing.
  device->ForgetCachedState();
  Take();
  device->TurnOffLightsFrom(0);
  const Calls disables = rec().Named("glDisable");
  ASSERT_EQ(disables.size(), 8u);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(disables[static_cast<size_t>(i)], GlesCall("glDisable", {GL_LIGHT0 + i}));
  Take();
  device->TurnOffLightsFrom(0);
  EXPECT_EQ(Take(), Calls{});
}

TEST_F(GlesFixedCalls, LostContextRebuildsTheBuffersFromTheirSystemMemoryCopies) {
  QuadMeshForLoss mesh;
  auto* buffer = static_cast<GlesFixedVertexBuffer*>(device->CreateVertexBuffer());
  buffer->UpdateVertexData(mesh.data);
  // Marks the buffers as lost without any real loss of a context, so the rebuild can be watched
  // alone.
  device->NotifyVertexBuffersLost();
  EXPECT_TRUE(buffer->IsLost());
  Take();
  // The test does not hand over the vertices again. The buffer gets one new GL name and uploads
  // the full 24 times 12, or 288, bytes from what it kept.
  EXPECT_TRUE(device->HandleDeviceLoss());
  EXPECT_FALSE(buffer->IsLost());
  EXPECT_EQ(rec().Named("glGenBuffers").size(), 1u);
  EXPECT_EQ(rec().Named("glBufferData"),
            (Calls{GlesCall("glBufferData", {GL_ARRAY_BUFFER, 24u * 12u, GL_STATIC_DRAW})}));
  device->DeleteVertexBuffer(buffer);
}

// --- Combiners ---

struct CombinerCase {
  const char* name;
  uint32_t colorWord;
  uint32_t alphaWord;
  Calls expected;
};
void PrintTo(const CombinerCase& value, std::ostream* out) { *out << value.name; }

class GlesFixedCombiners : public GlesFixedCalls, public ::testing::WithParamInterface<CombinerCase> {};

constexpr int32_t kTex = kCombinerTexture;
constexpr int32_t kPrev = kCombinerPrevious;
constexpr int32_t kAlpha = kCombinerAlphaBit;

std::string Env(GLenum name, GLenum value) { return GlesCall("glTexEnvi", {GL_TEXTURE_ENV, name, value}); }
// The scales are sent through the float form of the call, so their expected text carries a
// different function name.
std::string EnvF(GLenum name, double value) { return GlesCall("glTexEnvf", {GL_TEXTURE_ENV, name, value}); }

TEST_P(GlesFixedCombiners, WordsBecomeTextureEnvironmentCalls) {
  TextureCombinerStage stage;
  stage.colorCombiner = GetParam().colorWord;
  stage.alphaCombiner = GetParam().alphaWord;
  TextureCombinerHandle handle = nullptr;
  // Words the device cannot express are refused here with null, before anything is applied.
  ASSERT_NE(device->CreateTextureCombiners(&handle, 1, &stage, nullptr, false, false), nullptr);
  DeviceTextureRecord record = {};
  record.textureId = 7;
  record.flags = 2 | 0x100;
  CombinerExtraValue color = {{0, 0, 0, 0}};
  device->ApplyResolvedTextureCombiners(handle, &record, &color);
  // The prefix takes in glTexEnvi, glTexEnvf and glTexEnvfv but leaves out texture binding. A
  // constant colour that was sent would show as an extra call; the one used here is all zeros, and
  // no case expects it.
  EXPECT_EQ(TakeStarting("glTexEnv"), GetParam().expected);
  device->DestroyTextureCombiners(&handle);
}

// The alpha half shared by the three cases with the same alpha word: texture alpha times previous
// alpha, at scale 1.
const Calls kModulateAlpha = {
    Env(GL_COMBINE_ALPHA, GL_MODULATE), Env(GL_SRC0_ALPHA, GL_TEXTURE), Env(GL_OPERAND0_ALPHA, GL_SRC_ALPHA),
    Env(GL_SRC1_ALPHA, GL_PREVIOUS),    Env(GL_OPERAND1_ALPHA, GL_SRC_ALPHA), EnvF(GL_ALPHA_SCALE, 1)};

Calls Join(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// MakeCombinerWord takes the scale, the first argument, the operation and the second argument. In
// the last case 2, texture with one-minus, add and previous with the alpha bit become GL_ADD,
// GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA and a scale of 2. An interpolation packs its third
// argument, the mixing weight, into the operation, and it goes out as source 2. The dot product
// sends no alpha calls although an alpha word is given. Replace reads only source 0 in OpenGL, yet
// source 1 is sent as well.
INSTANTIATE_TEST_SUITE_P(
    Words, GlesFixedCombiners,
    ::testing::Values(
        CombinerCase{"ModulateTwoArguments", MakeCombinerWord(1, kTex, kCombinerModulate, kPrev),
                     MakeCombinerWord(1, kTex | kAlpha, kCombinerModulate, kPrev | kAlpha),
                     Join({Env(GL_TEXTURE_ENV_MODE, GL_COMBINE), Env(GL_COMBINE_RGB, GL_MODULATE),
                           Env(GL_SRC0_RGB, GL_TEXTURE), Env(GL_OPERAND0_RGB, GL_SRC_COLOR),
                           Env(GL_SRC1_RGB, GL_PREVIOUS), Env(GL_OPERAND1_RGB, GL_SRC_COLOR),
                           EnvF(GL_RGB_SCALE, 1)},
                          kModulateAlpha)},
        CombinerCase{"InterpolateByConstantAlpha",
                     MakeCombinerWord(1, kTex, kCombinerInterpolateMark | kCombinerConstant, kPrev),
                     MakeCombinerWord(1, kTex | kAlpha, kCombinerModulate, kPrev | kAlpha),
                     Join({Env(GL_TEXTURE_ENV_MODE, GL_COMBINE), Env(GL_COMBINE_RGB, GL_INTERPOLATE),
                           Env(GL_SRC0_RGB, GL_TEXTURE), Env(GL_OPERAND0_RGB, GL_SRC_COLOR),
                           Env(GL_SRC1_RGB, GL_PREVIOUS), Env(GL_OPERAND1_RGB, GL_SRC_COLOR),
                           Env(GL_SRC2_RGB, GL_CONSTANT), Env(GL_OPERAND2_RGB, GL_SRC_ALPHA), EnvF(GL_RGB_SCALE, 1)},
                          kModulateAlpha)},
        CombinerCase{"InterpolateByOneMinusPrimaryAlpha",
                     MakeCombinerWord(1, kTex, kCombinerInterpolateMark | kCombinerOneMinusBit | kCombinerPrimary,
                                      kPrev),
                     MakeCombinerWord(1, kTex | kAlpha, kCombinerModulate, kPrev | kAlpha),
                     Join({Env(GL_TEXTURE_ENV_MODE, GL_COMBINE), Env(GL_COMBINE_RGB, GL_INTERPOLATE),
                           Env(GL_SRC0_RGB, GL_TEXTURE), Env(GL_OPERAND0_RGB, GL_SRC_COLOR),
                           Env(GL_SRC1_RGB, GL_PREVIOUS), Env(GL_OPERAND1_RGB, GL_SRC_COLOR),
                           Env(GL_SRC2_RGB, GL_PRIMARY_COLOR), Env(GL_OPERAND2_RGB, GL_ONE_MINUS_SRC_ALPHA),
                           EnvF(GL_RGB_SCALE, 1)},
                          kModulateAlpha)},
        CombinerCase{"DotProductSkipsTheAlphaWord", MakeCombinerWord(4, kTex, kCombinerDot3, kCombinerPrimary),
                     MakeCombinerWord(1, kTex | kAlpha, kCombinerModulate, kPrev | kAlpha),
                     {Env(GL_TEXTURE_ENV_MODE, GL_COMBINE), Env(GL_COMBINE_RGB, GL_DOT3_RGB),
                      Env(GL_SRC0_RGB, GL_TEXTURE), Env(GL_OPERAND0_RGB, GL_SRC_COLOR),
                      Env(GL_SRC1_RGB, GL_PRIMARY_COLOR), Env(GL_OPERAND1_RGB, GL_SRC_COLOR),
                      EnvF(GL_RGB_SCALE, 4)}},
        CombinerCase{"AddScaledTwiceWithOneMinusOperands",
                     MakeCombinerWord(2, kTex | kCombinerOneMinusBit, kCombinerAdd, kPrev | kAlpha),
                     MakeCombinerWord(2, kTex | kAlpha, kCombinerReplace, kPrev | kAlpha),
                     {Env(GL_TEXTURE_ENV_MODE, GL_COMBINE), Env(GL_COMBINE_RGB, GL_ADD), Env(GL_SRC0_RGB, GL_TEXTURE),
                      Env(GL_OPERAND0_RGB, GL_ONE_MINUS_SRC_COLOR), Env(GL_SRC1_RGB, GL_PREVIOUS),
                      Env(GL_OPERAND1_RGB, GL_SRC_ALPHA), EnvF(GL_RGB_SCALE, 2), Env(GL_COMBINE_ALPHA, GL_REPLACE),
                      Env(GL_SRC0_ALPHA, GL_TEXTURE), Env(GL_OPERAND0_ALPHA, GL_SRC_ALPHA),
                      Env(GL_SRC1_ALPHA, GL_PREVIOUS), Env(GL_OPERAND1_ALPHA, GL_SRC_ALPHA),
                      EnvF(GL_ALPHA_SCALE, 2)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GlesFixedCalls, OnlyThePlainInterpolationOfTheThreeArgumentFormsIsAccepted) {
  TextureCombinerStage stage;
  TextureCombinerHandle handle = nullptr;
  // Multiply-add also takes three arguments but is refused, so a null result is expected while the
  // same word with the interpolation mark is accepted.
  stage.colorCombiner = MakeCombinerWord(1, kTex, kCombinerMultiplyAddMark, kPrev);
  EXPECT_EQ(device->CreateTextureCombiners(&handle, 1, &stage, nullptr, false, false), nullptr);
  stage.colorCombiner = MakeCombinerWord(1, kTex, kCombinerInterpolateMark, kPrev);
  EXPECT_NE(device->CreateTextureCombiners(&handle, 1, &stage, nullptr, false, false), nullptr);
  device->DestroyTextureCombiners(&handle);
  // Nine stages are more than the eight texture units the device ever uses.
  TextureCombinerStage many[9];
  EXPECT_EQ(device->CreateTextureCombiners(&handle, 9, many, nullptr, false, false), nullptr);
}

// --- Vertex data ---

TEST_F(GlesFixedCalls, ChunkOfNoVerticesReservesEight) {
  DynamicVertexBufferBase* dynamic = device->GetDynamicVertexBuffer();
  void* vertices = nullptr;
  uint16_t* indices = nullptr;
  // Bits 0 to 5, so six channels are asked for.
  const uint32_t allChannels = 0x3F;
  // The order for a chunk is GetChunk, writing the vertices, ReleaseChunk with the counts really
  // used, then DrawChunk. Asking for 0 vertices must still give usable memory, here enough for
  // eight.
  ASSERT_TRUE(dynamic->GetChunk(allChannels, 0, 0, kDynamicTriangleStrip, &vertices, &indices));
  ASSERT_NE(vertices, nullptr);
  // Room for eight vertices of every channel.
  std::memset(vertices, 0, static_cast<size_t>(8 * VertexDefaultStride(allChannels)));
  // The count given on release decides what is drawn, not the 0 that was asked for.
  dynamic->ReleaseChunk(8, 0);
  VertexBatchLayout layout;
  layout.Bind(kChannelPosition, kBatchSlotPosition);
  Take();
  dynamic->DrawChunk(layout);
  EXPECT_EQ(rec().Named("glDrawArrays"), (Calls{GlesCall("glDrawArrays", {GL_TRIANGLE_STRIP, 0, 8})}));
}

TEST_F(GlesFixedCalls, QuadChunkOfAllQuadVerticesDrawsItsWholeIndexArray) {
  DynamicVertexBufferBase* dynamic = device->GetDynamicVertexBuffer();
  void* vertices = nullptr;
  uint16_t* indices = nullptr;
  // 65520 vertices are 16380 quads, and six indices each make 98280. The vertex numbers still fit
  // into 16-bit indices. No indices are requested, since a quad chunk draws with ones the device
  // supplies.
  ASSERT_TRUE(dynamic->GetChunk(1u << kChannelPosition, 65520, 0, kDynamicQuads, &vertices, &indices));
  dynamic->ReleaseChunk(65520, 0);
  VertexBatchLayout layout;
  layout.Bind(kChannelPosition, kBatchSlotPosition);
  Take();
  dynamic->DrawChunk(layout);
  EXPECT_EQ(rec().Named("glDrawElements"), (Calls{GlesCall("glDrawElements", {GL_TRIANGLES, 98280, GL_UNSIGNED_SHORT})}));
}

TEST_F(GlesFixedCalls, EmptyChunkDrawsNothing) {
  DynamicVertexBufferBase* dynamic = device->GetDynamicVertexBuffer();
  void* vertices = nullptr;
  uint16_t* indices = nullptr;
  ASSERT_TRUE(dynamic->GetChunk(1u << kChannelPosition, 4, 6, kDynamicIndexedTriangles, &vertices, &indices));
  // Room for 4 vertices and 6 indices was reserved, but none was used. The draw must then stop
  // before sending any state.
  dynamic->ReleaseChunk(0, 0);
  VertexBatchLayout layout;
  layout.Bind(kChannelPosition, kBatchSlotPosition);
  Take();
  dynamic->DrawChunk(layout);
  EXPECT_EQ(Take(), Calls{});
}

TEST_F(GlesFixedCalls, LongTriangleRecordingIsDrawnInRunsOf252) {
  device->BeginRecordedPrimitives(kTopologyTriangles);
  // 252 vertices are 84 whole triangles, so cutting there splits none. The full run is held back
  // and goes out only when vertex 253 arrives.
  for (int32_t i = 0; i < 252; ++i) device->AddRecordedVertex(static_cast<float>(i), 0, 0);
  EXPECT_EQ(rec().Named("glDrawArrays"), Calls{});
  device->AddRecordedVertex(0, 1, 0);
  EXPECT_EQ(rec().Named("glDrawArrays"), (Calls{GlesCall("glDrawArrays", {GL_TRIANGLES, 0, 252})}));
  Take();
  for (int32_t i = 253; i < 260; ++i) device->AddRecordedVertex(0, 0, static_cast<float>(i));
  // One vertex was left over from the overflow and the loop from 253 to 259 adds seven.
  EXPECT_EQ(device->GetRecordedVertexCount(), 8);
  device->EndRecordedPrimitives();
  EXPECT_EQ(rec().Named("glDrawArrays"), (Calls{GlesCall("glDrawArrays", {GL_TRIANGLES, 0, 8})}));
}

// A strip's next run starts with the last two vertices of the run before,
// so that 300 vertices draw 250 + 48 = 298 triangles, as one strip would.
TEST_F(GlesFixedCalls, LongStripRecordingCarriesTwoVerticesIntoTheNextRun) {
  // A full run of 252 draws 250 triangles. That number is even, so the alternating winding of a
  // strip goes on unchanged in the next run.
  device->BeginRecordedPrimitives(kTopologyTriangleStrip);
  for (int32_t i = 0; i < 300; ++i) device->AddRecordedVertex(static_cast<float>(i), 0, 0);
  EXPECT_EQ(rec().Named("glDrawArrays"), (Calls{GlesCall("glDrawArrays", {GL_TRIANGLE_STRIP, 0, 252})}));
  Take();
  // The two carried vertices plus the 48 that did not fit into the first run.
  EXPECT_EQ(device->GetRecordedVertexCount(), 50);
  device->EndRecordedPrimitives();
  EXPECT_EQ(rec().Named("glDrawArrays"), (Calls{GlesCall("glDrawArrays", {GL_TRIANGLE_STRIP, 0, 50})}));
}

TEST_F(GlesFixedCalls, TexCoordUnitAboveSevenIsRefusedWithOneReport) {
  // Both ends of the range are tried: 8 is one past the last unit and -1 lies below the first.
  // Each refused call makes its own report, and the report names the unit.
  device->SetRecordedTexCoord(8, 0.5f, 0.5f, 0);
  device->SetRecordedTexCoord(-1, 0.5f, 0.5f, 0);
  EXPECT_EQ(capture->Reports().size(), 2u);
  EXPECT_EQ(capture->ReportsWith("unit 8"), 1);
}

// Four vertices of positions in stream 0, and six quads' worth of indices
// over 24 vertices.
struct QuadMesh {
  // Holds 24 vertices and 24 indices. The descriptions given to the device point into these two
  // vectors, so the mesh must outlive the calls that use them.
  std::vector<float> positions;
  std::vector<uint16_t> indices;
  VertexBufferData data = {};
  QuadMesh() {
    // The corners repeat every four vertices: 0 gives (0, 0), 1 gives (1, 0), 2 gives (0, 1) and 3
    // gives (1, 1). Index i simply names vertex i.
    for (int32_t i = 0; i < 24; ++i) {
      positions.push_back(static_cast<float>(i % 2));
      positions.push_back(static_cast<float>(i / 2 % 2));
      positions.push_back(0.0f);
      indices.push_back(static_cast<uint16_t>(i));
    }
    data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
    data.layout.streams[0].channelMask = 1u << kChannelPosition;
    data.layout.streams[0].stride = 12;
    // Taken only after the loop, because push_back may move the storage and leave an earlier
    // pointer dangling.
    data.data = reinterpret_cast<const uint8_t*>(positions.data());
    data.dataSize = static_cast<uint32_t>(positions.size() * sizeof(float));
    data.vertexCount = 24;
  }
  // Points into the mesh's own vector and takes the count as it is now, so a test that wants
  // different indices changes them before the update.
  IndexBufferData Indices() const { return {indices.data(), static_cast<int32_t>(indices.size()), 1u << 2}; }
};

TEST_F(GlesFixedCalls, SixQuadsDrawThirtySixIndices) {
  QuadMesh mesh;
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  buffer->UpdateVertexData(mesh.data);
  const IndexBufferData indices = mesh.Indices();
  buffer->UpdateIndexData(indices);
  VertexBatchLayout layout;
  layout.Bind(kChannelPosition, kBatchSlotPosition);
  Take();
  // The 24 indices are read as quads: 24 / 4 = 6 quads, each split into two triangles, gives 36
  // indices.
  buffer->DrawIndexed(layout, 0, 24, kTopologyQuads, 0, 24);
  EXPECT_EQ(rec().Named("glDrawElements"), (Calls{GlesCall("glDrawElements", {GL_TRIANGLES, 36, GL_UNSIGNED_SHORT})}));
  device->DeleteVertexBuffer(buffer);
}

TEST_F(GlesFixedCalls, BufferWhoseStreamTurnsDynamicLosesItsGlBufferAndDrawsFromClientArrays) {
  QuadMesh mesh;
  auto* buffer = static_cast<GlesFixedVertexBuffer*>(device->CreateVertexBuffer());
  buffer->UpdateVertexData(mesh.data);
  const uint32_t name = buffer->GetGlBuffer();
  ASSERT_NE(name, 0u);
  EXPECT_EQ(rec().Named("glBufferData").size(), 1u);
  Take();
  // Changing the mode and updating the vertices together send one call, the deletion of the old GL
  // buffer. No glBufferData follows, as a dynamic stream is kept in system memory.
  buffer->SetStreamMode(0, kStreamDynamic);
  buffer->UpdateVertexData(mesh.data);
  EXPECT_EQ(Take(), (Calls{GlesCall("glDeleteBuffers", {1, name})}));
  EXPECT_EQ(buffer->GetGlBuffer(), 0u);
  // Having no GL buffer is normal for a dynamic stream and must not be mistaken for a lost one,
  // which would be rebuilt.
  EXPECT_FALSE(buffer->IsLost());
  const IndexBufferData indices = mesh.Indices();
  buffer->UpdateIndexData(indices);
  VertexBatchLayout layout;
  layout.Bind(kChannelPosition, kBatchSlotPosition);
  buffer->DrawIndexed(layout, 0, 6, kTopologyTriangles, 0, 24);
  const Calls calls = Take();
  ASSERT_FALSE(calls.empty());
  // Buffer 0 has to be bound before the pointer is set. With another buffer bound, OpenGL would
  // read the address given to glVertexPointer as an offset into that buffer.
  EXPECT_EQ(calls.front(), GlesCall("glBindBuffer", {GL_ARRAY_BUFFER, 0}));
  EXPECT_NE(std::find(calls.begin(), calls.end(), GlesCall("glVertexPointer", {3, GL_FLOAT, 12})), calls.end());
  device->DeleteVertexBuffer(buffer);
}

TEST_F(GlesFixedCalls, IndicesBeyondTheVerticesHeldDrawNothing) {
  QuadMesh mesh;
  // Only 24 vertices exist, so index 900 would read far outside them. Position 5 lies within the
  // six indices drawn below.
  mesh.indices[5] = 900;
  GpuVertexBuffer* buffer = device->CreateVertexBuffer();
  buffer->UpdateVertexData(mesh.data);
  const IndexBufferData indices = mesh.Indices();
  buffer->UpdateIndexData(indices);
  VertexBatchLayout layout;
  layout.Bind(kChannelPosition, kBatchSlotPosition);
  Take();
  buffer->DrawIndexed(layout, 0, 6, kTopologyTriangles, 0, 24);
  // A range past the indices given draws nothing either.
  buffer->DrawIndexed(layout, 40, 6, kTopologyTriangles, 0, 24);
  EXPECT_EQ(rec().Named("glDrawElements"), Calls{});
  device->DeleteVertexBuffer(buffer);
}

// --- Textures ---

std::vector<uint8_t> ChainBytes(int32_t width, int32_t height, int32_t format, int32_t levels) {
  // Adds up the levels of a chain, each half the size of the one before and never below 1. For 16
  // by 16 in RGBA32 with five levels that is 1024 + 256 + 64 + 16 + 4 = 1364 bytes.
  int64_t total = 0;
  for (int32_t i = 0; i < levels; ++i) {
    total += ComputeImageByteSize(std::max(width >> i, 1), std::max(height >> i, 1), format);
  }
  return std::vector<uint8_t>(static_cast<size_t>(total), 0x40);
}

// The expected upload of one square level. Decoded DXT1 is written the same way, since it too
// arrives as RGBA bytes.
std::string Level(int32_t level, int32_t size) {
  return GlesCall("glTexImage2D", {GL_TEXTURE_2D, level, GL_RGBA, size, size, GL_RGBA, GL_UNSIGNED_BYTE, 1});
}

// The level numbers in the expected list are the ones GL sees, which start again at 0 after
// skipped levels.
struct UploadCase {
  const char* name;
  int32_t format;
  int32_t skipMips;
  Calls expected;
};
void PrintTo(const UploadCase& value, std::ostream* out) { *out << value.name; }

class GlesFixedUploads : public GlesFixedCalls, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(GlesFixedUploads, LevelsGoUpAsTheSkipAndTheFormatSay) {
  const std::vector<uint8_t> bytes = ChainBytes(16, 16, GetParam().format, 5);
  int32_t id = 0;
  device->CreateTextureId(&id);
  device->LoadTexture2DData(id, 2, bytes.data(), static_cast<int32_t>(bytes.size()), 16, 16, GetParam().format, 5, 0,
                            GetParam().skipMips, 0, 0);
  EXPECT_EQ(rec().Named("glTexImage2D"), GetParam().expected);
  EXPECT_EQ(rec().Named("glCompressedTexImage2D"), Calls{});
}

// Skipping two of five levels starts at 16 >> 2 = 4 and leaves sizes 4, 2 and 1. A skip of 9 is
// held back so that the last level, 1 by 1, still goes up. DXT1 without the extension goes up as
// plain RGBA in all five sizes.
INSTANTIATE_TEST_SUITE_P(Chains, GlesFixedUploads,
                         ::testing::Values(UploadCase{"SkipTwoOfFive", kFormatRGBA32, 2,
                                                      {Level(0, 4), Level(1, 2), Level(2, 1)}},
                                           UploadCase{"SkipBeyondTheLevels", kFormatRGBA32, 9, {Level(0, 1)}},
                                           UploadCase{"Dxt1DecodedWithoutTheExtension", kFormatDXT1, 0,
                                                      {Level(0, 16), Level(1, 8), Level(2, 4), Level(3, 2),
                                                       Level(4, 1)}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GlesFixedCalls, Dxt1DecodingIsLoggedOncePerUpload) {
  const std::vector<uint8_t> bytes = ChainBytes(16, 16, kFormatDXT1, 5);
  int32_t id = 0;
  device->CreateTextureId(&id);
  device->LoadTexture2DData(id, 2, bytes.data(), static_cast<int32_t>(bytes.size()), 16, 16, kFormatDXT1, 5, 0, 0, 0,
                            0);
  // Five levels are decoded, but the line belongs to the upload as a whole.
  EXPECT_EQ(capture->LinesWith("decompressed"), 1);
}

// The kind picks which loader is called. The dimension is passed on only by the 2D loader; the
// cube and volume calls do not use it.
struct HostileUploadCase {
  const char* name;
  int32_t dimension;
  int32_t width;
  int32_t format;
  int32_t kind;  // 0 2D, 1 cube, 2 volume
};
void PrintTo(const HostileUploadCase& value, std::ostream* out) { *out << value.name; }

class GlesFixedHostileUploads : public GlesFixedCalls, public ::testing::WithParamInterface<HostileUploadCase> {};

TEST_P(GlesFixedHostileUploads, AreRefusedWithOneReportAndNothingUploaded) {
  // The size limit is read while the device is created, so the device is made anew once 64 is in
  // place. Create also clears the capture, so the report counted below comes from the upload.
  rec().integers[GL_MAX_TEXTURE_SIZE] = 64;
  device->Destroy(true);
  device = nullptr;
  Create();
  const HostileUploadCase& c = GetParam();
  // Sized for one RGBA level of the full width, so that a 2D upload is not refused merely for
  // having too few bytes.
  const std::vector<uint8_t> bytes(static_cast<size_t>(c.width) * c.width * 4, 0);
  int32_t id = 0;
  device->CreateTextureId(&id);
  if (c.kind == 1) {
    device->LoadCubeTextureData(id, bytes.data(), static_cast<int32_t>(bytes.size()), 0, c.width, c.format, 1, 0, 0);
  } else if (c.kind == 2) {
    device->LoadVolumeTextureData(id, bytes.data(), static_cast<int32_t>(bytes.size()), c.width, c.width, 1, c.format,
                                  1, 0);
  } else {
    device->LoadTexture2DData(id, c.dimension, bytes.data(), static_cast<int32_t>(bytes.size()), c.width, c.width,
                              c.format, 1, 0, 0, 0, 0);
  }
  EXPECT_EQ(capture->Reports().size(), 1u);
  EXPECT_EQ(rec().Named("glTexImage2D"), Calls{});
  EXPECT_EQ(rec().Named("glCompressedTexImage2D"), Calls{});
}

// Each 2D case has one thing wrong: 128 is over the limit of 64, the formats 41, -3 and 4000 lie
// outside the format table, and dimension 4 is a cube passed to the 2D loader. The last two go to
// the cube and volume loaders, which refuse even a plain format.
INSTANTIATE_TEST_SUITE_P(Inputs, GlesFixedHostileUploads,
                         ::testing::Values(HostileUploadCase{"LargerThanTheMaximum", 2, 128, kFormatRGBA32, 0},
                                           HostileUploadCase{"FormatPastTheTable", 2, 8, 41, 0},
                                           HostileUploadCase{"NegativeFormat", 2, 8, -3, 0},
                                           HostileUploadCase{"FormatFarPastTheTable", 2, 8, 4000, 0},
                                           HostileUploadCase{"CubeDimension", 4, 8, kFormatRGBA32, 0},
                                           HostileUploadCase{"CubeUpload", 4, 8, kFormatRGBA32, 1},
                                           HostileUploadCase{"VolumeUpload", 3, 8, kFormatRGBA32, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GlesFixedCalls, UploadStopsWhereTheBytesGivenEnd) {
  // Two levels' worth of bytes for a chain that claims five.
  const std::vector<uint8_t> bytes = ChainBytes(16, 16, kFormatRGBA32, 2);
  int32_t id = 0;
  device->CreateTextureId(&id);
  // The bytes cover 16 by 16 and 8 by 8, or 1024 + 256 = 1280. The third level would need 64 more,
  // so the loader stops there and keeps the two levels already sent.
  device->LoadTexture2DData(id, 2, bytes.data(), static_cast<int32_t>(bytes.size()), 16, 16, kFormatRGBA32, 5, 0, 0,
                            0, 0);
  EXPECT_EQ(rec().Named("glTexImage2D"), (Calls{Level(0, 16), Level(1, 8)}));
}

// --- Render targets ---

TEST_F(GlesFixedCalls, BindingTheSameSurfacesTwiceSendsNothing) {
  TargetSurfaceHandle color = ColorSurface(64, 64);
  TargetSurfaceHandle depth = DepthSurface(64, 64);
  device->BindTargetSurfacesSimple(1, &color, depth, 0);
  EXPECT_FALSE(rec().Named("glBindFramebufferOES").empty());
  Take();
  // The same colour and depth pair is already bound, so the device must not touch the framebuffer
  // again.
  device->BindTargetSurfacesSimple(1, &color, depth, 0);
  EXPECT_EQ(Take(), Calls{});
  device->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  device->DestroyTargetSurface(&color);
  device->DestroyTargetSurface(&depth);
}

TEST_F(GlesFixedCalls, ColourSurfaceWithoutDepthBindsTheDefaultFramebuffer) {
  TargetSurfaceHandle color = ColorSurface(64, 64);
  Take();
  // Without a depth surface the colour surface is not attached to a framebuffer object at all; the
  // draw goes to the default framebuffer.
  device->BindTargetSurfacesSimple(1, &color, nullptr, 0);
  EXPECT_EQ(rec().Named("glBindFramebufferOES"),
            (Calls{GlesCall("glBindFramebufferOES", {GL_FRAMEBUFFER_OES, device->GetDefaultFramebuffer()})}));
  EXPECT_EQ(rec().Named("glFramebufferTexture2DOES"), Calls{});
  device->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  device->DestroyTargetSurface(&color);
}

TEST_F(GlesFixedCalls, CopyIntoANonPowerOfTwoRenderTextureReplacesItsFirstLevel) {
  TargetSurfaceHandle color = ColorSurface(100, 60);
  ASSERT_NE(color, nullptr);
  Take();
  // The pixels travel through system memory: they are read back as RGBA and the first level is
  // then defined anew at 100 by 60. The direct copy, glCopyTexSubImage2D, must not be used for
  // this size.
  device->CopyFramebufferToTargetSurface(color, nullptr, 0, 0, 100, 60);
  EXPECT_EQ(rec().Named("glReadPixels"), (Calls{GlesCall("glReadPixels", {0, 0, 100, 60, GL_RGBA, GL_UNSIGNED_BYTE})}));
  EXPECT_EQ(rec().Named("glTexImage2D"),
            (Calls{GlesCall("glTexImage2D", {GL_TEXTURE_2D, 0, GL_RGBA, 100, 60, GL_RGBA, GL_UNSIGNED_BYTE, 1})}));
  EXPECT_EQ(rec().Named("glCopyTexSubImage2D"), Calls{});
  device->DestroyTargetSurface(&color);
}

// --- Extensions ---

TEST_F(GlesFixedCalls, ExtensionTestMatchesWholeWordsOnly) {
  EXPECT_TRUE(HasGlesExtension("GL_OES_depth24"));
  // This name is the beginning of GL_OES_depth24, so a plain substring search would wrongly accept
  // it.
  EXPECT_FALSE(HasGlesExtension("GL_OES_depth"));
  EXPECT_FALSE(HasGlesExtension("GL_OES_framebuffer"));
}

TEST_F(GlesFixedCalls, NullExtensionStringIsAskedForAgain) {
  // Drops the string remembered from earlier use; otherwise the null answer below would never be
  // asked for.
  ForgetGlesExtensionString();
  rec().nullExtensions = true;
  rec().extensionQueries = 0;
  EXPECT_FALSE(HasGlesExtension("GL_OES_depth24"));
  EXPECT_FALSE(HasGlesExtension("GL_OES_depth24"));
  // A null answer is not remembered, so each of the two tests asks again.
  EXPECT_EQ(rec().extensionQueries, 2);
  rec().nullExtensions = false;
  EXPECT_TRUE(HasGlesExtension("GL_OES_depth24"));
  EXPECT_TRUE(HasGlesExtension("GL_OES_depth24"));
  // The third query gets a real string, which is kept, so the fourth test needs no query of its
  // own.
  EXPECT_EQ(rec().extensionQueries, 3);
}

}  // namespace
}  // namespace orrery::gles_fixed_calls_test
