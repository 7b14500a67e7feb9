// WorldTextComponent (class 102): a text shown in the 3D world. It draws
// nothing itself: it lays its text out through the text-layout cache
// (TextLayout.h), copies the glyph quads into a mesh of its own, scaled by
// the character size and the font's worldUnitsPerPixel (y flipped: layout y
// grows downwards, world y upwards) and moved to the anchor's origin, and
// hands that mesh to the MeshRendererComponent of its entity, which draws it
// with its materials (normally the font's). Each material index of the
// layout becomes one sub-mesh.
//
// Every setter stores and rebuilds only when the value differs. The mesh is
// never stored: it is made on first need and rebuilt after loading (when
// the entity is active), by every setter, and for every world text when a
// font atlas is rebuilt (RefreshWorldTextMeshes, installed at start-up).
//
// Stored form (field layout version 3): text, alignment to 4, depthOffset,
// characterScale, lineSpacingFactor, anchorPoint (16-bit), textAlignment
// (16-bit), tabWidth, fontPixelSize, fontStyleIndex, parseMarkup (byte),
// alignment to 4, font. Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Vector2.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"
#include "gui/fonts/FontNames.h"

namespace orrery {

class FontAsset;
class MeshAsset;

// The default distance between tab stops, in font pixels.
inline constexpr float kWorldTextTabSize = 16.0f;

class WorldTextComponent final : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(WorldTextComponent, ComponentBase, 102)
  ORRERY_DECLARE_TRANSFER(WorldTextComponent)
 public:
  WorldTextComponent(AllocationLabel label, ObjectCreationMode mode);
  ~WorldTextComponent() override;

  static void InitClass();

  void Reset() override;
  void AfterLoad(int32_t mode) override;

  void SetText(const char* text);
  const LabeledString& GetText() const { return text_; }
  // Stores the id when it names a font (0: the built-in default font);
  // anything else is refused with one report naming the entity.
  void SetFont(InstanceId font);
  InstanceId GetFontRef() const { return fontRef_.instanceId; }
  // The font, or the built-in default font when none resolves.
  FontAsset* GetFont();
  void SetFontSize(int32_t size);
  void SetFontStyle(int32_t style);
  void SetAlignment(int32_t alignment);
  void SetAnchor(int32_t anchor);
  void SetOffsetZ(float offset);
  void SetCharacterSize(float size);
  void SetLineSpacing(float spacing);
  void SetTabSize(float size);
  void SetTextLayoutFlag(bool flag);

  int32_t GetFontSize() const { return fontSize_; }
  int32_t GetFontStyle() const { return fontStyle_; }
  int16_t GetAlignment() const { return alignment_; }
  int16_t GetAnchor() const { return anchor_; }
  float GetOffsetZ() const { return offsetZ_; }
  float GetCharacterSize() const { return characterSize_; }
  float GetLineSpacing() const { return lineSpacing_; }
  float GetTabSize() const { return tabSize_; }
  bool GetTextLayoutFlag() const { return textLayoutFlag_ != 0; }

  // Hands the mesh (made when missing) to the entity's mesh renderer when
  // the entity is active in the hierarchy.
  void AttachMeshToRenderer();
  MeshAsset* GetOrCreateMesh();
  // The mesh when made, else null.
  MeshAsset* GetMesh() const { return mesh_; }
  void Rebuild();
  // Times Rebuild has run (the setters' tests compare it).
  uint32_t GetRebuildCount() const { return rebuildCount_; }

 private:
  // One rebuild, without the deferred refresh.
  void RebuildMesh();

  LabeledString text_{kLabelString};
  ObjectRef fontRef_;
  float offsetZ_ = 0.0f;
  int16_t alignment_ = 0;
  int16_t anchor_ = 0;
  float characterSize_ = 1.0f;
  float lineSpacing_ = 1.0f;
  float tabSize_ = kWorldTextTabSize;
  int32_t fontSize_ = 0;
  int32_t fontStyle_ = 0;
  uint8_t textLayoutFlag_ = 1;
  MeshAsset* mesh_ = nullptr;
  uint32_t rebuildCount_ = 0;
};

// Rebuilds the mesh of every world text component (the fonts' refresh hook
// after an atlas rebuild).
void RebuildAllWorldTextMeshes();

template <class TransferFunction>
void WorldTextComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(3);
  transfer.Transfer(text_, kWorldTextTextField, 0x800);
  transfer.Align();
  transfer.Transfer(offsetZ_, kWorldTextOffsetZField);
  transfer.Transfer(characterSize_, kWorldTextCharacterSizeField);
  transfer.Transfer(lineSpacing_, kWorldTextLineSpacingField);
  transfer.Transfer(anchor_, kWorldTextAnchorField, 0x800);
  transfer.Transfer(alignment_, kWorldTextAlignmentField, 0x800);
  transfer.Transfer(tabSize_, kWorldTextTabSizeField);
  transfer.Transfer(fontSize_, kWorldTextFontSizeField);
  transfer.Transfer(fontStyle_, kWorldTextFontStyleField);
  transfer.Transfer(textLayoutFlag_, kWorldTextMarkupField);
  transfer.Align();
  transfer.Transfer(fontRef_, kWorldTextFontField);
}

}  // namespace orrery
