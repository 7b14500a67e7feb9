/*
 * Converts single pixels of five Direct3D colour formats to R, G, B, A bytes;
 * D3D9ReadbackBytesPerPixel tells which formats qualify and how far apart the pixels lie.
 */
#include "gfx/d3d/d3d9/D3D9ReadbackPixels.h"

#include <cstring>

namespace orrery {

int32_t D3D9ReadbackBytesPerPixel(d3d9::Format format) {
  switch (format) {
    case d3d9::kFormatA8R8G8B8:
    case d3d9::kFormatX8R8G8B8:
      return 4;
    case d3d9::kFormatR5G6B5:
    case d3d9::kFormatX1R5G5B5:
    case d3d9::kFormatA1R5G5B5:
      return 2;
    default:
      return 0;
  }
}

// Formats are not checked here: whatever is not matched above the end is decoded as 1-5-5-5, so
// ask D3D9ReadbackBytesPerPixel first.
void D3D9ReadbackPixelToRgba(d3d9::Format format, const uint8_t* source, uint8_t rgba[4]) {
  if (format == d3d9::kFormatA8R8G8B8 || format == d3d9::kFormatX8R8G8B8) {
    rgba[0] = source[2];
    rgba[1] = source[1];
    rgba[2] = source[0];
    rgba[3] = source[3];
    return;
  }
  uint16_t v;
  std::memcpy(&v, source, 2);
  if (format == d3d9::kFormatR5G6B5) {
    // Full white gives 248, 252, 248, not 255, as the low bits stay zero.
    rgba[0] = static_cast<uint8_t>(((v >> 11) & 31) << 3);
    rgba[1] = static_cast<uint8_t>(((v >> 5) & 63) << 2);
    rgba[2] = static_cast<uint8_t>((v & 31) << 3);
    rgba[3] = 255;
    return;
  }
  rgba[0] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
  rgba[1] = static_cast<uint8_t>(((v >> 5) & 31) << 3);
  rgba[2] = static_cast<uint8_t>((v & 31) << 3);
  rgba[3] = (v & 0x8000) != 0 ? 0x80 : 0;
}

}  // namespace orrery
