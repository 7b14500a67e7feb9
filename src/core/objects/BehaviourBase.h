// BehaviourBase (class 8), the base of components that can be switched on
// and off. PLACEHOLDER: only the part the entity needs (the enabled byte and
// SetEnabled, which re-registers a behaviour moved in its entity's list).
// The behaviour subsystem's own implementation (manager attachment, per-frame
// registries, stored form) replaces this class.
#pragma once

#include <cstdint>

#include "core/objects/ComponentBase.h"

namespace orrery {

class BehaviourBase : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(BehaviourBase, ComponentBase, 8)
 public:
  BehaviourBase(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}

  virtual void SetEnabled(bool enabled) { enabled_ = enabled ? 1 : 0; }
  bool IsEnabled() const { return enabled_ != 0; }

 protected:
  uint8_t enabled_ = 1;
};

}  // namespace orrery
