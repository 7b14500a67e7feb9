// The calls that the object model makes into the script runtime bridge:
// handles that keep a native object's script object alive (strong, pinned)
// or only track it (weak), clearing the script object's cached native
// pointer, and the execution order of a script behaviour's script. The
// bridge installs them once the runtime starts; until then binding a script
// object is refused with a report and every execution order is 0.
#pragma once

#include <cstdint>

namespace orrery {

class ObjectBase;

// A handle of the script runtime's garbage collector; 0 = none.
using ScriptHandle = uint32_t;

struct ScriptBindingHooks {
  ScriptHandle (*newStrongHandle)(void* scriptObject, bool pinned) = nullptr;
  ScriptHandle (*newWeakHandle)(void* scriptObject, bool trackResurrection) = nullptr;
  void (*freeHandle)(ScriptHandle handle) = nullptr;
  // The handle's object, or null once it was collected.
  void* (*getHandleTarget)(ScriptHandle handle) = nullptr;
  // Clears the native-object pointer cached in the script object (the script
  // side then resolves the instance id it also keeps).
  void (*clearNativePointer)(void* scriptObject) = nullptr;
  // The execution order of the script of a script behaviour (0 for others).
  int32_t (*getScriptExecutionOrder)(ObjectBase* object) = nullptr;
};

// Installs the hooks (the structure must outlive the run); null removes them.
void SetScriptBindingHooks(const ScriptBindingHooks* hooks);
const ScriptBindingHooks* GetScriptBindingHooks();

int32_t GetScriptExecutionOrder(ObjectBase* object);

}  // namespace orrery
