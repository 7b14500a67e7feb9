/*
 * Holds the native functions that the script library calls by name, and registers them with the
 * runtime. Most entries turn their wrapper argument into a native object through
 * NativeObjectOrRaise, return a neutral value when that gives null, and otherwise pass the call on
 * to the engine. A raised exception is thrown in the script once the entry returns, so an entry
 * must leave at once after a failed lookup. Registration walks one table that pairs script names
 * with function addresses, and then hands over to the binding modules.
 */
#include "script/bindings/ScriptBindings.h"

#include "core/log/Log.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/text/LabeledString.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptCoroutine.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptObjectQueries.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptRuntimeStartup.h"
#include "script/ScriptStrings.h"
#include "script/bindings/frame/BindingFrame.h"

namespace orrery {

namespace {

using ScriptBool = uint8_t;

// The wrappers are passed on as they are, without NativeObjectOrRaise, so this entry itself does
// not reject a null or destroyed operand.
ScriptBool ObjectsEqual(ScriptObject* a, ScriptObject* b) { return ScriptObjectsEqual(a, b) ? 1 : 0; }

ScriptObject* GetEntity(ScriptObject* component) {
  auto* native = NativeObjectOrRaise<ComponentBase>(component);
  if (native == nullptr) return nullptr;
  return GetOrCreateScriptObject(native->GetEntity());
}

ScriptBool IsEnabled(ScriptObject* behaviour) {
  auto* native = NativeObjectOrRaise<BehaviourBase>(behaviour);
  // The 0 given for an unusable wrapper is only a filler: the exception is already pending, so the
  // script does not get to use it as an answer.
  return native != nullptr && native->IsEnabled() ? 1 : 0;
}

// Script booleans arrive as one byte, and any value other than 0 switches the behaviour on.
void SetEnabled(ScriptObject* behaviour, ScriptBool enabled) {
  auto* native = NativeObjectOrRaise<BehaviourBase>(behaviour);
  if (native == nullptr) return;
  native->SetEnabled(enabled != 0);
}

// --- Objects ---

ScriptArray* FindObjectsOfType(ScriptObject* type, int32_t mode) { return FindObjectsOfScriptType(type, mode); }

// Accepts any class derived from ObjectBase. The instance id is handed over instead of the
// pointer, so the delayed work is not given an address that could go stale if the object is
// destroyed earlier.
void DestroyLater(ScriptObject* target, float delay) {
  ObjectBase* object = NativeObjectOrRaise(target, ObjectBase::kClassId);
  if (object == nullptr) return;
  DestroyObjectWithDelay(object->GetInstanceId(), delay);
}

// --- Entities and components ---

ScriptObject* FindComponent(ScriptObject* entity, ScriptObject* type) {
  auto* native = NativeObjectOrRaise<EntityObject>(entity);
  return native != nullptr ? FindComponentOfScriptType(native, type) : nullptr;
}

ScriptArray* FindComponents(ScriptObject* entity, ScriptObject* type, ScriptBool inChildren, ScriptBool includeInactive) {
  auto* native = NativeObjectOrRaise<EntityObject>(entity);
  return native != nullptr ? GetComponentsOfScriptType(native, type, true, inChildren != 0, includeInactive != 0) : nullptr;
}

ScriptBool SendMessage(ScriptObject* entity, ScriptString* name, ScriptObject* argument, int32_t mode) {
  auto* native = NativeObjectOrRaise<EntityObject>(entity);
  if (native == nullptr) return 0;
  // The converted name must stay in this local, because the views passed below refer to its text
  // for the length of the call.
  const LabeledString text = ScriptStringToLabeledString(name);
  // Modes other than 1 and 2, unknown numbers included, end in the plain send.
  switch (mode) {
    case 1: return BroadcastMessageToEntityScripts(native, text.View(), argument) ? 1 : 0;
    case 2: return SendMessageUpwardsToEntityScripts(native, text.View(), argument) ? 1 : 0;
    default: return SendMessageToEntityScripts(native, text.View(), argument) ? 1 : 0;
  }
}

// --- Coroutines and calls by name ---

ScriptObject* StartCoroutine(ScriptObject* owner, ScriptObject* routine) {
  // The owner must be a script behaviour. Another kind of component raises an argument exception
  // and no coroutine is started.
  auto* native = NativeObjectOrRaise<ScriptBehaviourComponent>(owner);
  return native != nullptr ? StartCoroutineFromScript(native, routine) : nullptr;
}

ScriptObject* StartCoroutineNamed(ScriptObject* owner, ScriptString* name, ScriptObject* argument) {
  auto* native = NativeObjectOrRaise<ScriptBehaviourComponent>(owner);
  if (native == nullptr) return nullptr;
  // The converted name is a temporary that lives until the end of this statement, so the view is
  // valid during the call but not after it.
  return StartCoroutineByNameFromScript(native, ScriptStringToLabeledString(name).View(), argument);
}

void StopCoroutines(ScriptObject* owner, ScriptString* name) {
  auto* native = NativeObjectOrRaise<ScriptBehaviourComponent>(owner);
  if (native == nullptr) return;
  StopCoroutinesByName(native, ScriptStringToLabeledString(name).CStr());
}

void StopEveryCoroutine(ScriptObject* owner) {
  if (auto* native = NativeObjectOrRaise<ScriptBehaviourComponent>(owner)) StopAllCoroutines(native);
}

// On the runtime's finalizer thread: the main thread releases it.
void CoroutineHandleFinalized(void* record) { QueueFinalizedCoroutineHandle(static_cast<ScriptCoroutine*>(record)); }

// The name travels on as the script string itself, unlike in the coroutine entries, which convert
// it first.
void ScheduleCall(ScriptObject* owner, ScriptString* name, float delay, float interval) {
  if (auto* native = NativeObjectOrRaise<ScriptBehaviourComponent>(owner)) ScheduleInvokeByName(native, name, delay, interval);
}

void CancelCall(ScriptObject* owner, ScriptString* name) {
  if (auto* native = NativeObjectOrRaise<ScriptBehaviourComponent>(owner)) CancelInvokeByName(native, name);
}

void CancelEveryCall(ScriptObject* owner) {
  if (auto* native = NativeObjectOrRaise<ScriptBehaviourComponent>(owner)) CancelAllInvokes(native);
}

ScriptBool IsCallPending(ScriptObject* owner, ScriptString* name) {
  auto* native = NativeObjectOrRaise<ScriptBehaviourComponent>(owner);
  return native != nullptr && IsInvokePending(native, name) ? 1 : 0;
}

ScriptBool IsAnyCallPending(ScriptObject* owner) {
  auto* native = NativeObjectOrRaise<ScriptBehaviourComponent>(owner);
  return native != nullptr && IsAnyInvokePending(native) ? 1 : 0;
}

// --- Standalone script objects ---

void AdoptConstructed(ScriptObject* created) { AdoptScriptConstructedObject(created); }

ScriptObject* CreateStandalone(ScriptObject* type) { return CreateStandaloneScriptObject(type); }

// --- Log ---

void ReportScriptError(ScriptString* message) {
  // The file and line passed here are those of this native source, not of the script that reported
  // the error.
  ReportErrorString(ScriptStringToLabeledString(message), 0, __FILE__, __LINE__, kReportScriptError);
}

// The message is an argument of a fixed format, so percent signs in it are printed as they stand.
void LogScriptLine(ScriptString* message) {
  LogPrintf("%s\n", ScriptStringToLabeledString(message).CStr());
}

// Keeping the address as a plain pointer drops the function's signature, so the compiler cannot
// compare an entry with its script declaration. Change the parameters on both sides together.
struct NativeEntry {
  const char* name;
  const void* function;
};

// The names are those the script side declares and need not equal the C++ ones:
// StartCoroutineByName leads to StartCoroutineNamed, and CancelAllCalls to CancelEveryCall.
// Renaming a C++ function is therefore harmless to scripts, while changing a string is not.
const NativeEntry kEntries[] = {
    {"ObjectsEqual", reinterpret_cast<const void*>(&ObjectsEqual)},
    {"GetEntity", reinterpret_cast<const void*>(&GetEntity)},
    {"IsEnabled", reinterpret_cast<const void*>(&IsEnabled)},
    {"SetEnabled", reinterpret_cast<const void*>(&SetEnabled)},
    {"FindObjectsOfType", reinterpret_cast<const void*>(&FindObjectsOfType)},
    {"DestroyLater", reinterpret_cast<const void*>(&DestroyLater)},
    {"FindComponent", reinterpret_cast<const void*>(&FindComponent)},
    {"FindComponents", reinterpret_cast<const void*>(&FindComponents)},
    {"SendMessage", reinterpret_cast<const void*>(&SendMessage)},
    {"StartCoroutine", reinterpret_cast<const void*>(&StartCoroutine)},
    {"StartCoroutineByName", reinterpret_cast<const void*>(&StartCoroutineNamed)},
    {"StopCoroutines", reinterpret_cast<const void*>(&StopCoroutines)},
    {"StopAllCoroutines", reinterpret_cast<const void*>(&StopEveryCoroutine)},
    {"CoroutineHandleFinalized", reinterpret_cast<const void*>(&CoroutineHandleFinalized)},
    {"ScheduleCall", reinterpret_cast<const void*>(&ScheduleCall)},
    {"CancelCall", reinterpret_cast<const void*>(&CancelCall)},
    {"CancelAllCalls", reinterpret_cast<const void*>(&CancelEveryCall)},
    {"IsCallPending", reinterpret_cast<const void*>(&IsCallPending)},
    {"IsAnyCallPending", reinterpret_cast<const void*>(&IsAnyCallPending)},
    {"AdoptConstructed", reinterpret_cast<const void*>(&AdoptConstructed)},
    {"CreateStandalone", reinterpret_cast<const void*>(&CreateStandalone)},
    {"ReportError", reinterpret_cast<const void*>(&ReportScriptError)},
    {"Log", reinterpret_cast<const void*>(&LogScriptLine)},
};

}  // namespace

// Tells two failures apart: a wrapper with no native object behind it raises the general script
// exception, and an object of an unrelated class raises an argument exception that names both
// classes. Derived classes pass, because the check follows inheritance. The templated form depends
// on this check, since its static_cast does none of its own.
ObjectBase* NativeObjectOrRaise(ScriptObject* wrapper, int32_t classId) {
  ObjectBase* object = GetNativeObjectOfWrapper(wrapper);
  if (object == nullptr) {
    RaiseScriptException();
    return nullptr;
  }
  if (!IsClassDerivedFrom(object->GetClassId(), classId)) {
    RaiseArgumentScriptException("The object is a %s, not a %s", GetClassNameById(object->GetClassId()).CStr(),
                                 GetClassNameById(classId).CStr());
    return nullptr;
  }
  return object;
}

// Each name is built from the shared prefix and the table's entry, so "Log" is registered as
// "Orrery.NativeCalls::Log". The binding modules follow after the whole table.
void RegisterAllScriptBindings() {
  for (const NativeEntry& entry : kEntries) {
    LabeledString name(kNativeCallsPrefix);
    name += entry.name;
    RegisterScriptNativeFunction(name.CStr(), entry.function);
  }
  RegisterAllBindingModules();
}

}  // namespace orrery
