/*
 * Converts joint rotations to limit-scaled muscle values and back. MusclesFromRotation strips the
 * joint's pre and post rotations, splits the rest into angles by the axes' kind and scales them by
 * the limits; RotationFromMuscles builds a rotation from three values and puts the pre and post
 * rotations back. Except for the Euler kind, both work on half-angle tangents, which are the x, y
 * and z of a quaternion divided by its w, so splitting and joining need no trigonometry of their
 * own. KeepSwing and the other kernels share the same vector helpers and hold no state.
 */
#include "animation/rig/JointAxes.h"

#include <cmath>

namespace orrery {

namespace joint_axes {

namespace {

__m128 Lanes(float x, float y, float z, float w) { return _mm_setr_ps(x, y, z, w); }
float LaneOf(__m128 v, int i) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  return lanes[i];
}
// v / v.w with the first three lanes kept (a w of exactly 0 divides by a
// tiny value of w's sign instead); the fourth lane is 0.
__m128 OverW(__m128 q) {
  const __m128 w = ORRERY_RIG_SHUFFLE(q, 3, 3, 3, 3);
  const __m128 tiny = _mm_or_ps(Splat(1e-30f), _mm_and_ps(w, _mm_set1_ps(-0.0f)));
  const __m128 divisor = Select(_mm_cmpeq_ps(w, _mm_setzero_ps()), tiny, w);
  return _mm_mul_ps(_mm_div_ps(q, divisor), Lanes(1, 1, 1, 0));
}
// Turns half-angle tangents back into full angles, each between -pi and pi.
__m128 TwiceAtanLanes(__m128 v) {
  return Lanes(2.0f * std::atan(LaneOf(v, 0)), 2.0f * std::atan(LaneOf(v, 1)), 2.0f * std::atan(LaneOf(v, 2)),
               2.0f * std::atan(LaneOf(v, 3)));
}
// Per lane: value / |limit| or value x |limit| by the limit's sign, as the
// two muscle conversions need: towards a limit of the lane's own side.
__m128 Scale(__m128 value, const JointAxes& axes, bool toMuscle) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 negative = _mm_cmplt_ps(value, zero);
  const __m128 limit = Select(negative, Load(axes.limitMin), Load(axes.limitMax));
  // Towards the limit: negative values need min < 0, positive ones max > 0.
  const __m128 facing = Select(negative, _mm_cmplt_ps(limit, zero), _mm_cmpgt_ps(limit, zero));
  const __m128 magnitude = Abs(limit);
  // Lanes whose limit does not face the value use 1, so a limit of 0 never becomes a divisor.
  const __m128 safe = Select(facing, magnitude, Splat(1.0f));
  // With limits -0.5 and 2, an angle of -0.25 becomes muscle -0.5 and an angle of 1 becomes 0.5;
  // multiplying takes both back.
  const __m128 scaled = toMuscle ? _mm_div_ps(value, safe) : _mm_mul_ps(value, safe);
  // A limit of 0 gives 0; a limit on the other side passes the value.
  const __m128 isZero = _mm_cmpeq_ps(limit, zero);
  return _mm_andnot_ps(isZero, Select(facing, scaled, value));
}

}  // namespace

__m128 AngleToMuscle(__m128 angles, const JointAxes& axes) { return Scale(angles, axes, true); }
__m128 MuscleToAngle(__m128 muscles, const JointAxes& axes) { return Scale(muscles, axes, false); }

__m128 HalfAngleTangent(__m128 angles) {
  const __m128 k = Splat(kHalfAngleRounding);
  // Adding and subtracting K = 1 drops the bits of the half angle finer than a float near 1 can
  // hold, so a tiny angle becomes exactly 0. Working on the absolute value makes the rounding the
  // same for both signs; the sign is put back next.
  const __m128 half = _mm_sub_ps(_mm_add_ps(k, _mm_mul_ps(Abs(angles), Splat(0.5f))), k);
  const __m128 signedHalf = _mm_or_ps(half, _mm_and_ps(angles, _mm_set1_ps(-0.0f)));
  // The limit of 1.55 lies just short of pi/2, where the tangent has its pole, and is the end of
  // the range the approximation is fitted for. An angle of pi has the half angle 1.5708 and is
  // taken as 1.55.
  const __m128 clamped = _mm_max_ps(_mm_min_ps(signedHalf, Splat(kHalfAngleLimit)), Splat(-kHalfAngleLimit));
  return TangentApproximation(clamped);
}

// Solves the equations of QuaternionFromTwistSwing for its inputs. There vy = y + z x and vz = z -
// x y, so vy - vz x = y (1 + x x), and dividing by d leaves y; z follows the same way. d is at
// least 1, so the division cannot fail.
__m128 TwistSwingTangents(__m128 q) {
  const __m128 v = OverW(q);
  const float vx = LaneOf(v, 0), vy = LaneOf(v, 1), vz = LaneOf(v, 2);
  const float d = 1.0f + vx * vx;
  return Lanes(vx, (vy - vz * vx) / d, (vy * vx + vz) / d, 0.0f);
}

