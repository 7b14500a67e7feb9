// One frame of 100 particle effects of about 1,000 live particles each
// (steady emission of 1,000 per second living 1 s, start values, gravity):
//
//  - Ours: ParticleUpdatePass and ParticleEndPass on the job queue.
//  - FlatLoop: a hand-written structure-of-arrays loop doing the same work
//    (the same emission counts and start-value draws, ageing, killing by
//    moving the last particle into the gap, gravity, integration), one job
//    per effect on the same job queue.
//
// Both with the machine's workers and on one thread (a queue without
// workers); goal: at most 1.5x in both. Then the emission shapes (cone and
// sphere placing 100,000 particles against a flat loop of the same draws and
// arithmetic; goal at most 1.5x) and a restarting Simulate of 10 s of a
// closed-form effect against the same run stepped (its ratio reported), and
// 1,000 copies of a 24-vertex mesh into the null device's dynamic buffer
// against a flat loop transforming the same vertices (goal at most 1.5x). Each of ours reports `ratio`, its
// time over the median of its peer's repetitions, `ms_per_frame` and the
// load average:
//   particle_update --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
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
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/threads/JobQueue.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "mesh/MeshAsset.h"
#include "particles/EffectRuntimeState.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/ParticleLiveList.h"
#include "particles/ParticleRandom.h"
#include "particles/ParticleSimulation.h"
#include "particles/ParticleUpdateDriver.h"
#include "particles/modules/EmitShapeModule.h"
#include "particles/modules/RenderValueModules.h"
#include "particles/render/ParticleMeshDrawing.h"
#include "particles/render/ParticleRenderValues.h"
#include "physics/PhysicsWorld.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery {
namespace {

// At 1,000 particles per second living one second, an effect settles at about 1,000 live
// particles, or 100,000 over all the effects.
constexpr int kEffects = 100;
constexpr float kRate = 1000.0f;
constexpr float kLifetime = 1.0f;
constexpr float kSpeed = 3.0f;
constexpr float kFrame = 1.0f / 60.0f;
// 90 frames of 1/60 s are 1.5 s, longer than the one-second lifetime here and the 1.2 s maximum of
// the all-modules effects. Deaths therefore already balance births when the warm-up ends.
constexpr int kWarmFrames = 90;
const Vector3 kGravity(0.0f, -9.81f, 0.0f);

using bench::LoadAverage;

// --- The peer: one effect as flat streams. ---
struct FlatEffect {
  // The streams run in parallel: index i is the same particle in each of them. Kill and Step must
  // push to and pop from all of them together, or the particles' values get mixed up.
  std::vector<Vector3> position, velocity;
  std::vector<float> lifetime, startLifetime, size, rotation;
  std::vector<ColorRGBA32> color;
  std::vector<uint32_t> seed;
  XorShiftRandom random;
  float time = 0.0f;
  // The part of a particle left over from the last step's emission, carried into the next step so
  // that the rate holds over time.
  float fraction = 0.0f;
  float spacing = 1.0f;
  float cycle = 5.0f;

  // Removes a particle in constant time by moving the last one into its place, so the order of
  // particles is not kept. It needs a non-empty effect; when i is the last index the copies change
  // nothing and the pops do the work.
  void Kill(size_t i) {
    const size_t last = position.size() - 1;
    position[i] = position[last];
    velocity[i] = velocity[last];
    lifetime[i] = lifetime[last];
    startLifetime[i] = startLifetime[last];
    size[i] = size[last];
    rotation[i] = rotation[last];
    color[i] = color[last];
    seed[i] = seed[last];
    position.pop_back();
    velocity.pop_back();
    lifetime.pop_back();
    startLifetime.pop_back();
    size.pop_back();
    rotation.pop_back();
    color.pop_back();
    seed.pop_back();
  }

