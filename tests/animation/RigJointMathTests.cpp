// The rig's transform arithmetic against double-precision references on
// random inputs (fixed seeds), its edge cases and its zero guards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "animation/rig/JointMath.h"
#include "animation/RigTestReference.h"

namespace orrery::rig_joint_math_tests {
namespace {

using namespace rig_reference;

TEST(RigReciprocalSqrt, EstimateAndRefinementMeetTheirErrorBoundsOverEveryExponent) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
  std::uniform_int_distribution<int> exponent(-120, 120);
  double worstEstimate = 0.0;
  double worstRefined = 0.0;
  for (int i = 0; i < 200000; ++i) {
    // The inputs run from 2^-120 to just under 2^121, all normal floats, so denormals and overflow
    // play no part in the measured error.
    const float n = std::ldexp(mantissa(random), exponent(random));
    const double exact = 1.0 / std::sqrt(static_cast<double>(n));
    const float estimate = Lane(joint_math::ReciprocalSqrtEstimate(_mm_set1_ps(n)), 0);
    const float refined = Lane(joint_math::ReciprocalSqrt(_mm_set1_ps(n)), 0);
    // The error is relative because the results themselves span roughly 2^-60 to 2^60, where one
    // absolute bound would mean nothing.
    worstEstimate = std::max(worstEstimate, std::fabs(estimate / exact - 1.0));
    worstRefined = std::max(worstRefined, std::fabs(refined / exact - 1.0));
  }
  EXPECT_LT(worstEstimate, 6.6e-4);
  // A Newton step turns a relative error e into about 1.5 * e * e. From 6.6e-4 that is about
  // 6.5e-7, which leaves some room for rounding under this bound.
  EXPECT_LT(worstRefined, 1.0e-6);
}

// The estimate is plain integer and IEEE float arithmetic: the same steps
// done one float at a time give the same bits, whatever the processor.
TEST(RigReciprocalSqrt, GivesTheSameBitsAsTheStepsDoneOnePlainFloatAtATime) {
  const float inputs[] = {1.0f, 2.0f, 0.25f, 3.0e-20f, 7.5e25f, 0.9999f, 1.0001f, 123.456f};
  for (float n : inputs) {
    uint32_t bits;
    std::memcpy(&bits, &n, 4);
    // Shifting halves the exponent and subtracting negates it, which gives a first guess at
    // 1/sqrt(n). For n = 1 the bits 0x3F800000 become 0x3F5FFFF9, just under 0.875, and the next
    // step brings that to about 1.0001.
    const uint32_t guessBits = 0x5F1FFFF9u - (bits >> 1);
    float y;
    std::memcpy(&y, &guessBits, 4);
    // Volatile makes the result a stored 32-bit float before the next step reads it. The
    // parentheses matter too: float products are not associative, so another grouping could change
    // the last bit.
    volatile float e = (y * 0.703952253f) * (2.38924456f - (n * y) * y);
    volatile float r = (e * (3.0f - (n * e) * e)) * 0.5f;
    const float simd = Lane(joint_math::ReciprocalSqrt(_mm_set1_ps(n)), 2);
    // Comparing bytes demands identical bits, with no tolerance. A change to the kernel's
    // constants or order of operations has to be repeated in the steps above.
    EXPECT_EQ(std::memcmp(&simd, const_cast<float*>(&r), 4), 0) << n;
  }
}

TEST(RigReciprocal, IsWithinFloatPrecisionAndZeroGivesZero) {
  std::mt19937 random(12);
  std::uniform_real_distribution<float> value(-50.0f, 50.0f);
  for (int i = 0; i < 20000; ++i) {
    const float x = value(random);
    if (x == 0.0f) continue;
    const float r = Lane(joint_math::Reciprocal(_mm_set1_ps(x)), 1);
    // The product is taken in double so that the check adds no float rounding of its own to the
    // error it measures.
    EXPECT_NEAR(r * static_cast<double>(x), 1.0, 1e-6) << x;
  }
  // A plain division would give infinity here, which turns into NaN as soon as it is multiplied by
  // zero.
  EXPECT_EQ(Lane(joint_math::Reciprocal(_mm_setzero_ps()), 0), 0.0f);
}

TEST(RigJointMath, QuaternionProductAndRotationMatchDoubleReferences) {
  std::mt19937 random(21);
  for (int i = 0; i < 5000; ++i) {
    const SimdFloat4 p = RandomRotation(random);
    const SimdFloat4 q = RandomRotation(random);
    const SimdFloat4 v = RandomVector(random, 10.0f);
    ExpectNear4(QuaternionMultiply(p, q), ReferenceMultiply(p, q), 1e-6);
    // The two functions take their arguments in opposite orders: the vector comes first in the
    // kernel and the rotation first in the reference.
    ExpectNear3(RotateVectorSimd(v, q), ReferenceRotate(q, v), 1e-5);
    ExpectNear4(NormalizeQuaternion(SimdFloat4(p.X() * 3, p.Y() * 3, p.Z() * 3, p.W() * 3)), p, 2e-6);
  }
}

TEST(RigJointMath, CompositionInversionAndBlendsMatchDoubleReferences) {
  std::mt19937 random(22);
  for (int i = 0; i < 3000; ++i) {
    const JointTransform a = RandomTransform(random);
    const JointTransform b = RandomTransform(random);
    const float t = std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
    ExpectTransformNear(ComposeTransform(a, b), ReferenceCompose(a, b), 2e-5);
    ExpectTransformNear(RelativeTransform(a, b), ReferenceRelative(a, b), 2e-5);
    // b composed with a^-1 is b composed with (the inverse of a).
    ExpectTransformNear(InverseComposeTransform(a, b), ReferenceCompose(b, ReferenceInverse(a)), 5e-5);
    ExpectTransformNear(InterpolateTransform(a, b, t), ReferenceInterpolate(a, b, t), 2e-5);
    ExpectTransformNear(ScaleTransform(a, t), ReferenceScale(a, t), 2e-5);
  }
}

TEST(RigJointMath, AverageMatchesTheWeightedSumWithIdentityFill) {
  std::mt19937 random(23);
  for (int i = 0; i < 1000; ++i) {
    JointTransform transforms[3] = {RandomTransform(random), RandomTransform(random), RandomTransform(random)};
    float weights[3];
    // Weights of up to 0.6 let the sum of three fall anywhere from 0 to 1.8, so the loop meets
    // sums below one, where identity fills the rest, and sums above one.
    for (float& w : weights) w = std::uniform_real_distribution<float>(0.0f, 0.6f)(random);
    ExpectTransformNear(AverageTransforms(transforms, weights, 3), ReferenceAverage(transforms, weights, 3), 3e-5);
  }
}

TEST(RigJointMath, EdgeCases) {
  std::mt19937 random(24);
  const JointTransform a = RandomTransform(random);
  const JointTransform b = RandomTransform(random);
  const SimdFloat4 q = a.rotation;
  const SimdFloat4 minusQ(-q.X(), -q.Y(), -q.Z(), -q.W());
  // Both arguments are the same rotation with opposite signs. Blended without aligning the signs,
  // t = 0.5 would sum to zero. The result also keeps the first argument's sign, even at t = 1.
  for (float t : {0.0f, 0.3f, 0.5f, 1.0f}) ExpectNear4(NlerpQuaternion(q, minusQ, t), q, 2e-6);

  ExpectTransformNear(InterpolateTransform(a, b, 0.0f), a, 2e-6);
  ExpectTransformNear(InterpolateTransform(a, b, 1.0f), b, 2e-6);

  const JointTransform zero = ScaleTransform(a, 0.0f);
  // A default JointTransform is the identity, so scaling by 0 removes the transform entirely
  // instead of collapsing its scale to zero.
  ExpectTransformNear(zero, JointTransform{}, 1e-6);
  ExpectTransformNear(ScaleTransform(a, 1.0f), a, 2e-6);

  ExpectTransformNear(RelativeTransform(a, a), JointTransform{}, 2e-6);
  // This fixes the argument order: RelativeTransform(a, b) is a expressed in b's space, so
  // composing it onto b gives a back.
  ExpectTransformNear(ComposeTransform(b, RelativeTransform(a, b)), a, 2e-5);

  // Weights summing to 0.5: half of the rotation comes from the identity
  // on the rotation's side, whichever sign it is stored with.
  JointTransform one[1] = {a};
  const float half[1] = {0.5f};
  // The fill takes the sign of w so that it adds to the rotation. With w = -0.8 the sum is -0.4 -
  // 0.5 = -0.9; a positive fill would leave 0.1 and a very different rotation.
  const float identity = q.W() < 0.0f ? -0.5f : 0.5f;
  const SimdFloat4 expected = ReferenceNormalize(
      SimdFloat4(0.5f * q.X(), 0.5f * q.Y(), 0.5f * q.Z(), 0.5f * q.W() + identity));
  ExpectNear4(AverageTransforms(one, half, 1).rotation, expected, 2e-6);
  JointTransform flipped[1] = {a};
  flipped[0].rotation = minusQ;
  // The input has the opposite sign, so the result may be the negative of the expected value; only
  // the rotation has to agree.
  ExpectRotationNear(AverageTransforms(flipped, half, 1).rotation, expected, 2e-6);
  const float over[1] = {1.5f};
  // A sum above one must not bring in a negative share of identity. Normalising takes the 1.5 out
  // again and leaves q.
  ExpectNear4(AverageTransforms(one, over, 1).rotation, q, 2e-6);
  // A count of 0 gives the exact identity, and the null arrays are acceptable because there is
  // nothing to read.
  ExpectTransformNear(AverageTransforms(nullptr, nullptr, 0), JointTransform{}, 0.0);

  ExpectNear4(RotationToAngles(SimdFloat4(0, 0, 0, 1)), SimdFloat4(0, 0, 0, 0), 0.0);
  ExpectNear4(AnglesToRotation(SimdFloat4(0, 0, 0, 0)), SimdFloat4(0, 0, 0, 1), 0.0);
}

TEST(RigJointMath, ZeroLengthInputsStayFinite) {
  const SimdFloat4 zero(0, 0, 0, 0);
  const SimdFloat4 normalised = NormalizeQuaternion(zero);
  // Plain normalisation maps a zero quaternion to zero, which is finite but not a rotation.
  // Callers that need a valid rotation use the Safe form, which falls back to the identity.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(normalised[i], 0.0f);
  ExpectNear4(NormalizeQuaternionSafe(zero), SimdFloat4(0, 0, 0, 1), 0.0);
  // The squared length, 1e-16, is still a nonzero float, so this shows the fallback covers very
  // short quaternions as well as exact zeros.
  ExpectNear4(NormalizeQuaternionSafe(SimdFloat4(1e-8f, 0, 0, 0)), SimdFloat4(0, 0, 0, 1), 0.0);

  JointTransform flat;
  flat.scale = SimdFloat4(0.0f, 2.0f, 0.0f, 1.0f);
  flat.translation = SimdFloat4(1, 2, 3, 0);
  JointTransform a;
  a.translation = SimdFloat4(4, 5, 6, 0);
  // Both calls have to invert flat, whose x and z scales are 0; the argument positions differ
  // because the functions order their operands differently.
  for (const JointTransform& r : {RelativeTransform(a, flat), InverseComposeTransform(flat, a)}) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(std::isfinite(r.translation[i]));
      EXPECT_TRUE(std::isfinite(r.scale[i]));
    }
    EXPECT_EQ(r.scale[0], 0.0f);
  }
  // A half turn (w exactly 0) converts to an angle of pi, not NaN.
  EXPECT_NEAR(RotationToAngles(SimdFloat4(1, 0, 0, 0))[0], M_PI, 1e-6);
}

