// The Direct3D 11 device on Wine's runtime: loading and its failures, the
// feature levels, the capability record against the same questions asked
// directly, the swap chain on the bed's non-square window, destruction,
// the dynamic-state reset, the render-state caches and the clears. Calls
// are seen through the recording wrappers; pixels through a staging copy
// of our own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/ReportCapture.h"
#include "core/time/ColorSpaceSetting.h"
#include "gfx/d3d/d3d11/D3D11Capabilities.h"
#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "gfx/d3d/d3d11/D3D11DisplayHooks.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11Queries.h"
#include "gfx/d3d/d3d11/win32/RecordingD3D11.h"
#include "gfx/d3d/win32/D3D9LiveBed.h"
#include "render/device/Direct3D11FeatureLevel.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/IndexHelpers.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "texture/TextureFormat.h"

namespace orrery::gfx_test::d3d11_device_tests {
namespace {

using test::D3D11CallsAmong;
using test::D3D11CallsFrom;

// The log hook is a bare function with nowhere to keep state, so the lines it sees collect in this
// file-wide vector. SetUp empties it before each test on the bed, and a test that counts the lines
// of one step empties it again just before that step.
std::vector<std::string> gLines;
// Formats into a fixed buffer of 512 bytes. vsnprintf cuts a longer message at 511 characters and
// still terminates it, so a test that searches a recorded line can find only text that lies before
// that point. The leading int of the hook's signature is ignored.
void RecordLine(int, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof(line), format, arguments);
  gLines.push_back(line);
}

// Every test starts from the default seams, with the log recorded, and
// leaves nothing of Direct3D 11 loaded.
class D3D11Bed : public ::testing::Test {
 protected:
  // The log list is emptied before the hook goes in, so lines left by an earlier test are not
  // counted. The seams and the capability record are process-wide, and several tests overwrite
  // them, so both are put back to their starting values here as well as in TearDown.
  void SetUp() override {
    gLines.clear();
    SetLogLineHook(&RecordLine);
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    GetGraphicsCapabilities().Construct();
  }
  // The order matters. The device goes before the runtime it was made from, and recording stops
  // only after the shutdown, so the last releases still reach script_. Recording must stop before
  // the fixture ends, because script_ is a member and the recorder was given its address. The
  // window outlives the swap chain made for it. A test that destroys the device itself must set
  // device_ to null, or it would be destroyed a second time here.
  void TearDown() override {
    if (device_ != nullptr) device_->Destroy(true);
    device_ = nullptr;
    ShutdownD3D11Runtime();
    test::RecordD3D11Calls(nullptr);
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    SetLogLineHook(nullptr);
    SetColorSpaceSetting(0);
    SetD3D11QualityAntiAliasingHook(nullptr);
    SetDirect3D11FeatureLevel(0);
    if (window_ != nullptr) test::DestroyBedWindow(window_);
    window_ = nullptr;
    GetGraphicsCapabilities().Construct();
  }
  // A device over recording wrappers, made through the creator.
  D3D11RenderDevice* MakeDevice() {
    // Recording starts before the creator runs, so calls made while the device is being set up are
    // in the script too. The tests that count CreateQuery depend on that, and the others clear
    // script_.calls when they want only what follows.
    test::RecordD3D11Calls(&script_);
    RenderDevice* made = CreateD3D11RenderDevice(false);
    // A failed creation gives null, and the cast keeps it null, so callers can check the result
    // with ASSERT_NE. Every helper below that uses device_ relies on the test having made that
    // check.
    device_ = static_cast<D3D11RenderDevice*>(made);
    return device_;
  }
  // Made on first use and then kept, so repeated set-ups in one test name the same window. The
  // tests that expect a swap chain to be kept across a second set-up need this, and tests without
  // a swap chain open no window at all.
  void* Window() {
    if (window_ == nullptr) window_ = test::CreateBedWindow();
    return window_;
  }
  // Fixes the refresh rate at 60, which is why that number turns up as the third value in the
  // recorded ResizeTarget calls. device_ must already exist.
  bool MakeSwapChain(int32_t width, int32_t height, int32_t samples, bool fullScreen = false, int32_t interval = 1) {
    // The outputs start at 9, a value no test expects back, so a later 4 or 0 proves that the
    // set-up wrote it. They are copied to outs_ whatever the result, because the failure tests
    // check them after a set-up that returned false.
    int32_t outs[4] = {9, 9, 9, 9};
    const bool made = device_->SetUpSwapChain(Window(), width, height, 60, fullScreen, interval, samples, outs);
    outs_[0] = outs[0];
    outs_[1] = outs[1];
    outs_[2] = outs[2];
    outs_[3] = outs[3];
    return made;
  }
  // Works in both directions. A test puts in the answers it wants, such as multisample masks or
  // queued failure codes, and reads out the calls and the reference counts. Answers must be in
  // place before the call that is to use them.
  test::D3D11CallScript script_;
  D3D11RenderDevice* device_ = nullptr;
  void* window_ = nullptr;
  int32_t outs_[4] = {};
};

// --- Wine facts the tests below rely on ---

TEST_F(D3D11Bed, WineFactsHoldOnThisMachine) {
  // Highest level first. Direct3D takes the first level in the list that the adapter can give, so
  // asking with the whole list shows the best one, and the loop below then asks for each level
  // alone to show that it can also be had without a higher one beside it.
  const uint32_t all[] = {d3d11::kFeatureLevel11_0, d3d11::kFeatureLevel10_1, d3d11::kFeatureLevel10_0,
                          d3d11::kFeatureLevel9_3, d3d11::kFeatureLevel9_2, d3d11::kFeatureLevel9_1};
  EXPECT_EQ(test::CreateDeviceByHand(all, 6), d3d11::kFeatureLevel11_0)
      << "Wine fact: the hardware device offers feature level 11_0";
  for (const uint32_t level : all) {
    EXPECT_EQ(test::CreateDeviceByHand(&level, 1), level) << "Wine fact: a device of level " << std::hex << level;
  }
  const test::AdapterFacts adapter = test::AskFirstAdapter();
  ASSERT_TRUE(adapter.read) << "Wine fact: DXGI describes the first adapter";
  EXPECT_FALSE(adapter.description.empty());
  ASSERT_NE(MakeDevice(), nullptr);
  // In these masks bit n stands for n samples per pixel, so the expected value is 2 + 16 = 18. The
  // swap-chain sample cases further down are built on this fact: were the adapter to offer 2 or 8
  // samples, their expected counts would change.
  uint32_t plain = 0, srgb = 0;
  test::AskMultisampleMasks(GetD3D11RuntimeState().device, &plain, &srgb);
  EXPECT_EQ(plain, (1u << 1) | (1u << 4)) << "Wine fact: llvmpipe multisamples 1 and 4 samples, not 2 or 8";
  EXPECT_EQ(srgb, (1u << 1) | (1u << 4)) << "Wine fact: the same for the sRGB format";
}

// Needs neither a device nor the bed, so it is a plain TEST. The comparison runs inside the helper
// and comes back as one bool, so a failure here does not say which table entry differs.
TEST(D3D11Values, TheSamplerTablesGiveDirect3DsFilterAndAddressValues) { EXPECT_TRUE(D3D11SamplerValuesMatch()); }

// --- Runtime loading ---

struct FailureCase {
  // Becomes the last part of the test's name, so it must be unique within its suite and hold only
  // letters, digits and underscores, as GoogleTest demands of parameter names.
  const char* name;
  // Changes a fresh set of default seams in place, so each case states just what differs from a
  // normal load.
  void (*seam)(D3D11RuntimeSeams&);
  // Text that must occur somewhere in the single log line. It is the name that could not be found
  // where there is one, so the check also shows that loading stopped at the intended step and not
  // at an earlier one.
  const char* logged;
};
class D3D11RuntimeFailures : public D3D11Bed, public ::testing::WithParamInterface<FailureCase> {};

// The level lists have static storage because the seams keep a pointer to them. An array local to
// a case's lambda would be gone by the time the runtime reads the list.
const uint32_t kOnly9_2[] = {d3d11::kFeatureLevel9_2};
// Offered alone, so there is no lower level for the creation to fall back on.
const uint32_t kOnly12_1[] = {0xC100};
// Entry names are looked up by position. Four of the five are real exports, and the third is
// replaced by a name the library does not have, so just that lookup fails. Reordering the list
// would make the case test something else.
const char* const kWithoutReflect[] = {"D3DCompile", "D3DStripShader", "NoSuchReflection", "D3DDisassemble",
                                       "D3DGetBlobPart"};

// Each case fails at a different step of loading, yet all must end in the same state: no device,
// one log line, every handle in the runtime state null and no reference left. A new loading step
// that can fail belongs in the case list with this same outcome.
TEST_P(D3D11RuntimeFailures, LogOneLineReleaseEverythingAndCreateNothing) {
  D3D11RuntimeSeams seams;
  GetParam().seam(seams);
  SetD3D11RuntimeSeams(seams);
  test::RecordD3D11Calls(&script_);
  EXPECT_EQ(CreateD3D11RenderDevice(false), nullptr);
  // An ASSERT, because the next line reads gLines[0]. The exact count also catches a failure that
  // is logged twice, once where it happens and once by a caller.
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find(GetParam().logged), std::string::npos) << gLines[0];
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  EXPECT_EQ(state.module, nullptr);
  EXPECT_EQ(state.compilerModule, nullptr);
  EXPECT_EQ(state.device, nullptr);
  EXPECT_EQ(state.context, nullptr);
  EXPECT_EQ(state.factory, nullptr);
  // What was wrapped was released to the last reference.
  EXPECT_EQ(script_.deviceReferences, 0);
  EXPECT_EQ(script_.contextReferences, 0);
  EXPECT_EQ(script_.factoryReferences, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, D3D11RuntimeFailures,
    ::testing::Values(
        FailureCase{"MissingModule", [](D3D11RuntimeSeams& s) { s.moduleName = "no_such_runtime.dll"; },
                    "no_such_runtime.dll"},
        FailureCase{"MissingEntryPoint", [](D3D11RuntimeSeams& s) { s.entryPointName = "NoSuchCreator"; },
                    "NoSuchCreator"},
        FailureCase{"NoLevelTheAdapterOffers",
                    [](D3D11RuntimeSeams& s) {
                      s.featureLevels = kOnly12_1;
                      s.featureLevelCount = 1;
                    },
                    "could not be created"},
        FailureCase{"Level9WithoutTheCompilerLibrary",
                    [](D3D11RuntimeSeams& s) {
                      // A level below 10_0 has to be forced here. The compiler library is loaded
                      // only for those levels, so with the default list the device would come up
                      // at 11_0 and the wrong library name would not be tried at all.
                      s.featureLevels = kOnly9_2;
                      s.featureLevelCount = 1;
                      s.compilerModuleName = "no_such_compiler.dll";
                    },
                    "no_such_compiler.dll"},
        FailureCase{"Level9WithoutTheRequiredThirdEntry",
                    [](D3D11RuntimeSeams& s) {
                      // Level 9_2 again, so that the compiler library is wanted. This time the
                      // library itself loads, and it is the lookup of its third entry that ends
                      // the creation.
                      s.featureLevels = kOnly9_2;
                      s.featureLevelCount = 1;
                      s.compilerEntryPointNames = kWithoutReflect;
                    },
                    "NoSuchReflection"}),
    [](const auto& info) { return std::string(info.param.name); });

// Goes through the front end and not straight to the creator, to show that a missing runtime
// reaches the caller as a plain null, on which it can try another renderer.
TEST_F(D3D11Bed, TheFrontEndGoesOnToTheNextRendererWhenTheRuntimeIsMissing) {
  D3D11RuntimeSeams seams;
  seams.moduleName = "no_such_runtime.dll";
  SetD3D11RuntimeSeams(seams);
  RegisterD3D11RenderDevice();
  EXPECT_EQ(CreateRenderDevice(kRendererD3D11, false), nullptr);
  // Registration filled two process-wide tables, the creator and the swap-chain calls. TearDown
  // resets neither, so a test that registers must clear both itself or they stay in place for the
  // tests after it.
  SetRenderDeviceCreator(kRendererD3D11, nullptr);
  SetD3D11SwapChainCalls(D3D11SwapChainCalls{});
}

TEST_F(D3D11Bed, ThroughTheRealEntryTheRegisteredCreatorMakesTheDeviceAndTheDisplayCallsReachIt) {
  RegisterD3D11RenderDevice();
  test::RecordD3D11Calls(&script_);
  // device_ is assigned directly because MakeDevice would bypass the front end. TearDown then
  // still destroys the device if an assertion stops the test early.
  device_ = static_cast<D3D11RenderDevice*>(CreateRenderDevice(kRendererD3D11, false));
  ASSERT_NE(device_, nullptr);
  EXPECT_EQ(device_->GetRendererKind(), kRendererD3D11);
  EXPECT_EQ(GetLiveD3D11Device(), device_);
  // The capability record was filled before the device object existed: the
  // runtime's answers were asked before any of the device's own calls.
  EXPECT_EQ(GetGraphicsCapabilities().d3d11FeatureTier, 5);
  // Of these two kinds of call just three are expected: two timer queries, asked while the
  // capability record is filled, and then the vertex shader set to null when the new device resets
  // its state. Finding the shader call last proves the order.
  const std::vector<std::string> first = D3D11CallsAmong(script_.calls, {"CreateQuery", "VSSetShader"});
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], "CreateQuery");
  EXPECT_EQ(first[2], "VSSetShader(null)");
  // The display manager's calls, as its services make them.
  const D3D11SwapChainCalls& calls = GetD3D11SwapChainCalls();
  ASSERT_NE(calls.setUpSwapChain, nullptr);
  // The last element starts at 9 and the first at 0, so the expected 0 and 4 both have to be
  // written by the call.
  int32_t outs[4] = {0, 0, 0, 9};
  EXPECT_TRUE(calls.setUpSwapChain(Window(), 96, 64, 0, false, 1, 1, outs));
  EXPECT_EQ(outs[0], 4);
  EXPECT_EQ(outs[3], 0);
  // The table's functions take no device argument and act on the live one. The new width is read
  // from the swap chain itself, which shows that the call went all the way through.
  calls.resizeSwapChainBuffers(72, 40);
  EXPECT_EQ(test::DescribeSwapChain(GetD3D11RuntimeState().swapChain).width, 72u);
  device_->Destroy(true);
  device_ = nullptr;
  EXPECT_EQ(GetLiveD3D11Device(), nullptr);
  // The table is still registered after the device is gone. Its function must notice that there is
  // no live device and return false, since the reference taken above stays usable for the display
  // side.
  EXPECT_FALSE(calls.setUpSwapChain(Window(), 96, 64, 0, false, 1, 1, outs));
  SetRenderDeviceCreator(kRendererD3D11, nullptr);
  SetD3D11SwapChainCalls(D3D11SwapChainCalls{});
}

