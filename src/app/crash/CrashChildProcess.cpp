#include "app/crash/CrashChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/crash/CrashSafeIo.h"

namespace orrery {

namespace {

constexpr int kChildFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM};

int64_t NowMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// In the child, before anything else: every signal unblocked (the crashed
// thread may block some), raw system calls only.
void UnblockAllSignalsInChild() {
  uint64_t none = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(none));
}

[[noreturn]] void ExitChild(int code) {
  for (;;) syscall(SYS_exit_group, code);
}

// Reads the child's output until it closes it or the time is up; then reaps
// the child (killing it first when the time ran out). -1 unless the child
// closed its output and exited with status 0.
long CollectChild(long child, int readFd, char* output, size_t outputCapacity, uint32_t timeoutMilliseconds) {
  const int64_t deadline = NowMilliseconds() + timeoutMilliseconds;
  size_t have = 0;
  bool ended = false;
  bool timedOut = false;
  while (!ended) {
    const int64_t left = deadline - NowMilliseconds();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    struct pollfd waiting = {readFd, POLLIN, 0};
    int ready = poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline is checked above
    char discard[512];
    char* target = have + 1 < outputCapacity ? output + have : discard;
    size_t room = have + 1 < outputCapacity ? outputCapacity - 1 - have : sizeof(discard);
    ssize_t got = read(readFd, target, room);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = true;
      break;
    }
    if (target != discard) have += static_cast<size_t>(got);
  }
  close(readFd);
  if (outputCapacity > 0) output[have < outputCapacity ? have : outputCapacity - 1] = '\0';
  // A child that closed its output is about to exit; one that does not
  // within the time left is killed as well.
  int status = 0;
  pid_t reaped = 0;
  while (!timedOut) {
    reaped = waitpid(static_cast<pid_t>(child), &status, WNOHANG);
    if (reaped < 0 && errno == EINTR) continue;
    if (reaped != 0) break;
    if (NowMilliseconds() >= deadline) {
      timedOut = true;
      break;
    }
    struct timespec pause = {0, 2000000};
    nanosleep(&pause, nullptr);
  }
  if (timedOut) {
    kill(static_cast<pid_t>(child), SIGKILL);
    do {
      reaped = waitpid(static_cast<pid_t>(child), &status, 0);
    } while (reaped < 0 && errno == EINTR);
    return -1;
  }
  if (reaped != static_cast<pid_t>(child) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<long>(have);
}

}  // namespace

long CrashRunProgram(const char* program, const void* input, size_t inputSize, char* output, size_t outputCapacity,
                     uint32_t timeoutMilliseconds) {
  if (program == nullptr || program[0] == '\0' || access(program, X_OK) != 0) return -1;
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return -1;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return -1;
  }
  long child = syscall(SYS_fork);
  if (child == 0) {
    UnblockAllSignalsInChild();
    // dup3 without O_CLOEXEC: the two ends the program keeps.
    if (syscall(SYS_dup3, toChild[0], STDIN_FILENO, 0) < 0 || syscall(SYS_dup3, fromChild[1], STDOUT_FILENO, 0) < 0)
      ExitChild(127);
    char* arguments[] = {const_cast<char*>(program), nullptr};
    char* environment[] = {nullptr};
    syscall(SYS_execve, program, arguments, environment);
    ExitChild(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  if (child < 0) {
    close(toChild[1]);
    close(fromChild[0]);
    return -1;
  }
  // The program reads all of its input before it answers, and the input is
  // small: writing it whole first cannot wait on a full output pipe. A
  // program that went away early makes the write fail, not the process die.
  struct sigaction ignore, previous;
  std::memset(&ignore, 0, sizeof(ignore));
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous);
  CrashWriteAll(toChild[1], input, inputSize);
  close(toChild[1]);
  sigaction(SIGPIPE, &previous, nullptr);
  return CollectChild(child, fromChild[0], output, outputCapacity, timeoutMilliseconds);
}

long CrashRunInCopy(void (*fn)(int outputFd, void* argument), void* argument, char* output, size_t outputCapacity,
                    uint32_t timeoutMilliseconds) {
  int fromChild[2];
  if (pipe2(fromChild, O_CLOEXEC) != 0) return -1;
  long child = syscall(SYS_fork);
  if (child == 0) {
    // A fault in the copy ends the copy: no crash handler runs there.
    struct kernel_sigaction {
      void (*handler)(int);
      unsigned long flags;
      void (*restorer)();
      uint64_t mask;
    } defaultAction = {SIG_DFL, 0, nullptr, 0};
    for (int signalNumber : kChildFatalSignals)
      syscall(SYS_rt_sigaction, signalNumber, &defaultAction, nullptr, sizeof(uint64_t));
    UnblockAllSignalsInChild();
    syscall(SYS_close, fromChild[0]);
    fn(fromChild[1], argument);
    ExitChild(0);
  }
  close(fromChild[1]);
  if (child < 0) {
    close(fromChild[0]);
    return -1;
  }
  return CollectChild(child, fromChild[0], output, outputCapacity, timeoutMilliseconds);
}

}  // namespace orrery
