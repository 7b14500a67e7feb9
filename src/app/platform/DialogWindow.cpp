/*
 * Gives the player's dialogs a window, input and a way to show their picture, all through SDL. A
 * dialog typically creates its window, then repeats waiting, taking events and presenting pixels
 * until it destroys the window. SDL has a single event queue for all windows, so TakeDialogEvents
 * empties it completely and sorts out what belongs to the dialog. Pictures are plain RGBA rows
 * without padding, both when loaded and when presented.
 */
#include "app/platform/DialogWindow.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "app/platform/VideoSubsystem.h"
#include "core/log/Log.h"

namespace orrery {

namespace {

// Each KMOD mask covers the left and the right key. Left control with right shift gives 2 | 1 = 3.
uint32_t ModifierBits(SDL_Keymod mod) {
  uint32_t bits = 0;
  if ((mod & KMOD_SHIFT) != 0) bits |= 1;
  if ((mod & KMOD_CTRL) != 0) bits |= 2;
  if ((mod & KMOD_ALT) != 0) bits |= 4;
  return bits;
}

// Both enter keys give 13. A key without a code gives 0 but is still reported as a key event.
int32_t DialogKey(SDL_Keycode key) {
  switch (key) {
    case SDLK_ESCAPE:
      return 27;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return 13;
    case SDLK_TAB:
      return 9;
    default:
      return 0;
  }
}

// Buttons other than right and middle, extra side buttons included, count as 0, the left one.
int32_t DialogButton(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_RIGHT:
      return 1;
    case SDL_BUTTON_MIDDLE:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

WindowHandle CreateDialogWindow(const char* title, int32_t width, int32_t height) {
  if (!EnsureVideoSubsystem(true)) return nullptr;
  SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                        SDL_WINDOW_SHOWN);
  if (window == nullptr) LogPrintf("The dialog window could not be made: %s\n", SDL_GetError());
  return window;
}

void DestroyDialogWindow(WindowHandle window) {
  if (window != nullptr) SDL_DestroyWindow(window);
}

void BringDialogWindowToFront(WindowHandle window) {
  if (window != nullptr) SDL_RaiseWindow(window);
}

void TakeDialogEvents(WindowHandle window, DialogInputHandler onInput, DialogEventHandler onEvent, void* user) {
  const Uint32 id = window != nullptr ? SDL_GetWindowID(window) : 0;
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    // Comes before the filtering: polling has removed the event from the queue, so this is the one
    // chance for other windows' events to be seen.
    if (onEvent != nullptr) onEvent(user, event);
    if (onInput == nullptr) continue;
    // Starts as kNone for every event. The cases that find another window's id break before
    // setting the kind, and the test after the switch then drops the input.
    DialogInput input;
    switch (event.type) {
      // A quit request carries no window id, so it closes the dialog whatever window it was meant
      // for.
      case SDL_QUIT:
        input.kind = DialogInput::kClose;
        break;
      case SDL_WINDOWEVENT:
        if (event.window.windowID == id && event.window.event == SDL_WINDOWEVENT_CLOSE) input.kind = DialogInput::kClose;
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (event.button.windowID != id) break;
        input.kind = event.type == SDL_MOUSEBUTTONDOWN ? DialogInput::kPointerDown : DialogInput::kPointerUp;
        input.x = static_cast<float>(event.button.x);
        input.y = static_cast<float>(event.button.y);
        input.button = DialogButton(event.button.button);
        input.clicks = event.button.clicks;
        // SDL's mouse events carry no modifier keys, so the current state is asked for; key events
        // bring their own.
        input.modifiers = ModifierBits(SDL_GetModState());
        break;
      case SDL_MOUSEMOTION:
        if (event.motion.windowID != id) break;
        input.kind = DialogInput::kPointerMove;
        input.x = static_cast<float>(event.motion.x);
        input.y = static_cast<float>(event.motion.y);
        // While moving, 0 means the left button is held and -1 that it is not; other buttons are
        // not reported.
        input.button = (event.motion.state & SDL_BUTTON_LMASK) != 0 ? 0 : -1;
        break;
      case SDL_MOUSEWHEEL: {
        if (event.wheel.windowID != id) break;
        input.kind = DialogInput::kWheel;
        int x = 0, y = 0;
        // The event's x and y are scroll amounts, so the pointer's position has to be queried.
        SDL_GetMouseState(&x, &y);
        input.x = static_cast<float>(x);
        input.y = static_cast<float>(y);
        // SDL counts scrolling up as positive. The sign is turned, so one notch up gives -1 and
        // one down gives 1.
        input.wheel = static_cast<float>(-event.wheel.y);
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        if (event.key.windowID != id) break;
        input.kind = event.type == SDL_KEYDOWN ? DialogInput::kKeyDown : DialogInput::kKeyUp;
        input.key = DialogKey(event.key.keysym.sym);
        input.modifiers = ModifierBits(static_cast<SDL_Keymod>(event.key.keysym.mod));
        break;
      default:
        break;
    }
    if (input.kind != DialogInput::kNone) onInput(user, input);
  }
}

// With a null event SDL leaves the arrived event in the queue, where TakeDialogEvents finds it.
void WaitForDialogInput(int32_t milliseconds) { SDL_WaitEventTimeout(nullptr, milliseconds); }

bool DialogWindowsReachTheUser() {
  if (!EnsureVideoSubsystem()) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

uint32_t QueryHeldModifierKeys() {
  // Without a running video side there is no keyboard state, and a mere query does not start one.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return 0;
  // Brings the modifier state up to date without taking events from the queue.
  SDL_PumpEvents();
  return ModifierBits(SDL_GetModState());
}

bool PresentDialogPixels(WindowHandle window, const uint8_t* rgba, int32_t width, int32_t height) {
  if (window == nullptr || rgba == nullptr) return false;
  // The surface belongs to the window and must not be freed. It is fetched for each picture
  // because resizing the window invalidates it.
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (surface == nullptr) return false;
  // Wraps the caller's pixels without copying them; the cast is acceptable because the surface is
  // only read from. Rows are taken as unpadded, so a width of 200 means 800 bytes each.
  SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), width, height, 32, width * 4,
                                                            SDL_PIXELFORMAT_ABGR8888);
  if (picture == nullptr) return false;
  const bool shown = SDL_BlitSurface(picture, nullptr, surface, nullptr) == 0 && SDL_UpdateWindowSurface(window) == 0;
  // Frees the wrapper only; the pixels stay the caller's.
  SDL_FreeSurface(picture);
  return shown;
}

bool LoadDialogPicture(const char* path, int32_t& width, int32_t& height, uint8_t*& rgba) {
  // Cleared first, so every failure leaves zero sizes and a null pointer.
  width = height = 0;
  rgba = nullptr;
  SDL_Surface* loaded = SDL_LoadBMP(path);
  if (loaded == nullptr) return false;
  // Whatever pixel format the file has, the copy below can then count on four bytes per pixel.
  SDL_Surface* converted = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ABGR8888, 0);
  SDL_FreeSurface(loaded);
  if (converted == nullptr) return false;
  const size_t rowBytes = static_cast<size_t>(converted->w) * 4;
  rgba = static_cast<uint8_t*>(std::malloc(rowBytes * static_cast<size_t>(converted->h)));
  if (rgba != nullptr) {
    SDL_LockSurface(converted);
    // Copies row by row because SDL may pad its rows: the source advances by pitch, the result by
    // exactly width * 4 bytes.
    for (int32_t y = 0; y < converted->h; ++y)
      std::memcpy(rgba + rowBytes * static_cast<size_t>(y),
                  static_cast<const uint8_t*>(converted->pixels) + static_cast<size_t>(converted->pitch) * y, rowBytes);
    SDL_UnlockSurface(converted);
    width = converted->w;
    height = converted->h;
  }
  SDL_FreeSurface(converted);
  return rgba != nullptr;
}

// Counterpart of the malloc in LoadDialogPicture; null is accepted.
void FreeDialogPicture(uint8_t* rgba) { std::free(rgba); }

}  // namespace orrery
