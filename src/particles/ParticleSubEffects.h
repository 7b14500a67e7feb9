// Sub-effect spawning: an effect's particle events (birth, collision,
// death) make the effects its sub-effect record names emit at the
// particle's world position, moving along its direction.
//
// Each frame PrepareEffect copies what the events need from the
// sub-effects (their emission counters, and for births their lifetime,
// delay and active span); the step counts an event on the copy and either
// queues a request (inside the frame pass: the effect may be stepped on a
// worker, and the sub-effect belongs to another job) or, in a synchronous
// simulation on the main thread, executes it at once into the sub-effect's
// pending particles. Queued requests are executed on the main thread when
// the frame's results are applied.
//
// Executions are never nested: a request executed at once that fires
// further events (the births of the sub-effect's new particles) appends
// them to one work list the outermost execution drains, and a drain runs
// at most kMaxSpawnExecutionsPerDrain requests, so a cycle of sub-effects
// stops.
#pragma once

#include <cstdint>

#include "core/math/Vector3.h"
#include "particles/EffectRuntimeState.h"
#include "particles/modules/EmissionRateModule.h"

namespace orrery {

class ParticleBuffer;
class ParticleEffectComponent;

// Death events count their particles over [0, this) of a cycle of length 1
// (burst times at 0 included) and spread them over this step.
inline constexpr float kDeathEventWindow = kEmissionCountingEpsilon;
inline constexpr float kDeathEventStep = 1e-4f;
// A looping birth sub-effect emits for as long as the particle lives.
inline constexpr float kEndlessActiveSpan = 1e8f;
// A velocity shorter than this spawns along the forward axis.
inline constexpr float kEventDirectionThreshold = 1e-6f;
// The spawn rotation's up axis blends between these by |dir . up|.
inline constexpr Vector3 kSpawnUpAxis = Vector3(0.0f, 1.0f, 0.0f);
inline constexpr Vector3 kSpawnSideAxis = Vector3(1.0f, 0.0f, 0.0f);
// The catch-up of one request never runs more steps than this.
inline constexpr int32_t kMaxCatchUpSteps = 1024;
// One drain of the work list executes at most this many requests.
inline constexpr int32_t kMaxSpawnExecutionsPerDrain = 4096;

struct SubEffectCopy {
  EmissionRateModule emission;
  float startLifetimeConstant = 0.0f;
  float startDelay = 0.0f;
  float activeSpan = 0.0f;
  ParticleEffectComponent* target = nullptr;
  // The stored slot (0 or 1) the effect came from.
  int32_t slot = 0;
};

// Frees an array of copies made by BuildSubEffectCopies.
void FreeSubEffectCopies(SubEffectCopy* copies);

// PrepareEffect's part: the three kinds' copies into the state (none when
// the record is off); every sub-effect is marked as one, halted and with
// its closed form broken. The number of copies made.
int32_t BuildSubEffectCopies(ParticleEffectComponent& effect);

// Appends a request (elapsed 0); the caller checks the room first.
void QueueSpawnRequest(EffectRuntimeState& state, const EmissionCarry& carry, const Vector3& position,
                       const Vector3& velocity, int32_t kind, int32_t slot, int32_t count, int32_t spread,
                       float emissionTime, float step);
// Spawns the request's particles in the sub-effect (into its pending
// particles or its particles), starts an empty one and catches the new
// particles up by the request's elapsed time in fixed steps.
void ExecuteSpawnRequest(ParticleEffectComponent& sub, ParticleSpawnRequest request, bool intoPending);
// ApplyResults' part: every queued request whose kind and stored slot
// still name an effect is executed; the queue is emptied.
void ProcessSpawnRequests(ParticleEffectComponent& effect);
// The copy's emission counter over an event window.
EmissionCount CountEventEmission(const SubEffectCopy& copy, EmissionCarry& carry, const Vector3& velocity, float t0,
                                 float t1, float step, float span);

// Particle i's world position and velocity (velocity plus the animated one).
void EventPositionVelocity(const EffectPlaybackSettings& settings, const EffectRuntimeState& state,
                           const ParticleBuffer& buffer, uint32_t i, Vector3& position, Vector3& velocity);
// Counts one event of particle i on the copy and queues or executes it.
void FireSubEffectEvent(EmissionCarry& carry, const SubEffectCopy& copy, const EffectPlaybackSettings& settings,
                        EffectRuntimeState& state, const ParticleBuffer& buffer, int32_t kind, uint32_t i,
                        float emissionTime, float step, float span);
// The death events of particle i, for every death copy.
void FireDeathEvents(const EffectPlaybackSettings& settings, EffectRuntimeState& state, const ParticleBuffer& buffer,
                     uint32_t i);
// The birth check of [first, end) over a step of dt.
void TriggerBirthSubEffects(const EffectPlaybackSettings& settings, EffectRuntimeState& state, ParticleBuffer& buffer,
                            uint32_t first, uint32_t end, float dt);

}  // namespace orrery
