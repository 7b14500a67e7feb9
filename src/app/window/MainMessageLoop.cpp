#include "app/window/MainMessageLoop.h"

#include <SDL2/SDL.h>

#include "app/ApplicationQuit.h"
#include "app/ApplicationState.h"
#include "app/PauseState.h"
#include "app/RunawayScriptWatchdog.h"
#include "app/platform/CloseRequestSignals.h"
#include "app/window/HelperWindow.h"
#include "app/window/InputLayerHooks.h"
#include "app/window/MainWindow.h"
#include "app/platform/SingleInstanceGuard.h"

namespace orrery {

namespace {

MessageLoopHooks gHooks;
bool gQuitPosted = false;
bool gPlayerCloseRequested = false;  // main thread only
int32_t gQuitExitCode = 0;

// A second copy of the player asked for this one: its window comes to the
// front.
void OnForwardedText(const LabeledString&, void*) {
  if (WindowHandle window = GetMainWindow()) {
    SDL_RestoreWindow(window);
    SDL_RaiseWindow(window);
  }
}

// The event's window, or null for events that name none.
SDL_Window* EventWindow(const SDL_Event& event) {
  Uint32 id = 0;
  switch (event.type) {
    case SDL_WINDOWEVENT: id = event.window.windowID; break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: id = event.key.windowID; break;
    case SDL_TEXTEDITING: id = event.edit.windowID; break;
    case SDL_TEXTINPUT: id = event.text.windowID; break;
    case SDL_MOUSEMOTION: id = event.motion.windowID; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: id = event.button.windowID; break;
    case SDL_MOUSEWHEEL: id = event.wheel.windowID; break;
    default: return nullptr;
  }
  return id != 0 ? SDL_GetWindowFromID(id) : nullptr;
}

// Takes the next event, waiting or not; the quit message only once no other
// event waits. False when nothing came (a wait that timed out).
bool TakeNextEvent(bool wait, SDL_Event& event, bool& quitTaken) {
  quitTaken = false;
  // The native window's messages are handled in their window procedure;
  // what it asks (a close, a new size) reaches the shell from there.
  DispatchNativeMainWindowMessages();
  if (SDL_WasInit(SDL_INIT_EVENTS) != 0) {
    if (SDL_PollEvent(&event) == 1) return true;
    if (!gQuitPosted && wait && SDL_WaitEventTimeout(&event, kCloseRequestPollMs) == 1) return true;
  } else if (!gQuitPosted && wait) {
    SDL_Delay(kCloseRequestPollMs);  // no window system: nothing but signals can arrive
  }
  if (gQuitPosted) {
    quitTaken = true;
    return true;
  }
  return false;
}

bool TakesEventsWithoutWaiting() {
  const ApplicationState& state = GetApplicationState();
  return state.appActive || (!state.quitAccepted && GetRunInBackground()) ||
         GetPauseState() == kPauseAfterNextFrame;
}

// The frame part of a pass with no event waiting.
void RunFramePass() {
  ApplicationState& state = GetApplicationState();
  if (state.quitAccepted) return;
  if (gHooks.isDeviceReady != nullptr && !gHooks.isDeviceReady()) return;
  const InputLayerHooks& input = GetInputLayerHooks();
  if (input.isQuitRequested != nullptr && input.isQuitRequested()) {
    if (state.graphicsShutDown) return;
    state.appRunning = false;
    if (RequestQuit(true, false)) {
      state.quitAccepted = true;
      PostQuitMessage(0);
      return;
    }
    state.appRunning = true;
  }
  int32_t pause = GetPauseState();
  if (pause == kPaused) return;
  // The last frame before the pause still runs in this pass.
  if (pause == kPauseAfterNextFrame) SetPauseState(kPaused);
  if (input.updateInputDevices != nullptr) input.updateInputDevices();
  if (gHooks.frameTick != nullptr) gHooks.frameTick(state.windowlessMode);
}

}  // namespace

void SetMessageLoopHooks(const MessageLoopHooks& hooks) { gHooks = hooks; }

void PostQuitMessage(int32_t exitCode) {
  gQuitPosted = true;
  gQuitExitCode = exitCode;
}

bool IsQuitMessagePosted() { return gQuitPosted; }

void ClearQuitMessage() {
  gQuitPosted = false;
  gQuitExitCode = 0;
}

void RequestCloseFromPlayer() { gPlayerCloseRequested = true; }

void DeliverCloseRequest() {
  if (GetMainWindow() != nullptr) {
    CloseMainWindow();
    return;
  }
  if (HelperWindowRecord* helper = GetCurrentHelperWindow(); helper != nullptr && helper->window != nullptr) {
    CloseHelperWindow(helper);
    return;
  }
  RequestQuitFromWindow(true);
}

void DispatchWindowEvent(const SDL_Event& event) {
  if (event.type == SDL_QUIT) {
    DeliverCloseRequest();
    return;
  }
  SDL_Window* window = EventWindow(event);
  WindowHandle mainWindow = GetMainWindow();
  HelperWindowRecord* helper = GetCurrentHelperWindow();
  if (helper != nullptr && window != nullptr && window == helper->window) {
    HelperWindowProc(event);
  } else if (mainWindow != nullptr && (window == mainWindow || window == nullptr)) {
    MainWindowProc(event);
  }
}

int32_t MainMessageLoop() {
  // The player installs the handlers before the loop and keeps them through
  // its shut-down; a loop run on its own (tests) installs its own.
  const bool ownHandlers = InstallCloseRequestSignalHandlers();
  for (;;) {
    if (SingleInstanceGuard* guard = GetSingleInstanceGuard()) guard->PollForwardedTexts(&OnForwardedText, nullptr);
    if (gPlayerCloseRequested) {
      gPlayerCloseRequested = false;
      GetApplicationState().quitForced = true;
      DeliverCloseRequest();
    }
    if (TakeCloseRequestSignal()) {
      // A request whose script had to be interrupted is not the content's
      // to refuse: its script did not answer the first time.
      if (TakeRunawayScriptInterrupt()) GetApplicationState().quitForced = true;
      DeliverCloseRequest();
    }
    bool wait = !TakesEventsWithoutWaiting();
    SDL_Event event;
    bool quitTaken = false;
    if (TakeNextEvent(wait, event, quitTaken)) {
      if (quitTaken) break;
      DispatchWindowEvent(event);
      // A long composition's text is the taker's to free.
      if (event.type == SDL_TEXTEDITING_EXT) SDL_free(event.editExt.text);
      continue;
    }
    if (wait) continue;  // the wait ended without an event: look at the signals again
    RunFramePass();
  }
  if (ownHandlers) RemoveCloseRequestSignalHandlers();
  gQuitPosted = false;
  return gQuitExitCode;
}

}  // namespace orrery
