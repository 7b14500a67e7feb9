// The process-wide crash filter: the fatal signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) are caught on an alternate stack and handed to one filter
// function, which runs on the faulting thread. Whatever the filter answers,
// the process then ends the way the signal ends it (a written report does
// not keep a broken process alive; a declined fault gets the system's own
// handling, a core dump or a debugger stop).
//
// Everything reached from a filter must be async-signal-safe (CrashSafeIo.h),
// apart from what runs inside CrashGuardedCall.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery {

// One fault as the filter sees it. The pointers are the system's records
// (siginfo_t and ucontext_t), kept opaque here so that callers need no
// system headers.
struct CrashContext {
  int32_t signalNumber = 0;
  void* signalInfo = nullptr;
  void* machineContext = nullptr;
};

// A filter's answer: 0 declines (no report), 1 reports handled.
inline constexpr int32_t kCrashContinueSearch = 0;
inline constexpr int32_t kCrashHandled = 1;
using CrashFilter = int32_t (*)(const CrashContext& context);

// Makes `filter` the process's crash filter and returns the previous one
// (null when none). The first call installs the signal handlers and gives
// the calling thread an alternate signal stack.
CrashFilter SetCrashFilter(CrashFilter filter);
CrashFilter GetCrashFilter();

// Before the first SetCrashFilter: the fatal signals stay the host's. Under
// Wine, which turns those signals into its own exceptions (and whose
// Direct3D and loader code expect to see them), the filter is then kept
// but no signal handler and no alternate stack is installed; the host's
// own unhandled-exception path reports a crash instead.
void LeaveFatalSignalsToHost();
bool AreFatalSignalsLeftToHost();

// Gives the calling thread its own alternate signal stack unless it has
// one, so that a stack overflow on it can still be reported. Once the
// filter is installed, every PlatformThread does this when it starts.
bool InstallCrashAlternateStack();
// Gives back the alternate stack InstallCrashAlternateStack mapped for the
// calling thread (nothing when the thread's stack is not ours).
void ReleaseCrashAlternateStack();
inline constexpr size_t kCrashAlternateStackSize = 256 * 1024;

// Runs fn(argument) so that a fault inside it, or a run longer than
// `timeoutMilliseconds` (0: no limit), returns false instead of ending the
// process. Used inside a crash filter for work that is not
// async-signal-safe (asking the script runtime, showing a message box) and
// for work that may fault. Faults are caught only once SetCrashFilter has
// installed the handlers. Guarded calls nest (up to 4 deep) on one thread;
// while one runs, a call from another thread returns false at once.
bool CrashGuardedCall(void (*fn)(void* argument), void* argument, uint32_t timeoutMilliseconds);

// Facts taken outside the handler (they need calls that are not
// async-signal-safe), read by the handler.
struct CrashProcessFacts {
  char executablePath[1040];
  char userName[198];
  int64_t utcOffsetSeconds;  // local time minus UTC when the facts were taken
  uint64_t pageSize;
};
// Takes the facts; later calls refresh them.
void CaptureCrashProcessFacts();
const CrashProcessFacts& GetCrashProcessFacts();
// The executable's path: from the facts, or read now (async-signal-safe) when
// the facts were never taken.
const char* GetCrashExecutablePath();

// Writes a line to the program's log stream with write(2) (every log line is
// flushed, so nothing buffered is overtaken).
void CrashWriteToProgramLog(const char* text, size_t length);

}  // namespace orrery
