/*
 * Splits each quad into two triangles along the diagonal from its first to its third corner.
 */
#include "shader/vertex/QuadIndices.h"

namespace orrery {

int32_t QuadsToTriangleIndices16(uint16_t* destination, int32_t capacityBytes, const uint16_t* quads,
                                 int32_t quadCount) {
  // Only whole quads are written: 100 bytes hold 50 indices, so n is at most 8.
  int32_t n = capacityBytes / 2 / 6;
  if (quadCount < n) n = quadCount;
  if (n <= 0 || destination == nullptr || quads == nullptr) return 0;
  for (int32_t q = 0; q < n; ++q) {
    const uint16_t* quad = quads + q * 4;
    uint16_t* out = destination + q * 6;
    out[0] = quad[0];
    out[1] = quad[1];
    out[2] = quad[2];
    out[3] = quad[0];
    out[4] = quad[2];
    out[5] = quad[3];
  }
  return n * 6;
}

}  // namespace orrery
