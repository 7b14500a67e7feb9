// What the query reads of the top section and the tile records beyond the
// packed tables: 16-bit fractions of a tile's extent and the flat box of a
// portal.
#pragma once

#include <cstdint>

namespace orrery {

// The coordinate a 16-bit fraction f of [min, max] stands for:
// (1 - f U) min + f U max.
float DequantizeFraction(uint32_t f, float min, float max);

// The flat box of a 16-byte portal record in a tile of bounds [min, max]: on
// the portal's axis both corners take the plane coordinate; on the next axis
// (axis + 1 mod 3) the first corner takes the high half of word 2 and the
// second corner its low half, on the axis after that likewise word 3.
void PortalBox(const uint8_t* portal, const float tileMin[3], const float tileMax[3], float first[3],
               float second[3]);

// The parts of a portal record's first two words.
inline uint32_t PortalTargetSlot(uint32_t word0) { return word0 & 0x3FFFFFu; }
inline uint32_t PortalGeneration(uint32_t word0) { return (word0 >> 22) & 0xFu; }
inline bool PortalIsExternal(uint32_t word0) { return ((word0 >> 26) & 1u) != 0; }
inline bool PortalIsOpen(uint32_t word0) { return ((word0 >> 27) & 1u) != 0; }
inline uint32_t PortalFacing(uint32_t word0) { return (word0 >> 29) & 1u; }
inline uint32_t PortalAxis(uint32_t word0) { return word0 >> 30; }
inline uint32_t PortalTargetCell(uint32_t word1) { return word1 >> 16; }
// Whether an external portal's expected generation is the one of the tile
// it leads to (the low 4 bits of the tile identity's generation byte); a
// portal into a tile of another generation is not followed.
inline bool PortalGenerationMatches(uint32_t word0, uint32_t tileIdentity) {
  return PortalGeneration(word0) == ((tileIdentity >> 24) & 0xFu);
}

}  // namespace orrery
