// SIGINT and SIGTERM ask the player to close its window, like the window's
// close button: the same quit sequence runs, and the content may refuse it.
// The handler only raises a flag (nothing else is safe inside a signal
// handler); the message loop takes the flag on its next pass and turns it
// into the close request. The loop waits for window events at most
// kCloseRequestPollMs at a time, so a waiting loop sees the flag promptly.
//
// A main thread that never comes back to the loop (a script that never
// returns) never takes the flag. When a second request arrives while an
// earlier one is still untaken, the handler ends the process itself: it
// writes one line to the standard output (the log file once the log is set
// up), naming the script method the main thread is running when it knows
// one, and ends by the signal's default action.
//
// A watcher thread may wait for requests (WaitForCloseRequestSignal): the
// handler wakes it through a semaphore, which is safe inside a handler.
#pragma once

#include <cstdint>

namespace orrery {

inline constexpr int kCloseRequestPollMs = 50;
// Untaken requests at which the handler ends the process.
inline constexpr int kUntakenRequestsToEnd = 2;

// What the main thread is running, for the handler's last line: called
// inside the signal handler, so it must be async-signal-safe (read an
// atomic, nothing else). Null: nothing is named.
using RunningWorkDescriber = const char* (*)();
void SetRunningWorkDescriber(RunningWorkDescriber describer);

// Installs the handler for both signals (the previous handlers are kept);
// idempotent: true when this call installed them, false when they already
// were (the caller that installed them removes them).
bool InstallCloseRequestSignalHandlers();
// Puts the previous handlers back and drops a pending request.
void RemoveCloseRequestSignalHandlers();
// True once per signal that arrived since the last call.
bool TakeCloseRequestSignal();
// Requests that arrived and were not taken yet.
int32_t CountUntakenCloseRequests();
// Waits until a request arrives or WakeCloseRequestWaiter is called, at most
// `milliseconds`; true when woken before the time ran out. Meant for one
// waiting thread.
bool WaitForCloseRequestSignal(int32_t milliseconds);
// Wakes the waiting thread (so that it can end).
void WakeCloseRequestWaiter();
// Ends the process at once with the exit code, from any thread: no other
// thread is waited for and no clean-up runs (the log is written line by
// line, so nothing of it is lost).
[[noreturn]] void EndProcessAtOnce(int exitCode);

}  // namespace orrery
