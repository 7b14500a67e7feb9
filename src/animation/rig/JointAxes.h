// Joint axes and muscle values: a joint's rotation expressed as three
// normalised angles about the joint's own axes (0 at the reference
// orientation, +-1 at the joint's limits), the conversions between a
// rotation and its muscle values for the four kinds of decomposition, and
// the four-lane rotation kernels the human solvers share.
//
// Every kernel works on SSE2 registers; scalar calls are made only where
// SSE2 has no form (atan, atan2, asin, sin, cos, pow).
#pragma once

#include <cstdint>

#include "animation/rig/JointMath.h"

namespace orrery {

// Decompositions of a joint's local rotation into three angles.
enum JointAxesKind : int32_t {
  kAxesTwistSwing = 1,  // twist about x, then swing
  kAxesSwingTwist = 2,  // swing, then twist about x
  kAxesEuler = 3,       // x, then y, then z
  // Any other value: the three half-angle tangents of the rotation.
};

struct alignas(16) JointAxes {
  SimdFloat4 preRotation = SimdFloat4(0, 0, 0, 1);
  SimdFloat4 postRotation = SimdFloat4(0, 0, 0, 1);
  SimdFloat4 sign = SimdFloat4(1, 1, 1, 1);  // only each lane's sign counts
  SimdFloat4 limitMin;                        // radians
  SimdFloat4 limitMax;
  float length = 0.0f;
  int32_t kind = kAxesTwistSwing;
};

namespace joint_axes {

using namespace joint_math;

// The K, clamp and lane constants of the conversions.
inline constexpr float kHalfAngleRounding = 1.0f;
inline constexpr float kGimbalThreshold = 0.4999995f;

inline __m128 SignOnes(const JointAxes& axes) {
  return _mm_or_ps(Splat(1.0f), _mm_and_ps(Load(axes.sign), _mm_set1_ps(-0.0f)));
}

// normalise(conjugate(pre) x rotation x post)
inline __m128 AxesLocalRotation(const JointAxes& axes, __m128 q) {
  return NormalizeQuaternion(QuaternionMultiply(QuaternionMultiply(Conjugate(Load(axes.preRotation)), q),
                                                Load(axes.postRotation)));
}
// normalise(pre x r x conjugate(post))
inline __m128 AxesApplyRotation(const JointAxes& axes, __m128 r) {
  return NormalizeQuaternion(QuaternionMultiply(QuaternionMultiply(Load(axes.preRotation), r),
                                                Conjugate(Load(axes.postRotation))));
}
inline __m128 MuscleFrameRotation(const JointAxes& axes, __m128 q) {
  return NormalizeQuaternion(QuaternionMultiply(q, Load(axes.postRotation)));
}
inline __m128 MuscleFrameRotationInverse(const JointAxes& axes, __m128 q) {
  return NormalizeQuaternion(QuaternionMultiply(q, Conjugate(Load(axes.postRotation))));
}

// Per lane: a negative angle over |min|, a positive one over max (a limit
// of the other sign passes the angle through, a limit of 0 gives 0).
__m128 AngleToMuscle(__m128 angles, const JointAxes& axes);
// The inverse: a negative muscle times |min|, a positive one times max.
__m128 MuscleToAngle(__m128 muscles, const JointAxes& axes);
// tan(a / 2) per lane, the half angle rounded through K, clamped, and
// taken by the tangent approximation.
__m128 HalfAngleTangent(__m128 angles);
// The tangents of the twist (x) and the swing (y, z) of q.
__m128 TwistSwingTangents(__m128 q);
__m128 SwingTwistTangents(__m128 q);
__m128 QuaternionFromTwistSwing(__m128 t);
__m128 QuaternionFromSwingTwist(__m128 t);
__m128 QuaternionFromTangents(__m128 t);
// qz x qy x qx of the angles e (x applied first).
__m128 EulerToQuaternion(__m128 e);
// The angles EulerToQuaternion takes back; at the poles (|x z - y w| at
// the gimbal threshold or beyond) the y angle is -+pi/2 and z is 0.
__m128 RotationToEulerLanes(__m128 q);
void SinCosLanes(__m128 v, __m128& sine, __m128& cosine);
// (b x a, |a| |b| + a . b), not normalised: turns b onto a.
__m128 ShortestArcRotation(__m128 a, __m128 b);
// T.t + rotate(T.q, T.s p).
__m128 TransformPoint(const JointTransform& t, __m128 p);
// The rotation whose matrix has the three vectors as its columns.
__m128 QuaternionFromAxes(__m128 x, __m128 y, __m128 z);

}  // namespace joint_axes

// The three muscle values (lanes x, y, z) of a rotation through the axes.
SimdFloat4 MusclesFromRotation(const SimdFloat4& rotation, const JointAxes& axes);
// The rotation of three muscle values through the axes.
SimdFloat4 RotationFromMuscles(const SimdFloat4& muscles, const JointAxes& axes);
// q1 turned so that the joint's twist axis points where q0 puts it: the
// twist of q1 on q0's axis direction.
SimdFloat4 KeepSwing(const JointAxes& axes, const SimdFloat4& q0, const SimdFloat4& q1);

}  // namespace orrery
