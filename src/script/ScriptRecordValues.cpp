#include "script/ScriptRecordValues.h"

#include <atomic>

namespace orrery {

namespace {
// Installed at start-up before the runtime loads; read by whichever thread
// runs an archive pass.
std::atomic<const ScriptRecordOps*> gOps[kScriptRecordKindCount];
}  // namespace

void SetScriptRecordOps(ScriptRecordKind kind, const ScriptRecordOps* ops) {
  const int32_t index = static_cast<int32_t>(kind);
  if (index >= 0 && index < kScriptRecordKindCount) gOps[index].store(ops, std::memory_order_release);
}

const ScriptRecordOps* GetScriptRecordOps(ScriptRecordKind kind) {
  const int32_t index = static_cast<int32_t>(kind);
  if (index < 0 || index >= kScriptRecordKindCount) return nullptr;
  return gOps[index].load(std::memory_order_acquire);
}

}  // namespace orrery
