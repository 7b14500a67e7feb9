/*
 * Turns the 16-bit fractions packed in a portal record into coordinates within a tile's bounds,
 * PortalBox unpacking the words and DequantizeFraction interpolating.
 */
#include "visibility/query/BakedDataSections.h"

#include <cstring>

#include "visibility/query/VisibilityDataConstants.h"

namespace orrery {

float DequantizeFraction(uint32_t f, float min, float max) {
  const float t = static_cast<float>(f) * kDequantizationUnit;
  return (1.0f - t) * min + t * max;
}

void PortalBox(const uint8_t* portal, const float tileMin[3], const float tileMax[3], float first[3],
               float second[3]) {
  uint32_t words[4];
  std::memcpy(words, portal, 16);
  // The two axis bits can hold 3; the remainder makes that 0, keeping the array indices in range.
  const uint32_t axis = PortalAxis(words[0]) % 3;
  const float plane = DequantizeFraction(words[1] & 0xFFFFu, tileMin[axis], tileMax[axis]);
  first[axis] = plane;
  second[axis] = plane;
  for (uint32_t k = 1; k <= 2; ++k) {
    // With axis 2, word 2 fills axis 0 and word 3 axis 1.
    const uint32_t a = (axis + k) % 3;
    first[a] = DequantizeFraction(words[1 + k] >> 16, tileMin[a], tileMax[a]);
    second[a] = DequantizeFraction(words[1 + k] & 0xFFFFu, tileMin[a], tileMax[a]);
  }
}

}  // namespace orrery
