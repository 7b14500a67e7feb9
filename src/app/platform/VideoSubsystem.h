// The window system's video side, started once for the windows, display
// modes, cursors, OpenGL contexts and clipboard of the player.
#pragma once

namespace orrery {

// Starts it when it is not running; false (with a log line) when no display
// can be opened. With `allowOffscreen`, a failure is retried on the
// window system's off-screen driver, which needs no display (the hidden
// window of windowless mode).
bool EnsureVideoSubsystem(bool allowOffscreen = false);
bool IsVideoSubsystemRunning();

}  // namespace orrery
