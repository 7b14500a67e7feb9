// The standard CRC-32 (ISO-HDLC, IEEE 802.3: reflected polynomial
// 0xEDB88320, as zlib and PNG use it), computed piecewise over chunks of
// memory. Start with 0xFFFFFFFF and complement at the end for the standard
// value; the result depends only on the bytes and their order, not on how
// they are split.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery {

uint32_t Crc32Update(uint32_t value, const void* data, size_t length);
inline uint32_t Crc32Finish(uint32_t value) { return ~value; }

}  // namespace orrery
