// ScreenImageElement (class 131): a texture drawn in the screen plane of
// every camera with a screen-element layer (render/screen/ScreenElements.h),
// into a rectangle placed by the entity's position and scale read as
// fractions of the viewport, moved by pixel insets, with optional pixel
// borders of the texture kept unscaled. Main thread only.
#pragma once

#include <cstdint>

#include "core/archive/StoredMathRecordViews.h"
#include "core/math/Color.h"
#include "core/math/Rect.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "render/screen/ScreenElements.h"

namespace orrery {

class MaterialPropertySheet;
class TextureBase;

// The default tint's channels (mid grey, half transparent).
inline constexpr float kScreenImageDefaultChannel = 0.5f;
// The half of the entity's scale that lies each side of its position.
inline constexpr float kScreenImageHalf = 0.5f;

class ScreenImageElement : public ScreenElementBase {
  ORRERY_DECLARE_OBJECT_CLASS(ScreenImageElement, ScreenElementBase, 131)
  ORRERY_DECLARE_TRANSFER(ScreenImageElement)
 public:
  ScreenImageElement(AllocationLabel label, ObjectCreationMode mode);
  ~ScreenImageElement() override;

  void Reset() override;
  void AfterLoad(int32_t mode) override;
  void Draw(const Rect& viewportPixels) override;
  Rect GetScreenRect(const Rect& viewportPixels) override;

  void SetTexture(TextureBase* texture);
  TextureBase* GetTexture();
  void SetColor(const ColorRGBA& color);
  const ColorRGBA& GetColor() const { return color_; }
  void SetInsetPixels(const Rect& inset) { insetPixels_ = inset; }
  const Rect& GetInsetPixels() const { return insetPixels_; }
  void SetBorders(int32_t left, int32_t right, int32_t top, int32_t bottom);
  int32_t GetLeftBorder() const { return leftBorder_; }
  int32_t GetRightBorder() const { return rightBorder_; }
  int32_t GetTopBorder() const { return topBorder_; }
  int32_t GetBottomBorder() const { return bottomBorder_; }

 private:
  void RefreshPropertySheet();

  int32_t leftBorder_ = 0;
  int32_t rightBorder_ = 0;
  int32_t topBorder_ = 0;
  int32_t bottomBorder_ = 0;
  ObjectRef textureRef_;
  ColorRGBA color_{kScreenImageDefaultChannel, kScreenImageDefaultChannel, kScreenImageDefaultChannel,
                   kScreenImageDefaultChannel};
  Rect insetPixels_;
  MaterialPropertySheet* propertySheet_ = nullptr;
  int32_t cachedWidth_ = 0;
  int32_t cachedHeight_ = 0;
  // The mip skip that applied when the sheet was made (0 without mips).
  int32_t cachedMipSkip_ = 0;
};

template <class TransferFunction>
void ScreenImageElement::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(textureRef_, "texture", 0x800);
  StoredColorView color{&color_};
  transfer.Transfer(color, "color", 0x800);
  StoredRectView inset{&insetPixels_};
  transfer.Transfer(inset, "insetPixels");
  transfer.Transfer(leftBorder_, "leftBorder");
  transfer.Transfer(rightBorder_, "rightBorder");
  transfer.Transfer(topBorder_, "topBorder");
  transfer.Transfer(bottomBorder_, "bottomBorder");
}

}  // namespace orrery
