/*
 * Keeps the installed hook table in one atomic pointer and answers execution-order queries through
 * it.
 */
#include "core/objects/ScriptBindingHooks.h"

#include <atomic>

namespace orrery {

namespace {

std::atomic<const ScriptBindingHooks*> gBindingHooks{nullptr};

}  // namespace

void SetScriptBindingHooks(const ScriptBindingHooks* hooks) {
  // Pairs with the acquire load in GetScriptBindingHooks: a reader that sees the pointer also sees
  // the filled-in table.
  gBindingHooks.store(hooks, std::memory_order_release);
}

const ScriptBindingHooks* GetScriptBindingHooks() { return gBindingHooks.load(std::memory_order_acquire); }

int32_t GetScriptExecutionOrder(ObjectBase* object) {
  const ScriptBindingHooks* hooks = GetScriptBindingHooks();
  if (hooks == nullptr || hooks->getScriptExecutionOrder == nullptr) return 0;
  return hooks->getScriptExecutionOrder(object);
}

}  // namespace orrery
