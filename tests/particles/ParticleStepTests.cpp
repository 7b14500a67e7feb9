// The simulation step through the frame passes: an oracle of the step's
// rules written out independently, the start delay, sub-steps, the end of
// a cycle, the particle limit, particles that die in their first step, the
// start speed, script emission and the emission estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "ParticleSimulationSupport.h"
#include "ParticleStepOracle.h"
#include "ParticleTestSupport.h"
#include "particles/ParticleBounds.h"
#include "particles/ParticleRandom.h"

namespace orrery::particle_step_tests {
namespace {

using particle_test::SimulationFixture;
using particle_test::TestClock;
using particle_test::Oracle;
using particle_test::OracleParticle;

// Copies the effect's parallel arrays into the oracle's record, in the order of its members, and
// sorts by seed. Both sides can then be compared index by index, whatever order the buffer holds
// its particles in.
std::vector<OracleParticle> EffectParticlesBySeed(const ParticleEffectComponent& effect) {
  const ParticleBuffer& b = effect.particles;
  std::vector<OracleParticle> out;
  for (uint32_t i = 0; i < b.Count(); ++i)
    out.push_back(OracleParticle{b.position[i], b.velocity[i], b.lifetime[i], b.startLifetime[i], b.size[i],
                                 b.randomSeed[i]});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& c) { return a.seed < c.seed; });
  return out;
}

// The tolerance is absolute, because the effect and the oracle may round differently over many
// steps. The seed in the message tells which particle drifted.
void ExpectNear(const Vector3& a, const Vector3& b, const char* what, uint32_t seed) {
  EXPECT_NEAR(a.x, b.x, 1e-5f) << what << " x of seed " << seed;
  EXPECT_NEAR(a.y, b.y, 1e-5f) << what << " y of seed " << seed;
  EXPECT_NEAR(a.z, b.z, 1e-5f) << what << " z of seed " << seed;
}

// The parameter is the simulation space: true for local, false for world.
class StepOracle : public SimulationFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // The effect of the oracle: seed 42, 20 per second, speed 2 along its
  // forward axis, 1.5 s, gravity modifier 1.
  ParticleEffectComponent* OracleEffect(bool localSpace) {
    ParticleEffectComponent* effect = NewEffect("Oracle");
    effect->settings.randomSeed = 42;
    effect->settings.localSpace = localSpace;
    effect->emission.rate.SetFactor(20.0f);
    effect->startValues.startSpeed.SetFactor(2.0f);
    effect->startValues.startLifetime.SetFactor(1.5f);
    effect->startValues.startSize.SetFactor(0.75f);
    effect->startValues.gravityModifier = 1.0f;
    // Restarts the draws from the seed just set. The oracle's generator starts from the same 42
    // and takes two words per particle, the second being the particle's seed, so one extra or
    // missing draw here would change the seeds that the test pairs particles by.
    effect->startValues.Seed(static_cast<uint32_t>(effect->settings.randomSeed));
    return effect;
  }
};

