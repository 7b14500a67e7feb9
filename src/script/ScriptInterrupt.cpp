/*
 * Aborts the main thread's script code from another thread and ends that abort on the main thread.
 * InterruptMainThreadScript has the runtime raise its abort exception; EndScriptThreadAbort
 * recognises the exception and calls the engine library's method that clears it. Their thread
 * checks are opposites: the first refuses the main thread, the second refuses all others.
 */
#include "script/ScriptInterrupt.h"

#include <cstring>

#include "core/threads/ThreadIds.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptManager.h"
#include "script/ScriptMethodCall.h"
#include "script/ScriptNames.h"
#include "script/ScriptRuntimeStartup.h"
#include "script/ScriptThreads.h"

namespace orrery {

namespace {

constexpr const char* kThreadAbortNamespace = "System.Threading";
constexpr const char* kThreadAbortClassName = "ThreadAbortException";

// Short name and namespace must both match exactly, so a class derived from the abort exception
// does not count.
bool IsThreadAbort(ScriptObject* exception) {
  if (exception == nullptr) return false;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptClass* type = api.ScriptApiObjectGetClass(exception);
  if (type == nullptr) return false;
  const char* name = api.ScriptApiClassGetName(type);
  const char* space = api.ScriptApiClassGetNamespace(type);
  return name != nullptr && space != nullptr && std::strcmp(name, kThreadAbortClassName) == 0 &&
         std::strcmp(space, kThreadAbortNamespace) == 0;
}

}  // namespace

bool InterruptMainThreadScript(ScriptThreadAbortFunction abortThread) {
  if (abortThread == nullptr || !IsScriptRuntimeRunning() || IsMainThread()) return false;
  // Declared before `unsafe` and therefore destroyed after it: the thread leaves the unsafe region
  // while it is still attached.
  ScriptThreadScope attachment;
  if (!attachment.IsAttached()) return false;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  // The abort waits for the main thread to stop in script code: the runtime
  // suspends it for that and needs this thread in its unsafe state, as for
  // the calls it does not wrap itself.
  ScriptUnsafeRegion unsafe;
  ScriptThread* mainThread = api.ScriptApiThreadGetMain();
  if (mainThread == nullptr) return false;
  abortThread(mainThread);
  return true;
}

bool EndScriptThreadAbort(ScriptObject* exception) {
  if (!IsMainThread() || !IsThreadAbort(exception)) return false;
  ScriptManager* manager = GetScriptManager();
  const ScriptMethodRecord* end =
      manager != nullptr ? manager->GetMethodCache().Find(kEngineNamespace, kEngineCallsClassName,
                                                          kEngineEndThreadAbortMethodName, kMethodFilterRejectInstance)
                         : nullptr;
  // The exception was the abort even when the method that ends it cannot be found, so the answer
  // stays true.
  if (end == nullptr || end->method == nullptr) return true;
  ScriptObject* ignored = nullptr;
  GetScriptRuntimeApi().ScriptApiInvokeMethod(end->method, nullptr, nullptr, &ignored);
  return true;
}

}  // namespace orrery
