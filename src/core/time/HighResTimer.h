// The raw high-resolution tick counter used for profiling totals and
// durations. Calls allocate nothing; only the conversion to nanoseconds
// divides.
#pragma once

#include <cstdint>

namespace orrery {

class HighResTimer {
 public:
  // The current value of the monotonic high-resolution counter.
  static uint64_t Now();
  // Now() minus start.
  static uint64_t TicksSince(uint64_t start) { return Now() - start; }
  // Ticks per second of the counter, read on the first call and kept (the
  // first call is safe from several threads at once).
  static uint64_t Frequency();
  // ticks x 1,000,000,000 / Frequency(), in 64-bit integers.
  static uint64_t TicksToNanoseconds(uint64_t ticks) { return TicksToNanosecondsAt(ticks, Frequency()); }
  // The same for a given frequency. The whole seconds and the remainder are
  // converted apart, so that long spans do not overflow the 64-bit product
  // (ticks x 10^9 would wrap after about 18 seconds of a nanosecond
  // counter). A frequency of 0 gives 0.
  static uint64_t TicksToNanosecondsAt(uint64_t ticks, uint64_t frequency);
};

}  // namespace orrery
