/*
 * Holds one replaceable function pointer that answers the current camera's view matrix.
 */
#include "render/camera/CurrentCameraView.h"

#include <atomic>

namespace orrery {

namespace {

std::atomic<CurrentCameraViewSource> gSource{nullptr};

}  // namespace

void SetCurrentCameraViewSource(CurrentCameraViewSource source) { gSource.store(source, std::memory_order_release); }

bool GetCurrentCameraWorldToCamera(float worldToCamera[16]) {
  // Loaded once, so the null test and the call see the same pointer even if another thread
  // replaces it.
  const CurrentCameraViewSource source = gSource.load(std::memory_order_acquire);
  return source != nullptr && source(worldToCamera);
}

}  // namespace orrery
