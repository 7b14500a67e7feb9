// The built-in shader values that every device carries: vectors, matrices
// and texture bindings that materials read by tagged property id.
#pragma once

#include <cstdint>

namespace orrery {

class TexturePropertyBinding;

// Property ids tagged in bits 30-31 name built-in values; bits 0-29 are then
// the index into the matching array below.
inline constexpr int32_t kBuiltinVectorTag = 0x40000000;
inline constexpr int32_t kBuiltinMatrixTag = static_cast<int32_t>(0x80000000u);
inline constexpr int32_t kBuiltinTextureTag = static_cast<int32_t>(0xC0000000u);
inline constexpr int32_t kBuiltinTagMask = static_cast<int32_t>(0xC0000000u);
inline constexpr int32_t kBuiltinIndexMask = 0x3FFFFFFF;
inline constexpr int32_t kNoPropertyId = -1;

inline constexpr int32_t kBuiltinVectorCount = 118;
inline constexpr int32_t kBuiltinMatrixCount = 16;
inline constexpr int32_t kBuiltinTextureCount = 14;

// Built-in matrices the device itself keeps current.
inline constexpr int32_t kBuiltinMatrixView = 0;
inline constexpr int32_t kBuiltinMatrixProjection = 1;
inline constexpr int32_t kBuiltinMatrixViewProjection = 2;
// A texture projector's matrices: texture space, clip depth, distance.
inline constexpr int32_t kBuiltinMatrixProjector = 11;
inline constexpr int32_t kBuiltinMatrixProjectorClip = 12;
inline constexpr int32_t kBuiltinMatrixProjectorDistance = 15;

// -1 has both tag bits set, so every test looks at -1 first.
constexpr bool IsBuiltinPropertyId(int32_t id) { return id != kNoPropertyId && (id & kBuiltinTagMask) != 0; }
constexpr int32_t BuiltinPropertyTag(int32_t id) { return id & kBuiltinTagMask; }
constexpr int32_t BuiltinPropertyIndex(int32_t id) { return id & kBuiltinIndexMask; }

struct BuiltinShaderValues {
  float vectors[kBuiltinVectorCount][4];
  float matrices[kBuiltinMatrixCount][16];
  // Owned by the shader property services (made and freed through the hooks
  // of DeviceShaderServices); null while no such service is installed.
  TexturePropertyBinding* textures[kBuiltinTextureCount];
  // Written by RenderDevice::SetInverseUniformScale: (0, 0, 0, value).
  float inverseUniformScale[4];

  // Vectors 8-11 start as (1, 0, 0, 0), everything else zero; textures null.
  void Reset();
  // The same for the values only: the texture bindings stay.
  void ResetValues();

  // The vector of any tagged id's index (floats and vectors read the vector
  // table whatever the tag); null when the index is out of range.
  const float* FindVector(int32_t id) const;
  const float* FindMatrix(int32_t id) const;
  TexturePropertyBinding* FindTexture(int32_t id) const;
};

// The one table of built-in values of the process. Devices come and go (a
// failed device, a device switch, tests), while material property sheets
// keep pointers to its vectors: the table outlives every device. The device
// that made the built-in texture bindings owns them while it lives.
BuiltinShaderValues& ProcessBuiltinShaderValues();

// One entry of a built-in parameter binding table.
struct BuiltinParamBinding {
  int32_t registerIndex;  // -1 = not used
  int16_t rows;           // or the vector's dimension
  int16_t columns;
  int32_t constantBuffer;  // -1 = none
};

// Entries 0-14 bind the 15 built-in matrices, entry 15 the one built-in
// vector parameter.
inline constexpr int32_t kBuiltinParamBindingCount = 16;
inline constexpr int32_t kBuiltinVectorParamSlot = 15;

struct BuiltinParamBindingTable {
  BuiltinParamBinding entries[kBuiltinParamBindingCount];
  void Reset();
};

}  // namespace orrery
