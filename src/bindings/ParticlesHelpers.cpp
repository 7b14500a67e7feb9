/*
 * Prepares script arguments for a particle effect and copies particles in and out of script
 * arrays. Setting and checking particles share one count rule, so a check made with the same
 * arguments covers exactly the records that would be set. SetParticlesForScript does no finiteness
 * check of its own.
 */
#include "bindings/ParticlesHelpers.h"

#include <algorithm>
#include <cmath>

#include "particles/ParticleEffectComponent.h"

namespace orrery {

// Pending updates are settled before the reference is handed out; the effect must not be null.
ParticleEffectComponent& SyncedEffect(ParticleEffectComponent* effect) {
  ParticleEffectComponent::SyncPendingUpdates();
  return *effect;
}

int32_t ScriptParticleCount(const ScriptArrayView<ParticleAttributeRecord>& particles, int32_t count) {
  // A count outside the array means the whole array: of 10 particles, 4 gives 4 and 0 gives 0,
  // while -1 and 11 both give 10.
  return count >= 0 && count <= particles.count ? count : particles.count;
}

void SetParticlesForScript(ParticleEffectComponent& effect, const ScriptArrayView<ParticleAttributeRecord>& particles,
                           int32_t count) {
  const int32_t n = ScriptParticleCount(particles, count);
  // A negative count would turn into a huge unsigned number without the max.
  effect.SetParticles(particles.data, static_cast<uint32_t>(std::max(n, 0)));
}

bool IsFiniteParticle(const ParticleAttributeRecord& particle) {
  const float* words[] = {particle.position, particle.velocity, particle.animatedVelocity, particle.rotationAxis};
  for (const float* v : words)
    for (int i = 0; i < 3; ++i)
      if (!std::isfinite(v[i])) return false;
  for (const float value : {particle.rotation, particle.angularVelocity, particle.size, particle.lifetime,
                            particle.startLifetime, particle.custom[0], particle.custom[1]})
    if (!std::isfinite(value)) return false;
  return true;
}

bool AreFiniteParticles(const ScriptArrayView<ParticleAttributeRecord>& particles, int32_t count) {
  const int32_t n = ScriptParticleCount(particles, count);
  if (n > 0 && particles.data == nullptr) return true;
  for (int32_t i = 0; i < n; ++i)
    if (!IsFiniteParticle(particles.data[i])) return false;
  return true;
}

void SetTimeForScript(ParticleEffectComponent& effect, float seconds) {
  // With a cycle length of 5, a time of 7 becomes 5 and -1 becomes 0.
  effect.SetTime(std::clamp(seconds, 0.0f, effect.GetCycleLength()));
}

void SetSpeedForScript(ParticleEffectComponent& effect, float factor) {
  effect.SetPlaybackSpeed(std::clamp(factor, 0.0f, kMaxPlaybackSpeed));
}

void SetStartDelayForScript(ParticleEffectComponent& effect, float seconds) {
  effect.SetStartDelay(std::clamp(seconds, 0.0f, kMaxStartDelay));
}

int32_t GetParticlesForScript(ParticleEffectComponent& effect, const ScriptArraySpan<ParticleAttributeRecord>& out) {
  const uint32_t count = effect.particles.Count();
  // The smaller side wins: 100 particles and room for 30 copy 30, and a negative room counts as 0.
  const uint32_t n = std::min(count, static_cast<uint32_t>(std::max(out.count, 0)));
  if (n == 0) return 0;
  (void)effect.GetParticles(out.data, n);
  return static_cast<int32_t>(n);
}

}  // namespace orrery
