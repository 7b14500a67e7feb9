// The volume emitter replayed by hand from its draw order, and the
// animation component's ageing, colour keys, motion, growth and
// autodestruction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "LegacyEmitterSupport.h"
#include "ParticleTestSupport.h"
#include "core/objects/RuntimePlayState.h"

namespace orrery::legacy_volume_and_animation_tests {
namespace {

using legacy_test::Draw;
using legacy_test::MakeEmitterEntity;
using legacy_test::TestClock;
using legacy_test::TransformOf;

constexpr float kTwoPi = 6.28318530717958647692f;

// Row by column, with Get taking the row first. Written out here so that expected vectors don't
// come from the library's own multiplication.
Vector3 Mul(const Matrix3x3& m, const Vector3& v) {
  return Vector3(m.Get(0, 0) * v.x + m.Get(0, 1) * v.y + m.Get(0, 2) * v.z,
                 m.Get(1, 0) * v.x + m.Get(1, 1) * v.y + m.Get(1, 2) * v.z,
                 m.Get(2, 0) * v.x + m.Get(2, 1) * v.y + m.Get(2, 2) * v.z);
}

Vector3 Unit(const Vector3& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // Vectors no longer than 1e-5 give zero, not a division by almost nothing. A particle at the
  // very centre therefore gets no swirl direction and no swirl speed.
  return length > 1e-5f ? v / length : Vector3::Zero();
}

// The expected record of one particle, written out from the rules with a
// copy of the stream.
LegacyParticle Replay(RandomGeneratorState& s, const LegacyVolumeEmitterComponent& e, const Vector3& v,
                      const Matrix3x3& m, float dt) {
  // Takes the stream by reference and moves it on, so calling it once per particle in order
  // follows the whole emission. One particle uses 1 draw for energy, 2 for the place along the
  // step, 3 for the shell point, 3 for the random velocity, 1 for the spin and 1 for the size: 11
  // in all, or 12 with random rotation. Moving a draw shifts all those after it.
  LegacyParticle p{};
  float r = Draw(s);
  // A draw of 0 gives the maximum and a draw of 1 the minimum. With energies 1 to 4, a draw of
  // 0.25 gives 0.75 x 4 + 0.25 x 1 = 3.25.
  p.startEnergy = (1.0f - r) * e.maxEnergy + r * e.minEnergy;
  // The extra dt makes up for the ageing step that follows in the same frame, which would
  // otherwise cost a new particle a step of its life.
  p.energy = p.startEnergy + dt + kNewParticleEnergySlack;
  p.position = e.previousPosition;
  r = Draw(s);
  // Spreads births over the step: the particle is moved on by the part of dt it has already lived,
  // from none of it to all of it. The next draw places it separately on the emitter's own path.
  p.position += v * ((1.0f - r) * dt);
  r = Draw(s);
  p.position += (e.currentPosition - e.previousPosition) * r;
  // Shell point: a sphere point (z = 1 - 2 u1, angle (1 - u2) 2 pi), scaled
  // per axis, times (u3 inner + 1 - u3)^(1/3).
  const float u1 = Draw(s), u2 = Draw(s), u3 = Draw(s);
  const float z = 1.0f - 2.0f * u1;
  // Rounding can push 1 - z^2 just below zero near the poles, and the square root would then give
  // NaN.
  const float ring = std::sqrt(std::fmax(1.0f - z * z, 0.0f));
  const float angle = (1.0f - u2) * kTwoPi;
  // An inner range of 1 gives a factor of 1 for every draw, so all points lie on the surface. With
  // 0.3 the factor runs from 1 down to the cube root of 0.3, about 0.67.
  const float shell = std::cbrt(u3 * e.minRange + 1.0f - u3);
  // Stays in the emitter's local frame, because the swirl further down is worked out from it
  // before anything is rotated.
  const Vector3 q(ring * std::cos(angle) * e.extents.x * shell, ring * std::sin(angle) * e.extents.y * shell,
                  z * e.extents.z * shell);
  p.position += Mul(m, q);
  p.velocity = v;
  const float w1 = Draw(s), w2 = Draw(s), w3 = Draw(s);
  const float bz = 1.0f - 2.0f * w1;
  const float bring = std::sqrt(std::fmax(1.0f - bz * bz, 0.0f));
  const float bangle = (1.0f - w2) * kTwoPi;
  // Volume grows with the cube of the radius, so the cube root spreads the points evenly through
  // the ball instead of crowding them at the centre.
  const float radius = std::cbrt(w3);
  const Vector3 ball(bring * std::cos(bangle) * radius, bring * std::sin(bangle) * radius, bz * radius);
  p.velocity += Mul(m, Vector3(ball.x * e.randomVelocity.x, ball.y * e.randomVelocity.y, ball.z * e.randomVelocity.z));
  // With the option off no value is drawn at all and the rotation keeps the zero from the
  // initialisation. The spin and size draws then come one place earlier in the stream.
  if (e.randomRotation) {
    r = Draw(s);
    p.rotation = (1.0f - r) * kTwoPi;
  }
  r = Draw(s);
  // The fields are in degrees per second and the particle holds radians. The draw runs from plus
  // to minus the random part around the start value, so 90 with 10 gives 80 to 100 degrees.
  p.angularVelocity = ((1.0f - r) * e.randomAngularVelocity - r * e.randomAngularVelocity + e.startAngularVelocity) /
                      360.0f * kTwoPi;
  // Each direction is brought to unit length before its own speed is applied, so the distance from
  // the centre doesn't change the swirl. The last term points straight out along the shell point.
  // With zero extents all three vanish.
  p.velocity += Mul(m, Unit(Vector3(q.z, 0.0f, -q.x)) * e.tangentVelocity.x) +
                Mul(m, Unit(Vector3(q.x, 0.0f, -q.y)) * e.tangentVelocity.y) + Mul(m, Unit(q) * e.tangentVelocity.z);
  r = Draw(s);
  p.size = (1.0f - r) * e.maxSize + r * e.minSize;
  return p;
}

// Compares the numbers of the record but not its colour, which the replay leaves at zero and the
// test checks separately.
void ExpectNear(const LegacyParticle& a, const LegacyParticle& b, int index) {
  const float t = 1e-5f;
  EXPECT_NEAR(a.energy, b.energy, t) << index;
  EXPECT_NEAR(a.startEnergy, b.startEnergy, t) << index;
  EXPECT_NEAR(a.position.x, b.position.x, t) << index;
  EXPECT_NEAR(a.position.y, b.position.y, t) << index;
  EXPECT_NEAR(a.position.z, b.position.z, t) << index;
  EXPECT_NEAR(a.velocity.x, b.velocity.x, t) << index;
  EXPECT_NEAR(a.velocity.y, b.velocity.y, t) << index;
  EXPECT_NEAR(a.velocity.z, b.velocity.z, t) << index;
  EXPECT_NEAR(a.rotation, b.rotation, t) << index;
  EXPECT_NEAR(a.angularVelocity, b.angularVelocity, t) << index;
  EXPECT_NEAR(a.size, b.size, t) << index;
}

// The parameter is the emitter's random rotation flag. Both values are run because the flag
// changes the number of draws and so the values of all later particles.
class VolumeReplay : public ::testing::TestWithParam<bool> {};

TEST_P(VolumeReplay, TheFirstParticlesFollowTheDrawOrderAndTheFormulas) {
  const bool randomRotation = GetParam();
  // The step of 0.04 s and the 25 passed to Emit below describe the same step, as a length and as
  // its inverse. Changing one without the other would break the replay.
  TestClock clock(0.04f);
  auto* e = MakeEmitterEntity("Volume", false);
  e->extents = Vector3(1.0f, 2.5f, 0.5f);
  e->minRange = 0.3f;
  e->tangentVelocity = Vector3(1.0f, -2.0f, 0.75f);
  e->randomVelocity = Vector3(0.5f, 0.25f, 1.5f);
  e->localVelocity = Vector3(0.0f, 1.0f, 2.0f);
  e->worldVelocity = Vector3(-1.0f, 0.0f, 0.5f);
  e->emitterVelocityScale = 0.5f;
  e->minEnergy = 1.0f;
  e->maxEnergy = 4.0f;
  e->minSize = 0.2f;
  e->maxSize = 0.9f;
  e->randomRotation = randomRotation;
  e->randomAngularVelocity = 10.0f;
  e->startAngularVelocity = 90.0f;
  TransformComponent* transform = TransformOf(e);
  const Quaternion rotation = AxisAngleToQuaternion(Unit(Vector3(0.3f, 1.0f, -0.2f)), 0.7f);
  transform->SetWorldPositionAndRotation(Vector3(1.0f, 2.0f, 3.0f), rotation);
  e->ResetPositions();
  // Cleared by hand so that the emission counts as a later one, with a real previous position.
  // That position is set after the move, which leaves a path from (1, 2, 3) to (1.5, 2, 2.5).
  e->firstEmitPending = false;
  // The emitter moved during the step.
  transform->SetWorldPosition(Vector3(1.5f, 2.0f, 2.5f));
  e->previousPosition = Vector3(1.0f, 2.0f, 3.0f);

  legacy_test::ResetLegacyStreams();
  // Has to be copied after the reset and before Emit, so that the emitter and the replay start
  // from the same state.
  RandomGeneratorState copy = VolumeEmitterRandom();
  e->Emit(5, 25.0f);
  ASSERT_EQ(e->GetParticleCount(), 5);

  const Matrix3x3 m = QuaternionToMatrix3x3(transform->GetWorldRotation());
  const Vector3 current = transform->GetWorldPosition();
  // The emitter's own motion adds the distance moved times 25, times the velocity scale of 0.5:
  // (0.5, 0, -0.5) becomes (6.25, 0, -6.25). Only the local velocity is turned by the rotation.
  const Vector3 v = Mul(m, e->localVelocity) + e->worldVelocity + (current - e->previousPosition) * 25.0f * 0.5f;
  for (int i = 0; i < 5; ++i) {
    const LegacyParticle expected = Replay(copy, *e, v, m, 0.04f);
    ExpectNear(e->particles[static_cast<uint32_t>(i)], expected, i);
    const float degrees = e->particles[static_cast<uint32_t>(i)].angularVelocity * 360.0f / kTwoPi;
    EXPECT_GE(degrees, 80.0f - 1e-3f);
    EXPECT_LE(degrees, 100.0f + 1e-3f);
    EXPECT_EQ(e->particles[static_cast<uint32_t>(i)].color.a, 255);
  }
  // Matching particles alone would miss a value drawn after the last one. Comparing the full state
  // catches that as well.
  EXPECT_EQ(std::memcmp(&copy, &VolumeEmitterRandom(), sizeof(copy)), 0)
      << "the emitter drew exactly as many values as the replay";
  legacy_test::DestroyEmitterEntity(e);
}

INSTANTIATE_TEST_SUITE_P(Rotation, VolumeReplay, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "RandomRotationOn" : "RandomRotationOff"; });

TEST(VolumeEmitter, RandomRotationOffTakesOneDrawFewerPerParticle) {
  TestClock clock(0.02f);
  uint32_t after[2][4];
  float secondSize[2];
  for (int on = 0; on < 2; ++on) {
    auto* e = MakeEmitterEntity("Count", false);
    e->randomRotation = on != 0;
    legacy_test::ResetLegacyStreams();
    e->Emit(3, 50.0f);
    // The stream is shared and is reset at the start of each pass, so its state is saved before
    // the next pass overwrites it.
    std::memcpy(after[on], VolumeEmitterRandom().words, sizeof(after[on]));
    secondSize[on] = e->particles[1].size;
    legacy_test::DestroyEmitterEntity(e);
  }
  // Seed 3 has to be the one ResetLegacyStreams gives the volume stream. Three particles take 33
  // draws without rotation, and the three extra steps further down bring the same stream to 36,
  // one more per particle.
  RandomGeneratorState s = SeededRandomGeneratorState(3);
  for (int i = 0; i < 3 * 11; ++i) XorShiftNext(s);
  EXPECT_EQ(std::memcmp(after[0], s.words, sizeof(s.words)), 0) << "11 draws each without rotation";
  XorShiftNext(s);
  XorShiftNext(s);
  XorShiftNext(s);
  EXPECT_EQ(std::memcmp(after[1], s.words, sizeof(s.words)), 0) << "12 draws each with it";
  (void)secondSize;
}

TEST(VolumeEmitter, ZeroExtentsPutEveryParticleOnThePathWithNoSwirl) {
  TestClock clock(0.1f);
  auto* e = MakeEmitterEntity("Path", false);
  e->extents = Vector3::Zero();
  // Set to clearly non-zero speeds, so the zero velocities expected below prove that a shell point
  // at the centre switches the swirl off.
  e->tangentVelocity = Vector3(5.0f, 6.0f, 7.0f);
  e->useWorldSpace = true;
  // The emitter covers 2 units in a step of 0.1 s. Any scale other than zero would pass part of
  // that speed on to the particles.
  e->emitterVelocityScale = 0.0f;
  e->previousPosition = Vector3(0.0f, 0.0f, 0.0f);
  e->firstEmitPending = false;
  TransformOf(e)->SetWorldPosition(Vector3(2.0f, 0.0f, 0.0f));
  e->Emit(20, 10.0f);
  for (const LegacyParticle& p : e->particles) {
    EXPECT_GE(p.position.x, 0.0f);
    EXPECT_LE(p.position.x, 2.0f);
    EXPECT_EQ(p.position.y, 0.0f);
    EXPECT_EQ(p.position.z, 0.0f);
    EXPECT_EQ(p.velocity.x, 0.0f);
    EXPECT_EQ(p.velocity.y, 0.0f);
    EXPECT_EQ(p.velocity.z, 0.0f);
  }
  legacy_test::DestroyEmitterEntity(e);
}

TEST(VolumeEmitter, AMinRangeOfOnePlacesEveryParticleOnTheSurface) {
  TestClock clock(0.1f);
  auto* e = MakeEmitterEntity("Shell", false);
  e->useWorldSpace = false;
  e->extents = Vector3(2.0f, 1.0f, 0.5f);
  e->minRange = 1.0f;
  e->Emit(50, 10.0f);
  for (const LegacyParticle& p : e->particles) {
    const Vector3 q = p.position;  // local space, no velocity: only the shell point
    // The equation of the ellipsoid with half axes 2, 1 and 0.5, which is 1 exactly on its
    // surface. The tip (2, 0, 0), for example, gives 4 / 4 = 1.
    EXPECT_NEAR(q.x * q.x / 4.0f + q.y * q.y + q.z * q.z / 0.25f, 1.0f, 1e-4f);
  }
  legacy_test::DestroyEmitterEntity(e);
}

// --- The animation component ---

LegacyParticle Live(float energy, float startEnergy) {
  // What isn't set here stays zero, so velocity, rotation and position start at rest and at the
  // origin unless a test changes them.
  LegacyParticle p{};
  p.energy = energy;
  p.startEnergy = startEnergy;
  p.size = 1.0f;
  p.color = ColorRGBA32::White();
  return p;
}

struct ColorCase {
  const char* name;
  float ratio;  // energy / start energy after the step
  uint8_t alpha;
};

const ColorCase kColorCases[] = {{"FiveEighthsOfLife", 0.625f, 217},
                                 {"SevenEighthsOfLife", 0.875f, 95},
                                 {"Birth", 1.0f, 10},
                                 {"AboveTheStartEnergy", 1.5f, 10},
                                 {"Midlife", 0.5f, 255}};

class AnimationColor : public ::testing::TestWithParam<ColorCase> {};

TEST_P(AnimationColor, TheDefaultKeysGiveTheAlphaOfTheBlend) {
  auto* e = MakeEmitterEntity("Colour", true);
  LegacyParticleAnimationComponent* animation = legacy_test::AnimationOf(e);
  const float dt = 0.25f;
  e->particles.Reserve(1);
  // Update takes dt off before it picks the colour, so dt is added up front. For 0.625 the
  // particle starts at 2.75 and is coloured at 2.5 of 4. All these values are exact in binary, so
  // no rounding moves the blend.
  e->particles.PushBack(Live(GetParam().ratio * 4.0f + dt, 4.0f));
  animation->Update(e->particles, e->info, dt);
  ASSERT_EQ(e->GetParticleCount(), 1);
  const ColorRGBA32 c = e->particles[0].color;
  EXPECT_EQ(c.r, 255);
  EXPECT_EQ(c.g, 255);
  EXPECT_EQ(c.b, 255);
  EXPECT_EQ(c.a, GetParam().alpha);
  legacy_test::DestroyEmitterEntity(e);
}

INSTANTIATE_TEST_SUITE_P(Keys, AnimationColor, ::testing::ValuesIn(kColorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Animation, ADtBeyondTheEnergyRemovesAndTheParticleMovedIntoTheSlotAgesInTheSameStep) {
  auto* e = MakeEmitterEntity("Ageing", true);
  LegacyParticleAnimationComponent* animation = legacy_test::AnimationOf(e);
  e->particles.Reserve(3);
  e->particles.PushBack(Live(0.1f, 1.0f));
  e->particles.PushBack(Live(5.0f, 5.0f));
  e->particles.PushBack(Live(0.05f, 1.0f));
  // The first particle dies and the last one, with 0.05, takes its slot. It must die in the same
  // step as well, which brings the 5.0 particle to the front. The result of 4.8 shows that this
  // one aged exactly once: skipped it would still be 5.0, and aged twice 4.6.
  animation->Update(e->particles, e->info, 0.2f);
  ASSERT_EQ(e->GetParticleCount(), 1);
  EXPECT_FLOAT_EQ(e->particles[0].energy, 4.8f);
  legacy_test::DestroyEmitterEntity(e);
}

TEST(Animation, DampingZeroStopsEveryParticleButTheForceAddedAfterwards) {
  auto* e = MakeEmitterEntity("Damped", true);
  LegacyParticleAnimationComponent* animation = legacy_test::AnimationOf(e);
  animation->damping = 0.0f;
  animation->force = Vector3(0.0f, -10.0f, 2.0f);
  e->particles.Reserve(2);
  for (float vx : {3.0f, -7.0f}) {
    LegacyParticle p = Live(5.0f, 5.0f);
    p.velocity = Vector3(vx, 1.0f, 0.0f);
    e->particles.PushBack(p);
  }
  // Fixes the order damping, force, move. Damping wipes out the old velocity, the force then gives
  // -10 x 0.1 = -1, and the move already uses it: -1 x 0.1 = -0.1. Damping after the force would
  // leave everything at rest.
  animation->Update(e->particles, e->info, 0.1f);
  for (const LegacyParticle& p : e->particles) {
    EXPECT_EQ(p.velocity.x, 0.0f);
    EXPECT_FLOAT_EQ(p.velocity.y, -1.0f);
    EXPECT_FLOAT_EQ(p.velocity.z, 0.2f);
    EXPECT_FLOAT_EQ(p.position.y, -0.1f);
  }
  legacy_test::DestroyEmitterEntity(e);
}

TEST(Animation, SizeGrowthOfOneDoublesASizePerSecondAndSetsTheLargestRenderSize) {
  TestClock clock(0.5f);
  auto* e = MakeEmitterEntity("Growing", true);
  LegacyParticleAnimationComponent* animation = legacy_test::AnimationOf(e);
  animation->sizeGrow = 1.0f;
  e->minSize = e->maxSize = 2.0f;
  e->minEnergy = e->maxEnergy = 3.0f;
  // Two a second over half a second makes exactly one particle, so the size and the bound below
  // belong to a single known record.
  e->minEmission = e->maxEmission = 2.0f;
  e->Update(0.5f);
  ASSERT_EQ(e->GetParticleCount(), 1);
  EXPECT_FLOAT_EQ(e->particles[0].size, 2.0f * std::sqrt(2.0f));
  // The largest size that can be reached in the longest life: 2 doubled once a second for 3
  // seconds is 16, although the particle itself has only grown for half a second.
  EXPECT_FLOAT_EQ(e->info.maxRenderSize, 16.0f);
  // Keeps the second step from adding a particle, so it only grows the existing one to 2 x 2 = 4
  // after a full second.
  e->emitting = false;
  e->Update(0.5f);
  EXPECT_FLOAT_EQ(e->particles[0].size, 4.0f);
  legacy_test::DestroyEmitterEntity(e);
}

TEST(Animation, PausedKeepsParticlesAliveAndTheBoundsOfThePreviousStep) {
  auto* e = MakeEmitterEntity("Paused", true);
  LegacyParticleAnimationComponent* animation = legacy_test::AnimationOf(e);
  e->particles.Reserve(1);
  LegacyParticle p = Live(0.5f, 1.0f);
  p.velocity = Vector3(1.0f, 0.0f, 0.0f);
  e->particles.PushBack(p);
  animation->Update(e->particles, e->info, 0.1f);
  const MinMaxBox before = e->info.particleBounds;
  animation->paused = true;
  // Twenty steps make 2 seconds, far more than the 0.4 of energy left, and the velocity of 1 would
  // carry the particle well away. Both energy and bounds staying put shows that neither ageing nor
  // motion runs.
  for (int i = 0; i < 20; ++i) animation->Update(e->particles, e->info, 0.1f);
  ASSERT_EQ(e->GetParticleCount(), 1);
  EXPECT_FLOAT_EQ(e->particles[0].energy, 0.4f);
  EXPECT_EQ(e->info.particleBounds.min.x, before.min.x);
  EXPECT_EQ(e->info.particleBounds.max.x, before.max.x);
  legacy_test::DestroyEmitterEntity(e);
}

TEST(Animation, TheRandomForceDrawsThreeValuesPerLiveParticleEvenWhenZero) {
  auto* e = MakeEmitterEntity("Draws", true);
  LegacyParticleAnimationComponent* animation = legacy_test::AnimationOf(e);
  e->particles.Reserve(4);
  // The second particle has less energy than the step and is gone before any force is drawn, so
  // only three of the four use the stream: 9 draws in all.
  for (float energy : {1.0f, 0.01f, 2.0f, 3.0f}) e->particles.PushBack(Live(energy, 3.0f));
  legacy_test::ResetLegacyStreams();
  RandomGeneratorState expected = SeededRandomGeneratorState(2);
  for (int i = 0; i < 3 * 3; ++i) XorShiftNext(expected);  // three live after the step
  animation->Update(e->particles, e->info, 0.1f);
  EXPECT_EQ(std::memcmp(&expected, &AnimationForceRandom(), sizeof(expected)), 0);
  // With a force: z first, then y, then x.
  animation->randomForce = Vector3(1.0f, 2.0f, 4.0f);
  // Copied after the first update and before the second, so it starts where the component's next
  // draws start.
  RandomGeneratorState s = AnimationForceRandom();
  e->particles.Resize(1);
  // From rest, the velocity after the update is the random kick alone and can be compared
  // directly.
  e->particles[0].velocity = Vector3::Zero();
  animation->Update(e->particles, e->info, 0.5f);
  // Each kick runs from plus to minus the force times dt: 4 x 0.5 gives up to 2 for z, 2 x 0.5
  // gives 1 for y, and x gets 0.5. The declarators are evaluated from left to right, which keeps
  // the order z, y, x.
  const float z = 2.0f - 4.0f * Draw(s), y = 1.0f - 2.0f * Draw(s), x = 0.5f - 1.0f * Draw(s);
  EXPECT_NEAR(e->particles[0].velocity.x, x, 1e-6f);
  EXPECT_NEAR(e->particles[0].velocity.y, y, 1e-6f);
  EXPECT_NEAR(e->particles[0].velocity.z, z, 1e-6f);
  legacy_test::DestroyEmitterEntity(e);
}

class Autodestruct : public ::testing::Test {
 protected:
  // The playing flag is global and the tests below switch it, so it is saved here and put back
  // afterwards.
  void SetUp() override { wasPlaying_ = IsRuntimePlaying(); }
  void TearDown() override { SetRuntimePlaying(wasPlaying_); }
  bool wasPlaying_ = false;
};

TEST_F(Autodestruct, ArmsOnTheFirstStepWithParticlesAndSchedulesOnlyWhenSpentAndPlaying) {
  TestClock clock(0.5f);
  SetRuntimePlaying(false);
  auto* e = MakeEmitterEntity("Spent", true);
  LegacyParticleAnimationComponent* animation = legacy_test::AnimationOf(e);
  animation->autodestruct = kAutodestructRequested;
  e->minEmission = e->maxEmission = 2.0f;
  e->minEnergy = e->maxEnergy = 0.6f;  // reserves 2: one particle in the first half second
  e->Update(0.5f);
  ASSERT_EQ(e->GetParticleCount(), 1);
  EXPECT_EQ(animation->autodestruct, kAutodestructArmed);
  e->emitting = false;
  // The particle has a little over 0.6 of energy left after its first step. One more step leaves
  // about 0.1 and the next one removes it.
  e->Update(0.5f);
  e->Update(0.5f);
  EXPECT_EQ(e->GetParticleCount(), 0);
  // Spent by now, with no particles and no emission, but the runtime isn't playing. The request
  // has to wait and not be dropped, since the next part expects it to go through as soon as
  // playing starts.
  e->Update(0.5f);
  EXPECT_FALSE(animation->destructionScheduled) << "not while the runtime is stopped";
  SetRuntimePlaying(true);
  particle_test::ReportCapture reports;
  e->Update(0.5f);
  EXPECT_TRUE(animation->destructionScheduled);
  // A further step while still spent must not ask a second time. A failed request would otherwise
  // add a report in every frame.
  e->Update(0.5f);
  EXPECT_LE(reports.All().size(), 1u) << "asked once, also when this test world has no timer scheduler";
  legacy_test::DestroyEmitterEntity(e);
}

TEST_F(Autodestruct, AnEmitterThatNeverProducedAParticleAndStillEmitsIsNeverDestroyed) {
  TestClock clock(0.1f);
  SetRuntimePlaying(true);
  auto* e = MakeEmitterEntity("Idle", true);
  LegacyParticleAnimationComponent* animation = legacy_test::AnimationOf(e);
  animation->autodestruct = kAutodestructRequested;
  e->minEmission = e->maxEmission = 0.0f;
  for (int i = 0; i < 10; ++i) e->Update(0.1f);
  // Having no particles isn't enough while emission is on. The state doesn't even move to armed,
  // because no particle has been seen yet.
  EXPECT_EQ(animation->autodestruct, kAutodestructRequested);
  EXPECT_FALSE(animation->destructionScheduled);
  // Stopping after having emitted is spent.
  e->SetEmit(false);
  // The rate was zero throughout and the component was still only requested, so being armed isn't
  // a condition here: no particles and emission switched off are enough.
  e->Update(0.1f);
  EXPECT_TRUE(animation->destructionScheduled);
  legacy_test::DestroyEmitterEntity(e);
}

TEST(Animation, TheColourGetterAndSetterConvertBytesAndClampedUnits) {
  auto* e = MakeEmitterEntity("Keys", true);
  LegacyParticleAnimationComponent* animation = legacy_test::AnimationOf(e);
  float colors[5][4];
  animation->GetColorAnimation(colors);
  EXPECT_FLOAT_EQ(colors[0][3], 10.0f / 255.0f);
  EXPECT_FLOAT_EQ(colors[2][3], 1.0f);
  // Covers both clamps and the rounding: -0.5 becomes 0 and 2 becomes 255, while 0.5 x 255 = 127.5
  // and 0.1 x 255 = 25.5 go up to 128 and 26.
  colors[1][0] = -0.5f;
  colors[1][1] = 2.0f;
  colors[1][2] = 0.5f;
  colors[1][3] = 0.1f;
  animation->SetColorAnimation(colors);
  EXPECT_EQ(animation->colorAnimation[1].r, 0);
  EXPECT_EQ(animation->colorAnimation[1].g, 255);
  EXPECT_EQ(animation->colorAnimation[1].b, 128);
  EXPECT_EQ(animation->colorAnimation[1].a, 26);
  // The setter writes all five keys, so the untouched ones have to survive the trip through
  // floats: 10 / 255 must come back as 10.
  EXPECT_EQ(animation->colorAnimation[0].a, 10);
  legacy_test::DestroyEmitterEntity(e);
}

TEST(Animation, TheBlendIsBytewiseOnThePackedWord) {
  // Independent per-byte blend: a + ((b - a) w) / 256, floor.
  const uint32_t a = 0x10FF2080u, b = 0xF0003040u;
  for (uint32_t w : {0u, 1u, 128u, 255u}) {
    const uint32_t blended = BlendColorWords(a, b, w);
    for (int shift = 0; shift < 32; shift += 8) {
      const int ab = static_cast<int>((a >> shift) & 0xFF), bb = static_cast<int>((b >> shift) & 0xFF);
      // Floor matters for falling bytes. The lowest byte goes from 128 to 64, and at weight 1 the
      // change of -0.25 floors to -1, giving 127, where truncation would leave 128. As the divisor
      // is 256, weight 255 stops short of the second colour: the byte rising from 0x20 to 0x30
      // ends at 0x2F.
      const int expected = ab + static_cast<int>(std::floor((bb - ab) * static_cast<int>(w) / 256.0));
      EXPECT_EQ(static_cast<int>((blended >> shift) & 0xFF), expected) << "w " << w << " byte " << shift / 8;
    }
  }
}

}  // namespace
}  // namespace orrery::legacy_volume_and_animation_tests
