/*
 * Builds, combines, inverts and inspects 4x4 float matrices used for transforms and projections.
 * The transform setters start from an identity or a quaternion's rotation and then fill in scale
 * and translation, so their steps depend on order. Products are computed into local storage before
 * the output is written, and the dispatched form picks the SSE or portable routine. There are two
 * inversions: a general one that rescales and eliminates with pivoting, and a cheaper one for
 * affine matrices that divides cofactors by the determinant. Both zero the output and return false
 * when they reject the input.
 */
#include "core/math/Matrix4x4.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/math/CpuFeatures.h"
#include "core/math/MathUtilities.h"
#include "core/math/Matrix3x3.h"
#include "core/math/RotationConversions.h"

// The portable product must stay bit-for-bit equal to the SSE one, so a
// multiply and the following add are never fused into one rounding.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace orrery {

Matrix4x4& Matrix4x4::SetIdentity() {
  for (float& element : m) {
    element = 0.0f;
  }
  m[0] = m[5] = m[10] = m[15] = 1.0f;
  return *this;
}

Matrix4x4& Matrix4x4::FromMatrix3x3(const Matrix3x3& source) {
  SetIdentity();
  for (int column = 0; column < 3; ++column) {
    for (int row = 0; row < 3; ++row) {
      Get(row, column) = source.Get(row, column);
    }
  }
  return *this;
}

Matrix4x4& Matrix4x4::SetScale(const Vector3& v) {
  SetIdentity();
  m[0] = v.x;
  m[5] = v.y;
  m[10] = v.z;
  return *this;
}

Matrix4x4& Matrix4x4::SetTranslate(const Vector3& v) {
  SetIdentity();
  SetPosition(v);
  return *this;
}

Matrix4x4& Matrix4x4::SetRows(const Vector3& a, const Vector3& b, const Vector3& c) {
  SetIdentity();
  for (int column = 0; column < 3; ++column) {
    Get(0, column) = a[column];
    Get(1, column) = b[column];
    Get(2, column) = c[column];
  }
  return *this;
}

Matrix4x4& Matrix4x4::SetPositionAndAxes(const Vector3& p, const Vector3& x, const Vector3& y, const Vector3& z) {
  // The position is handled as a fourth column; only that column gets 1 in the bottom row, which
  // keeps the matrix affine.
  const Vector3* columns[4] = {&x, &y, &z, &p};
  for (int column = 0; column < 4; ++column) {
    m[column * 4] = columns[column]->x;
    m[column * 4 + 1] = columns[column]->y;
    m[column * 4 + 2] = columns[column]->z;
    m[column * 4 + 3] = column == 3 ? 1.0f : 0.0f;
  }
  return *this;
}

Matrix4x4 QuaternionToMatrix4x4(const Quaternion& q) {
  Matrix4x4 result;
  result.FromMatrix3x3(QuaternionToMatrix3x3(q));
  return result;
}

Matrix4x4& Matrix4x4::SetTR(const Vector3& p, const Quaternion& q) {
  *this = QuaternionToMatrix4x4(q);
  // Must follow the assignment, which replaces all sixteen elements and resets the translation to
  // zero.
  SetPosition(p);
  return *this;
}

Matrix4x4& Matrix4x4::SetTRS(const Vector3& p, const Quaternion& q, const Vector3& s) {
  *this = QuaternionToMatrix4x4(q);
  // Scaling whole columns multiplies by S on the right, so the scale acts along the rotated
  // object's own axes. The position is set afterwards and is not scaled.
  for (int row = 0; row < 3; ++row) {
    m[row] *= s.x;
    m[4 + row] *= s.y;
    m[8 + row] *= s.z;
  }
  SetPosition(p);
  return *this;
}

// For a unit quaternion the conjugate is the inverse rotation. Translate multiplies on the right,
// so the stored translation becomes the inverse rotation applied to -p, not -p itself.
Matrix4x4& Matrix4x4::SetInverseTR(const Vector3& p, const Quaternion& q) {
  *this = QuaternionToMatrix4x4(Conjugate(q));
  return Translate(-p);
}

