// The modules that change how particles move over their life: an added
// velocity over age (into the animated velocity, which never accumulates),
// an acceleration over age (into the velocity), and a speed limit that pulls
// the total velocity down toward a limit over age.
//
// Each axis curve is evaluated at the particle's normalised age with the
// particle's three random values of the module's own constant, so a particle
// keeps its blend between two curves or constants in every step. Curves may
// be given in the effect's frame or in world space, whatever space the
// effect simulates in: values are turned into the simulation space by the
// rotation of the emitter's transform.
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Vector3.h"
#include "particles/ParticleCurve.h"
#include "particles/ParticleRandom.h"
#include "particles/modules/ParticleModule.h"

namespace orrery {

class ParticleBuffer;
struct EffectPlaybackSettings;
struct EffectRuntimeState;

// The random-value constants of the records.
inline constexpr int32_t kLifetimeVelocityRandom = -520366028;
inline constexpr int32_t kLifetimeForceRandom = 306581307;
inline constexpr int32_t kSpeedLimitRandom = 322376503;

// The box enclosing the eight corners of `box` turned by the rotation part
// of `m` (a box of displacements: the translation does not apply).
MinMaxBox RotateBoxByCorners(const MinMaxBox& box, const Matrix4x4& m);

// One curve's value, first integral or second integral at age a with the
// particle's random value r, by the curve's value kind: the constant kind
// as its factor, two constants blended by r, curves through their fast
// forms or, when those are not valid, their segmented forms.
struct CurveIntegrals {
  // Prepares the integrated forms of `curve` (which must outlive this).
  explicit CurveIntegrals(const ParticleCurve& curve);
  float Value(float a, float r) const;
  float Integral(float a, float r) const;
  float DoubleIntegral(float a, float r) const;

  const ParticleCurve& curve;
  bool fast;
  PolynomialCurve upper1, lower1, upper2, lower2;
  SegmentedPolynomialCurve segUpper1, segLower1, segUpper2, segLower2;
  float low = 0.0f;
  float high = 0.0f;
};

class LifetimeVelocityModule : public ParticleModule {
 public:
  static constexpr const char* kStoredTypeName = kLifetimeVelocityTypeName;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferBase(transfer);
    transfer.Transfer(x, kVelocityXField);
    transfer.Transfer(y, kVelocityYField);
    transfer.Transfer(z, kVelocityZField);
    transfer.Transfer(inWorldSpace, kVelocityInWorldField);
    transfer.Align();
  }

  // Adds the curves' velocity to the animated velocity of [first, end).
  void Step(const EffectPlaybackSettings& settings, const EffectRuntimeState& state, ParticleBuffer& buffer,
            uint32_t first, uint32_t end) const;
  // The closed-form rebuild's share over the whole buffer: the distance the
  // added velocity carried each particle so far, and its current value.
  void IntegrateClosedForm(const EffectPlaybackSettings& settings, const EffectRuntimeState& state,
                           ParticleBuffer& buffer) const;
  // The box of displacements over a lifetime of T, in the effect's frame
  // whose emitter matrix is m.
  MinMaxBox ComputeBoundsContribution(const Matrix4x4& m, float lifetime) const;

  ParticleCurve x, y, z;
  uint8_t inWorldSpace = 0;
};

class LifetimeForceModule : public ParticleModule {
 public:
  static constexpr const char* kStoredTypeName = kLifetimeForceTypeName;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferBase(transfer);
    transfer.Transfer(x, kForceXField);
    transfer.Transfer(y, kForceYField);
    transfer.Transfer(z, kForceZField);
    transfer.Transfer(inWorldSpace, kForceInWorldField);
    transfer.Transfer(randomizeEachStep, kForceRedrawField);
    transfer.Align();
  }

  // Adds force x step to the velocity of [first, end). With the redraw
  // switch on, the record's own generator draws three values per particle
  // and step (so this is not const).
  void Step(const EffectPlaybackSettings& settings, const EffectRuntimeState& state, ParticleBuffer& buffer,
            uint32_t first, uint32_t end, float step);
  // The closed-form rebuild's share: the force's first integral added to
  // the velocity and its second to the position. `step` is the fixed step
  // of the stepped run the rebuild stands for: the steps integrate each
  // velocity over the step after it, which puts the position ahead of the
  // continuous second integral by the first one times step / 2.
  void IntegrateClosedForm(const EffectPlaybackSettings& settings, const EffectRuntimeState& state,
                           ParticleBuffer& buffer, float step) const;
  // The displacement box of the continuous second integral over `lifetime`
  // and, with steps no longer than `step`, what the steps add to it (up to
  // the first integral times step / 2).
  MinMaxBox ComputeBoundsContribution(const Matrix4x4& m, float lifetime, float step = 0.0f) const;

  ParticleCurve x, y, z;
  uint8_t inWorldSpace = 0;
  uint8_t randomizeEachStep = 0;
  // Seeded with 0 when the record is made and never reset; not stored.
  XorShiftRandom random;
};

class SpeedLimitModule : public ParticleModule {
 public:
  static constexpr const char* kStoredTypeName = kSpeedLimitTypeName;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferBase(transfer);
    transfer.Transfer(limitX, kLimitXField);
    transfer.Transfer(limitY, kLimitYField);
    transfer.Transfer(limitZ, kLimitZField);
    transfer.Transfer(limit, kSpeedLimitField);
    transfer.Transfer(separateAxes, kLimitPerAxisField);
    transfer.Transfer(inWorldSpace, kLimitInWorldField);
    transfer.Align();
    transfer.Transfer(dampen, kLimitDampenField);
  }

  // Dampening into [0, 1] (NaN as 1), the four limits' factors at least 0,
  // their fast forms rebuilt.
  void Validate();
  // Pulls the total velocity (velocity + animated velocity) of [first, end)
  // toward the limit; only the velocity is written.
  void Step(const EffectPlaybackSettings& settings, const EffectRuntimeState& state, ParticleBuffer& buffer,
            uint32_t first, uint32_t end) const;

  ParticleCurve limitX, limitY, limitZ;
  ParticleCurve limit;
  uint8_t inWorldSpace = 0;
  uint8_t separateAxes = 0;
  float dampen = 1.0f;
};

}  // namespace orrery
