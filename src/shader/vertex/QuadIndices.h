// Triangle indices for devices that cannot draw quads.
#pragma once

#include <cstdint>

namespace orrery {

// For each of the first min(capacity / 12, quadCount) quads (a, b, c, d)
// writes (a, b, c, a, c, d); returns the number of indices written.
int32_t QuadsToTriangleIndices16(uint16_t* destination, int32_t capacityBytes, const uint16_t* quads,
                                 int32_t quadCount);

}  // namespace orrery
