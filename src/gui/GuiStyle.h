// How a GUI control looks: a background image and a text colour for each of
// eight interaction states, image borders, margins, content insets,
// background overflow, font, alignment, wrapping, image placement, clipping,
// offsets and fixed sizes. Scripts own their styles (the script-side style
// object wraps one native GuiStyle and stores it in its script fields).
//
// Stored form (every archive kind, in this order): name; the eight looks;
// the four insets; font; fontSize, fontStyle, alignment; wrapWords,
// markupEnabled, alignment to 4; clipping, imageLayout, contentShift,
// forcedWidth, forcedHeight; expandWidth, expandHeight, alignment to 4.
// clipShift is not stored. The three integers that follow the font come in
// another order than in the record: the stored order is the one above.
#pragma once

#include <cstdint>
#include <string>

#include "core/archive/ArchiveFlags.h"
#include "core/archive/StoredMathRecordViews.h"
#include "core/math/Color.h"
#include "core/math/Rect.h"
#include "core/math/Vector2.h"
#include "core/objects/ObjectRef.h"
#include "core/text/LabeledString.h"
#include "gui/GuiNames.h"

namespace orrery {

class FontAsset;
class GuiState;
class TextLayout;
class TextureBase;
struct ControlContent;

// Four signed edges in pixels.
struct EdgeInsets {
  static constexpr const char* kStoredTypeName = kEdgeInsetsTypeName;
  static constexpr bool kStoredAsWordBlock = true;
  static constexpr uint32_t kMinimumStoredBytes = 16;
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;

  // The two sums in pixels, added in 64 bits: stored or script-set edges may
  // be any 32-bit values, whose int sum would overflow.
  float Horizontal() const { return static_cast<float>(static_cast<int64_t>(left) + right); }
  float Vertical() const { return static_cast<float>(static_cast<int64_t>(top) + bottom); }

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(left, "left", kMetaPlain);
    transfer.Transfer(right, "right", kMetaPlain);
    transfer.Transfer(top, "top", kMetaPlain);
    transfer.Transfer(bottom, "bottom", kMetaPlain);
  }

  bool operator==(const EdgeInsets&) const = default;
};

// One interaction state of a style.
struct GuiStyleLook {
  static constexpr const char* kStoredTypeName = kGuiStyleLookTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 24;
  ObjectRef backgroundImage;  // a texture; none draws no background
  ColorRGBA labelColor{0.0f, 0.0f, 0.0f, 1.0f};

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(backgroundImage, kGuiLookBackgroundField, kMetaPlain);
    StoredColorView color{&labelColor};
    transfer.Transfer(color, kGuiLookLabelColorField, kMetaPlain);
  }
};

// Anchors of `alignment`.
enum GuiAnchor : int32_t {
  kGuiAnchorUpperLeft = 0,
  kGuiAnchorUpperCenter,
  kGuiAnchorUpperRight,
  kGuiAnchorMiddleLeft,
  kGuiAnchorMiddleCenter,
  kGuiAnchorMiddleRight,
  kGuiAnchorLowerLeft,
  kGuiAnchorLowerCenter,
  kGuiAnchorLowerRight,
};

struct GuiStyle {
  static constexpr const char* kStoredTypeName = kGuiStyleTypeName;
  // Name (4), looks (8 x 24), insets (4 x 16), font (8), 3 ints, 2 bytes
  // padded to 4, 2 ints, a vector, 2 floats, 2 bytes padded to 4.
  static constexpr uint32_t kMinimumStoredBytes = 4 + 8 * 24 + 4 * 16 + 8 + 12 + 4 + 8 + 8 + 8 + 4;

  LabeledString name{kLabelString};
  GuiStyleLook looks[8];           // idle, hovered, pressed, keyFocused, then the same when on
  EdgeInsets insets[4];            // imageBorder, outerMargin, contentInset, backgroundOverflow
  ObjectRef font;                  // none: the GUI's default font
  int32_t alignment = kGuiAnchorUpperLeft;
  uint8_t wrapWords = 0;
  uint8_t markupEnabled = 1;
  int32_t clipping = 0;            // not 0: content that does not fit is clipped
  int32_t imageLayout = 0;         // 0 image left of text, 1 above, 2 image only, 3 text only
  Vector2 contentShift{0.0f, 0.0f};
  Vector2 clipShift{0.0f, 0.0f};   // not stored
  float forcedWidth = 0.0f;        // 0: not fixed
  float forcedHeight = 0.0f;
  int32_t fontSize = 0;            // 0: the font's own size
  int32_t fontStyle = 0;
  uint8_t expandWidth = 1;
  uint8_t expandHeight = 0;

