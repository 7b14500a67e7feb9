// The wind sampled at instance boxes: SampleWind over 16 live sources (8
// directional, 8 spherical, on entities with transforms) for 10,000 boxes,
// against a flat loop over a plain array of the same sources (positions,
// forward axes and values copied out) doing the same formulas.
//
//   build/bench/terrain_instances --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Goal: at most 1.2x the loop. The ratio (x_loop) is median(ours) /
// median(peer) over interleaved repetitions.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "PeerMedian.h"
#include "content/ContentToolStartup.h"
#include "core/math/RotationConversions.h"
#include "core/objects/EntityObject.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "particles/modules/ForceZoneModule.h"
#include "terrain/TerrainNames.h"
#include "terrain/WindSourceBehaviour.h"

namespace orrery {
namespace {

using bench::LoadAverage;

constexpr int kSources = 16;
constexpr int kBoxes = 10000;
constexpr double kTime = 12.5;

struct FlatSource {
  Vector3 position;
  Vector3 forward;
  int32_t mode;
  float radius, strength, turbulence, amplitude, rate;
};

struct Workload {
  std::vector<CenterExtentBox> boxes;
  std::vector<FlatSource> flat;

  Workload() {
    EnsureContentObjectModel();
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < kSources; ++i) {
      EntityObject* entity = CreateNamedEntity("Wind");
      auto* transform = static_cast<TransformComponent*>(entity->FindComponentOfClass(TransformComponent::kClassId));
      transform->SetLocalPosition(Vector3(1000.0f * unit(random), 20.0f * unit(random), 1000.0f * unit(random)));
      transform->SetLocalRotation(EulerToQuaternion(Vector3(0.2f * unit(random), 6.28f * unit(random), 0.0f)));
      auto* source = static_cast<WindSourceBehaviour*>(
          AddComponentOfClass(*entity, WindSourceBehaviour::kClassId, nullptr, nullptr));
      source->mode = i % 2;
      source->radius = 100.0f + 200.0f * unit(random);
      source->strength = 0.5f + unit(random);
      source->gustRate = 0.5f + unit(random);
      Matrix4x4 m;
      transform->GetWorldMatrix(m);
      flat.push_back(FlatSource{m.GetPosition(), Vector3(m.m[8], m.m[9], m.m[10]), source->mode, source->radius,
                                source->strength, source->turbulence, source->gustAmplitude, source->gustRate});
    }
    for (int i = 0; i < kBoxes; ++i)
      boxes.push_back(CenterExtentBox(Vector3(1000.0f * unit(random), 5.0f * unit(random), 1000.0f * unit(random)),
                                      Vector3(2.0f, 6.0f + 4.0f * unit(random), 2.0f)));
  }
};

Workload& GetWorkload() {
  static Workload work;
  return work;
}

double NanosecondsPerRun(benchmark::State& state, double seconds) {
  return state.iterations() > 0 ? seconds * 1e9 / static_cast<double>(state.iterations()) : 0.0;
}

Vector3 Unit(const Vector3& v) {
  const float length = Magnitude(v);
  return length > 0.0f && std::isfinite(length) ? v / length : Vector3(0.0f, 0.0f, 0.0f);
}

// The peer: the same wave, attenuation and directions over the flat array.
Vector4 LoopWind(const std::vector<FlatSource>& sources, const CenterExtentBox& box, double t) {
  Vector4 sum;
  const Vector3 p(box.center.x, box.center.y + 2.0f * box.extent.y * kWindSampleHeight, box.center.z);
  for (const FlatSource& s : sources) {
    const double phase = static_cast<double>(s.rate) * t * kWindTimePhase + static_cast<double>(p.x + p.z) * kWindPositionPhase;
    const double wave = (std::cos(phase) + std::cos(phase * kWindPulseFactor1) + std::cos(phase * kWindPulseFactor2)) *
                        static_cast<double>(kWindPulseFactor3);
    const auto pulse = static_cast<float>(wave * s.amplitude + kWindPulseBase);
    if (s.mode == 0) {
      const Vector3 d = Unit(s.forward);
      sum.x += d.x * s.strength * pulse;
      sum.y += d.y * s.strength * pulse;
      sum.z += d.z * s.strength * pulse;
      sum.w += pulse * s.turbulence;
      continue;
    }
    if (!(s.radius > 0.0f)) continue;
    const Vector3 nearest = MinVector3(MaxVector3(s.position, box.GetMin()), box.center + box.extent);
    const float attenuation = 1.0f - SqrMagnitude(s.position - nearest) / (s.radius * s.radius);
    if (!(attenuation > 0.0f)) continue;
    const float a = attenuation * pulse;
    const Vector3 d = Unit(p - s.position);
    sum.x += d.x * s.strength * a;
    sum.y += d.y * s.strength * a;
    sum.z += d.z * s.strength * a;
    sum.w += a * s.turbulence;
  }
  return sum;
}

bench::PeerFigures gWindLoop;

void BM_WindLoop(benchmark::State& state) {
  Workload& work = GetWorkload();
  double seconds = 0.0;
  float sink = 0.0f;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const CenterExtentBox& box : work.boxes) sink += LoopWind(work.flat, box, kTime).x;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sink);
  }
  gWindLoop.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  state.SetItemsProcessed(state.iterations() * kBoxes);
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_WindLoop)->Unit(benchmark::kMillisecond);

void BM_SampleWind(benchmark::State& state) {
  Workload& work = GetWorkload();
  double seconds = 0.0;
  float sink = 0.0f;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const CenterExtentBox& box : work.boxes) sink += SampleWind(box, kTime).x;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sink);
  }
  state.counters["x_loop"] = gWindLoop.RatioOf(NanosecondsPerRun(state, seconds));
  state.SetItemsProcessed(state.iterations() * kBoxes);
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_SampleWind)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
