// Simulating at once: restarts with and without prewarm, the start delay,
// pause after a simulation, the closed-form rebuild against the stepped run
// for every shape and with spin, dead batches, the particle limit, effects
// that end, parking and catching up, and simulations of a billion seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <string>

#include "ParticleSimulationSupport.h"
#include "core/objects/RuntimePlayState.h"
#include "particles/ParticleSimulate.h"

namespace orrery::simulate_tests {
namespace {

using particle_test::SimulationFixture;
using particle_test::TestClock;

class Simulate : public SimulationFixture {
 protected:
  void SetUp() override {
    SimulationFixture::SetUp();
    UseGravity(Vector3(0.0f, -9.81f, 0.0f));
  }
  void TearDown() override {
    SetRuntimePlaying(false);
    SimulationFixture::TearDown();
  }
  // A looping effect that passes the closed-form test.
  ParticleEffectComponent* Closed(const char* name, int32_t seed = 17) {
    ParticleEffectComponent* effect = NewEffect(name);
    effect->settings.localSpace = true;
    effect->settings.loop = true;
    effect->settings.cycleLength = 1.0f;
    effect->settings.randomSeed = seed;
    effect->emission.rate.SetFactor(30.0f);
    effect->startValues.startLifetime.SetFactor(0.8f);
    effect->startValues.startSpeed.SetFactor(2.0f);
    effect->startValues.gravityModifier = 0.7f;
    effect->state.closedFormCapable = effect->PassesClosedFormTest();
    effect->state.closedFormBroken = false;
    return effect;
  }
};

// Particles by seed (the stepped run reorders them when some die).
std::map<uint32_t, uint32_t> BySeed(const ParticleBuffer& buffer) {
  std::map<uint32_t, uint32_t> index;
  for (uint32_t i = 0; i < buffer.Count(); ++i) index[buffer.randomSeed[i]] = i;
  return index;
}

void ExpectSameParticles(const ParticleEffectComponent& a, const ParticleEffectComponent& b, float tolerance,
                         const std::string& what, float rotationTolerance = -1.0f) {
  if (rotationTolerance < 0.0f) rotationTolerance = tolerance;
  ASSERT_EQ(a.particles.Count(), b.particles.Count()) << what;
  ASSERT_GT(a.particles.Count(), 5u) << what;
  const std::map<uint32_t, uint32_t> ia = BySeed(a.particles), ib = BySeed(b.particles);
  ASSERT_EQ(ia.size(), a.particles.Count()) << what;
  for (const auto& [seed, i] : ia) {
    const auto found = ib.find(seed);
    ASSERT_NE(found, ib.end()) << what << " seed " << seed;
    const uint32_t j = found->second;
    const Vector3 p = a.particles.position[i], q = b.particles.position[j];
    ASSERT_NEAR(p.x, q.x, tolerance) << what << " seed " << seed;
    ASSERT_NEAR(p.y, q.y, tolerance) << what << " seed " << seed;
    ASSERT_NEAR(p.z, q.z, tolerance) << what << " seed " << seed;
    ASSERT_NEAR(a.particles.lifetime[i], b.particles.lifetime[j], tolerance) << what;
    ASSERT_NEAR(a.particles.rotation[i], b.particles.rotation[j], rotationTolerance) << what;
  }
}

// Each living particle moves by step x (velocity + animated velocity), to
// the bit, from the first particle given; those before it stay put.
TEST_F(Simulate, AgeAndMoveIntegratesEveryComponentOfEveryLivingParticle) {
  ParticleEffectComponent* effect = NewEffect();
  ParticleBuffer& buffer = effect->particles;
  constexpr uint32_t kCount = 37;
  ASSERT_TRUE(buffer.Resize(kCount));
  uint32_t state = 99;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(state) >> 8) / 1048576.0f;
  };
  std::vector<Vector3> before(kCount), velocity(kCount), animated(kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    before[i] = buffer.position[i] = Vector3(next(), next(), next());
    velocity[i] = buffer.velocity[i] = Vector3(next(), next(), next());
    animated[i] = buffer.animatedVelocity[i] = Vector3(next(), next(), next());
    buffer.lifetime[i] = 5.0f;
    buffer.startLifetime[i] = 5.0f;
  }
  const float step = 0.0173f;
  AgeAndMove(*effect, buffer, 3, step);
  ASSERT_EQ(buffer.Count(), kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    Vector3 expected = before[i];
    if (i >= 3) {
      expected.x += step * (velocity[i].x + animated[i].x);
      expected.y += step * (velocity[i].y + animated[i].y);
      expected.z += step * (velocity[i].z + animated[i].z);
    }
    EXPECT_EQ(buffer.position[i].x, expected.x) << i;
    EXPECT_EQ(buffer.position[i].y, expected.y) << i;
    EXPECT_EQ(buffer.position[i].z, expected.z) << i;
    EXPECT_EQ(buffer.lifetime[i], i >= 3 ? 5.0f - step : 5.0f) << i;
  }
}

