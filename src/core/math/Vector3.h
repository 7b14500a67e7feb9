// Three-component float vector and its basic operations.
#pragma once

#include <cmath>

#include "core/math/MathConstants.h"

namespace orrery {

// Holds three floats that start at zero and supplies the arithmetic and small helpers that the
// longer vector routines build on. Binary operators copy their left operand and apply the compound
// form to it, and the length functions go through the dot product. Comparison with the equality
// operator is exact, while a separate function compares within a tolerance.
struct Vector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  constexpr Vector3() = default;
  constexpr Vector3(float xValue, float yValue, float zValue) : x(xValue), y(yValue), z(zValue) {}

  static constexpr Vector3 Zero() { return Vector3(0.0f, 0.0f, 0.0f); }
  static constexpr Vector3 One() { return Vector3(1.0f, 1.0f, 1.0f); }

  // 0 gives x, 1 gives y, and every other index gives z, with no range check.
  constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  constexpr Vector3& operator+=(const Vector3& o) { x += o.x; y += o.y; z += o.z; return *this; }
  constexpr Vector3& operator-=(const Vector3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  constexpr Vector3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
  constexpr Vector3& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }

  friend constexpr Vector3 operator+(Vector3 a, const Vector3& b) { return a += b; }
  friend constexpr Vector3 operator-(Vector3 a, const Vector3& b) { return a -= b; }
  friend constexpr Vector3 operator-(const Vector3& a) { return Vector3(-a.x, -a.y, -a.z); }
  friend constexpr Vector3 operator*(Vector3 a, float s) { return a *= s; }
  friend constexpr Vector3 operator*(float s, Vector3 a) { return a *= s; }
  friend constexpr Vector3 operator/(Vector3 a, float s) { return a /= s; }
  friend constexpr bool operator==(const Vector3& a, const Vector3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
  }
};

inline constexpr float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Perpendicular to both inputs, and the order matters: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1),
// swapped it gives (0, 0, -1). Parallel inputs give a zero vector, which has no direction to
// normalise.
inline constexpr Vector3 Cross(const Vector3& a, const Vector3& b) {
  return Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Saves the square root where only lengths are compared; the other side must then be squared too.
inline constexpr float SqrMagnitude(const Vector3& v) { return Dot(v, v); }
inline float Magnitude(const Vector3& v) { return std::sqrt(Dot(v, v)); }

// Component-wise product.
inline constexpr Vector3 ScaleVector3(const Vector3& a, const Vector3& b) {
  return Vector3(a.x * b.x, a.y * b.y, a.z * b.z);
}

// Each component is chosen on its own, so the result may equal neither input. When either
// component is NaN the comparison is false and b's component is taken.
inline constexpr Vector3 MinVector3(const Vector3& a, const Vector3& b) {
  return Vector3(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z);
}

inline constexpr Vector3 MaxVector3(const Vector3& a, const Vector3& b) {
  return Vector3(a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z);
}

inline Vector3 AbsVector3(const Vector3& v) { return Vector3(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)); }

// v / |v|; the caller guarantees a non-zero length.
inline Vector3 NormalizeVector3(const Vector3& v) { return v / Magnitude(v); }

// v / |v|, or `fallback` when |v| is not above the vector tolerance.
inline Vector3 NormalizeVector3Safe(const Vector3& v, const Vector3& fallback = Vector3::Zero()) {
  // The comparison below is false for a NaN length as well, so that case also takes the fallback.
  const float length = Magnitude(v);
  return length > kVectorTolerance ? v / length : fallback;
}

// t is not clamped: 0 gives a, and values outside 0..1 extrapolate along the line. At t = 1
// rounding may leave the result slightly off b.
inline constexpr Vector3 LerpVector3(const Vector3& a, const Vector3& b, float t) {
  return Vector3(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
}

// The test is strict and per axis, so a tolerance of 0 rejects even identical vectors.
inline bool CompareVector3Approximately(const Vector3& a, const Vector3& b, float tolerance) {
  return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance && std::fabs(a.z - b.z) < tolerance;
}

// The forward axis (+z): the default rotation axis of new particles.
inline constexpr Vector3 ForwardAxisVector = Vector3(0.0f, 0.0f, 1.0f);

}  // namespace orrery
