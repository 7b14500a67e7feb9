// Colour conversions used by the object model's users: a unit float to a
// byte, a four-float colour to four bytes, and float rounding.
#pragma once

#include <cstdint>

#include "core/math/Color.h"

namespace orrery {

// Inputs above this bound count as 1.
inline constexpr float kUnitFloatUpperBound = 1.0f;
// The byte maximum the unit interval maps onto.
inline constexpr float kUnitFloatByteScale = 255.0f;

// Below 0 (and NaN) gives 0, above the bound 1; then x * 255 + 0.5,
// truncated.
inline int32_t UnitFloatToByte(float x) {
  if (!(x >= 0.0f)) x = 0.0f;
  if (x > kUnitFloatUpperBound) x = 1.0f;
  return static_cast<int32_t>(x * kUnitFloatByteScale + 0.5f);
}

inline ColorRGBA32 ColorRGBA32FromColorRGBA(const ColorRGBA& color) {
  return ColorRGBA32(static_cast<uint8_t>(UnitFloatToByte(color.r)), static_cast<uint8_t>(UnitFloatToByte(color.g)),
                     static_cast<uint8_t>(UnitFloatToByte(color.b)), static_cast<uint8_t>(UnitFloatToByte(color.a)));
}

// (x + 0.5) truncated toward zero.
inline int32_t RoundFloatToInt(float x) { return static_cast<int32_t>(x + 0.5f); }

}  // namespace orrery