// Runs effect and oracle side by side for 50 frames of 0.02 s, one second in all. The lifetime of
// 1.5 s is longer than that, so no particle ages out and about 20 are left to compare.
TEST_P(StepOracle, FiftyFramesOfAMovingEmitterMatchTheRulesWrittenOut) {
  const bool localSpace = GetParam();
  const Vector3 gravity(0.0f, -9.81f, 0.0f);
  UseGravity(gravity);
  ParticleEffectComponent* effect = OracleEffect(localSpace);
  effect->Play(false);
  // These numbers must repeat those of OracleEffect. The gravity goes in unscaled because the
  // modifier is 1, and the last two arguments stand for the cycle length and looping that the
  // effect keeps from its defaults.
  Oracle oracle(42, 20.0f, 2.0f, 1.5f, 0.75f, gravity, localSpace, kDefaultCycleLength, true);
  const Vector3 emitterVelocity(4.0f, 0.0f, 1.0f);
  const float dt = 0.02f;
  TestClock::Delta() = dt;
  Vector3 previous = Vector3::Zero();
  for (int frame = 1; frame <= 50; ++frame) {
    // Taken from the frame number instead of being summed up, so the path gathers no rounding
    // error: frame 50 stands at x = 4, z = 1.
    const Vector3 emitter = emitterVelocity * (dt * static_cast<float>(frame));
    // The move has to come before the passes. The oracle takes the emitter's velocity from the
    // step between the previous and the current position, so the effect must see the new pose in
    // the same frame.
    TransformOf(effect)->SetLocalPosition(emitter);
    Frame();
    oracle.Frame(previous, emitter, dt);
    previous = emitter;
  }
  EXPECT_FLOAT_EQ(effect->GetTime(), oracle.Time());
  const std::vector<OracleParticle> expected = oracle.SortedBySeed();
  const std::vector<OracleParticle> actual = EffectParticlesBySeed(*effect);
  // Stops the test here on a mismatch, since the loop below indexes both lists with one counter.
  ASSERT_EQ(actual.size(), expected.size());
  ASSERT_GT(actual.size(), 15u) << "20 per second for a second";
  for (size_t i = 0; i < actual.size(); ++i) {
    // Exact and fatal: with different seeds the remaining checks would compare unrelated
    // particles.
    ASSERT_EQ(actual[i].seed, expected[i].seed);
    ExpectNear(actual[i].position, expected[i].position, "position", actual[i].seed);
    ExpectNear(actual[i].velocity, expected[i].velocity, "velocity", actual[i].seed);
    EXPECT_NEAR(actual[i].lifetime, expected[i].lifetime, 1e-5f);
    // Start lifetime and size are stored at birth and not stepped, so they must match to the bit,
    // unlike the integrated values above.
    EXPECT_EQ(actual[i].startLifetime, expected[i].startLifetime);
    EXPECT_EQ(actual[i].size, expected[i].size);
  }
  // The oracle holds no colour, so this is checked on the buffer itself.
  for (uint32_t i = 0; i < effect->particles.Count(); ++i)
    EXPECT_EQ(effect->particles.color[i], ColorRGBA32::White());
  // In local space the moving emitter leaves no trail: every particle lies
  // on the local forward-and-down plane through the origin.
  float spread = 0.0f;
  // Start speed and gravity have no x part, so a particle keeps the x it was born with. In world
  // space that is the emitter's x at its birth: about 0.2 for the first particle, born at 0.05 s,
  // and close to 4 for the last.
  for (const OracleParticle& p : actual) spread = std::max(spread, std::fabs(p.position.x));
  if (localSpace) {
    EXPECT_EQ(spread, 0.0f);
  } else {
    EXPECT_GT(spread, 1.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Spaces, StepOracle, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "LocalSpace" : "WorldSpace");
                         });

using Step = SimulationFixture;

// At speed 1 the three frames would give 100 x 0.06 = 6 particles, so a count of zero shows that
// nothing was simulated.
TEST_F(Step, PlaybackSpeedZeroSimulatesNothingAndComputesNoBounds) {
  ParticleEffectComponent* effect = NewEffect();
  effect->emission.rate.SetFactor(100.0f);
  effect->Play(false);
  effect->settings.playbackSpeed = 0.0f;
  const MinMaxBox marker(Vector3(-7.0f, -7.0f, -7.0f), Vector3(7.0f, 7.0f, 7.0f));
  // Set after Play, so the box can only be overwritten by the frames. Finding it unchanged shows
  // that they left the bounds alone.
  effect->state.bounds = marker;
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(effect->GetTime(), 0.0f);
  EXPECT_EQ(effect->particles.Count(), 0u);
  EXPECT_EQ(effect->state.bounds.min, marker.min);
  EXPECT_EQ(effect->state.bounds.max, marker.max);
}

TEST_F(Step, AStartDelayOfASecondInFramesOfFourTenths) {
  ParticleEffectComponent* effect = NewEffect();
  effect->settings.startDelay = 1.0f;
  effect->Play(false);
  TestClock::Delta() = 0.4f;
  struct Expected {
    float delayLeft;
    float pending;
    float time;
  } const frames[] = {{0.6f, 0.0f, 0.0f}, {0.2f, 0.0f, 0.0f}, {0.0f, 0.2f, 0.0f}, {0.0f, 0.2f, 0.4f}};
  for (const Expected& e : frames) {
    Frame();
    EXPECT_NEAR(effect->state.delayLeft, e.delayLeft, 1e-6f);
    EXPECT_NEAR(effect->state.pendingTime, e.pending, 1e-6f);
    EXPECT_NEAR(effect->GetTime(), e.time, 1e-6f);
  }
}

