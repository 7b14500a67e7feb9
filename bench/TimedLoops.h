// Timing of a benchmark's own loop: the seconds since a start and the
// nanoseconds one iteration took, for the figures a peer compares.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace orrery::bench {

inline double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double PerRun(benchmark::State& state, double seconds) {
  return state.iterations() > 0 ? seconds * 1e9 / static_cast<double>(state.iterations()) : 0.0;
}

}  // namespace orrery::bench
