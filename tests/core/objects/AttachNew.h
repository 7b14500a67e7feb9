// A new component of class T, reset and attached to the entity: how every
// test folder puts components on the entities it makes.
#pragma once

#include "core/objects/EntityObject.h"
#include "core/objects/ProduceObject.h"

namespace orrery::testing {

template <class T>
T* AttachNew(EntityObject* entity) {
  auto* component = static_cast<T*>(ProduceObject(ProduceObjectRequest{T::kClassId, 0}));
  component->Reset();
  entity->AttachComponent(component);
  return component;
}

}  // namespace orrery::testing
