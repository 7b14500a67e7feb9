/*
 * Turns the births, collisions and deaths of a parent effect's particles into new particles in its
 * sub-effects. BuildSubEffectCopies snapshots the sub-effects' emission settings into the parent's
 * state, and the event functions count particles on those copies and pass the counts to Dispatch.
 * From there a request either waits in the parent's queue until ProcessSpawnRequests or runs at
 * once, and both ways end in ExecuteSpawnRequest. Copies must be built before events fire, and
 * since a rebuild frees the old arrays, no reference to a copy may be kept across it.
 */
#include "particles/ParticleSubEffects.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "core/math/Matrix3x3.h"
#include "core/math/Matrix4x4.h"
#include "core/objects/EntityObject.h"
#include "particles/ParticleBuffer.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/ParticleLiveList.h"
#include "particles/ParticleSimulation.h"
#include "particles/ParticleUpdateDriver.h"

namespace orrery {

namespace {

// The request is held by value, while sub is a borrowed pointer that must stay valid until the
// drain reaches it.
struct PendingExecution {
  ParticleEffectComponent* sub;
  ParticleSpawnRequest request;
  bool intoPending;
};

// The work list of executions made at once (main thread: the frame pass
// queues instead).
struct ExecutionList {
  std::vector<PendingExecution> items;
  bool draining = false;
};

// One list per thread, so the list needs no lock and a drain on one thread cannot see another's
// requests.
ExecutionList& Executions() {
  thread_local ExecutionList list;
  return list;
}

// A request of an event just counted (elapsed 0).
ParticleSpawnRequest MakeSpawnRequest(const EmissionCarry& carry, const Vector3& position, const Vector3& velocity,
                                      int32_t kind, int32_t slot, int32_t count, int32_t spread, float emissionTime,
                                      float step) {
  ParticleSpawnRequest request;
  // Spacing and fraction are taken as the counting left them, so the event must be counted before
  // its request is made.
  request.spacing = carry.spacing;
  request.offset = carry.fraction;
  request.position = position;
  request.velocity = velocity;
  request.kind = kind;
  request.slot = slot;
  request.count = count;
  request.spreadCount = spread;
  request.stepLength = step;
  request.emissionTime = emissionTime;
  request.elapsed = 0.0f;
  return request;
}

// Appends the particles at the end of the chosen buffer, starts the sub-effect if that buffer was
// empty, and then steps only the new range. It is called from the drain loop alone, which is what
// keeps executions from nesting.
void ExecuteNow(ParticleEffectComponent& sub, ParticleSpawnRequest request, bool intoPending) {
  const int32_t n = request.count;
  if (n <= 0) return;
  const Vector3 direction = NormalizeVector3Safe(request.velocity, ForwardAxisVector);
  // Blending keeps a vertical direction from being paired with a parallel up axis: straight up or
  // down gives c = 1 and up (1,0,0), a horizontal direction gives c = 0 and up (0,1,0).
  const float c = std::fabs(Dot(direction, kSpawnUpAxis));
  const Vector3 up = kSpawnUpAxis * (1.0f - c) + kSpawnSideAxis * c;
  Matrix3x3 rotation = Matrix3x3::Identity();
  // If no look rotation can be made, the particles still spawn, with the identity rotation.
  if (!rotation.SetLookRotation(direction, up)) rotation = Matrix3x3::Identity();
  Matrix4x4 spawn;
  spawn.FromMatrix3x3(rotation);
  spawn.SetPosition(request.position);
  Vector3 velocity = request.velocity;
  // Requests carry world-space values, so a local-space sub-effect needs both the spawn matrix and
  // the velocity brought into its own space.
  if (sub.settings.localSpace) {
    Matrix4x4 local;
    MultiplyMatrix4x4(sub.state.worldToLocal, spawn, local);
    spawn = local;
    velocity = sub.state.worldToLocal.MultiplyVector3(velocity);
  }
  float t = request.emissionTime;
  // A looping effect's emission time is folded into one cycle: with a cycle length of 5, a time of
  // 12 becomes 2.
  if (sub.settings.loop) t = std::fmod(t, sub.settings.cycleLength);
  ParticleBuffer& buffer = intoPending ? sub.pendingParticles : sub.particles;
  const uint32_t before = buffer.Count();
  const uint32_t limit = sub.startValues.ParticleLimit();
  // The sum is made in 64 bits so that it cannot wrap before the limit caps it. With 90 particles,
  // 20 requested and a limit of 100, newCount is 100 and only 10 are added.
  const uint32_t newCount = static_cast<uint32_t>(std::min<uint64_t>(limit, static_cast<uint64_t>(before) + n));
  // If the buffer cannot grow, the whole request is dropped before any state of the sub-effect
  // changes.
  if (newCount > before && !buffer.Resize(newCount)) return;
  const uint32_t first = std::min(newCount, before);
  EmissionCarry carry;
  carry.spacing = request.spacing;
  carry.fraction = request.offset;
  // The spread count is clamped before the cast because a negative value would become a huge
  // unsigned one.
  SpawnParticles(sub, carry, velocity, spawn, buffer, first, request.stepLength, t,
                 static_cast<uint32_t>(std::max(request.spreadCount, 0)), 0);
  // Marking the effect halted as well as playing lets ParticleEndPass stop and unlist it once its
  // particles are gone. With an inactive entity the particles are added but the effect is not
  // started.
  if (first == 0) {
    EntityObject* entity = sub.GetEntity();
    if (entity != nullptr && entity->IsActiveInHierarchy()) {
      sub.state.playing = true;
      sub.state.emissionHalted = true;
      AddLiveEffect(&sub);
    }
  }
  const float step = ParticleFixedDelta();
  // Guards the division below; the negated test also returns on NaN.
  if (!(step > kFrameDeltaEpsilon)) return;
  // Whole fixed steps of the time since the event (rounding of the summed
  // sub-steps must not lose the last one).
  const double whole = std::floor(static_cast<double>(request.elapsed) / step + 1e-4);
  // The cap is applied before the integer cast. An elapsed time of 0.05 with a step of 0.02 gives
  // 2 steps and the remaining 0.01 is not simulated; a request executed straight from Dispatch has
  // elapsed 0 and takes none.
  const int32_t steps = whole > 0.0 ? static_cast<int32_t>(std::min<double>(whole, kMaxCatchUpSteps)) : 0;
  // The count is read afresh for each step, so the loop ends as soon as no particle is left from
  // first onwards.
  for (int32_t s = 0; s < steps && first < buffer.Count(); ++s) {
    StepModules(sub, buffer, first, buffer.Count(), step);
    AgeAndMove(sub, buffer, first, step);
    // Births fired here outside a frame pass reach ExecuteSpawnRequest while it is draining, so
    // they are appended to the list and run after this request.
    if (sub.subEffects.enabled) TriggerBirthSubEffects(sub.settings, sub.state, buffer, first, buffer.Count(), step);
  }
}

// A queued request carries the kind and slot, not the target pointer, so the sub-effect is looked
// up again when the queue is processed. Only the immediate way spawns through copy.target.
void Dispatch(const SubEffectCopy& copy, EffectRuntimeState& state, const EmissionCarry& carry,
              const Vector3& position, const Vector3& velocity, int32_t kind, const EmissionCount& count,
              float emissionTime, float step) {
  if (count.total == 0 || copy.target == nullptr) return;
  // Counts are unsigned but the request stores signed values, so larger ones are cut to INT32_MAX
  // instead of turning negative.
  const int32_t n = static_cast<int32_t>(std::min<uint32_t>(count.total, INT32_MAX));
  const int32_t spread = static_cast<int32_t>(std::min<uint32_t>(count.spread, INT32_MAX));
  if (state.inFramePass) {
    // A full queue drops the event; the parent is not touched.
    if (state.spawnRequests != nullptr && state.spawnRequestCount < state.spawnRequestCapacity)
      QueueSpawnRequest(state, carry, position, velocity, kind, copy.slot, n, spread, emissionTime, step);
    return;
  }
  ExecuteSpawnRequest(*copy.target,
                      MakeSpawnRequest(carry, position, velocity, kind, copy.slot, n, spread, emissionTime, step), true);
}

}  // namespace

// Null is accepted, so the arrays of a kind without copies need no test.
void FreeSubEffectCopies(SubEffectCopy* copies) { delete[] copies; }

int32_t BuildSubEffectCopies(ParticleEffectComponent& effect) {
  EffectRuntimeState& state = effect.state;
  FreeSubEffectCopies(state.birthCopies);
  FreeSubEffectCopies(state.collisionCopies);
  FreeSubEffectCopies(state.deathCopies);
  // Cleared at once so that an early return or a failed allocation leaves a null array with count
  // 0, and the next build cannot free the same array twice.
  state.birthCopies = state.collisionCopies = state.deathCopies = nullptr;
  state.birthCopyCount = state.collisionCopyCount = state.deathCopyCount = 0;
  if (!effect.subEffects.enabled) return 0;
  // Both tables are indexed by kind, so their order must match the kSubEffect constants.
  SubEffectCopy** arrays[kSubEffectKinds] = {&state.birthCopies, &state.collisionCopies, &state.deathCopies};
  int32_t* counts[kSubEffectKinds] = {&state.birthCopyCount, &state.collisionCopyCount, &state.deathCopyCount};
  int32_t made = 0;
  for (int32_t kind = 0; kind < kSubEffectKinds; ++kind) {
    const SubEffectList list = effect.subEffects.Collect(kind, &effect);
    if (list.count == 0) continue;
    auto* copies = new (std::nothrow) SubEffectCopy[static_cast<size_t>(list.count)];
    // A failed allocation skips this kind only: its count stays 0 and its events do not fire.
    if (copies == nullptr) continue;
    for (int32_t j = 0; j < list.count; ++j) {
      ParticleEffectComponent* sub = list.effects[j];
      SubEffectCopy& copy = copies[j];
      copy.emission = sub->emission;
      // Only birth events run along the particle's age and need a delay and a span; the other
      // kinds keep the zero defaults.
      if (kind == kSubEffectBirth) {
        copy.startLifetimeConstant = sub->startValues.startLifetime.multiplier;
        copy.startDelay = sub->settings.startDelay;
        copy.activeSpan = sub->settings.loop ? kEndlessActiveSpan : sub->settings.cycleLength;
      }
      copy.target = sub;
      copy.slot = list.slots[j];
      // A sub-effect emits only through requests.
      sub->state.emissionHalted = true;
      // This makes IsClosedFormUsable return false, so ParkIfPossible will not park a sub-effect.
      sub->state.closedFormBroken = true;
      sub->state.isSubEffect = true;
    }
    *arrays[kind] = copies;
    *counts[kind] = list.count;
    made += list.count;
  }
  return made;
}

void QueueSpawnRequest(EffectRuntimeState& state, const EmissionCarry& carry, const Vector3& position,
                       const Vector3& velocity, int32_t kind, int32_t slot, int32_t count, int32_t spread,
                       float emissionTime, float step) {
  state.spawnRequests[state.spawnRequestCount] =
      MakeSpawnRequest(carry, position, velocity, kind, slot, count, spread, emissionTime, step);
  state.spawnRequestCount += 1;
}

void ExecuteSpawnRequest(ParticleEffectComponent& sub, ParticleSpawnRequest request, bool intoPending) {
  ExecutionList& list = Executions();
  list.items.push_back(PendingExecution{&sub, request, intoPending});
  // An outer call on this thread is already in the loop below and will reach the item just
  // appended.
  if (list.draining) return;
  list.draining = true;
  size_t next = 0;
  // The size is read again each time because an execution can append items.
  for (; next < list.items.size() && next < static_cast<size_t>(kMaxSpawnExecutionsPerDrain); ++next) {
    // Copied out, since an append during ExecuteNow may reallocate the vector and leave a
    // reference dangling.
    const PendingExecution item = list.items[next];
    ExecuteNow(*item.sub, item.request, item.intoPending);
  }
  // Requests beyond the drain cap are discarded here, so none leak into the next drain.
  list.items.clear();
  list.draining = false;
}

void ProcessSpawnRequests(ParticleEffectComponent& effect) {
  EffectRuntimeState& state = effect.state;
  const int32_t count = state.spawnRequestCount;
  for (int32_t r = 0; r < count && state.spawnRequests != nullptr; ++r) {
    // The request is copied, and the queue pointer and enabled flag are read again each time, so
    // no pointer into the queue is held across an execution.
    const ParticleSpawnRequest request = state.spawnRequests[r];
    if (!effect.subEffects.enabled) break;
    if (ParticleEffectComponent* sub = effect.subEffects.Resolve(request.kind, request.slot, &effect))
      ExecuteSpawnRequest(*sub, request, false);
  }
  // Also reached after the break, so requests left when the record was switched off are dropped.
  state.spawnRequestCount = 0;
}

EmissionCount CountEventEmission(const SubEffectCopy& copy, EmissionCarry& carry, const Vector3& velocity, float t0,
                                 float t1, float step, float span) {
  return copy.emission.CountEmission(carry, velocity, t0, t1, step, span);
}

void EventPositionVelocity(const EffectPlaybackSettings& settings, const EffectRuntimeState& state,
                           const ParticleBuffer& buffer, uint32_t i, Vector3& position, Vector3& velocity) {
  position = buffer.position[i];
  velocity = buffer.velocity[i] + buffer.animatedVelocity[i];
  if (settings.localSpace) {
    position = state.localToWorld.MultiplyPoint3(position);
    velocity = state.localToWorld.MultiplyVector3(velocity);
  }
}

void FireSubEffectEvent(EmissionCarry& carry, const SubEffectCopy& copy, const EffectPlaybackSettings& settings,
                        EffectRuntimeState& state, const ParticleBuffer& buffer, int32_t kind, uint32_t i,
                        float emissionTime, float step, float span) {
  Vector3 position, velocity;
  EventPositionVelocity(settings, state, buffer, i, position, velocity);
  // The window is cut at the end of the span: at time 4.9 with a step of 0.2 and a span of 5, only
  // 4.9 to 5 is counted. The carry is updated, and a caller that fires again for the same particle
  // must keep it.
  const EmissionCount count =
      CountEventEmission(copy, carry, velocity, emissionTime, std::min(span, emissionTime + step), step, span);
  Dispatch(copy, state, carry, position, velocity, kind, count, emissionTime, step);
}

// Reads slot i, so it must run while the dead particle still occupies it.
void FireDeathEvents(const EffectPlaybackSettings& settings, EffectRuntimeState& state, const ParticleBuffer& buffer,
                     uint32_t i) {
  for (int32_t k = 0; k < state.deathCopyCount; ++k) {
    const SubEffectCopy& copy = state.deathCopies[k];
    Vector3 position, velocity;
    EventPositionVelocity(settings, state, buffer, i, position, velocity);
    // Each death starts from a fresh carry, as there is no later step to take up a remainder.
    EmissionCarry carry;
    const EmissionCount count = CountEventEmission(copy, carry, velocity, 0.0f, kDeathEventWindow, kDeathEventStep, 1.0f);
    Dispatch(copy, state, carry, position, velocity, kSubEffectDeath, count, 0.0f, kDeathEventStep);
  }
}

void TriggerBirthSubEffects(const EffectPlaybackSettings& settings, EffectRuntimeState& state, ParticleBuffer& buffer,
                            uint32_t first, uint32_t end, float dt) {
  end = std::min(end, buffer.Count());
  // Each birth copy keeps its per-particle carry in the custom channel of the same index; copies
  // without a channel do not fire.
  const int32_t copies = std::min(state.birthCopyCount, buffer.customCount);
  for (int32_t j = 0; j < copies; ++j) {
    const SubEffectCopy& copy = state.birthCopies[j];
    float* carried = buffer.custom[j].Data();
    for (uint32_t i = first; i < end; ++i) {
      // The age at the start of the step: a start lifetime of 5 with 3.9 left after a dt of 0.1
      // gives 1.0. A particle younger than dt would come out negative and is held at 0.
      const float age = std::max(buffer.startLifetime[i] - buffer.lifetime[i] - dt, 0.0f);
      const float t = age - copy.startDelay;
      // The span is half open, and the negated form also skips a NaN age.
      if (!(t >= 0.0f && t < copy.activeSpan)) continue;
      EmissionCarry carry;
      carry.spacing = 0.0f;
      carry.fraction = carried[i];
      FireSubEffectEvent(carry, copy, settings, state, buffer, kSubEffectBirth, i, t, dt, copy.activeSpan);
      // Stored even when nothing was emitted, so the particle's next step counts on from here.
      carried[i] = carry.fraction;
    }
  }
}

}  // namespace orrery
