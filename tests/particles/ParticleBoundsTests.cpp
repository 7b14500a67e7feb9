// The bounds of an effect's particles: the zero box when empty, the box of
// the positions widened by the largest size, and the settings bounds of a
// closed-form usable effect with gravity on the correct side.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "ParticleSimulationSupport.h"
#include "particles/ParticleBounds.h"

namespace orrery::particle_bounds_tests {
namespace {

using particle_test::SimulationFixture;
using particle_test::TestClock;

using Bounds = SimulationFixture;

void ExpectBox(const MinMaxBox& box, const Vector3& min, const Vector3& max, float tolerance = 1e-5f) {
  EXPECT_NEAR(box.min.x, min.x, tolerance);
  EXPECT_NEAR(box.min.y, min.y, tolerance);
  EXPECT_NEAR(box.min.z, min.z, tolerance);
  EXPECT_NEAR(box.max.x, max.x, tolerance);
  EXPECT_NEAR(box.max.y, max.y, tolerance);
  EXPECT_NEAR(box.max.z, max.z, tolerance);
}

ParticleAttributeRecord At(float x, float y, float z, float size) {
  ParticleAttributeRecord record{};
  record.position[0] = x;
  record.position[1] = y;
  record.position[2] = z;
  record.size = size;
  record.lifetime = 1.0f;
  record.startLifetime = 1.0f;
  return record;
}

TEST_F(Bounds, AnEmptyEffectReportsTheZeroBoxNotAnInvertedOne) {
  ParticleEffectComponent* effect = NewEffect();
  effect->state.bounds = MinMaxBox(Vector3(1.0f, 1.0f, 1.0f), Vector3(2.0f, 2.0f, 2.0f));
  ComputeBounds(*effect, effect->particles, effect->state);
  EXPECT_EQ(effect->state.bounds.min, Vector3::Zero());
  EXPECT_EQ(effect->state.bounds.max, Vector3::Zero());
}

TEST_F(Bounds, ParticleBoundsAreThePositionsWidenedByTheLargestSize) {
  ParticleEffectComponent* effect = NewEffect();
  effect->startValues.startSize.SetFactor(2.0f);
  const ParticleAttributeRecord small[] = {At(1.0f, -2.0f, 0.5f, 0.1f), At(-3.0f, 4.0f, 0.0f, 0.1f)};
  effect->SetParticles(small, 2);  // not playing: the bounds follow at once
  const float p = 2.0f * kSizeToHalfExtent;
  ExpectBox(effect->state.bounds, Vector3(-3.0f - p, -2.0f - p, 0.0f - p), Vector3(1.0f + p, 4.0f + p, 0.5f + p));
  // A scripted particle larger than the start size widens by its size.
  const ParticleAttributeRecord large[] = {At(0.0f, 0.0f, 0.0f, 5.0f)};
  effect->SetParticles(large, 1);
  ExpectBox(effect->state.bounds, Vector3(-5.0f, -5.0f, -5.0f), Vector3(5.0f, 5.0f, 5.0f));
}

TEST_F(Bounds, AClosedFormUsableEffectKeepsItsSettingsBoundsAndGravityWidensThemDownward) {
  const float g = -9.81f;
  UseGravity(Vector3(0.0f, g, 0.0f));
  ParticleEffectComponent* effect = NewEffect();
  effect->emission.rate.SetFactor(30.0f);
  effect->emission.burstCount = 1;
  effect->emission.burstCounts[0] = 5;
  effect->startValues.startSpeed.SetFactor(2.0f);
  effect->startValues.startLifetime.SetFactor(1.5f);
  effect->startValues.gravityModifier = 1.0f;
  effect->state.closedFormCapable = effect->PassesClosedFormTest();
  ASSERT_TRUE(effect->state.closedFormCapable);
  effect->Play(false);  // a restart clears ClosedFormBroken
  ASSERT_TRUE(UsesSettingsBounds(*effect));
  const float p = 1.0f * kSizeToHalfExtent;
  // The fall of 1.5 s in steps of 0.02 s: g L (L + step) / 2.
  const float drop = 0.5f * g * 1.5f * (1.5f + 0.02f) * kFallRoundingSlack;
  for (int frame = 0; frame < 20; ++frame) {
    Frame();
    ASSERT_GT(effect->particles.Count(), 0u);
    ExpectBox(effect->state.bounds, Vector3(-p, drop - p, -p), Vector3(p, p, 2.0f * 1.5f + p), 1e-4f);
  }
  // Upward gravity widens the top instead.
  UseGravity(Vector3(0.0f, 5.0f, 0.0f));
  Frame();
  ExpectBox(effect->state.bounds, Vector3(-p, -p, -p),
            Vector3(p, 0.5f * 5.0f * 1.5f * 1.52f * kFallRoundingSlack + p, 3.0f + p), 1e-4f);
  // A script change to a closed-form value makes it use its particles.
  effect->SetStartSpeed(2.0f);
  EXPECT_FALSE(UsesSettingsBounds(*effect));
}

// The added velocity and the force widen the settings bounds by their
// boxes: 1.5 s of (0.5, 0, -1) and 1.5 s of a force of (0, 2, 0); every
// particle of the frames stays inside.
TEST_F(Bounds, TheAddedVelocityAndTheForceWidenTheSettingsBoundsByTheirBoxes) {
  UseGravity(Vector3(0.0f, 0.0f, 0.0f));
  ParticleEffectComponent* effect = NewEffect();
  effect->emission.rate.SetFactor(30.0f);
  effect->startValues.startSpeed.SetFactor(2.0f);
  effect->startValues.startLifetime.SetFactor(1.5f);
  effect->lifetimeVelocity.enabled = true;
  effect->lifetimeVelocity.x.SetFactor(0.5f);
  effect->lifetimeVelocity.y.SetFactor(0.0f);
  effect->lifetimeVelocity.z.SetFactor(-1.0f);
  effect->lifetimeForce.enabled = true;
  effect->lifetimeForce.x.SetFactor(0.0f);
  effect->lifetimeForce.y.SetFactor(2.0f);
  effect->lifetimeForce.z.SetFactor(0.0f);
  effect->state.closedFormCapable = effect->PassesClosedFormTest();
  ASSERT_TRUE(effect->state.closedFormCapable);
  effect->Play(false);
  ASSERT_TRUE(UsesSettingsBounds(*effect));
  const float p = 1.0f * kSizeToHalfExtent;
  // The force's rise over 1.5 s in steps of 0.02 s: F L (L + step) / 2.
  const float rise = 0.5f * 2.0f * 1.5f * (1.5f + 0.02f);
  uint32_t most = 0;
  for (int frame = 0; frame < 60; ++frame) {
    Frame();
    most = std::max(most, effect->particles.Count());
    if (effect->particles.Count() == 0) continue;
    ExpectBox(effect->state.bounds, Vector3(-p, -p, -1.5f - p), Vector3(0.75f + p, rise + p, 3.0f + p), 1e-4f);
    for (uint32_t i = 0; i < effect->particles.Count(); ++i) {
      const Vector3 q = effect->particles.position[i];
      ASSERT_TRUE(q.x >= effect->state.bounds.min.x && q.x <= effect->state.bounds.max.x) << frame;
      ASSERT_TRUE(q.y >= effect->state.bounds.min.y && q.y <= effect->state.bounds.max.y) << frame;
      ASSERT_TRUE(q.z >= effect->state.bounds.min.z && q.z <= effect->state.bounds.max.z) << frame;
    }
  }
  EXPECT_GT(most, 30u);
}

// A 3-second effect falling under gravity, played in frames of one
// sub-step each: every particle, with its half-extent, lies inside the
// settings bounds over its whole life, whatever the step length. The steps
// add each step's gravity to the velocity before they move, so a particle
// of age a has fallen g (a^2 / 2 + the sum of its steps' squares / 2),
// more than g a^2 / 2 by up to g a h / 2 for steps of h.
struct FallingCase {
  const char* name;
  float stepsPerSecond;
};

void PrintTo(const FallingCase& c, std::ostream* out) { *out << c.name; }

class FallingBounds : public SimulationFixture, public ::testing::WithParamInterface<FallingCase> {};

TEST_P(FallingBounds, EveryParticleLiesInsideTheSettingsBoundsOverItsLife) {
  const float g = -9.81f;
  UseGravity(Vector3(0.0f, g, 0.0f));
  ParticleEffectComponent* effect = NewEffect();
  effect->emission.rate.SetFactor(20.0f);
  effect->startValues.startSpeed.SetFactor(2.0f);
  effect->startValues.startLifetime.SetFactor(3.0f);
  effect->startValues.startSize.SetFactor(0.5f);
  effect->startValues.gravityModifier = 1.0f;
  effect->state.closedFormCapable = effect->PassesClosedFormTest();
  ASSERT_TRUE(effect->state.closedFormCapable);
  TestClock::Delta() = 1.0f / GetParam().stepsPerSecond;
  effect->Play(false);
  ASSERT_TRUE(UsesSettingsBounds(*effect));
  const int frames = static_cast<int>(6.0f * GetParam().stepsPerSecond);
  float lowest = 0.0f;
  for (int frame = 0; frame < frames; ++frame) {
    Frame();
    const MinMaxBox& box = effect->state.bounds;
    for (uint32_t i = 0; i < effect->particles.Count(); ++i) {
      const Vector3 q = effect->particles.position[i];
      const float e = effect->particles.size[i] * kSizeToHalfExtent;
      lowest = std::min(lowest, q.y);
      ASSERT_TRUE(q.x - e >= box.min.x && q.x + e <= box.max.x) << "frame " << frame;
      ASSERT_TRUE(q.y - e >= box.min.y && q.y + e <= box.max.y)
          << "frame " << frame << ": " << q.y - e << " below " << box.min.y;
      ASSERT_TRUE(q.z - e >= box.min.z && q.z + e <= box.max.z) << "frame " << frame;
    }
  }
  // The oldest particles did fall most of the 44 m the box allows for.
  EXPECT_LT(lowest, 0.5f * g * 2.9f * 2.9f);
}

INSTANTIATE_TEST_SUITE_P(StepRates, FallingBounds,
                         ::testing::Values(FallingCase{"TenPerSecond", 10.0f}, FallingCase{"TwentyPerSecond", 20.0f},
                                           FallingCase{"SixtyPerSecond", 60.0f}),
                         [](const ::testing::TestParamInfo<FallingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::particle_bounds_tests
