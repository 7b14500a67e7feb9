// What scripts ask of the object world by script type: live objects of a
// type, the components of an entity (and its descendants), built-in
// resources, destruction now or after a delay; and standalone script
// objects (script objects without an entity, hosted by a script behaviour
// component of their own).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/CoreTypes.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

class BehaviourBase;
class ComponentBase;
class EntityObject;
class ObjectBase;
class ScriptAsset;

// Modes of FindObjectsOfScriptType.
enum ScriptQueryMode : int32_t {
  kQueryAll = 0,             // not objects with object flag 4
  kQueryActiveOnly = 1,      // and not persistent objects or components of inactive entities
  kQueryIncludeHidden = 2,   // objects with object flag 4 too
};

// A script array of the type's class holding the wrappers of the matching
// live objects in ascending instance id; none (with a report) without a type
// or for a type that is no engine object type.
ScriptArray* FindObjectsOfScriptType(ScriptObject* typeObject, int32_t mode);
bool IsObjectActiveForQuery(ObjectBase* object);
ScriptObject* FindComponentOfScriptType(EntityObject* entity, ScriptObject* typeObject);
ScriptArray* GetComponentsOfScriptType(EntityObject* entity, ScriptObject* typeObject, bool typed, bool inChildren,
                                       bool includeInactive);

// Component collectors; true when anything was appended. The in-children
// forms visit the entity and its descendants (a queue, child order) and give
// false.
bool CollectComponentsOfClass(EntityObject* entity, bool includeInactive, int32_t classId,
                              std::vector<ObjectBase*>& out);
bool CollectScriptComponentsOfClass(EntityObject* entity, bool includeInactive, ScriptClass* scriptClass,
                                    std::vector<ObjectBase*>& out);
bool CollectComponentsOfClassInChildren(EntityObject* entity, bool includeInactive, int32_t classId,
                                        std::vector<ObjectBase*>& out);
bool CollectScriptComponentsOfClassInChildren(EntityObject* entity, bool includeInactive, ScriptClass* scriptClass,
                                              std::vector<ObjectBase*>& out);
bool FindFirstComponentOfClass(EntityObject* entity, bool includeInactive, int32_t classId, ObjectBase*& out);
bool FindFirstScriptComponentOfClass(EntityObject* entity, bool includeInactive, ScriptClass* scriptClass,
                                     ObjectBase*& out);

ScriptObject* GetComponentScriptObjectByName(EntityObject* entity, const char* typeName);
// An empty name raises an argument exception into the calling script.
ScriptObject* FindBuiltinResourceOfScriptType(ScriptObject* typeObject, ScriptString* name);
// An unregistered name raises an engine exception into the calling script.
int32_t GetClassIdForScriptTypeName(ScriptString* name);
ObjectBase* ResolveBehaviourHandle(InstanceId reference);
ObjectBase* ResolveEntityHandle(InstanceId reference);

void DestroyObjectWithDelay(InstanceId reference, float delay);
void DisableEntityBehaviours(EntityObject* entity);
void DestroyObjectImmediately(ObjectBase* object);
void DeleteObjectIfAny(ObjectBase* object);

// --- Standalone script objects ---
ScriptAsset* FindScriptAssetForStandaloneClass(ScriptClass* scriptClass);
ScriptObject* CreateStandaloneScriptObject(ScriptObject* typeObject);
ScriptObject* CreateStandaloneScriptObjectByName(const char* className);
// Hosts an object that script code constructed itself.
void AdoptScriptConstructedObject(ScriptObject* object);

}  // namespace orrery
