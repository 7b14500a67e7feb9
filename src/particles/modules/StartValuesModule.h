// StartValuesModule: what every new particle starts with (lifetime, speed,
// colour, size, rotation), the effect's gravity share, the share of the
// emitter's motion new particles inherit, the particle limit, and the random
// stream all start values are drawn from. Always applied: its switch is
// stored as 1 by every writer and not consulted.
//
// Stored form: the module base, the five values (curves and a gradient),
// the two shares (floats) and the limit (int32). The random stream is never
// stored; the effect reseeds it after every load.
#pragma once

#include <cstdint>

#include "core/math/Vector3.h"
#include "particles/ParticleCurve.h"
#include "particles/ParticleGradient.h"
#include "particles/ParticleRandom.h"
#include "particles/modules/ParticleModule.h"

namespace orrery {

inline constexpr int32_t kDefaultParticleLimit = 1000;
// The most particles one effect holds, whatever its stored limit says (a
// stored 2^31 - 1 would size buffers of tens of gigabytes).
inline constexpr int32_t kMaxParticlesPerEffect = 1 << 20;
// A start lifetime factor below the threshold becomes the floor, one above
// the limit the limit.
inline constexpr float kLifetimeFactorThreshold = 0.0f;
inline constexpr float kLifetimeFactorFloor = 0.0f;
inline constexpr float kLifetimeFactorLimit = 100000.0f;
// A gravity change of one step shorter than this leaves velocities alone.
inline constexpr float kGravityStepThreshold = 1e-9f;

class ParticleBuffer;
struct EffectPlaybackSettings;
struct EffectRuntimeState;
class Matrix4x4;

class StartValuesModule : public ParticleModule {
 public:
  static constexpr const char* kStoredTypeName = kStartValuesTypeName;
  StartValuesModule() : ParticleModule(true) {}

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    if constexpr (TransferFunction::kIsWriting) enabled = true;
    TransferBase(transfer);
    transfer.Transfer(startLifetime, kStartLifeField);
    transfer.Transfer(startSpeed, kStartSpeedField);
    transfer.Transfer(startColor, kStartColorField);
    transfer.Transfer(startSize, kStartSizeField);
    transfer.Transfer(startRotation, kStartAngleField);
    transfer.Transfer(gravityModifier, kGravityShareField);
    transfer.Transfer(inheritVelocity, kEmitterVelocityShareField);
    transfer.Transfer(maxParticles, kParticleLimitField);
  }

  // Reseeds the start-value stream from the effect's seed (0 takes the
  // next value of the global seed counter).
  void Seed(uint32_t effectSeed);

  // The post-load check: the lifetime factor floored and limited, a size
  // factor not above 0 made 0 (both curves' fast forms rebuilt), a limit not
  // above 0 made 0 and one above kMaxParticlesPerEffect lowered to it (true
  // then, for the effect's report).
  bool Validate();
  // The particle limit as the step uses it: never negative, never above
  // kMaxParticlesPerEffect (also when set from code).
  uint32_t ParticleLimit() const;

  // Start values of the particles [first, count) just added: two draws per
  // particle (r and the colour byte from the first, the seed from the
  // second), everything at the emission time over the cycle length.
  void SpawnNew(const EffectPlaybackSettings& settings, ParticleBuffer& buffer, const Matrix4x4& spawnMatrix,
                uint32_t first, float emissionTime);
  // The world gravity taken for this frame times the modifier, in the
  // effect's frame.
  Vector3 GetGravity(const EffectPlaybackSettings& settings, const EffectRuntimeState& state) const;
  // Gravity into the velocities of [first, end) (skipped when the step's
  // change is below the threshold), animated velocities and angular
  // velocities back to 0.
  void Step(const EffectPlaybackSettings& settings, const EffectRuntimeState& state, ParticleBuffer& buffer,
            uint32_t first, uint32_t end, float dt) const;

  ParticleCurve startLifetime;
  ParticleCurve startSpeed;
  ParticleGradient startColor;
  ParticleCurve startSize;
  ParticleCurve startRotation;
  float gravityModifier = 0.0f;
  float inheritVelocity = 0.0f;
  int32_t maxParticles = kDefaultParticleLimit;
  XorShiftRandom random;
};

// The next value of the process-wide seed counter (incremented before each
// use): the seed of effects whose stored seed is 0.
uint32_t NextGlobalParticleSeed();

}  // namespace orrery
