// The Direct3D 9 device through the real entry, CreateRenderDevice(1), on
// Wine's adapter with the recording wrappers of IDirect3D9 and
// IDirect3DDevice9 in between: creation, the frame path with its throttle,
// resets, injected loss and recovery, destruction, and the groups of
// operations that later work brings.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/threads/PlatformThread.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/win32/D3D9DeviceFixture.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"
#include "gfx/d3d/d3d9/win32/D3D9Runtime.h"
#include "gfx/d3d/d3d9/win32/DeviceStateReads.h"
#include "gfx/d3d/d3d9/win32/RecordingDirect3D9.h"
#include "gfx/d3d/win32/D3D9LiveBed.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/TextureCombinerStage.h"
#include "texture/DisplayManager.h"

using namespace orrery;
using namespace orrery::d3d9;
using namespace orrery::test;

namespace {

class D3D9DeviceThreadingModes : public D3D9Device, public ::testing::WithParamInterface<int32_t> {};

}  // namespace

TEST_P(D3D9DeviceThreadingModes, CreatesOnWinesAdapterClearsEveryPixelAndReleasesEverything) {
  const int32_t mode = GetParam();
  // The mode has to be set before Create, because the multithreaded creation flag checked below
  // depends on it.
  SetRenderThreadingMode(mode);
  ASSERT_NE(Create(), nullptr);
  EXPECT_EQ(device_->GetRendererKind(), kRendererD3D9);
  // The capability record was filled from the adapter before the device
  // object was constructed, and the device made after both.
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  EXPECT_EQ(caps.shaderLevel, 30);
  EXPECT_EQ(std::string(caps.vendorName.CStr()), "NVIDIA");
  // The three names are filtered out in call order and only the last three are checked, since the
  // capabilities may be read more than once beforehand.
  const std::vector<std::string> order =
      CallsAmong(gDirect3D.calls, {"GetDeviceCaps", "device object constructed", "CreateDevice"});
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[order.size() - 2], "device object constructed");
  EXPECT_EQ(order[order.size() - 3], "GetDeviceCaps");
  // rfind from position 0 tests for a prefix: adapter 0 and device type 1, the hardware device.
  // The flags that follow are checked through the device's own report.
  EXPECT_EQ(order.back().rfind("CreateDevice(0,1,", 0), 0u) << order.back();
  EXPECT_EQ(device_->GetMaxQueuedFrames(), 1);
  EXPECT_TRUE(device_->IsDeviceValid());
  // Hardware vertex processing, FPU preserved always, multithread-safe only
  // with the render worker thread.
  const DeviceSelfReport report = Ask();
  ASSERT_TRUE(report.read);
  EXPECT_NE(report.creationFlags & kCreateHardwareVertexProcessing, 0u);
  // Hardware, software and mixed vertex processing exclude each other, so the other two bits must
  // be clear.
  EXPECT_EQ(report.creationFlags & (kCreateSoftwareVertexProcessing | kCreateMixedVertexProcessing), 0u);
  EXPECT_NE(report.creationFlags & kCreateFpuPreserve, 0u);
  EXPECT_EQ((report.creationFlags & kCreateMultithreaded) != 0, mode == 1);
  EXPECT_EQ(report.width, static_cast<uint32_t>(kBedWindowWidth));
  EXPECT_EQ(report.height, static_cast<uint32_t>(kBedWindowHeight));
  EXPECT_EQ(device_->GetTargetWidth(), kBedWindowWidth);
  EXPECT_EQ(device_->GetTargetHeight(), kBedWindowHeight);

  device_->BeginFrame();
  EXPECT_TRUE(device_->IsInScene());
  device_->Clear(kClearColor, kClearColour, 1.0f, 0);
  device_->EndFrame();
  // The pixels are read before PresentFrame because the swap effect is discard, which leaves the
  // back buffer undefined after a present.
  const BackBufferPixels cleared = ReadD3D9BackBuffer(Handle());
  ASSERT_TRUE(cleared.read);
  EXPECT_EQ(cleared.width, static_cast<uint32_t>(kBedWindowWidth));
  EXPECT_EQ(cleared.height, static_cast<uint32_t>(kBedWindowHeight));
  EXPECT_EQ(WrongPixels(cleared, kClearColourArgb), 0) << std::hex << cleared.pixels[0];
  device_->PresentFrame();
  // One frame makes exactly these four calls in this order. The clear carries the colour with
  // alpha in its top byte.
  EXPECT_EQ(CallsAmong(gDevice.calls, {"BeginScene", "Clear", "EndScene", "Present"}),
            (std::vector<std::string>{"BeginScene", "Clear(1,ff3366cc)", "EndScene", "Present"}));
  // Destroys the device and checks that no reference to it is left, so nothing may use device_
  // after this.
  DestroyAndExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(RenderThreadingModes, D3D9DeviceThreadingModes, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param == 0   ? "Direct"
                                              : info.param == 1 ? "WorkerThread"
                                                                : "QueuedWithoutThread");
                         });

