// Reads of package data: little-endian words at byte positions, always
// through memcpy (package data carries no alignment promise in memory).
#pragma once

#include <cstdint>
#include <cstring>

namespace orrery::linker {

inline uint32_t ReadLittleU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline uint16_t ReadLittleU16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

}  // namespace orrery::linker
