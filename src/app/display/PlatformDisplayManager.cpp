/*
 * Turns a wanted size, full-screen state and refresh rate into a changed window and device, then
 * tells the rest of the player what was really obtained. Start-up changes and later ones meet in
 * ApplyResolution, which branches on the device kind, lets the switcher handle the window, and
 * reads the size and full-screen state back from the switcher to publish them. Whether the cursor
 * may be hidden depends on full screen, so the cursor wish is applied again after such a change.
 * The process-wide instance is made through the base's factory, and the quality settings reach it
 * through two plain functions.
 */
#include "app/display/PlatformDisplayManager.h"

#include "app/settings/QualityLevelServices.h"
#include "app/settings/RegistrySettings.h"
#include "app/settings/ShellSettings.h"
#include "app/platform/FatalErrorDialog.h"
#include "app/window/InputLayerHooks.h"
#include "app/platform/ProcessHelpers.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"

#include <iterator>

namespace orrery {

namespace {
// The platform form made by the factory (the display manager is this one).
PlatformDisplayManager* gPlatform = nullptr;
}  // namespace


// Both services are kept by reference and must outlive the manager, whose destructor still works
// through the switcher.
PlatformDisplayManager::PlatformDisplayManager(DisplayPlatform& platform, DisplayDeviceServices& device)
    : platform_(platform), device_(device), switcher_(platform) {
  // A callback, so the switcher gets the answer of the moment it asks and not the one at
  // construction. Capturing this works because the switcher is a member and goes away with the
  // manager.
  switcher_.SetDeviceExistsTest([this] { return device_.HasDevice(); });
}

PlatformDisplayManager::~PlatformDisplayManager() {
  switcher_.RestoreDisplayMode();
  // Cleared only while it still points here, so that destroying one manager does not forget
  // another made since.
  if (gPlatform == this) gPlatform = nullptr;
}

bool PlatformDisplayManager::SetWindow(WindowHandle window) {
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

// The flag is lowered around this one call: ApplyResolution publishes at its end, and
// PublishScreenSize then leaves the settings store alone. It is raised again afterwards, so later
// changes are stored as usual.
bool PlatformDisplayManager::SetStartupResolution(int32_t width, int32_t height, bool fullScreen,
                                                  int32_t refreshRate, bool forThisRunOnly) {
  storePublishedSize_ = !forThisRunOnly;
  const bool result = ApplyResolution(width, height, fullScreen, refreshRate, true);
  storePublishedSize_ = true;
  return result;
}

bool PlatformDisplayManager::SetResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate) {
  return ApplyResolution(width, height, fullScreen, refreshRate, false);
}

bool PlatformDisplayManager::IsFullScreenForbidden() const {
  return DisplayManager::IsFullScreenForbidden() || device_.IsFullScreenUnavailable();
}

// On the other devices a resize is a whole change that keeps the present full-screen state and
// passes on the desktop's refresh rate, which GetCurrentResolution reports in either state. A
// failure there is reported and not fatal.
bool PlatformDisplayManager::ResizeClient(int32_t width, int32_t height) {
  if (device_.GetKind() == kRendererD3D11) {
    // Direct3D 11 keeps its swap chain: only its buffers take the new size.
    device_.ClaimDevice();
    device_.ResizeD3D11SwapChainBuffers(width, height);
    device_.ReturnDevice();
    return true;
  }
  return ApplyResolution(width, height, IsFullScreen(), GetCurrentResolution().refreshRate, false);
}

// The detailed text goes to the loader's errors and the short fixed message to the user when the
// failure is fatal; otherwise the detailed text is reported.
void PlatformDisplayManager::ReportSwitchFailure(const LabeledString& text, bool fatal, const char* fatalMessage) {
  if (fatal) {
    AppendLoaderError("%s", text.CStr());
    ShowFatalErrorAndExit(fatalMessage);
  }
  ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportError);
}

