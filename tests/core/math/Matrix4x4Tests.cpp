/*
 * Checks the 4x4 matrix, its product and inverse routines, and the array transforms built on them.
 * Composite setters are compared with products of simpler matrices, and projections with
 * hand-worked elements. MultiplyMatrix4x4 is the reference for the SIMD, dispatched and array
 * products, which must match it bit for bit; inverses are mostly checked by multiplying back or
 * against another inverse. Random inputs come from fixed seeds, so a failing trial can be
 * repeated. The dispatch test changes the shared CPU feature flags and must put them back before
 * later tests run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/math/CpuFeatures.h"
#include "core/math/Matrix3x3.h"
#include "core/math/Matrix4x4.h"
#include "core/math/RotationConversions.h"
#include "core/math/TransformArrays.h"
#include "core/math/MathTestHelpers.h"

namespace orrery::matrix4x4_tests {
namespace {

Matrix4x4 RotationAboutZ(float radians) {
  Matrix3x3 rotation;
  rotation.SetAxisAngle(Vector3(0, 0, 1), radians);
  Matrix4x4 result;
  result.FromMatrix3x3(rotation);
  return result;
}

// The generator is taken by reference, so successive calls continue one sequence and give
// different matrices; a copy would make a and b equal in the product tests.
Matrix4x4 RandomMatrix(std::mt19937& random, float range) {
  std::uniform_real_distribution<float> value(-range, range);
  Matrix4x4 m;
  for (float& element : m.m) {
    element = value(random);
  }
  return m;
}

TEST(Matrix4x4, TranslationSitsInElements12To14AndMovesPoints) {
  Matrix4x4 m;
  m.SetTranslate(Vector3(1, 2, 3));
  EXPECT_EQ(m.m[12], 1.0f);
  EXPECT_EQ(m.m[13], 2.0f);
  EXPECT_EQ(m.m[14], 3.0f);
  EXPECT_EQ(m.m[3], 0.0f);
  EXPECT_EQ(m.m[15], 1.0f);
  // A point is moved by the translation, (1, 1, 1) to (2, 3, 4), while a direction passes through
  // unchanged.
  ExpectVectorNear(m.MultiplyPoint3(Vector3(1, 1, 1)), Vector3(2, 3, 4));
  ExpectVectorNear(m.MultiplyVector3(Vector3(1, 1, 1)), Vector3(1, 1, 1));
}

TEST(Matrix4x4, ProductAppliesRightOperandFirst) {
  Matrix4x4 translate;
  translate.SetTranslate(Vector3(10, 0, 0));
  const Matrix4x4 rotate = RotationAboutZ(kHalfPi);

  Matrix4x4 translateAfterRotate;
  MultiplyMatrix4x4(translate, rotate, translateAfterRotate);
  // (1, 0, 0) is rotated to (0, 1, 0), then moved.
  ExpectVectorNear(translateAfterRotate.MultiplyPoint3(Vector3(1, 0, 0)), Vector3(10, 1, 0));

  Matrix4x4 rotateAfterTranslate;
  MultiplyMatrix4x4(rotate, translate, rotateAfterTranslate);
  // (1, 0, 0) is moved to (11, 0, 0), then rotated.
  ExpectVectorNear(rotateAfterTranslate.MultiplyPoint3(Vector3(1, 0, 0)), Vector3(0, 11, 0), 1e-4f);
}

TEST(Matrix4x4, MultiplyInPlaceAndPostMultiplyingHelpersMatchProducts) {
  // A rotated base makes the order matter: translating before or after a rotation of 0.7 gives
  // different elements, so a helper that multiplied on the wrong side would fail.
  const Matrix4x4 base = RotationAboutZ(0.7f);
  Matrix4x4 translate, scale, expected;
  translate.SetTranslate(Vector3(1, -2, 3));
  scale.SetScale(Vector3(2, 3, 4));

  Matrix4x4 m = base;
  m.Translate(Vector3(1, -2, 3));
  MultiplyMatrix4x4(base, translate, expected);
  ExpectMatrixNear(m, expected);

  m = base;
  m.Scale(Vector3(2, 3, 4));
  MultiplyMatrix4x4(base, scale, expected);
  ExpectMatrixNear(m, expected);

  m = base;
  m.MultiplyInPlace(translate);
  MultiplyMatrix4x4(base, translate, expected);
  ExpectMatrixNear(m, expected);
}

TEST(Matrix4x4, SetTrsIsTranslateTimesRotateTimesScale) {
  const Vector3 position(4, 5, 6);
  const Quaternion rotation = EulerToQuaternion(Vector3(0.3f, 0.2f, 0.1f));
  const Vector3 scale(2, 3, 0.5f);
  Matrix4x4 trs;
  trs.SetTRS(position, rotation, scale);

  Matrix4x4 t, s, ts, expected;
  t.SetTranslate(position);
  s.SetScale(scale);
  const Matrix4x4 r = QuaternionToMatrix4x4(rotation);
  // This holds translate times rotate. Scale is multiplied on the right afterwards, so it reaches
  // a point first, then the rotation, then the translation.
  MultiplyMatrix4x4(t, r, ts);
  MultiplyMatrix4x4(ts, s, expected);
  ExpectMatrixNear(trs, expected);

  Matrix4x4 tr;
  tr.SetTR(position, rotation);
  MultiplyMatrix4x4(t, r, expected);
  ExpectMatrixNear(tr, expected);
}

TEST(Matrix4x4, SetInverseTrUndoesSetTr) {
  const Vector3 position(-3, 7, 2);
  const Quaternion rotation = EulerToQuaternion(Vector3(1.1f, -0.4f, 2.5f));
  Matrix4x4 tr, inverse, product;
  tr.SetTR(position, rotation);
  inverse.SetInverseTR(position, rotation);
  // The inverse has to undo the translation before the rotation, so simply negating the position
  // and inverting the rotation separately would not bring this product to the identity.
  MultiplyMatrix4x4(inverse, tr, product);
  EXPECT_TRUE(product.IsIdentity(1e-5f));
}

TEST(Matrix4x4, SetRowsAndSetPositionAndAxesPlaceRowsAndColumns) {
  Matrix4x4 rows;
  rows.SetRows(Vector3(1, 2, 3), Vector3(4, 5, 6), Vector3(7, 8, 9));
  // Storage runs down the columns, so the rows (1, 2, 3), (4, 5, 6), (7, 8, 9) appear as 1, 4, 7
  // and then a 0 from the bottom row.
  const float expectedRows[16] = {1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0, 0, 0, 0, 1};
  ExpectMatrixNear(rows, MatrixFromElements(expectedRows), 1e-12f);

  Matrix4x4 axes;
  axes.SetPositionAndAxes(Vector3(10, 11, 12), Vector3(1, 2, 3), Vector3(4, 5, 6), Vector3(7, 8, 9));
  // Here the vectors are columns and so appear unbroken, with the position in elements 12 to 14.
  const float expectedAxes[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1};
  ExpectMatrixNear(axes, MatrixFromElements(expectedAxes), 1e-12f);
}

TEST(Matrix4x4, PerspectiveHasMinusOneInElement11) {
  Matrix4x4 m;
  m.SetPerspective(90.0f, 2.0f, 1.0f, 3.0f);
  // With a 90 degree field of view the cotangent of the half angle is 1, divided by aspect 2 for
  // element 0. Near 1 and far 3 give -(3 + 1) / (3 - 1) = -2 in element 10 and -2 * 3 * 1 / (3 -
  // 1) = -3 in element 14. The -1 in element 11 makes the resulting w equal to -z.
  const float expected[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0};
  ExpectMatrixNear(m, MatrixFromElements(expected), 1e-6f);

  Matrix4x4 cotangent;
  // A cotangent of 1 is the same 90 degree view, but no aspect is passed, so element 0 is 1 rather
  // than 0.5. The depth terms must agree with the matrix above.
  cotangent.SetPerspectiveCotangent(1.0f, 1.0f, 3.0f);
  EXPECT_EQ(cotangent.m[0], 1.0f);
  EXPECT_EQ(cotangent.m[11], -1.0f);
  EXPECT_EQ(cotangent.m[15], 0.0f);
  EXPECT_EQ(cotangent.m[14], m.m[14]);
}

TEST(Matrix4x4, OrthoMapsBoxOntoUnitCube) {
  Matrix4x4 m;
  m.SetOrtho(0, 4, 0, 2, 1, 5);
  // The box is 4 wide, 2 high and 4 deep, giving scales 2/4, 2/2 and -2/4. The offsets centre it:
  // depth needs -(5 + 1) / (5 - 1) = -1.5.
  const float expected[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.5f, 0, -1, -1, -1.5f, 1};
  ExpectMatrixNear(m, MatrixFromElements(expected), 1e-6f);
  // The near plane (z = -1 in view space) maps to -1, the far one to +1.
  ExpectVectorNear(m.MultiplyPoint3(Vector3(0, 0, -1)), Vector3(-1, -1, -1));
  ExpectVectorNear(m.MultiplyPoint3(Vector3(4, 2, -5)), Vector3(1, 1, 1));
}

TEST(Matrix4x4, TransposeSwapsRowsAndColumns) {
  float elements[16];
  for (int i = 0; i < 16; ++i) {
    // Distinct values make an element that lands in the wrong place visible.
    elements[i] = static_cast<float>(i);
  }
  const Matrix4x4 m = MatrixFromElements(elements);
  Matrix4x4 transposed;
  TransposeMatrix4x4(m, transposed);
  Matrix4x4 inPlace = m;
  inPlace.Transpose();
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      EXPECT_EQ(transposed.Get(row, column), m.Get(column, row));
    }
  }
  EXPECT_TRUE(SameBits(transposed, inPlace));
}

// Equal bits require both forms to round alike at each step. Fusing a multiply with an add, or
// summing the four terms in another order, in just one form could change the last bit and fail
// here.
TEST(Matrix4x4Product, SimdAndPortableFormsGiveIdenticalBits) {
  std::mt19937 random(1234);
  // Ordinary values, wide ranges (large magnitudes, cancellation) and tiny
  // ones (denormal results).
  const float ranges[] = {1.0f, 1000.0f, 1e18f, 1e-20f};
  for (float range : ranges) {
    for (int trial = 0; trial < 2000; ++trial) {
      const Matrix4x4 a = RandomMatrix(random, range);
      const Matrix4x4 b = RandomMatrix(random, range);
      Matrix4x4 portable, simd;
      MultiplyMatrix4x4(a, b, portable);
      MultiplyMatrix4x4Simd(a, b, simd);
      // A fatal check stops at the first mismatch instead of reporting up to 8000 of them.
      ASSERT_TRUE(SameBits(portable, simd)) << "range " << range << " trial " << trial;
    }
  }
}

TEST(Matrix4x4Product, BothFormsAllowTheOutputToBeAnOperand) {
  std::mt19937 random(99);
  const Matrix4x4 a = RandomMatrix(random, 10.0f);
  const Matrix4x4 b = RandomMatrix(random, 10.0f);
  Matrix4x4 expected;
  MultiplyMatrix4x4(a, b, expected);

  using Product = void (*)(const Matrix4x4&, const Matrix4x4&, Matrix4x4&);
  const Product forms[] = {&MultiplyMatrix4x4, &MultiplyMatrix4x4Simd, &MultiplyMatrix4x4Dispatched};
  // Writing the output before both operands are fully read would corrupt the remaining elements.
  // The left and right operand are tried in turn because a form may buffer one and not the other.
  for (Product form : forms) {
    Matrix4x4 left = a;
    form(left, b, left);
    EXPECT_TRUE(SameBits(left, expected));
    Matrix4x4 right = b;
    form(a, right, right);
    EXPECT_TRUE(SameBits(right, expected));
  }
}

TEST(Matrix4x4Product, DispatchFollowsTheCpuFeaturesFlag) {
  std::mt19937 random(7);
  const Matrix4x4 a = RandomMatrix(random, 5.0f);
  const Matrix4x4 b = RandomMatrix(random, 5.0f);
  Matrix4x4 expected;
  MultiplyMatrix4x4(a, b, expected);

  // A copy by value: the loop below writes through the reference that GetCpuFeatures returns, so a
  // reference kept here would change along with it.
  const CpuFeatures saved = GetCpuFeatures();
  for (uint8_t hasSse : {uint8_t{0}, uint8_t{1}}) {
    GetCpuFeatures().hasSSE = hasSse;
    Matrix4x4 out;
    MultiplyMatrix4x4Dispatched(a, b, out);
    // Non-fatal on purpose: a fatal failure would return before the flags are restored and leave
    // later tests with the wrong setting.
    EXPECT_TRUE(SameBits(out, expected)) << "hasSSE " << int(hasSse);
    Matrix4x4 inPlace = a;
    inPlace.MultiplyInPlace(b);
    EXPECT_TRUE(SameBits(inPlace, expected)) << "hasSSE " << int(hasSse);
  }
  GetCpuFeatures() = saved;
}

TEST(Matrix4x4Product, X86BuildsReportSseBeforeDetection) {
  if (!kBuiltWithSse) {
    GTEST_SKIP() << "no SSE in this build";
  }
  EXPECT_EQ(MakeCompileTimeCpuFeatures().hasSSE, 1);
}

TEST(Matrix4x4Product, AffineProductIgnoresBottomRowOfLeftOperand) {
  std::mt19937 random(5);
  Matrix4x4 a = RandomMatrix(random, 3.0f);
  const Matrix4x4 b = RandomMatrix(random, 3.0f);
  Matrix4x4 out;
  MultiplyMatrix4x4Affine(a, b, out);
  // Giving the left operand the bottom row (0, 0, 0, 1) makes the full product comparable with the
  // affine one, which ran while that row was still random.
  a.m[3] = a.m[7] = a.m[11] = 0.0f;
  a.m[15] = 1.0f;
  Matrix4x4 full;
  MultiplyMatrix4x4(a, b, full);
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 3; ++row) {
      EXPECT_EQ(out.Get(row, column), full.Get(row, column));
    }
    // Row 3 is checked against constants, because the full product would carry the random bottom
    // row of b there.
    EXPECT_EQ(out.Get(3, column), column == 3 ? 1.0f : 0.0f);
  }
}

TEST(Matrix4x4Product, MatrixArraysMultiplyThreeFactorsInOrder) {
  std::mt19937 random(11);
  const Matrix4x4 m = RandomMatrix(random, 2.0f);
  std::vector<Matrix4x4> a(5), b(5), out(5);
  for (int i = 0; i < 5; ++i) {
    a[i] = RandomMatrix(random, 2.0f);
    b[i] = RandomMatrix(random, 2.0f);
  }
  MultiplyMatrixArrays(m, a.data(), b.data(), out.data(), 5);
  for (int i = 0; i < 5; ++i) {
    Matrix4x4 ma, expected;
    MultiplyMatrix4x4(m, a[i], ma);
    // Grouping matters, as rounding makes (m * a) * b and m * (a * b) differ in their last bits,
    // and the results are compared bitwise.
    MultiplyMatrix4x4(ma, b[i], expected);
    EXPECT_TRUE(SameBits(out[i], expected)) << i;
  }
}

TEST(Matrix4x4Inverse, FullInverseOfWellConditionedMatricesGivesIdentity) {
  std::mt19937 random(42);
  for (int trial = 0; trial < 200; ++trial) {
    Matrix4x4 m = RandomMatrix(random, 1.0f);
    for (int i = 0; i < 4; ++i) {
      // Off-diagonal elements lie within 1 of zero, so the three in a row add up to at most 3,
      // while the diagonal is at least 3.
      m.Get(i, i) += 4.0f;  // diagonally dominant: far from singular
    }
    Matrix4x4 inverse, product;
    ASSERT_TRUE(InvertMatrix4x4Full(m, inverse));
    MultiplyMatrix4x4(m, inverse, product);
    EXPECT_TRUE(product.IsIdentity(1e-5f)) << trial;
  }
}

TEST(Matrix4x4Inverse, FullInversePivotsPastZeroDiagonal) {
  // A permutation matrix: every diagonal element is 0.
  const float elements[16] = {0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  const Matrix4x4 m = MatrixFromElements(elements);
  Matrix4x4 inverse, expected;
  // Elimination without row exchanges would divide by the 0 in the first diagonal position. The
  // inverse of a permutation matrix is its transpose, which gives the expected result exactly.
  ASSERT_TRUE(InvertMatrix4x4Full(m, inverse));
  TransposeMatrix4x4(m, expected);
  ExpectMatrixNear(inverse, expected, 1e-12f);
}

TEST(Matrix4x4Inverse, FullInverseOfZeroColumnFailsWithZeros) {
  Matrix4x4 m = RotationAboutZ(0.4f);
  // Elements 4 to 7 form column 1, so the determinant is exactly 0.
  m.m[4] = m.m[5] = m.m[6] = m.m[7] = 0.0f;
  // Starts as the identity so that the zeros checked below must have been written by the failed
  // call.
  Matrix4x4 out = Matrix4x4::Identity();
  EXPECT_FALSE(InvertMatrix4x4Full(m, out));
  for (float element : out.m) {
    EXPECT_EQ(element, 0.0f);
  }
}

TEST(Matrix4x4Inverse, FullInverseAcceptsTinyPivotsAndInPlaceOutput) {
  Matrix4x4 m;
  // A fixed lower limit on pivot size would refuse 1e-20, although a diagonal matrix inverts
  // element by element without trouble. Singularity has to be judged relative to the matrix's own
  // scale.
  m.SetScale(Vector3(1e-20f, 2.0f, 1e-18f));
  ASSERT_TRUE(InvertMatrix4x4Full(m, m));
  EXPECT_FLOAT_EQ(m.m[0], 1e20f);
  EXPECT_FLOAT_EQ(m.m[5], 0.5f);
  EXPECT_FLOAT_EQ(m.m[10], 1e18f);
  EXPECT_EQ(m.m[15], 1.0f);
}

// Singular up to rounding: the pivot left is a rounding residue, never an
// exact zero, and an inverse built on it is garbage. Well-conditioned
// matrices of any scale or translation still invert.
struct NearSingularCase {
  const char* name;
  // A function rather than a matrix, so the matrix is built when the test body runs and not while
  // the suite is being registered.
  Matrix4x4 (*make)();
  bool invertible;
};

Matrix4x4 DependentRow() {
  // Row 2 is 0.1 x row 0 + 0.7 x row 1, rounded.
  Matrix4x4 m;
  const float r0[4] = {1.3f, -2.1f, 0.7f, 3.0f}, r1[4] = {0.4f, 1.9f, -1.1f, 0.25f};
  for (int c = 0; c < 4; ++c) {
    m.Get(0, c) = r0[c];
    m.Get(1, c) = r1[c];
    // Column 0 gives 0.1 * 1.3 + 0.7 * 0.4 = 0.41. Rounding in each column keeps the row from
    // being an exact combination, so elimination can leave a small nonzero pivot.
    m.Get(2, c) = 0.1f * r0[c] + 0.7f * r1[c];
    m.Get(3, c) = c == 3 ? 1.0f : 0.5f * static_cast<float>(c);
  }
  return m;
}
Matrix4x4 NearlyParallelColumns() {
  Matrix4x4 m;
  m.SetTRS(Vector3(1, 2, 3), EulerToQuaternion(Vector3(0.3f, -0.8f, 1.1f)), Vector3(1, 1, 1));
  // 1e-7 is more than half the gap between 1 and the next float, so the factor rounds to that next
  // float and the two columns differ by about one last bit.
  for (int r = 0; r < 3; ++r) m.Get(r, 1) = m.Get(r, 0) * (1.0f + 1e-7f);
  return m;
}
Matrix4x4 ThinDepthProjection() {
  // Depth terms 2e6 and 2e7 beside ones: badly scaled, not singular.
  Matrix4x4 m;
  m.SetPerspective(60.0f, 1.5f, 10.0f, 10.00001f);
  return m;
}
Matrix4x4 NaNElement() {
  Matrix4x4 m = Matrix4x4::Identity();
  // Ordered comparisons with NaN are false, so a check that refuses a pivot only when it is below
  // a limit would let this matrix through.
  m.Get(1, 1) = std::nanf("");
  return m;
}
Matrix4x4 WideDiagonal() {
  Matrix4x4 m;
  // The scales span nine orders of magnitude, yet the axes stay perpendicular, so a large ratio
  // between pivots alone must not cause a refusal.
  m.SetScale(Vector3(1e6f, 1.0f, 1e-3f));
  return m;
}
Matrix4x4 TinyObjectFarAway() {
  Matrix4x4 m;
  m.SetTRS(Vector3(1e4f, -2e4f, 5e3f), EulerToQuaternion(Vector3(0.2f, 0.4f, -0.6f)), Vector3(1e-3f, 2e-3f, 1e-3f));
  return m;
}
Matrix4x4 DeepPerspective() {
  Matrix4x4 m;
  // A far to near ratio of 1e7 puts element 10 at about -1.0000002 and element 14 at about -0.02,
  // so the depth information rests on small terms.
  m.SetPerspective(60.0f, 16.0f / 9.0f, 0.01f, 1e5f);
  return m;
}

class FullInverseConditioning : public ::testing::TestWithParam<NearSingularCase> {};

TEST_P(FullInverseConditioning, RefusesWhatRoundingLeftAndInvertsTheRest) {
  const Matrix4x4 m = GetParam().make();
  Matrix4x4 inverse;
  ASSERT_EQ(InvertMatrix4x4Full(m, inverse), GetParam().invertible);
  if (!GetParam().invertible) {
    for (float element : inverse.m) EXPECT_EQ(element, 0.0f);
    // A refused matrix leaves an all-zero inverse, which could not pass the multiply-back check.
    return;
  }
  // Checked in double: the inverse maps each column of m back to a unit
  // vector, to the precision of the terms summed (a translation of 2e4
  // against an inverse scale of 1e3 leaves terms of 2e7 to cancel).
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      double sum = 0.0;
      double magnitude = 0.0;
      for (int k = 0; k < 4; ++k) {
        // The product of two floats fits exactly in a double, so the check adds almost no rounding
        // of its own to the error being measured.
        const double term = static_cast<double>(inverse.Get(r, k)) * m.Get(k, c);
        sum += term;
        magnitude += std::fabs(term);
      }
      // The allowance grows with the terms summed: a magnitude of 1 permits about 1e-4, and one of
      // 2e7 permits about 20.
      EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-4 + 1e-6 * magnitude) << r << ", " << c;
    }
  }
}

// The name field becomes the suffix of the test name; googletest needs these to be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullInverseConditioning,
    ::testing::Values(NearSingularCase{"DependentRow", &DependentRow, false},
                      NearSingularCase{"NearlyParallelColumns", &NearlyParallelColumns, false},
                      NearSingularCase{"ThinDepthProjection", &ThinDepthProjection, true},
                      NearSingularCase{"NaNElement", &NaNElement, false},
                      NearSingularCase{"WideDiagonal", &WideDiagonal, true},
                      NearSingularCase{"TinyObjectFarAway", &TinyObjectFarAway, true},
                      NearSingularCase{"DeepPerspective", &DeepPerspective, true}),
    [](const ::testing::TestParamInfo<NearSingularCase>& info) { return std::string(info.param.name); });

TEST(Matrix4x4Inverse, AffineInverseMatchesFullInverse) {
  Matrix4x4 m;
  m.SetTRS(Vector3(5, -6, 7), EulerToQuaternion(Vector3(0.5f, 1.0f, -0.3f)), Vector3(2, 0.5f, 3));
  Matrix4x4 affine, full;
  ASSERT_TRUE(InvertMatrix4x4Affine(m, affine));
  ASSERT_TRUE(InvertMatrix4x4Full(m, full));
  // For a matrix whose bottom row is (0, 0, 0, 1) both routines must agree; the unequal scales 2,
  // 0.5 and 3 expose an inverse that merely transposes the rotation part.
  ExpectMatrixNear(affine, full, 1e-5f);
  EXPECT_EQ(affine.m[3], 0.0f);
  EXPECT_EQ(affine.m[15], 1.0f);
  // The output is the input here, so the routine must not overwrite elements it still needs.
  ASSERT_TRUE(InvertMatrix4x4Affine(m, m));
  ExpectMatrixNear(m, affine, 1e-12f);
}

TEST(Matrix4x4Inverse, AffineInverseOfZeroScaleAxisFailsWithZeros) {
  Matrix4x4 m;
  // A y scale of 0 flattens the y axis column to zeros, leaving the 3x3 part without an inverse.
  m.SetTRS(Vector3(1, 2, 3), EulerToQuaternion(Vector3(0.2f, 0.3f, 0.4f)), Vector3(1, 0, 1));
  Matrix4x4 out = Matrix4x4::Identity();
  EXPECT_FALSE(InvertMatrix4x4Affine(m, out));
  for (float element : out.m) {
    EXPECT_EQ(element, 0.0f);
  }
}

TEST(Matrix4x4, DeterminantUsesDoublePrecision) {
  Matrix4x4 m;
  m.SetTRS(Vector3(9, 9, 9), EulerToQuaternion(Vector3(0.3f, 0.2f, 0.1f)), Vector3(2, 3, 4));
  // Rotation and translation leave the determinant alone, so it is the product of the scales, 2 *
  // 3 * 4 = 24.
  EXPECT_NEAR(m.Determinant(), 24.0, 1e-4);

  // Products of these elements overflow and underflow single precision.
  Matrix4x4 extreme;
  // The true determinant is 1, but 1e30 * 1e30 = 1e60 is beyond the float range of about 3.4e38.
  extreme.SetScale(Vector3(1e30f, 1e30f, 1e-30f));
  extreme.m[15] = 1e-30f;
  EXPECT_NEAR(extreme.Determinant(), 1.0, 1e-6);

  // The identity with columns 0 and 1 exchanged; a single exchange flips the sign.
  const float swapped[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(MatrixFromElements(swapped).Determinant(), -1.0);
}

TEST(Matrix4x4, ApproximateComparisonsAreStrict) {
  Matrix4x4 a = Matrix4x4::Identity();
  Matrix4x4 b = a;
  // 0.5 is exact in binary, so the difference equals the tolerance exactly and shows that the
  // comparison is < and not <=.
  b.m[13] = 0.5f;
  EXPECT_TRUE(CompareMatrix4x4Approximately(a, b, 0.75f));
  EXPECT_FALSE(CompareMatrix4x4Approximately(a, b, 0.5f));
  EXPECT_TRUE(b.IsIdentity(0.75f));
  EXPECT_FALSE(b.IsIdentity(0.5f));
}

TEST(Matrix4x4, ClassifyMatrixScaleKinds) {
  struct Case {
    Vector3 scale;
    int expectedKind;
    float expectedScale;
  };
  // A deviation of 1e-5 falls within the 1e-4 tolerance and counts as no scale. A uniform -3 is
  // reported as 3, losing the sign, and zero scale is classed as non-uniform with a reported scale
  // of 1.
  const Case cases[] = {
      {Vector3(1, 1, 1), kMatrixNoScale, 1.0f},
      {Vector3(1.00001f, 0.99999f, 1), kMatrixNoScale, 1.0f},
      {Vector3(2, 2, 2), kMatrixUniformScale, 2.0f},
      {Vector3(-3, -3, -3), kMatrixUniformScale, 3.0f},
      {Vector3(1, 2, 1), kMatrixNonUniformScale, 1.0f},
      {Vector3(0, 0, 0), kMatrixNonUniformScale, 1.0f},
  };
  for (const Case& c : cases) {
    Matrix4x4 m;
    m.SetTRS(Vector3(1, 2, 3), EulerToQuaternion(Vector3(0.4f, 0.5f, 0.6f)), c.scale);
    // No case expects -1, so a path that returned without setting the scale would be caught.
    float scale = -1.0f;
    EXPECT_EQ(ClassifyMatrixScale(m, scale, 1e-4f), c.expectedKind) << c.scale.x << " " << c.scale.y;
    EXPECT_NEAR(scale, c.expectedScale, 1e-5f);
  }
}

TEST(TransformArrays, PointsAndDirectionsCoverUnrolledLoopAndRemainder) {
  Matrix4x4 m;
  m.SetTRS(Vector3(1, 2, 3), EulerToQuaternion(Vector3(0.1f, 0.2f, 0.3f)), Vector3(2, 2, 2));
  std::vector<Vector3> in;
  // Seven vectors leave some over after blocks of two or four, so the tail is exercised as well as
  // the main loop.
  for (int i = 0; i < 7; ++i) {
    in.emplace_back(static_cast<float>(i), static_cast<float>(-i), 0.5f * i);
  }
  std::vector<Vector3> points(7), directions(7);
  TransformPoints3x4(m, in.data(), points.data(), 7);
  TransformDirections3x3(m, in.data(), directions.data(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(points[i], m.MultiplyPoint3(in[i])) << i;
    EXPECT_EQ(directions[i], m.MultiplyVector3(in[i])) << i;
  }
}

TEST(TransformArrays, StridedFormsTouchOnlyTheVectors) {
  // Interleaved vertices: position (12 bytes) then 8 bytes of other data.
  constexpr size_t kStride = 20;
  constexpr int kCount = 6;
  // The 0xAB fill marks the 8 bytes after each position; a transform that wrote a fourth float or
  // copied the whole vertex would disturb it.
  std::vector<uint8_t> source(kStride * kCount), destination(kStride * kCount, 0xAB);
  for (int i = 0; i < kCount; ++i) {
    const Vector3 v(static_cast<float>(i), 1.0f, 2.0f);
    // Copying bytes avoids treating the raw buffer as Vector3 objects.
    std::memcpy(source.data() + i * kStride, &v, sizeof(v));
  }
  Matrix4x4 m;
  m.SetTranslate(Vector3(10, 20, 30));
  TransformPoints3x4Strided(m, source.data(), kStride, destination.data(), kStride, kCount);
  for (int i = 0; i < kCount; ++i) {
    Vector3 out;
    std::memcpy(&out, destination.data() + i * kStride, sizeof(out));
    // Vertex i holds (i, 1, 2), and adding (10, 20, 30) gives (10 + i, 21, 32).
    EXPECT_EQ(out, Vector3(10.0f + i, 21, 32));
    for (size_t b = sizeof(Vector3); b < kStride; ++b) {
      EXPECT_EQ(destination[i * kStride + b], 0xAB);
    }
  }
  TransformDirections3x3Strided(m, source.data(), kStride, destination.data(), kStride, kCount);
  Vector3 direction;
  std::memcpy(&direction, destination.data() + 5 * kStride, sizeof(direction));
  // Directions skip the translation, so vertex 5 returns to (5, 1, 2). The point pass had left
  // (15, 21, 32) there, so this also shows that the last vertex was rewritten.
  EXPECT_EQ(direction, Vector3(5, 1, 2));
}

}  // namespace
}  // namespace orrery::matrix4x4_tests
