// The text of a Direct3D 9 result code for log lines.
#pragma once

#include <cstdint>

#include "gfx/d3d/d3d9/D3D9Values.h"

namespace orrery {

// One of 27 known codes gives its text (naming the code); any other code is
// written as a number into a buffer of the calling thread.
const char* D3D9ErrorText(d3d9::Result result);
// The number of known codes, and the code of entry i (for tests).
int32_t D3D9ErrorTextCount();
d3d9::Result D3D9ErrorTextCode(int32_t index);

}  // namespace orrery
