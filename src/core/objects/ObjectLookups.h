// Lookups that never load anything: whether an object is of a class,
// which object a live instance id names, whether a reference is loaded, and
// a component's entity as its activity or its id.
#pragma once

#include "core/CoreTypes.h"

namespace orrery {

class CachedObjectRef;
class ComponentBase;
class ObjectBase;

// The object's class derives from (or is) the class; false for null.
bool IsKindOf(const ObjectBase* object, int32_t classId);
// The object the instance-id map holds for the id, or null (never loads).
ObjectBase* FindLoadedObject(InstanceId id);
// An unresolved reference counts as loaded only when the map holds its
// object; resolved references (and null) are loaded. Never loads.
bool IsReferenceLoaded(const CachedObjectRef& reference);
// The owner entity exists and is active in its hierarchy.
bool IsComponentEntityActive(const ComponentBase* component);
// The owner's id without resolving it (0 without owner).
InstanceId GetComponentEntityInstanceId(ComponentBase* component);

}  // namespace orrery