  void Step(float dt) {
    const float before = time;
    time += dt;
    // A single subtraction is enough as long as dt is shorter than the cycle.
    if (time > cycle) time -= cycle;
    // Gravity changes the velocities before the positions are integrated, so a step moves
    // particles with their new velocity.
    const Vector3 kick = kGravity * dt;
    for (size_t i = 0; i < velocity.size(); ++i) velocity[i] += kick;
    for (size_t i = 0; i < lifetime.size();) {
      lifetime[i] -= dt;
      if (lifetime[i] < 0.0f) {
        // The index stays where it is, because slot i now holds the former last particle, which
        // has not been aged in this step yet. Advancing here would skip it.
        Kill(i);
      } else {
        ++i;
      }
    }
    for (size_t i = 0; i < position.size(); ++i) position[i] += dt * velocity[i];
    // When the time has wrapped, the difference would be negative, so dt stands in for it. One
    // frame owes 1000 / 60, about 16.67 particles.
    const float share = (time > before ? time - before : dt) * kRate;
    // Spacing is the share of the step between two births. The test avoids dividing by a share at
    // or near zero.
    spacing = share < 1e-4f ? 1.0f : 1.0f / share;
    const float acc = share + fraction;
    const uint32_t n = static_cast<uint32_t>(acc);
    // The whole part is emitted and the rest kept: from a fraction of 0, the first frame emits 16
    // and keeps 0.67, and the second reaches 17.33 and emits 17. This must come before the loop,
    // which places the births with the new leftover.
    fraction = acc - static_cast<float>(n);
    for (uint32_t k = 0; k < n; ++k) {
      // Each new particle takes two words from the generator, this one and its seed. Dropping this
      // draw would change the seeds that follow and the amount of work compared.
      const uint32_t word = random.Next();
      const float r = RandomUnitOfWord(word);
      (void)r;
      const uint32_t s = random.Next();
      // Half to full speed, 1.5 to 3, which is the range between the two constants given to the
      // effects' start speed. It is derived from the seed, so no further word is drawn.
      const float speed = kSpeed * (0.5f + 0.5f * ParticleRandomValue(s, kStartSpeedStream));
      // How long the particle has already lived when the step ends. With a leftover of 0.67 and a
      // spacing of 0.06, particle 0 has lived 4% of the step and particle 15 about 94%, so births
      // spread over the frame instead of clumping.
      const float lived = dt * std::clamp((fraction + static_cast<float>(k)) * spacing, 0.0f, 1.0f);
      Vector3 v = Vector3(0.0f, 0.0f, 1.0f) * speed + kGravity * lived;
      const float life = kLifetime - lived;
      // Skipping before the first push_back keeps the streams equally long.
      if (life < 0.0f) continue;
      // Birth is at the origin, so the position is simply the distance covered in the time already
      // lived.
      position.push_back(lived * v);
      velocity.push_back(v);
      lifetime.push_back(life);
      startLifetime.push_back(kLifetime);
      size.push_back(1.0f);
      rotation.push_back(0.0f);
      color.push_back(ColorRGBA32::White());
      seed.push_back(s);
    }
  }
};

// Made and warmed on the first call, then kept for the life of the process. The worker and
// one-thread runs carry on with the same effects. The vector is not resized afterwards, so the
// pointers given to the jobs stay valid.
std::vector<FlatEffect>& FlatEffects() {
  static std::vector<FlatEffect> effects = [] {
    std::vector<FlatEffect> made(kEffects);
    for (int e = 0; e < kEffects; ++e) {
      made[static_cast<size_t>(e)].random.Seed(static_cast<uint32_t>(e + 1));
      for (int f = 0; f < kWarmFrames; ++f) made[static_cast<size_t>(e)].Step(kFrame);
    }
    return made;
  }();
  return effects;
}

// The job's data is one FlatEffect. A job touches just that effect, so the jobs of a frame need no
// locking between them.
int32_t FlatJob(void* data) {
  static_cast<FlatEffect*>(data)->Step(kFrame);
  return 0;
}

// --- Ours: effects on entities in the object world. ---
float FrameDelta() { return kFrame; }
// The clock callbacks return constants, so a pass advances the effects by the same 1/60 s however
// long it really took.
float FixedDelta() { return kFrame; }
double Now() { return 0.0; }

// Builds the effects once, on the first call, and runs them through the warm-up. Later calls
// return at once, so the benchmarks that share them continue from the state the last one left.
void EnsureEffects() {
  static bool made = false;
  if (made) return;
  made = true;
  EnsureContentObjectModel();
  TransformComponent::InitializeClass();
  auto* world = ProduceObjectOfClass<PhysicsWorld>();
  world->Reset();
  world->AfterLoad(kAfterLoadDefault);
  SetManagerByIndex(kManagerSlotPhysics, world);
  // The same vector the flat loop uses; with a gravity modifier of 1 below, both sides accelerate
  // their particles alike.
  world->SetGravity(kGravity);
  SetParticleFrameClock(ParticleFrameClock{&FrameDelta, &FixedDelta, &Now});
  for (int e = 0; e < kEffects; ++e) {
    auto* entity = ProduceObjectOfClass<EntityObject>();
    auto attach = [entity](int32_t classId) {
      auto* component = static_cast<ComponentBase*>(ProduceObject(ProduceObjectRequest{classId, 0}));
      component->Reset();
      entity->AttachComponent(component);
      return component;
    };
    attach(TransformComponent::kClassId);
    auto* effect = static_cast<ParticleEffectComponent*>(attach(ParticleEffectComponent::kClassId));
    entity->Activate();
    // The flat loop starts its particles at the origin heading along z, without a shape, so the
    // shape is switched off here too.
    effect->shape.enabled = false;
    effect->settings.randomSeed = e + 1;
    // Effect e gets the seed e + 1, as its flat counterpart does.
    effect->startValues.Seed(static_cast<uint32_t>(e + 1));
    effect->emission.rate.SetFactor(kRate);
    effect->startValues.startLifetime.SetFactor(kLifetime);
    effect->startValues.gravityModifier = 1.0f;
    // Well above the roughly 1,000 live particles, so the limit does not cut the emission short.
    effect->startValues.maxParticles = 5000;
    // Start speeds lie between 1.5 and 3. One key per curve makes it constant, and the fast forms
    // are rebuilt once both curves are final.
    ParticleCurve& speed = effect->startValues.startSpeed;
    speed.valueKind = kValueTwoConstants;
    speed.multiplier = 1.0f;
    speed.minCurve.ClearKeys();
    speed.minCurve.AddKey(FloatCurveKey{0.0f, 0.5f * kSpeed, 0.0f, 0.0f});
    speed.maxCurve.ClearKeys();
    speed.maxCurve.AddKey(FloatCurveKey{0.0f, kSpeed, 0.0f, 0.0f});
    speed.fastFormValid = speed.RebuildFastForms();
    effect->Play(false);
  }
  for (int f = 0; f < kWarmFrames; ++f) {
    ParticleUpdatePass();
    ParticleEndPass();
  }
}

// The global queue with the machine's workers, or with none.
void UseQueue(bool workers) {
  // A queue that already has the wanted kind is kept. Otherwise the old one is destroyed before
  // its replacement is made, so call this between runs and not while a frame's jobs are pending.
  JobQueue* queue = GetJobQueue();
  const bool hasWorkers = queue != nullptr && queue->GetWorkerCount() > 0;
  if (queue != nullptr && hasWorkers == workers) return;
  if (queue != nullptr) DestroyJobQueue();
  if (workers) {
    (void)CreateJobQueue();
  } else {
    (void)CreateJobQueueForProcessors(1);
  }
}

// Worker and one-thread times are kept apart, so that a ratio compares runs under the same
// threading.
bench::PeerFigures gFlatWorkers;
bench::PeerFigures gFlatInline;

// The benchmarks pass one of the two pointers and null for the other: peer to record the flat
// loop's times, ratioOf to compare with those recorded.
template <class Body>
void Run(benchmark::State& state, Body body, bench::PeerFigures* peer, bench::PeerFigures* ratioOf) {
  bench::RunTimedPasses(state, body, peer, ratioOf, "ms_per_frame");
}

// Submits one job per effect and waits for them all. The wait makes the frame's time cover the
// whole work and keeps the next frame from stepping an effect that is still in use. The group size
// must equal the number of effects submitted.
void FlatFrame() {
  std::vector<FlatEffect>& effects = FlatEffects();
  JobQueue* queue = GetJobQueue();
  const int32_t group = queue->BeginGroup(kEffects);
  for (FlatEffect& effect : effects) (void)queue->Submit(group, &FlatJob, &effect);
  queue->WaitForGroup(group);
}

void OurFrame() {
  ParticleUpdatePass();
  ParticleEndPass();
}

// The live particles of all effects after the run (both sides hold about
// the same number): ours, or those of the flat loop's effects.
template <typename FlatList>
void ReportParticles(benchmark::State& state, bool ours, const FlatList& flat) {
  // Our side counts whatever is on the live list. On the flat side the position stream stands for
  // the others, since they all have one length.
  size_t total = 0;
  if (ours) {
    for (int32_t i = 0; i < GetLiveEffectCount(); ++i) total += GetLiveEffect(i)->particles.Count();
  } else {
    for (const auto& effect : flat) total += effect.position.size();
  }
  state.counters["particles"] = static_cast<double>(total);
}

void BM_FlatLoopWorkers(benchmark::State& state) {
  // The queue is chosen first because FlatFrame uses GetJobQueue without a null test.
  UseQueue(true);
  Run(state, FlatFrame, &gFlatWorkers, nullptr);
  ReportParticles(state, false, FlatEffects());
}
void BM_OursWorkers(benchmark::State& state) {
  UseQueue(true);
  // Called before Run, so that building and warming the effects stays outside the timed passes.
  EnsureEffects();
  Run(state, OurFrame, nullptr, &gFlatWorkers);
  ReportParticles(state, true, FlatEffects());
}
void BM_FlatLoopOneThread(benchmark::State& state) {
  UseQueue(false);
  Run(state, FlatFrame, &gFlatInline, nullptr);
  ReportParticles(state, false, FlatEffects());
}
void BM_OursOneThread(benchmark::State& state) {
  UseQueue(false);
  EnsureEffects();
  Run(state, OurFrame, nullptr, &gFlatInline);
  ReportParticles(state, true, FlatEffects());
}

// --- Emission shapes: 100,000 particles placed by the cone and the sphere,
// against a flat loop doing the same draws and arithmetic. ---
constexpr uint32_t kShapeParticles = 100000;
constexpr float kTwoPi = 6.28318530717958647692f;

// The streams have their full length from the start, because placement writes by index and does
// not append.
struct FlatShapeStreams {
  std::vector<Vector3> position = std::vector<Vector3>(kShapeParticles);
  std::vector<Vector3> velocity = std::vector<Vector3>(kShapeParticles);
};

// Each call advances the generator, so the order of the calls decides which draw becomes the angle
// and which the radius.
inline float Unit(XorShiftRandom& r) { return RandomUnitOfWord(r.Next()); }

// Uses the upper 3x3 part, stored column by column, and leaves out the translation in elements 12
// to 14.
inline Vector3 Turned(const Matrix4x4& m, const Vector3& v) {
  return Vector3(m.m[0] * v.x + m.m[4] * v.y + m.m[8] * v.z, m.m[1] * v.x + m.m[5] * v.y + m.m[9] * v.z,
                 m.m[2] * v.x + m.m[6] * v.y + m.m[10] * v.z);
}

// Keeps the speed the particle already has and gives it the new direction; the scale affects the
// offset but not the direction. A direction shorter than 1e-5 becomes zero instead of being
// divided by almost nothing, which leaves that particle at rest.
inline void FlatPlace(FlatShapeStreams& s, const Matrix4x4& m, uint32_t i, Vector3 p, Vector3 d, const Vector3& scale) {
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  d = length > 1e-5f ? d / length : Vector3::Zero();
  p = Vector3(p.x * scale.x, p.y * scale.y, p.z * scale.z);
  const Vector3 v = s.velocity[i];
  const float speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  s.velocity[i] = Turned(m, d * speed);
  s.position[i] += Turned(m, p);
}

void FlatShapes(FlatShapeStreams& s, int32_t kind, XorShiftRandom& r, const Matrix4x4& m, const Vector3& scale) {
  const float radius = 1.5f, a = 25.0f / 360.0f * kTwoPi, sa = std::sin(a), ca = std::cos(a);
  for (uint32_t i = 0; i < kShapeParticles; ++i) {
    if (kind == kShapeCone) {
      const float angle = (1.0f - Unit(r)) * kTwoPi;
      // The square root spreads points evenly over the disc: a draw of 0.75 gives k = 0.5, and the
      // inner half of the radius receives a quarter of the points.
      const float k = std::sqrt(1.0f - Unit(r));
      const float qx = std::cos(angle) * k, qy = std::sin(angle) * k;
      // The lean grows with the distance from the axis: the centre goes straight ahead and the rim
      // tilts by the full 25 degrees. The direction is not of unit length inside the rim, so
      // FlatPlace has to normalise it.
      FlatPlace(s, m, i, Vector3(qx * radius, qy * radius, 0.0f), Vector3(qx * sa, qy * sa, ca), scale);
    } else {
      // A uniform z together with a uniform angle covers the sphere's surface evenly.
      const float z = 1.0f - 2.0f * Unit(r);
      const float angle = (1.0f - Unit(r)) * kTwoPi;
      // Rounding can push 1 - z * z slightly below zero, which would make the root NaN.
      const float ring = std::sqrt(std::max(0.0f, 1.0f - z * z));
      // The cube root fills the volume evenly: a draw of 0.125 gives half the radius, 0.75, and
      // the inner half holds an eighth of the points.
      const float k = std::cbrt(Unit(r)) * radius;
      const Vector3 p(std::cos(angle) * ring * k, std::sin(angle) * ring * k, z * k);
      FlatPlace(s, m, i, p, p, scale);
    }
  }
}

// Needed before each placement, since FlatPlace adds to the position and takes the speed from the
// old velocity. Our side resets its buffer inside the timed loop as well, so both pay for it.
void ResetFlatShapes(FlatShapeStreams& s) {
  for (uint32_t i = 0; i < kShapeParticles; ++i) {
    s.position[i] = Vector3::Zero();
    s.velocity[i] = ForwardAxisVector;
  }
}

bench::PeerFigures gFlatCone;
bench::PeerFigures gFlatSphere;

void BM_FlatLoopSpawnShape(benchmark::State& state) {
  const int32_t kind = static_cast<int32_t>(state.range(0));
  FlatShapeStreams streams;
  XorShiftRandom random(7);
  const Matrix4x4 m = Matrix4x4::Identity();
  const Vector3 scale(1.0f, 1.0f, 1.0f);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ResetFlatShapes(streams);
    FlatShapes(streams, kind, random, m, scale);
    benchmark::DoNotOptimize(streams.position.data());
  }
  // The mean wall time of one iteration in milliseconds, so 0.5 s over 100 iterations gives 5. The
  // allocations above come before the start time and are not included.
  const double ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e3 /
                    static_cast<double>(state.iterations());
  (kind == kShapeCone ? gFlatCone : gFlatSphere).Add(ms, static_cast<int64_t>(state.iterations()));
  state.counters["ms"] = ms;
  state.counters["load_average"] = LoadAverage();
}

