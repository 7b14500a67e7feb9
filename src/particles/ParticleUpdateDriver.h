// The per-frame driver of the particle effects: the update pass prepares
// every live effect on the main thread and hands each one's step to the job
// queue (effects with a world-collision budget in one group, waited for at
// once; the others in a second group, waited for by the first sync); the
// sync applies the results before anything reads particles; the end pass
// retires effects that finished. It also shares the frame's world-collision
// budget and parks effects that can be fast-forwarded while out of view.
//
// Main thread only (the jobs it starts touch only their own effect).
#pragma once

#include <cstdint>

namespace orrery {

class ParticleEffectComponent;

// The clock the passes read. The default reads the frame time manager
// (frame delta, fixed delta, frame time; 0 without one).
struct ParticleFrameClock {
  float (*frameDelta)() = nullptr;
  float (*fixedDelta)() = nullptr;
  double (*now)() = nullptr;
};
void SetParticleFrameClock(const ParticleFrameClock& clock);
// Back to the frame time manager.
void ResetParticleFrameClock();
float ParticleFrameDelta();
float ParticleFixedDelta();
double ParticleFrameTime();

// The collision-test budget of the current quality level (the player
// installs it; without it the budget is 0). A negative budget shares 0.
using ParticleCollisionBudgetSource = int32_t (*)();
void SetParticleCollisionBudgetSource(ParticleCollisionBudgetSource source);

// The frame's update pass (after the per-frame behaviours).
void ParticleUpdatePass();
// The sync, then every effect that stopped emitting and lost its last
// particle stops playing and leaves the list (before rendering).
void ParticleEndPass();
// Waits for the frame's jobs and applies their results (nothing when no
// update pass is pending; the results stay pending while the frame delta is
// below the epsilon).
void SyncParticleUpdates();
// The world-collision budget of the listed effects for this frame.
void CollisionBudgetPass();
// True between an update pass and the sync that applied its results.
bool ParticleUpdatesPending();

// Parks a closed-form usable effect (only while the runtime plays): both
// buffers and the batches emptied, a halted effect stopped, the park time
// kept, the effect unlisted.
void ParkIfPossible(ParticleEffectComponent& effect);
// Parks without the test (the test's caller has made it).
void ParkEffect(ParticleEffectComponent& effect);
// Leaves parking; a playing, still closed-form usable effect catches up the
// time it was parked and plays on.
void Unpark(ParticleEffectComponent& effect);
// The closed-form usable test of parking and the settings bounds.
bool IsClosedFormUsable(const ParticleEffectComponent& effect);

}  // namespace orrery
