// The 64-bit key of the Direct3D 9 device's fixed-function vertex state:
// everything the vertex stage depends on, as bit fields, so that a
// generated vertex shader can be cached by it and the fixed-function path
// can tell what changed. Plain code.
#pragma once

#include <cstdint>

namespace orrery::d3d9 {

// Bits 0-15: texture transform kind per unit (2 bits).
inline constexpr int32_t kTexKindIdentity = 0;
inline constexpr int32_t kTexKindTwoComponent = 1;
inline constexpr int32_t kTexKindThreeComponent = 2;
inline constexpr int32_t kTexKindProjective = 3;
// Bits 16-39: coordinate source per unit (3 bits): 0 and 1 the vertex's
// coordinate sets, else the generation mode plus one.
inline constexpr int32_t kKeySourceShift = 16;
inline constexpr int32_t kKeyColorMaterialShift = 40;  // 3 bits
inline constexpr int32_t kKeyUnitsShift = 43;          // 4 bits
inline constexpr int32_t kKeyVertexColorBit = 47;
inline constexpr int32_t kKeyLightingBit = 48;
inline constexpr int32_t kKeySeparateSpecularBit = 49;
inline constexpr int32_t kKeyLightTypesShift = 50;  // 3 bits, one per light type
inline constexpr int32_t kKeyNormalizeBit = 53;
inline constexpr int32_t kKeyUnitCount = 8;

constexpr uint64_t SetKeyField(uint64_t key, int32_t shift, int32_t bits, uint32_t value) {
  const uint64_t mask = ((uint64_t{1} << bits) - 1) << shift;
  return (key & ~mask) | ((static_cast<uint64_t>(value) << shift) & mask);
}
constexpr uint32_t KeyField(uint64_t key, int32_t shift, int32_t bits) {
  return static_cast<uint32_t>((key >> shift) & ((uint64_t{1} << bits) - 1));
}
constexpr int32_t ClampUnit(int32_t unit) { return unit < 0 ? 0 : unit >= kKeyUnitCount ? kKeyUnitCount - 1 : unit; }

constexpr uint64_t WithTexKind(uint64_t key, int32_t unit, int32_t kind) {
  return SetKeyField(key, 2 * ClampUnit(unit), 2, static_cast<uint32_t>(kind));
}
constexpr int32_t TexKind(uint64_t key, int32_t unit) { return static_cast<int32_t>(KeyField(key, 2 * ClampUnit(unit), 2)); }
constexpr uint64_t WithTexSource(uint64_t key, int32_t unit, int32_t source) {
  return SetKeyField(key, kKeySourceShift + 3 * ClampUnit(unit), 3, static_cast<uint32_t>(source));
}
constexpr int32_t TexSource(uint64_t key, int32_t unit) {
  return static_cast<int32_t>(KeyField(key, kKeySourceShift + 3 * ClampUnit(unit), 3));
}
constexpr uint64_t WithColorMaterial(uint64_t key, int32_t mode) {
  return SetKeyField(key, kKeyColorMaterialShift, 3, static_cast<uint32_t>(mode));
}
constexpr int32_t ColorMaterial(uint64_t key) { return static_cast<int32_t>(KeyField(key, kKeyColorMaterialShift, 3)); }
constexpr uint64_t WithUnitsInUse(uint64_t key, int32_t units) {
  return SetKeyField(key, kKeyUnitsShift, 4, static_cast<uint32_t>(units < 0 ? 0 : units > 8 ? 8 : units));
}
constexpr int32_t UnitsInUse(uint64_t key) { return static_cast<int32_t>(KeyField(key, kKeyUnitsShift, 4)); }
constexpr uint64_t WithBit(uint64_t key, int32_t bit, bool on) { return SetKeyField(key, bit, 1, on ? 1 : 0); }
constexpr bool KeyBit(uint64_t key, int32_t bit) { return KeyField(key, bit, 1) != 0; }
constexpr uint64_t WithLightTypes(uint64_t key, uint32_t types) { return SetKeyField(key, kKeyLightTypesShift, 3, types); }
constexpr uint32_t LightTypes(uint64_t key) { return KeyField(key, kKeyLightTypesShift, 3); }

// The kind of a texture-coordinate transform (SetTexCoordTransform):
// dimension 2 a flat texture, 3 volume, 4 cube; generation modes 0 none,
// 1 sphere map, 2 object linear, 3 eye linear, 4 reflection map, 5 normal
// map. The matrix (column-major) may be changed: a two-component transform
// finds its translation in elements 8 to 11.
struct TexTransformChoice {
  int32_t kind = kTexKindIdentity;
  bool projective = false;
};
TexTransformChoice ChooseTexTransformKind(int32_t dimension, int32_t texGenMode, bool identity, float matrix[16],
                                          bool projectedTextures, bool noProjectiveTransform, bool cubeMaps);

}  // namespace orrery::d3d9
