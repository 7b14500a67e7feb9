// The display platform over SDL: modes of the first display, its desktop
// mode, full screen through the window's display mode, frames through the
// window's border and resizable flags, and the cursor's display count kept
// here as a counter over SDL's on/off switch.
#include <SDL2/SDL.h>

#include <algorithm>

#include "app/platform/DisplayPlatform.h"
#include "app/platform/VideoSubsystem.h"

namespace orrery {

namespace {

// The display the player runs on.
constexpr int kPlayerDisplay = 0;

// Bits per pixel come from the storage size, not the colour depth: SDL_PIXELFORMAT_RGB888 keeps 24
// bits of colour in 4 bytes and is reported as 32. SwitchToFullScreen converts with this same
// function, so a mode obtained from EnumerateMode matches itself there.
DisplayModeInfo ToModeInfo(const SDL_DisplayMode& mode) {
  DisplayModeInfo info;
  info.width = mode.w;
  info.height = mode.h;
  info.refreshRate = mode.refresh_rate;
  info.bitsPerPixel = static_cast<int32_t>(SDL_BYTESPERPIXEL(mode.format)) * 8;
  return info;
}

ScreenRect ToScreenRect(const SDL_Rect& rect) { return ScreenRect{rect.x, rect.y, rect.w, rect.h}; }

class SdlDisplayPlatform final : public DisplayPlatform {
 public:
  bool EnumerateMode(int32_t index, DisplayModeInfo& out) override {
    if (!EnsureVideoSubsystem()) return false;
    // SDL reports a failed count as a negative number, and this test then refuses every index.
    // `out` is left untouched on each false return.
    if (index < 0 || index >= SDL_GetNumDisplayModes(kPlayerDisplay)) return false;
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(kPlayerDisplay, index, &mode) != 0) return false;
    out = ToModeInfo(mode);
    return true;
  }

  // SDL lists only modes the display offers and has no trial switch.
  bool TestMode(const DisplayModeInfo&) override { return true; }

  DisplayModeInfo GetDesktopMode() override {
    SDL_DisplayMode mode;
    // The order of the two tests matters: the display is queried only once video is up, and `mode`
    // is read only after SDL has filled it in.
    if (!EnsureVideoSubsystem() || SDL_GetDesktopDisplayMode(kPlayerDisplay, &mode) != 0) return DisplayModeInfo();
    return ToModeInfo(mode);
  }

  // Grows one rectangle around the bounds of all displays, skipping those SDL cannot report. A
  // 1920x1080 display at (0, 0) with a 1280x1024 one to its left at (-1280, 0) gives left -1280,
  // right 1920 and so a 3200x1080 rectangle. With no usable display the result is all zeros.
  ScreenRect GetVirtualScreen() override {
    if (!EnsureVideoSubsystem()) return ScreenRect();
    int count = SDL_GetNumVideoDisplays();
    bool any = false;
    int left = 0, top = 0, right = 0, bottom = 0;
    for (int i = 0; i < count; ++i) {
      SDL_Rect bounds;
      if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
      // The first usable display sets the edges outright; starting from the zeros would wrongly
      // pull the origin into the rectangle.
      if (!any) {
        left = bounds.x;
        top = bounds.y;
        right = bounds.x + bounds.w;
        bottom = bounds.y + bounds.h;
        any = true;
      } else {
        left = std::min(left, bounds.x);
        top = std::min(top, bounds.y);
        right = std::max(right, bounds.x + bounds.w);
        bottom = std::max(bottom, bounds.y + bounds.h);
      }
    }
    return ScreenRect{left, top, right - left, bottom - top};
  }

  ScreenRect GetPrimaryScreen() override {
    SDL_Rect bounds;
    if (!EnsureVideoSubsystem() || SDL_GetDisplayBounds(kPlayerDisplay, &bounds) != 0) return ScreenRect();
    return ToScreenRect(bounds);
  }

