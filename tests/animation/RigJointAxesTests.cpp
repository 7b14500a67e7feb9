// Joint axes and muscle values: conversions round-trip through the axes
// for every kind, limits map to +-1, and the four-lane kernels agree with
// scalar double-precision code.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "animation/RigTestReference.h"
#include "animation/rig/JointAxes.h"

namespace orrery::rig_joint_axes_tests {
namespace {

using namespace rig_reference;
using namespace joint_axes;

// Tests hold values as SimdFloat4 while the kernels take and return registers; these two helpers
// convert at that boundary.
SimdFloat4 S(__m128 v) { return joint_math::Store(v); }
__m128 L(const SimdFloat4& v) { return joint_math::Load(v); }

// The minimum limits are negative and the maximum ones positive, at least 0.2 from zero. A value
// can then be scaled by the limit on its own side and divided back; limits of zero or on the wrong
// side would not round-trip and are checked separately below.
JointAxes RandomAxes(std::mt19937& random, int32_t kind) {
  std::uniform_real_distribution<float> low(-1.4f, -0.2f), high(0.2f, 1.4f), sign(-1.0f, 1.0f);
  JointAxes axes;
  axes.preRotation = RandomRotation(random);
  axes.postRotation = RandomRotation(random);
  axes.sign = SimdFloat4(sign(random) < 0 ? -1.0f : 1.0f, sign(random) < 0 ? -1.0f : 1.0f,
                         sign(random) < 0 ? -1.0f : 1.0f, 1.0f);
  axes.limitMin = SimdFloat4(low(random), low(random), low(random), 0.0f);
  axes.limitMax = SimdFloat4(high(random), high(random), high(random), 0.0f);
  axes.kind = kind;
  return axes;
}

class RigMuscleRoundTrip : public ::testing::TestWithParam<int32_t> {};

TEST_P(RigMuscleRoundTrip, MusclesComeBackThroughTheRotation) {
  // The kind shifts the fixed seed, so the kinds get different but repeatable inputs.
  std::mt19937 random(61 + GetParam());
  std::uniform_real_distribution<float> muscle(-1.0f, 1.0f);
  for (int i = 0; i < 2000; ++i) {
    const JointAxes axes = RandomAxes(random, GetParam());
    const SimdFloat4 m(muscle(random), muscle(random), muscle(random), 0.0f);
    const SimdFloat4 q = RotationFromMuscles(m, axes);
    ExpectNear3(MusclesFromRotation(q, axes), m, 2e-4);
  }
}

// The constants are written as int32_t so that the list matches the fixture's parameter type; 0
// stands for axes of neither named kind.
INSTANTIATE_TEST_SUITE_P(Kinds, RigMuscleRoundTrip, ::testing::Values(int32_t{kAxesTwistSwing}, int32_t{kAxesSwingTwist}, int32_t{0}),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           // The names rely on the two kinds having the values 1 and 2. If those
                           // constants change, several cases would be called Tangents, and gtest
                           // rejects duplicate names.
                           return std::string(info.param == 1 ? "TwistSwing" : info.param == 2 ? "SwingTwist" : "Tangents");
                         });

TEST(RigMuscles, IdentityGivesZeroAndLimitsGiveOne) {
  std::mt19937 random(62);
  for (int32_t kind : {int32_t{kAxesTwistSwing}, int32_t{kAxesSwingTwist}, int32_t{0}}) {
    JointAxes axes = RandomAxes(random, kind);
    // With random pre and post rotations the identity would generally not sit at zero muscles, so
    // both are cleared for this check.
    axes.preRotation = SimdFloat4(0, 0, 0, 1);
    axes.postRotation = SimdFloat4(0, 0, 0, 1);
    ExpectNear3(MusclesFromRotation(SimdFloat4(0, 0, 0, 1), axes), SimdFloat4(), 1e-7);
    // A positive value scales the maximum and a negative one the minimum: 1 gives limitMax[0], -1
    // gives limitMin[1], and 0.5 gives half of limitMax[2].
    ExpectNear3(S(MuscleToAngle(_mm_setr_ps(1, -1, 0.5f, 0), axes)),
                SimdFloat4(axes.limitMax[0], axes.limitMin[1], 0.5f * axes.limitMax[2], 0), 1e-7);
  }
  // A limit of 0 gives angle 0; a limit on the other side passes through.
  JointAxes odd;
  odd.limitMin = SimdFloat4(0.0f, 0.3f, -0.5f, 0);
  odd.limitMax = SimdFloat4(0.0f, 0.6f, -0.2f, 0);
  // In y, -0.5 selects the minimum, 0.3, which lies on the positive side, so the value comes back
  // unscaled. In z, 0.5 selects the maximum, -0.2, with the same outcome.
  ExpectNear3(S(MuscleToAngle(_mm_setr_ps(-0.5f, -0.5f, 0.5f, 0), odd)), SimdFloat4(0.0f, -0.5f, 0.5f, 0), 0.0);
  // Going back, y divides 0.25 by its maximum 0.6, and z relates -0.25 to its minimum -0.5 and
  // keeps the sign, giving -0.5. The zero limit in x yields 0 instead of a division by zero.
  ExpectNear3(S(AngleToMuscle(_mm_setr_ps(0.7f, 0.25f, -0.25f, 0), odd)), SimdFloat4(0.0f, 0.25f / 0.6f, -0.5f, 0), 1e-7);
}

TEST(RigMuscles, TangentPairsAreInverses) {
  std::mt19937 random(63);
  std::uniform_real_distribution<float> t(-2.0f, 2.0f);
  for (int i = 0; i < 2000; ++i) {
    const __m128 tangents = _mm_setr_ps(t(random), t(random), t(random), 0.0f);
    ExpectNear3(S(TwistSwingTangents(QuaternionFromTwistSwing(tangents))), S(tangents), 2e-5);
    ExpectNear3(S(SwingTwistTangents(QuaternionFromSwingTwist(tangents))), S(tangents), 2e-5);
  }
  const __m128 a = _mm_setr_ps(0.3f, -1.2f, 2.0f, 0.0f);
  const SimdFloat4 arc = S(ShortestArcRotation(a, a));
  // The arc comes back unnormalised: for equal vectors w is twice the squared length, here 2 *
  // 5.53 = 11.06. Code that needs a unit rotation has to normalise it, as the next check does.
  ExpectNear4(arc, SimdFloat4(0, 0, 0, 2.0f * (0.09f + 1.44f + 4.0f)), 1e-5);
  ExpectNear4(S(joint_math::NormalizeQuaternion(L(arc))), SimdFloat4(0, 0, 0, 1), 1e-6);
}

// The kernels against scalar double-precision code.
TEST(RigRotationKernels, AgreeWithScalarReferences) {
  std::mt19937 random(64);
  std::uniform_real_distribution<float> angle(-1.5f, 1.5f);
  for (int i = 0; i < 3000; ++i) {
    // Staying within 1.5 keeps y short of a quarter turn (about 1.571), where x and z stop being
    // separable. That is why the angles themselves can be compared here.
    const double ex = angle(random), ey = angle(random), ez = angle(random);
    // qz x qy x qx.
    const Q qx{std::sin(ex / 2), 0, 0, std::cos(ex / 2)}, qy{0, std::sin(ey / 2), 0, std::cos(ey / 2)},
        qz{0, 0, std::sin(ez / 2), std::cos(ez / 2)};
    const SimdFloat4 expected = FromQ(Mul(Mul(qz, qy), qx));
    const SimdFloat4 euler(static_cast<float>(ex), static_cast<float>(ey), static_cast<float>(ez), 0);
    ExpectNear4(S(EulerToQuaternion(L(euler))), expected, 1e-6);
    ExpectNear3(S(RotationToEulerLanes(L(expected))), euler, 2e-4);

    const JointTransform t = RandomTransform(random);
    const SimdFloat4 p = RandomVector(random, 3.0f);
    const V ts = ToV(t.scale), pv = ToV(p), tt = ToV(t.translation);
    // Scale applies first, then rotation, then translation; with a non-uniform scale, another
    // order gives a different point.
    const V r = Rot(ToQ(t.rotation), V{ts.x * pv.x, ts.y * pv.y, ts.z * pv.z});
    ExpectNear3(S(TransformPoint(t, L(p))), FromV(V{tt.x + r.x, tt.y + r.y, tt.z + r.z}), 2e-5);

    // The rotation matrix's columns give the rotation back.
    const SimdFloat4 q = RandomRotation(random);
    const SimdFloat4 x = ReferenceRotate(q, SimdFloat4(1, 0, 0, 0));
    const SimdFloat4 y = ReferenceRotate(q, SimdFloat4(0, 1, 0, 0));
    const SimdFloat4 z = ReferenceRotate(q, SimdFloat4(0, 0, 1, 0));
    // q and -q produce the same three columns, so the sign cannot be recovered and the comparison
    // is between rotations, not lanes.
    ExpectRotationNear(S(QuaternionFromAxes(L(x), L(y), L(z))), q, 2e-6);
  }
}

TEST(RigRotationKernels, EulerAnglesAtThePolesStillGiveTheRotation) {
  for (double ex : {-1.0, 0.3, 2.0}) {
    for (double ey : {M_PI_2, -M_PI_2}) {
      const Q qx{std::sin(ex / 2), 0, 0, std::cos(ex / 2)}, qy{0, std::sin(ey / 2), 0, std::cos(ey / 2)};
      const SimdFloat4 q = FromQ(Mul(qy, qx));
      const SimdFloat4 e = S(RotationToEulerLanes(L(q)));
      // At a pole x and z turn about the same line. For y at a positive quarter turn only x - z
      // matters, so (0.3, 0) and (0.5, 0.2) describe one rotation. The test therefore checks y and
      // the rebuilt rotation, not x and z.
      EXPECT_NEAR(e[1], ey, 1e-6);
      ExpectRotationNear(S(EulerToQuaternion(L(e))), q, 2e-6);
    }
  }
}

TEST(RigRotationKernels, KeepSwingKeepsTheTwistAxisOfTheFirstRotation) {
  std::mt19937 random(65);
  for (int i = 0; i < 500; ++i) {
    JointAxes axes = RandomAxes(random, kAxesTwistSwing);
    const SimdFloat4 q0 = RandomRotation(random);
    const SimdFloat4 q1 = RandomRotation(random);
    const SimdFloat4 kept = KeepSwing(axes, q0, q1);
    // The twist axis: the x axis through the post rotation, then q.
    const SimdFloat4 axisOfPost = ReferenceRotate(axes.postRotation, SimdFloat4(1, 0, 0, 0));
    // Only the direction of the twist axis is compared. A turn about that axis leaves it in place,
    // so this check puts no condition on the twist in the result.
    ExpectNear3(ReferenceRotate(kept, axisOfPost), ReferenceRotate(q0, axisOfPost), 5e-5);
  }
}

}  // namespace
}  // namespace orrery::rig_joint_axes_tests
