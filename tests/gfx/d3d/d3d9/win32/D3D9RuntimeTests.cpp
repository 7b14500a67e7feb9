// Loading Direct3D 9 through the runtime's seams, its failure paths, and
// what it reads of Wine's adapter compared with the tests' own direct
// queries.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "gfx/d3d/d3d9/D3D9Capabilities.h"
#include "gfx/d3d/d3d9/win32/D3D9Runtime.h"
#include "gfx/d3d/d3d9/win32/DirectD3D9Queries.h"
#include "gfx/d3d/d3d9/win32/RecordingDirect3D9.h"
#include "render/device/GraphicsCapabilities.h"

using namespace orrery;
using namespace orrery::test;

namespace {

// Every captured line lands in this one vector, which SetUp empties, so a test can demand an exact
// number of lines for its own load.
std::vector<std::string> gLogLines;
// The hook's first argument is ignored. vsnprintf cuts a line at 511 characters and still
// terminates it, so a fragment that a test searches for has to lie within that length.
void RecordLine(int, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof(line), format, arguments);
  gLogLines.push_back(line);
}

// A creator that always answers null: the load gets past the module and the entry point and then
// fails at the object itself.
void* NoObject(void*, uint32_t) { return nullptr; }

// The runtime state, the seams and the log hook are process-wide, so each test starts from default
// seams and an empty log and gives everything back afterwards, also when an ASSERT ended it early.
class D3D9RuntimeLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    gLogLines.clear();
    SetLogLineHook(&RecordLine);
    SetD3D9RuntimeSeams(D3D9RuntimeSeams{});
  }
  void TearDown() override {
    // Unloading comes before the hook is removed, so a line logged on the way out still goes to
    // the recorder.
    UnloadD3D9Runtime();
    SetD3D9RuntimeSeams(D3D9RuntimeSeams{});
    // Put back by hand because one test stores an ordinal beyond the adapter count here, and the
    // next load would read whatever is left.
    GetD3D9RuntimeState().adapterOrdinal = 0;
    SetLogLineHook(nullptr);
  }
  static void ExpectNothingLoaded() {
    EXPECT_EQ(GetD3D9RuntimeState().module, nullptr);
    EXPECT_EQ(GetD3D9RuntimeState().direct3d, nullptr);
    EXPECT_TRUE(GetD3D9RuntimeState().combos.combos.empty());
  }
};

// The text has to match DirectComboLines character for character, since the two lists are compared
// as strings. The parts are the formats, the windowed flag and the intervals in hexadecimal, then
// depth formats, type:quality pairs and depth/type conflicts, each part after a bar.
std::string ComboLine(const D3D9DisplayCombo& combo) {
  char text[128];
  std::snprintf(text, sizeof(text), "%d %d %d %lx |", (int)combo.adapterFormat, (int)combo.backBufferFormat,
                (int)combo.windowed, (unsigned long)combo.presentIntervals);
  std::string line = text;
  for (uint32_t depth : combo.depthFormats) line += " " + std::to_string(depth);
  line += " |";
  // Types and qualities are parallel lists: entry i of one belongs to entry i of the other, so the
  // qualities must be at least as many as the types.
  for (size_t i = 0; i < combo.multiSampleTypes.size(); ++i)
    line += " " + std::to_string(combo.multiSampleTypes[i]) + ":" + std::to_string(combo.multiSampleQualities[i]);
  line += " |";
  for (const D3D9DepthMultisampleConflict& c : combo.depthMultiSampleConflicts)
    line += " " + std::to_string(c.depthFormat) + "/" + std::to_string(c.multiSampleType);
  return line;
}

}  // namespace

