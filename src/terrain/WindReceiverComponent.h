// WindReceiverComponent (class 193): hands the wind to the shaders of its
// entity's mesh renderer. Each time a camera is about to draw that renderer
// (the will-draw message, event-mask bit 16), the receiver samples the wind
// at the renderer's world bounds and makes it the renderer's only
// per-renderer property (kWindPropertyName). No stored values of its own.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/objects/ComponentBase.h"
#include "core/objects/ObjectTransfer.h"
#include "render/RendererBase.h"

namespace orrery {

struct ClassInitEntry;

class WindReceiverComponent : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(WindReceiverComponent, ComponentBase, 193)
  ORRERY_DECLARE_TRANSFER(WindReceiverComponent)
 public:
  WindReceiverComponent(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}

  static void InitClass();
  static bool GetClassEntry(int32_t classId, ClassInitEntry& entry);

  uint32_t GetEventMask() const override { return kWillDrawEventBit; }
  // The will-draw work: nothing without a mesh renderer (exact class) on
  // the entity.
  void UpdateRendererWind();
};

template <class TransferFunction>
void WindReceiverComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
}

}  // namespace orrery