// The particle's height tells sub-steps from one long step. Three steps of 0.4 s give 0.96 g,
// about -9.42, while a single step of 1.2 s would give 1.44 g, about -14.13. The velocity is 1.2 g
// either way.
TEST_F(Step, AFrameLongerThanTheMaximumSubStepRunsEqualSubSteps) {
  UseGravity(Vector3(0.0f, -9.81f, 0.0f));
  ParticleEffectComponent* effect = NewEffect();
  effect->startValues.startSpeed.SetFactor(0.0f);
  effect->startValues.startLifetime.SetFactor(100.0f);
  effect->startValues.gravityModifier = 1.0f;
  // There is no Play in this test: Emit alone sets the effect running, as the time of 1.2 s at the
  // end shows.
  effect->Emit(1);
  TestClock::Delta() = 1.2f;  // three sub-steps of 0.4 s
  Frame();
  ASSERT_EQ(effect->particles.Count(), 1u);
  EXPECT_NEAR(effect->particles.velocity[0].y, -9.81f * 1.2f, 1e-4f);
  // Each sub-step adds its gravity first and then moves: 0.4 x 0.4 g x (1 + 2 + 3).
  EXPECT_NEAR(effect->particles.position[0].y, -9.81f * 0.16f * 6.0f, 1e-4f);
  EXPECT_NEAR(effect->GetTime(), 1.2f, 1e-5f);
}

// Twelve frames of 0.02 s cover 0.24 s, well past the cycle of 0.1 s. Particles live 5 s, so after
// the halt the count could change only through further emission.
TEST_F(Step, ANonLoopingCycleHaltsInTheSubStepThatReachesItsEndAndItsParticlesLiveOn) {
  ParticleEffectComponent* effect = NewEffect();
  effect->settings.loop = false;
  effect->settings.cycleLength = 0.1f;
  effect->emission.rate.SetFactor(100.0f);
  effect->startValues.startLifetime.SetFactor(5.0f);
  // A pause and a play clear the stopped byte a first play keeps.
  effect->Play(false);
  effect->Pause();
  effect->Play(false);
  // A precondition of the loop, which expects the byte to be clear until the cycle's end is
  // reached.
  ASSERT_FALSE(effect->state.stopped);
  bool halted = false;
  uint32_t countAtHalt = 0;
  for (int frame = 0; frame < 12; ++frame) {
    Frame();
    // Read from the effect's time instead of a fixed frame number, because five float steps of
    // 0.02 may land just short of 0.1 and need a sixth.
    const bool reached = effect->GetTime() >= effect->settings.cycleLength;
    EXPECT_EQ(effect->state.stopped, reached) << "frame " << frame;
    EXPECT_EQ(effect->state.emissionHalted, reached) << "frame " << frame;
    // Counted after the frame that reaches the end, since that step still emits its share.
    if (reached && !halted) countAtHalt = effect->particles.Count();
    // Here halted still holds the result of earlier frames, so the check begins one frame after
    // the end. Updating it before this point would compare the count with itself.
    if (halted) {
      EXPECT_EQ(effect->particles.Count(), countAtHalt) << "no emission after the end";
    }
    halted = halted || reached;
  }
  EXPECT_TRUE(halted);
  EXPECT_GT(countAtHalt, 5u);
  EXPECT_TRUE(effect->IsPlaying()) << "the particles live on";
  // Exact equality holds because the time is clamped to the cycle length, not left at the sum of
  // the steps.
  EXPECT_EQ(effect->GetTime(), 0.1f);
}

// The last sub-step of a cycle that does not loop emits what falls into it
// before the emission stops: a burst just before the end and the rate's
// last share, at any frame rate (frames of 1/60 to 1/4 s, each one
// sub-step). Particles live long enough to be counted at the end.
struct CycleEndCase {
  const char* name;
  float framesPerSecond;
  float rate;        // per second
  float burstTime;   // below 0: no burst
  uint32_t expected; // particles of the whole cycle
};

// GoogleTest finds this by the argument's type and prints the case's name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const CycleEndCase& c, std::ostream* out) { *out << c.name; }

class CycleEnd : public SimulationFixture, public ::testing::WithParamInterface<CycleEndCase> {};