// The wanted size is announced, window and device change by kind, and what came out is published.
// The last part runs after a reported failure too, so device, cameras and settings follow the
// window as it is now. The byte counts are the defaults unless a Direct3D branch replaces them.
bool PlatformDisplayManager::ApplyResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate,
                                     bool fatalOnFailure) {
  // Forbidden full screen becomes a windowed change here, without a warning: the one further down
  // needs fullScreenAsked to be true.
  bool fullScreenAsked = fullScreen && !IsFullScreenForbidden();
  fullScreen = fullScreenAsked;
  bool wasFullScreen = IsFullScreen();
  int32_t colorBytes = kDefaultScreenColorBytes;
  int32_t frontBytes = kDefaultScreenFrontBytes;
  int32_t depthBytes = kDefaultScreenDepthBytes;
  int32_t samples = 0;
  bool succeeded = true;
  // This is the size asked for. PublishScreenSize sets it again from the window, which may have
  // ended up with another one.
  device_.SetScreenSize(width, height);

  RendererKind kind = device_.GetKind();
  switch (kind) {
    case kRendererOpenGL: {
      device_.ClaimDevice();
      bool switched = switcher_.SetResolutionByDisplaySettings(width, height, fullScreen, refreshRate);
      // Returned before the outcome is looked at, so the claim is balanced on the failure path as
      // well.
      device_.ReturnDevice();
      if (!switched) {
        ReportSwitchFailure(FormatString(kScreenSwitchFailedFormat, width, height, fullScreen ? 1 : 0, refreshRate),
                            fatalOnFailure, kScreenSwitchFatal);
        succeeded = false;
        break;
      }
      // OpenGL objects belong to the context that made them, so render targets are released while
      // the old context is still there, and textures and shaders are loaded again only once the
      // new one exists.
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
    case kRendererD3D9: {
      // The array starts with the defaults and is copied back only on success, so a failed change
      // publishes the defaults.
      int32_t outs[4] = {colorBytes, frontBytes, depthBytes, samples};
      if (!ApplyD3D9Modes(width, height, fullScreen, refreshRate, outs)) {
        const LabeledString text = FormatString(kD3D9ModeFailedFormat, width, height, fullScreen ? 1 : 0,
                                                refreshRate, GetQualityAntiAliasingSamples());
        // Unlike ReportSwitchFailure, the Direct3D branches add the text to the loader's errors
        // for later changes too, not just for start-up.
        AppendLoaderError("%s", text.CStr());
        if (fatalOnFailure) ShowFatalErrorAndExit(kD3D9ModeFatal);
        ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportError);
        succeeded = false;
        break;
      }
      colorBytes = outs[0];
      frontBytes = outs[1];
      depthBytes = outs[2];
      samples = outs[3];
      break;
    }
    case kRendererD3D11: {
      int32_t outs[4] = {colorBytes, frontBytes, depthBytes, samples};
      device_.ClaimDevice();
      // The sample count -1 asks for the quality level's anti-aliasing.
      const bool made = device_.SetUpD3D11SwapChain(GetNativeWindowHandle(), width, height, refreshRate, fullScreen,
                                                    GetQualityVSyncCount(), -1, outs);
      device_.ReturnDevice();
      if (!made) {
        const LabeledString text =
            FormatString(kD3D11ModeFailedFormat, width, height, fullScreen ? 1 : 0, refreshRate);
        AppendLoaderError("%s", text.CStr());
        if (fatalOnFailure) ShowFatalErrorAndExit(kD3D11ModeFatal);
        ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportError);
        succeeded = false;
        break;
      }
      // The window follows only after the device has accepted the mode; after a failure it keeps
      // its old size, which is then published.
      switcher_.SetWindowForDeviceMode(width, height, fullScreen);
      colorBytes = outs[0];
      frontBytes = outs[1];
      depthBytes = outs[2];
      samples = outs[3];
      break;
    }
    case kRendererNull:
    case kRendererNone:
      // Nothing on screen changes; the size is still published below.
      break;
    default:
      ReportError(FormatString(kDeviceKindNotHandledFormat, kind).CStr(), 0, __FILE__, __LINE__, kReportError);
      break;
  }

  // An OpenGL switch can report success and still leave a window. A Direct3D 9 fallback to a
  // window is logged while it is tried instead.
  if (succeeded && fullScreenAsked && !IsFullScreen() && kind == kRendererOpenGL) {
    ReportError(FormatString(kFullScreenRefusedFormat, GetWidth(), GetHeight()).CStr(), 0, __FILE__, __LINE__,
                kReportWarning);
  }

  // Runs only when the state really flipped, not on every size change. A window that already holds
  // the focus is notified directly; otherwise the focus is given to it.
  if (IsFullScreen() != wasFullScreen) {
    SetMouseTrailsForFullScreen(GetWindow(), IsFullScreen());
    if (GetWindow() != nullptr && platform_.GetKeyboardFocusWindow() == GetWindow()) {
      NotifyInputFocus();
    } else if (GetWindow() != nullptr) {
      platform_.SetKeyboardFocus(GetWindow());
    }
  }
  PublishScreenSize(GetWidth(), GetHeight(), IsFullScreen(), colorBytes, frontBytes, depthBytes, samples);
  // Applies the stored wish again, because a cursor that must stay shown in a window may be hidden
  // in full screen, and the other way round.
  SetCursorVisible(cursorVisibleWanted_);
  return succeeded;
}

