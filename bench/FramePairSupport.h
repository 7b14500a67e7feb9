// Timing helpers the benchmarks share. The frame pair of the device
// benchmarks: a hand-written loop's frames
// timed first (the peer), then the device's frames of the same draws, each
// reported per frame with the draw rate and the load average, the device's
// as a ratio to the peer's median.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "PeerMedian.h"

namespace orrery::bench {

inline double NanosecondsPerFrame(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
         static_cast<double>(state.iterations());
}

inline void SetFrameCounters(benchmark::State& state, int64_t draws) {
  state.counters["draws"] =
      benchmark::Counter(static_cast<double>(draws), benchmark::Counter::kIsIterationInvariantRate);
  const double load = LoadAverage();
  if (load >= 0.0) state.counters["load"] = load;
}

// Draws one frame untimed (warming caches and the driver), then the timed
// frames; the peer's figure goes into `peer`.
template <class Frame>
void RunPeerFrames(benchmark::State& state, Frame&& frame, PeerFigures& peer, int64_t draws) {
  frame();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) frame();
  peer.Add(NanosecondsPerFrame(state, start), state.iterations());
  SetFrameCounters(state, draws);
}

// The same for ours, reported as `x_hand`, the ratio to the peer's median.
template <class Frame>
void RunOurFrames(benchmark::State& state, Frame&& frame, const PeerFigures& peer, int64_t draws) {
  frame();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) frame();
  const double ns = NanosecondsPerFrame(state, start);
  SetFrameCounters(state, draws);
  state.counters["x_hand"] = peer.RatioOf(ns);
}

// Times the body over the state's iterations and reports milliseconds per
// pass under `counter`, with the load average; the figure goes into `peer`
// when given, and its ratio to `ratioOf`'s median when that is given.
template <class Body>
void RunTimedPasses(benchmark::State& state, Body&& body, PeerFigures* peer, const PeerFigures* ratioOf,
                    const char* counter) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double ms = seconds * 1e3 / static_cast<double>(state.iterations());
  if (peer != nullptr) peer->Add(ms, static_cast<int64_t>(state.iterations()));
  if (ratioOf != nullptr) state.counters["ratio"] = ratioOf->RatioOf(ms);
  state.counters[counter] = ms;
  state.counters["load_average"] = LoadAverage();
}

}  // namespace orrery::bench
