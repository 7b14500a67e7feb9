/*
 * Turns keyframe curves into piecewise cubics and gets from them first and second integrals over
 * [0, 1] and bounds on those. Build copies the keys into cubics with the factor multiplied in,
 * Integrate or IntegrateTwice rescales these in place, and the matching evaluate function adds up
 * the pieces. Integral bounds try the cached two-cubic form first, then a form of up to eight
 * segments, and last a bound from the value range. The cached forms are only as current as the
 * last RebuildFastForms, so a change to keys, kind or factor has to be followed by one.
 */
#include "particles/ParticleCurve.h"

#include <algorithm>
#include <cmath>

#include "core/math/PolynomialRoots.h"
#include "core/math/SharedMathHelpers.h"

namespace orrery {

namespace {

inline float Cubic(const float c[4], float x) { return ((c[0] * x + c[1]) * x + c[2]) * x + c[3]; }

inline void SetCubic(float out[4], float a, float b, float c, float d) {
  out[0] = a;
  out[1] = b;
  out[2] = c;
  out[3] = d;
}

// The cubic's variable is the time since the left key, not the curve time, so callers subtract the
// segment start before evaluating.
inline void SegmentOf(const KeyframeCurve& curve, uint32_t left, float out[4]) {
  const KeyframeCurve::Segment segment =
      curve.BuildSegment(static_cast<int32_t>(left), static_cast<int32_t>(left + 1), 0.0f);
  SetCubic(out, segment.a[0], segment.b[0], segment.c[0], segment.d[0]);
}

// The integral of a x^3 + b x^2 + c x + d is x (a/4 x^3 + b/3 x^2 + c/2 x + d). One factor x is
// left out of the stored cubic, so an evaluator must multiply the result by x.
inline void ToIntegrated(float c[4]) {
  c[0] /= 4.0f;
  c[1] /= 3.0f;
  c[2] /= 2.0f;
}

// Here x^2 is left out instead: a constant 2 is stored as 2/2 = 1, and at x = 1 the double
// integral is 1 * 1 = 1.
inline void ToDoubleIntegrated(float c[4]) {
  c[0] /= 20.0f;
  c[1] /= 12.0f;
  c[2] /= 6.0f;
  c[3] /= 2.0f;
}

// The first integral of the unintegrated cubic from 0 to x.
inline float IntegralUpTo(const float c[4], float x) {
  return x * (((c[0] / 4.0f * x + c[1] / 3.0f) * x + c[2] / 2.0f) * x + c[3]);
}

// Callers start with low at the sentinel and high at its negative, so the first value included
// sets both ends.
inline void Include(float value, float& low, float& high) {
  low = std::min(low, value);
  high = std::max(high, value);
}

// Real roots of a x^3 + b x^2 + c x + d inside [from, to]; at most three.
int CubicRootsIn(const float k[4], float from, float to, float roots[3]) {
  int count = 0;
  // The comparisons also turn away a NaN root, and the count test keeps writes inside the three
  // slots.
  auto keep = [&](float x) {
    if (x >= from && x <= to && count < 3) roots[count++] = x;
  };
  float r1 = 0.0f;
  float r2 = 0.0f;
  // With almost no cubic term the divisions by k[0] below would blow up, so the rest is solved as
  // a quadratic.
  if (std::fabs(k[0]) < kQuadraticEpsilon) {
    const int n = SolveQuadraticFirstRoot(k[1], k[2], k[3], r1, r2);
    if (n >= 1) keep(r1);
    if (n == 2) keep(r2);
    return count;
  }
  const float p = k[1] / k[0];
  const float q = k[2] / k[0];
  const float s = k[3] / k[0];
  // One real root is found and divided out, which leaves a quadratic for the other two. For x^3 -
  // 6x^2 + 11x - 6 with r = 1, p + r is -5 and q + r (p + r) is 6, so x^2 - 5x + 6 gives 2 and 3.
  const float r = SolveCubicRealRoot(p, q, s);
  if (std::isfinite(r)) keep(r);
  // (x - r)(x^2 + (p + r) x + q + r (p + r)).
  const int n = SolveQuadraticFirstRoot(1.0f, p + r, q + r * (p + r), r1, r2);
  if (n >= 1) keep(r1);
  if (n == 2) keep(r2);
  return count;
}

// The value range of one keyframe curve over its keys (before the factor).
void KeyframeValueRange(const KeyframeCurve& curve, float& low, float& high) {
  const uint32_t n = curve.KeyCount();
  if (n == 0) {
    Include(0.0f, low, high);
    return;
  }
  Include(curve.KeyAt(0).value, low, high);
  for (uint32_t i = 0; i + 1 < n; ++i) {
    float c[4];
    SegmentOf(curve, i, c);
    const float length = curve.KeyAt(i + 1).time - curve.KeyAt(i).time;
    float r1 = 0.0f;
    float r2 = 0.0f;
    // A cubic can rise above or fall below both of its keys, so the zeros of its derivative 3a x^2
    // + 2b x + c are tried too. Only those strictly inside the segment count, as the keys
    // themselves are included separately.
    const int roots = SolveQuadraticFirstRoot(3.0f * c[0], 2.0f * c[1], c[2], r1, r2);
    if (roots >= 1 && r1 > 0.0f && r1 < length) Include(Cubic(c, r1), low, high);
    if (roots == 2 && r2 > 0.0f && r2 < length) Include(Cubic(c, r2), low, high);
    Include(curve.KeyAt(i + 1).value, low, high);
  }
}

// The range of the first integral of a fast form (given unintegrated) over
// [0, 1].
void FastFormIntegralRange(const PolynomialCurve& form, float& low, float& high) {
  // The integral turns where its integrand is zero, which is why the form must arrive
  // unintegrated: roots come from `form`, values from the integrated copy. For the value 1 - 2t
  // the integral t - t^2 is 0 at both ends, and only the root at 0.5 finds the peak of 0.25.
  PolynomialCurve integrated = form;
  integrated.Integrate();
  Include(0.0f, low, high);
  const float split = std::clamp(form.split, 0.0f, 1.0f);
  float roots[3];
  const int first = CubicRootsIn(form.segments[0], 0.0f, split, roots);
  for (int i = 0; i < first; ++i) Include(integrated.EvaluateIntegral(roots[i]), low, high);
  Include(integrated.EvaluateIntegral(split), low, high);
  const int second = CubicRootsIn(form.segments[1], 0.0f, 1.0f - split, roots);
  // Roots of the second cubic are relative to the split and need it added back to become curve
  // times.
  for (int i = 0; i < second; ++i) Include(integrated.EvaluateIntegral(split + roots[i]), low, high);
  Include(integrated.EvaluateIntegral(1.0f), low, high);
}

// The same on a segmented form (given unintegrated).
void SegmentedIntegralRange(const SegmentedPolynomialCurve& form, float& low, float& high) {
  SegmentedPolynomialCurve integrated = form;
  integrated.Integrate();
  Include(0.0f, low, high);
  for (int i = 0; i < form.segmentCount; ++i) {
    const float start = form.SegmentStart(i);
    if (!(start < 1.0f)) break;
    // The last segment ends at the marker, far beyond 1, so the search is cut off at 1.
    const float end = std::min(form.endTimes[i], 1.0f);
    float roots[3];
    const int count = CubicRootsIn(form.segments[i], 0.0f, end - start, roots);
    for (int k = 0; k < count; ++k) Include(integrated.EvaluateIntegral(start + roots[k]), low, high);
    Include(integrated.EvaluateIntegral(end), low, high);
  }
}

}  // namespace

// --- PolynomialCurve ---

void PolynomialCurve::Reset() {
  for (auto& segment : segments) SetCubic(segment, 0.0f, 0.0f, 0.0f, 0.0f);
  split = 1.0f;
  integralAtSplit = 0.0f;
}

bool PolynomialCurve::Build(const KeyframeCurve& curve, float factor) {
  const uint32_t n = curve.KeyCount();
  // Two cubics cover at most three keys, and the end keys must sit at 0 and 1 because this form
  // has no constant pieces before or after them.
  if (n >= 4) return false;
  if (n >= 2 && !(FloatApproxEqual(curve.KeyAt(0).time, 0.0f, kFastFormTimeEpsilon) &&
                  FloatApproxEqual(curve.KeyAt(n - 1).time, 1.0f, kFastFormTimeEpsilon)))
    return false;
  Reset();
  if (n == 0) return true;
  if (n == 1) {
    segments[0][3] = curve.KeyAt(0).value * factor;
    // Both cubics hold the constant, so the value is the same on either side of the split.
    segments[1][3] = segments[0][3];
    return true;
  }
  SegmentOf(curve, 0, segments[0]);
  if (n == 3) {
    SegmentOf(curve, 1, segments[1]);
    split = curve.KeyAt(1).time;
  } else {
    std::copy(segments[0], segments[0] + 4, segments[1]);
  }
  for (auto& segment : segments)
    for (float& coefficient : segment) coefficient *= factor;
  return true;
}

void PolynomialCurve::Integrate() {
  for (auto& segment : segments) ToIntegrated(segment);
}

void PolynomialCurve::IntegrateTwice() {
  // Must come before the rescaling, since IntegralUpTo expects the original coefficients.
  integralAtSplit = IntegralUpTo(segments[0], split);
  for (auto& segment : segments) ToDoubleIntegrated(segment);
}

float PolynomialCurve::EvaluateIntegral(float t) const {
  // Past the split t1 stays at the split, so the first term holds the whole integral of the first
  // cubic while t2 adds the part since then.
  const float t1 = std::min(t, split);
  const float t2 = std::max(t - split, 0.0f);
  return t2 * Cubic(segments[1], t2) + t1 * Cubic(segments[0], t1);
}

float PolynomialCurve::EvaluateDoubleIntegral(float t) const {
  const float t1 = std::min(t, split);
  const float t2 = std::max(t - split, 0.0f);
  // The last term carries the first integral reached at the split on over the remaining time;
  // without it the double integral would have the wrong slope after the split.
  return t2 * t2 * Cubic(segments[1], t2) + t1 * t1 * Cubic(segments[0], t1) + integralAtSplit * t2;
}

// --- SegmentedPolynomialCurve ---

int32_t SegmentedFormSegmentCount(const KeyframeCurve& curve) {
  // Keys at 0.25, 0.5 and 0.75 need 3 - 0 + 1 = 4 segments: a constant, two key pairs and a
  // constant. The tests for 0 and 1 are exact, unlike the tolerance of the fast form, and must
  // match those in SegmentedPolynomialCurve::Build.
  const uint32_t n = curve.KeyCount();
  if (n == 0) return 1;
  // Counted in 64 bits: a stored key count may be near the 32-bit limit.
  const int64_t count = static_cast<int64_t>(n) - (curve.KeyAt(0).time == 0.0f ? 1 : 0) +
                        (curve.KeyAt(n - 1).time != 1.0f ? 1 : 0);
  return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

bool SegmentedPolynomialCurve::Build(const KeyframeCurve& curve, float factor) {
  *this = SegmentedPolynomialCurve{};
  // Gives the zero form one segment that spans all times; with an end time of 0, any t above 0
  // would fall past it.
  endTimes[0] = kSegmentEndMarker;
  const uint32_t n = curve.KeyCount();
  if (n == 0) return true;
  if (n == 1) {
    segments[0][3] = curve.KeyAt(0).value * factor;
    return true;
  }
  // Has to precede the writes below, which do not check s against the array size.
  if (SegmentedFormSegmentCount(curve) > kMaxSegments) return false;
  int s = 0;
  if (curve.KeyAt(0).time != 0.0f) {
    SetCubic(segments[s], 0.0f, 0.0f, 0.0f, curve.KeyAt(0).value);
    endTimes[s++] = curve.KeyAt(0).time;
  }
  for (uint32_t i = 0; i + 1 < n; ++i) {
    SegmentOf(curve, i, segments[s]);
    endTimes[s++] = curve.KeyAt(i + 1).time;
  }
  if (curve.KeyAt(n - 1).time != 1.0f) {
    SetCubic(segments[s], 0.0f, 0.0f, 0.0f, curve.KeyAt(n - 1).value);
    endTimes[s++] = kSegmentEndMarker;
  }
  // A last key at exactly 1 leaves 1 as the end time; the marker replaces it so that a t rounded
  // slightly above 1 still finds a segment. Here s is at least 1, because two or more keys make at
  // least one pair.
  endTimes[s - 1] = kSegmentEndMarker;
  segmentCount = s;
  for (int i = 0; i < s; ++i)
    for (float& coefficient : segments[i]) coefficient *= factor;
  return true;
}

// The running sums are taken first, while the coefficients are still unintegrated. The last
// segment's length is never used, so the marker does not enter the arithmetic. A constant 2 up to
// 0.25 makes integralStarts[1] equal to 0.5.
void SegmentedPolynomialCurve::Integrate() {
  integralStarts[0] = 0.0f;
  for (int i = 0; i + 1 < segmentCount; ++i) {
    const float length = endTimes[i] - SegmentStart(i);
    integralStarts[i + 1] = integralStarts[i] + IntegralUpTo(segments[i], length);
  }
  for (int i = 0; i < segmentCount; ++i) ToIntegrated(segments[i]);
}

// The order matters: integralStarts needs the original coefficients, while doubleIntegralStarts
// needs the rescaled ones and the finished integralStarts. Each step adds the segment's own double
// integral and the earlier first integral times the segment length.
void SegmentedPolynomialCurve::IntegrateTwice() {
  integralStarts[0] = 0.0f;
  for (int i = 0; i + 1 < segmentCount; ++i) {
    const float length = endTimes[i] - SegmentStart(i);
    integralStarts[i + 1] = integralStarts[i] + IntegralUpTo(segments[i], length);
  }
  for (int i = 0; i < segmentCount; ++i) ToDoubleIntegrated(segments[i]);
  doubleIntegralStarts[0] = 0.0f;
  for (int i = 0; i + 1 < segmentCount; ++i) {
    const float length = endTimes[i] - SegmentStart(i);
    doubleIntegralStarts[i + 1] =
        doubleIntegralStarts[i] + length * length * Cubic(segments[i], length) + length * integralStarts[i];
  }
}

float SegmentedPolynomialCurve::EvaluateIntegral(float t) const {
  for (int i = 0; i < segmentCount; ++i) {
    // A t on a boundary uses the earlier segment; the running sums make both sides agree there.
    if (!(endTimes[i] < t)) {
      const float d = t - SegmentStart(i);
      return integralStarts[i] + d * Cubic(segments[i], d);
    }
  }
  return 1.0f;
}

float SegmentedPolynomialCurve::EvaluateDoubleIntegral(float t) const {
  for (int i = 0; i < segmentCount; ++i) {
    if (!(endTimes[i] < t)) {
      const float d = t - SegmentStart(i);
      return doubleIntegralStarts[i] + integralStarts[i] * d + d * d * Cubic(segments[i], d);
    }
  }
  return 1.0f;
}

std::pair<float, float> RangeToScaleOffset(float a, float b) {
  // For a = 2 and b = 6 the scale is 0.25 and the offset -0.5, so 6 maps to 1. The bounds must
  // differ, as equal ones divide by zero.
  const float scale = 1.0f / (b - a);
  return {scale, -a * scale};
}

// --- ParticleCurve ---

ParticleCurve::ParticleCurve() : maxCurve(kLabelParticles), minCurve(kLabelParticles) {
  maxCurve.AddKey(FloatCurveKey::Init(0.0f, 1.0f));
  maxCurve.AddKey(FloatCurveKey::Init(1.0f, 1.0f));
  minCurve.AddKey(FloatCurveKey::Init(0.0f, 0.0f));
  minCurve.AddKey(FloatCurveKey::Init(1.0f, 0.0f));
  (void)RebuildFastForms();
}

// Both builds run even if the first fails. A failed build keeps the old coefficients, so the
// result must reach fastFormValid before Evaluate may use the forms.
bool ParticleCurve::RebuildFastForms() {
  const bool upper = maxFastForm.Build(maxCurve, multiplier);
  const bool twoCurves = valueKind == kValueTwoCurves || valueKind == kValueTwoConstants;
  const bool lower = minFastForm.Build(twoCurves ? minCurve : maxCurve, multiplier);
  return upper && lower;
}

// The kind is a parameter so that one other than the stored kind can be tested. The upper curve
// must fit for every kind, the lower only where it is used.
bool ParticleCurve::SegmentedFits(int32_t kind) const {
  if (SegmentedFormSegmentCount(maxCurve) > SegmentedPolynomialCurve::kMaxSegments) return false;
  if (kind == kValueTwoCurves || kind == kValueTwoConstants)
    return SegmentedFormSegmentCount(minCurve) <= SegmentedPolynomialCurve::kMaxSegments;
  return true;
}

std::pair<float, float> ParticleCurve::Range() const {
  float low = kRangeSentinel;
  float high = -kRangeSentinel;
  switch (valueKind) {
    case kValueCurve:
      KeyframeValueRange(maxCurve, low, high);
      break;
    // For r in 0..1 the blend lies between the two curves, so the union of their ranges bounds it.
    case kValueTwoCurves:
      KeyframeValueRange(maxCurve, low, high);
      KeyframeValueRange(minCurve, low, high);
      break;
    case kValueTwoConstants:
      // The value lies between the two first keys, whatever the curves do
      // after them.
      Include(ParticleCurve::FirstKeyValue(maxCurve), low, high);
      Include(ParticleCurve::FirstKeyValue(minCurve), low, high);
      break;
    default:
      // A constant is the factor itself, whatever keys the curves hold.
      Include(1.0f, low, high);
      break;
  }
  // A factor of -2 on the range 0..1 gives 0 and -2 in that order, so a caller must not take the
  // first as the smaller.
  return {low * multiplier, high * multiplier};
}

std::pair<float, float> ParticleCurve::IntegralRange() const {
  float low = kRangeSentinel;
  float high = -kRangeSentinel;
  if (valueKind == kValueCurve || valueKind == kValueTwoCurves) {
    if (fastFormValid) {
      FastFormIntegralRange(maxFastForm, low, high);
      // In the single-curve kind the lower form is built from the upper curve too, so including it
      // does not widen the range.
      FastFormIntegralRange(minFastForm, low, high);
      return {low, high};
    }
    // Tested before building, because a curve that does not fit would become a zero form and give
    // a range of just 0.
    if (SegmentedFits(valueKind)) {
      SegmentedPolynomialCurve upper;
      SegmentedPolynomialCurve lower;
      BuildSegmentedForms(upper, lower);
      SegmentedIntegralRange(upper, low, high);
      SegmentedIntegralRange(lower, low, high);
      return {low, high};
    }
  }
  // A constant value v integrates to v t; a curve too long for the
  // segmented form is bounded by its value range the same way.
  const auto [a, b] = Range();
  // The integral is 0 at t = 0, so a value range of 2..5 gives 0..5 rather than 2..5.
  Include(0.0f, low, high);
  Include(a, low, high);
  Include(b, low, high);
  return {low, high};
}

std::pair<float, float> ParticleCurve::DoubleIntegralRange() const {
  float low = kRangeSentinel;
  float high = -kRangeSentinel;
  const auto [a, b] = Range();
  // The larger magnitude works whichever way round a negative factor leaves the pair.
  const float largest = std::max(std::fabs(a), std::fabs(b));
  Include(0.0f, low, high);
  bool sampled = false;
  if (valueKind == kValueCurve || valueKind == kValueTwoCurves) {
    const float step = 1.0f / static_cast<float>(kDoubleIntegralSamples - 1);
    auto sample = [&](const auto& upper, const auto& lower) {
      for (int i = 0; i < kDoubleIntegralSamples; ++i) {
        // The last step may round to slightly above 1, so it is held at 1.
        const float t = std::min(static_cast<float>(i) * step, 1.0f);
        Include(upper.EvaluateDoubleIntegral(t), low, high);
        Include(lower.EvaluateDoubleIntegral(t), low, high);
      }
      sampled = true;
    };
    if (fastFormValid) {
      PolynomialCurve upper;
      PolynomialCurve lower;
      DoubleIntegratedFastForms(upper, lower);
      sample(upper, lower);
    } else if (SegmentedFits(valueKind)) {
      SegmentedPolynomialCurve upper;
      SegmentedPolynomialCurve lower;
      DoubleIntegratedSegmentedForms(upper, lower);
      sample(upper, lower);
    }
    if (sampled) {
      // Between two samples h apart the double integral leaves the chord
      // by at most max|value| h^2 / 8: the samples alone would miss a turn
      // between them.
      const float margin = largest * step * step / 8.0f;
      // With a largest value of 8 and a step of 1/19 the margin is 8 / 361 / 8, about 0.0028. It
      // can push the low end below 0 even for a curve that is never negative.
      return {low - margin, high + margin};
    }
  }
  // v t^2 / 2 for a constant v; the value range bounds a long curve.
  Include(0.5f * a, low, high);
  Include(0.5f * b, low, high);
  return {low, high};
}

// Works on copies, since Evaluate still needs the cached forms unintegrated. The results mean
// something only while fastFormValid is set.
void ParticleCurve::IntegratedFastForms(PolynomialCurve& upper, PolynomialCurve& lower) const {
  upper = maxFastForm;
  lower = minFastForm;
  upper.Integrate();
  lower.Integrate();
}

void ParticleCurve::DoubleIntegratedFastForms(PolynomialCurve& upper, PolynomialCurve& lower) const {
  upper = maxFastForm;
  lower = minFastForm;
  upper.IntegrateTwice();
  lower.IntegrateTwice();
}

void ParticleCurve::BuildSegmentedForms(SegmentedPolynomialCurve& upper, SegmentedPolynomialCurve& lower) const {
  const bool twoCurves = valueKind == kValueTwoCurves || valueKind == kValueTwoConstants;
  // Built from the keys rather than from the cached forms, so this also works for curves that have
  // no fast form.
  upper.Build(maxCurve, multiplier);
  lower.Build(twoCurves ? minCurve : maxCurve, multiplier);
}

void ParticleCurve::IntegratedSegmentedForms(SegmentedPolynomialCurve& upper, SegmentedPolynomialCurve& lower) const {
  BuildSegmentedForms(upper, lower);
  upper.Integrate();
  lower.Integrate();
}

void ParticleCurve::DoubleIntegratedSegmentedForms(SegmentedPolynomialCurve& upper,
                                                   SegmentedPolynomialCurve& lower) const {
  // Starts from fresh forms because IntegrateTwice needs original coefficients; calling Integrate
  // twice on one form does not give the double integral.
  BuildSegmentedForms(upper, lower);
  upper.IntegrateTwice();
  lower.IntegrateTwice();
}

// The factor is baked into the coefficients, so they are rebuilt from the keys; scaling them
// instead could not bring a curve back from a factor of 0.
void ParticleCurve::SetFactor(float factor) {
  multiplier = factor;
  (void)RebuildFastForms();
}

namespace {

// Key numbers later arithmetic cannot take become 0; +inf slopes stay
// (the stepped marker).
bool RepairKeys(KeyframeCurve& curve) {
  bool repaired = false;
  GrowableArray<FloatCurveKey>& keys = curve.MutableKeys();
  for (FloatCurveKey& key : keys) {
    auto fix = [&](float& value) {
      if (!std::isfinite(value)) {
        value = 0.0f;
        repaired = true;
      }
    };
    auto fixSlope = [&](float& slope) {
      if (std::isnan(slope) || slope == -INFINITY) {
        slope = 0.0f;
        repaired = true;
      }
    };
    fix(key.time);
    fix(key.value);
    fixSlope(key.inSlope);
    fixSlope(key.outSlope);
  }
  // The keys were changed in place, so anything the curve cached from the old numbers has to be
  // dropped.
  if (repaired) curve.InvalidateCache();
  return repaired;
}

}  // namespace

// Runs before the fast forms are rebuilt on a read, since a NaN factor would spread into every
// coefficient.
uint8_t ParticleCurve::RepairStoredValues() {
  uint8_t repairs = kRepairedNothing;
  if (!std::isfinite(multiplier)) {
    multiplier = 1.0f;
    repairs |= kRepairedFactor;
  }
  if (valueKind < kValueConstant || valueKind > kValueTwoConstants) {
    valueKind = kValueConstant;
    repairs |= kRepairedValueKind;
  }
  // Both curves are repaired whatever the kind, so the lower one is usable if the kind changes
  // later. They share one bit, which does not tell which curve was repaired.
  if (RepairKeys(maxCurve)) repairs |= kRepairedKeys;
  if (RepairKeys(minCurve)) repairs |= kRepairedKeys;
  return repairs;
}

}  // namespace orrery
