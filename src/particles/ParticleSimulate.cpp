#include "particles/ParticleSimulate.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "particles/ParticleBounds.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/ParticleLiveList.h"
#include "particles/ParticleRandom.h"
#include "particles/ParticleSimulation.h"
#include "particles/ParticleUpdateDriver.h"

namespace orrery {

namespace {

float HighLifetime(const ParticleEffectComponent& effect) { return effect.startValues.startLifetime.Range().second; }

// The fixed steps of `length` (and one more for rounding), capped.
int32_t StepsFor(float length, float step) {
  const double n = std::ceil(static_cast<double>(length) / step) + 1.0;
  return n < kMaxSimulationSteps ? static_cast<int32_t>(std::max(n, 1.0)) : kMaxSimulationSteps;
}

}  // namespace

float LifetimeChain(const ParticleEffectComponent& effect, float x) {
  // below[e]: the longest chain of lifetimes strictly below e.
  struct Frame {
    const ParticleEffectComponent* effect;
    int32_t next;  // next reference index (kind x slot) to look at
    float best;
  };
  std::unordered_map<const ParticleEffectComponent*, float> below;
  std::unordered_map<const ParticleEffectComponent*, bool> onPath;
  std::vector<Frame> stack;
  stack.push_back(Frame{&effect, 0, 0.0f});
  onPath[&effect] = true;
  int32_t visited = 1;
  bool any = false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    const int32_t references = kSubEffectKinds * kSubEffectSlots;
    if (top.next >= references || !top.effect->subEffects.enabled) {
      below[top.effect] = top.best;
      onPath[top.effect] = false;
      const float done = top.best;
      const ParticleEffectComponent* finished = top.effect;
      stack.pop_back();
      if (!stack.empty()) {
        Frame& parent = stack.back();
        parent.best = std::max(parent.best, HighLifetime(*finished) + done);
      }
      continue;
    }
    const int32_t index = top.next++;
    const ParticleEffectComponent* sub =
        top.effect->subEffects.Resolve(index / kSubEffectSlots, index % kSubEffectSlots, top.effect);
    if (sub == nullptr) continue;
    if (top.effect == &effect) any = true;
    const auto known = below.find(sub);
    if (known != below.end()) {
      top.best = std::max(top.best, HighLifetime(*sub) + known->second);
      continue;
    }
    // An effect already on the path: the branch ends with its lifetime.
    if (onPath[sub] || visited >= kMaxLifetimeChainEffects) {
      top.best = std::max(top.best, HighLifetime(*sub));
      continue;
    }
    ++visited;
    onPath[sub] = true;
    stack.push_back(Frame{sub, 0, 0.0f});
  }
  return any ? x + below[&effect] : 0.0f;
}

bool SimulationWindow(ParticleEffectComponent& effect, float& length, float t) {
  const EffectPlaybackSettings& settings = effect.settings;
  EffectRuntimeState& state = effect.state;
  const float step = ParticleFixedDelta();
  const float cycle = settings.cycleLength;
  const float l0 = HighLifetime(effect);
  if (!settings.loop && t > cycle + l0) return false;
  const float l = std::max(l0, effect.subEffects.enabled ? LifetimeChain(effect, l0) : 0.0f);
  const float r = step > 0.0f ? std::fmod(t, step) : 0.0f;
  double start = static_cast<double>(t) - l - r;
  double runLength = static_cast<double>(l) + r;
  if (!settings.prewarm) {
    start = std::max(start, 0.0);
    runLength = std::min(runLength, static_cast<double>(t));
  }
  length = static_cast<float>(runLength);
  const double a = std::fabs(start);
  double s = start;
  if (s < 0.0) s += std::ceil(-s / cycle) * cycle;
  s = std::fmod(s, static_cast<double>(cycle));
  state.time = static_cast<float>(s);
  // The emission phase over a of cycle time from s; whole cycles in front
  // are left out (the walk ends at the same phase).
  EmissionCarry scratch;
  if (effect.emission.enabled && step > 0.0f) {
    const double walk = a > cycle ? std::fmod(a, static_cast<double>(cycle)) + cycle : a;
    const double from = s + (a - walk);
    const double steps = std::min(std::ceil((walk - kSimulationPhaseEpsilon) / step),
                                  static_cast<double>(kMaxSimulationSteps));
    for (int64_t k = 0; k < static_cast<int64_t>(steps); ++k) {
      const double cur = from + static_cast<double>(k) * step;
      const float c0 = static_cast<float>(std::fmod(cur, static_cast<double>(cycle)));
      const float c1 = static_cast<float>(std::fmod(cur + step, static_cast<double>(cycle)));
      (void)effect.emission.CountEmission(scratch, Vector3::Zero(), c0, c1, step, cycle);
    }
  }
  const float x = scratch.fraction;
  state.emissionCarry.fraction = (start >= 0.0 ? x : 1.0f - x) + kSimulationPhaseEpsilon;
  return true;
}

