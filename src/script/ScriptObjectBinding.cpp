#include "script/ScriptObjectBinding.h"

#include "core/log/Log.h"
#include "core/objects/ScriptBindingHooks.h"

namespace orrery {

namespace {

ScriptHandle NoStrongHandle(void*, bool) {
  ReportError("Script handles are not available: the script runtime is not running", 0, __FILE__, __LINE__,
              kReportError);
  return 0;
}
ScriptHandle NoWeakHandle(void*, bool) { return 0; }
void FreeNothing(ScriptHandle) {}
void* NoTarget(ScriptHandle) { return nullptr; }
void ClearNothing(void*) {}
int32_t DefaultExecutionOrder(ObjectBase*) { return 0; }

const ScriptBindingHooks kBindingHooks = [] {
  ScriptBindingHooks hooks;
  hooks.newStrongHandle = &NoStrongHandle;
  hooks.newWeakHandle = &NoWeakHandle;
  hooks.freeHandle = &FreeNothing;
  hooks.getHandleTarget = &NoTarget;
  hooks.clearNativePointer = &ClearNothing;
  hooks.getScriptExecutionOrder = &DefaultExecutionOrder;
  return hooks;
}();

}  // namespace

void InstallScriptBindingHooks() { SetScriptBindingHooks(&kBindingHooks); }

}  // namespace orrery
