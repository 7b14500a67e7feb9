// World collision of 10,000 particles falling onto a floor: the collision
// record's pass (segments built from the particles, one batched query
// through the physics layer's particle collision service, the hits answered
// with reflections) against CollideSegments called directly with the same
// segments. Both sides start every iteration from the same particles.
// Then the same record at quality 1 with a frame budget of 256 rays: each
// iteration is one frame's pass (256 particles cast from the sweeping
// cursor, the rest answered from the voxel cache), reported per frame and as
// a ratio to the uncached pass.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "FramePairSupport.h"
#include "PeerMedian.h"
#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "particles/ParticleEffectComponent.h"
#include "physics/ParticleCollisionService.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {
namespace {

// Sends 10,000 short segments at a floor box and times three ways of doing it. TheScene builds the
// floor, the particle component and the starting state once, and all three benchmarks share them.
// gDirect carries the direct figures to the uncached benchmark and gUncached carries that one's to
// the cached benchmark, so the registration order at the end matters. The cached benchmark also
// changes testQuality on the shared component and must put it back.
constexpr int kSide = 100;  // 100 x 100 particles
constexpr float kStep = 0.02f;
int gFloorTag;

using bench::LoadAverage;

struct Scene {
  ParticleEffectComponent* effect = nullptr;
  std::vector<Vector3> positions, velocities;
};

Scene& TheScene() {
  static Scene scene = [] {
    Scene s;
    EnsureContentObjectModel();
    TransformComponent::InitializeClass();
    if (GetPhysicsSdk() == nullptr) PhysicsWorld::ClassInit();
    SimShapeDesc box;
    box.kind = SimShapeKind::kBox;
    box.halfExtents = Vector3(60.0f, 0.5f, 60.0f);
    box.userData = &gFloorTag;
    SimActorDesc actor;
    // Centred half a unit below zero with a half height of 0.5, the floor has its top at y = 0;
    // its half widths of 60 reach past the particles, which span -50 to 49.
    actor.globalPose.position = Vector3(0.0f, -0.5f, 0.0f);
    actor.shapes.push_back(box);
    (void)GetMainScene()->CreateActor(actor);
    auto* entity = ProduceObjectOfClass<EntityObject>();
    auto attach = [entity](int32_t classId) {
      auto* component = static_cast<ComponentBase*>(ProduceObject(ProduceObjectRequest{classId, 0}));
      component->Reset();
      entity->AttachComponent(component);
      return component;
    };
    attach(TransformComponent::kClassId);
    s.effect = static_cast<ParticleEffectComponent*>(attach(ParticleEffectComponent::kClassId));
    // Particle positions are then world positions, which lets the direct benchmark hand the same
    // numbers to the service.
    s.effect->settings.localSpace = false;
    s.effect->collision.enabled = true;
    s.effect->collision.collisionType = SurfaceCollisionModule::kCollidesWithWorld;
    ParticleBuffer& b = s.effect->particles;
    (void)b.Resize(kSide * kSide);
    for (int i = 0; i < kSide * kSide; ++i) {
      // One unit apart in x and z, just under the floor's top: i = 250 lands at x = 0, z = -48.
      const Vector3 p(static_cast<float>(i % kSide) - 50.0f, -0.005f, static_cast<float>(i / kSide) - 50.0f);
      s.positions.push_back(p);
      s.velocities.push_back(Vector3(0.3f, -3.0f, 0.1f));
      b.animatedVelocity[static_cast<uint32_t>(i)] = Vector3::Zero();
      b.startLifetime[static_cast<uint32_t>(i)] = b.lifetime[static_cast<uint32_t>(i)] = 5.0f;
      b.randomSeed[static_cast<uint32_t>(i)] = static_cast<uint32_t>(i);
    }
    return s;
  }();
  return scene;
}

// Puts back position and velocity. Without it the second pass would start from particles already
// reflected upwards. It runs inside the timed body on both sides, so its cost falls on each alike.
void Restore(Scene& s) {
  ParticleBuffer& b = s.effect->particles;
  for (uint32_t i = 0; i < b.Count(); ++i) {
    b.position[i] = s.positions[i];
    b.velocity[i] = s.velocities[i];
  }
}

bench::PeerFigures gDirect;
bench::PeerFigures gUncached;
// At 256 of 10,000 particles a pass, the cursor needs 40 passes to go round once (39 reach 9,984).
constexpr int32_t kCachedBudget = 256;

template <class Body>
void Run(benchmark::State& state, Body body, bench::PeerFigures* peer, bench::PeerFigures* ratioOf) {
  bench::RunTimedPasses(state, body, peer, ratioOf, "ms_per_pass");
}

void BM_CollideSegmentsDirectly(benchmark::State& state) {
  Scene& s = TheScene();
  ParticleCollisionService* service = GetParticleCollisionService();
  std::vector<ParticleSegment> segments(s.positions.size());
  std::vector<ParticleSegmentHit> hits(s.positions.size());
  uint32_t found = 0;
  Run(
      state,
      [&] {
        Restore(s);
        const ParticleBuffer& b = s.effect->particles;
        for (uint32_t i = 0; i < b.Count(); ++i) {
          segments[i].userWord = static_cast<int32_t>(i);
          // The segment runs from one step back to the present position: with y at -0.005 and a
          // velocity of -3, it starts at -0.005 + 0.06 = 0.055 and so crosses the floor's top at
          // 0.
          segments[i].start = b.position[i] - b.velocity[i] * kStep;
          segments[i].end = b.position[i];
        }
        found = service->CollideSegments(segments.data(), static_cast<uint32_t>(segments.size()), hits.data(),
                                         0xFFFFFFFFu, false);
        benchmark::DoNotOptimize(found);
      },
      &gDirect, nullptr);
  state.counters["hits"] = found;
}

void BM_CollisionRecordUncached(benchmark::State& state) {
  Scene& s = TheScene();
  ParticleEffectComponent* e = s.effect;
  Run(
      state,
      [&] {
        Restore(s);
        e->collision.Step(e->settings, e->state, e->particles, 0, kStep);
      },
      &gUncached, &gDirect);
  // Every particle starts a pass with a y velocity of -3, so a positive one after the last pass
  // means it was reflected.
  int bounced = 0;
  for (uint32_t i = 0; i < e->particles.Count(); ++i) bounced += e->particles.velocity[i].y > 0.0f ? 1 : 0;
  state.counters["bounced"] = bounced;
}

void BM_CollisionRecordCached(benchmark::State& state) {
  Scene& s = TheScene();
  ParticleEffectComponent* e = s.effect;
  e->collision.testQuality = 1;
  // An empty cache and a cursor at 0 give each run the same start, whatever an earlier run left.
  e->collision.cache.Reset();
  e->state.collisionCursor = 0;
  Run(
      state,
      [&] {
        Restore(s);
        // Granted again before each pass, so that each stands for one new frame.
        e->state.collisionBudget = kCachedBudget;
        e->collision.Step(e->settings, e->state, e->particles, 0, kStep);
      },
      nullptr, &gUncached);
  int bounced = 0;
  for (uint32_t i = 0; i < e->particles.Count(); ++i) bounced += e->particles.velocity[i].y > 0.0f ? 1 : 0;
  state.counters["bounced"] = bounced;
  state.counters["cached_planes"] = static_cast<double>(e->collision.cache.Count());
  // The component is shared: left at 1, a later round of BM_CollisionRecordUncached would be timed
  // with the cache.
  e->collision.testQuality = 0;
}

BENCHMARK(BM_CollideSegmentsDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CollisionRecordUncached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CollisionRecordCached)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
