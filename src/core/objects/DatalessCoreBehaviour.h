// DatalessCoreBehaviour (class 220): a concrete behaviour with no fields and
// no operations of its own. Stored content may hold one; it is switched on
// and off, attached to and detached from its managers and stored exactly as
// the behaviour base is.
#pragma once

#include "core/objects/BehaviourBase.h"

namespace orrery {

class DatalessCoreBehaviour final : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(DatalessCoreBehaviour, BehaviourBase, 220)
  ORRERY_DECLARE_TRANSFER(DatalessCoreBehaviour)
 public:
  // Enabled and not attached, as every new behaviour.
  DatalessCoreBehaviour(AllocationLabel label, ObjectCreationMode mode) : BehaviourBase(label, mode) {}
};

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void DatalessCoreBehaviour::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
}

}  // namespace orrery
