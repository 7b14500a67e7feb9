// Checks that work grows in step with its input: the same operation is timed
// at n and at 16n items inside the test's own process, and the ratio of the
// two is compared, never a time on its own. Linear work gives a ratio near
// 16, quadratic work near 256; the bound sits at their geometric mean, a
// factor of four from both. The larger size no longer fits in the caches the
// smaller one lives in, and on a busy machine other processes share the last
// level too: that alone has lifted a linear ratio to nearly four times the
// factor, so the factor is wide enough for the bound to leave that room.
// The two sizes are timed in turn, so that a stretch of heavy load falls on
// both alike, and the fastest run of each is taken. The time is the calling
// thread's own processor time, not the wall clock: on a loaded machine a
// run preempted in every repetition would otherwise count the other
// processes' time as its own (a linear collection once measured past the
// bound that way).
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace orrery::testing {

inline constexpr int64_t kGrowthFactor = 16;
inline constexpr double kLinearGrowthBound = 64.0;

// `prepare(n)` is called before each timed run and is not timed; `run(n)`
// is the work. Returns the ratio of the fastest run at 16n to the fastest at n.
// The calling thread's processor time in seconds.
inline double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double GrowthRatio(int64_t n, const std::function<void(int64_t)>& prepare,
                          const std::function<void(int64_t)>& run, int repetitions = 7) {
  auto timed = [&](int64_t size) {
    prepare(size);
    const double start = ThreadSeconds();
    run(size);
    return ThreadSeconds() - start;
  };
  // One run of each first: caches, lazily made tables and page faults of
  // the first touch count in neither.
  timed(n);
  timed(n * kGrowthFactor);
  double small = 1e300;
  double large = 1e300;
  for (int r = 0; r < repetitions; ++r) {
    small = std::min(small, timed(n));
    large = std::min(large, timed(n * kGrowthFactor));
  }
  return large / std::max(small, 1e-9);
}

}  // namespace orrery::testing
