// Conversions between quaternions, rotation matrices and Euler angles, and
// the look and from-to rotations. Euler angles (x, y, z) are in radians and
// describe Ry(y) x Rx(x) x Rz(z): about z first, then x, then y.
#pragma once

#include "core/math/Matrix3x3.h"
#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"

namespace orrery {

// The rotation matrix of a unit quaternion.
Matrix3x3 QuaternionToMatrix3x3(const Quaternion& q);

// qy x qx x qz.
Quaternion EulerToQuaternion(const Vector3& angles);
// MatrixToEuler of the quaternion's matrix, ignoring its result.
Vector3 QuaternionToEuler(const Quaternion& q);
// False when the x rotation sits at +-pi/2 (gimbal lock): z is then 0 and y
// carries the combined rotation. The angles are wrapped towards [0, 2 pi).
bool MatrixToEuler(const Matrix3x3& m, Vector3& out);
// Shoemake's method; the result is normalised.
Quaternion MatrixToQuaternion(const Matrix3x3& m);

// False (out unchanged) when Matrix3x3::SetLookRotation fails.
bool LookRotationToQuaternion(const Vector3& forward, const Vector3& up, Quaternion& out);
// The rotation from one direction to another; identity when either vector's
// length is below the vector tolerance.
Quaternion FromToRotationQuaternion(const Vector3& from, const Vector3& to);

// The direction that look rotations turn onto a forward vector when no up
// vector can be used (forward parallel to up).
inline constexpr Vector3 kLookFallbackReference(0.0f, 0.0f, 1.0f);

// LookRotationToQuaternion when it succeeds; otherwise, when forward has a
// length above the vector tolerance, the rotation that turns
// kLookFallbackReference onto it. False (out the identity) for a forward
// vector without length.
bool LookRotationOrTurnToward(const Vector3& forward, const Vector3& up, Quaternion& out);

// The rotation by `radians` about `axis` (any length); the identity when the
// axis is not longer than the vector tolerance.
Quaternion AxisAngleToQuaternion(const Vector3& axis, float radians);
// The axis and angle (radians, in [0, 2 pi]) of q, normalised first. An
// angle within the vector tolerance of 0 gives the fixed axis (1, 0, 0).
void QuaternionToAxisAngle(const Quaternion& q, Vector3& outAxis, float& outRadians);

// Each component below the lower wrap bound gets a full turn added, each
// above the upper bound gets one subtracted (once).
Vector3 WrapEulerAngles(const Vector3& angles);

}  // namespace orrery
