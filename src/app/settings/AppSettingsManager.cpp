/*
 * Answers for the content's stored player settings: it repairs them after loading and hands them
 * to the log, the settings store and device selection. InitClass installs the provider functions,
 * which look the manager up afresh through GetAppSettings on each call, so they can be asked
 * before the manager exists and then report that there are no settings. The colour space goes out
 * through GetEffectiveColorSpace, which depends on the device's capabilities as well as on the
 * stored field.
 */
#include "app/settings/AppSettingsManager.h"

#include <cmath>

#include "app/platform/ApplicationIdentitySource.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ManagerTable.h"
#include "core/time/FrameTimeManager.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(AppSettingsManager)

void AppSettingsManager::RegisterClass() { RegisterConcreteClass<AppSettingsManager>(); }

bool AppSettingsManager::IsAspectRatioAllowed(int32_t width, int32_t height) const {
  bool matched = false;
  for (int32_t i = 1; i < AspectRatioFlags::kCount; ++i) {
    if (width == 0 || height == 0) continue;
    const float ratio = static_cast<float>(width) / static_cast<float>(height);
    // 1366 x 768 gives about 1.7786, within 0.02 of 16:9 (1.7778), so flag 4 decides. 1024 x 600
    // gives about 1.707, near no fixed ratio, so flag 0 decides.
    const float difference = std::fabs(ratio - kFixedAspectRatios[i]);
    if (static_cast<double>(difference) < kAspectRatioTolerance) {
      matched = true;
      if (aspectRatioFlags.allowed[i]) return true;
    }
  }
  // A size that matched a fixed ratio whose flag is off is refused here; flag 0 must not let it
  // back in.
  if (matched) return false;
  return aspectRatioFlags.allowed[0];
}

void AppSettingsManager::Validate() {
  if (defaultRenderPath < 0) defaultRenderPath = 0;
  if (defaultRenderPath > 2) defaultRenderPath = 2;
  if (colorSpace < 0) colorSpace = 0;
  if (colorSpace > 1) colorSpace = 1;
}

void AppSettingsManager::AfterLoad(int32_t mode) {
  (void)mode;
  // Every loaded or created manager receives AfterLoad before its fields are
  // read, so this is where the stored values are made valid.
  Validate();
  // Runs after Validate because the effective colour space is read from the field just clamped.
  if (GetColorSpaceSetting() == -1) SetColorSpaceSetting(GetEffectiveColorSpace(*this));
}

void AppSettingsManager::InitClass() {
  const char* className = GetClassNameStatic();
  NamedFieldReader::RegisterFieldNameAlias(className, kSecondScreenWidthFormerName, kSecondScreenWidthFieldName);
  NamedFieldReader::RegisterFieldNameAlias(className, kSecondScreenHeightFormerName, kSecondScreenHeightFieldName);
  SetLogFileSettingProvider(&GetLogFileSettingFromAppSettings);
  SetApplicationIdentityProvider(&GetApplicationIdentityFromAppSettings);
}

AppSettingsManager* GetAppSettings() {
  return dynamic_cast<AppSettingsManager*>(GetManagerByIndex(kManagerSlotAppSettings));
}

int32_t GetEffectiveColorSpace(const AppSettingsManager& manager) {
  return GetGraphicsCapabilities().hasLinearRendering != 0 ? manager.colorSpace : 0;
}

LogFileSetting GetLogFileSettingFromAppSettings() {
  const AppSettingsManager* settings = GetAppSettings();
  if (settings == nullptr) return LogFileSetting::kNoSettingsYet;
  return settings->useLogFile ? LogFileSetting::kUseLogFile : LogFileSetting::kNoLogFile;
}

bool GetApplicationIdentityFromAppSettings(LabeledString& companyName, LabeledString& productName) {
  const AppSettingsManager* settings = GetAppSettings();
  if (settings == nullptr) return false;
  companyName = settings->companyName;
  productName = settings->productName;
  return true;
}

const RendererAppSettings* GetRendererAppSettings() {
  // One static record serves all callers, so a pointer kept from an earlier call shows the values
  // of the latest one.
  static RendererAppSettings record{};
  const AppSettingsManager* settings = GetAppSettings();
  if (settings == nullptr) return nullptr;
  record.multithreadedRendering = settings->useThreadedRenderer ? 1 : 0;
  record.preferDirect3D11 = settings->preferDirect3D11 ? 1 : 0;
  record.colorSpace = GetEffectiveColorSpace(*settings);
  return &record;
}

}  // namespace orrery