Matrix4x4& Matrix4x4::Scale(const Vector3& v) {
  // Row 3 is included, so the result is also right for matrices whose bottom row is not 0, 0, 0,
  // 1, such as projections.
  for (int row = 0; row < 4; ++row) {
    m[row] *= v.x;
    m[4 + row] *= v.y;
    m[8 + row] *= v.z;
  }
  return *this;
}

// Only the last column changes, because the other columns of a translation matrix are those of the
// identity. The offset is taken in the matrix's own axes: after a scale by 2, translating by (1,
// 0, 0) adds 2 to m[12].
Matrix4x4& Matrix4x4::Translate(const Vector3& v) {
  for (int row = 0; row < 4; ++row) {
    m[12 + row] += m[row] * v.x + m[4 + row] * v.y + m[8 + row] * v.z;
  }
  return *this;
}

// Maps the box to -1..1 on each axis, looking down negative z. With zNear = 1 and zFar = 3, m[10]
// = -1 and m[14] = -2, so z = -1 goes to -1 and z = -3 goes to 1. The two bounds of each pair must
// differ, since their difference is a divisor.
Matrix4x4& Matrix4x4::SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar) {
  SetIdentity();
  m[0] = 2.0f / (right - left);
  m[5] = 2.0f / (top - bottom);
  m[10] = -2.0f / (zFar - zNear);
  m[12] = -(right + left) / (right - left);
  m[13] = -(top + bottom) / (top - bottom);
  m[14] = -(zFar + zNear) / (zFar - zNear);
  return *this;
}

Matrix4x4& Matrix4x4::SetPerspective(float fovY, float aspect, float zNear, float zFar) {
  const float cotangent = 1.0f / std::tan(DegreesToRadians(fovY) * 0.5f);
  SetPerspectiveCotangent(cotangent, zNear, zFar);
  // Has to come after the call above, which writes the plain cotangent here. A 90 degree fovY
  // gives cotangent 1, and aspect 2 then makes m[0] = 0.5.
  m[0] = cotangent / aspect;
  return *this;
}

Matrix4x4& Matrix4x4::SetPerspectiveCotangent(float cotangent, float zNear, float zFar) {
  for (float& element : m) {
    element = 0.0f;
  }
  const float depth = zNear - zFar;
  m[0] = cotangent;
  m[5] = cotangent;
  m[10] = (zNear + zFar) / depth;
  // Puts -z into w, so the later division by w shrinks distant points. With zNear = 1 and zFar =
  // 3, m[10] = -2 and m[14] = -3: z = -1 gives -1 / 1 = -1 and z = -3 gives 3 / 3 = 1.
  m[11] = -1.0f;
  m[14] = 2.0f * zNear * zFar / depth;
  return *this;
}

Matrix4x4& Matrix4x4::Transpose() {
  for (int row = 0; row < 4; ++row) {
    // Starts past the diagonal so that each pair is swapped once; visiting both halves would swap
    // everything back.
    for (int column = row + 1; column < 4; ++column) {
      std::swap(m[column * 4 + row], m[row * 4 + column]);
    }
  }
  return *this;
}

void TransposeMatrix4x4(const Matrix4x4& source, Matrix4x4& out) {
  // The local result lets out be the same matrix as source.
  Matrix4x4 result;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      result.m[row * 4 + column] = source.m[column * 4 + row];
    }
  }
  out = result;
}

void MultiplyMatrix4x4(const Matrix4x4& a, const Matrix4x4& b, Matrix4x4& out) {
  // Each output column is a's columns weighted by b's column, summed in the
  // order 0, 1, 2, 3 (the order the SSE form uses).
  float result[16];
  for (int column = 0; column < 4; ++column) {
    const float* bColumn = b.m + column * 4;
    for (int row = 0; row < 4; ++row) {
      result[column * 4 + row] =
          a.m[row] * bColumn[0] + a.m[4 + row] * bColumn[1] + a.m[8 + row] * bColumn[2] + a.m[12 + row] * bColumn[3];
    }
  }
  // Written only now, because storing columns as they are finished would destroy elements of a or
  // b still to be read when out is one of them.
  std::memcpy(out.m, result, sizeof(result));
}

