#include "bindings/ScriptBindings.h"

#include "core/archive/NamedFieldReader.h"
#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/text/LabeledString.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptObjectQueries.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptRuntimeStartup.h"
#include "script/ScriptStrings.h"
#include "bindings/frame/BindingFrame.h"

namespace orrery {

namespace {

// --- Log ---

// A script's error line has no native source location: naming this file
// would point the author at the engine.
void ReportScriptError(ScriptString* message) {
  ReportErrorString(ScriptStringToLabeledString(message), 0, "", 0, kReportScriptError);
}

void LogScriptLine(ScriptString* message) {
  // The line's text lives for this call only: the thread's frame stack.
  LogPrintf("%s\n", ScriptStringToLabeledString(message, kLabelTempScratch).CStr());
}

// --- Stored fields ---

// Former names of script fields are registered under the class's name, the
// type name under which the named reader looks for a behaviour's fields.
void RegisterFormerFieldName(ScriptString* typeName, ScriptString* former, ScriptString* current) {
  const LabeledString type = ScriptStringToLabeledString(typeName);
  const LabeledString formerName = ScriptStringToLabeledString(former);
  const LabeledString currentName = ScriptStringToLabeledString(current);
  if (type.Empty() || formerName.Empty() || currentName.Empty()) return;
  NamedFieldReader::RegisterFieldNameAlias(type.View(), formerName.View(), currentName.View());
}

struct NativeEntry {
  const char* name;
  const void* function;
};

const NativeEntry kEntries[] = {
    {"ReportError", reinterpret_cast<const void*>(&ReportScriptError)},
    {"Log", reinterpret_cast<const void*>(&LogScriptLine)},
    {"RegisterFormerFieldName", reinterpret_cast<const void*>(&RegisterFormerFieldName)},
};

}  // namespace

void RegisterAllScriptBindings() {
  for (const NativeEntry& entry : kEntries) {
    LabeledString name(kNativeCallsPrefix);
    name += entry.name;
    RegisterScriptNativeFunction(name.CStr(), entry.function);
  }
  RegisterAllBindingModules();
}

}  // namespace orrery
