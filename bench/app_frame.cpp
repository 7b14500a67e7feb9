// One frame of the windowless player on the null graphics device with
// 10,000 entities, each with a transform and one native behaviour that
// turns and moves its transform a little every frame, against a plain loop
// doing the same math on 10,000 plain structs. Between the two, the same
// transforms stepped directly (no frame, no registry) shows what the
// transform setters cost on their own.
//
// The player is started the way its windowless start-up does it (services,
// object store, core runtime, the null device, the global managers, the
// hidden helper window, playing), without content files: the global
// managers are the default ones and the entities are made in code. The
// frame-rate limiter is off (no vertical sync, no target rate), so the
// frames measure work, not waiting. A windowless frame neither draws nor
// presents; of the device it only resets the frame statistics.
//
// Each behaviour reads the frame delta from the frame time manager, as
// behaviours do; the plain loop reads it once per frame.
//
// A second pair measures hierarchies: 100 hierarchies of 100 transforms
// (a root, 9 children, 10 grandchildren under each child), every transform's
// entity with a mesh renderer. Each frame every root moves and turns, and
// then every renderer's world matrix is read, the way cameras read them.
// The peer recomputes the same matrices from flat arrays (parents before
// children, a parent index per transform) with the same math functions.
//
// Counters: frames/s, per_frame, per_entity or per_transform (time per
// entity or transform per frame) and, for ours, x_plain: time per frame
// over the peer's median of all rounds (the rounds alternate peer and ours;
// 0 when the peer did not run), so the median of x_plain is the ratio of the
// two medians.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "BenchPlayer.h"
#include "PeerMedian.h"
#include "app/FrameTick.h"
#include "app/platform/PlatformFiles.h"
#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ProduceObject.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshRendererComponent.h"

namespace orrery {
namespace {

constexpr int32_t kEntityCount = 10000;

// What one entity does per frame: turn by its own small step and move by
// its velocity times the frame delta.
struct Motion {
  Quaternion spin;
  Vector3 velocity;
};

Motion MotionOf(int32_t index) {
  // A few degrees about an axis that differs from entity to entity.
  const float angle = 0.01f + 0.0001f * static_cast<float>(index % 100);
  const Vector3 axis = NormalizeVector3(Vector3(1.0f, static_cast<float>(index % 7), static_cast<float>(index % 3)));
  const float half = 0.5f * angle;
  const float s = std::sin(half);
  Motion motion;
  motion.spin = Quaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(half));
  motion.velocity = Vector3(0.1f * static_cast<float>(index % 5), 0.2f, -0.05f * static_cast<float>(index % 11));
  return motion;
}

// Inlined into both loops, so that the plain loop is compiled the way a
// hand-written loop would be (a call per entity would hide its speed).
[[gnu::always_inline]] inline Quaternion Turned(const Quaternion& rotation, const Quaternion& spin) {
  return NormalizeQuaternionSafe(MultiplyQuaternion(spin, rotation));
}

// ---------------------------------------------------------------------------
// The behaviour

// A class id the class list leaves free.
constexpr int32_t kSpinnerClassId = 209;

class SpinnerBehaviour : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(SpinnerBehaviour, BehaviourBase, 209)
 public:
  SpinnerBehaviour(AllocationLabel label, ObjectCreationMode mode) : BehaviourBase(label, mode), updateNode_(this) {}

  void TickFrame() override {
    const FrameTimeManager* time = GetFrameTimeManager();
    Step(time != nullptr ? time->GetFrame().delta : 0.0f);
  }
  void AttachToManager() override {
    transform_ = GetEntity() != nullptr ? static_cast<TransformComponent*>(GetEntity()->FindComponentExactClass(kTransformClassId)) : nullptr;
    GetUpdateRegistry()->Add(updateNode_, kBuiltInBehaviourOrderKey);
  }
  void DetachFromManager() override { BehaviourCallbackRegistry::Remove(updateNode_); }

  // The per-frame work on the transform, also called directly by the
  // direct loop.
  void Step(float delta) {
    if (transform_ == nullptr) return;
    transform_->SetLocalPositionAndRotation(transform_->GetLocalPosition() + motion.velocity * delta,
                                            Turned(transform_->GetLocalRotation(), motion.spin));
  }

  Motion motion;

 private:
  BehaviourCallbackNode updateNode_;
  TransformComponent* transform_ = nullptr;
};

void SpinnerBehaviour::RegisterClass() { RegisterConcreteClass<SpinnerBehaviour>(); }