TEST_F(D3D9Device, PresentParametersAreWhatTheChoiceMadeWithADepthSurfaceOfItsOwn) {
  ASSERT_NE(Create(), nullptr);
  const DeviceSelfReport report = Ask();
  ASSERT_TRUE(report.read);
  EXPECT_EQ(report.backBufferFormat, kFormatA8R8G8B8);
  EXPECT_EQ(report.backBufferCount, 1u);
  EXPECT_EQ(report.swapEffect, 1u);  // D3DSWAPEFFECT_DISCARD
  EXPECT_EQ(report.windowed, 1);
  EXPECT_EQ(report.window, window_);
  // A windowed device must be given a refresh rate of 0.
  EXPECT_EQ(report.refreshRate, 0u);
  EXPECT_EQ(report.interval, kPresentIntervalImmediate);
  EXPECT_EQ(report.multiSample, 0u);
  // The runtime makes no depth surface of its own here, so the one found below was created and
  // attached separately.
  EXPECT_EQ(report.autoDepthStencil, 0);
  EXPECT_TRUE(report.depthSurfaceIs);
  EXPECT_TRUE(report.renderTargetIs);
  EXPECT_EQ(report.depthSurfaceFormat, kFormatD24S8);
  EXPECT_EQ(report.depthWidth, static_cast<uint32_t>(kBedWindowWidth));
  EXPECT_EQ(report.depthHeight, static_cast<uint32_t>(kBedWindowHeight));
  EXPECT_EQ(GetD3D9DeviceState().depthFormat, kFormatD24S8);
  EXPECT_EQ(GetD3D9DeviceState().deviceWindow, window_);
}

TEST_F(D3D9Device, DestructionNotifiesThePlugInsFirstThenReleasesQueriesThenTheDevice) {
  ASSERT_NE(Create(), nullptr);
  // The handle is taken while the device exists. After the destruction only its address is
  // compared.
  void* handle = Handle();
  device_->BeginFrame();
  device_->EndFrame();
  device_->PresentFrame();  // leaves one frame query outstanding
  // The default limit is one queued frame, so the single present leaves its query waiting. Without
  // it the destruction would have no query to release.
  ASSERT_EQ(device_->OutstandingFrameQueries(), 1u);
  const size_t before = gDevice.calls.size();
  DestroyAndExpectNothingLeft();
  const std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(before), gDevice.calls.end());
  // The whole list is compared, not a selection, so any further device call during destruction
  // fails the test as well.
  EXPECT_EQ(calls, (std::vector<std::string>{"plugin(1,1)", "Query.Release", "Release"}));
  ASSERT_EQ(gPluginDevices.size(), 1u);
  EXPECT_EQ(gPluginDevices[0], handle);
}

// queriesMade counts the queries over all presents, and outstanding those still unfinished after
// the last one.
struct ThrottleCase {
  const char* name;
  int32_t maxQueuedFrames;
  int32_t presents;
  size_t queriesMade;
  size_t outstanding;
};
class D3D9DeviceThrottle : public D3D9Device, public ::testing::WithParamInterface<ThrottleCase> {};

TEST_P(D3D9DeviceThrottle, IssuesOneEventQueryPerPresentAndWaitsBeyondTheLimit) {
  const ThrottleCase& c = GetParam();
  ASSERT_NE(Create(), nullptr);
  device_->SetMaxQueuedFrames(c.maxQueuedFrames);
  // Only calls from here on are counted, which keeps out the queries that creation makes.
  const size_t before = gDevice.calls.size();
  for (int32_t i = 0; i < c.presents; ++i) {
    device_->BeginFrame();
    device_->EndFrame();
    device_->PresentFrame();
  }
  const std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(before), gDevice.calls.end());
  EXPECT_EQ(CountEqual(calls, "CreateQuery(8)"), c.queriesMade);
  EXPECT_EQ(CountEqual(calls, "Query.Issue"), c.queriesMade);
  // With a limit of 2 and four presents, four queries are made, the oldest two are waited for and
  // released, and two remain. liveQueries checks the same number from the side of the wrapper.
  EXPECT_EQ(device_->OutstandingFrameQueries(), c.outstanding);
  EXPECT_EQ(gDevice.liveQueries, static_cast<int32_t>(c.outstanding));
  if (c.maxQueuedFrames == 0) {
    // Each present waits for its own query: issue, polled until done, released.
    EXPECT_GE(CountEqual(calls, "Query.GetData"), c.queriesMade);
    EXPECT_EQ(CountEqual(calls, "Query.Release"), c.queriesMade);
  }
}

