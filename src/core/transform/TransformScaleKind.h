// How a transform's scale is classified, so that matrices are built without
// scale when there is none and renderers know when a world matrix carries a
// non-uniform or mirroring scale. One byte, a bit set.
#pragma once

#include <cstdint>

#include "core/math/Vector3.h"

namespace orrery {

enum TransformScaleKind : uint8_t {
  kScaleKindUnit = 0,        // all three factors 1 within the tolerance
  kScaleKindUniform = 1,     // all three factors equal, not 1
  kScaleKindNonUniform = 2,  // factors differ
  kScaleKindMirrored = 4,    // added: the product of the factors is negative
};

// Factors closer than this count as equal.
inline constexpr float kScaleTolerance = 0.00001f;

// The kind of a local scale. A uniform negative scale is 6 (non-uniform
// and mirrored), never 5.
inline uint8_t ClassifyScale(const Vector3& scale) {
  auto near = [](float a, float b) { return (a > b ? a - b : b - a) < kScaleTolerance; };
  if (near(scale.x, scale.y) && near(scale.y, scale.z)) {
    if (near(scale.x, 1.0f)) return kScaleKindUnit;
    return scale.x < 0.0f ? kScaleKindNonUniform | kScaleKindMirrored : kScaleKindUniform;
  }
  return scale.x * scale.y * scale.z < 0.0f ? kScaleKindNonUniform | kScaleKindMirrored : kScaleKindNonUniform;
}

// Two kinds along a chain: bits 1 and 2 are or-ed, the mirrored bit is
// exclusive-or-ed (two mirrorings cancel). The bit 1 clearing when bit 2 is
// present is applied by the caller once the whole chain is folded.
inline uint8_t FoldScaleKinds(uint8_t kind, uint8_t next) {
  return static_cast<uint8_t>((kind | next) ^ (kind & next & kScaleKindMirrored));
}

// A non-uniform result does not also claim to be uniform.
inline uint8_t FinishScaleKind(uint8_t kind) {
  return (kind & kScaleKindNonUniform) != 0 ? static_cast<uint8_t>(kind & ~kScaleKindUniform) : kind;
}

}  // namespace orrery