  // Takes the first listed mode with the wanted size and depth, and gives false when none matches
  // or SDL refuses it.
  bool SwitchToFullScreen(WindowHandle window, const DisplayModeInfo& wanted) override {
    if (window == nullptr) return false;
    int count = SDL_GetNumDisplayModes(kPlayerDisplay);
    for (int i = 0; i < count; ++i) {
      SDL_DisplayMode mode;
      if (SDL_GetDisplayMode(kPlayerDisplay, i, &mode) != 0) continue;
      DisplayModeInfo info = ToModeInfo(mode);
      if (info.width != wanted.width || info.height != wanted.height || info.bitsPerPixel != wanted.bitsPerPixel) {
        continue;
      }
      // A wanted rate of 0 accepts whichever rate is listed first for that size and depth.
      if (wanted.refreshRate != 0 && info.refreshRate != wanted.refreshRate) continue;
      // The mode has to be stored on the window first, because SDL_WINDOW_FULLSCREEN switches the
      // display to the window's stored mode.
      if (SDL_SetWindowDisplayMode(window, &mode) != 0) return false;
      return SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) == 0;
    }
    return false;
  }

  void RestoreDesktopMode(WindowHandle window, const DisplayModeInfo&) override {
    // SDL gives the display its desktop mode back when the window leaves
    // full screen.
    if (window != nullptr) SDL_SetWindowFullscreen(window, 0);
  }

  void GetClientSize(WindowHandle window, int32_t& width, int32_t& height) override {
    int w = 0, h = 0;
    if (window != nullptr) SDL_GetWindowSize(window, &w, &h);
    width = w;
    height = h;
  }

  // Rebuilds style bits from SDL's flags, since no style is stored here. Borderless wins over
  // resizable and gives the popup style alone.
  uint32_t GetWindowStyle(WindowHandle window) override {
    if (window == nullptr) return 0;
    Uint32 flags = SDL_GetWindowFlags(window);
    if ((flags & SDL_WINDOW_BORDERLESS) != 0) return kWindowStylePopup;
    uint32_t style = kWindowedFrameStyle;
    if ((flags & SDL_WINDOW_RESIZABLE) != 0) style |= kWindowStyleSizingFrame | kWindowStyleMaximizeBox;
    return style;
  }

  void SetWindowStyle(WindowHandle window, uint32_t style) override {
    if (window == nullptr) return;
    // A frame needs the caption bit and no popup bit. Without a frame the window is also made
    // non-resizable, whatever the sizing bit says.
    bool framed = (style & kWindowStylePopup) == 0 && (style & kWindowStyleCaption) != 0;
    SDL_SetWindowBordered(window, framed ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(window, framed && (style & kWindowStyleSizingFrame) != 0 ? SDL_TRUE : SDL_FALSE);
  }

  FrameExtents GetFrameExtents(WindowHandle window, uint32_t style) override {
    FrameExtents frame;
    if (window == nullptr || (style & kWindowStylePopup) != 0) return frame;
    int top = 0, left = 0, bottom = 0, right = 0;
    // Known only once the window manager has framed the window; none
    // before.
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0) {
      frame = FrameExtents{left, top, right, bottom};
    }
    return frame;
  }

  // Position and size describe the outer window, frame included, while SDL works with the client
  // area. With borders of 8 left, right and bottom and 31 on top, an outer 816x639 at (0, 0)
  // becomes a client area of 800x600 at (8, 31).
  void PlaceWindow(WindowHandle window, int32_t x, int32_t y, int32_t outerWidth, int32_t outerHeight,
                   bool topmost) override {
    if (window == nullptr) return;
    FrameExtents frame = GetFrameExtents(window, GetWindowStyle(window));
    // At least one pixel remains when the frame is larger than the outer size, as SDL refuses
    // sizes below 1.
    int clientWidth = std::max(1, outerWidth - frame.left - frame.right);
    int clientHeight = std::max(1, outerHeight - frame.top - frame.bottom);
    SDL_SetWindowSize(window, clientWidth, clientHeight);
    SDL_SetWindowPosition(window, x + frame.left, y + frame.top);
    SDL_SetWindowAlwaysOnTop(window, topmost ? SDL_TRUE : SDL_FALSE);
    SDL_ShowWindow(window);
  }

