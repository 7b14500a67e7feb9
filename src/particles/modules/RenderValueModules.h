// The modules that shape how particles look: spin and size over age and by
// speed, colour over age and by speed, and the texture-tile animation. The
// spin records add to the angular velocity in the step; the size, colour and
// tile records never write the buffer: the render-value pass hands them the
// arrays it has filled from the buffer and they scale or tint those.
//
// Every per-particle random choice derives from the particle's stored seed
// and the record's own constant, so a particle keeps its blend, its grey and
// its row in every frame.
#pragma once

#include <cstdint>

#include "core/archive/StoredMathRecordViews.h"
#include "core/math/Color.h"
#include "core/math/ColorGradient.h"
#include "core/math/Vector2.h"
#include "particles/ParticleCurve.h"
#include "particles/ParticleGradient.h"
#include "particles/ParticleRandom.h"
#include "particles/modules/ParticleModule.h"

namespace orrery {

class ParticleBuffer;
struct EffectPlaybackSettings;
struct EffectRuntimeState;

// A stored speed range whose ends meet is widened by this on load, so that
// the range's scale stays finite.
inline constexpr float kSpeedRangeWidening = 1e-4f;

// The random-value constants of the records.
inline constexpr int32_t kLifetimeSpinRandom = 1793934638;
inline constexpr int32_t kSpeedSpinRandom = static_cast<int32_t>(0xDEC4AEA1u);
inline constexpr int32_t kLifetimeSizeRandom = static_cast<int32_t>(0x8D2C8431u);
inline constexpr int32_t kSpeedSizeRandom = static_cast<int32_t>(0xF3857F6Fu);
inline constexpr int32_t kLifetimeColorRandom = 1494990940;
inline constexpr int32_t kSpeedColorRandom = 1089181156;
inline constexpr int32_t kTileFrameRandom = 326370691;
inline constexpr int32_t kTileRowRandom = static_cast<int32_t>(0xAF502044u);

// --- Colour arithmetic on four 8-bit channels ---

// Per channel ((g + 1) x c) >> 8: white leaves c unchanged.
inline ColorRGBA32 MultiplyColor32(ColorRGBA32 g, ColorRGBA32 c) {
  auto channel = [](uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(((static_cast<uint32_t>(a) + 1u) * b) >> 8);
  };
  return ColorRGBA32(channel(g.r, c.r), channel(g.g, c.g), channel(g.b, c.b), channel(g.a, c.a));
}

// Bits 15-22 of the first draw of the particle's seeding with constant k.
inline int32_t ParticleRandomByte(uint32_t seed, int32_t k) {
  return static_cast<int32_t>((ParticleRandomWord(seed, k) >> 15) & 0xFFu);
}

// The prepared table of a gradient (ColorGradient::Bake) evaluated at t:
// the neighbouring entries blended with the table's reciprocal spans; opaque
// white with fewer than two entries.
ColorRGBA32 EvaluateGradientTable(const BakedColorGradient& table, float t);

// The normalised age of a particle, (start - left) / start, kept in [0, 1];
// a particle without a usable start lifetime counts as at age 0.
inline float NormalizedAge(float lifetime, float startLifetime) {
  const float a = (startLifetime - lifetime) / startLifetime;
  // Written so that NaN (0 / 0, a NaN lifetime) lands on 0.
  return a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
}

// v x scale + offset kept in [0, 1], NaN as 0.
inline float UnitOfRange(float v, float scale, float offset) {
  const float s = v * scale + offset;
  return s > 0.0f ? (s < 1.0f ? s : 1.0f) : 0.0f;
}

// A curve of a module at time t with the particle's random value r: the
// fast forms where they are valid (blended by r in the two-value kinds), the
// keyframe curves otherwise. The constant kind is handled by the callers,
// who apply it to a whole range at once.
inline float ModuleCurveValue(const ParticleCurve& curve, float t, float r) {
  if (curve.fastFormValid) {
    if (curve.valueKind == kValueTwoCurves || curve.valueKind == kValueTwoConstants)
      return curve.maxFastForm.Evaluate(t) * r + curve.minFastForm.Evaluate(t) * (1.0f - r);
    if (curve.valueKind == kValueCurve) return curve.maxFastForm.Evaluate(t);
  }
  if (curve.valueKind == kValueCurve) return curve.multiplier * curve.maxCurve.Evaluate(t);
  if (curve.valueKind == kValueTwoCurves) {
    const float v = curve.multiplier * curve.maxCurve.Evaluate(t);
    const float w = curve.multiplier * curve.minCurve.Evaluate(t);
    return w * (1.0f - r) + v * r;
  }
  if (curve.valueKind == kValueTwoConstants) {
    const float low = ParticleCurve::FirstKeyValue(curve.minCurve) * curve.multiplier;
    const float high = ParticleCurve::FirstKeyValue(curve.maxCurve) * curve.multiplier;
    return low * (1.0f - r) + high * r;
  }
  return curve.multiplier;
}

// --- The shared shapes: one curve over age, one curve over speed ---

template <const char* const& kTypeName>
class LifetimeCurveModule : public ParticleModule {
 public:
  static constexpr const char* kStoredTypeName = kTypeName;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferBase(transfer);
    transfer.Transfer(curve, kModuleCurveField);
  }

