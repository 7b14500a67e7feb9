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

// The matching live objects in ascending instance id (each has its wrapper
// bound); false (with a report) without a type or for a type that is no
// engine object type. FindObjectsOfScriptType gives them as a script array
// of the type's class, none when false.
bool CollectObjectsOfScriptType(ScriptObject* typeObject, int32_t mode, std::vector<ObjectBase*>& out);
ScriptArray* FindObjectsOfScriptType(ScriptObject* typeObject, int32_t mode);
bool IsObjectActiveForQuery(ObjectBase* object);
// The entity's first component of the type, inactive entities included: a
// native class by class (exactly for transforms, cameras and clip players),
// a script class by the script behaviours' scripts.
ComponentBase* FindComponentOfScriptType(EntityObject* entity, ScriptObject* typeObject);
// The same rule for every match, appended in component order (descendants
// after the entity, in child order); an unknown type appends nothing.
void CollectComponentsOfScriptType(EntityObject* entity, ScriptObject* typeObject, bool inChildren,
                                   bool includeInactive, std::vector<ObjectBase*>& out);
// Adds a component of the type through the checked add: a native component
// class, or a script behaviour of a script class. Null on refusal, reported
// as a warning naming the entity.
ComponentBase* AddComponentForScriptType(EntityObject* entity, ScriptObject* typeObject);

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

// A registered component class of that name gives the entity's first
// component of it (or derived); otherwise the first script behaviour whose
// script class is the named script class or derives from it.
ComponentBase* FindComponentByTypeName(EntityObject* entity, const char* typeName);
ScriptObject* GetComponentScriptObjectByName(EntityObject* entity, const char* typeName);
// An empty name raises an argument exception into the calling script.
ScriptObject* FindBuiltinResourceOfScriptType(ScriptObject* typeObject, ScriptString* name);
// An unregistered name raises an engine exception into the calling script.
int32_t GetClassIdForScriptTypeName(ScriptString* name);
ObjectBase* ResolveBehaviourHandle(InstanceId reference);
ObjectBase* ResolveEntityHandle(InstanceId reference);

// Engine managers live for the whole run and are never destroyed or copied
// by scripts (the manager table would keep a freed object; a copy would be
// a second manager): true, with a report naming the action ("destroyed",
// "copied"), for a manager.
bool RefuseManagerForScript(ObjectBase* object, const char* action);
// Destruction asked for by scripts, after the delay or at once; managers
// are refused.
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