TEST_F(Simulate, ZeroSecondsFromTheStartLeavesANonPrewarmEffectEmptyAndPausedAtTimeZero) {
  ParticleEffectComponent* effect = Closed("Zero");
  effect->Play(false);
  for (int frame = 0; frame < 5; ++frame) Frame();
  ASSERT_GT(effect->GetParticleCount(), 0);
  effect->Simulate(0.0f, true);
  EXPECT_EQ(effect->GetParticleCount(), 0);
  EXPECT_TRUE(effect->IsPaused());
  EXPECT_EQ(effect->GetTime(), 0.0f);
  EXPECT_EQ(effect->liveIndex, -1);
}

TEST_F(Simulate, ATimeShorterThanTheStartDelayOnlyShortensTheDelay) {
  ParticleEffectComponent* effect = Closed("Delayed");
  effect->settings.startDelay = 1.0f;
  effect->Simulate(0.4f, true);
  EXPECT_NEAR(effect->state.delayLeft, 0.6f, 1e-6f);
  EXPECT_EQ(effect->GetParticleCount(), 0);
  EXPECT_EQ(effect->GetTime(), 0.0f);
}

TEST_F(Simulate, AfterASimulationTheEffectIsPausedAndPlayResumesIt) {
  ParticleEffectComponent* effect = Closed("Resumed");
  effect->Simulate(0.5f, true);
  EXPECT_TRUE(effect->IsPaused());
  const float time = effect->GetTime();
  EXPECT_NEAR(time, 0.5f, 1e-4f);
  const int32_t count = effect->GetParticleCount();
  EXPECT_GT(count, 10);
  Frame();
  EXPECT_EQ(effect->GetTime(), time);
  effect->Play(false);
  Frame();
  EXPECT_NEAR(effect->GetTime(), time + 0.02f, 1e-5f);
}

TEST_F(Simulate, ALoopingPrewarmedEffectStartsWithParticlesOfAllAgesAndItsCycleAtZero) {
  ParticleEffectComponent* effect = Closed("Warm");
  effect->settings.prewarm = true;
  effect->Play(true);
  EXPECT_TRUE(effect->IsPlaying());
  EXPECT_EQ(effect->GetTime(), 0.0f);
  EXPECT_EQ(effect->state.emissionCarry.fraction, 0.0f);
  EXPECT_EQ(effect->state.loopCount, 0);
  // 30 per second over a lifetime of 0.8 s: about 24, of ages 0 to 0.8.
  ASSERT_GE(effect->GetParticleCount(), 20);
  float youngest = 1.0f, oldest = 0.0f;
  for (uint32_t i = 0; i < effect->particles.Count(); ++i) {
    const float age = effect->particles.startLifetime[i] - effect->particles.lifetime[i];
    youngest = std::min(youngest, age);
    oldest = std::max(oldest, age);
  }
  EXPECT_LT(youngest, 0.05f);
  EXPECT_GT(oldest, 0.7f);
  Frame();
  EXPECT_NEAR(effect->GetTime(), 0.02f, 1e-6f);
  // A prewarm without looping neither prewarms nor counts the delay down.
  ParticleEffectComponent* once = Closed("Once");
  once->settings.prewarm = true;
  once->settings.loop = false;
  once->settings.startDelay = 0.5f;
  once->Play(true);
  EXPECT_EQ(once->GetParticleCount(), 0);
  EXPECT_EQ(once->state.delayLeft, 0.0f);
}

struct ClosedCase {
  const char* name;
  int32_t shapeKind;  // -1: shape off
  bool spin;
  bool randomDirection;
  // Switches on and sets the velocity, force and spin records (none when
  // null).
  void (*motion)(ParticleEffectComponent&) = nullptr;
  // Whether the effect passes the closed-form test (else it is stepped
  // however it is simulated).
  bool closedForm = true;
  // The closed form integrates a spin curve exactly where the steps sum it
  // a fixed step at a time: the sum of 0.02 s steps is off the integral by
  // about step / 2 times the change of the curve over the life (under
  // 0.01 x 7.2 rad/s for the swinging curves below), segment by segment.
  float rotationTolerance = 1e-4f;
};