TEST_P(CycleEnd, TheLastSubStepOfANonLoopingCycleEmitsBeforeTheEmissionStops) {
  const CycleEndCase& c = GetParam();
  ParticleEffectComponent* effect = NewEffect();
  effect->settings.loop = false;
  effect->settings.cycleLength = 1.0f;
  effect->emission.rate.SetFactor(c.rate);
  // A negative time leaves the burst settings at their defaults, so the rate is the only source of
  // particles.
  if (c.burstTime >= 0.0f) {
    effect->emission.burstCount = 1;
    effect->emission.burstTimes[0] = c.burstTime;
    effect->emission.burstCounts[0] = 30;
  }
  // Longer than the two seconds simulated, so the final count is everything the cycle emitted.
  effect->startValues.startLifetime.SetFactor(10.0f);
  effect->startValues.startSpeed.SetFactor(0.0f);
  TestClock::Delta() = 1.0f / c.framesPerSecond;
  effect->Play(false);
  // Two seconds of frames: the cycle ends within the first.
  const int frames = static_cast<int>(2.0f * c.framesPerSecond);
  for (int frame = 0; frame < frames; ++frame) Frame();
  EXPECT_TRUE(effect->state.emissionHalted);
  EXPECT_EQ(effect->GetTime(), 1.0f);
  // The rate cases depend on rounding at the end: summed float shares can leave the carry a hair
  // below one, and that particle must still be born to reach 60. The second half of the frames
  // also shows that nothing follows the end.
  EXPECT_EQ(effect->particles.Count(), c.expected);
}

// With 4 frames per second, the last step spans 0.75 to 1 s and has to find the burst at 0.99.
// Bursts at 0.5 in 4 frames and at 0.95 in 20 lie on the border of two steps and must fire exactly
// once. The last case adds 10 rate particles to 30 from the burst; its rate gives half a particle
// per step, so the carry matters too.
INSTANTIATE_TEST_SUITE_P(
    Cases, CycleEnd,
    ::testing::Values(CycleEndCase{"BurstAt099In60Frames", 60.0f, 0.0f, 0.99f, 30},
                      CycleEndCase{"BurstAt099In20Frames", 20.0f, 0.0f, 0.99f, 30},
                      CycleEndCase{"BurstAt099In10Frames", 10.0f, 0.0f, 0.99f, 30},
                      CycleEndCase{"BurstAt099In4Frames", 4.0f, 0.0f, 0.99f, 30},
                      CycleEndCase{"BurstAt05In4Frames", 4.0f, 0.0f, 0.5f, 30},
                      CycleEndCase{"Rate60In60Frames", 60.0f, 60.0f, -1.0f, 60},
                      CycleEndCase{"Rate60In20Frames", 20.0f, 60.0f, -1.0f, 60},
                      CycleEndCase{"Rate60In10Frames", 10.0f, 60.0f, -1.0f, 60},
                      CycleEndCase{"Rate60In4Frames", 4.0f, 60.0f, -1.0f, 60},
                      CycleEndCase{"Rate10AndBurstAt095In20Frames", 20.0f, 10.0f, 0.95f, 40}),
    [](const ::testing::TestParamInfo<CycleEndCase>& info) { return std::string(info.param.name); });

// The burst asks for 30 where 10 fit. With the rate at zero and lifetimes of 50 s no place becomes
// free, so the later Emit must add nothing.
TEST_F(Step, AtTheParticleLimitTheExtraParticlesAreNotSpawned) {
  ParticleEffectComponent* effect = NewEffect();
  effect->startValues.maxParticles = 10;
  effect->startValues.startLifetime.SetFactor(50.0f);
  effect->emission.rate.SetFactor(0.0f);
  effect->emission.burstCount = 1;
  effect->emission.burstCounts[0] = 30;
  effect->Play(false);
  Frame();
  EXPECT_EQ(effect->particles.Count(), 10u);
  effect->Emit(5);
  EXPECT_EQ(effect->particles.Count(), 10u);
}

// Here alive is the number of particles left after one frame.
struct FirstStepCase {
  const char* name;
  float lifetime;
  uint32_t alive;
};

class FirstStepDeath : public SimulationFixture, public ::testing::WithParamInterface<FirstStepCase> {};

