// The render-value pass over 100,000 particles with colour over age (a
// gradient through its prepared table), size over age (a curve's fast form)
// and the tile sheet position (a curve's fast form, three cycles):
//
//  - Ours: ComputeRenderValues of an effect with the three records on.
//  - FlatLoop: a hand-written loop over the same arrays doing the same
//    fixed-point table lookup and multiply, the same cubics and the same
//    fraction, with the table and the coefficients taken out beforehand.
//
// Goal: at most 1.5x. Ours reports `ratio`, its time over the median of the
// peer's repetitions, and the load average:
//   particle_render_values --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FramePairSupport.h"
#include "PeerMedian.h"
#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "particles/ParticleBuffer.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/render/ParticleRenderValues.h"

namespace orrery {
namespace {

// Both sides work on this many particles, so it sizes the input streams, the reserved render
// values and the flat loop's own arrays alike.
constexpr uint32_t kParticles = 100000;

using bench::LoadAverage;

// Gives both keys the tangent b - a, the slope over the unit time span, so the cubic between them
// is a straight line. LinearCurve(0.5f, 2.0f) has slope 1.5 and yields 1.1 at time 0.4.
ParticleCurve LinearCurve(float a, float b) {
  ParticleCurve curve;
  curve.valueKind = kValueCurve;
  curve.maxCurve.ClearKeys();
  curve.maxCurve.AddKey(FloatCurveKey{0.0f, a, b - a, b - a});
  curve.maxCurve.AddKey(FloatCurveKey{1.0f, b, b - a, b - a});
  // The fast forms come from the keys, so they are rebuilt after the last key is added. The flat
  // loop reads maxFastForm directly and would otherwise run on stale coefficients.
  curve.fastFormValid = curve.RebuildFastForms();
  return curve;
}

// Holds the input both benchmarks share: the effect carries the settings, while the particles sit
// in a separate buffer that is handed over beside it.
struct Inputs {
  ParticleEffectComponent* effect = nullptr;
  ParticleBuffer buffer;
  ParticleRenderValues values;