// A limit of -1 turns the throttle off, so no query is made. 0 is not off: each present then waits
// for its own frame.
INSTANTIATE_TEST_SUITE_P(Limits, D3D9DeviceThrottle,
                         ::testing::Values(ThrottleCase{"Off", -1, 3, 0, 0}, ThrottleCase{"OwnFrame", 0, 3, 3, 0},
                                         ThrottleCase{"One", 1, 3, 3, 1}, ThrottleCase{"Two", 2, 4, 4, 2}),
                         [](const ::testing::TestParamInfo<ThrottleCase>& info) { return std::string(info.param.name); });

TEST_F(D3D9Device, AFailedQueryCreationOrIssueOnlySkipsThatFramesQuery) {
  ASSERT_NE(Create(), nullptr);
  device_->SetMaxQueuedFrames(2);
  // Injected results are used up one per call, and later calls get the real answer. The first
  // creation fails, so the first issue belongs to the second frame and takes the injected failure
  // there.
  gDevice.createEventQueryResults.push_back(kErrOutOfVideoMemory);
  gDevice.issueResults.push_back(kErrInvalidCall);
  // Presenting needs no frame around it here: the queries belong to PresentFrame alone.
  for (int i = 0; i < 3; ++i) device_->PresentFrame();
  // The first frame has no query, the second's was released at once, the
  // third's is outstanding.
  EXPECT_EQ(device_->OutstandingFrameQueries(), 1u);
  EXPECT_EQ(gDevice.liveQueries, 1);
  EXPECT_EQ(CountEqual(gDevice.calls, "Present"), 3u);
  EXPECT_TRUE(device_->IsDeviceValid());
}

TEST_F(D3D9Device, AFrameQueryThatNeverFinishesIsGivenUpAfterTheTimeLimitWithOneLogLine) {
  ASSERT_NE(Create(), nullptr);
  // A limit of 0 makes the present wait for its own query, so a single PresentFrame is enough to
  // reach the time limit.
  device_->SetMaxQueuedFrames(0);
  gDevice.queriesNeverFinish = true;
  gLogLines.clear();
  device_->PresentFrame();
  EXPECT_EQ(CountContaining(gLogLines, "did not finish within"), 1u);
  // The query given up is also released. Left in the list, it would make later presents wait for
  // it again.
  EXPECT_EQ(device_->OutstandingFrameQueries(), 0u);
  EXPECT_EQ(gDevice.liveQueries, 0);
  // Polled with 1 ms sleeps until the limit, not once.
  EXPECT_GT(CountEqual(gDevice.calls, "Query.GetData"), 10u);
}

TEST_F(D3D9Device, ASizeChangeResetsTheDeviceAndAFrameBegunBeforeIsStillInASceneAfter) {
  ASSERT_NE(Create(), nullptr);
  void* handle = Handle();
  // The scene is left open on purpose, so that the size change has to close it before the reset
  // and open it again afterwards.
  device_->BeginFrame();
  const size_t before = gDevice.calls.size();
  D3D9DisplayModeOuts outs;
  ASSERT_TRUE(ApplyD3D9DisplayMode(*device_, window_, 40, 30, 0, false, 0, 0, outs));
  EXPECT_TRUE(device_->IsInScene());
  EXPECT_TRUE(device_->IsDeviceValid());
  const std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(before), gDevice.calls.end());
  // The plug-ins hear of the reset on both sides of it, with 2 before and 3 after, so they can
  // drop their resources and make them again. The scene is closed before the first notice and
  // opened after the second.
  EXPECT_EQ(CallsAmong(calls, {"EndScene", "plugin", "Reset", "BeginScene"}),
            (std::vector<std::string>{"EndScene", "plugin(1,2)", "Reset(40,30)", "plugin(1,3)", "BeginScene"}));
  ASSERT_EQ(gPluginDevices.size(), 2u);
  EXPECT_EQ(gPluginDevices[0], handle);
  EXPECT_EQ(gPluginDevices[1], handle);
  // The colour and the depth format both have 32 bits per pixel, hence 4 bytes each. Zero samples
  // means no multisampling.
  EXPECT_EQ(outs.colourBytes, 4);
  EXPECT_EQ(outs.desktopBytes, 4);
  EXPECT_EQ(outs.depthBytes, 4);
  EXPECT_EQ(outs.samples, 0);
  const DeviceSelfReport report = Ask();
  EXPECT_EQ(report.width, 40u);
  EXPECT_EQ(report.height, 30u);
  EXPECT_TRUE(report.depthSurfaceIs);
  // The depth surface must follow the new size: one smaller than the render target could not be
  // used with it.
  EXPECT_EQ(report.depthWidth, 40u);
  // This clear continues the frame begun before the reset, and the pixels below show that it
  // reached the new back buffer.
  device_->Clear(kClearColor, kClearColour, 1.0f, 0);
  device_->EndFrame();
  const BackBufferPixels pixels = ReadD3D9BackBuffer(Handle());
  ASSERT_TRUE(pixels.read);
  EXPECT_EQ(pixels.width, 40u);
  EXPECT_EQ(pixels.height, 30u);
  EXPECT_EQ(WrongPixels(pixels, kClearColourArgb), 0);
  DestroyAndExpectNothingLeft();
}

