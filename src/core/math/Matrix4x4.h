// 4x4 float matrix, column-major with column vectors: element index =
// column x 4 + row, a point p is transformed as M x p, the translation sits
// in elements 12, 13, 14, affine matrices have the bottom row 0, 0, 0, 1 and
// perspective projections -1 in element 11. A product a x b applies b first.
#pragma once

#include <cstring>

#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"

namespace orrery {

class Matrix3x3;

class Matrix4x4 {
 public:
  float m[16];

  // Leaves the elements uninitialised; fill with a setter.
  Matrix4x4() = default;

  static Matrix4x4 Identity() {
    Matrix4x4 result;
    result.SetIdentity();
    return result;
  }

  float& Get(int row, int column) { return m[column * 4 + row]; }
  float Get(int row, int column) const { return m[column * 4 + row]; }
  float& operator[](int index) { return m[index]; }
  float operator[](int index) const { return m[index]; }

  Vector3 GetAxisColumn(int column) const { return Vector3(m[column * 4], m[column * 4 + 1], m[column * 4 + 2]); }
  Vector3 GetPosition() const { return Vector3(m[12], m[13], m[14]); }
  void SetPosition(const Vector3& p) {
    m[12] = p.x;
    m[13] = p.y;
    m[14] = p.z;
  }

  Matrix4x4& SetIdentity();
  // m in the upper-left block, zero translation, 1 in element 15.
  Matrix4x4& FromMatrix3x3(const Matrix3x3& source);
  Matrix4x4& SetScale(const Vector3& v);
  Matrix4x4& SetTranslate(const Vector3& v);
  // Rows a, b, c in the upper-left block, zero translation.
  Matrix4x4& SetRows(const Vector3& a, const Vector3& b, const Vector3& c);
  // Columns x, y, z and translation p.
  Matrix4x4& SetPositionAndAxes(const Vector3& p, const Vector3& x, const Vector3& y, const Vector3& z);
  // Rotation q, translation p (T x R).
  Matrix4x4& SetTR(const Vector3& p, const Quaternion& q);
  // T x R x S.
  Matrix4x4& SetTRS(const Vector3& p, const Quaternion& q, const Vector3& s);
  // The inverse of SetTR(p, q): R^-1 x T(-p).
  Matrix4x4& SetInverseTR(const Vector3& p, const Quaternion& q);
  // this := this x scale(v).
  Matrix4x4& Scale(const Vector3& v);
  // this := this x translate(v).
  Matrix4x4& Translate(const Vector3& v);
  // The OpenGL orthographic projection.
  Matrix4x4& SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar);
  // Perspective projection; fovY in degrees.
  Matrix4x4& SetPerspective(float fovY, float aspect, float zNear, float zFar);
  // As SetPerspective with the cotangent of half the field of view given and
  // aspect 1.
  Matrix4x4& SetPerspectiveCotangent(float cotangent, float zNear, float zFar);
  Matrix4x4& Transpose();
  // this := this x o, through a temporary (SSE when the processor has it).
  Matrix4x4& MultiplyInPlace(const Matrix4x4& o);

  // Full determinant by cofactor expansion in double precision.
  double Determinant() const;
  // Every element strictly within `tolerance` of the identity's.
  bool IsIdentity(float tolerance = kVectorTolerance) const;

  // Upper three rows applied to (p, 1), no division.
  Vector3 MultiplyPoint3(const Vector3& p) const {
    return Vector3(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                   m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
  }
  // Upper-left 3x3 block applied to v.
  Vector3 MultiplyVector3(const Vector3& v) const {
    return Vector3(m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
                   m[2] * v.x + m[6] * v.y + m[10] * v.z);
  }
};

static_assert(sizeof(Matrix4x4) == 64, "Matrix4x4 is sixteen packed floats");

Matrix4x4 QuaternionToMatrix4x4(const Quaternion& q);
void TransposeMatrix4x4(const Matrix4x4& m, Matrix4x4& out);
inline void CopyMatrix4x4(const Matrix4x4& source, Matrix4x4& destination) {
  std::memcpy(destination.m, source.m, sizeof(source.m));
}

// out := a x b, portable form. out may be a or b.
void MultiplyMatrix4x4(const Matrix4x4& a, const Matrix4x4& b, Matrix4x4& out);
// out := a x b, SSE form: bit-for-bit the same result as MultiplyMatrix4x4
// (same products, summed in the same order). out may be a or b. Builds
// without SSE run the portable form.
void MultiplyMatrix4x4Simd(const Matrix4x4& a, const Matrix4x4& b, Matrix4x4& out);
// out := a x b through the SSE form when CpuFeatures reports SSE, else the
// portable form. The entry point for the transform and render paths.
void MultiplyMatrix4x4Dispatched(const Matrix4x4& a, const Matrix4x4& b, Matrix4x4& out);
// out := a x b using only the upper three rows of a; out's bottom row is
// 0, 0, 0, 1. out may be a or b.
void MultiplyMatrix4x4Affine(const Matrix4x4& a, const Matrix4x4& b, Matrix4x4& out);
// out[i] := m x a[i] x b[i] for i < count (bone matrices).
void MultiplyMatrixArrays(const Matrix4x4& m, const Matrix4x4* a, const Matrix4x4* b, Matrix4x4* out, int count);

// Gauss-Jordan elimination with partial pivoting on the matrix with its
// columns and rows scaled to magnitudes below 1 (by powers of two). A
// scaled pivot not above kFullInverseRelativePivot (zero, or what rounding
// leaves of dependent rows or columns), a zero row or column, or an element
// that is not finite fails, leaving out all zeros. out may be m.
inline constexpr float kFullInverseRelativePivot = 1e-6f;
bool InvertMatrix4x4Full(const Matrix4x4& m, Matrix4x4& out);
// Inverse of an affine matrix; fails (out all zeros) when the square of the
// 3x3 determinant is below the affine singularity limit. out may be m.
bool InvertMatrix4x4Affine(const Matrix4x4& m, Matrix4x4& out);

// Every element difference strictly below `tolerance`.
bool CompareMatrix4x4Approximately(const Matrix4x4& a, const Matrix4x4& b, float tolerance);

enum MatrixScaleKind : int {
  kMatrixNoScale = 0,
  kMatrixUniformScale = 1,
  kMatrixNonUniformScale = 2,  // also a collapsed axis
};

// Classifies the scale of the three axis columns; outScale is the uniform
// scale factor for kMatrixUniformScale and 1 otherwise.
int ClassifyMatrixScale(const Matrix4x4& m, float& outScale, float tolerance);

}  // namespace orrery
