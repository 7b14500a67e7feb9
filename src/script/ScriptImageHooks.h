// A hook the shell installs to see each content assembly's image after the
// runtime opened it and before any of its code runs (the shell routes the
// image's native library names through the plug-in rules).
#pragma once

#include "script/ScriptRuntimeApi.h"

namespace orrery {

using ScriptImageOpenedHook = void (*)(ScriptImage* image);

void SetScriptImageOpenedHook(ScriptImageOpenedHook hook);
// Calls the installed hook, if any.
void NotifyScriptImageOpened(ScriptImage* image);

}  // namespace orrery
