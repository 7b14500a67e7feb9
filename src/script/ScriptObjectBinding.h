// SEAM (not the script runtime bridge): what the core's object model asks of
// the script side: garbage-collector handles that keep (strong, pinned) or
// track (weak) a native object's script object, clearing the native pointer
// cached in a script object, and the execution order of a script behaviour's
// script. Until the runtime is started there is no script object: handles
// are 0, targets null, every execution order 0. The bridge's own
// implementation replaces this file.
#pragma once

namespace orrery {

// Hands the operations to the core (core/objects/ScriptBindingHooks.h).
void InstallScriptBindingHooks();

}  // namespace orrery