TEST_F(D3D9Device, AZeroByZeroWindowGetsAOneByOneBackBuffer) {
  ASSERT_NE(Create(), nullptr);
  D3D9DisplayModeOuts outs;
  // For a windowed device, Direct3D takes a size of 0 as the window's client area. The device asks
  // for 1 instead, so its own target size and the back buffer agree.
  ASSERT_TRUE(ApplyD3D9DisplayMode(*device_, window_, 0, 0, 0, false, 0, 0, outs));
  const DeviceSelfReport report = Ask();
  EXPECT_EQ(report.width, 1u);
  EXPECT_EQ(report.height, 1u);
  EXPECT_EQ(device_->GetTargetWidth(), 1);
  EXPECT_EQ(device_->GetTargetHeight(), 1);
}

TEST_F(D3D9Device, TheOutsAreSetBeforeAnythingElseAlsoWhenTheChangeFails) {
  ASSERT_NE(Create(), nullptr);
  gDirect3D.displayModeResult = kErrInvalidCall;  // the desktop mode cannot be read
  // The sevens differ from every value expected below, so each field must have been written even
  // though the call fails.
  D3D9DisplayModeOuts outs{7, 7, 7, 7};
  EXPECT_FALSE(ApplyD3D9DisplayMode(*device_, window_, 50, 50, 0, false, 0, 0, outs));
  EXPECT_EQ(outs.colourBytes, 4);
  EXPECT_EQ(outs.desktopBytes, 4);
  EXPECT_EQ(outs.depthBytes, 4);
  EXPECT_EQ(outs.samples, 0);
  EXPECT_EQ(CountContaining(gLogLines, "desktop mode of adapter 0 could not be read: D3DERR_INVALIDCALL"), 1u);
}

TEST_F(D3D9Device, AResetFailureOtherThanLossIsReportedAndTheChangeFails) {
  ASSERT_NE(Create(), nullptr);
  // An invalid call is not a loss: the change returns false with a report, and the device remains
  // marked valid.
  gDevice.resetResults.push_back(kErrInvalidCall);
  D3D9DisplayModeOuts outs;
  EXPECT_FALSE(ApplyD3D9DisplayMode(*device_, window_, 40, 30, 0, false, 0, 0, outs));
  EXPECT_EQ(CountContaining(gReports, "could not be reset: D3DERR_INVALIDCALL"), 1u);
  EXPECT_TRUE(device_->IsDeviceValid());
}

struct PresentLossCase {
  const char* name;
  int32_t result;
};
class D3D9DevicePresentLoss : public D3D9Device, public ::testing::WithParamInterface<PresentLossCase> {};

TEST_P(D3D9DevicePresentLoss, SetsLostAndTheFramePathThenDoesNothing) {
  ASSERT_NE(Create(), nullptr);
  // The loss is injected into one present only. What follows depends on the device remembering it,
  // not on further errors.
  gDevice.presentResults.push_back(GetParam().result);
  device_->PresentFrame();
  EXPECT_FALSE(device_->IsDeviceValid());
  const size_t before = gDevice.calls.size();
  device_->BeginFrame();
  device_->Clear(kClearColor, kClearColour, 1.0f, 0);
  device_->EndFrame();
  device_->PresentFrame();
  // An unchanged number of calls shows that all four operations returned before reaching the
  // device. On a failure the message names the last call made.
  EXPECT_EQ(gDevice.calls.size(), before) << gDevice.calls.back();
  // BeginFrame on a lost device must not claim an open scene, since BeginScene was never called.
  EXPECT_FALSE(device_->IsInScene());
}

