// Axis-aligned rectangle {x, y, width, height}.
#pragma once

namespace orrery {

struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;

  constexpr Rect() = default;
  constexpr Rect(float xValue, float yValue, float widthValue, float heightValue)
      : x(xValue), y(yValue), width(widthValue), height(heightValue) {}

  constexpr float GetXMax() const { return x + width; }
  constexpr float GetYMax() const { return y + height; }

  constexpr bool Contains(float px, float py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }

  // Shrinks this rectangle to its overlap with `other`; a rectangle that
  // does not overlap ends with width or height 0 (never negative).
  constexpr void Intersect(const Rect& other) {
    const float newX = x > other.x ? x : other.x;
    const float newY = y > other.y ? y : other.y;
    const float right = other.x + other.width < x + width ? other.x + other.width : x + width;
    const float top = other.y + other.height < y + height ? other.y + other.height : y + height;
    x = newX;
    y = newY;
    width = right - newX;
    height = top - newY;
    if (width < 0.0f) {
      width = 0.0f;
    }
    if (height < 0.0f) {
      height = 0.0f;
    }
  }

  friend constexpr bool operator==(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  }
};

// Sets all four fields to 0.
inline constexpr void ClearFloat4(Rect& r) { r = Rect(); }

}  // namespace orrery
