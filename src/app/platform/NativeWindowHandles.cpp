/*
 * Asks SDL which window system a window belongs to and copies that system's handles out. Any
 * system other than X11 and Wayland gives false, with the handles still cleared.
 */
#include "app/platform/NativeWindowHandles.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace orrery {

bool GetNativeWindowHandles(WindowHandle window, NativeWindowHandles* handles) {
  *handles = NativeWindowHandles{};
  if (window == nullptr) return false;
  SDL_SysWMinfo info;
  // SDL checks this version before it fills info, so it must be set first.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return false;
  switch (info.subsystem) {
#if defined(SDL_VIDEO_DRIVER_X11)
    case SDL_SYSWM_X11:
      handles->kind = kNativeWindowX11;
      handles->display = info.info.x11.display;
      // An X11 window is an integer id, not an address: the receiver must cast it back, never
      // dereference it.
      handles->window = reinterpret_cast<void*>(static_cast<uintptr_t>(info.info.x11.window));
      return true;
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    case SDL_SYSWM_WAYLAND:
      handles->kind = kNativeWindowWayland;
      handles->display = info.info.wl.display;
      handles->window = info.info.wl.surface;
      return true;
#endif
    default: return false;
  }
}

void GetWindowPixelSize(WindowHandle window, int32_t* width, int32_t* height) {
  *width = 0;
  *height = 0;
  if (window == nullptr) return;
  int w = 0;
  int h = 0;
  SDL_GetWindowSize(window, &w, &h);
  *width = w;
  *height = h;
}

}  // namespace orrery
