#include "app/platform/MonotonicClock.h"

#include <time.h>

#include <cstdint>

namespace orrery {

namespace {

int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

double ElapsedRealtimeSeconds() {
  // Set up once, even when two threads make their first calls together.
  static const int64_t start = MonotonicNanoseconds();
  return static_cast<double>(MonotonicNanoseconds() - start) * 1e-9;
}

}  // namespace orrery
