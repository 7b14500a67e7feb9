// Vector operations beyond the basics of Vector3.h: orthonormalisation,
// robust normalisation, move-towards and spherical interpolation.
#pragma once

#include "core/math/Vector3.h"

namespace orrery {

// A unit vector perpendicular to v.
Vector3 OrthogonalVector(const Vector3& v);
// a becomes unit length ((1, 0, 0) when it has none); b becomes the unit
// vector perpendicular to a in the plane of a and b (any perpendicular when
// b is parallel to a).
void OrthoNormalizeVectors(Vector3& a, Vector3& b);
// As the two-vector form, then c becomes perpendicular to both (a x b when
// nothing of c is left).
void OrthoNormalizeVectors3(Vector3& a, Vector3& b, Vector3& c);
// Normalises without overflow or underflow by dividing by the largest
// component first. Components below the vector tolerance count as 0; the
// zero vector gives (0, 1, 0) and an inverse length of 0.
Vector3 NormalizeVector3Robust(const Vector3& v, float& outInverseLength);
// Component-wise 1/x, 0 where |x| is not above the vector tolerance.
Vector3 ReciprocalVector3Safe(const Vector3& v);
// Moves current towards target by at most maxDistance.
Vector3 MoveTowardsVector3(const Vector3& current, const Vector3& target, float maxDistance);
// Interpolates direction by angle and length linearly.
Vector3 SlerpVector3(const Vector3& a, const Vector3& b, float t);
// Turns current towards target by at most maxRadians and changes its length
// by at most maxMagnitude.
Vector3 RotateTowardsVector3(const Vector3& current, const Vector3& target, float maxRadians, float maxMagnitude);

}  // namespace orrery
