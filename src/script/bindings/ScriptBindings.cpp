#include "script/bindings/ScriptBindings.h"

#include "core/log/Log.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/text/LabeledString.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptRuntimeStartup.h"
#include "script/ScriptStrings.h"

namespace orrery {

namespace {

using ScriptBool = uint8_t;

ScriptBool ObjectsEqual(ScriptObject* a, ScriptObject* b) { return ScriptObjectsEqual(a, b) ? 1 : 0; }

ScriptObject* GetEntity(ScriptObject* component) {
  auto* native = NativeObjectOrRaise<ComponentBase>(component);
  if (native == nullptr) return nullptr;
  return GetOrCreateScriptObject(native->GetEntity());
}

ScriptBool IsEnabled(ScriptObject* behaviour) {
  auto* native = NativeObjectOrRaise<BehaviourBase>(behaviour);
  return native != nullptr && native->IsEnabled() ? 1 : 0;
}

void SetEnabled(ScriptObject* behaviour, ScriptBool enabled) {
  auto* native = NativeObjectOrRaise<BehaviourBase>(behaviour);
  if (native == nullptr) return;
  native->SetEnabled(enabled != 0);
}

void ReportScriptError(ScriptString* message) {
  ReportErrorString(ScriptStringToLabeledString(message), 0, __FILE__, __LINE__, kReportScriptError);
}

void LogScriptLine(ScriptString* message) {
  LogPrintf("%s\n", ScriptStringToLabeledString(message).CStr());
}

struct NativeEntry {
  const char* name;
  const void* function;
};

const NativeEntry kEntries[] = {
    {"ObjectsEqual", reinterpret_cast<const void*>(&ObjectsEqual)},
    {"GetEntity", reinterpret_cast<const void*>(&GetEntity)},
    {"IsEnabled", reinterpret_cast<const void*>(&IsEnabled)},
    {"SetEnabled", reinterpret_cast<const void*>(&SetEnabled)},
    {"ReportError", reinterpret_cast<const void*>(&ReportScriptError)},
    {"Log", reinterpret_cast<const void*>(&LogScriptLine)},
};

}  // namespace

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

void RegisterAllScriptBindings() {
  for (const NativeEntry& entry : kEntries) {
    LabeledString name(kNativeCallsPrefix);
    name += entry.name;
    RegisterScriptNativeFunction(name.CStr(), entry.function);
  }
}

}  // namespace orrery
