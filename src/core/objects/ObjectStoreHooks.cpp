/*
 * Stores the entry points that higher layers install and forwards calls to them. Each sits in its
 * own atomic pointer, so they can be installed separately, and a call made while its hook is
 * absent does nothing or reports failure.
 */
#include "core/objects/ObjectStoreHooks.h"

#include <atomic>

#include "core/text/LabeledString.h"

namespace orrery {

namespace {

// Setters store with release and readers load with acquire, so a thread that sees a new table
// pointer also sees the fields filled in before it was installed.
std::atomic<const ObjectStoreHooks*> gStoreHooks{nullptr};
std::atomic<const PendingCallHooks*> gPendingCallHooks{nullptr};
std::atomic<AddComponentByClassFunction> gAddComponentByClass{nullptr};

}  // namespace

void SetObjectStoreHooks(const ObjectStoreHooks* hooks) { gStoreHooks.store(hooks, std::memory_order_release); }
const ObjectStoreHooks* GetObjectStoreHooks() { return gStoreHooks.load(std::memory_order_acquire); }

void SetPendingCallHooks(const PendingCallHooks* hooks) {
  gPendingCallHooks.store(hooks, std::memory_order_release);
}

bool RegisterPendingCall(int32_t key, PendingCallFunction function, void* userData, ObjectBase* object) {
  // Loaded once into a local, so the null checks and the call use the same table even if another
  // thread replaces it in between.
  const PendingCallHooks* hooks = gPendingCallHooks.load(std::memory_order_acquire);
  if (hooks == nullptr || hooks->registerCall == nullptr) return false;
  hooks->registerCall(key, function, userData, object);
  return true;
}

void RunPendingCallFor(int32_t key, ObjectBase* object) {
  const PendingCallHooks* hooks = gPendingCallHooks.load(std::memory_order_acquire);
  if (hooks != nullptr && hooks->runCallFor != nullptr) hooks->runCallFor(key, object);
}

void SetAddComponentByClassHook(AddComponentByClassFunction function) {
  gAddComponentByClass.store(function, std::memory_order_release);
}

// The error text is optional and is written here only when no function is installed; otherwise the
// pointer is passed on, null included, to the installed function.
ComponentBase* InvokeAddComponentByClass(EntityObject& entity, int32_t classId, const char* scriptSource,
                                   LabeledString* errorText) {
  AddComponentByClassFunction function = gAddComponentByClass.load(std::memory_order_acquire);
  if (function == nullptr) {
    if (errorText != nullptr) *errorText = "Components cannot be added: the scene code is not available";
    return nullptr;
  }
  return function(entity, classId, scriptSource, errorText);
}

}  // namespace orrery
