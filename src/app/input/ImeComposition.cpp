#include "app/input/ImeComposition.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/input/InputAxisManager.h"
#include "app/input/GuiInputEvent.h"

namespace orrery {

namespace {

struct ImeState {
  bool known = false;
  bool attached = false;
  bool placed = false;
  Vector2 placedAt;
};

ImeState gIme;

void ClearComposition(InputAxisManager& input) {
  input.compositionText.Clear();
  input.compositionCaretIndex = 0;
  input.imeOpen = false;
}

// Drops the system's composition in progress.
void ResetSystemComposition() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  SDL_StopTextInput();
  SDL_StartTextInput();
}

// Attaches or detaches the input method as the input axis manager wants.
void FollowImeRequest(InputAxisManager& input) {
  const bool wanted = input.IsImeEnabled();
  if (gIme.known && wanted == gIme.attached) return;
  if (gIme.known && !wanted) {
    // A composition cannot go on without the input method.
    ResetSystemComposition();
    ClearComposition(input);
  }
  gIme.known = true;
  gIme.attached = wanted;
  gIme.placed = false;
}

// The input method's windows go below the content's text cursor.
void PlaceCandidateWindow(const InputAxisManager& input) {
  const Vector2 at(static_cast<float>(static_cast<int32_t>(input.compositionCursorPosition.x)),
                   static_cast<float>(static_cast<int32_t>(input.compositionCursorPosition.y) + kImeCandidateOffsetY));
  if (gIme.placed && at == gIme.placedAt) return;
  gIme.placed = true;
  gIme.placedAt = at;
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  SDL_Rect rect{static_cast<int>(at.x), static_cast<int>(at.y), 1, 1};
  SDL_SetTextInputRect(&rect);
}

void SetComposition(InputAxisManager& input, const char* text, size_t capacity, int32_t caret) {
  const size_t length = text != nullptr ? strnlen(text, capacity) : 0;
  input.compositionText.Assign(text != nullptr ? text : "", length);
  input.compositionCaretIndex = caret < 0 ? 0 : caret;
  input.imeOpen = length != 0;
}

// The composition in progress becomes typed text: GUI character events and
// the input axis manager's typed text, in order.
void CommitComposition(InputAxisManager& input) {
  const std::string_view text = input.compositionText.View();
  size_t start = 0;
  while (start < text.size()) {
    // Whole characters, as much as a text event holds.
    size_t end = std::min(text.size(), start + SDL_TEXTINPUTEVENT_TEXT_SIZE - 1);
    while (end < text.size() && end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (end == start) end = std::min(text.size(), start + SDL_TEXTINPUTEVENT_TEXT_SIZE - 1);
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    std::memcpy(event.text.text, text.data() + start, end - start);
    PostGuiInputEvent(event);
    start = end;
  }
  input.AppendTypedText(text);
  ResetSystemComposition();
  ClearComposition(input);
}

bool IsClickThatCommits(const SDL_Event& event) {
  if (event.type != SDL_MOUSEBUTTONDOWN) return false;
  const uint8_t button = event.button.button;
  return button == SDL_BUTTON_LEFT || button == SDL_BUTTON_RIGHT || button == SDL_BUTTON_MIDDLE;
}

}  // namespace

bool HandleImeMessage(const SDL_Event& event, int64_t& result) {
  InputAxisManager* input = GetInputAxisManager();
  if (input == nullptr) return false;
  FollowImeRequest(*input);
  if (gIme.attached) PlaceCandidateWindow(*input);
  if (IsClickThatCommits(event)) {
    if (!input->compositionText.Empty()) CommitComposition(*input);
    return false;
  }
  switch (event.type) {
    case SDL_TEXTEDITING:
      if (gIme.attached) SetComposition(*input, event.edit.text, sizeof(event.edit.text), event.edit.start);
      result = 0;
      return true;
    case SDL_TEXTEDITING_EXT:
      if (gIme.attached) SetComposition(*input, event.editExt.text, SIZE_MAX, event.editExt.start);
      result = 0;
      return true;
    case SDL_TEXTINPUT:
      // Committed: the text arrives as typed text; the composition is over.
      ClearComposition(*input);
      return false;
    default:
      return false;
  }
}

bool IsImeAttached() { return gIme.attached; }

Vector2 GetImeCandidatePosition() { return gIme.placedAt; }

void ResetImeComposition() { gIme = ImeState(); }

}  // namespace orrery
