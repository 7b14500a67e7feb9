// Four-lane transform arithmetic of the character-rig runtime: quaternion
// products, normalisation, composition, inversion, interpolation, scaling,
// averaging, mirroring and the angle conversions of the limb speed limit.
//
// Every operation works on SSE2 registers (the x86-64 baseline), one
// four-float vector per instruction. Results are the same on every CPU:
// the reciprocal square root is not the hardware estimate (whose bits
// differ between processor makers) but a bit-level estimate computed with
// integer and float arithmetic that every CPU rounds alike, refined by one
// Newton-Raphson step. Nothing here relies on fast-math rewrites, and the
// x86-64 baseline has no fused multiply-add for the compiler to contract
// into.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "core/math/SimdTransform.h"

namespace orrery {

// The joint transform of rig data: translation, unit rotation (x, y, z, w)
// and scale, each four floats, 16-byte aligned; the default is zero
// translation, the identity rotation and unit scale.
using JointTransform = SimdTransform;

namespace joint_math {

inline __m128 Load(const SimdFloat4& a) { return _mm_load_ps(reinterpret_cast<const float*>(&a)); }
inline SimdFloat4 Store(__m128 m) {
  SimdFloat4 out;
  _mm_store_ps(reinterpret_cast<float*>(&out), m);
  return out;
}
inline __m128 Splat(float s) { return _mm_set1_ps(s); }
// Lane-by-lane sign flips: bit patterns of -0.0 in the lanes to negate.
inline __m128 SignMask(bool x, bool y, bool z, bool w) {
  return _mm_setr_ps(x ? -0.0f : 0.0f, y ? -0.0f : 0.0f, z ? -0.0f : 0.0f, w ? -0.0f : 0.0f);
}
inline __m128 Abs(__m128 a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
// mask ? a : b, lane by lane.
inline __m128 Select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

#define ORRERY_RIG_SHUFFLE(v, x, y, z, w) _mm_shuffle_ps((v), (v), _MM_SHUFFLE((w), (z), (y), (x)))

// The four-lane dot product in every lane, summed as (p0 + p1) + (p2 + p3).
inline __m128 Dot4(__m128 a, __m128 b) {
  const __m128 p = _mm_mul_ps(a, b);
  const __m128 pairs = _mm_add_ps(p, ORRERY_RIG_SHUFFLE(p, 1, 0, 3, 2));
  return _mm_add_ps(pairs, ORRERY_RIG_SHUFFLE(pairs, 2, 3, 0, 1));
}
// The cross product of the first three lanes; the fourth lane is 0 when
// the inputs' fourth lanes are finite.
inline __m128 Cross3(__m128 a, __m128 b) {
  const __m128 aYzx = ORRERY_RIG_SHUFFLE(a, 1, 2, 0, 3);
  const __m128 bYzx = ORRERY_RIG_SHUFFLE(b, 1, 2, 0, 3);
  const __m128 c = _mm_sub_ps(_mm_mul_ps(a, bYzx), _mm_mul_ps(aYzx, b));
  return ORRERY_RIG_SHUFFLE(c, 1, 2, 0, 3);
}

// The reciprocal square root estimate: a magic-constant first guess on the
// float's bits with one tuned correction step, relative error below
// 6.6e-4 for every positive normal input (about the hardware estimate's
// 12 bits). 0 gives a large finite value, so a zero vector normalises to
// zero instead of to not-a-number.
inline __m128 ReciprocalSqrtEstimate(__m128 n) {
  const __m128i bits = _mm_castps_si128(n);
  const __m128 y = _mm_castsi128_ps(_mm_sub_epi32(_mm_set1_epi32(0x5F1FFFF9), _mm_srli_epi32(bits, 1)));
  return _mm_mul_ps(_mm_mul_ps(y, Splat(0.703952253f)), _mm_sub_ps(Splat(2.38924456f), _mm_mul_ps(_mm_mul_ps(n, y), y)));
}
// The estimate refined by one Newton-Raphson step: y (3 - n y y) / 2.
inline __m128 ReciprocalSqrt(__m128 n) {
  const __m128 y = ReciprocalSqrtEstimate(n);
  return _mm_mul_ps(_mm_mul_ps(y, _mm_sub_ps(Splat(3.0f), _mm_mul_ps(_mm_mul_ps(n, y), y))), Splat(0.5f));
}
// The reciprocal of every lane without a division: the square of the
// refined reciprocal square root of |x| with x's sign, refined by one
// Newton step (r' = 2r - r r x). A zero lane gives 0, not infinity.
inline __m128 Reciprocal(__m128 x) {
  const __m128 magnitude = Abs(x);
  const __m128 root = ReciprocalSqrt(magnitude);
  const __m128 sign = _mm_and_ps(x, _mm_set1_ps(-0.0f));
  const __m128 r = _mm_or_ps(_mm_mul_ps(root, root), sign);
  const __m128 refined = _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(_mm_mul_ps(r, r), x));
  return _mm_andnot_ps(_mm_cmpeq_ps(x, _mm_setzero_ps()), refined);
}

// Hamilton product p x q of quaternions (x, y, z, w).
inline __m128 QuaternionMultiply(__m128 p, __m128 q) {
  const __m128 px = ORRERY_RIG_SHUFFLE(p, 0, 0, 0, 0);
  const __m128 py = ORRERY_RIG_SHUFFLE(p, 1, 1, 1, 1);
  const __m128 pz = ORRERY_RIG_SHUFFLE(p, 2, 2, 2, 2);
  const __m128 pw = ORRERY_RIG_SHUFFLE(p, 3, 3, 3, 3);
  // x: pw qx + px qw + py qz - pz qy; y: pw qy - px qz + py qw + pz qx;
  // z: pw qz + px qy - py qx + pz qw; w: pw qw - px qx - py qy - pz qz.
  const __m128 a = _mm_xor_ps(ORRERY_RIG_SHUFFLE(q, 3, 2, 1, 0), SignMask(false, true, false, true));
  const __m128 b = _mm_xor_ps(ORRERY_RIG_SHUFFLE(q, 2, 3, 0, 1), SignMask(false, false, true, true));
  const __m128 c = _mm_xor_ps(ORRERY_RIG_SHUFFLE(q, 1, 0, 3, 2), SignMask(true, false, false, true));
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(pw, q), _mm_mul_ps(px, a)), _mm_add_ps(_mm_mul_ps(py, b), _mm_mul_ps(pz, c)));
}
inline __m128 Conjugate(__m128 q) { return _mm_xor_ps(q, SignMask(true, true, true, false)); }
// q times the refined reciprocal square root of q . q; no test for zero
// (a zero quaternion stays zero).
inline __m128 NormalizeQuaternion(__m128 q) { return _mm_mul_ps(q, ReciprocalSqrt(Dot4(q, q))); }
// The normalised quaternion, or the identity when its squared length is
// below 1e-12.
inline __m128 NormalizeQuaternionSafe(__m128 q) {
  const __m128 n = Dot4(q, q);
  const __m128 tiny = _mm_cmplt_ps(n, Splat(1e-12f));
  return Select(tiny, _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f), _mm_mul_ps(q, ReciprocalSqrt(n)));
}
// A weighted quaternion sum plus `rest` of the identity rotation, taken on
// the sum's side: (0, 0, 0, 1) and (0, 0, 0, -1) are both the identity, and
// adding the one opposite the sum turns the blend the wrong way round.
inline __m128 AddIdentityRest(__m128 sum, float rest) {
  const __m128 w = ORRERY_RIG_SHUFFLE(sum, 3, 3, 3, 3);
  const __m128 sign = _mm_and_ps(_mm_cmplt_ps(w, _mm_setzero_ps()), _mm_set1_ps(-0.0f));
  return _mm_add_ps(sum, _mm_xor_ps(_mm_setr_ps(0.0f, 0.0f, 0.0f, rest), sign));
}
// v rotated by the unit quaternion q: v + w t + q x t with t = 2 (q x v);
// the fourth lane keeps v's.
inline __m128 RotateVectorSimd(__m128 v, __m128 q) {
  const __m128 t = Cross3(q, v);
  const __m128 t2 = _mm_add_ps(t, t);
  const __m128 w = ORRERY_RIG_SHUFFLE(q, 3, 3, 3, 3);
  return _mm_add_ps(_mm_add_ps(v, _mm_mul_ps(w, t2)), Cross3(q, t2));
}
// a + (b' - a) t normalised, b' = b or -b so that a . b' >= 0.
inline __m128 NlerpQuaternion(__m128 a, __m128 b, __m128 t) {
  const __m128 flip = _mm_and_ps(_mm_cmplt_ps(Dot4(a, b), _mm_setzero_ps()), _mm_set1_ps(-0.0f));
  const __m128 bAligned = _mm_xor_ps(b, flip);
  return NormalizeQuaternion(_mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(bAligned, a), t)));
}
// Lane-by-lane power with a common exponent (scalar pow per lane). Scales
// are mostly 1 or the same on every axis: a lane of 1 stays 1 and a lane
// with the bits of the one before reuses its power, both exactly what pow
// gives.
inline __m128 PowLanes(__m128 v, float e) {
  if (e == 1.0f) return v;
  alignas(16) float in[4];
  alignas(16) float out[4];
  alignas(16) uint32_t bits[4];
  _mm_store_ps(in, v);
  _mm_store_si128(reinterpret_cast<__m128i*>(bits), _mm_castps_si128(v));
  for (int i = 0; i < 4; ++i) {
    const float x = in[i];
    if (x == 1.0f) {
      out[i] = 1.0f;
    } else if (i > 0 && bits[i] == bits[i - 1]) {
      out[i] = out[i - 1];
    } else {
      out[i] = std::pow(x, e);
    }
  }
  return _mm_load_ps(out);
}
// The rotation part of ScaleTransform: normalise(q.x w, q.y w, q.z w, q.w).
inline __m128 ScaleRotation(__m128 q, float w) {
  return NormalizeQuaternion(_mm_mul_ps(q, _mm_setr_ps(w, w, w, 1.0f)));
}

}  // namespace joint_math

