// ScreenFlare (class 123): a lens flare at its entity's position (or, for a
// directional flare, from infinitely far along the entity's backward
// axis), published in the flare list while it is enabled on an active
// entity. Cameras with a flare layer fade it in while they see it and draw
// its flare asset's elements.
#pragma once

#include <cstdint>

#include "core/math/Color.h"
#include "core/math/LayerMask.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/archive/StoredMathRecordViews.h"
#include "render/StoredLayerMask.h"

namespace orrery {

// The class of the flare assets the flare draws (they live with the
// textures).
inline constexpr int32_t kFlareAssetClassId = 121;
// Layers that by default neither block nor hide a flare: 1 and 2.
inline constexpr uint32_t kScreenFlareDefaultIgnoredLayers = 6;
inline constexpr const char* kScreenFlareFieldFlare = "flare";

class ScreenFlare : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(ScreenFlare, BehaviourBase, 123)
  ORRERY_DECLARE_TRANSFER(ScreenFlare)
 public:
  ScreenFlare(AllocationLabel label, ObjectCreationMode mode) : BehaviourBase(label, mode) {}
  static void InitClass();

  void Reset() override;
  void AfterLoad(int32_t mode) override;
  void AttachToManager() override;
  void DetachFromManager() override;

  void SetBrightness(float brightness);
  float GetBrightness() const { return brightness_; }
  void SetColor(const ColorRGBA& color);
  const ColorRGBA& GetColor() const { return color_; }
  // The flare asset (any object of another class counts as none).
  void SetFlare(ObjectBase* flare);
  InstanceId GetFlareRef() const { return flareRef_.instanceId; }
  LayerMask GetIgnoredLayers() const { return ignoreLayers_; }
  bool IsDirectional() const { return directional_ != 0; }
  int32_t GetFlareIndex() const { return flareIndex_; }
  void OnTransformChanged();

 private:
  // Writes the flare's entry from its settings and transform.
  void UpdateEntry();

  ObjectRef flareRef_;
  ColorRGBA color_{1, 1, 1, 0};
  float brightness_ = 1.0f;
  LayerMask ignoreLayers_{kScreenFlareDefaultIgnoredLayers};
  int32_t flareIndex_ = -1;
  uint8_t directional_ = 0;
};

template <class TransferFunction>
void ScreenFlare::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(flareRef_, kScreenFlareFieldFlare, 0x800);
  StoredColorView color{&color_};
  transfer.Transfer(color, "tint", 0x800);
  transfer.Transfer(brightness_, "brightness");
  StoredLayerMask ignored{&ignoreLayers_};
  transfer.Transfer(ignored, "ignoredLayers");
  transfer.Transfer(directional_, "directional");
  transfer.Align();
}

}  // namespace orrery
