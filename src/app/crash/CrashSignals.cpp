#include "app/crash/CrashSignals.h"

#include <pwd.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/crash/CrashSafeIo.h"
#include "core/log/Log.h"
#include "core/threads/PlatformThread.h"

namespace orrery {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::atomic<CrashFilter> gFilter{nullptr};
std::atomic<bool> gHandlersInstalled{false};

CrashProcessFacts gFacts{};

// The guarded calls in progress (they may nest): their thread and, per
// level, where a fault inside it returns to.
constexpr int kMaxGuardDepth = 4;
sigjmp_buf gGuardJumps[kMaxGuardDepth];
std::atomic<int32_t> gGuardThread{0};
std::atomic<int> gGuardDepth{0};

// Leaves the innermost guarded call of this thread, when there is one.
void JumpOutOfGuardedCall() {
  if (gGuardThread.load(std::memory_order_acquire) != CrashCurrentThreadId()) return;
  int depth = gGuardDepth.load(std::memory_order_acquire);
  if (depth <= 0) return;
  siglongjmp(gGuardJumps[depth - 1], 1);
}

void CrashSignalHandler(int signalNumber, siginfo_t* info, void* machineContext) {
  int savedErrno = errno;
  JumpOutOfGuardedCall();

  CrashContext context;
  context.signalNumber = signalNumber;
  context.signalInfo = info;
  context.machineContext = machineContext;
  if (CrashFilter filter = gFilter.load(std::memory_order_acquire)) filter(context);

  // The process ends the way this signal ends it. A fault raised by an
  // instruction happens again when the handler returns; a signal that was
  // sent (abort, kill) is sent again.
  struct sigaction defaultAction;
  std::memset(&defaultAction, 0, sizeof(defaultAction));
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(signalNumber, &defaultAction, nullptr);
  if (info == nullptr || info->si_code <= 0) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
  }
  errno = savedErrno;
}

void GuardTimeoutHandler(int, siginfo_t*, void*) { JumpOutOfGuardedCall(); }

void InstallHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = CrashSignalHandler;
  // No deferral: a fault inside the filter reaches the handler again, which
  // is how guarded calls survive it and how a second fault is counted.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kFatalSignals) sigaction(signalNumber, &action, nullptr);
}

}  // namespace

namespace {
std::atomic<bool> gSignalsLeftToHost{false};
}  // namespace

void LeaveFatalSignalsToHost() { gSignalsLeftToHost.store(true, std::memory_order_release); }

bool AreFatalSignalsLeftToHost() { return gSignalsLeftToHost.load(std::memory_order_acquire); }

CrashFilter SetCrashFilter(CrashFilter filter) {
  if (!AreFatalSignalsLeftToHost() && !gHandlersInstalled.exchange(true)) {
    CaptureCrashProcessFacts();
    InstallCrashAlternateStack();
    // Every thread the program starts from now on gets its own alternate
    // stack, so that a stack overflow on it is reported like one on the
    // main thread.
    ThreadLifecycleHooks hooks;
    hooks.onThreadStart = [] { InstallCrashAlternateStack(); };
    hooks.onThreadEnd = &ReleaseCrashAlternateStack;
    SetThreadLifecycleHooks(hooks);
    InstallHandlers();
  }
  return gFilter.exchange(filter, std::memory_order_acq_rel);
}

CrashFilter GetCrashFilter() { return gFilter.load(std::memory_order_acquire); }

namespace {
// The alternate stack this thread mapped itself (null when it has none of
// ours), so that the thread can give it back when it ends.
thread_local void* tOwnAlternateStack = nullptr;
thread_local size_t tOwnAlternateStackBytes = 0;
}  // namespace

void ReleaseCrashAlternateStack() {
  if (tOwnAlternateStack == nullptr) return;
  stack_t disable;
  std::memset(&disable, 0, sizeof(disable));
  disable.ss_flags = SS_DISABLE;
  sigaltstack(&disable, nullptr);
  munmap(tOwnAlternateStack, tOwnAlternateStackBytes);
  tOwnAlternateStack = nullptr;
  tOwnAlternateStackBytes = 0;
}

bool InstallCrashAlternateStack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 && current.ss_size != 0)
    return true;  // the thread has one (its own or the script runtime's)
  long page = sysconf(_SC_PAGESIZE);
  size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096;
  // One inaccessible page below the stack turns an overflow of the handler
  // itself into a fault instead of silent corruption.
  size_t total = kCrashAlternateStackSize + pageSize;
  void* memory = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  mprotect(memory, pageSize, PROT_NONE);
  stack_t stack;
  stack.ss_sp = static_cast<char*>(memory) + pageSize;
  stack.ss_size = kCrashAlternateStackSize;
  stack.ss_flags = 0;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, total);
    return false;
  }
  tOwnAlternateStack = memory;
  tOwnAlternateStackBytes = total;
  return true;
}

