/*
 * Turns each particle's age or speed into spin, size factors, colour tints and tile frames. A
 * module hands its curve or gradient, together with a functor giving the particle's position on
 * it, to a shared template that loops over [first, end). Sizes and colours are multiplied into the
 * caller's arrays, which must therefore hold starting values and can pass through several modules;
 * frames are overwritten, and spin is added to the buffer's angular velocity. Speed is the length
 * of velocity plus animated velocity, so both must be current before a speed module runs.
 */
#include "particles/modules/RenderValueModules.h"

#include <algorithm>
#include <cmath>

#include "particles/ParticleBuffer.h"

namespace orrery {

namespace {

// The body of EvaluateGradientTable, inlined into the per-particle loops
// (a call per particle cost a quarter of the render-value pass).
[[gnu::always_inline]] inline ColorRGBA32 GradientTableAt(const BakedColorGradient& table, float t) {
  // A count above the array size is cut down so that the loop cannot read past the end. Fewer than
  // two entries give white, the neutral tint.
  const int32_t count = table.count < BakedColorGradient::kMaxTimes ? table.count : BakedColorGradient::kMaxTimes;
  if (count < 2) return ColorRGBA32::White();
  uint32_t f = QuantizeGradientTime(t);
  // Keeps f at or after the first time, so the unsigned subtraction below cannot wrap, and at or
  // before the last, so that the loop finds a segment. The times must ascend.
  f = std::clamp(f, table.times[0], table.times[count - 1]);
  for (int32_t k = 1; k < count; ++k) {
    if (table.times[k] >= f) {
      // The table's reciprocal is 2^24 / span (+1): the product shifted by
      // 16 is the blend weight 0..256.
      const uint64_t w = (static_cast<uint64_t>(f - table.times[k - 1]) * table.reciprocals[k]) >> 16;
      // For a span of 1000 the reciprocal is 16778; a time 500 into it gives 500 * 16778 >> 16 =
      // 128, halfway between the colours. The min keeps the weight from passing 256.
      return LerpColor32(table.colors[k - 1], table.colors[k], static_cast<int32_t>(std::min<uint64_t>(w, 256)));
    }
  }
  return table.colors[count - 1];
}

}  // namespace

ColorRGBA32 EvaluateGradientTable(const BakedColorGradient& table, float t) { return GradientTableAt(table, t); }

namespace {

// speed = |velocity + animated velocity| of particle i.
inline float ParticleSpeed(const ParticleBuffer& buffer, uint32_t i) {
  return Magnitude(buffer.velocity[i] + buffer.animatedVelocity[i]);
}

// NaN fails the comparison too and becomes 0.
inline float NotNegative(float f) { return f > 0.0f ? f : 0.0f; }

// A module curve read for a whole range: the fast forms and the kind are
// copied out of the module once, so that writes through the output arrays
// (which could alias the module's floats) do not make every particle reload
// them. The same values as ModuleCurveValue.
struct RangeCurve {
  // Held by reference for the slower path, so the curve must outlive this object.
  const ParticleCurve& curve;
  bool fast;
  bool blended;
  PolynomialCurve upper;
  PolynomialCurve lower;

  explicit RangeCurve(const ParticleCurve& c)
      : curve(c),
        fast(c.fastFormValid && (c.valueKind == kValueCurve || c.valueKind == kValueTwoCurves ||
                                 c.valueKind == kValueTwoConstants)),
        blended(c.valueKind == kValueTwoCurves || c.valueKind == kValueTwoConstants),
        upper(c.maxFastForm),
        lower(c.minFastForm) {}