void BM_OursSpawnShape(benchmark::State& state) {
  const int32_t kind = static_cast<int32_t>(state.range(0));
  // Set up to match the flat loop: radius 1.5, an angle of 25 in degrees, an identity matrix and a
  // generator seeded with 7.
  EmitShapeModule shape;
  shape.kind = kind;
  shape.radius = 1.5f;
  shape.angle = 25.0f;
  shape.random.Seed(7);
  EffectRuntimeState runtime;
  ParticleBuffer buffer;
  (void)buffer.Resize(kShapeParticles);
  const Matrix4x4 m = Matrix4x4::Identity();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (uint32_t i = 0; i < kShapeParticles; ++i) {
      buffer.position[i] = Vector3::Zero();
      buffer.velocity[i] = ForwardAxisVector;
    }
    shape.Spawn(runtime, buffer, m, 0);
    benchmark::DoNotOptimize(buffer.position.Data());
  }
  const double ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e3 /
                    static_cast<double>(state.iterations());
  // The ratio must use the figures of the same shape, because the cone and the sphere differ in
  // draws and arithmetic.
  state.counters["ratio"] = (kind == kShapeCone ? gFlatCone : gFlatSphere).RatioOf(ms);
  state.counters["ms"] = ms;
  state.counters["load_average"] = LoadAverage();
}

