// The process-wide run state that start-up, the window procedures, the
// message loop and the quit sequence share. All of it is main-thread state.
#pragma once

namespace orrery {

struct ApplicationState {
  // The windowless-mode option was given: a hidden helper window stands in
  // for the main window and the null device is used.
  bool windowlessMode = false;
  // Set just before the message loop starts; cleared while a window-close
  // quit is being decided and by ShutdownGraphics.
  bool appRunning = false;
  // ShutdownGraphics has run.
  bool graphicsShutDown = false;
  // A window-close quit request was accepted (the loop runs no more frames).
  bool quitAccepted = false;
  // The next window-close quit cannot be refused by the content: its script
  // kept the main thread after a close request and was interrupted.
  bool quitForced = false;
  // The main window is the active window. It starts true so that the loop
  // runs frames before the first activation arrives, and always in
  // windowless mode, where no window is ever activated.
  bool appActive = true;
};

ApplicationState& GetApplicationState();

// Puts every value back to its start value (tests).
void ResetApplicationState();

}  // namespace orrery
