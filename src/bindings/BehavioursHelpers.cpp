/*
 * Starts script coroutines for a behaviour and gives up a handle's hold on its record. Both start
 * functions turn a missing source into a script exception and otherwise hand over to the coroutine
 * runtime. The release may run on the finaliser's thread, so it only detaches the record and
 * queues it.
 */
#include "bindings/BehavioursHelpers.h"

#include "script/ScriptCoroutine.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptObjectLayout.h"

namespace orrery {

ScriptObject* StartRoutineFromEnumerator(ScriptBehaviourComponent* behaviour, ScriptObject* enumerator) {
  // Checked first, so a null behaviour gives null without an exception, even when the enumerator
  // is null too.
  if (behaviour == nullptr) return nullptr;
  if (enumerator == nullptr) {
    RaiseScriptExceptionFormatted("%s", kCoroutineWithoutSourceText);
    return nullptr;
  }
  return StartCoroutineFromScript(behaviour, enumerator);
}

ScriptObject* StartRoutineByName(ScriptBehaviourComponent* behaviour, const LabeledString& methodName,
                                 ScriptObject* argument) {
  if (behaviour == nullptr) return nullptr;
  if (methodName.Empty()) {
    RaiseScriptExceptionFormatted("%s", kCoroutineWithoutSourceText);
    return nullptr;
  }
  return StartCoroutineByNameFromScript(behaviour, methodName.View(), argument);
}

void ReleaseCoroutineHandle(ScriptObject* handle) {
  // An offset of 0 counts as no record field, and the handle is left untouched.
  const uint32_t offset = GetScriptObjectLayout().coroutineRecordOffset;
  if (handle == nullptr || offset == 0) return;
  auto* field = reinterpret_cast<ScriptCoroutine**>(reinterpret_cast<char*>(handle) + offset);
  // The script and the finaliser may both ask; only the first gets the
  // record.
  ScriptCoroutine* record = __atomic_exchange_n(field, nullptr, __ATOMIC_ACQ_REL);
  // A repeated release arrives here with a null record.
  QueueFinalizedCoroutineHandle(record);
}

}  // namespace orrery
