// Numeric constants and tolerances shared by the vector and matrix math.
#pragma once

#include <limits>

namespace orrery {

inline constexpr float kPi = 3.14159265358979323846f;
inline constexpr float kTwoPi = 6.28318530717958647692f;
inline constexpr float kHalfPi = 1.57079632679489661923f;
inline constexpr float kDegreesToRadians = kPi / 180.0f;
inline constexpr float kRadiansToDegrees = 180.0f / kPi;

// Lengths (and the squared lengths where a function says so) not above this
// count as zero.
inline constexpr float kVectorTolerance = 1e-5f;

// An affine inverse fails when the square of the 3x3 determinant is below
// this; it lets scales down to about 1e-4 per axis through.
inline constexpr float kAffineSingularityLimit = 1e-25f;

// Dot products of unit vectors above the parallel limit count as the same
// direction, below the opposite limit as opposite directions. One pair for
// the from-to rotation, one for vector slerp and rotate-towards.
inline constexpr float kFromToParallelLimit = 0.999999f;
inline constexpr float kFromToOppositeLimit = -0.999999f;
inline constexpr float kVectorSlerpParallelLimit = 0.999999f;
inline constexpr float kVectorSlerpOppositeLimit = -0.999999f;

// Above this quaternion dot product slerp falls back to the normalised
// linear blend (the angle is too small for acos and sin to stay accurate).
inline constexpr float kQuaternionSlerpLimit = 0.9995f;

// OrthogonalVector works in the y-z plane when |z| is above this (1/sqrt 2).
inline constexpr float kOrthogonalVectorLimit = 0.70710678f;

// Allowed deviation of the squared length of the look rotation's up axis
// from 1.
inline constexpr float kLookRotationUnitTolerance = 1e-4f;

// MatrixToEuler snaps to the gimbal-lock solution when the sine of the x
// angle is this close to +-1.
inline constexpr float kEulerGimbalLimit = 0.99999f;

// WrapEulerAngles leaves angles in [lower, upper]: the slack keeps values a
// rounding error below 0 from jumping to nearly a full turn.
inline constexpr float kEulerWrapLowerBound = -1e-4f;
inline constexpr float kEulerWrapUpperBound = kTwoPi + 1e-4f;

inline constexpr float kFloatInfinity = std::numeric_limits<float>::infinity();

}  // namespace orrery