void SimulateSync(ParticleEffectComponent& effect, float length, bool fixedStep, bool closedForm) {
  effect.state.inFramePass = false;
  PrepareEffect(effect, length, fixedStep);
  const float step = ParticleFixedDelta();
  const float scaled = std::max(effect.settings.playbackSpeed, 0.0f) * length;
  const float rounding = length > 0.0f ? step * kSimulationStepRounding : 0.0f;
  StepEffect(effect, effect.particles, length + rounding, fixedStep, 0, closedForm,
             step > 0.0f ? StepsFor(scaled, step) : 1);
  effect.ApplyResults(true);
}

void RecordBatch(ParticleEffectComponent& effect, float after, float step, uint32_t spread, uint32_t total) {
  EffectRuntimeState& state = effect.state;
  uint64_t existing = 0;
  for (const EmissionBatch& batch : state.batches) existing += batch.count;
  const uint64_t room = std::min<uint64_t>(effect.startValues.ParticleLimit(), existing + total);
  if (room <= existing) return;
  EmissionBatch batch;
  batch.emissionTime = after;
  batch.age = 0.0f;
  batch.offset = state.emissionCarry.fraction;
  batch.spacingTime = state.emissionCarry.spacing * step;
  batch.count = static_cast<uint32_t>(room - existing);
  batch.spreadCount = spread;
  batch.reserved = 0;
  (void)state.batches.PushBack(batch);
}

void RebuildFromBatches(ParticleEffectComponent& effect, ParticleBuffer& buffer, float step) {
  const EffectPlaybackSettings& settings = effect.settings;
  EffectRuntimeState& state = effect.state;
  StartValuesModule& start = effect.startValues;
  (void)buffer.Resize(0);
  const Matrix4x4 spawn = settings.localSpace ? Matrix4x4::Identity() : state.localToWorld;
  const Vector3 g = start.GetGravity(settings, state);
  // Batches stay in the order they were recorded: the particles draw their
  // start values in that order, as the stepped run drew them (moving the
  // last batch into a dead one's place would hand the next draws to the
  // youngest particles).
  uint32_t kept = 0;
  for (uint32_t j = 0; j < state.batches.Size(); ++j) {
    const EmissionBatch batch = state.batches[j];
    const uint32_t first = buffer.Count();
    if (!buffer.Resize(first + batch.count)) {
      // No storage: the batches not rebuilt are kept for the next rebuild.
      for (; j < state.batches.Size(); ++j) state.batches[kept++] = state.batches[j];
      break;
    }
    // Every particle of the batch draws, also those that died since, so
    // that the streams stay where the stepped run leaves them.
    start.SpawnNew(settings, buffer, spawn, first, batch.emissionTime);
    if (effect.shape.enabled) effect.shape.Spawn(state, buffer, spawn, first);
    const float u = batch.emissionTime / settings.cycleLength;
    uint32_t write = first;
    for (uint32_t k = 0; k < batch.count; ++k) {
      const uint32_t i = first + k;
      // As the stepped run spreads them: never more than the step.
      const float lived =
          k < batch.spreadCount ? std::clamp((static_cast<float>(k) + batch.offset) * batch.spacingTime, 0.0f, step)
                                : 0.0f;
      const float age = batch.age + lived;
      const float remaining = buffer.lifetime[i] - age;
      if (remaining < 0.0f) continue;
      if (write != i) buffer.CopyParticle(write, i);
      const float r = ParticleRandomValue(buffer.randomSeed[write], kStartSpeedStream);
      Vector3 v = buffer.velocity[write] * start.startSpeed.Evaluate(u, r);
      // The stepped run integrates the first part-step and every later
      // fixed step with the velocity after that step's gravity: the sum is
      // g (age^2 / 2 + lived^2 / 2 + batch age x step / 2).
      const Vector3 fall = g * (0.5f * age * age + 0.5f * (lived * lived + batch.age * step));
      buffer.position[write] += v * age + fall;
      v += g * age;
      buffer.velocity[write] = v;
      buffer.lifetime[write] = remaining;
      ++write;
    }
    (void)buffer.Resize(write);
    // A batch of which nothing lives is dropped.
    if (write != first) state.batches[kept++] = batch;
  }
  state.batches.Resize(kept);
  if (effect.lifetimeSpin.enabled && buffer.hasAngularVelocity) effect.lifetimeSpin.IntegrateClosedForm(buffer);
  if (effect.lifetimeVelocity.enabled) effect.lifetimeVelocity.IntegrateClosedForm(settings, state, buffer);
  if (effect.lifetimeForce.enabled) effect.lifetimeForce.IntegrateClosedForm(settings, state, buffer, step);
}

