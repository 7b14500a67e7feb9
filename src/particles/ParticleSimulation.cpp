/*
 * Advances one particle effect by a frame. PrepareEffect first refreshes the transform, gravity,
 * optional streams and request queue, mostly in the effect's runtime state, which StepEffect and
 * its callees then read. RunSubSteps spends the pending time in equal steps: each advances the
 * clock, updates and moves the living particles, and then does the time-based emission, so
 * newcomers are not stepped twice. EmitParticles grows the buffer, and SpawnParticles gives each
 * newcomer its own partial first step through the same StepModules. A closed-form run only records
 * and ages batches in its steps and rebuilds the particles afterwards. Leftover time below one
 * step stays pending for the next frame.
 */
#include "particles/ParticleSimulation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "particles/ParticleBounds.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/ParticleRandom.h"
#include "particles/ParticleSimulate.h"
#include "particles/ParticleSubEffects.h"
#include "particles/ParticleUpdateDriver.h"
#include "particles/render/ParticleQuads.h"
#include "particles/render/ParticleRenderComponent.h"
#include "physics/PhysicsWorld.h"

namespace orrery {

namespace {

// Null when the effect has no entity or the entity has no transform. The lookup is by exact class,
// which is what makes the static cast valid.
TransformComponent* EffectTransform(const ParticleEffectComponent& effect) {
  EntityObject* entity = effect.GetEntity();
  if (entity == nullptr) return nullptr;
  return static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
}

// The sub-step length of a frame of `scaled` seconds: the fixed delta, or
// the frame cut into equal steps no longer than the maximum.
float SubStepLength(float scaled, bool fixedStep) {
  if (fixedStep) return ParticleFixedDelta();
  if (scaled > kMaxSubStep) {
    // Rounding the count up keeps every piece within the maximum: 1.2 s gives ceil(2.4) = 3 steps
    // of 0.4 s, with no remainder.
    const float n = std::ceil(scaled / kMaxSubStep);
    return scaled / n;
  }
  return scaled;
}

void ReportSubStepCap(ParticleEffectComponent& effect) {
  if (effect.state.subStepCapReported) return;
  // The flag lives in the effect's state and is set before reporting, so an effect that hits the
  // cap every frame warns once.
  effect.state.subStepCapReported = true;
  ReportErrorString(FormatString(kEffectSubStepsCappedText, effect.GetName(), kMaxSubStepsPerFrame), 0, __FILE__,
                    __LINE__, kReportWarning, effect.GetInstanceId());
}

}  // namespace

bool SpaceConversionMatrix(Matrix4x4& out, bool flagA, bool flagB, const Matrix4x4& matrix) {
  if (flagA == flagB) {
    out = Matrix4x4::Identity();
    return false;
  }
  if (flagA) {
    out = matrix;
  } else if (!InvertMatrix4x4Affine(matrix, out)) {
    // A matrix without an inverse falls back to the identity, but the result is still true: the
    // return value tells that the spaces differ, not that the inversion worked.
    out = Matrix4x4::Identity();
  }
  return true;
}

bool SpaceConversionMatrices(Matrix4x4& out, Matrix4x4& outInverse, bool flagA, bool flagB,
                             const Matrix4x4& matrix) {
  if (flagA == flagB) {
    out = Matrix4x4::Identity();
    outInverse = Matrix4x4::Identity();
    return false;
  }
  // The inverse is computed once and serves as one of the two outputs; the flags only decide which
  // output gets it.
  Matrix4x4 inverse;
  if (!InvertMatrix4x4Affine(matrix, inverse)) inverse = Matrix4x4::Identity();
  out = flagA ? matrix : inverse;
  outInverse = flagA ? inverse : matrix;
  return true;
}

void PrepareEffect(ParticleEffectComponent& effect, float dt, bool fromSimulate) {
  EffectRuntimeState& state = effect.state;
  CaptureRendererStretch(effect);
  if (TransformComponent* transform = EffectTransform(effect)) {
    // The old position must be read before the next line overwrites the matrix, because the
    // emitter's velocity is the difference of the two.
    const Vector3 oldPosition = state.localToWorld.GetPosition();
    transform->GetLocalToWorldMatrixNoScale(state.localToWorld);
    if (!InvertMatrix4x4Affine(state.localToWorld, state.worldToLocal)) state.worldToLocal = Matrix4x4::Identity();
    state.emitterScale = transform->GetLocalScale();
    // The check keeps the division away from a zero delta; when paused or without a real delta the
    // previous velocity stays. A move of 0.1 units in 0.02 s gives 5 units per second. Local space
    // uses zero, as its particles are not spawned along the emitter's path.
    if (state.playing && dt > kFrameDeltaEpsilon) {
      const Vector3 position = state.localToWorld.GetPosition();
      state.emitterVelocity = effect.settings.localSpace ? Vector3::Zero() : (position - oldPosition) / dt;
    }
  }
  const PhysicsWorld* world = GetPhysicsWorld();
  state.worldGravity = world != nullptr ? world->GetGravity() : Vector3::Zero();
  // Merged before the estimate below, which counts the particles in the main buffer.
  effect.MergePendingParticles();
  // Mesh copies turn about each particle's rotation axis: the stream exists
  // before this frame's particles are emitted, so the shape sets their axes.
  if (const ParticleRenderComponent* renderer = FindParticleRenderer(effect))
    if (renderer->renderMode == kRenderMeshInstance) EnableRotationAxesInHierarchy(effect);
  if (effect.lifetimeSpin.enabled || effect.speedSpin.enabled) {
    // Both buffers get the stream, since pending particles are later merged into the main one.
    // AgeAndMove turns particles only when the stream exists.
    if (!effect.particles.hasAngularVelocity) (void)effect.particles.EnableAngularVelocity();
    if (!effect.pendingParticles.hasAngularVelocity) (void)effect.pendingParticles.EnableAngularVelocity();
  }
  if (effect.subEffects.enabled) {
    // One carry stream per birth sub-effect.
    const int32_t births = effect.subEffects.CountBirth(&effect);
    // The stream count is only raised here, so a buffer that already has more keeps them.
    if (effect.particles.customCount < births) (void)effect.particles.SetCustomCount(births);
    if (effect.pendingParticles.customCount < births) (void)effect.pendingParticles.SetCustomCount(births);
  }
  const int32_t copies = BuildSubEffectCopies(effect);
  if (state.inFramePass && copies > 0) {
    // The queue has room for each estimated particle times each copy, multiplied in 64 bits so it
    // cannot overflow. With 3 copies and an estimate of 200 it holds 600 records; with 10 copies
    // the 2000 are cut to 1024.
    const int64_t wanted = static_cast<int64_t>(copies) * EstimateEmission(effect, dt, fromSimulate);
    const int32_t capacity = static_cast<int32_t>(std::min<int64_t>(wanted, kMaxSpawnRequests));
    // The previous queue is released and its count and capacity cleared first, so when nothing is
    // wanted or the allocation fails the state describes an empty queue and no stale pointer.
    FreeUnlabeled(state.spawnRequests);
    state.spawnRequests = nullptr;
    state.spawnRequestCount = 0;
    state.spawnRequestCapacity = 0;
    if (capacity > 0) {
      state.spawnRequests = static_cast<ParticleSpawnRequest*>(LabeledAlloc(
          sizeof(ParticleSpawnRequest) * static_cast<size_t>(capacity), kLabelParticles, __FILE__, __LINE__));
      if (state.spawnRequests != nullptr) state.spawnRequestCapacity = capacity;
    }
  }
  if (effect.collision.enabled) CollectCollisionPlanes(effect.collision, effect.settings, state);
  if (effect.forceZones.enabled) CollectForceZones(state);
}

void StepEffect(ParticleEffectComponent& effect, ParticleBuffer& buffer, float dt, bool fixedStep,
                int32_t collisionBudget, bool closedForm, int32_t maxSteps) {
  EffectRuntimeState& state = effect.state;
  const EffectPlaybackSettings& settings = effect.settings;
  state.collisionBudget = collisionBudget;
  // A negative playback speed counts as zero, so the effect stands still instead of running
  // backwards.
  const float scaled = std::max(settings.playbackSpeed, 0.0f) * dt;
  const float step = SubStepLength(scaled, fixedStep);
  // Written as a negated comparison so that a NaN step is rejected as well.
  if (!(step >= kMinimumStep)) return;
  if (state.playing) {
    state.pendingTime += scaled;
    // Emission that does not count by time is counted once for the whole frame, ahead of the
    // sub-steps and while state.time still holds the frame's start. RunSubSteps skips it for that
    // reason.
    if (!effect.emission.CountsByTime()) {
      float end = state.time + state.pendingTime;
      // A looping clock wraps: with a 5 s cycle, 4.8 s plus 0.4 s pending ends at 0.2 s. Otherwise
      // the end stops at 5 s.
      end = settings.loop ? std::fmod(end, settings.cycleLength) : std::min(end, settings.cycleLength);
      if (effect.emission.enabled) {
        const EmissionCount count = effect.emission.CountEmission(state.emissionCarry, state.emitterVelocity,
                                                                  state.time, end, scaled, settings.cycleLength);
        EmitParticles(effect, buffer, state.time, end, scaled, count.spread, count.total, 0);
      }
    }
    RunSubSteps(effect, buffer, 0, step, closedForm, maxSteps);
    if (closedForm) RebuildFromBatches(effect, buffer, step);
  }
  // Also reached while the effect is not playing, so a paused effect still gets its bounds from
  // the moved transform.
  ComputeBounds(effect, buffer, state);
}

void RunSubSteps(ParticleEffectComponent& effect, ParticleBuffer& buffer, uint32_t first, float step,
                 bool closedForm, int32_t maxSteps) {
  EffectRuntimeState& state = effect.state;
  const EffectPlaybackSettings& settings = effect.settings;
  if (state.delayLeft > 0.0f) {
    // The delay eats pending time first and only the surplus is simulated: 0.3 s of delay against
    // 0.5 s pending leaves 0.2 s to run, while 0.5 s against 0.2 s leaves 0.3 s of delay and
    // nothing pending.
    const float d = state.delayLeft - state.pendingTime;
    state.delayLeft = std::max(d, 0.0f);
    state.pendingTime = std::max(-d, 0.0f);
  }
  if (state.pendingTime < step) return;
  state.longestStep = std::max(state.longestStep, step);
  const float whole = state.pendingTime / step;
  // The negated test also catches NaN and infinity, and it must come before the conversion to an
  // integer below, which is undefined for values out of range.
  if (!(whole <= static_cast<float>(maxSteps))) {
    // Keep the sub-steps the cap allows and drop the rest of the frame.
    state.pendingTime = step * static_cast<float>(maxSteps);
    ReportSubStepCap(effect);
  }
  // How many sub-steps still follow the current one: 0.5 s pending in steps of 0.125 s counts 3,
  // 2, 1, 0. SpawnParticles uses it to set a newcomer back along the emitter's path.
  int32_t left = static_cast<int32_t>(state.pendingTime / step) - 1;
  int32_t runs = 0;
  do {
    // Kept because AdvanceCycleTime moves state.time, and the emission count needs both ends of
    // the interval.
    const float before = state.time;
    // The sub-step that reaches the end of a cycle that does not loop still
    // emits what falls into it (a burst just before the end, the rate's last
    // share); the emission stops after it.
    const bool emits = !state.emissionHalted;
    AdvanceCycleTime(state, settings, step);
    const bool cycleEnds = !settings.loop && settings.cycleLength <= state.time;
    if (cycleEnds) {
      state.stopped = true;
      state.emissionHalted = true;
    }
    if (closedForm) {
      // Existing batches age before this step's batch is recorded, just as living particles age
      // before new ones are emitted.
      for (EmissionBatch& batch : state.batches) batch.age += step;
    } else {
      // The order matters: the modules settle the velocities that AgeAndMove integrates, and the
      // sub-effects and collision then see the moved positions. The count is read again after
      // AgeAndMove, which may have removed particles.
      StepModules(effect, buffer, first, buffer.Count(), step);
      AgeAndMove(effect, buffer, first, step);
      if (effect.subEffects.enabled) TriggerBirthSubEffects(settings, state, buffer, first, buffer.Count(), step);
      if (effect.collision.enabled) effect.collision.Step(settings, state, buffer, first, step);
    }
    if (effect.emission.CountsByTime() && emits) {
      EmissionCount count;
      if (effect.emission.enabled) {
        count = effect.emission.CountEmission(state.emissionCarry, state.emitterVelocity, before, state.time, step,
                                              settings.cycleLength);
        // The shares of the cycle's steps add up to rate x cycle only to
        // float rounding: a carry that misses a whole particle by that
        // much at the end of the cycle is the cycle's last particle (no
        // later step would count it).
        if (cycleEnds && state.emissionCarry.fraction >= 1.0f - kCycleEndCarryEpsilon &&
            count.total < UINT32_MAX) {
          // A carry of 0.99995 passes the threshold of 0.9999 and becomes one more particle. It
          // joins the spread as well as the total, so it is placed like a rate particle; the
          // UINT32_MAX test keeps the counters from wrapping.
          count.spread += 1;
          count.total += 1;
          state.emissionCarry.fraction = 0.0f;
        }
      }
      if (closedForm)
        RecordBatch(effect, state.time, step, count.spread, count.total);
      else
        EmitParticles(effect, buffer, before, state.time, step, count.spread, count.total, left);
    }
    state.pendingTime -= step;
    // Pending particles join the buffer between sub-steps, so the next one already updates them.
    effect.MergePendingParticles();
    // Fresh bounds are needed mid-frame only when force zones are on and another sub-step follows;
    // StepEffect computes the final ones.
    if (!closedForm && state.pendingTime >= step && effect.forceZones.enabled) ComputeBounds(effect, buffer, state);
    left -= 1;
    ++runs;
  } while (state.pendingTime >= step && runs < maxSteps);
  // Rounding can leave one more step in a capped frame: it is dropped too.
  if (state.pendingTime >= step) state.pendingTime = 0.0f;
}

// Works on a range so that RunSubSteps can pass the whole buffer with a full step and
// SpawnParticles a single particle with the fraction it has lived.
void StepModules(ParticleEffectComponent& effect, ParticleBuffer& buffer, uint32_t first, uint32_t end, float step) {
  effect.startValues.Step(effect.settings, effect.state, buffer, first, end, step);
  if (effect.lifetimeSpin.enabled) effect.lifetimeSpin.Step(buffer, first, end);
  if (effect.lifetimeVelocity.enabled) effect.lifetimeVelocity.Step(effect.settings, effect.state, buffer, first, end);
  if (effect.lifetimeForce.enabled)
    effect.lifetimeForce.Step(effect.settings, effect.state, buffer, first, end, step);
  if (effect.forceZones.enabled) effect.forceZones.Step(effect.settings, effect.state, buffer, first, end, step);
  if (effect.speedLimit.enabled) effect.speedLimit.Step(effect.settings, effect.state, buffer, first, end);
  if (effect.speedSpin.enabled) effect.speedSpin.Step(buffer, first, end);
}

void AgeAndMove(ParticleEffectComponent& effect, ParticleBuffer& buffer, uint32_t first, float step) {
  uint32_t count = buffer.Count();
  float* lifetime = buffer.lifetime.Data();
  for (uint32_t i = first; i < count;) {
    lifetime[i] -= step;
    if (lifetime[i] < 0.0f) {
      // The index does not advance after a kill: the shrunken count ends the loop, or the slot
      // holds another particle that has not been aged yet. A lifetime of exactly 0 survives this
      // step.
      KillParticle(effect.settings, effect.state, buffer, i, count);
    } else {
      ++i;
    }
  }
  (void)buffer.Resize(count);
  // A Vector3 is three packed floats, so the three streams (separate
  // arrays) are walked as float arrays, component by component with the
  // same arithmetic (velocity plus animated velocity, times the step,
  // added), four floats at a time and the rest one by one.
  static_assert(sizeof(Vector3) == 3 * sizeof(float));
  // The stream pointers are fetched after the Resize, so they belong to the buffer's final size.
  float* __restrict position = reinterpret_cast<float*>(buffer.position.Data());
  const float* __restrict velocity = reinterpret_cast<const float*>(buffer.velocity.Data());
  const float* __restrict animated = reinterpret_cast<const float*>(buffer.animatedVelocity.Data());
  const size_t componentEnd = 3 * static_cast<size_t>(count);
  size_t j = 3 * static_cast<size_t>(first);
#if defined(__SSE2__)
  const __m128 steps = _mm_set1_ps(step);
  // Unaligned loads are needed because the start, 3 x first, is rarely a multiple of four. For
  // particles 2 to 4 the floats 6 to 14 are walked: two groups of four, then float 14 by the
  // scalar loop.
  for (; j + 4 <= componentEnd; j += 4) {
    const __m128 moved = _mm_mul_ps(steps, _mm_add_ps(_mm_loadu_ps(velocity + j), _mm_loadu_ps(animated + j)));
    _mm_storeu_ps(position + j, _mm_add_ps(_mm_loadu_ps(position + j), moved));
  }
#endif
  for (; j < componentEnd; ++j) position[j] += step * (velocity[j] + animated[j]);
  if (buffer.hasAngularVelocity) {
    float* __restrict rotation = buffer.rotation.Data();
    const float* __restrict angular = buffer.angularVelocity.Data();
    for (uint32_t i = first; i < count; ++i) rotation[i] += step * angular[i];
  }
}

void EmitParticles(ParticleEffectComponent& effect, ParticleBuffer& buffer, float before, float after, float step,
                   uint32_t spread, uint32_t total, int32_t stepsLeft) {
  (void)before;
  if (total == 0) return;
  const uint32_t count = buffer.Count();
  // Summed in 64 bits so that a huge total cannot wrap around below the limit.
  const uint64_t wanted = static_cast<uint64_t>(count) + total;
  const uint32_t newCount = static_cast<uint32_t>(std::min<uint64_t>(effect.startValues.ParticleLimit(), wanted));
  // Also leaves a buffer that already exceeds the limit as it is; nothing is cut here. With a
  // limit of 1000 and 990 alive, a total of 25 spawns 10.
  if (newCount <= count) return;
  if (!buffer.Resize(newCount)) return;
  const Matrix4x4 spawnMatrix = effect.settings.localSpace ? Matrix4x4::Identity() : effect.state.localToWorld;
  SpawnParticles(effect, effect.state.emissionCarry, effect.state.emitterVelocity, spawnMatrix, buffer, count, step,
                 after, spread, stepsLeft);
}

void SpawnParticles(ParticleEffectComponent& effect, const EmissionCarry& carry, const Vector3& emitterVelocity,
                    const Matrix4x4& spawnMatrix, ParticleBuffer& buffer, uint32_t first, float step, float after,
                    uint32_t spread, int32_t stepsLeft) {
  const EffectPlaybackSettings& settings = effect.settings;
  StartValuesModule& startValues = effect.startValues;
  // Must run before the loop below, which reads the seeds and scales the velocities already in the
  // buffer by the start speed.
  startValues.SpawnNew(settings, buffer, spawnMatrix, first, after);
  if (effect.shape.enabled) effect.shape.Spawn(effect.state, buffer, spawnMatrix, first);
  uint32_t count = buffer.Count();
  const float u = after / settings.cycleLength;
  const Vector3 inherited = emitterVelocity * startValues.inheritVelocity;
  for (uint32_t i = first; i < count; ++i) {
    const float r = ParticleRandomValue(buffer.randomSeed[i], kStartSpeedStream);
    buffer.velocity[i] = buffer.velocity[i] * startValues.startSpeed.Evaluate(u, r) + inherited;
  }
  uint32_t k = 0;
  // k advances for killed particles too, while i does not, so each newcomer keeps its own share of
  // the step whatever happens to those before it.
  for (uint32_t i = first; i < count; ++k) {
    // The part of the step the particle has already lived. With a carry fraction of 0.25 and a
    // spacing of 0.4 the first three get 0.1, 0.5 and 0.9, or 0.002, 0.01 and 0.018 s of a 0.02 s
    // step. Particles past the spread are born at the end of the step, with 0.
    const float frac = k < spread ? std::clamp((carry.fraction + static_cast<float>(k)) * carry.spacing, 0.0f, 1.0f)
                                  : 0.0f;
    const float lived = step * frac;
    StepModules(effect, buffer, i, i + 1, lived);
    // The spawn matrix holds the emitter's place at the end of the frame, so the particle is moved
    // back to where the emitter was at its birth. At 10 units per second, a 0.02 s step, frac 0.5
    // and 2 steps left, that is 0.5 units.
    buffer.position[i] -= emitterVelocity * (step * (frac + static_cast<float>(stepsLeft)));
    buffer.lifetime[i] -= lived;
    if (buffer.lifetime[i] < 0.0f) {
      KillParticle(settings, effect.state, buffer, i, count);
      continue;
    }
    // Uses the velocities after StepModules, the same order as a full step.
    buffer.position[i] += lived * (buffer.velocity[i] + buffer.animatedVelocity[i]);
    if (buffer.hasAngularVelocity) buffer.rotation[i] += lived * buffer.angularVelocity[i];
    if (effect.subEffects.enabled) TriggerBirthSubEffects(settings, effect.state, buffer, i, i + 1, lived);
    ++i;
  }
  (void)buffer.Resize(count);
}

int32_t EstimateEmission(const ParticleEffectComponent& effect, float dt, bool fixedStep) {
  const EffectPlaybackSettings& settings = effect.settings;
  const EffectRuntimeState& state = effect.state;
  // The frame's time as the step will see it: the playback speed is taken,
  // so that the estimate stays an upper bound for fast effects too.
  const float scaled = std::max(settings.playbackSpeed, 0.0f) * dt;
  uint64_t sum = 0;
  const float step = SubStepLength(scaled, fixedStep);
  if (state.playing && effect.emission.enabled && step >= kMinimumStep) {
    // Counting changes the carry, so the estimate works on a copy and the real step later starts
    // from the untouched one.
    EmissionCarry carry = state.emissionCarry;
    const float pending = state.pendingTime + scaled;
    if (!effect.emission.CountsByTime()) {
      float end = state.time + pending;
      end = settings.loop ? std::fmod(end, settings.cycleLength) : std::min(end, settings.cycleLength);
      sum += effect.emission.CountEmission(carry, state.emitterVelocity, state.time, end, scaled,
                                           settings.cycleLength).total;
    } else {
      // Compared as a float before the conversion, so a ratio too large for an integer, or a NaN,
      // takes the cap instead.
      const float whole = std::floor(pending / step);
      const int32_t steps = whole < static_cast<float>(kMaxSubStepsPerFrame) ? static_cast<int32_t>(whole)
                                                                              : kMaxSubStepsPerFrame;
      float time = state.time;
      for (int32_t s = 0; s < steps; ++s) {
        const float before = time;
        // Replays the clock step by step, because each count depends on the interval's place in
        // the cycle and on the carry left by the one before.
        time += step;
        if (settings.loop) {
          if (time > settings.cycleLength) time -= settings.cycleLength;
        } else {
          time = std::min(time, settings.cycleLength);
        }
        sum += effect.emission.CountEmission(carry, state.emitterVelocity, before, time, step, settings.cycleLength)
                   .total;
      }
    }
  }
  sum = std::min<uint64_t>(sum, effect.startValues.ParticleLimit());
  // Added in 64 bits and then clamped to the int32 range. With 100 alive and 40 counted the
  // estimate is 145; the particle limit bounds only the newly counted ones.
  const uint64_t estimate = static_cast<uint64_t>(effect.particles.Count()) + sum + kEmissionEstimateSlack;
  return static_cast<int32_t>(std::min<uint64_t>(estimate, INT32_MAX));
}

}  // namespace orrery
