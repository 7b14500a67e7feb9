#include "app/input/GuiInputEvent.h"

#include <SDL2/SDL.h>

#include "app/input/KeyboardInput.h"
#include "core/text/UnicodeConversion.h"

namespace orrery {

namespace {

GuiInputHooks gHooks;
Vector2 gPreviousMousePosition;

int32_t ModifiersFromState(SDL_Keymod mod) {
  int32_t modifiers = 0;
  if ((mod & KMOD_SHIFT) != 0) modifiers |= kGuiModifierShift;
  if ((mod & KMOD_CTRL) != 0) modifiers |= kGuiModifierControl;
  if ((mod & KMOD_ALT) != 0) modifiers |= kGuiModifierAlt;
  if ((mod & KMOD_GUI) != 0) modifiers |= kGuiModifierCommand;
  int keyCount = 0;
  const Uint8* keys = SDL_GetKeyboardState(&keyCount);
  if (keys != nullptr && SDL_SCANCODE_CAPSLOCK < keyCount && keys[SDL_SCANCODE_CAPSLOCK] != 0) {
    modifiers |= kGuiModifierCapsLock;
  }
  return modifiers;
}

// Keys that count as function keys for the GUI: navigation and editing
// keys, F-keys, lock and modifier keys, print screen, and backspace.
bool IsFunctionKey(int32_t keyCode) {
  return keyCode == 8 || keyCode == 127 || (keyCode >= 273 && keyCode <= 296) || keyCode == 300 ||
         (keyCode >= 302 && keyCode <= 308) || keyCode == 317;
}

bool IsIgnoredCharacter(uint16_t character) {
  return character <= 8 || character == 11 || character == 12 || (character >= 14 && character <= 31) ||
         character == 127;
}

// The pointer position with the origin at the top left. The input layer
// counts rows from the bottom starting at 0 (row r of the window is
// height - 1 - r), so the row from the top is height - 1 - y: the plain
// height - y put every click one row below the one under the pointer.
Vector2 PointerPosition(const SDL_Event& event, bool isMouseEvent) {
  if (gHooks.mousePosition != nullptr && gHooks.displayHeight != nullptr) {
    Vector2 position = gHooks.mousePosition();
    return Vector2(position.x, static_cast<float>(gHooks.displayHeight() - 1) - position.y);
  }
  if (!isMouseEvent) return Vector2();
  switch (event.type) {
    case SDL_MOUSEMOTION:
      return Vector2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return Vector2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
    default:
      return gPreviousMousePosition;
  }
}

int32_t ButtonIndex(uint8_t sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return 0;
  }
}

void AppendCharacter(uint16_t character, int32_t modifiers, std::vector<GuiEvent>& out) {
  GuiEvent event;
  event.kind = kGuiEventKeyDown;
  event.pointerPosition = PointerPosition(SDL_Event{}, false);
  event.modifiers = modifiers;
  event.character = character == 13 ? 10 : character;
  if (IsIgnoredCharacter(character)) event.kind = kGuiEventIgnore;
  out.push_back(std::move(event));
}

}  // namespace

