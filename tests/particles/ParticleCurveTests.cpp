// Particle curves: evaluation in every value kind, the fast-form rule, the
// fast and keyframe paths against each other, the segmented test, the
// integrated forms against numerical integration, the ranges, and the
// mapping of a range onto [0, 1].
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "particles/ParticleCurve.h"

namespace orrery::particle_curve_tests {
namespace {

KeyframeCurve MakeCurve(std::initializer_list<FloatCurveKey> keys) {
  KeyframeCurve curve(kLabelParticles);
  for (const FloatCurveKey& key : keys) curve.AddKey(key);
  return curve;
}

// Slopes left out are zero, which makes the key flat on both sides. Two such keys are joined by an
// eased curve, not a straight line.
FloatCurveKey Key(float time, float value, float inSlope = 0.0f, float outSlope = 0.0f) {
  return FloatCurveKey{time, value, inSlope, outSlope};
}

ParticleCurve MakeParticleCurve(int16_t kind, float factor, KeyframeCurve upper, KeyframeCurve lower) {
  ParticleCurve curve;
  curve.valueKind = kind;
  curve.multiplier = factor;
  curve.maxCurve = upper;
  curve.minCurve = lower;
  // The forms are built from the fields set above, so this comes last. The flag is stored by hand
  // because RebuildFastForms reports success through its return value; when it is false, Evaluate
  // goes through the keyframes.
  curve.fastFormValid = curve.RebuildFastForms();
  return curve;
}

// --- A fresh curve ---

struct FreshCase {
  const char* name;
  int16_t kind;
  bool equalsR;  // else 1
};

class FreshCurve : public ::testing::TestWithParam<FreshCase> {};

TEST_P(FreshCurve, EvaluatesToOneOrToTheRandomValue) {
  ParticleCurve curve;
  curve.valueKind = GetParam().kind;
  // The flag starts out false, so the first pass goes through the keyframes and the second, after
  // the rebuild, through the fast forms.
  EXPECT_FALSE(curve.fastFormValid);
  for (int pass = 0; pass < 2; ++pass) {
    for (float r : {0.0f, 0.25f, 0.8f, 1.0f}) {
      for (float t : {0.0f, 0.5f, 1.0f}) {
        // For the two-valued kinds r blends from the lower value at 0 to the upper at 1. A fresh
        // curve has 0 and 1 there, so the result is r itself.
        EXPECT_FLOAT_EQ(curve.Evaluate(t, r), GetParam().equalsR ? r : 1.0f) << "t " << t << " r " << r;
      }
    }
    // Again through the fast forms.
    curve.fastFormValid = curve.RebuildFastForms();
    EXPECT_TRUE(curve.fastFormValid);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FreshCurve,
                         ::testing::Values(FreshCase{"Constant", kValueConstant, false},
                                           FreshCase{"Curve", kValueCurve, false},
                                           FreshCase{"TwoCurves", kValueTwoCurves, true},
                                           FreshCase{"TwoConstants", kValueTwoConstants, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParticleCurve, RandomValueHasNoEffectOnOneCurveOrEqualConstants) {
  // The lower curve holds 7 and 9, far from the upper one, so any influence of r on a single curve
  // would be plain to see.
  ParticleCurve curve = MakeParticleCurve(kValueCurve, 2.5f, MakeCurve({Key(0, 1, 0, 3), Key(0.4f, 2), Key(1, -1)}),
                                          MakeCurve({Key(0, 7), Key(1, 9)}));
  ParticleCurve slow = curve;
  // Clearing the flag on a copy forces the keyframe path for the same keys.
  slow.fastFormValid = false;
  // A constant is the value of the first key. Both curves start at 0.5 and differ only later, so
  // the result is 0.5 * 3 = 1.5 at any time and for any r.
  ParticleCurve constants = MakeParticleCurve(kValueTwoConstants, 3.0f, MakeCurve({Key(0, 0.5f), Key(1, 4)}),
                                              MakeCurve({Key(0, 0.5f), Key(1, -4)}));
  for (float t : {0.0f, 0.3f, 0.9f}) {
    // Exact comparison is intended: with one curve in use, r must not disturb even the last bit.
    EXPECT_EQ(curve.Evaluate(t, 0.0f), curve.Evaluate(t, 1.0f));
    EXPECT_EQ(slow.Evaluate(t, 0.0f), slow.Evaluate(t, 0.7f));
    EXPECT_EQ(constants.Evaluate(t, 0.0f), constants.Evaluate(t, 0.6f));
    EXPECT_FLOAT_EQ(constants.Evaluate(t, 0.3f), 1.5f);
  }
}

// --- The fast-form rule ---

struct FastRuleCase {
  const char* name;
  std::vector<FloatCurveKey> keys;
  bool builds;
};

class FastFormRule : public ::testing::TestWithParam<FastRuleCase> {};

TEST_P(FastFormRule, BuildsOnlyForShortCurvesSpanningZeroToOne) {
  KeyframeCurve curve(kLabelParticles);
  for (const FloatCurveKey& key : GetParam().keys) curve.AddKey(key);
  PolynomialCurve form;
  // A marker in one coefficient shows whether a refused Build has touched the form.
  form.segments[0][3] = 42.0f;
  EXPECT_EQ(form.Build(curve, 1.0f), GetParam().builds);
  if (!GetParam().builds) {
    EXPECT_EQ(form.segments[0][3], 42.0f);  // nothing written
  }
  ParticleCurve particle;
  particle.valueKind = kValueCurve;
  // The same keys go through the whole curve as well, so the rule of a single form and the answer
  // of RebuildFastForms cannot drift apart.
  particle.maxCurve = curve;
  EXPECT_EQ(particle.RebuildFastForms(), GetParam().builds);
}

// No key or a single key builds wherever it lies. From two keys on, the first must be at 0 and the
// last at 1 within the epsilon, and four keys are one too many, since the form has room for two
// segments.
INSTANTIATE_TEST_SUITE_P(
    Curves, FastFormRule,
    ::testing::Values(FastRuleCase{"NoKeys", {}, true}, FastRuleCase{"OneKeyAnywhere", {Key(0.3f, 2)}, true},
                      FastRuleCase{"TwoKeys", {Key(0, 0), Key(1, 1)}, true},
                      FastRuleCase{"LastKeyWithinEpsilonOfOne", {Key(0, 0), Key(1.0f - 0.5f * kFastFormTimeEpsilon, 1)}, true},
                      FastRuleCase{"LastKeyBeyondEpsilon", {Key(0, 0), Key(1.0f - 2.0f * kFastFormTimeEpsilon, 1)}, false},
                      FastRuleCase{"FirstKeyAtHalf", {Key(0.5f, 0), Key(1, 1)}, false},
                      FastRuleCase{"ThreeKeys", {Key(0, 0), Key(0.5f, 3), Key(1, 1)}, true},
                      FastRuleCase{"FourKeys", {Key(0, 0), Key(0.3f, 3), Key(0.6f, 2), Key(1, 1)}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Fast against keyframe evaluation ---

struct AgreeCase {
  const char* name;
  std::vector<FloatCurveKey> upper;
  std::vector<FloatCurveKey> lower;
  // The default of -1 equals no sampled time, so nothing is skipped unless a case asks for it.
  float stepAt = -1.0f;
};

class FastAndKeyframePaths : public ::testing::TestWithParam<AgreeCase> {};

TEST_P(FastAndKeyframePaths, AgreeAtAHundredAndOneTimesInEveryKind) {
  KeyframeCurve upper(kLabelParticles);
  KeyframeCurve lower(kLabelParticles);
  for (const FloatCurveKey& key : GetParam().upper) upper.AddKey(key);
  for (const FloatCurveKey& key : GetParam().lower) lower.AddKey(key);
  // The loop runs over the kinds by number and depends on their being 0 to 3; a new kind needs a
  // wider bound.
  for (int16_t kind = 0; kind <= 3; ++kind) {
    ParticleCurve fast = MakeParticleCurve(kind, 1.75f, upper, lower);
    // Without this check a curve that failed to build would take the keyframe path twice and agree
    // with itself.
    ASSERT_TRUE(fast.fastFormValid);
    ParticleCurve slow = fast;
    slow.fastFormValid = false;
    for (int i = 0; i <= 100; ++i) {
      const float t = static_cast<float>(i) / 100.0f;
      // At a stepped key's own time the two paths take different sides of
      // the jump (the fast form's split belongs to its first segment).
      if (GetParam().stepAt == t) continue;
      // The two ends select one curve alone, and 0.37 makes both contribute.
      for (float r : {0.0f, 0.37f, 1.0f})
        EXPECT_NEAR(fast.Evaluate(t, r), slow.Evaluate(t, r), 1e-5f) << "kind " << kind << " t " << t << " r " << r;
    }
  }
}

// In the stepped case the infinite slope holds 0 until the key at 0.5, where the value jumps to 1.
// At exactly 0.5 the fast form still gives 0 and the keyframes give 1, so that time is named as
// stepAt. It is i = 50, and 50 / 100 is exact in a float, so the equality test finds it.
INSTANTIATE_TEST_SUITE_P(
    Curves, FastAndKeyframePaths,
    ::testing::Values(AgreeCase{"OneKey", {Key(0.2f, 0.6f)}, {Key(0.7f, -0.4f)}},
                      AgreeCase{"TwoKeys", {Key(0, 0.2f, 0, 1.5f), Key(1, 0.9f, -2, 0)}, {Key(0, -1, 0, 2), Key(1, 0.5f, 0.5f, 0)}},
                      AgreeCase{"ThreeKeys",
                                {Key(0, 0, 0, 4), Key(0.35f, 1.2f, -1, -1), Key(1, 0.1f, 0.5f, 0)},
                                {Key(0, 1, 0, -3), Key(0.6f, -0.5f, 2, 2), Key(1, 0.3f)}},
                      AgreeCase{"SteppedKey",
                                {Key(0, 0, 0, INFINITY), Key(0.5f, 1, 0, 0), Key(1, 0.5f)},
                                {Key(0, 0.25f), Key(1, 0.75f)},
                                0.5f}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The segmented test ---

TEST(ParticleCurve, SegmentedFitsNineKeysFromZeroToOneButNotTen) {
  // Nine keys that reach both ends make eight segments, which is the limit; ten make nine.
  for (int keys : {9, 10}) {
    ParticleCurve curve;
    curve.valueKind = kValueCurve;
    // A fresh curve may bring keys of its own, and they would spoil the count.
    curve.maxCurve.ClearKeys();
    for (int i = 0; i < keys; ++i) curve.maxCurve.AddKey(Key(static_cast<float>(i) / (keys - 1), 0.1f * i));
    EXPECT_EQ(curve.SegmentedFits(), keys == 9) << keys;
  }
  // Keys that do not reach 0 and 1 cost a segment each.
  KeyframeCurve inside = MakeCurve({Key(0.1f, 0), Key(0.2f, 1), Key(0.3f, 0), Key(0.4f, 1), Key(0.5f, 0),
                                    Key(0.6f, 1), Key(0.7f, 0)});
  // Seven keys have six gaps between them, plus one segment before 0.1 and one after 0.7.
  EXPECT_EQ(SegmentedFormSegmentCount(inside), 8);
  ParticleCurve two;
  two.valueKind = kValueTwoCurves;
  two.minCurve = inside;
  // The eighth key brings the lower curve to nine segments, so it alone makes the two-curve kind
  // fail while the untouched upper curve stays short.
  two.minCurve.AddKey(Key(0.8f, 1));
  EXPECT_FALSE(two.SegmentedFits());
  EXPECT_TRUE(two.SegmentedFits(kValueCurve));  // the lower curve is not used
}

// --- Integrals ---

// Simpson's rule with 10,000 intervals of f over [0, t].
double Simpson(const std::function<double(double)>& f, double t) {
  // Simpson's rule needs an even number of intervals, so keep n even if it is changed.
  const int n = 10000;
  const double h = t / n;
  double sum = f(0.0) + f(t);
  // Inner points weigh 4 at odd and 2 at even indices, and the two ends weigh 1. With t at 0 the
  // step is 0 and so is the result.
  for (int i = 1; i < n; ++i) sum += f(i * h) * (i % 2 == 1 ? 4.0 : 2.0);
  return sum * h / 3.0;
}

void ExpectRelativelyNear(double actual, double expected, double tolerance, const std::string& what) {
  // The tolerance is relative above 1 and absolute below it: at 1e-4 an expected 5 may be off by
  // 5e-4, and an expected 0.2 by 1e-4. This keeps results near zero from demanding impossible
  // precision.
  EXPECT_LE(std::fabs(actual - expected), tolerance * std::max(1.0, std::fabs(expected))) << what << ": " << actual
                                                                                            << " vs " << expected;
}

struct IntegralCase {
  const char* name;
  std::vector<FloatCurveKey> keys;
  bool fast;  // the curve has a fast form
};

class IntegratedForms : public ::testing::TestWithParam<IntegralCase> {};

TEST_P(IntegratedForms, MatchNumericalIntegrationOfTheKeyframeCurve) {
  KeyframeCurve keys(kLabelParticles);
  for (const FloatCurveKey& key : GetParam().keys) keys.AddKey(key);
  const float factor = 1.5f;
  ParticleCurve curve = MakeParticleCurve(kValueCurve, factor, keys, keys);
  ASSERT_EQ(curve.fastFormValid, GetParam().fast);
  // The segmented forms are taken further down without another test, so the keys of each case must
  // fit.
  ASSERT_TRUE(curve.SegmentedFits());
  // The reference reads the keyframes directly and applies the factor by hand, since the keys know
  // nothing of the multiplier. It therefore does not depend on the polynomial forms under test.
  const auto value = [&](double x) { return factor * static_cast<double>(keys.Evaluate(static_cast<float>(x))); };
  const auto firstIntegral = [&](double x) { return Simpson(value, x); };

  SegmentedPolynomialCurve once, onceLower, twice, twiceLower;
  curve.IntegratedSegmentedForms(once, onceLower);
  // Each form goes with its own evaluator: the once-integrated one with EvaluateIntegral, the
  // twice-integrated one with EvaluateDoubleIntegral. Swapping them gives wrong values without any
  // error.
  curve.DoubleIntegratedSegmentedForms(twice, twiceLower);
  PolynomialCurve fastOnce, fastOnceLower, fastTwice, fastTwiceLower;
  curve.IntegratedFastForms(fastOnce, fastOnceLower);
  curve.DoubleIntegratedFastForms(fastTwice, fastTwiceLower);
  for (double t : {0.1, 0.25, 0.5, 0.77, 1.0}) {
    const double integral = firstIntegral(t);
    // The second integral: Simpson over the first (coarser, 400 intervals
    // of 10,000-interval integrals would be slow; 200 suffices for the
    // smooth first integral).
    double second = 0.0;
    {
      // Each inner point costs a full 10,000-interval integral, so 200 intervals already mean
      // about two million curve evaluations for one t.
      const int n = 200;
      const double h = t / n;
      // The integral up to t is already known and serves as the upper end point.
      double sum = firstIntegral(0.0) + integral;
      for (int i = 1; i < n; ++i) sum += firstIntegral(i * h) * (i % 2 == 1 ? 4.0 : 2.0);
      second = sum * h / 3.0;
    }
    const std::string at = std::string(GetParam().name) + " t " + std::to_string(t);
    ExpectRelativelyNear(once.EvaluateIntegral(static_cast<float>(t)), integral, 1e-4, "segmented once " + at);
    ExpectRelativelyNear(twice.EvaluateDoubleIntegral(static_cast<float>(t)), second, 1e-4, "segmented twice " + at);
    // Where the curve has no fast form, the fast results filled in above mean nothing and are not
    // read.
    if (GetParam().fast) {
      ExpectRelativelyNear(fastOnce.EvaluateIntegral(static_cast<float>(t)), integral, 1e-4, "fast once " + at);
      ExpectRelativelyNear(fastTwice.EvaluateDoubleIntegral(static_cast<float>(t)), second, 1e-4, "fast twice " + at);
    }
  }
}

// The one-key case can be checked by hand: the value is 2 * 1.5 = 3 throughout, so at t = 0.5 the
// first integral is 1.5 and the second 3 * 0.25 / 2 = 0.375. The keys inside the unit range add
// the flat stretches before 0.2 and after 0.8.
INSTANTIATE_TEST_SUITE_P(
    Curves, IntegratedForms,
    ::testing::Values(IntegralCase{"OneKey", {Key(0.4f, 2)}, true},
                      IntegralCase{"TwoKeys", {Key(0, 1, 0, -2), Key(1, 3, 1, 0)}, true},
                      IntegralCase{"ThreeKeys", {Key(0, 0, 0, 5), Key(0.3f, 2, 0, 0), Key(1, -1, 1, 0)}, true},
                      IntegralCase{"InsideTheUnitRange", {Key(0.2f, 1), Key(0.5f, -1, 0, 0), Key(0.8f, 2)}, false},
                      IntegralCase{"SixKeys",
                                   {Key(0, 0), Key(0.2f, 1, 2, 2), Key(0.4f, 0.5f), Key(0.6f, 2, -1, -1), Key(0.8f, 0),
                                    Key(1, 1)},
                                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Ranges ---

struct RangeCase {
  const char* name;
  int16_t kind;
  float factor;
  std::vector<FloatCurveKey> upper;
  std::vector<FloatCurveKey> lower;
};

class CurveRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(CurveRanges, ContainEverySampledValueAndAreTight) {
  const RangeCase& c = GetParam();
  KeyframeCurve upper(kLabelParticles);
  KeyframeCurve lower(kLabelParticles);
  for (const FloatCurveKey& key : c.upper) upper.AddKey(key);
  for (const FloatCurveKey& key : c.lower) lower.AddKey(key);
  ParticleCurve curve = MakeParticleCurve(c.kind, c.factor, upper, lower);
  // The value for a random value r at t, and its integrals by sampling.
  const int n = 1000;
  for (float r : {0.0f, 0.5f, 1.0f}) {
    double sampledLow = 1e30, sampledHigh = -1e30;
    double integral = 0.0, doubleIntegral = 0.0;
    // Both integrals are 0 at t = 0, so their bounds start there. The integral range of a curve
    // that stays positive still has to include 0.
    double intLow = 0.0, intHigh = 0.0, dblLow = 0.0, dblHigh = 0.0;
    double previous = curve.Evaluate(0.0f, r);
    for (int i = 0; i <= n; ++i) {
      const float t = static_cast<float>(i) / n;
      const double v = curve.Evaluate(t, r);
      sampledLow = std::min(sampledLow, v);
      sampledHigh = std::max(sampledHigh, v);
      if (i > 0) {
        const double step = 1.0 / n;
        const double before = integral;
        // Trapezoid rule: the mean of the two neighbouring values times the step. The next line
        // does the same with the integral before and after this step, which is why the old one is
        // kept.
        integral += 0.5 * (previous + v) * step;
        doubleIntegral += 0.5 * (before + integral) * step;
      }
      previous = v;
      intLow = std::min(intLow, integral);
      intHigh = std::max(intHigh, integral);
      dblLow = std::min(dblLow, doubleIntegral);
      dblHigh = std::max(dblHigh, doubleIntegral);
    }
    // The ranges take no r, so one pair of bounds has to hold for all three random values tried.
    const auto [low, high] = curve.Range();
    const auto [iLow, iHigh] = curve.IntegralRange();
    const auto [dLow, dHigh] = curve.DoubleIntegralRange();
    // Contains (within the sampling's own error of 1e-4) ...
    EXPECT_LE(low, sampledLow + 1e-5) << "r " << r;
    EXPECT_GE(high, sampledHigh - 1e-5) << "r " << r;
    EXPECT_LE(iLow, intLow + 1e-4) << "r " << r;
    EXPECT_GE(iHigh, intHigh - 1e-4) << "r " << r;
    EXPECT_LE(dLow, dblLow + 1e-4) << "r " << r;
    EXPECT_GE(dHigh, dblHigh - 1e-4) << "r " << r;
  }
  // ... and is no wider than the values of the curves themselves allow:
  // 2% of the value span beyond the samples over every r.
  double low = 1e30, high = -1e30;
  // The blend is linear in r, so the extremes at any time lie at r = 0 or r = 1 and values between
  // add nothing.
  for (float r : {0.0f, 1.0f})
    for (int i = 0; i <= n; ++i) {
      const double v = curve.Evaluate(static_cast<float>(i) / n, r);
      low = std::min(low, v);
      high = std::max(high, v);
    }
  const auto [rangeLow, rangeHigh] = curve.Range();
  // The floor of 1e-3 keeps a constant, whose span is 0, from requiring exact equality; it still
  // gets a slack of 2e-5.
  const double slack = 0.02 * std::max(1e-3, high - low);
  EXPECT_GE(rangeLow, low - slack);
  EXPECT_LE(rangeHigh, high + slack);
  // If the value stays within the bound b, then over [0, 1] the first integral stays within b and
  // the second within b / 2. The constant case has b = |-2 * 5| = 10, so its limits are 10 and 5,
  // plus the small margins.
  const double bound = std::max(std::fabs(low), std::fabs(high));
  const auto [iLow, iHigh] = curve.IntegralRange();
  EXPECT_GE(iLow, -bound - 1e-4);
  EXPECT_LE(iHigh, bound + 1e-4);
  const auto [dLow, dHigh] = curve.DoubleIntegralRange();
  EXPECT_GE(dLow, -0.5 * bound - 0.01 * bound - 1e-4);
  EXPECT_LE(dHigh, 0.5 * bound + 0.01 * bound + 1e-4);
}

// The bump has both keys at 0 but peaks at 1.5 halfway, so looking at keys alone would miss its
// maximum. In the constant kinds the later keys are bait: the two constants give -1 to 2, and a
// range reaching 40 or -30 would fail the tightness check. The negative factor turns 5 into -10.
INSTANTIATE_TEST_SUITE_P(
    Curves, CurveRanges,
    ::testing::Values(
        RangeCase{"Constant", kValueConstant, -2.0f, {Key(0, 5), Key(1, 9)}, {}},
        RangeCase{"CurveWithABump", kValueCurve, 1.0f, {Key(0, 0, 0, 6), Key(1, 0, -6, 0)}, {}},
        RangeCase{"CurveCrossingZero", kValueCurve, 2.0f, {Key(0, 1, 0, -4), Key(0.5f, -1), Key(1, 0.5f, 3, 0)}, {}},
        RangeCase{"TwoCurves", kValueTwoCurves, 0.5f, {Key(0, 1), Key(1, 3)}, {Key(0, -1, 0, 2), Key(1, 0)}},
        RangeCase{"LongCurve",
                  kValueCurve,
                  1.0f,
                  {Key(0, 0), Key(0.15f, 1, 3, 3), Key(0.3f, -0.5f), Key(0.5f, 2), Key(0.7f, -1, 0, 0), Key(1, 0.2f)},
                  {}},
        RangeCase{"TwoConstants", kValueTwoConstants, 1.0f, {Key(0, 2), Key(0.5f, 40), Key(1, 2)}, {Key(0, -1), Key(1, -30)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RangeToScaleOffset, MapsTheEndsOntoZeroAndOne) {
  // The last pair runs downwards, so its scale must be negative.
  for (auto [a, b] : {std::pair{0.0f, 1.0f}, std::pair{2.0f, 10.0f}, std::pair{-3.0f, 5.0f}, std::pair{4.0f, -4.0f}}) {
    // Two conditions fix the result: scale is 1 / (b - a) and offset is -a * scale. For 2 and 10
    // that gives 0.125 and -0.25, for 4 and -4 it gives -0.125 and 0.5. Equal ends would have no
    // solution and are not among the pairs.
    const auto [scale, offset] = RangeToScaleOffset(a, b);
    EXPECT_NEAR(a * scale + offset, 0.0f, 1e-6f);
    EXPECT_NEAR(b * scale + offset, 1.0f, 1e-6f);
  }
}

}  // namespace
}  // namespace orrery::particle_curve_tests
