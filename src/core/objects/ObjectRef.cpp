#include "core/objects/ObjectRef.h"

namespace orrery {

InstanceId CachedObjectRefId(const CachedObjectRef& reference) { return reference.GetInstanceId(); }

void StoreCachedObjectRefId(CachedObjectRef& reference, InstanceId id) {
  if (id == 0) {
    reference.Clear();
  } else {
    reference.SetInstanceId(id);
  }
}

}  // namespace orrery
