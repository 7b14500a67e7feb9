// What the window and message-loop tests share: the window system on its
// off-screen driver, the settings managers the pause logic reads, recording
// pause and quit hooks, and a display manager over a scripted platform.
#pragma once

#include <SDL2/SDL.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../platform/FakeDisplayPlatform.h"
#include "app/settings/SettingsManagersTestSupport.h"
#include "app/settings/AppSettingsManager.h"
#include "app/ApplicationQuit.h"
#include "app/ApplicationState.h"
#include "app/levels/BuildListManager.h"
#include "app/display/PlatformDisplayManager.h"
#include "app/PauseState.h"
#include "app/window/InputLayerHooks.h"
#include "app/window/MainMessageLoop.h"
#include "app/platform/VideoSubsystem.h"

namespace orrery::testing {

// What the hooks saw, in order.
struct WindowTestRecord {
  std::vector<std::string> events;
  int32_t quitRefusals = 0;  // how many more quit requests the content refuses
  // Counts refused and forced requests as well as accepted ones.
  int32_t notifyQuitCalls = 0;
};

// Returns a reference so that the environment can set and clear the pointer. The static inside an
// inline function is one object for the whole program, so hooks without captures reach the same
// record from any test file. It is null while no environment exists.
inline WindowTestRecord*& CurrentWindowTestRecord() {
  static WindowTestRecord* record = nullptr;
  return record;
}

inline void RecordEvent(const std::string& text) {
  if (CurrentWindowTestRecord() != nullptr) CurrentWindowTestRecord()->events.push_back(text);
}

// Device services of the desktop OpenGL kind that do nothing.
class QuietOpenGLServices final : public DisplayDeviceServices {
 public:
  // The display manager sees an OpenGL device, which the test of leaving full screen on
  // deactivation relies on.
  RendererKind GetKind() override { return kRendererOpenGL; }
  bool HasDevice() override { return true; }
  void ClaimDevice() override {}
  void ReturnDevice() override {}
  void SetScreenSize(int32_t, int32_t) override {}
  void ForgetCachedState() override {}
  void SetFlipProjectionY(bool) override {}
  void SetScreenBufferInfo(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  bool IsFullScreenUnavailable() override { return false; }
  void ReleaseAllRenderTargetTextures() override {}
  bool RecreateWindowGLContext(WindowHandle, int32_t, int32_t, int32_t, int32_t& samples) override {
    // Reports success with no multisampling through the caller's reference.
    samples = 0;
    return true;
  }
  void ReloadTexturesAndShaders() override {}
};

// Sets up the process-wide state for one test and puts it back at the end. The globals point at
// its own members, so only one may exist at a time and it must stay where it was built.
class WindowTestEnvironment {
 public:
  WindowTestEnvironment() {
    // The last argument 0 keeps a driver already named in the process's environment. SDL reads the
    // variable when video starts, so this must run before EnsureVideoSubsystem.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    EnsureSettingsObjectModel();
    CurrentWindowTestRecord() = &record;
    // Application state, pause state and quit message are global, so whatever an earlier test left
    // is cleared before anything reads it.
    ResetApplicationState();
    SetPauseStateWithoutSideEffects(kPauseRunning);
    ClearQuitMessage();
    settings = std::make_unique<ScopedManager<AppSettingsManager>>(kManagerSlotAppSettings);
    buildList = std::make_unique<ScopedManager<BuildListManager>>(kManagerSlotBuildList);

    PauseStateHooks pause;
    pause.setSoundsPaused = [](bool paused) { RecordEvent(paused ? "sounds-paused" : "sounds-resumed"); };
    pause.resetAllInputState = [] { RecordEvent("input-reset"); };
    pause.broadcastPauseChanged = [](bool paused) { RecordEvent(paused ? "paused-message" : "running-message"); };
    pause.broadcastFocusChanged = [](bool focus) { RecordEvent(focus ? "focus-message" : "no-focus-message"); };
    SetPauseStateHooks(pause);

    QuitHooks quit;
    // With quitRefusals at 2, the first two unforced calls return false and the third returns
    // true, leaving notifyQuitCalls at 3. A forced call is accepted without using up a refusal.
    quit.notifyQuit = [](bool force) {
      WindowTestRecord* current = CurrentWindowTestRecord();
      ++current->notifyQuitCalls;
      if (!force && current->quitRefusals > 0) {
        --current->quitRefusals;
        return false;
      }
      return true;
    };
    quit.finishQuit = [](bool cleanUp) { RecordEvent(cleanUp ? "finish-quit-clean" : "finish-quit"); };
    SetQuitHooks(quit);

    // Platform and device services are registered before the display manager is created, so that
    // it finds both.
    SetDisplayPlatform(&platform);
    SetDisplayDeviceServices(&device);
    CreatePlatformDisplayManager();
  }

  ~WindowTestEnvironment() {
    // Goes first, while the platform and device it works with are still registered.
    DestroyDisplayManager();
    SetDisplayDeviceServices(nullptr);
    SetDisplayPlatform(nullptr);
    SetQuitHooks(QuitHooks());
    SetPauseStateHooks(PauseStateHooks());
    SetInputLayerHooks(InputLayerHooks());
    SetMessageLoopHooks(MessageLoopHooks());
    ClearQuitMessage();
    SetPauseStateWithoutSideEffects(kPauseRunning);
    ResetApplicationState();
    // The managers leave their slots in the reverse of the order they were made.
    buildList.reset();
    settings.reset();
    // Cleared last, so that a hook firing during the steps above still finds the record.
    CurrentWindowTestRecord() = nullptr;
  }

  WindowTestRecord record;
  FakeDisplayPlatform platform;
  QuietOpenGLServices device;
  std::unique_ptr<ScopedManager<AppSettingsManager>> settings;
  std::unique_ptr<ScopedManager<BuildListManager>> buildList;
};

inline SDL_Event WindowEvent(SDL_Window* window, Uint8 kind, int32_t data1 = 0, int32_t data2 = 0) {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.event = kind;
  // A null window gives id 0, which SDL assigns to no window.
  event.window.windowID = window != nullptr ? SDL_GetWindowID(window) : 0;
  // For a resize these are the new width and height; the other kinds used here leave them 0.
  event.window.data1 = data1;
  event.window.data2 = data2;
  return event;
}

inline SDL_Event KeyDown(SDL_Window* window, SDL_Keycode key, Uint16 mod, Uint8 repeat) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.windowID = window != nullptr ? SDL_GetWindowID(window) : 0;
  event.key.state = SDL_PRESSED;
  // 0 marks a first press, anything else an auto-repeat. The scancode stays zero, so only the key
  // symbol and modifiers describe the key.
  event.key.repeat = repeat;
  event.key.keysym.sym = key;
  event.key.keysym.mod = mod;
  return event;
}

}  // namespace orrery::testing
