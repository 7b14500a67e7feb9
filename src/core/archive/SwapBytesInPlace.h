// Byte-order reversal of a run of 2- or 4-byte values in place (vertex
// channel components read from the other byte order).
#pragma once

#include <cstdint>
#include <cstring>

#include "core/archive/TransferTraits.h"

namespace orrery {

// Reverses the byte order of each of `count` consecutive elements of 2 or 4
// bytes; other element sizes and counts of 0 or less change nothing.
inline void SwapBytesInPlace(void* data, int32_t elementSize, int32_t count) {
  if (data == nullptr || count <= 0) return;
  auto* bytes = static_cast<uint8_t*>(data);
  if (elementSize == 2) {
    for (int32_t i = 0; i < count; ++i, bytes += 2) {
      uint16_t value;
      std::memcpy(&value, bytes, 2);
      value = ByteSwapped(value);
      std::memcpy(bytes, &value, 2);
    }
  } else if (elementSize == 4) {
    for (int32_t i = 0; i < count; ++i, bytes += 4) {
      uint32_t value;
      std::memcpy(&value, bytes, 4);
      value = ByteSwapped(value);
      std::memcpy(bytes, &value, 4);
    }
  }
}

}  // namespace orrery
