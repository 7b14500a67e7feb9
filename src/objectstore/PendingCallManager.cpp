#include "objectstore/PendingCallManager.h"

namespace orrery {

namespace {

void RegisterHook(int32_t key, PendingCallFunction function, void* userData, ObjectBase* object) {
  GetPendingCallManager()->Register(key, function, userData, object);
}

void RunHook(int32_t key, ObjectBase* object) { GetPendingCallManager()->RunCallFor(key, object); }

const PendingCallHooks kPendingCallHooks = [] {
  PendingCallHooks hooks;
  hooks.registerCall = &RegisterHook;
  hooks.runCallFor = &RunHook;
  return hooks;
}();

}  // namespace

void PendingCallManager::Register(int32_t key, PendingCallFunction function, void* userData, ObjectBase* object) {
  if (object == nullptr || function == nullptr) return;
  calls_[{key, object}] = Call{function, userData};
}

void PendingCallManager::RunCallFor(int32_t key, ObjectBase* object) {
  auto it = calls_.find({key, object});
  if (it == calls_.end()) return;
  const Call call = it->second;
  calls_.erase(it);
  call.function(object, call.userData);
}

PendingCallManager* GetPendingCallManager() {
  static auto* manager = new PendingCallManager();
  return manager;
}

void InstallPendingCallHooks() { SetPendingCallHooks(&kPendingCallHooks); }

}  // namespace orrery
