// What the rows of the script behaviours table (Behaviours.bindings) call:
// coroutines started from an enumerator or by method name with the misuse
// of a missing one raised, and the release of a coroutine handle's hold on
// its record.
#pragma once

#include "core/text/LabeledString.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

// The message of the exception raised for a coroutine started without an
// enumerator or a method name.
inline constexpr const char* kCoroutineWithoutSourceText = "A coroutine needs an enumerator or a method name";

// A new coroutine handle, or none (an inactive entity or a method that
// gives no enumerator is reported). A null enumerator or an empty name
// raises the null-reference exception with kCoroutineWithoutSourceText.
ScriptObject* StartRoutineFromEnumerator(ScriptBehaviourComponent* behaviour, ScriptObject* enumerator);
ScriptObject* StartRoutineByName(ScriptBehaviourComponent* behaviour, const LabeledString& methodName,
                                 ScriptObject* argument);

// Gives up the handle's hold on its record: the field is cleared (a later
// call, or the finaliser, finds nothing) and the record goes to the main
// thread's release queue. Any thread (the runtime's finaliser thread).
void ReleaseCoroutineHandle(ScriptObject* handle);

}  // namespace orrery