// A driver's internal error is treated like a loss, so both results must give the same state.
INSTANTIATE_TEST_SUITE_P(Results, D3D9DevicePresentLoss,
                         ::testing::Values(PresentLossCase{"DeviceLost", kErrDeviceLost},
                                         PresentLossCase{"DriverInternalError", kErrDriverInternalError}),
                         [](const ::testing::TestParamInfo<PresentLossCase>& info) { return std::string(info.param.name); });

TEST_F(D3D9Device, AResetAnsweringLossLeavesLostSetAndDoesNotReattachTheBackBuffer) {
  ASSERT_NE(Create(), nullptr);
  gDevice.resetResults.push_back(kErrDeviceLost);
  const size_t before = gDevice.calls.size();
  D3D9DisplayModeOuts outs;
  // A loss during the reset counts as success for the caller, unlike the invalid call above. The
  // change is accepted and the device waits for recovery.
  EXPECT_TRUE(ApplyD3D9DisplayMode(*device_, window_, 40, 30, 0, false, 0, 0, outs));
  EXPECT_FALSE(device_->IsDeviceValid());
  const std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(before), gDevice.calls.end());
  EXPECT_EQ(CountEqual(calls, "GetRenderTarget"), 0u);
  EXPECT_EQ(CountEqual(calls, "CreateDepthStencilSurface"), 0u);
  // Both surfaces were let go before the reset and are not fetched again while the device is lost,
  // so the state must hold null and no old pointers.
  EXPECT_EQ(GetD3D9DeviceState().backBufferColour.surface, nullptr);
  EXPECT_EQ(GetD3D9DeviceState().backBufferDepth.surface, nullptr);
  // Still lost at the next test of the cooperative level; the device stays
  // whole and goes cleanly.
  gDevice.cooperativeLevelResults.push_back(kErrDeviceLost);
  EXPECT_FALSE(device_->HandleDeviceLoss());
  EXPECT_FALSE(device_->IsDeviceValid());
  DestroyAndExpectNothingLeft();
}

TEST_F(D3D9Device, LossHandlingWhileStillLostReleasesRenderTexturesAndQueriesAndStaysLost) {
  ASSERT_NE(Create(), nullptr);
  device_->PresentFrame();  // one query outstanding
  // This is queued after the first present, which would otherwise take the failure itself.
  gDevice.presentResults.push_back(kErrDeviceLost);
  device_->PresentFrame();
  ASSERT_FALSE(device_->IsDeviceValid());
  // The cooperative level still answers lost, so the handling must stop after this test and
  // attempt no reset.
  gDevice.cooperativeLevelResults.push_back(kErrDeviceLost);
  const size_t before = gDevice.calls.size();
  // Render textures and queries are released before the level is tested, so they are gone even
  // though recovery fails.
  EXPECT_FALSE(device_->HandleDeviceLoss());
  EXPECT_FALSE(device_->IsDeviceValid());
  const std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(before), gDevice.calls.end());
  // Lost: the cached state is not sent again.
  EXPECT_EQ(calls, (std::vector<std::string>{"release render textures", "Query.Release", "TestCooperativeLevel"}));
  EXPECT_EQ(gDevice.liveQueries, 0);
}

