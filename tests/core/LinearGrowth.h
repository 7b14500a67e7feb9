// Checks that work grows in step with its input: the same operation is timed
// at n and at 8n items inside the test's own process, and the ratio of the
// two is compared, never a time on its own. Linear work gives a ratio near
// 8, quadratic work near 64; the bound sits between, far from both, and the
// fastest of several runs is taken so that a busy machine does not decide.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

namespace orrery::testing {

inline constexpr int64_t kGrowthFactor = 8;
inline constexpr double kLinearGrowthBound = 24.0;

// `prepare(n)` is called before each timed run and is not timed; `run(n)`
// is the work. Returns the ratio of the fastest run at 8n to the fastest at n.
inline double GrowthRatio(int64_t n, const std::function<void(int64_t)>& prepare,
                          const std::function<void(int64_t)>& run, int repetitions = 7) {
  auto fastest = [&](int64_t size) {
    double best = 1e300;
    for (int r = 0; r < repetitions; ++r) {
      prepare(size);
      const auto start = std::chrono::steady_clock::now();
      run(size);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count());
    }
    return best;
  };
  // One run of each first: caches, lazily made tables and page faults of
  // the first touch count in neither.
  prepare(n);
  run(n);
  prepare(n * kGrowthFactor);
  run(n * kGrowthFactor);
  const double small = fastest(n);
  const double large = fastest(n * kGrowthFactor);
  return large / std::max(small, 1e-9);
}

}  // namespace orrery::testing
