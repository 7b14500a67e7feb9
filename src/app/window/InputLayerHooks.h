// The input layer's part in window handling: focus notifications, the
// window events it reads, input-method composition, the per-pass device
// poll and the quit request that scripts raise. The input devices, the
// input axis manager and the composition code install these; until then
// the window layer runs without input.
#pragma once

#include <cstdint>

union SDL_Event;

namespace orrery {

struct InputLayerHooks {
  // The platform input devices: the window gained / lost the keyboard focus.
  void (*notifyInputFocus)() = nullptr;
  void (*notifyInputFocusLost)() = nullptr;
  // One window event for the input devices; sets `handled` when they used
  // it, with the result to answer.
  int64_t (*handleInputMessage)(const SDL_Event& event, bool& handled) = nullptr;
  // Input-method composition; true when it answered the event.
  bool (*handleImeMessage)(const SDL_Event& event, int64_t& result) = nullptr;
  // Polls every input device once, without blocking (once per loop pass
  // that runs a frame).
  void (*updateInputDevices)() = nullptr;
  // The input axis manager's quit-request byte (set when scripts ask to
  // quit).
  bool (*isQuitRequested)() = nullptr;
};

// Installs the hooks (copied); a default-constructed set removes them.
void SetInputLayerHooks(const InputLayerHooks& hooks);
const InputLayerHooks& GetInputLayerHooks();

void NotifyInputFocus();
void NotifyInputFocusLost();

}  // namespace orrery
