#include "app/wiring/RenderLoopShellServices.h"

#include "app/display/PlatformDisplayManager.h"
#include "app/settings/QualityLevelManager.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/loop/RenderLoopServices.h"

namespace orrery {

namespace {

int32_t PixelLightLimit() {
  QualityLevelManager* levels = GetQualityLevels();
  return levels != nullptr ? levels->GetCurrentLevel().lightCount : kDefaultPixelLightLimit;
}

// Zero (no window yet) lets the helpers fall back to the device's height.
int32_t ScreenHeight() {
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  return display != nullptr ? display->GetHeight() : 0;
}

}  // namespace

void InstallRenderLoopShellServices() {
  RenderLoopServices services = GetRenderLoopServices();
  services.pixelLightLimit = &PixelLightLimit;
  SetRenderLoopServices(services);
  SetScreenHeightQuery(&ScreenHeight);
}

}  // namespace orrery
