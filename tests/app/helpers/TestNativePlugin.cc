// A native plug-in module as content would ship one: the device-event and
// render-event functions the player looks for, a plain C function that
// scripts call through the runtime's native interop, and query functions
// through which the tests read what it was told. Every copy of the file that
// is loaded keeps its own records.
//
// Render event kScrambleEvent changes OpenGL state behind the player's back
// (colour writes off, a depth test that passes nothing), as a plug-in that
// draws with its own state would; the player must set its own state again
// for the next draw.
//
// TestPluginPointerEvent puts a pointer move and a left-button change into
// the window system's event queue of the player's window, as a user's
// mouse would, and TestPluginKeyEvent a key's press or release, as a
// user's keyboard would: the player takes them through its own message loop
// and input handling in its next frame.
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace {

struct DeviceEvent {
  void* handle;
  int32_t kind;
  int32_t event;
};
struct RenderEvent {
  int32_t id;
  uint32_t thread;
};

constexpr int32_t kScrambleEvent = 77;

std::mutex gLock;
std::vector<DeviceEvent> gDeviceEvents;
std::vector<RenderEvent> gRenderEvents;

uint32_t CurrentThread() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

}  // namespace

#define EXPORTED extern "C" __attribute__((visibility("default")))

EXPORTED void OrreryPluginDeviceEvent(void* handle, int32_t kind, int32_t event) {
  std::lock_guard<std::mutex> guard(gLock);
  gDeviceEvents.push_back(DeviceEvent{handle, kind, event});
}

EXPORTED void OrreryPluginRenderEvent(int32_t id) {
  if (id == kScrambleEvent) {
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_NEVER);
  }
  std::lock_guard<std::mutex> guard(gLock);
  gRenderEvents.push_back(RenderEvent{id, CurrentThread()});
}

// The plain function scripts call.
EXPORTED int32_t TestPluginCombine(int32_t a, int32_t b) { return a * 1000 + b; }

EXPORTED int32_t TestPluginDeviceEventCount() {
  std::lock_guard<std::mutex> guard(gLock);
  return static_cast<int32_t>(gDeviceEvents.size());
}

EXPORTED int32_t TestPluginDeviceEventAt(int32_t index, void** handle, int32_t* kind, int32_t* event) {
  std::lock_guard<std::mutex> guard(gLock);
  if (index < 0 || static_cast<size_t>(index) >= gDeviceEvents.size()) return 0;
  *handle = gDeviceEvents[static_cast<size_t>(index)].handle;
  *kind = gDeviceEvents[static_cast<size_t>(index)].kind;
  *event = gDeviceEvents[static_cast<size_t>(index)].event;
  return 1;
}

EXPORTED int32_t TestPluginRenderEventCount() {
  std::lock_guard<std::mutex> guard(gLock);
  return static_cast<int32_t>(gRenderEvents.size());
}

EXPORTED int32_t TestPluginRenderEventAt(int32_t index, int32_t* id, uint32_t* thread) {
  std::lock_guard<std::mutex> guard(gLock);
  if (index < 0 || static_cast<size_t>(index) >= gRenderEvents.size()) return 0;
  *id = gRenderEvents[static_cast<size_t>(index)].id;
  *thread = gRenderEvents[static_cast<size_t>(index)].thread;
  return 1;
}

// Moves the pointer to (x, y) in the window's pixels from its top left and
// presses (1) or releases (0) the left button there, or only moves (-1).
// Returns the window's id, 0 when the player has no window.
EXPORTED uint32_t TestPluginPointerEvent(int32_t x, int32_t y, int32_t button) {
  SDL_Window* window = nullptr;
  for (uint32_t id = 1; id < 64 && window == nullptr; ++id) window = SDL_GetWindowFromID(id);
  if (window == nullptr) return 0;
  const uint32_t windowId = SDL_GetWindowID(window);
  // A warp moves the window system's own pointer, which the player reads
  // back every frame. SDL's offscreen driver gives the window no pointer
  // focus for it and answers the desktop's pointer position in the
  // window's coordinates: at the desktop's origin the window's and the
  // desktop's coordinates agree.
  SDL_SetWindowPosition(window, 0, 0);
  SDL_WarpMouseInWindow(window, x, y);
  if (button >= 0) {
    SDL_Event press{};
    press.type = button != 0 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    press.button.windowID = windowId;
    press.button.button = SDL_BUTTON_LEFT;
    press.button.state = button != 0 ? SDL_PRESSED : SDL_RELEASED;
    press.button.clicks = 1;
    press.button.x = x;
    press.button.y = y;
    SDL_PushEvent(&press);
  }
  return windowId;
}

// Presses (1) or releases (0) the key of the window system's key code `key`
// (a letter's code is its lower-case character) in the player's window.
// Returns the window's id, 0 when the player has no window.
EXPORTED uint32_t TestPluginKeyEvent(int32_t key, int32_t pressed) {
  SDL_Window* window = nullptr;
  for (uint32_t id = 1; id < 64 && window == nullptr; ++id) window = SDL_GetWindowFromID(id);
  if (window == nullptr) return 0;
  if (pressed != 0 && SDL_GetKeyboardFocus() != window) {
    // The window system gives the keyboard to the window a user types into
    // (SDL's offscreen driver gives no window the focus of its own).
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.windowID = SDL_GetWindowID(window);
    focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    SDL_PushEvent(&focus);
  }
  SDL_Event event{};
  event.type = pressed != 0 ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.windowID = SDL_GetWindowID(window);
  event.key.state = pressed != 0 ? SDL_PRESSED : SDL_RELEASED;
  event.key.repeat = 0;
  event.key.keysym.sym = static_cast<SDL_Keycode>(key);
  event.key.keysym.scancode = SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(key));
  event.key.keysym.mod = KMOD_NONE;
  SDL_PushEvent(&event);
  return event.key.windowID;
}
