/*
 * Publishes one process-wide table of script hooks through an atomic pointer; the installer keeps
 * ownership, and readers get an empty table while none is set.
 */
#include "objectstore/SceneScriptHooks.h"

#include <atomic>

namespace orrery {

namespace {

const SceneScriptHooks kNoHooks;
std::atomic<const SceneScriptHooks*> gHooks{nullptr};

}  // namespace

void SetSceneScriptHooks(const SceneScriptHooks* hooks) { gHooks.store(hooks, std::memory_order_release); }

const SceneScriptHooks& GetSceneScriptHooks() {
  const SceneScriptHooks* hooks = gHooks.load(std::memory_order_acquire);
  return hooks != nullptr ? *hooks : kNoHooks;
}

}  // namespace orrery
