/*
 * Picks the look a GUI control wears, measures its text and image, and arranges both inside the
 * control's rectangle. Text goes through one path: GetFont finds a font, GetTextLayout shrinks the
 * rectangle by the content inset and asks for a cached layout, and the size and cursor methods
 * read their answers from that layout. MeasureWidthRange and GetCharacterIndexAtX build their own
 * request or sum advances instead. The style methods are const, so a style is not changed by being
 * measured. Two globals are shared by all styles: the default font's id and the fixed image size.
 */
#include "gui/GuiStyle.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "gui/GuiNames.h"
#include "gui/GuiState.h"
#include "gui/fonts/FontAsset.h"
#include "gui/fonts/TextLayout.h"
#include "objectstore/content/BuiltinResources.h"
#include "texture/TextureBase.h"

namespace orrery {

// The style is a plain record: construction and copying (the name included)
// are the compiler's member-wise ones.
static_assert(sizeof(EdgeInsets) == 16);

namespace {

// Indexes into GuiStyle::looks, so the order must match that array. ChooseState also relies on
// hovered, pressed and key-focused following at +1, +2 and +3 after both kIdle and kIdleOn.
enum LookIndex { kIdle, kHovered, kPressed, kKeyFocused, kIdleOn, kHoveredOn, kPressedOn, kKeyFocusedOn };

Vector2 gFixedImageSize;

// Tests only whether a reference is set, which needs no object lookup. A set reference may still
// fail to resolve; ChooseState handles that case at its end.
bool HasBackground(const GuiStyleLook& look) { return !look.backgroundImage.IsNull(); }

// Horizontal and vertical alignment factors of the nine anchors.
constexpr float kAnchorFactorX[9] = {0.0f, 0.5f, 1.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.5f, 1.0f};
// The index is row * 3 + column, as in GuiAnchor. Anchor 5 (middle right) gives X 1.0 and Y 0.5:
// all the spare width goes to the left of the content, and half the spare height above it.
constexpr float kAnchorFactorY[9] = {0.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f};

// Halves go up for negative values too: -2.5 becomes -2, where std::round would give -3. Positions
// therefore round the same way on both sides of zero.
float Round(float v) { return std::floor(v + 0.5f); }

}  // namespace

TextureBase* ResolveLookBackground(const GuiStyleLook& look) {
  return ObjectCast<TextureBase>(look.backgroundImage.Resolve());
}

void SetGuiFixedImageSize(Vector2 size) { gFixedImageSize = size; }
Vector2 GetGuiFixedImageSize() { return gFixedImageSize; }

const GuiStyleLook& GuiStyle::ChooseState(const GuiState& gui, bool isHover, bool isActive, bool on,
                                          bool hasKeyboardFocus) const {
  TextureBase* background = nullptr;
  return ChooseState(gui, isHover, isActive, on, hasKeyboardFocus, background);
}

// Later tests override earlier ones: hover, then keyboard focus, then press, then disabled. Each
// interaction look counts only when it has a background, so a style that sets just some looks
// falls back to the others. The returned reference points into this style's looks and lives only
// as long as the style does.
const GuiStyleLook& GuiStyle::ChooseState(const GuiState& gui, bool isHover, bool isActive, bool on,
                                          bool hasKeyboardFocus, TextureBase*& background) const {
  const bool enabled = gui.enabled != 0;
  const int first = on ? kIdleOn : kIdle;
  const GuiStyleLook* chosen = nullptr;
  const GuiStyleLook& hovered = looks[first + 1];
  const GuiStyleLook& pressed = looks[first + 2];
  const GuiStyleLook& focused = looks[first + 3];
  if (isHover && HasBackground(hovered)) chosen = &hovered;
  // Focus without a focused background borrows the hovered look, even when the mouse is elsewhere.
  if (hasKeyboardFocus) {
    if (HasBackground(focused)) {
      chosen = &focused;
    } else if (HasBackground(hovered)) {
      chosen = &hovered;
    }
  }
  // A press shows only while the pointer is still over the control; dragging off it drops back to
  // the look chosen above.
  if (isActive && isHover && HasBackground(pressed)) chosen = &pressed;
  if (!enabled) chosen = &looks[kIdle];
  // An on control falls back to kIdleOn, not kIdle, so that it still looks on when disabled or
  // when no interaction look was usable.
  if (on && (chosen == nullptr || !HasBackground(*chosen) || !enabled)) chosen = &looks[kIdleOn];
  background = chosen != nullptr ? ResolveLookBackground(*chosen) : nullptr;
  // Also catches the case where nothing was chosen, so chosen is never null at the return. A look
  // whose texture is gone is replaced by idle as a whole, label colour included.
  if (background == nullptr && chosen != &looks[kIdle]) {
    chosen = &looks[kIdle];
    background = ResolveLookBackground(*chosen);
  }
  return *chosen;
}

// Sizes the image, finds the size of image and text together, anchors that block in c, then places
// each part within it. Example for imageLayout 0, anchor 4, no shift: c is 100 x 20 at 0,0, the
// image 40 x 40, the text 30 x 16. The scale is min(70 / 40, 20 / 40) = 0.5, so the image becomes
// 20 x 20 and the block 50 x 20. The image lands at x 25 and the text at x 46, y 2.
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
      // Keeps an image of height 0 from causing a division by zero.
      const float safeIh = ih > 0.0f ? ih : 1.0f;
      // The text keeps its full width and the image shrinks into what is left, down to nothing
      // when the text alone fills the width. Images are never enlarged, since the scale stops at
      // 1.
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
      // With an image present, the text starts one pixel after its right edge.
      if (tw != 0.0f) textRect = Rect(iw > 0.0f ? ox + iw + 1.0f : ox, oy + (totalH - th) * 0.5f, tw, th);
      break;
    case 1:
      // The anchor has placed the block as a whole; inside it the narrower part is centred over
      // the wider one.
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

// ---------------------------------------------------------------------------
// Fonts and text

namespace orrery {

namespace {

InstanceId gGuiDefaultFont = 0;

const uint16_t* Units(const std::u16string& text) { return reinterpret_cast<const uint16_t*>(text.data()); }

}  // namespace

void SetGuiDefaultFont(InstanceId font) { gGuiDefaultFont = font; }

// Remembers the font's id, not its pointer, and resolves it on each call. If the font has gone
// away, the built-in resources are searched again instead of a stale pointer being returned.
FontAsset* GetBuiltinDefaultFont() {
  static InstanceId cached = 0;
  if (auto* font = ObjectCast<FontAsset>(ObjectRef(cached).Resolve())) return font;
  auto* font = dynamic_cast<FontAsset*>(GetBuiltinResources().Find(FontAsset::kClassId, kBuiltinFontName));
  if (font == nullptr) {
    // Once: every label would ask again.
    static bool reported = false;
    if (!reported) ReportError("GUI: the built-in default font is missing", 0, __FILE__, __LINE__, kReportLog);
    reported = true;
    return nullptr;
  }
  cached = font->GetInstanceId();
  return font;
}

// The font set by scripts is held by id as well, so once it stops resolving, styles move to the
// built-in font without anyone resetting it.
FontAsset* GetGuiDefaultFont() {
  if (auto* font = ObjectCast<FontAsset>(ObjectRef(gGuiDefaultFont).Resolve())) return font;
  return GetBuiltinDefaultFont();
}

FontAsset* GuiStyle::GetFont() const {
  if (auto* own = ObjectCast<FontAsset>(font.Resolve())) return own;
  return GetGuiDefaultFont();
}

// The result has a negative width or height when the insets exceed the rectangle. MeasureSize
// causes this on purpose by passing an empty Rect, so callers must cope with it.
Rect GuiStyle::ContentRect(const Rect& r) const {
  const EdgeInsets& in = insets[2];
  return Rect(r.x + static_cast<float>(in.left), r.y + static_cast<float>(in.top),
              r.width - in.Horizontal(), r.height - in.Vertical());
}

TextLayout* GuiStyle::GetTextLayout(const Rect& rect, const ControlContent& content) const {
  if (imageLayout == 2 || content.text.empty()) return nullptr;
  FontAsset* styleFont = GetFont();
  if (styleFont == nullptr) return nullptr;
  const Rect c = ContentRect(rect);
  float wrap = 0.0f;
  if (wrapWords != 0) {
    wrap = c.width;
    TextureBase* image = imageLayout == 0 ? ObjectCast<TextureBase>(content.image.Resolve()) : nullptr;
    if (image != nullptr) {
      if (gFixedImageSize.x != 0.0f) {
        wrap -= gFixedImageSize.x;
      } else {
        const float iw = static_cast<float>(image->GetDataWidth());
        const float ih = static_cast<float>(image->GetDataHeight());
        // Reserves room for the scaled image beside the text. A 40 x 40 image in 100 x 20 scales
        // by 0.5 and leaves 80 for wrapping. The text's width cannot enter the scale here, as it
        // does in PlaceContent, because it depends on this very wrap width.
        if (iw > 0.0f && ih > 0.0f) wrap -= Round(std::clamp(std::min(c.width / iw, c.height / ih), 0.0f, 1.0f) * iw);
      }
    }
  }
  TextLayoutRequest request;
  request.font = styleFont;
  request.anchor = alignment >= 0 && alignment <= 8 ? static_cast<uint32_t>(alignment) : 0u;
  request.alignment = 3;
  // Negative content widths become 0, the same value a style without word wrap passes.
  request.wrapWidth = std::max(wrap, 0.0f);
  request.tabSize = kGuiLayoutTabSize;
  request.lineSpacing = 1.0f;
  request.markupEnabled = markupEnabled != 0;
  request.snapToPixels = true;
  request.fontSize = fontSize;
  request.fontStyle = fontStyle;
  return GetCachedTextLayout(Units(content.text), static_cast<int32_t>(content.text.size()), request);
}

float GuiStyle::GetLineHeight() const {
  FontAsset* styleFont = GetFont();
  return styleFont != nullptr ? styleFont->GetLineSpacing(fontSize) : 0.0f;
}

Vector2 GuiStyle::MeasureSize(const ControlContent& content) const {
  if (forcedWidth != 0.0f && forcedHeight != 0.0f) return Vector2(forcedWidth, forcedHeight);
  Vector2 text, image;
  if (!content.text.empty() && imageLayout != 2) {
    // The empty rectangle makes the wrap width 0, so the text is measured as if the style did not
    // wrap.
    if (TextLayout* layout = GetTextLayout(Rect(), content)) text = Vector2(layout->rect.width, layout->rect.height);
  }
  TextureBase* texture = imageLayout != 3 ? ObjectCast<TextureBase>(content.image.Resolve()) : nullptr;
  if (texture != nullptr) {
    image = Vector2(static_cast<float>(texture->GetDataWidth()), static_cast<float>(texture->GetDataHeight()));
  }
  Vector2 size;
  switch (imageLayout) {
    case 0: size = Vector2(image.x + text.x, std::max(image.y, text.y)); break;
    case 1: size = Vector2(std::max(image.x, text.x), image.y + text.y); break;
    case 2: size = image; break;
    default: size = text; break;
  }
  // Keeps an empty control one text line high. With imageLayout 3 the texture was never looked up,
  // so content holding only an image counts as empty too.
  if (content.text.empty() && texture == nullptr && imageLayout != 2) size.y = GetLineHeight();
  const EdgeInsets& in = insets[2];
  size.x += in.Horizontal();
  size.y += in.Vertical();
  // Forced sizes replace the sum after the insets are added, so they are outer sizes: a
  // forcedWidth of 80 stays 80 whatever the insets.
  if (forcedWidth != 0.0f) size.x = forcedWidth;
  if (forcedHeight != 0.0f) size.y = forcedHeight;
  return size;
}

// The given width is the outer one; GetTextLayout takes the insets off before wrapping. Content
// without text or image yields the vertical insets alone.
float GuiStyle::MeasureHeight(const ControlContent& content, float width) const {
  if (forcedHeight != 0.0f) return forcedHeight;
  float th = 0.0f, ih = 0.0f;
  if (!content.text.empty() && imageLayout != 2) {
    // The height is not known yet, so a limit stands in for it. It matters only for the image
    // scale that GetTextLayout subtracts from the wrap width.
    if (TextLayout* layout = GetTextLayout(Rect(0.0f, 0.0f, width, kGuiMeasureHeightLimit), content)) {
      th = layout->rect.height;
    }
  }
  if (auto* texture = ObjectCast<TextureBase>(content.image.Resolve())) {
    ih = static_cast<float>(texture->GetDataHeight());
  }
  float h = 0.0f;
  switch (imageLayout) {
    case 0: h = std::max(ih, th); break;
    case 1: h = ih + th; break;
    case 2: h = ih; break;
    default: h = th; break;
  }
  return h + insets[2].Vertical();
}

void GuiStyle::MeasureWidthRange(const ControlContent& content, float& minWidth, float& maxWidth) const {
  if (forcedWidth != 0.0f) {
    minWidth = maxWidth = forcedWidth;
    return;
  }
  float w = 0.0f;
  FontAsset* own = ObjectCast<FontAsset>(font.Resolve());
  FontAsset* styleFont = own != nullptr ? own : GetGuiDefaultFont();
  if (!content.text.empty() && imageLayout != 2 && styleFont != nullptr) {
    TextLayoutRequest request;
    request.font = styleFont;
    request.anchor = alignment >= 0 && alignment <= 8 ? static_cast<uint32_t>(alignment) : 0u;
    request.alignment = 3;
    request.tabSize = kGuiMeasureTabSize;
    request.markupEnabled = markupEnabled != 0;
    request.snapToPixels = true;
    request.fontSize = own != nullptr ? fontSize : 0;
    request.fontStyle = own != nullptr ? fontStyle : 0;
    if (TextLayout* layout =
            GetCachedTextLayout(Units(content.text), static_cast<int32_t>(content.text.size()), request)) {
      w = layout->rect.width;
    }
  }
  maxWidth = w;
  // A wrapping style can be squeezed below its text width, so its minimum is capped; otherwise
  // minimum and maximum start equal. A 200 wide text that does not wrap, beside a 20 wide image
  // with side insets totalling 8, gives 228 for both.
  minWidth = wrapWords != 0 ? std::min(w, kGuiWrappedMinimumWidth) : w;
  if (auto* texture = imageLayout != 3 ? ObjectCast<TextureBase>(content.image.Resolve()) : nullptr) {
    const float iw = static_cast<float>(texture->GetDataWidth());
    if (imageLayout == 0) {
      minWidth += iw;
      maxWidth += iw;
    } else if (imageLayout == 1) {
      minWidth = std::max(minWidth, iw);
      maxWidth = std::max(maxWidth, iw);
    } else if (imageLayout == 2) {
      minWidth = maxWidth = iw;
    }
  }
  const float sides = insets[2].Horizontal();
  minWidth += sides;
  maxWidth += sides;
}

Vector2 GuiStyle::CursorPointForIndex(const Rect& rect, const ControlContent& content, int32_t index) const {
  TextLayout* layout = GetTextLayout(rect, content);
  if (layout == nullptr) return Vector2();
  return layout->GetCursorPosition(ContentRect(rect), index) + contentShift + clipShift;
}

// The reverse of CursorPointForIndex: the shifts added there are subtracted here, so a change to
// one must be made in the other. Without a layout, an empty text for instance, the index is 0.
int32_t GuiStyle::IndexForCursorPoint(const Rect& rect, const ControlContent& content, Vector2 point) const {
  TextLayout* layout = GetTextLayout(rect, content);
  if (layout == nullptr) return 0;
  return layout->GetIndexAtPosition(ContentRect(rect), point - (contentShift + clipShift));
}

int32_t GuiStyle::GetCharacterIndexAtX(const std::u16string& text, float x) const {
  auto* own = ObjectCast<FontAsset>(font.Resolve());
  if (own == nullptr) {
    ReportError("GUI style: no font of its own to hit-test a text with", 0, __FILE__, __LINE__, kReportLog);
    return -1;
  }
  if (text.empty()) return 0;
  // Asks for the glyphs of the whole text at this size and style before the loop reads their
  // advances.
  own->EnsureGlyphs(Units(text), static_cast<int32_t>(text.size()), fontSize, static_cast<uint32_t>(fontStyle));
  const float limit = x - insets[2].Horizontal();
  float sum = 0.0f;
  for (size_t i = 0; i < text.size(); ++i) {
    const float advance = own->GetCharacterAdvance(text[i], fontSize, static_cast<uint32_t>(fontStyle));
    if (advance == 0.0f) return -1;
    sum += advance;
    // Answers the first character whose right edge lies beyond the limit. With advances of 8 and a
    // limit of 10, the sums are 8 and then 16, so the index is 1. An edge exactly at the limit
    // belongs to the next character, and a negative limit gives 0.
    if (sum > limit) return static_cast<int32_t>(i);
  }
  return static_cast<int32_t>(text.size());
}

}  // namespace orrery
