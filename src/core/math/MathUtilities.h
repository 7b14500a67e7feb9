// Scalar helpers used across the math library.
#pragma once

#include <cmath>

#include "core/math/MathConstants.h"

namespace orrery {

inline constexpr float DegreesToRadians(float degrees) { return degrees * kDegreesToRadians; }
inline constexpr float RadiansToDegrees(float radians) { return radians * kRadiansToDegrees; }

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

}  // namespace orrery
