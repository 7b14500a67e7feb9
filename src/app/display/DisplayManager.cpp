/*
 * Changes the resolution and full-screen state and keeps the device, input focus, cursor and
 * stored settings in step. RequestResolution and RequestFullScreen just note a wish for
 * ApplyPendingRequests, while SetResolution, SetFullScreen and ResizeClient act at once; the work
 * itself is done in ApplyResolution. There the switcher changes the display, an OpenGL context is
 * rebuilt, and PublishScreenSize passes on the size that resulted. Cursor visibility and cursor
 * lock both move the platform's display count, so each must undo exactly what it did.
 */
#include "app/display/DisplayManager.h"

#include "app/settings/RegistrySettings.h"
#include "app/settings/ShellSettings.h"
#include "app/platform/FatalErrorDialog.h"
#include "app/window/InputLayerHooks.h"
#include "app/platform/ProcessHelpers.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {
DisplayManager* gDisplayManager = nullptr;
}  // namespace

DisplayManager::DisplayManager(DisplayPlatform& platform, DisplayDeviceServices& device)
    : platform_(platform), device_(device), switcher_(platform) {
  // The lambda asks at each test, so it follows a device made or lost later. It captures this, so
  // the manager must stay at its address.
  switcher_.SetDeviceExistsTest([this] { return device_.HasDevice(); });
}

DisplayManager::~DisplayManager() { switcher_.RestoreDisplayMode(); }

bool DisplayManager::SetWindow(WindowHandle window) {
  if (window != nullptr) {
    switcher_.SetWindow(window);
  } else {
    // The window is going: the display gets its desktop mode back and no
    // later change reaches the old window.
    switcher_.RestoreDisplayMode();
    switcher_.SetWindow(nullptr);
  }
  return true;
}

// The latest request wins: a second one before ApplyPendingRequests overwrites the first. -1 marks
// an empty slot, so a request with a width or height of -1 is not applied.
void DisplayManager::RequestResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate) {
  pendingWidth_ = width;
  pendingHeight_ = height;
  pendingFullScreen_ = fullScreen;
  pendingRefreshRate_ = refreshRate;
}

void DisplayManager::RequestFullScreen(bool on) { pendingFullScreenToggle_ = on ? 1 : 0; }

void DisplayManager::ApplyPendingRequests() {
  if (pendingWidth_ != -1 && pendingHeight_ != -1) {
    int32_t width = pendingWidth_;
    int32_t height = pendingHeight_;
    // Cleared before the change, so that a request made while it runs is
    // kept for the next frame.
    pendingWidth_ = -1;
    pendingHeight_ = -1;
    ApplyResolution(width, height, pendingFullScreen_, pendingRefreshRate_, false);
  }
  // Comes after the resolution so that it builds on it: 1280 x 720 windowed together with
  // RequestFullScreen(true) ends as 1280 x 720 full screen if both succeed.
  if (pendingFullScreenToggle_ != -1) {
    bool on = pendingFullScreenToggle_ != 0;
    pendingFullScreenToggle_ = -1;
    SetFullScreen(on);
  }
}

bool DisplayManager::SetResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate) {
  // The final true makes a failed switch fatal; the other callers here pass false and carry on.
  return ApplyResolution(width, height, fullScreen, refreshRate, true);
}

bool DisplayManager::SetFullScreen(bool on) {
  // Turned off before the comparison, so that asking for full screen while windowed counts as
  // already done on such a driver.
  if (device_.IsFullScreenUnavailable()) on = false;
  if (on == IsFullScreen()) return true;
  return ApplyResolution(GetWidth(), GetHeight(), on, 0, false);
}

bool DisplayManager::ResizeClient(int32_t width, int32_t height) {
  return ApplyResolution(width, height, IsFullScreen(), GetCurrentResolution().refreshRate, false);
}

void DisplayManager::ReportSwitchFailure(const LabeledString& text, bool fatal, const char* fatalMessage) {
  if (fatal) {
    // The details are appended first, because the next call ends the program.
    AppendLoaderError("%s", text.CStr());
    ShowFatalErrorAndExit(fatalMessage);
  }
  ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportError);
}

