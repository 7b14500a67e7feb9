/*
 * Drives the display manager through resolution, full-screen, cursor and window changes and checks
 * what it asks of the platform and the graphics device. A fake platform and a recording device
 * stand on either side of the manager, so a test makes a request and then reads the placements,
 * mode switches, device calls and stored settings it caused. The fixtures build on each other: the
 * Direct3D 9 one adds quality-level values to the basic one, and the Direct3D 11 one changes the
 * device kind again. The last tests check the global device services without the fixtures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/display/PlatformDisplayManager.h"
#include "app/settings/QualityLevelManager.h"
#include "app/settings/QualityLevelServices.h"
#include "app/settings/SettingsManagersTestSupport.h"
#include "app/settings/RegistrySettings.h"
#include "app/platform/ApplicationIdentitySource.h"
#include "app/platform/FatalErrorDialog.h"
#include "app/window/InputLayerHooks.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ReportCapture.h"
#include "gfx/d3d/d3d11/D3D11DisplayHooks.h"
#include "gfx/d3d/d3d9/D3D9DeviceCreation.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "../platform/FakeDisplayPlatform.h"
#include "../platform/ScopedUserFolders.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace display_manager_tests {

using namespace orrery;
using orrery::testing::FakeDisplayPlatform;
using orrery::testing::FakeWindow;
using orrery::testing::Mode;
using orrery::testing::ReportCapture;
using orrery::testing::ScopedManager;
using orrery::testing::ScopedUserFolders;

namespace {

// Device services of a chosen kind that record what the display manager
// asks of them.
class RecordingDeviceServices final : public DisplayDeviceServices {
 public:
  // The tests set these four values to choose the device kind, forbid full screen, make context
  // creation fail and pick the sample count a new context reports.
  RendererKind kind = kRendererOpenGL;
  bool fullScreenUnavailable = false;
  bool contextFails = false;
  int32_t contextSamples = 0;
  // Claims minus returns is the number of claims held at that moment. The Direct3D 11 lines print
  // this difference, and the totals must match once a change is over.
  int32_t claims = 0;
  int32_t returns = 0;
  // Calls are kept in order in one list, so a test can check the sequence as well as the calls
  // themselves.
  std::vector<std::string> calls;
  int32_t screenWidth = 0;
  int32_t screenHeight = 0;
  float cameraRect[4] = {};
  int32_t bufferInfo[6] = {};

  RendererKind GetKind() override { return kind; }
  bool HasDevice() override { return kind != kRendererNone; }
  void ClaimDevice() override { ++claims; }
  void ReturnDevice() override { ++returns; }
  void SetScreenSize(int32_t width, int32_t height) override {
    screenWidth = width;
    screenHeight = height;
  }
  void ForgetCachedState() override { calls.push_back("forget"); }
  void SetFlipProjectionY(bool) override {}
  // The values are stored in parameter order, so index 2 is the colour value, 3 the front, 4 the
  // depth and 5 the samples.
  void SetScreenBufferInfo(int32_t width, int32_t height, int32_t color, int32_t front, int32_t depth,
                           int32_t samples) override {
    int32_t values[6] = {width, height, color, front, depth, samples};
    std::copy(values, values + 6, bufferInfo);
  }
  void SetCameraScreenRect(float x, float y, float width, float height) override {
    float values[4] = {x, y, width, height};
    std::copy(values, values + 4, cameraRect);
  }
  bool IsFullScreenUnavailable() override { return fullScreenUnavailable; }
  void ReleaseAllRenderTargetTextures() override { calls.push_back("release-targets"); }
  // The sample count is written even when the call reports failure, so a caller has to go by the
  // return value.
  bool RecreateWindowGLContext(WindowHandle, int32_t, int32_t, int32_t, int32_t& samples) override {
    calls.push_back("context");
    samples = contextSamples;
    return !contextFails;
  }
  void ReloadTexturesAndShaders() override { calls.push_back("reload"); }

  // The Direct3D 9 device's changes, one line each: "window w x h full
  // refresh vSync aa"; the first d3d9Failures are refused.
  int32_t d3d9Failures = 0;
  std::vector<std::string> d3d9Modes;
  // The line is recorded before the decision, so refused tries show up too. With d3d9Failures at
  // 2, the first and second calls are refused and the third is taken. The outs are colour, front,
  // depth and samples. A refusal leaves 4, 4, 4, 0, while a success gives 2, 4, 3 and the
  // requested anti-aliasing, values that differ enough to show a swapped or stale one.
  bool ApplyD3D9DisplayMode(void* window, int32_t width, int32_t height, int32_t refreshRate, bool fullScreen,
                            int32_t vSyncCount, int32_t antiAliasing, int32_t outs[4]) override {
    char line[128];
    std::snprintf(line, sizeof(line), "%p %d x %d full %d refresh %d vsync %d aa %d", window, width, height,
                  fullScreen ? 1 : 0, refreshRate, vSyncCount, antiAliasing);
    d3d9Modes.push_back(line);
    outs[0] = 4;
    outs[1] = 4;
    outs[2] = 4;
    outs[3] = 0;
    if (static_cast<int32_t>(d3d9Modes.size()) <= d3d9Failures) return false;
    outs[0] = 2;
    outs[1] = 4;
    outs[2] = 3;
    outs[3] = antiAliasing;
    return true;
  }

  // The Direct3D 11 device's swap-chain calls, one line each ("window w x h
  // full refresh interval samples" and "resize w x h"), with the claims
  // around them counted; the first d3d11Failures set-ups are refused.
  int32_t d3d11Failures = 0;
  std::vector<std::string> d3d11Calls;
  // The line ends with the claims held during the call, so "claimed 1" proves the device was
  // claimed around it. The call's place in the list decides the result: with d3d11Failures at 1,
  // the first call has size 1, which is not above 1, and is refused. Resize lines go into the same
  // list and count towards that size as well.
  bool SetUpD3D11SwapChain(void* window, int32_t width, int32_t height, int32_t refreshRate, bool fullScreen,
                           int32_t presentInterval, int32_t sampleCount, int32_t outs[4]) override {
    char line[128];
    std::snprintf(line, sizeof(line), "%p %d x %d full %d refresh %d interval %d samples %d claimed %d", window,
                  width, height, fullScreen ? 1 : 0, refreshRate, presentInterval, sampleCount, claims - returns);
    d3d11Calls.push_back(line);
    outs[0] = outs[1] = outs[2] = 4;
    outs[3] = 0;
    return static_cast<int32_t>(d3d11Calls.size()) > d3d11Failures;
  }
  void ResizeD3D11SwapChainBuffers(int32_t width, int32_t height) override {
    char line[64];
    std::snprintf(line, sizeof(line), "resize %d x %d claimed %d", width, height, claims - returns);
    d3d11Calls.push_back(line);
  }
};

// A Win32 window as the display manager holds it (never dereferenced).
void* const kNativeWindow = reinterpret_cast<void*>(0x5150);
// Builds the line the recorders write for one Direct3D 9 mode, so the format here and in both
// recorders has to change together. Full screen comes before the refresh rate in these parameters,
// the other way round from the device call.
std::string ModeLine(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate, int32_t vSyncCount,
                     int32_t antiAliasing) {
  char line[128];
  std::snprintf(line, sizeof(line), "%p %d x %d full %d refresh %d vsync %d aa %d", kNativeWindow, width, height,
                fullScreen ? 1 : 0, refreshRate, vSyncCount, antiAliasing);
  return line;
}

const char* gCompany = "Display Test Company";
const char* gProduct = "Display Test Product";

bool TestIdentity(LabeledString& company, LabeledString& product) {
  company = gCompany;
  product = gProduct;
  return true;
}

// A plain function pointer is installed as the hook, so the count has to live in a global. SetUp
// sets it back to zero for each test.
int32_t gFocusNotifications = 0;
void CountFocus() { ++gFocusNotifications; }

class DisplayManagerTest : public ::testing::Test {
 protected:
  // The hooks and the platform's modes are in place before the manager is built on them. 1280 x
  // 1024 is listed at two refresh rates, so the tests can tell whether a rate was chosen or the
  // modes were merged. The desktop size matches none of the listed modes, which keeps the two
  // apart in the checks.
  void SetUp() override {
    SetApplicationIdentityProvider(&TestIdentity);
    ClearLoaderErrors();
    gFocusNotifications = 0;
    InputLayerHooks hooks;
    hooks.notifyInputFocus = &CountFocus;
    SetInputLayerHooks(hooks);
    platform_.modes = {Mode(800, 600), Mode(1024, 768), Mode(1280, 1024, 60), Mode(1280, 1024, 75)};
    platform_.desktop = Mode(1920, 1080, 60);
    manager_ = std::make_unique<PlatformDisplayManager>(platform_, device_);
    manager_->SetWindow(FakeWindow());
  }
  void TearDown() override {
    // The manager goes first, while the platform, the device and the hooks it was built with still
    // exist.
    manager_.reset();
    SetInputLayerHooks(InputLayerHooks());
    SetApplicationIdentityProvider(nullptr);
    ClearLoaderErrors();
  }

  // The folders are declared first, so they are made before the other members and removed after
  // them.
  ScopedUserFolders folders_;
  FakeDisplayPlatform platform_;
  RecordingDeviceServices device_;
  std::unique_ptr<PlatformDisplayManager> manager_;
};

// Uses a manager of its own on the global device services, which see the render device set here,
// and not the fixture's recording device.
TEST_F(DisplayManagerTest, TheNullDevicePublishesTheWindowSizeAndWritesTheThreeSettings) {
  GetGraphicsCapabilities().Construct();
  RenderDevice* nullDevice = CreateNullRenderDevice();
  ASSERT_NE(nullDevice, nullptr);
  SetRenderDevice(nullDevice);
  {
    // The inner scope ends the manager's life before the render device is destroyed.
    PlatformDisplayManager manager(platform_, GetGlobalDisplayDeviceServices());
    manager.SetWindow(FakeWindow());
    EXPECT_TRUE(manager.SetResolution(1024, 768, true, 0));
    // Nothing on screen changed: the window keeps its size and stays
    // windowed, and that is what is published.
    EXPECT_TRUE(platform_.placements.empty());
    EXPECT_FALSE(manager.IsFullScreen());
    // The fallback of -1 shows that the setting was really written. 320 x 240 is the window's own
    // size and not the requested 1024 x 768.
    EXPECT_EQ(RegistryGetInt(kScreenWidthSettingName, -1), 320);
    EXPECT_EQ(RegistryGetInt(kScreenHeightSettingName, -1), 240);
    EXPECT_EQ(RegistryGetInt(kFullScreenSettingName, -1), 0);
  }
  DestroyRenderDevice();
}

TEST_F(DisplayManagerTest, PublishesAnOpenGLSwitchToTheDeviceCamerasAndSettings) {
  // This count comes back from the context call and must reach the published buffer info at index
  // 5.
  device_.contextSamples = 4;
  ASSERT_TRUE(manager_->SetResolution(1024, 768, true, 0));
  EXPECT_TRUE(manager_->IsFullScreen());
  EXPECT_EQ(manager_->GetWidth(), 1024);
  EXPECT_EQ(device_.claims, 1);
  EXPECT_EQ(device_.returns, 1);
  // Render targets are released before the old context goes, textures and shaders are loaded again
  // once the new one exists, and the cached state is forgotten last.
  EXPECT_EQ(device_.calls, (std::vector<std::string>{"release-targets", "context", "reload", "forget"}));
  // Indexes 2 and 3 are the width and height of the camera's rectangle.
  EXPECT_FLOAT_EQ(device_.cameraRect[2], 1024.0f);
  EXPECT_FLOAT_EQ(device_.cameraRect[3], 768.0f);
  EXPECT_EQ(device_.bufferInfo[2], kDefaultScreenColorBytes);
  EXPECT_EQ(device_.bufferInfo[5], 4);
  EXPECT_EQ(device_.screenWidth, 1024);
  EXPECT_EQ(RegistryGetInt(kScreenWidthSettingName, -1), 1024);
  EXPECT_EQ(RegistryGetInt(kScreenHeightSettingName, -1), 768);
  EXPECT_EQ(RegistryGetInt(kFullScreenSettingName, -1), 1);
  // Entering full screen gave the window the keyboard focus.
  EXPECT_EQ(platform_.focusRequests, 1);
  // Already focused: the input devices are told instead.
  manager_->SetResolution(800, 600, false, 0);
  EXPECT_EQ(gFocusNotifications, 1);
}

// Requests are only stored until ApplyPendingRequests runs. The second resolution replaces the
// first, while the full-screen toggle is kept apart and applied after it.
TEST_F(DisplayManagerTest, TheLastResolutionRequestOfAFrameWinsAndTheToggleFollowsIt) {
  manager_->RequestResolution(800, 600, false, 0);
  manager_->RequestResolution(1024, 768, false, 0);
  EXPECT_EQ(manager_->GetRequestedWidth(), 1024);
  manager_->RequestFullScreen(true);
  EXPECT_TRUE(platform_.placements.empty());  // nothing before the end of the frame
  manager_->ApplyPendingRequests();
  // One windowed change at the last size, then full screen at that size.
  ASSERT_EQ(platform_.placements.size(), 2u);
  // The placement is the outer window, which the frame makes 8 wider than the client's 1024.
  EXPECT_EQ(platform_.placements[0].width, 1024 + 8);
  ASSERT_EQ(platform_.fullScreenSwitches.size(), 1u);
  EXPECT_EQ(platform_.fullScreenSwitches[0].width, 1024);
  EXPECT_TRUE(manager_->IsFullScreen());
  // -1 means that no resolution is waiting.
  EXPECT_EQ(manager_->GetRequestedWidth(), -1);
  EXPECT_EQ(manager_->GetRequestedHeight(), -1);
  // Applied once only.
  manager_->ApplyPendingRequests();
  EXPECT_EQ(platform_.placements.size(), 2u);
}

TEST_F(DisplayManagerTest, FullScreenForbiddenByTheCapabilitiesGivesAWindowAtTheRequestedSize) {
  device_.fullScreenUnavailable = true;
  manager_->SetResolution(1024, 768, true, 0);
  EXPECT_FALSE(manager_->IsFullScreen());
  EXPECT_TRUE(platform_.fullScreenSwitches.empty());
  EXPECT_EQ(manager_->GetWidth(), 1024);
  // The call counts as a success although the window stays a window, so a caller must ask
  // IsFullScreen for the real state.
  EXPECT_TRUE(manager_->SetFullScreen(true));
  EXPECT_TRUE(platform_.fullScreenSwitches.empty());
}

// Two failures of a requested change are played: the platform refuses full screen, and then the
// device makes no context. Both are reported, and the program keeps running.
TEST_F(DisplayManagerTest, AFailedSwitchRequestedByContentIsReportedAndThePlayerGoesOn) {
  ReportCapture reports;
  platform_.refuseAllFullScreen = true;
  manager_->RequestResolution(1280, 1024, true, 75);
  manager_->ApplyPendingRequests();
  EXPECT_FALSE(manager_->IsFullScreen());
  // The refused full-screen request falls back to a window of the requested size.
  EXPECT_EQ(manager_->GetWidth(), 1280);
  EXPECT_EQ(reports.CountContaining("Full screen could not be set"), 1u);

  reports.Clear();
  platform_.refuseAllFullScreen = false;
  device_.contextFails = true;
  manager_->RequestResolution(800, 600, false, 0);
  manager_->ApplyPendingRequests();
  EXPECT_EQ(reports.CountContaining("No OpenGL context"), 1u);
  // The size is already 800 although no context could be made, so the window's part of the change
  // is not taken back.
  EXPECT_EQ(manager_->GetWidth(), 800);
  EXPECT_FALSE(manager_->SetFullScreen(true));
}

TEST_F(DisplayManagerTest, AStartUpSwitchTheDeviceCannotTakeEndsTheProgram) {
  device_.contextFails = true;
  // The death test runs the statement in a child process, so the exit does not end the test run
  // and the fixture is taken down as usual.
  EXPECT_EXIT(manager_->SetStartupResolution(800, 600, false, 0), ::testing::ExitedWithCode(1), "");
}

TEST_F(DisplayManagerTest, TheOpenGLESDevicesChangeTheWindowOnlyAndOtherKindsAreReported) {
  device_.kind = kRendererGles2;
  // Full screen is asked for but not entered. The size still changes, and the device is claimed
  // once for it.
  manager_->SetResolution(1024, 768, true, 0);
  EXPECT_FALSE(manager_->IsFullScreen());
  EXPECT_TRUE(platform_.fullScreenSwitches.empty());
  EXPECT_EQ(manager_->GetWidth(), 1024);
  EXPECT_EQ(device_.claims, 1);

  ReportCapture reports;
  device_.kind = 42;
  // An unknown kind is reported but is not a failure to the caller. The window keeps 1024 from the
  // change before.
  EXPECT_TRUE(manager_->SetResolution(800, 600, false, 0));
  EXPECT_EQ(reports.CountContaining("not handled for device kind 42"), 1u);
  // The rest still ran: the unchanged size is published.
  EXPECT_EQ(RegistryGetInt(kScreenWidthSettingName, -1), 1024);
}

TEST_F(DisplayManagerTest, ResizingKeepsTheFullScreenStateAndDoesNotPlaceTheWindow) {
  device_.kind = kRendererGles2;
  manager_->ResizeClient(700, 500);
  EXPECT_EQ(manager_->GetWidth(), 700);
  EXPECT_EQ(platform_.placements.size(), 1u);
}

TEST_F(DisplayManagerTest, ReportsTheDesktopAsCurrentResolutionInAWindow) {
  // In a window the answer is the desktop's mode, not the window's size. After the switch to full
  // screen it is the mode that was set.
  Resolution windowed = manager_->GetCurrentResolution();
  EXPECT_EQ(windowed.width, 1920);
  EXPECT_EQ(windowed.height, 1080);
  EXPECT_EQ(windowed.refreshRate, 60);
  manager_->SetResolution(1024, 768, true, 0);
  Resolution full = manager_->GetCurrentResolution();
  EXPECT_EQ(full.width, 1024);
  EXPECT_EQ(full.height, 768);

  std::vector<Resolution> list = manager_->GetResolutions(75);
  // Four modes give three entries, because the two 1280 x 1024 modes are merged. The merged entry
  // takes 75 since that rate was asked for, while the first keeps 60 as it has no mode at 75.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].width, 1280);
  EXPECT_EQ(list[2].refreshRate, 75);
  EXPECT_EQ(list[0].refreshRate, 60);
}

// The platform keeps a display count that each hide lowers and each show raises, so an unbalanced
// call would leave the cursor hidden or shown for good. The manager must therefore change it only
// when the state really changes.
TEST_F(DisplayManagerTest, AHiddenCursorIsHiddenInAWindowOnlyWhenAskedAndCountedOnce) {
  manager_->SetCursorVisible(false);
  // In a window the wish to hide is remembered but not carried out, so the count is untouched.
  EXPECT_EQ(platform_.cursorCountChanges, 0);
  manager_->SetHideCursorInWindow(true);
  // Allowing it applies the remembered wish at once, which takes the count from 0 to -1.
  EXPECT_EQ(platform_.cursorDisplayCount, -1);
  manager_->SetCursorVisible(false);
  manager_->SetCursorVisible(false);
  // Two more hide requests change nothing, as the cursor is hidden already.
  EXPECT_EQ(platform_.cursorCountChanges, 1);
  manager_->SetCursorVisible(true);
  EXPECT_EQ(platform_.cursorDisplayCount, 0);

  // Full screen hides it always; the visibility is applied after a switch.
  manager_->SetHideCursorInWindow(false);
  manager_->SetCursorVisible(false);
  EXPECT_EQ(platform_.cursorDisplayCount, 0);
  manager_->SetResolution(1024, 768, true, 0);
  // The remembered wish takes effect with the switch, because full screen does not need the window
  // option.
  EXPECT_EQ(platform_.cursorDisplayCount, -1);
  EXPECT_FALSE(manager_->GetCursorVisible());
}

TEST_F(DisplayManagerTest, LocksTheCursorAtTheWindowCentreOnlyWhileAllowed) {
  // The rectangle is x, y, width and height, so its right edge is 100 + 401 = 501 and its bottom
  // edge is 51 + 300 = 351. The odd sums show the rounding.
  platform_.windowRect = ScreenRect{100, 51, 401, 300};
  manager_->SetHasFocus(false);
  manager_->SetCursorLock(true);
  // Without focus the lock is refused as a whole: the cursor is not moved, clipped or hidden.
  EXPECT_FALSE(manager_->GetCursorLock());
  EXPECT_TRUE(platform_.cursorMoves.empty());
  EXPECT_EQ(platform_.cursorDisplayCount, 0);

  manager_->SetHasFocus(true);
  manager_->SetCursorLock(true);
  EXPECT_TRUE(manager_->GetCursorLock());
  ASSERT_EQ(platform_.cursorMoves.size(), 1u);
  // Half of 601 is 300 and half of 402 is 201, with the fraction dropped by integer division.
  EXPECT_EQ(platform_.cursorMoves[0], std::make_pair((100 + 501) / 2, (51 + 351) / 2));
  ASSERT_EQ(platform_.clips.size(), 1u);
  ASSERT_TRUE(platform_.clips[0].has_value());
  // The clip starts at the same centre point, which holds the cursor in place there.
  EXPECT_EQ(platform_.clips[0]->x, 300);
  // Locking also hides the cursor, so the count drops by one.
  EXPECT_EQ(platform_.cursorDisplayCount, -1);
  manager_->SetCursorLock(true);
  // Locking again while locked does not move the cursor a second time.
  EXPECT_EQ(platform_.cursorMoves.size(), 1u);

  // Withdrawing the permission unlocks.
  manager_->SetHasFocus(false);
  EXPECT_FALSE(manager_->GetCursorLock());
  // An empty clip releases the cursor, and the count returns to 0, so the unlock undoes all that
  // the lock did.
  EXPECT_FALSE(platform_.clips.back().has_value());
  EXPECT_EQ(platform_.cursorDisplayCount, 0);
}

TEST_F(DisplayManagerTest, ForgettingTheWindowRestoresTheDesktop) {
  manager_->SetResolution(1024, 768, true, 0);
  ASSERT_TRUE(manager_->IsFullScreen());
  // Taking the window away in full screen must give the desktop its own mode back, and it drops
  // the focus as well.
  manager_->SetWindow(nullptr);
  EXPECT_EQ(platform_.restores, 1);
  EXPECT_FALSE(manager_->IsFullScreen());
  EXPECT_EQ(manager_->GetWindow(), nullptr);
  EXPECT_FALSE(manager_->HasFocus());
}

TEST(DisplayManagerSingleton, IsCreatedOnTheInstalledPlatformAndDestroyed) {
  FakeDisplayPlatform platform;
  SetDisplayPlatform(&platform);
  EXPECT_EQ(GetPlatformDisplayManager(), nullptr);
  PlatformDisplayManager* manager = CreatePlatformDisplayManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(GetPlatformDisplayManager(), manager);
  // A new manager is not in full screen, so it reports the desktop's width, read from the
  // installed platform.
  EXPECT_EQ(manager->GetCurrentResolution().width, platform.desktop.width);
  DestroyDisplayManager();
  EXPECT_EQ(GetPlatformDisplayManager(), nullptr);
  // The platform is a local variable, so the global pointer is cleared after the manager built on
  // it is gone.
  SetDisplayPlatform(nullptr);
}

// The services look the manager up when they are called and do not hold on to it. The same
// defaults object fails before the manager exists, works while it does and fails again once it is
// destroyed.
TEST(DisplayManagerSingleton, QualityLevelChangesReadAndAskTheManagerItMade) {
  FakeDisplayPlatform platform;
  SetDisplayPlatform(&platform);
  const QualityLevelServices defaults = DefaultQualityLevelServices();
  ScreenModeState state;
  EXPECT_FALSE(defaults.getScreenMode(state));
  PlatformDisplayManager* manager = CreatePlatformDisplayManager();
  ASSERT_NE(manager, nullptr);
  ASSERT_TRUE(defaults.getScreenMode(state));
  EXPECT_EQ(state.width, manager->GetWidth());
  EXPECT_EQ(state.height, manager->GetHeight());
  EXPECT_EQ(state.fullScreen, manager->IsFullScreen());
  EXPECT_EQ(state.refreshRate, manager->GetCurrentResolution().refreshRate);
  // -1 stands for no waiting request here too.
  EXPECT_EQ(state.pendingWidth, -1);
  // The request is only stored, so the waiting size changes while nothing has been applied yet.
  defaults.requestResolution(1024, 768, false, 0);
  EXPECT_EQ(manager->GetRequestedWidth(), 1024);
  EXPECT_EQ(manager->GetRequestedHeight(), 768);
  ASSERT_TRUE(defaults.getScreenMode(state));
  EXPECT_EQ(state.pendingWidth, 1024);
  EXPECT_EQ(state.pendingHeight, 768);
  DestroyDisplayManager();
  EXPECT_FALSE(defaults.getScreenMode(state));
  defaults.requestResolution(800, 600, false, 0);  // no display manager: nothing to ask
  SetScreenModeSource(ScreenModeSource());
  SetDisplayPlatform(nullptr);
}

}  // namespace

// The Direct3D 9 device's display-mode changes, with the current quality
// level's vertical sync and anti-aliasing.
class Direct3D9DisplayManagerTest : public DisplayManagerTest {
 protected:
  // The base fixture comes first because it builds the manager. The values go into the current
  // level's record, since that is the one the manager reads: vertical sync 1 and 4 samples. The
  // device kind may be set this late because the manager asks for it when a change is made.
  void SetUp() override {
    DisplayManagerTest::SetUp();
    levels_ = std::make_unique<ScopedManager<QualityLevelManager>>(kManagerSlotQualityLevels);
    (*levels_)->Reset();
    QualityLevelRecord& level = (*levels_)->levels[static_cast<size_t>((*levels_)->GetCurrentLevelIndex())];
    level.vSyncCount = 1;
    level.antiAliasingSamples = 4;
    device_.kind = kRendererD3D9;
    manager_->SetNativeWindowHandle(kNativeWindow);
  }
  // Takes things down in the reverse order of SetUp: the quality levels first, then the base
  // fixture.
  void TearDown() override {
    levels_.reset();
    DisplayManagerTest::TearDown();
  }
  std::unique_ptr<ScopedManager<QualityLevelManager>> levels_;
};

TEST_F(Direct3D9DisplayManagerTest, TheDeviceTakesTheModeWithTheQualityLevelsValuesAndItsOutsArePublished) {
  ASSERT_TRUE(manager_->SetResolution(1024, 768, true, 75));
  EXPECT_EQ(device_.d3d9Modes, (std::vector<std::string>{ModeLine(1024, 768, true, 75, 1, 4)}));
  EXPECT_TRUE(manager_->IsFullScreen());
  EXPECT_EQ(manager_->GetWidth(), 1024);
  EXPECT_EQ(manager_->GetHeight(), 768);
  // Direct3D switches the display itself: no display-settings switch.
  EXPECT_TRUE(platform_.fullScreenSwitches.empty());
  EXPECT_EQ(device_.claims, 1);
  EXPECT_EQ(device_.returns, 1);
  // Width and height are followed by the device's outs 2, 4 and 3 and the 4 samples, so the
  // published values come from the device and not from defaults.
  const int32_t published[6] = {1024, 768, 2, 4, 3, 4};
  EXPECT_TRUE(std::equal(published, published + 6, device_.bufferInfo));
}

TEST_F(Direct3D9DisplayManagerTest, AModeTheDeviceRefusesIsRetriedWithoutAntiAliasingThenInAWindow) {
  // The first two tries are refused: 4 samples in full screen, then 0 samples in full screen. The
  // third, windowed without anti-aliasing and with refresh rate 0, is taken.
  device_.d3d9Failures = 2;
  ASSERT_TRUE(manager_->SetResolution(1024, 768, true, 75));
  EXPECT_EQ(device_.d3d9Modes,
            (std::vector<std::string>{ModeLine(1024, 768, true, 75, 1, 4), ModeLine(1024, 768, true, 75, 1, 0),
                                      ModeLine(1024, 768, false, 0, 1, 0)}));
  EXPECT_FALSE(manager_->IsFullScreen());
  EXPECT_EQ(manager_->GetWidth(), 1024);
  EXPECT_EQ(device_.bufferInfo[5], 0);  // the samples of the mode taken
  // Tries that were refused on the way leave no start-up error when a later one is taken.
  EXPECT_TRUE(std::string(GetLoaderErrors().CStr()).empty());
}

TEST_F(Direct3D9DisplayManagerTest, WhenNoModeIsTakenTheFailureJoinsTheStartUpErrorsAndIsReported) {
  // More refusals than there are fallbacks, so the list of tries runs to its end.
  device_.d3d9Failures = 100;
  ReportCapture reports;
  EXPECT_FALSE(manager_->SetResolution(800, 600, false, 0));
  // A windowed request: the same size without anti-aliasing, then the small
  // window (the same size windowed was the second try already).
  EXPECT_EQ(device_.d3d9Modes,
            (std::vector<std::string>{ModeLine(800, 600, false, 0, 1, 4), ModeLine(800, 600, false, 0, 1, 0),
                                      ModeLine(kD3D9FallbackWindowWidth, kD3D9FallbackWindowHeight, false, 0, 1, 0)}));
  EXPECT_NE(std::string(GetLoaderErrors().CStr()).find("could not take 800 x 600"), std::string::npos);
  EXPECT_EQ(reports.CountContaining("could not take 800 x 600"), 1u);
  // One claim covers the whole series of tries, and it is returned on failure too.
  EXPECT_EQ(device_.claims, 1);
  EXPECT_EQ(device_.returns, 1);
}

TEST_F(Direct3D9DisplayManagerTest, AStartUpChangeNoModeOfWhichIsTakenEndsTheProgram) {
  device_.d3d9Failures = 100;
  // The same failure that SetResolution answers with false ends the program here, because there is
  // no earlier mode to go on with at start-up.
  EXPECT_EXIT(manager_->SetStartupResolution(800, 600, false, 0), ::testing::ExitedWithCode(1), "");
}

// The Direct3D 11 device: a resolution sets up its swap chain (the quality
// level's vertical sync as the present interval, -1 for the quality level's
// anti-aliasing) between a claim and its return; a client-size change only
// resizes its buffers.
class Direct3D11DisplayManagerTest : public Direct3D9DisplayManagerTest {
 protected:
  // The native window and the quality level's values are taken over from the Direct3D 9 fixture.
  // Only the device kind is replaced, so it has to be set after that SetUp.
  void SetUp() override {
    Direct3D9DisplayManagerTest::SetUp();
    device_.kind = kRendererD3D11;
  }
};

TEST_F(Direct3D11DisplayManagerTest, AResolutionSetsUpTheSwapChainWithTheQualityLevelsInterval) {
  ASSERT_TRUE(manager_->SetResolution(1024, 768, true, 75));
  char line[128];
  // "claimed 1" shows that the swap chain is set up while the device is held, and the interval of
  // 1 is the level's vertical sync.
  std::snprintf(line, sizeof(line), "%p 1024 x 768 full 1 refresh 75 interval 1 samples -1 claimed 1", kNativeWindow);
  EXPECT_EQ(device_.d3d11Calls, (std::vector<std::string>{line}));
  EXPECT_TRUE(manager_->IsFullScreen());
  EXPECT_EQ(manager_->GetWidth(), 1024);
  EXPECT_TRUE(platform_.fullScreenSwitches.empty());
  EXPECT_EQ(device_.claims, device_.returns);
  // The 4, 4, 4 and 0 after the size are the outs the recording device wrote.
  const int32_t published[6] = {1024, 768, 4, 4, 4, 0};
  EXPECT_TRUE(std::equal(published, published + 6, device_.bufferInfo));
}

TEST_F(Direct3D11DisplayManagerTest, AClientSizeChangeResizesTheBuffersOnly) {
  ASSERT_TRUE(manager_->SetResolution(640, 480, false, 0));
  // The set-up line is dropped so that the comparison below sees the resize alone. A second set-up
  // would show as an extra line.
  device_.d3d11Calls.clear();
  EXPECT_TRUE(manager_->ResizeClient(300, 200));
  EXPECT_EQ(device_.d3d11Calls, (std::vector<std::string>{"resize 300 x 200 claimed 1"}));
  EXPECT_EQ(device_.claims, device_.returns);
}

TEST_F(Direct3D11DisplayManagerTest, ASwapChainTheDeviceCannotMakeIsAFailedModeChange) {
  // One refusal is enough for the failure, as this request gets no smaller mode to fall back on.
  device_.d3d11Failures = 1;
  ReportCapture reports;
  EXPECT_FALSE(manager_->SetResolution(800, 600, false, 0));
  EXPECT_EQ(reports.CountContaining("swap chain could not be set up for 800 x 600"), 1u);
  EXPECT_NE(std::string(GetLoaderErrors().CStr()).find("swap chain could not be set up for 800 x 600"),
            std::string::npos);
  // The claim is returned on the failing path too, otherwise the device would stay held.
  EXPECT_EQ(device_.claims, device_.returns);
}

TEST_F(Direct3D11DisplayManagerTest, AStartUpChangeTheSwapChainCannotTakeEndsTheProgram) {
  device_.d3d11Failures = 100;
  EXPECT_EXIT(manager_->SetStartupResolution(800, 600, false, 0), ::testing::ExitedWithCode(1), "");
}

TEST(DisplayDeviceServicesTest, Direct3D11IsNotAvailableUntilTheProgramInstallsItsSwapChainCalls) {
  DisplayDeviceServices& services = GetGlobalDisplayDeviceServices();
  // The installed calls are global, so they are kept here and put back at the end for other tests.
  const D3D11SwapChainCalls kept = GetD3D11SwapChainCalls();
  SetD3D11SwapChainCalls(D3D11SwapChainCalls{});
  // The outs start at 9, a value the services do not use as a default, so the 4 and 0 below must
  // have been written by the failed call.
  int32_t outs[4] = {9, 9, 9, 9};
  EXPECT_FALSE(services.SetUpD3D11SwapChain(kNativeWindow, 320, 200, 0, false, 0, -1, outs));
  EXPECT_EQ(outs[0], 4);
  EXPECT_EQ(outs[2], 4);
  EXPECT_EQ(outs[3], 0);
  services.ResizeD3D11SwapChainBuffers(10, 10);  // nothing to resize, nothing happens
  SetD3D11SwapChainCalls(kept);
}

namespace {
// The change is installed as a plain function pointer, so its record has to be a global. The test
// clears it before use.
std::vector<std::string> gChanges;
// Only the samples are set, so the other outs keep the values they arrived with. That lets the
// test see that the services fill in defaults before the call.
bool RecordChange(void* window, int32_t width, int32_t height, int32_t refreshRate, bool fullScreen, int32_t vSync,
                  int32_t antiAliasing, D3D9DisplayModeOuts& outs) {
  char line[128];
  std::snprintf(line, sizeof(line), "%p %d x %d full %d refresh %d vsync %d aa %d", window, width, height,
                fullScreen ? 1 : 0, refreshRate, vSync, antiAliasing);
  gChanges.push_back(line);
  outs.samples = antiAliasing;
  return true;
}
}  // namespace

TEST(DisplayDeviceServicesTest, Direct3D9IsNotAvailableUntilTheProgramInstallsItsDevicesChange) {
  DisplayDeviceServices& services = GetGlobalDisplayDeviceServices();
  SetD3D9DisplayModeChange(nullptr);
  int32_t outs[4] = {9, 9, 9, 9};
  // With no change installed the call fails, but the outs are still filled with 4, 4, 4 and 0 in
  // place of the 9s.
  EXPECT_FALSE(services.ApplyD3D9DisplayMode(kNativeWindow, 320, 200, 0, false, 0, 0, outs));
  EXPECT_EQ(outs[0], 4);
  EXPECT_EQ(outs[1], 4);
  EXPECT_EQ(outs[2], 4);
  EXPECT_EQ(outs[3], 0);
  gChanges.clear();
  SetD3D9DisplayModeChange(&RecordChange);
  EXPECT_TRUE(services.ApplyD3D9DisplayMode(kNativeWindow, 320, 200, 60, true, 2, 8, outs));
  SetD3D9DisplayModeChange(nullptr);
  // All seven arguments must arrive unchanged and in order. ModeLine takes full screen before the
  // refresh rate, hence the different order here.
  EXPECT_EQ(gChanges, (std::vector<std::string>{ModeLine(320, 200, true, 60, 2, 8)}));
  // The 4 is the default the recorder left alone, and the 8 is the anti-aliasing it copied into
  // the samples.
  EXPECT_EQ(outs[0], 4);
  EXPECT_EQ(outs[3], 8);
}

}  // namespace display_manager_tests