// Two constants between lo and hi: each particle draws its own value.
void SetTwoConstants(ParticleCurve& curve, float lo, float hi) {
  curve.valueKind = kValueTwoConstants;
  curve.multiplier = 1.0f;
  curve.minCurve = KeyframeCurve(kLabelParticles);
  curve.minCurve.AddKey(FloatCurveKey{0.0f, lo, 0.0f, 0.0f});
  curve.maxCurve = KeyframeCurve(kLabelParticles);
  curve.maxCurve.AddKey(FloatCurveKey{0.0f, hi, 0.0f, 0.0f});
  curve.fastFormValid = curve.RebuildFastForms();
}

void AddedVelocity(ParticleEffectComponent& e) {
  e.lifetimeVelocity.enabled = true;
  e.lifetimeVelocity.x.SetFactor(0.7f);
  SetTwoConstants(e.lifetimeVelocity.y, -1.0f, 2.0f);
  e.lifetimeVelocity.z.SetFactor(0.0f);
}

void ConstantForce(ParticleEffectComponent& e) {
  e.lifetimeForce.enabled = true;
  e.lifetimeForce.x.SetFactor(0.3f);
  e.lifetimeForce.y.SetFactor(1.5f);
  SetTwoConstants(e.lifetimeForce.z, -0.5f, 0.5f);
}

void VelocityAndForce(ParticleEffectComponent& e) {
  AddedVelocity(e);
  ConstantForce(e);
}

// A lifetime spin curve of `keys` keys from life 0 to life 1, its values
// swinging between about -2.4 and 3.6 rad/s with flat tangents: one segment
// between each two keys.
void SpinCurveOfKeys(ParticleEffectComponent& e, int keys) {
  e.lifetimeSpin.enabled = true;
  ParticleCurve& curve = e.lifetimeSpin.curve;
  curve.valueKind = kValueCurve;
  curve.multiplier = 1.2f;
  curve.maxCurve = KeyframeCurve(kLabelParticles);
  for (int i = 0; i < keys; ++i) {
    const float value = (i % 2 == 0 ? 3.0f : -2.0f) + 0.1f * static_cast<float>(i);
    curve.maxCurve.AddKey(FloatCurveKey{static_cast<float>(i) / static_cast<float>(keys - 1), value, 0.0f, 0.0f});
  }
  curve.fastFormValid = curve.RebuildFastForms();
}
// Eight segments: the most the segmented form holds.
void SpinOfNineKeys(ParticleEffectComponent& e) { SpinCurveOfKeys(e, 9); }
// Nine and more segments: only stepping gives the rotations.
void SpinOfTenKeys(ParticleEffectComponent& e) { SpinCurveOfKeys(e, 10); }
void SpinOfSixteenKeys(ParticleEffectComponent& e) { SpinCurveOfKeys(e, 16); }

void PrintTo(const ClosedCase& c, std::ostream* out) { *out << c.name; }

class ClosedFormRebuild : public Simulate, public ::testing::WithParamInterface<ClosedCase> {};