struct LevelCase {
  const char* name;
  uint32_t featureLevel;
  // Runs from 0 for level 9_1 to 5 for 11_0. The same number is expected in three places: the
  // runtime state, the capability record and the global feature-level setting.
  int32_t capabilityLevel;
  // True for the three level 9 cases. From 10_0 upwards the compiler library must not be loaded,
  // so its module and its entries are then expected to be null.
  bool compiler;
};
class D3D11FeatureLevels : public D3D11Bed, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(D3D11FeatureLevels, GiveTheirCapabilityLevelAndTheCompilerOnlyBelow10_0) {
  const LevelCase& c = GetParam();
  D3D11RuntimeSeams seams;
  // Points into the test's own parameter, which outlives the test body, so the seams hold a valid
  // pointer until TearDown puts the defaults back.
  seams.featureLevels = &c.featureLevel;
  seams.featureLevelCount = 1;
  SetD3D11RuntimeSeams(seams);
  // On a failure the last log line is the best hint at the reason. The check for an empty list is
  // needed because back() on an empty vector is undefined.
  ASSERT_NE(MakeDevice(), nullptr) << (gLines.empty() ? "" : gLines.back());
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  EXPECT_EQ(state.featureLevel, c.featureLevel);
  EXPECT_EQ(state.capabilityLevel, c.capabilityLevel);
  EXPECT_EQ(GetGraphicsCapabilities().d3d11FeatureTier, c.capabilityLevel);
  // This setting is global and outlives the device, which is why TearDown sets it back to 0.
  EXPECT_EQ(GetDirect3D11FeatureLevel(), c.capabilityLevel);
  EXPECT_EQ(state.compilerModule != nullptr, c.compiler);
  EXPECT_EQ(state.compilerEntries[d3d11::kCompilerCompileEntry] != nullptr, c.compiler);
  EXPECT_EQ(state.compilerEntries[d3d11::kCompilerStripEntry] != nullptr, c.compiler)
      << "Wine fact: d3dcompiler_47 exports D3DStripShader";
  EXPECT_EQ(state.compilerEntries[d3d11::kCompilerRequiredEntry] != nullptr, c.compiler);
}

