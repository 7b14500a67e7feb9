/*
 * Fills, multiplies, inverts and compares 3x3 float matrices, and builds rotations from an axis
 * and angle, from a pair of directions or from a forward and up vector. The setters overwrite the
 * object's nine elements and those that cannot fail return it, so calls can be chained. Inversion
 * has no elimination of its own: it widens the matrix to 4x4, inverts that and copies the block
 * back.
 */
#include "core/math/Matrix3x3.h"

#include <cmath>
#include <utility>

#include "core/math/MathConstants.h"
#include "core/math/Matrix4x4.h"

namespace orrery {

Matrix3x3& Matrix3x3::SetIdentity() {
  for (float& element : m) {
    element = 0.0f;
  }
  m[0] = m[4] = m[8] = 1.0f;
  return *this;
}

Matrix3x3& Matrix3x3::SetScale(const Vector3& v) {
  SetIdentity();
  m[0] = v.x;
  m[4] = v.y;
  m[8] = v.z;
  return *this;
}

Matrix3x3& Matrix3x3::SetRows(const Vector3& a, const Vector3& b, const Vector3& c) {
  m[0] = a.x; m[3] = a.y; m[6] = a.z;
  m[1] = b.x; m[4] = b.y; m[7] = b.z;
  m[2] = c.x; m[5] = c.y; m[8] = c.z;
  return *this;
}

Matrix3x3& Matrix3x3::FromMatrix4x4(const Matrix4x4& source) {
  for (int column = 0; column < 3; ++column) {
    for (int row = 0; row < 3; ++row) {
      Get(row, column) = source.Get(row, column);
    }
  }
  return *this;
}

Matrix3x3 MultiplyMatrix3x3(const Matrix3x3& a, const Matrix3x3& b) {
  Matrix3x3 out;
  for (int column = 0; column < 3; ++column) {
    for (int row = 0; row < 3; ++row) {
      out.Get(row, column) =
          a.Get(row, 0) * b.Get(0, column) + a.Get(row, 1) * b.Get(1, column) + a.Get(row, 2) * b.Get(2, column);
    }
  }
  return out;
}

// The product is completed in a separate value before the assignment, so o may be this same
// matrix.
Matrix3x3& Matrix3x3::MultiplyInPlace(const Matrix3x3& o) {
  *this = MultiplyMatrix3x3(*this, o);
  return *this;
}

Matrix3x3& Matrix3x3::Transpose() {
  std::swap(m[1], m[3]);
  std::swap(m[2], m[6]);
  std::swap(m[5], m[7]);
  return *this;
}

bool Matrix3x3::Invert() {
  Matrix4x4 extended;
  // With zero translation and 1 in the corner, the upper-left block of the 4x4 inverse is exactly
  // the 3x3 inverse.
  extended.FromMatrix3x3(*this);
  const bool inverted = InvertMatrix4x4Full(extended, extended);
  // Copied even on failure: extended is then all zeros, which gives the zero matrix callers are
  // promised.
  FromMatrix4x4(extended);
  return inverted;
}

bool Matrix3x3::InvertTranspose() {
  const bool inverted = Invert();
  Transpose();
  return inverted;
}

Matrix3x3& Matrix3x3::SetAxisAngle(const Vector3& axis, float angle) {
  const float s = std::sin(angle);
  const float c = std::cos(angle);
  const float t = 1.0f - c;
  const float x = axis.x, y = axis.y, z = axis.z;
  // The axis is not normalised here. For axis (0, 0, 1) and a quarter turn, m[1] = 1 and m[3] =
  // -1, so x turns onto y.
  m[0] = c + t * x * x;
  m[1] = t * x * y + s * z;
  m[2] = t * x * z - s * y;
  m[3] = t * x * y - s * z;
  m[4] = c + t * y * y;
  m[5] = t * y * z + s * x;
  m[6] = t * x * z + s * y;
  m[7] = t * y * z - s * x;
  m[8] = c + t * z * z;
  return *this;
}

Matrix3x3& Matrix3x3::SetFromToRotation(const Vector3& from, const Vector3& to) {
  const float e = Dot(from, to);
  if (e > kFromToParallelLimit) {
    return SetIdentity();
  }
  if (e < kFromToOppositeLimit) {
    // Half a turn about an axis perpendicular to `from`: n nT - f fT - u uT
    // with {f, u, n} orthonormal.
    Vector3 u = Cross(from, Vector3(1.0f, 0.0f, 0.0f));
    // A `from` along x makes the first cross product vanish, so y is used instead. For (1, 0, 0)
    // this gives u = (0, 0, 1), n = (0, 1, 0) and the diagonal -1, 1, -1.
    if (from.y * from.y + from.z * from.z < kVectorTolerance) {
      u = Cross(from, Vector3(0.0f, 1.0f, 0.0f));
    }
    u = NormalizeVector3(u);
    const Vector3 n = Cross(u, from);
    for (int column = 0; column < 3; ++column) {
      for (int row = 0; row < 3; ++row) {
        Get(row, column) = n[row] * n[column] - from[row] * from[column] - u[row] * u[column];
      }
    }
    return *this;
  }
  const Vector3 v = Cross(from, to);
  // For unit inputs Dot(v, v) = 1 - e * e, so h equals 1 / (1 + e). The earlier branches keep v
  // from being zero here.
  const float h = (1.0f - e) / Dot(v, v);
  m[0] = e + h * v.x * v.x;
  m[1] = h * v.x * v.y + v.z;
  m[2] = h * v.x * v.z - v.y;
  m[3] = h * v.x * v.y - v.z;
  m[4] = e + h * v.y * v.y;
  m[5] = h * v.y * v.z + v.x;
  m[6] = h * v.x * v.z + v.y;
  m[7] = h * v.y * v.z - v.x;
  m[8] = e + h * v.z * v.z;
  return *this;
}

bool Matrix3x3::SetLookRotation(const Vector3& forward, const Vector3& up) {
  const float forwardLength = Magnitude(forward);
  // Written as a negated >= so that a NaN length also fails.
  if (!(forwardLength >= kVectorTolerance)) {
    SetIdentity();
    return false;
  }
  const Vector3 z = forward / forwardLength;
  Vector3 x = Cross(up, z);
  const float xLength = Magnitude(x);
  if (!(xLength >= kVectorTolerance)) {
    SetIdentity();
    return false;
  }
  x /= xLength;
  const Vector3 y = Cross(z, x);
  // Checked before the first SetColumn, so failure here leaves the old matrix intact.
  if (!(std::fabs(SqrMagnitude(y) - 1.0f) < kLookRotationUnitTolerance)) {
    return false;
  }
  SetColumn(0, x);
  SetColumn(1, y);
  SetColumn(2, z);
  return true;
}

bool CompareMatrix3x3Approximately(const Matrix3x3& a, const Matrix3x3& b, float tolerance) {
  for (int i = 0; i < 9; ++i) {
    // A difference equal to the tolerance, or NaN, counts as unequal; tolerance 0 therefore
    // rejects even identical matrices.
    if (!(std::fabs(a.m[i] - b.m[i]) < tolerance)) {
      return false;
    }
  }
  return true;
}

}  // namespace orrery
