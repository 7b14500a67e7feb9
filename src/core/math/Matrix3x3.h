// 3x3 float matrix, column-major: element index = column x 3 + row.
#pragma once

#include "core/math/Vector3.h"

namespace orrery {

class Matrix4x4;

class Matrix3x3 {
 public:
  float m[9];

  // Leaves the elements uninitialised, like the other plain math values
  // that are filled by one of the setters right away.
  Matrix3x3() = default;

  static Matrix3x3 Identity() {
    Matrix3x3 result;
    result.SetIdentity();
    return result;
  }

  float& Get(int row, int column) { return m[column * 3 + row]; }
  float Get(int row, int column) const { return m[column * 3 + row]; }
  float& operator[](int index) { return m[index]; }
  float operator[](int index) const { return m[index]; }

  Vector3 GetColumn(int column) const { return Vector3(m[column * 3], m[column * 3 + 1], m[column * 3 + 2]); }
  void SetColumn(int column, const Vector3& v) {
    m[column * 3] = v.x;
    m[column * 3 + 1] = v.y;
    m[column * 3 + 2] = v.z;
  }

  Matrix3x3& SetIdentity();
  // Diagonal x, y, z.
  Matrix3x3& SetScale(const Vector3& v);
  // Rows a, b, c: column 0 = (a.x, b.x, c.x).
  Matrix3x3& SetRows(const Vector3& a, const Vector3& b, const Vector3& c);
  // The upper-left 3x3 block of `source`.
  Matrix3x3& FromMatrix4x4(const Matrix4x4& source);
  // this := this x o.
  Matrix3x3& MultiplyInPlace(const Matrix3x3& o);
  Matrix3x3& Transpose();
  // Inverts in place; a singular matrix becomes all zeros and false is
  // returned.
  bool Invert();
  // Inverse transposed (the matrix for normals); same failure as Invert.
  bool InvertTranspose();
  // Counter-clockwise rotation by angle (radians) about a unit axis.
  Matrix3x3& SetAxisAngle(const Vector3& axis, float angle);
  // The rotation that maps unit vector `from` onto unit vector `to`.
  Matrix3x3& SetFromToRotation(const Vector3& from, const Vector3& to);
  // Columns x, y, z with z along forward and y as close to up as possible.
  // False (and the identity) when forward is zero or parallel to up; false
  // with the matrix unchanged when the built axes are not unit length.
  bool SetLookRotation(const Vector3& forward, const Vector3& up);

  Vector3 MultiplyVector3(const Vector3& v) const {
    return Vector3(m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
                   m[2] * v.x + m[5] * v.y + m[8] * v.z);
  }
};

// out := a x b.
Matrix3x3 MultiplyMatrix3x3(const Matrix3x3& a, const Matrix3x3& b);

bool CompareMatrix3x3Approximately(const Matrix3x3& a, const Matrix3x3& b, float tolerance);

}  // namespace orrery
