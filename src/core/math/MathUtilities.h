// Scalar helpers used across the math library.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/math/MathConstants.h"

namespace orrery {

inline constexpr float DegreesToRadians(float degrees) { return degrees * kDegreesToRadians; }
inline constexpr float RadiansToDegrees(float radians) { return radians * kRadiansToDegrees; }

// The single-precision square root (no promotion to double on the way).
inline float SquareRootFloat(float value) { return std::sqrt(value); }

inline constexpr float ClampFloat(float value, float low, float high) {
  return value < low ? low : (value > high ? high : value);
}

inline constexpr float Clamp01(float value) { return ClampFloat(value, 0.0f, 1.0f); }

inline constexpr float LerpFloat(float a, float b, float t) { return a + (b - a) * t; }

// Moves current towards target by at most maxDelta.
inline float MoveTowardsFloat(float current, float target, float maxDelta) {
  if (target > current) {
    const float step = target - current;
    return current + (maxDelta < step ? maxDelta : step);
  }
  const float step = current - target;
  return current - (maxDelta < step ? maxDelta : step);
}

// Clamps to [0, 1], scales by `scale`, rounds half up: the quantisation of
// colour channels (scale 255) and gradient times (scale 65535). NaN gives 0.
inline constexpr unsigned QuantizeUnitFloat(float value, float scale) {
  const float clamped = value >= 0.0f ? (value <= 1.0f ? value : 1.0f) : 0.0f;
  return static_cast<unsigned>(clamped * scale + 0.5f);
}

// True for 0 and for every power of two.
inline constexpr bool IsZeroOrPowerOfTwo(uint32_t value) { return (value & (value - 1u)) == 0u; }

// The smallest power of two at or above the value; 0 for 0, and 0 for values
// above 2^31 (no 32-bit power of two is that large).
inline constexpr uint32_t NextPowerOfTwoOrZero(uint32_t value) {
  uint64_t p = 1;
  if (value == 0) return 0;
  while (p < value) p <<= 1;
  return p > 0xFFFFFFFFull ? 0u : static_cast<uint32_t>(p);
}

// Of the powers of two p / 2 and p around the value (p from
// NextPowerOfTwoOrZero), the nearer one; a tie gives p. 0 for 0; values above
// 2^31 give 2^31.
inline constexpr uint32_t NearestPowerOfTwo(uint32_t value) {
  if (value > 0x80000000u) return 0x80000000u;
  const uint32_t upper = NextPowerOfTwoOrZero(value);
  const uint32_t lower = upper / 2u;
  return value - lower < upper - value ? lower : upper;
}

// The signed shortest turn from angle a to angle b (radians), wrapped into
// (-pi, pi]: d = b - a less whole turns, less one turn more when above pi.
inline float AngleDelta(float a, float b) {
  float d = b - a;
  d -= std::floor(d / kTwoPi) * kTwoPi;
  if (d > kPi) d -= kTwoPi;
  return d;
}

}  // namespace orrery
