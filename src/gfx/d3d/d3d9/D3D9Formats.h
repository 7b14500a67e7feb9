// Bit sizes of Direct3D 9 formats (memory estimates) and stencil bits of
// depth formats.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d9/D3D9Values.h"

namespace orrery {

// Bits per pixel; a format missing from the table is reported as an error
// and counts as 32.
int32_t D3D9FormatBits(d3d9::Format format);
int32_t D3D9StencilBits(d3d9::Format format);

}  // namespace orrery
