// Force zones: a recording list of wind sources stands in for the scene's;
// the snapshot (taken at the preparation, gone after the results are
// applied, pulsed by the frame clock), the spherical pull against the
// formula written out (no push at the centre or from the radius on, none
// from a sphere that misses the bounds), the directional push (scale
// included), the multiplier, and the effect's own frame.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ParticleSimulationSupport.h"
#include "core/math/Quaternion.h"
#include "core/transform/TransformComponent.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/modules/ModuleRecords.h"

namespace orrery::force_zone_tests {
namespace {

using particle_test::SimulationFixture;
using particle_test::TestClock;

constexpr float kStep = 0.02f;

// The recording list: the sources a test lists, and how often they were read.
struct FakeWind {
  static std::vector<ParticleWindSource>& Sources() {
    static std::vector<ParticleWindSource> sources;
    return sources;
  }
  static int& Reads() {
    static int reads = 0;
    return reads;
  }
  static const ParticleWindSourceHook* Hook() {
    static const ParticleWindSourceHook hook{
        [] { return static_cast<int32_t>(Sources().size()); },
        [](int32_t i, ParticleWindSource& out) {
          if (i < 0 || i >= static_cast<int32_t>(Sources().size())) return false;
          ++Reads();
          out = Sources()[static_cast<size_t>(i)];
          return true;
        }};
    return &hook;
  }
};

ParticleWindSource Directional(const Vector3& direction, float strength) {
  return ParticleWindSource{Vector3(4, 5, 6), direction, kWindDirectional, 0.0f, strength, 0.0f, 0.0f};
}
ParticleWindSource Spherical(const Vector3& centre, float radius, float strength) {
  return ParticleWindSource{centre, Vector3(0, 0, 1), kWindSpherical, radius, strength, 0.0f, 0.0f};
}

class ForceZones : public SimulationFixture {
 protected:
  void SetUp() override {
    SimulationFixture::SetUp();
    FakeWind::Sources().clear();
    FakeWind::Reads() = 0;
    SetParticleWindSourceHook(FakeWind::Hook());
  }
  void TearDown() override {
    SetParticleWindSourceHook(nullptr);
    FakeWind::Sources().clear();
    SimulationFixture::TearDown();
  }
  // An effect with the given particles at rest, bounds +-1 about the origin,
  // the force zones on with the multiplier.
  ParticleEffectComponent* Pushed(const std::vector<Vector3>& positions, float multiplier = 1.0f) {
    ParticleEffectComponent* effect = NewEffect("Pushed");
    effect->settings.localSpace = false;
    effect->forceZones.enabled = true;
    effect->forceZones.multiplier = multiplier;
    ParticleBuffer& b = effect->particles;
    EXPECT_TRUE(b.Resize(static_cast<uint32_t>(positions.size())));
    for (uint32_t i = 0; i < positions.size(); ++i) {
      b.position[i] = positions[i];
      b.velocity[i] = Vector3::Zero();
      b.animatedVelocity[i] = Vector3::Zero();
      b.startLifetime[i] = b.lifetime[i] = 5.0f;
    }
    return effect;
  }
  static void Pass(ParticleEffectComponent* effect) {
    PrepareEffect(*effect, kStep, false);
    effect->state.bounds = MinMaxBox(Vector3(-1, -1, -1), Vector3(1, 1, 1));
    effect->forceZones.Step(effect->settings, effect->state, effect->particles, 0, effect->particles.Count(), kStep);
  }
};

TEST_F(ForceZones, WithoutSourcesOrWithoutAHookNothingChanges) {
  for (bool hook : {true, false}) {
    SetParticleWindSourceHook(hook ? FakeWind::Hook() : nullptr);
    ParticleEffectComponent* effect = Pushed({Vector3(0.5f, 0, 0)});
    effect->particles.velocity[0] = Vector3(1e-30f, -2.5f, 7.0f);
    Pass(effect);
    EXPECT_EQ(effect->state.forceZoneCount, 0);
    EXPECT_EQ(effect->particles.velocity[0], Vector3(1e-30f, -2.5f, 7.0f)) << hook;
  }
}

// Spherical pull: n s (1 - d^2) dt toward the centre, d = distance / radius.
struct SphereCase {
  const char* name;
  Vector3 centre;
  float radius;
  Vector3 particle;
  Vector3 expectedPerStrengthStep;  // velocity / (s dt)
};

void PrintTo(const SphereCase& c, std::ostream* out) { *out << c.name; }

class SphericalPull : public ForceZones, public ::testing::WithParamInterface<SphereCase> {};

TEST_P(SphericalPull, FollowsTheFadeToTheRadius) {
  const SphereCase& c = GetParam();
  FakeWind::Sources() = {Spherical(c.centre, c.radius, 3.0f)};
  ParticleEffectComponent* effect = Pushed({c.particle});
  Pass(effect);
  const Vector3 v = effect->particles.velocity[0] / (3.0f * kStep);
  EXPECT_NEAR(v.x, c.expectedPerStrengthStep.x, 1e-5f) << c.name;
  EXPECT_NEAR(v.y, c.expectedPerStrengthStep.y, 1e-5f) << c.name;
  EXPECT_NEAR(v.z, c.expectedPerStrengthStep.z, 1e-5f) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SphericalPull,
    ::testing::Values(
        // 1.5 from a centre of radius 2: (1 - 0.75^2) = 0.4375 along +x.
        SphereCase{"InsideTheFade", {2.5f, 0, 0}, 2.0f, {1, 0, 0}, {0.4375f, 0, 0}},
        // 0.6 along (0, 0.6, 0.8) x 1: d = 1 / 4, 1 - 1/16.
        SphereCase{"Diagonal", {0, 0.6f, 0.8f}, 4.0f, {0, 0, 0}, {0, 0.6f * 0.9375f, 0.8f * 0.9375f}},
        SphereCase{"AtTheExactCentreNoPush", {0.5f, 0.5f, 0}, 2.0f, {0.5f, 0.5f, 0}, {0, 0, 0}},
        SphereCase{"AtTheRadiusNoPush", {1.5f, 0, 0}, 1.0f, {0.5f, 0, 0}, {0, 0, 0}},
        SphereCase{"BeyondTheRadiusNoPush", {1.5f, 0, 0}, 1.0f, {-0.9f, 0, 0}, {0, 0, 0}},
        // The sphere misses the bounds: no push, even for a particle that
        // left the bounds and sits inside the sphere.
        SphereCase{"ASphereMissingTheBoundsPushesNobody", {10, 0, 0}, 2.0f, {9.5f, 0, 0}, {0, 0, 0}},
        SphereCase{"ARadiusOfZeroReachesNothing", {0.5f, 0, 0}, 0.0f, {0.5f, 0, 0}, {0, 0, 0}}),
    [](const ::testing::TestParamInfo<SphereCase>& info) { return std::string(info.param.name); });

// Directional push: direction x s x multiplier x dt, the direction's length
// (the transform's scale along its forward axis) included.
struct PushCase {
  const char* name;
  Vector3 direction;
  float multiplier;
  Vector3 expected;  // velocity / (strength dt)
};

void PrintTo(const PushCase& c, std::ostream* out) { *out << c.name; }

class DirectionalPush : public ForceZones, public ::testing::WithParamInterface<PushCase> {};

TEST_P(DirectionalPush, IsTheForwardAxisTimesTheStrengthAndMultiplier) {
  const PushCase& c = GetParam();
  FakeWind::Sources() = {Directional(c.direction, 5.0f), Spherical(Vector3(0.5f, 0, 0), 2.0f, 0.0f)};
  ParticleEffectComponent* effect = Pushed({Vector3(0, 0, 0), Vector3(0.9f, -0.3f, 0.2f)}, c.multiplier);
  Pass(effect);
  for (uint32_t i = 0; i < 2; ++i) {
    const Vector3 v = effect->particles.velocity[i] / (5.0f * kStep);
    EXPECT_NEAR(v.x, c.expected.x, 1e-5f) << c.name;
    EXPECT_NEAR(v.y, c.expected.y, 1e-5f) << c.name;
    EXPECT_NEAR(v.z, c.expected.z, 1e-5f) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectionalPush,
                         ::testing::Values(PushCase{"Unscaled", {0, 0, 1}, 1.0f, {0, 0, 1}},
                                           PushCase{"ScaledByTwoAlongItsAxisPushesTwice", {0, 0, 2}, 1.0f, {0, 0, 2}},
                                           PushCase{"MultiplierZeroRemovesIt", {0, 0, 1}, 0.0f, {0, 0, 0}},
                                           PushCase{"ANegativeMultiplierReversesIt", {0.6f, 0.8f, 0}, -0.5f,
                                                    {-0.3f, -0.4f, 0}}),
                         [](const ::testing::TestParamInfo<PushCase>& info) { return std::string(info.param.name); });

TEST_F(ForceZones, ALocalSpaceEffectFeelsTheSourcesInItsOwnFrame) {
  // The effect at (0, 3, 0) turned 90 degrees about z: world +x is its -y.
  FakeWind::Sources() = {Directional(Vector3(1, 0, 0), 1.0f), Spherical(Vector3(0, 3.5f, 0), 1.0f, 1.0f)};
  ParticleEffectComponent* effect = Pushed({Vector3(0, 0, 0)});
  effect->settings.localSpace = true;
  const float h = 3.14159265f / 4.0f;
  TransformOf(effect)->SetLocalPositionAndRotation(Vector3(0, 3, 0), Quaternion(0, 0, std::sin(h), std::cos(h)));
  Pass(effect);
  // Directional: (0, -1, 0). Spherical: the centre 0.5 above in the world is
  // at local (0.5, 0, 0): pull +x by 1 - 0.25.
  const Vector3 v = effect->particles.velocity[0] / kStep;
  EXPECT_NEAR(v.x, 0.75f, 1e-5f);
  EXPECT_NEAR(v.y, -1.0f, 1e-5f);
  EXPECT_NEAR(v.z, 0.0f, 1e-5f);
}

// strength = main (1 + magnitude (cos g + cos(0.63 g) + cos(0.27 g)) / 3),
// g = frequency x time x pi, at the frame clock's time of the preparation.
TEST_F(ForceZones, ThePulsedStrengthFollowsTheFrameClock) {
  for (const double now : {0.0, 0.37, 12.5}) {
    ParticleWindSource source = Directional(Vector3(0, 1, 0), 2.0f);
    source.pulseMagnitude = 0.8f;
    source.pulseFrequency = 1.7f;
    FakeWind::Sources() = {source};
    TestClock::Now() = now;
    ParticleEffectComponent* effect = Pushed({Vector3(0, 0, 0)});
    PrepareEffect(*effect, kStep, false);
    ASSERT_EQ(effect->state.forceZoneCount, 1);
    const double g = 1.7 * now * 3.14159265358979;
    const double expected = 2.0 * (1.0 + 0.8 * (std::cos(g) + std::cos(0.63 * g) + std::cos(0.27 * g)) / 3.0);
    const auto* samples = static_cast<const ForceZoneSample*>(effect->state.forceZoneList);
    EXPECT_NEAR(samples[0].strength, expected, 1e-5) << now;
    effect->ApplyResults(false);
  }
}

// The snapshot is taken at the preparation and released with the results;
// a source listed in between only counts from the next frame.
TEST_F(ForceZones, TheSnapshotLivesFromThePreparationToTheAppliedResults) {
  FakeWind::Sources() = {Directional(Vector3(0, 0, 1), 1.0f)};
  ParticleEffectComponent* effect = Pushed({Vector3(0, 0, 0)});
  PrepareEffect(*effect, kStep, false);
  EXPECT_EQ(effect->state.forceZoneCount, 1);
  EXPECT_EQ(FakeWind::Reads(), 1);
  FakeWind::Sources().push_back(Directional(Vector3(1, 0, 0), 1.0f));
  effect->forceZones.Step(effect->settings, effect->state, effect->particles, 0, 1, kStep);
  EXPECT_NEAR(effect->particles.velocity[0].x, 0.0f, 1e-7f) << "the new source waits for the next frame";
  effect->ApplyResults(false);
  EXPECT_EQ(effect->state.forceZoneCount, 0);
  EXPECT_EQ(effect->state.forceZoneList, nullptr);
  PrepareEffect(*effect, kStep, false);
  EXPECT_EQ(effect->state.forceZoneCount, 2);
  effect->ApplyResults(false);
  // Switched off, the record takes no snapshot.
  effect->forceZones.enabled = false;
  PrepareEffect(*effect, kStep, false);
  EXPECT_EQ(effect->state.forceZoneCount, 0);
}

TEST_F(ForceZones, ThousandsOfSourcesOnlyLengthenTheSnapshot) {
  for (int k = 0; k < 5000; ++k) FakeWind::Sources().push_back(Directional(Vector3(0, 0, 1e-3f), 1.0f));
  ParticleEffectComponent* effect = Pushed({Vector3(0, 0, 0)});
  Pass(effect);
  EXPECT_EQ(effect->state.forceZoneCount, 5000);
  EXPECT_NEAR(effect->particles.velocity[0].z, 5000 * 1e-3f * kStep, 1e-5f);
}

// Through whole frames: a steady wind along +x for 30 frames adds
// 30 x strength x dt to every particle's velocity.
TEST_F(ForceZones, AWindBlowsThroughTheFrames) {
  FakeWind::Sources() = {Directional(Vector3(1, 0, 0), 4.0f)};
  ParticleEffectComponent* effect = NewEffect("Blown");
  effect->settings.localSpace = false;
  effect->forceZones.enabled = true;
  effect->startValues.gravityModifier = 0.0f;
  effect->startValues.startSpeed.SetFactor(0.0f);
  effect->startValues.startLifetime.SetFactor(5.0f);
  effect->emission.rate.SetFactor(0.0f);
  effect->emission.burstCount = 1;
  effect->emission.burstTimes[0] = 0.0f;
  effect->emission.burstCounts[0] = 3;
  effect->Play(false);
  for (int frame = 0; frame < 30; ++frame) Frame();
  ASSERT_EQ(effect->GetParticleCount(), 3);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_NEAR(effect->particles.velocity[i].x, 4.0f * 0.6f, 4.0f * kStep + 1e-4f) << i;
}

}  // namespace
}  // namespace orrery::force_zone_tests
