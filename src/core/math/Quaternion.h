// Rotation quaternion (x, y, z, w), w last; identity (0, 0, 0, 1).
#pragma once

#include <cmath>

#include "core/math/MathConstants.h"
#include "core/math/Vector3.h"

namespace orrery {

struct Quaternion {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;

  constexpr Quaternion() = default;
  constexpr Quaternion(float xValue, float yValue, float zValue, float wValue)
      : x(xValue), y(yValue), z(zValue), w(wValue) {}

  static constexpr Quaternion Identity() { return Quaternion(0.0f, 0.0f, 0.0f, 1.0f); }

  constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }

  // this := this x q (q is applied first).
  constexpr void MultiplyQuaternionInPlace(const Quaternion& q) {
    const float nx = w * q.x + x * q.w + y * q.z - z * q.y;
    const float ny = w * q.y + y * q.w + z * q.x - x * q.z;
    const float nz = w * q.z + z * q.w + x * q.y - y * q.x;
    const float nw = w * q.w - x * q.x - y * q.y - z * q.z;
    x = nx;
    y = ny;
    z = nz;
    w = nw;
  }

  friend constexpr Quaternion operator+(const Quaternion& a, const Quaternion& b) {
    return Quaternion(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
  }
  friend constexpr Quaternion operator-(const Quaternion& a) { return Quaternion(-a.x, -a.y, -a.z, -a.w); }
  friend constexpr Quaternion operator*(const Quaternion& a, float s) {
    return Quaternion(a.x * s, a.y * s, a.z * s, a.w * s);
  }
  friend constexpr bool operator==(const Quaternion& a, const Quaternion& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
  }
};

// The Hamilton product a x b, which applies b first.
inline constexpr Quaternion MultiplyQuaternion(const Quaternion& a, const Quaternion& b) {
  Quaternion result = a;
  result.MultiplyQuaternionInPlace(b);
  return result;
}

inline constexpr float Dot(const Quaternion& a, const Quaternion& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

inline constexpr Quaternion Conjugate(const Quaternion& q) { return Quaternion(-q.x, -q.y, -q.z, q.w); }

inline float Magnitude(const Quaternion& q) { return std::sqrt(Dot(q, q)); }

// q / |q|, or the identity when |q| is below the vector tolerance.
inline Quaternion NormalizeQuaternionSafe(const Quaternion& q) {
  const float length = Magnitude(q);
  if (length < kVectorTolerance) {
    return Quaternion::Identity();
  }
  return q * (1.0f / length);
}

// Normalised linear blend along the shorter arc (b is negated when a.b < 0).
inline Quaternion LerpQuaternionShortest(const Quaternion& a, const Quaternion& b, float t) {
  const Quaternion target = Dot(a, b) < 0.0f ? -b : b;
  const Quaternion blended(a.x + (target.x - a.x) * t, a.y + (target.y - a.y) * t, a.z + (target.z - a.z) * t,
                           a.w + (target.w - a.w) * t);
  return NormalizeQuaternionSafe(blended);
}

// Applies the rotation matrix of q (QuaternionToMatrix3x3) to v.
inline constexpr Vector3 RotateVectorByQuaternion(const Quaternion& q, const Vector3& v) {
  const float x2 = q.x * 2.0f, y2 = q.y * 2.0f, z2 = q.z * 2.0f;
  const float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
  const float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
  const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
  return Vector3((1.0f - (yy + zz)) * v.x + (xy - wz) * v.y + (xz + wy) * v.z,
                 (xy + wz) * v.x + (1.0f - (xx + zz)) * v.y + (yz - wx) * v.z,
                 (xz - wy) * v.x + (yz + wx) * v.y + (1.0f - (xx + yy)) * v.z);
}

// Spherical interpolation from a to b along the shorter arc; near-equal
// rotations fall back to LerpQuaternionShortest. Not normalised again.
Quaternion SlerpQuaternion(const Quaternion& a, const Quaternion& b, float t);

inline bool CompareQuaternionApproximately(const Quaternion& a, const Quaternion& b, float tolerance) {
  return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance && std::fabs(a.z - b.z) < tolerance &&
         std::fabs(a.w - b.w) < tolerance;
}

}  // namespace orrery