// The same solution for QuaternionFromSwingTwist, whose cross terms have the opposite signs.
__m128 SwingTwistTangents(__m128 q) {
  const __m128 v = OverW(q);
  const float vx = LaneOf(v, 0), vy = LaneOf(v, 1), vz = LaneOf(v, 2);
  const float d = 1.0f + vx * vx;
  return Lanes(vx, (vz * vx + vy) / d, (vz - vy * vx) / d, 0.0f);
}

// The product (0, y, z, 1) x (x, 0, 0, 1) written out: the twist acts first, then the swing. Its w
// is exactly 1, so normalising is the one step left.
__m128 QuaternionFromTwistSwing(__m128 t) {
  const float x = LaneOf(t, 0), y = LaneOf(t, 1), z = LaneOf(t, 2);
  return NormalizeQuaternion(Lanes(x, y + z * x, z - x * y, 1.0f));
}
// The factors in the other order, (x, 0, 0, 1) x (0, y, z, 1), which flips the signs of the cross
// terms.
__m128 QuaternionFromSwingTwist(__m128 t) {
  const float x = LaneOf(t, 0), y = LaneOf(t, 1), z = LaneOf(t, 2);
  return NormalizeQuaternion(Lanes(x, y - x * z, z + x * y, 1.0f));
}
__m128 QuaternionFromTangents(__m128 t) {
  return NormalizeQuaternion(Select(_mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)), t, Splat(1.0f)));
}

void SinCosLanes(__m128 v, __m128& sine, __m128& cosine) {
  alignas(16) float in[4], s[4], c[4];
  _mm_store_ps(in, v);
  for (int i = 0; i < 4; ++i) {
    s[i] = std::sin(in[i]);
    c[i] = std::cos(in[i]);
  }
  sine = _mm_load_ps(s);
  cosine = _mm_load_ps(c);
}

// A product of three unit quaternions, so the result has unit length up to rounding and is not
// normalised. The fourth lane of e is ignored.
__m128 EulerToQuaternion(__m128 e) {
  __m128 s, c;
  SinCosLanes(_mm_mul_ps(e, Splat(0.5f)), s, c);
  const float sx = LaneOf(s, 0), sy = LaneOf(s, 1), sz = LaneOf(s, 2);
  const float cx = LaneOf(c, 0), cy = LaneOf(c, 1), cz = LaneOf(c, 2);
  // Products of the half-angle sines and cosines; the sign vector
  // (-1, 1, -1, 1) gives the second terms' signs.
  const __m128 first = Lanes(cy * cz * sx, cy * sz * sx, cy * cx * sz, cy * cx * cz);
  const __m128 second = Lanes(sy * cx * sz, sy * cx * cz, sy * cz * sx, sy * sz * sx);
  return _mm_add_ps(first, _mm_mul_ps(second, Lanes(-1, 1, -1, 1)));
}

// The terms are halved elements of the rotation matrix, which holds for a unit q. A turn of pi/2
// about y, (0, 0.7071, 0, 0.7071), has s = -0.5, takes the pole branch and gives a y angle of
// pi/2.
__m128 RotationToEulerLanes(__m128 q) {
  const float x = LaneOf(q, 0), y = LaneOf(q, 1), z = LaneOf(q, 2), w = LaneOf(q, 3);
  constexpr float k0 = 0.5f, k2 = 0.0f, k3 = 0.0f, c = 0.0f;
  const float s = x * z - y * w;
  // Past this branch 2 s stays below 0.999999 in size, so rounding cannot carry the argument of
  // asin beyond 1.
  if (s >= kGimbalThreshold || s <= -kGimbalThreshold) {
    // At a pole only x + z (or x - z) is known: z is 0, and the x angle
    // comes from the matrix row the y turn leaves alone.
    return Lanes(std::atan2(x * w - y * z, 0.5f - x * x - z * z),
                 s > 0.0f ? -static_cast<float>(M_PI_2) : static_cast<float>(M_PI_2), c, c);
  }
  return Lanes(std::atan2(y * z + x * w, z * z + w * w - k3 - k0), -std::asin(2.0f * s),
               std::atan2(x * y + z * w - k2, x * x + w * w - k0), c);
}

// Masking the fourth lane of one factor keeps it out of the dot products. For a = (0, 1, 0) and b
// = (1, 0, 0) the axis is (0, 0, 1) and w is 1, which normalises to a quarter turn about z, taking
// x onto y.
__m128 ShortestArcRotation(__m128 a, __m128 b) {
  const __m128 axis = Cross3(b, a);
  const float aa = LaneOf(Dot4(_mm_mul_ps(a, Lanes(1, 1, 1, 0)), a), 0);
  const float bb = LaneOf(Dot4(_mm_mul_ps(b, Lanes(1, 1, 1, 0)), b), 0);
  const float ab = LaneOf(Dot4(_mm_mul_ps(a, Lanes(1, 1, 1, 0)), b), 0);
  const float w = std::sqrt(aa * bb) + ab;
  return Select(_mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)), axis, Splat(w));
}

__m128 TransformPoint(const JointTransform& t, __m128 p) {
  return _mm_add_ps(Load(t.translation), RotateVectorSimd(_mm_mul_ps(Load(t.scale), p), Load(t.rotation)));
}