  // The look to draw for the interaction state; a look whose background
  // does not resolve draws `idle`.
  const GuiStyleLook& ChooseState(const GuiState& gui, bool isHover, bool isActive, bool on,
                                  bool hasKeyboardFocus) const;
  // The same, with the chosen look's background (null when it does not
  // resolve), resolved once for the choice and the drawing.
  const GuiStyleLook& ChooseState(const GuiState& gui, bool isHover, bool isActive, bool on, bool hasKeyboardFocus,
                                  TextureBase*& background) const;
  // Places an image of (iw, ih) and a text of (tw, th) inside the content
  // rectangle by imageLayout and alignment; a part of width 0 gets a zero
  // rectangle.
  void PlaceContent(const Rect& content, Vector2 imageSize, Vector2 textSize, Rect& imageRect, Rect& textRect) const;

  // Drawing (only during Paint): the background of the chosen look, then
  // the content; DrawSelectedText adds the cursor, the selection or the
  // input method's composition underline between them.
  void Draw(GuiState& gui, Rect rect, const ControlContent& content, bool isHover, bool isActive, bool on,
            bool hasKeyboardFocus) const;
  void DrawSelectedText(GuiState& gui, Rect rect, const ControlContent& content, bool isHover, bool isActive,
                        bool on, bool hasKeyboardFocus, bool drawComposition, int32_t cursorIndex,
                        int32_t selectIndex, const ColorRGBA& cursorColor, const ColorRGBA& selectionColor) const;
  void DrawCursor(GuiState& gui, const Rect& rect, const ControlContent& content, int32_t index,
                  const ColorRGBA& cursorColor) const;
  // Draws for a control id: hover, press and focus from the capture and
  // focus controls and the mouse; records the content's tooltip.
  void DrawControl(GuiState& gui, const Rect& rect, const ControlContent& content, int32_t id, bool on) const;

  // The font the style draws with: its own when it resolves, else the GUI
  // default font (null when neither exists).
  FontAsset* GetFont() const;
  // The cached layout of the content's text inside `rect` shrunk by the
  // content inset; null for image-only styles, empty texts or no font.
  TextLayout* GetTextLayout(const Rect& rect, const ControlContent& content) const;
  Vector2 MeasureSize(const ControlContent& content) const;
  float MeasureHeight(const ControlContent& content, float width) const;
  void MeasureWidthRange(const ControlContent& content, float& minWidth, float& maxWidth) const;
  float GetLineHeight() const;
  Vector2 CursorPointForIndex(const Rect& rect, const ControlContent& content, int32_t index) const;
  int32_t IndexForCursorPoint(const Rect& rect, const ControlContent& content, Vector2 point) const;
  // Single-line hit test by advances: the index of the character under x,
  // the text's length past its end, -1 without a font of the style's own or
  // at a character without advance.
  int32_t GetCharacterIndexAtX(const std::u16string& text, float x) const;
  Rect ContentRect(const Rect& rect) const;

  EdgeInsets& ImageBorder() { return insets[0]; }
  EdgeInsets& OuterMargin() { return insets[1]; }
  EdgeInsets& ContentInset() { return insets[2]; }
  EdgeInsets& BackgroundOverflow() { return insets[3]; }
  const EdgeInsets& ContentInset() const { return insets[2]; }

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(name, "name", kMetaPlain);
    for (int i = 0; i < 8; ++i) transfer.Transfer(looks[i], kGuiStyleLookFields[i], kMetaPlain);
    for (int i = 0; i < 4; ++i) transfer.Transfer(insets[i], kGuiStyleInsetFields[i], kMetaPlain);
    transfer.Transfer(font, "font", kMetaPlain);
    transfer.Transfer(fontSize, "fontSize", kMetaPlain);
    transfer.Transfer(fontStyle, "fontStyle", kMetaPlain);
    transfer.Transfer(alignment, "alignment", kMetaPlain);
    transfer.Transfer(wrapWords, "wrapWords", kMetaPlain);
    transfer.Transfer(markupEnabled, "markupEnabled", kMetaPlain);
    transfer.Align();
    transfer.Transfer(clipping, "clipping", kMetaPlain);
    transfer.Transfer(imageLayout, "imageLayout", kMetaPlain);
    StoredVector2View shift{&contentShift};
    transfer.Transfer(shift, "contentShift", kMetaPlain);
    transfer.Transfer(forcedWidth, "forcedWidth", kMetaPlain);
    transfer.Transfer(forcedHeight, "forcedHeight", kMetaPlain);
    transfer.Transfer(expandWidth, "expandWidth", kMetaPlain);
    transfer.Transfer(expandHeight, "expandHeight", kMetaPlain);
    transfer.Align();
  }
};

// What a control shows.
struct ControlContent {
  std::u16string text;
  std::u16string tooltip;
  ObjectRef image;  // a texture
};

// The font of styles without one: the font scripts set (null: none),
// else the built-in default font.
void SetGuiDefaultFont(InstanceId font);
FontAsset* GetGuiDefaultFont();
FontAsset* GetBuiltinDefaultFont();

// The background texture of a look, or null when it does not resolve.
TextureBase* ResolveLookBackground(const GuiStyleLook& look);
// The two fixed image sizes that replace every image's size when both are
// not 0 (both start at 0).
void SetGuiFixedImageSize(Vector2 size);
Vector2 GetGuiFixedImageSize();

}  // namespace orrery
