/*
 * Turns SIGINT and SIGTERM into a counter that the main loop takes from and a semaphore that a
 * watcher thread sleeps on. The handler adds to the counter and posts the semaphore, or ends the
 * process when too many requests lie untaken. Counter and semaphore are separate: taking a request
 * does not use up a post, so a waiter that wakes must not assume a request is still pending.
 */
#include "app/platform/CloseRequestSignals.h"

#include <errno.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace orrery {

namespace {

std::atomic<int> gPendingCloseRequests{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

bool gInstalled = false;
// Filled at installation and put back at removal, so gInstalled must be true before they are used.
struct sigaction gPreviousInterrupt;
struct sigaction gPreviousTerminate;

std::atomic<RunningWorkDescriber> gDescriber{nullptr};

// Posted by the handler (sem_post is async-signal-safe) and by
// WakeCloseRequestWaiter; made before main runs.
struct WaiterWake {
  sem_t semaphore;
  WaiterWake() { sem_init(&semaphore, 0, 0); }
  ~WaiterWake() { sem_destroy(&semaphore); }
};
WaiterWake gWaiterWake;

// Only async-signal-safe calls from here on: no formatting, no allocation.
void WriteText(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    // write may accept only part of the text, so the loop goes on from where it stopped; an error
    // gives up.
    const ssize_t written = ::write(STDOUT_FILENO, text, left);
    if (written <= 0) return;
    text += written;
    left -= static_cast<size_t>(written);
  }
}

[[noreturn]] void EndOnSecondRequest(int signalNumber) {
  const RunningWorkDescriber describer = gDescriber.load(std::memory_order_relaxed);
  const char* running = describer != nullptr ? describer() : nullptr;
  if (running != nullptr && running[0] != '\0') {
    WriteText("\nThe player ends at once on a second close request: the script method ");
    WriteText(running);
    WriteText(" did not return\n");
  } else {
    WriteText("\nThe player ends at once on a second close request: the main thread did not take the first one\n");
  }
  // A signal is blocked while its handler runs. The default action has to be restored and the
  // signal unblocked before raise can end the process; _exit is the fallback, with 130 for SIGINT
  // (128 + 2).
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signalNumber);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signalNumber);
  ::_exit(128 + signalNumber);
}

void OnCloseRequestSignal(int signalNumber) {
  // The interrupted code may be about to read errno, which sem_post can change.
  const int savedErrno = errno;
  // fetch_add returns the old value, hence the + 1. The first request gives 1 and wakes the
  // waiter; a second before the first is taken gives 2 and ends the process.
  const int untaken = gPendingCloseRequests.fetch_add(1, std::memory_order_relaxed) + 1;
  if (untaken >= kUntakenRequestsToEnd) EndOnSecondRequest(signalNumber);
  sem_post(&gWaiterWake.semaphore);
  errno = savedErrno;
}

}  // namespace

void SetRunningWorkDescriber(RunningWorkDescriber describer) {
  gDescriber.store(describer, std::memory_order_relaxed);
}

bool InstallCloseRequestSignalHandlers() {
  if (gInstalled) return false;
  struct sigaction action {};
  action.sa_handler = &OnCloseRequestSignal;
  sigemptyset(&action.sa_mask);
  // Lets many interrupted system calls resume instead of failing with EINTR in code that knows
  // nothing of these signals.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &gPreviousInterrupt);
  sigaction(SIGTERM, &action, &gPreviousTerminate);
  gInstalled = true;
  return true;
}

void RemoveCloseRequestSignalHandlers() {
  if (!gInstalled) return;
  sigaction(SIGINT, &gPreviousInterrupt, nullptr);
  sigaction(SIGTERM, &gPreviousTerminate, nullptr);
  gInstalled = false;
  gPendingCloseRequests.store(0, std::memory_order_relaxed);
}

bool TakeCloseRequestSignal() {
  int pending = gPendingCloseRequests.load(std::memory_order_relaxed);
  while (pending > 0) {
    // A failed exchange reloads pending, so a request arriving in between is kept and the count
    // never drops below zero.
    if (gPendingCloseRequests.compare_exchange_weak(pending, pending - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

int32_t CountUntakenCloseRequests() { return gPendingCloseRequests.load(std::memory_order_relaxed); }

bool WaitForCloseRequestSignal(int32_t milliseconds) {
  timespec until {};
  // sem_timedwait takes an absolute time on this clock, not a duration.
  clock_gettime(CLOCK_REALTIME, &until);
  const int64_t wait = milliseconds > 0 ? milliseconds : 0;
  until.tv_sec += static_cast<time_t>(wait / 1000);
  until.tv_nsec += static_cast<long>((wait % 1000) * 1000000);
  // The nanoseconds must stay below one second. Waiting 1500 ms from 10.7 s gives 11 s and
  // 1,200,000,000 ns, which is carried to 12 s and 200,000,000 ns.
  if (until.tv_nsec >= 1000000000L) {
    until.tv_nsec -= 1000000000L;
    ++until.tv_sec;
  }
  for (;;) {
    if (sem_timedwait(&gWaiterWake.semaphore, &until) == 0) return true;
    // An interrupted wait starts again with the same deadline, so signals do not lengthen it.
    if (errno != EINTR) return false;
  }
}

void WakeCloseRequestWaiter() {
  sem_post(&gWaiterWake.semaphore);
}

void EndProcessAtOnce(int exitCode) { ::_exit(exitCode); }

}  // namespace orrery
