// Colours: four floats (ColorRGBA) and four bytes (ColorRGBA32).
#pragma once

#include <cstdint>
#include <cstring>

#include "core/math/MathUtilities.h"

namespace orrery {

// Channels are plain floats that no operator here clamps, so sums and products may leave [0, 1]
// until QuantizeColorChannel brings them back. A default-constructed colour has alpha 0, while the
// three-argument constructor gives alpha 1.
struct ColorRGBA {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 0.0f;

  constexpr ColorRGBA() = default;
  constexpr ColorRGBA(float red, float green, float blue, float alpha = 1.0f)
      : r(red), g(green), b(blue), a(alpha) {}

  static constexpr ColorRGBA White() { return ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f); }
  static constexpr ColorRGBA Black() { return ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f); }

  // Alpha takes part like the other channels: adding two opaque colours gives alpha 2.
  constexpr ColorRGBA& operator+=(const ColorRGBA& o) { r += o.r; g += o.g; b += o.b; a += o.a; return *this; }
  constexpr ColorRGBA& operator-=(const ColorRGBA& o) { r -= o.r; g -= o.g; b -= o.b; a -= o.a; return *this; }
  constexpr ColorRGBA& operator*=(float s) { r *= s; g *= s; b *= s; a *= s; return *this; }

  friend constexpr ColorRGBA operator+(ColorRGBA x, const ColorRGBA& y) { return x += y; }
  friend constexpr ColorRGBA operator-(ColorRGBA x, const ColorRGBA& y) { return x -= y; }
  friend constexpr ColorRGBA operator*(ColorRGBA x, float s) { return x *= s; }
  // Component-wise (modulating) product.
  friend constexpr ColorRGBA operator*(const ColorRGBA& x, const ColorRGBA& y) {
    return ColorRGBA(x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a);
  }
  // Exact float comparison without a tolerance, so a colour holding a NaN is unequal even to
  // itself.
  friend constexpr bool operator==(const ColorRGBA& x, const ColorRGBA& y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
  }
};

// t is not clamped: values outside [0, 1] extrapolate past a or b.
inline constexpr ColorRGBA LerpColor(const ColorRGBA& a, const ColorRGBA& b, float t) {
  return ColorRGBA(LerpFloat(a.r, b.r, t), LerpFloat(a.g, b.g, t), LerpFloat(a.b, b.b, t), LerpFloat(a.a, b.a, t));
}

// Sets all four components to 0.
inline constexpr void ClearFloat4(ColorRGBA& c) { c = ColorRGBA(); }

// Four bytes in memory order r, g, b, a.
struct ColorRGBA32 {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;

  constexpr ColorRGBA32() = default;
  constexpr ColorRGBA32(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
      : r(red), g(green), b(blue), a(alpha) {}

  static constexpr ColorRGBA32 White() { return ColorRGBA32(255, 255, 255, 255); }

  // The four bytes read as one native-order 32-bit word.
  uint32_t GetWord() const {
    uint32_t word;
    // memcpy reads the bytes without breaking the aliasing rules. The word depends on the host:
    // bytes 1, 2, 3, 4 read as 0x04030201 on a little-endian processor.
    std::memcpy(&word, this, sizeof(word));
    return word;
  }
  void SetWord(uint32_t word) { std::memcpy(this, &word, sizeof(word)); }

  // Indices are not checked: whatever is not 0, 1 or 2 selects a.
  constexpr uint8_t& operator[](int i) { return i == 0 ? r : (i == 1 ? g : (i == 2 ? b : a)); }
  constexpr uint8_t operator[](int i) const { return i == 0 ? r : (i == 1 ? g : (i == 2 ? b : a)); }

  friend constexpr bool operator==(const ColorRGBA32& x, const ColorRGBA32& y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
  }
};
// GetWord and SetWord copy four bytes over the whole object, so padding or another member would
// break them.
static_assert(sizeof(ColorRGBA32) == 4, "ColorRGBA32 is stored as four bytes");

// A channel clamped to [0, 1], times 255, plus 0.5, truncated.
inline constexpr uint8_t QuantizeColorChannel(float value) {
  // The clamp keeps the result in 0..255, so the narrowing cast loses nothing. For example, 0.5
  // gives 127.5 + 0.5 = 128; NaN gives 0.
  return static_cast<uint8_t>(QuantizeUnitFloat(value, 255.0f));
}

inline constexpr ColorRGBA32 ToColorRGBA32(const ColorRGBA& c) {
  return ColorRGBA32(QuantizeColorChannel(c.r), QuantizeColorChannel(c.g), QuantizeColorChannel(c.b),
                     QuantizeColorChannel(c.a));
}

// Divisor that turns a byte channel into [0, 1].
inline constexpr float kByteToUnitDivisor = 255.0f;

// Converting back with ToColorRGBA32 restores each byte, since the float error is far below the
// half step that rounding allows: 128 becomes about 0.50196, then 128 again.
inline constexpr ColorRGBA ToColorRGBA(const ColorRGBA32& c) {
  return ColorRGBA(c.r / kByteToUnitDivisor, c.g / kByteToUnitDivisor, c.b / kByteToUnitDivisor,
                   c.a / kByteToUnitDivisor);
}

}  // namespace orrery
