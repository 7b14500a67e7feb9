// Where native code finds the fields it reads and writes in script objects.
// The offsets come from the runtime (the byte offset of each named field,
// object header included) whenever the engine's script library is loaded;
// no offset is a fixed number. Field names: EngineScriptContract.h.
//
// The offsets are written on the main thread while the assemblies load (and
// again on each reload) and read on any thread, the runtime's finalizer
// thread among them, whose finalisers may run while a reload rewrites them:
// each offset is an atomic word.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/CoreTypes.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

class ObjectBase;

struct ScriptObjectLayout {
  // The engine root object class: the binding of a wrapper.
  std::atomic<uint32_t> instanceIdOffset{0};
  std::atomic<uint32_t> nativeObjectOffset{0};
  // First fields of the coroutine handle, the wait in seconds, the native
  // record wrapper and the asynchronous operation (0: class not loaded).
  std::atomic<uint32_t> coroutineRecordOffset{0};
  std::atomic<uint32_t> waitSecondsOffset{0};
  std::atomic<uint32_t> nativeRecordSlotOffset{0};
  std::atomic<uint32_t> operationOffset{0};
  std::atomic<uint32_t> downloadOperationOffset{0};
};

namespace script_layout_detail {
extern ScriptObjectLayout gLayout;
}  // namespace script_layout_detail

inline const ScriptObjectLayout& GetScriptObjectLayout() { return script_layout_detail::gLayout; }
ScriptObjectLayout& GetMutableScriptObjectLayout();

// The byte offset of a field of a class (looked for in the class itself
// only); 0 when the class or the field is missing.
uint32_t FindScriptFieldOffset(ScriptClass* scriptClass, const char* fieldName);
// The root class's binding fields; false (and the layout's binding offsets
// 0) when the class lacks them.
bool UpdateRootObjectLayout(ScriptClass* rootClass);
void ClearScriptObjectLayout();

template <class T>
inline T ReadScriptField(ScriptObject* object, uint32_t offset) {
  T value{};
  if (object != nullptr && offset != 0) std::memcpy(&value, reinterpret_cast<const char*>(object) + offset, sizeof(T));
  return value;
}

template <class T>
inline void WriteScriptField(ScriptObject* object, uint32_t offset, T value) {
  if (object != nullptr && offset != 0) std::memcpy(reinterpret_cast<char*>(object) + offset, &value, sizeof(T));
}

// A wrapper's binding words.
inline InstanceId ReadWrapperInstanceId(ScriptObject* wrapper) {
  return ReadScriptField<InstanceId>(wrapper, GetScriptObjectLayout().instanceIdOffset);
}
inline ObjectBase* ReadWrapperNativeObject(ScriptObject* wrapper) {
  return ReadScriptField<ObjectBase*>(wrapper, GetScriptObjectLayout().nativeObjectOffset);
}
inline void WriteWrapperBinding(ScriptObject* wrapper, InstanceId id, ObjectBase* object) {
  WriteScriptField<InstanceId>(wrapper, GetScriptObjectLayout().instanceIdOffset, id);
  WriteScriptField<ObjectBase*>(wrapper, GetScriptObjectLayout().nativeObjectOffset, object);
}
inline void ClearWrapperNativeObject(ScriptObject* wrapper) {
  WriteScriptField<ObjectBase*>(wrapper, GetScriptObjectLayout().nativeObjectOffset, nullptr);
}

// The runtime type held by a script type object (System.Type); none for
// none.
ScriptType* ReadTypeObjectRuntimeType(ScriptObject* typeObject);

}  // namespace orrery
