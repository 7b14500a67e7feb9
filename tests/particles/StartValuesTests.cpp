// The start values of new particles: the post-load check, the draws of
// SpawnNew in their order, one random value for lifetime, size and
// rotation, seeds, and the gravity step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstring>
#include <string>
#include <vector>

#include "ParticleSimulationSupport.h"
#include "core/math/Quaternion.h"
#include "core/math/RotationConversions.h"
#include "particles/EffectPlaybackSettings.h"
#include "particles/EffectRuntimeState.h"
#include "particles/ParticleBuffer.h"
#include "particles/modules/StartValuesModule.h"

namespace orrery::start_values_tests {
namespace {

// Each curve gets a single key at time 0, so it has the same value at whatever time it is read,
// and the multiplier of 1 leaves that value unscaled. A random r then gives low * (1 - r) + high *
// r. The fast forms are rebuilt last because they are derived from the keys; keys changed after
// that call would leave them stale.
void TwoConstants(ParticleCurve& curve, float low, float high) {
  curve.valueKind = kValueTwoConstants;
  curve.multiplier = 1.0f;
  curve.minCurve.ClearKeys();
  curve.minCurve.AddKey(FloatCurveKey{0.0f, low, 0.0f, 0.0f});
  curve.maxCurve.ClearKeys();
  curve.maxCurve.AddKey(FloatCurveKey{0.0f, high, 0.0f, 0.0f});
  curve.fastFormValid = curve.RebuildFastForms();
}

// One row of the post-load check: three stored values, what Validate must turn them into, and its
// return value. The return reports just the lowering of the particle limit to the cap: a limit of
// -7 raised to 0, or a lifetime of 1e20 cut to its limit, still returns false.
struct ValidateCase {
  const char* name;
  float lifetimeFactor;
  float sizeFactor;
  int32_t limit;
  float expectedLifetime;
  float expectedSize;
  int32_t expectedLimit;
  bool lowered;
};

class StartValuesCheck : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(StartValuesCheck, EnforcesItsLimitsAfterLoad) {
  const ValidateCase& c = GetParam();
  StartValuesModule module;
  module.startLifetime.multiplier = c.lifetimeFactor;
  module.startSize.multiplier = c.sizeFactor;
  module.maxParticles = c.limit;
  // Speed and rotation are negative in every row, so clamping them the way lifetime and size are
  // clamped would fail all the cases.
  module.startSpeed.multiplier = -4.0f;
  module.startRotation.multiplier = -5.0f;
  EXPECT_EQ(module.Validate(), c.lowered);
  EXPECT_EQ(module.startLifetime.multiplier, c.expectedLifetime);
  EXPECT_EQ(module.startSize.multiplier, c.expectedSize);
  EXPECT_EQ(module.maxParticles, c.expectedLimit);
  EXPECT_EQ(module.startSpeed.multiplier, -4.0f) << "the speed is left as stored";
  EXPECT_EQ(module.startRotation.multiplier, -5.0f) << "the rotation is left as stored";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartValuesCheck,
    ::testing::Values(ValidateCase{"Defaults", 1.0f, 1.0f, 1000, 1.0f, 1.0f, 1000, false},
                      ValidateCase{"NegativeLifetimeIsFloored", -2.0f, 1.0f, 10, kLifetimeFactorFloor, 1.0f, 10, false},
                      ValidateCase{"HugeLifetimeIsLimited", 1e20f, 1.0f, 10, kLifetimeFactorLimit, 1.0f, 10, false},
                      ValidateCase{"ZeroSizeStaysZero", 1.0f, 0.0f, 10, 1.0f, 0.0f, 10, false},
                      ValidateCase{"NegativeSizeBecomesZero", 1.0f, -3.0f, 10, 1.0f, 0.0f, 10, false},
                      ValidateCase{"NegativeLimitBecomesZero", 1.0f, 1.0f, -7, 1.0f, 1.0f, 0, false},
                      ValidateCase{"LargestStoredLimitIsLoweredToTheCap", 1.0f, 1.0f,
                                   std::numeric_limits<int32_t>::max(), 1.0f, 1.0f, kMaxParticlesPerEffect, true}),
    [](const ::testing::TestParamInfo<ValidateCase>& info) { return std::string(info.param.name); });

// Each new particle takes two words from the module's generator: the first feeds lifetime, size,
// rotation and colour, the second becomes its own seed. An extra or missing draw, or a swap of the
// two, shifts the values that follow and changes what a given seed produces.
TEST(StartValues, SpawnNewDrawsTwoWordsPerParticleInOrder) {
  StartValuesModule module;
  module.Seed(77);
  TwoConstants(module.startLifetime, 1.0f, 3.0f);
  TwoConstants(module.startSize, 0.5f, 2.5f);
  TwoConstants(module.startRotation, 0.0f, 6.0f);
  module.startColor.valueKind = kGradientTwoColors;
  module.startColor.minColor = ColorRGBA32(0, 255, 40, 200);
  module.startColor.maxColor = ColorRGBA32(255, 0, 40, 100);
  EffectPlaybackSettings settings;
  settings.cycleLength = 2.0f;
  ParticleBuffer buffer;
  ASSERT_TRUE(buffer.EnableRotationAxis());
  ASSERT_TRUE(buffer.Resize(3));
  // A marker outside the 1 to 3 range of the lifetime draw. Particle 0 must neither be written nor
  // use up random words, or particle 1 would no longer match the first two words of the seed.
  buffer.lifetime[0] = -1.0f;
  Matrix4x4 spawn;
  // With no rotation in the matrix, new particles sit at its translation and their velocity stays
  // the plain forward axis.
  spawn.SetTR(Vector3(1.0f, 2.0f, 3.0f), Quaternion::Identity());
  module.SpawnNew(settings, buffer, spawn, 1, 1.0f);

  // A second generator with the same seed replays the words by hand, so the loop below must call
  // Next in exactly the order SpawnNew does.
  XorShiftRandom hand(77);
  for (uint32_t i = 1; i < 3; ++i) {
    const uint32_t first = hand.Next();
    const float r = static_cast<float>(first & 0x7FFFFFu) * kRandomRangeScale;
    // These are the top eight of the 23 bits that make r, so the colour is tied to the lifetime
    // draw too and costs no further word.
    const int32_t c = static_cast<int32_t>((first >> 15) & 0xFFu);
    const uint32_t second = hand.Next();
    // For r = 0.25 the lifetime is 1.5, the size 1.0 and the rotation 1.5.
    EXPECT_FLOAT_EQ(buffer.lifetime[i], 1.0f * (1.0f - r) + 3.0f * r);
    EXPECT_EQ(buffer.startLifetime[i], buffer.lifetime[i]);
    EXPECT_FLOAT_EQ(buffer.size[i], 0.5f * (1.0f - r) + 2.5f * r) << "the same r as the lifetime";
    EXPECT_FLOAT_EQ(buffer.rotation[i], 6.0f * r) << "the same r as the lifetime";
    EXPECT_EQ(buffer.randomSeed[i], second);
    // Integer blend in 1/256 steps, with c at most 255. For c = 128 red is 0 + (32640 >> 8) = 127
    // and alpha is 200 + (-12800 >> 8) = 150. At c = 255 a channel rising from 0 to 255 stops at
    // 254, while the falling one reaches 0 because the shift rounds down.
    auto lerp = [c](int a, int b) { return static_cast<uint8_t>(a + (((b - a) * c) >> 8)); };
    EXPECT_EQ(buffer.color[i].r, lerp(0, 255));
    EXPECT_EQ(buffer.color[i].g, lerp(255, 0));
    EXPECT_EQ(buffer.color[i].b, 40);
    EXPECT_EQ(buffer.color[i].a, lerp(200, 100));
    EXPECT_EQ(buffer.position[i], Vector3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(buffer.velocity[i], ForwardAxisVector);
    EXPECT_EQ(buffer.animatedVelocity[i], Vector3::Zero());
    EXPECT_EQ(buffer.rotationAxis[i], ForwardAxisVector);
  }
  EXPECT_EQ(buffer.lifetime[0], -1.0f) << "particles before `first` are not touched";
}

// Validate is not called here, so the negative factors reach SpawnNew, which has to floor the
// results itself.
TEST(StartValues, NegativeCurveResultsGiveSizeAndLifetimeZero) {
  StartValuesModule module;
  module.startLifetime.multiplier = -2.0f;
  module.startSize.multiplier = -1.0f;
  EffectPlaybackSettings settings;
  ParticleBuffer buffer;
  ASSERT_TRUE(buffer.Resize(2));
  module.SpawnNew(settings, buffer, Matrix4x4::Identity(), 0, 0.0f);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(buffer.lifetime[i], 0.0f);
    EXPECT_EQ(buffer.size[i], 0.0f);
    // -0.0f compares equal to 0.0f, so the sign bit needs its own check.
    EXPECT_FALSE(std::signbit(buffer.size[i]));
  }
}

TEST(StartValues, TheSameNonZeroSeedRepeatsAndSeedZeroTakesFreshCounterValues) {
  StartValuesModule a;
  StartValuesModule b;
  a.Seed(9);
  b.Seed(9);
  EXPECT_EQ(a.random.Next(), b.random.Next());
  // This call itself consumes a counter value, so the next two seeds are counter + 1 for a and
  // counter + 2 for b. The order of the two Seed(0) calls matters, and nothing else may take a
  // seed in between.
  const uint32_t counter = NextGlobalParticleSeed();
  a.Seed(0);
  b.Seed(0);
  XorShiftRandom expectedA(counter + 1);
  XorShiftRandom expectedB(counter + 2);
  EXPECT_EQ(a.random.Next(), expectedA.Next());
  EXPECT_EQ(b.random.Next(), expectedB.Next());
}

TEST(StartValues, AZeroGravityModifierLeavesVelocitiesBitIdentical) {
  StartValuesModule module;
  module.gravityModifier = 0.0f;
  EffectPlaybackSettings settings;
  EffectRuntimeState state;
  state.worldGravity = Vector3(0.0f, -9.81f, 0.0f);
  ParticleBuffer buffer;
  ASSERT_TRUE(buffer.Resize(2));
  buffer.velocity[0] = Vector3(0.1f, -0.0f, 1e-30f);
  buffer.velocity[1] = Vector3(std::numeric_limits<float>::denorm_min(), 3.0f, -7.0f);
  const Vector3 before[2] = {buffer.velocity[0], buffer.velocity[1]};
  buffer.animatedVelocity[0] = Vector3(1.0f, 1.0f, 1.0f);
  module.Step(settings, state, buffer, 0, 2, 0.02f);
  // The comparison is by bytes because == does not tell -0.0 from 0.0.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(std::memcmp(&buffer.velocity[i], &before[i], sizeof(Vector3)), 0);
  // The animated velocity is cleared even when there is no gravity to add.
  EXPECT_EQ(buffer.animatedVelocity[0], Vector3::Zero());
}

// Every component of every particle in [first, end) gets the step's share
// of gravity added, to the bit, and its animated velocity cleared; the
// particles outside keep both.
TEST(StartValues, GravityKicksEveryComponentOfTheRangeAndClearsItsAnimatedVelocity) {
  StartValuesModule module;
  module.gravityModifier = 0.7f;
  EffectPlaybackSettings settings;
  EffectRuntimeState state;
  state.worldGravity = Vector3(0.3f, -9.81f, 1.7f);
  constexpr uint32_t kCount = 23;
  ParticleBuffer buffer;
  ASSERT_TRUE(buffer.Resize(kCount));
  uint32_t seed = 5;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The shift leaves a signed 24-bit integer, which a float holds exactly; dividing by 65536
    // gives repeatable values from -128 to just under 128.
    return static_cast<float>(static_cast<int32_t>(seed) >> 8) / 65536.0f;
  };
  std::vector<Vector3> before(kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    before[i] = buffer.velocity[i] = Vector3(next(), next(), next());
    buffer.animatedVelocity[i] = Vector3(1.0f, 2.0f, 3.0f);
  }
  const float dt = 0.0131f;
  // The product is rounded once, before the addition. The exact comparisons below depend on Step
  // doing the same; a fused multiply-add could differ in the last bit.
  const Vector3 a = module.GetGravity(settings, state) * dt;
  // The range holds 19 particles and leaves two untouched at each end, so a Step working in groups
  // of four would have leftovers to get right.
  module.Step(settings, state, buffer, 2, 21, dt);
  for (uint32_t i = 0; i < kCount; ++i) {
    const bool inside = i >= 2 && i < 21;
    const Vector3 expected = inside ? Vector3(before[i].x + a.x, before[i].y + a.y, before[i].z + a.z) : before[i];
    EXPECT_EQ(buffer.velocity[i].x, expected.x) << i;
    EXPECT_EQ(buffer.velocity[i].y, expected.y) << i;
    EXPECT_EQ(buffer.velocity[i].z, expected.z) << i;
    EXPECT_EQ(buffer.animatedVelocity[i], inside ? Vector3::Zero() : Vector3(1.0f, 2.0f, 3.0f)) << i;
  }
}

// The modifier of 2 makes -10 into -20 in either space; only the direction differs. Gravity is a
// direction, so the effect's offset of 5 along x must not show in the result.
TEST(StartValues, LocalSpaceGravityIsTurnedIntoTheEffectsFrame) {
  StartValuesModule module;
  module.gravityModifier = 2.0f;
  EffectPlaybackSettings settings;
  EffectRuntimeState state;
  state.worldGravity = Vector3(0.0f, -10.0f, 0.0f);
  // The effect is turned a quarter about z.
  state.localToWorld.SetTR(Vector3(5.0f, 0.0f, 0.0f), AxisAngleToQuaternion(Vector3(0.0f, 0.0f, 1.0f), 1.5707963f));
  // The state is filled by hand here, so the two matrices agree only because the inverse is taken
  // after localToWorld is set.
  ASSERT_TRUE(InvertMatrix4x4Affine(state.localToWorld, state.worldToLocal));
  settings.localSpace = false;
  const Vector3 world = module.GetGravity(settings, state);
  EXPECT_NEAR(world.y, -20.0f, 1e-5f);
  settings.localSpace = true;
  const Vector3 local = module.GetGravity(settings, state);
  // Carrying the local vector back into the world gives the world gravity.
  const Vector3 back = state.localToWorld.MultiplyVector3(local);
  EXPECT_NEAR(back.x, 0.0f, 1e-4f);
  EXPECT_NEAR(back.y, -20.0f, 1e-4f);
  EXPECT_NEAR(local.x, -20.0f, 1e-4f) << "a quarter turn about z takes world -y to local -x";
  ParticleBuffer buffer;
  ASSERT_TRUE(buffer.Resize(1));
  buffer.velocity[0] = Vector3::Zero();
  // Step applies the same converted gravity as GetGravity: -20 * 0.5 s adds -10 along local x.
  module.Step(settings, state, buffer, 0, 1, 0.5f);
  EXPECT_NEAR(buffer.velocity[0].x, -10.0f, 1e-4f);
}

using StartValuesEffect = particle_test::SimulationFixture;

// Start values apply even with the module's enabled flag off. No frame runs after Emit, so the
// lifetimes are still the full 4 and can be compared exactly.
TEST_F(StartValuesEffect, TheSwitchIsNotConsulted) {
  ParticleEffectComponent* effect = NewEffect();
  effect->startValues.enabled = false;
  effect->startValues.startLifetime.multiplier = 4.0f;
  effect->startValues.startSize.multiplier = 0.25f;
  effect->Emit(3);
  ASSERT_EQ(effect->particles.Count(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(effect->particles.lifetime[i], 4.0f);
    EXPECT_EQ(effect->particles.size[i], 0.25f);
  }
}

}  // namespace
}  // namespace orrery::start_values_tests
