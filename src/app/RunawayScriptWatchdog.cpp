#include "app/RunawayScriptWatchdog.h"

#include <atomic>
#include <chrono>

#include "app/platform/CloseRequestSignals.h"
#include "app/platform/ScriptRuntimeLibrary.h"
#include "core/log/Log.h"
#include "core/threads/PlatformThread.h"
#include "script/ScriptInterrupt.h"
#include "script/ScriptMethodCall.h"

namespace orrery {

namespace {

// How often the watchdog looks at an untaken request, and how long it waits
// for one before it looks at its stop request.
constexpr int32_t kWatchStepMs = 20;
constexpr int32_t kWatchIdleWaitMs = 1000;
constexpr size_t kMethodNameBytes = 128;

bool gStarted = false;
std::atomic<bool> gStopping{false};
std::atomic<bool> gInterrupted{false};

// Interrupts the script method the main thread runs, if it runs one; true
// when it ran one (interrupted or not).
bool InterruptRunningScript() {
  // The name's text lives in the method's record; copied at once, since
  // the method may return meanwhile.
  char name[kMethodNameBytes] = {};
  const char* running = GetRunningScriptMethodName();
  if (running == nullptr) return false;
  for (size_t i = 0; i + 1 < kMethodNameBytes && running[i] != '\0'; ++i) name[i] = running[i];
  if (name[0] == '\0') return false;
  const auto abortThread = reinterpret_cast<ScriptThreadAbortFunction>(FindScriptRuntimeExport(kScriptThreadAbortExport));
  if (GetRunningScriptMethodName() == nullptr) return false;  // it returned after all
  // Marked first: the main thread may take the request as soon as the
  // method ends.
  gInterrupted.store(true, std::memory_order_release);
  if (!InterruptMainThreadScript(abortThread)) {
    gInterrupted.store(false, std::memory_order_release);
    LogPrintf("The script method %s did not return within %d ms of the close request and cannot be interrupted\n",
              name, kRunawayScriptGraceMs);
    return true;
  }
  LogPrintf("The script method %s did not return within %d ms of the close request: it was interrupted\n", name,
            kRunawayScriptGraceMs);
  return true;
}

// The request is still untaken a grace period after a script method was
// interrupted: a script that resists the interrupt (catches the abort and
// resets it, or spins inside a finally) keeps the main thread for ever. The player ends here, on this
// thread, as a taken close request ends it (exit code 0); the main thread
// is not waited for.
[[noreturn]] void EndUntakenRequest() {
  char name[kMethodNameBytes] = {};
  if (const char* running = GetRunningScriptMethodName()) {
    for (size_t i = 0; i + 1 < kMethodNameBytes && running[i] != '\0'; ++i) name[i] = running[i];
  }
  if (name[0] != '\0') {
    LogPrintf("The script method %s kept the main thread %d ms after it was interrupted: the player ends now\n", name,
              kRunawayScriptGraceMs);
  } else {
    LogPrintf("The main thread did not take the close request within %d ms of its script's interrupt: the player "
              "ends now\n",
              kRunawayScriptGraceMs);
  }
  EndProcessAtOnce(0);
}

// While a request stays untaken: once per grace period the running script
// method is interrupted (a main thread outside script code is left alone);
// when the request is still untaken one period after an interrupt, the
// player ends.
void WatchUntakenRequest() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kRunawayScriptGraceMs);
  bool interrupted = false;
  while (!gStopping.load(std::memory_order_acquire) && CountUntakenCloseRequests() > 0) {
    if (Clock::now() < deadline) {
      WaitForCloseRequestSignal(kWatchStepMs);
      continue;
    }
    if (interrupted) EndUntakenRequest();
    interrupted = InterruptRunningScript();
    deadline = Clock::now() + std::chrono::milliseconds(kRunawayScriptGraceMs);
  }
}

void* WatchdogBody(void*) {
  while (!gStopping.load(std::memory_order_acquire)) {
    if (!WaitForCloseRequestSignal(kWatchIdleWaitMs)) continue;
    WatchUntakenRequest();
  }
  return nullptr;
}

PlatformThread& WatchdogThread() {
  static PlatformThread thread;
  return thread;
}

}  // namespace

void StartRunawayScriptWatchdog() {
  if (gStarted) return;
  gStarted = true;
  gStopping.store(false, std::memory_order_release);
  gInterrupted.store(false, std::memory_order_release);
  WatchdogThread().SetName("Script watchdog");
  WatchdogThread().Start(&WatchdogBody, nullptr);
}

void StopRunawayScriptWatchdog() {
  if (!gStarted) return;
  gStarted = false;
  gStopping.store(true, std::memory_order_release);
  WakeCloseRequestWaiter();
  WatchdogThread().WaitForExit(true);
}

bool TakeRunawayScriptInterrupt() { return gInterrupted.exchange(false, std::memory_order_acq_rel); }

}  // namespace orrery
