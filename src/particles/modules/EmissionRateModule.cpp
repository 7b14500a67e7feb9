#include "particles/modules/EmissionRateModule.h"

#include <algorithm>
#include <cmath>

namespace orrery {

namespace {

// A rate value that is not above 0 (NaN included) counts as 0.
inline float NonNegativeRate(float value) { return value > 0.0f ? value : 0.0f; }

inline uint32_t SaturatingAdd(uint32_t a, uint32_t b) {
  const uint64_t sum = static_cast<uint64_t>(a) + b;
  return sum > kMaxEmissionCount ? kMaxEmissionCount : static_cast<uint32_t>(sum);
}

// The rate share f of a step turned into whole particles: the spacing word,
// the truncated count and the new fraction word.
uint32_t CountRateParticles(EmissionCarry& carry, float f) {
  // A share that is not a number or not finite (a rate of 1e30 times a
  // step, NaN keys set from code) would make the truncation undefined.
  if (!(f >= 0.0f)) f = 0.0f;
  carry.spacing = f < kEmissionCountingEpsilon ? 1.0f : 1.0f / f;
  float fraction = std::isfinite(carry.fraction) && carry.fraction >= 0.0f ? carry.fraction : 0.0f;
  const float acc = f + fraction;
  if (!(acc < static_cast<float>(kMaxEmissionCount))) {
    carry.fraction = 0.0f;
    return kMaxEmissionCount;
  }
  const uint32_t n = static_cast<uint32_t>(acc);
  carry.fraction = acc - static_cast<float>(n);
  return n;
}

}  // namespace

void EmissionRateModule::Validate() {
  rate.multiplier = std::max(rate.multiplier, 0.0f);
  rate.fastFormValid = rate.RebuildFastForms();
  for (int32_t i = 0; i < BurstsInUse(); ++i) burstTimes[i] = std::max(burstTimes[i], 0.0f);
}

uint32_t EmissionRateModule::CountBursts(float a, float b) const {
  uint32_t sum = 0;
  for (int32_t i = 0; i < BurstsInUse(); ++i)
    if (a <= burstTimes[i] && burstTimes[i] < b) sum = SaturatingAdd(sum, burstCounts[i]);
  return sum;
}

float EmissionRateModule::RateShare(float cycleLength, float t) const {
  return NonNegativeRate(rate.Evaluate(t / cycleLength, 1.0f)) * t;
}

EmissionCount EmissionRateModule::CountEmission(EmissionCarry& carry, const Vector3& emitterVelocity, float t0,
                                                float t1, float step, float cycleLength) const {
  EmissionCount count;
  if (rateMode != kEmitPerSecond) {
    const float r = NonNegativeRate(rate.Evaluate(t1 / cycleLength, 1.0f));
    const float f = r * step * Magnitude(emitterVelocity);
    count.spread = CountRateParticles(carry, f);
    count.total = count.spread;
    return count;
  }
  float a = std::max(t0, 0.0f);
  float b = std::max(t1, 0.0f);
  float extra = 0.0f;
  if (a > b) {
    extra = RateShare(cycleLength, b);
    b = cycleLength;
  }
  const float r = NonNegativeRate(rate.Evaluate(b / cycleLength, 1.0f));
  const float f = (b - a) * r + extra;
  count.spread = CountRateParticles(carry, f);
  count.total = count.spread;
  a = std::max(t0, 0.0f);
  b = std::max(t1, 0.0f);
  if (a <= b) {
    count.total = SaturatingAdd(count.total, CountBursts(a, b));
  } else {
    count.total = SaturatingAdd(count.total, CountBursts(0.0f, b));
    count.total = SaturatingAdd(count.total, CountBursts(a, cycleLength + kEmissionCountingEpsilon));
  }
  return count;
}

}  // namespace orrery