// Tries up to four modes under one device claim and stops at the first one taken. 1280 x 720 full
// screen at 60 Hz with 4 samples can go through all four; 1280 x 720 windowed at 0 Hz without
// anti-aliasing makes the first three equal, so only it and the small window are tried.
bool PlatformDisplayManager::ApplyD3D9Modes(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate,
                                            int32_t outs[4]) {
  struct Mode {
    int32_t width, height;
    bool fullScreen;
    int32_t refreshRate, antiAliasing;
  };
  const int32_t vSyncCount = GetQualityVSyncCount();
  const int32_t antiAliasing = GetQualityAntiAliasingSamples();
  // The mode asked; the same without anti-aliasing; the same size in a
  // window; a small window.
  const Mode modes[] = {{width, height, fullScreen, refreshRate, antiAliasing},
                        {width, height, fullScreen, refreshRate, 0},
                        {width, height, false, 0, 0},
                        {kD3D9FallbackWindowWidth, kD3D9FallbackWindowHeight, false, 0, 0}};
  bool applied = false;
  device_.ClaimDevice();
  for (size_t i = 0; i < std::size(modes) && !applied; ++i) {
    const Mode& mode = modes[i];
    bool tried = false;
    // Compares with the earlier entries, all of which have failed by now, so that the device is
    // not asked twice for the same mode.
    for (size_t j = 0; j < i; ++j) {
      const Mode& earlier = modes[j];
      tried = tried || (earlier.width == mode.width && earlier.height == mode.height &&
                        earlier.fullScreen == mode.fullScreen && earlier.refreshRate == mode.refreshRate &&
                        earlier.antiAliasing == mode.antiAliasing);
    }
    if (tried) continue;
    if (i > 0) {
      LogPrintf("Trying the Direct3D 9 device with %d x %d (full screen %d, anti-aliasing %d) instead\n", mode.width,
                mode.height, mode.fullScreen ? 1 : 0, mode.antiAliasing);
    }
    applied = device_.ApplyD3D9DisplayMode(GetNativeWindowHandle(), mode.width, mode.height, mode.refreshRate,
                                           mode.fullScreen, vSyncCount, mode.antiAliasing, outs);
    // The window takes the mode that was accepted, not the one asked for, so ApplyResolution later
    // publishes the fallback's size.
    if (applied) switcher_.SetWindowForDeviceMode(mode.width, mode.height, mode.fullScreen);
  }
  device_.ReturnDevice();
  return applied;
}