// The same effect simulated to 1.3 s from its start, once rebuilt from
// batches and once stepped particle by particle.
TEST_P(ClosedFormRebuild, TheRebuildMatchesTheSteppedRun) {
  const ClosedCase& c = GetParam();
  ParticleEffectComponent* runs[2];
  for (int k = 0; k < 2; ++k) {
    ParticleEffectComponent* effect = Closed(k == 0 ? "Rebuilt" : "Stepped", 99);
    effect->startValues.startLifetime.valueKind = kValueConstant;
    effect->shape.enabled = c.shapeKind >= 0;
    effect->shape.kind = std::max(c.shapeKind, 0);
    effect->shape.randomDirection = c.randomDirection;
    effect->shape.radius = 0.5f;
    effect->shape.angle = 30.0f;
    effect->shape.length = 1.0f;
    effect->emission.burstCount = 1;
    effect->emission.burstTimes[0] = 0.4f;
    effect->emission.burstCounts[0] = 6;
    if (c.spin) {
      effect->lifetimeSpin.enabled = true;
      effect->lifetimeSpin.curve.SetFactor(2.5f);
      (void)effect->lifetimeSpin.curve.RebuildFastForms();
    }
    if (c.motion != nullptr) c.motion(*effect);
    effect->state.closedFormCapable = k == 0 && effect->PassesClosedFormTest();
    runs[k] = effect;
  }
  EXPECT_EQ(IsClosedFormUsable(*runs[0]), c.closedForm);
  runs[0]->Simulate(1.3f, true);
  runs[1]->Simulate(1.3f, true);
  EXPECT_EQ(runs[0]->state.batches.Empty(), !c.closedForm);
  EXPECT_TRUE(runs[1]->state.batches.Empty());
  ExpectSameParticles(*runs[0], *runs[1], 1e-4f, c.name, c.rotationTolerance);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedFormRebuild,
                         ::testing::Values(ClosedCase{"StartValuesAndGravity", -1, false, false},
                                           ClosedCase{"Sphere", kShapeSphere, false, false},
                                           ClosedCase{"SphereSurface", kShapeSphereSurface, false, true},
                                           ClosedCase{"Hemisphere", kShapeHemisphere, false, false},
                                           ClosedCase{"HemisphereSurface", kShapeHemisphereSurface, false, false},
                                           ClosedCase{"Cone", kShapeCone, false, true},
                                           ClosedCase{"Box", kShapeBox, false, false},
                                           ClosedCase{"ConeRim", kShapeConeRim, false, false},
                                           ClosedCase{"ConeVolume", kShapeConeVolume, false, false},
                                           ClosedCase{"ConeVolumeRim", kShapeConeVolumeRim, false, true},
                                           ClosedCase{"SpinOverLifetime", kShapeCone, true, false},
                                           ClosedCase{"AddedVelocity", kShapeCone, false, false, AddedVelocity},
                                           ClosedCase{"ConstantForce", kShapeSphere, false, false, ConstantForce},
                                           ClosedCase{"VelocityAndForce", kShapeCone, true, true, VelocityAndForce},
                                           ClosedCase{"SpinCurveOfNineKeys", kShapeCone, false, false, SpinOfNineKeys,
                                                      true, 0.1f},
                                           ClosedCase{"SpinCurveOfTenKeys", kShapeCone, false, false, SpinOfTenKeys,
                                                      false},
                                           ClosedCase{"SpinCurveOfSixteenKeys", kShapeSphere, false, true,
                                                      SpinOfSixteenKeys, false}),
                         [](const ::testing::TestParamInfo<ClosedCase>& info) { return std::string(info.param.name); });

TEST_F(Simulate, ABatchWhoseParticlesAllDiedIsDroppedByTheRebuild) {
  ParticleEffectComponent* effect = Closed("Short");
  effect->startValues.startLifetime.SetFactor(0.1f);
  effect->Simulate(2.0f, true);
  uint32_t total = 0;
  for (const EmissionBatch& batch : effect->state.batches) {
    EXPECT_LE(batch.age, 0.1f + 1e-5f);
    total += batch.count;
  }
  EXPECT_GE(total, static_cast<uint32_t>(effect->GetParticleCount()));
  // The run lasted the lifetime plus part of a step: at most 6 steps of
  // 0.02 s recorded; with one particle per step alive at most 5.
  EXPECT_LE(effect->state.batches.Size(), 6u);
  EXPECT_GT(effect->GetParticleCount(), 0);
}

TEST_F(Simulate, BatchesAreCutToTheRoomTheParticleLimitLeaves) {
  ParticleEffectComponent* effect = Closed("Full");
  effect->startValues.maxParticles = 10;
  EmissionBatch existing{};
  existing.count = 8;
  (void)effect->state.batches.PushBack(existing);
  RecordBatch(*effect, 0.5f, 0.02f, 3, 5);
  ASSERT_EQ(effect->state.batches.Size(), 2u);
  EXPECT_EQ(effect->state.batches[1].count, 2u);
  EXPECT_EQ(effect->state.batches[1].emissionTime, 0.5f);
  RecordBatch(*effect, 0.52f, 0.02f, 3, 5);
  EXPECT_EQ(effect->state.batches.Size(), 2u);
  effect->state.batches.Clear();
  effect->emission.rate.SetFactor(10000.0f);
  effect->Simulate(0.7f, true);
  EXPECT_LE(effect->GetParticleCount(), 10);
}