  ParticleCurve curve;
};

template <const char* const& kTypeName>
class SpeedCurveModule : public ParticleModule {
 public:
  static constexpr const char* kStoredTypeName = kTypeName;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferBase(transfer);
    transfer.Transfer(curve, kModuleCurveField);
    StoredVector2View range{&speedRange};
    transfer.Transfer(range, kSpeedRangeField);
  }

  ParticleCurve curve;
  Vector2 speedRange{0.0f, 1.0f};
};

// --- Spin ---

class LifetimeSpinModule : public LifetimeCurveModule<kLifetimeSpinTypeName> {
 public:
  // Adds the curve's angular velocity at each particle's age to [first, end);
  // nothing when the buffer has no angular velocity.
  void Step(ParticleBuffer& buffer, uint32_t first, uint32_t end) const;
  // Adds the curve's integral over each particle's life so far to its
  // rotation (every particle of the buffer): the closed-form rebuild's share.
  void IntegrateClosedForm(ParticleBuffer& buffer) const;
};

class SpeedSpinModule : public SpeedCurveModule<kSpeedSpinTypeName> {
 public:
  // The upper end is raised to at least the lower end plus the widening.
  void Validate();
  void Step(ParticleBuffer& buffer, uint32_t first, uint32_t end) const;
};

// --- Size ---

class LifetimeSizeModule : public LifetimeCurveModule<kLifetimeSizeTypeName> {
 public:
  // Multiplies sizes [first, end) by the curve at each particle's age; a
  // factor not above 0 gives 0 (no mirrored quads).
  void Apply(const ParticleBuffer& buffer, float* sizes, uint32_t first, uint32_t end) const;
};

class SpeedSizeModule : public SpeedCurveModule<kSpeedSizeTypeName> {
 public:
  // The lower end is lowered to at most the upper end minus the widening.
  void Validate();
  void Apply(const ParticleBuffer& buffer, float* sizes, uint32_t first, uint32_t end) const;
};

// --- Colour ---

class LifetimeColorModule : public ParticleModule {
 public:
  static constexpr const char* kStoredTypeName = kLifetimeColorTypeName;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferBase(transfer);
    transfer.Transfer(gradient, kColorModuleGradientField);
  }

  // Tints colours [first, end) by the gradient at each particle's age.
  void Apply(const ParticleBuffer& buffer, ColorRGBA32* colors, uint32_t first, uint32_t end) const;

  ParticleGradient gradient;
};

class SpeedColorModule : public ParticleModule {
 public:
  static constexpr const char* kStoredTypeName = kSpeedColorTypeName;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferBase(transfer);
    transfer.Transfer(gradient, kColorModuleGradientField);
    StoredVector2View range{&speedRange};
    transfer.Transfer(range, kSpeedRangeField);
  }

  // The lower end is lowered to at most the upper end minus the widening.
  void Validate();
  // Tints colours [first, end) by the gradient at each particle's place in
  // the speed range.
  void Apply(const ParticleBuffer& buffer, ColorRGBA32* colors, uint32_t first, uint32_t end) const;

  ParticleGradient gradient;
  Vector2 speedRange{0.0f, 1.0f};
};

// The tint of one particle at position u of the gradient, with the prepared
// tables of the gradient (PrepareTables) and the particle's random byte.
ColorRGBA32 GradientTint(const ParticleGradient& gradient, const BakedColorGradient& upper,
                         const BakedColorGradient& lower, float u, int32_t randomByte);

// --- Tile animation ---

inline constexpr int32_t kTilesThroughSheet = 0;
inline constexpr int32_t kTilesThroughOneRow = 1;

class TileAnimationModule : public ParticleModule {
 public:
  static constexpr const char* kStoredTypeName = kTileAnimationTypeName;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferBase(transfer);
    transfer.Transfer(frame, kTileFrameField);
    transfer.Transfer(tilesX, kTileColumnsField);
    transfer.Transfer(tilesY, kTileRowsField);
    transfer.Transfer(animation, kTileRunField);
    transfer.Transfer(rowIndex, kTileRowField);
    transfer.Transfer(cycles, kTileCyclesField);
    transfer.Transfer(randomRow, kTileRandomRowField);
    transfer.Align();
  }

  // Clamps the run kind to 0..1, tile counts to at least 1, cycles to a
  // whole number of at least 1, the row into the sheet and the frame
  // curve's factor to [0, 1] (a NaN factor or cycle count to 0 and 1).
  void Validate();
  void GetTiles(int32_t& x, int32_t& y) const {
    x = tilesX;
    y = tilesY;
  }
  // Writes each particle's sheet position, a fraction in [0, 1], for
  // [first, end); nothing for a run kind other than 0 and 1.
  void Apply(const ParticleBuffer& buffer, float* frames, uint32_t first, uint32_t end) const;

  ParticleCurve frame;
  int32_t tilesX = 1;
  int32_t tilesY = 1;
  int32_t animation = kTilesThroughSheet;
  int32_t rowIndex = 0;
  float cycles = 1.0f;
  uint8_t randomRow = 1;
};

}  // namespace orrery