INSTANTIATE_TEST_SUITE_P(Levels, D3D11FeatureLevels,
                         ::testing::Values(LevelCase{"Level11_0", d3d11::kFeatureLevel11_0, 5, false},
                                           LevelCase{"Level10_1", d3d11::kFeatureLevel10_1, 4, false},
                                           LevelCase{"Level10_0", d3d11::kFeatureLevel10_0, 3, false},
                                           LevelCase{"Level9_3", d3d11::kFeatureLevel9_3, 2, true},
                                           LevelCase{"Level9_2", d3d11::kFeatureLevel9_2, 1, true},
                                           LevelCase{"Level9_1", d3d11::kFeatureLevel9_1, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each value in the record is compared with an answer fetched independently of the device under
// test, so the test holds on whichever adapter the machine has. Only the values that follow from
// feature level 11_0 are written as plain numbers.
TEST_F(D3D11Bed, LiveTheDeviceTakes11_0AndFillsTheRecordFromTheSameAnswersAskedDirectly) {
  ASSERT_NE(MakeDevice(), nullptr);
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  EXPECT_EQ(state.featureLevel, d3d11::kFeatureLevel11_0);
  EXPECT_EQ(state.capabilityLevel, 5);
  EXPECT_EQ(state.compilerModule, nullptr);
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const test::AdapterFacts adapter = test::AskFirstAdapter();
  EXPECT_EQ(std::string(caps.rendererName.CStr()), adapter.description);
  EXPECT_EQ(caps.pciVendorId, static_cast<int32_t>(adapter.vendorId));
  EXPECT_EQ(std::string(caps.vendorName.CStr()), D3D11VendorName(adapter.vendorId));
  // Bytes to megabytes by shifting, before the conversion to float: 268435456 >> 20 gives 256. A
  // remainder below one megabyte is dropped, and the record must round in the same way for the two
  // to be equal.
  EXPECT_EQ(caps.videoMemoryMB, static_cast<float>(adapter.dedicatedMemory >> 20));
  uint32_t plain = 0, srgb = 0;
  test::AskMultisampleMasks(state.device, &plain, &srgb);
  // Our masks hold only the candidate counts.
  uint32_t candidates = 0;
  // An adapter may report sample counts outside the candidate list. Those bits are cleared from
  // the direct answer first, since the state keeps only the counts it would ever choose from.
  for (const int32_t count : d3d11::kSampleCountCandidates) candidates |= 1u << count;
  EXPECT_EQ(state.sampleMask, plain & candidates);
  EXPECT_EQ(state.srgbSampleMask, srgb & candidates);
  EXPECT_EQ(caps.hasTimerQueries, 1) << "Wine fact: both timestamp queries can be made";
  EXPECT_EQ(caps.maxTextureSize, 16384);
  EXPECT_EQ(caps.shaderLevel, 30);
  EXPECT_EQ(std::string(caps.versionDisplayText.CStr()), D3D11ApiVersionText(d3d11::kFeatureLevel11_0));
  // The five log lines, and the two timer queries asked.
  ASSERT_EQ(gLines.size(), 5u);
  EXPECT_NE(gLines[2].find(adapter.description), std::string::npos);
  EXPECT_EQ(D3D11CallsAmong(script_.calls, {"CreateQuery"}).size(), 2u);
}

// --- The swap chain on the bed's window ---

TEST_F(D3D11Bed, TheSwapChainIsMadeForTheWindowWithItsViewsAndNames) {
  // Checks one set-up from three sides: the values handed back, the calls that were made and the
  // objects that resulted. The window is 96 x 64 and not square, so a swap of width and height
  // shows up in every one of them.
  ASSERT_NE(MakeDevice(), nullptr);
  // Drops the calls of the device's creation, so the comparison below sees just those of the
  // set-up.
  script_.calls.clear();
  ASSERT_TRUE(MakeSwapChain(test::kBedWindowWidth, test::kBedWindowHeight, 1));
  EXPECT_EQ(outs_[0], 4);
  EXPECT_EQ(outs_[1], 4);
  EXPECT_EQ(outs_[2], 4);
  EXPECT_EQ(outs_[3], 0);
  EXPECT_EQ(device_->GetTargetWidth(), 96);
  EXPECT_EQ(device_->GetTargetHeight(), 64);
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  ASSERT_NE(state.swapChain, nullptr);
  const test::SwapChainFacts chain = test::DescribeSwapChain(state.swapChain);
  ASSERT_TRUE(chain.read);
  EXPECT_EQ(chain.width, 96u);
  EXPECT_EQ(chain.height, 64u);
  EXPECT_EQ(chain.format, d3d11::kFormatR8G8B8A8Unorm);
  EXPECT_EQ(chain.samples, 1u);
  EXPECT_EQ(chain.bufferCount, 1u);
  EXPECT_EQ(chain.flags, d3d11::kSwapChainAllowModeSwitch);
  EXPECT_TRUE(chain.windowed);
  EXPECT_EQ(chain.window, Window());
  char create[128];
  // The recorded text starts with width, height, format, sample count and the usage flags in hex.
  // The flags ask for both render target and shader input, because the back buffer gets a shader
  // view besides its target views.
  std::snprintf(create, sizeof(create), "CreateSwapChain(96,64,%u,1,%x,1,1,0,2)", d3d11::kFormatR8G8B8A8Unorm,
                d3d11::kUsageRenderTargetOutput | d3d11::kUsageShaderInput);
  EXPECT_EQ(D3D11CallsAmong(script_.calls, {"CreateSwapChain", "MakeWindowAssociation"}),
            (std::vector<std::string>{create, "MakeWindowAssociation(3)"}));
  // The back buffer: both views, the shader view, the depth surface.
  const D3D11TargetSurface& colour = device_->BackBufferColour();
  const D3D11TargetSurface& depth = device_->BackBufferDepth();
  // View 0 has the swap chain's own format and view 1 the other of the plain and sRGB pair. The
  // index therefore does not say which one converts: with the linear colour space, tested next,
  // the two formats change places.
  EXPECT_EQ(test::DescribeRenderTargetView(colour.targetViews[0]).format, d3d11::kFormatR8G8B8A8Unorm);
  EXPECT_EQ(test::DescribeRenderTargetView(colour.targetViews[1]).format, d3d11::kFormatR8G8B8A8UnormSrgb);
  EXPECT_EQ(test::DescribeShaderResourceView(colour.shaderView).format, d3d11::kFormatR8G8B8A8Unorm);
  const test::TextureFacts depthTexture = test::DescribeTexture2D(depth.texture);
  EXPECT_EQ(depthTexture.format, d3d11::kFormatD24UnormS8Uint);
  EXPECT_EQ(depthTexture.width, 96u);
  EXPECT_EQ(depthTexture.samples, 1u);
  EXPECT_EQ(depth.shaderView, nullptr);
  // With a plain swap chain and no sRGB writes, view 0 is the one to bind. The set-up leaves the
  // back buffer bound, so drawing can begin without a separate bind.
  EXPECT_EQ(device_->BoundColourView(), colour.targetViews[0]);
  EXPECT_EQ(device_->BoundDepthView(), depth.depthView);
  // Every object made has a debug name.
  for (void* object : {colour.texture, colour.targetViews[0], colour.targetViews[1], colour.shaderView, depth.texture,
                       depth.depthView})
    EXPECT_FALSE(test::D3D11DebugNameOf(object).empty());
  EXPECT_NE(test::D3D11DebugNameOf(colour.texture).find("96x64"), std::string::npos);
  EXPECT_FALSE(test::DxgiDebugNameOf(state.swapChain).empty());
}

TEST_F(D3D11Bed, TheLinearColourSpaceMakesAnSrgbSwapChainThatStillOffersThePlainView) {
  // Must come before the set-up, because the back buffer's format is chosen from this setting when
  // the swap chain is made.
  SetColorSpaceSetting(1);
  ASSERT_NE(MakeDevice(), nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  EXPECT_EQ(test::DescribeSwapChain(GetD3D11RuntimeState().swapChain).format, d3d11::kFormatR8G8B8A8UnormSrgb);
  const D3D11TargetSurface& colour = device_->BackBufferColour();
  EXPECT_TRUE(colour.srgbSurface);
  EXPECT_EQ(test::DescribeRenderTargetView(colour.targetViews[0]).format, d3d11::kFormatR8G8B8A8UnormSrgb);
  EXPECT_EQ(test::DescribeRenderTargetView(colour.targetViews[1]).format, d3d11::kFormatR8G8B8A8Unorm);
  // Without sRGB writes the plain view is bound, with them the sRGB one.
  EXPECT_EQ(device_->BoundColourView(), colour.targetViews[1]);
  device_->SetFramebufferSrgbConversion(true);
  const float black[4] = {0, 0, 0, 1};
  // A full viewport is needed for the Clear below to count as a clear of the whole target. The
  // bound view is looked at after that Clear, so the test does not demand that the sRGB setter
  // rebinds by itself.
  device_->SetViewport(0, 0, 96, 64);
  device_->Clear(1, black, 1.0f, 0);
  EXPECT_EQ(device_->BoundColourView(), colour.targetViews[0]);
}

// Follows one swap chain through three changes: a new size, then full screen, then a new sample
// count. The first two keep the object, while the sample count is fixed at creation and forces a
// new one.
TEST_F(D3D11Bed, ANewSizeReTargetsTheSameSwapChainAndAnotherCountMakesItAgain) {
  ASSERT_NE(MakeDevice(), nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  void* first = GetD3D11RuntimeState().swapChain;
  script_.calls.clear();
  ASSERT_TRUE(MakeSwapChain(80, 48, 1));
  // The same pointer proves that the swap chain was kept. The recorded list says so too, as it
  // would show a CreateSwapChain if one had been made.
  EXPECT_EQ(GetD3D11RuntimeState().swapChain, first);
  EXPECT_EQ(D3D11CallsAmong(script_.calls, {"CreateSwapChain", "ResizeTarget", "SetFullscreenState"}),
            (std::vector<std::string>{"ResizeTarget(80,48,60)", "SetFullscreenState(0)"}));
  // Full screen: the target once more with the refresh rate zeroed.
  script_.calls.clear();
  ASSERT_TRUE(MakeSwapChain(80, 48, 1, true));
  EXPECT_EQ(D3D11CallsAmong(script_.calls, {"ResizeTarget", "SetFullscreenState"}),
            (std::vector<std::string>{"ResizeTarget(80,48,60)", "SetFullscreenState(1)", "ResizeTarget(80,48,0)"}));
  // Another sample count: out of full screen, released, made again.
  script_.calls.clear();
  // Asks for windowed mode and four samples at once. DXGI does not allow a swap chain to be
  // released while it is in full screen, so the SetFullscreenState(0) has to come first. No
  // ResizeTarget is expected, because the new chain is created at the right size.
  ASSERT_TRUE(MakeSwapChain(80, 48, 4));
  const std::vector<std::string> calls =
      D3D11CallsAmong(script_.calls, {"CreateSwapChain", "SetFullscreenState", "ResizeTarget"});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "SetFullscreenState(0)");
  // Compares the 16 characters of the name and the opening bracket. The sample count is checked on
  // the real object a few lines below.
  EXPECT_EQ(calls[1].substr(0, 16), "CreateSwapChain(");
  // The old swap chain must be fully released. A view or texture still holding on to it would
  // leave two alive.
  EXPECT_EQ(script_.liveSwapChains, 1);
  EXPECT_EQ(test::DescribeSwapChain(GetD3D11RuntimeState().swapChain).samples, 4u);
  // Direct3D requires the colour and depth views that are bound together to have the same sample
  // count, so the depth texture has to be made again along with the swap chain.
  EXPECT_EQ(test::DescribeTexture2D(device_->BackBufferDepth().texture).samples, 4u);
  EXPECT_EQ(test::DescribeRenderTargetView(device_->BackBufferColour().targetViews[0]).dimension,
            6u);  // D3D11_RTV_DIMENSION_TEXTURE2DMS
}

struct SampleCase {
  const char* name;
  // The count the caller asks for. It is an upper limit and not a promise: the highest offered
  // count that does not exceed it is taken.
  int32_t requested;
  // When true, the recording wrapper answers the multisample questions from the mask instead of
  // passing them on to Wine. When false, the mask is not used and stays 0.
  bool scripted;
  uint32_t mask;
  uint32_t expected;
};
class D3D11SwapChainSamples : public D3D11Bed, public ::testing::WithParamInterface<SampleCase> {};
TEST_P(D3D11SwapChainSamples, AreLoweredToACountTheAdapterOffers) {
  const SampleCase& c = GetParam();
  // Has to be set before MakeDevice, since the masks are asked once, while the device is created,
  // and then kept in the runtime state.
  script_.scriptMultisample = c.scripted;
  script_.multisampleMask = c.mask;
  // Installed in every case, though only a request of -1 looks at it. The case that asks for 0 and
  // still gets 1 shows that 0 does not mean the quality level's count.
  SetD3D11QualityAntiAliasingHook([]() { return 8; });
  ASSERT_NE(MakeDevice(), nullptr);
  const bool made = MakeSwapChain(96, 64, c.requested);
  // The count asked of DXGI.
  const std::vector<std::string> created = D3D11CallsAmong(script_.calls, {"CreateSwapChain"});
  ASSERT_EQ(created.size(), 1u);
  char samples[32];
  // The sample count stands right before the hex usage flags in the recorded call, so searching
  // for the two together cannot match a width or a format by accident.
  std::snprintf(samples, sizeof(samples), ",%u,%x,", c.expected, d3d11::kUsageRenderTargetOutput | d3d11::kUsageShaderInput);
  EXPECT_NE(created[0].find(samples), std::string::npos) << created[0];
  if (c.scripted) {
    // Wine's adapter has no 2-sample swap chains: the scripted answer is
    // shown by the call alone.
    EXPECT_FALSE(made);
    return;
  }
  ASSERT_TRUE(made);
  EXPECT_EQ(test::DescribeSwapChain(GetD3D11RuntimeState().swapChain).samples, c.expected);
  EXPECT_EQ(GetD3D11RuntimeState().swapChainSamples, static_cast<int32_t>(c.expected));
}
// Wine offers 1 and 4 samples. Asking for 8 therefore gives 4, and asking for 3 gives 1, because 4
// is too many and 2 is not offered. With the scripted mask of 2 and 4 samples the same 3 gives 2.
// Asking for -1 takes 8 from the hook and then 4 from the adapter.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D11SwapChainSamples,
    ::testing::Values(SampleCase{"EightOnWineGivesFour", 8, false, 0, 4},
                      SampleCase{"ThreeOnWineGivesOne", 3, false, 0, 1},
                      SampleCase{"ThreeWithTwoScriptedGivesTwo", 3, true, (1u << 2) | (1u << 4), 2},
                      SampleCase{"MinusOneTakesTheQualityLevelsEight", -1, false, 0, 4},
                      SampleCase{"ZeroGivesOne", 0, false, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct SetUpFailureCase {
  const char* name;
  // Picks the step that fails: the creation of the swap chain itself when true, or the first view
  // on its back buffer when false. Both must look the same to the caller.
  bool swapChain;
};
class D3D11SwapChainFailures : public D3D11Bed, public ::testing::WithParamInterface<SetUpFailureCase> {};
TEST_P(D3D11SwapChainFailures, AreReportedAsAFailedSetUp) {
  // The failure is queued after the device exists, so it is used up by the set-up and not by
  // anything done during creation.
  ASSERT_NE(MakeDevice(), nullptr);
  if (GetParam().swapChain)
    script_.createSwapChainResults.push_back(static_cast<int32_t>(0x887A0001u));  // DXGI_ERROR_INVALID_CALL
  else
    script_.createRenderTargetViewResults.push_back(static_cast<int32_t>(0x80070057u));  // E_INVALIDARG
  // The device's creation has logged lines of its own, which would spoil the count below.
  gLines.clear();
  EXPECT_FALSE(MakeSwapChain(96, 64, 1));
  // The outputs are written even though the set-up fails, and the caller may read them. The 9 that
  // MakeSwapChain put there must be gone.
  EXPECT_EQ(outs_[0], 4);
  EXPECT_EQ(outs_[3], 0);
  EXPECT_GE(gLines.size(), 1u);
  EXPECT_LE(gLines.size(), 2u);
  // A set-up that got as far as the swap chain but not its view must not leave a half-made back
  // buffer bound.
  EXPECT_EQ(device_->BoundColourView(), nullptr);
  // Presenting after a failed set-up does nothing harmful.
  device_->PresentFrame();
}
INSTANTIATE_TEST_SUITE_P(Cases, D3D11SwapChainFailures,
                         ::testing::Values(SetUpFailureCase{"SwapChain", true}, SetUpFailureCase{"BackBufferView", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(D3D11Bed, ResizingTheBuffersMakesTheViewsAgainAtTheNewSize) {
  ASSERT_NE(MakeDevice(), nullptr);
  // Called before there is a swap chain on purpose, as a resize can arrive that early.
  device_->ResizeSwapChainBuffers(50, 40);  // no swap chain: nothing
  EXPECT_TRUE(D3D11CallsAmong(script_.calls, {"ResizeBuffers"}).empty());
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  script_.calls.clear();
  device_->ResizeSwapChainBuffers(50, 40);
  char resize[64];
  // Buffer count, width, height, format and flags. DXGI refuses ResizeBuffers while anything still
  // refers to the back buffer, so the device has to let go of its texture and views first and
  // fetch them again afterwards, which the new sizes below confirm.
  std::snprintf(resize, sizeof(resize), "ResizeBuffers(1,50,40,%u,2)", d3d11::kFormatR8G8B8A8Unorm);
  EXPECT_EQ(D3D11CallsAmong(script_.calls, {"ResizeBuffers"}), (std::vector<std::string>{resize}));
  EXPECT_EQ(test::DescribeTexture2D(device_->BackBufferColour().texture).width, 50u);
  EXPECT_EQ(test::DescribeTexture2D(device_->BackBufferDepth().texture).height, 40u);
  EXPECT_EQ(device_->GetTargetWidth(), 50);
}

TEST_F(D3D11Bed, PresentingUsesTheStoredIntervalAndNothingWithoutASwapChain) {
  ASSERT_NE(MakeDevice(), nullptr);
  device_->PresentFrame();
  EXPECT_TRUE(D3D11CallsAmong(script_.calls, {"Present"}).empty());
  // The last argument is the interval, here 2 and not the default 1, so the recorded Present shows
  // that the value was stored at set-up and not just assumed.
  ASSERT_TRUE(MakeSwapChain(96, 64, 1, false, 2));
  device_->PresentFrame();
  EXPECT_EQ(D3D11CallsAmong(script_.calls, {"Present"}), (std::vector<std::string>{"Present(2,0)"}));
}

// --- Clears: the pixels of the whole back buffer through our own read-back ---

TEST_F(D3D11Bed, AFullViewportClearLeavesItsColourInEveryPixelOfTheNonSquareBackBuffer) {
  ASSERT_NE(MakeDevice(), nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  device_->SetViewport(0, 0, 96, 64);
  script_.calls.clear();
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  device_->BeginFrame();
  // Bit 1 asks for colour, and bits 2 and 4 ask for depth and stencil. The last two are joined
  // into one ClearDepthStencilView whose flags are 3, Direct3D's depth and stencil bits together.
  device_->Clear(1 | 2 | 4, colour, 0.5f, 7);
  device_->EndFrame();
  EXPECT_EQ(D3D11CallsAmong(script_.calls, {"ClearRenderTargetView", "ClearDepthStencilView"}),
            (std::vector<std::string>{"ClearRenderTargetView(0.25,0.5,0.75,1)", "ClearDepthStencilView(3,0.5,7)"}));
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  const test::TexturePixels pixels =
      test::ReadTexture2D(state.device, state.context, device_->BackBufferColour().texture);
  ASSERT_TRUE(pixels.read);
  ASSERT_EQ(pixels.width, 96u);
  ASSERT_EQ(pixels.height, 64u);
  // R8G8B8A8: bytes r, g, b, a; 0.25 x 255 = 63.75 rounds to 64.
  const uint32_t expected = 64u | 128u << 8 | 191u << 16 | 255u << 24;
  // Counts the differing pixels instead of checking each with its own EXPECT, so a wrong clear
  // gives one message and not 6144 of them. The first pixel is printed as a sample.
  size_t wrong = 0;
  for (const uint32_t pixel : pixels.pixels) wrong += pixel != expected ? 1 : 0;
  EXPECT_EQ(wrong, 0u) << std::hex << pixels.pixels[0];
  device_->PresentFrame();
}

TEST_F(D3D11Bed, ALinearClearReadThroughThePlainViewIsItsSrgbEncoding) {
  SetColorSpaceSetting(1);
  ASSERT_NE(MakeDevice(), nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  device_->SetViewport(0, 0, 96, 64);
  // Selects the sRGB view, so Direct3D encodes the linear clear colour while writing it. The bytes
  // are then read back as stored, without being decoded.
  device_->SetFramebufferSrgbConversion(true);
  const float colour[4] = {0.2f, 0.5f, 0.8f, 1.0f};
  device_->Clear(1, colour, 1.0f, 0);
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  const test::TexturePixels pixels =
      test::ReadTexture2D(state.device, state.context, device_->BackBufferColour().texture);
  ASSERT_TRUE(pixels.read);
  // The standard sRGB curve, linear near black and a power above it. For 0.2 it gives about
  // 0.4845, which is 124 in bytes, whereas an unconverted write would have left 51. The checks
  // allow a difference of 1 for the rounding of the driver.
  auto encode = [](float linear) {
    const float s = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return static_cast<int32_t>(std::lround(s * 255.0f));
  };
  // The pixel at x = 20, y = 10. A row is 96 pixels long, so its index is 10 x 96 + 20 = 980.
  const uint32_t pixel = pixels.pixels[10 * 96 + 20];
  EXPECT_NEAR(static_cast<int32_t>(pixel & 0xFF), encode(0.2f), 1);
  EXPECT_NEAR(static_cast<int32_t>((pixel >> 8) & 0xFF), encode(0.5f), 1);
  EXPECT_NEAR(static_cast<int32_t>((pixel >> 16) & 0xFF), encode(0.8f), 1);
}

TEST_F(D3D11Bed, APartialViewportClearMakesNoApiClear) {
  ASSERT_NE(MakeDevice(), nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  // Direct3D 11's clear calls ignore the viewport and fill the whole view. Used here, they would
  // also wipe the pixels outside the 40 x 20 box at (8, 8), so neither of them may appear in the
  // script.
  device_->SetViewport(8, 8, 40, 20);
  script_.calls.clear();
  const float colour[4] = {1, 0, 0, 1};
  device_->Clear(1, colour, 1.0f, 0);
  EXPECT_TRUE(D3D11CallsAmong(script_.calls, {"ClearRenderTargetView", "ClearDepthStencilView"}).empty());
}

// --- Destruction and the dynamic-state reset ---

std::vector<std::string> gPluginEvents;
// Records whether a device pointer came along and not its value, which differs from run to run, so
// that the test can compare the text exactly.
void RecordPluginEvent(void* device, int32_t kind, int32_t event) {
  char text[64];
  std::snprintf(text, sizeof(text), "%s %d %d", device != nullptr ? "device" : "null", kind, event);
  gPluginEvents.push_back(text);
}

// First makes one object of each kind of state, so that destruction has something to release
// besides the swap chain. In Direct3D 11 each such object holds a reference to the device, and one
// that was forgotten would show in the counts at the end.
TEST_F(D3D11Bed, DestructionTellsThePlugInsFirstAndReleasesEveryObject) {
  ASSERT_NE(MakeDevice(), nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  const BlendStateDesc blend{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd, 15, 0, 0};
  device_->SetBlendState(device_->CreateBlendState(&blend), 0.0f);
  const RasterStateDesc raster{2, 0.0f, 0.0f};
  device_->SetRasterState(device_->CreateRasterState(&raster));
  device_->ApplyRasterizerState();
  device_->ApplyDepthStencilState();
  gPluginEvents.clear();
  // Installed after the creation, so the list holds just the event sent by Destroy.
  SetPluginDeviceEventHook(&RecordPluginEvent);
  void* apiDevice = device_->GetApiDeviceHandle();
  EXPECT_EQ(apiDevice, GetD3D11RuntimeState().device);
  script_.calls.clear();
  device_->Destroy(true);
  // Destroyed by the test itself, so TearDown must find null here.
  device_ = nullptr;
  // TearDown does not reset this hook, so it has to be removed here.
  SetPluginDeviceEventHook(nullptr);
  EXPECT_EQ(gPluginEvents, (std::vector<std::string>{"device 2 1"}));
  // The swap chain leaves full screen before it goes; the context is
  // cleared and flushed.
  const std::vector<std::string> order =
      D3D11CallsAmong(script_.calls, {"SetFullscreenState", "ClearState", "Flush"});
  EXPECT_EQ(order, (std::vector<std::string>{"SetFullscreenState(0)", "ClearState", "Flush"}));
  EXPECT_EQ(script_.swapChainReferences, 0);
  EXPECT_EQ(script_.contextReferences, 0);
  EXPECT_EQ(script_.deviceReferences, 0);
  EXPECT_EQ(script_.factoryReferences, 0);
  EXPECT_EQ(script_.liveSwapChains, 0);
  EXPECT_EQ(script_.deviceLeft, 0) << "the device's last release leaves no reference";
  // Destroying the device with true also unloads the runtime: the module handle is null without a
  // call to ShutdownD3D11Runtime from the test.
  EXPECT_EQ(GetD3D11RuntimeState().module, nullptr);
  EXPECT_EQ(GetD3D11RuntimeState().device, nullptr);
}

// Applies a rasterizer and a depth-stencil object first, so that there is something to forget.
// Afterwards the device must assume nothing about what the context holds and send everything again
// when it is next needed.
TEST_F(D3D11Bed, ForgettingTheStateSetsTheFiveStagesToNullAndForgetsEveryAppliedObject) {
  ASSERT_NE(MakeDevice(), nullptr);
  const RasterStateDesc raster{2, 0.0f, 0.0f};
  device_->SetRasterState(device_->CreateRasterState(&raster));
  device_->ApplyRasterizerState();
  device_->ApplyDepthStencilState();
  ASSERT_NE(device_->AppliedRasterizer(), nullptr);
  script_.calls.clear();
  device_->ForgetCachedState();
  // Compares the whole list of calls and not a selection, so any extra call made by the reset
  // would fail the test.
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"VSSetShader(null)", "PSSetShader(null)", "GSSetShader(null)",
                                                     "HSSetShader(null)", "DSSetShader(null)"}));
  EXPECT_EQ(device_->AppliedRasterizer(), nullptr);
  EXPECT_EQ(device_->AppliedDepthStencil(), nullptr);
  // A marker value and not 0, because 0 is a reference a caller can really ask for and must be
  // seen as different from nothing applied yet.
  EXPECT_EQ(device_->AppliedStencilReference(), kD3D11UnsetStencilReference);
  EXPECT_TRUE(device_->RasterizerDirty());
  EXPECT_TRUE(device_->DepthStencilDirty());
  // Visits every stage and slot, since one stale entry is enough to make a later SetTexture skip a
  // call that is needed. An id of -1 means that nothing is bound.
  for (int32_t stage = 0; stage < kD3D11ShaderStages; ++stage)
    for (int32_t slot = 0; slot < kD3D11StageSlots; ++slot) {
      EXPECT_EQ(device_->BoundTextureId(stage, slot), -1);
      EXPECT_EQ(device_->BoundSamplerTextureId(stage, slot), -1);
    }
  // All three low bits are set, so every transform the device tracks is due to be sent again.
  EXPECT_EQ(device_->TransformDirtyBits(), 7u);
  // The handles are forgotten too; once set again, the next application
  // sends everything again (from the objects already built).
  device_->SetRasterState(device_->CreateRasterState(&raster));
  script_.calls.clear();
  device_->ApplyRasterizerState();
  device_->ApplyDepthStencilState();
  // CreateRasterizerState is in the filter so that its absence can be seen: forgetting clears what
  // is applied but keeps the objects that were built, so an equal description finds its old
  // object.
  EXPECT_EQ(D3D11CallsAmong(script_.calls, {"RSSetState", "OMSetDepthStencilState", "CreateRasterizerState"}),
            (std::vector<std::string>{"RSSetState(object)", "OMSetDepthStencilState(object,0)"}));
}

// --- Render states ---

TEST_F(D3D11Bed, EqualBlendDescriptionsGiveOneHandleAndOneObjectWhoseFieldsReadBack) {
  ASSERT_NE(MakeDevice(), nullptr);
  script_.calls.clear();
  // Every field differs from the opaque description used in the next test, so a field that was
  // dropped on the way to Direct3D would show in the read-back. The last two values are the alpha
  // test's comparison and alpha to coverage.
  BlendStateDesc desc{kBlendSourceAlpha, kBlendOneMinusSourceAlpha, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpMax,
                      kColorWriteRed | kColorWriteAlpha, kCompareGreater, 1};
  const BlendStateHandle first = device_->CreateBlendState(&desc);
  const BlendStateHandle second = device_->CreateBlendState(&desc);
  EXPECT_EQ(first, second);
  // The second creation is answered from the cache. A handle can therefore be compared as a
  // pointer to tell whether two descriptions are equal, and SetBlendState uses that to skip calls.
  EXPECT_EQ(D3D11CallsAmong(script_.calls, {"CreateBlendState"}).size(), 1u);
  device_->SetBlendState(first, 0.25f);
  // Reads what is bound on the context and not what the device remembers, so a SetBlendState that
  // updated only its own records would fail.
  const test::BoundStates bound = test::ReadBoundStates(GetD3D11RuntimeState().context);
  const test::BlendFacts facts = test::DescribeBlendState(bound.blend);
  ASSERT_TRUE(facts.read);
  EXPECT_TRUE(facts.alphaToCoverage);
  EXPECT_TRUE(facts.independent);
  EXPECT_TRUE(facts.enable);
  EXPECT_EQ(facts.source, d3d11::kBlendSourceAlpha);
  EXPECT_EQ(facts.destination, d3d11::kBlendInverseSourceAlpha);
  EXPECT_EQ(facts.sourceAlpha, d3d11::kBlendOne);
  EXPECT_EQ(facts.destinationAlpha, d3d11::kBlendZero);
  EXPECT_EQ(facts.opAlpha, d3d11::kBlendOpMax);
  EXPECT_EQ(facts.writeMask, 9u);  // red 1, alpha 8
  EXPECT_TRUE(facts.othersZero);
  EXPECT_FALSE(test::D3D11DebugNameOf(bound.blend).empty());
  // Direct3D 11 has no alpha test in its blend state, so the device keeps the function and the
  // reference itself. The reference is repeated in all four components of a vector.
  EXPECT_EQ(device_->AlphaTestFunction(), kCompareGreater);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(device_->AlphaReference()[i], 0.25f);
}

TEST_F(D3D11Bed, TheBlendStateIsSetOnlyOnAChangeOfHandleButItsAlphaTestAlways) {
  ASSERT_NE(MakeDevice(), nullptr);
  const BlendStateDesc opaque{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd, 15, 0, 0};
  BlendStateDesc tested = opaque;
  // The one difference between the two descriptions. It is no part of a Direct3D blend object, yet
  // it belongs to the cache key, so the handles must differ.
  tested.alphaTestCompare = kCompareLess;
  const BlendStateHandle a = device_->CreateBlendState(&opaque);
  const BlendStateHandle b = device_->CreateBlendState(&tested);
  EXPECT_NE(a, b);
  script_.calls.clear();
  // Four sets, two calls. The first set of a and the first set of b change the handle and reach
  // the context. The repeats change just the alpha reference, which must still be taken over, so
  // 0.4 is what remains at the end.
  device_->SetBlendState(a, 0.1f);
  device_->SetBlendState(a, 0.2f);
  device_->SetBlendState(b, 0.3f);
  device_->SetBlendState(b, 0.4f);
  EXPECT_EQ(D3D11CallsAmong(script_.calls, {"OMSetBlendState"}),
            (std::vector<std::string>{"OMSetBlendState(object,ffffffff)", "OMSetBlendState(object,ffffffff)"}));
  EXPECT_EQ(device_->AlphaTestFunction(), kCompareLess);
  EXPECT_EQ(device_->AlphaReference()[3], 0.4f);
  const test::BlendFacts facts = test::DescribeBlendState(test::ReadBoundStates(GetD3D11RuntimeState().context).blend);
  EXPECT_FALSE(facts.enable) << "one/zero with equal alpha factors blends nothing";
  EXPECT_FALSE(facts.independent);
}

// Depth and stencil are two descriptions to the caller but one object in Direct3D. The device
// keeps both handles and builds or finds the object for the pair when it is applied.
TEST_F(D3D11Bed, DepthStencilObjectsAreKeyedByTheCurrentDescriptionsAndAppliedOnlyOnAChange) {
  ASSERT_NE(MakeDevice(), nullptr);
  DepthStateDesc depth{};
  // Writing is off while the comparison stays on. The object must therefore keep its depth test
  // enabled with a write mask of 0, since switching the test off would also lose the comparison.
  depth.depthWrite = 0;
  depth.compareFunction = kCompareLessEqual;
  StencilStateDesc stencil{};
  stencil.enabled = 1;
  stencil.readMask = 0x0F;
  stencil.writeMask = 0xF0;
  // The comparison comes first, then the operation for a failed stencil test, and the operation
  // for a pass stands last. Front and back are given different values, so mixing up the two faces
  // is noticed.
  stencil.front = StencilFaceDesc{kCompareEqual, kStencilReplace, kStencilKeep, kStencilIncrementWrap};
  stencil.back = StencilFaceDesc{kCompareNever, kStencilZero, kStencilZero, kStencilZero};
  const DepthStateHandle d = device_->CreateDepthState(&depth);
  EXPECT_EQ(d, device_->CreateDepthState(&depth));
  const StencilStateHandle s = device_->CreateStencilState(&stencil);
  script_.calls.clear();
  device_->SetDepthState(d);
  device_->SetStencilState(s, 5);
  // The first application builds the object and sends it with reference 5, and the second changes
  // nothing and makes no call. Reference 6 then sends the same object again without building one,
  // because the reference is an argument of the call and no part of the object.
  device_->ApplyDepthStencilState();
  device_->ApplyDepthStencilState();
  device_->SetStencilState(s, 6);
  device_->ApplyDepthStencilState();
  EXPECT_EQ(D3D11CallsAmong(script_.calls, {"CreateDepthStencilState", "OMSetDepthStencilState"}),
            (std::vector<std::string>{"CreateDepthStencilState", "OMSetDepthStencilState(object,5)",
                                      "OMSetDepthStencilState(object,6)"}));
  EXPECT_EQ(device_->DepthStencilObjectCount(), 1u);
  const test::BoundStates bound = test::ReadBoundStates(GetD3D11RuntimeState().context);
  EXPECT_EQ(bound.stencilReference, 6u);
  const test::DepthStencilFacts facts = test::DescribeDepthStencilState(bound.depthStencil);
  ASSERT_TRUE(facts.read);
  EXPECT_TRUE(facts.depthEnable);
  EXPECT_EQ(facts.writeMask, 0u);
  EXPECT_EQ(facts.function, d3d11::kComparisonLessEqual);
  EXPECT_TRUE(facts.stencilEnable);
  EXPECT_EQ(facts.readMask, 0x0Fu);
  EXPECT_EQ(facts.stencilWriteMask, 0xF0u);
  EXPECT_EQ(facts.frontFail, d3d11::kStencilOpReplace);
  // Direct3D's plain increment is the one that wraps around, as the saturating form has a name of
  // its own. A wrapping increment must map to it.
  EXPECT_EQ(facts.frontPass, d3d11::kStencilOpIncrement);
  EXPECT_EQ(facts.frontFunction, d3d11::kComparisonEqual);
  EXPECT_EQ(facts.backFunction, d3d11::kComparisonNever);
  // Back to no stencil description: another object.
  device_->SetStencilState(nullptr, 0);
  device_->ApplyDepthStencilState();
  EXPECT_EQ(device_->DepthStencilObjectCount(), 2u);
}

TEST_F(D3D11Bed, RasterizerObjectsAreBuiltOnFirstUseAndWireframeTwiceReusesTheFirst) {
  ASSERT_NE(MakeDevice(), nullptr);
  // Cull mode, constant bias and slope bias. Direct3D 11 takes the constant bias as an integer, so
  // 4.0 must arrive as 4, while the slope stays a float and keeps its 1.5.
  const RasterStateDesc raster{2, 4.0f, 1.5f};
  device_->SetRasterState(device_->CreateRasterState(&raster));
  script_.calls.clear();
  device_->ApplyRasterizerState();
  const void* solid = device_->AppliedRasterizer();
  device_->ApplyRasterizerState();  // nothing changed: no call
  // Wireframe is a device flag and not a field of the description, yet it is part of the key of
  // the rasterizer object. Switching it on builds a second object. Switching it off finds the
  // first again, so five calls are expected, of which two are creations.
  device_->SetLineFillMode(true);
  device_->ApplyRasterizerState();
  const void* wire = device_->AppliedRasterizer();
  device_->SetLineFillMode(false);
  device_->ApplyRasterizerState();
  EXPECT_EQ(device_->AppliedRasterizer(), solid);
  EXPECT_NE(wire, solid);
  EXPECT_EQ(device_->RasterizerObjectCount(), 2u);
  EXPECT_EQ(D3D11CallsAmong(script_.calls, {"CreateRasterizerState", "RSSetState"}),
            (std::vector<std::string>{"CreateRasterizerState", "RSSetState(object)", "CreateRasterizerState",
                                      "RSSetState(object)", "RSSetState(object)"}));
  // The accessor hands out a pointer to const, while the describing helper takes a plain pointer,
  // so the const is cast away for the query.
  const test::RasterFacts facts = test::DescribeRasterizerState(const_cast<void*>(solid));
  ASSERT_TRUE(facts.read);
  EXPECT_EQ(facts.fill, d3d11::kFillSolid);
  EXPECT_EQ(facts.cull, d3d11::kCullBack);
  EXPECT_FALSE(facts.frontCounterClockwise);
  EXPECT_EQ(facts.depthBias, 4);
  EXPECT_EQ(facts.slope, 1.5f);
  EXPECT_TRUE(facts.depthClip);
  EXPECT_TRUE(facts.multisample);
  EXPECT_FALSE(facts.scissor);
  EXPECT_EQ(test::DescribeRasterizerState(const_cast<void*>(wire)).fill, d3d11::kFillWireframe);
  EXPECT_FALSE(test::D3D11DebugNameOf(const_cast<void*>(solid)).empty());
}

struct WindingCase {
  const char* name;
  int32_t cull;
  // Three independent reasons for triangles to appear with the opposite winding: a projection
  // flipped in Y, a mirroring transform and an explicit request.
  bool flipped, mirrored, reverse;
  bool counterClockwise;
};
class D3D11LiveWinding : public D3D11Bed, public ::testing::WithParamInterface<WindingCase> {};
// Sets the flags after the raster state and applies once. The winding has to be worked out from
// all of them when the object is built, so the order in which the setters run must not matter.
TEST_P(D3D11LiveWinding, TheRasterizerObjectWindsAsTheFlagsSay) {
  const WindingCase& c = GetParam();
  ASSERT_NE(MakeDevice(), nullptr);
  const RasterStateDesc raster{c.cull, 0.0f, 0.0f};
  device_->SetRasterState(device_->CreateRasterState(&raster));
  device_->SetFlipProjectionY(c.flipped);
  device_->SetNormalizationMode(0, c.mirrored);
  device_->SetReverseWinding(c.reverse);
  device_->ApplyRasterizerState();
  const test::RasterFacts facts = test::DescribeRasterizerState(const_cast<void*>(device_->AppliedRasterizer()));
  ASSERT_TRUE(facts.read);
  EXPECT_EQ(facts.frontCounterClockwise, c.counterClockwise);
}
// Each flag turns the winding round once, so two cancel and three act like one: flipped and
// reversed together give clockwise fronts, and all three give counter-clockwise. With culling off
// the flags have no effect, as the first case shows.
INSTANTIATE_TEST_SUITE_P(Cases, D3D11LiveWinding,
                         ::testing::Values(WindingCase{"CullOffFlipped", 0, true, false, false, false},
                                           WindingCase{"BackFlippedAndReversed", 2, true, false, true, false},
                                           WindingCase{"BackFlipped", 2, true, false, false, true},
                                           WindingCase{"BackReversed", 2, false, false, true, true},
                                           WindingCase{"BackMirrored", 2, false, true, false, true},
                                           WindingCase{"FrontAllThree", 1, true, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CreationFailureCase {
  const char* name;
  // True makes the rasterizer's creation fail, false that of the depth-stencil object. The other
  // one is made normally, which shows that one failure does not disturb its neighbour.
  bool raster;
};
class D3D11StateCreationFailures : public D3D11Bed, public ::testing::WithParamInterface<CreationFailureCase> {};
TEST_P(D3D11StateCreationFailures, LeaveANullObjectThatAppliesTheDefault) {
  ASSERT_NE(MakeDevice(), nullptr);
  const int32_t failure = static_cast<int32_t>(0x80070057u);
  // Queued after the device was made, so the failure meets the object that is built by the first
  // Apply below.
  if (GetParam().raster)
    script_.createRasterizerStateResults.push_back(failure);
  else
    script_.createDepthStencilStateResults.push_back(failure);
  const RasterStateDesc raster{2, 0.0f, 0.0f};
  device_->SetRasterState(device_->CreateRasterState(&raster));
  script_.calls.clear();
  device_->ApplyRasterizerState();
  device_->ApplyDepthStencilState();
  const std::vector<std::string> applied = D3D11CallsAmong(script_.calls, {"RSSetState", "OMSetDepthStencilState"});
  ASSERT_EQ(applied.size(), 2u);
  // Null is a valid argument for both calls and selects Direct3D's default state. A failed
  // creation thus leaves the context in a known state, not with whatever was bound before.
  EXPECT_EQ(applied[0], GetParam().raster ? "RSSetState(null)" : "RSSetState(object)");
  EXPECT_EQ(applied[1], GetParam().raster ? "OMSetDepthStencilState(object,0)" : "OMSetDepthStencilState(null,0)");
  const test::BoundStates bound = test::ReadBoundStates(GetD3D11RuntimeState().context);
  EXPECT_EQ(GetParam().raster ? bound.rasterizer : bound.depthStencil, nullptr);
}
INSTANTIATE_TEST_SUITE_P(Cases, D3D11StateCreationFailures,
                         ::testing::Values(CreationFailureCase{"Rasterizer", true},
                                           CreationFailureCase{"DepthStencil", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(D3D11Bed, ViewportAndScissorReachTheContextAndTheScissorFlagRebuildsTheRasterizer) {
  ASSERT_NE(MakeDevice(), nullptr);
  const RasterStateDesc raster{0, 0.0f, 0.0f};
  device_->SetRasterState(device_->CreateRasterState(&raster));
  // Applied once before the scissor is touched, so the dirty flag seen below comes from the
  // scissor alone.
  device_->ApplyRasterizerState();
  script_.calls.clear();
  device_->SetViewport(4, 6, 50, 30);
  device_->SetScissorRect(10, 12, 20, 8);
  EXPECT_TRUE(device_->IsScissorEnabled());
  EXPECT_TRUE(device_->RasterizerDirty());
  device_->ApplyRasterizerState();
  // In Direct3D 11 the rectangle alone has no effect: the scissor test is switched on by a field
  // of the rasterizer object, so enabling it needs another object.
  EXPECT_EQ(test::DescribeRasterizerState(const_cast<void*>(device_->AppliedRasterizer())).scissor, true);
  device_->DisableScissor();
  EXPECT_FALSE(device_->IsScissorEnabled());
  int32_t viewport[4], scissor[4];
  device_->GetViewport(viewport);
  // Read after the scissor was disabled, and still the same rectangle: disabling clears the flag
  // but not the stored values.
  device_->GetScissorRect(scissor);
  EXPECT_EQ(std::vector<int32_t>(viewport, viewport + 4), (std::vector<int32_t>{4, 6, 50, 30}));
  EXPECT_EQ(std::vector<int32_t>(scissor, scissor + 4), (std::vector<int32_t>{10, 12, 20, 8}));
  // The device takes x, y, width and height, while a Direct3D rectangle holds left, top, right and
  // bottom, so (10, 12, 20, 8) becomes (10, 12, 30, 20). The viewport keeps its width and height
  // and gains the depth range 0 to 1.
  EXPECT_EQ(D3D11CallsAmong(script_.calls, {"RSSetViewports", "RSSetScissorRects"}),
            (std::vector<std::string>{"RSSetViewports(4,6,50,30,0,1)", "RSSetScissorRects(10,12,30,20)"}));
}

TEST_F(D3D11Bed, FlippingTheProjectionNegatesTheConvertedProjectionsSecondRow) {
  ASSERT_NE(MakeDevice(), nullptr);
  // An off-centre perspective projection (column-major), with a Y term in
  // its third column.
  const float projection[16] = {1.5f, 0, 0, 0, 0, 2.0f, 0, 0, 0.1f, 0.3f, -1.02f, -1, 0, 0.2f, -0.2f, 0};
  device_->SetProjectionMatrix(projection);
  device_->SetFlipProjectionY(true);
  float expected[16];
  std::memcpy(expected, projection, sizeof(expected));
  // Converts in place, hence the copy. The expected values come from the same conversion function,
  // so this test shows that the device uses it with the right flag and not that the function
  // itself is right.
  ConvertProjectionForDevice(expected, false, true);
  for (int32_t i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(device_->DeviceProjection()[i], expected[i]) << "element " << i;
  EXPECT_TRUE(device_->GetFlipProjectionY());
  EXPECT_TRUE(device_->RasterizerDirty());
  // A later projection is converted with the flag.
  device_->SetProjectionMatrix(projection);
  for (int32_t i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(device_->DeviceProjection()[i], expected[i]) << "element " << i;
  device_->SetFlipProjectionY(false);
  std::memcpy(expected, projection, sizeof(expected));
  ConvertProjectionForDevice(expected, false, false);
  for (int32_t i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(device_->DeviceProjection()[i], expected[i]) << "element " << i;
}

TEST_F(D3D11Bed, EachGroupOfOperationsNotAvailableYetReportsOnce) {
  ASSERT_NE(MakeDevice(), nullptr);
  // One bit for each group, set when that group reports for the first time. A new device must
  // start with none.
  EXPECT_EQ(device_->ReportedPendingGroups(), 0u);
  // Render-texture format 8 has no surface formats yet.
  TargetSurfaceHandle unbuilt = nullptr;
  EXPECT_EQ(device_->CreateColorTargetSurface(&unbuilt, 1, 16, 16, 1, 8, 2, 0), nullptr);
  // A second refusal of the same group, which must leave the mask as it was. The third one, at the
  // end of the test, differs in an argument and also has to leave the handle null.
  EXPECT_EQ(device_->CreateColorTargetSurface(&unbuilt, 1, 16, 16, 1, 8, 4, 0), nullptr);
  EXPECT_EQ(device_->ReportedPendingGroups(), 1u << static_cast<uint32_t>(D3D11PendingGroup::kRenderSurfaces));
  // The dynamic vertex buffer exists; an indirect draw from a buffer
  // handle without an entry does nothing and reports no group.
  EXPECT_NE(device_->GetDynamicVertexBuffer(), nullptr);
  EXPECT_EQ(device_->ReportedPendingGroups(), 1u << static_cast<uint32_t>(D3D11PendingGroup::kRenderSurfaces));
  device_->DrawWithoutVertexDataIndirect(0, 0, 0);
  EXPECT_EQ(device_->ReportedPendingGroups(), 1u << static_cast<uint32_t>(D3D11PendingGroup::kRenderSurfaces));
  TargetSurfaceHandle surface = nullptr;
  EXPECT_EQ(device_->CreateColorTargetSurface(&surface, 1, 16, 16, 1, 8, 3, 0), nullptr);
  EXPECT_EQ(surface, nullptr);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_device_tests

// --- Textures and samplers ---

namespace orrery::gfx_test::d3d11_device_tests {
namespace {

// Repeatable test bytes. Multiplying by the odd number 37 gives 256 different values in a row, and
// the shifted term moves them on by one every 32 bytes, so neighbouring rows and blocks do not
// look alike. With seed 3 the first two bytes are 33 and 70.
std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>((i * 37 + seed * 11 + (i >> 5)) & 0xFF);
  return data;
}

// Bytes of a whole mip chain without padding between the levels. Each side is halved and held at
// 1, as Direct3D does: 8 x 8 in RGBA 32 with four levels is 256 + 64 + 16 + 4 = 340 bytes.
size_t ChainBytes(int32_t width, int32_t height, int32_t format, int32_t levels) {
  size_t total = 0;
  for (int32_t i = 0; i < levels; ++i) {
    total += static_cast<size_t>(ComputeImageByteSize(width, height, format));
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
  }
  return total;
}

// Reads the API texture the device holds under this id, and so sees what was really uploaded and
// not what the device has recorded about it.
test::TexturePixels ReadTexture(D3D11RenderDevice& device, int32_t id) {
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  return test::ReadTexture2D(state.device, state.context, device.GetApiTextureHandle(id));
}

struct ConversionCase {
  const char* name;
  int32_t format;
  int32_t bytesPerPixel;
  // The texel Direct3D should hold (bytes r, g, b, a) for source bytes p.
  uint32_t (*expected)(const uint8_t* p);
};
class D3D11TextureTexels : public D3D11Bed, public ::testing::WithParamInterface<ConversionCase> {};
TEST_P(D3D11TextureTexels, EqualTheSourceConvertedHere) {
  const ConversionCase& c = GetParam();
  ASSERT_NE(MakeDevice(), nullptr);
  // Neither square nor a power of two, so exchanged sides are noticed. In RGB 24 a row has 18
  // bytes, no multiple of 4, which shows that the source rows are read without padding.
  const int32_t width = 6, height = 3;
  const std::vector<uint8_t> data = Pattern(static_cast<size_t>(width) * height * c.bytesPerPixel, c.format);
  device_->LoadTexture2DData(7, 2, data.data(), static_cast<int32_t>(data.size()), width, height, c.format, 1, 0, 0, 0,
                             0);
  const test::TexturePixels pixels = ReadTexture(*device_, 7);
  ASSERT_TRUE(pixels.read);
  ASSERT_EQ(pixels.width, 6u);
  ASSERT_EQ(pixels.height, 3u);
  size_t wrong = 0;
  for (int32_t i = 0; i < width * height; ++i)
    wrong += pixels.pixels[i] != c.expected(data.data() + i * c.bytesPerPixel) ? 1 : 0;
  EXPECT_EQ(wrong, 0u) << std::hex << pixels.pixels[0] << " for " << c.expected(data.data());
}
// Packs a texel as the read-back returns it, with red in the lowest byte. Rgba(200, 100, 50, 255)
// is 0xFF3264C8.
uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }
INSTANTIATE_TEST_SUITE_P(
    Formats, D3D11TextureTexels,
    ::testing::Values(ConversionCase{"Rgba32AsGiven", kFormatRGBA32, 4,
                                     [](const uint8_t* p) { return Rgba(p[0], p[1], p[2], p[3]); }},
                      ConversionCase{"Argb32Reordered", kFormatARGB32, 4,
                                     [](const uint8_t* p) { return Rgba(p[1], p[2], p[3], p[0]); }},
                      ConversionCase{"Rgb24Opaque", kFormatRGB24, 3,
                                     [](const uint8_t* p) { return Rgba(p[0], p[1], p[2], 255); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlanCase {
  const char* name;
  int32_t format, width, height, mips, skip, maxSize;
  // The size and level count of the texture as Direct3D reports it, after levels were skipped,
  // dropped or scaled down.
  uint32_t expectedWidth, expectedHeight, expectedMips;
};
class D3D11TexturePlans : public D3D11Bed, public ::testing::WithParamInterface<PlanCase> {};
TEST_P(D3D11TexturePlans, SkipAndDropLevelsAsTheSharedPlanningSays) {
  const PlanCase& c = GetParam();
  ASSERT_NE(MakeDevice(), nullptr);
  // After MakeDevice, because creating the device fills the record and would overwrite a smaller
  // maximum. TearDown constructs the record afresh.
  if (c.maxSize > 0) GetGraphicsCapabilities().maxTextureSize = c.maxSize;  // a test-only maximum
  const std::vector<uint8_t> data = Pattern(ChainBytes(c.width, c.height, c.format, c.mips), 3);
  device_->LoadTexture2DData(9, 2, data.data(), static_cast<int32_t>(data.size()), c.width, c.height, c.format, c.mips,
                             0, c.skip, 0, 0);
  const test::TextureFacts facts = test::DescribeTexture2D(device_->GetApiTextureHandle(9));
  ASSERT_TRUE(facts.read);
  EXPECT_EQ(facts.width, c.expectedWidth);
  EXPECT_EQ(facts.height, c.expectedHeight);
  EXPECT_EQ(facts.mips, c.expectedMips);
}
// Skipping three levels takes 64 x 16 to 8 x 2 and leaves four of seven. DXT1 stops after two, at
// 16 x 4, since Direct3D wants the top level of a block-compressed texture to be a multiple of 4
// in both directions. At 4096 against a maximum of 2048 the top level is dropped when there is
// another below it, and the picture is scaled when there is none.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D11TexturePlans,
    ::testing::Values(PlanCase{"Dxt1AskedToSkipThreeSkipsTwo", kFormatDXT1, 64, 16, 7, 3, 0, 16, 4, 5},
                      PlanCase{"UncompressedSkipsThree", kFormatRGBA32, 64, 16, 7, 3, 0, 8, 2, 4},
                      PlanCase{"AboveTheMaximumTheTopLevelIsDropped", kFormatRGBA32, 4096, 16, 2, 0, 2048, 2048, 8, 1},
                      PlanCase{"ASingleLevelAboveTheMaximumIsScaledDown", kFormatRGBA32, 4096, 16, 1, 0, 2048, 2048, 8,
                               1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(D3D11Bed, ASingleLevelAboveTheMaximumIsScaledNotCropped) {
  ASSERT_NE(MakeDevice(), nullptr);
  // Half the picture's width, so 16 x 4 has to become 8 x 2.
  GetGraphicsCapabilities().maxTextureSize = 8;
  // 16 x 4: the left half red, the right half blue.
  std::vector<uint8_t> data(16 * 4 * 4);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      uint8_t* p = data.data() + (y * 16 + x) * 4;
      p[0] = x < 8 ? 255 : 0;
      p[1] = 0;
      p[2] = x < 8 ? 0 : 255;
      p[3] = 255;
    }
  gLines.clear();
  device_->LoadTexture2DData(3, 2, data.data(), static_cast<int32_t>(data.size()), 16, 4, kFormatRGBA32, 1, 0, 0, 0, 0);
  const test::TexturePixels pixels = ReadTexture(*device_, 3);
  ASSERT_TRUE(pixels.read);
  ASSERT_EQ(pixels.width, 8u);
  // Together with the width this makes the two indexes below safe to read: 0 and 7 are the first
  // and the last texel of the top row. The texels between them are left out, so the test does not
  // depend on the filter used.
  ASSERT_EQ(pixels.height, 2u);
  // A cropped picture would be all red; the scaled one keeps both halves.
  EXPECT_EQ(pixels.pixels[0], Rgba(255, 0, 0, 255));
  EXPECT_EQ(pixels.pixels[7], Rgba(0, 0, 255, 255));
  // Counts matching lines instead of all of them, so other messages from the load do not matter,
  // but a scaling that is reported twice does.
  size_t scaledLines = 0;
  for (const std::string& line : gLines) scaledLines += line.find("is scaled to 8 x 2") != std::string::npos ? 1 : 0;
  EXPECT_EQ(scaledLines, 1u);
}

struct RefusalCase {
  const char* name;
  int32_t dimension, width, height, format, mips;
  int32_t bytes;  // -1: the whole chain
  // Whether a texture is expected at all. Data that ends within the chain still gives a texture
  // from the complete levels, while the other cases must leave the id without one.
  bool textureMade;
};
class D3D11TextureRefusals : public D3D11Bed, public ::testing::WithParamInterface<RefusalCase> {};
TEST_P(D3D11TextureRefusals, AreReportedOnceAndCutOrRefused) {
  const RefusalCase& c = GetParam();
  ASSERT_NE(MakeDevice(), nullptr);
  // Worked out even for the cases that give their own byte count. The conditions keep a negative
  // size and a format outside 1 to 13 away from the size function, and 64 merely stands in for the
  // unused result.
  const size_t whole = c.width > 0 && c.height > 0 && c.format >= 1 && c.format <= 13
                           ? ChainBytes(c.width, c.height, c.format, c.mips)
                           : 64;
  const std::vector<uint8_t> data = Pattern(c.bytes >= 0 ? static_cast<size_t>(c.bytes) : whole, 1);
  orrery::testing::ReportCapture reports;
  device_->LoadTexture2DData(5, c.dimension, data.data(), static_cast<int32_t>(data.size()), c.width, c.height,
                             c.format, c.mips, 0, 0, 0, 0);
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(device_->GetApiTextureHandle(5) != nullptr, c.textureMade);
}
// The cut case supplies 256 + 64 = 320 bytes, the first two levels of a chain of four that needs
// 340. The last case has 16 bytes where the first level alone needs 256, so nothing can be kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D11TextureRefusals,
    ::testing::Values(RefusalCase{"DimensionOtherThanTwo", 3, 8, 8, kFormatRGBA32, 1, -1, false},
                      RefusalCase{"FormatOutsideTheTable", 2, 8, 8, 99, 1, 256, false},
                      RefusalCase{"NegativeSize", 2, -8, 8, kFormatRGBA32, 1, 256, false},
                      RefusalCase{"HugeSize", 2, 1 << 26, 8, kFormatRGBA32, 1, 256, false},
                      RefusalCase{"ShortDataKeepsItsWholeLevels", 2, 8, 8, kFormatRGBA32, 4, 8 * 8 * 4 + 4 * 4 * 4, true},
                      RefusalCase{"DataShorterThanTheFirstLevel", 2, 8, 8, kFormatRGBA32, 1, 16, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(D3D11Bed, BindingATextureTwiceSetsItOnceAndSamplersAreMadeOncePerKey) {
  ASSERT_NE(MakeDevice(), nullptr);
  const std::vector<uint8_t> data = Pattern(4 * 4 * 4, 2);
  for (const int32_t id : {11, 12})
    device_->LoadTexture2DData(id, 2, data.data(), static_cast<int32_t>(data.size()), 4, 4, kFormatRGBA32, 1, 0, 0, 0,
                               0);
  // Both textures get the same settings, so they must share one sampler object although their ids
  // differ.
  device_->ApplySamplerSettings(11, 2, 1, 1, 1, false, nullptr);
  device_->ApplySamplerSettings(12, 2, 1, 1, 1, false, nullptr);
  script_.calls.clear();
  // The arguments are the stage, the texture unit, the sampler unit and the texture id. The first
  // call binds the texture, builds the sampler and binds it. The repeat does nothing. The third
  // uses other units, so it binds both but builds no second sampler.
  device_->SetTexture(2, 0, 0, 11, 2, d3d11::kNoMipBias);
  device_->SetTexture(2, 0, 0, 11, 2, d3d11::kNoMipBias);
  device_->SetTexture(2, 1, 1, 12, 2, d3d11::kNoMipBias);
  EXPECT_EQ(D3D11CallsAmong(script_.calls, {"PSSetShaderResources", "PSSetSamplers", "CreateSamplerState"}),
            (std::vector<std::string>{"PSSetShaderResources", "CreateSamplerState", "PSSetSamplers",
                                      "PSSetShaderResources", "PSSetSamplers"}));
  EXPECT_EQ(device_->SamplerCount(), 1u);
  EXPECT_EQ(device_->BoundTextureId(2, 0), 11);
  EXPECT_EQ(device_->BoundSamplerTextureId(2, 1), 12);
  // Releasing a bound texture unbinds it from the stage.
  script_.calls.clear();
  device_->ReleaseTexture(11);
  // The one call is the unbinding. Without it the context would go on holding a texture that the
  // device regards as gone, and a later texture with the same id might be taken for already bound.
  EXPECT_EQ(D3D11CallsAmong(script_.calls, {"PSSetShaderResources"}).size(), 1u);
  EXPECT_EQ(device_->BoundTextureId(2, 0), -1);
  EXPECT_EQ(device_->GetApiTextureHandle(11), nullptr);
  EXPECT_EQ(device_->TextureCount(), 1u);
}

TEST_F(D3D11Bed, TextureUnitsBeyondSixteenAreRefusedWithOneReport) {
  ASSERT_NE(MakeDevice(), nullptr);
  const std::vector<uint8_t> data = Pattern(4 * 4 * 4, 2);
  device_->LoadTexture2DData(11, 2, data.data(), static_cast<int32_t>(data.size()), 4, 4, kFormatRGBA32, 1, 0, 0, 0, 0);
  orrery::testing::ReportCapture reports;
  script_.calls.clear();
  // Units run from 0 to 15. The three calls break the rule in turn with the texture unit, the
  // sampler unit and the stage. All are refused, yet together they give a single report, so a bad
  // call repeated every frame cannot flood the log.
  device_->SetTexture(2, 16, 0, 11, 2, d3d11::kNoMipBias);
  device_->SetTexture(2, 0, 16, 11, 2, d3d11::kNoMipBias);
  device_->SetTexture(7, 0, 0, 11, 2, d3d11::kNoMipBias);
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_TRUE(D3D11CallsAmong(script_.calls, {"PSSetShaderResources", "PSSetSamplers"}).empty());
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_device_tests

namespace orrery::gfx_test::d3d11_device_tests {
namespace {

TEST_F(D3D11Bed, ARegionUpdateChangesExactlyItsBox) {
  ASSERT_NE(MakeDevice(), nullptr);
  // Every byte of the base is 0x10, and no channel of the new colour has that value, so each texel
  // shows clearly whether it was touched.
  std::vector<uint8_t> base(8 * 6 * 4, 0x10);
  device_->LoadTexture2DData(21, 2, base.data(), static_cast<int32_t>(base.size()), 8, 6, kFormatRGBA32, 1, 0, 0, 0, 0);
  // A 3 x 2 box at (4, 1) in ARGB 32 (converted): a = 255, r = 200, g = 100, b = 50.
  std::vector<uint8_t> region;
  // Six texels for the 3 x 2 box, packed without padding. The format differs from the texture's
  // own, so the update has to convert: 255, 200, 100, 50 in ARGB order is stored as red 200, green
  // 100, blue 50 and alpha 255.
  for (int32_t i = 0; i < 6; ++i) region.insert(region.end(), {255, 200, 100, 50});
  device_->UpdateTexture2DRegion(21, region.data(), static_cast<int32_t>(region.size()), 0, 4, 1, 3, 2,
                                 kFormatARGB32, 0);
  const test::TexturePixels pixels = ReadTexture(*device_, 21);
  ASSERT_TRUE(pixels.read);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      // The box covers x from 4 to 6 and y from 1 to 2. Checking the texels outside as well
      // catches an update that runs over its edges.
      const bool inside = x >= 4 && x < 7 && y >= 1 && y < 3;
      EXPECT_EQ(pixels.pixels[y * 8 + x], inside ? Rgba(200, 100, 50, 255) : Rgba(0x10, 0x10, 0x10, 0x10))
          << "at " << x << ", " << y;
    }
}

struct RegionCase {
  const char* name;
  int32_t mip, x, y, width, height, bytes;
};
class D3D11RegionRefusals : public D3D11Bed, public ::testing::WithParamInterface<RegionCase> {};
TEST_P(D3D11RegionRefusals, AreRefusedWithOneReportAndChangeNothing) {
  const RegionCase& c = GetParam();
  ASSERT_NE(MakeDevice(), nullptr);
  std::vector<uint8_t> base(8 * 6 * 4, 0x10);
  device_->LoadTexture2DData(21, 2, base.data(), static_cast<int32_t>(base.size()), 8, 6, kFormatRGBA32, 1, 0, 0, 0, 0);
  // A value unlike the base, so even a partly written box would be found by the loop at the end.
  std::vector<uint8_t> region(static_cast<size_t>(c.bytes), 0xEE);
  orrery::testing::ReportCapture reports;
  device_->UpdateTexture2DRegion(21, region.data(), c.bytes, c.mip, c.x, c.y, c.width, c.height, kFormatRGBA32, 0);
  EXPECT_EQ(reports.Count(), 1u);
  const test::TexturePixels pixels = ReadTexture(*device_, 21);
  ASSERT_TRUE(pixels.read);
  // ASSERT ends the test at the first changed texel, where EXPECT could print up to 48 messages.
  for (const uint32_t pixel : pixels.pixels) ASSERT_EQ(pixel, Rgba(0x10, 0x10, 0x10, 0x10));
}
// Each case breaks one rule for a texture of 8 x 6 with one level: 6 + 4 is beyond 8, 5 + 2 is
// beyond 6, and a 4 x 4 box needs 64 bytes but gets 60. The other cases have 64 bytes, more than
// their boxes need, so the length cannot be what refuses them.
INSTANTIATE_TEST_SUITE_P(Cases, D3D11RegionRefusals,
                         ::testing::Values(RegionCase{"PastTheRightEdge", 0, 6, 0, 4, 2, 64},
                                           RegionCase{"PastTheBottom", 0, 0, 5, 2, 2, 64},
                                           RegionCase{"NegativeOrigin", 0, -1, 0, 2, 2, 64},
                                           RegionCase{"EmptyBox", 0, 0, 0, 0, 2, 64},
                                           RegionCase{"ALevelTheTextureHasNot", 1, 0, 0, 2, 2, 64},
                                           RegionCase{"DataShorterThanTheBox", 0, 0, 0, 4, 4, 60}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_device_tests

namespace orrery::gfx_test::d3d11_device_tests {
namespace {

TEST_F(D3D11Bed, EveryFaceAndLevelOfACubeLiesAtItsSubresourceConverted) {
  ASSERT_NE(MakeDevice(), nullptr);
  // 4 x 4 faces of 3 levels in ARGB 32 (converted): face f, level m is one
  // colour a = 255, r = 40 f, g = 60 m, b = 7.
  const int32_t edge = 4, levels = 3;
  // One face with all its levels: 64 + 16 + 4 = 84 bytes, so the six faces take 504.
  const int32_t faceSize = static_cast<int32_t>(ChainBytes(edge, edge, kFormatARGB32, levels));
  std::vector<uint8_t> data;
  // The source holds face after face, each with its complete chain, and not all faces of one level
  // together. The casts are needed because a braced list does not allow narrowing to a byte. The
  // largest value is 40 x 5 = 200, so nothing is lost.
  for (int32_t f = 0; f < 6; ++f)
    for (int32_t m = 0, side = edge; m < levels; ++m, side /= 2)
      for (int32_t i = 0; i < side * side; ++i)
        data.insert(data.end(), {255, static_cast<uint8_t>(40 * f), static_cast<uint8_t>(60 * m), 7});
  ASSERT_EQ(data.size(), static_cast<size_t>(faceSize) * 6);
  device_->LoadCubeTextureData(31, data.data(), static_cast<int32_t>(data.size()), faceSize, edge, kFormatARGB32,
                               levels, 0, 0);
  void* texture = device_->GetApiTextureHandle(31);
  const test::TextureFacts facts = test::DescribeTexture2D(texture);
  ASSERT_TRUE(facts.read);
  EXPECT_EQ(facts.arraySize, 6u);
  EXPECT_EQ(facts.mips, 3u);
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  for (uint32_t f = 0; f < 6; ++f)
    for (uint32_t m = 0; m < 3; ++m) {
      // Direct3D numbers subresources by face first and then by level, so level m of face f is at
      // f x 3 + m. The colour differs for every pair, so an upload to the wrong place is
      // recognised.
      const test::TexturePixels pixels = test::ReadTextureSubresource(state.device, state.context, texture, f * 3 + m);
      ASSERT_TRUE(pixels.read);
      EXPECT_EQ(pixels.width, 4u >> m);
      for (const uint32_t pixel : pixels.pixels) ASSERT_EQ(pixel, Rgba(40 * f, 60 * m, 7, 255)) << f << " " << m;
    }
}

TEST_F(D3D11Bed, ACubeWhoseFacesAreShortOrTooLargeIsCutOrRefusedWithOneReport) {
  ASSERT_NE(MakeDevice(), nullptr);
  // Room for six faces of 4 x 4 in RGBA 32 with one level: 6 x 64 = 384 bytes.
  std::vector<uint8_t> data(6 * 4 * 4 * 4, 0x33);
  {
    orrery::testing::ReportCapture reports;
    // Asks for three levels while the stated face size of 64 bytes holds just the first, so the
    // texture is made with one level and the cut is reported.
    device_->LoadCubeTextureData(32, data.data(), static_cast<int32_t>(data.size()), 64, 4, kFormatRGBA32, 3, 0, 0);
    EXPECT_EQ(reports.Count(), 1u);
    EXPECT_EQ(test::DescribeTexture2D(device_->GetApiTextureHandle(32)).mips, 1u);
  }
  {
    orrery::testing::ReportCapture reports;
    // Says that there are 100 bytes where six faces need 384. A cube cannot be made from a part of
    // its faces, so it is refused.
    device_->LoadCubeTextureData(33, data.data(), 100, 64, 4, kFormatRGBA32, 1, 0, 0);
    EXPECT_EQ(reports.Count(), 1u);
    EXPECT_EQ(device_->GetApiTextureHandle(33), nullptr);
  }
  {
    orrery::testing::ReportCapture reports;
    // An edge of 1 << 20 is far above the maximum of 16384. The capture lives for this block
    // alone, as in the two blocks before, so each load is counted by itself.
    device_->LoadCubeTextureData(34, data.data(), static_cast<int32_t>(data.size()), 64, 1 << 20, kFormatRGBA32, 1, 0,
                                 0);
    EXPECT_EQ(reports.Count(), 1u);
    EXPECT_EQ(device_->GetApiTextureHandle(34), nullptr);
  }
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_device_tests

namespace orrery::gfx_test::d3d11_device_tests {
namespace {

TEST_F(D3D11Bed, VolumesGoUpSliceBySliceConvertedAndWithoutAnSrgbForm) {
  ASSERT_NE(MakeDevice(), nullptr);
  // 3 x 2 x 2 RGB 24 with two levels; slice z, texel i is (10 z, 20 + i, 30).
  std::vector<uint8_t> data;
  // The first level takes 3 x 2 x 2 x 3 = 36 bytes, and the last texel brings the total to 39.
  // Slices differ in red and the texels of a slice in green, so both a swapped slice and a wrong
  // row length would show.
  for (int32_t z = 0; z < 2; ++z)
    for (int32_t i = 0; i < 6; ++i) data.insert(data.end(), {static_cast<uint8_t>(10 * z), static_cast<uint8_t>(20 + i), 30});
  data.insert(data.end(), {1, 2, 3});  // the 1 x 1 x 1 second level
  device_->LoadVolumeTextureData(41, data.data(), static_cast<int32_t>(data.size()), 3, 2, 2, kFormatRGB24, 2, 0);
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  const test::VolumePixels pixels = test::ReadTexture3D(state.device, state.context, device_->GetApiTextureHandle(41));
  ASSERT_TRUE(pixels.read);
  EXPECT_EQ(pixels.format, d3d11::kFormatR8G8B8A8Unorm);
  EXPECT_EQ(pixels.mips, 2u);
  // Twelve texels, the first level alone. The ASSERT guards the indexing z x 6 + i below.
  ASSERT_EQ(pixels.pixels.size(), 12u);
  for (uint32_t z = 0; z < 2; ++z)
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(pixels.pixels[z * 6 + i], Rgba(10 * z, 20 + i, 30, 255)) << z << " " << i;
  // The linear colour space asks nothing of a volume: still the plain form.
  orrery::testing::ReportCapture reports;
  // States a length of 10 bytes where the first level needs 36, so the load must end before it
  // reads any further.
  device_->LoadVolumeTextureData(42, data.data(), 10, 3, 2, 2, kFormatRGB24, 1, 0);
  EXPECT_EQ(reports.Count(), 1u);  // 10 bytes hold no slice pair
  EXPECT_EQ(device_->GetApiTextureHandle(42), nullptr);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_device_tests

namespace orrery::gfx_test::d3d11_device_tests {
namespace {

TEST_F(D3D11Bed, AColourSurfaceIsTypelessWithBothViewsAndTakesClearsWhenBoundWithADepthSurface) {
  ASSERT_NE(MakeDevice(), nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  TargetSurfaceHandle colour = nullptr, depth = nullptr;
  // Gives the surface the texture id 51, under which its colour texture can also be found as an
  // ordinary texture. The depth surface gets the id 0.
  ASSERT_NE(device_->CreateColorTargetSurface(&colour, 51, 32, 16, 1, 0, 2, 0), nullptr);
  ASSERT_NE(device_->CreateDepthTargetSurface(&depth, 0, 32, 16, 2, 0), nullptr);
  // The handle is the address of the device's own surface record, so the test can look at the
  // texture and the views directly.
  const D3D11TargetSurface& surface = *reinterpret_cast<D3D11TargetSurface*>(colour);
  // Direct3D lets a typeless texture carry views of several formats of its family. The plain and
  // the sRGB view need this here, as do the depth texture's views further down.
  EXPECT_EQ(test::DescribeTexture2D(surface.texture).format, d3d11::kFormatR8G8B8A8Typeless);
  EXPECT_EQ(test::DescribeRenderTargetView(surface.targetViews[0]).format, d3d11::kFormatR8G8B8A8Unorm);
  EXPECT_EQ(test::DescribeRenderTargetView(surface.targetViews[1]).format, d3d11::kFormatR8G8B8A8UnormSrgb);
  const D3D11TargetSurface& depthSurface = *reinterpret_cast<D3D11TargetSurface*>(depth);
  EXPECT_EQ(test::DescribeTexture2D(depthSurface.texture).format, d3d11::kFormatR24G8Typeless);
  EXPECT_EQ(test::DescribeDepthStencilView(depthSurface.depthView).format, d3d11::kFormatD24UnormS8Uint);
  EXPECT_EQ(device_->GetApiTextureHandle(51), surface.texture);
  script_.calls.clear();
  device_->BindTargetSurfacesSimple(1, &colour, depth, 0);
  // The repeat must be recognised and dropped, which the single call in the script and the switch
  // count of 1 both confirm.
  device_->BindTargetSurfacesSimple(1, &colour, depth, 0);  // the same binding: nothing
  EXPECT_EQ(D3D11CallsAmong(script_.calls, {"OMSetRenderTargets"}), (std::vector<std::string>{"OMSetRenderTargets(1,depth)"}));
  EXPECT_EQ(device_->GetTargetWidth(), 32);
  EXPECT_EQ(device_->TargetSwitches(), 1);
  EXPECT_EQ(device_->GetBoundColorTargetSurface(nullptr, 0), colour);
  // The full size of the 32 x 16 surface and not of the back buffer. The Clear below compares the
  // viewport with the target that is bound now.
  device_->SetViewport(0, 0, 32, 16);
  const float green[4] = {0, 1, 0, 1};
  device_->Clear(1 | 2, green, 1.0f, 0);
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  const test::TexturePixels pixels = test::ReadTextureSubresource(state.device, state.context, surface.texture, 0);
  ASSERT_TRUE(pixels.read);
  for (const uint32_t pixel : pixels.pixels) ASSERT_EQ(pixel, Rgba(0, 255, 0, 255));
  // Back to the back buffer, then the surfaces go.
  device_->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  EXPECT_EQ(device_->BoundColourView(), device_->BackBufferColour().targetViews[0]);
  // Takes the address of the handle and sets it to null, so it cannot be used again by accident.
  // The texture id goes with the surface.
  device_->DestroyTargetSurface(&colour);
  device_->DestroyTargetSurface(&depth);
  EXPECT_EQ(colour, nullptr);
  EXPECT_EQ(device_->GetApiTextureHandle(51), nullptr);
}

TEST_F(D3D11Bed, OnlyAColourOrOnlyADepthSurfaceBindsNothingButIsRemembered) {
  ASSERT_NE(MakeDevice(), nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  TargetSurfaceHandle colour = nullptr, depth = nullptr;
  device_->CreateColorTargetSurface(&colour, 0, 16, 16, 1, 0, 2, 0);
  device_->CreateDepthTargetSurface(&depth, 0, 16, 16, 2, 0);
  script_.calls.clear();
  // Half a pair reaches the device in each of these two calls, and neither may touch the context.
  // The depth surface is still remembered, so a caller that asks what is bound gets back what it
  // set.
  device_->BindTargetSurfacesSimple(1, &colour, nullptr, 0);
  device_->BindTargetSurfacesSimple(0, nullptr, depth, 0);
  EXPECT_TRUE(D3D11CallsAmong(script_.calls, {"OMSetRenderTargets"}).empty());
  EXPECT_EQ(device_->GetBoundDepthTargetSurface(nullptr), depth);
  device_->DestroyTargetSurface(&colour);
  device_->DestroyTargetSurface(&depth);
}

TEST_F(D3D11Bed, DestroyingABoundSurfaceReportsAndBindsTheBackBuffer) {
  ASSERT_NE(MakeDevice(), nullptr);
  ASSERT_TRUE(MakeSwapChain(96, 64, 1));
  TargetSurfaceHandle colour = nullptr, depth = nullptr;
  device_->CreateColorTargetSurface(&colour, 0, 16, 16, 1, 0, 2, 0);
  device_->CreateDepthTargetSurface(&depth, 0, 16, 16, 2, 0);
  // Leaves the pair bound on purpose, so that the next destruction hits a surface in use.
  device_->BindTargetSurfacesSimple(1, &colour, depth, 0);
  orrery::testing::ReportCapture reports;
  device_->DestroyTargetSurface(&colour);
  EXPECT_EQ(reports.Count(), 1u);
  // The device may not keep a released view bound, so it returns to the back buffer by itself, and
  // the target size follows from 16 back to 96.
  EXPECT_EQ(device_->BoundColourView(), device_->BackBufferColour().targetViews[0]);
  EXPECT_EQ(device_->GetTargetWidth(), 96);
  device_->DestroyTargetSurface(&depth);
  EXPECT_EQ(reports.Count(), 1u);  // no longer bound
}

TEST_F(D3D11Bed, AShadowMapDepthSurfaceIsSixteenBitWithComparisonSampling) {
  ASSERT_NE(MakeDevice(), nullptr);
  TargetSurfaceHandle depth = nullptr;
  // The code 1 gives 16 bits of depth, where the other tests use 2 and get 24 bits with stencil.
  // The last argument is 8 in this test and 0 in those.
  ASSERT_NE(device_->CreateDepthTargetSurface(&depth, 61, 16, 16, 1, 8), nullptr);
  const D3D11TargetSurface& surface = *reinterpret_cast<D3D11TargetSurface*>(depth);
  // Three formats for one texture: typeless storage, a depth view to render into and a colour-like
  // R16 view to sample from, because Direct3D 11 does not accept the depth format itself for a
  // shader view.
  EXPECT_EQ(test::DescribeTexture2D(surface.texture).format, d3d11::kFormatR16Typeless);
  EXPECT_EQ(test::DescribeDepthStencilView(surface.depthView).format, d3d11::kFormatD16Unorm);
  EXPECT_EQ(test::DescribeShaderResourceView(surface.shaderView).format, d3d11::kFormatR16Unorm);
  // Must be an ASSERT, since the record is dereferenced on the next line. It exists because the
  // surface was created with a texture id.
  ASSERT_NE(device_->TextureRecordOf(61), nullptr);
  // Tests just the comparison bit, so other flags in the sampler key may change without breaking
  // this check.
  EXPECT_EQ(device_->TextureRecordOf(61)->sampler.flags & kD3D11SamplerComparison, kD3D11SamplerComparison);
  device_->DestroyTargetSurface(&depth);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_device_tests
