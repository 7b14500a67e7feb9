// Small math helpers that many subsystems share (renderers, physics,
// particles, audio, animation): quaternion and four-component arithmetic,
// box growth, scalar helpers and the ELF string hash.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "core/math/Bounds.h"
#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "core/math/Vector4.h"

namespace orrery {

// q divided by its length, with no guard (a zero quaternion gives NaNs);
// NormalizeQuaternionSafe (Quaternion.h) gives the identity for those.
inline Quaternion NormalizeQuaternion(const Quaternion& q) { return q * (1.0f / Magnitude(q)); }

inline Vector4 ScaleVector4(float s, const Vector4& v) { return Vector4(v.x * s, v.y * s, v.z * s, v.w * s); }
inline Vector4 DivideVector4(const Vector4& v, float s) { return Vector4(v.x / s, v.y / s, v.z / s, v.w / s); }

// Each component divided by s; no check for s = 0.
inline Vector3 DivideVector3ByScalar(const Vector3& v, float s) { return Vector3(v.x / s, v.y / s, v.z / s); }

// Grows the box by the two corners centre + extent and centre - extent.
inline void EncapsulateCenterExtentBox(MinMaxBox& box, const CenterExtentBox& other) {
  box.Encapsulate(other.center + other.extent);
  box.Encapsulate(other.center - other.extent);
}

// |a - b| < epsilon (strictly less).
inline bool FloatApproxEqual(float a, float b, float epsilon) { return std::fabs(a - b) < epsilon; }

inline float AbsFloat(float x) { return std::fabs(x); }

// floor(x) computed in double precision, rounded to float.
inline float FloorFloat(float x) { return static_cast<float>(std::floor(static_cast<double>(x))); }

// Copies the two 32-bit words when `out` is not null.
inline void CopyIntPair(int32_t* out, const int32_t* pair) {
  if (out != nullptr) {
    out[0] = pair[0];
    out[1] = pair[1];
  }
}

// The ELF hash of a text: h = (h << 4) + c; the top nibble, when set, is
// folded into bits 4-7 and cleared.
inline uint32_t ElfHash(std::string_view text) {
  uint32_t h = 0;
  for (const char character : text) {
    h = (h << 4) + static_cast<uint8_t>(character);
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

}  // namespace orrery
