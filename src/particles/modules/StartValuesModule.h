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

#include "particles/ParticleCurve.h"
#include "particles/ParticleGradient.h"
#include "particles/ParticleRandom.h"
#include "particles/modules/ParticleModule.h"

namespace orrery {

inline constexpr int32_t kDefaultParticleLimit = 1000;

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
