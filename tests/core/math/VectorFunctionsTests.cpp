/*
 * Checks the vector helpers on ordinary input and on the awkward cases: zero, tiny, huge, parallel
 * and opposite vectors. The tests share no state, and their literal inputs have results that can
 * be worked out by hand. Fallback values and results that a float holds exactly are mostly
 * compared for equality, while the rest get a small tolerance. Some helpers write through their
 * arguments, so the inverse length and the orthonormalized vectors are read back after the call.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/math/MathTestHelpers.h"
#include "core/math/MathUtilities.h"
#include "core/math/VectorFunctions.h"

namespace orrery::vector_functions_tests {
namespace {

TEST(VectorFunctions, NormalizeRobustOfZeroIsUpWithZeroInverseLength) {
  // Starts at a value the function cannot leave behind unnoticed, so the zero checked below proves
  // that it was written.
  float inverseLength = -1.0f;
  EXPECT_EQ(NormalizeVector3Robust(Vector3(0, 0, 0), inverseLength), Vector3(0, 1, 0));
  EXPECT_EQ(inverseLength, 0.0f);
}

TEST(VectorFunctions, NormalizeRobustDropsComponentsBelowTolerance) {
  float inverseLength = 0.0f;
  EXPECT_EQ(NormalizeVector3Robust(Vector3(1e-30f, 2, 0), inverseLength), Vector3(0, 1, 0));
  EXPECT_FLOAT_EQ(inverseLength, 0.5f);
  EXPECT_EQ(NormalizeVector3Robust(Vector3(0, 0, -3), inverseLength), Vector3(0, 0, -1));
}

TEST(VectorFunctions, NormalizeRobustSurvivesHugeComponents) {
  // The squared length of this vector overflows a float.
  float inverseLength = 0.0f;
  // A 3-4-5 triangle scaled by 1e30: the length is 5e30, which gives the unit vector (0.6, -0.8,
  // 0).
  const Vector3 unit = NormalizeVector3Robust(Vector3(3e30f, -4e30f, 0), inverseLength);
  ExpectVectorNear(unit, Vector3(0.6f, -0.8f, 0));
  // The inverse length is about 2e-31, and an absolute tolerance would accept even zero for it.
  // Multiplying by the true length brings it to 1, where the tolerance means something.
  EXPECT_NEAR(inverseLength * 5e30f, 1.0f, 1e-6f);
}

TEST(VectorFunctions, ReciprocalSafeZeroesTinyComponents) {
  EXPECT_EQ(ReciprocalVector3Safe(Vector3(2, 1e-6f, -4)), Vector3(0.5f, 0, -0.25f));
}

TEST(VectorFunctions, MoveTowardsFloatStopsAtTarget) {
  // The step is a plain distance and the target gives its direction: 1 towards 5 and 5 towards 1
  // both arrive at 3 with a step of 2.
  EXPECT_EQ(MoveTowardsFloat(1.0f, 5.0f, 2.0f), 3.0f);
  EXPECT_EQ(MoveTowardsFloat(1.0f, 5.0f, 10.0f), 5.0f);
  EXPECT_EQ(MoveTowardsFloat(5.0f, 1.0f, 2.0f), 3.0f);
  EXPECT_EQ(MoveTowardsFloat(5.0f, 1.0f, 10.0f), 1.0f);
}

TEST(VectorFunctions, MoveTowardsVectorReachesTargetExactly) {
  const Vector3 current(1, 1, 1);
  const Vector3 target(4, 5, 1);  // distance 5
  EXPECT_EQ(MoveTowardsVector3(current, target, 5.0f), target);
  EXPECT_EQ(MoveTowardsVector3(current, target, 7.0f), target);
  // 2.5 is half the distance of 5, so x goes from 1 to 2.5 and y from 1 to 3.
  ExpectVectorNear(MoveTowardsVector3(current, target, 2.5f), Vector3(2.5f, 3, 1));
}

TEST(VectorFunctions, OrthogonalVectorIsUnitAndPerpendicular) {
  const Vector3 inputs[] = {Vector3(0, 0, 1), Vector3(1, 0, 0), Vector3(0.2f, -3, 0.5f), Vector3(1, 1, 5)};
  for (const Vector3& v : inputs) {
    const Vector3 o = OrthogonalVector(v);
    EXPECT_NEAR(Magnitude(o), 1.0f, 1e-6f);
    EXPECT_NEAR(Dot(o, v), 0.0f, 1e-6f);
  }
}

TEST(VectorFunctions, OrthoNormalizeBuildsPerpendicularUnitPair) {
  // a keeps its direction and b gives way: without its part along a, (1, 2, 0) becomes (0, 2, 0),
  // then is scaled to length 1.
  Vector3 a(3, 0, 0), b(1, 2, 0);
  OrthoNormalizeVectors(a, b);
  ExpectVectorNear(a, Vector3(1, 0, 0));
  ExpectVectorNear(b, Vector3(0, 1, 0));

  // b parallel to a: any perpendicular unit vector.
  a = Vector3(0, 0, 2);
  b = Vector3(0, 0, 5);
  OrthoNormalizeVectors(a, b);
  EXPECT_NEAR(Dot(a, b), 0.0f, 1e-6f);
  EXPECT_NEAR(Magnitude(b), 1.0f, 1e-6f);

  // a without length becomes the x axis.
  a = Vector3(0, 0, 0);
  b = Vector3(1, 1, 0);
  OrthoNormalizeVectors(a, b);
  EXPECT_EQ(a, Vector3(1, 0, 0));
  ExpectVectorNear(b, Vector3(0, 1, 0));
}

TEST(VectorFunctions, OrthoNormalizeThreeFallsBackToCrossProduct) {
  Vector3 a(1, 1, 0), b(0, 1, 0), c(1, 1, 1);
  OrthoNormalizeVectors3(a, b, c);
  EXPECT_NEAR(Dot(a, b), 0.0f, 1e-6f);
  EXPECT_NEAR(Dot(a, c), 0.0f, 1e-6f);
  EXPECT_NEAR(Dot(b, c), 0.0f, 1e-6f);
  ExpectVectorNear(c, Vector3(0, 0, 1));

  a = Vector3(1, 0, 0);
  b = Vector3(0, 1, 0);
  c = Vector3(2, 3, 0);  // lies in the plane of a and b
  OrthoNormalizeVectors3(a, b, c);
  // Nothing of c is left once its parts along a and b are removed, so its direction has to come
  // from their cross product, here (0, 0, 1).
  ExpectVectorNear(c, Cross(a, b));
}

TEST(VectorFunctions, SlerpInterpolatesAngleAndLength) {
  const Vector3 a(2, 0, 0), b(0, 4, 0);
  // The lengths 2 and 4 blend to 3 while the direction turns 45 degrees. A linear blend would give
  // (1, 2, 0), which is shorter and points elsewhere.
  const Vector3 half = SlerpVector3(a, b, 0.5f);
  EXPECT_NEAR(Magnitude(half), 3.0f, 1e-5f);
  ExpectVectorNear(NormalizeVector3(half), NormalizeVector3(Vector3(1, 1, 0)));
  ExpectVectorNear(SlerpVector3(a, b, 0.0f), a);
  ExpectVectorNear(SlerpVector3(a, b, 1.0f), b, 1e-5f);

  // Opposite vectors turn about a perpendicular axis.
  const Vector3 opposite = SlerpVector3(Vector3(1, 0, 0), Vector3(-1, 0, 0), 0.5f);
  EXPECT_NEAR(Magnitude(opposite), 1.0f, 1e-5f);
  // Many axes are perpendicular to x, so the test fixes only the length and the missing x part,
  // not which axis was chosen.
  EXPECT_NEAR(opposite.x, 0.0f, 1e-5f);

  // A zero vector blends linearly.
  EXPECT_EQ(SlerpVector3(Vector3(0, 0, 0), Vector3(2, 0, 0), 0.25f), Vector3(0.5f, 0, 0));
}

TEST(VectorFunctions, RotateTowardsLimitsAngleAndMagnitude) {
  // The vectors are 90 degrees apart, so a quarter of pi covers half the turn. The length may
  // change by 1 at most, from 1 towards 3, and stops at 2.
  const Vector3 result = RotateTowardsVector3(Vector3(1, 0, 0), Vector3(0, 3, 0), 0.25f * kPi, 1.0f);
  EXPECT_NEAR(Magnitude(result), 2.0f, 1e-5f);
  ExpectVectorNear(NormalizeVector3(result), NormalizeVector3(Vector3(1, 1, 0)));

  // Enough of both reaches the target.
  ExpectVectorNear(RotateTowardsVector3(Vector3(1, 0, 0), Vector3(0, 3, 0), 10.0f, 10.0f), Vector3(0, 3, 0), 1e-5f);

  // Parallel vectors only change length.
  ExpectVectorNear(RotateTowardsVector3(Vector3(1, 0, 0), Vector3(5, 0, 0), 1.0f, 1.0f), Vector3(2, 0, 0));
}

}  // namespace
}  // namespace orrery::vector_functions_tests
