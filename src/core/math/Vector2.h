// Two-component float vector.
#pragma once

#include <cmath>

namespace orrery {

// Holds two floats that start at zero, with component-wise arithmetic. The binary operators take
// their left operand by value and run the compound form on that copy, so the compound operators
// hold the arithmetic for both.
struct Vector2 {
  float x = 0.0f;
  float y = 0.0f;

  constexpr Vector2() = default;
  constexpr Vector2(float xValue, float yValue) : x(xValue), y(yValue) {}

  // Index 0 gives x and any other value gives y; there is no range check.
  constexpr float& operator[](int i) { return i == 0 ? x : y; }
  constexpr float operator[](int i) const { return i == 0 ? x : y; }

  constexpr Vector2& operator+=(const Vector2& o) { x += o.x; y += o.y; return *this; }
  constexpr Vector2& operator-=(const Vector2& o) { x -= o.x; y -= o.y; return *this; }
  constexpr Vector2& operator*=(float s) { x *= s; y *= s; return *this; }

  friend constexpr Vector2 operator+(Vector2 a, const Vector2& b) { return a += b; }
  friend constexpr Vector2 operator-(Vector2 a, const Vector2& b) { return a -= b; }
  friend constexpr Vector2 operator-(const Vector2& a) { return Vector2(-a.x, -a.y); }
  friend constexpr Vector2 operator*(Vector2 a, float s) { return a *= s; }
  friend constexpr Vector2 operator*(float s, Vector2 a) { return a *= s; }
  // Exact comparison: 0 equals -0, and a NaN component makes a vector unequal even to itself.
  friend constexpr bool operator==(const Vector2& a, const Vector2& b) { return a.x == b.x && a.y == b.y; }
};

inline constexpr float Dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }
inline float Magnitude(const Vector2& v) { return std::sqrt(Dot(v, v)); }

}  // namespace orrery