// --- A restarting Simulate of 10 s: closed form against stepped. ---
bench::PeerFigures gSimulateStepped;

// Keeps one effect for each mode, built when first asked for. Both get the same settings and
// differ just in closedFormCapable, so the ratio compares the two ways of simulating.
ParticleEffectComponent* SimulatedEffect(bool closedForm) {
  EnsureEffects();
  static ParticleEffectComponent* effects[2] = {nullptr, nullptr};
  // A reference to the cache slot: the assignment further down stores the new effect for later
  // calls.
  ParticleEffectComponent*& effect = effects[closedForm ? 1 : 0];
  if (effect != nullptr) return effect;
  auto* entity = ProduceObjectOfClass<EntityObject>();
  for (const int32_t classId : {TransformComponent::kClassId, ParticleEffectComponent::kClassId}) {
    auto* component = static_cast<ComponentBase*>(ProduceObject(ProduceObjectRequest{classId, 0}));
    component->Reset();
    entity->AttachComponent(component);
  }
  entity->Activate();
  effect = static_cast<ParticleEffectComponent*>(entity->FindComponentExactClass(ParticleEffectComponent::kClassId));
  effect->Pause();
  effect->settings.localSpace = true;
  effect->settings.loop = true;
  // With looping on, the simulated 10 s cover five cycles.
  effect->settings.cycleLength = 2.0f;
  effect->settings.randomSeed = 3;
  effect->emission.rate.SetFactor(kRate);
  effect->startValues.startLifetime.SetFactor(kLifetime);
  effect->startValues.startSpeed.SetFactor(kSpeed);
  effect->startValues.gravityModifier = 1.0f;
  effect->startValues.maxParticles = 5000;
  // Set after the other settings so that the test sees the final ones. The stepped effect gets
  // false regardless, and the closed-form one gets true if it passes the test.
  effect->state.closedFormCapable = closedForm && effect->PassesClosedFormTest();
  return effect;
}

void BM_SimulateStepped(benchmark::State& state) {
  ParticleEffectComponent* effect = SimulatedEffect(false);
  const auto start = std::chrono::steady_clock::now();
  // Each call restarts the effect, so the iterations all simulate the same 10 s and do not build
  // on each other.
  for (auto _ : state) effect->Simulate(10.0f, true);
  const double ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e3 /
                    static_cast<double>(state.iterations());
  gSimulateStepped.Add(ms, static_cast<int64_t>(state.iterations()));
  state.counters["ms"] = ms;
  state.counters["particles"] = effect->GetParticleCount();
  state.counters["load_average"] = LoadAverage();
}

void BM_SimulateClosedForm(benchmark::State& state) {
  ParticleEffectComponent* effect = SimulatedEffect(true);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) effect->Simulate(10.0f, true);
  const double ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e3 /
                    static_cast<double>(state.iterations());
  // Depends on the stepped benchmark having recorded its times earlier.
  state.counters["ratio_to_stepped"] = gSimulateStepped.RatioOf(ms);
  state.counters["ms"] = ms;
  state.counters["particles"] = effect->GetParticleCount();
  state.counters["load_average"] = LoadAverage();
}