  void MoveWindowTo(WindowHandle window, int32_t x, int32_t y) override {
    if (window == nullptr) return;
    FrameExtents frame = GetFrameExtents(window, GetWindowStyle(window));
    SDL_SetWindowPosition(window, x + frame.left, y + frame.top);
  }

  // The inverse of PlaceWindow's conversion: the client position moves out by the left and top
  // borders, and the size grows by both borders of each axis.
  ScreenRect GetWindowScreenRect(WindowHandle window) override {
    if (window == nullptr) return ScreenRect();
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &w, &h);
    FrameExtents frame = GetFrameExtents(window, GetWindowStyle(window));
    return ScreenRect{x - frame.left, y - frame.top, w + frame.left + frame.right, h + frame.top + frame.bottom};
  }

  void BringToForeground(WindowHandle window) override {
    if (window != nullptr) SDL_RaiseWindow(window);
  }

  void EnsureCompositedFrame(WindowHandle) override {}

  WindowHandle GetKeyboardFocusWindow() override {
    return IsVideoSubsystemRunning() ? SDL_GetKeyboardFocus() : nullptr;
  }

  void SetKeyboardFocus(WindowHandle window) override {
    if (window == nullptr) return;
    // Setting the input focus directly is not supported by every SDL video driver; raising the
    // window is the fallback.
    if (SDL_SetWindowInputFocus(window) != 0) SDL_RaiseWindow(window);
  }

  // Shows and hides must balance: two hides bring the count to -2, one show to -1 with the cursor
  // still hidden, and the second show to 0, which displays it. The count also changes while video
  // is down and is applied by the next call made once it runs.
  void ChangeCursorDisplayCount(bool show) override {
    cursorDisplayCount_ += show ? 1 : -1;
    if (IsVideoSubsystemRunning()) SDL_ShowCursor(cursorDisplayCount_ >= 0 ? SDL_ENABLE : SDL_DISABLE);
  }

  void MoveCursorTo(int32_t screenX, int32_t screenY) override {
    if (IsVideoSubsystemRunning()) SDL_WarpMouseGlobal(screenX, screenY);
  }

  // `rect` is in screen coordinates and a null one lifts the confinement. With the client area at
  // (100, 100), a rectangle at (110, 140) is passed on as (10, 40).
  void ClipCursor(WindowHandle window, const ScreenRect* rect) override {
    if (window == nullptr) return;
    if (rect == nullptr) {
      SDL_SetWindowMouseRect(window, nullptr);
      return;
    }
    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    // SDL confines to a rectangle of the client area; a point becomes one
    // pixel.
    SDL_Rect confined{rect->x - x, rect->y - y, std::max(1, rect->width), std::max(1, rect->height)};
    SDL_SetWindowMouseRect(window, &confined);
  }

 private:
  int cursorDisplayCount_ = 0;
};

// Not owned: whoever installs a platform keeps it alive until another one, or null, is set.
DisplayPlatform* gInstalledPlatform = nullptr;

}  // namespace

// One instance, made on first use, so that every caller shares the same cursor count.
DisplayPlatform& GetSdlDisplayPlatform() {
  static SdlDisplayPlatform platform;
  return platform;
}

void SetDisplayPlatform(DisplayPlatform* platform) { gInstalledPlatform = platform; }

DisplayPlatform& GetDisplayPlatform() {
  return gInstalledPlatform != nullptr ? *gInstalledPlatform : GetSdlDisplayPlatform();
}

}  // namespace orrery
