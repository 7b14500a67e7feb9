#include "app/settings/QualityLevelServices.h"

#include "app/display/PlatformDisplayManager.h"
#include "core/objects/RuntimePlayState.h"
#include "texture/GlobalTextureSettings.h"

namespace orrery {

namespace {

bool GetDisplayScreenMode(ScreenModeState& state) {
  const PlatformDisplayManager* display = GetPlatformDisplayManager();
  if (display == nullptr) return false;
  state.width = display->GetWidth();
  state.height = display->GetHeight();
  state.fullScreen = display->IsFullScreen();
  state.refreshRate = display->GetCurrentResolution().refreshRate;
  state.pendingWidth = display->GetRequestedWidth();
  state.pendingHeight = display->GetRequestedHeight();
  return true;
}

void RequestDisplayResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate) {
  if (PlatformDisplayManager* display = GetPlatformDisplayManager()) display->RequestResolution(width, height, fullScreen, refreshRate);
}

QualityLevelServices gServices = DefaultQualityLevelServices();

}  // namespace

QualityLevelServices DefaultQualityLevelServices() {
  QualityLevelServices services;
  services.setGlobalAnisotropyMode = &SetGlobalAnisotropyMode;
  services.setGlobalMipLevelSkip = &SetGlobalMipLevelSkip;
  services.isRuntimePlaying = &IsRuntimePlaying;
  services.getScreenMode = &GetDisplayScreenMode;
  services.requestResolution = &RequestDisplayResolution;
  return services;
}

void SetQualityLevelServices(const QualityLevelServices* services) {
  gServices = services != nullptr ? *services : DefaultQualityLevelServices();
}

const QualityLevelServices& GetQualityLevelServices() { return gServices; }

}  // namespace orrery