// --- 1,000 copies of a 24-vertex mesh into the null device's dynamic
// buffer, against a flat loop transforming the same vertices into a plain
// array. ---
constexpr uint32_t kMeshCopies = 1000;
// Six faces of four corners. A box corner is not shared between faces, because each face needs its
// own normal there.
constexpr int kCopyVertices = 24;

// The positions, normals and indices fill the mesh and also feed the flat loop, so both sides
// transform the same geometry.
struct CopyScene {
  MeshAsset* mesh = nullptr;
  MeshDrawSource source;
  ParticleBuffer buffer;
  ParticleRenderValues values;
  VertexBatchLayout layout;
  PassChannelSet channels{};
  std::vector<Vector3> positions, normals;
  std::vector<uint16_t> indices;
};

// Allocated once and not deleted, so the returned reference stays valid until the process ends.
// Both copy benchmarks call it before starting their clocks.
CopyScene& Copies() {
  static CopyScene* scene = nullptr;
  if (scene != nullptr) return *scene;
  EnsureEffects();
  if (GetRenderDevice() == nullptr) SetRenderDevice(CreateNullRenderDevice());
  scene = new CopyScene;
  // A box of 24 vertices (four per face), 12 triangles.
  for (int face = 0; face < 6; ++face) {
    // Faces come in pairs along x, y and z, the positive side first: face 3 has axis 1 and side
    // -1.
    const int axis = face / 2;
    const float side = face % 2 == 0 ? 1.0f : -1.0f;
    Vector3 n = Vector3::Zero();
    (axis == 0 ? n.x : axis == 1 ? n.y : n.z) = side;
    for (int corner = 0; corner < 4; ++corner) {
      // Starts at the centre of the face; the two low bits of corner then pick the signs along the
      // other two axes. Face 3, corner 1 lands at (0.5, -0.5, -0.5).
      Vector3 p = n * 0.5f;
      const float u = (corner & 1) != 0 ? 0.5f : -0.5f, v = (corner & 2) != 0 ? 0.5f : -0.5f;
      if (axis == 0) p += Vector3(0, u, v);
      if (axis == 1) p += Vector3(u, 0, v);
      if (axis == 2) p += Vector3(u, v, 0);
      scene->positions.push_back(p);
      scene->normals.push_back(n);
    }
    // Two triangles share the diagonal between corners 1 and 2. Face 2 begins at vertex 8 and
    // gives 8, 9, 10 and 10, 9, 11.
    const uint16_t b = static_cast<uint16_t>(4 * face);
    scene->indices.insert(scene->indices.end(), {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                                                 static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 1),
                                                 static_cast<uint16_t>(b + 3)});
  }
  scene->mesh = ProduceObjectOfClass<MeshAsset>();
  scene->mesh->SetVertices(scene->positions.data(), kCopyVertices);
  scene->mesh->SetNormals(scene->normals.data(), kCopyVertices);
  scene->mesh->SetSubMeshCount(1);
  (void)scene->mesh->SetIndices(scene->indices.data(), static_cast<uint32_t>(scene->indices.size()), 0,
                                kMeshTriangles, MeshAsset::kIndices16Bit);
  (void)MakeMeshDrawSource(scene->mesh, scene->mesh->GetSubMeshIndexPointer(0),
                           static_cast<int32_t>(scene->mesh->GetIndexCount()), scene->source);
  (void)scene->buffer.Resize(kMeshCopies);
  (void)scene->buffer.EnableRotationAxis();
  (void)scene->values.Reserve(kMeshCopies);
  XorShiftRandom random(9);
  for (uint32_t i = 0; i < kMeshCopies; ++i) {
    scene->buffer.position[i] = Vector3(random.NextUnit() * 10.0f, random.NextUnit() * 10.0f, random.NextUnit());
    scene->buffer.rotation[i] = random.NextUnit() * 6.0f;
    // The flat loop builds its rotation about z, so the copies must turn about the same axis.
    scene->buffer.rotationAxis[i] = Vector3(0.0f, 0.0f, 1.0f);
    scene->buffer.randomSeed[i] = random.Next();
    // Sizes and colours are written straight into the render values, so no render-value pass is
    // part of the timing.
    scene->values.sizes[i] = 0.5f + random.NextUnit();
    scene->values.colors[i] = ColorRGBA32(200, 150, 100, 255);
  }
  scene->channels.drawContext = &scene->layout;
  return *scene;
}

bench::PeerFigures gFlatCopies;

// The same vertices: rotation and scale of each copy, normals turned,
// colours tinted, uvs copied, indices offset, into one array of the
// same layout.
void BM_FlatLoopMeshCopies(benchmark::State& state) {
  CopyScene& scene = Copies();
  // Bytes per vertex: position, normal, colour and one pair of texture coordinates, 36 in all. The
  // offsets 12, 24 and 28 in the loop follow from this order.
  const int stride = 12 + 12 + 4 + 8;
  std::vector<uint8_t> out(static_cast<size_t>(kMeshCopies) * kCopyVertices * stride);
  std::vector<uint16_t> indexOut(static_cast<size_t>(kMeshCopies) * scene.indices.size());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    uint8_t* w = out.data();
    size_t k = 0;
    for (uint32_t i = 0; i < kMeshCopies; ++i) {
      // A quaternion holds the sine and cosine of half the rotation angle.
      const float half = 0.5f * scene.buffer.rotation[i];
      const Quaternion q(0.0f, 0.0f, std::sin(half), std::cos(half));
      Matrix4x4 turn, place;
      // Normals go through a matrix without scale and so keep their length; positions use the
      // second matrix, which includes the copy's size.
      turn.SetTR(scene.buffer.position[i], q);
      const float size = scene.values.sizes[i];
      place.SetTRS(scene.buffer.position[i], q, Vector3(size, size, size));
      const ColorRGBA32 c = scene.values.colors[i];
      for (int v = 0; v < kCopyVertices; ++v) {
        const Vector3 p = place.MultiplyPoint3(scene.positions[v]);
        const Vector3 n = turn.MultiplyVector3(scene.normals[v]);
        std::memcpy(w, &p, 12);
        std::memcpy(w + 12, &n, 12);
        // 256 is the full weight and leaves a channel as it is: 256 * 200 >> 8 is 200.
        const uint8_t tint[4] = {static_cast<uint8_t>((256u * c.r) >> 8), static_cast<uint8_t>((256u * c.g) >> 8),
                                 static_cast<uint8_t>((256u * c.b) >> 8), static_cast<uint8_t>((256u * c.a) >> 8)};
        std::memcpy(w + 24, tint, 4);
        std::memset(w + 28, 0, 8);
        w += stride;
      }
      // The last copy begins at vertex 999 * 24 = 23976 and ends at 23999, so 16-bit indices
      // suffice and the mask changes nothing at this count.
      const uint16_t base = static_cast<uint16_t>((i * kCopyVertices) & 0xFFFF);
      for (const uint16_t index : scene.indices) indexOut[k++] = static_cast<uint16_t>(index + base);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(indexOut.data());
  }
  const double ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e3 /
                    static_cast<double>(state.iterations());
  gFlatCopies.Add(ms, static_cast<int64_t>(state.iterations()));
  state.counters["ms"] = ms;
  state.counters["load_average"] = LoadAverage();
}