bool CrashGuardedCall(void (*fn)(void* argument), void* argument, uint32_t timeoutMilliseconds) {
  const int32_t thread = CrashCurrentThreadId();
  int32_t owner = gGuardThread.load(std::memory_order_acquire);
  if (owner != 0 && owner != thread) return false;  // another thread's guarded call runs
  const int depth = gGuardDepth.load(std::memory_order_acquire);
  if (depth >= kMaxGuardDepth) return false;

  // A timer that signals this thread alone (raw system calls: the library's
  // timer functions are not async-signal-safe for every notification kind).
  int timerId = -1;
  struct sigaction timeoutAction, previousTimeoutAction;
  if (timeoutMilliseconds > 0) {
    std::memset(&timeoutAction, 0, sizeof(timeoutAction));
    timeoutAction.sa_sigaction = GuardTimeoutHandler;
    timeoutAction.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&timeoutAction.sa_mask);
    sigaction(SIGALRM, &timeoutAction, &previousTimeoutAction);
    struct sigevent event;
    std::memset(&event, 0, sizeof(event));
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    event._sigev_un._tid = thread;
    if (syscall(SYS_timer_create, CLOCK_MONOTONIC, &event, &timerId) == 0) {
      struct itimerspec period;
      std::memset(&period, 0, sizeof(period));
      period.it_value.tv_sec = timeoutMilliseconds / 1000;
      period.it_value.tv_nsec = static_cast<long>(timeoutMilliseconds % 1000) * 1000000L;
      syscall(SYS_timer_settime, timerId, 0, &period, nullptr);
    }
  }

  // The faults and the timer must reach this thread even when the caller is
  // itself a signal handler that blocks them.
  sigset_t unblock, previousMask;
  sigemptyset(&unblock);
  for (int signalNumber : kFatalSignals) sigaddset(&unblock, signalNumber);
  sigaddset(&unblock, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &unblock, &previousMask);

  volatile bool completed = false;
  if (sigsetjmp(gGuardJumps[depth], 1) == 0) {
    gGuardThread.store(thread, std::memory_order_release);
    gGuardDepth.store(depth + 1, std::memory_order_release);
    fn(argument);
    completed = true;
  }
  gGuardDepth.store(depth, std::memory_order_release);
  if (depth == 0) gGuardThread.store(0, std::memory_order_release);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

  if (timerId >= 0) syscall(SYS_timer_delete, timerId);
  if (timeoutMilliseconds > 0) sigaction(SIGALRM, &previousTimeoutAction, nullptr);
  return completed;
}

void CaptureCrashProcessFacts() {
  std::memset(&gFacts, 0, sizeof(gFacts));
  ssize_t length = readlink("/proc/self/exe", gFacts.executablePath, sizeof(gFacts.executablePath) - 1);
  gFacts.executablePath[length > 0 ? length : 0] = '\0';

  auto keepUserName = [](const char* user) {
    std::strncpy(gFacts.userName, user, sizeof(gFacts.userName) - 1);
    gFacts.userName[sizeof(gFacts.userName) - 1] = '\0';
  };
  const char* user = std::getenv("USER");
  if (user != nullptr && user[0] != '\0') {
    keepUserName(user);
  } else {
    struct passwd entry;
    struct passwd* found = nullptr;
    char storage[1024];
    if (getpwuid_r(getuid(), &entry, storage, sizeof(storage), &found) == 0 && found != nullptr)
      keepUserName(found->pw_name);
  }

  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) gFacts.utcOffsetSeconds = local.tm_gmtoff;
  long page = sysconf(_SC_PAGESIZE);
  gFacts.pageSize = page > 0 ? static_cast<uint64_t>(page) : 4096;
}

const CrashProcessFacts& GetCrashProcessFacts() { return gFacts; }

const char* GetCrashExecutablePath() {
  if (gFacts.executablePath[0] == '\0') {
    ssize_t length = readlink("/proc/self/exe", gFacts.executablePath, sizeof(gFacts.executablePath) - 1);
    gFacts.executablePath[length > 0 ? length : 0] = '\0';
  }
  return gFacts.executablePath;
}

void CrashWriteToProgramLog(const char* text, size_t length) {
  FILE* stream = GetLogStream();
  int fd = stream != nullptr ? fileno_unlocked(stream) : STDOUT_FILENO;
  if (fd < 0) fd = STDOUT_FILENO;
  CrashWriteAll(fd, text, length);
}

}  // namespace orrery
