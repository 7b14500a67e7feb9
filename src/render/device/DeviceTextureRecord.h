// The 80-byte record with which a texture property reaches a device: the
// program-value resolver writes one per texture parameter, devices bind a
// texture unit from it, and the command queue carries it unchanged.
#pragma once

#include <cstdint>

namespace orrery {

struct DeviceTextureRecord {
  int32_t textureId;   // effective device texture id
  int32_t propertyId;  // PropertyNameId of the texture property
  float mipBias;
  uint32_t flags;      // bits 0-3 dimension, bits 4-7 texGenMode, bit 8 identity matrix
  float matrix[16];    // texture matrix, column-major

  int32_t Dimension() const { return static_cast<int32_t>(flags & 15u); }
  int32_t TexGenMode() const { return static_cast<int32_t>((flags >> 4) & 15u); }
  bool IsIdentity() const { return (flags & 0x100u) != 0; }
};

inline constexpr uint32_t kTextureRecordIdentityBit = 0x100u;

static_assert(sizeof(DeviceTextureRecord) == 80, "device texture records are 80 bytes");

}  // namespace orrery
