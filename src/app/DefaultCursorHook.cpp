/*
 * Passes the default cursor on to whichever setter is installed, loading the atomic pointer once
 * so that the null check and the call see the same setter.
 */
#include "app/DefaultCursorHook.h"

#include <atomic>

namespace orrery {

namespace {
std::atomic<DefaultCursorSetter> gDefaultCursorSetter{nullptr};
}  // namespace

void SetDefaultCursorSetter(DefaultCursorSetter setter) {
  gDefaultCursorSetter.store(setter, std::memory_order_release);
}

bool SetDefaultCursor(ObjectBase* texture, float hotSpotX, float hotSpotY) {
  DefaultCursorSetter setter = gDefaultCursorSetter.load(std::memory_order_acquire);
  if (setter == nullptr) return false;
  setter(texture, hotSpotX, hotSpotY);
  return true;
}

}  // namespace orrery
