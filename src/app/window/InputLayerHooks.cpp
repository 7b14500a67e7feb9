/*
 * Holds the one set of input hooks, replaced whole on each install; a focus notification whose
 * hook is null does nothing.
 */
#include "app/window/InputLayerHooks.h"

namespace orrery {

namespace {
InputLayerHooks gHooks;
}  // namespace

void SetInputLayerHooks(const InputLayerHooks& hooks) { gHooks = hooks; }
const InputLayerHooks& GetInputLayerHooks() { return gHooks; }

void NotifyInputFocus() {
  if (gHooks.notifyInputFocus != nullptr) gHooks.notifyInputFocus();
}

void NotifyInputFocusLost() {
  if (gHooks.notifyInputFocusLost != nullptr) gHooks.notifyInputFocusLost();
}

}  // namespace orrery
