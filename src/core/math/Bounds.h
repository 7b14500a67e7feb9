// Axis-aligned boxes: MinMaxBox (min, max) and CenterExtentBox (centre,
// half sizes).
#pragma once

#include "core/math/MathConstants.h"
#include "core/math/Vector3.h"

namespace orrery {

// Larger in every component than any coordinate a box holds. The empty box
// keeps this as its min and the negation as its max, so the first point
// added replaces both.
inline constexpr Vector3 kEmptyBoxLimit(kFloatInfinity, kFloatInfinity, kFloatInfinity);

struct MinMaxBox {
  Vector3 min;
  Vector3 max;

  constexpr MinMaxBox() = default;
  constexpr MinMaxBox(const Vector3& minValue, const Vector3& maxValue) : min(minValue), max(maxValue) {}

  constexpr void InitEmpty() {
    min = kEmptyBoxLimit;
    max = -kEmptyBoxLimit;
  }

  // False when min is still the limit vector in all three components or max
  // its negation in all three (exact comparisons).
  constexpr bool IsValid() const {
    if (min.x == kEmptyBoxLimit.x && min.y == kEmptyBoxLimit.y && min.z == kEmptyBoxLimit.z) {
      return false;
    }
    if (max.x == -kEmptyBoxLimit.x && max.y == -kEmptyBoxLimit.y && max.z == -kEmptyBoxLimit.z) {
      return false;
    }
    return true;
  }

  constexpr void Encapsulate(const Vector3& point) {
    min = MinVector3(min, point);
    max = MaxVector3(max, point);
  }

  constexpr void Encapsulate(const MinMaxBox& other) {
    min = MinVector3(min, other.min);
    max = MaxVector3(max, other.max);
  }

  constexpr Vector3 GetCenter() const { return (min + max) * 0.5f; }
  constexpr Vector3 GetExtent() const { return (max - min) * 0.5f; }
};

struct CenterExtentBox {
  Vector3 center;
  Vector3 extent;

  constexpr CenterExtentBox() = default;
  constexpr CenterExtentBox(const Vector3& centerValue, const Vector3& extentValue)
      : center(centerValue), extent(extentValue) {}

  constexpr Vector3 GetMin() const { return center - extent; }
  constexpr Vector3 GetMax() const { return center + extent; }
};

inline constexpr CenterExtentBox CenterExtentBoxFromMinMax(const MinMaxBox& box) {
  return CenterExtentBox((box.min + box.max) * 0.5f, (box.max - box.min) * 0.5f);
}

inline constexpr MinMaxBox MinMaxBoxFromCenterExtent(const CenterExtentBox& box) {
  return MinMaxBox(box.GetMin(), box.GetMax());
}

}  // namespace orrery
