// The pixels read back from a Direct3D 9 colour target as the rest of the
// program takes them: four bytes R, G, B, A. 32-bit colour has red and blue
// swapped (the fourth byte copied as it is); 16-bit channels land in the
// top bits of their bytes (the low bits zero), alpha 255 for R5G6B5 and
// 0x80 for a set one-bit alpha (else 0). Plain code over Direct3D's numeric
// formats.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d9/D3D9Values.h"

namespace orrery {

// Bytes per pixel of a target format read-back converts; 0 for any other.
int32_t D3D9ReadbackBytesPerPixel(d3d9::Format format);
// One pixel of such a format (little-endian, as Direct3D lays it out).
void D3D9ReadbackPixelToRgba(d3d9::Format format, const uint8_t* source, uint8_t rgba[4]);

}  // namespace orrery
