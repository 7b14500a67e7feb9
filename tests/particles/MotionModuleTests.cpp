// The velocity-over-age, force-over-age and speed-limit records: their
// kernels against hand-computed values (constants, turned frames, the
// per-particle random values drawn again from a fresh generator), their
// closed forms against a fine numeric integration of the same curve
// formulas, their bounds boxes, their stored fields in every archive kind,
// and their place in the step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ParticleSimulationSupport.h"
#include "ParticleTestSupport.h"
#include "particles/EffectPlaybackSettings.h"
#include "particles/EffectRuntimeState.h"
#include "particles/ParticleBuffer.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/modules/ModuleRecords.h"

namespace orrery::motion_module_tests {
namespace {

using particle_test::kAllReadKinds;
using particle_test::ReadBack;
using particle_test::ReadKind;
using particle_test::ReadKindName;

// Steps or integrates single motion records on a few particles placed by hand and compares the
// buffer with arithmetic done in the tests. The curve helpers fill a record's curves, Scene holds
// the settings, state and buffer that the kernels take, and ExpectNear compares the outcome. Which
// array is checked matters: velocity curves show up in animatedVelocity, forces in velocity, and
// the speed limit reads the sum of the two but writes only velocity. Closed forms are checked
// against sums over 20,000 small steps, and the last test runs all three records together through
// StepModules.
constexpr float kStep = 0.02f;

// Each key is a time, a value and two slopes, one for either side of the key. The keys are added
// in the order given, so callers list them by rising time.
KeyframeCurve Curve(std::initializer_list<FloatCurveKey> keys) {
  KeyframeCurve curve(kLabelParticles);
  for (const FloatCurveKey& key : keys) curve.AddKey(key);
  return curve;
}

// Sets only the kind and the factor and leaves the stored curves as they were. The case of a
// constant beside curves depends on that.
void Constant(ParticleCurve& curve, float value) {
  curve.valueKind = kValueConstant;
  curve.SetFactor(value);
}

// Each bound is a curve with a single key and the factor is 1, so a particle's random unit value r
// gives lo + r (hi - lo).
void TwoConstants(ParticleCurve& curve, float lo, float hi) {
  curve.valueKind = kValueTwoConstants;
  curve.multiplier = 1.0f;
  curve.minCurve = Curve({FloatCurveKey{0.0f, lo, 0.0f, 0.0f}});
  curve.maxCurve = Curve({FloatCurveKey{0.0f, hi, 0.0f, 0.0f}});
  // The fast forms are derived from the curves, so they have to be rebuilt after the curves change
  // or evaluation would use the old ones.
  curve.fastFormValid = curve.RebuildFastForms();
}

// The curve c0 + c1 t over [0, 1] as a two-key curve (a fast form).
void Linear(ParticleCurve& curve, float c0, float c1) {
  curve.valueKind = kValueCurve;
  curve.multiplier = 1.0f;
  // Both keys carry the slope c1, so the cubic between them is exactly the straight line.
  // Linear(curve, 0.5, 1.5) runs from 0.5 to 2.
  curve.maxCurve = Curve({FloatCurveKey{0.0f, c0, c1, c1}, FloatCurveKey{1.0f, c0 + c1, c1, c1}});
  curve.fastFormValid = curve.RebuildFastForms();
}

// A turn of 90 degrees about z (x goes to y, y to -x) with a translation,
// which directions must never pick up.
Matrix4x4 TurnedAboutZ() {
  Matrix4x4 m = Matrix4x4::Identity();
  // The matrix is stored by columns: m[0] to m[2] is where x goes, (0, 1, 0), m[4] to m[6] is
  // where y goes, (-1, 0, 0), and m[12] to m[14] is the translation.
  m.m[0] = 0.0f;
  m.m[1] = 1.0f;
  m.m[4] = -1.0f;
  m.m[5] = 0.0f;
  m.m[12] = 5.0f;
  m.m[13] = -3.0f;
  m.m[14] = 2.0f;
  return m;
}

// The turn's inverse applied to a direction, written out: (x, y) -> (y, -x).
Vector3 IntoTurnedFrame(const Vector3& v) { return Vector3(v.y, -v.x, v.z); }
// The turn itself, the inverse of the function above: the emitter's (1, 0, 0) is (0, 1, 0) in the
// world.
Vector3 OutOfTurnedFrame(const Vector3& v) { return Vector3(-v.y, v.x, v.z); }

struct Scene {
  EffectPlaybackSettings settings;
  EffectRuntimeState state;
  ParticleBuffer buffer;

