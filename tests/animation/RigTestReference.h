// Double-precision references of the rig's transform arithmetic, random
// inputs from a seeded generator, and comparisons with tolerances.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "animation/rig/JointMath.h"

namespace orrery::rig_reference {

// Recomputes the rig's transform arithmetic in double precision so that a test can compare float
// results with it. Inputs widen through ToQ and ToV, pass through plain quaternion and vector
// formulas, and narrow to float again in FromQ, FromV and Make. The joint references are built on
// Mul, Conj, Norm and Rot, which take rotations as x, y, z, w with w last. The random inputs
// advance the caller's generator, so the order of calls decides the values. The identity-fill
// cases at the end pair a stored turn with a weight, and ExpectIdentityFill judges a blend against
// both slerp and normalised lerp.
struct Q {
  double x, y, z, w;
};
// Has no fourth lane: ToV drops it, so FromV has to be told what to put back.
struct V {
  double x, y, z;
};

// The store needs the 16-byte alignment of the array; i must be 0 to 3, with 0 the lowest lane.
inline float Lane(__m128 m, int i) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, m);
  return lanes[i];
}

inline Q ToQ(const SimdFloat4& a) { return {a[0], a[1], a[2], a[3]}; }
inline V ToV(const SimdFloat4& a) { return {a[0], a[1], a[2]}; }
inline SimdFloat4 FromQ(const Q& q) {
  return SimdFloat4(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z), static_cast<float>(q.w));
}
inline SimdFloat4 FromV(const V& v, float w = 0.0f) {
  return SimdFloat4(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), w);
}

// The order of the factors matters: under Rot, Mul(a, b) turns by b first and then by a. With a =
// (1,0,0,0) and b = (0,1,0,0) the z term a.x * b.y gives (0,0,1,0); swapped, it gives -1.
inline Q Mul(const Q& a, const Q& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// Equals the inverse for unit length only, which the callers rely on.
inline Q Conj(const Q& q) { return {-q.x, -q.y, -q.z, q.w}; }
// The length must not be zero, or the division yields NaN.
inline Q Norm(const Q& q) {
  const double l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / l, q.y / l, q.z / l, q.w / l};
}
// Computes q v q*. A quarter turn about z, (0, 0, 0.7071, 0.7071), takes (1,0,0) to (0,1,0). A q
// that is not unit length would also scale the result by its squared length.
inline V Rot(const Q& q, const V& v) {
  const Q r = Mul(Mul(q, Q{v.x, v.y, v.z, 0.0}), Conj(q));
  return {r.x, r.y, r.z};
}

inline SimdFloat4 ReferenceMultiply(const SimdFloat4& a, const SimdFloat4& b) { return FromQ(Mul(ToQ(a), ToQ(b))); }
inline SimdFloat4 ReferenceRotate(const SimdFloat4& q, const SimdFloat4& v) { return FromV(Rot(ToQ(q), ToV(v))); }
inline SimdFloat4 ReferenceNormalize(const SimdFloat4& q) { return FromQ(Norm(ToQ(q))); }

// Sets the fourth lane to 0 for the translation and 1 for the scale.
inline JointTransform Make(const V& t, const Q& q, const V& s) {
  JointTransform out;
  out.translation = FromV(t);
  out.rotation = FromQ(q);
  out.scale = FromV(s, 1.0f);
  return out;
}

