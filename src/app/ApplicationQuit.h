// The quit sequence used by the main window, the helper window of
// windowless mode, the message loop and scripts.
//
// Asking the content (the application-quit message, which a handler may
// refuse) and the teardown after an accepted quit (background loader,
// engine clean-up, script runtime, input devices, object store) belong to
// start-up and the subsystems it starts; they are hooks that start-up
// installs. Without them a quit is accepted and nothing is torn down.
#pragma once

namespace orrery {

struct QuitHooks {
  // NotifyQuit: asks the content; false when a handler refused (unless
  // forced). Null: accepted.
  bool (*notifyQuit)(bool force) = nullptr;
  // The teardown after an accepted quit; `cleanUp` adds the engine clean-up
  // and the script runtime's shutdown.
  void (*finishQuit)(bool cleanUp) = nullptr;
};

// Installs the hooks (copied); a default-constructed set removes them.
void SetQuitHooks(const QuitHooks& hooks);

// Pauses without side effects and asks the content. Refused: back to
// running, false. Accepted: the teardown, true.
bool RequestQuit(bool cleanUp, bool force);
// The close of a window: true at once when graphics are shut down or a
// close was accepted already; otherwise RequestQuit(true, false) with
// appRunning cleared while it decides. An accepted quit sets quitAccepted
// and, when asked, posts the quit message (code 0).
bool RequestQuitFromWindow(bool postQuitMessage);
// Once: destroys the graphics device; graphicsShutDown set, appRunning
// cleared.
void ShutdownGraphics();

}  // namespace orrery
