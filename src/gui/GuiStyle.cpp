#include "gui/GuiStyle.h"

#include <algorithm>
#include <cmath>

#include "gui/GuiState.h"
#include "texture/TextureBase.h"

namespace orrery {

// The style is a plain record: construction and copying (the name included)
// are the compiler's member-wise ones.
static_assert(sizeof(EdgeInsets) == 16);

namespace {

enum LookIndex { kIdle, kHovered, kPressed, kKeyFocused, kIdleOn, kHoveredOn, kPressedOn, kKeyFocusedOn };

Vector2 gFixedImageSize;

bool HasBackground(const GuiStyleLook& look) { return !look.backgroundImage.IsNull(); }

// Horizontal and vertical alignment factors of the nine anchors.
constexpr float kAnchorFactorX[9] = {0.0f, 0.5f, 1.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.5f, 1.0f};
constexpr float kAnchorFactorY[9] = {0.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f};

float Round(float v) { return std::floor(v + 0.5f); }

}  // namespace

TextureBase* ResolveLookBackground(const GuiStyleLook& look) {
  return dynamic_cast<TextureBase*>(look.backgroundImage.Resolve());
}

void SetGuiFixedImageSize(Vector2 size) { gFixedImageSize = size; }
Vector2 GetGuiFixedImageSize() { return gFixedImageSize; }

const GuiStyleLook& GuiStyle::ChooseState(const GuiState& gui, bool isHover, bool isActive, bool on,
                                          bool hasKeyboardFocus) const {
  const bool enabled = gui.enabled != 0;
  const int first = on ? kIdleOn : kIdle;
  const GuiStyleLook* chosen = nullptr;
  const GuiStyleLook& hovered = looks[first + 1];
  const GuiStyleLook& pressed = looks[first + 2];
  const GuiStyleLook& focused = looks[first + 3];
  if (isHover && HasBackground(hovered)) chosen = &hovered;
  if (hasKeyboardFocus) {
    if (HasBackground(focused)) {
      chosen = &focused;
    } else if (HasBackground(hovered)) {
      chosen = &hovered;
    }
  }
  if (isActive && isHover && HasBackground(pressed)) chosen = &pressed;
  if (!enabled) chosen = &looks[kIdle];
  if (on && (chosen == nullptr || !HasBackground(*chosen) || !enabled)) chosen = &looks[kIdleOn];
  if (chosen == nullptr || ResolveLookBackground(*chosen) == nullptr) chosen = &looks[kIdle];
  return *chosen;
}

void GuiStyle::PlaceContent(const Rect& c, Vector2 imageSize, Vector2 textSize, Rect& imageRect,
                            Rect& textRect) const {
  float iw = imageSize.x, ih = imageSize.y;
  const float tw = textSize.x, th = textSize.y;
  const int32_t position = imageLayout >= 0 && imageLayout <= 3 ? imageLayout : 0;
  if (iw > 0.0f) {
    if (gFixedImageSize.x != 0.0f && gFixedImageSize.y != 0.0f) {
      iw = gFixedImageSize.x;
      ih = gFixedImageSize.y;
    } else {
      float s = 1.0f;
      const float safeIh = ih > 0.0f ? ih : 1.0f;
      if (position == 0) s = std::clamp(std::min((c.width - tw) / iw, c.height / safeIh), 0.0f, 1.0f);
      if (position == 1) s = std::clamp(std::min(c.width / iw, (c.height - th) / safeIh), 0.0f, 1.0f);
      if (position == 2) s = std::min(std::min(c.width / iw, c.height / safeIh), 1.0f);
      iw = Round(s * iw);
      ih = Round(s * ih);
    }
  }
  float totalW = 0.0f, totalH = 0.0f;
  switch (position) {
    case 0: totalW = iw + tw; totalH = std::max(ih, th); break;
    case 1: totalW = std::max(iw, tw); totalH = ih + th; break;
    case 2: totalW = iw; totalH = ih; break;
    default: totalW = tw; totalH = th; break;
  }
  const int32_t anchor = alignment >= 0 && alignment <= 8 ? alignment : 0;
  const float ox = Round((c.width - totalW) * kAnchorFactorX[anchor] + c.x + contentShift.x);
  const float oy = Round((c.height - totalH) * kAnchorFactorY[anchor] + c.y + contentShift.y);
  imageRect = Rect();
  textRect = Rect();
  switch (position) {
    case 0:
      if (iw != 0.0f) imageRect = Rect(ox, oy + (totalH - ih) * 0.5f, iw, ih);
      if (tw != 0.0f) textRect = Rect(iw > 0.0f ? ox + iw + 1.0f : ox, oy + (totalH - th) * 0.5f, tw, th);
      break;
    case 1:
      if (iw != 0.0f) imageRect = Rect(Round(ox + (totalW - iw) * 0.5f), oy, iw, ih);
      if (tw != 0.0f) textRect = Rect(Round(ox + (totalW - tw) * 0.5f), oy + ih, tw, th);
      break;
    case 2:
      if (iw != 0.0f) imageRect = Rect(Round(ox + (totalW - iw) * 0.5f), oy, iw, ih);
      break;
    default:
      if (tw != 0.0f) textRect = Rect(ox, oy, tw, th);
      break;
  }
}

}  // namespace orrery