// parent composed with child: the child placed under the parent.
// t = parent.t + rotate(parent.q, parent.s child.t); q = normalise(parent.q
// child.q); s = parent.s child.s.
inline JointTransform ComposeTransform(const JointTransform& parent, const JointTransform& child) {
  using namespace joint_math;
  const __m128 pq = Load(parent.rotation);
  const __m128 ps = Load(parent.scale);
  JointTransform out;
  out.translation =
      Store(_mm_add_ps(Load(parent.translation), RotateVectorSimd(_mm_mul_ps(ps, Load(child.translation)), pq)));
  out.rotation = Store(NormalizeQuaternion(QuaternionMultiply(pq, Load(child.rotation))));
  out.scale = Store(_mm_mul_ps(ps, Load(child.scale)));
  return out;
}
// a expressed in b's frame (b^-1 composed with a). A zero scale lane of b
// gives zero in that lane of the scale and translation instead of a
// division by zero.
inline JointTransform RelativeTransform(const JointTransform& a, const JointTransform& b) {
  using namespace joint_math;
  const __m128 bs = Load(b.scale);
  const __m128 zero = _mm_cmpeq_ps(bs, _mm_setzero_ps());
  const __m128 divisor = Select(zero, Splat(1.0f), bs);
  const __m128 inverse = Conjugate(Load(b.rotation));
  JointTransform out;
  out.translation = Store(_mm_andnot_ps(
      zero, _mm_div_ps(RotateVectorSimd(_mm_sub_ps(Load(a.translation), Load(b.translation)), inverse), divisor)));
  out.rotation = Store(NormalizeQuaternion(QuaternionMultiply(inverse, Load(a.rotation))));
  out.scale = Store(_mm_andnot_ps(zero, _mm_div_ps(Load(a.scale), divisor)));
  return out;
}
// b composed with a^-1. A zero scale lane of a inverts to 0.
inline JointTransform InverseComposeTransform(const JointTransform& a, const JointTransform& b) {
  using namespace joint_math;
  const __m128 r = Reciprocal(Load(a.scale));
  const __m128 aInverse = Conjugate(Load(a.rotation));
  const __m128 bq = Load(b.rotation);
  const __m128 bsr = _mm_mul_ps(Load(b.scale), r);
  const __m128 negated = _mm_xor_ps(Load(a.translation), _mm_set1_ps(-0.0f));
  JointTransform out;
  out.translation =
      Store(_mm_add_ps(Load(b.translation), RotateVectorSimd(_mm_mul_ps(bsr, RotateVectorSimd(negated, aInverse)), bq)));
  out.rotation = Store(NormalizeQuaternion(QuaternionMultiply(bq, aInverse)));
  out.scale = Store(bsr);
  return out;
}
// t = a.t + (b.t - a.t) t; q = NlerpQuaternion(a.q, b.q, t);
// s = a.s^(1 - t) b.s^t.
inline JointTransform InterpolateTransform(const JointTransform& a, const JointTransform& b, float t) {
  using namespace joint_math;
  const __m128 tt = Splat(t);
  const __m128 at = Load(a.translation);
  JointTransform out;
  out.translation = Store(_mm_add_ps(at, _mm_mul_ps(_mm_sub_ps(Load(b.translation), at), tt)));
  out.rotation = Store(NlerpQuaternion(Load(a.rotation), Load(b.rotation), tt));
  out.scale = Store(_mm_mul_ps(PowLanes(Load(a.scale), 1.0f - t), PowLanes(Load(b.scale), t)));
  return out;
}
// a taken t of the way from the default transform: a.t t,
// ScaleRotation(a.q, t), a.s^t.
inline JointTransform ScaleTransform(const JointTransform& a, float t) {
  using namespace joint_math;
  JointTransform out;
  out.translation = Store(_mm_mul_ps(Load(a.translation), Splat(t)));
  out.rotation = Store(ScaleRotation(Load(a.rotation), t));
  out.scale = Store(PowLanes(Load(a.scale), t));
  return out;
}
// The weighted average of n transforms; a weight sum below 1 fills the
// rest with the identity rotation. n = 0 gives the default transform.
JointTransform AverageTransforms(const JointTransform* transforms, const float* weights, uint32_t n);
// Reflected across the y-z plane: translation x and rotation y, z negated.
JointTransform MirrorTransform(const JointTransform& a);
// Per-axis angles 2 atan(q.xyz / q.w) (fourth lane 0); a w of exactly 0
// gives +-pi on the rotated axes.
SimdFloat4 RotationToAngles(const SimdFloat4& q);
// The inverse of RotationToAngles for angles in (-pi, pi): the half
// angles' tangents by a rational approximation, normalised with w = 1.
SimdFloat4 AnglesToRotation(const SimdFloat4& angles);
// tan(x) for |x| <= kHalfAngleLimit, lane by lane: a rational
// approximation (x + c1 x^3) / (1 + x^2 (c2 + c3 x^2)) within 1.4e-5
// relative error.
__m128 TangentApproximation(__m128 x);
inline constexpr float kHalfAngleLimit = 1.55f;

// The four-lane products as SimdFloat4 for callers that keep vectors in
// records.
inline SimdFloat4 QuaternionMultiply(const SimdFloat4& p, const SimdFloat4& q) {
  return joint_math::Store(joint_math::QuaternionMultiply(joint_math::Load(p), joint_math::Load(q)));
}
inline SimdFloat4 NormalizeQuaternion(const SimdFloat4& q) {
  return joint_math::Store(joint_math::NormalizeQuaternion(joint_math::Load(q)));
}
inline SimdFloat4 NormalizeQuaternionSafe(const SimdFloat4& q) {
  return joint_math::Store(joint_math::NormalizeQuaternionSafe(joint_math::Load(q)));
}
inline SimdFloat4 NlerpQuaternion(const SimdFloat4& a, const SimdFloat4& b, float t) {
  return joint_math::Store(joint_math::NlerpQuaternion(joint_math::Load(a), joint_math::Load(b), joint_math::Splat(t)));
}
inline SimdFloat4 RotateVectorSimd(const SimdFloat4& v, const SimdFloat4& q) {
  return joint_math::Store(joint_math::RotateVectorSimd(joint_math::Load(v), joint_math::Load(q)));
}

}  // namespace orrery
