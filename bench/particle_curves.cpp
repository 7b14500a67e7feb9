// Particle curve evaluation and per-particle random values, each against a
// peer doing the same work in the same binary:
//
//  - FastForm / HandCubics: ParticleCurve::Evaluate of a two-curve value
//    through its fast forms for a million (t, r) pairs, against the same two
//    cubics per form written out by hand (goal: at most 1.2x).
//  - Keyframe / AnimationCurve: the same curves without fast forms (four
//    keys each), against the animation curve's own evaluation of the same
//    keys times the factor (goal: at most 1.1x).
//  - RandomValue / InlineXorShift: ParticleRandomValue for a million
//    particle seeds against the xorshift step of the seeding written inline
//    (goal: at most 1.1x).
//
// Each of ours reports `ratio`, its time over the median of its peer's
// repetitions, and every benchmark the load average. Read the medians:
//   particle_curves --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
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
bench::PeerFigures gAnimationCurve;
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
          const float a = t > upper.split ? Cubic(upper.segments[1], t - upper.split) : Cubic(upper.segments[0], t);
          const float b = t > lower.split ? Cubic(lower.segments[1], t - lower.split) : Cubic(lower.segments[0], t);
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

void BM_AnimationCurve(benchmark::State& state) {
  const Inputs& in = In();
  const float factor = in.slow.multiplier;
  Run(state,
      [&] {
        float sum = 0.0f;
        for (int i = 0; i < kPairs; ++i) {
          const float t = in.times[static_cast<size_t>(i)];
          const float r = in.randoms[static_cast<size_t>(i)];
          const float v = factor * in.slow.maxCurve.Evaluate(t);
          const float w = factor * in.slow.minCurve.Evaluate(t);
          sum += w * (1.0f - r) + v * r;
        }
        return sum;
      },
      &gAnimationCurve, nullptr);
}

void BM_Keyframe(benchmark::State& state) {
  const Inputs& in = In();
  Run(state, [&] { return EvaluateAll(in, in.slow); }, nullptr, &gAnimationCurve);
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

// Each peer first: its repetitions run together, before ours.
BENCHMARK(BM_HandCubics)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnimationCurve)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keyframe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InlineXorShift)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomValue)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
