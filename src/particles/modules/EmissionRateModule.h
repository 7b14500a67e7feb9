// EmissionRateModule: how many particles an effect emits: a rate over the
// emission cycle, per second of cycle time or per unit the emitter travels,
// and up to four bursts at fixed cycle times. CountEmission gives the
// particles of one step; the fraction of a particle the rate leaves over is
// carried to the next call in an EmissionCarry pair.
//
// Stored form: the module base (switch on by default), the counting kind
// (int32), the rate curve, the four burst times (floats), the four burst
// sizes (uint16), the number of bursts used (uint8), then alignment to 4.
#pragma once

#include <cstdint>

#include "core/math/Vector3.h"
#include "particles/EmissionCarry.h"
#include "particles/ParticleCurve.h"
#include "particles/modules/ParticleModule.h"

namespace orrery {

inline constexpr int32_t kEmitPerSecond = 0;
// The most particles one count gives; far above any effect's particle cap,
// so saturating there changes nothing a buffer could hold.
inline constexpr uint32_t kMaxEmissionCount = 0x40000000u;  // any other counting kind: per unit of distance
inline constexpr int32_t kMaxBursts = 4;
inline constexpr uint16_t kDefaultBurstParticles = 30;
// Below this a step's rate share counts as nothing (the spacing word is
// then 1); it also closes the burst window past the cycle end, so that a
// burst at exactly the cycle length fires in the wrapped step.
inline constexpr float kEmissionCountingEpsilon = 1e-4f;

// What one step emits: total (rate and bursts) and how many of them are rate
// particles (spread over the step).
struct EmissionCount {
  uint32_t total = 0;
  uint32_t spread = 0;
};

class EmissionRateModule : public ParticleModule {
 public:
  static constexpr const char* kStoredTypeName = kEmissionTypeName;
  EmissionRateModule() : ParticleModule(true) {
    for (int i = 0; i < kMaxBursts; ++i) {
      burstTimes[i] = 0.0f;
      burstCounts[i] = kDefaultBurstParticles;
    }
  }

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferBase(transfer);
    transfer.Transfer(rateMode, kEmissionCountByField);
    transfer.Transfer(rate, kEmissionAmountField);
    for (int i = 0; i < kMaxBursts; ++i) transfer.Transfer(burstTimes[i], kBurstAtFields[i]);
    for (int i = 0; i < kMaxBursts; ++i) transfer.Transfer(burstCounts[i], kBurstParticlesFields[i]);
    transfer.Transfer(burstCount, kBurstsUsedField);
    transfer.Align();
  }

  bool CountsByTime() const { return rateMode == kEmitPerSecond; }
  // The bursts in use: the stored number, at most four.
  int32_t BurstsInUse() const { return burstCount < kMaxBursts ? burstCount : kMaxBursts; }

  // The post-load check: a negative rate factor becomes 0 (the fast forms
  // are rebuilt with it), negative burst times of the bursts in use 0.
  void Validate();

  // Particles of one step from cycle time t0 to t1 (t1 < t0 when the cycle
  // wrapped) of a cycle of length `cycleLength`. Counts that no buffer could
  // hold saturate (at kMaxEmissionCount) instead of overflowing, and a rate
  // that is not a number counts nothing.
  EmissionCount CountEmission(EmissionCarry& carry, const Vector3& emitterVelocity, float t0, float t1, float step,
                              float cycleLength) const;
  // Sum of the bursts in use with a <= time < b (saturating).
  uint32_t CountBursts(float a, float b) const;
  // max(rate at t / L with random value 1, 0) x t.
  float RateShare(float cycleLength, float t) const;

  int32_t rateMode = kEmitPerSecond;
  ParticleCurve rate;
  float burstTimes[kMaxBursts];
  uint16_t burstCounts[kMaxBursts];
  uint8_t burstCount = 0;
};

}  // namespace orrery
