// Emission counting: rate particles per second and per distance, the carry
// between steps, bursts around the cycle end, the post-load check and
// counts that saturate instead of overflowing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "particles/modules/EmissionRateModule.h"

namespace orrery::emission_count_tests {
namespace {

// A rate curve over the cycle that is exactly linear: 10 at 0, 30 at 1.
void MakeLinearRate(EmissionRateModule& module) {
  ParticleCurve& rate = module.rate;
  rate.valueKind = kValueCurve;
  rate.multiplier = 1.0f;
  rate.maxCurve.ClearKeys();
  rate.maxCurve.AddKey(FloatCurveKey{0.0f, 10.0f, 20.0f, 20.0f});
  rate.maxCurve.AddKey(FloatCurveKey{1.0f, 30.0f, 20.0f, 20.0f});
  rate.fastFormValid = rate.RebuildFastForms();
}

void SetBurst(EmissionRateModule& module, int i, float time, uint16_t count) {
  module.burstTimes[i] = time;
  module.burstCounts[i] = count;
  module.burstCount = static_cast<uint8_t>(std::max<int>(module.burstCount, i + 1));
}

TEST(EmissionCount, TenPerSecondInStepsOfAFiftiethAlternatesNoneAndOne) {
  EmissionRateModule module;
  module.rate.multiplier = 10.0f;
  EmissionCarry carry;
  const float expectedFractions[] = {0.5f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f};
  const uint32_t expectedCounts[] = {0, 1, 0, 1, 0, 1};
  float t = 0.0f;
  for (int i = 0; i < 6; ++i) {
    const EmissionCount count = module.CountEmission(carry, Vector3::Zero(), t, t + 0.05f, 0.05f, 5.0f);
    t += 0.05f;
    EXPECT_EQ(count.total, expectedCounts[i]) << "step " << i;
    EXPECT_EQ(count.spread, expectedCounts[i]) << "step " << i;
    EXPECT_NEAR(carry.fraction, expectedFractions[i], 1e-5f) << "step " << i;
    EXPECT_NEAR(carry.spacing, 2.0f, 1e-4f) << "one particle every half step";
  }
}

TEST(EmissionCount, AWrappedStepCountsBothEndsOfTheCycleAndTheirBursts) {
  EmissionRateModule module;
  MakeLinearRate(module);
  SetBurst(module, 0, 0.05f, 3);   // in [0, 0.1)
  SetBurst(module, 1, 0.95f, 5);   // in [0.9, 1 + epsilon)
  SetBurst(module, 2, 0.5f, 7);    // in neither
  SetBurst(module, 3, 0.1f, 11);   // the end of [0, 0.1) is open
  EmissionCarry carry;
  const EmissionCount count = module.CountEmission(carry, Vector3::Zero(), 0.9f, 0.1f, 0.2f, 1.0f);
  // 0.1 x rate(1.0) + 0.1 x rate(0.1) = 3 + 1.2.
  const double share = 0.1 * 30.0 + 0.1 * (10.0 + 20.0 * 0.1);
  EXPECT_EQ(count.spread, static_cast<uint32_t>(share));
  EXPECT_EQ(count.total, count.spread + 3u + 5u);
  EXPECT_NEAR(carry.fraction, share - std::floor(share), 1e-5);
}

struct BurstCase {
  const char* name;
  float burstTime;
  float t0;
  float t1;
  bool fires;
};

class BurstWindow : public ::testing::TestWithParam<BurstCase> {};

TEST_P(BurstWindow, FiresExactlyInItsStep) {
  const BurstCase& c = GetParam();
  EmissionRateModule module;
  module.rate.multiplier = 0.0f;
  SetBurst(module, 0, c.burstTime, 30);
  EmissionCarry carry;
  const EmissionCount count = module.CountEmission(carry, Vector3::Zero(), c.t0, c.t1, 0.05f, 1.0f);
  EXPECT_EQ(count.total, c.fires ? 30u : 0u);
  EXPECT_EQ(count.spread, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BurstWindow,
    ::testing::Values(BurstCase{"AtZeroInTheStepFromZero", 0.0f, 0.0f, 0.05f, true},
                      BurstCase{"AtZeroInTheWrappedStepEndingAfterZero", 0.0f, 0.98f, 0.03f, true},
                      BurstCase{"AtZeroNotInALaterStep", 0.0f, 0.05f, 0.1f, false},
                      BurstCase{"AtTheCycleLengthInTheWrappedStep", 1.0f, 0.98f, 0.03f, true},
                      BurstCase{"AtTheCycleLengthNotInTheStepEndingThere", 1.0f, 0.95f, 1.0f, false},
                      BurstCase{"InsideTheStep", 0.4f, 0.38f, 0.43f, true},
                      BurstCase{"AtTheEndOfTheStepIsTheNextStepsBurst", 0.43f, 0.38f, 0.43f, false}),
    [](const ::testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });

TEST(EmissionCount, PerDistanceCountsTravelAndNeverFiresBursts) {
  EmissionRateModule module;
  module.rateMode = 1;
  module.rate.multiplier = 2.0f;
  SetBurst(module, 0, 0.0f, 30);
  EmissionCarry carry;
  EmissionCount count = module.CountEmission(carry, Vector3::Zero(), 0.0f, 0.1f, 0.1f, 1.0f);
  EXPECT_EQ(count.total, 0u) << "a resting emitter emits nothing, not even its burst";
  // 2 per unit x 0.1 s x 5 units per second: one particle.
  count = module.CountEmission(carry, Vector3(3.0f, 4.0f, 0.0f), 0.1f, 0.2f, 0.1f, 1.0f);
  EXPECT_EQ(count.total, 1u);
  EXPECT_EQ(count.spread, 1u);
}

TEST(EmissionCount, OnlyFourBurstsAreEverUsed) {
  EmissionRateModule module;
  module.rate.multiplier = 0.0f;
  for (int i = 0; i < kMaxBursts; ++i) SetBurst(module, i, 0.0f, static_cast<uint16_t>(1u << i));
  module.burstCount = 7;
  EXPECT_EQ(module.BurstsInUse(), 4);
  EmissionCarry carry;
  EXPECT_EQ(module.CountEmission(carry, Vector3::Zero(), 0.0f, 0.1f, 0.1f, 1.0f).total, 15u);
}

TEST(EmissionCount, ThePostLoadCheckRaisesANegativeFactorAndNegativeBurstTimes) {
  EmissionRateModule module;
  module.rate.multiplier = -3.0f;
  SetBurst(module, 0, -1.0f, 1);
  SetBurst(module, 1, 0.5f, 1);
  module.burstTimes[3] = -2.0f;  // not in use: left as stored
  module.Validate();
  EXPECT_EQ(module.rate.multiplier, 0.0f);
  EXPECT_EQ(module.burstTimes[0], 0.0f);
  EXPECT_EQ(module.burstTimes[1], 0.5f);
  EXPECT_EQ(module.burstTimes[3], -2.0f);
  EmissionCarry carry;
  EXPECT_EQ(module.CountEmission(carry, Vector3::Zero(), 0.0f, 1.0f, 1.0f, 2.0f).spread, 0u);
}

struct HostileRateCase {
  const char* name;
  float factor;
  uint32_t expected;
};

class HostileRate : public ::testing::TestWithParam<HostileRateCase> {};

// Under UBSan a truncation of these shares to an unsigned count would be
// undefined; the counts saturate (or count nothing for NaN).
TEST_P(HostileRate, SaturatesInsteadOfOverflowing) {
  const HostileRateCase& c = GetParam();
  EmissionRateModule module;
  module.rate.multiplier = c.factor;
  for (int i = 0; i < kMaxBursts; ++i) SetBurst(module, i, 0.0f, 65535);
  EmissionCarry carry;
  EmissionCount count = module.CountEmission(carry, Vector3::Zero(), 0.0f, 0.5f, 0.5f, 1.0f);
  EXPECT_EQ(count.spread, c.expected);
  EXPECT_EQ(count.total, std::min<uint64_t>(static_cast<uint64_t>(c.expected) + 4u * 65535u, kMaxEmissionCount));
  EXPECT_TRUE(std::isfinite(carry.fraction));
  // The carry stays usable for the next step.
  count = module.CountEmission(carry, Vector3::Zero(), 0.5f, 0.6f, 0.1f, 1.0f);
  EXPECT_EQ(count.spread, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileRate,
    ::testing::Values(HostileRateCase{"Huge", 1e30f, kMaxEmissionCount},
                      HostileRateCase{"Infinite", std::numeric_limits<float>::infinity(), kMaxEmissionCount},
                      HostileRateCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), 0u},
                      HostileRateCase{"Negative", -5.0f, 0u}),
    [](const ::testing::TestParamInfo<HostileRateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::emission_count_tests
