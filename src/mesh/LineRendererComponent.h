// LineRendererComponent (class 120, a renderer): draws a camera-facing
// strip through a list of points that scripts or content set, in world
// space or in the entity's own space, with widths and colours running from
// the first point to the last.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Color.h"
#include "core/math/Vector3.h"
#include "core/memory/LabeledAllocator.h"
#include "core/objects/ObjectTransfer.h"
#include "core/archive/StoredNames.h"
#include "core/math/ColorGradient.h"
#include "mesh/CameraFacingStrip.h"
#include "render/RendererBase.h"

namespace orrery {

struct ClassInitEntry;

// A stored point of a line.
struct StoredLinePoint {
  static constexpr const char* kStoredTypeName = kVector3TypeName;
  Vector3 value;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(value.x, "x");
    transfer.Transfer(value.y, "y");
    transfer.Transfer(value.z, "z");
  }
};

// The stored part of a strip's parameters: its widths and colours.
struct StoredStripParams {
  static constexpr const char* kStoredTypeName = "StripLook";
  StripParams* params;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(params->startWidth, "startWidth", 0x800);
    transfer.Transfer(params->endWidth, "endWidth", 0x800);
    StoredColorKey start{&params->startColor};
    StoredColorKey end{&params->endColor};
    transfer.Transfer(start, "startColor", 0x800);
    transfer.Transfer(end, "endColor", 0x800);
  }
};

class LineRendererComponent final : public RendererBase {
  ORRERY_DECLARE_OBJECT_CLASS(LineRendererComponent, RendererBase, 120)
  ORRERY_DECLARE_TRANSFER(LineRendererComponent)
 public:
  LineRendererComponent(AllocationLabel label, ObjectCreationMode mode);

  static void InitClass();

  void AfterLoad(int32_t mode) override;
  void Reset() override;
  void PreRenderUpdate() override;
  void UpdateLocalBounds() override;
  void UpdateTransformAndBounds() override;
  void RenderSubset(int32_t subsetIndex, const PassChannelSet* channels) override;

  // n < 0 is reported and taken as 0; more than kMaxStripPoints is reported
  // and capped. New points are at the origin.
  void SetVertexCount(int32_t n);
  int32_t GetVertexCount() const { return static_cast<int32_t>(positions_.size()); }
  // An index outside the points is reported and nothing is stored.
  void SetPosition(int32_t index, const Vector3& position);
  Vector3 GetPosition(int32_t index) const { return positions_[static_cast<size_t>(index)].value; }
  void SetUseWorldSpace(bool value);
  bool GetUseWorldSpace() const { return useWorldSpace_ != 0; }
  void SetWidth(float start, float end);
  void SetColors(const ColorRGBA& start, const ColorRGBA& end);
  const StripParams& GetStrip() const { return strip_; }
  // Whether the line has at least two points (and so is drawn).
  bool IsDrawable() const { return positions_.size() > 1; }

 private:
  uint8_t useWorldSpace_ = 1;
  StripParams strip_;
  LabeledVector<StoredLinePoint> positions_{LabeledAllocator<StoredLinePoint>(kLabelRendererLists)};
};

bool GetLineRendererClassEntry(int32_t classId, ClassInitEntry& entry);

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void LineRendererComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(positions_, "points", 0x800);
  StoredStripParams look{&strip_};
  transfer.Transfer(look, "look", 0x800);
  transfer.Transfer(useWorldSpace_, "worldSpace");
}

}  // namespace orrery