void MultiplyMatrix4x4Dispatched(const Matrix4x4& a, const Matrix4x4& b, Matrix4x4& out) {
  if (GetCpuFeatures().hasSSE) {
    MultiplyMatrix4x4Simd(a, b, out);
  } else {
    MultiplyMatrix4x4(a, b, out);
  }
}

Matrix4x4& Matrix4x4::MultiplyInPlace(const Matrix4x4& o) {
  Matrix4x4 temporary;
  MultiplyMatrix4x4Dispatched(*this, o, temporary);
  *this = temporary;
  return *this;
}

void MultiplyMatrix4x4Affine(const Matrix4x4& a, const Matrix4x4& b, Matrix4x4& out) {
  float result[16];
  for (int column = 0; column < 4; ++column) {
    const float* bColumn = b.m + column * 4;
    for (int row = 0; row < 3; ++row) {
      // Only a's bottom row is ignored. b's bottom row still weights a's translation through
      // bColumn[3], so b should be affine as well for a meaningful result.
      result[column * 4 + row] =
          a.m[row] * bColumn[0] + a.m[4 + row] * bColumn[1] + a.m[8 + row] * bColumn[2] + a.m[12 + row] * bColumn[3];
    }
    result[column * 4 + 3] = column == 3 ? 1.0f : 0.0f;
  }
  std::memcpy(out.m, result, sizeof(result));
}

void MultiplyMatrixArrays(const Matrix4x4& m, const Matrix4x4* a, const Matrix4x4* b, Matrix4x4* out, int count) {
  for (int i = 0; i < count; ++i) {
    Matrix4x4 left;
    MultiplyMatrix4x4Dispatched(m, a[i], left);
    // out[i] may be a[i] or b[i], as both are read before it is stored. m must not lie within out,
    // because it is read again for each later element.
    MultiplyMatrix4x4Dispatched(left, b[i], out[i]);
  }
}

bool InvertMatrix4x4Full(const Matrix4x4& m, Matrix4x4& out) {
  auto fail = [&out] {
    for (float& element : out.m) element = 0.0f;
    return false;
  };
  // Augmented rows [M' | I]; row r holds elements r, 4 + r, 8 + r, 12 + r,
  // with M' = R x M x C: each column and then each row scaled by a power of
  // two (exact) so that its largest magnitude lies in [0.5, 1). A pivot of
  // M' is then judged on one scale whatever the sizes of M's scales and
  // translations, and what rounding leaves of dependent rows or columns is
  // told from a real pivot. inverse(M) = C x inverse(M') x R.
  float rows[4][8];
  int columnExponent[4];
  int rowExponent[4];
  for (int c = 0; c < 4; ++c) {
    float largest = 0.0f;
    for (int r = 0; r < 4; ++r) {
      const float value = m.Get(r, c);
      // Tested explicitly because std::max would silently drop a NaN given as its second argument.
      if (!std::isfinite(value)) return fail();
      largest = std::max(largest, std::fabs(value));
    }
    if (largest == 0.0f) return fail();
    // frexp yields the power of two that brings the value into [0.5, 1): 6 is 0.75 x 2^3, so the
    // exponent is 3 and the column is divided by 8.
    std::frexp(largest, &columnExponent[c]);
  }
  for (int r = 0; r < 4; ++r) {
    float largest = 0.0f;
    for (int c = 0; c < 4; ++c) {
      // Rows are measured after the column scaling, so the row exponents describe the already
      // scaled values.
      rows[r][c] = std::ldexp(m.Get(r, c), -columnExponent[c]);
      largest = std::max(largest, std::fabs(rows[r][c]));
    }
    if (largest == 0.0f) return fail();
    std::frexp(largest, &rowExponent[r]);
    for (int c = 0; c < 4; ++c) {
      rows[r][c] = std::ldexp(rows[r][c], -rowExponent[r]);
      rows[r][4 + c] = r == c ? 1.0f : 0.0f;
    }
  }

  for (int k = 0; k < 4; ++k) {
    // Bubble the largest magnitude in column k up to row k by exchanging
    // neighbours from the bottom.
    for (int r = 3; r > k; --r) {
      if (std::fabs(rows[r][k]) > std::fabs(rows[r - 1][k])) {
        // Swaps all eight entries, so the right half records the row exchanges and no separate
        // permutation has to be undone later.
        std::swap(rows[r], rows[r - 1]);
      }
    }
    const float pivot = rows[k][k];
    // The negated comparison also rejects a NaN pivot.
    if (!(std::fabs(pivot) > kFullInverseRelativePivot)) return fail();
    for (int r = k + 1; r < 4; ++r) {
      const float factor = rows[r][k] / pivot;
      rows[r][k] = 0.0f;
      for (int c = k + 1; c < 4; ++c) {
        rows[r][c] -= factor * rows[k][c];
      }
      for (int c = 4; c < 8; ++c) {
        if (rows[k][c] != 0.0f) {
          rows[r][c] -= factor * rows[k][c];
        }
      }
    }
  }

  // Back-substitution, last row first.
  float inverse[4][4];
  // Row r needs the solved rows below it, which is why the order runs upwards. The pivots were
  // left unscaled by the elimination, hence the division by rows[r][r].
  for (int r = 3; r >= 0; --r) {
    for (int c = 0; c < 4; ++c) {
      float value = rows[r][4 + c];
      for (int j = r + 1; j < 4; ++j) {
        value -= rows[r][j] * inverse[j][c];
      }
      inverse[r][c] = value / rows[r][r];
    }
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Undoes the scaling with the roles swapped: column exponents apply to the inverse's rows
      // and row exponents to its columns. For a diagonal element 6 the column exponent is 3 and
      // the row exponent 0; the scaled inverse 1 / 0.75 divided by 8 gives 1 / 6.
      out.Get(r, c) = std::ldexp(inverse[r][c], -columnExponent[r] - rowExponent[c]);
    }
  }
  return true;
}