void BM_OursMeshCopies(benchmark::State& state) {
  CopyScene& scene = Copies();
  const auto start = std::chrono::steady_clock::now();
  uint32_t drawn = 0;
  // Normals are requested through the channel mask because the flat loop writes them too. The
  // result of the last call is reported as the number of copies.
  for (auto _ : state)
    drawn = DrawMeshParticles(&scene.source, 1, Matrix4x4::Identity(), scene.buffer, scene.values, &scene.channels,
                              1u << kChannelNormal);
  const double ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e3 /
                    static_cast<double>(state.iterations());
  state.counters["ratio"] = gFlatCopies.RatioOf(ms);
  state.counters["ms"] = ms;
  state.counters["copies"] = drawn;
  state.counters["load_average"] = LoadAverage();
}

// --- Emission with every common record on: 100 effects of about 1,000
// live particles, a cone, start lifetime, speed and size between two
// constants, colour and size over age, velocity over age from curves, a
// constant force and a speed limit; against a flat loop doing the same
// arithmetic with the same polynomial forms. Colour and size over age are
// evaluated when particles are drawn (bench/particle_render_values), so
// neither side pays for them here. ---
constexpr float kModularLifeLow = 0.8f;
// Lifetimes average one second, so the same rate again leads to about 1,000 live particles per
// effect.
constexpr float kModularLifeHigh = 1.2f;
constexpr float kModularSpeedLow = 1.5f;
constexpr float kModularSpeedHigh = 3.0f;
constexpr float kModularSizeLow = 0.5f;
constexpr float kModularSizeHigh = 1.0f;
// Lies inside the range of start speeds, so some particles are over the limit at birth and others
// are not; both branches of the limit get used.
constexpr float kModularLimit = 2.5f;
constexpr float kModularDampen = 0.5f;
const Vector3 kModularForce(0.0f, -9.81f, 0.0f);
// The flat loop's own streams for the lifetime and size draws.
constexpr int32_t kFlatLifetimeStream = 0x2545F491;
// Differs from the lifetime stream so that the two values drawn from one seed are not the same
// number.
constexpr int32_t kFlatSizeStream = 0x1B873593;

// Velocity over age: a rising, a falling and a bending curve.
void AgeCurve(ParticleCurve& c, float v0, float v1, float v2) {
  c.valueKind = kValueCurve;
  c.multiplier = 1.0f;
  c.maxCurve.ClearKeys();
  // Three keys with flat tangents make two cubic pieces meeting at 0.5, which fits the two
  // segments of the fast form.
  c.maxCurve.AddKey(FloatCurveKey{0.0f, v0, 0.0f, 0.0f});
  c.maxCurve.AddKey(FloatCurveKey{0.5f, v1, 0.0f, 0.0f});
  c.maxCurve.AddKey(FloatCurveKey{1.0f, v2, 0.0f, 0.0f});
  c.fastFormValid = c.RebuildFastForms();
}

// The minimum curve holds low and the maximum curve holds high, each as a single key. The flat
// loop blends the same ends as low * (1 - r) + high * r.
void TwoConstants(ParticleCurve& c, float low, float high) {
  c.valueKind = kValueTwoConstants;
  c.multiplier = 1.0f;
  c.minCurve.ClearKeys();
  c.minCurve.AddKey(FloatCurveKey{0.0f, low, 0.0f, 0.0f});
  c.maxCurve.ClearKeys();
  c.maxCurve.AddKey(FloatCurveKey{0.0f, high, 0.0f, 0.0f});
  c.fastFormValid = c.RebuildFastForms();
}

// The curves both sides evaluate.
struct ModularCurves {
  ParticleCurve x, y, z;
  ModularCurves() {
    AgeCurve(x, 0.0f, 1.0f, 0.5f);
    AgeCurve(y, 2.0f, 0.0f, -1.0f);
    AgeCurve(z, -0.5f, 0.5f, 0.0f);
  }
};
// The language constructs a local static once even when several jobs arrive together; after that
// the curves are just read.
const ModularCurves& Curves() {
  static const ModularCurves curves;
  return curves;
}

// The animated stream keeps velocity over age apart from the particle's own velocity. It is
// computed anew in each step, so the curve values do not pile up.
struct FlatModularEffect {
  std::vector<Vector3> position, velocity, animated;
  std::vector<float> lifetime, startLifetime, size;
  std::vector<uint32_t> seed;
  XorShiftRandom random;
  float fraction = 0.0f;

