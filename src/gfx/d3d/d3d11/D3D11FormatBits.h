// Bits per pixel of the DXGI formats, as Direct3D publishes them: the
// framebuffer copy copies texels directly only between formats of equal
// width. Block-compressed formats count 4 or 8 bits per pixel; formats
// outside the table count 0.
#pragma once

#include <cstdint>

namespace orrery::d3d11 {

int32_t DxgiFormatBitsPerPixel(uint32_t format);

// Whether a read-back reads this render target's format directly (the
// three 8-bit RGBA forms: typeless, plain and sRGB).
bool IsReadBackFormat(uint32_t format);

}  // namespace orrery::d3d11
