#include "app/platform/CloseRequestSignals.h"

#include <signal.h>

#include <atomic>

namespace orrery {

namespace {

std::atomic<int> gPendingCloseRequests{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

bool gInstalled = false;
struct sigaction gPreviousInterrupt;
struct sigaction gPreviousTerminate;

void OnCloseRequestSignal(int) { gPendingCloseRequests.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

void InstallCloseRequestSignalHandlers() {
  if (gInstalled) return;
  struct sigaction action {};
  action.sa_handler = &OnCloseRequestSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &gPreviousInterrupt);
  sigaction(SIGTERM, &action, &gPreviousTerminate);
  gInstalled = true;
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
    if (gPendingCloseRequests.compare_exchange_weak(pending, pending - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

}  // namespace orrery