  Inputs() {
    EnsureContentObjectModel();
    TransformComponent::InitializeClass();
    auto* entity = ProduceObjectOfClass<EntityObject>();
    auto* transform = static_cast<ComponentBase*>(ProduceObject(ProduceObjectRequest{TransformComponent::kClassId, 0}));
    transform->Reset();
    entity->AttachComponent(transform);
    effect = static_cast<ParticleEffectComponent*>(ProduceObject(ProduceObjectRequest{ParticleEffectComponent::kClassId, 0}));
    effect->Reset();
    entity->AttachComponent(effect);
    ColorGradient g;
    const GradientColorKey keys[] = {{ColorRGBA{1, 0.2f, 0, 1}, 0.0f}, {ColorRGBA{0.3f, 1, 0.5f, 1}, 0.4f},
                                     {ColorRGBA{0, 0, 1, 1}, 1.0f}};
    const GradientAlphaKey alphas[] = {{1.0f, 0.0f}, {0.0f, 1.0f}};
    g.SetKeys(keys, 3, alphas, 2);
    effect->lifetimeColor.enabled = true;
    effect->lifetimeColor.gradient.valueKind = kGradientOverTime;
    effect->lifetimeColor.gradient.maxGradient = g;
    effect->lifetimeSize.enabled = true;
    effect->lifetimeSize.curve = LinearCurve(0.5f, 2.0f);
    effect->tileAnimation.enabled = true;
    effect->tileAnimation.tilesX = 4;
    effect->tileAnimation.tilesY = 4;
    effect->tileAnimation.cycles = 3.0f;
    effect->tileAnimation.frame = LinearCurve(0.0f, 1.0f);
    effect->tileAnimation.Validate();
    (void)buffer.Resize(kParticles);
    for (uint32_t i = 0; i < kParticles; ++i) {
      buffer.position[i] = Vector3(0, 0, 0);
      buffer.velocity[i] = Vector3(0, 0, 0);
      buffer.animatedVelocity[i] = Vector3(0, 0, 0);
      buffer.size[i] = 1.0f + static_cast<float>(i % 7);
      buffer.color[i] = ColorRGBA32(200, 180, static_cast<uint8_t>(i), 255);
      // The multiplier is odd, so the product modulo 2^32 gives each particle a different seed.
      buffer.randomSeed[i] = i * 2654435761u;
      // The age is divided by this value, so it must not be zero. Particle 1 gets a remaining
      // lifetime of 2 * 919 / 1000 = 1.838 and thus an age of 0.081.
      buffer.startLifetime[i] = 2.0f;
      // Ages in no order, as live particles are.
      buffer.lifetime[i] = 2.0f * static_cast<float>((i * 7919u) % 1000u) / 1000.0f;
    }
    (void)values.Reserve(kParticles);
  }
};

// The scene is built on the first call. Both benchmarks call this before Run, which keeps the
// setup out of the timed passes.
Inputs& In() {
  static Inputs inputs;
  return inputs;
}

// Written by the flat loop's run and read for the ratio of the other, so the flat loop has to run
// first.
bench::PeerFigures gFlatLoop;

template <class Body>
void Run(benchmark::State& state, Body body, bench::PeerFigures* peer, bench::PeerFigures* ratioOf) {
  bench::RunTimedPasses(state, body, peer, ratioOf, "ms_per_pass");
}

// Picks one of two cubics and measures x from the start of its piece; a t equal to the split still
// belongs to the first. There is no clamping here, so the caller passes an age already within 0 to
// 1.
inline float Cubic(const PolynomialCurve& c, float t) {
  const int second = t > c.split ? 1 : 0;
  const float* k = c.segments[second];
  const float x = t - (second != 0 ? c.split : 0.0f);
  return ((k[0] * x + k[1]) * x + k[2]) * x + k[3];
}

void BM_FlatLoop(benchmark::State& state) {
  Inputs& in = In();
  std::vector<ColorRGBA32> colors(kParticles);
  std::vector<float> sizes(kParticles);
  std::vector<float> frames(kParticles);
  const PolynomialCurve size = in.effect->lifetimeSize.curve.maxFastForm;
  const PolynomialCurve frame = in.effect->tileAnimation.frame.maxFastForm;
  const float cycles = in.effect->tileAnimation.cycles;
  Run(
      state,
      [&] {
        // Baking happens inside the pass, so the flat loop's time includes preparing the gradient
        // table.
        BakedColorGradient table;
        in.effect->lifetimeColor.gradient.maxGradient.Bake(table);
        const ParticleBuffer& b = in.buffer;
        // The loop below multiplies colours and sizes in place. Without a fresh copy, each pass
        // would scale the results of the one before it.
        std::memcpy(colors.data(), b.color.Data(), kParticles * sizeof(ColorRGBA32));
        std::memcpy(sizes.data(), b.size.Data(), kParticles * sizeof(float));
        for (uint32_t i = 0; i < kParticles; ++i) {
          float a = (b.startLifetime[i] - b.lifetime[i]) / b.startLifetime[i];
          // The comparisons are arranged so that a NaN age, as from 0 / 0, falls through to 0.
          a = a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
          uint32_t f = static_cast<uint32_t>(a * 65535.0f + 0.5f);
          // Clamping to the first and last table times keeps the unsigned difference f - times[k -
          // 1] from wrapping below zero. An age of 0.4 becomes 26214 here.
          f = std::clamp(f, table.times[0], table.times[table.count - 1]);
          int k = 1;
          while (k < table.count - 1 && table.times[k] < f) ++k;
          // The weight w counts in 256ths of the way from one entry to the next. The product is
          // formed in 64 bits so that it cannot overflow, and the cap stops rounding from
          // overshooting the later colour.
          const int32_t w = static_cast<int32_t>(
              std::min<uint64_t>((static_cast<uint64_t>(f - table.times[k - 1]) * table.reciprocals[k]) >> 16, 256));
          const ColorRGBA32 from = table.colors[k - 1];
          const ColorRGBA32 to = table.colors[k];
          ColorRGBA32 g;
          // The difference is signed, so falling channels work too: from 200 to 100 at w = 128
          // gives 200 - 50 = 150.
          for (int c = 0; c < 4; ++c) g[c] = static_cast<uint8_t>(from[c] + ((w * (to[c] - from[c])) >> 8));
          ColorRGBA32& out = colors[i];
          // Adding one makes 255 an exact identity, since 256 * x >> 8 is x. A gradient value of
          // 127 turns 200 into 100.
          for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>(((g[c] + 1u) * out[c]) >> 8);
          const float s = Cubic(size, a);
          sizes[i] *= s > 0.0f ? s : 0.0f;
          // Just the fraction of the cycle count is kept: age 0.5 gives 1.5 and so 0.5, while age
          // 1 gives 3.0 and returns to 0.
          const float v = cycles * Cubic(frame, a);
          float fraction = v - std::floor(v);
          // A tiny negative v can round to a fraction of exactly 1, and NaN fails both
          // comparisons; either one becomes 0.
          if (!(fraction >= 0.0f && fraction < 1.0f)) fraction = 0.0f;
          frames[i] = fraction;
        }
        benchmark::DoNotOptimize(colors.data());
        benchmark::DoNotOptimize(sizes.data());
        benchmark::DoNotOptimize(frames.data());
      },
      &gFlatLoop, nullptr);
}

void BM_ComputeRenderValues(benchmark::State& state) {
  Inputs& in = In();
  Run(
      state,
      [&] {
        ComputeRenderValues(*in.effect, in.buffer, in.values, 0, kParticles, false);
        benchmark::DoNotOptimize(in.values.colors.Data());
      },
      nullptr, &gFlatLoop);
}

BENCHMARK(BM_FlatLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeRenderValues)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