// The child's translation is scaled by the parent, then rotated, then moved. A parent at (1,0,0)
// with scale 2 and a quarter turn about z puts a child at (1,0,0) through (2,0,0) and (0,2,0) to
// (1,2,0). Scales multiply axis by axis, without being turned.
inline JointTransform ReferenceCompose(const JointTransform& p, const JointTransform& c) {
  const V ps = ToV(p.scale), ct = ToV(c.translation), pt = ToV(p.translation);
  const V r = Rot(ToQ(p.rotation), V{ps.x * ct.x, ps.y * ct.y, ps.z * ct.z});
  const V cs = ToV(c.scale);
  return Make({pt.x + r.x, pt.y + r.y, pt.z + r.z}, Norm(Mul(ToQ(p.rotation), ToQ(c.rotation))),
              {ps.x * cs.x, ps.y * cs.y, ps.z * cs.z});
}
// Undoes ReferenceCompose: composing b with the result gives a again, up to rounding. No axis of
// b's scale may be zero.
inline JointTransform ReferenceRelative(const JointTransform& a, const JointTransform& b) {
  const V at = ToV(a.translation), bt = ToV(b.translation), as = ToV(a.scale), bs = ToV(b.scale);
  const Q inv = Conj(ToQ(b.rotation));
  const V r = Rot(inv, V{at.x - bt.x, at.y - bt.y, at.z - bt.z});
  return Make({r.x / bs.x, r.y / bs.y, r.z / bs.z}, Norm(Mul(inv, ToQ(a.rotation))),
              {as.x / bs.x, as.y / bs.y, as.z / bs.z});
}
// The inverse of a transform with a uniform-per-axis scale as the rig
// treats it: scale 1/s, rotation q*, translation rotate(q*, -t) / s.
inline JointTransform ReferenceInverse(const JointTransform& a) {
  // Composing a with this as its child gives the identity. The conjugate is not normalised again,
  // so a's rotation must be of unit length.
  const V t = ToV(a.translation), s = ToV(a.scale);
  const Q inv = Conj(ToQ(a.rotation));
  const V r = Rot(inv, V{-t.x, -t.y, -t.z});
  return Make({r.x / s.x, r.y / s.y, r.z / s.z}, inv, {1.0 / s.x, 1.0 / s.y, 1.0 / s.z});
}
inline Q Nlerp(const Q& a, Q b, double t) {
  // Takes the shorter way round. From (0,0,0,1) to (0,0,0,-1) the dot is -1, so b is negated and
  // halfway stays the identity; without this the halfway sum would be zero and could not be
  // normalised.
  if (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0) b = {-b.x, -b.y, -b.z, -b.w};
  return Norm({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t});
}
// Scales blend geometrically: from 1 to 4 at t = 0.5 gives 2, not 2.5. They must be positive for
// the fractional powers to be defined.
inline JointTransform ReferenceInterpolate(const JointTransform& a, const JointTransform& b, double t) {
  const V at = ToV(a.translation), bt = ToV(b.translation), as = ToV(a.scale), bs = ToV(b.scale);
  return Make({at.x + (bt.x - at.x) * t, at.y + (bt.y - at.y) * t, at.z + (bt.z - at.z) * t},
              Nlerp(ToQ(a.rotation), ToQ(b.rotation), t),
              {std::pow(as.x, 1 - t) * std::pow(bs.x, t), std::pow(as.y, 1 - t) * std::pow(bs.y, t),
               std::pow(as.z, 1 - t) * std::pow(bs.z, t)});
}
inline JointTransform ReferenceScale(const JointTransform& a, double t) {
  const V at = ToV(a.translation), as = ToV(a.scale);
  const Q q = ToQ(a.rotation);
  // Only x, y and z are scaled, which multiplies the tangent of the half angle by t. Half of a 90
  // degree turn therefore comes out as about 53.1 degrees, not 45.
  return Make({at.x * t, at.y * t, at.z * t}, Norm({q.x * t, q.y * t, q.z * t, q.w}),
              {std::pow(as.x, t), std::pow(as.y, t), std::pow(as.z, t)});
}
// Translations add up by weight and are not divided by the sum, so weight below 1 leaves them
// nearer zero. With n = 0 the result is the identity.
inline JointTransform ReferenceAverage(const JointTransform* ts, const float* ws, int n) {
  V t{0, 0, 0};
  Q q{0, 0, 0, 0};
  V s{1, 1, 1};
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double w = ws[i];
    const V ti = ToV(ts[i].translation), si = ToV(ts[i].scale);
    const Q qi = ToQ(ts[i].rotation);
    t = {t.x + w * ti.x, t.y + w * ti.y, t.z + w * ti.z};
    sum += w;
    // Each rotation is turned to the side of the running sum, so the order of the inputs can
    // matter. The first meets a zero sum and keeps its sign.
    const double sign = (q.x * qi.x + q.y * qi.y + q.z * qi.z + q.w * qi.w) < 0 ? -1.0 : 1.0;
    q = {q.x + sign * w * qi.x, q.y + sign * w * qi.y, q.z + sign * w * qi.z, q.w + sign * w * qi.w};
    s = {s.x * std::pow(si.x, w), s.y * std::pow(si.y, w), s.z * std::pow(si.z, w)};
  }
  // The missing weight is the identity on the sum's side of the sphere.
  const double rest = std::fmin(1.0, std::fmax(0.0, 1.0 - sum));
  // For -90 degrees about Y stored with negative w at weight 0.25, w goes from -0.177 to -0.927, a
  // turn of about 21.6 degrees the right way. Adding +0.75 instead would give w = 0.573 and turn
  // the opposite way.
  q.w += q.w < 0 ? -rest : rest;
  return Make(t, Norm(q), s);
}

// Four normal draws, normalised, spread evenly over all rotations.
inline SimdFloat4 RandomRotation(std::mt19937& random) {
  std::normal_distribution<double> g(0.0, 1.0);
  return FromQ(Norm({g(random), g(random), g(random), g(random)}));
}
inline SimdFloat4 RandomVector(std::mt19937& random, float range) {
  std::uniform_real_distribution<float> u(-range, range);
  return SimdFloat4(u(random), u(random), u(random), 0.0f);
}
inline JointTransform RandomTransform(std::mt19937& random) {
  // Scales stay well away from zero, so the references that divide by them or take powers of them
  // remain finite.
  std::uniform_real_distribution<float> s(0.5f, 2.0f);
  JointTransform out;
  out.translation = RandomVector(random, 5.0f);
  out.rotation = RandomRotation(random);
  out.scale = SimdFloat4(s(random), s(random), s(random), 1.0f);
  return out;
}

