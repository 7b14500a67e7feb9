// Real roots of quadratic and cubic polynomials, shared by the light-probe
// interpolation and the particle curves' integral ranges.
#pragma once

#include <cstdint>

namespace orrery {

// Below this |a| a quadratic is solved as the line b t + c = 0 (which has a
// root only when |b| exceeds it too).
inline constexpr float kQuadraticEpsilon = 1e-6f;

// Roots of a t^2 + b t + c = 0: 0, 1 (in t1) or 2 ((-b + root) / 2a first).
int32_t SolveQuadraticFirstRoot(float a, float b, float c, float& t1, float& t2);
// One real root of t^3 + a t^2 + b t + c = 0 (Cardano, in double precision).
float SolveCubicRealRoot(float a, float b, float c);

}  // namespace orrery
