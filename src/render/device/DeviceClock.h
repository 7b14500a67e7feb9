// The monotonic clock with which the device base times frames and merges.
#pragma once

#include <chrono>
#include <cstdint>

namespace orrery {

// Nanoseconds of a steady clock.
inline int64_t DeviceClockTicks() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline double DeviceClockSeconds() { return static_cast<double>(DeviceClockTicks()) * 1e-9; }

}  // namespace orrery