// 75 per second in steps of 0.02: the first rate particle lives a third of
// its first step (0.0067 s).
TEST_P(FirstStepDeath, AParticleBornOlderThanItsLifetimeIsRemovedInTheSameStep) {
  ParticleEffectComponent* effect = NewEffect();
  // One step gives 75 x 0.02 = 1.5 particles: one is born and 0.5 is carried. The carry places the
  // birth at 0.5 / 1.5 of the step before its end, so the particle is already 0.0067 s old. A
  // lifetime of 0.005 s is used up by then, while 0.01 s leaves 0.0033 s.
  effect->emission.rate.SetFactor(75.0f);
  effect->startValues.startLifetime.SetFactor(GetParam().lifetime);
  effect->Play(false);
  Frame();
  EXPECT_EQ(effect->particles.Count(), GetParam().alive);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstStepDeath,
                         ::testing::Values(FirstStepCase{"ShorterThanItsFirstStep", 0.005f, 0},
                                           FirstStepCase{"LongerThanItsFirstStep", 0.01f, 1}),
                         [](const ::testing::TestParamInfo<FirstStepCase>& info) { return std::string(info.param.name); });

// The speed is a blend of 1 and 5 by a value drawn from the particle's own seed, so it can be
// worked out again from the stored seed: a draw of 0.25 gives 0.75 + 1.25 = 2.
TEST_F(Step, TheStartSpeedOfASeedIsTheSameAtEveryEvaluation) {
  ParticleEffectComponent* effect = NewEffect();
  ParticleCurve& speed = effect->startValues.startSpeed;
  speed.valueKind = kValueTwoConstants;
  speed.minCurve.ClearKeys();
  speed.minCurve.AddKey(FloatCurveKey{0.0f, 1.0f, 0.0f, 0.0f});
  speed.maxCurve.ClearKeys();
  speed.maxCurve.AddKey(FloatCurveKey{0.0f, 5.0f, 0.0f, 0.0f});
  // The keys were edited directly, so the fast forms have to be rebuilt before the curve is
  // evaluated, and the flag must carry the result of that.
  speed.fastFormValid = speed.RebuildFastForms();
  effect->Emit(20);
  ASSERT_EQ(effect->particles.Count(), 20u);
  for (uint32_t i = 0; i < 20; ++i) {
    const uint32_t seed = effect->particles.randomSeed[i];
    const float r = ParticleRandomValue(seed, kStartSpeedStream);
    EXPECT_EQ(ParticleRandomValue(seed, kStartSpeedStream), r);
    // No frame has run since Emit, so z still holds the start speed along the forward axis.
    EXPECT_FLOAT_EQ(effect->particles.velocity[i].z, 1.0f * (1.0f - r) + 5.0f * r);
  }
}

TEST_F(Step, EmitSpawnsBurstParticlesAtTheCurrentPoseAndRestoresTheFramesMatrices) {
  ParticleEffectComponent* effect = NewEffect();
  effect->settings.localSpace = false;
  effect->Play(false);
  Frame();
  // Taken after a frame and before the move, so it holds the old pose. Emit must spawn at the new
  // pose and still leave this matrix as the frame set it.
  const Matrix4x4 before = effect->state.localToWorld;
  TransformOf(effect)->SetLocalPosition(Vector3(5.0f, -1.0f, 2.0f));
  const uint32_t count = effect->particles.Count();
  effect->Emit(3);
  ASSERT_EQ(effect->particles.Count(), count + 3);
  // Starts at the earlier count because only the new particles, appended at the end, belong to the
  // new pose. The positions are exact: no shape offsets them and they are not spread along the
  // emitter's move.
  for (uint32_t i = count; i < count + 3; ++i) EXPECT_EQ(effect->particles.position[i], Vector3(5.0f, -1.0f, 2.0f));
  EXPECT_EQ(std::memcmp(&effect->state.localToWorld, &before, sizeof(Matrix4x4)), 0);
  // A manual Emit halts the rate and burst emission, yet the effect goes on playing for the
  // particles it has.
  EXPECT_TRUE(effect->state.emissionHalted);
  EXPECT_TRUE(effect->IsPlaying());
}

// At this speed a frame of 0.02 s asks for 2e28 s. The huge cycle without looping keeps the time
// from wrapping, so it shows how much was really simulated.
TEST_F(Step, AFrameOfEndlessSubStepsRunsTheCappedNumberAndReportsOncePerEffect) {
  ParticleEffectComponent* effect = NewEffect("Racing");
  effect->settings.loop = false;
  effect->settings.cycleLength = 1e9f;
  effect->settings.playbackSpeed = 1e30f;
  effect->Play(false);
  particle_test::ReportCapture reports;
  for (int i = 0; i < 3; ++i) Frame();
  // Each frame: at most the capped sub-steps of at most the maximum length.
  EXPECT_GT(effect->GetTime(), 0.0f);
  // The small factor allows for float rounding in the summed steps.
  EXPECT_LE(effect->GetTime(), 3.0f * kMaxSubStepsPerFrame * kMaxSubStep * 1.0001f);
  EXPECT_EQ(effect->state.pendingTime, 0.0f) << "the time beyond the cap is dropped";
  // All three frames exceed the cap, but the report for this effect must appear once.
  EXPECT_EQ(reports.CountContaining("Particle effect 'Racing': a frame asked for more than"), 1u);
}