void BuildGuiEventsFromWindowMessage(const SDL_Event& sdlEvent, std::vector<GuiEvent>& out) {
  GuiEvent event;
  bool isMouse = false;
  bool isWheel = false;
  switch (sdlEvent.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const SDL_Keysym& key = sdlEvent.key.keysym;
      event.kind = sdlEvent.type == SDL_KEYDOWN ? kGuiEventKeyDown : kGuiEventKeyUp;
      int32_t keyCode = KeyCodeForKey(key.sym, key.scancode);
      event.keyCode = static_cast<int16_t>(keyCode);
      event.modifiers = ModifiersFromState(static_cast<SDL_Keymod>(key.mod));
      if (keyCode == kKeyCodeNone) event.kind = kGuiEventIgnore;
      if (IsFunctionKey(keyCode)) event.modifiers |= kGuiModifierFunctionKey;
      event.pointerPosition = PointerPosition(sdlEvent, false);
      int32_t modifiers = event.modifiers & ~kGuiModifierFunctionKey;
      bool altHeld = (modifiers & kGuiModifierAlt) != 0;
      out.push_back(std::move(event));
      // Return, keypad enter and tab type no text here; they are delivered
      // as the characters the GUI expects from them.
      if (sdlEvent.type == SDL_KEYDOWN && !altHeld) {
        if (key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER) AppendCharacter(13, modifiers, out);
        if (key.sym == SDLK_TAB) AppendCharacter(9, modifiers, out);
      }
      return;
    }
    case SDL_TEXTINPUT: {
      WideString units;
      Utf8ToWide(std::string_view(sdlEvent.text.text, strnlen(sdlEvent.text.text, sizeof(sdlEvent.text.text))),
                 units);
      int32_t modifiers = ModifiersFromState(SDL_GetModState());
      for (char16_t unit : units) AppendCharacter(static_cast<uint16_t>(unit), modifiers, out);
      return;
    }
    case SDL_MOUSEMOTION: {
      isMouse = true;
      uint32_t state = sdlEvent.motion.state;
      event.kind = (state & (SDL_BUTTON_LMASK | SDL_BUTTON_RMASK | SDL_BUTTON_MMASK)) != 0 ? kGuiEventMouseDrag
                                                                                        : kGuiEventMouseMove;
      if ((state & SDL_BUTTON_RMASK) != 0) event.button = 1;
      if ((state & SDL_BUTTON_MMASK) != 0) event.button |= 2;
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      isMouse = true;
      uint8_t sdlButton = sdlEvent.button.button;
      if (sdlButton != SDL_BUTTON_LEFT && sdlButton != SDL_BUTTON_RIGHT && sdlButton != SDL_BUTTON_MIDDLE) {
        break;  // other buttons stay of the ignore type
      }
      event.button = ButtonIndex(sdlButton);
      if (sdlEvent.type == SDL_MOUSEBUTTONUP) {
        event.kind = kGuiEventMouseUp;
        event.clickCount = 1;
      } else {
        event.kind = kGuiEventMouseDown;
        // Every second click of a run is a double click.
        event.clickCount = sdlEvent.button.clicks >= 2 && sdlEvent.button.clicks % 2 == 0 ? 2 : 1;
      }
      break;
    }
    case SDL_MOUSEWHEEL: {
      isMouse = true;
      isWheel = true;
      event.kind = kGuiEventScrollWheel;
      float direction = sdlEvent.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      // Both wheels carry only their scroll amount (up scrolls towards
      // negative y, right towards positive x).
      event.pointerDelta.y = -static_cast<float>(sdlEvent.wheel.y) * direction * kGuiWheelFactor;
      event.pointerDelta.x = static_cast<float>(sdlEvent.wheel.x) * direction * kGuiWheelFactor;
      break;
    }
    default:
      return;
  }
  event.modifiers = ModifiersFromState(SDL_GetModState());
  event.pointerPosition = PointerPosition(sdlEvent, isMouse);
  event.pressure = 1.0f;
  if (!isWheel) {
    Vector2 movement = event.pointerPosition - gPreviousMousePosition;
    event.pointerDelta = movement;
    gPreviousMousePosition = event.pointerPosition;
    if ((event.kind == kGuiEventMouseMove || event.kind == kGuiEventMouseDrag) && movement == Vector2()) {
      event.kind = kGuiEventIgnore;
    }
  }
  out.push_back(std::move(event));
}

void SetGuiInputHooks(const GuiInputHooks& hooks) { gHooks = hooks; }

void PostGuiInputEvent(const SDL_Event& event) {
  std::vector<GuiEvent> events;
  BuildGuiEventsFromWindowMessage(event, events);
  if (gHooks.deliver == nullptr) return;
  for (const GuiEvent& built : events) gHooks.deliver(built);
}

void ResetGuiMouseTracking() { gPreviousMousePosition = Vector2(); }

}  // namespace orrery
