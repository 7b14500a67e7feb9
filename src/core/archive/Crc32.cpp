#include "core/archive/Crc32.h"

#include <array>

namespace orrery {

namespace {

// Entry n is the remainder of the reflected byte n. Built at compile time,
// so no thread ever sees it half-built.
constexpr std::array<uint32_t, 256> BuildCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t remainder = n;
    for (int bit = 0; bit < 8; ++bit) remainder = (remainder & 1u) != 0 ? (remainder >> 1) ^ 0xEDB88320u : remainder >> 1;
    table[n] = remainder;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = BuildCrc32Table();

}  // namespace

uint32_t Crc32Update(uint32_t value, const void* data, size_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) value = (value >> 8) ^ kCrc32Table[(value ^ bytes[i]) & 0xFFu];
  return value;
}

}  // namespace orrery
