// What the scene code needs of the script runtime bridge (script assets,
// script classes, script behaviours and the collector). The bridge installs
// these hooks when the runtime starts; until then no script behaviour can be
// added by asset or by name, no object has a script class, and the unused
// object scan runs without a collection.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

class ComponentBase;
class ObjectBase;

struct SceneScriptHooks {
  // The checks on a script asset before a behaviour is made of it (load
  // state, failure, script class present and instantiable); false with the
  // message written.
  bool (*checkScriptAsset)(ObjectBase* scriptAsset, LabeledString& message) = nullptr;
  // The component type names the asset's script class requires, one per
  // call of `visit`.
  void (*forEachRequiredType)(ObjectBase* scriptAsset, void* context,
                              void (*visit)(void* context, const char* typeName)) = nullptr;
  // The script asset of a script class name, or null.
  ObjectBase* (*findScriptAssetByName)(std::string_view name) = nullptr;
  // Gives a new script behaviour its script.
  void (*setScriptAsset)(ComponentBase* behaviour, ObjectBase* scriptAsset) = nullptr;
  // The script asset a behaviour runs, or null.
  ObjectBase* (*getScriptAsset)(ComponentBase* behaviour) = nullptr;
  // True when the object's script class is the named type or derives from
  // it (script behaviours: their script class; others: the class the script
  // manager maps to their native class).
  bool (*objectHasScriptType)(ObjectBase* object, const char* typeName) = nullptr;
  // True when the behaviour's script class is the asset's class or derives
  // from it.
  bool (*behaviourMatchesScript)(ComponentBase* behaviour, ObjectBase* scriptAsset) = nullptr;
  // The script behaviour is inside one of its own calls.
  bool (*isBusy)(ComponentBase* behaviour) = nullptr;
  // Runs a behaviour's destroy callbacks; false when it must not be freed.
  bool (*runDestroyCallbacks)(ComponentBase* behaviour) = nullptr;
  // Gives a behaviour whose script object was collected a new one.
  void (*rebindScriptObject)(ComponentBase* behaviour) = nullptr;
  // A full collection of the script runtime.
  void (*collectGarbage)() = nullptr;
};

void SetSceneScriptHooks(const SceneScriptHooks* hooks);
// The installed hooks (a structure of nulls when none).
const SceneScriptHooks& GetSceneScriptHooks();

}  // namespace orrery
