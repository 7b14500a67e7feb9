#include "script/ScriptFrameCalls.h"

#include "script/ScriptCoroutine.h"
#include "script/ScriptManager.h"
#include "script/ScriptRuntimeStartup.h"

namespace orrery {

void InvokeEngineFrameMethod(int32_t guiInputFlag, int32_t second) {
  // Coroutine handles the runtime finalised since the last frame.
  ReleaseFinalizedCoroutineHandles();
  ScriptManager* manager = GetScriptManager();
  const ScriptMethodRecord* method = manager != nullptr ? manager->GetEngineMethod(kEngineFrameMethod) : nullptr;
  if (method == nullptr) return;
  ScriptMethodCall call(method);
  call.AddIntArgument(guiInputFlag);
  call.AddIntArgument(second);
  call.Invoke();
}

void CollectScriptGarbage() {
  if (!IsScriptRuntimeRunning()) return;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  api.ScriptApiGcCollect(api.ScriptApiGcMaxGeneration());
}

}  // namespace orrery
