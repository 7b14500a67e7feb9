#include "app/platform/VideoSubsystem.h"

#include <SDL2/SDL.h>

#include "core/log/Log.h"

namespace orrery {

namespace {

void SetStartHints() {
  // SIGINT and SIGTERM are the player's own close requests
  // (CloseRequestSignals.h), and the quit sequence, not the last closed
  // window, ends the program.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
}

}  // namespace

bool IsVideoSubsystemRunning() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

bool EnsureVideoSubsystem(bool allowOffscreen) {
  if (IsVideoSubsystemRunning()) return true;
  SetStartHints();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
  LogPrintf("The window system could not be started: %s\n", SDL_GetError());
  if (!allowOffscreen) return false;
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
  LogPrintf("The off-screen window system could not be started either: %s\n", SDL_GetError());
  return false;
}

}  // namespace orrery