TEST_F(D3D9Device, LossHandlingResetsWhenTheDeviceMayBeResetAndTheFramePathWorksAgain) {
  ASSERT_NE(Create(), nullptr);
  void* handle = Handle();
  gDevice.presentResults.push_back(kErrDeviceLost);
  device_->PresentFrame();
  ASSERT_FALSE(device_->IsDeviceValid());
  // This answer means that the device is still unusable but may now be reset, which is the one
  // case where the handling goes on to Reset.
  gDevice.cooperativeLevelResults.push_back(kErrDeviceNotReset);
  const size_t before = gDevice.calls.size();
  // Emptied so that the two entries counted below are the notices before and after this reset.
  gPluginDevices.clear();
  EXPECT_TRUE(device_->HandleDeviceLoss());
  EXPECT_TRUE(device_->IsDeviceValid());
  const std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(before), gDevice.calls.end());
  // Only the listed names are compared, because restoring the cached state makes many more calls.
  // The only present so far was the lost one, and its query is the one released. The shaders are
  // set after the back buffer and depth surface are attached again.
  EXPECT_EQ(CallsAmong(calls, {"release render textures", "Query.Release", "TestCooperativeLevel", "plugin", "Reset",
                               "GetRenderTarget", "CreateDepthStencilSurface", "SetVertexShader", "SetPixelShader"}),
            (std::vector<std::string>{"release render textures", "Query.Release", "TestCooperativeLevel",
                                      "plugin(1,2)", "Reset(96,64)", "plugin(1,3)", "GetRenderTarget",
                                      "CreateDepthStencilSurface", "GetRenderTarget", "SetVertexShader",
                                      "SetPixelShader"}));
  ASSERT_EQ(gPluginDevices.size(), 2u);
  EXPECT_EQ(gPluginDevices[0], handle);
  EXPECT_TRUE(Ask().depthSurfaceIs);
  EXPECT_TRUE(Ask().renderTargetIs);
  // A full frame after recovery shows that lost is cleared and that the attached surfaces can be
  // drawn to.
  device_->BeginFrame();
  device_->Clear(kClearColor, kClearColour, 1.0f, 0);
  device_->EndFrame();
  const BackBufferPixels pixels = ReadD3D9BackBuffer(Handle());
  ASSERT_TRUE(pixels.read);
  EXPECT_EQ(WrongPixels(pixels, kClearColourArgb), 0);
  device_->PresentFrame();
  DestroyAndExpectNothingLeft();
}

TEST_F(D3D9Device, AFailedCreationLogsTheParametersAndTheErrorAndIsNotFatalOnTheHardwareAdapter) {
  gDirect3D.createDeviceResult = kErrNotAvailable;
  EXPECT_EQ(Create(), nullptr);
  EXPECT_EQ(CountContaining(gLogLines, "device creation with flags 0x"), 1u);
  EXPECT_EQ(CountContaining(gLogLines, "CreateDevice failed: D3DERR_NOTAVAILABLE"), 1u);
  // No shell call means that no fatal error was raised, so the caller can still try another
  // renderer.
  EXPECT_TRUE(gShellCalls.empty());
  // A failed creation must hand back everything it took: the references to the Direct3D object and
  // the loaded runtime module.
  EXPECT_EQ(gDirect3D.references, 0);
  EXPECT_TRUE(gDirect3D.releasedWrapped);
  EXPECT_EQ(GetD3D9RuntimeState().module, nullptr);
}

TEST_F(D3D9Device, TheMarkerInTheLastAdaptersDescriptionAsksForTheReferenceRasteriserWhoseFailureIsFatal) {
  // The description is read during creation, so the marker has to be in place before Create.
  gDirect3D.lastAdapterDescription = std::string("Wine test adapter ") + kReferenceAdapterMarker;
  gDirect3D.createDeviceResult = kErrNotAvailable;
  EXPECT_EQ(Create(), nullptr);
  // Device type 2 is the reference rasteriser, where the ordinary creation passes 1.
  EXPECT_EQ(CallsAmong(gDirect3D.calls, {"CreateDevice"}).back().rfind("CreateDevice(0,2,", 0), 0u);
  // The loader error comes before the fatal one, and both carry the same text. The same failure on
  // the hardware adapter makes neither call.
  EXPECT_EQ(gShellCalls, (std::vector<std::string>{std::string("loader error: ") + kReferenceDeviceFailedText,
                                                   std::string("fatal: ") + kReferenceDeviceFailedText}));
}

TEST_F(D3D9Device, TheTimerQueryFlagFollowsWinesAnswer) {
  // 7 is neither of the flag's real values, so the 1 found below must have been written during
  // creation.
  GetGraphicsCapabilities().hasTimerQueries = 7;
  ASSERT_NE(Create(), nullptr);
  // Creation tries one query of each kind, the frequency and the time stamp. Counting exactly one
  // also shows that the attempts are not repeated.
  const bool frequency = CountEqual(gDevice.calls, "CreateQuery(12)") == 1;
  const bool stamp = CountEqual(gDevice.calls, "CreateQuery(10)") == 1;
  EXPECT_TRUE(frequency && stamp);
  // Wine answers both kinds (a Wine fact).
  EXPECT_EQ(GetGraphicsCapabilities().hasTimerQueries, 1) << "Wine fact: D3DQUERYTYPE_TIMESTAMP(FREQ) available";
}

