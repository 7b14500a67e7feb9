// One frame of 100 older-family volume emitters of about 1,000 live
// particles each (500 per second living 2 s), each with an animation
// component using its colour keys, damping, a force and a random force:
//
//  - Ours: UpdateLegacyEmitters over the active emitter list.
//  - FlatLoop: a hand-written loop over arrays of the same 48-byte records
//    doing the same arithmetic and the same draws (emission count, new
//    particles in the ellipsoid, ageing with removal by moving the last
//    record in, the colour blend, damping, force, random force, motion,
//    growth, bounds, spin).
//
// Goal: at most 1.5x. Ours reports `ratio`, its time over the median of
// the peer's repetitions, `ms_per_frame` and the load average:
//   legacy_particles --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Sorted billboards: 16,250 particles of one emitter at shuffled depths,
// sorted by depth and written as quads into the null device's dynamic
// buffer (BM_SortedBillboards) against std::stable_sort of the same keys
// and a hand-written loop writing the same 36-byte vertices
// (BM_SortedBillboardsFlat). Goal: at most 1.5x.
//
// The collider: 1,000 particles falling onto a floor, one step
// (BM_ColliderStep) against the same rays cast with the world's ray cast
// directly and the same bounce (BM_ColliderRaysFlat). Goal: at most 1.2x.
// Both restore the particles before each step.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FramePairSupport.h"
#include "PeerMedian.h"
#include "content/ContentToolStartup.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "particles/ParticleRandom.h"
#include "particles/ParticleUpdateDriver.h"
#include "particles/legacy/LegacyParticleAnimation.h"
#include "particles/legacy/LegacyVolumeEmitter.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "particles/legacy/EmitterParticleCollider.h"
#include "particles/legacy/EmitterParticleRenderer.h"
#include "physics/PhysicsQueries.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimulationLayer.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery {
namespace {

// Each pair of benchmarks times an engine path and a hand-written peer over the same kind of data,
// and the peer's figures, kept in a global, are what the engine side's ratio is taken against.
// Scenes are built on first use and live until the process ends. The two emitter loops carry their
// particles from frame to frame, so both are warmed until births and deaths balance. The sort and
// collider bodies instead copy their starting particles back before each pass, because a pass
// changes its own input. The peers share constants and helpers with the engine side, so a changed
// setting has to reach both.
constexpr int kEmitters = 100;
constexpr float kRate = 500.0f;
constexpr float kEnergy = 2.0f;
constexpr float kFrame = 1.0f / 60.0f;
// 150 frames of 1/60 s are 2.5 s, longer than the 2 s a particle lives, so the first particles
// have died and the count has levelled off before timing starts.
constexpr int kWarmFrames = 150;
const Vector3 kForce(0.0f, -9.81f, 0.0f);
const Vector3 kRandomForce(1.0f, 0.5f, 1.0f);
constexpr float kDamping = 0.9f;
constexpr float kGrow = 0.2f;

using bench::LoadAverage;

// Given to the particle clock in place of real time, so each update advances by the same step as
// FlatFrame however long it takes to run.
float FrameDelta() { return kFrame; }

// --- The peer ---
struct FlatEmitter {
  std::vector<LegacyParticle> particles;
  // The fraction of a particle still owed from earlier frames. At 500 per second a frame is due
  // 8.33, so two frames emit 8 and the third about 9 as the thirds add up.
  float remainder = 0.0f;
  MinMaxBox bounds;
};

std::vector<FlatEmitter>& FlatEmitters() {
  static std::vector<FlatEmitter> emitters(kEmitters);
  return emitters;
}

// Separate streams for the emission count, the new particles and the random force. All flat
// emitters draw from them in turn, so the order of the emitters decides which numbers each one
// gets.
RandomGeneratorState gFlatRate, gFlatVolume, gFlatForce;

float Unit(RandomGeneratorState& s) { return RandomUnitOfWord(XorShiftNext(s)); }

// Blends four bytes in two multiplications by working on every other byte, with w from 0 to 255.
// The first line shifts its product back down; the second moves b down by 8 before multiplying, so
// the product lands in place. The masks drop what spills between bytes. For a top byte of 10 in a
// and 180 in b with w = 128, 170 * 128 / 256 = 85 is added, giving 95.
uint32_t Blend(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t rb = ((a & 0x00FF00FFu) + ((((b & 0x00FF00FFu) - (a & 0x00FF00FFu)) * w) >> 8)) & 0x00FF00FFu;
  const uint32_t ga = ((a & 0xFF00FF00u) + (((b >> 8) & 0x00FF00FFu) - ((a & 0xFF00FF00u) >> 8)) * w) & 0xFF00FF00u;
  return rb | ga;
}

void FlatStep(FlatEmitter& e, float dt) {
  // The most particles one emitter may hold: 2 * 500 + 1 = 1,001.
  const uint32_t reserved = static_cast<uint32_t>(kEnergy * kRate + 1.0f);
  const float r0 = Unit(gFlatRate);
  // Both ends of the range are kRate, so the result stays at 500 apart from rounding; the draw and
  // the blend are there for their cost.
  const float rate = std::fmin((1.0f - r0) * kRate + r0 * kRate, static_cast<float>(reserved));
  const float a = rate * dt + e.remainder;
  uint32_t n = static_cast<uint32_t>(a);
  e.remainder = a - static_cast<float>(n);
  if (e.particles.capacity() < reserved) e.particles.reserve(reserved);
  // Limits births to the room left. The size cannot exceed reserved, so the subtraction does not
  // wrap and push_back does not reallocate. The remainder is already taken, so births cut here are
  // not made up later.
  n = std::min<uint32_t>(n, reserved - static_cast<uint32_t>(e.particles.size()));
  for (uint32_t i = 0; i < n; ++i) {
    LegacyParticle p{};
    float r = Unit(gFlatVolume);
    p.startEnergy = (1.0f - r) * kEnergy + r * kEnergy;
    // The ageing loop below also runs over particles born in this step and takes dt off them.
    // Adding dt here leaves a new one with its full starting energy plus the slack.
    p.energy = p.startEnergy + dt + kNewParticleEnergySlack;
    // These two results are dropped; the calls keep the number of draws per new particle and
    // advance the stream for the position that follows.
    Unit(gFlatVolume);
    Unit(gFlatVolume);
    p.position = RandomInEllipsoidShell(gFlatVolume, Vector3::One(), 0.0f);
    // The zero factors here and below leave a new particle at rest, while the draws and the
    // arithmetic are still carried out.
    p.velocity = RandomInsideUnitSphere(gFlatVolume) * 0.0f;
    r = Unit(gFlatVolume);
    p.angularVelocity = 0.0f * r;
    const Vector3 c = NormalizeVector3Safe(p.position);
    p.velocity += c * 0.0f;
    p.color = ColorRGBA32::White();
    r = Unit(gFlatVolume);
    p.size = (1.0f - r) * 0.1f + r * 0.1f;
    e.bounds.Encapsulate(p.position);
    e.particles.push_back(p);
  }
  static const uint32_t keys[5] = {0x0AFFFFFFu, 0xB4FFFFFFu, 0xFFFFFFFFu, 0xB4FFFFFFu, 0x0AFFFFFFu};
  const Vector3 f = kForce * dt, rf = kRandomForce * dt;
  // Damping and growth are given per second, so the power turns them into factors for one step.
  // Sixty steps of 0.9^(1/60) multiply the velocity by 0.9 in total, and two seconds of growth by
  // 1.2 take a size of 0.1 to 0.144.
  const float d = std::pow(kDamping, dt), g = std::pow(1.0f + kGrow, dt);
  // Emptied so the box is rebuilt from the survivors at their moved positions; otherwise it would
  // keep covering places that particles have left.
  e.bounds.InitEmpty();
  size_t i = 0;
  while (i < e.particles.size()) {
    LegacyParticle& p = e.particles[i];
    p.energy -= dt;
    if (!(p.energy > 0.0f)) {
      // The last record fills the gap, and i stays where it is so that the moved record is aged in
      // this step too. This makes removal constant in time but does not keep the order. If p is
      // itself the last, it is copied onto itself and popped.
      p = e.particles.back();
      e.particles.pop_back();
      continue;
    }
    // Energy counts down, so the keys are walked from the last to the first. With 1.25 left of 2,
    // t = 2.5, which gives j = 2 and w = 128, halfway between keys 2 and 3.
    float t = 4.0f * p.energy / p.startEnergy;
    // Keeps j at 3 or below so that keys[j + 1] stays inside the table. New particles need this,
    // since the slack can put t at 4 or more. The negated test also catches a NaN.
    if (!(t < 4.0f - kColorKeyEpsilon)) t = 4.0f - kColorKeyEpsilon;
    const int j = static_cast<int>(t);
    const uint32_t w = static_cast<uint32_t>((t - static_cast<float>(j)) * 255.0f + 0.5f);
    const uint32_t word = Blend(keys[j], keys[j + 1], w);
    p.color = ColorRGBA32(static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
                          static_cast<uint8_t>(word >> 24));
    // Damping applies to the old velocity only, before this step's force is added. The position
    // below then moves by the new velocity, so changing this order changes the paths.
    p.velocity = p.velocity * d + f;
    p.velocity += RandomInsideBox(gFlatForce, rf);
    p.position += p.velocity * dt;
    p.size *= g;
    e.bounds.Encapsulate(p.position);
    p.rotation += p.angularVelocity * dt;
    ++i;
  }
}

void FlatFrame() {
  for (FlatEmitter& e : FlatEmitters()) FlatStep(e, kFrame);
}

// --- Ours ---
void EnsureEmitters() {
  static bool made = false;
  if (made) return;
  made = true;
  EnsureContentObjectModel();
  TransformComponent::InitializeClass();
  SetParticleFrameClock(ParticleFrameClock{&FrameDelta, &FrameDelta, nullptr});
  for (int i = 0; i < kEmitters; ++i) {
    auto* entity = ProduceObjectOfClass<EntityObject>();
    // Produces a component, resets it and only then attaches it. The callers cast the result
    // without a check, so the class id must match the type they cast to.
    auto attach = [entity](int32_t classId) {
      auto* c = static_cast<ComponentBase*>(ProduceObject(ProduceObjectRequest{classId, 0}));
      c->Reset();
      entity->AttachComponent(c);
      return c;
    };
    attach(kTransformClassId);
    auto* e = static_cast<LegacyVolumeEmitterComponent*>(attach(LegacyVolumeEmitterComponent::kClassId));
    auto* a = static_cast<LegacyParticleAnimationComponent*>(attach(LegacyParticleAnimationComponent::kClassId));
    // Equal ends make the emission rate and lifetime the constants that FlatStep uses.
    e->minEmission = e->maxEmission = kRate;
    e->minEnergy = e->maxEnergy = kEnergy;
    e->useWorldSpace = false;
    a->force = kForce;
    a->randomForce = kRandomForce;
    a->damping = kDamping;
    a->sizeGrow = kGrow;
    // Activated last, when the components are attached and their fields set.
    entity->Activate();
  }
  for (int i = 0; i < kWarmFrames; ++i) UpdateLegacyEmitters();
}

// Seeds the streams once, before the warm frames. Later repetitions go on from the state the
// earlier ones left, as the engine's emitters do.
void EnsureFlat() {
  static bool made = false;
  if (made) return;
  made = true;
  SeedRandomGeneratorState(gFlatRate, 5);
  SeedRandomGeneratorState(gFlatVolume, 3);
  SeedRandomGeneratorState(gFlatForce, 2);
  for (FlatEmitter& e : FlatEmitters()) e.bounds.InitEmpty();
  for (int i = 0; i < kWarmFrames; ++i) FlatFrame();
}

bench::PeerFigures gFlat;

// Callers set exactly one of the two pointers: a peer passes the figures to be filled, the engine
// side those its ratio is taken from.
template <class Body>
void Run(benchmark::State& state, Body body, bench::PeerFigures* peer, bench::PeerFigures* ratioOf) {
  bench::RunTimedPasses(state, body, peer, ratioOf, "ms_per_frame");
}

void BM_FlatLoop(benchmark::State& state) {
  EnsureFlat();
  Run(state, FlatFrame, &gFlat, nullptr);
  // Counted after the timing and reported by both sides, so a difference in load shows up. About
  // 100 * 1,000 particles are expected.
  size_t total = 0;
  for (const FlatEmitter& e : FlatEmitters()) total += e.particles.size();
  state.counters["particles"] = static_cast<double>(total);
}

void BM_Ours(benchmark::State& state) {
  EnsureEmitters();
  Run(state, UpdateLegacyEmitters, nullptr, &gFlat);
  state.counters["emitters"] = ActiveEmitterCount();
  size_t total = 0;
  IntrusiveListNode& head = ActiveEmitterList().Head();
  // The list is circular and its head holds no emitter, so the walk ends on coming back to the
  // head.
  for (IntrusiveListNode* node = head.next; node != &head; node = node->next)
    total += static_cast<size_t>(static_cast<EmitterBase::ListNode*>(node)->owner->GetParticleCount());
  state.counters["particles"] = static_cast<double>(total);
}

BENCHMARK(BM_FlatLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Sorted billboards ---
constexpr uint32_t kSortedParticles = 16250;

// The shuffled array stays untouched, and both sides sort in particles. The flat buffers are sized
// in advance so that the peer's own arrays need no growth while timed.
struct SortScene {
  std::vector<LegacyParticle> shuffled;
  LegacyParticleArray particles{kLegacyAllocationLabel};
  EmitterQuadSetup setup;
  VertexBatchLayout layout;
  PassChannelSet channels;
  std::vector<EmitterQuadVertex> flatOut;
  std::vector<std::pair<float, uint32_t>> flatKeys;
  std::vector<LegacyParticle> flatSorted;
};

SortScene& Sorted() {
  static SortScene* scene = [] {
    auto* s = new SortScene;
    if (GetRenderDevice() == nullptr) SetRenderDevice(CreateNullRenderDevice());
    uint32_t state = 99;
    for (uint32_t i = 0; i < kSortedParticles; ++i) {
      // A fixed seed and arithmetic that wraps at 32 bits give the same particles on each run.
      state = state * 1664525u + 1013904223u;
      LegacyParticle p{};
      // Depth takes 512 values from -1 to -52.1, so about 32 particles share each one and the sort
      // meets many ties.
      p.position = Vector3(static_cast<float>(state % 200) * 0.05f - 5.0f, static_cast<float>((state >> 8) % 100) * 0.05f,
                           -static_cast<float>((state >> 16) % 512) * 0.1f - 1.0f);
      p.size = 0.2f;
      p.energy = p.startEnergy = 1.0f;
      p.color = ColorRGBA32(200, 100, 50, 128);
      s->shuffled.push_back(p);
    }
    s->particles.Reserve(kSortedParticles);
    s->particles.Resize(kSortedParticles);
    s->setup.mode = kEmitterSortedBillboard;
    SetEmitterSizeLimit(false, 0.35f, 0.3f, 0.25f, s->setup);
    s->layout.Bind(kChannelPosition, kBatchSlotPosition);
    s->layout.Bind(kChannelColor, kBatchSlotColor);
    s->channels.flags = 0;
    // The channel set points into the same scene, which is on the heap and does not move.
    s->channels.drawContext = &s->layout;
    s->flatOut.resize(4 * kSortedParticles);
    s->flatKeys.resize(kSortedParticles);
    s->flatSorted.resize(kSortedParticles);
    return s;
  }();
  return *scene;
}

void SortedOurs() {
  SortScene& s = Sorted();
  // Without this copy, every pass after the first would sort input already in order.
  std::memcpy(s.particles.begin(), s.shuffled.data(), kSortedParticles * sizeof(LegacyParticle));
  SortParticlesByDepth(s.setup.toCamera, s.particles);
  benchmark::DoNotOptimize(DrawEmitterQuads(s.setup, s.particles.begin(), kSortedParticles, &s.channels, nullptr));
}

void SortedFlat() {
  SortScene& s = Sorted();
  std::memcpy(s.particles.begin(), s.shuffled.data(), kSortedParticles * sizeof(LegacyParticle));
  const float* m = s.setup.toCamera.m;
  for (uint32_t i = 0; i < kSortedParticles; ++i) {
    const Vector3& p = s.particles[i].position;
    // View-space z without the translation, which would add the same amount to each key and so
    // cannot change the order.
    s.flatKeys[i] = {m[2] * p.x + m[6] * p.y + m[10] * p.z, i};
  }
  std::stable_sort(s.flatKeys.begin(), s.flatKeys.end(),
                   [](const std::pair<float, uint32_t>& a, const std::pair<float, uint32_t>& b) { return a.first < b.first; });
  // Gathered into a second array first, since writing in place would overwrite records that later
  // keys still refer to.
  for (uint32_t i = 0; i < kSortedParticles; ++i) s.flatSorted[i] = s.particles[s.flatKeys[i].second];
  for (uint32_t i = 0; i < kSortedParticles; ++i) s.particles[i] = s.flatSorted[i];
  const float a = s.setup.sizeOffset, b = s.setup.sizeDepthScale;
  EmitterQuadVertex* v = s.flatOut.data();
  for (uint32_t i = 0; i < kSortedParticles; ++i, v += 4) {
    const LegacyParticle& p = s.particles[i];
    const Vector3 q = s.setup.toCamera.MultiplyPoint3(p.position);
    // The size limit is linear in view depth. The smaller of size and limit is used, and a
    // negative result becomes zero, so a quad can collapse to a point but not turn inside out.
    const float limit = q.z * b + a;
    const float size = p.size < limit ? p.size : limit;
    const float h = (size > 0.0f ? size : 0.0f) * 0.5f;
    const Vector3 c[4] = {Vector3(q.x - h, q.y + h, q.z), Vector3(q.x + h, q.y + h, q.z), Vector3(q.x + h, q.y - h, q.z),
                          Vector3(q.x - h, q.y - h, q.z)};
    const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int k = 0; k < 4; ++k) {
      v[k].position = c[k];
      v[k].normal = Vector3(0, 0, 1);
      v[k].color[0] = p.color.r;
      v[k].color[1] = p.color.g;
      v[k].color[2] = p.color.b;
      v[k].color[3] = p.color.a;
      v[k].u = uv[k][0];
      v[k].v = uv[k][1];
    }
  }
  benchmark::DoNotOptimize(s.flatOut.data());
}

bench::PeerFigures gSortedFlat;

void BM_SortedBillboardsFlat(benchmark::State& state) {
  Run(state, SortedFlat, &gSortedFlat, nullptr);
}
void BM_SortedBillboards(benchmark::State& state) {
  Run(state, SortedOurs, nullptr, &gSortedFlat);
}

// --- The collider ---
constexpr uint32_t kColliderParticles = 1000;
constexpr float kColliderStep = 1.0f / 60.0f;

struct ColliderScene {
  std::vector<LegacyParticle> start;
  LegacyParticleArray particles{kLegacyAllocationLabel};
  LegacyEmitterInfo info;
  EmitterParticleCollider* collider = nullptr;
  std::vector<LegacyParticle> flat;
};

ColliderScene& Collider() {
  static ColliderScene* scene = [] {
    auto* s = new ColliderScene;
    EnsureContentObjectModel();
    if (GetPhysicsSdk() == nullptr) PhysicsWorld::ClassInit();
    SimShapeDesc shape;
    shape.kind = SimShapeKind::kBox;
    // Centred at y = -1 with a half height of 1, the box has its top face at y = 0. It reaches 50
    // units each way, well past the particles.
    shape.halfExtents = Vector3(50, 1, 50);
    SimActorDesc actor;
    actor.globalPose.position = Vector3(0, -1, 0);
    actor.shapes.push_back(shape);
    GetMainScene()->CreateActor(actor);
    auto* entity = ProduceObjectOfClass<EntityObject>();
    auto* transform = ProduceObjectOfClass<TransformComponent>();
    transform->Reset();
    entity->AttachComponent(transform);
    s->collider = ProduceObjectOfClass<EmitterParticleCollider>();
    s->collider->Reset();
    entity->AttachComponent(s->collider);
    entity->Activate();
    // Spread over 20 x 20 units, 0 to 0.2 above the floor, falling at 1 to
    // 9 units a second: about half cross the floor in one step.
    uint32_t state = 7;
    for (uint32_t i = 0; i < kColliderParticles; ++i) {
      state = state * 1664525u + 1013904223u;
      LegacyParticle p{};
      p.velocity = Vector3(0.5f, -1.0f - static_cast<float>((state >> 20) % 9), 0.0f);
      // One step of motion is added because a particle is stored where it is after moving, and the
      // ray starts one step behind it. From height 0.1 at 7 units a second it ends at about
      // -0.017, below the floor.
      p.position = Vector3(static_cast<float>(state % 400) * 0.05f - 10.0f,
                           static_cast<float>((state >> 9) % 100) * 0.002f, static_cast<float>((state >> 12) % 400) * 0.05f - 10.0f) +
                   p.velocity * kColliderStep;
      p.size = 0.1f;
      p.energy = p.startEnergy = 1.0f;
      s->start.push_back(p);
    }
    s->particles.Reserve(kColliderParticles);
    s->particles.Resize(kColliderParticles);
    s->flat.resize(kColliderParticles);
    s->info.useWorldSpace = 1;
    return s;
  }();
  return *scene;
}

void ColliderOurs() {
  ColliderScene& s = Collider();
  std::memcpy(s.particles.begin(), s.start.data(), kColliderParticles * sizeof(LegacyParticle));
  // Puts the count back to 1,000 whatever the previous update left.
  s.particles.Resize(kColliderParticles);
  s.collider->Update(s.particles, s.info, kColliderStep);
  benchmark::DoNotOptimize(s.particles.begin());
}

void ColliderFlat() {
  ColliderScene& s = Collider();
  std::memcpy(s.flat.data(), s.start.data(), kColliderParticles * sizeof(LegacyParticle));
  for (LegacyParticle& p : s.flat) {
    const Vector3 step = p.velocity * kColliderStep;
    const float distance = Magnitude(step);
    PhysicsQueryHit hit;
    // The ray covers the path of this step plus half the particle's size, so the edge can touch
    // before the centre does. The starting fall speed is at least 1, so distance is not zero. On a
    // miss the particle stays as it is.
    if (!RaycastClosest(p.position - step, step / distance, distance + p.size * 0.5f, 0xFFFFFFFFu, hit)) continue;
    const Vector3 vb = p.velocity * kColliderDefaultBounce;
    // Only the part along the normal is altered here; motion along the surface keeps just the
    // bounce factor.
    p.velocity = vb + hit.normal * (kColliderReflectionFactor * Dot(hit.normal, vb));
    p.position = hit.point + hit.normal * (p.size * kColliderSurfaceOffset);
  }
  benchmark::DoNotOptimize(s.flat.data());
}

bench::PeerFigures gColliderFlat;

void BM_ColliderRaysFlat(benchmark::State& state) {
  Run(state, ColliderFlat, &gColliderFlat, nullptr);
}
void BM_ColliderStep(benchmark::State& state) {
  Run(state, ColliderOurs, nullptr, &gColliderFlat);
}

BENCHMARK(BM_SortedBillboardsFlat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortedBillboards)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColliderRaysFlat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColliderStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
