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

struct ParticleGradient {
  static constexpr const char* kStoredTypeName = kParticleGradientTypeName;

  ColorGradient maxGradient;
  ColorGradient minGradient;
  ColorRGBA32 minColor = ColorRGBA32::White();
  ColorRGBA32 maxColor = ColorRGBA32::White();
  int16_t valueKind = kValueConstant;
  // What the last read repaired (ParticleValueRepair bits); never stored.
  uint8_t storedRepairs = kRepairedNothing;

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
