// Per-object light selection for 10,000 objects against 64 visible lights
// (points and spots spread around them): the candidates of each object
// through CollectObjectLights (layer and effect tests, bounds tests in the
// object's space, importance keys, the sort) and the ForwardLightSet built
// from them, against a flat loop that computes the same attenuation-
// importance scores over a plain array and keeps the best eight.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "render/lighting/ForwardLightSet.h"
#include "render/lighting/LightManager.h"

using namespace orrery;

namespace {

// Three benchmarks run over one fixture of lights and objects, built on first use and then only
// read, apart from the reusable buffers. One builds complete light sets, one stops after
// collecting candidates, and the flat one scores plain copies of the same lights. The gap between
// the first two shows roughly what building the set adds to collecting. Each adds its results into
// a sum handed to the benchmark library, so the work cannot be optimised away.
constexpr int32_t kObjectCount = 10000;
constexpr int32_t kLightCount = 64;

// What the score needs from a light, copied out so that the flat loop reads one packed array and
// follows no component pointers.
struct FlatLight {
  Vector3 position;
  float luminance;
  float attenuationFactor;  // K / range^2
};

struct Fixture {
  std::vector<LightComponent*> lights;
  std::vector<VisibleNodeRecord> objects;
  std::vector<FlatLight> flat;
  LightSetBuffer buffer{44};
  GrowableArray<LightCandidate> scratch{44};
};

Fixture& GetFixture() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    // The object model, message table and transform class are set up before the first object is
    // produced below.
    EnsureContentObjectModel();
    BuildMessageDispatchTable();
    TransformComponent::InitializeClass();
    std::mt19937 random(11);
    std::uniform_real_distribution<float> position(-50.0f, 50.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    LightManager* manager = GetLightManager();
    for (int32_t i = 0; i < kLightCount; ++i) {
      auto* entity = ProduceObjectOfClass<EntityObject>();
      auto* transform =
          static_cast<TransformComponent*>(ProduceObject(ProduceObjectRequest{TransformComponent::kClassId, 0}));
      transform->Reset();
      transform->SetLocalPosition(Vector3(position(random), position(random), position(random)));
      entity->AttachComponent(transform);
      auto* light = static_cast<LightComponent*>(ProduceObject(ProduceObjectRequest{LightComponent::kClassId, 0}));
      light->Reset();
      entity->AttachComponent(light);
      entity->Activate();
      // Every fourth light is a spot, giving 16 spots and 48 points.
      light->SetType((i % 4) == 0 ? kLightSpot : kLightPoint);
      // Ranges of 20 to 40 in a space 100 units wide leave many objects out of reach of many
      // lights, so the bounds tests have something to reject.
      light->SetRange(20.0f + 20.0f * unit(random));
      light->SetSpotAngle(60.0f);
      light->SetColor(ColorRGBA(unit(random), unit(random), unit(random), 1.0f));
      f->lights.push_back(light);
      // Taken after the range and colour are set, since the copies do not follow later changes to
      // the light.
      f->flat.push_back(FlatLight{light->GetWorldPosition(), light->GetLuminance(),
                                  kLightAttenuationConstant / (light->GetRange() * light->GetRange())});
    }
    // Every light visible to the camera, each with its volume's bounds.
    GrowableArray<VisibleLight>& visible = manager->GetVisibleLights();
    // Nothing here culls against a camera, so the manager's visible list is filled by hand. The
    // box is a cube of half size r around the light, which encloses its whole range, for spots as
    // well.
    for (LightComponent* light : f->lights) {
      const float r = light->GetRange();
      visible.PushBack(VisibleLight{light, 1, 1, 0.0f, CenterExtentBox(light->GetWorldPosition(), Vector3(r, r, r))});
    }
    for (int32_t i = 0; i < kObjectCount; ++i) {
      VisibleNodeRecord record;
      const Vector3 center(position(random), position(random), position(random));
      // The matrix only translates, so the local box moved by it equals the world box and the
      // inverse scale is 1. These fields must keep agreeing.
      record.worldMatrix.SetTranslate(center);
      record.localBounds = CenterExtentBox(Vector3(), Vector3(0.5f, 0.5f, 0.5f));
      record.worldBounds = CenterExtentBox(center, Vector3(0.5f, 0.5f, 0.5f));
      record.inverseScale = 1.0f;
      f->objects.push_back(record);
    }
    // Reserved once so that passes reuse the same storage.
    f->buffer.Reserve(1 << 20);
    f->scratch.Reserve(1024);
    return f;
  }();
  return *fixture;
}

void ForwardLightSets(benchmark::State& state) {
  Fixture& f = GetFixture();
  LightManager& manager = *GetLightManager();
  ForwardLightOptions options;
  options.maxPixelLights = 4;
  int64_t lights = 0;
  for (auto _ : state) {
    // Starts the sets again from an empty buffer, which would otherwise grow with every iteration.
    // Offsets from the previous pass are no longer valid after this.
    f.buffer.Clear();
    for (const VisibleNodeRecord& object : f.objects) {
      const uint32_t offset = BuildForwardLightSet(manager, object, options, f.buffer, f.scratch);
      lights += LightSetAt(f.buffer, offset).perPixelLightLimit;
    }
    benchmark::DoNotOptimize(lights);
  }
  // The library multiplies the value by the iterations, divides by the time and inverts, which
  // gives seconds per object. A pass of 1 ms over 10,000 objects comes out as 100n.
  state.counters["ns/object"] = benchmark::Counter(static_cast<double>(kObjectCount),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void CandidatesOnly(benchmark::State& state) {
  Fixture& f = GetFixture();
  LightManager& manager = *GetLightManager();
  int64_t count = 0;
  for (auto _ : state) {
    for (const VisibleNodeRecord& object : f.objects) {
      count += CollectObjectLights(manager, object, 1u, f.scratch, false);
      // Emptied after each object so that candidates do not pile up from one to the next.
      f.scratch.Clear();
    }
    benchmark::DoNotOptimize(count);
  }
  state.counters["ns/object"] = benchmark::Counter(static_cast<double>(kObjectCount),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void FlatBestEight(benchmark::State& state) {
  Fixture& f = GetFixture();
  struct Scored {
    float score;
    int32_t light;
  };
  // Allocated outside the timed loop. The sort reorders it, so each object writes all 64 entries
  // anew.
  std::vector<Scored> scores(kLightCount);
  int64_t kept = 0;
  for (auto _ : state) {
    for (const VisibleNodeRecord& object : f.objects) {
      const Vector3 center = object.worldBounds.center;
      for (int32_t i = 0; i < kLightCount; ++i) {
        const FlatLight& light = f.flat[static_cast<size_t>(i)];
        const float d2 = SqrMagnitude(center - light.position);
        // At the light's own position the score is its full luminance. At a distance equal to its
        // range the factor times d2 is K, so the score is luminance / (1 + K). Lights beyond their
        // range are still scored.
        scores[static_cast<size_t>(i)] = Scored{light.luminance / (1.0f + light.attenuationFactor * d2), i};
      }
      // Puts the eight highest scores first in falling order and leaves the other 56 in no set
      // order. It needs at least eight lights.
      std::partial_sort(scores.begin(), scores.begin() + 8, scores.end(),
                        [](const Scored& a, const Scored& b) { return a.score > b.score; });
      kept += scores[0].light;
    }
    benchmark::DoNotOptimize(kept);
  }
  state.counters["ns/object"] = benchmark::Counter(static_cast<double>(kObjectCount),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

BENCHMARK(ForwardLightSets)->Unit(benchmark::kMicrosecond);
BENCHMARK(CandidatesOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(FlatBestEight)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
