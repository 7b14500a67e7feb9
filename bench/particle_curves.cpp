// Particle curve evaluation and per-particle random values, each against a
// peer doing the same work in the same binary:
//
//  - FastForm / HandCubics: ParticleCurve::Evaluate of a two-curve value
//    through its fast forms for a million (t, r) pairs, against the same two
//    cubics per form written out by hand, each segment picked the same way
//    (by index, without a branch on the random time) (goal: at most 1.2x).
//  - Keyframe / HandHermite: the same curves without fast forms (four keys
//    each), against a plain evaluation of the same keys written out: the
//    segment found by std::upper_bound over the key times, its Hermite
//    cubic from the two keys' values and slopes, times the factor, with
//    no segment cache (goal: at most 1.1x). Both sides' sums are checked
//    to agree before anything is timed.
//  - RandomValue / InlineXorShift: ParticleRandomValue for a million
//    particle seeds against the xorshift step of the seeding written inline
//    (goal: at most 1.1x).
//
// Each of ours reports `ratio`, its time over the median of its peer's
// repetitions, and every benchmark the load average. Read the medians:
//   particle_curves --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "PeerMedian.h"
#include "particles/ParticleCurve.h"
#include "particles/ParticleRandom.h"

namespace orrery {
namespace {

constexpr int kPairs = 1000000;
constexpr int32_t kStreamConstant = 1494990940;

using bench::LoadAverage;

struct Inputs {
  std::vector<float> times;
  std::vector<float> randoms;
  std::vector<uint32_t> seeds;
  ParticleCurve fast;   // three keys each: fast forms
  ParticleCurve slow;   // four keys each: keyframe evaluation
  Inputs() {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    times.resize(kPairs);
    randoms.resize(kPairs);
    seeds.resize(kPairs);
    for (int i = 0; i < kPairs; ++i) {
      times[static_cast<size_t>(i)] = unit(random);
      randoms[static_cast<size_t>(i)] = unit(random);
      seeds[static_cast<size_t>(i)] = static_cast<uint32_t>(random());
    }
    for (ParticleCurve* curve : {&fast, &slow}) {
      curve->valueKind = kValueTwoCurves;
      curve->multiplier = 2.5f;
      curve->maxCurve.ClearKeys();
      curve->maxCurve.AddKey(FloatCurveKey{0.0f, 0.0f, 0.0f, 3.0f});
      curve->maxCurve.AddKey(FloatCurveKey{0.4f, 1.0f, 0.5f, 0.5f});
      curve->maxCurve.AddKey(FloatCurveKey{1.0f, 0.2f, -1.0f, 0.0f});
      curve->minCurve.ClearKeys();
      curve->minCurve.AddKey(FloatCurveKey{0.0f, -1.0f, 0.0f, 0.0f});
      curve->minCurve.AddKey(FloatCurveKey{0.6f, 0.5f, 1.0f, 1.0f});
      curve->minCurve.AddKey(FloatCurveKey{1.0f, 0.0f, 0.0f, 0.0f});
    }
    slow.maxCurve.AddKey(FloatCurveKey{0.8f, 0.7f, 0.0f, 0.0f});
    slow.minCurve.AddKey(FloatCurveKey{0.3f, -0.2f, 0.0f, 0.0f});
    fast.fastFormValid = fast.RebuildFastForms();
    slow.fastFormValid = slow.RebuildFastForms();
  }
};

const Inputs& In() {
  static const Inputs inputs;
  return inputs;
}

bench::PeerFigures gHandCubics;
bench::PeerFigures gHandHermite;
bench::PeerFigures gInlineXorShift;

double NanosecondsPerItem(const benchmark::State& state, double seconds) {
  return seconds * 1e9 / (static_cast<double>(state.iterations()) * kPairs);
}

template <class Body>
void Run(benchmark::State& state, Body body, bench::PeerFigures* peer, bench::PeerFigures* ratioOf) {
  float sink = 0.0f;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    sink += body();
    benchmark::DoNotOptimize(sink);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double perItem = NanosecondsPerItem(state, seconds);
  if (peer != nullptr) peer->Add(perItem, static_cast<int64_t>(state.iterations()));
  if (ratioOf != nullptr) state.counters["ratio"] = ratioOf->RatioOf(perItem);
  state.counters["ns_per_item"] = perItem;
  state.counters["load_average"] = LoadAverage();
}

inline float Cubic(const float c[4], float x) { return ((c[0] * x + c[1]) * x + c[2]) * x + c[3]; }

void BM_HandCubics(benchmark::State& state) {
  const Inputs& in = In();
  const PolynomialCurve upper = in.fast.maxFastForm;
  const PolynomialCurve lower = in.fast.minFastForm;
  Run(state,
      [&] {
        float sum = 0.0f;
        for (int i = 0; i < kPairs; ++i) {
          const float t = in.times[static_cast<size_t>(i)];
          const float r = in.randoms[static_cast<size_t>(i)];
          // The segment by index and its offset by selection, as the fast
          // form picks them: a branch on random times would mispredict
          // every other pair and time the predictor, not the cubics.
          const int ua = t > upper.split ? 1 : 0;
          const int lb = t > lower.split ? 1 : 0;
          const float upperOffsets[2] = {0.0f, upper.split};
          const float lowerOffsets[2] = {0.0f, lower.split};
          const float a = Cubic(upper.segments[ua], t - upperOffsets[ua]);
          const float b = Cubic(lower.segments[lb], t - lowerOffsets[lb]);
          sum += r * a + (1.0f - r) * b;
        }
        return sum;
      },
      &gHandCubics, nullptr);
}

// ParticleCurve::Evaluate over every (t, r) pair.
float EvaluateAll(const Inputs& in, const ParticleCurve& curve) {
  float sum = 0.0f;
  for (int i = 0; i < kPairs; ++i) sum += curve.Evaluate(in.times[static_cast<size_t>(i)], in.randoms[static_cast<size_t>(i)]);
  return sum;
}

void BM_FastForm(benchmark::State& state) {
  const Inputs& in = In();
  Run(state, [&] { return EvaluateAll(in, in.fast); }, nullptr, &gHandCubics);
}

// The keys of one curve in flat arrays, for the hand-written evaluation.
struct FlatKeys {
  std::vector<float> times, values, inSlopes, outSlopes;
  explicit FlatKeys(const KeyframeCurve& curve) {
    for (uint32_t i = 0; i < curve.KeyCount(); ++i) {
      const FloatCurveKey& key = curve.KeyAt(i);
      times.push_back(key.time);
      values.push_back(key.value);
      inSlopes.push_back(key.inSlope);
      outSlopes.push_back(key.outSlope);
    }
  }
  // Clamped before the first and after the last key; between them the
  // Hermite cubic of the two keys around t.
  float Evaluate(float t) const {
    const size_t n = times.size();
    if (!(t > times[0])) return values[0];
    if (!(t < times[n - 1])) return values[n - 1];
    const size_t right = static_cast<size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
    const size_t left = right - 1;
    const float dt = times[right] - times[left];
    const float u = (t - times[left]) / dt;
    const float u2 = u * u;
    const float u3 = u2 * u;
    return (2.0f * u3 - 3.0f * u2 + 1.0f) * values[left] + (u3 - 2.0f * u2 + u) * dt * outSlopes[left] +
           (-2.0f * u3 + 3.0f * u2) * values[right] + (u3 - u2) * dt * inSlopes[right];
  }
};

float HandHermiteAll(const Inputs& in, const FlatKeys& upper, const FlatKeys& lower) {
  const float factor = in.slow.multiplier;
  float sum = 0.0f;
  for (int i = 0; i < kPairs; ++i) {
    const float t = in.times[static_cast<size_t>(i)];
    const float r = in.randoms[static_cast<size_t>(i)];
    const float v = factor * upper.Evaluate(t);
    const float w = factor * lower.Evaluate(t);
    sum += w * (1.0f - r) + v * r;
  }
  return sum;
}

// Whether both keyframe evaluations give the same sum (to float rounding):
// otherwise the two sides do not do the same work.
bool KeyframeSidesAgree(const Inputs& in, const FlatKeys& upper, const FlatKeys& lower) {
  double ours = 0.0, peer = 0.0, magnitude = 0.0;
  for (int i = 0; i < kPairs; ++i) {
    const float t = in.times[static_cast<size_t>(i)];
    const float r = in.randoms[static_cast<size_t>(i)];
    const float a = in.slow.Evaluate(t, r);
    const float factor = in.slow.multiplier;
    const float b = factor * lower.Evaluate(t) * (1.0f - r) + factor * upper.Evaluate(t) * r;
    ours += a;
    peer += b;
    magnitude += std::fabs(a);
  }
  return std::fabs(ours - peer) <= 1e-4 * magnitude;
}

void BM_HandHermite(benchmark::State& state) {
  const Inputs& in = In();
  const FlatKeys upper(in.slow.maxCurve);
  const FlatKeys lower(in.slow.minCurve);
  if (!KeyframeSidesAgree(in, upper, lower)) {
    state.SkipWithError("the hand-written keyframe evaluation disagrees with the particle curve's");
    return;
  }
  Run(state, [&] { return HandHermiteAll(in, upper, lower); }, &gHandHermite, nullptr);
}

void BM_Keyframe(benchmark::State& state) {
  const Inputs& in = In();
  Run(state, [&] { return EvaluateAll(in, in.slow); }, nullptr, &gHandHermite);
}

void BM_InlineXorShift(benchmark::State& state) {
  const Inputs& in = In();
  Run(state,
      [&] {
        float sum = 0.0f;
        for (int i = 0; i < kPairs; ++i) {
          const uint32_t s = in.seeds[static_cast<size_t>(i)] + static_cast<uint32_t>(kStreamConstant);
          const uint32_t w = s * 1790253981u + 1900727103u;
          const uint32_t t = s ^ (s << 11);
          sum += static_cast<float>((w ^ (w >> 19) ^ t ^ (t >> 8)) & 0x7FFFFFu) * (1.0f / 8388607.0f);
        }
        return sum;
      },
      &gInlineXorShift, nullptr);
}

void BM_RandomValue(benchmark::State& state) {
  const Inputs& in = In();
  Run(state,
      [&] {
        float sum = 0.0f;
        for (int i = 0; i < kPairs; ++i) sum += ParticleRandomValue(in.seeds[static_cast<size_t>(i)], kStreamConstant);
        return sum;
      },
      nullptr, &gInlineXorShift);
}

// Each peer before ours: the rounds alternate them.
BENCHMARK(BM_HandCubics)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandHermite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keyframe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InlineXorShift)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomValue)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
