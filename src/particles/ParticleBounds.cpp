#include "particles/ParticleBounds.h"

#include <algorithm>

#include "particles/ParticleEffectComponent.h"
#include "particles/ParticleUpdateDriver.h"

namespace orrery {

bool UsesSettingsBounds(const ParticleEffectComponent& effect) {
  // The render component's stretched mode turns this off once the render
  // component exists; until then no effect is drawn stretched.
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
    const Vector3 h = start.GetGravity(effect.settings, state) * (0.5f * lifetime * lifetime);
    box.max += MaxVector3(h, Vector3::Zero());
    box.min += MinVector3(h, Vector3::Zero());
    if (effect.lifetimeVelocity.enabled) {
      const MinMaxBox d = effect.lifetimeVelocity.ComputeBoundsContribution(state.localToWorld, lifetime);
      box.max += d.max;
      box.min += d.min;
    }
    if (effect.lifetimeForce.enabled) {
      const MinMaxBox d = effect.lifetimeForce.ComputeBoundsContribution(state.localToWorld, lifetime);
      box.max += d.max;
      box.min += d.min;
    }
  } else {
    const Vector3* position = buffer.position.Data();
    for (uint32_t i = 0; i < count; ++i) box.Encapsulate(position[i]);
    // The stretched mode's tails come with the render component.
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
