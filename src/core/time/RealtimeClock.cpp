/*
 * Routes time readings and sleeps through one process-wide clock pointer, each falling back
 * separately when the clock or the function it needs is null.
 */
#include "core/time/RealtimeClock.h"

#include <atomic>
#include <chrono>

#include "core/threads/ThreadIds.h"

namespace orrery {

namespace {

std::atomic<const RealtimeClock*> gClock{nullptr};

std::chrono::steady_clock::time_point BuiltInStart() {
  // A function-local static is initialised exactly once, also under
  // concurrent first calls.
  static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  return start;
}

}  // namespace

void SetRealtimeClock(const RealtimeClock* clock) { gClock.store(clock, std::memory_order_release); }

double BuiltInRealtimeSeconds() {
  // Taken before now() is read, in its own statement: inside the subtraction the order would be
  // open, and a first call could come out negative.
  const auto start = BuiltInStart();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ReadRealtimeSeconds() {
  const RealtimeClock* clock = gClock.load(std::memory_order_acquire);
  // The pointer is loaded once per call, so a function is paired with the context of the same
  // record even if another thread swaps clocks.
  if (clock != nullptr && clock->elapsedSeconds != nullptr) return clock->elapsedSeconds(clock->context);
  return BuiltInRealtimeSeconds();
}

void SleepRealtimeSeconds(double seconds) {
  const RealtimeClock* clock = gClock.load(std::memory_order_acquire);
  if (clock != nullptr && clock->sleepSeconds != nullptr) {
    clock->sleepSeconds(seconds, clock->context);
    return;
  }
  SleepSeconds(seconds);
}

}  // namespace orrery