inline void ExpectNear4(const SimdFloat4& a, const SimdFloat4& b, double tolerance) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "lane " << i;
}
inline void ExpectNear3(const SimdFloat4& a, const SimdFloat4& b, double tolerance) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "lane " << i;
}
// Rotations compared up to sign (q and -q are one rotation).
inline void ExpectRotationNear(const SimdFloat4& a, const SimdFloat4& b, double tolerance) {
  // Flips b as a whole to a's side, so the lanes can then be compared directly.
  const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  const float sign = dot < 0 ? -1.0f : 1.0f;
  ExpectNear4(a, SimdFloat4(sign * b[0], sign * b[1], sign * b[2], sign * b[3]), tolerance);
}
inline void ExpectTransformNear(const JointTransform& a, const JointTransform& b, double tolerance) {
  // The translation tolerance grows with b's largest component but never falls below the plain
  // one: 1e-5 at (0, 8, 0) allows 8e-5. Pass the reference as b.
  const double scaleOfTranslation = std::max({1.0, double{std::fabs(b.translation[0])}, double{std::fabs(b.translation[1])},
                                              double{std::fabs(b.translation[2])}});
  ExpectNear3(a.translation, b.translation, tolerance * scaleOfTranslation);
  ExpectRotationNear(a.rotation, b.rotation, tolerance);
  ExpectNear3(a.scale, b.scale, tolerance * 4);
}

// A blend whose weights sum below 1 takes the rest from the identity: a
// part of one turn, whichever sign the turn's quaternion is stored with,
// lands near the same part of the turn by slerp from the identity (exactly
// on the normalised lerp towards the turn's side).
struct IdentityFillCase {
  const char* name;
  double degrees;  // about the axis
  V axis;          // unit length
  bool negativeW;  // stored as -q
  float weight;
};
inline void PrintTo(const IdentityFillCase& c, std::ostream* os) { *os << c.name; }
// The same turn appears with both signs of w because the result must not depend on the sign. The
// slanted axis has unit length: 1/9 + 4/9 + 4/9 = 1.
inline const IdentityFillCase kIdentityFillCases[] = {
    {"QuarterOfMinus90AboutYStoredWithPositiveW", -90.0, {0, 1, 0}, false, 0.25f},
    {"QuarterOfMinus90AboutYStoredWithNegativeW", -90.0, {0, 1, 0}, true, 0.25f},
    {"HalfOfMinus90AboutYStoredWithPositiveW", -90.0, {0, 1, 0}, false, 0.5f},
    {"HalfOfMinus90AboutYStoredWithNegativeW", -90.0, {0, 1, 0}, true, 0.5f},
    {"ThreeQuartersOfMinus90AboutYStoredWithNegativeW", -90.0, {0, 1, 0}, true, 0.75f},
    {"QuarterOf60AboutASlantedAxisStoredWithPositiveW", 60.0, {1.0 / 3, 2.0 / 3, 2.0 / 3}, false, 0.25f},
    {"QuarterOf60AboutASlantedAxisStoredWithNegativeW", 60.0, {1.0 / 3, 2.0 / 3, 2.0 / 3}, true, 0.25f},
};
inline std::string IdentityFillCaseName(const ::testing::TestParamInfo<IdentityFillCase>& info) {
  return info.param.name;
}
inline Q TurnAbout(const V& axis, double degrees) {
  // Degrees times pi over 360 is the half angle in radians; -90 about Y gives (0, -0.7071, 0,
  // 0.7071).
  const double half = degrees * 3.14159265358979323846 / 360.0;
  const double s = std::sin(half);
  return {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}
// The case's turn as stored.
inline SimdFloat4 StoredTurn(const IdentityFillCase& c) {
  const Q q = TurnAbout(c.axis, c.degrees);
  const double sign = c.negativeW ? -1.0 : 1.0;
  return FromQ({sign * q.x, sign * q.y, sign * q.z, sign * q.w});
}
// The angle in degrees between two rotations (either sign of each).
inline double DegreesBetween(const SimdFloat4& a, const SimdFloat4& b) {
  const Q qa = Norm(ToQ(a)), qb = Norm(ToQ(b));
  const double dot = std::fabs(qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w);
  // Rounding can push the dot just above 1, where acos would return NaN.
  return 2.0 * std::acos(std::fmin(1.0, dot)) * 180.0 / 3.14159265358979323846;
}
// Checks a blended rotation against the case: within a degree of the slerp
// from the identity, and on the normalised lerp from the identity.
inline void ExpectIdentityFill(const SimdFloat4& blended, const IdentityFillCase& c) {
  // Slerp from the identity is the same axis with the angle times the weight. The normalised lerp
  // at a quarter of 90 degrees lies about 0.9 degrees away, just inside the limit of 1.
  const SimdFloat4 slerp = FromQ(TurnAbout(c.axis, c.degrees * c.weight));
  EXPECT_LT(DegreesBetween(blended, slerp), 1.0) << "from the slerp";
  const Q nlerp = Nlerp(Q{0, 0, 0, 1}, ToQ(StoredTurn(c)), c.weight);
  ExpectRotationNear(blended, FromQ(nlerp), 2e-5);
}

}  // namespace orrery::rig_reference
