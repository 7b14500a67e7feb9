/*
 * Rotations meet in matrix form here: Euler angles are read out of a matrix, and look and from-to
 * rotations are built as one, then turned into a normalised quaternion by MatrixToQuaternion.
 * Euler and axis-angle input skips the matrix and uses half-angle sines and cosines. Nothing is
 * kept between calls.
 */
#include "core/math/RotationConversions.h"

#include <cmath>

#include "core/math/MathConstants.h"

namespace orrery {

// Filled column by column: m[1] is what Get(1, 0) reads. A quarter turn about z (z = w = 0.7071)
// gives m[1] = 1 and m[3] = -1.
Matrix3x3 QuaternionToMatrix3x3(const Quaternion& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  Matrix3x3 m;
  m[0] = 1.0f - 2.0f * (y * y + z * z);
  m[1] = 2.0f * (x * y + w * z);
  m[2] = 2.0f * (x * z - w * y);
  m[3] = 2.0f * (x * y - w * z);
  m[4] = 1.0f - 2.0f * (x * x + z * z);
  m[5] = 2.0f * (y * z + w * x);
  m[6] = 2.0f * (x * z + w * y);
  m[7] = 2.0f * (y * z - w * x);
  m[8] = 1.0f - 2.0f * (x * x + y * y);
  return m;
}

Quaternion EulerToQuaternion(const Vector3& angles) {
  const Quaternion qx(std::sin(angles.x * 0.5f), 0.0f, 0.0f, std::cos(angles.x * 0.5f));
  const Quaternion qy(0.0f, std::sin(angles.y * 0.5f), 0.0f, std::cos(angles.y * 0.5f));
  const Quaternion qz(0.0f, 0.0f, std::sin(angles.z * 0.5f), std::cos(angles.z * 0.5f));
  return MultiplyQuaternion(MultiplyQuaternion(qy, qx), qz);
}

Vector3 WrapEulerAngles(const Vector3& angles) {
  Vector3 result = angles;
  for (int i = 0; i < 3; ++i) {
    if (result[i] < kEulerWrapLowerBound) {
      result[i] += kTwoPi;
    } else if (result[i] > kEulerWrapUpperBound) {
      result[i] -= kTwoPi;
    }
  }
  return result;
}

bool MatrixToEuler(const Matrix3x3& m, Vector3& out) {
  const float m12 = m.Get(1, 2);
  bool regular = false;
  // Get(1, 2) is -sin(x). At x = -pi/2 the first row holds cos(y + z) and -sin(y + z), so only the
  // sum can be recovered.
  if (m12 >= kEulerGimbalLimit) {
    out = Vector3(-kHalfPi, std::atan2(-m.Get(0, 1), m.Get(0, 0)), 0.0f);
  } else if (m12 <= -kEulerGimbalLimit) {
    // Here the row holds cos(y - z) and sin(y - z): y = 50 and z = 20 degrees come back as 30 and
    // 0.
    out = Vector3(kHalfPi, std::atan2(m.Get(0, 1), m.Get(0, 0)), 0.0f);
  } else {
    out = Vector3(std::asin(-m12), std::atan2(m.Get(0, 2), m.Get(2, 2)), std::atan2(m.Get(1, 0), m.Get(1, 1)));
    regular = true;
  }
  out = WrapEulerAngles(out);
  return regular;
}

Vector3 QuaternionToEuler(const Quaternion& q) {
  Vector3 angles;
  MatrixToEuler(QuaternionToMatrix3x3(q), angles);
  return angles;
}

Quaternion MatrixToQuaternion(const Matrix3x3& m) {
  Quaternion q;
  const float trace = m.Get(0, 0) + m.Get(1, 1) + m.Get(2, 2);
  // For a unit quaternion the trace is 4ww - 1, so this branch means |w| > 0.5 and the division by
  // s = 2|w| is well conditioned.
  if (trace > 0.0f) {
    float s = std::sqrt(trace + 1.0f);
    q.w = s * 0.5f;
    s = 0.5f / s;
    q.x = (m.Get(2, 1) - m.Get(1, 2)) * s;
    q.y = (m.Get(0, 2) - m.Get(2, 0)) * s;
    q.z = (m.Get(1, 0) - m.Get(0, 1)) * s;
  } else {
    // Otherwise the largest diagonal entry picks the largest of x, y, z as divisor. A half turn
    // about y has diagonal (-1, 1, -1): i = 1, s = 2, q.y = 1.
    int i = 0;
    if (m.Get(1, 1) > m.Get(0, 0)) {
      i = 1;
    }
    if (m.Get(2, 2) > m.Get(i, i)) {
      i = 2;
    }
    // j and k follow i cyclically, which keeps the sign of w right.
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    float s = std::sqrt(m.Get(i, i) - m.Get(j, j) - m.Get(k, k) + 1.0f);
    q[i] = s * 0.5f;
    s = 0.5f / s;
    q.w = (m.Get(k, j) - m.Get(j, k)) * s;
    q[j] = (m.Get(j, i) + m.Get(i, j)) * s;
    q[k] = (m.Get(k, i) + m.Get(i, k)) * s;
  }
  return NormalizeQuaternionSafe(q);
}

bool LookRotationToQuaternion(const Vector3& forward, const Vector3& up, Quaternion& out) {
  Matrix3x3 m;
  if (!m.SetLookRotation(forward, up)) {
    return false;
  }
  out = MatrixToQuaternion(m);
  return true;
}

bool LookRotationOrTurnToward(const Vector3& forward, const Vector3& up, Quaternion& out) {
  if (LookRotationToQuaternion(forward, up, out)) return true;
  const float length = Magnitude(forward);
  // Written as a negation so that a NaN length also ends in the identity.
  if (!(length > kVectorTolerance)) {
    out = Quaternion::Identity();
    return false;
  }
  Matrix3x3 m;
  m.SetFromToRotation(kLookFallbackReference, forward / length);
  out = MatrixToQuaternion(m);
  return true;
}

Quaternion AxisAngleToQuaternion(const Vector3& axis, float radians) {
  const float length = Magnitude(axis);
  if (!(length > kVectorTolerance)) return Quaternion::Identity();
  const float half = radians * 0.5f;
  // Dividing by the length here normalises the axis: (0, 0, 2) with pi gives s = 0.5 and z = 1.
  const float s = std::sin(half) / length;
  return Quaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(half));
}

