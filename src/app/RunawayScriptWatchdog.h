// A close request (SIGTERM, SIGINT) that the main thread does not take
// because a script method never returns: after a grace period the watchdog
// thread interrupts that method through the script runtime and writes one
// log line naming it, so that the main thread comes back to its loop, takes
// the request and quits cleanly. When the request is still untaken one
// more grace period after the interrupt (a script that resists it), the
// watchdog ends the process itself with one log line and exit code 0. A
// main thread that is not in script code is left alone; a second request
// still ends the player at once (CloseRequestSignals.h).
#pragma once

#include <cstdint>

namespace orrery {

// How long a close request may stay untaken while a script method runs
// before that method is interrupted.
inline constexpr int32_t kRunawayScriptGraceMs = 2000;

// Starts the watchdog thread (once); the close-request handlers wake it.
void StartRunawayScriptWatchdog();
// Ends and joins the watchdog thread.
void StopRunawayScriptWatchdog();
// Main thread: true once after the watchdog interrupted a script method.
bool TakeRunawayScriptInterrupt();

}  // namespace orrery
