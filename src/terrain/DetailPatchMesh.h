// The rules of detail patch mesh generation that tests and benchmarks
// check on their own: the dither table, the instance count of one sample,
// the colour arithmetic and the density scale's clamp. The generation
// itself is TerrainDetailGrid::GeneratePatchMesh (DetailPatchMesh.cpp).
#pragma once

#include <cstdint>

#include "core/math/Color.h"

namespace orrery {

// Entry (x mod 8) x 8 + (y mod 8) of the 8 x 8 ordered-dither table.
float DetailDitherValue(int32_t x, int32_t y);
const float* DetailDitherTable();

// The density scale as the generation takes it: into [0, 1], NaN as 0.
float ClampDetailDensityScale(float scale);

// truncate(density x scale + (D - 1/2) x amplitude) for sample (x, y);
// 0 or less means no instance.
int32_t DetailInstanceCount(int32_t density, float scale, int32_t x, int32_t y);

// A colour channel in [0, 1] (NaN as 0) as the byte the generation writes.
uint8_t DetailColorByte(float channel);

// ((instance + 1) x prototype) >> 8, byte by byte.
inline ColorRGBA32 ModulateDetailColor(const ColorRGBA32& instance, const ColorRGBA32& prototype) {
  const auto mod = [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(((a + 1u) * b) >> 8); };
  return ColorRGBA32(mod(instance.r, prototype.r), mod(instance.g, prototype.g), mod(instance.b, prototype.b),
                     mod(instance.a, prototype.a));
}

}  // namespace orrery
