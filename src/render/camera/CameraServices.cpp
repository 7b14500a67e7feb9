/*
 * Keeps one program-wide copy of the installed camera hooks, and brings the registry's screen
 * rectangle up to the window's size on request.
 */
#include "render/camera/CameraServices.h"


namespace orrery {

namespace {

CameraServices gServices;

}  // namespace

void SetCameraServices(const CameraServices& services) { gServices = services; }
const CameraServices& GetCameraServices() { return gServices; }

Rect GetRegistryScreenRect() {
  CameraRegistry& registry = GetCameraRegistry();
  int32_t width = 0;
  int32_t height = 0;
  // A missing hook, a failed query or a 0-high window keeps the registry's last rectangle.
  if (gServices.screenSize != nullptr && gServices.screenSize(width, height) && width > 0 && height > 0) {
    const Rect window(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
    if (!(registry.GetScreenRect() == window)) registry.SetScreenRect(window);
  }
  return registry.GetScreenRect();
}

}  // namespace orrery