  // n particles at the given normalised ages of a start lifetime of 2, seeds
  // 500 + 37 i, at rest.
  void Fill(const std::vector<float>& ages, bool localSpace) {
    settings.localSpace = localSpace;
    // A fatal check here leaves only Fill, not the test that called it.
    ASSERT_TRUE(buffer.Resize(static_cast<uint32_t>(ages.size())));
    for (uint32_t i = 0; i < ages.size(); ++i) {
      buffer.position[i] = Vector3(0, 0, 0);
      buffer.velocity[i] = Vector3(0, 0, 0);
      // Zeroed so that whatever a kernel leaves in this array is its own work.
      buffer.animatedVelocity[i] = Vector3(0, 0, 0);
      // Every particle gets its own seed (500, 537, 574 and so on), so random values differ
      // between them but repeat from run to run.
      buffer.randomSeed[i] = 500 + 37 * i;
      buffer.startLifetime[i] = 2.0f;
      // The buffer stores the time left, not the age: an age of 0.3 out of 2 seconds leaves 1.4,
      // and an age of 1 leaves 0.
      buffer.lifetime[i] = 2.0f * (1.0f - ages[i]);
    }
  }
};

// The three unit values of a particle's seeding with constant k, drawn again
// from a fresh generator.
Vector3 HandRandom3(uint32_t seed, int32_t k) {
  // The sum is unsigned, so a negative k wraps around in a defined way.
  XorShiftRandom r(seed + static_cast<uint32_t>(k));
  // Drawn into separate variables to fix the order x, y, z; the order in which function arguments
  // are evaluated is not specified.
  const float x = r.NextUnit();
  const float y = r.NextUnit();
  const float z = r.NextUnit();
  return Vector3(x, y, z);
}

// A tolerance of 0 asks for exact equality, which the step test at the end uses.
void ExpectNear(const Vector3& a, const Vector3& b, float tolerance, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// --- Velocity over age ---

TEST(AddedVelocity, ConstantLocalCurvesAddExactlyTheirValueEachStepAndLeaveTheVelocityAlone) {
  Scene s;
  s.Fill({0.0f, 0.3f, 0.9f}, true);
  // Turned on purpose: the curves and the simulation share the emitter's frame, so the turn must
  // have no effect here.
  s.state.localToWorld = TurnedAboutZ();
  LifetimeVelocityModule module;
  Constant(module.x, 1.0f);
  Constant(module.y, 0.0f);
  Constant(module.z, 0.0f);
  // A velocity that is not zero, to show that the record writes the animated velocity only.
  s.buffer.velocity[1] = Vector3(0.25f, -4.0f, 3.0f);
  module.Step(s.settings, s.state, s.buffer, 0, 3);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(s.buffer.animatedVelocity[i], Vector3(1, 0, 0)) << i;
  EXPECT_EQ(s.buffer.velocity[1], Vector3(0.25f, -4.0f, 3.0f));
}

TEST(AddedVelocity, WorldCurvesOnATurnedEmitterSimulatingLocallyAddWorldXInTheEmittersFrame) {
  Scene s;
  s.Fill({0.5f}, true);
  s.state.localToWorld = TurnedAboutZ();
  LifetimeVelocityModule module;
  Constant(module.x, 1.0f);
  Constant(module.y, 0.0f);
  Constant(module.z, 0.0f);
  // World x seen from the turned emitter is its -y, so (1, 0, 0) has to arrive as (0, -1, 0).
  module.inWorldSpace = 1;
  module.Step(s.settings, s.state, s.buffer, 0, 1);
  ExpectNear(s.buffer.animatedVelocity[0], IntoTurnedFrame(Vector3(1, 0, 0)), 1e-6f, "local effect, world curves");
  // Local curves on a world-space effect: the emitter's x in world space.
  Scene w;
  w.Fill({0.5f}, false);
  w.state.localToWorld = TurnedAboutZ();
  // The opposite conversion: the emitter's x points along world y, so the expected value is (0, 1,
  // 0).
  module.inWorldSpace = 0;
  module.Step(w.settings, w.state, w.buffer, 0, 1);
  ExpectNear(w.buffer.animatedVelocity[0], OutOfTurnedFrame(Vector3(1, 0, 0)), 1e-6f, "world effect, local curves");
}

TEST(AddedVelocity, TwoParticlesGetTheirOwnXYAndZValues) {
  Scene s;
  // Both particles have the same age, so any difference between them comes from their seeds alone.
  s.Fill({0.2f, 0.2f}, true);
  LifetimeVelocityModule module;
  // Between 0 and 1 the result is the random unit value itself and can be compared directly with
  // the hand-drawn one.
  TwoConstants(module.x, 0.0f, 1.0f);
  TwoConstants(module.y, 0.0f, 1.0f);
  TwoConstants(module.z, 0.0f, 1.0f);
  module.Step(s.settings, s.state, s.buffer, 0, 2);
  for (uint32_t i = 0; i < 2; ++i) {
    // The constant added to the seed has to be the one the velocity record uses, or the hand-drawn
    // values would belong to another sequence.
    const Vector3 r = HandRandom3(s.buffer.randomSeed[i], -520366028);
    ExpectNear(s.buffer.animatedVelocity[i], r, 1e-6f, "particle " + std::to_string(i));
    // Each axis has its own draw; one value shared by all three would make these equal.
    EXPECT_NE(r.x, r.y);
    EXPECT_NE(r.y, r.z);
  }
  EXPECT_NE(s.buffer.animatedVelocity[0].x, s.buffer.animatedVelocity[1].x);
}

// One curve set per way the kernel evaluates: all constant, fast forms of
// one curve, fast forms of two curves, keyframes (four keys: no fast form),
// and a mix of kinds. Each gives 0.5 + 1.5 a on x, -2 on y and 3 a on z.
struct PathCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*set)(LifetimeVelocityModule&);
  // Set for the case with no slope, where x stays at 0.5 and z at 0 for every age.
  bool constant;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class AddedVelocityPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(AddedVelocityPaths, EveryPathGivesTheCurvesValueAtTheParticlesAge) {
  const PathCase& c = GetParam();
  Scene s;
  // Both ends of the life are included, where a lookup in the curve could fall outside its keys.
  const std::vector<float> ages = {0.0f, 0.1f, 0.45f, 0.8f, 1.0f};
  s.Fill(ages, true);
  LifetimeVelocityModule module;
  c.set(module);
  module.Step(s.settings, s.state, s.buffer, 0, static_cast<uint32_t>(ages.size()));
  for (uint32_t i = 0; i < ages.size(); ++i) {
    const float a = c.constant ? 0.0f : ages[i];
    // At age 0.8 the curve cases expect (1.7, -2, 2.4).
    const Vector3 expected = c.constant ? Vector3(0.5f, -2.0f, 0.0f) : Vector3(0.5f + 1.5f * a, -2.0f, 3.0f * a);
    ExpectNear(s.buffer.animatedVelocity[i], expected, 2e-5f, std::string(c.name) + " age " + std::to_string(a));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddedVelocityPaths,
    ::testing::Values(
        PathCase{"AllConstant",
                 [](LifetimeVelocityModule& m) {
                   Constant(m.x, 0.5f);
                   Constant(m.y, -2.0f);
                   Constant(m.z, 0.0f);
                 },
                 true},
        PathCase{"FastFormsOfOneCurve",
                 [](LifetimeVelocityModule& m) {
                   Linear(m.x, 0.5f, 1.5f);
                   Linear(m.y, -2.0f, 0.0f);
                   Linear(m.z, 0.0f, 3.0f);
                 },
                 false},
        PathCase{"FastFormsOfTwoEqualCurves",
                 [](LifetimeVelocityModule& m) {
                   for (ParticleCurve* curve : {&m.x, &m.y, &m.z}) curve->valueKind = kValueTwoCurves;
                   Linear(m.x, 0.5f, 1.5f);
                   Linear(m.y, -2.0f, 0.0f);
                   Linear(m.z, 0.0f, 3.0f);
                   // Linear sets the kind to a single curve and fills only the upper one, so the
                   // kind and the lower curve have to be set after it. With two equal curves the
                   // random blend between them makes no difference.
                   for (ParticleCurve* curve : {&m.x, &m.y, &m.z}) {
                     curve->valueKind = kValueTwoCurves;
                     curve->minCurve = curve->maxCurve;
                     curve->fastFormValid = curve->RebuildFastForms();
                   }
                 },
                 false},
        PathCase{"KeyframesOfFourKeys",
                 [](LifetimeVelocityModule& m) {
                   // The same straight line as Linear, with two more keys lying on it, so the
                   // expected values do not change while the evaluation takes another path.
                   auto four = [](ParticleCurve& curve, float c0, float c1) {
                     curve.valueKind = kValueCurve;
                     curve.multiplier = 1.0f;
                     curve.maxCurve = Curve({FloatCurveKey{0.0f, c0, c1, c1}, FloatCurveKey{0.25f, c0 + 0.25f * c1, c1, c1},
                                             FloatCurveKey{0.75f, c0 + 0.75f * c1, c1, c1},
                                             FloatCurveKey{1.0f, c0 + c1, c1, c1}});
                     curve.fastFormValid = curve.RebuildFastForms();
                     // Makes sure the case really tests keyframe evaluation; if four keys ever got
                     // a fast form, it would only repeat an earlier one.
                     EXPECT_FALSE(curve.fastFormValid);
                   };
                   four(m.x, 0.5f, 1.5f);
                   four(m.y, -2.0f, 0.0f);
                   four(m.z, 0.0f, 3.0f);
                 },
                 false},
        PathCase{"AConstantBesideCurves",
                 [](LifetimeVelocityModule& m) {
                   Linear(m.x, 0.5f, 1.5f);
                   // The stored upper curve of a constant is not 1: only the
                   // factor counts.
                   m.y.maxCurve = Curve({FloatCurveKey{0.0f, 9.0f, 0.0f, 0.0f}, FloatCurveKey{1.0f, 9.0f, 0.0f, 0.0f}});
                   // If the stored curve were multiplied in, y would come out as -2 x 9 = -18.
                   Constant(m.y, -2.0f);
                   Linear(m.z, 0.0f, 3.0f);
                 },
                 false}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// The closed form of a curve c0 + c1 a + c2 a^2 (fast form) against a fine
// left-point run of the same polynomial written out.
TEST(AddedVelocity, TheClosedFormMovesAParticleByTheCurvesIntegralAndSetsItsCurrentValue) {
  Scene s;
  const std::vector<float> ages = {0.0f, 0.35f, 0.7f, 1.0f};
  s.Fill(ages, true);
  LifetimeVelocityModule module;
  // x is 1 + 2a. Over the full life of 2 seconds a particle moves 2 x (1 + 1) = 4 along x.
  Linear(module.x, 1.0f, 2.0f);
  // A quadratic through three keys: 0 at 0, 1 at 0.5, 0 at 1 (slopes 4, 0, -4):
  // 4 a (1 - a).
  module.y.valueKind = kValueCurve;
  module.y.maxCurve = Curve({FloatCurveKey{0.0f, 0.0f, 4.0f, 4.0f}, FloatCurveKey{0.5f, 1.0f, 0.0f, 0.0f},
                             FloatCurveKey{1.0f, 0.0f, -4.0f, -4.0f}});
  module.y.fastFormValid = module.y.RebuildFastForms();
  // Fatal, because this test is about the closed form of the fast curve and would prove nothing
  // without one.
  ASSERT_TRUE(module.y.fastFormValid);
  Constant(module.z, -0.5f);
  // One call sets each particle's position from its age alone, with no steps before it. Over the
  // full life y moves 2 x 2/3 = 4/3 and z moves -1.
  module.IntegrateClosedForm(s.settings, s.state, s.buffer);
  const int n = 20000;
  for (uint32_t i = 0; i < ages.size(); ++i) {
    const double t = 2.0 * ages[i];
    double px = 0, py = 0, pz = 0;
    const double h = t / n;
    // Each small step uses the curve's value at its middle. At age 0 the step width is 0, so the
    // expected movement is zero as well.
    for (int k = 0; k < n; ++k) {
      // Dividing by the start lifetime of 2 turns seconds into the normalised age that the curves
      // take.
      const double a = (k + 0.5) * h / 2.0;  // midpoint age
      px += h * (1.0 + 2.0 * a);
      py += h * 4.0 * a * (1.0 - a);
      pz += h * -0.5;
    }
    ExpectNear(s.buffer.position[i], Vector3(float(px), float(py), float(pz)), 2e-4f, "position " + std::to_string(i));
    const float a = ages[i];
    // The closed form also has to leave the curve's value at the current age in animatedVelocity,
    // as a normal step would.
    ExpectNear(s.buffer.animatedVelocity[i], Vector3(1 + 2 * a, 4 * a * (1 - a), -0.5f), 2e-4f,
               "value " + std::to_string(i));
  }
}

TEST(AddedVelocity, TheBoundsBoxIsTheIntegralRangesTimesTheLifetimeTurnedBackForWorldCurves) {
  LifetimeVelocityModule module;
  Constant(module.x, 1.0f);
  Constant(module.y, -2.0f);
  Linear(module.z, 0.0f, 1.0f);  // integral a^2 / 2: 0 to 0.5
  const Matrix4x4 m = TurnedAboutZ();
  // The integral of a constant 1 runs from 0 to 1 over the life, so x covers 0 to 3 for a lifetime
  // of 3. In the same way y covers -6 to 0 and z covers 0 to 1.5. Zero is always inside, since a
  // particle starts with no displacement.
  const MinMaxBox local = module.ComputeBoundsContribution(m, 3.0f);
  ExpectNear(local.min, Vector3(0.0f, -6.0f, 0.0f), 1e-5f, "local min");
  ExpectNear(local.max, Vector3(3.0f, 0.0f, 1.5f), 1e-5f, "local max");
  module.inWorldSpace = 1;
  // World (0..3, -6..0) in the emitter frame: x' = y in -6..0, y' = -x in -3..0;
  // the emitter's translation plays no part in a displacement.
  const MinMaxBox world = module.ComputeBoundsContribution(m, 3.0f);
  ExpectNear(world.min, Vector3(-6.0f, -3.0f, 0.0f), 1e-5f, "world min");
  ExpectNear(world.max, Vector3(0.0f, 0.0f, 1.5f), 1e-5f, "world max");
}

// --- Force over age ---

TEST(AgeForce, AConstantLocalForceAddsExactlyForceTimesStepEachStep) {
  Scene s;
  s.Fill({0.0f, 0.6f}, true);
  s.state.localToWorld = TurnedAboutZ();
  LifetimeForceModule module;
  Constant(module.x, 0.0f);
  Constant(module.y, -10.0f);
  Constant(module.z, 0.0f);
  s.buffer.velocity[1] = Vector3(1.0f, 2.0f, 3.0f);
  Vector3 expected[2] = {s.buffer.velocity[0], s.buffer.velocity[1]};
  for (int step = 0; step < 3; ++step) {
    module.Step(s.settings, s.state, s.buffer, 0, 2, kStep);
    for (uint32_t i = 0; i < 2; ++i) {
      // Repeats the sum step by step, with the same float operations in the same order, so exact
      // equality can be asked for. Adding the three steps at once could round differently.
      expected[i] += Vector3(0.0f, -10.0f, 0.0f) * kStep;
      EXPECT_EQ(s.buffer.velocity[i], expected[i]) << "step " << step << " particle " << i;
    }
  }
}

TEST(AgeForce, AWorldForceOnAnEmitterTurnedAboutZAddsWorldDownInTheEmittersFrame) {
  Scene s;
  s.Fill({0.3f}, true);
  s.state.localToWorld = TurnedAboutZ();
  LifetimeForceModule module;
  Constant(module.x, 0.0f);
  Constant(module.y, -10.0f);
  Constant(module.z, 0.0f);
  // The curves now hold world values while the effect simulates locally, so the record has to turn
  // the force into the emitter's frame before adding it.
  module.inWorldSpace = 1;
  module.Step(s.settings, s.state, s.buffer, 0, 1, kStep);
  // World -y seen from a frame turned +90 degrees about z is its -x.
  ExpectNear(s.buffer.velocity[0], Vector3(-10.0f * kStep, 0.0f, 0.0f), 1e-6f, "world force, local effect");
}

TEST(AgeForce, RedrawnEachStepTheForceComesFromTheRecordsOwnGeneratorSeededWithZero) {
  Scene s;
  s.Fill({0.4f, 0.4f}, true);
  LifetimeForceModule module;
  module.randomizeEachStep = 1;
  TwoConstants(module.x, 0.0f, 1.0f);
  TwoConstants(module.y, 0.0f, 1.0f);
  TwoConstants(module.z, 0.0f, 1.0f);
  // Follows the record's generator across all three steps without being seeded again, so the
  // record must not restart its own sequence between steps.
  XorShiftRandom hand(0);
  Vector3 previous;
  for (int step = 0; step < 3; ++step) {
    const Vector3 before = s.buffer.velocity[0];
    module.Step(s.settings, s.state, s.buffer, 0, 2, kStep);
    // Particle 0 draws x, y, z first, then particle 1.
    const float ux = hand.NextUnit();
    const float uy = hand.NextUnit();
    const float uz = hand.NextUnit();
    // Skips the three draws of particle 1 to stay in line with the record. With another number of
    // particles this count would have to change too.
    for (int k = 0; k < 3; ++k) (void)hand.NextUnit();
    const Vector3 added = s.buffer.velocity[0] - before;
    ExpectNear(added, Vector3(ux, uy, uz) * kStep, 1e-7f, "step " + std::to_string(step));
    // At the first step there is no earlier force to compare with.
    if (step > 0) {
      EXPECT_NE(added, previous) << "the same particle gets a new force every step";
    }
    previous = added;
  }
}

// The closed form of a force c0 + c1 a over a life of T: velocity + the first
// integral, position + the second, against a fine run of the formula.
struct ForceCase {
  const char* name;
  // The force at age a is c0 + c1 a; a c1 of 0 selects the constant kind of curve.
  float c0;
  float c1;
};

void PrintTo(const ForceCase& c, std::ostream* out) { *out << c.name; }

class AgeForceClosedForm : public ::testing::TestWithParam<ForceCase> {};

// For the rising force 1 + 4a over a life of 2 seconds, the velocity at time t is t + t^2 and the
// position t^2 / 2 + t^3 / 3. At the end that is 6 and about 4.667.
TEST_P(AgeForceClosedForm, MatchesManySmallSteps) {
  const ForceCase& c = GetParam();
  Scene s;
  const std::vector<float> ages = {0.0f, 0.25f, 0.6f, 1.0f};
  s.Fill(ages, true);
  LifetimeForceModule module;
  if (c.c1 == 0.0f) {
    Constant(module.x, c.c0);
  } else {
    Linear(module.x, c.c0, c.c1);
  }
  Constant(module.y, 0.0f);
  Constant(module.z, 0.0f);
  // A step of 0 leaves out the extra half-step term, so the result is the plain integral that the
  // loop below approaches.
  module.IntegrateClosedForm(s.settings, s.state, s.buffer, 0.0f);
  const double T = 2.0;
  for (uint32_t i = 0; i < ages.size(); ++i) {
    const double t = T * ages[i];
    const int n = 20000;
    const double h = t / n;
    double v = 0.0, p = 0.0;
    for (int k = 0; k < n; ++k) {
      const double a = (k + 0.5) * h / T;
      const double f = c.c0 + c.c1 * a;
      // The position has to be advanced before the velocity, because it needs the velocity from
      // the start of the small step.
      p += h * (v + 0.5 * f * h);
      v += f * h;
    }
    EXPECT_NEAR(s.buffer.velocity[i].x, v, 1e-4) << c.name << " age " << ages[i];
    EXPECT_NEAR(s.buffer.position[i].x, p, 1e-4) << c.name << " age " << ages[i];
    if (c.c1 == 0.0f) {
      // f (a T)^2 / 2 and f a T.
      EXPECT_NEAR(s.buffer.position[i].x, c.c0 * t * t / 2.0, 1e-5) << c.name;
      EXPECT_NEAR(s.buffer.velocity[i].x, c.c0 * t, 1e-5) << c.name;
    }
  }
}

// The falling force 2 - 5a changes sign at age 0.4, so the velocity first rises and then falls to
// -1 at the end of the life. An error in the sign of the slope would show there.
INSTANTIATE_TEST_SUITE_P(Cases, AgeForceClosedForm,
                         ::testing::Values(ForceCase{"Constant", -3.0f, 0.0f}, ForceCase{"Rising", 1.0f, 4.0f},
                                           ForceCase{"Falling", 2.0f, -5.0f}),
                         [](const ::testing::TestParamInfo<ForceCase>& info) { return std::string(info.param.name); });

TEST(AgeForce, TheStepTermOfTheClosedFormIsTheFirstIntegralTimesHalfAStep) {
  Scene s;
  s.Fill({0.5f}, true);
  LifetimeForceModule module;
  Constant(module.x, 0.0f);
  Constant(module.y, -4.0f);
  Constant(module.z, 0.0f);
  // Adding the force to the velocity before moving the position gives f h^2 n (n + 1) / 2 after n
  // steps, which is f t^2 / 2 plus f t h / 2. With f = -4, h = 0.02 and n = 50 that is -2.04, and
  // the second part is the term checked here.
  module.IntegrateClosedForm(s.settings, s.state, s.buffer, kStep);
  // Age 1 s: -4 / 2 + (-4) x 1 x 0.01.
  EXPECT_NEAR(s.buffer.position[0].y, -2.0f - 0.04f, 1e-6f);
  // The velocity has no such term: after one second it is simply force times time.
  EXPECT_NEAR(s.buffer.velocity[0].y, -4.0f, 1e-6f);
}

TEST(AgeForce, TheBoundsBoxIsTheDoubleIntegralRangesTimesTheLifetimeSquared) {
  LifetimeForceModule module;
  Constant(module.x, 0.0f);
  Constant(module.y, -10.0f);
  Constant(module.z, 4.0f);
  // Integrating a constant 1 twice over the life gives at most 0.5, and a lifetime of 2 squared is
  // 4. So y reaches -10 x 0.5 x 4 = -20 and z reaches 4 x 0.5 x 4 = 8.
  const MinMaxBox local = module.ComputeBoundsContribution(TurnedAboutZ(), 2.0f);
  ExpectNear(local.min, Vector3(0.0f, -20.0f, 0.0f), 1e-4f, "local min");
  ExpectNear(local.max, Vector3(0.0f, 0.0f, 8.0f), 1e-4f, "local max");
  module.inWorldSpace = 1;
  // World y lies along the emitter's x, so the extent of -20 moves from y to x, and z is
  // unchanged.
  const MinMaxBox world = module.ComputeBoundsContribution(TurnedAboutZ(), 2.0f);
  ExpectNear(world.min, Vector3(-20.0f, 0.0f, 0.0f), 1e-4f, "world min");
  ExpectNear(world.max, Vector3(0.0f, 0.0f, 8.0f), 1e-4f, "world max");
}

// --- Speed limit ---

struct LimitCase {
  const char* name;
  bool separate;
  Vector3 limits;  // x, y, z; with `separate` off only x is used, as the limit
  // The share of the speed above the limit that one step takes away: 0 keeps all of it, 1 removes
  // it at once.
  float dampen;
  Vector3 velocity;
  // Added to the velocity to get the total that is limited, but never changed itself.
  Vector3 animated;
  int steps;
  Vector3 expectedTotal;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class SpeedLimitCases : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SpeedLimitCases, PullTheTotalVelocityAndWriteOnlyTheVelocity) {
  const LimitCase& c = GetParam();
  Scene s;
  s.Fill({0.3f}, true);
  s.buffer.velocity[0] = c.velocity;
  s.buffer.animatedVelocity[0] = c.animated;
  SpeedLimitModule module;
  module.separateAxes = c.separate ? 1 : 0;
  // The single limit and the x limit both get limits.x, so the same rows serve both modes.
  Constant(module.limit, c.limits.x);
  Constant(module.limitX, c.limits.x);
  Constant(module.limitY, c.limits.y);
  Constant(module.limitZ, c.limits.z);
  module.dampen = c.dampen;
  for (int k = 0; k < c.steps; ++k) module.Step(s.settings, s.state, s.buffer, 0, 1);
  ExpectNear(s.buffer.velocity[0] + s.buffer.animatedVelocity[0], c.expectedTotal, 1e-5f, c.name);
  // The whole correction has to land in the velocity. In the first row the total (3, 4, 0) becomes
  // (1.2, 1.6, 0) while the animated part stays (1, 0, 0), which leaves a velocity of (0.2, 1.6,
  // 0).
  EXPECT_EQ(s.buffer.animatedVelocity[0], c.animated) << c.name;
}

// With their own limits the axes are held separately: the total (-3, 3, 0.25) becomes (-0.5, 2,
// 0). A negative limit counts as 0, so the axis stops and does not turn around.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeedLimitCases,
    ::testing::Values(
        // 3-4-5 triangle: speed 5 clamped to 2 along the same direction.
        LimitCase{"RemovingAllOfTheExcessClampsInOneStep", false, {2, 0, 0}, 1.0f, {2, 4, 0}, {1, 0, 0}, 1,
                  {1.2f, 1.6f, 0}},
        LimitCase{"RemovingNothingChangesNothing", false, {2, 0, 0}, 0.0f, {2, 4, 0}, {1, 0, 0}, 3, {3, 4, 0}},
        // Speed 5, limit 1: excess 4, then 2, then 1.
        LimitCase{"RemovingHalfHalvesTheExcessEachStep", false, {1, 0, 0}, 0.5f, {0, 5, 0}, {0, 0, 0}, 2,
                  {0, 2, 0}},
        LimitCase{"BelowTheLimitNothingChanges", false, {10, 0, 0}, 1.0f, {3, 4, 0}, {0, 0, 0}, 1, {3, 4, 0}},
        LimitCase{"SeparateAxesClampEachComponentKeepingItsSign", true, {1, 1, 1}, 1.0f, {-3, 0.5f, 0}, {0, 0, 0}, 1,
                  {-1, 0.5f, 0}},
        LimitCase{"SeparateAxesWithTheirOwnLimits", true, {0.5f, 2, 0}, 1.0f, {-4, 3, 0.25f}, {1, 0, 0}, 1,
                  {-0.5f, 2, 0}},
        LimitCase{"ANegativeLimitStopsAnAxisWithoutTurningIt", true, {-1, 5, 5}, 1.0f, {2, 0, 0}, {0, 0, 0}, 1,
                  {0, 0, 0}}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(SpeedLimit, RemovingNothingLeavesTheVelocityBitForBit) {
  Scene s;
  s.Fill({0.1f, 0.9f}, true);
  s.buffer.velocity[0] = Vector3(0.1f, 7.3f, -2.9f);
  // The tiny x would be lost if anything larger were added to it and taken off again. Both
  // velocities are far above the limit of 0.5, so there is an excess that must be left alone.
  s.buffer.velocity[1] = Vector3(1e-30f, -3.3f, 8.1f);
  SpeedLimitModule module;
  Constant(module.limit, 0.5f);
  module.dampen = 0.0f;
  const Vector3 v0 = s.buffer.velocity[0], v1 = s.buffer.velocity[1];
  module.Step(s.settings, s.state, s.buffer, 0, 2);
  EXPECT_EQ(s.buffer.velocity[0], v0);
  EXPECT_EQ(s.buffer.velocity[1], v1);
}

TEST(SpeedLimit, PerAxisLimitsAreTakenInTheirOwnSpaceBothWays) {
  SpeedLimitModule module;
  module.separateAxes = 1;
  // The x limit differs from the other two, so a limit applied to the wrong axis gives a visibly
  // different speed.
  Constant(module.limitX, 1.0f);
  Constant(module.limitY, 10.0f);
  Constant(module.limitZ, 10.0f);
  module.dampen = 1.0f;
  // A world-space effect with limits on the emitter's axes: world +y is the
  // emitter's +x, so the x limit of 1 applies to it.
  Scene w;
  w.Fill({0.2f}, false);
  w.state.localToWorld = TurnedAboutZ();
  // In the emitter's frame this is (3, 0, 0), which the x limit cuts to (1, 0, 0); turned back
  // into the world it is (0, 1, 0).
  w.buffer.velocity[0] = Vector3(0.0f, 3.0f, 0.0f);
  module.Step(w.settings, w.state, w.buffer, 0, 1);
  ExpectNear(w.buffer.velocity[0], Vector3(0.0f, 1.0f, 0.0f), 1e-6f, "world effect, local limits");
  // A local effect with world limits: the emitter's +x is world +y, which
  // the y limit of 10 lets through.
  module.inWorldSpace = 1;
  Scene l;
  l.Fill({0.2f}, true);
  l.state.localToWorld = TurnedAboutZ();
  l.buffer.velocity[0] = Vector3(3.0f, 0.0f, 0.0f);
  module.Step(l.settings, l.state, l.buffer, 0, 1);
  // Limits taken on the emitter's own axes would have cut this to 1.
  ExpectNear(l.buffer.velocity[0], Vector3(3.0f, 0.0f, 0.0f), 1e-6f, "local effect, world limits, y free");
  l.buffer.velocity[0] = Vector3(0.0f, 3.0f, 0.0f);  // world -x: the x limit of 1
  module.Step(l.settings, l.state, l.buffer, 0, 1);
  ExpectNear(l.buffer.velocity[0], Vector3(0.0f, 1.0f, 0.0f), 1e-6f, "local effect, world limits, x held");
}

struct DampenCase {
  const char* name;
  float stored;
  float factor;
  float expectedDampen;
  float expectedFactor;
};

void PrintTo(const DampenCase& c, std::ostream* out) { *out << c.name; }

class SpeedLimitCheck : public ::testing::TestWithParam<DampenCase> {};

TEST_P(SpeedLimitCheck, KeepsTheShareInZeroToOneAndTheFactorsNotNegative) {
  const DampenCase& c = GetParam();
  SpeedLimitModule module;
  module.dampen = c.stored;
  for (ParticleCurve* curve : {&module.limitX, &module.limitY, &module.limitZ, &module.limit}) {
    curve->valueKind = kValueCurve;
    // Written straight to the field, without rebuilding the fast form, so that Validate has to do
    // both the limiting and the rebuilding.
    curve->multiplier = c.factor;
  }
  module.Validate();
  EXPECT_EQ(module.dampen, c.expectedDampen);
  for (const ParticleCurve* curve : {&module.limitX, &module.limitY, &module.limitZ, &module.limit}) {
    EXPECT_EQ(curve->multiplier, c.expectedFactor);
    EXPECT_TRUE(curve->fastFormValid);
    // The record's default curve is 1 at this age, so the fast form evaluates to the factor
    // itself.
    EXPECT_EQ(curve->maxFastForm.Evaluate(0.5f), c.expectedFactor) << "the fast form carries the new factor";
  }
}

// A share that is not a number goes to 1, the default, and not to the lower end of the range. A
// negative factor becomes 0.
INSTANTIATE_TEST_SUITE_P(Cases, SpeedLimitCheck,
                         ::testing::Values(DampenCase{"Defaults", 1.0f, 1.0f, 1.0f, 1.0f},
                                           DampenCase{"TwoBecomesOne", 2.0f, 3.0f, 1.0f, 3.0f},
                                           DampenCase{"NegativeBecomesZero", -0.5f, -2.0f, 0.0f, 0.0f},
                                           DampenCase{"NotANumberBecomesOne", std::nanf(""), 0.0f, 1.0f, 0.0f},
                                           DampenCase{"HalfStays", 0.5f, 0.25f, 0.5f, 0.25f}),
                         [](const ::testing::TestParamInfo<DampenCase>& info) { return std::string(info.param.name); });

// --- Stored fields ---

class MotionRecordsStored : public ::testing::TestWithParam<ReadKind> {};

TEST_P(MotionRecordsStored, EveryFieldSurvivesEachArchiveKind) {
  LifetimeVelocityModule velocity;
  velocity.enabled = true;
  // The three axes use three different kinds of curve, so one round trip covers the curve, the
  // constant and the pair of bounds.
  Linear(velocity.x, 1.0f, 2.0f);
  Constant(velocity.y, -3.5f);
  TwoConstants(velocity.z, -1.0f, 4.0f);
  velocity.inWorldSpace = 1;
  LifetimeVelocityModule velocityRead;
  ReadBack(velocity, velocityRead, GetParam());
  EXPECT_TRUE(velocityRead.enabled);
  EXPECT_EQ(velocityRead.x.valueKind, kValueCurve);
  EXPECT_EQ(velocityRead.x.maxCurve.KeyCount(), 2);
  // A record just read must be ready to evaluate without another call to rebuild its fast forms.
  EXPECT_TRUE(velocityRead.x.fastFormValid);
  EXPECT_EQ(velocityRead.y.multiplier, -3.5f);
  EXPECT_EQ(ParticleCurve::FirstKeyValue(velocityRead.z.minCurve), -1.0f);
  EXPECT_EQ(velocityRead.inWorldSpace, 1);

  LifetimeForceModule force;
  force.enabled = true;
  Constant(force.x, 0.25f);
  Linear(force.y, -9.0f, 1.0f);
  Constant(force.z, 6.0f);
  force.inWorldSpace = 1;
  force.randomizeEachStep = 1;
  LifetimeForceModule forceRead;
  ReadBack(force, forceRead, GetParam());
  EXPECT_EQ(forceRead.x.multiplier, 0.25f);
  EXPECT_EQ(forceRead.y.maxCurve.KeyCount(), 2);
  EXPECT_EQ(forceRead.z.multiplier, 6.0f);
  EXPECT_EQ(forceRead.inWorldSpace, 1);
  EXPECT_EQ(forceRead.randomizeEachStep, 1);

  SpeedLimitModule limit;
  limit.enabled = true;
  Constant(limit.limitX, 1.0f);
  Constant(limit.limitY, 2.0f);
  Constant(limit.limitZ, 3.0f);
  // Stored and read back even though separateAxes is on, so switching the mode later finds the
  // single limit as it was set.
  Linear(limit.limit, 4.0f, -1.0f);
  limit.separateAxes = 1;
  limit.inWorldSpace = 0;
  // Exact in binary and inside 0 to 1, so neither rounding nor the limits applied after loading
  // can change it.
  limit.dampen = 0.375f;
  SpeedLimitModule limitRead;
  ReadBack(limit, limitRead, GetParam());
  EXPECT_EQ(limitRead.limitX.multiplier, 1.0f);
  EXPECT_EQ(limitRead.limitY.multiplier, 2.0f);
  EXPECT_EQ(limitRead.limitZ.multiplier, 3.0f);
  EXPECT_EQ(limitRead.limit.maxCurve.KeyCount(), 2);
  EXPECT_EQ(limitRead.separateAxes, 1);
  EXPECT_EQ(limitRead.inWorldSpace, 0);
  EXPECT_EQ(limitRead.dampen, 0.375f);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MotionRecordsStored, ::testing::ValuesIn(kAllReadKinds),
                         [](const auto& info) { return std::string(ReadKindName(info.param)); });

// --- In the step ---

class MotionInTheStep : public particle_test::SimulationFixture {};

// The records run in their order: the added velocity lands in the animated
// velocity, which the speed limit reads; the next step clears it again, so
// a switched-off record leaves nothing behind.
TEST_F(MotionInTheStep, TheRecordsRunInOrderAndASwitchedOffVelocityLeavesNoResidue) {
  ParticleEffectComponent* effect = NewEffect("Motion");
  effect->settings.localSpace = true;
  // With gravity off, only the three records under test can change the velocity.
  effect->startValues.gravityModifier = 0.0f;
  ASSERT_TRUE(effect->particles.Resize(1));
  ParticleBuffer& b = effect->particles;
  b.position[0] = Vector3(0, 0, 0);
  b.velocity[0] = Vector3(0, 0, 0);
  b.animatedVelocity[0] = Vector3(0, 0, 0);
  // Much longer than two steps, so the particle cannot die during the test.
  b.startLifetime[0] = 5.0f;
  b.lifetime[0] = 5.0f;
  b.randomSeed[0] = 3;
  effect->lifetimeVelocity.enabled = true;
  Constant(effect->lifetimeVelocity.x, 4.0f);
  Constant(effect->lifetimeVelocity.y, 0.0f);
  Constant(effect->lifetimeVelocity.z, 0.0f);
  effect->lifetimeForce.enabled = true;
  Constant(effect->lifetimeForce.x, 0.0f);
  Constant(effect->lifetimeForce.y, 50.0f);
  Constant(effect->lifetimeForce.z, 0.0f);
  effect->speedLimit.enabled = true;
  Constant(effect->speedLimit.limit, 2.0f);
  effect->speedLimit.dampen = 1.0f;
  // The force adds 50 x 0.02 = 1 to y before the limit runs. The limit may not touch the animated
  // 4 on x, so it drives the velocity to about (-2.06, 0.485, 0) to bring the total to a speed of
  // 2.
  StepModules(*effect, b, 0, 1, kStep);
  // Animated (4, 0, 0), velocity (0, 1, 0): total speed sqrt(17) pulled to 2.
  const float s = std::sqrt(17.0f);
  ExpectNear(b.animatedVelocity[0], Vector3(4, 0, 0), 0.0f, "animated");
  ExpectNear(b.velocity[0] + b.animatedVelocity[0], Vector3(4.0f / s, 1.0f / s, 0) * 2.0f, 1e-5f, "limited");
  // All three go off together: a force or limit left on would change the velocity too, and the
  // last check could not ask for the same value.
  effect->lifetimeVelocity.enabled = false;
  effect->lifetimeForce.enabled = false;
  effect->speedLimit.enabled = false;
  const Vector3 v = b.velocity[0];
  StepModules(*effect, b, 0, 1, kStep);
  // The animated velocity is cleared by the step itself, even when no record is left to write it
  // again.
  EXPECT_EQ(b.animatedVelocity[0], Vector3(0, 0, 0));
  EXPECT_EQ(b.velocity[0], v);
}

}  // namespace
}  // namespace orrery::motion_module_tests
