// SIGINT and SIGTERM ask the player to close its window, like the window's
// close button: the same quit sequence runs, and the content may refuse it.
// The handler only raises a flag (nothing else is safe inside a signal
// handler); the message loop takes the flag on its next pass and turns it
// into the close request. The loop waits for window events at most
// kCloseRequestPollMs at a time, so a waiting loop sees the flag promptly.
#pragma once

namespace orrery {

inline constexpr int kCloseRequestPollMs = 50;

// Installs the handler for both signals (the previous handlers are kept);
// idempotent.
void InstallCloseRequestSignalHandlers();
// Puts the previous handlers back and drops a pending request.
void RemoveCloseRequestSignalHandlers();
// True once per signal that arrived since the last call.
bool TakeCloseRequestSignal();

}  // namespace orrery
