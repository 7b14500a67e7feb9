/*
 * Checks the 3x3 matrix through the vectors it produces: element layout, axis-angle and from-to
 * rotations, look rotations and inverses. A test usually fills a matrix with one setter,
 * multiplies known vectors by it and compares with hand-worked results. Where several rotations
 * would be correct, ExpectRotation checks the properties of a rotation instead of fixed elements.
 * Failure cases also pin what is left in the matrix: identity after a refused look rotation, zeros
 * after a refused inverse.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/math/MathTestHelpers.h"
#include "core/math/Matrix3x3.h"
#include "core/math/Matrix4x4.h"

namespace orrery::matrix3x3_tests {
namespace {

// Columns unit length and pairwise perpendicular, determinant +1.
void ExpectRotation(const Matrix3x3& m) {
  const Vector3 x = m.GetColumn(0), y = m.GetColumn(1), z = m.GetColumn(2);
  EXPECT_NEAR(Magnitude(x), 1.0f, 1e-5f);
  EXPECT_NEAR(Magnitude(y), 1.0f, 1e-5f);
  EXPECT_NEAR(Magnitude(z), 1.0f, 1e-5f);
  EXPECT_NEAR(Dot(x, y), 0.0f, 1e-5f);
  EXPECT_NEAR(Dot(y, z), 0.0f, 1e-5f);
  // The triple product is the determinant, and a mirrored frame would give -1. It also covers x
  // against z, which is not dotted above: unit columns reach 1 only when mutually perpendicular.
  EXPECT_NEAR(Dot(Cross(x, y), z), 1.0f, 1e-5f);
}

TEST(Matrix3x3, ElementIndexIsColumnTimesThreePlusRow) {
  Matrix3x3 m;
  m.SetRows(Vector3(1, 2, 3), Vector3(4, 5, 6), Vector3(7, 8, 9));
  EXPECT_EQ(m[0], 1.0f);
  EXPECT_EQ(m[1], 4.0f);
  EXPECT_EQ(m[2], 7.0f);
  EXPECT_EQ(m[3], 2.0f);
  EXPECT_EQ(m.Get(0, 2), 3.0f);
  // Multiplying by the unit x vector picks out column 0, so a swapped layout would give (1, 2, 3).
  ExpectVectorNear(m.MultiplyVector3(Vector3(1, 0, 0)), Vector3(1, 4, 7));
}

TEST(Matrix3x3, AxisAngleRotatesCounterClockwise) {
  Matrix3x3 m;
  m.SetAxisAngle(Vector3(0, 0, 1), kHalfPi);
  ExpectVectorNear(m.MultiplyVector3(Vector3(1, 0, 0)), Vector3(0, 1, 0));
  m.SetAxisAngle(Vector3(1, 0, 0), kHalfPi);
  ExpectVectorNear(m.MultiplyVector3(Vector3(0, 1, 0)), Vector3(0, 0, 1));
  m.SetAxisAngle(Vector3(0, 1, 0), kHalfPi);
  ExpectVectorNear(m.MultiplyVector3(Vector3(0, 0, 1)), Vector3(1, 0, 0));
}

TEST(Matrix3x3, MultiplyInPlaceAppliesArgumentFirst) {
  Matrix3x3 rotate, scale;
  rotate.SetAxisAngle(Vector3(0, 0, 1), kHalfPi);
  scale.SetScale(Vector3(2, 1, 1));
  Matrix3x3 m = rotate;
  m.MultiplyInPlace(scale);
  // Scaled first to (2, 0, 0), then rotated.
  ExpectVectorNear(m.MultiplyVector3(Vector3(1, 0, 0)), Vector3(0, 2, 0));
}

TEST(Matrix3x3, FromToRotationMapsFromOntoTo) {
  struct Case {
    Vector3 from;
    Vector3 to;
  };
  const Case cases[] = {
      {Vector3(1, 0, 0), Vector3(0, 1, 0)},
      {Vector3(0, 0, 1), NormalizeVector3(Vector3(1, 1, 1))},
      {NormalizeVector3(Vector3(1, 2, 3)), NormalizeVector3(Vector3(-3, 0.5f, 1))},
  };
  for (const Case& c : cases) {
    Matrix3x3 m;
    m.SetFromToRotation(c.from, c.to);
    ExpectVectorNear(m.MultiplyVector3(c.from), c.to);
    // Mapping one vector correctly leaves the turn about it open and could hide a scale or mirror,
    // hence the second check.
    ExpectRotation(m);
  }
}

TEST(Matrix3x3, FromToRotationOfVectorWithItselfIsIdentity) {
  const Vector3 v = NormalizeVector3(Vector3(0.3f, -0.4f, 0.8f));
  Matrix3x3 m;
  m.SetFromToRotation(v, v);
  ExpectMatrixNear(m, Matrix3x3::Identity(), 1e-7f);
}

TEST(Matrix3x3, FromToRotationOfOppositeVectorsIsHalfTurn) {
  // The x axis takes the fallback plane; the others the first one.
  const Vector3 vectors[] = {Vector3(1, 0, 0), Vector3(0, 1, 0), NormalizeVector3(Vector3(1, -2, 2))};
  // The cross product of opposite vectors is zero and gives no axis. Any perpendicular axis is
  // valid, so properties are checked and not one matrix.
  for (const Vector3& v : vectors) {
    Matrix3x3 m;
    m.SetFromToRotation(v, -v);
    ExpectVectorNear(m.MultiplyVector3(v), -v);
    ExpectRotation(m);
    // A half turn applied twice is the identity.
    Matrix3x3 twice = m;
    twice.MultiplyInPlace(m);
    ExpectMatrixNear(twice, Matrix3x3::Identity());
  }
}

TEST(Matrix3x3, LookRotationPointsZAlongForward) {
  Matrix3x3 m;
  // Forward has length 5, so reaching the identity needs it normalised.
  ASSERT_TRUE(m.SetLookRotation(Vector3(0, 0, 5), Vector3(0, 1, 0)));
  ExpectMatrixNear(m, Matrix3x3::Identity());

  ASSERT_TRUE(m.SetLookRotation(Vector3(1, 0, 1), Vector3(0, 1, 0)));
  ExpectVectorNear(m.GetColumn(2), NormalizeVector3(Vector3(1, 0, 1)));
  ExpectVectorNear(m.GetColumn(1), Vector3(0, 1, 0));
  ExpectRotation(m);
}

TEST(Matrix3x3, LookRotationFailsForZeroOrParallelForward) {
  Matrix3x3 m;
  // A scale of 5 is put in first so that a failed call which left the matrix untouched would be
  // noticed.
  m.SetScale(Vector3(5, 5, 5));
  EXPECT_FALSE(m.SetLookRotation(Vector3(0, 3, 0), Vector3(0, 1, 0)));
  ExpectMatrixNear(m, Matrix3x3::Identity(), 1e-12f);
  m.SetScale(Vector3(5, 5, 5));
  EXPECT_FALSE(m.SetLookRotation(Vector3(0, 0, 0), Vector3(0, 1, 0)));
  ExpectMatrixNear(m, Matrix3x3::Identity(), 1e-12f);
}

TEST(Matrix3x3, InvertAndInvertTranspose) {
  Matrix3x3 m;
  m.SetRows(Vector3(2, 0, 0), Vector3(1, 3, 0), Vector3(0, 0, 4));
  Matrix3x3 inverse = m;
  ASSERT_TRUE(inverse.Invert());
  Matrix3x3 product = m;
  product.MultiplyInPlace(inverse);
  ExpectMatrixNear(product, Matrix3x3::Identity());

  Matrix3x3 normalMatrix = m;
  ASSERT_TRUE(normalMatrix.InvertTranspose());
  // The off-diagonal 1 in row 1 makes the inverse asymmetric: its element (1, 0) is -1/6 and (0,
  // 1) is 0, so a forgotten transpose shows.
  EXPECT_NEAR(normalMatrix.Get(0, 1), inverse.Get(1, 0), 1e-6f);
  EXPECT_NEAR(normalMatrix.Get(1, 0), inverse.Get(0, 1), 1e-6f);
}

TEST(Matrix3x3, InvertOfSingularMatrixGivesZeros) {
  Matrix3x3 m;
  m.SetRows(Vector3(1, 2, 3), Vector3(2, 4, 6), Vector3(0, 1, 0));  // row 1 = 2 x row 0
  EXPECT_FALSE(m.Invert());
  for (float element : m.m) {
    EXPECT_EQ(element, 0.0f);
  }
}

}  // namespace
}  // namespace orrery::matrix3x3_tests