bool DisplayManager::ApplyResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate,
                                     bool fatalOnFailure) {
  bool fullScreenAsked = fullScreen && !device_.IsFullScreenUnavailable();
  fullScreen = fullScreenAsked;
  bool wasFullScreen = IsFullScreen();
  int32_t colorBytes = kDefaultScreenColorBytes;
  int32_t frontBytes = kDefaultScreenFrontBytes;
  int32_t depthBytes = kDefaultScreenDepthBytes;
  int32_t samples = 0;
  bool succeeded = true;
  // Gives the device the requested size early. PublishScreenSize sets it again from GetWidth and
  // GetHeight, which corrects it if the switch failed.
  device_.SetScreenSize(width, height);

  RendererKind kind = device_.GetKind();
  switch (kind) {
    case kRendererOpenGL: {
      device_.ClaimDevice();
      bool switched = switcher_.SetResolutionByDisplaySettings(width, height, fullScreen, refreshRate);
      // Returned before the result is checked, so a failed switch does not leave the device
      // claimed.
      device_.ReturnDevice();
      if (!switched) {
        ReportSwitchFailure(FormatString(kScreenSwitchFailedFormat, width, height, fullScreen ? 1 : 0, refreshRate),
                            fatalOnFailure, kScreenSwitchFatal);
        succeeded = false;
        break;
      }
      // Render targets are released while the old context still exists; the reload further down
      // waits for the new one.
      device_.ReleaseAllRenderTargetTextures();
      if (!device_.RecreateWindowGLContext(GetWindow(), width, height, GetQualityAntiAliasingSamples(), samples)) {
        ReportSwitchFailure(FormatString(kGLContextFailedFormat, width, height, fullScreen ? 1 : 0, refreshRate,
                                         static_cast<void*>(GetWindow())),
                            fatalOnFailure, kGLContextFatal);
        succeeded = false;
        break;
      }
      device_.ReloadTexturesAndShaders();
      break;
    }
    case kRendererGlesFixed:
    case kRendererGles2:
    case kRendererGles2Variant:
      // The OpenGL ES devices never switch the display: the window only.
      device_.ClaimDevice();
      switcher_.SetWindowedResolution(width, height);
      device_.ReturnDevice();
      break;
    case kRendererNull:
    case kRendererNone:
      // Nothing on screen changes; the size is still published below.
      break;
    default:
      ReportError(FormatString(kDeviceKindNotHandledFormat, kind).CStr(), 0, __FILE__, __LINE__, kReportError);
      break;
  }

  // A switch can succeed and still end windowed, which gives a warning but leaves the result true.
  // If the driver forbids full screen, fullScreenAsked is already false and there is no warning.
  if (succeeded && fullScreenAsked && !IsFullScreen() && kind == kRendererOpenGL) {
    ReportError(FormatString(kFullScreenRefusedFormat, GetWidth(), GetHeight()).CStr(), 0, __FILE__, __LINE__,
                kReportWarning);
  }

  if (IsFullScreen() != wasFullScreen) {
    SetMouseTrailsForFullScreen(GetWindow(), IsFullScreen());
    // A window that already has the focus would not gain it again, so the input layer is told
    // directly; otherwise the focus is requested.
    if (GetWindow() != nullptr && platform_.GetKeyboardFocusWindow() == GetWindow()) {
      NotifyInputFocus();
    } else if (GetWindow() != nullptr) {
      platform_.SetKeyboardFocus(GetWindow());
    }
  }
  // Also runs after a failure, with the state read back, so the settings store what is in force
  // and not what was asked.
  PublishScreenSize(GetWidth(), GetHeight(), IsFullScreen(), colorBytes, frontBytes, depthBytes, samples);
  // The same wish can have another outcome after the switch, since hiding in a window has a
  // condition of its own.
  SetCursorVisible(cursorVisibleWanted_);
  return succeeded;
}

