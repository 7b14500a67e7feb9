// The platform form of the display manager: the one owner of the player
// window's screen state (the window's size, full screen, the refresh rate,
// the display modes offered to the user, the cursor's visibility and its
// locking to the window). The pending requests of scripts and the launch
// dialog, the full-screen switch, the focus and the wanted cursor lock are
// the base's (texture/DisplayManager.h).
//
// Scripts and the launch dialog only store requests (RequestResolution,
// RequestFullScreen), applied once at the end of every frame
// (ApplyPendingRequests); start-up and the window procedure change the
// screen directly (SetStartupResolution, SetResolution, ResizeClient).
// Changes are made through the display-mode switcher and the graphics
// device, whose kind decides how; after every change the new size is
// published to the device, the cameras and the settings store.
//
// Start-up's change ends the program when the device cannot take the
// screen; a change asked for later (a request, full-screen toggling, a
// window resize) that fails is reported and the player goes on.
#pragma once

#include <cstdint>
#include <vector>

#include "app/display/DisplayDeviceServices.h"
#include "app/display/DisplayModeSwitcher.h"
#include "app/platform/DisplayPlatform.h"
#include "core/text/LabeledString.h"
#include "texture/DisplayManager.h"

namespace orrery {

// The screen buffers assumed before a device reports its own.
inline constexpr int32_t kDefaultScreenColorBytes = 4;
inline constexpr int32_t kDefaultScreenFrontBytes = 4;
inline constexpr int32_t kDefaultScreenDepthBytes = 4;

// Failure texts.
inline constexpr const char* kScreenSwitchFailedFormat =
    "Setting the screen to %d x %d (full screen %d, %d Hz) failed";
inline constexpr const char* kScreenSwitchFatal = "The screen resolution could not be set.";
inline constexpr const char* kGLContextFailedFormat =
    "No OpenGL context could be made for %d x %d (full screen %d, %d Hz) on window %p";
inline constexpr const char* kGLContextFatal = "The OpenGL context could not be created after the screen changed.";
inline constexpr const char* kFullScreenRefusedFormat =
    "Full screen could not be set; the player runs in a %d x %d window";
inline constexpr const char* kDeviceKindNotHandledFormat = "Screen changes are not handled for device kind %d";
inline constexpr const char* kD3D9ModeFailedFormat =
    "The Direct3D 9 device could not take %d x %d (full screen %d, %d Hz, anti-aliasing %d) nor any other mode tried";
inline constexpr const char* kD3D9ModeFatal = "The Direct3D 9 device could not be set up for the screen.";
// The Direct3D 11 device's swap chain could not be set up for the mode.
inline constexpr const char* kD3D11ModeFailedFormat =
    "The Direct3D 11 swap chain could not be set up for %d x %d (full screen %d, refresh %d)";
inline constexpr const char* kD3D11ModeFatal = "The Direct3D 11 device could not be set up for the screen.";
// The last mode the Direct3D 9 device is asked for when the wanted one and
// the same size windowed without anti-aliasing fail: a small window every
// adapter takes.
inline constexpr int32_t kD3D9FallbackWindowWidth = 640;
inline constexpr int32_t kD3D9FallbackWindowHeight = 480;

class PlatformDisplayManager final : public DisplayManager {
 public:
  PlatformDisplayManager(DisplayPlatform& platform, DisplayDeviceServices& device);
  // Gives the display its desktop mode back when it was changed.
  ~PlatformDisplayManager() override;

  // A window: recorded with its client size. None: the desktop mode is
  // restored and the window forgotten. Always true.
  bool SetWindow(WindowHandle window);
  WindowHandle GetWindow() const { return switcher_.GetWindow(); }
  // The platform's own handle of the window, for a device that presents
  // into it directly (a Win32 window for Direct3D 9); none in the SDL
  // shell, whose devices reach the window through SDL.
  void SetNativeWindowHandle(void* window) { nativeWindow_ = window; }
  void* GetNativeWindowHandle() const override { return nativeWindow_; }

