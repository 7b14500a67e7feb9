// Four-component float vector.
#pragma once

namespace orrery {

// Holds four floats that start at zero, with component-wise arithmetic that treats w like the
// other three. The binary operators copy their left operand and apply the compound form to it; a
// scalar factor goes on the right.
struct Vector4 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;

  constexpr Vector4() = default;
  constexpr Vector4(float xValue, float yValue, float zValue, float wValue)
      : x(xValue), y(yValue), z(zValue), w(wValue) {}

  // 0, 1 and 2 give x, y and z; every other index gives w, with no range check.
  constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }

  constexpr Vector4& operator+=(const Vector4& o) { x += o.x; y += o.y; z += o.z; w += o.w; return *this; }
  constexpr Vector4& operator-=(const Vector4& o) { x -= o.x; y -= o.y; z -= o.z; w -= o.w; return *this; }
  constexpr Vector4& operator*=(float s) { x *= s; y *= s; z *= s; w *= s; return *this; }

  friend constexpr Vector4 operator+(Vector4 a, const Vector4& b) { return a += b; }
  friend constexpr Vector4 operator-(Vector4 a, const Vector4& b) { return a -= b; }
  friend constexpr Vector4 operator*(Vector4 a, float s) { return a *= s; }
  // Exact comparison, so a NaN in any component makes the vectors unequal.
  friend constexpr bool operator==(const Vector4& a, const Vector4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
  }
};

// w takes part in the sum, so a plane (normal, d) dotted with (point, 1) gives the plane
// equation's value.
inline constexpr float Dot(const Vector4& a, const Vector4& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// Sets all four components to 0.
inline constexpr void ClearFloat4(Vector4& v) { v = Vector4(); }

}  // namespace orrery
