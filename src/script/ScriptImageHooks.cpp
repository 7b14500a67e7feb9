/*
 * Keeps one process-wide hook in an atomic pointer, so it can be installed on one thread and
 * called on another.
 */
#include "script/ScriptImageHooks.h"

#include <atomic>

namespace orrery {

namespace {

std::atomic<ScriptImageOpenedHook> gImageOpenedHook{nullptr};

}  // namespace

void SetScriptImageOpenedHook(ScriptImageOpenedHook hook) { gImageOpenedHook.store(hook); }

void NotifyScriptImageOpened(ScriptImage* image) {
  if (image == nullptr) return;
  if (ScriptImageOpenedHook hook = gImageOpenedHook.load()) hook(image);
}

}  // namespace orrery