void PlatformDisplayManager::PublishScreenSize(int32_t width, int32_t height, bool fullScreen, int32_t colorBytes,
                                       int32_t frontBytes, int32_t depthBytes, int32_t samples) {
  device_.ForgetCachedState();
  device_.SetCameraScreenRect(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
  device_.SetScreenBufferInfo(width, height, colorBytes, frontBytes, depthBytes, samples);
  device_.SetFlipProjectionY(false);
  device_.SetScreenSize(width, height);
  if (!storePublishedSize_) return;
  RegistrySetInt(kScreenWidthSettingName, width);
  RegistrySetInt(kScreenHeightSettingName, height);
  RegistrySetInt(kFullScreenSettingName, fullScreen ? 1 : 0);
}

// The refresh rate is the desktop's even in full screen, so it can differ from the rate that was
// asked for.
Resolution PlatformDisplayManager::GetCurrentResolution() const {
  Resolution result;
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

// The list is built anew on each call, before it is read. ChooseRefreshRate takes an index into
// that same list, so the result has to keep its order.
std::vector<Resolution> PlatformDisplayManager::GetResolutions(int32_t preferredRefresh) {
  switcher_.BuildModeList();
  const std::vector<DisplayModeEntry>& modes = switcher_.GetModes();
  std::vector<Resolution> result;
  result.reserve(modes.size());
  for (size_t i = 0; i < modes.size(); ++i) {
    result.push_back(Resolution{modes[i].width, modes[i].height,
                                      switcher_.ChooseRefreshRate(static_cast<int32_t>(i), preferredRefresh)});
  }
  return result;
}

bool PlatformDisplayManager::HasFocus() {
  return GetWindow() != nullptr && platform_.GetKeyboardFocusWindow() == GetWindow();
}

// Keeps the wish apart from what is applied. With hideCursorInWindow_ off, hiding in a window
// stores the wish but leaves the cursor shown; the call at the end of ApplyResolution then hides
// it on entering full screen.
void PlatformDisplayManager::SetCursorVisible(bool visible) {
  cursorVisibleWanted_ = visible;
  bool show = visible || !IsCursorHidingAllowed();
  if (!IsFullScreen() && !show && !hideCursorInWindow_) show = true;
  // The platform keeps a count and not a flag, so a repeated call with the same outcome must not
  // move it.
  if (show != cursorShown_) {
    platform_.ChangeCursorDisplayCount(show);
    cursorShown_ = show;
  }
}

void PlatformDisplayManager::SetHideCursorInWindow(bool hide) {
  hideCursorInWindow_ = hide;
  SetCursorVisible(GetCursorVisible());
}

void PlatformDisplayManager::SetCursorLock(bool lock) {
  bool locked = GetHasFocus() && lock;
  // Each lock lowers the display count once and each unlock raises it once; leaving when nothing
  // changes keeps the two in balance. This is separate from cursorShown_.
  if (locked == IsCursorLockWanted()) return;
  SetCursorLockWanted(locked);
  if (locked) {
    ScreenRect rect = platform_.GetWindowScreenRect(GetWindow());
    int32_t left = rect.x;
    int32_t right = rect.x + rect.width;
    int32_t top = rect.y;
    int32_t bottom = rect.y + rect.height;
    // A rectangle without width or height leaves the cursor one point to be at. A window at x 100
    // that is 800 wide gives (100 + 900) / 2 = 500.
    ScreenRect centre{(left + right) / 2, (top + bottom) / 2, 0, 0};
    platform_.MoveCursorTo(centre.x, centre.y);
    platform_.ClipCursor(GetWindow(), &centre);
    platform_.ChangeCursorDisplayCount(false);
  } else {
    platform_.ClipCursor(GetWindow(), nullptr);
    platform_.ChangeCursorDisplayCount(true);
  }
}

namespace {
DisplayManager* MakePlatformDisplayManager() {
  gPlatform = new PlatformDisplayManager(GetDisplayPlatform(), GetDisplayDeviceServices());
  return gPlatform;
}

// The screen-mode entries of a quality-level change (the settings room
// cannot include this one).
bool GetDisplayScreenMode(ScreenModeState& state) {
  const PlatformDisplayManager* display = GetPlatformDisplayManager();
  // The state is left untouched when there is no manager, so the caller must look at the result.
  if (display == nullptr) return false;
  state.width = display->GetWidth();
  state.height = display->GetHeight();
  state.fullScreen = display->IsFullScreen();
  state.refreshRate = display->GetCurrentResolution().refreshRate;
  state.pendingWidth = display->GetRequestedWidth();
  state.pendingHeight = display->GetRequestedHeight();
  return true;
}

void RequestDisplayResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate) {
  if (PlatformDisplayManager* display = GetPlatformDisplayManager()) display->RequestResolution(width, height, fullScreen, refreshRate);
}
}  // namespace

// The two functions look the manager up when they are called, so they can be installed before it
// exists. The factory must be set before CreateDisplayManager.
PlatformDisplayManager* CreatePlatformDisplayManager() {
  ScreenModeSource screenModes;
  screenModes.getScreenMode = &GetDisplayScreenMode;
  screenModes.requestResolution = &RequestDisplayResolution;
  SetScreenModeSource(screenModes);
  SetDisplayManagerFactory(&MakePlatformDisplayManager);
  CreateDisplayManager();
  return GetPlatformDisplayManager();
}

PlatformDisplayManager* GetPlatformDisplayManager() {
  DisplayManager* display = GetDisplayManager();
  // The pointer is handed out only while the base's current manager is the one made here; another
  // form or none gives null.
  return display != nullptr && display == gPlatform ? gPlatform : nullptr;
}

}  // namespace orrery
