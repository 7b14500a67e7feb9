// FlareAsset (class 121): a lens flare's look, a list of textured elements
// spread along the line from a bright point to the centre of the screen.
// Each element samples one cell of the asset's texture (the cell layout
// says how the texture is cut), sits at a fraction of the way along that
// line, and may take the source's tint, turn with the line, grow and dim
// with the source's brightness. The elements of one flare are drawn as
// view-space quads in one chunk of the device's dynamic vertex buffer.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/archive/StoredMathRecordViews.h"
#include "core/math/Color.h"
#include "core/math/Vector2.h"
#include "core/math/Vector3.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery {

class TextureBase;
struct VertexBatchLayout;

// The stored names of the flare asset.
inline constexpr const char* kFlareElementTypeName = "FlareElement";
inline constexpr const char* kFlareFieldTexture = "texture";
inline constexpr const char* kFlareFieldCellLayout = "cellLayout";
inline constexpr const char* kFlareFieldElements = "elements";
inline constexpr const char* kFlareFieldFadesInFog = "fadesInFog";
inline constexpr const char* kFlareMessageBadLayout = "Flare asset '%s': unknown cell layout %d, cut as the first layout";

// The half used for the cell sizes of the two fixed layouts and for the
// texel inset; the edges of the second layout's medium cells; the side of
// its small cells.
inline constexpr float kFlareHalf = 0.5f;
inline constexpr float kFlareMediumCellTop = 0.5f;
inline constexpr float kFlareMediumCellBottom = 0.75f;
inline constexpr float kFlareSecondMediumCellTop = 0.75f;
inline constexpr float kFlareSmallCellSide = 0.25f;
// Half the side of an element of size 1 per unit of view depth; the factor
// that keeps a turned quad's corners as far out as an upright one's; the
// axis point in view space (the middle of the screen).
inline constexpr float kFlareSizeFactor = 0.01f;
inline constexpr float kFlareTurnFactor = 1.41421356f;
inline constexpr float kFlareAxisPoint = 0.0f;
// Below this squared length the line to the centre has no direction.
inline constexpr float kFlareSmallDirection = 1e-6f;
inline constexpr float kFlareDefaultElementSize = 10.0f;
// The fixed layouts; values from 2 up cut the texture into (value - 1)
// cells per side.
inline constexpr int32_t kFlareLayoutLargeAndSmall = 0;
inline constexpr int32_t kFlareLayoutMixed = 1;
// The most elements one flare draws (four vertices each in one chunk).
inline constexpr int32_t kFlareMaxDrawnElements = 16383;

struct FlareElement {
  static constexpr const char* kStoredTypeName = kFlareElementTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 32;

  uint32_t imageIndex = 0;
  float axisPosition = 0.0f;
  float elementSize = kFlareDefaultElementSize;
  ColorRGBA elementColor{1, 1, 1, 0};
  uint8_t useFlareColor = 1;
  uint8_t rotateWithAxis = 0;
  uint8_t zoomWithBrightness = 1;
  uint8_t fadeWithBrightness = 1;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(imageIndex, "cell", 0x800);
    transfer.Transfer(axisPosition, "alongAxis", 0x800);
    transfer.Transfer(elementSize, "size", 0x800);
    StoredColorView color{&elementColor};
    transfer.Transfer(color, "tint", 0x800);
    transfer.Transfer(useFlareColor, "takesSourceTint");
    transfer.Transfer(rotateWithAxis, "turnsWithAxis");
    transfer.Transfer(zoomWithBrightness, "growsWithBrightness");
    transfer.Transfer(fadeWithBrightness, "dimsWithBrightness");
  }
};

// One element's texture cell: its two corners in texture coordinates.
struct FlareCell {
  Vector2 min;
  Vector2 max;
};

class FlareAsset : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(FlareAsset, NamedAssetBase, 121)
  ORRERY_DECLARE_TRANSFER(FlareAsset)
 public:
  FlareAsset(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {}

  void Reset() override;
  void AfterLoad(int32_t mode) override;

  // The cell of image `image` in layout `layout`, inset by `inset` (half a
  // texel) on the sides the layout insets.
  static FlareCell GetElementUvRect(uint32_t image, int32_t layout, const Vector2& inset);

  // Draws every element for a source at view-space point p (z < 0 in front
  // of the camera) with the given brightness and tint, through the applied
  // pass's channels. fogAmount: how much of the source the level's fog
  // hides (0 = none), used when the asset fades in fog.
  void DrawElements(const Vector3& p, float brightness, const ColorRGBA& flareColor, float fogAmount,
                    const VertexBatchLayout& channels);

  TextureBase* GetTexture();
  void SetTexture(TextureBase* texture);
  InstanceId GetTextureRef() const { return textureRef_.instanceId; }
  int32_t GetCellLayout() const { return textureLayout_; }
  void SetCellLayout(int32_t layout);
  bool GetFadesInFog() const { return useFog_ != 0; }
  void SetFadesInFog(bool fades) { useFog_ = fades ? 1 : 0; }
  const std::vector<FlareElement>& GetElements() const { return elements_; }
  void SetElements(const std::vector<FlareElement>& elements) { elements_ = elements; }
  const Vector2& GetCachedInset() const { return cachedInset_; }

 private:
  std::vector<FlareElement> elements_;
  ObjectRef textureRef_;
  int32_t textureLayout_ = 0;
  uint8_t useFog_ = 1;
  Vector2 cachedInset_{0.0f, 0.0f};
};

template <class TransferFunction>
void FlareAsset::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(textureRef_, kFlareFieldTexture, 0x800);
  transfer.Transfer(textureLayout_, kFlareFieldCellLayout, 0x800);
  transfer.Transfer(elements_, kFlareFieldElements, 0x800);
  transfer.Transfer(useFog_, kFlareFieldFadesInFog);
  transfer.Align();
}

}  // namespace orrery
