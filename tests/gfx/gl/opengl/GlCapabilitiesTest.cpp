// The capability record of the OpenGL device, its driver workarounds and
// shader level, device creation and its failures, and the contexts.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/display/OpenGLDeviceServices.h"
#include "app/platform/GLContextWindow.h"
#include "core/log/Log.h"
#include "gfx/gl/OpenGLFamilyDevices.h"
#include "gfx/gl/opengl/GlCapabilities.h"
#include "gfx/gl/opengl/GlContexts.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"

namespace orrery::gl_capabilities_test {
namespace {

// Checks how the OpenGL device describes its driver, from plain text parsing up to a running
// device. Tables of cases feed extension lists, version texts and program limits to functions that
// need no context, and DriverRecord builds the records that the workaround tests change and then
// compare field by field. The GlDeviceRecord tests run on the fixture's live device and switch its
// contexts while counting GL calls. The creation tests work on process-wide state instead, the
// window context service above all, and leave that service null when they finish.
struct ExtensionCase {
  const char* name;
  const char* list;
  const char* extension;
  bool found;
};

class GlExtensionSearch : public ::testing::TestWithParam<ExtensionCase> {};

// A plain substring search is not enough. In "GL_X_foo foo bar" the first hit for "foo" is at
// index 5, inside a longer word, so the search has to go on to the whole word at index 9.
TEST_P(GlExtensionSearch, MatchesWholeWordsOnly) {
  EXPECT_EQ(ExtensionListContains(GetParam().list, GetParam().extension), GetParam().found);
}

// The three odd inputs must all answer false: an empty name, a null list, and a name with a space
// in it, although "GL_a GL_b" is literally a part of its list.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlExtensionSearch,
    ::testing::Values(ExtensionCase{"SecondWordAfterASuffixMatch", "GL_X_foo foo bar", "foo", true},
                      ExtensionCase{"OnlyAPrefixOfAWord", "GL_foobar baz", "GL_foo", false},
                      ExtensionCase{"FirstWord", "GL_a GL_b", "GL_a", true},
                      ExtensionCase{"LastWord", "GL_a GL_b", "GL_b", true},
                      ExtensionCase{"EmptyName", "GL_a GL_b", "", false},
                      ExtensionCase{"NameWithASpace", "GL_a GL_b", "GL_a GL_b", false},
                      ExtensionCase{"NoList", nullptr, "GL_a", false}),
    [](const ::testing::TestParamInfo<ExtensionCase>& info) { return std::string(info.param.name); });

struct VersionCase {
  const char* name;
  const char* text;
  // The number is major times ten plus minor, so 2.1 becomes 21. The workaround inputs carry a
  // version in this form.
  int32_t major, minor, number;
};

class GlVersionParse : public ::testing::TestWithParam<VersionCase> {};

// Only the first digit after the dot counts as the minor version, which keeps the combined number
// at two digits for a one-digit major version.
TEST_P(GlVersionParse, ReadsMajorAndOneMinorDigit) {
  const GlVersion version = ParseGlVersion(GetParam().text);
  EXPECT_EQ(version.major, GetParam().major);
  EXPECT_EQ(version.minor, GetParam().minor);
  EXPECT_EQ(version.Number(), GetParam().number);
}

// "3.10" reads as 3.1 and gives 31, not 40. A text that starts with letters gives 0.0 at once; the
// parser does not look further along for the "4.5" in it.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlVersionParse,
    ::testing::Values(VersionCase{"WithBuildAndWord", "2.1.8543 Release", 2, 1, 21},
                      VersionCase{"Plain", "1.5", 1, 5, 15}, VersionCase{"TwoDigitMinor", "3.10", 3, 1, 31},
                      VersionCase{"Letters", "OpenGL 4.5", 0, 0, 0},
                      VersionCase{"Mesa", "4.5 (Compatibility Profile) Mesa 22.3.6", 4, 5, 45}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

// All three calls write into the same record, so each expectation also shows that values left by
// the call before are replaced.
TEST(GlCapabilityRules, TextureUnitsAreClampedToTheRecordsRange) {
  GraphicsCapabilities caps = {};
  // Here the upper ends show: 17 units come back as 16, and the coordinates stop at 8.
  ClampTextureUnitLimits(true, true, 17, 0, 12, caps);
  EXPECT_EQ(caps.maxTextureUnits, 16);
  EXPECT_EQ(caps.maxTextureImageUnits, 16);
  EXPECT_EQ(caps.maxTextureCoords, 8);
  // The record still holds 16 units and 8 coordinates. A reported 0 is raised to 1, and with the
  // second flag off the 4s have no effect on the coordinates.
  ClampTextureUnitLimits(true, false, 0, 4, 4, caps);
  EXPECT_EQ(caps.maxTextureUnits, 1);
  EXPECT_EQ(caps.maxTextureCoords, 1);
  // With the first flag off the reported 8s are ignored and a single unit remains.
  ClampTextureUnitLimits(false, true, 8, 8, 8, caps);
  EXPECT_EQ(caps.maxTextureUnits, 1);
  EXPECT_EQ(caps.maxTextureImageUnits, 1);
}

struct LevelCase {
  const char* name;
  int32_t instructions, textureInstructions, aluInstructions, temporaries;
  int32_t level;
};

class GlShaderLevel : public ::testing::TestWithParam<LevelCase> {};

// The features below are the same for each case and are enough to get past the fixed-function
// levels, so the four fragment program limits alone decide the result.
TEST_P(GlShaderLevel, FollowsTheFragmentProgramLimits) {
  GraphicsCapabilities caps = {};
  caps.hasMultitexture = 1;
  caps.maxTextureUnits = 8;
  caps.hasCubeMaps = 1;
  caps.combinerCaps[2] = 1;
  caps.hasVertexPrograms = 1;
  caps.has3DTextures = 1;
  caps.alwaysTrueFlag = 1;
  caps.hasFragmentPrograms = 1;
  caps.fragmentProgramMaxNativeInstructions = GetParam().instructions;
  caps.fragmentProgramMaxNativeTextureInstructions = GetParam().textureInstructions;
  caps.fragmentProgramMaxNativeAluInstructions = GetParam().aluInstructions;
  caps.fragmentProgramMaxNativeTemporaries = GetParam().temporaries;
  EXPECT_EQ(ComputeShaderLevel(caps), GetParam().level);
}

// The cases sit on both sides of a limit. 96 instructions reach level 20 and 95 fall to 10; 1024
// reach level 30 and 1023 fall to 20, with the other limits unchanged within each pair.
INSTANTIATE_TEST_SUITE_P(Cases, GlShaderLevel,
                         ::testing::Values(LevelCase{"JustAboveTen", 96, 32, 64, 16, 20},
                                           LevelCase{"AtTheTen", 95, 32, 64, 16, 10},
                                           LevelCase{"Thirty", 1024, 512, 512, 32, 30},
                                           LevelCase{"OneInstructionShort", 1023, 512, 512, 32, 20}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

// The record is built up step by step. An empty one gives 5, multitexture with four units gives 6,
// and cube maps together with the combiner entry give 7.
TEST(GlCapabilityRules, LowerLevelsFollowTheFixedFunctionFeatures) {
  GraphicsCapabilities caps = {};
  EXPECT_EQ(ComputeShaderLevel(caps), 5);
  caps.hasMultitexture = 1;
  caps.maxTextureUnits = 4;
  EXPECT_EQ(ComputeShaderLevel(caps), 6);
  caps.hasCubeMaps = 1;
  caps.combinerCaps[2] = 1;
  EXPECT_EQ(ComputeShaderLevel(caps), 7);
}

TEST(GlCapabilityRules, WithoutFramebufferObjectsOnlyTheDepthFormatIsTested) {
  GraphicsCapabilities caps = {};
  // The 9 is a marker that is neither of the answers 0 and 1, so an entry that still reads 9
  // afterwards was not touched.
  std::memset(caps.renderTextureFormats, 9, sizeof(caps.renderTextureFormats));
  caps.hasFramebufferObjects = 0;
  // The list names float and half float extensions too, yet entries 4 to 6 keep their marker:
  // without framebuffer objects they are not looked at. Entry 1 becomes 1, while 0, 2 and 7 are
  // cleared.
  FillRenderTextureFormats(caps, "GL_ARB_depth_texture GL_ARB_texture_float GL_ARB_half_float_pixel");
  EXPECT_EQ(caps.renderTextureFormats[0], 0);
  EXPECT_EQ(caps.renderTextureFormats[1], 1);
  EXPECT_EQ(caps.renderTextureFormats[2], 0);
  EXPECT_EQ(caps.renderTextureFormats[4], 9);
  EXPECT_EQ(caps.renderTextureFormats[5], 9);
  EXPECT_EQ(caps.renderTextureFormats[6], 9);
  EXPECT_EQ(caps.renderTextureFormats[7], 0);
}

// Makes a record for a made-up driver with its optional features switched on, so that a rule that
// takes one away can be seen. The record is constructed by hand before its texts are assigned, and
// each test that takes one has to call Destruct on it.
GraphicsCapabilities DriverRecord(const char* vendor, const char* renderer, const char* version) {
  GraphicsCapabilities caps;
  caps.Construct();
  caps.vendorName = vendor;
  caps.rendererName = renderer;
  caps.versionText = version;
  caps.has3DTextures = 1;
  caps.hasFragmentPrograms = 1;
  caps.hasVertexPrograms = 1;
  caps.hasFramebufferObjects = 1;
  caps.hasCubeRenderTargets = 1;
  // This is below the 64 MB minimum that a workaround rule enforces for fragment programs, so the
  // raise from 16 to 64 shows.
  caps.videoMemoryMB = 16.0f;
  return caps;
}

TEST(GlDriverWorkarounds, TheSwitchTurnsEveryRuleOff) {
  // The same driver is marked unusable when the rules are on, as the next test shows, so an
  // unchanged record here is the work of the switch alone.
  GraphicsCapabilities caps = DriverRecord("SiS", "Xabre2 Pro", "1.3");
  GlWorkaroundInputs inputs;
  inputs.workaroundSwitch = true;
  EXPECT_EQ(ApplyOpenGLDriverWorkarounds(caps, inputs), 0);
  EXPECT_EQ(caps.deviceUnusable, 0);
  EXPECT_EQ(caps.depthTargetNeedsColor, 0);
  EXPECT_EQ(caps.videoMemoryMB, 16.0f);
  GlVersion version{2, 1};
  // The version cap takes the switch as an argument of its own. When it is set 2.1 stays 21, and
  // when it is not the same renderer is brought down to 11.
  ApplyOpenGLVersionCap("SiS", "Mirage3 Graphics", true, version);
  EXPECT_EQ(version.Number(), 21);
  ApplyOpenGLVersionCap("SiS", "Mirage3 Graphics", false, version);
  EXPECT_EQ(version.Number(), 11);
  caps.Destruct();
}

TEST(GlDriverWorkarounds, RulesActOnTheDriversTheyName) {
  GlWorkaroundInputs inputs;
  // All three records are judged with the number 21, whatever their version texts say, so the
  // differences below come from the names and texts.
  inputs.versionNumber = 21;
  GraphicsCapabilities mesa = DriverRecord("Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 Mesa 22.3.6");
  ApplyOpenGLDriverWorkarounds(mesa, inputs);
  EXPECT_EQ(mesa.depthTargetNeedsColor, 1);
  EXPECT_EQ(mesa.deviceUnusable, 0);
  EXPECT_EQ(mesa.has3DTextures, 1);
  EXPECT_EQ(mesa.videoMemoryMB, 64.0f) << "raised to the minimum for fragment programs";
  GraphicsCapabilities unusable = DriverRecord("SiS", "Xabre2 Pro", "1.3");
  ApplyOpenGLDriverWorkarounds(unusable, inputs);
  EXPECT_EQ(unusable.deviceUnusable, 1);
  // DriverRecord granted framebuffer objects, so the 0 expected below is the rule taking them away
  // from this old build.
  GraphicsCapabilities oldIntel = DriverRecord("Intel", "GMA 950 XP", "1.4.0 - Build 4.14.10.3690");
  ApplyOpenGLDriverWorkarounds(oldIntel, inputs);
  EXPECT_EQ(oldIntel.oldDriverFlag, 1);
  EXPECT_EQ(oldIntel.hasFramebufferObjects, 0);
  EXPECT_EQ(oldIntel.renderTextureFormats[1], 0);
  mesa.Destruct();
  unusable.Destruct();
  oldIntel.Destruct();
}

// The rules by vendor, renderer, version text and display driver. A
// driver whose version is unknown (always so on this platform) is never
// taken for an old one.
struct WorkaroundCase {
  const char* name;
  const char* vendor;
  const char* renderer;
  const char* version;
  const char* driverName;
  // Two words with two 16-bit parts each, in the order Packed makes them; both zero means that the
  // version is unknown.
  uint32_t driverVersion[2];
  // The values expected after the rules ran. For the first three a 1 means the feature was kept,
  // while for the last a 1 means the device was rejected.
  uint8_t framebufferObjects, cubeTargets, npot, unusable;
};

class GlDriverWorkaroundTable : public ::testing::TestWithParam<WorkaroundCase> {};

TEST_P(GlDriverWorkaroundTable, ActsOnlyOnTheDriversItNames) {
  const WorkaroundCase& c = GetParam();
  GraphicsCapabilities caps = DriverRecord(c.vendor, c.renderer, c.version);
  // DriverRecord does not set this one, and a rule that clears it could not be seen unless it
  // starts at 1.
  caps.npotSupport = 1;
  GlWorkaroundInputs inputs;
  // The number is taken from the case's own text, so "2.1.7537 Release" is judged as 21 and the
  // two cannot disagree.
  inputs.versionNumber = ParseGlVersion(c.version).Number();
  inputs.extensions = "GL_ARB_vertex_buffer_object GL_EXT_texture3D";
  inputs.driverName = c.driverName;
  inputs.driverVersion[0] = c.driverVersion[0];
  inputs.driverVersion[1] = c.driverVersion[1];
  ApplyOpenGLDriverWorkarounds(caps, inputs);
  EXPECT_EQ(caps.hasFramebufferObjects, c.framebufferObjects);
  EXPECT_EQ(caps.hasCubeRenderTargets, c.cubeTargets);
  EXPECT_EQ(caps.npotSupport, c.npot);
  EXPECT_EQ(caps.deviceUnusable, c.unusable);
  caps.Destruct();
}

constexpr uint32_t kUnknown[2] = {0, 0};
// With the high part in the upper 16 bits, packed words compare in version order: Packed(6, 14) is
// 393230 and Packed(6, 13) is 393229. The low part must stay below 65536 or it would spill into
// the high one.
constexpr uint32_t Packed(uint32_t high, uint32_t low) { return (high << 16) | low; }

// Several rows come in pairs that differ only in the driver version. The X1300 loses framebuffer
// objects and cube targets at 6.13.10.3000 and keeps both at 6.14.10.7000. The "radeonsi" rows
// both lose cube targets, but only the known old version also loses npot support. The unusable
// driver keeps its other features, since that rule sets just its own flag.
INSTANTIATE_TEST_SUITE_P(
    Drivers, GlDriverWorkaroundTable,
    ::testing::Values(
        WorkaroundCase{"AmdCurrentVersionUnknown", "Advanced Micro Devices, Inc.",
                       "AMD Radeon RX 6600 (navi23, LLVM 15.0.6)", "4.6 (Compatibility Profile) Mesa 22.3.6", "",
                       {kUnknown[0], kUnknown[1]}, 1, 1, 1, 0},
        WorkaroundCase{"AmdOldDriverOfKnownVersion", "Advanced Micro Devices, Inc.", "AMD Radeon X1300",
                       "2.1.7537 Release", "ati2dvag", {Packed(6, 13), Packed(10, 3000)}, 0, 0, 1, 0},
        WorkaroundCase{"AmdNewerDriverOfKnownVersion", "Advanced Micro Devices, Inc.", "AMD Radeon X1300",
                       "2.1.7537 Release", "ati2dvag", {Packed(6, 14), Packed(10, 7000)}, 1, 1, 1, 0},
        WorkaroundCase{"AtiNamedDriverVersionUnknown", "ATI Technologies Inc.", "ATI Radeon HD 5450",
                       "4.5.13399 Compatibility Profile Context", "radeonsi", {kUnknown[0], kUnknown[1]}, 1, 0, 1, 0},
        WorkaroundCase{"AtiNamedDriverOfOldVersion", "ATI Technologies Inc.", "ATI Radeon HD 5450",
                       "4.5.13399 Compatibility Profile Context", "radeonsi", {Packed(6, 14), Packed(10, 6000)}, 1,
                       0, 0, 0},
        WorkaroundCase{"IntelOldBuild", "Intel", "GMA 950 XP", "1.4.0 - Build 4.14.10.3690", "",
                       {kUnknown[0], kUnknown[1]}, 0, 0, 1, 0},
        WorkaroundCase{"IntelCurrentMesa", "Intel", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
                       "4.6 (Compatibility Profile) Mesa 22.3.6", "", {kUnknown[0], kUnknown[1]}, 1, 0, 1, 0},
        WorkaroundCase{"MesaSoftware", "Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 Mesa 22.3.6", "",
                       {kUnknown[0], kUnknown[1]}, 1, 1, 1, 0},
        WorkaroundCase{"SisUnusable", "SiS", "Xabre2 Pro", "1.3", "", {kUnknown[0], kUnknown[1]}, 1, 1, 1, 1}),
    [](const ::testing::TestParamInfo<WorkaroundCase>& info) { return std::string(info.param.name); });

using GlDeviceRecord = GlDeviceTest;

// These values belong to Mesa's software renderer, so another driver would fail at the first
// check. Level 30 is the highest in the level table above, and the depth flag and memory minimum
// agree with what the rules gave the Mesa record.
TEST_F(GlDeviceRecord, MesaFillsTheCapabilityRecord) {
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  EXPECT_NE(caps.rendererName.View().find("llvmpipe"), std::string_view::npos);
  EXPECT_EQ(caps.versionDisplayText.View().substr(0, 10), "OpenGL 4.5");
  EXPECT_EQ(caps.shaderLevel, 30);
  EXPECT_EQ(caps.hasGlsl, 1);
  EXPECT_EQ(caps.hasDxt, 1);
  EXPECT_EQ(caps.hasFramebufferObjects, 1);
  EXPECT_EQ(caps.depthTargetNeedsColor, 1);
  EXPECT_EQ(caps.uploadDecodesAlphaScaledColor, 1) << "never written by this device";
  EXPECT_EQ(caps.renderTextureFormats[0], 1);
  EXPECT_EQ(caps.renderTextureFormats[3], 0);
  EXPECT_GE(caps.videoMemoryMB, 64.0f);
  EXPECT_EQ(device->GetRendererKind(), kRendererOpenGL);
}

TEST_F(GlDeviceRecord, ContextSwitchesReleaseUnitsAndForgetTheCaches) {
  const int32_t id = MakeTexture(1, 1, {255, 0, 0, 255});
  // Unit 2 gets a texture and the depth state is set first, so that the switch has a unit to
  // release and a cache to forget.
  device->SetTexture(0, 2, -1, id, 2, kDefaultMipBias);
  device->SetDepthState(Depth(kCompareLess, true));
  const GlWindowContextService* service = GetGlWindowContextService();
  ASSERT_TRUE(MakeGlContextCurrent(service->getMainContext(), 0));
  EXPECT_EQ(device->GetTextureUnit(2).target, -1) << "forgotten after the release";
  // The depth state set next equals the one set before the switch. A cache that still remembered
  // it would skip the call, so exactly one depth function call shows that it was forgotten.
  gl::ResetCallCounts();
  device->SetDepthState(Depth(kCompareLess, true));
  EXPECT_EQ(gl::CallCount(gl::kDepthFunc), 1u);
  // The render thread's side makes the context current without a release.
  device->SetTexture(0, 2, -1, id, 2, kDefaultMipBias);
  gl::ResetCallCounts();
  // This path only tells the device about the change. No disable and no program call may come from
  // it, which is what tells it apart from the switch above.
  device->NotifyContextChanged(service->getMainContext());
  EXPECT_EQ(gl::CallCount(gl::kDisable) + gl::CallCount(gl::kUseProgram), 0u);
  gl::ResetCallCounts();
  ReturnToMainGlContext();  // the active context is the main one: nothing
  EXPECT_EQ(gl::CallCount(gl::kFinish), 0u);
}

TEST_F(GlDeviceRecord, AWindowContextPresentsFramesAndGoesAway) {
  SDL_Window* window = SDL_CreateWindow("frames", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr);
  int32_t samples = 0;
  GLContextRecord* record = CreateWindowGLContext(window, 64, 64, 0, samples);
  ASSERT_NE(record, nullptr);
  const GlWindowContextService* service = GetGlWindowContextService();
  // Creating the window's context also makes it the active one, so the drawing below goes to the
  // window.
  EXPECT_EQ(service->getActiveContext(), record);
  int32_t width = 0;
  int32_t height = 0;
  service->getDrawableSize(record, &width, &height);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 64);
  // Draw into the window's back buffer, read it, present it.
  device->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  ResetState();
  const float green[4] = {0, 1, 0, 1};
  ClearTo(green);
  EXPECT_TRUE(NearColor(ReadPixel(10, 10), {0, 255, 0, 255}));
  // The pixel is read before this call because the contents of a back buffer are undefined once it
  // has been swapped.
  device->PresentFrame();
  // The main context becomes active again before the window is destroyed, so that no current
  // context still points at it.
  ReturnToMainGlContext();
  EXPECT_EQ(service->getActiveContext(), service->getMainContext());
  SDL_DestroyWindow(window);
  // Binds the fixture's own surfaces again in place of the window's back buffer.
  device->BindTargetSurfacesSimple(1, &color, depth, 0);
}

// --- Creation failures ---

bool FailingCreate() { return false; }

TEST(GlDeviceCreation, WithoutTheServiceTheDeviceIsNotMade) {
  SetGlWindowContextService(nullptr);
  EXPECT_EQ(CreateOpenGLRenderDevice(), nullptr);
}

TEST(GlDeviceCreation, AFailedContextFallsBackWithAClearError) {
  InstallOpenGLDeviceServices();
  // A copy of the installed service with one entry replaced, so that creating the main context is
  // the only step that fails. The copy is a local, and the service is therefore set to null again
  // before the test returns.
  GlWindowContextService failing = *GetGlWindowContextService();
  failing.createMainContext = &FailingCreate;
  SetGlWindowContextService(&failing);
  RegisterOpenGLFamilyDevices();
  // Static so that the lambda below can use it without a capture, as a lambda needs to be turned
  // into a plain function pointer. It outlives one run of the test and is cleared for that reason.
  static std::string errors;
  errors.clear();
  static const RendererStartupEnvironment environment = {
      [](const char*) { return false; }, [] { return true; }, [] { return static_cast<const RendererAppSettings*>(nullptr); },
      [] { return 1; }, [](const char* message) { errors += message; }};
  SetRendererStartupEnvironment(&environment);
  // The failure has to show in three places: the return value, the missing device, and the error
  // text collected by the last callback.
  EXPECT_FALSE(SelectAndCreateRenderDevice());
  EXPECT_EQ(GetRenderDevice(), nullptr);
  EXPECT_NE(errors.find(kNoDeviceError), std::string::npos);
  SetRendererStartupEnvironment(nullptr);
  SetGlWindowContextService(nullptr);
}

// The steps depend on each other: the services and the registration come first, then the forced
// kind, and only then the selection that uses them.
TEST(GlDeviceCreation, TheFrontEndCreatesAndDestroysTheDevice) {
  InstallOpenGLDeviceServices();
  RegisterOpenGLFamilyDevices();
  ForceRendererKind(kRendererOpenGL);
  ASSERT_TRUE(SelectAndCreateRenderDevice());
  ASSERT_NE(GetRenderDevice(), nullptr);
  EXPECT_EQ(GetRenderDevice()->GetRendererKind(), kRendererOpenGL);
  DestroyRenderDevice();
  EXPECT_EQ(GetOpenGLDevice(), nullptr);
  EXPECT_EQ(GetGlWindowContextService()->getMainContext(), nullptr) << "the main context goes with the device";
  // Takes the forced choice back, as it would otherwise hold for later tests in the same process.
  ForceRendererKind(kRendererNone);
  SetGlWindowContextService(nullptr);
}

}  // namespace
}  // namespace orrery::gl_capabilities_test