// ---------------------------------------------------------------------------
// The player

struct Player {
  bool started = false;
  std::vector<EntityObject*> entities;
  std::vector<SpinnerBehaviour*> behaviours;
};

Player gPlayer;

// The benchmark's behaviour class, in a free slot of the class table.
void AddSpinnerClass() { GetClassInitTable().Add(kSpinnerClassId, &SpinnerBehaviour::RegisterClass, nullptr, nullptr, nullptr); }

bool StartPlayer() { return bench::StartWindowlessPlayer(GetExecutableFolder(), &AddSpinnerClass); }

// The entities, made the way code makes them at run time: the entity, its
// transform and its behaviour through the object model, then activation.
void MakeEntities() {
  gPlayer.entities.reserve(kEntityCount);
  gPlayer.behaviours.reserve(kEntityCount);
  for (int32_t i = 0; i < kEntityCount; ++i) {
    auto* entity = ProduceObjectOfClass<EntityObject>();
    auto* transform = ProduceObjectOfClass<TransformComponent>();
    transform->Reset();
    transform->SetLocalPositionNoNotify(Vector3(static_cast<float>(i % 100), 0.0f, static_cast<float>(i / 100)));
    entity->AttachComponent(transform);
    auto* behaviour = ProduceObjectOfClass<SpinnerBehaviour>();
    behaviour->Reset();
    behaviour->motion = MotionOf(i);
    entity->AttachComponent(behaviour);
    entity->Activate();
    gPlayer.entities.push_back(entity);
    gPlayer.behaviours.push_back(behaviour);
  }
}

// Started once, on first use; false (and the benchmark skipped) when the
// start-up failed.
bool EnsurePlayer(benchmark::State& state) {
  static const bool started = [] {
    if (!StartPlayer()) return false;
    MakeEntities();
    gPlayer.started = true;
    return GetUpdateRegistry()->CountNodes() == kEntityCount;
  }();
  if (!started) state.SkipWithError("the player did not start");
  return started;
}

void StopPlayer() {
  if (gPlayer.started) bench::StopWindowlessPlayer();
}

// ---------------------------------------------------------------------------
// Benchmarks

// The peer's time per frame, one figure per repetition, for the ratio of
// the others.
bench::PeerFigures gPlainFrames;
bench::PeerFigures gPlainHierarchyFrames;

struct PlainEntity {
  Quaternion rotation;
  Vector3 position;
  Motion motion;
};

// One frame of the peer. The motion is read before the pose is written:
// written first, GCC read the spin back with a 16-byte load that overlaps
// the position just stored, and the failed store forwarding made the loop
// four times slower in some builds.
[[gnu::noinline]] void StepPlainEntities(PlainEntity* entities, int32_t count, float delta) {
  for (int32_t i = 0; i < count; ++i) {
    PlainEntity& entity = entities[i];
    const Motion motion = entity.motion;
    const Quaternion rotation = Turned(entity.rotation, motion.spin);
    entity.position = entity.position + motion.velocity * delta;
    entity.rotation = rotation;
  }
}

