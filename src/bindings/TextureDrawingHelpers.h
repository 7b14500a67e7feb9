// Native halves of the screen-texture drawing entries.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/math/Color.h"
#include "core/math/Rect.h"

namespace orrery {

class MaterialAsset;
class TextureBase;

// The tint that leaves the texture's colours as they are.
inline constexpr ColorRGBA32 kNeutralScreenTint{255, 255, 255, 255};
inline constexpr int32_t kMaxScreenBorder = 16384;

inline bool IsDrawableScreenRect(const Rect& rect) {
  return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height);
}
inline bool AreDrawableBorders(int32_t left, int32_t right, int32_t top, int32_t bottom) {
  auto ok = [](int32_t border) { return border >= 0 && border <= kMaxScreenBorder; };
  return ok(left) && ok(right) && ok(top) && ok(bottom);
}

// A null texture is reported by the drawing; nothing is drawn.
void DrawTextureForScript(const Rect& screenRect, TextureBase* texture, const Rect& sourceRect, int32_t left,
                          int32_t right, int32_t top, int32_t bottom, ColorRGBA32 tint, MaterialAsset* material);

}  // namespace orrery
