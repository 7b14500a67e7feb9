// The pause machine of the player: 0 running, 1 pause after the next frame,
// 2 paused. The main window's activation changes it, the message loop turns
// 1 into 2 just before it runs the last frame, the quit sequence sets 2
// directly, and scripts reach the run-in-background switch.
//
// Each change pauses or resumes the sounds, tells the frame time that the
// next frame follows a pause change, resets input on resuming, and sends
// the pause-changed message to the content. Those services belong to the
// audio, time, input and scene code: they are hooks that start-up installs.
#pragma once

#include <cstdint>

namespace orrery {

inline constexpr int32_t kPauseRunning = 0;
inline constexpr int32_t kPauseAfterNextFrame = 1;
inline constexpr int32_t kPaused = 2;

struct PauseStateHooks {
  // All sounds pause (true) or resume.
  void (*setSoundsPaused)(bool paused) = nullptr;
  // The frame time manager: the next frame follows a pause change.
  void (*markPauseChange)() = nullptr;
  // Every input device and axis forgets its state.
  void (*resetAllInputState)() = nullptr;
  // The pause-changed message to every active entity.
  void (*broadcastPauseChanged)(bool paused) = nullptr;
  // The focus-changed message to every active entity; the content's version
  // test belongs to the installer.
  void (*broadcastFocusChanged)(bool hasFocus) = nullptr;
};

// Installs the hooks (copied); a default-constructed set removes them.
void SetPauseStateHooks(const PauseStateHooks& hooks);
// The installed hooks (to change some entries and install them again).
const PauseStateHooks& GetPauseStateHooks();

int32_t GetPauseState();
// Nothing happens when the state is already `state`, when it is paused and 1
// is asked for, or before the build list exists. Otherwise the side effects
// above run and the state changes; 0 and 2 send the pause-changed message.
void SetPauseState(int32_t state);
// The quit sequence's change: the state only, no side effects.
void SetPauseStateWithoutSideEffects(int32_t state);

// The pause-changed message for the current state, then the focus state.
void BroadcastPauseAndFocusState();
// The focus-changed message, once the build list exists.
void BroadcastFocusState(bool hasFocus);

// The run-in-background switch of the application settings. Switching it on
// while not running resumes at once.
bool GetRunInBackground();
void SetRunInBackground(bool value);

}  // namespace orrery
