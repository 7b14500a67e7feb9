// The registration of every native entry point that the engine's script
// library calls, run when the script runtime starts: the few hand-written
// functions its NativeCalls class declares (script-object creation and log
// lines, whose binding modules are not built yet), then every generated
// binding module (frame/BindingFrame.h). Registration goes through
// RegisterScriptNativeFunction (script/ScriptRuntimeStartup.h), the one path
// for native entry points.
#pragma once

#include "core/objects/ObjectBase.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

// Registers every native entry point (run once by the runtime's start-up).
void RegisterAllScriptBindings();

// The script name of a NativeCalls entry point.
inline constexpr const char* kNativeCallsPrefix = "Orrery.NativeCalls::";

}  // namespace orrery