void DisplayManager::PublishScreenSize(int32_t width, int32_t height, bool fullScreen, int32_t colorBytes,
                                       int32_t frontBytes, int32_t depthBytes, int32_t samples) {
  device_.ForgetCachedState();
  device_.SetCameraScreenRect(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
  device_.SetScreenBufferInfo(width, height, colorBytes, frontBytes, depthBytes, samples);
  device_.SetFlipProjectionY(false);
  device_.SetScreenSize(width, height);
  RegistrySetInt(kScreenWidthSettingName, width);
  RegistrySetInt(kScreenHeightSettingName, height);
  RegistrySetInt(kFullScreenSettingName, fullScreen ? 1 : 0);
}

// While windowed this is the desktop's size, not the window's: an 800 x 600 window on a 1920 x
// 1080 desktop gives 1920 x 1080.
ScreenResolution DisplayManager::GetCurrentResolution() const {
  ScreenResolution result;
  if (IsFullScreen()) {
    result.width = GetWidth();
    result.height = GetHeight();
  } else {
    result.width = switcher_.GetDesktopWidth();
    result.height = switcher_.GetDesktopHeight();
  }
  result.refreshRate = switcher_.GetDesktopRefreshRate();
  return result;
}

std::vector<ScreenResolution> DisplayManager::GetResolutions(int32_t preferredRefresh) {
  // Must come before the loop: ChooseRefreshRate takes an index into the list built here.
  switcher_.BuildModeList();
  const std::vector<DisplayModeEntry>& modes = switcher_.GetModes();
  std::vector<ScreenResolution> result;
  result.reserve(modes.size());
  for (size_t i = 0; i < modes.size(); ++i) {
    result.push_back(ScreenResolution{modes[i].width, modes[i].height,
                                      switcher_.ChooseRefreshRate(static_cast<int32_t>(i), preferredRefresh)});
  }
  return result;
}

bool DisplayManager::HasFocus() {
  return GetWindow() != nullptr && platform_.GetKeyboardFocusWindow() == GetWindow();
}

void DisplayManager::SetCursorVisible(bool visible) {
  cursorVisibleWanted_ = visible;
  bool show = visible || !cursorHidingEnabled_;
  // With hiding enabled and visible false, the cursor disappears in full screen, but in a window
  // it does so only if hideCursorInWindow_ is set.
  if (!IsFullScreen() && !show && !hideCursorInWindow_) show = true;
  // The platform counts shows and hides, so it is told of real changes alone; two hides in a row
  // would need two shows to undo.
  if (show != cursorShown_) {
    platform_.ChangeCursorDisplayCount(show);
    cursorShown_ = show;
  }
}

void DisplayManager::SetHideCursorInWindow(bool hide) {
  hideCursorInWindow_ = hide;
  SetCursorVisible(GetCursorVisible());
}

void DisplayManager::SetCursorLock(bool lock) {
  // While locking is not allowed, a request to lock counts as an unlock.
  bool locked = cursorLockAllowed_ && lock;
  if (locked == cursorLocked_) return;
  cursorLocked_ = locked;
  if (locked) {
    ScreenRect rect = platform_.GetWindowScreenRect(GetWindow());
    int32_t left = rect.x;
    int32_t right = rect.x + rect.width;
    int32_t top = rect.y;
    int32_t bottom = rect.y + rect.height;
    // The empty rectangle pins the pointer to one point. A window at x = 100 that is 800 wide has
    // left 100 and right 900, so the centre is 500.
    ScreenRect centre{(left + right) / 2, (top + bottom) / 2, 0, 0};
    platform_.MoveCursorTo(centre.x, centre.y);
    platform_.ClipCursor(GetWindow(), &centre);
    // Takes one from the display count without touching cursorShown_; unlocking adds it back. The
    // early return for an unchanged state keeps the two in balance.
    platform_.ChangeCursorDisplayCount(false);
  } else {
    platform_.ClipCursor(GetWindow(), nullptr);
    platform_.ChangeCursorDisplayCount(true);
  }
}

void DisplayManager::SetAllowCursorLock(bool allowed) {
  cursorLockAllowed_ = allowed;
  // Allowing the lock again does not restore it: SetCursorLock has to be called anew.
  if (!allowed) SetCursorLock(false);
}

DisplayManager* CreateDisplayManager() {
  if (gDisplayManager == nullptr) {
    gDisplayManager = new DisplayManager(GetDisplayPlatform(), GetDisplayDeviceServices());
  }
  return gDisplayManager;
}

DisplayManager* GetDisplayManager() { return gDisplayManager; }

void DestroyDisplayManager() {
  delete gDisplayManager;
  // Cleared so that GetDisplayManager answers null and CreateDisplayManager can make a new
  // manager.
  gDisplayManager = nullptr;
}

}  // namespace orrery
