/*
 * Counts audio devices, starting SDL's audio side first if it is not running.
 */
#include "app/platform/AudioDeviceCounts.h"

#include <SDL2/SDL.h>

namespace orrery {

int32_t CountAudioDevices(bool capture) {
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return -1;
  return SDL_GetNumAudioDevices(capture ? 1 : 0);
}

}  // namespace orrery
