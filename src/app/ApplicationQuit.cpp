/*
 * Decides whether the player may stop and orders the steps of stopping: the content is asked, then
 * the teardown hook runs, then the state flags change.
 */
#include "app/ApplicationQuit.h"

#include "app/ApplicationState.h"
#include "app/PauseState.h"
#include "app/window/MainMessageLoop.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {
QuitHooks gHooks;
}  // namespace

void SetQuitHooks(const QuitHooks& hooks) { gHooks = hooks; }

bool RequestQuit(bool cleanUp, bool force) {
  SetPauseStateWithoutSideEffects(kPaused);
  bool accepted = gHooks.notifyQuit == nullptr || gHooks.notifyQuit(force);
  if (!accepted) {
    SetPauseStateWithoutSideEffects(kPauseRunning);
    return false;
  }
  if (gHooks.finishQuit != nullptr) gHooks.finishQuit(cleanUp);
  return true;
}

bool RequestQuitFromWindow(bool postQuitMessage) {
  ApplicationState& state = GetApplicationState();
  // A repeated close must neither ask the content again nor run the teardown twice.
  if (state.graphicsShutDown || state.quitAccepted) return true;
  state.appRunning = false;
  // Passing quitForced on lets the notify hook know that a refusal does not count this time.
  if (!RequestQuit(true, state.quitForced)) {
    state.appRunning = true;
    return false;
  }
  state.quitAccepted = true;
  if (postQuitMessage) PostQuitMessage(0);
  return true;
}

void ShutdownGraphics() {
  ApplicationState& state = GetApplicationState();
  if (state.graphicsShutDown) return;
  DestroyRenderDevice();
  state.graphicsShutDown = true;
  state.appRunning = false;
}

}  // namespace orrery
