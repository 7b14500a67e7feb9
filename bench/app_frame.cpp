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
// Counters: frames/s, per_frame, per_entity (time per entity per frame)
// and, for the frame and the direct loop, x_plain: time per frame over the
// plain loop's (the plain loop runs first; 0 when it did not run).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "BenchPlayer.h"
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

// The peer's time per frame, for the ratio of the others.
double gPlainNanosecondsPerFrame = 0.0;

struct PlainEntity {
  Quaternion rotation;
  Vector3 position;
  Motion motion;
};

// The peer: the same math on plain structs, the frame delta read once.
void BM_PlainLoop(benchmark::State& state) {
  std::vector<PlainEntity> entities(kEntityCount);
  for (int32_t i = 0; i < kEntityCount; ++i) {
    entities[i].position = Vector3(static_cast<float>(i % 100), 0.0f, static_cast<float>(i / 100));
    entities[i].motion = MotionOf(i);
  }
  const float delta = 0.001f;
  bench::FrameClock clock;
  for (auto _ : state) {
    for (PlainEntity& entity : entities) {
      entity.position = entity.position + entity.motion.velocity * delta;
      entity.rotation = Turned(entity.rotation, entity.motion.spin);
    }
    benchmark::DoNotOptimize(entities.data());
    benchmark::ClobberMemory();
  }
  gPlainNanosecondsPerFrame = clock.NanosecondsPerFrame(state.iterations());
  bench::ReportFrames(state, kEntityCount, "per_entity", gPlainNanosecondsPerFrame);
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
                      "x_plain", gPlainNanosecondsPerFrame);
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
  bench::ReportFrames(state, kEntityCount, "per_entity", nanoseconds, "x_plain", gPlainNanosecondsPerFrame);
}
BENCHMARK(BM_FrameTick)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The frame with every behaviour switched off: what a frame costs besides
// the entities.
void BM_FrameTickWithoutBehaviours(benchmark::State& state) {
  if (EnsurePlayer(state)) bench::MeasureFrameTicksWithout(state, gPlayer.behaviours);
}
BENCHMARK(BM_FrameTickWithoutBehaviours)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace orrery

int main(int argc, char** argv) { return orrery::bench::RunFrameBenchmarks(argc, argv, &orrery::StopPlayer); }