TEST_F(D3D9RuntimeLoading, LoadsWinesRuntimeAndEnumeratesAsTheDirectQueriesDo) {
  ASSERT_TRUE(LoadD3D9Runtime(d3d9::kDeviceTypeHal));
  const D3D9RuntimeState& state = GetD3D9RuntimeState();
  EXPECT_NE(state.module, nullptr);
  EXPECT_NE(state.direct3d, nullptr);
  EXPECT_EQ(state.combos.preferredAdapterFormat, d3d9::kFormatX8R8G8B8);
  // A Wine fact: the adapter reports hardware transform and lighting and a
  // pure device.
  EXPECT_EQ(state.combos.vertexProcessingKind, kD3D9VertexProcessingPureHardware)
      << "Wine fact: D3DDEVCAPS_HWTRANSFORMANDLIGHT and D3DDEVCAPS_PUREDEVICE";
  std::vector<std::string> ours;
  for (const D3D9DisplayCombo& combo : state.combos.combos) ours.push_back(ComboLine(combo));
  const std::vector<std::string> direct = DirectComboLines(d3d9::kDeviceTypeHal);
  // Two empty lists would compare equal, so the direct list has to hold something before the
  // comparison means anything. The comparison covers the order of the combinations as well as
  // their content.
  EXPECT_FALSE(direct.empty());
  EXPECT_EQ(ours, direct);
  // The first combination as Wine answers (a Wine fact): X8R8G8B8 display,
  // A8R8G8B8 back buffer full-screen, D24S8 D24X8 D16, types 0 1 4.
  ASSERT_FALSE(ours.empty());
  // The intervals 80000001 are Direct3D's immediate bit 80000000 together with interval one.
  // Nothing follows the last bar because this combination has no depth and multisample conflict.
  EXPECT_EQ(ours.front(), "22 21 0 80000001 | 75 77 80 | 0:1 1:1 4:1 |");
  UnloadD3D9Runtime();
  ExpectNothingLoaded();
}

TEST_F(D3D9RuntimeLoading, AnAdapterOrdinalBeyondTheCountBecomesZero) {
  // The cast wraps to 4294967295, which no adapter count reaches, so the load has to replace it
  // with 0 and still succeed.
  GetD3D9RuntimeState().adapterOrdinal = static_cast<uint32_t>(-1);  // -display -1
  ASSERT_TRUE(LoadD3D9Runtime(d3d9::kDeviceTypeHal));
  EXPECT_EQ(GetD3D9RuntimeState().adapterOrdinal, 0u);
}

// One way for the load to fail: the seams that provoke it and a fragment of the line it must log.
// The name becomes the test's suffix, so it must be unique and made of characters gtest accepts
// there.
struct LoadFailureCase {
  const char* name;
  D3D9RuntimeSeams seams;
  const char* logged;
};
class D3D9RuntimeLoadFailure : public D3D9RuntimeLoading, public ::testing::WithParamInterface<LoadFailureCase> {};

TEST_P(D3D9RuntimeLoadFailure, LogsOneLineAndLeavesNothingLoaded) {
  SetD3D9RuntimeSeams(GetParam().seams);
  EXPECT_FALSE(LoadD3D9Runtime(d3d9::kDeviceTypeHal));
  // An ASSERT, because the next line indexes the first entry.
  ASSERT_EQ(gLogLines.size(), 1u);
  EXPECT_NE(gLogLines[0].find(GetParam().logged), std::string::npos) << gLogLines[0];
  ExpectNothingLoaded();
}

// Each case gets one step further than the one before: no module, then the real module without the
// named export, then a creator that returns null.
INSTANTIATE_TEST_SUITE_P(
    Steps, D3D9RuntimeLoadFailure,
    ::testing::Values(LoadFailureCase{"MissingModule", {"no-such-runtime.dll", "Direct3DCreate9", nullptr},
                                    "no-such-runtime.dll could not be loaded"},
                    LoadFailureCase{"MissingEntryPoint", {"d3d9.dll", "NoSuchEntryPoint", nullptr},
                                    "has no NoSuchEntryPoint"},
                    LoadFailureCase{"NullObject", {"d3d9.dll", "Direct3DCreate9", &NoObject}, "gave no Direct3D object"}),
    [](const ::testing::TestParamInfo<LoadFailureCase>& info) { return std::string(info.param.name); });