  // --- Direct changes ---
  // Start-up's change: a device that cannot take the screen ends the
  // program. Returns true whenever it returns. `forThisRunOnly`: the size
  // is not stored (one the command line gave for one run).
  bool SetStartupResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate,
                            bool forThisRunOnly = false);
  // A later change (requests, full-screen toggling): false when it failed
  // (reported).
  bool SetResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate) override;
  // A client size the user gave the window; false when the change failed
  // (reported).
  bool ResizeClient(int32_t width, int32_t height);
  // Publishes a screen size to the device, the cameras and the settings
  // store (width, height and full screen; not while a size for one run only
  // is applied).
  void PublishScreenSize(int32_t width, int32_t height, bool fullScreen, int32_t colorBytes, int32_t frontBytes,
                         int32_t depthBytes, int32_t samples);
  // The windowless mode or the device's capabilities.
  bool IsFullScreenForbidden() const override;

  // --- Queries ---
  // Full screen: the window's size; windowed: the desktop's; both with the
  // desktop's refresh rate.
  Resolution GetCurrentResolution() const override;
  // One entry per display mode, with the refresh rate chosen for
  // `preferredRefresh` (0: the desktop's).
  std::vector<Resolution> GetResolutions(int32_t preferredRefresh);
  std::vector<Resolution> ListResolutions() override { return GetResolutions(0); }
  int32_t GetWidth() const override { return switcher_.GetClientWidth(); }
  int32_t GetHeight() const override { return switcher_.GetClientHeight(); }
  bool IsFullScreen() const override { return switcher_.IsFullScreen(); }
  // The window holds the keyboard focus now (asked of the platform).
  bool HasFocus();

  // --- Cursor ---
  bool GetCursorVisible() const override { return cursorVisibleWanted_; }
  // A hidden cursor is hidden in full screen always and in a window only
  // with hideCursorInWindow; the system's display count moves once per
  // change of the applied visibility. Nothing is hidden while hiding is not
  // allowed (the base's cursor-hiding switch).
  void SetCursorVisible(bool visible) override;
  bool GetHideCursorInWindow() const { return hideCursorInWindow_; }
  // Re-applies the visibility at once.
  void SetHideCursorInWindow(bool hide);
  // Locking holds the cursor hidden at the window's centre; it is an unlock
  // while the window does not have the focus (the base's SetHasFocus).
  void SetCursorLock(bool lock) override;
  bool IsMouseInsideWindow() const { return mouseInsideWindow_; }
  void SetMouseInsideWindow(bool inside) { mouseInsideWindow_ = inside; }

  DisplayModeSwitcher& GetModeSwitcher() { return switcher_; }

 private:
  // The change itself; `fatalOnFailure` chooses between start-up's fatal
  // end and a report.
  bool ApplyResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate, bool fatalOnFailure);
  // Start-up's failure ends the program with the fatal message; a later
  // one is reported.
  void ReportSwitchFailure(const LabeledString& text, bool fatal, const char* fatalMessage);

  // The Direct3D 9 device's change: the mode asked, then fallbacks; false
  // when none was taken. The outs of the one taken.
  bool ApplyD3D9Modes(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate, int32_t outs[4]);

  DisplayPlatform& platform_;
  DisplayDeviceServices& device_;
  void* nativeWindow_ = nullptr;
  bool hideCursorInWindow_ = false;
  bool mouseInsideWindow_ = false;
  DisplayModeSwitcher switcher_;
  bool cursorVisibleWanted_ = true;
  bool cursorShown_ = true;
  bool storePublishedSize_ = true;
};

// The process-wide display manager (texture/DisplayManager.h) is this
// platform form, made on the installed display platform and device
// services during core start-up and destroyed during engine clean-up
// (DestroyDisplayManager). Creating it also installs its factory.
PlatformDisplayManager* CreatePlatformDisplayManager();
// Null outside that span (or when the display manager is not this form).
PlatformDisplayManager* GetPlatformDisplayManager();

}  // namespace orrery
