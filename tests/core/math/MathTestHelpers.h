// Comparison helpers shared by the math tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "core/math/Matrix3x3.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"

namespace orrery {

// The tolerance is absolute and applies per component, so large coordinates need a wider one than
// the default. Non-fatal checks let one run report x, y and z together.
inline void ExpectVectorNear(const Vector3& actual, const Vector3& expected, float tolerance = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

inline void ExpectMatrixNear(const Matrix4x4& actual, const Matrix4x4& expected, float tolerance = 1e-5f) {
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
  }
}

inline void ExpectMatrixNear(const Matrix3x3& actual, const Matrix3x3& expected, float tolerance = 1e-5f) {
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
  }
}

// Stricter than comparing floats with ==: 0.0f and -0.0f differ here, while two NaNs with the same
// bits match.
inline bool SameBits(const Matrix4x4& a, const Matrix4x4& b) { return std::memcmp(a.m, b.m, sizeof(a.m)) == 0; }

// Quaternions q and -q are the same rotation.
inline void ExpectSameRotation(const Quaternion& actual, const Quaternion& expected, float tolerance = 1e-5f) {
  // Flipping the sign puts both on the same side: actual w = -1 against expected w = 1 gives a dot
  // of -1, and w * sign is 1.
  const float sign = Dot(actual, expected) < 0.0f ? -1.0f : 1.0f;
  EXPECT_NEAR(actual.x * sign, expected.x, tolerance);
  EXPECT_NEAR(actual.y * sign, expected.y, tolerance);
  EXPECT_NEAR(actual.z * sign, expected.z, tolerance);
  EXPECT_NEAR(actual.w * sign, expected.w, tolerance);
}

// Elements are given in storage order, column after column; the array reference makes the compiler
// reject other lengths.
inline Matrix4x4 MatrixFromElements(const float (&elements)[16]) {
  Matrix4x4 m;
  std::memcpy(m.m, elements, sizeof(m.m));
  return m;
}

}  // namespace orrery
