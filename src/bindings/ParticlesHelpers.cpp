#include "bindings/ParticlesHelpers.h"

#include <algorithm>

#include "particles/ParticleEffectComponent.h"

namespace orrery {

ParticleEffectComponent& SyncedEffect(ParticleEffectComponent* effect) {
  ParticleEffectComponent::SyncPendingUpdates();
  return *effect;
}

int32_t ScriptParticleCount(const ScriptArrayView<ParticleAttributeRecord>& particles, int32_t count) {
  return count >= 0 && count <= particles.count ? count : particles.count;
}

void SetParticlesForScript(ParticleEffectComponent& effect, const ScriptArrayView<ParticleAttributeRecord>& particles,
                           int32_t count) {
  const int32_t n = ScriptParticleCount(particles, count);
  effect.SetParticles(particles.data, static_cast<uint32_t>(std::max(n, 0)));
}

int32_t GetParticlesForScript(ParticleEffectComponent& effect, const ScriptArraySpan<ParticleAttributeRecord>& out) {
  const uint32_t count = effect.particles.Count();
  const uint32_t n = std::min(count, static_cast<uint32_t>(std::max(out.count, 0)));
  if (n == 0) return 0;
  (void)effect.GetParticles(out.data, n);
  return static_cast<int32_t>(n);
}

}  // namespace orrery
