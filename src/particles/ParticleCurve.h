// ParticleCurve: a tunable scalar of a particle effect that may be a
// constant, a curve over the normalised time, a random value between two
// curves or between two constants; with the polynomial fast forms the
// simulation evaluates instead of the keyframe curves, and the once- and
// twice-integrated forms that closed-form motion and bounds use.
//
// Stored form (every archive kind): the factor (float), the upper and the
// lower keyframe curve, the value kind (int16), then alignment to 4. Reads
// repair what later arithmetic cannot take (see RepairStoredValues) and
// rebuild the fast forms.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#include "animation/curves/KeyframeCurve.h"
#include "core/archive/ArchiveFlags.h"
#include "particles/ParticleNames.h"

namespace orrery {

// The value kinds of curves (and of gradients, ParticleGradient.h).
enum ParticleValueKind : int16_t {
  kValueConstant = 0,
  kValueCurve = 1,
  kValueTwoCurves = 2,
  kValueTwoConstants = 3,
};

// Key times within this of 0 and 1 still give a fast form.
inline constexpr float kFastFormTimeEpsilon = 1e-4f;
// End time of a segmented form's last segment (at least 1, so that every t
// in [0, 1] falls inside a segment).
inline constexpr float kSegmentEndMarker = 1.0e30f;
// Above every curve value: where a range search starts.
inline constexpr float kRangeSentinel = 3.0e38f;
// The double integral is sampled at this many times from 0 with a step of
// 1 / (count - 1).
inline constexpr int kDoubleIntegralSamples = 20;

// Fast form of a curve of at most three keys: two cubics (highest power
// first), the first in t, the second in t - split.
struct PolynomialCurve {
  float segments[2][4] = {};
  float split = 1.0f;
  // The first segment's integral up to the split (twice-integrated form).
  float integralAtSplit = 0.0f;

  // All coefficients 0, split 1.
  void Reset();
  // False (nothing written) unless the curve has fewer than four keys and
  // at most one, or its first key lies within the epsilon of 0 and its last
  // within it of 1.
  bool Build(const KeyframeCurve& curve, float factor);
  float Evaluate(float t) const {
    // The segment chosen by index and the offset by selection rather than
    // by a branch: particle times are in no order, so a branch would
    // mispredict half the time. (t - 0 is t, so the value is the same.)
    const int second = t > split ? 1 : 0;
    const float* c = segments[second];
    const float offsets[2] = {0.0f, split};
    const float x = t - offsets[second];
    return ((c[0] * x + c[1]) * x + c[2]) * x + c[3];
  }

  // The coefficients become a/4, b/3, c/2, d.
  void Integrate();
  // Stores integralAtSplit, then the coefficients become a/20, b/12, c/6, d/2.
  void IntegrateTwice();
  float EvaluateIntegral(float t) const;
  float EvaluateDoubleIntegral(float t) const;
};

// Fast form of a curve of up to eight segments, for integrals only.
struct SegmentedPolynomialCurve {
  static constexpr int kMaxSegments = 8;

  float segments[kMaxSegments][4] = {};
  float integralStarts[kMaxSegments] = {};
  float doubleIntegralStarts[kMaxSegments] = {};
  float endTimes[kMaxSegments] = {};
  int32_t segmentCount = 1;

  // Constant segments before the first and after the last key when those
  // do not lie at 0 and 1, one cubic per key pair. False (a zero form) when
  // the curve needs more than eight segments.
  bool Build(const KeyframeCurve& curve, float factor);
  void Integrate();
  void IntegrateTwice();
  // Beyond the last segment both give 1.
  float EvaluateIntegral(float t) const;
  float EvaluateDoubleIntegral(float t) const;
  // The start time of segment i (0, then the previous end).
  float SegmentStart(int i) const { return i == 0 ? 0.0f : endTimes[i - 1]; }
};

// The segments a curve's segmented form needs: n - 1 key pairs, one more
// when the first key is not at exactly 0, one more when the last is not at
// exactly 1.
int32_t SegmentedFormSegmentCount(const KeyframeCurve& curve);

// scale = 1 / (b - a), offset = -a x scale: v x scale + offset maps a to 0
// and b to 1.
std::pair<float, float> RangeToScaleOffset(float a, float b);

// What a read of a curve or gradient repaired.
enum ParticleValueRepair : uint8_t {
  kRepairedNothing = 0,
  kRepairedFactor = 1u << 0,      // a factor that is not finite
  kRepairedValueKind = 1u << 1,   // a value kind outside 0..3
  kRepairedKeys = 1u << 2,        // key times, values or slopes that are not usable numbers
  kRepairedKeyCounts = 1u << 3,   // gradient key counts above eight
};

class ParticleCurve {
 public:
  static constexpr const char* kStoredTypeName = kParticleCurveTypeName;

