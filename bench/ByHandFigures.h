// The figures of benchmarks that time the device against the same calls
// written by hand, each pair under one name: the hand-written figure is
// kept, the device's is reported as its ratio to it ("x_by_hand"), with
// the load average beside every figure.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "PeerMedian.h"

namespace orrery::bench {

inline std::map<std::string, PeerFigures>& ByHandFigures() {
  static std::map<std::string, PeerFigures> figures;
  return figures;
}

// The wall-clock milliseconds of one run of `work`.
template <typename Work>
double Milliseconds(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Records `ms` as the hand-written figure of `name` (byHand) or reports it
// against that figure.
inline void Report(benchmark::State& state, const std::string& name, double ms, bool byHand) {
  state.counters["ms"] = ms;
  if (byHand)
    ByHandFigures()[name].Add(ms, state.iterations());
  else
    state.counters["x_by_hand"] = ByHandFigures()[name].RatioOf(ms);
  state.counters["load_average"] = LoadAverage();
}

}  // namespace orrery::bench
