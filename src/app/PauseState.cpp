/*
 * Keeps one process-wide pause state and a set of optional hooks, and turns state changes into
 * calls on those hooks. SetPauseState filters requests and runs the side effects, while Resume
 * goes back to running without that filter. State and hooks are plain globals with no lock.
 */
#include "app/PauseState.h"

#include "app/display/PlatformDisplayManager.h"
#include "app/levels/BuildListManager.h"
#include "app/settings/ShellSettings.h"

namespace orrery {

namespace {

PauseStateHooks gHooks;
int32_t gPauseState = kPauseRunning;

// Unlike SetPauseState(kPauseRunning), this does not ask BuildListExists. The state is written
// before the broadcast, so a receiver that calls GetPauseState already reads 0.
void Resume() {
  if (gHooks.setSoundsPaused != nullptr) gHooks.setSoundsPaused(false);
  if (gHooks.markPauseChange != nullptr) gHooks.markPauseChange();
  if (gHooks.resetAllInputState != nullptr) gHooks.resetAllInputState();
  gPauseState = kPauseRunning;
  if (gHooks.broadcastPauseChanged != nullptr) gHooks.broadcastPauseChanged(false);
}

}  // namespace

void SetPauseStateHooks(const PauseStateHooks& hooks) { gHooks = hooks; }

const PauseStateHooks& GetPauseStateHooks() { return gHooks; }

int32_t GetPauseState() { return gPauseState; }

void SetPauseStateWithoutSideEffects(int32_t state) { gPauseState = state; }

void SetPauseState(int32_t state) {
  if (state == gPauseState) return;
  // Going from 2 to 1 would leave the paused state; 2 to 0 and 1 to 2 still pass.
  if (gPauseState == kPaused && state == kPauseAfterNextFrame) return;
  if (!BuildListExists()) return;
  if (gHooks.setSoundsPaused != nullptr) gHooks.setSoundsPaused(state != kPauseRunning);
  if (gHooks.markPauseChange != nullptr) gHooks.markPauseChange();
  if (state == kPaused) {
    if (PlatformDisplayManager* display = GetPlatformDisplayManager()) {
      display->SetMouseInsideWindow(false);
      display->SetHasFocus(false);
    }
  }
  if (state == kPauseRunning && gHooks.resetAllInputState != nullptr) gHooks.resetAllInputState();
  gPauseState = state;
  // State 1 pauses the sounds but sends no message: 0 to 1 to 2 broadcasts once, with true, at 2.
  if ((state == kPauseRunning || state == kPaused) && gHooks.broadcastPauseChanged != nullptr) {
    gHooks.broadcastPauseChanged(state == kPaused);
  }
}

void BroadcastPauseAndFocusState() {
  if (gHooks.broadcastPauseChanged != nullptr) gHooks.broadcastPauseChanged(gPauseState == kPaused);
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  BroadcastFocusState(display != nullptr && display->HasFocus());
}

void BroadcastFocusState(bool hasFocus) {
  if (!BuildListExists()) return;
  if (gHooks.broadcastFocusChanged != nullptr) gHooks.broadcastFocusChanged(hasFocus);
}

bool GetRunInBackground() { return GetRunInBackgroundSetting(); }

void SetRunInBackground(bool value) {
  // Read before the write below, which would hide whether the switch was off.
  bool wasSet = GetRunInBackgroundSetting();
  SetRunInBackgroundSetting(value);
  if (value && !wasSet && gPauseState != kPauseRunning) Resume();
}

}  // namespace orrery