void ParticleEffectComponent::Simulate(float t, bool restart) {
  SyncPendingUpdates();
  if (!(t >= 0.0f)) t = 0.0f;
  if (!(t <= kMaxSimulatedSeconds)) t = kMaxSimulatedSeconds;
  const float step = ParticleFixedDelta();
  if (restart) {
    startValues.Seed(static_cast<uint32_t>(settings.randomSeed));
    shape.Seed(settings);
    state.stopped = true;
    state.emissionHalted = true;
    particles.Clear();
    pendingParticles.Clear();
    state.batches.Clear();
    state.playing = false;
    RemoveLiveEffect(this);
    RecomputeBounds();
    ApplyResults(false);
    Play(false);
    if (state.delayLeft > 0.0f) {
      const float d = state.delayLeft - t;
      state.delayLeft = std::max(d, 0.0f);
      t = std::max(-d, 0.0f);
    }
    float length = 0.0f;
    if (!SimulationWindow(*this, length, t)) {
      // Nothing lives at t: cleared and stopped (not paused).
      state.stopped = true;
      state.emissionHalted = true;
      Clear(true);
      state.playing = false;
      RemoveLiveEffect(this);
      return;
    }
    SimulateSync(*this, length, true, IsClosedFormUsable(*this));
  } else {
    state.playing = true;
    // Past the longest lifetime chain and one cycle nothing of now lives:
    // what would have died is dropped and the clock advanced at once.
    const float l0 = HighLifetime(*this);
    const float keep = std::max(l0, subEffects.enabled ? LifetimeChain(*this, l0) : 0.0f) + settings.cycleLength;
    const float speed = std::max(settings.playbackSpeed, 0.0f);
    if (speed > 0.0f && t * speed > keep && step > 0.0f) {
      double skip = static_cast<double>(t) * speed - keep;
      if (state.delayLeft > 0.0f) {
        const double used = std::min<double>(state.delayLeft, skip);
        state.delayLeft -= static_cast<float>(used);
        skip -= used;
      }
      particles.Clear();
      pendingParticles.Clear();
      state.batches.Clear();
      const double cycle = settings.cycleLength;
      const double time = static_cast<double>(std::max(state.time, 0.0f)) + skip;
      if (settings.loop) {
        AddLoops(state, std::floor(time / cycle));
        const double inside = std::fmod(time, cycle);
        state.time = std::isfinite(inside) ? static_cast<float>(inside) : 0.0f;
      } else if (!(time < cycle)) {
        state.time = settings.cycleLength;
        state.stopped = true;
        state.emissionHalted = true;
      } else {
        state.time = static_cast<float>(time);
      }
      t = keep / speed;
    }
    state.inFramePass = false;
    PrepareEffect(*this, t, true);
    StepEffect(*this, particles, t > 0.0f ? t + step * kSimulationStepRounding : 0.0f, true, 0, false,
               step > 0.0f ? StepsFor(t * speed, step) : 1);
    ApplyResults(true);
  }
  state.playing = false;
  state.stopped = false;
  RemoveLiveEffect(this);
}

}  // namespace orrery