TEST(RigJointMath, AnglesRoundTripThroughTheTangentApproximation) {
  std::mt19937 random(25);
  // Half-angle tangents grow without bound towards a half turn. At 2.9 the tangent is about 8.2,
  // still small enough for the angles to come back within the tolerance.
  std::uniform_real_distribution<float> angle(-2.9f, 2.9f);
  for (int i = 0; i < 5000; ++i) {
    const SimdFloat4 angles(angle(random), angle(random), angle(random), 0.0f);
    const SimdFloat4 q = AnglesToRotation(angles);
    // The reference: the exact half-angle tangents, normalised.
    const SimdFloat4 exact = ReferenceNormalize(SimdFloat4(std::tan(angles[0] / 2), std::tan(angles[1] / 2),
                                                           std::tan(angles[2] / 2), 1.0f));
    ExpectNear4(q, exact, 2e-5);
    ExpectNear3(RotationToAngles(q), angles, 1e-4);
  }
}

TEST(RigJointMath, MirrorNegatesTheReflectedLanesAndIsItsOwnInverse) {
  std::mt19937 random(26);
  const JointTransform a = RandomTransform(random);
  const JointTransform m = MirrorTransform(a);
  EXPECT_EQ(m.translation[0], -a.translation[0]);
  EXPECT_EQ(m.translation[1], a.translation[1]);
  EXPECT_EQ(m.rotation[0], a.rotation[0]);
  EXPECT_EQ(m.rotation[1], -a.rotation[1]);
  EXPECT_EQ(m.rotation[2], -a.rotation[2]);
  // Mirroring across the plane x = 0 only flips signs, and that loses no precision, so mirroring
  // twice must restore the input with zero tolerance.
  ExpectTransformNear(MirrorTransform(m), a, 0.0);
}

}  // namespace
}  // namespace orrery::rig_joint_math_tests
