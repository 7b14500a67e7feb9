// BehaviourBase (class 8): the base of every component that can be switched
// on and off and takes part in the frame (cameras, lights, script
// behaviours, clip players, sound components, physics behaviours ...).
//
// A behaviour is attached to its manager exactly while it is enabled and its
// entity is active in the hierarchy. Entering that state calls
// AttachToManager once, leaving it calls DetachFromManager once; each class
// registers itself there wherever it does its work, for example by linking
// a BehaviourCallbackNode into one of the per-frame registries
// (BehaviourCallbackRegistry.h). The state changes only through SetEnabled,
// AfterLoad (UpdateAddedState), SyncManagerState and Deactivate
// (RemoveIfAdded).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/memory/ObjectBlockHeaps.h"
#include "core/objects/BehaviourCallbackRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery {

class BehaviourBase : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(BehaviourBase, ComponentBase, 8)
  ORRERY_DECLARE_TRANSFER(BehaviourBase)
 public:
  // Behaviours of every kind lie together, in the order they were made: the
  // per-frame call lists go from one to the next.
  static constexpr ObjectBlockHeap kObjectBlockHeap = ObjectBlockHeap::kBehaviours;
  // Field-layout meta flags of the stored switch.
  static constexpr uint32_t kEnabledMetaFlags = 0x101;

  BehaviourBase(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}

  // The per-frame operations; a class defines those of the registries it
  // joins.
  virtual void TickFrame() {}
  virtual void TickFixed() {}
  virtual void TickLate() {}
  // Nothing when the value is the current one (even when the added state is
  // stale); otherwise stores it and attaches or detaches as needed.
  virtual void SetEnabled(bool enabled);
  // Defined by each behaviour class: register with its managers and
  // registries, and undo that.
  virtual void AttachToManager() {}
  virtual void DetachFromManager() {}

  // The inherited after-load step, then UpdateAddedState.
  void AfterLoad(int32_t mode) override;
  // The entity left the active part of the hierarchy: RemoveIfAdded.
  void Deactivate(int32_t mode) override { RemoveIfAdded(mode); }

  // Attaches or detaches so that the added state equals (entity active in
  // the hierarchy and enabled).
  void UpdateAddedState();
  // Detaches when attached; the mode is not used.
  void RemoveIfAdded(int32_t mode);
  // Attaches or detaches so that the added state equals (active && enabled).
  void SyncManagerState(bool active);

  bool IsEnabled() const { return enabled_ != 0; }
  bool IsAddedToManager() const { return addedToManager_ != 0; }

 protected:
  uint8_t enabled_ = 1;
  uint8_t addedToManager_ = 0;

 private:
  // Sets the byte first, then calls AttachToManager or DetachFromManager.
  void ChangeAddedState(bool added);
};

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void BehaviourBase::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(enabled_, "enabled", kEnabledMetaFlags);
  transfer.Align();
}

}  // namespace orrery
