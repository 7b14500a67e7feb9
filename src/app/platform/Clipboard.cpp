#include "app/platform/Clipboard.h"

#include <SDL2/SDL.h>

#include <string>

#include "app/platform/VideoSubsystem.h"

namespace orrery {

void SetClipboardText(std::string_view text) {
  if (!EnsureVideoSubsystem()) return;
  // SDL takes a zero-terminated text: an embedded zero ends it, as on the
  // system's clipboard.
  std::string copy(text);
  SDL_SetClipboardText(copy.c_str());
}

LabeledString GetClipboardText() {
  if (!EnsureVideoSubsystem() || SDL_HasClipboardText() != SDL_TRUE) return LabeledString();
  char* text = SDL_GetClipboardText();
  if (text == nullptr) return LabeledString();
  LabeledString result(text);
  SDL_free(text);
  return result;
}

}  // namespace orrery
