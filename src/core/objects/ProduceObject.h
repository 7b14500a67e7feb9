// The one way to create a registered object by class id.
#pragma once

#include <cstdint>

#include "core/CoreTypes.h"
#include "core/memory/AllocationLabel.h"
#include "core/objects/ObjectCreationMode.h"

namespace orrery {

class ObjectBase;

struct ProduceObjectRequest {
  int32_t classId = 0;
  InstanceId instanceId = 0;
  AllocationLabel label = kLabelStoredObjects;
  ObjectCreationMode mode = ObjectCreationMode::kDefault;
};

// Creates an object through its class factory. With an id the object keeps
// it: mode 0 registers it under the instance-id lock, mode 2 without the
// lock, other modes leave registration to the caller (the loaded-object
// integration). Without an id a runtime id is assigned (without the lock in
// mode 2). Null for an unregistered class, a class without factory and a
// failed allocation.
ObjectBase* ProduceObject(const ProduceObjectRequest& request);

template <class T>
T* ProduceObjectOfClass(InstanceId id = 0, AllocationLabel label = kLabelStoredObjects,
                        ObjectCreationMode mode = ObjectCreationMode::kDefault) {
  return static_cast<T*>(ProduceObject(ProduceObjectRequest{T::kClassId, id, label, mode}));
}

}  // namespace orrery