TEST_F(D3D9RuntimeLoading, CapabilitiesEqualTheTestsOwnComputationFromWinesAnswers) {
  ASSERT_TRUE(LoadD3D9Runtime(d3d9::kDeviceTypeHal));
  GraphicsCapabilities caps;
  // The capabilities are constructed by an explicit call before they are filled, and Destruct
  // pairs with it at the end of the test.
  caps.Construct();
  ASSERT_TRUE(FillD3D9GraphicsCapsFromRuntime(caps));
  const DirectCapsExpectation e = ComputeDirectCapsExpectation();
  EXPECT_EQ(caps.shaderLevel, 30);
  EXPECT_EQ(std::string(caps.rendererName.CStr()), e.description);
  EXPECT_EQ(std::string(caps.vendorName.CStr()), "NVIDIA");
  EXPECT_EQ(static_cast<uint32_t>(caps.pciVendorId), e.vendorId);
  EXPECT_EQ(static_cast<uint32_t>(caps.pciDeviceId), e.deviceId);
  EXPECT_EQ(caps.maxTextureSize, e.maxTextureSize);
  // The render texture and cube map limits are held against the same number as the plain texture
  // limit; the expectation has no separate values for them.
  EXPECT_EQ(caps.maxRenderTextureSize, e.maxTextureSize);
  EXPECT_EQ(caps.maxCubeMapSize, e.maxTextureSize);
  EXPECT_EQ(caps.maxVSyncCount, e.maxVSyncCount);
  EXPECT_EQ(caps.maxLights, e.maxLights);
  EXPECT_EQ(caps.maxAnisotropy, e.maxAnisotropy);
  EXPECT_EQ(caps.maxDrawBuffers, e.maxDrawBuffers);
  EXPECT_EQ(caps.maxTextureUnits, e.maxTextureUnits);
  EXPECT_EQ(caps.maxTextureCoords, e.maxTextureCoords);
  EXPECT_EQ(caps.maxTextureImageUnits, e.maxTextureImageUnits);
  EXPECT_EQ(caps.npotSupport, e.npotSupport);
  // The capability flags are integers and the expectations are bools, hence the comparison with
  // zero: any nonzero flag counts as present.
  EXPECT_EQ(caps.hasDxt != 0, e.hasDxt);
  EXPECT_EQ(caps.hasINTZ != 0, e.hasINTZ);
  EXPECT_EQ(caps.hasDF16 != 0, e.hasDF16);
  EXPECT_EQ(caps.hasDF24 != 0, e.hasDF24);
  EXPECT_EQ(caps.hasRAWZ != 0, e.hasRAWZ);
  EXPECT_EQ(caps.hasNullRenderTarget != 0, e.hasNull);
  EXPECT_EQ(caps.hasRESZ != 0, e.hasRESZ);
  EXPECT_EQ(caps.hasNativeShadowMaps != 0, e.hasShadowMaps);
  EXPECT_EQ(caps.hasTwoSidedStencil != 0, e.hasTwoSidedStencil);
  EXPECT_EQ(caps.hasCubeMaps != 0, e.hasCubeMaps);
  EXPECT_EQ(caps.has3DTextures != 0, e.has3DTextures);
  EXPECT_EQ(caps.hasBlendFuncSeparate != 0, e.hasSeparateAlpha);
  EXPECT_EQ(caps.hasBlendSubtract != 0, e.hasBlendOp);
  EXPECT_EQ(caps.hasMipmappedRenderTextures != 0, e.hasAutoMipmaps);
  EXPECT_EQ(caps.hasVertexTextures != 0, e.hasVertexTextures);
  // What Wine 8 answers (Wine facts): INTZ, NULL and RESZ but not DF16.
  EXPECT_EQ(caps.hasINTZ, 1);
  // Literal values beside the computed ones: if both computations misread the adapter in the same
  // way, the comparisons above would still agree, but these would not.
  EXPECT_EQ(caps.hasNullRenderTarget, 1);
  EXPECT_EQ(caps.hasRESZ, 1);
  EXPECT_EQ(caps.renderTargetFlagA, 1);  // depth textures
  EXPECT_EQ(caps.hasDF16, 0);
  EXPECT_EQ(caps.noFullScreenAntiAliasing, 0);
  caps.Destruct();
}

