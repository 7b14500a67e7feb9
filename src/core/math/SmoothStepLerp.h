// A blend from a to b that starts and ends gently: the weight follows the
// smooth-step curve s*s*(3 - 2*s) of t clamped to [0, 1].
#pragma once

#include "core/math/MathUtilities.h"

namespace orrery {

// The square term's factor of the curve.
inline constexpr float kSmoothStepSquareFactor = 3.0f;

inline float SmoothStepLerp(float a, float b, float t) {
  const float s = Clamp01(t);
  const float e = s * s * kSmoothStepSquareFactor - 2.0f * s * s * s;
  return (1.0f - e) * a + e * b;
}

}  // namespace orrery