  // Works like FlatEffect::Kill. A stream added to this type needs both a copy and a pop here, or
  // the indices stop matching.
  void Kill(size_t i) {
    const size_t last = position.size() - 1;
    position[i] = position[last];
    velocity[i] = velocity[last];
    animated[i] = animated[last];
    lifetime[i] = lifetime[last];
    startLifetime[i] = startLifetime[last];
    size[i] = size[last];
    seed[i] = seed[last];
    position.pop_back();
    velocity.pop_back();
    animated.pop_back();
    lifetime.pop_back();
    startLifetime.pop_back();
    size.pop_back();
    seed.pop_back();
  }

  // Velocity over age, the force and the speed limit over [first, end).
  void Modules(size_t first, size_t end, float dt) {
    const ModularCurves& c = Curves();
    for (size_t i = first; i < end; ++i) animated[i] = Vector3::Zero();
    for (size_t i = first; i < end; ++i) {
      const float a = (startLifetime[i] - lifetime[i]) / startLifetime[i];
      // Remaining lifetime counts down, so the age is the part already used up, held within 0 to 1
      // for the curves.
      const float t = a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
      animated[i] += Vector3(c.x.maxFastForm.Evaluate(t), c.y.maxFastForm.Evaluate(t), c.z.maxFastForm.Evaluate(t));
    }
    const Vector3 kick = kModularForce * dt;
    for (size_t i = first; i < end; ++i) velocity[i] += kick;
    for (size_t i = first; i < end; ++i) {
      // The limit applies to the total motion, the particle's own velocity plus the animated part.
      const Vector3 v = velocity[i] + animated[i];
      const float speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
      // Slower particles, and a NaN speed, are left alone. Passing this test also means that speed
      // is not zero in the division below.
      if (!(speed > kModularLimit)) continue;
      // Moves the speed part of the way to the limit: 3.5 becomes 3.5 * 0.5 + 2.5 * 0.5 = 3. This
      // does not scale with dt, so a short step dampens as much as a long one.
      const float pulled = speed * (1.0f - kModularDampen) + kModularLimit * kModularDampen;
      // Subtracting the animated part again makes velocity plus animated equal the limited total
      // when the position is integrated.
      velocity[i] = v * (pulled / speed) - animated[i];
    }
  }

  void Step(float dt) {
    // The modules run before ageing, so the curves see each particle's age at the start of the
    // step.
    Modules(0, position.size(), dt);
    for (size_t i = 0; i < lifetime.size();) {
      lifetime[i] -= dt;
      if (lifetime[i] < 0.0f) {
        Kill(i);
      } else {
        ++i;
      }
    }
    for (size_t i = 0; i < position.size(); ++i) position[i] += dt * (velocity[i] + animated[i]);
    const float share = dt * kRate;
    // Needs a dt above zero, as there is no guard here; the callers pass the fixed frame time.
    const float spacing = 1.0f / share;
    const float acc = share + fraction;
    const uint32_t count = static_cast<uint32_t>(acc);
    fraction = acc - static_cast<float>(count);
    const float radius = 1.5f, angleOfCone = 25.0f / 360.0f * kTwoPi;
    const float sa = std::sin(angleOfCone), ca = std::cos(angleOfCone);
    for (uint32_t k = 0; k < count; ++k) {
      // One seed provides lifetime, speed and size through different streams, without drawing
      // further words from the generator.
      const uint32_t s = random.Next();
      const float rl = ParticleRandomValue(s, kFlatLifetimeStream);
      const float rs = ParticleRandomValue(s, kStartSpeedStream);
      const float rz = ParticleRandomValue(s, kFlatSizeStream);
      // A blend between the two ends: rl = 0.25 gives 0.8 * 0.75 + 1.2 * 0.25 = 0.9 s.
      const float life = kModularLifeLow * (1.0f - rl) + kModularLifeHigh * rl;
      const float speed = kModularSpeedLow * (1.0f - rs) + kModularSpeedHigh * rs;
      const float angle = (1.0f - Unit(random)) * kTwoPi;
      const float q = std::sqrt(1.0f - Unit(random));
      const float qx = std::cos(angle) * q, qy = std::sin(angle) * q;
      Vector3 d(qx * sa, qy * sa, ca);
      // The z part is the cosine of 25 degrees, about 0.906, so the length cannot be zero.
      d = d / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      const float lived = dt * std::clamp((fraction + static_cast<float>(k)) * spacing, 0.0f, 1.0f);
      position.push_back(Vector3(qx * radius, qy * radius, 0.0f));
      velocity.push_back(d * speed);
      animated.push_back(Vector3::Zero());
      // Both lifetimes start at the full value, so the modules see age 0. The time already lived
      // comes off the remaining lifetime afterwards.
      lifetime.push_back(life);
      startLifetime.push_back(life);
      size.push_back(kModularSizeLow * (1.0f - rz) + kModularSizeHigh * rz);
      seed.push_back(s);
      // The new particle's share of the step, as the effect's spawn runs it.
      const size_t i = position.size() - 1;
      // The particle has to be in the streams first, because Modules works on an index range; this
      // one covers just the newcomer. The shortest lifetime of 0.8 s exceeds a frame, so no death
      // check follows.
      Modules(i, i + 1, lived);
      lifetime[i] -= lived;
      position[i] += lived * (velocity[i] + animated[i]);
    }
  }
};

std::vector<FlatModularEffect>& FlatModularEffects() {
  static std::vector<FlatModularEffect> effects = [] {
    std::vector<FlatModularEffect> made(kEffects);
    for (int e = 0; e < kEffects; ++e) {
      made[static_cast<size_t>(e)].random.Seed(static_cast<uint32_t>(e + 1));
      for (int f = 0; f < kWarmFrames; ++f) made[static_cast<size_t>(e)].Step(kFrame);
    }
    return made;
  }();
  return effects;
}

int32_t FlatModularJob(void* data) {
  static_cast<FlatModularEffect*>(data)->Step(kFrame);
  return 0;
}

