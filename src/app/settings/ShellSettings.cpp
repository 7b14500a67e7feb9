/*
 * Forwards single values from the settings and quality managers, looking the manager up again on
 * each call, so nothing is kept here and a manager that appears later is used from the next call
 * on.
 */
#include "app/settings/ShellSettings.h"

#include "app/settings/AppSettingsManager.h"
#include "app/settings/QualityLevelManager.h"

namespace orrery {

bool AppSettingsExist() { return GetAppSettings() != nullptr; }

LabeledString GetProductName() {
  const AppSettingsManager* settings = GetAppSettings();
  return settings != nullptr ? settings->productName : LabeledString();
}

bool GetRunInBackgroundSetting() {
  const AppSettingsManager* settings = GetAppSettings();
  return settings != nullptr && settings->runInBackground;
}

void SetRunInBackgroundSetting(bool value) {
  if (AppSettingsManager* settings = GetAppSettings()) settings->runInBackground = value;
}

bool IsResizableWindowAllowed() {
  const AppSettingsManager* settings = GetAppSettings();
  return settings != nullptr && settings->resizableWindow;
}

// Without settings this answers true, while the run-in-background and resizable-window switches
// answer false: a missing manager must not filter out display sizes.
bool IsAspectRatioAllowed(int32_t width, int32_t height) {
  const AppSettingsManager* settings = GetAppSettings();
  return settings == nullptr || settings->IsAspectRatioAllowed(width, height);
}

int32_t GetQualityAntiAliasingSamples() {
  const QualityLevelManager* levels = GetQualityLevels();
  return levels != nullptr ? levels->GetCurrentLevel().antiAliasingSamples : 0;
}

// Gives 0 without a quality manager, which the result alone does not tell apart from a level set
// to 0.
int32_t GetQualityVSyncCount() {
  const QualityLevelManager* levels = GetQualityLevels();
  return levels != nullptr ? levels->GetCurrentLevel().vSyncCount : 0;
}

}  // namespace orrery
