// Evaluating many keyframe curves: 10,000 float curves of 20 keys each,
// through the curve objects (with their cached segments) against a flat
// loop doing the same Hermite evaluation on plain arrays with a binary
// search, which keeps nothing between evaluations.
//
//  - Random: every curve at a time of its own, new each round (the cache
//    rarely helps; the curve has to find and build its segment).
//  - Sequential: playback, every curve at the frame time, 1/60 s later each
//    round (the cached segment serves most evaluations).
//
// Each benchmark reports the time per curve evaluation (per_curve). Read
// the ratio Curve / Flat of the medians over repetitions:
//   anim_curves --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "animation/curves/KeyframeCurve.h"

namespace orrery {
namespace {

constexpr int kCurveCount = 10000;
constexpr int kKeyCount = 20;
constexpr int kRandomRounds = 64;
constexpr float kFrame = 1.0f / 60.0f;

// The same keys twice: as curve objects and as flat arrays.
struct CurveSet {
  std::vector<KeyframeCurve> curves;
  std::vector<float> times;      // kCurveCount x kKeyCount
  std::vector<float> values;
  std::vector<float> inSlopes;
  std::vector<float> outSlopes;
  std::vector<float> randomTimes;  // kRandomRounds x kCurveCount
  float length = 0.0f;

  CurveSet() {
    std::mt19937 random(20240917);
    std::uniform_real_distribution<float> gap(0.1f, 0.4f);
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    curves.reserve(kCurveCount);
    times.resize(size_t{kCurveCount} * kKeyCount);
    values.resize(times.size());
    inSlopes.resize(times.size());
    outSlopes.resize(times.size());
    float shortest = 1e9f;
    for (int c = 0; c < kCurveCount; ++c) {
      KeyframeCurve curve;
      float t = 0.0f;
      for (int k = 0; k < kKeyCount; ++k) {
        const size_t at = size_t{static_cast<size_t>(c)} * kKeyCount + k;
        FloatCurveKey key{t, value(random), value(random), value(random)};
        curve.AddKey(key);
        times[at] = key.time;
        values[at] = key.value;
        inSlopes[at] = key.inSlope;
        outSlopes[at] = key.outSlope;
        t += gap(random);
      }
      shortest = std::min(shortest, times[size_t{static_cast<size_t>(c)} * kKeyCount + kKeyCount - 1]);
      curves.push_back(std::move(curve));
    }
    length = shortest;
    std::uniform_real_distribution<float> when(0.0f, length);
    randomTimes.resize(size_t{kRandomRounds} * kCurveCount);
    for (float& time : randomTimes) time = when(random);
  }
};

const CurveSet& Set() {
  static const CurveSet set;
  return set;
}

// The peer: the first key after t by binary search, then the Hermite
// combination of the segment's two keys (clamped before the first and
// after the last key, as the curves are).
float EvaluateFlat(const CurveSet& set, int curve, float t) {
  const float* times = set.times.data() + size_t{static_cast<size_t>(curve)} * kKeyCount;
  const float* values = set.values.data() + size_t{static_cast<size_t>(curve)} * kKeyCount;
  if (t <= times[0]) return values[0];
  if (t >= times[kKeyCount - 1]) return values[kKeyCount - 1];
  const int upper = static_cast<int>(std::upper_bound(times, times + kKeyCount, t) - times);
  const int left = upper - 1;
  const size_t base = size_t{static_cast<size_t>(curve)} * kKeyCount;
  const float dt = times[upper] - times[left];
  const float u = (t - times[left]) / dt;
  const float u2 = u * u;
  const float u3 = u2 * u;
  const float m0 = dt * set.outSlopes[base + left];
  const float m1 = dt * set.inSlopes[base + upper];
  return (2.0f * u3 - 3.0f * u2 + 1.0f) * values[left] + (u3 - 2.0f * u2 + u) * m0 +
         (-2.0f * u3 + 3.0f * u2) * values[upper] + (u3 - u2) * m1;
}

void SetCounters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kCurveCount);
  state.counters["per_curve"] = benchmark::Counter(
      kCurveCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RandomTimesCurve(benchmark::State& state) {
  const CurveSet& set = Set();
  int round = 0;
  for (auto _ : state) {
    const float* times = set.randomTimes.data() + size_t{static_cast<size_t>(round)} * kCurveCount;
    float sum = 0.0f;
    for (int c = 0; c < kCurveCount; ++c) sum += set.curves[c].Evaluate(times[c]);
    benchmark::DoNotOptimize(sum);
    round = (round + 1) % kRandomRounds;
  }
  SetCounters(state);
}

void BM_RandomTimesFlat(benchmark::State& state) {
  const CurveSet& set = Set();
  int round = 0;
  for (auto _ : state) {
    const float* times = set.randomTimes.data() + size_t{static_cast<size_t>(round)} * kCurveCount;
    float sum = 0.0f;
    for (int c = 0; c < kCurveCount; ++c) sum += EvaluateFlat(set, c, times[c]);
    benchmark::DoNotOptimize(sum);
    round = (round + 1) % kRandomRounds;
  }
  SetCounters(state);
}

void BM_SequentialCurve(benchmark::State& state) {
  const CurveSet& set = Set();
  float t = 0.0f;
  for (auto _ : state) {
    float sum = 0.0f;
    for (int c = 0; c < kCurveCount; ++c) sum += set.curves[c].Evaluate(t);
    benchmark::DoNotOptimize(sum);
    t += kFrame;
    if (t >= set.length) t = 0.0f;
  }
  SetCounters(state);
}

void BM_SequentialFlat(benchmark::State& state) {
  const CurveSet& set = Set();
  float t = 0.0f;
  for (auto _ : state) {
    float sum = 0.0f;
    for (int c = 0; c < kCurveCount; ++c) sum += EvaluateFlat(set, c, t);
    benchmark::DoNotOptimize(sum);
    t += kFrame;
    if (t >= set.length) t = 0.0f;
  }
  SetCounters(state);
}

BENCHMARK(BM_RandomTimesCurve);
BENCHMARK(BM_RandomTimesFlat);
BENCHMARK(BM_SequentialCurve);
BENCHMARK(BM_SequentialFlat);

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
