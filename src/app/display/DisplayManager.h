// The one owner of the player window's screen state: the window's size,
// full screen, the refresh rate, the display modes offered to the user, the
// cursor's visibility and its locking to the window.
//
// Scripts and the launch dialog only store requests (RequestResolution,
// RequestFullScreen), applied once at the end of every frame
// (ApplyPendingRequests); start-up and the window procedure change the
// screen directly (SetResolution, ResizeClient). Changes are made through
// the display-mode switcher and the graphics device, whose kind decides how;
// after every change the new size is published to the device, the cameras
// and the settings store.
//
// Start-up's SetResolution ends the program when the device cannot take the
// screen; a change asked for later (a request, full-screen toggling, a
// window resize) that fails is reported and the player goes on.
#pragma once

#include <cstdint>
#include <vector>

#include "app/display/DisplayDeviceServices.h"
#include "app/display/DisplayModeSwitcher.h"
#include "app/platform/DisplayPlatform.h"
#include "core/text/LabeledString.h"

namespace orrery {

struct ScreenResolution {
  int32_t width = 0;
  int32_t height = 0;
  int32_t refreshRate = 0;  // Hz; 0 = default or not reported
};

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

class DisplayManager {
 public:
  DisplayManager(DisplayPlatform& platform, DisplayDeviceServices& device);
  // Gives the display its desktop mode back when it was changed.
  ~DisplayManager();
  DisplayManager(const DisplayManager&) = delete;
  DisplayManager& operator=(const DisplayManager&) = delete;

  // A window: recorded with its client size. None: the desktop mode is
  // restored and the window forgotten. Always true.
  bool SetWindow(WindowHandle window);
  WindowHandle GetWindow() const { return switcher_.GetWindow(); }

  // --- Requests of scripts and dialogs, applied at the end of the frame ---
  void RequestResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate);
  void RequestFullScreen(bool on);
  // The pending request's size, -1 when none.
  int32_t GetRequestedWidth() const { return pendingWidth_; }
  int32_t GetRequestedHeight() const { return pendingHeight_; }
  // The resolution request first (only the last one of the frame is left),
  // then the full-screen request.
  void ApplyPendingRequests();

  // --- Direct changes ---
  // Start-up's change: a device that cannot take the screen ends the
  // program. Returns true whenever it returns.
  bool SetResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate);
  // The same size in or out of full screen (refused when the capabilities
  // forbid full screen); false when the change failed (reported).
  bool SetFullScreen(bool on);
  // A client size the user gave the window; false when the change failed
  // (reported).
  bool ResizeClient(int32_t width, int32_t height);
  // Publishes a screen size to the device, the cameras and the settings
  // store (width, height and full screen).
  void PublishScreenSize(int32_t width, int32_t height, bool fullScreen, int32_t colorBytes, int32_t frontBytes,
                         int32_t depthBytes, int32_t samples);

  // --- Queries ---
  // Full screen: the window's size; windowed: the desktop's; both with the
  // desktop's refresh rate.
  ScreenResolution GetCurrentResolution() const;
  // One entry per display mode, with the refresh rate chosen for
  // `preferredRefresh` (0: the desktop's).
  std::vector<ScreenResolution> GetResolutions(int32_t preferredRefresh);
  int32_t GetWidth() const { return switcher_.GetClientWidth(); }
  int32_t GetHeight() const { return switcher_.GetClientHeight(); }
  bool IsFullScreen() const { return switcher_.IsFullScreen(); }
  bool HasFocus();

  // --- Cursor ---
  bool GetCursorVisible() const { return cursorVisibleWanted_; }
  // A hidden cursor is hidden in full screen always and in a window only
  // with hideCursorInWindow; the system's display count moves once per
  // change of the applied visibility.
  void SetCursorVisible(bool visible);
  bool GetHideCursorInWindow() const { return hideCursorInWindow_; }
  // Re-applies the visibility at once.
  void SetHideCursorInWindow(bool hide);
  bool GetCursorHidingEnabled() const { return cursorHidingEnabled_; }
  bool GetCursorLock() const { return cursorLocked_; }
  // Locking holds the cursor hidden at the window's centre; it is an unlock
  // while locking is not allowed.
  void SetCursorLock(bool lock);
  bool IsCursorLockAllowed() const { return cursorLockAllowed_; }
  // Withdrawing the permission also unlocks.
  void SetAllowCursorLock(bool allowed);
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

  DisplayPlatform& platform_;
  DisplayDeviceServices& device_;
  // Requests and cursor permissions.
  int32_t pendingWidth_ = -1;
  int32_t pendingHeight_ = -1;
  int32_t pendingFullScreenToggle_ = -1;
  int32_t pendingRefreshRate_ = -1;
  bool pendingFullScreen_ = false;
  bool cursorHidingEnabled_ = true;
  bool cursorLockAllowed_ = true;
  bool hideCursorInWindow_ = false;
  bool mouseInsideWindow_ = false;
  DisplayModeSwitcher switcher_;
  bool cursorVisibleWanted_ = true;
  bool cursorShown_ = true;
  bool cursorLocked_ = false;
};

// The process-wide display manager: made during core start-up on the
// installed display platform and device services, destroyed during engine
// clean-up. Null outside that span.
DisplayManager* CreateDisplayManager();
DisplayManager* GetDisplayManager();
void DestroyDisplayManager();

}  // namespace orrery