// Each branch computes four times the quaternion multiplied by one of its own components, and
// normalising removes that factor. The tests pick a component whose t is at least 1, so the result
// is never scaled up from a value near 0. The identity takes the last branch with t = 4 and gives
// (0, 0, 0, 4) before normalising. The axes must be orthonormal and right-handed.
__m128 QuaternionFromAxes(__m128 xAxis, __m128 yAxis, __m128 zAxis) {
  // Matrix m[row][column] with the axes as columns.
  const float m00 = LaneOf(xAxis, 0), m10 = LaneOf(xAxis, 1), m20 = LaneOf(xAxis, 2);
  const float m01 = LaneOf(yAxis, 0), m11 = LaneOf(yAxis, 1), m21 = LaneOf(yAxis, 2);
  const float m02 = LaneOf(zAxis, 0), m12 = LaneOf(zAxis, 1), m22 = LaneOf(zAxis, 2);
  float q[4];
  if (m22 < 0.0f) {
    if (m00 > m11) {
      const float t = 1.0f + m00 - m11 - m22;
      q[0] = t, q[1] = m10 + m01, q[2] = m02 + m20, q[3] = m21 - m12;
    } else {
      const float t = 1.0f - m00 + m11 - m22;
      q[0] = m10 + m01, q[1] = t, q[2] = m21 + m12, q[3] = m02 - m20;
    }
  } else {
    if (m00 < -m11) {
      const float t = 1.0f - m00 - m11 + m22;
      q[0] = m02 + m20, q[1] = m21 + m12, q[2] = t, q[3] = m10 - m01;
    } else {
      const float t = 1.0f + m00 + m11 + m22;
      q[0] = m21 - m12, q[1] = m02 - m20, q[2] = m10 - m01, q[3] = t;
    }
  }
  return NormalizeQuaternion(Lanes(q[0], q[1], q[2], q[3]));
}

}  // namespace joint_axes

using namespace joint_axes;

// The signs multiply the tangents before atan, which equals flipping the angles because atan is
// odd. The Euler case takes its angles directly and uses no signs.
SimdFloat4 MusclesFromRotation(const SimdFloat4& rotation, const JointAxes& axes) {
  const __m128 r = AxesLocalRotation(axes, Load(rotation));
  const __m128 sign = SignOnes(axes);
  __m128 angles;
  switch (axes.kind) {
    case kAxesTwistSwing: angles = TwiceAtanLanes(_mm_mul_ps(TwistSwingTangents(r), sign)); break;
    case kAxesSwingTwist: angles = TwiceAtanLanes(_mm_mul_ps(SwingTwistTangents(r), sign)); break;
    case kAxesEuler: angles = RotationToEulerLanes(r); break;
    default: angles = TwiceAtanLanes(_mm_mul_ps(OverW(r), sign)); break;
  }
  return Store(_mm_mul_ps(AngleToMuscle(angles, axes), Lanes(1, 1, 1, 0)));
}

SimdFloat4 RotationFromMuscles(const SimdFloat4& muscles, const JointAxes& axes) {
  const __m128 m = Load(muscles);
  __m128 r;
  if (axes.kind == kAxesEuler) {
    r = EulerToQuaternion(m);
  } else {
    // Runs the tangent path of MusclesFromRotation backwards: limits, tangents, then signs. A
    // factor of +-1 is its own inverse, so the same SignOnes serves both directions.
    const __m128 t = _mm_mul_ps(HalfAngleTangent(MuscleToAngle(m, axes)), SignOnes(axes));
    switch (axes.kind) {
      case kAxesTwistSwing: r = QuaternionFromTwistSwing(t); break;
      case kAxesSwingTwist: r = QuaternionFromSwingTwist(t); break;
      default: r = QuaternionFromTangents(t); break;
    }
  }
  return Store(AxesApplyRotation(axes, r));
}

// Compares where q0 and q1 point the joint's x axis and turns q1 by the shortest arc between the
// two, which adds no twist of its own about that axis.
SimdFloat4 KeepSwing(const JointAxes& axes, const SimdFloat4& q0, const SimdFloat4& q1) {
  const __m128 post = Load(axes.postRotation);
  auto TwistAxis = [&](__m128 q) {
    const __m128 f = NormalizeQuaternion(QuaternionMultiply(q, post));
    const float x = LaneOf(f, 0), y = LaneOf(f, 1), z = LaneOf(f, 2), w = LaneOf(f, 3);
    // The first column of the rotation matrix, that is, the x axis turned by f.
    return _mm_mul_ps(Lanes(x * x + w * w - 0.5f, x * y + z * w, x * z - y * w, 0.0f), Splat(2.0f));
  };
  // The arc goes from the second argument to the first, so q0 must come first, and s multiplies q1
  // from the left to act after it.
  const __m128 s = NormalizeQuaternion(ShortestArcRotation(TwistAxis(Load(q0)), TwistAxis(Load(q1))));
  return Store(NormalizeQuaternion(QuaternionMultiply(s, Load(q1))));
}

}  // namespace orrery