// Follows the same pattern as FlatFrame: one job per effect, then a wait for the whole group.
void FlatModularFrame() {
  std::vector<FlatModularEffect>& effects = FlatModularEffects();
  JobQueue* queue = GetJobQueue();
  const int32_t group = queue->BeginGroup(kEffects);
  for (FlatModularEffect& effect : effects) (void)queue->Submit(group, &FlatModularJob, &effect);
  queue->WaitForGroup(group);
}

// Our 100 effects with every common record on; the plain effects of the
// pair above (if made) leave the live list, so that a frame steps only these.
void EnsureModularEffects() {
  static bool made = false;
  if (made) return;
  made = true;
  // The effects are collected first, because deactivating one takes it off the live list and would
  // shift the entries under a loop over that list.
  std::vector<ParticleEffectComponent*> plain;
  for (int32_t i = 0; i < GetLiveEffectCount(); ++i) plain.push_back(GetLiveEffect(i));
  for (ParticleEffectComponent* effect : plain) effect->GetEntity()->Deactivate(0);
  EnsureContentObjectModel();
  TransformComponent::InitializeClass();
  // A physics world that is already installed is kept along with its gravity. That has no effect
  // on these particles, whose gravity modifier is 0.
  if (GetManagerByIndex(kManagerSlotPhysics) == nullptr) {
    auto* world = ProduceObjectOfClass<PhysicsWorld>();
    world->Reset();
    world->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, world);
  }
  SetParticleFrameClock(ParticleFrameClock{&FrameDelta, &FixedDelta, &Now});
  for (int e = 0; e < kEffects; ++e) {
    auto* entity = ProduceObjectOfClass<EntityObject>();
    auto attach = [entity](int32_t classId) {
      auto* component = static_cast<ComponentBase*>(ProduceObject(ProduceObjectRequest{classId, 0}));
      component->Reset();
      entity->AttachComponent(component);
      return component;
    };
    attach(TransformComponent::kClassId);
    auto* effect = static_cast<ParticleEffectComponent*>(attach(ParticleEffectComponent::kClassId));
    entity->Activate();
    effect->shape.enabled = true;
    effect->shape.kind = kShapeCone;
    effect->shape.radius = 1.5f;
    effect->shape.angle = 25.0f;
    effect->settings.randomSeed = e + 1;
    effect->startValues.Seed(static_cast<uint32_t>(e + 1));
    effect->emission.rate.SetFactor(kRate);
    TwoConstants(effect->startValues.startLifetime, kModularLifeLow, kModularLifeHigh);
    TwoConstants(effect->startValues.startSpeed, kModularSpeedLow, kModularSpeedHigh);
    TwoConstants(effect->startValues.startSize, kModularSizeLow, kModularSizeHigh);
    // The downward pull comes from the force record instead, just as the flat loop applies
    // kModularForce.
    effect->startValues.gravityModifier = 0.0f;
    effect->startValues.maxParticles = 5000;
    effect->lifetimeColor.enabled = true;
    effect->lifetimeSize.enabled = true;
    effect->lifetimeVelocity.enabled = true;
    // Taken from the curves the flat loop evaluates, so both sides use the same polynomials.
    effect->lifetimeVelocity.x = Curves().x;
    effect->lifetimeVelocity.y = Curves().y;
    effect->lifetimeVelocity.z = Curves().z;
    effect->lifetimeForce.enabled = true;
    effect->lifetimeForce.x.SetFactor(kModularForce.x);
    effect->lifetimeForce.y.SetFactor(kModularForce.y);
    effect->lifetimeForce.z.SetFactor(kModularForce.z);
    effect->speedLimit.enabled = true;
    effect->speedLimit.limit.SetFactor(kModularLimit);
    effect->speedLimit.dampen = kModularDampen;
    effect->Play(false);
  }
  // Brings the population to its steady size before any timing, for the longest lifetimes too.
  for (int f = 0; f < kWarmFrames; ++f) {
    ParticleUpdatePass();
    ParticleEndPass();
  }
}

bench::PeerFigures gFlatModularWorkers;
bench::PeerFigures gFlatModularInline;

void BM_FlatLoopAllModulesWorkers(benchmark::State& state) {
  UseQueue(true);
  Run(state, FlatModularFrame, &gFlatModularWorkers, nullptr);
  ReportParticles(state, false, FlatModularEffects());
}
void BM_OursAllModulesWorkers(benchmark::State& state) {
  UseQueue(true);
  // The modular effects are built after the queue is chosen and before Run, so neither the setup
  // nor the warm-up is timed.
  EnsureModularEffects();
  Run(state, OurFrame, nullptr, &gFlatModularWorkers);
  ReportParticles(state, true, FlatModularEffects());
}
void BM_FlatLoopAllModulesOneThread(benchmark::State& state) {
  UseQueue(false);
  Run(state, FlatModularFrame, &gFlatModularInline, nullptr);
  ReportParticles(state, false, FlatModularEffects());
}
void BM_OursAllModulesOneThread(benchmark::State& state) {
  UseQueue(false);
  EnsureModularEffects();
  Run(state, OurFrame, nullptr, &gFlatModularInline);
  ReportParticles(state, true, FlatModularEffects());
}

// Real time is measured because work done on the queue's workers would not show in the calling
// thread's CPU time. The flat loop is registered before its counterpart, since the ratio needs its
// figures.
BENCHMARK(BM_FlatLoopMeshCopies)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursMeshCopies)->Unit(benchmark::kMillisecond)->UseRealTime();
// The argument is the shape kind, read back through state.range(0); both benchmarks must register
// the same kinds for the ratios to have a partner.
BENCHMARK(BM_FlatLoopSpawnShape)->Arg(kShapeCone)->Arg(kShapeSphere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursSpawnShape)->Arg(kShapeCone)->Arg(kShapeSphere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimulateStepped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimulateClosedForm)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each peer before ours: the rounds alternate them.
BENCHMARK(BM_FlatLoopWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlatLoopOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlatLoopAllModulesWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursAllModulesWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlatLoopAllModulesOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursAllModulesOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