namespace {

// The create seam is a plain function pointer without a context argument, so the script it hands
// to the wrapper has to be a global. It carries the scripted results in and the call list and
// reference count out, and must outlive the wrapped object.
Direct3D9Script gScript;
// Makes the real object through the real entry point and wraps it, so that calls without a
// scripted result are still answered by Wine.
void* WrappedCreate(void* entryPoint, uint32_t sdkVersion) {
  return WrapDirect3D9(CallDirect3DCreate9(entryPoint, sdkVersion), &gScript);
}

// A result of 0 lets that call succeed. lastCall names the question after which the load must give
// up, so it is the last call recorded before the release.
struct AdapterFailureCase {
  const char* name;
  int32_t displayModeResult;
  int32_t deviceTypeResult;
  bool noModes;
  const char* logged;
  const char* lastCall;
};
class D3D9RuntimeAdapterFailure : public D3D9RuntimeLoading, public ::testing::WithParamInterface<AdapterFailureCase> {};

}  // namespace

TEST_P(D3D9RuntimeAdapterFailure, LogsOneLineAndReleasesTheDirect3DObject) {
  const AdapterFailureCase& c = GetParam();
  // A fresh script drops the calls, the count and the scripted results of the test before.
  gScript = Direct3D9Script{};
  gScript.displayModeResult = c.displayModeResult;
  gScript.deviceTypeResult = c.deviceTypeResult;
  gScript.noModes = c.noModes;
  D3D9RuntimeSeams seams;
  seams.create = &WrappedCreate;
  SetD3D9RuntimeSeams(seams);
  EXPECT_FALSE(LoadD3D9Runtime(d3d9::kDeviceTypeHal));
  ASSERT_EQ(gLogLines.size(), 1u);
  EXPECT_NE(gLogLines[0].find(c.logged), std::string::npos) << gLogLines[0];
  ExpectNothingLoaded();
  // No Direct3D object leaks: the wrapper's count ends at zero, Wine's
  // object is released, and the failing call came just before.
  EXPECT_EQ(gScript.references, 0);
  EXPECT_TRUE(gScript.releasedWrapped);
  // Guards the index size() - 2 below, which would wrap around on a shorter list.
  ASSERT_GE(gScript.calls.size(), 2u);
  EXPECT_EQ(gScript.calls.back(), "Release");
  EXPECT_EQ(gScript.calls[gScript.calls.size() - 2], c.lastCall);
}

// The cases fail at successively later questions: the display mode, then the windowed device type,
// then an enumeration that finds no modes and so ends with no combination at all.
INSTANTIATE_TEST_SUITE_P(
    Steps, D3D9RuntimeAdapterFailure,
    ::testing::Values(AdapterFailureCase{"DisplayModeFails", d3d9::kErrInvalidCall, 0, false,
                                       "display mode of adapter 0 could not be read: D3DERR_INVALIDCALL",
                                       "GetAdapterDisplayMode"},
                    AdapterFailureCase{"DeviceTypeFails", 0, d3d9::kErrNotAvailable, false,
                                       "has no windowed device of type 1", "CheckDeviceType"},
                    AdapterFailureCase{"NothingToEnumerate", 0, 0, true, "offers no usable format combination",
                                       "GetDeviceCaps"}),
    [](const ::testing::TestParamInfo<AdapterFailureCase>& info) { return std::string(info.param.name); });

TEST_F(D3D9RuntimeLoading, UnloadReleasesTheDirect3DObjectItMade) {
  gScript = Direct3D9Script{};
  D3D9RuntimeSeams seams;
  seams.create = &WrappedCreate;
  SetD3D9RuntimeSeams(seams);
  ASSERT_TRUE(LoadD3D9Runtime(d3d9::kDeviceTypeHal));
  // Exactly one reference is held after a successful load, so the single release in the unload
  // must bring the count to zero.
  EXPECT_EQ(gScript.references, 1);
  // The load's own questions, in order: the adapter count, its display
  // mode, the windowed device type, then the enumeration.
  ASSERT_GE(gScript.calls.size(), 4u);
  EXPECT_EQ(gScript.calls[0], "GetAdapterCount");
  EXPECT_EQ(gScript.calls[1], "GetAdapterDisplayMode");
  EXPECT_EQ(gScript.calls[2], "CheckDeviceType");
  EXPECT_EQ(gScript.calls[3], "GetAdapterModeCount");
  UnloadD3D9Runtime();
  EXPECT_EQ(gScript.references, 0);
  EXPECT_TRUE(gScript.releasedWrapped);
  ExpectNothingLoaded();
}
