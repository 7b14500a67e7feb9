#include "app/wiring/RenderLoopShellServices.h"

#include "app/display/PlatformDisplayManager.h"
#include "app/settings/AppSettingsManager.h"
#include "app/settings/QualityLevelManager.h"
#include "app/wiring/FlareAndGlowServices.h"
#include "app/wiring/SkyAndCookieServices.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/camera/CurrentCameraView.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/lighting/LightComponent.h"
#include "render/lighting/LightManager.h"
#include "render/loop/RenderLoopServices.h"
#include "render/shadows/ShadowServices.h"
#include "visibility/LevelRenderEnvironment.h"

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

// The window's client size, known from its creation on.
bool WindowScreenSize(int32_t& width, int32_t& height) {
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  if (display == nullptr) return false;
  width = display->GetWidth();
  height = display->GetHeight();
  return width > 0 && height > 0;
}

// The quality level's shadow settings; the level's own checks keep them in
// range (a level read from content is repaired with a report).
const QualityLevelRecord* CurrentLevel() {
  QualityLevelManager* levels = GetQualityLevels();
  return levels != nullptr ? &levels->GetCurrentLevel() : nullptr;
}
int32_t ShadowMode() { return CurrentLevel() != nullptr ? CurrentLevel()->shadowMode : 0; }
int32_t ShadowResolution() { return CurrentLevel() != nullptr ? CurrentLevel()->shadowResolution : 0; }
int32_t ShadowProjection() { return CurrentLevel() != nullptr ? CurrentLevel()->shadowProjection : 0; }
int32_t ShadowCascades() { return CurrentLevel() != nullptr ? CurrentLevel()->shadowCascades : 1; }
float ShadowDistance() { return CurrentLevel() != nullptr ? CurrentLevel()->shadowDistance : 0.0f; }
bool SceneDepthKeywordLevel() { return CurrentLevel() != nullptr && CurrentLevel()->cameraKeywordFlag; }

ColorRGBA LevelAmbient() { return GetLevelRenderEnvironment().GetAmbientLight(); }
float HaloStrength() { return GetLevelRenderEnvironment().GetHaloIntensity(); }
float FlareBrightness() { return GetLevelRenderEnvironment().GetFlareIntensity(); }

// Every light's halo and flare take the level's new strengths.
void RefreshLightGlows() {
  LightManager* manager = GetLightManager();
  if (manager == nullptr) return;
  manager->ForEachLight([](LightComponent& light) {
    light.UpdateHalo();
    light.UpdateFlare();
  });
}

// The render path of cameras that follow the application's setting.
int32_t ApplicationRenderPath() {
  AppSettingsManager* settings = GetAppSettings();
  return settings != nullptr ? settings->defaultRenderPath : kRenderPathForward;
}

}  // namespace

void InstallRenderLoopShellServices() {
  RenderLoopServices services = GetRenderLoopServices();
  services.pixelLightLimit = &PixelLightLimit;
  services.ambientColor = &LevelAmbient;
  SetRenderLoopServices(services);
  LightServices lights = GetLightServices();
  lights.qualityShadowResolution = &ShadowResolution;
  lights.qualityShadowDistance = &ShadowDistance;
  lights.qualityShadowProjection = &ShadowProjection;
  lights.haloStrength = &HaloStrength;
  lights.flareBrightness = &FlareBrightness;
  SetLightServices(lights);
  ShadowServices shadows = GetShadowServices();
  shadows.qualityShadowMode = &ShadowMode;
  shadows.qualityShadowCascades = &ShadowCascades;
  SetShadowServices(shadows);
  SetScreenHeightQuery(&ScreenHeight);
  SetLightGlowRefreshHook(&RefreshLightGlows);
  CameraServices cameras = GetCameraServices();
  cameras.applicationRenderPath = &ApplicationRenderPath;
  cameras.sceneDepthKeywordLevel = &SceneDepthKeywordLevel;
  cameras.screenSize = &WindowScreenSize;
  SetCameraServices(cameras);
  // Meshes drawn at once during a camera's render (scripts' immediate draws,
  // the billboard atlas's prototypes) take that camera's view.
  SetCurrentCameraViewSource(&CurrentRegistryCameraView);
  InstallFlareAndGlowServices();
  InstallSkyAndCookieServices();
}

}  // namespace orrery
