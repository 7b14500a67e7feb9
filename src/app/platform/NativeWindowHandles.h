// The window system's own handles of an SDL window, for graphics set-ups
// that make a surface on the window themselves (EGL).
#pragma once

#include <cstdint>

#include "app/platform/DisplayPlatform.h"

namespace orrery {

// Window-system kinds a native handle can belong to.
inline constexpr int32_t kNativeWindowNone = 0;
inline constexpr int32_t kNativeWindowX11 = 1;
inline constexpr int32_t kNativeWindowWayland = 2;

struct NativeWindowHandles {
  int32_t kind = kNativeWindowNone;
  void* display = nullptr;  // X11 Display* or wl_display*
  void* window = nullptr;   // the X11 window id (as a pointer-sized value) or wl_surface*
};

// False for windows without a window system (SDL's offscreen driver) and
// for a null window.
bool GetNativeWindowHandles(WindowHandle window, NativeWindowHandles* handles);
// The window's size in pixels (0 x 0 for a null window).
void GetWindowPixelSize(WindowHandle window, int32_t* width, int32_t* height);

}  // namespace orrery