// The peer: the same math on plain structs, the frame delta read once.
void BM_PlainLoop(benchmark::State& state) {
  std::vector<PlainEntity> entities(kEntityCount);
  for (int32_t i = 0; i < kEntityCount; ++i) {
    // The pose the transforms start from after their reset.
    entities[i].rotation = Quaternion::Identity();
    entities[i].position = Vector3(static_cast<float>(i % 100), 0.0f, static_cast<float>(i / 100));
    entities[i].motion = MotionOf(i);
  }
  const float delta = 0.001f;
  bench::FrameClock clock;
  for (auto _ : state) {
    StepPlainEntities(entities.data(), kEntityCount, delta);
    benchmark::DoNotOptimize(entities.data());
    benchmark::ClobberMemory();
  }
  const double nanoseconds = clock.NanosecondsPerFrame(state.iterations());
  gPlainFrames.Add(nanoseconds, static_cast<int64_t>(state.iterations()));
  bench::ReportFrames(state, kEntityCount, "per_entity", nanoseconds);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same transforms stepped directly in one loop: the transform setters
// without the frame and the registry.
void BM_DirectTransformLoop(benchmark::State& state) {
  if (!EnsurePlayer(state)) return;
  const float delta = 0.001f;
  bench::FrameClock clock;
  for (auto _ : state) {
    for (SpinnerBehaviour* behaviour : gPlayer.behaviours) behaviour->Step(delta);
    benchmark::ClobberMemory();
  }
  bench::ReportFrames(state, kEntityCount, "per_entity", clock.NanosecondsPerFrame(state.iterations()),
                      "x_plain", gPlainFrames);
}
BENCHMARK(BM_DirectTransformLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The player's frame: every per-frame step of the windowless player, the
// behaviours included.
void BM_FrameTick(benchmark::State& state) {
  if (!EnsurePlayer(state)) return;
  auto* first = static_cast<TransformComponent*>(gPlayer.entities.front()->FindComponentExactClass(kTransformClassId));
  const Quaternion before = first->GetLocalRotation();
  const double nanoseconds = bench::MeasureFrameTicks(state, [&] { return first->GetLocalRotation() != before; });
  if (nanoseconds < 0.0) return;
  bench::ReportFrames(state, kEntityCount, "per_entity", nanoseconds, "x_plain", gPlainFrames);
}
BENCHMARK(BM_FrameTick)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The frame with every behaviour switched off: what a frame costs besides
// the entities.
void BM_FrameTickWithoutBehaviours(benchmark::State& state) {
  if (EnsurePlayer(state)) bench::MeasureFrameTicksWithout(state, gPlayer.behaviours);
}
BENCHMARK(BM_FrameTickWithoutBehaviours)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---------------------------------------------------------------------------
// Hierarchies

constexpr int32_t kHierarchyCount = 100;
constexpr int32_t kChildrenPerRoot = 9;
constexpr int32_t kGrandchildrenPerChild = 10;
constexpr int32_t kTransformsPerHierarchy = 1 + kChildrenPerRoot * (1 + kGrandchildrenPerChild);
static_assert(kTransformsPerHierarchy == 100);
constexpr int32_t kHierarchyTransformCount = kHierarchyCount * kTransformsPerHierarchy;

// The local pose of a transform of the hierarchies, by its place: children
// spread around their parent, each turned a little; a few are scaled, so
// that the matrices are not all rigid.
struct LocalPose {
  Vector3 position;
  Quaternion rotation;
  Vector3 scale;
};

LocalPose PoseOf(int32_t indexInHierarchy) {
  const float f = static_cast<float>(indexInHierarchy);
  LocalPose pose;
  pose.position = Vector3(0.5f + 0.01f * f, 0.25f * static_cast<float>(indexInHierarchy % 3), -0.1f * f);
  pose.rotation = MotionOf(indexInHierarchy).spin;
  pose.scale = indexInHierarchy % 10 == 3 ? Vector3(1.5f, 1.5f, 1.5f) : Vector3::One();
  return pose;
}

// The parent of a transform within its hierarchy (-1 for the root): the
// root first, then each child followed by its grandchildren.
int32_t ParentIndexOf(int32_t indexInHierarchy) {
  if (indexInHierarchy == 0) return -1;
  const int32_t block = (indexInHierarchy - 1) / (1 + kGrandchildrenPerChild);
  const int32_t offset = (indexInHierarchy - 1) % (1 + kGrandchildrenPerChild);
  return offset == 0 ? 0 : 1 + block * (1 + kGrandchildrenPerChild);
}

// The roots' motion of one frame.
void MoveRoot(Vector3& position, Quaternion& rotation, int32_t hierarchy, float delta) {
  const Motion motion = MotionOf(hierarchy);
  position = position + motion.velocity * delta;
  rotation = Turned(rotation, motion.spin);
}

// The peer: flat arrays in hierarchy order, parents before children.
void BM_PlainHierarchyLoop(benchmark::State& state) {
  std::vector<Vector3> positions(kHierarchyTransformCount);
  std::vector<Quaternion> rotations(kHierarchyTransformCount);
  std::vector<Vector3> scales(kHierarchyTransformCount);
  std::vector<uint8_t> scaled(kHierarchyTransformCount);
  std::vector<int32_t> parents(kHierarchyTransformCount);
  std::vector<Matrix4x4> world(kHierarchyTransformCount);
  for (int32_t h = 0; h < kHierarchyCount; ++h) {
    for (int32_t i = 0; i < kTransformsPerHierarchy; ++i) {
      const int32_t index = h * kTransformsPerHierarchy + i;
      const LocalPose pose = PoseOf(i);
      positions[index] = pose.position;
      rotations[index] = pose.rotation;
      scales[index] = pose.scale;
      scaled[index] = ClassifyScale(pose.scale) != kScaleKindUnit ? 1 : 0;
      const int32_t parent = ParentIndexOf(i);
      parents[index] = parent < 0 ? -1 : h * kTransformsPerHierarchy + parent;
    }
  }
  const float delta = 0.001f;
  bench::FrameClock clock;
  for (auto _ : state) {
    for (int32_t h = 0; h < kHierarchyCount; ++h) {
      const int32_t root = h * kTransformsPerHierarchy;
      MoveRoot(positions[root], rotations[root], h, delta);
    }
    for (int32_t i = 0; i < kHierarchyTransformCount; ++i) {
      Matrix4x4 local;
      if (scaled[i] != 0) {
        local.SetTRS(positions[i], rotations[i], scales[i]);
      } else {
        local.SetTR(positions[i], rotations[i]);
      }
      if (parents[i] < 0) {
        world[i] = local;
      } else {
        MultiplyMatrix4x4Dispatched(world[parents[i]], local, world[i]);
      }
    }
    benchmark::DoNotOptimize(world.data());
    benchmark::ClobberMemory();
  }
  const double nanoseconds = clock.NanosecondsPerFrame(state.iterations());
  gPlainHierarchyFrames.Add(nanoseconds, static_cast<int64_t>(state.iterations()));
  bench::ReportFrames(state, kHierarchyTransformCount, "per_transform", nanoseconds);
}
BENCHMARK(BM_PlainHierarchyLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct Hierarchies {
  bool made = false;
  std::vector<TransformComponent*> roots;
  std::vector<RendererBase*> renderers;
};

Hierarchies gHierarchies;

// Made once, after the frame cases (their frames would otherwise carry
// these entities too): entities with a transform and a mesh renderer,
// active, parented the way code parents them at run time.
void MakeHierarchies() {
  gHierarchies.roots.reserve(kHierarchyCount);
  gHierarchies.renderers.reserve(kHierarchyTransformCount);
  std::vector<TransformComponent*> transforms(kTransformsPerHierarchy);
  for (int32_t h = 0; h < kHierarchyCount; ++h) {
    for (int32_t i = 0; i < kTransformsPerHierarchy; ++i) {
      auto* entity = ProduceObjectOfClass<EntityObject>();
      auto* transform = ProduceObjectOfClass<TransformComponent>();
      transform->Reset();
      entity->AttachComponent(transform);
      auto* renderer = ProduceObjectOfClass<MeshRendererComponent>();
      renderer->Reset();
      entity->AttachComponent(renderer);
      entity->Activate();
      const int32_t parent = ParentIndexOf(i);
      if (parent >= 0) transform->SetParent(transforms[static_cast<size_t>(parent)], 0);
      const LocalPose pose = PoseOf(i);
      transform->SetLocalTRS(pose.position, pose.rotation, pose.scale);
      transforms[static_cast<size_t>(i)] = transform;
      gHierarchies.renderers.push_back(renderer);
    }
    gHierarchies.roots.push_back(transforms[0]);
  }
  gHierarchies.made = true;
}

// Ours: the roots move through the transform setters (every renderer below
// hears of it), then every renderer's world matrix is read.
void BM_HierarchyRenderers(benchmark::State& state) {
  if (!EnsurePlayer(state)) return;
  if (!gHierarchies.made) MakeHierarchies();
  const float delta = 0.001f;
  Matrix4x4 matrix;
  float sum = 0.0f;
  bench::FrameClock clock;
  for (auto _ : state) {
    for (int32_t h = 0; h < kHierarchyCount; ++h) {
      TransformComponent* root = gHierarchies.roots[static_cast<size_t>(h)];
      Vector3 position = root->GetLocalPosition();
      Quaternion rotation = root->GetLocalRotation();
      MoveRoot(position, rotation, h, delta);
      root->SetLocalPositionAndRotation(position, rotation);
    }
    for (RendererBase* renderer : gHierarchies.renderers) {
      renderer->GetRenderMatrix(matrix);
      sum += matrix[12];
    }
    benchmark::DoNotOptimize(sum);
    benchmark::ClobberMemory();
  }
  bench::ReportFrames(state, kHierarchyTransformCount, "per_transform", clock.NanosecondsPerFrame(state.iterations()),
                      "x_plain", gPlainHierarchyFrames);
}
BENCHMARK(BM_HierarchyRenderers)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace orrery

int main(int argc, char** argv) { return orrery::bench::RunFrameBenchmarks(argc, argv, &orrery::StopPlayer); }
