/*
 * Answers the object store's questions about script assets and behaviours through one constant
 * table of functions, plus a separate hook for cloning. The functions take general object or
 * component pointers and narrow them by class id before any cast, so an object of another class
 * leads to a neutral result instead of a bad cast. Nothing is cached here: the answers come from
 * the asset, the component or the script manager at the time of the call. InstallScriptSceneHooks
 * must run before the scene code can reach any of this.
 */
#include "script/ScriptSceneHooks.h"

#include <cstring>

#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/ObjectCloning.h"
#include "core/text/FormatString.h"
#include "objectstore/SceneScriptHooks.h"
#include "script/ScriptAsset.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptFrameCalls.h"
#include "script/ScriptManager.h"
#include "script/ScriptObjectBinding.h"

namespace orrery {

namespace {

// Accepts classes derived from ScriptAsset as well; null or any other object gives null.
ScriptAsset* AsScriptAsset(ObjectBase* object) {
  return object != nullptr && IsClassDerivedFrom(object->GetClassId(), ScriptAsset::kClassId)
             ? static_cast<ScriptAsset*>(object)
             : nullptr;
}

// Unlike AsScriptAsset this wants the exact class id, so an object of a derived class would give
// null.
ScriptBehaviourComponent* AsBehaviour(ObjectBase* object) {
  return object != nullptr && object->GetClassId() == ScriptBehaviourComponent::kClassId
             ? static_cast<ScriptBehaviourComponent*>(object)
             : nullptr;
}

// Writes the message only when it returns false; on success the caller's text stays as it was.
bool CheckScriptAsset(ObjectBase* object, LabeledString& message) {
  ScriptAsset* asset = AsScriptAsset(object);
  if (asset == nullptr) {
    message = "The object is no script";
    return false;
  }
  // Resolved on demand, and the state is read again below, so the switch sees the outcome of this
  // attempt.
  if (asset->GetStateCode() == kScriptStateUnresolved) asset->ResolveScriptClass();
  switch (asset->GetStateCode()) {
    case kScriptStateBehaviour: return true;
    case kScriptStateStandalone:
      message = FormatString("The script %s is a standalone script object, not a behaviour", asset->GetName());
      return false;
    case kScriptStateAbstract:
      message = FormatString("The script class %s is abstract", asset->GetScriptClassName().CStr());
      return false;
    // Also reached when the state is still unresolved after the attempt above.
    default:
      message = FormatString("The script class of %s was not found", asset->GetName());
      return false;
  }
}

// The engine library declares no required components.
void ForEachRequiredType(ObjectBase*, void*, void (*)(void*, const char*)) {}

ObjectBase* FindScriptAssetByName(std::string_view name) {
  ScriptManager* manager = GetScriptManager();
  return manager != nullptr ? manager->FindScriptAssetByClassName(name) : nullptr;
}

// The component receives the asset's instance id, not its pointer; a null asset is passed as id 0.
void SetScriptAsset(ComponentBase* behaviour, ObjectBase* asset) {
  if (ScriptBehaviourComponent* component = AsBehaviour(behaviour))
    component->SetScriptAsset(asset != nullptr ? asset->GetInstanceId() : 0, nullptr);
}

ObjectBase* GetScriptAsset(ComponentBase* behaviour) {
  ScriptBehaviourComponent* component = AsBehaviour(behaviour);
  return component != nullptr ? component->ResolveScriptAsset() : nullptr;
}

// Takes any object, where GetScriptAsset takes a component, so GetBehaviourScriptAsset can pass on
// what it was given.
ObjectBase* GetBehaviourScript(ObjectBase* behaviour) {
  ScriptBehaviourComponent* component = AsBehaviour(behaviour);
  return component != nullptr ? component->ResolveScriptAsset() : nullptr;
}

// Whether the class or one of its ancestors carries the name.
bool ClassChainHasName(ScriptClass* scriptClass, const char* typeName) {
  // Starts at the class itself, then climbs: if Door derives from Base, asking for "Base" compares
  // "Door", then "Base", and succeeds. A null class skips the loop and gives false.
  for (ScriptClass* current = scriptClass; current != nullptr; current = GetScriptClassParent(current))
    if (std::strcmp(GetScriptClassName(current), typeName) == 0) return true;
  return false;
}

bool ObjectHasScriptType(ObjectBase* object, const char* typeName) {
  if (object == nullptr || typeName == nullptr) return false;
  // All script behaviours share one class id, so the id cannot tell them apart; the component's
  // own script class is asked instead.
  if (ScriptBehaviourComponent* component = AsBehaviour(object))
    return ClassChainHasName(component->GetScriptClass(), typeName);
  return ClassChainHasName(GetScriptClassForClassIdOfManager(object->GetClassId()), typeName);
}

// The direction matters: the behaviour's class is tested against the asset's class, so a behaviour
// of a derived script matches its base script's asset, not the reverse.
bool BehaviourMatchesScript(ComponentBase* behaviour, ObjectBase* asset) {
  ScriptBehaviourComponent* component = AsBehaviour(behaviour);
  ScriptAsset* script = AsScriptAsset(asset);
  return component != nullptr && script != nullptr && component->GetScriptClass() != nullptr &&
         IsScriptSubclassOf(component->GetScriptClass(), script->GetScriptClass());
}

// A component that is no script behaviour gives true, since it has no callbacks to run.
bool RunDestroyCallbacks(ComponentBase* behaviour) {
  ScriptBehaviourComponent* component = AsBehaviour(behaviour);
  return component == nullptr || component->DisableBeforeUnload();
}

void RebindScriptObject(ComponentBase* behaviour) {
  if (ScriptBehaviourComponent* component = AsBehaviour(behaviour)) component->BindScriptAsset(nullptr);
}

// Hands over the stored reference without resolving the asset; unless both components are script
// behaviours, nothing is copied.
void CloneScriptAsset(ComponentBase* source, ComponentBase* clone) {
  ScriptBehaviourComponent* from = AsBehaviour(source);
  ScriptBehaviourComponent* to = AsBehaviour(clone);
  if (from != nullptr && to != nullptr) to->SetScriptAsset(from->GetScriptAssetReference(), nullptr);
}

// Lives at namespace scope because InstallScriptSceneHooks hands out its address, not a copy.
const SceneScriptHooks kSceneHooks = [] {
  SceneScriptHooks hooks;
  hooks.checkScriptAsset = &CheckScriptAsset;
  hooks.forEachRequiredType = &ForEachRequiredType;
  hooks.findScriptAssetByName = &FindScriptAssetByName;
  hooks.setScriptAsset = &SetScriptAsset;
  hooks.getScriptAsset = &GetScriptAsset;
  hooks.objectHasScriptType = &ObjectHasScriptType;
  hooks.behaviourMatchesScript = &BehaviourMatchesScript;
  hooks.runDestroyCallbacks = &RunDestroyCallbacks;
  hooks.rebindScriptObject = &RebindScriptObject;
  hooks.collectGarbage = &CollectScriptGarbage;
  return hooks;
}();

}  // namespace

void InstallScriptSceneHooks() {
  SetSceneScriptHooks(&kSceneHooks);
  SetCloneScriptAssetHook(&CloneScriptAsset);
}

ObjectBase* GetBehaviourScriptAsset(ObjectBase* behaviour) { return GetBehaviourScript(behaviour); }

}  // namespace orrery