// An untextured pass's combiner setup: one stage selecting the vertex
// colour (lit or given), or the texture factor for a pass that neither
// lights nor colours its vertices, for colour and alpha; the stage after it
// disabled. The live device's stage states say so after the apply.
TEST_F(D3D9Device, TheCombinerSetupWithoutStagesSelectsThePrimaryColour) {
  ASSERT_NE(Create(), nullptr);
  gReports.clear();
  // These are Direct3D 9's own numbers for the stage states, operations and arguments, because the
  // states are read back from the live device as plain values.
  constexpr uint32_t kColorOp = 1, kColorArg1 = 2, kAlphaOp = 4, kAlphaArg1 = 5;
  constexpr uint32_t kSelectArg1 = 2, kDisable = 1, kDiffuse = 0, kTextureFactor = 3;
  // Both sources run on the same device, so the second pass also shows that an apply replaces what
  // the first one left in stage 0.
  for (const bool vertexColour : {true, false}) {
    SCOPED_TRACE(vertexColour ? "vertex colour" : "texture factor");
    TextureCombinerHandle combiners = nullptr;
    const TextureCombinerHandle made = device_->CreateTextureCombiners(&combiners, 0, nullptr, nullptr, vertexColour, false);
    ASSERT_NE(made, nullptr);
    // The handle is both returned and stored through the first argument, and the two must be the
    // same object.
    EXPECT_EQ(made, combiners);
    device_->ApplyTextureCombiners(combiners, nullptr);
    const uint32_t source = vertexColour ? kDiffuse : kTextureFactor;
    EXPECT_EQ(ReadTextureStageState(Handle(), 0, kColorOp), kSelectArg1);
    EXPECT_EQ(ReadTextureStageState(Handle(), 0, kColorArg1), source);
    EXPECT_EQ(ReadTextureStageState(Handle(), 0, kAlphaOp), kSelectArg1);
    EXPECT_EQ(ReadTextureStageState(Handle(), 0, kAlphaArg1), source);
    // A disabled stage ends the texture cascade. Without it, states left in stage 1 by an earlier
    // setup would still change the colour.
    EXPECT_EQ(ReadTextureStageState(Handle(), 1, kColorOp), kDisable);
    EXPECT_EQ(ReadTextureStageState(Handle(), 1, kAlphaOp), kDisable);
    // Destroying takes the address of the handle so that it can set it to null and leave no
    // pointer to the freed setup.
    device_->DestroyTextureCombiners(&combiners);
    EXPECT_EQ(combiners, nullptr);
  }
  EXPECT_TRUE(gReports.empty());
  DestroyAndExpectNothingLeft();
}

TEST_F(D3D9Device, RegistrationGivesTheDisplayManagerTheDevicesOwnDisplayModeChange) {
  ASSERT_EQ(GetD3D9DisplayModeChange(), &ApplyD3D9DisplayModeOfDevice);
  D3D9DisplayModeOuts outs{7, 7, 7, 7};
  // The registered function exists before any device does. Called then, it fails, but it still
  // fills the outs.
  EXPECT_FALSE(ApplyD3D9DisplayModeOfDevice(window_, 40, 30, 0, false, 0, 0, outs));
  EXPECT_EQ(outs.colourBytes, 4);
  EXPECT_EQ(outs.samples, 0);
  ASSERT_NE(Create(), nullptr);
  // The same change is now called through the registered pointer and reaches the device that was
  // just created, with exactly one reset.
  EXPECT_TRUE(GetD3D9DisplayModeChange()(window_, 40, 30, 0, false, 0, 0, outs));
  EXPECT_EQ(Ask().width, 40u);
  EXPECT_EQ(CountEqual(gDevice.calls, "Reset(40,30)"), 1u);
}

TEST_F(D3D9Device, TheReferenceRequestMakesAReferenceDeviceWithTheReferenceCapabilities) {
  // The device is created directly rather than through Create, so that true can be passed to ask
  // for the reference device.
  device_ = static_cast<D3D9RenderDevice*>(CreateRenderDevice(kRendererD3D9, true));
  ASSERT_NE(device_, nullptr);
  EXPECT_EQ(Ask().creationDeviceType, kDeviceTypeRef);
  EXPECT_EQ(CallsAmong(gDirect3D.calls, {"CreateDevice"}).back().rfind("CreateDevice(0,2,", 0), 0u);
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  EXPECT_NE(std::string(caps.rendererName.CStr()).find("(reference rasteriser)"), std::string::npos)
      << caps.rendererName.CStr();
  // The reference capabilities replace those of the adapter: no vendor id, a fixed amount of video
  // memory and a marked renderer name.
  EXPECT_EQ(caps.pciVendorId, 0);
  EXPECT_EQ(caps.videoMemoryMB, kReferenceVideoMemoryMB);
  device_->BeginFrame();
  device_->Clear(kClearColor, kClearColour, 1.0f, 0);
  device_->EndFrame();
  EXPECT_EQ(WrongPixels(ReadD3D9BackBuffer(Handle()), kClearColourArgb), 0);
  DestroyAndExpectNothingLeft();
  EXPECT_TRUE(gShellCalls.empty());
}

