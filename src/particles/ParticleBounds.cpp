#include "particles/ParticleBounds.h"

#include <algorithm>
#include <cmath>

#include "particles/ParticleEffectComponent.h"
#include "particles/ParticleUpdateDriver.h"
#include "particles/render/ParticleQuads.h"

namespace orrery {

bool UsesSettingsBounds(const ParticleEffectComponent& effect) {
  // A stretched renderer rules the closed form out, and with it these
  // bounds (its tails need the particles' own velocities).
  return IsClosedFormUsable(effect);
}

void ComputeBounds(const ParticleEffectComponent& effect, const ParticleBuffer& buffer, EffectRuntimeState& state) {
  const uint32_t count = buffer.Count();
  if (count == 0) {
    state.bounds = MinMaxBox(Vector3::Zero(), Vector3::Zero());
    return;
  }
  MinMaxBox box;
  box.InitEmpty();
  const StartValuesModule& start = effect.startValues;
  if (UsesSettingsBounds(effect)) {
    const float lifetime = start.startLifetime.Range().second;
    const std::pair<float, float> speed = start.startSpeed.Range();
    const float low = speed.first * lifetime;
    const float high = speed.second * lifetime;
    box = MinMaxBox(Vector3::Zero(), Vector3::Zero());
    box.Encapsulate(ForwardAxisVector * low);
    box.Encapsulate(ForwardAxisVector * high);
    if (effect.shape.enabled) effect.shape.ComputeEmissionBounds(box, state.emitterScale, low, high);
    // Each step adds its gravity to the velocity before it moves: after
    // steps h_i adding up to an age a a particle has fallen
    // G (a^2 / 2 + sum h_i^2 / 2), at most G L (L + h) / 2 for steps no
    // longer than h, the longest the effect has run.
    const float h = std::min(state.longestStep, lifetime);
    const Vector3 fall =
        start.GetGravity(effect.settings, state) * (0.5f * lifetime * (lifetime + h) * kFallRoundingSlack);
    box.max += MaxVector3(fall, Vector3::Zero());
    box.min += MinVector3(fall, Vector3::Zero());
    if (effect.lifetimeVelocity.enabled) {
      const MinMaxBox d = effect.lifetimeVelocity.ComputeBoundsContribution(state.localToWorld, lifetime);
      box.max += d.max;
      box.min += d.min;
    }
    if (effect.lifetimeForce.enabled) {
      const MinMaxBox d = effect.lifetimeForce.ComputeBoundsContribution(state.localToWorld, lifetime, h);
      box.max += d.max;
      box.min += d.min;
    }
  } else {
    const Vector3* position = buffer.position.Data();
    for (uint32_t i = 0; i < count; ++i) box.Encapsulate(position[i]);
    // A stretched renderer draws each moving particle back to its tail.
    if (state.stretchedRenderer) {
      for (uint32_t i = 0; i < count; ++i) {
        const Vector3 v = buffer.velocity[i] + buffer.animatedVelocity[i];
        const float v2 = SqrMagnitude(v);
        if (!(v2 > kStretchVelocityEpsilon)) continue;
        const float length = buffer.size[i] * state.stretchLength / std::sqrt(v2) + state.stretchSpeed;
        const Vector3 tail = position[i] - v * length;
        if (std::isfinite(tail.x) && std::isfinite(tail.y) && std::isfinite(tail.z)) box.Encapsulate(tail);
      }
    }
  }
  float p = start.startSize.Range().second * kSizeToHalfExtent;
  // The size-over-lifetime and size-by-speed records scale p here once they
  // hold their curves.
  p = std::max(p, state.largestSize);
  const Vector3 widen(p, p, p);
  box.min -= widen;
  box.max += widen;
  state.bounds = box;
}

}  // namespace orrery
