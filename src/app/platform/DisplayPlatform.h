// The window system's side of screen handling: the display modes it offers,
// the desktop and the screens, full-screen switches, the window's frame,
// placement and focus, and the mouse cursor's display count, position and
// clip. The display-mode switcher and the display manager call only this,
// so their rules run the same over the window system (SdlDisplayPlatform)
// and over a scripted fake in tests.
#pragma once

#include <cstdint>

struct SDL_Window;

namespace orrery {

// The player's window as the window system knows it.
using WindowHandle = SDL_Window*;

struct DisplayModeInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t refreshRate = 0;   // Hz; 0 = default or not reported
  int32_t bitsPerPixel = 0;  // storage bits per pixel (32 for 8-bit colour channels)
};

struct ScreenRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// How far the window's frame reaches beyond its client area on each side.
struct FrameExtents {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Window style bits. The windowed frame is caption, system menu and
// minimise box; a resizable window adds the sizing frame and the maximise
// box; popup is a window without any frame (full screen and borderless).
inline constexpr uint32_t kWindowStyleCaption = 0x00C00000u;
inline constexpr uint32_t kWindowStyleSystemMenu = 0x00080000u;
inline constexpr uint32_t kWindowStyleMinimizeBox = 0x00020000u;
inline constexpr uint32_t kWindowStyleSizingFrame = 0x00040000u;
inline constexpr uint32_t kWindowStyleMaximizeBox = 0x00010000u;
inline constexpr uint32_t kWindowStylePopup = 0x80000000u;
inline constexpr uint32_t kWindowedFrameStyle = 0x00CA0000u;
inline constexpr uint32_t kResizableWindowedFrameStyle = 0x00CF0000u;

class DisplayPlatform {
 public:
  virtual ~DisplayPlatform() = default;

  // --- Modes and screens ---
  // Mode `index` of the display the player uses; false past the last one.
  virtual bool EnumerateMode(int32_t index, DisplayModeInfo& out) = 0;
  // Whether a switch to the mode would be accepted, without switching.
  virtual bool TestMode(const DisplayModeInfo& mode) = 0;
  // The desktop's current mode.
  virtual DisplayModeInfo GetDesktopMode() = 0;
  // The rectangle spanning every screen, and the primary screen.
  virtual ScreenRect GetVirtualScreen() = 0;
  virtual ScreenRect GetPrimaryScreen() = 0;
  // Switches the display to the mode with the window full screen on it. A
  // refresh rate of 0 takes any rate the display offers at that size.
  virtual bool SwitchToFullScreen(WindowHandle window, const DisplayModeInfo& mode) = 0;
  // Gives the display back its desktop mode (the window leaves full
  // screen).
  virtual void RestoreDesktopMode(WindowHandle window, const DisplayModeInfo& desktopMode) = 0;

  // --- The window ---
  virtual void GetClientSize(WindowHandle window, int32_t& width, int32_t& height) = 0;
  virtual uint32_t GetWindowStyle(WindowHandle window) = 0;
  virtual void SetWindowStyle(WindowHandle window, uint32_t style) = 0;
  // The frame a window of that style has around its client area.
  virtual FrameExtents GetFrameExtents(WindowHandle window, uint32_t style) = 0;
  // Moves and sizes the window's outer rectangle and shows it without
  // activating it; topmost or not.
  virtual void PlaceWindow(WindowHandle window, int32_t x, int32_t y, int32_t outerWidth, int32_t outerHeight,
                           bool topmost) = 0;
  // Moves the window's outer rectangle to (x, y) without resizing it.
  virtual void MoveWindowTo(WindowHandle window, int32_t x, int32_t y) = 0;
  // The window's outer rectangle in screen coordinates.
  virtual ScreenRect GetWindowScreenRect(WindowHandle window) = 0;
  virtual void BringToForeground(WindowHandle window) = 0;
  // Asks that the window keeps a composited frame; nothing where the window
  // manager owns compositing.
  virtual void EnsureCompositedFrame(WindowHandle window) = 0;
  // The window that has the keyboard focus (null when none of ours).
  virtual WindowHandle GetKeyboardFocusWindow() = 0;
  virtual void SetKeyboardFocus(WindowHandle window) = 0;

  // --- The mouse cursor ---
  // One step of the cursor's display count (shown while it is not
  // negative).
  virtual void ChangeCursorDisplayCount(bool show) = 0;
  virtual void MoveCursorTo(int32_t screenX, int32_t screenY) = 0;
  // Confines the cursor to a screen rectangle of the window; null frees it.
  virtual void ClipCursor(WindowHandle window, const ScreenRect* rect) = 0;
};

// The window system's implementation.
DisplayPlatform& GetSdlDisplayPlatform();

// The platform the display code uses: the installed one, else the window
// system's. Tests install a fake; null puts the window system's back.
void SetDisplayPlatform(DisplayPlatform* platform);
DisplayPlatform& GetDisplayPlatform();

}  // namespace orrery
