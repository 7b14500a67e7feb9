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

// Interrupts the script method the main thread runs, if it runs one.
void InterruptRunningScript() {
  // The name's text lives in the method's record; copied at once, since
  // the method may return meanwhile.
  char name[kMethodNameBytes] = {};
  const char* running = GetRunningScriptMethodName();
  if (running == nullptr) return;
  for (size_t i = 0; i + 1 < kMethodNameBytes && running[i] != '\0'; ++i) name[i] = running[i];
  if (name[0] == '\0') return;
  const auto abortThread = reinterpret_cast<ScriptThreadAbortFunction>(FindScriptRuntimeExport(kScriptThreadAbortExport));
  if (GetRunningScriptMethodName() == nullptr) return;  // it returned after all
  // Marked first: the main thread may take the request as soon as the
  // method ends.
  gInterrupted.store(true, std::memory_order_release);
  if (!InterruptMainThreadScript(abortThread)) {
    gInterrupted.store(false, std::memory_order_release);
    LogPrintf("The script method %s did not return within %d ms of the close request and cannot be interrupted\n",
              name, kRunawayScriptGraceMs);
    return;
  }
  LogPrintf("The script method %s did not return within %d ms of the close request: it was interrupted\n", name,
            kRunawayScriptGraceMs);
}

// While a request stays untaken: once per grace period, the running script
// method is interrupted (a method the first interrupt did not end, or
// another one that keeps the thread after it, waits one more period).
void WatchUntakenRequest() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kRunawayScriptGraceMs);
  while (!gStopping.load(std::memory_order_acquire) && CountUntakenCloseRequests() > 0) {
    if (Clock::now() < deadline) {
      WaitForCloseRequestSignal(kWatchStepMs);
      continue;
    }
    InterruptRunningScript();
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