TEST_F(Simulate, ANonLoopingEffectPastItsCycleAndLongestLifetimeEndsClearedAndStopped) {
  ParticleEffectComponent* effect = Closed("Done");
  effect->settings.loop = false;
  effect->Play(false);
  Frame();
  effect->Simulate(2.5f, true);
  EXPECT_EQ(effect->GetParticleCount(), 0);
  EXPECT_TRUE(effect->IsStopped());
  EXPECT_EQ(effect->liveIndex, -1);
}

// A billion seconds: bounded by the window and the step cap either way.
TEST_F(Simulate, ABillionSecondsReturnWithTheStateOfTheirLastSeconds) {
  for (const bool restart : {true, false}) {
    ParticleEffectComponent* effect = Closed(restart ? "Billion" : "BillionOn");
    effect->state.closedFormCapable = false;
    effect->Play(false);
    Frame();
    effect->Simulate(1e9f, restart);
    EXPECT_TRUE(effect->IsPaused()) << restart;
    // About 30 per second over 0.8 s live at the end.
    EXPECT_GT(effect->GetParticleCount(), 15) << restart;
    EXPECT_LT(effect->GetParticleCount(), 35) << restart;
    EXPECT_GE(effect->GetTime(), 0.0f);
    EXPECT_LE(effect->GetTime(), 1.0f);
    for (uint32_t i = 0; i < effect->particles.Count(); ++i)
      ASSERT_TRUE(std::isfinite(effect->particles.position[i].y));
  }
}

TEST_F(Simulate, TheLifetimeChainWalksCyclesAndLongChainsWithoutRecursion) {
  ParticleEffectComponent* a = Closed("A");
  ParticleEffectComponent* b = Closed("B");
  a->subEffects.enabled = b->subEffects.enabled = true;
  b->startValues.startLifetime.SetFactor(2.0f);
  a->subEffects.references[kSubEffectDeath][0] = ObjectRef(b->GetInstanceId());
  b->subEffects.references[kSubEffectBirth][1] = ObjectRef(a->GetInstanceId());
  // A -> B -> A: 0.8 + 2 + 0.8, the second A ending the branch.
  EXPECT_NEAR(LifetimeChain(*a, 0.8f), 0.8f + 2.0f + 0.8f, 1e-5f);
  // Itself only: no chain.
  ParticleEffectComponent* self = Closed("Self");
  self->subEffects.enabled = true;
  self->subEffects.references[kSubEffectBirth][0] = ObjectRef(self->GetInstanceId());
  EXPECT_EQ(LifetimeChain(*self, 0.8f), 0.0f);
  // A chain of 1,000 effects of 0.01 s each.
  std::vector<ParticleEffectComponent*> chain;
  for (int k = 0; k < 1000; ++k) {
    ParticleEffectComponent* e = Closed("Link");
    e->startValues.startLifetime.SetFactor(0.01f);
    e->subEffects.enabled = true;
    if (!chain.empty()) chain.back()->subEffects.references[kSubEffectDeath][1] = ObjectRef(e->GetInstanceId());
    chain.push_back(e);
  }
  EXPECT_NEAR(LifetimeChain(*chain.front(), 0.0f), 999 * 0.01f, 1e-3f);
  chain.front()->Simulate(3.0f, true);
  EXPECT_TRUE(chain.front()->IsPaused());
}

// A parked looping effect caught up after 10 s shows what a stepped run
// over the same time from its start shows.
TEST_F(Simulate, AParkedEffectComingBackShowsTheParticlesOfASimulationOverTheSameTime) {
  SetRuntimePlaying(true);
  ParticleEffectComponent* effect = Closed("Parked", 5);
  effect->Play(false);
  for (int frame = 0; frame < 10; ++frame) Frame();
  ParkIfPossible(*effect);
  ASSERT_TRUE(effect->state.parked);
  EXPECT_EQ(effect->GetParticleCount(), 0);
  const double total = effect->state.loopCount * 1.0 + effect->GetTime() + 10.0;
  TestClock::Now() += 10.0;
  Unpark(*effect);
  EXPECT_TRUE(effect->IsPlaying());
  ParticleEffectComponent* twin = Closed("Twin", 5);
  twin->state.closedFormCapable = false;
  twin->Simulate(static_cast<float>(total), true);
  ExpectSameParticles(*effect, *twin, 1e-4f, "parked");
}

}  // namespace
}  // namespace orrery::simulate_tests