namespace {
int32_t gOpenGLTries = 0;
// Takes the place of the OpenGL creator. It counts the attempt and returns null, so the tests need
// no OpenGL and can see whether it was asked.
RenderDevice* NoOpenGLDevice(bool) {
  ++gOpenGLTries;
  return nullptr;
}
}  // namespace

TEST_F(D3D9Device, StartUpTakesDirect3D9FirstAndGoesOnToOpenGLWhenItCannotBeMade) {
  // The renderer options are global, so they are put back to their defaults here and again at the
  // end of the test.
  GetRendererOptions() = RendererOptions{};
  gOpenGLTries = 0;
  SetRenderDeviceCreator(kRendererOpenGL, &NoOpenGLDevice);
  ASSERT_TRUE(SelectAndCreateRenderDevice());
  ASSERT_NE(GetRenderDevice(), nullptr);
  EXPECT_EQ(GetRenderDevice()->GetRendererKind(), kRendererD3D9);
  // Direct3D 9 succeeded, so the creator for OpenGL must not have been called at all.
  EXPECT_EQ(gOpenGLTries, 0);
  DestroyRenderDevice();
  EXPECT_EQ(gDevice.references, 0);
  EXPECT_EQ(GetD3D9RuntimeState().module, nullptr);

  // A runtime that cannot be loaded: one line of the runtime, then OpenGL.
  D3D9RuntimeSeams missing;
  missing.moduleName = "no-such-runtime.dll";
  // The other runtime name can only take effect once the first module has been unloaded, which the
  // line before this part checks.
  SetD3D9RuntimeSeams(missing);
  gLogLines.clear();
  // Direct3D 9 fails to load and the OpenGL creator returns null, so the selection has nothing
  // left and no device is set.
  EXPECT_FALSE(SelectAndCreateRenderDevice());
  EXPECT_EQ(gOpenGLTries, 1);
  EXPECT_EQ(CountContaining(gLogLines, "no-such-runtime.dll could not be loaded"), 1u);
  EXPECT_EQ(CountContaining(gLogLines, "could not be created; trying OpenGL"), 1u);
  EXPECT_EQ(GetRenderDevice(), nullptr);
  // Removes the creator from the global table, so that later tests do not reach the counting
  // function.
  SetRenderDeviceCreator(kRendererOpenGL, nullptr);
  GetRendererOptions() = RendererOptions{};
}

namespace {
// Carries the device to the other thread and the result back, because the thread function takes
// and returns only untyped pointers.
struct LossOnAnotherThread {
  D3D9RenderDevice* device;
  bool recovered = false;
};
void* HandleLossThere(void* data) {
  auto* loss = static_cast<LossOnAnotherThread*>(data);
  loss->recovered = loss->device->HandleDeviceLoss();
  return nullptr;
}
}  // namespace

TEST_F(D3D9Device, LossHandledOffTheMainThreadLeavesTheRenderTexturesAlone) {
  ASSERT_NE(Create(), nullptr);
  gDevice.presentResults.push_back(kErrDeviceLost);
  device_->PresentFrame();
  ASSERT_FALSE(device_->IsDeviceValid());
  // The device may be reset, so the recovery can succeed. Only the thread it runs on differs from
  // the ordinary case.
  gDevice.cooperativeLevelResults.push_back(kErrDeviceNotReset);
  const size_t before = gDevice.calls.size();
  LossOnAnotherThread loss{device_};
  PlatformThread thread;
  thread.Start(&HandleLossThere, &loss);
  // The result, the device and the list of calls are read without a lock, so the thread must have
  // ended first.
  thread.WaitForExit();
  EXPECT_TRUE(loss.recovered);
  EXPECT_TRUE(device_->IsDeviceValid());
  const std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(before), gDevice.calls.end());
  // Render textures are released on the main thread only, so this step is left out here, while the
  // reset on the next line still takes place once.
  EXPECT_EQ(CountEqual(calls, "release render textures"), 0u);
  EXPECT_EQ(CountEqual(calls, "Reset(96,64)"), 1u);
  DestroyAndExpectNothingLeft();
}
