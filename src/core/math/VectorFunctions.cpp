/*
 * Builds perpendicular axes, normalises, and moves or turns one vector towards another. Lengths
 * are tested against a shared tolerance before a division, with a fixed fallback for vectors too
 * short to have a direction. The two turning functions rotate a unit direction about an axis and
 * scale the length back in afterwards; they fall back to straight-line motion when the directions
 * nearly agree.
 */
#include "core/math/VectorFunctions.h"

#include <cmath>

#include "core/math/MathConstants.h"
#include "core/math/MathUtilities.h"
#include "core/math/Matrix3x3.h"

namespace orrery {

Vector3 OrthogonalVector(const Vector3& v) {
  // Swapping two components and negating one makes the dot product cancel: (0, -z, y) with v is
  // -zy + yz. The branch picks a pair that is not near zero; the callers here pass unit vectors.
  if (std::fabs(v.z) > kOrthogonalVectorLimit) {
    const float inverse = 1.0f / std::sqrt(v.y * v.y + v.z * v.z);
    return Vector3(0.0f, -v.z * inverse, v.y * inverse);
  }
  const float inverse = 1.0f / std::sqrt(v.x * v.x + v.y * v.y);
  return Vector3(-v.y * inverse, v.x * inverse, 0.0f);
}

namespace {

void NormalizeFirstAxis(Vector3& a) {
  const float length = Magnitude(a);
  a = length > kVectorTolerance ? a / length : Vector3(1.0f, 0.0f, 0.0f);
}

}  // namespace

void OrthoNormalizeVectors(Vector3& a, Vector3& b) {
  NormalizeFirstAxis(a);
  // Removes b's part along a, which needs a to be unit length already. With a = (1, 0, 0) and b =
  // (3, 4, 0) the dot is 3, leaving (0, 4, 0), then (0, 1, 0).
  b -= a * Dot(a, b);
  const float length = Magnitude(b);
  b = length < kVectorTolerance ? OrthogonalVector(a) : b / length;
}

void OrthoNormalizeVectors3(Vector3& a, Vector3& b, Vector3& c) {
  NormalizeFirstAxis(a);
  b -= a * Dot(a, b);
  const float bLength = Magnitude(b);
  b = bLength > kVectorTolerance ? b / bLength : OrthogonalVector(a);
  // a and b are perpendicular unit vectors by now, so removing one part does not bring the other
  // back. A surviving c keeps its own side of the a-b plane; only the fallback fixes it to a x b.
  c -= b * Dot(c, b);
  c -= a * Dot(c, a);
  const float cLength = Magnitude(c);
  c = cLength > kVectorTolerance ? c / cLength : Cross(a, b);
}

Vector3 NormalizeVector3Robust(const Vector3& v, float& outInverseLength) {
  float components[3];
  float magnitudes[3];
  int largest = -1;
  for (int i = 0; i < 3; ++i) {
    magnitudes[i] = std::fabs(v[i]);
    components[i] = magnitudes[i] < kVectorTolerance ? 0.0f : v[i];
    if (components[i] != 0.0f && (largest < 0 || magnitudes[i] > magnitudes[largest])) {
      largest = i;
    }
  }
  if (largest < 0) {
    outInverseLength = 0.0f;
    return Vector3(0.0f, 1.0f, 0.0f);
  }
  // Every ratio is at most 1 in size, so the sum stays within 1..3 however large v is. For (3, 0,
  // 4): m is 4, the sum 1.5625, the factor 0.8, the result (0.6, 0, 0.8) and the inverse length
  // 0.2.
  const float m = magnitudes[largest];
  float sumOfSquares = 1.0f;
  Vector3 scaled;
  for (int i = 0; i < 3; ++i) {
    if (i == largest) {
      scaled[i] = components[i] > 0.0f ? 1.0f : -1.0f;
    } else {
      const float ratio = components[i] / m;
      scaled[i] = ratio;
      sumOfSquares += ratio * ratio;
    }
  }
  const float factor = 1.0f / std::sqrt(sumOfSquares);
  outInverseLength = factor / m;
  return scaled * factor;
}

Vector3 ReciprocalVector3Safe(const Vector3& v) {
  Vector3 result;
  for (int i = 0; i < 3; ++i) {
    result[i] = std::fabs(v[i]) > kVectorTolerance ? 1.0f / v[i] : 0.0f;
  }
  return result;
}

Vector3 MoveTowardsVector3(const Vector3& current, const Vector3& target, float maxDistance) {
  const Vector3 delta = target - current;
  const float squaredDistance = SqrMagnitude(delta);
  // Returning target itself makes arrival exact, with no rounding left over, and also covers equal
  // positions.
  if (squaredDistance <= maxDistance * maxDistance) {
    return target;
  }
  const float distance = std::sqrt(squaredDistance);
  if (!(distance > kVectorTolerance)) {
    return current;
  }
  return current + delta / distance * maxDistance;
}

Vector3 SlerpVector3(const Vector3& a, const Vector3& b, float t) {
  const float la = Magnitude(a);
  const float lb = Magnitude(b);
  if (la < kVectorTolerance || lb < kVectorTolerance) {
    return LerpVector3(a, b, t);
  }
  const float length = la * (1.0f - t) + lb * t;
  const float c = Dot(a, b) / (la * lb);
  // Nearly parallel vectors have a cross product too close to zero to give a reliable axis.
  if (c > kVectorSlerpParallelLimit) {
    return LerpVector3(a, b, t);
  }
  const Vector3 direction = a / la;
  Vector3 axis;
  float angle;
  // Opposite vectors have no unique plane of rotation, so any perpendicular axis serves, and the
  // full turn is pi.
  if (c < kVectorSlerpOppositeLimit) {
    axis = OrthogonalVector(direction);
    angle = t * kPi;
  } else {
    axis = NormalizeVector3(Cross(a, b));
    angle = t * std::acos(c);
  }
  Matrix3x3 rotation;
  rotation.SetAxisAngle(axis, angle);
  return rotation.MultiplyVector3(direction) * length;
}

Vector3 RotateTowardsVector3(const Vector3& current, const Vector3& target, float maxRadians, float maxMagnitude) {
  const float currentLength = Magnitude(current);
  const float targetLength = Magnitude(target);
  // Without a direction on both sides there is nothing to turn, so maxRadians plays no part.
  if (!(currentLength > kVectorTolerance) || !(targetLength > kVectorTolerance)) {
    return MoveTowardsVector3(current, target, maxMagnitude);
  }
  const Vector3 currentDirection = current / currentLength;
  const Vector3 targetDirection = target / targetLength;
  const float dot = Dot(currentDirection, targetDirection);
  if (dot > kVectorSlerpParallelLimit) {
    return MoveTowardsVector3(current, target, maxMagnitude);
  }
  Vector3 axis;
  float angle;
  if (dot < kVectorSlerpOppositeLimit) {
    axis = OrthogonalVector(currentDirection);
    angle = maxRadians;
  } else {
    axis = NormalizeVector3(Cross(currentDirection, targetDirection));
    const float between = std::acos(dot);
    // Stops the turn at the target: with 1.57 radians between them and a limit of 0.5 it turns
    // 0.5, with a limit of 2 it turns 1.57.
    angle = maxRadians < between ? maxRadians : between;
  }
  Matrix3x3 rotation;
  rotation.SetAxisAngle(axis, angle);
  const Vector3 direction = rotation.MultiplyVector3(currentDirection);
  // Length has its own limit, independent of the turn.
  return direction * MoveTowardsFloat(currentLength, targetLength, maxMagnitude);
}

}  // namespace orrery
