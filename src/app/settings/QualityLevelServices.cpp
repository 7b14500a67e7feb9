/*
 * Keeps the table of functions through which a quality-level change reaches the textures, play
 * flag and display, with the two screen-mode entries forwarding to a separately installed source.
 */
#include "app/settings/QualityLevelServices.h"

#include "core/objects/RuntimePlayState.h"
#include "texture/GlobalTextureSettings.h"

namespace orrery {

namespace {

ScreenModeSource gScreenModeSource;

// Looks at the source on each call, so a source installed after the service table was built or
// copied still takes effect.
bool GetSourceScreenMode(ScreenModeState& state) {
  return gScreenModeSource.getScreenMode != nullptr && gScreenModeSource.getScreenMode(state);
}

void RequestSourceResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate) {
  if (gScreenModeSource.requestResolution != nullptr) {
    gScreenModeSource.requestResolution(width, height, fullScreen, refreshRate);
  }
}

QualityLevelServices gServices = DefaultQualityLevelServices();

}  // namespace

QualityLevelServices DefaultQualityLevelServices() {
  QualityLevelServices services;
  services.setGlobalAnisotropyMode = &SetGlobalAnisotropyMode;
  services.setGlobalMipLevelSkip = &SetGlobalMipLevelSkip;
  services.isRuntimePlaying = &IsRuntimePlaying;
  services.getScreenMode = &GetSourceScreenMode;
  services.requestResolution = &RequestSourceResolution;
  return services;
}

void SetScreenModeSource(const ScreenModeSource& source) { gScreenModeSource = source; }

// Replaces the whole table: entries left null in the given services stay null and are not filled
// from the defaults.
void SetQualityLevelServices(const QualityLevelServices* services) {
  gServices = services != nullptr ? *services : DefaultQualityLevelServices();
}

const QualityLevelServices& GetQualityLevelServices() { return gServices; }

}  // namespace orrery