// Divides the cofactors of the 3x3 block by its determinant. The bottom row of m is never read, so
// a projection would be inverted as if that row were 0, 0, 0, 1.
bool InvertMatrix4x4Affine(const Matrix4x4& m, Matrix4x4& out) {
  const float m00 = m.Get(0, 0), m01 = m.Get(0, 1), m02 = m.Get(0, 2);
  const float m10 = m.Get(1, 0), m11 = m.Get(1, 1), m12 = m.Get(1, 2);
  const float m20 = m.Get(2, 0), m21 = m.Get(2, 1), m22 = m.Get(2, 2);

  // Positive and negative products summed apart, then combined, to lose as
  // little as possible to cancellation.
  float positive = 0.0f;
  float negative = 0.0f;
  const float products[6] = {m00 * m11 * m22, m01 * m12 * m20, m02 * m10 * m21,
                             -m02 * m11 * m20, -m01 * m10 * m22, -m00 * m12 * m21};
  for (float product : products) {
    if (product >= 0.0f) {
      positive += product;
    } else {
      negative += product;
    }
  }
  const float determinant = positive + negative;
  // The test depends on the matrix's size as well as its shape: a uniform scale of 0.1 has
  // determinant 0.001, whose square is only 0.000001. A NaN determinant fails too.
  if (!(determinant * determinant >= kAffineSingularityLimit)) {
    for (float& element : out.m) {
      element = 0.0f;
    }
    return false;
  }

  const float inverseDeterminant = 1.0f / determinant;
  const Vector3 translation = m.GetPosition();
  Matrix4x4 result;
  result.Get(0, 0) = (m11 * m22 - m12 * m21) * inverseDeterminant;
  result.Get(0, 1) = -(m01 * m22 - m02 * m21) * inverseDeterminant;
  result.Get(0, 2) = (m01 * m12 - m02 * m11) * inverseDeterminant;
  result.Get(1, 0) = -(m10 * m22 - m12 * m20) * inverseDeterminant;
  result.Get(1, 1) = (m00 * m22 - m02 * m20) * inverseDeterminant;
  result.Get(1, 2) = -(m00 * m12 - m02 * m10) * inverseDeterminant;
  result.Get(2, 0) = (m10 * m21 - m11 * m20) * inverseDeterminant;
  result.Get(2, 1) = -(m00 * m21 - m01 * m20) * inverseDeterminant;
  result.Get(2, 2) = (m00 * m11 - m01 * m10) * inverseDeterminant;
  for (int row = 0; row < 3; ++row) {
    // Solves for the translation that cancels the original one, the negated inverse block applied
    // to it, so the block must be finished first.
    result.Get(row, 3) = -(result.Get(row, 0) * translation.x + result.Get(row, 1) * translation.y +
                           result.Get(row, 2) * translation.z);
    result.Get(3, row) = 0.0f;
  }
  result.m[15] = 1.0f;
  out = result;
  return true;
}

