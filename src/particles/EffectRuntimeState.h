// EffectRuntimeState: what a particle effect knows while it plays and never
// stores: the play state bytes, the cycle clock, the frame's transforms, the
// bounds, the per-frame sub-effect data and the closed-form history; with
// the small operations that sit beside the playback settings (the cycle
// clock and the kill of one particle).
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Vector3.h"
#include "core/memory/GrowableArray.h"
#include "particles/EffectPlaybackSettings.h"
#include "particles/EmissionCarry.h"

namespace orrery {

class ParticleBuffer;
struct SubEffectCopy;

// A request to emit particles into a sub-effect, queued by a worker and
// executed on the main thread.
struct ParticleSpawnRequest {
  float spacing;
  float offset;
  Vector3 position;
  Vector3 velocity;
  int32_t kind;  // 0 birth, 1 collision, 2 death
  int32_t slot;
  int32_t count;
  int32_t spreadCount;
  float stepLength;
  float emissionTime;
  float elapsed;
};

// One emission step of a closed-form run.
struct EmissionBatch {
  float emissionTime;
  float age;
  float offset;
  float spacingTime;
  uint32_t count;
  uint32_t spreadCount;
  uint32_t reserved;
};

// The scale of the emitter's transform before the first frame took it.
inline constexpr Vector3 kDefaultEmitterScale = Vector3(1.0f, 1.0f, 1.0f);

struct EffectRuntimeState {
  EffectRuntimeState();
  ~EffectRuntimeState();
  EffectRuntimeState(const EffectRuntimeState&) = delete;
  EffectRuntimeState& operator=(const EffectRuntimeState&) = delete;

  // Frees the sub-effect copies and the spawn-request queue; pointers
  // null, counts and capacity 0.
  void ReleaseSubEffectData();

  float pendingTime = 0.0f;
  float delayLeft = 0.0f;
  bool playing = false;
  bool stopped = true;
  bool emissionHalted = false;
  int32_t collisionBudget = 0;
  int32_t collisionCursor = 0;
  bool isSubEffect = false;
  bool inFramePass = false;
  bool closedFormCapable = true;
  bool closedFormBroken = false;
  bool parked = false;
  double parkedAt = 0.0;
  int32_t loopCount = 0;
  Matrix4x4 localToWorld = Matrix4x4::Identity();
  Matrix4x4 worldToLocal = Matrix4x4::Identity();
  Vector3 emitterVelocity = Vector3::Zero();
  Vector3 emitterScale = kDefaultEmitterScale;
  MinMaxBox bounds = MinMaxBox(Vector3::Zero(), Vector3::Zero());
  float largestSize = 0.0f;
  // The renderer's stretched mode and its two scales, taken on the main
  // thread (the frame's preparation, the renderer's changes) so that the
  // steps on the worker threads never walk the entity.
  bool stretchedRenderer = false;
  float stretchLength = 0.0f;
  float stretchSpeed = 0.0f;
  float time = 0.0f;
  SubEffectCopy* birthCopies = nullptr;
  int32_t birthCopyCount = 0;
  SubEffectCopy* collisionCopies = nullptr;
  int32_t collisionCopyCount = 0;
  SubEffectCopy* deathCopies = nullptr;
  int32_t deathCopyCount = 0;
  void* forceZoneList = nullptr;
  int32_t forceZoneCount = 0;
  void* collisionPlaneList = nullptr;
  int32_t collisionPlaneCount = 0;
  ParticleSpawnRequest* spawnRequests = nullptr;
  int32_t spawnRequestCount = 0;
  int32_t spawnRequestCapacity = 0;
  GrowableArray<EmissionBatch> batches;
  EmissionCarry emissionCarry;
  // The physics world's gravity, taken on the main thread when the effect
  // is prepared, so that a worker's step never reads the world.
  Vector3 worldGravity = Vector3::Zero();
  // The longest sub-step the effect has run: the settings bounds allow for
  // what steps of that length add to a particle's fall.
  float longestStep = 0.0f;
  // The frame's sub-steps were capped and the time beyond them dropped;
  // reported once per effect.
  bool subStepCapReported = false;
};

// time += step and every queued request's elapsed time with it; then with
// the loop switch a wrap (time > cycle: loop count + 1, time -= cycle, and
// a time still past the cycle taken into it with all its wraps counted),
// without it time stops at the cycle length. A time that is not a number
// or negative starts from 0.
void AdvanceCycleTime(EffectRuntimeState& state, const EffectPlaybackSettings& settings, float step);
// Adds whole cycles to the loop count, which stays at INT32_MAX once there.
void AddLoops(EffectRuntimeState& state, double wraps);

// Kills particle i of the first `count`: its death sub-effects fire
// (ParticleSubEffects.h), then the last of the `count` particles is copied over it and the
// count shrinks by one. The caller resizes the buffer to the count.
void KillParticle(const EffectPlaybackSettings& settings, EffectRuntimeState& state, ParticleBuffer& buffer,
                  uint32_t i, uint32_t& count);

}  // namespace orrery
