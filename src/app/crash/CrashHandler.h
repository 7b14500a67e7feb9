// The process's last line of defence: the crash filter that logs a
// symbolised stack walk of the faulting thread and then hands the fault to
// the crash reporter (CrashReporter.h). Only the first fault is reported.
#pragma once

#include <cstdint>

#include "app/crash/CrashSignals.h"
#include "app/crash/StackWalk.h"

namespace orrery {

// How long each step of the stack walk may take before the report goes on
// without it (the dynamic loader's module list may be locked by a thread
// that was loading a library when the fault came).
inline constexpr uint32_t kCrashWalkTimeoutMilliseconds = 10000;

// Makes UnhandledExceptionFilterProc the process's crash filter (after the
// crash reporter has been installed, whose own filter it replaces).
void InstallUnhandledExceptionFilter();
int32_t UnhandledExceptionFilterProc(const CrashContext& context);

// The first fault is logged with its stack and, with `passToReporter`,
// handed to the installed crash reporter, whose answer is the result (0
// otherwise). A second fault logs one line and gives 0; later ones give 0
// at once. A fault on another thread while the first is being reported
// waits for that report to end the process.
int32_t HandleUnhandledException(const CrashContext& context, bool passToReporter);

// The number of faults seen so far, at most 2 (tests).
int32_t GetUnhandledExceptionEntryCount();

// The walker the filter uses: its lines go to the program's log, and its
// errors carry the system's text for the error code.
class CrashCallStackLogger : public CallStackWalker {
 public:
  using CallStackWalker::CallStackWalker;

 protected:
  void OnDebugHelpError(const char* functionName, int32_t errorCode, uint64_t address) override;
  void OnOutput(const char* text) override;
};

}  // namespace orrery
