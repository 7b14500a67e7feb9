// The incremental simulation of one particle effect over one frame: the
// main-thread preparation, the sub-steps the frame's time is cut into, the
// module updates, ageing, killing and integration of each sub-step, and the
// emission and start values of new particles.
//
// PrepareEffect runs on the main thread; StepEffect and everything it calls
// run in the effect's own job of the frame pass and touch only that effect.
#pragma once

#include <cstdint>

#include "core/math/Matrix4x4.h"
#include "core/math/Vector3.h"

namespace orrery {

class ParticleBuffer;
class ParticleEffectComponent;
struct EmissionCarry;

// A sub-step is never longer: a longer frame is cut into equal sub-steps.
inline constexpr float kMaxSubStep = 0.5f;
// A carry this close to a whole particle when a cycle that does not loop
// ends counts as that particle.
inline constexpr float kCycleEndCarryEpsilon = 1e-4f;
// A step below this simulates nothing (not even the bounds).
inline constexpr float kMinimumStep = 1e-6f;
// A frame delta below this is no frame for the particle passes.
inline constexpr float kFrameDeltaEpsilon = 1e-6f;
// The most sub-steps one frame runs; the time beyond them is dropped (a
// playback speed of 1e30 would otherwise loop for ever), reported once per
// effect.
inline constexpr int32_t kMaxSubStepsPerFrame = 32;
// The per-particle stream constant of the start speed.
inline constexpr int32_t kStartSpeedStream = -1767223837;
// EstimateEmission's allowance on top of the counted particles.
inline constexpr int32_t kEmissionEstimateSlack = 5;
// The spawn-request queue of one frame holds at most this many records.
inline constexpr int32_t kMaxSpawnRequests = 1024;

// Main thread, once per frame before the step: the emitter's transform and
// velocity, the world gravity, the pending particles merged, the optional
// streams the enabled modules need, and the frame's request queue.
void PrepareEffect(ParticleEffectComponent& effect, float dt, bool fromSimulate);
// The frame's time (dt x playback speed) in sub-steps, then the bounds.
// With fixedStep each sub-step is the frame time manager's fixed delta. A
// closed-form run records emission batches instead of particles and
// rebuilds the particles from them at the end (ParticleSimulate.h). At
// most maxSteps sub-steps run; the time beyond them is dropped.
void StepEffect(ParticleEffectComponent& effect, ParticleBuffer& buffer, float dt, bool fixedStep,
                int32_t collisionBudget, bool closedForm = false, int32_t maxSteps = kMaxSubStepsPerFrame);
// The start delay, then whole sub-steps of `step` while the pending time
// holds one; the rest stays pending.
void RunSubSteps(ParticleEffectComponent& effect, ParticleBuffer& buffer, uint32_t first, float step,
                 bool closedForm = false, int32_t maxSteps = kMaxSubStepsPerFrame);
// The module updates of [first, end), in their fixed order.
void StepModules(ParticleEffectComponent& effect, ParticleBuffer& buffer, uint32_t first, uint32_t end, float step);
// Ageing (killing what falls below 0), integration and rotation from first.
void AgeAndMove(ParticleEffectComponent& effect, ParticleBuffer& buffer, uint32_t first, float step);
// Grows the buffer by `total` new particles (never past the particle limit)
// and spawns them; `spread` of them are rate particles spread over the step.
void EmitParticles(ParticleEffectComponent& effect, ParticleBuffer& buffer, float before, float after, float step,
                   uint32_t spread, uint32_t total, int32_t stepsLeft);
// Start values, start speed and the partial first step of [first, count).
void SpawnParticles(ParticleEffectComponent& effect, const EmissionCarry& carry, const Vector3& emitterVelocity,
                    const Matrix4x4& spawnMatrix, ParticleBuffer& buffer, uint32_t first, float step, float after,
                    uint32_t spread, int32_t stepsLeft);
// An upper estimate of the particles present after a frame of dt (the
// particle count, what the frame's sub-steps count, and a small slack).
int32_t EstimateEmission(const ParticleEffectComponent& effect, float dt, bool fixedStep);

// The identity (false) when both flags agree; otherwise the matrix when
// flagA is set and its inverse when not (true).
bool SpaceConversionMatrix(Matrix4x4& out, bool flagA, bool flagB, const Matrix4x4& matrix);
bool SpaceConversionMatrices(Matrix4x4& out, Matrix4x4& outInverse, bool flagA, bool flagB, const Matrix4x4& matrix);

}  // namespace orrery
