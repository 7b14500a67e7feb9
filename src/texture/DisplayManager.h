// DisplayManager: the platform-independent base of the process-wide object
// behind the screen settings that scripts and the application shell change
// (resolution, full screen, cursor visibility and lock, focus, a few
// device-orientation flags). The platform form (the shell's display manager)
// derives from it and implements the virtual operations against the window
// and the display modes.
//
// Scripts only store requests during a frame (RequestResolution,
// RequestFullScreen); ApplyPendingRequests, once at the end of the frame,
// applies the last resolution request and then the full-screen request.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery {

struct Resolution {
  int32_t width = 0;
  int32_t height = 0;
  int32_t refreshRate = 0;
  friend bool operator==(const Resolution&, const Resolution&) = default;
};

class DisplayManager {
 public:
  DisplayManager() = default;
  virtual ~DisplayManager() = default;
  DisplayManager(const DisplayManager&) = delete;
  DisplayManager& operator=(const DisplayManager&) = delete;

  // --- What the platform form implements ---
  // Changes the screen; false when the change failed (the base: false).
  virtual bool SetResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate);
  // The base: {GetWidth(), GetHeight(), 0}.
  virtual Resolution GetCurrentResolution() const;
  virtual bool GetCursorVisible() const { return true; }
  virtual void SetCursorVisible(bool visible) { (void)visible; }
  virtual bool GetCursorLock() const { return cursorLocked_; }
  virtual void SetCursorLock(bool lock) { StoreCursorLock(lock); }
  virtual int32_t GetWidth() const { return 0; }
  virtual int32_t GetHeight() const { return 0; }
  virtual bool IsFullScreen() const { return false; }
  // The window the graphics device presents into, as the platform's own
  // handle (a Win32 window in the Winelib programs that make a Direct3D
  // device); null where the platform form has none to give (the base, and
  // the SDL shell, whose devices reach the window through SDL).
  virtual void* GetNativeWindowHandle() const { return nullptr; }
  // Full screen cannot be had (the base: the windowless mode).
  virtual bool IsFullScreenForbidden() const;
  // The display's modes (size and refresh rate) in the platform's order
  // (the base: none).
  virtual std::vector<Resolution> ListResolutions() { return {}; }
  // The base form: the pending resolution request, then the pending
  // full-screen request; each is cleared before it is applied, so that a
  // request made while it runs waits for the next frame.
  virtual void ApplyPendingRequests();

  // --- Requests ---
  void RequestResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate);
  void RequestFullScreen(bool fullScreen);
  int32_t GetRequestedWidth() const { return requestedWidth_; }
  int32_t GetRequestedHeight() const { return requestedHeight_; }
  int32_t GetRequestedFullScreen() const { return requestedFullScreen_; }

  // The same size in or out of full screen: nothing when it is already so
  // (true); a forbidden full screen is asked as a window. The answer of
  // SetResolution otherwise.
  bool SetFullScreen(bool fullScreen);

  // --- Cursor and focus ---
  // Stores the wanted lock and applies the cursor visibility again (in a
  // window the platform form hides the cursor only while a lock is wanted).
  void StoreCursorLock(bool lock);
  // The window gained (true) or lost (false) the input focus; losing it
  // releases the cursor lock. The platform form locks the cursor only while
  // the focus is held.
  void SetHasFocus(bool hasFocus);
  bool GetHasFocus() const { return hasFocus_; }
  void SetCursorHidingAllowed(bool allowed) { cursorHidingAllowed_ = allowed; }
  bool IsCursorHidingAllowed() const { return cursorHidingAllowed_; }

  // --- Device orientation (platforms with a turning screen) ---
  void SetOrientationFlag(int32_t bit, bool set);
  uint32_t GetOrientationFlags() const { return orientationFlags_; }
  void SetOrientationSetting(int32_t value) { orientationSetting_ = value; }
  int32_t GetOrientationSetting() const { return orientationSetting_; }

  // The process runs without a window (full screen is never taken).
  static void SetWindowlessMode(bool windowless);
  static bool IsWindowlessMode();

 protected:
  bool IsCursorLockWanted() const { return cursorLocked_; }
  // Stores the wanted lock only (for platform forms that apply the cursor
  // themselves).
  void SetCursorLockWanted(bool lock) { cursorLocked_ = lock; }

 private:
  int32_t requestedWidth_ = -1;
  int32_t requestedHeight_ = -1;
  int32_t requestedFullScreen_ = -1;  // -1 none, 0 window, 1 full screen
  int32_t requestedRefreshRate_ = -1;
  bool requestedFullScreenFlag_ = false;
  bool cursorHidingAllowed_ = true;
  bool hasFocus_ = true;
  bool cursorLocked_ = false;
  uint32_t orientationFlags_ = 0;
  int32_t orientationSetting_ = 1;
};

// The index of the first entry with the smallest |width - w| + |height - h|;
// -1 for an empty list.
int32_t FindClosestResolution(const std::vector<Resolution>& resolutions, int32_t width, int32_t height);

// The singleton. The shell installs the factory of its platform form at
// start-up; without one CreateDisplayManager makes a base display manager
// (no screen: every change fails).
using DisplayManagerFactory = DisplayManager* (*)();
void SetDisplayManagerFactory(DisplayManagerFactory factory);
DisplayManager* CreateDisplayManager();
DisplayManager* GetDisplayManager();
void DestroyDisplayManager();

}  // namespace orrery
