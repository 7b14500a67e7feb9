// ScreenTextElement (class 132): a text drawn with a font in the screen
// plane of every camera with a screen-element layer
// (render/screen/ScreenElements.h), placed by its entity's position read as
// fractions of the viewport (plus a pixel offset) and laid out by the text
// layout (TextLayout.h) at one of nine anchors. With snapToPixels the text
// lands on whole pixels at its font's pixel size; without, it is scaled by
// the entity's scale in viewport units.
//
// Stored form (field layout version 3): text, alignment, anchorPoint,
// textAlignment, offsetPixels, lineSpacingFactor, tabWidth, fontRef,
// materialRef, fontPixelSize, fontStyleIndex, snapToPixels, parseMarkup.
// A null font draws with the built-in default font, a null material with
// the font's own (or the default font's). Main thread only.
#pragma once

#include <cstdint>

#include "core/archive/StoredMathRecordViews.h"
#include "core/math/Vector2.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"
#include "core/text/UnicodeConversion.h"
#include "gui/fonts/FontNames.h"
#include "render/screen/ScreenElements.h"

namespace orrery {

class FontAsset;
class MaterialAsset;
class TextLayout;

// The default distance between tab stops, in pixels.
inline constexpr float kScreenTextTabWidth = 16.0f;
// Viewport units per font pixel of an element without pixel snapping (and
// of unit entity scale): the font's worldUnitsPerPixel times these.
inline constexpr float kScreenTextUnitScaleX = 0.1f;
inline constexpr float kScreenTextUnitScaleY = 0.1f;

class ScreenTextElement : public ScreenElementBase {
  ORRERY_DECLARE_OBJECT_CLASS(ScreenTextElement, ScreenElementBase, 132)
  ORRERY_DECLARE_TRANSFER(ScreenTextElement)
 public:
  ScreenTextElement(AllocationLabel label, ObjectCreationMode mode);

  void Reset() override;
  void Draw(const Rect& viewportPixels) override;
  Rect GetScreenRect(const Rect& viewportPixels) override;

  void SetText(const LabeledString& text) {
    text_ = text;
    layoutTextCurrent_ = false;
  }
  const LabeledString& GetText() const { return text_; }
  // Stores the id when it names a font; anything else is refused with one
  // report naming the element.
  void SetFont(InstanceId font);
  FontAsset* GetFont();
  MaterialAsset* GetMaterial();
  void SetMaterial(InstanceId material) { materialRef_ = ObjectRef(material); }
  // Both null when neither the element's nor the default font's resolve.
  void ResolveFontAndMaterial(FontAsset*& font, MaterialAsset*& material);

  int16_t textAlignment = 0;
  int16_t anchorPoint = 0;
  float lineSpacingFactor = 1.0f;
  float tabWidth = kScreenTextTabWidth;
  uint8_t snapToPixels = 1;
  uint8_t parseMarkup = 1;
  Vector2 offsetPixels;
  int32_t fontPixelSize = 0;
  int32_t fontStyleIndex = 0;

 private:
  // The layout and its origin (steps shared by Draw and GetScreenRect).
  TextLayout* Layout(FontAsset& font, Vector2& origin);

  LabeledString text_{kLabelString};
  ObjectRef fontRef_;
  ObjectRef materialRef_;
  // The text in UTF-16 as the layout takes it, converted again only after
  // the text changed (a set, a reset or a transfer).
  WideString layoutText_;
  bool layoutTextCurrent_ = false;
};

template <class TransferFunction>
void ScreenTextElement::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(3);
  layoutTextCurrent_ = false;
  transfer.Transfer(text_, kScreenTextTextField, 0x800);
  transfer.Align();
  transfer.Transfer(anchorPoint, kScreenTextAnchorField, 0x800);
  transfer.Transfer(textAlignment, kScreenTextAlignmentField, 0x800);
  StoredVector2View offset{&offsetPixels};
  transfer.Transfer(offset, kScreenTextOffsetField);
  transfer.Transfer(lineSpacingFactor, kScreenTextLineSpacingField);
  transfer.Transfer(tabWidth, kScreenTextTabWidthField);
  transfer.Transfer(fontRef_, kScreenTextFontField);
  transfer.Transfer(materialRef_, kScreenTextMaterialField);
  transfer.Transfer(fontPixelSize, kScreenTextPixelSizeField);
  transfer.Transfer(fontStyleIndex, kScreenTextStyleField);
  transfer.Transfer(snapToPixels, kScreenTextSnapField);
  transfer.Transfer(parseMarkup, kScreenTextMarkupField);
  transfer.Align();
}

}  // namespace orrery
