// Feeds arbitrary bytes to the particle effect's readers (the first byte
// picks the native, byte-swapped or named reader; StoredBytesFuzzReading.h).
// An effect that is read is then put through what the player does with it:
// the after-load step (its repairs reported, its start values reseeded),
// every curve of its records evaluated at several times and random values
// with their ranges and integrated forms, the closed-form test, the play
// state operations, the script-side particles written and read back, and
// writing it again; then it is played and stepped for a few frames (with
// its particle limit held low, so that one input stays within the time
// limit), emits by script, is stepped again, and is simulated at once with
// and without a restart. The steps run with a collision budget taken from
// the input (none, some, negative, the largest) against a stand-in of the
// physics layer's segment service that answers the plane y = -0.5, so that a
// world collision record casts, fills its voxel cache and answers from it
// with the stored quality, cell size and layers.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "StoredBytesFuzzReading.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/ParticleSimulation.h"
#include "physics/ParticleCollisionService.h"

using namespace orrery;

namespace {

constexpr uint32_t kFlags = kArchiveFileReferences | kArchiveObjectStoreFile;

volatile float gSink = 0.0f;

// Every segment from above y = -0.5 to it or below hits there, normal up
// (emitted particles start at y = 0 and fall).
class PlaneAnswers : public ParticleCollisionService {
 public:
  static constexpr float kPlaneY = -0.5f;
  PlaneAnswers() : ParticleCollisionService(nullptr) {}
  uint32_t CollideSegments(const ParticleSegment* segments, uint32_t count, ParticleSegmentHit* out, uint32_t,
                           bool) override {
    uint32_t n = 0;
    for (uint32_t k = 0; k < count; ++k) {
      const Vector3 a = segments[k].start, b = segments[k].end;
      if (!(a.y > kPlaneY && b.y <= kPlaneY)) continue;
      const float t = (a.y - kPlaneY) / (a.y - b.y);
      out[n].segmentIndex = static_cast<int32_t>(k);
      out[n].point = a + (b - a) * t;
      out[n].normal = Vector3(0.0f, 1.0f, 0.0f);
      ++n;
    }
    return n;
  }
};

void ExerciseCurve(const ParticleCurve& curve) {
  for (float t : {0.0f, 0.25f, 0.5f, 1.0f})
    for (float r : {0.0f, 0.6f, 1.0f}) gSink = gSink + curve.Evaluate(t, r);
  const auto range = curve.Range();
  const auto integral = curve.IntegralRange();
  const auto twice = curve.DoubleIntegralRange();
  gSink = gSink + range.first + integral.second + twice.first;
  if (curve.SegmentedFits()) {
    SegmentedPolynomialCurve upper, lower;
    curve.DoubleIntegratedSegmentedForms(upper, lower);
    gSink = gSink + upper.EvaluateDoubleIntegral(0.7f) + lower.EvaluateDoubleIntegral(1.0f);
  }
}

void Exercise(ParticleEffectComponent& effect) {
  effect.AfterLoad(1);
  const StartValuesModule& start = effect.startValues;
  const ParticleCurve* curves[] = {&start.startLifetime, &start.startSpeed, &start.startSize, &start.startRotation,
                                   &effect.emission.rate};
  for (const ParticleCurve* curve : curves)
    ExerciseCurve(*curve);
  gSink = gSink + static_cast<float>(start.startColor.maxGradient.Evaluate(0.5f).r);
  gSink = gSink + (effect.PassesClosedFormTest() ? 1.0f : 0.0f);
  // The effect has no entity here: these leave it stopped and unlisted.
  effect.Play(true);
  effect.Pause();
  effect.Stop();
  ParticleAttributeRecord records[3] = {};
  for (int i = 0; i < 3; ++i) {
    records[i].lifetime = static_cast<float>(i) - 0.5f;
    records[i].startLifetime = 1.0f;
    records[i].size = effect.settings.cycleLength;
  }
  effect.SetParticles(records, 3);
  ParticleAttributeRecord out[3];
  gSink = gSink + static_cast<float>(effect.GetParticles(out, 3));
  effect.EmitOne(records[2]);
  effect.Clear(true);

  effect.startValues.maxParticles = effect.startValues.maxParticles < 2048 ? effect.startValues.maxParticles : 2048;
  effect.state.playing = true;
  effect.state.emissionHalted = false;
  const float deltas[] = {1.0f / 60.0f, 0.4f, 3.0f, 1.0f / 30.0f};
  const int32_t budgets[] = {0, effect.settings.randomSeed & 0xFF, -5, INT32_MAX};
  for (int k = 0; k < 4; ++k) {
    const float dt = deltas[k];
    PrepareEffect(effect, dt, false);
    effect.state.worldGravity = Vector3(0.0f, -9.81f, 0.0f);
    gSink = gSink + static_cast<float>(EstimateEmission(effect, dt, false));
    StepEffect(effect, effect.particles, dt, false, budgets[k]);
    effect.ApplyResults(false);
  }
  effect.Emit(effect.settings.randomSeed & 0x3FF);
  StepEffect(effect, effect.particles, 0.1f, false, 64);
  gSink = gSink + static_cast<float>(effect.collision.cache.Count());
  gSink = gSink + effect.state.bounds.max.x + static_cast<float>(effect.particles.Count());
  // Simulated at once, restarting (prewarmed when the record says so) and
  // far ahead without a restart; the cycle and the lifetimes held short so
  // that one input stays within the time limit.
  effect.settings.cycleLength = std::min(effect.settings.cycleLength, 4.0f);
  float& life = effect.startValues.startLifetime.multiplier;
  life = std::isfinite(life) ? std::clamp(life, 0.0f, 4.0f) : 1.0f;
  effect.Simulate(2.5f, true);
  effect.Simulate(1e9f, false);
  gSink = gSink + static_cast<float>(effect.particles.Count()) + effect.GetTime();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FieldLayoutNode* const layout = fuzz::StartStoredClassTarget<ParticleEffectComponent>(kFlags);
  static PlaneAnswers answers;
  // The physics layer's own service stays reachable (it lives for the
  // process).
  static ParticleCollisionService* const own = GetParticleCollisionService();
  (void)own;
  if (GetParticleCollisionService() != &answers) SetParticleCollisionService(&answers);
  if (size < 2 || size > (1u << 20)) return 0;
  fuzz::ReadExerciseAndWrite<ParticleEffectComponent>(data, size, (1u << 20), *layout, 1, kFlags, Exercise);
  return 0;
}
