// ParticleGradient: a colour of a particle effect that may be fixed, a
// gradient over the normalised time, a random colour between two colours or
// between two gradients. The colour modules evaluate it through prepared
// tables of its gradients (ColorGradient::Bake).
//
// Stored form (every archive kind): the upper and the lower gradient, the
// lower and the upper colour (one 32-bit word each, bytes r, g, b, a in
// either byte order of the file), the value kind (int16), then alignment
// to 4. A read clamps gradient key counts above eight and a value kind
// outside 0..3, and notes what it repaired.
#pragma once

#include <cstdint>

#include "core/archive/ArchiveFlags.h"
#include "core/math/Color.h"
#include "core/math/ColorGradient.h"
#include "core/math/ColorGradientStoredForm.h"
#include "particles/ParticleCurve.h"
#include "particles/ParticleNames.h"

namespace orrery {

// A gradient field that hands what its read repaired to its holder.
struct ReportingGradientField {
  static constexpr const char* kStoredTypeName = ColorGradient::kStoredTypeName;
  ColorGradient* gradient;
  uint32_t* repairs;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    *repairs |= gradient->TransferReporting(transfer);
  }
};

// The value kinds as a gradient reads them (the same stored numbers as the
// curve kinds).
enum ParticleGradientKind : int16_t {
  kGradientFixedColor = kValueConstant,
  kGradientOverTime = kValueCurve,
  kGradientTwoColors = kValueTwoCurves,
  kGradientTwoGradients = kValueTwoConstants,
};

// Per channel a + (w (b - a)) >> 8 with the signed difference shifted
// arithmetically, w in 0..256; no channel borrows from its neighbour.
inline ColorRGBA32 LerpColor32(ColorRGBA32 a, ColorRGBA32 b, int32_t w) {
  auto channel = [w](uint8_t from, uint8_t to) {
    return static_cast<uint8_t>(from + ((w * (static_cast<int32_t>(to) - static_cast<int32_t>(from))) >> 8));
  };
  return ColorRGBA32(channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), channel(a.a, b.a));
}

struct ParticleGradient {
  static constexpr const char* kStoredTypeName = kParticleGradientTypeName;

  ColorGradient maxGradient;
  ColorGradient minGradient;
  ColorRGBA32 minColor = ColorRGBA32::White();
  ColorRGBA32 maxColor = ColorRGBA32::White();
  int16_t valueKind = kValueConstant;
  // What the last read repaired (ParticleValueRepair bits); never stored.
  uint8_t storedRepairs = kRepairedNothing;

  // The sampling tables a colour pass evaluates: the upper gradient's, and
  // in the two-gradient kind the lower one's too (left alone otherwise).
  void PrepareTables(BakedColorGradient& upper, BakedColorGradient& lower) const {
    maxGradient.Bake(upper);
    if (valueKind == kGradientTwoGradients) minGradient.Bake(lower);
  }

  // The colour at normalised time t with the random byte c (0..255).
  ColorRGBA32 Evaluate(float t, int32_t c) const {
    switch (valueKind) {
      case kGradientOverTime: return maxGradient.Evaluate(t);
      case kGradientTwoColors: return LerpColor32(minColor, maxColor, c);
      case kGradientTwoGradients: return LerpColor32(minGradient.Evaluate(t), maxGradient.Evaluate(t), c);
      default: return maxColor;
    }
  }

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    uint32_t gradientRepairs = 0;
    ReportingGradientField upperGradient{&maxGradient, &gradientRepairs};
    ReportingGradientField lowerGradient{&minGradient, &gradientRepairs};
    transfer.Transfer(upperGradient, kGradientUpperField);
    transfer.Transfer(lowerGradient, kGradientLowerField);
    StoredColorKey lower{&minColor};
    StoredColorKey upper{&maxColor};
    transfer.Transfer(lower, kGradientLowerColorField);
    transfer.Transfer(upper, kGradientUpperColorField);
    transfer.Transfer(valueKind, kValueKindField);
    transfer.Align();
    if constexpr (TransferFunction::kIsReading) {
      storedRepairs = kRepairedNothing;
      if ((gradientRepairs & (kGradientColorCountClamped | kGradientAlphaCountClamped)) != 0)
        storedRepairs |= kRepairedKeyCounts;
      if (valueKind < kValueConstant || valueKind > kValueTwoConstants) {
        valueKind = kValueConstant;
        storedRepairs |= kRepairedValueKind;
      }
    }
  }
};

}  // namespace orrery
