#include "animation/rig/JointMath.h"

#include <algorithm>

namespace orrery {

using namespace joint_math;

namespace {
// (x + c1 x^3) / (1 + x^2 (c2 + c3 x^2)) fitted to tan over [0, 1.55] for
// the least largest relative error (1.4e-5; the plain Pade coefficients
// -2/21, -3/7, 1/105 reach 1.8e-2 near the end of the range).
constexpr float kTangentC1 = -0.0975505653f;
constexpr float kTangentC2 = -0.430945538f;
constexpr float kTangentC3 = 0.0104002393f;
}  // namespace

JointTransform AverageTransforms(const JointTransform* transforms, const float* weights, uint32_t n) {
  __m128 t = _mm_setzero_ps();
  __m128 q = _mm_setzero_ps();
  __m128 s = Splat(1.0f);
  float sum = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const __m128 w = Splat(weights[i]);
    const __m128 qi = Load(transforms[i].rotation);
    t = _mm_add_ps(t, _mm_mul_ps(w, Load(transforms[i].translation)));
    sum += weights[i];
    const __m128 flip = _mm_and_ps(_mm_cmplt_ps(Dot4(q, qi), _mm_setzero_ps()), _mm_set1_ps(-0.0f));
    q = _mm_add_ps(q, _mm_xor_ps(_mm_mul_ps(w, qi), flip));
    s = _mm_mul_ps(s, PowLanes(Load(transforms[i].scale), weights[i]));
  }
  const float rest = std::clamp(1.0f - sum, 0.0f, 1.0f);
  q = AddIdentityRest(q, rest);
  JointTransform out;
  out.translation = Store(t);
  out.rotation = Store(NormalizeQuaternion(q));
  out.scale = Store(s);
  return out;
}

JointTransform MirrorTransform(const JointTransform& a) {
  JointTransform out = a;
  out.translation = Store(_mm_xor_ps(Load(a.translation), SignMask(true, false, false, false)));
  out.rotation = Store(_mm_xor_ps(Load(a.rotation), SignMask(false, true, true, false)));
  return out;
}

SimdFloat4 RotationToAngles(const SimdFloat4& q) {
  const __m128 v = Load(q);
  const __m128 w = ORRERY_RIG_SHUFFLE(v, 3, 3, 3, 3);
  // A w of exactly 0 (a half turn) divides by a tiny value of w's sign
  // instead, so the angle comes out as +-pi rather than not-a-number.
  const __m128 tiny = _mm_or_ps(Splat(1e-30f), _mm_and_ps(w, _mm_set1_ps(-0.0f)));
  const __m128 divisor = Select(_mm_cmpeq_ps(w, _mm_setzero_ps()), tiny, w);
  const __m128 tangents = _mm_mul_ps(_mm_div_ps(v, divisor), _mm_setr_ps(1.0f, 1.0f, 1.0f, 0.0f));
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, tangents);
  return SimdFloat4(2.0f * std::atan(lanes[0]), 2.0f * std::atan(lanes[1]), 2.0f * std::atan(lanes[2]),
                    2.0f * std::atan(lanes[3]));
}

__m128 TangentApproximation(__m128 x) {
  const __m128 x2 = _mm_mul_ps(x, x);
  const __m128 numerator = _mm_add_ps(x, _mm_mul_ps(Splat(kTangentC1), _mm_mul_ps(x2, x)));
  const __m128 denominator =
      _mm_add_ps(Splat(1.0f), _mm_mul_ps(x2, _mm_add_ps(Splat(kTangentC2), _mm_mul_ps(Splat(kTangentC3), x2))));
  return _mm_div_ps(numerator, denominator);
}

SimdFloat4 AnglesToRotation(const SimdFloat4& angles) {
  const __m128 half = _mm_mul_ps(Load(angles), Splat(0.5f));
  const __m128 clamped = _mm_max_ps(_mm_min_ps(half, Splat(kHalfAngleLimit)), Splat(-kHalfAngleLimit));
  const __m128 tangents = TangentApproximation(clamped);
  const __m128 q = Select(_mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)), tangents, Splat(1.0f));
  return Store(NormalizeQuaternion(q));
}

}  // namespace orrery
