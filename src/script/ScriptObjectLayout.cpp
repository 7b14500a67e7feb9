/*
 * Looks up the byte offsets of named script fields through the runtime API and keeps them in one
 * shared layout, which the inline wrapper readers and writers consult at each access. Offset 0
 * stands for unknown throughout: a failed lookup gives it, and the field helpers then read a zero
 * value or write nothing. Wrapper bindings therefore work only after UpdateRootObjectLayout has
 * succeeded, and stop working once the layout is cleared.
 */
#include "script/ScriptObjectLayout.h"

#include "script/EngineScriptContract.h"
#include "script/ScriptNames.h"

namespace orrery {

namespace script_layout_detail {
ScriptObjectLayout gLayout;
}  // namespace script_layout_detail

namespace {

// The core library does not change during the run: its type class's field
// offset is found once.
uint32_t gTypeHandleOffset = 0;
ScriptClass* gTypeClass = nullptr;

}  // namespace

ScriptObjectLayout& GetMutableScriptObjectLayout() { return script_layout_detail::gLayout; }

uint32_t FindScriptFieldOffset(ScriptClass* scriptClass, const char* fieldName) {
  if (scriptClass == nullptr || fieldName == nullptr) return 0;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  void* iterator = nullptr;
  // Only the class's own fields: a derived class must not hide the field.
  while (ScriptField* field = api.ScriptApiClassNextField(scriptClass, &iterator)) {
    const char* name = api.ScriptApiFieldGetName(field);
    if (name != nullptr && std::strcmp(name, fieldName) == 0) return api.ScriptApiFieldGetOffset(field);
  }
  // Offsets count the object header, so no instance field lies at 0 and the value is free to mean
  // "not found".
  return 0;
}

bool UpdateRootObjectLayout(ScriptClass* rootClass) {
  ScriptObjectLayout& layout = GetMutableScriptObjectLayout();
  layout.instanceIdOffset = FindScriptFieldOffset(rootClass, kRootInstanceIdField);
  layout.nativeObjectOffset = FindScriptFieldOffset(rootClass, kRootNativeObjectField);
  // Both or neither: with one offset alone, a wrapper could be bound by half.
  if (layout.instanceIdOffset == 0 || layout.nativeObjectOffset == 0) {
    layout.instanceIdOffset = 0;
    layout.nativeObjectOffset = 0;
    return false;
  }
  return true;
}

void ClearScriptObjectLayout() {
  ScriptObjectLayout& layout = GetMutableScriptObjectLayout();
  for (std::atomic<uint32_t>* offset :
       {&layout.instanceIdOffset, &layout.nativeObjectOffset, &layout.coroutineRecordOffset, &layout.waitSecondsOffset,
        &layout.nativeRecordSlotOffset, &layout.operationOffset, &layout.downloadOperationOffset})
    offset->store(0);
}

ScriptType* ReadTypeObjectRuntimeType(ScriptObject* typeObject) {
  if (typeObject == nullptr) return nullptr;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  // A failed lookup leaves the offset at 0, so the next call tries again.
  if (gTypeHandleOffset == 0) {
    gTypeClass = api.ScriptApiClassFromName(api.ScriptApiGetCoreImage(), kCoreNamespace, kCoreTypeClassName);
    gTypeHandleOffset = FindScriptFieldOffset(gTypeClass, kCoreTypeHandleField);
    if (gTypeHandleOffset == 0) return nullptr;
  }
  // Only a type object holds a runtime type there.
  ScriptClass* objectClass = api.ScriptApiObjectGetClass(typeObject);
  // In an object of another class, that offset would hold unrelated bytes, which would be returned
  // as a type pointer.
  if (objectClass != gTypeClass && api.ScriptApiClassIsSubclassOf(objectClass, gTypeClass, 0) == 0) return nullptr;
  return ReadScriptField<ScriptType*>(typeObject, gTypeHandleOffset);
}

}  // namespace orrery
