// EmissionRateModule: how many particles an effect emits: a rate over the
// emission cycle, per second of cycle time or per unit the emitter travels,
// and up to four bursts at fixed cycle times. The counting itself comes with
// the simulation step.
//
// Stored form: the module base (switch on by default), the counting kind
// (int32), the rate curve, the four burst times (floats), the four burst
// sizes (uint16), the number of bursts used (uint8), then alignment to 4.
#pragma once

#include <cstdint>

#include "particles/ParticleCurve.h"
#include "particles/modules/ParticleModule.h"

namespace orrery {

inline constexpr int32_t kEmitPerSecond = 0;  // any other counting kind: per unit of distance
inline constexpr int32_t kMaxBursts = 4;
inline constexpr uint16_t kDefaultBurstParticles = 30;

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

  int32_t rateMode = kEmitPerSecond;
  ParticleCurve rate;
  float burstTimes[kMaxBursts];
  uint16_t burstCounts[kMaxBursts];
  uint8_t burstCount = 0;
};

}  // namespace orrery