double Matrix4x4::Determinant() const {
  // Leibniz expansion: the 24 permutations of the columns with their signs.
  static constexpr int kPermutations[24][4] = {
      {0, 1, 2, 3}, {0, 1, 3, 2}, {0, 2, 1, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {0, 3, 2, 1},
      {1, 0, 2, 3}, {1, 0, 3, 2}, {1, 2, 0, 3}, {1, 2, 3, 0}, {1, 3, 0, 2}, {1, 3, 2, 0},
      {2, 0, 1, 3}, {2, 0, 3, 1}, {2, 1, 0, 3}, {2, 1, 3, 0}, {2, 3, 0, 1}, {2, 3, 1, 0},
      {3, 0, 1, 2}, {3, 0, 2, 1}, {3, 1, 0, 2}, {3, 1, 2, 0}, {3, 2, 0, 1}, {3, 2, 1, 0}};
  // The sign is 1 for an even number of column exchanges and -1 for an odd one: {0, 1, 3, 2}
  // exchanges one pair and gets -1.
  static constexpr int kSigns[24] = {1,  -1, -1, 1,  1,  -1, -1, 1, 1,  -1, -1, 1,
                                     1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1};
  double determinant = 0.0;
  for (int p = 0; p < 24; ++p) {
    const int* columns = kPermutations[p];
    // Each product takes one element from every row and column. Widening before multiplying keeps
    // the products and their cancelling sum from being rounded to float.
    const double product = static_cast<double>(Get(0, columns[0])) * static_cast<double>(Get(1, columns[1])) *
                           static_cast<double>(Get(2, columns[2])) * static_cast<double>(Get(3, columns[3]));
    determinant += kSigns[p] * product;
  }
  return determinant;
}

bool Matrix4x4::IsIdentity(float tolerance) const {
  for (int i = 0; i < 16; ++i) {
    // The diagonal sits at indices 0, 5, 10 and 15, the multiples of 5.
    const float expected = (i % 5 == 0) ? 1.0f : 0.0f;
    if (!(std::fabs(m[i] - expected) < tolerance)) {
      return false;
    }
  }
  return true;
}

bool CompareMatrix4x4Approximately(const Matrix4x4& a, const Matrix4x4& b, float tolerance) {
  for (int i = 0; i < 16; ++i) {
    // The negated form makes a NaN difference count as unequal.
    if (!(std::fabs(a.m[i] - b.m[i]) < tolerance)) {
      return false;
    }
  }
  return true;
}

// Compares only the lengths of the axis columns, so mirroring and skew go unnoticed: an axis
// scaled by -1 still has length 1.
int ClassifyMatrixScale(const Matrix4x4& m, float& outScale, float tolerance) {
  outScale = 1.0f;
  const float lengths[3] = {Magnitude(m.GetAxisColumn(0)), Magnitude(m.GetAxisColumn(1)),
                            Magnitude(m.GetAxisColumn(2))};
  float smallest = lengths[0];
  float largest = lengths[0];
  for (float length : lengths) {
    smallest = length < smallest ? length : smallest;
    largest = length > largest ? length : largest;
  }
  if (smallest >= 1.0f - tolerance && largest <= 1.0f + tolerance) {
    return kMatrixNoScale;
  }
  // The zero test guards the division and sends collapsed axes to the non-uniform case. With
  // tolerance 0.01, lengths 2, 2 and 2.01 have ratio 1.005 and count as uniform with outScale 2,
  // the smallest length.
  if (smallest != 0.0f && largest / smallest < 1.0f + tolerance) {
    outScale = smallest;
    return kMatrixUniformScale;
  }
  return kMatrixNonUniformScale;
}

}  // namespace orrery
