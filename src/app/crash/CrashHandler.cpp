#include "app/crash/CrashHandler.h"

#include <time.h>

#include <atomic>
#include <cstring>
#include <new>

#include "app/crash/CrashReporter.h"
#include "app/crash/CrashSafeIo.h"

namespace orrery {

namespace {

constexpr const char* kHeaderLine = "========== Fatal signal: writing the crash report ==========\n";
constexpr const char* kStackOpenLine = "========== Stack of the faulting thread ==========\n";
constexpr const char* kStackCloseLine = "========== End of stack ==========\n";
constexpr const char* kSecondFaultLine = "A further fatal signal arrived while the first was being reported\n";

std::atomic<int8_t> gEntryCount{0};
std::atomic<int32_t> gFirstFaultThread{0};

void LogText(const char* text) { CrashWriteToProgramLog(text, std::strlen(text)); }

// The walker lives in static storage: it holds several kilobytes of text
// buffers, more than a signal stack should carry.
alignas(CrashCallStackLogger) unsigned char gWalkerStorage[sizeof(CrashCallStackLogger)];

struct WalkCall {
  CrashCallStackLogger* walker;
  const CrashContext* context;
};

void LoadModulesGuarded(void* argument) { static_cast<WalkCall*>(argument)->walker->LoadModules(); }

void CollectCallstackGuarded(void* argument) {
  WalkCall& call = *static_cast<WalkCall*>(argument);
  call.walker->CollectCallstack(call.context);
}

[[noreturn]] void WaitForProcessEnd() {
  struct timespec second = {1, 0};
  for (;;) nanosleep(&second, nullptr);
}

}  // namespace

void InstallUnhandledExceptionFilter() { SetCrashFilter(UnhandledExceptionFilterProc); }

int32_t UnhandledExceptionFilterProc(const CrashContext& context) { return HandleUnhandledException(context, true); }

int32_t GetUnhandledExceptionEntryCount() { return gEntryCount.load(std::memory_order_acquire); }

int32_t HandleUnhandledException(const CrashContext& context, bool passToReporter) {
  int8_t count = gEntryCount.load(std::memory_order_acquire);
  while (count < 2 && !gEntryCount.compare_exchange_weak(count, static_cast<int8_t>(count + 1))) {
  }
  const int32_t thread = CrashCurrentThreadId();
  if (count >= 1) {
    if (count == 1) LogText(kSecondFaultLine);
    // A fault on another thread while the first report is written waits: the
    // first handler ends the process once its report is complete.
    int32_t first = gFirstFaultThread.load(std::memory_order_acquire);
    if (first != 0 && first != thread) WaitForProcessEnd();
    return kCrashContinueSearch;
  }
  gFirstFaultThread.store(thread, std::memory_order_release);

  LogText(kHeaderLine);
  CrashCallStackLogger* walker = new (gWalkerStorage) CrashCallStackLogger(kCallStackAllOptions, nullptr);
  WalkCall call{walker, &context};
  // A fault inside the walk (a frame pointing at unreadable memory the
  // unwinder trusted), or a wait for the module list that another thread
  // holds locked, ends that step, not the report. The walk records raw
  // frames only; they are named by other processes (StackWalk.h), which
  // this one only waits for, each within its own time limit: nothing here
  // allocates or takes a lock that the fault may have left held.
  CrashGuardedCall(LoadModulesGuarded, &call, kCrashWalkTimeoutMilliseconds);
  LogText(kStackOpenLine);
  CrashGuardedCall(CollectCallstackGuarded, &call, kCrashWalkTimeoutMilliseconds);
  walker->NameCollectedFrames();
  walker->ReportCollectedFrames();
  LogText(kStackCloseLine);

  int32_t result = kCrashContinueSearch;
  CrashReporter* reporter = CrashReporter::GetInstalled();
  if (passToReporter && reporter != nullptr && reporter->IsInstalled()) result = reporter->HandleException(context);
  walker->~CrashCallStackLogger();
  return result;
}

void CrashCallStackLogger::OnDebugHelpError(const char* functionName, int32_t errorCode, uint64_t address) {
  // The system's wording for the code, cut after its last full stop.
  char reason[256];
  CrashText reasonText(reason, sizeof(reason));
  reasonText.Append(DescribeStackWalkError(errorCode));
  if (const char* period = std::strrchr(reason, '.')) reasonText.Truncate(static_cast<size_t>(period - reason) + 1);

  char buffer[kCallstackLineSize];
  CrashText line(buffer, sizeof(buffer));
  line.Append("Stack walk: ").Append(functionName).Append(" failed: ").Append(reason).Append(" (code ");
  line.AppendSigned(errorCode).Append(") at ").AppendAddress(address).AppendChar('\n');
  OnOutput(line.CStr());
}

void CrashCallStackLogger::OnOutput(const char* text) { LogText(text); }

}  // namespace orrery
