// SEAM (script binding layer): the native entry points that the engine's
// script library calls, registered by name with the script runtime when it
// starts. The binding layer's own issue replaces this registration with its
// generated entry points; until then only the functions the engine library's
// NativeCalls class declares are registered, each a thin adapter over the
// script bridge. Registration goes through RegisterScriptNativeFunction
// (script/ScriptRuntimeStartup.h), the one path for native entry points.
#pragma once

#include "core/objects/ObjectBase.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

// Registers every native entry point (run once by the runtime's start-up).
void RegisterAllScriptBindings();

// The script name of a NativeCalls entry point.
inline constexpr const char* kNativeCallsPrefix = "Orrery.NativeCalls::";

// The native object behind a wrapper, of class T (or derived); none after a
// script exception has been raised into the caller (a null or destroyed
// object, or one of another class). The caller returns at once.
ObjectBase* NativeObjectOrRaise(ScriptObject* wrapper, int32_t classId);
template <class T>
T* NativeObjectOrRaise(ScriptObject* wrapper) {
  return static_cast<T*>(NativeObjectOrRaise(wrapper, T::kClassId));
}

}  // namespace orrery
