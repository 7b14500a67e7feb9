#include "app/platform/MouseCursorQuery.h"

#include <SDL2/SDL.h>

namespace orrery {

bool ReadCursorOverWindow(WindowHandle& window, int32_t& clientX, int32_t& clientY) {
  window = nullptr;
  clientX = 0;
  clientY = 0;
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  SDL_Window* focus = SDL_GetMouseFocus();
  if (focus == nullptr) return false;
  int x = 0;
  int y = 0;
  SDL_GetMouseState(&x, &y);  // relative to the window with the mouse focus
  window = focus;
  clientX = x;
  clientY = y;
  return true;
}

}  // namespace orrery
