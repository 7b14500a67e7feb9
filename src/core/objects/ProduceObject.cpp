/*
 * Turns a class id into an object: registry lookup, factory call, then an instance id registered
 * or assigned as the creation mode demands.
 */
#include "core/objects/ProduceObject.h"

#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"

namespace orrery {

ObjectBase* ProduceObject(const ProduceObjectRequest& request) {
  const ClassInfo* info = FindClassInfo(request.classId);
  if (info == nullptr || info->factory == nullptr) return nullptr;
  ObjectBase* object = info->factory(request.label, request.mode);
  if (object == nullptr) return nullptr;
  if (request.instanceId != 0) {
    // Set first, because the registration calls below receive only the object and no id.
    object->SetInstanceId(request.instanceId);
    if (request.mode == ObjectCreationMode::kDefault) {
      RegisterObjectWithId(object);
    } else if (request.mode == ObjectCreationMode::kCallerHoldsIdLock) {
      RegisterObjectWithIdUnlocked(object);
    }
  } else if (request.mode == ObjectCreationMode::kCallerHoldsIdLock) {
    // The caller already holds the id lock, so the locking variant would take it twice.
    AssignRuntimeInstanceIdUnlocked(object);
  } else {
    AssignRuntimeInstanceId(object);
  }
  return object;
}

}  // namespace orrery
