/*
 * Drives each frame of the live effects: ParticleUpdatePass prepares them, shares out collision
 * tests and submits one step job per effect, SyncParticleUpdates waits and applies the results,
 * and ParticleEndPass retires the finished ones. The passes share the live list, two job group
 * numbers and gUpdatesPending, which tells a later call that results are still owed. Parking takes
 * an effect off the list and empties it, and Unpark makes up the missed time in one go.
 */
#include "particles/ParticleUpdateDriver.h"

#include <algorithm>

#include "core/objects/EntityObject.h"
#include "core/objects/RuntimePlayState.h"
#include "core/threads/JobQueue.h"
#include "core/time/FrameTimeManager.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/ParticleLiveList.h"
#include "particles/ParticleSimulation.h"

namespace orrery {

namespace {

// The 0 returned without a manager fails the epsilon test in ParticleUpdatePass, so no effect is
// stepped then.
float ManagerFrameDelta() {
  const FrameTimeManager* time = GetFrameTimeManager();
  return time != nullptr ? time->GetFrame().delta : 0.0f;
}
float ManagerFixedDelta() {
  const FrameTimeManager* time = GetFrameTimeManager();
  return time != nullptr ? time->GetFixedDelta() : 0.0f;
}
double ManagerFrameTime() {
  const FrameTimeManager* time = GetFrameTimeManager();
  return time != nullptr ? time->GetFrame().time : 0.0;
}

ParticleFrameClock ManagerClock() { return ParticleFrameClock{&ManagerFrameDelta, &ManagerFixedDelta, &ManagerFrameTime}; }

ParticleFrameClock gClock = ManagerClock();
ParticleCollisionBudgetSource gBudgetSource = nullptr;

// Groups of the frame's jobs (-1: none reserved, or already waited for).
int32_t gCollisionJobGroup = -1;
int32_t gPlainJobGroup = -1;
bool gUpdatesPending = false;

// An effect without an entity counts as inactive, so the update pass unlists it.
bool EntityActive(const ParticleEffectComponent& effect) {
  EntityObject* entity = effect.GetEntity();
  return entity != nullptr && entity->IsActiveInHierarchy();
}

// A job receives just one pointer, so jobDeltaTime and collisionBudget must be set on the effect
// before it is submitted.
int32_t StepEffectJob(void* data) {
  auto* effect = static_cast<ParticleEffectComponent*>(data);
  StepEffect(*effect, effect->particles, effect->jobDeltaTime, false, effect->collisionBudget);
  return 0;
}

// Resets the caller's group to -1, which makes a second wait on it do nothing.
void WaitForJobs(int32_t& group) {
  if (group < 0) return;
  if (JobQueue* queue = GetJobQueue()) queue->WaitForGroup(group);
  group = -1;
}

// Waits for the plain jobs and applies every listed effect's results.
void ApplyAll() {
  // The wait comes first because the jobs are still writing what ApplyResults reads.
  WaitForJobs(gPlainJobGroup);
  // The count is read each time because executing spawn requests can add a sub-effect to the live
  // list.
  for (int32_t i = 0; i < GetLiveEffectCount(); ++i) GetLiveEffect(i)->ApplyResults(false);
  gUpdatesPending = false;
}

// Runs the job at once when it could not be queued.
void SubmitStep(JobQueue* queue, int32_t group, ParticleEffectComponent* effect) {
  if (queue == nullptr || group < 0 || !queue->Submit(group, &StepEffectJob, effect)) (void)StepEffectJob(effect);
}

}  // namespace

void SetParticleFrameClock(const ParticleFrameClock& clock) { gClock = clock; }
void ResetParticleFrameClock() { gClock = ManagerClock(); }
float ParticleFrameDelta() { return gClock.frameDelta != nullptr ? gClock.frameDelta() : 0.0f; }
float ParticleFixedDelta() { return gClock.fixedDelta != nullptr ? gClock.fixedDelta() : 0.0f; }
double ParticleFrameTime() { return gClock.now != nullptr ? gClock.now() : 0.0; }

void SetParticleCollisionBudgetSource(ParticleCollisionBudgetSource source) { gBudgetSource = source; }

bool ParticleUpdatesPending() { return gUpdatesPending; }

bool IsClosedFormUsable(const ParticleEffectComponent& effect) {
  // A stretched renderer draws by the velocities the steps give, which the
  // closed form does not keep.
  if (effect.state.stretchedRenderer) return false;
  // Capability alone is not enough: BuildSubEffectCopies, for one, sets the broken flag on effects
  // that emit through requests.
  return effect.state.closedFormCapable && !effect.state.closedFormBroken;
}

void ParticleUpdatePass() {
  const float dt = ParticleFrameDelta();
  if (!(dt >= kFrameDeltaEpsilon)) return;
  // A frame whose results were never applied (its delta fell below the
  // epsilon between the passes) is applied now, late, so that its request
  // queues and copies are released before this frame makes new ones.
  if (gUpdatesPending) ApplyAll();
  // The index moves only when the effect stays, since a removal changes what sits at position i.
  for (int32_t i = 0; i < GetLiveEffectCount();) {
    ParticleEffectComponent* effect = GetLiveEffect(i);
    if (!EntityActive(*effect)) {
      RemoveLiveEffect(effect);
      continue;
    }
    // Set before the effect is prepared and stepped, so that its events are queued and a worker
    // does not touch another effect.
    effect->state.inFramePass = true;
    PrepareEffect(*effect, dt, false);
    ++i;
  }
  gUpdatesPending = true;
  // Must precede the grouping and the jobs: the budget decides an effect's group and is read by
  // its step.
  CollisionBudgetPass();
  const int32_t count = GetLiveEffectCount();
  int32_t withBudget = 0;
  for (int32_t i = 0; i < count; ++i)
    if (GetLiveEffect(i)->collisionBudget > 0) ++withBudget;
  JobQueue* queue = GetJobQueue();
  if (queue != nullptr) {
    // Each group is opened with its exact number of jobs: 5 effects, 2 of them with a budget, give
    // groups of 2 and 3. A group that would be empty stays -1.
    gCollisionJobGroup = withBudget > 0 ? queue->BeginGroup(withBudget) : -1;
    gPlainJobGroup = count - withBudget > 0 ? queue->BeginGroup(count - withBudget) : -1;
  }
  for (int32_t i = 0; i < count; ++i) {
    ParticleEffectComponent* effect = GetLiveEffect(i);
    effect->jobDeltaTime = dt;
    SubmitStep(queue, effect->collisionBudget > 0 ? gCollisionJobGroup : gPlainJobGroup, effect);
  }
  // Only the collision group is waited for; the plain jobs may run on until the next sync.
  WaitForJobs(gCollisionJobGroup);
}

void SyncParticleUpdates() {
  if (!gUpdatesPending) return;
  // The wait comes before the delta test, so no job is running on return even when the results
  // stay pending.
  WaitForJobs(gPlainJobGroup);
  if (!(ParticleFrameDelta() >= kFrameDeltaEpsilon)) return;
  ApplyAll();
}

void ParticleEndPass() {
  SyncParticleUpdates();
  for (int32_t i = 0; i < GetLiveEffectCount();) {
    ParticleEffectComponent* effect = GetLiveEffect(i);
    EffectRuntimeState& state = effect->state;
    // An empty effect that can still emit stays listed; only a halted one is finished.
    if (effect->particles.Count() == 0 && state.playing && state.emissionHalted) {
      state.playing = false;
      RemoveLiveEffect(effect);
      continue;
    }
    ++i;
  }
}

// Gives contenders an equal share, then hands what is left to those with more particles, in list
// order. With a budget of 100 and 10, 50 and 80 particles, the share is 33, the first round gives
// 10, 33 and 33, and the remaining 24 raise the last two to 50 and 40.
void CollisionBudgetPass() {
  const int32_t count = GetLiveEffectCount();
  // All rounds below must agree on who is eligible, so the countdowns are advanced only in the
  // last loop.
  auto eligible = [](const ParticleEffectComponent& effect) {
    return EntityActive(effect) && effect.collision.enabled &&
           effect.collision.GetCollisionType() == SurfaceCollisionModule::kCollidesWithWorld &&
           effect.collisionCountdown == 0;
  };
  int32_t contenders = 0;
  for (int32_t i = 0; i < count; ++i) {
    ParticleEffectComponent& effect = *GetLiveEffect(i);
    const int32_t q = effect.collision.GetTestQuality();
    if (q != effect.collisionQualitySeen) {
      // Quality 2 waits 4 passes and tests on the fifth; other qualities are eligible on every
      // pass. A change of quality restarts the countdown.
      effect.collisionInterval = q == 2 ? 4 : 0;
      effect.collisionCountdown = effect.collisionInterval;
      effect.collisionQualitySeen = q;
    }
    effect.collisionBudget = 0;
    if (!eligible(effect)) continue;
    // These effects may test every particle and take nothing from the shared budget.
    if (q <= 0) {
      effect.collisionBudget = static_cast<int32_t>(effect.particles.Count());
    } else {
      ++contenders;
    }
  }
  if (contenders > 0) {
    int32_t total = std::max(gBudgetSource != nullptr ? gBudgetSource() : 0, 0);
    const int32_t share = total / contenders;
    for (int32_t i = 0; i < count; ++i) {
      ParticleEffectComponent& effect = *GetLiveEffect(i);
      if (!eligible(effect) || effect.collision.GetTestQuality() <= 0) continue;
      effect.collisionBudget = std::min(share, static_cast<int32_t>(effect.particles.Count()));
      total = std::max(total - effect.collisionBudget, 0);
    }
    for (int32_t i = 0; i < count; ++i) {
      ParticleEffectComponent& effect = *GetLiveEffect(i);
      if (!eligible(effect) || effect.collision.GetTestQuality() <= 0) continue;
      // Never negative, because the first round gave no effect more than its particle count.
      const int32_t extra = std::min(static_cast<int32_t>(effect.particles.Count()) - effect.collisionBudget, total);
      effect.collisionBudget += extra;
      total -= extra;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    ParticleEffectComponent& effect = *GetLiveEffect(i);
    if (effect.collisionCountdown > 0) {
      effect.collisionCountdown -= 1;
    } else {
      effect.collisionCountdown = effect.collisionInterval;
    }
  }
}

void ParkIfPossible(ParticleEffectComponent& effect) {
  if (effect.state.parked) return;
  if (IsClosedFormUsable(effect)) ParkEffect(effect);
}

void ParkEffect(ParticleEffectComponent& effect) {
  if (!IsRuntimePlaying()) return;
  // Jobs may still be writing to the buffers that are emptied below, so they must finish first.
  SyncParticleUpdates();
  EffectRuntimeState& state = effect.state;
  state.parked = true;
  effect.particles.Clear();
  effect.pendingParticles.Clear();
  state.batches.Clear();
  if (state.emissionHalted) state.playing = false;
  // Unpark measures the missed time from here; loopCount and time are left as they are because it
  // needs them too.
  state.parkedAt = ParticleFrameTime();
  RemoveLiveEffect(&effect);
}

void Unpark(ParticleEffectComponent& effect) {
  EffectRuntimeState& state = effect.state;
  if (!state.parked) return;
  state.parked = false;
  // An effect that was halted when parked is no longer playing, so it leaves parking without being
  // restarted.
  if (state.playing && IsRuntimePlaying() && IsClosedFormUsable(effect)) {
    const double parkedFor = ParticleFrameTime() - state.parkedAt;
    // The total play time: 2 loops of length 5, a time of 1.5 and 4 parked give 15.5. The sum is
    // made in double and narrowed only at the call.
    const double t = static_cast<double>(state.loopCount) * effect.settings.cycleLength + state.time + parkedFor;
    effect.CatchUpParkedTime(static_cast<float>(t));
    effect.Play(true);
  }
}

}  // namespace orrery
