/*
 * Answers questions about objects and references from the class registry and the table of live
 * ids, giving false, null or 0 for null input.
 */
#include "core/objects/ObjectLookups.h"

#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectRef.h"

namespace orrery {

bool IsKindOf(const ObjectBase* object, int32_t classId) {
  return object != nullptr && IsClassDerivedFrom(object->GetClassId(), classId);
}

ObjectBase* FindLoadedObject(InstanceId id) { return id != 0 ? FindObjectByIdLocked(id) : nullptr; }

// A cleared reference (word 0) has bit 0 clear, so it gives true at once; a tagged id 0 (word 1)
// reaches the lookup and gives false.
bool IsReferenceLoaded(const CachedObjectRef& reference) {
  if (reference.IsResolved()) return true;
  return FindLoadedObject(reference.GetInstanceId()) != nullptr;
}

bool IsComponentEntityActive(const ComponentBase* component) {
  EntityObject* entity = component != nullptr ? component->GetEntity() : nullptr;
  return entity != nullptr && entity->IsActiveInHierarchy();
}

InstanceId GetComponentEntityInstanceId(ComponentBase* component) {
  return component != nullptr ? component->OwnerReference().GetInstanceId() : 0;
}

}  // namespace orrery