  // Kinds without a blend skip the random value; the 0 they get is not used by their fast path.
  float Random(uint32_t seed, int32_t k) const { return blended ? ParticleRandomValue(seed, k) : 0.0f; }
  float operator()(float t, float r) const {
    // r weighs the upper form: upper 3, lower 1 and r = 0.25 give 1.5.
    if (fast) return blended ? upper.Evaluate(t) * r + lower.Evaluate(t) * (1.0f - r) : upper.Evaluate(t);
    return ModuleCurveValue(curve, t, r);
  }
};

// Adds the curve at position u of each particle (from `position`) to the
// angular velocity; the constant kind adds the factor to every particle.
template <class Position>
void AddSpin(const ParticleCurve& curve, int32_t k, ParticleBuffer& buffer, uint32_t first, uint32_t end,
             Position position) {
  // Without angular velocity in the buffer there is nothing to add to, and the array must not be
  // touched.
  if (!buffer.hasAngularVelocity) return;
  float* angular = buffer.angularVelocity.Data();
  if (curve.valueKind == kValueConstant) {
    const float m = curve.multiplier;
    for (uint32_t i = first; i < end; ++i) angular[i] += m;
    return;
  }
  const RangeCurve at(curve);
  // The random value depends only on the seed and k, so a particle keeps its blend from step to
  // step.
  for (uint32_t i = first; i < end; ++i) angular[i] += at(position(i), at.Random(buffer.randomSeed[i], k));
}

// `sizes` is indexed by particle number, not from `first`, so it must reach to `end`. A negative
// or NaN factor shrinks the particle to 0 instead of turning its size over.
template <class Position>
void ScaleSizes(const ParticleCurve& curve, int32_t k, const ParticleBuffer& buffer, float* sizes, uint32_t first,
                uint32_t end, Position position) {
  if (curve.valueKind == kValueConstant) {
    const float m = NotNegative(curve.multiplier);
    for (uint32_t i = first; i < end; ++i) sizes[i] *= m;
    return;
  }
  const RangeCurve at(curve);
  for (uint32_t i = first; i < end; ++i) sizes[i] *= NotNegative(at(position(i), at.Random(buffer.randomSeed[i], k)));
}

template <class Position>
void TintColors(const ParticleGradient& gradient, int32_t k, const ParticleBuffer& buffer, ColorRGBA32* colors,
                uint32_t first, uint32_t end, Position position) {
  BakedColorGradient upper;
  BakedColorGradient lower;
  // An empty lower table reads as white, so it has a defined result even if the gradient's kind
  // does not fill it.
  lower.count = 0;
  gradient.PrepareTables(upper, lower);
  if (gradient.valueKind == kGradientOverTime) {
    // The common kind without the per-particle switch.
    for (uint32_t i = first; i < end; ++i) colors[i] = MultiplyColor32(GradientTableAt(upper, position(i)), colors[i]);
    return;
  }
  for (uint32_t i = first; i < end; ++i) {
    // The byte comes from the seed, so the particle does not flicker between the two gradients.
    const int32_t r = gradient.valueKind == kGradientOverTime ? 0 : ParticleRandomByte(buffer.randomSeed[i], k);
    colors[i] = MultiplyColor32(GradientTint(gradient, upper, lower, position(i), r), colors[i]);
  }
}

// The position of each particle in a speed range.
struct SpeedPosition {
  const ParticleBuffer& buffer;
  float scale;
  float offset;
  float operator()(uint32_t i) const { return UnitOfRange(ParticleSpeed(buffer, i), scale, offset); }
};

struct AgePosition {
  const ParticleBuffer& buffer;
  float operator()(uint32_t i) const { return NormalizedAge(buffer.lifetime[i], buffer.startLifetime[i]); }
};

// Scale and offset are worked out once per range, leaving each particle only its speed to compute.
// The Validate methods keep the two ends of the range apart.
SpeedPosition SpeedPositionOf(const ParticleBuffer& buffer, const Vector2& range) {
  const auto [scale, offset] = RangeToScaleOffset(range.x, range.y);
  return SpeedPosition{buffer, scale, offset};
}

}  // namespace

ColorRGBA32 GradientTint(const ParticleGradient& gradient, const BakedColorGradient& upper,
                         const BakedColorGradient& lower, float u, int32_t randomByte) {
  // Only these two kinds read the baked tables; the others are evaluated from the gradient itself.
  // With two gradients, byte 0 gives the lower colour and larger bytes lean toward the upper.
  switch (gradient.valueKind) {
    case kGradientOverTime: return EvaluateGradientTable(upper, u);
    case kGradientTwoGradients:
      return LerpColor32(EvaluateGradientTable(lower, u), EvaluateGradientTable(upper, u), randomByte);
    default: return gradient.Evaluate(u, randomByte);
  }
}

void LifetimeSpinModule::Step(ParticleBuffer& buffer, uint32_t first, uint32_t end) const {
  AddSpin(curve, kLifetimeSpinRandom, buffer, first, end, AgePosition{buffer});
}

// Adds the angle turned so far straight to the rotation, whereas Step only adds to the angular
// velocity. The angle is the curve's integral over age times the lifetime: a steady spin of 2 at
// age 0.5 of a 4 second life gives 4.
void LifetimeSpinModule::IntegrateClosedForm(ParticleBuffer& buffer) const {
  const uint32_t count = buffer.Count();
  if (curve.fastFormValid) {
    // Copies, because Integrate changes a form in place and the module's own forms must go on
    // giving plain values to Step.
    PolynomialCurve upper = curve.maxFastForm;
    PolynomialCurve lower = curve.minFastForm;
    upper.Integrate();
    lower.Integrate();
    for (uint32_t i = 0; i < count; ++i) {
      const float a = NormalizedAge(buffer.lifetime[i], buffer.startLifetime[i]);
      const float r = ParticleRandomValue(buffer.randomSeed[i], kLifetimeSpinRandom);
      buffer.rotation[i] += (upper.EvaluateIntegral(a) * r + lower.EvaluateIntegral(a) * (1.0f - r)) *
                            buffer.startLifetime[i];
    }
    return;
  }
  // Without valid fast forms the same sum is taken from the segmented forms.
  SegmentedPolynomialCurve upper;
  SegmentedPolynomialCurve lower;
  curve.IntegratedSegmentedForms(upper, lower);
  for (uint32_t i = 0; i < count; ++i) {
    const float a = NormalizedAge(buffer.lifetime[i], buffer.startLifetime[i]);
    const float r = ParticleRandomValue(buffer.randomSeed[i], kLifetimeSpinRandom);
    buffer.rotation[i] +=
        (upper.EvaluateIntegral(a) * r + lower.EvaluateIntegral(a) * (1.0f - r)) * buffer.startLifetime[i];
  }
}

// Keeps x and moves y up when the range is too narrow or reversed; the size and colour modules
// keep y and move x down.
void SpeedSpinModule::Validate() {
  // Written so that a NaN end is replaced too.
  if (!(speedRange.y >= speedRange.x + kSpeedRangeWidening)) speedRange.y = speedRange.x + kSpeedRangeWidening;
}

void SpeedSpinModule::Step(ParticleBuffer& buffer, uint32_t first, uint32_t end) const {
  AddSpin(curve, kSpeedSpinRandom, buffer, first, end, SpeedPositionOf(buffer, speedRange));
}

void LifetimeSizeModule::Apply(const ParticleBuffer& buffer, float* sizes, uint32_t first, uint32_t end) const {
  ScaleSizes(curve, kLifetimeSizeRandom, buffer, sizes, first, end, AgePosition{buffer});
}

// A range of (5, 5) keeps 5 as its upper end and gets a lower end kSpeedRangeWidening below it.
// The negated test also catches a NaN x.
void SpeedSizeModule::Validate() {
  if (!(speedRange.x <= speedRange.y - kSpeedRangeWidening)) speedRange.x = speedRange.y - kSpeedRangeWidening;
}

void SpeedSizeModule::Apply(const ParticleBuffer& buffer, float* sizes, uint32_t first, uint32_t end) const {
  ScaleSizes(curve, kSpeedSizeRandom, buffer, sizes, first, end, SpeedPositionOf(buffer, speedRange));
}

void LifetimeColorModule::Apply(const ParticleBuffer& buffer, ColorRGBA32* colors, uint32_t first,
                                uint32_t end) const {
  TintColors(gradient, kLifetimeColorRandom, buffer, colors, first, end, AgePosition{buffer});
}

void SpeedColorModule::Validate() {
  if (!(speedRange.x <= speedRange.y - kSpeedRangeWidening)) speedRange.x = speedRange.y - kSpeedRangeWidening;
}

void SpeedColorModule::Apply(const ParticleBuffer& buffer, ColorRGBA32* colors, uint32_t first,
                             uint32_t end) const {
  TintColors(gradient, kSpeedColorRandom, buffer, colors, first, end, SpeedPositionOf(buffer, speedRange));
}

void TileAnimationModule::Validate() {
  animation = std::clamp(animation, kTilesThroughSheet, kTilesThroughOneRow);
  // The tile counts come before the row index, whose upper bound tilesY - 1 would otherwise be
  // negative for a count of 0.
  tilesX = std::max(tilesX, 1);
  tilesY = std::max(tilesY, 1);
  // Truncated to a whole number of at least 1; a NaN or huge count is 1 or
  // the largest whole float.
  cycles = std::isnan(cycles) ? 1.0f : std::max(1.0f, std::trunc(std::min(cycles, 1.0e30f)));
  rowIndex = rowIndex < 0 ? 0 : std::min(rowIndex, tilesY - 1);
  frame.multiplier = std::isnan(frame.multiplier) ? 0.0f : std::clamp(frame.multiplier, 0.0f, 1.0f);
  // Rebuilt last, so that the forms carry the clamped factor.
  frame.fastFormValid = frame.RebuildFastForms();
}

void TileAnimationModule::Apply(const ParticleBuffer& buffer, float* frames, uint32_t first, uint32_t end) const {
  if (animation != kTilesThroughSheet && animation != kTilesThroughOneRow) return;
  // The sheet's products in double: counts of 2^31 - 1 by 2^31 - 1 must not
  // overflow.
  const double columns = tilesX > 0 ? tilesX : 1;
  // Counts below 1 are taken as 1 here as well, so the division holds even for values changed
  // after Validate.
  const double rows = tilesY > 0 ? tilesY : 1;
  // The height of one row as a share of the whole sheet: 4 columns by 2 rows give 0.5.
  const float h = static_cast<float>((1.0 / (columns * rows)) * columns);
  float fixedStart = 0.0f;
  // A fixed row has one start for all particles, found before the loop. Row 2 of 4 has h = 0.25,
  // so it starts at floor(4 * 0.5) * 0.25 = 0.5.
  if (animation == kTilesThroughOneRow && randomRow == 0)
    fixedStart = static_cast<float>(std::floor(rows * (static_cast<double>(rowIndex) * h))) * h;
  const RangeCurve at(frame);
  const float cycleCount = cycles;
  const bool wholeSheet = animation == kTilesThroughSheet;
  const bool randomRows = randomRow != 0;
  for (uint32_t i = first; i < end; ++i) {
    const float a = NormalizedAge(buffer.lifetime[i], buffer.startLifetime[i]);
    // With 2 cycles a curve value of 0.6 gives 1.2, which is 0.2 of the way through the second
    // pass. A whole number wraps to 0, so a curve ending at 1 shows the first frame there.
    const float v = cycleCount * at(a, at.Random(buffer.randomSeed[i], kTileFrameRandom));
    float f = v - std::floor(v);
    // NaN (a NaN factor from a script) and rounding at 1 land on 0.
    if (!(f >= 0.0f && f < 1.0f)) f = 0.0f;
    if (wholeSheet) {
      frames[i] = f;
      continue;
    }
    float start = fixedStart;
    if (randomRows) {
      // Its own constant keeps the row independent of the frame blend, and the seed keeps it the
      // same for life. A value of 0.6 with 4 rows picks row 2, starting at 0.5.
      const float q = ParticleRandomValue(buffer.randomSeed[i], kTileRowRandom);
      start = static_cast<float>(std::floor(q * rows)) * h;
    }
    // Maps f from the unit range into the row: start 0.5, height 0.25 and f = 0.5 give 0.625.
    const float stop = h + start;
    frames[i] = stop * f + start * (1.0f - f);
  }
}

}  // namespace orrery
