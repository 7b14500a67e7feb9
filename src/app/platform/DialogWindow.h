// The window system's side of the player's own dialogs: a window of their
// own, the input that reaches it, the modifier keys held, a wait for input,
// and the dialog's picture shown in it. Thin wrappers; the dialogs keep
// their state themselves.
#pragma once

#include <cstdint>

#include "app/platform/DisplayPlatform.h"

union SDL_Event;

namespace orrery {

// Input of a dialog's window, in its client pixels (origin at the top
// left).
struct DialogInput {
  enum Kind : int32_t { kNone, kPointerDown, kPointerUp, kPointerMove, kWheel, kKeyDown, kKeyUp, kClose };
  Kind kind = kNone;
  float x = 0.0f;
  float y = 0.0f;
  // 0 left, 1 right, 2 middle.
  int32_t button = 0;
  // 2 and more: a double click.
  int32_t clicks = 0;
  float wheel = 0.0f;
  // Escape 27, return 13, tab 9; other keys 0.
  int32_t key = 0;
  // Shift 1, control 2, alt 4 (the GUI's modifier bits).
  uint32_t modifiers = 0;
};

// A shown window of the given client size, centred on the screen, with the
// pixel format the player's OpenGL windows have; null when it cannot be
// made (reported to the log).
WindowHandle CreateDialogWindow(const char* title, int32_t width, int32_t height);
void DestroyDialogWindow(WindowHandle window);
void BringDialogWindowToFront(WindowHandle window);

using DialogInputHandler = void (*)(void* user, const DialogInput& input);
using DialogEventHandler = void (*)(void* user, const SDL_Event& event);
// Takes every waiting event: each is handed to `onEvent` when given (the
// input layer), and those of `window` (and a quit request) to `onInput`.
void TakeDialogEvents(WindowHandle window, DialogInputHandler onInput, DialogEventHandler onEvent, void* user);
// Waits until an event arrives or `milliseconds` pass.
void WaitForDialogInput(int32_t milliseconds);
// False when the window system shows its windows to nobody (the
// off-screen and dummy drivers): a dialog there could never be answered.
bool DialogWindowsReachTheUser();
// Shift 1, control 2, alt 4, as the window system reports them now.
uint32_t QueryHeldModifierKeys();
// Shows `rgba` (width x height, rows from the top) in the window.
bool PresentDialogPixels(WindowHandle window, const uint8_t* rgba, int32_t width, int32_t height);

// A picture file (BMP) as RGBA rows from the top; false when missing or
// unreadable.
bool LoadDialogPicture(const char* path, int32_t& width, int32_t& height, uint8_t*& rgba);
void FreeDialogPicture(uint8_t* rgba);

}  // namespace orrery
