/*
 * Attaches a behaviour to its manager while it is enabled and its entity is active;
 * addedToManager_ records the state, so callers switch only on a change.
 */
#include "core/objects/BehaviourBase.h"

#include "core/objects/EntityObject.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(BehaviourBase)

void BehaviourBase::ChangeAddedState(bool added) {
  // Set before the call below, so a nested update with the same target finds nothing to do.
  addedToManager_ = added ? 1 : 0;
  if (added) {
    AttachToManager();
  } else {
    DetachFromManager();
  }
}

void BehaviourBase::SetEnabled(bool enabled) {
  if ((enabled_ != 0) == enabled) return;
  enabled_ = enabled ? 1 : 0;
  UpdateAddedState();
}

void BehaviourBase::UpdateAddedState() {
  EntityObject* entity = GetEntity();
  const bool active = entity != nullptr && entity->IsActiveInHierarchy() && enabled_ != 0;
  if (active != (addedToManager_ != 0)) ChangeAddedState(active);
}

void BehaviourBase::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  UpdateAddedState();
}

void BehaviourBase::RemoveIfAdded(int32_t mode) {
  (void)mode;
  if (addedToManager_ != 0) ChangeAddedState(false);
}

void BehaviourBase::SyncManagerState(bool active) {
  // Relies on the caller's active value and does not ask the entity, unlike UpdateAddedState.
  const bool target = active && enabled_ != 0;
  if (target != (addedToManager_ != 0)) ChangeAddedState(target);
}

}  // namespace orrery