TEST_F(Step, EmittingTheLargestCountStopsAtTheParticleLimit) {
  ParticleEffectComponent* effect = NewEffect();
  effect->startValues.maxParticles = std::numeric_limits<int32_t>::max();  // set from code, past the cap
  effect->startValues.startLifetime.SetFactor(10.0f);
  effect->Emit(std::numeric_limits<int32_t>::max());
  EXPECT_EQ(effect->particles.Count(), static_cast<uint32_t>(kMaxParticlesPerEffect));
  // Asks again with the buffer already full. Adding the request to the live count in 32-bit signed
  // arithmetic would overflow, so the limit has to hold without relying on that sum.
  effect->Emit(std::numeric_limits<int32_t>::max());
  EXPECT_EQ(effect->particles.Count(), static_cast<uint32_t>(kMaxParticlesPerEffect));
  EXPECT_LE(EstimateEmission(*effect, 0.02f, false), std::numeric_limits<int32_t>::max());
}

struct EstimateCase {
  const char* name;
  float rate;
  float delta;
  float speed;
  int burst;
};

class EmissionEstimate : public SimulationFixture, public ::testing::WithParamInterface<EstimateCase> {};

// The estimate is compared with the whole live count, not just the frame's new particles, so it
// must include those already alive. Lifetimes of 100 s outlast the longest case, 40 x 0.9 = 36 s,
// and the high particle limit is not reached, so neither can hide an estimate that is too low.
TEST_P(EmissionEstimate, IsNeverBelowWhatTheFrameEmits) {
  const EstimateCase& c = GetParam();
  ParticleEffectComponent* effect = NewEffect();
  effect->settings.cycleLength = 1.0f;
  effect->settings.playbackSpeed = c.speed;
  effect->emission.rate.SetFactor(c.rate);
  effect->startValues.maxParticles = 100000;
  if (c.burst > 0) {
    effect->emission.burstCount = 2;
    effect->emission.burstTimes[0] = 0.0f;
    // One burst at the start and one at the end of the cycle, so a step that wraps can meet both
    // and the estimate has to allow for 50 particles at once.
    effect->emission.burstTimes[1] = 1.0f;
    effect->emission.burstCounts[0] = static_cast<uint16_t>(c.burst);
    effect->emission.burstCounts[1] = static_cast<uint16_t>(c.burst);
  }
  effect->startValues.startLifetime.SetFactor(100.0f);
  effect->Play(false);
  TestClock::Delta() = c.delta;
  for (int frame = 0; frame < 40; ++frame) {
    // Must be taken before the frame it predicts. It receives the unscaled delta, so the playback
    // speed has to be applied inside: FastPlayback simulates 0.15 s per frame, or 7.5 particles,
    // not 2.5.
    const int32_t estimate = EstimateEmission(*effect, c.delta, false);
    Frame();
    EXPECT_LE(static_cast<int32_t>(effect->particles.Count()), estimate) << "frame " << frame;
  }
}

// The cases stress different parts of the estimate: a rate of 0.06 particles per frame that lives
// on the carry, many particles per frame, frames nearly as long as the cycle, scaled time, and
// bursts on top of a rate.
INSTANTIATE_TEST_SUITE_P(Cases, EmissionEstimate,
                         ::testing::Values(EstimateCase{"SlowRate", 3.0f, 0.02f, 1.0f, 0},
                                           EstimateCase{"FastRate", 900.0f, 0.016f, 1.0f, 0},
                                           EstimateCase{"LongFrames", 50.0f, 0.9f, 1.0f, 0},
                                           EstimateCase{"FastPlayback", 50.0f, 0.05f, 3.0f, 0},
                                           EstimateCase{"Bursts", 10.0f, 0.1f, 1.0f, 25}),
                         [](const ::testing::TestParamInfo<EstimateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::particle_step_tests
