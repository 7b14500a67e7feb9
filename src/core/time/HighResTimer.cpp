/*
 * Reads steady_clock as a raw tick count and converts tick spans to nanoseconds in integer
 * arithmetic, at a tick rate derived from the clock's period.
 */
#include "core/time/HighResTimer.h"

#include <chrono>

namespace orrery {

namespace {

using Counter = std::chrono::steady_clock;

uint64_t ReadFrequency() {
  // The rate is the inverse of the period: a period of 1/1000000000 second gives 1000000000.
  return static_cast<uint64_t>(Counter::period::den) / static_cast<uint64_t>(Counter::period::num);
}

}  // namespace

uint64_t HighResTimer::Now() { return static_cast<uint64_t>(Counter::now().time_since_epoch().count()); }

uint64_t HighResTimer::Frequency() {
  static const uint64_t frequency = ReadFrequency();
  return frequency;
}

uint64_t HighResTimer::TicksToNanosecondsAt(uint64_t ticks, uint64_t frequency) {
  constexpr uint64_t kNanosecondsPerSecond = 1000000000ull;
  if (frequency == 0) return 0;
  // At 1000 ticks per second, 2500 ticks split into 2 seconds and 500 ticks, giving 2500000000.
  const uint64_t seconds = ticks / frequency;
  const uint64_t remainder = ticks % frequency;
  // remainder < frequency, so remainder x 10^9 fits while the counter runs
  // below about 18 GHz.
  return seconds * kNanosecondsPerSecond + remainder * kNanosecondsPerSecond / frequency;
}

}  // namespace orrery