void QuaternionToAxisAngle(const Quaternion& q, Vector3& outAxis, float& outRadians) {
  const Quaternion unit = NormalizeQuaternionSafe(q);
  // Rounding can leave w a hair outside [-1, 1].
  const float w = unit.w > 1.0f ? 1.0f : (unit.w < -1.0f ? -1.0f : unit.w);
  // A negative w gives an angle above pi; the axis is not flipped to shorten it.
  outRadians = 2.0f * std::acos(w);
  if (std::fabs(outRadians) < kVectorTolerance) {
    outAxis = Vector3(1.0f, 0.0f, 0.0f);
    return;
  }
  const float s = std::sqrt(1.0f - w * w);
  // The root equals the length of the vector part. At w = -1 the angle is 2 pi, which passes the
  // test above with s = 0, hence the fixed axis.
  outAxis = s > 0.0f ? Vector3(unit.x, unit.y, unit.z) / s : Vector3(1.0f, 0.0f, 0.0f);
}

Quaternion FromToRotationQuaternion(const Vector3& from, const Vector3& to) {
  const float fromLength = Magnitude(from);
  const float toLength = Magnitude(to);
  if (!(fromLength >= kVectorTolerance) || !(toLength >= kVectorTolerance)) {
    return Quaternion::Identity();
  }
  Matrix3x3 m;
  m.SetFromToRotation(from / fromLength, to / toLength);
  return MatrixToQuaternion(m);
}

}  // namespace orrery
