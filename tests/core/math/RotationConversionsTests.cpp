/*
 * Pins the conventions of the rotation code: Euler order, quaternion product order, matrix
 * conversion, slerp, axis-angle and look rotations. Expected values come from closed forms, from
 * matrices built one axis at a time, or from taking a rotation through two conversions and
 * comparing the ends. Most inputs start as Euler angles turned into quaternions, so a failure in
 * the EulerAngles tests can explain failures further down. Degenerate input is checked for its
 * return value and also for what it leaves in the output.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/math/MathTestHelpers.h"
#include "core/math/Matrix3x3.h"
#include "core/math/Quaternion.h"
#include "core/math/RotationConversions.h"

namespace orrery::rotation_conversions_tests {
namespace {

// Builds the matrix straight from an axis and angle, so the expected side of the Euler order test
// does not depend on EulerToQuaternion.
Matrix3x3 AxisRotation(const Vector3& axis, float angle) {
  Matrix3x3 m;
  m.SetAxisAngle(axis, angle);
  return m;
}

// A turn by a about a unit axis is the quaternion (axis * sin(a/2), cos(a/2)); for a = 0.8 the
// half angle is 0.4.
TEST(EulerAngles, SingleAxisAnglesGiveSingleAxisRotations) {
  const float a = 0.8f;
  ExpectSameRotation(EulerToQuaternion(Vector3(a, 0, 0)), Quaternion(std::sin(a / 2), 0, 0, std::cos(a / 2)));
  ExpectSameRotation(EulerToQuaternion(Vector3(0, a, 0)), Quaternion(0, std::sin(a / 2), 0, std::cos(a / 2)));
  ExpectSameRotation(EulerToQuaternion(Vector3(0, 0, a)), Quaternion(0, 0, std::sin(a / 2), std::cos(a / 2)));
}

TEST(EulerAngles, RotateAboutZThenXThenY) {
  const Vector3 angles(0.4f, -1.1f, 2.3f);
  // Each product goes on the right, giving Y * X * Z. Applied to a vector, the rightmost factor
  // acts first, so swapping any two of these lines describes another rotation.
  Matrix3x3 expected = AxisRotation(Vector3(0, 1, 0), angles.y);
  expected.MultiplyInPlace(AxisRotation(Vector3(1, 0, 0), angles.x));
  expected.MultiplyInPlace(AxisRotation(Vector3(0, 0, 1), angles.z));
  ExpectMatrixNear(QuaternionToMatrix3x3(EulerToQuaternion(angles)), expected);
}

TEST(EulerAngles, QuaternionToEulerRoundTrips) {
  ExpectVectorNear(QuaternionToEuler(EulerToQuaternion(Vector3(0.3f, 0.2f, 0.1f))), Vector3(0.3f, 0.2f, 0.1f));
}

// QuaternionToEuler reports angles from 0 up to a full turn, so -0.3 returns as 2 pi - 0.3, about
// 5.983. Code that compares angles must allow for this shift.
TEST(EulerAngles, NegativeAnglesComeBackWrapped) {
  const Vector3 result = QuaternionToEuler(EulerToQuaternion(Vector3(-0.3f, -0.2f, -0.1f)));
  ExpectVectorNear(result, Vector3(kTwoPi - 0.3f, kTwoPi - 0.2f, kTwoPi - 0.1f), 1e-4f);
}

// With x at a quarter turn up or down, the y and z turns act about the same line and cannot be
// told apart. MatrixToEuler then returns false but still fills in usable angles, with z set to 0
// and y carrying the combined turn.
TEST(EulerAngles, GimbalLockPutsEverythingIntoY) {
  const Quaternion q = EulerToQuaternion(Vector3(-kHalfPi, 0.5f, 0.2f));
  Vector3 angles;
  EXPECT_FALSE(MatrixToEuler(QuaternionToMatrix3x3(q), angles));
  EXPECT_EQ(angles.z, 0.0f);
  // x went in as -pi/2 and comes back wrapped, as 3 pi / 2.
  EXPECT_NEAR(angles.x, kTwoPi - kHalfPi, 1e-5f);
  // The angles still describe the same rotation.
  ExpectMatrixNear(QuaternionToMatrix3x3(EulerToQuaternion(angles)), QuaternionToMatrix3x3(q), 1e-4f);

  // The opposite pole, x = +pi/2, has to take the same path.
  const Quaternion up = EulerToQuaternion(Vector3(kHalfPi, 0.5f, 0.2f));
  EXPECT_FALSE(MatrixToEuler(QuaternionToMatrix3x3(up), angles));
  EXPECT_EQ(angles.z, 0.0f);
  ExpectMatrixNear(QuaternionToMatrix3x3(EulerToQuaternion(angles)), QuaternionToMatrix3x3(up), 1e-4f);
}

// -1 becomes about 5.283 and 7 becomes about 0.717, while 1 is already in range and stays.
TEST(EulerAngles, WrapAddsOrSubtractsOneTurn) {
  ExpectVectorNear(WrapEulerAngles(Vector3(-1.0f, 7.0f, 1.0f)), Vector3(kTwoPi - 1.0f, 7.0f - kTwoPi, 1.0f));
  // A rounding error below 0 stays put.
  EXPECT_EQ(WrapEulerAngles(Vector3(-1e-6f, 0, 0)).x, -1e-6f);
}

TEST(Quaternion, ProductAppliesRightOperandFirst) {
  // i x j = k.
  EXPECT_EQ(MultiplyQuaternion(Quaternion(1, 0, 0, 0), Quaternion(0, 1, 0, 0)), Quaternion(0, 0, 1, 0));
  const Quaternion a = EulerToQuaternion(Vector3(0.3f, 1.2f, -0.5f));
  const Quaternion b = EulerToQuaternion(Vector3(-0.7f, 0.1f, 2.0f));
  const Vector3 v(1, 2, 3);
  // Rotating by a * b equals rotating by b and then by a; the in-place form multiplies on the
  // right too.
  ExpectVectorNear(RotateVectorByQuaternion(MultiplyQuaternion(a, b), v),
                   RotateVectorByQuaternion(a, RotateVectorByQuaternion(b, v)));
  Quaternion inPlace = a;
  inPlace.MultiplyQuaternionInPlace(b);
  EXPECT_EQ(inPlace, MultiplyQuaternion(a, b));
}

TEST(Quaternion, RotateVectorMatchesRotationMatrix) {
  const Quaternion q = EulerToQuaternion(Vector3(0.9f, -0.2f, 0.4f));
  const Vector3 v(-2, 0.5f, 4);
  ExpectVectorNear(RotateVectorByQuaternion(q, v), QuaternionToMatrix3x3(q).MultiplyVector3(v));
}

TEST(Quaternion, MatrixToQuaternionRoundTripsInEveryBranch) {
  // Small angles (positive trace) and half turns about each axis (each
  // diagonal element largest in turn).
  const Quaternion rotations[] = {
      EulerToQuaternion(Vector3(0.1f, 0.2f, 0.3f)),
      Quaternion(1, 0, 0, 0),
      Quaternion(0, 1, 0, 0),
      Quaternion(0, 0, 1, 0),
      NormalizeQuaternionSafe(Quaternion(0.7f, 0.1f, -0.2f, 0.05f)),
      NormalizeQuaternionSafe(Quaternion(0.1f, -0.2f, 0.9f, -0.1f)),
  };
  // The last two entries lie off the axes with a small w. For (0.7, 0.1, -0.2, 0.05) the trace is
  // 4 * 0.0025 / 0.5425 - 1, about -0.98, so the result has to be built from the largest diagonal
  // element, here x.
  for (const Quaternion& q : rotations) {
    ExpectSameRotation(MatrixToQuaternion(QuaternionToMatrix3x3(q)), q);
  }
}

// q and -q are the same rotation but have a dot product of -1. One end must be negated before
// blending, or the halfway blend would cancel to zero. The dot check also fixes the sign: at t = 1
// the result is q, not -q.
TEST(Quaternion, SlerpOfQuaternionAndItsNegationReturnsIt) {
  const Quaternion q = EulerToQuaternion(Vector3(0.6f, 0.2f, -1.0f));
  for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
    ExpectSameRotation(SlerpQuaternion(q, -q, t), q);
    EXPECT_GT(Dot(SlerpQuaternion(q, -q, t), q), 0.0f);
  }
}

TEST(Quaternion, SlerpHalfwayIsHalfTheAngle) {
  const Quaternion a = Quaternion::Identity();
  const Quaternion b = EulerToQuaternion(Vector3(0, 0, kHalfPi));
  ExpectSameRotation(SlerpQuaternion(a, b, 0.5f), EulerToQuaternion(Vector3(0, 0, kHalfPi / 2)));
  ExpectSameRotation(SlerpQuaternion(a, b, 0.0f), a);
  ExpectSameRotation(SlerpQuaternion(a, b, 1.0f), b);
}

TEST(Quaternion, NormalizeSafeOfZeroIsIdentity) {
  EXPECT_EQ(NormalizeQuaternionSafe(Quaternion(0, 0, 0, 0)), Quaternion::Identity());
  // The length of (1, 2, 3, 4) is sqrt(30), about 5.48, so this input really needs scaling.
  EXPECT_NEAR(Magnitude(NormalizeQuaternionSafe(Quaternion(1, 2, 3, 4))), 1.0f, 1e-6f);
}

// A forward direction parallel to up leaves the sideways axis undefined. The output starts as a
// valid rotation other than the identity, so a stray write would show.
TEST(Quaternion, LookRotationFailureLeavesOutputUnchanged) {
  Quaternion out(0.5f, 0.5f, 0.5f, 0.5f);
  EXPECT_FALSE(LookRotationToQuaternion(Vector3(0, 2, 0), Vector3(0, 1, 0), out));
  EXPECT_EQ(out, Quaternion(0.5f, 0.5f, 0.5f, 0.5f));

  ASSERT_TRUE(LookRotationToQuaternion(Vector3(1, 0, 0), Vector3(0, 1, 0), out));
  ExpectVectorNear(RotateVectorByQuaternion(out, Vector3(0, 0, 1)), Vector3(1, 0, 0));
}

// Only the directions count, so lengths 3 and sqrt(8) still give a unit rotation. A vector as
// short as 1e-7 is treated like zero and gives the identity.
TEST(Quaternion, FromToRotationMapsDirectionsAndIgnoresZeroVectors) {
  const Quaternion q = FromToRotationQuaternion(Vector3(0, 0, 3), Vector3(2, 2, 0));
  ExpectVectorNear(RotateVectorByQuaternion(q, Vector3(0, 0, 1)), NormalizeVector3(Vector3(1, 1, 0)));
  EXPECT_EQ(FromToRotationQuaternion(Vector3(0, 0, 0), Vector3(1, 0, 0)), Quaternion::Identity());
  EXPECT_EQ(FromToRotationQuaternion(Vector3(1, 0, 0), Vector3(0, 1e-7f, 0)), Quaternion::Identity());
}

}  // namespace
}  // namespace orrery::rotation_conversions_tests

namespace orrery::rotation_conversions_tests {
namespace {

TEST(AxisAngle, ScaledAxesGiveTheUnitAxisRotationAndShortAxesTheIdentity) {
  ExpectSameRotation(AxisAngleToQuaternion(Vector3(0, 5, 0), kHalfPi),
                     Quaternion(0, std::sin(kHalfPi / 2), 0, std::cos(kHalfPi / 2)));
  EXPECT_EQ(AxisAngleToQuaternion(Vector3(0, 0, 0), 1.0f), Quaternion::Identity());
  EXPECT_EQ(AxisAngleToQuaternion(Vector3(1e-6f, 0, 0), 1.0f), Quaternion::Identity());
}

TEST(AxisAngle, QuaternionsGiveBackTheirAxisAndAngle) {
  struct Case {
    const char* name;
    Quaternion q;
    Vector3 axis;
    float radians;
  };
  const Case cases[] = {
      {"quarter turn about z", AxisAngleToQuaternion(Vector3(0, 0, 1), kHalfPi), {0, 0, 1}, kHalfPi},
      {"not normalised", Quaternion(0, 2, 0, 0), {0, 1, 0}, kPi},
      {"identity", Quaternion::Identity(), {1, 0, 0}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vector3 axis;
    // Starts at an impossible angle so the identity case, which expects 0, proves that the angle
    // is written. That case also fixes the axis to x, since a zero turn has no axis of its own.
    float radians = -1.0f;
    QuaternionToAxisAngle(c.q, axis, radians);
    ExpectVectorNear(axis, c.axis);
    EXPECT_NEAR(radians, c.radians, 1e-5f);
  }
}

// Unlike LookRotationToQuaternion, a direction parallel to up still succeeds here, by turning
// kLookFallbackReference onto it. Only the direction is then guaranteed, not the roll. A zero
// direction returns false and overwrites the output with the identity.
TEST(LookRotation, FallsBackToTheTurnFromTheReferenceAxis) {
  Quaternion q;
  ASSERT_TRUE(LookRotationOrTurnToward(Vector3(0, 0, -2), Vector3(0, 1, 0), q));
  ExpectVectorNear(RotateVectorByQuaternion(q, Vector3(0, 0, 1)), Vector3(0, 0, -1));
  ASSERT_TRUE(LookRotationOrTurnToward(Vector3(0, -3, 0), Vector3(0, 1, 0), q));  // parallel to up
  ExpectVectorNear(RotateVectorByQuaternion(q, kLookFallbackReference), Vector3(0, -1, 0));
  q = Quaternion(1, 0, 0, 0);
  EXPECT_FALSE(LookRotationOrTurnToward(Vector3(0, 0, 0), Vector3(0, 1, 0), q));
  EXPECT_EQ(q, Quaternion::Identity());
}

}  // namespace
}  // namespace orrery::rotation_conversions_tests
