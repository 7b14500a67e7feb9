/*
 * Changes particle velocities by curves read at each particle's normalised age: one module adds to
 * the animated velocity, one accelerates the velocity, one pulls the sum of the two toward a
 * limit. The Step methods work on a range [first, end) and use a shorter loop for constants, while
 * the IntegrateClosedForm methods cover the whole buffer and get distance and velocity so far from
 * CurveIntegrals. Random values come from the particle's seed and a constant per module, so both
 * routes blend a particle alike; only the force module's redraw switch uses a running generator.
 * The speed limit reads both velocities, so it must run after whatever writes them.
 */
#include "particles/modules/MotionModules.h"

#include <algorithm>
#include <cmath>

#include "particles/EffectRuntimeState.h"
#include "particles/ParticleBuffer.h"
#include "particles/ParticleSimulation.h"
#include "particles/modules/RenderValueModules.h"

namespace orrery {

namespace {

// When this holds, the three multipliers are the whole value, with no age or random value
// involved, so a caller can work out one vector for the entire range.
bool AllConstant(const ParticleCurve& x, const ParticleCurve& y, const ParticleCurve& z) {
  return x.valueKind == kValueConstant && y.valueKind == kValueConstant && z.valueKind == kValueConstant;
}

// Two-curve kinds are left out even with valid fast forms: they also need the lower form and a
// random value.
bool AllFastCurves(const ParticleCurve& x, const ParticleCurve& y, const ParticleCurve& z) {
  auto fast = [](const ParticleCurve& c) { return c.valueKind == kValueCurve && c.fastFormValid; };
  return fast(x) && fast(y) && fast(z);
}

// Whether the curve's value lies between two, picked by a random value.
bool DrawsBetweenTwo(const ParticleCurve& c) {
  return c.valueKind == kValueTwoCurves || c.valueKind == kValueTwoConstants;
}

// Each axis curve at age a with its own random value. ModuleCurveValue takes
// every curve by its own kind, so a set that mixes kinds (a constant x with a
// curve y) gives each axis its own value rather than a fast form its kind
// does not use.
Vector3 AxisValues(const ParticleCurve& x, const ParticleCurve& y, const ParticleCurve& z, float a,
                   const Vector3& r) {
  return Vector3(ModuleCurveValue(x, a, r.x), ModuleCurveValue(y, a, r.y), ModuleCurveValue(z, a, r.z));
}

// The box of [low, high] per axis times `scale`, turned by the inverse of
// the emitter's rotation when the values are in world space.
MinMaxBox AxisRangeBox(const std::pair<float, float> (&ranges)[3], float scale, bool inWorld, const Matrix4x4& m) {
  // `scale` must not be negative, or the low and high ends would change places. Callers pass
  // products of lifetimes, which turn integrals over age into distances.
  MinMaxBox box(Vector3(ranges[0].first, ranges[1].first, ranges[2].first) * scale,
                Vector3(ranges[0].second, ranges[1].second, ranges[2].second) * scale);
  if (!inWorld) return box;
  Matrix4x4 inverse;
  // A matrix without an inverse leaves the box unturned instead of turning it by a matrix that was
  // not filled.
  if (!InvertMatrix4x4Affine(m, inverse)) inverse = Matrix4x4::Identity();
  return RotateBoxByCorners(box, inverse);
}

// s pulled toward the limit by the fraction d when above it.
inline float PullToward(float s, float limit, float d) { return s > limit ? s * (1.0f - d) + limit * d : s; }

}  // namespace

MinMaxBox RotateBoxByCorners(const MinMaxBox& box, const Matrix4x4& m) {
  MinMaxBox out;
  // The box starts empty so that only the turned corners shape it.
  out.InitEmpty();
  for (int corner = 0; corner < 8; ++corner) {
    // The three bits of `corner` choose max or min per axis: corner 5 (binary 101) is max x, min
    // y, max z. All eight are needed, because after a turn any of them may be the outermost.
    const Vector3 p((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                    (corner & 4) ? box.max.z : box.min.z);
    out.Encapsulate(m.MultiplyVector3(p));
  }
  return out;
}

// --- Integrals of one curve ---

CurveIntegrals::CurveIntegrals(const ParticleCurve& c) : curve(c), fast(c.fastFormValid) {
  // The two constants are the first keys of the min and max curves times the factor, read once
  // here so that the integrals need no key lookup per particle.
  if (c.valueKind == kValueTwoConstants) {
    low = ParticleCurve::FirstKeyValue(c.minCurve) * c.multiplier;
    high = ParticleCurve::FirstKeyValue(c.maxCurve) * c.multiplier;
  }
  // Constant kinds stop here: both integral methods answer them directly and do not touch the
  // polynomial forms.
  if (c.valueKind != kValueCurve && c.valueKind != kValueTwoCurves) return;
  // Only one set of forms is filled. The integral methods test the same `fast` flag, so it must
  // not change after construction.
  if (fast) {
    c.IntegratedFastForms(upper1, lower1);
    c.DoubleIntegratedFastForms(upper2, lower2);
  } else {
    c.IntegratedSegmentedForms(segUpper1, segLower1);
    c.DoubleIntegratedSegmentedForms(segUpper2, segLower2);
  }
}

float CurveIntegrals::Value(float a, float r) const { return ModuleCurveValue(curve, a, r); }

float CurveIntegrals::Integral(float a, float r) const {
  switch (curve.valueKind) {
    // The integral runs over age from 0 to a, not over seconds. A factor of 2 at age 0.5 gives 1;
    // the caller multiplies by a lifetime of 4 to get a distance of 4, which is 2 per second for 2
    // seconds.
    case kValueConstant: return curve.multiplier * a;
    case kValueTwoConstants: return (low * (1.0f - r) + high * r) * a;
    default: break;
  }
  // Both curve kinds are blended by r here, so a single curve is independent of r as long as its
  // two forms are equal.
  if (fast) return upper1.EvaluateIntegral(a) * r + lower1.EvaluateIntegral(a) * (1.0f - r);
  return segUpper1.EvaluateIntegral(a) * r + segLower1.EvaluateIntegral(a) * (1.0f - r);
}

float CurveIntegrals::DoubleIntegral(float a, float r) const {
  switch (curve.valueKind) {
    // Integrated twice over age, so the caller must multiply by the lifetime squared: factor 2 at
    // age 0.5 gives 0.25, and a lifetime of 4 makes that 4, the same as half of 2 times 2 seconds
    // squared.
    case kValueConstant: return curve.multiplier * a * a * 0.5f;
    case kValueTwoConstants: return (low * (1.0f - r) + high * r) * a * a * 0.5f;
    default: break;
  }
  if (fast) return upper2.EvaluateDoubleIntegral(a) * r + lower2.EvaluateDoubleIntegral(a) * (1.0f - r);
  return segUpper2.EvaluateDoubleIntegral(a) * r + segLower2.EvaluateDoubleIntegral(a) * (1.0f - r);
}

// --- Velocity over age ---

void LifetimeVelocityModule::Step(const EffectPlaybackSettings& settings, const EffectRuntimeState& state,
                                  ParticleBuffer& buffer, uint32_t first, uint32_t end) const {
  Matrix4x4 c;
  // `c` is used only when this returns true.
  const bool convert = SpaceConversionMatrix(c, !settings.localSpace, inWorldSpace != 0, state.localToWorld);
  Vector3* __restrict animated = buffer.animatedVelocity.Data();
  if (AllConstant(x, y, z)) {
    Vector3 v(x.multiplier, y.multiplier, z.multiplier);
    if (convert) v = c.MultiplyVector3(v);
    // Added, not assigned, so what other writers put there stays. The array has to be cleared
    // between steps, or the velocity would pile up.
    for (uint32_t i = first; i < end; ++i) animated[i] += v;
    return;
  }
  // Three curves with fast forms (the usual content): their polynomials
  // straight, without the per-kind choice.
  if (AllFastCurves(x, y, z)) {
    for (uint32_t i = first; i < end; ++i) {
      const float a = NormalizedAge(buffer.lifetime[i], buffer.startLifetime[i]);
      Vector3 v(x.maxFastForm.Evaluate(a), y.maxFastForm.Evaluate(a), z.maxFastForm.Evaluate(a));
      if (convert) v = c.MultiplyVector3(v);
      animated[i] += v;
    }
    return;
  }
  // Curves of one value per age draw nothing: the particle's three random
  // values are made only when an axis lies between two.
  const bool drawn = DrawsBetweenTwo(x) || DrawsBetweenTwo(y) || DrawsBetweenTwo(z);
  for (uint32_t i = first; i < end; ++i) {
    const float a = NormalizedAge(buffer.lifetime[i], buffer.startLifetime[i]);
    // Zero is harmless when nothing is drawn, as no axis uses its random value. If one axis needs
    // a value, all three are made, so x, y and z keep their own component whatever the other kinds
    // are.
    const Vector3 r = drawn ? ParticleRandomValues3(buffer.randomSeed[i], kLifetimeVelocityRandom) : Vector3::Zero();
    Vector3 v = AxisValues(x, y, z, a, r);
    if (convert) v = c.MultiplyVector3(v);
    animated[i] += v;
  }
}

void LifetimeVelocityModule::IntegrateClosedForm(const EffectPlaybackSettings& settings,
                                                 const EffectRuntimeState& state, ParticleBuffer& buffer) const {
  Matrix4x4 c;
  const bool convert = SpaceConversionMatrix(c, !settings.localSpace, inWorldSpace != 0, state.localToWorld);
  // Built once per call, since integrating the curves does not depend on the particle.
  const CurveIntegrals ix(x), iy(y), iz(z);
  const uint32_t count = buffer.Count();
  for (uint32_t i = 0; i < count; ++i) {
    const float a = NormalizedAge(buffer.lifetime[i], buffer.startLifetime[i]);
    // The same seed and constant as in Step, so a rebuilt particle has the blend it would have had
    // when stepped.
    const Vector3 r = ParticleRandomValues3(buffer.randomSeed[i], kLifetimeVelocityRandom);
    // Age covers 0 to 1 in one lifetime, so the integral over age times the start lifetime is the
    // distance travelled.
    Vector3 d = Vector3(ix.Integral(a, r.x), iy.Integral(a, r.y), iz.Integral(a, r.z)) * buffer.startLifetime[i];
    Vector3 v(ix.Value(a, r.x), iy.Value(a, r.y), iz.Value(a, r.z));
    if (convert) {
      // The emitter's present rotation turns the whole distance, as if it had been held since the
      // particle's birth.
      d = c.MultiplyVector3(d);
      v = c.MultiplyVector3(v);
    }
    buffer.position[i] += d;
    buffer.animatedVelocity[i] += v;
  }
}

MinMaxBox LifetimeVelocityModule::ComputeBoundsContribution(const Matrix4x4& m, float lifetime) const {
  const std::pair<float, float> ranges[3] = {x.IntegralRange(), y.IntegralRange(), z.IntegralRange()};
  return AxisRangeBox(ranges, lifetime, inWorldSpace != 0, m);
}

// --- Force over age ---

void LifetimeForceModule::Step(const EffectPlaybackSettings& settings, const EffectRuntimeState& state,
                               ParticleBuffer& buffer, uint32_t first, uint32_t end, float step) {
  Matrix4x4 c;
  const bool convert = SpaceConversionMatrix(c, !settings.localSpace, inWorldSpace != 0, state.localToWorld);
  Vector3* __restrict velocity = buffer.velocity.Data();
  // Tested before the constant case, so the generator advances by three draws per particle even
  // when the curves are constant. The results depend on the order in which ranges are stepped.
  if (randomizeEachStep != 0) {
    for (uint32_t i = first; i < end; ++i) {
      const float a = NormalizedAge(buffer.lifetime[i], buffer.startLifetime[i]);
      // Separate statements fix the order of the draws; as arguments of one call, their order
      // would be left to the compiler.
      const float ux = random.NextUnit();
      const float uy = random.NextUnit();
      const float uz = random.NextUnit();
      Vector3 f = AxisValues(x, y, z, a, Vector3(ux, uy, uz));
      if (convert) f = c.MultiplyVector3(f);
      velocity[i] += f * step;
    }
    return;
  }
  if (AllConstant(x, y, z)) {
    Vector3 f(x.multiplier, y.multiplier, z.multiplier);
    if (convert) f = c.MultiplyVector3(f);
    const Vector3 dv = f * step;
    for (uint32_t i = first; i < end; ++i) velocity[i] += dv;
    return;
  }
  for (uint32_t i = first; i < end; ++i) {
    const float a = NormalizedAge(buffer.lifetime[i], buffer.startLifetime[i]);
    Vector3 f = AxisValues(x, y, z, a, ParticleRandomValues3(buffer.randomSeed[i], kLifetimeForceRandom));
    if (convert) f = c.MultiplyVector3(f);
    velocity[i] += f * step;
  }
}

void LifetimeForceModule::IntegrateClosedForm(const EffectPlaybackSettings& settings, const EffectRuntimeState& state,
                                              ParticleBuffer& buffer, float step) const {
  Matrix4x4 c;
  const bool convert = SpaceConversionMatrix(c, !settings.localSpace, inWorldSpace != 0, state.localToWorld);
  const CurveIntegrals ix(x), iy(y), iz(z);
  const uint32_t count = buffer.Count();
  for (uint32_t i = 0; i < count; ++i) {
    const float a = NormalizedAge(buffer.lifetime[i], buffer.startLifetime[i]);
    const float t = buffer.startLifetime[i];
    const Vector3 r = ParticleRandomValues3(buffer.randomSeed[i], kLifetimeForceRandom);
    // Two integrations over age need the lifetime squared, the single one for the velocity needs
    // it once.
    Vector3 d = Vector3(ix.DoubleIntegral(a, r.x), iy.DoubleIntegral(a, r.y), iz.DoubleIntegral(a, r.z)) * (t * t);
    Vector3 v = Vector3(ix.Integral(a, r.x), iy.Integral(a, r.y), iz.Integral(a, r.z)) * t;
    if (convert) {
      d = c.MultiplyVector3(d);
      v = c.MultiplyVector3(v);
    }
    // Adds what stepping gains over the continuous integral. With force 2 for 1 second in steps of
    // 0.1, the integral gives 1, but ten steps that update velocity before position give 1.1; v is
    // 2, and 2 * 0.05 supplies the missing 0.1.
    buffer.position[i] += d + v * (0.5f * step);
    buffer.velocity[i] += v;
  }
}

MinMaxBox LifetimeForceModule::ComputeBoundsContribution(const Matrix4x4& m, float lifetime, float step) const {
  const std::pair<float, float> ranges[3] = {x.DoubleIntegralRange(), y.DoubleIntegralRange(),
                                             z.DoubleIntegralRange()};
  MinMaxBox box = AxisRangeBox(ranges, lifetime * lifetime, inWorldSpace != 0, m);
  if (step > 0.0f) {
    const std::pair<float, float> first[3] = {x.IntegralRange(), y.IntegralRange(), z.IntegralRange()};
    // The step is capped at the lifetime. For lifetime 2 and step 0.1 the scale is 0.1, so a force
    // of 3 adds up to 0.3.
    const MinMaxBox ahead = AxisRangeBox(first, lifetime * std::min(step, lifetime) * 0.5f, inWorldSpace != 0, m);
    // Clipped at zero so that the extra only widens the box: an extra of 1 to 3 leaves min alone
    // and moves max by 3, since a young particle has gained almost nothing yet.
    box.min += MinVector3(ahead.min, Vector3::Zero());
    box.max += MaxVector3(ahead.max, Vector3::Zero());
  }
  return box;
}

// --- Speed limit ---

void SpeedLimitModule::Validate() {
  // NaN is handled first because std::clamp would pass it through.
  dampen = std::isnan(dampen) ? 1.0f : std::clamp(dampen, 0.0f, 1.0f);
  for (ParticleCurve* curve : {&limitX, &limitY, &limitZ, &limit}) {
    // The comparison is false for NaN as well, so a NaN factor becomes 0.
    curve->multiplier = curve->multiplier > 0.0f ? curve->multiplier : 0.0f;
    // Must follow the change of the factor, so that forms and flag belong to the new value.
    curve->fastFormValid = curve->RebuildFastForms();
  }
}

void SpeedLimitModule::Step(const EffectPlaybackSettings& settings, const EffectRuntimeState& state,
                            ParticleBuffer& buffer, uint32_t first, uint32_t end) const {
  // Applied once per call, whatever the step length: speed 10 with limit 4 and dampening 0.5
  // becomes 7, then 5.5 on the next call.
  const float d = dampen;
  Vector3* __restrict velocity = buffer.velocity.Data();
  const Vector3* __restrict animated = buffer.animatedVelocity.Data();
  if (separateAxes != 0) {
    // The spaces are passed the other way round from the velocity and force modules: `into` takes
    // the particle's velocity to the space of the limits, and `back` returns the result to the
    // simulation space.
    Matrix4x4 into;
    Matrix4x4 back;
    const bool convert =
        SpaceConversionMatrices(into, back, inWorldSpace != 0, !settings.localSpace, state.localToWorld);
    for (uint32_t i = first; i < end; ++i) {
      Vector3 v = velocity[i] + animated[i];
      if (convert) v = into.MultiplyVector3(v);
      const float a = NormalizedAge(buffer.lifetime[i], buffer.startLifetime[i]);
      const Vector3 limits =
          AxisValues(limitX, limitY, limitZ, a, ParticleRandomValues3(buffer.randomSeed[i], kSpeedLimitRandom));
      // A limit below 0 holds the axis still rather than turning it round.
      auto pull = [d](float component, float l) {
        const float sign = component > 0.0f ? 1.0f : -1.0f;
        return sign * PullToward(std::fabs(component), std::max(l, 0.0f), d);
      };
      v = Vector3(pull(v.x, limits.x), pull(v.y, limits.y), pull(v.z, limits.z));
      if (convert) v = back.MultiplyVector3(v);
      // Taking the animated part off again makes the sum equal v. Velocity 3 plus animated 5 with
      // limit 4 and full dampening gives a total of 4, so the velocity becomes -1.
      velocity[i] = v - animated[i];
    }
    return;
  }
  const bool constant = limit.valueKind == kValueConstant;
  for (uint32_t i = first; i < end; ++i) {
    const Vector3 v = velocity[i] + animated[i];
    float l = limit.multiplier;
    if (!constant) {
      const float a = NormalizedAge(buffer.lifetime[i], buffer.startLifetime[i]);
      l = ModuleCurveValue(limit, a, ParticleRandomValue(buffer.randomSeed[i], kSpeedLimitRandom));
    }
    const float s = Magnitude(v);
    const float pulled = PullToward(s, std::max(l, 0.0f), d);
    // Below the limit, or with no dampening, the velocity stays bit for bit as it was. A NaN speed
    // does not equal itself, so it is not skipped; it fails the tolerance test and is treated as
    // no movement.
    if (pulled == s) continue;
    // One square root: the direction is v / s (none below the tolerance).
    velocity[i] = (s > kVectorTolerance ? v * (pulled / s) : Vector3::Zero()) - animated[i];
  }
}

}  // namespace orrery