  // Factor 1, constant; the upper curve (0, 1), (1, 1), the lower (0, 0),
  // (1, 0); the fast forms built but not marked valid until the first read.
  ParticleCurve();
  ParticleCurve(const ParticleCurve& other) = default;
  ParticleCurve& operator=(const ParticleCurve& other) = default;

  // The value at normalised time t with the particle's random value r
  // (inline: the simulation evaluates curves once per particle and step).
  float Evaluate(float t, float r) const {
    // The fast forms first, with one test for both curve kinds: the path
    // the simulation takes for almost every curve it evaluates per particle.
    if (fastFormValid && static_cast<uint16_t>(valueKind - kValueCurve) <= kValueTwoCurves - kValueCurve) {
      const float upper = maxFastForm.Evaluate(t);
      // Both fast forms come from the upper curve in the curve kind: r has
      // no effect.
      if (valueKind == kValueCurve) return upper;
      return r * upper + (1.0f - r) * minFastForm.Evaluate(t);
    }
    if (valueKind == kValueCurve) return multiplier * maxCurve.Evaluate(t);
    if (valueKind == kValueTwoCurves) {
      const float v = multiplier * maxCurve.Evaluate(t);
      const float w = multiplier * minCurve.Evaluate(t);
      return w * (1.0f - r) + v * r;
    }
    if (valueKind == kValueTwoConstants) {
      const float low = FirstKeyValue(minCurve) * multiplier;
      const float high = FirstKeyValue(maxCurve) * multiplier;
      return low * (1.0f - r) + high * r;
    }
    return multiplier;
  }
  static float FirstKeyValue(const KeyframeCurve& curve) {
    return curve.KeyCount() > 0 ? curve.KeyAt(0).value : 0.0f;
  }

  // Builds both fast forms (the lower from the lower curve in the two-curve
  // and two-constant kinds, else from the upper curve); true when both
  // could be built. Does not store the answer.
  bool RebuildFastForms();
  // The segmented test for the curves the kind uses.
  bool SegmentedFits(int32_t kind) const;
  bool SegmentedFits() const { return SegmentedFits(valueKind); }

  // Smallest and largest value over [0, 1], then times the factor (not
  // reordered for a negative factor).
  std::pair<float, float> Range() const;
  // Ranges of the first and the second integral over [0, 1].
  std::pair<float, float> IntegralRange() const;
  std::pair<float, float> DoubleIntegralRange() const;

  // The integrated fast forms of the pair (upper, lower).
  void IntegratedFastForms(PolynomialCurve& upper, PolynomialCurve& lower) const;
  void DoubleIntegratedFastForms(PolynomialCurve& upper, PolynomialCurve& lower) const;
  // The segmented forms of the pair (upper, lower), integrated once or twice.
  void IntegratedSegmentedForms(SegmentedPolynomialCurve& upper, SegmentedPolynomialCurve& lower) const;
  void DoubleIntegratedSegmentedForms(SegmentedPolynomialCurve& upper, SegmentedPolynomialCurve& lower) const;

  // The segmented forms of the pair, unintegrated (zero forms for a curve
  // that does not fit).
  void BuildSegmentedForms(SegmentedPolynomialCurve& upper, SegmentedPolynomialCurve& lower) const;

  // Script-side factor change: stores it and rebuilds the fast forms (the
  // key layout, and so FastFormValid, is unchanged).
  void SetFactor(float factor);

  // Factor that is not finite becomes 1, a kind outside 0..3 becomes 0,
  // key times and values that are not finite and slopes that are NaN or
  // -inf become 0 (+inf is the stepped marker). Returns the
  // ParticleValueRepair bits.
  uint8_t RepairStoredValues();

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(multiplier, kCurveFactorField);
    transfer.Transfer(maxCurve, kCurveUpperField);
    transfer.Transfer(minCurve, kCurveLowerField);
    transfer.Transfer(valueKind, kValueKindField);
    transfer.Align();
    if constexpr (TransferFunction::kIsReading) {
      storedRepairs = RepairStoredValues();
      fastFormValid = RebuildFastForms();
    }
  }

  PolynomialCurve maxFastForm;
  PolynomialCurve minFastForm;
  float multiplier = 1.0f;
  int16_t valueKind = kValueConstant;
  bool fastFormValid = false;
  // What the last read repaired (ParticleValueRepair bits); never stored.
  uint8_t storedRepairs = kRepairedNothing;
  KeyframeCurve maxCurve;
  KeyframeCurve minCurve;
};

}  // namespace orrery
