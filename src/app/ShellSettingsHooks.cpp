/*
 * Answers settings questions through one installed set of hooks, with a default for each hook that
 * is null. A run-in-background value set without its hook is remembered here.
 */
#include "app/ShellSettingsHooks.h"

namespace orrery {

namespace {
ShellSettingsHooks gHooks;
bool gRunInBackgroundFallback = false;
}  // namespace

void SetShellSettingsHooks(const ShellSettingsHooks& hooks) {
  gHooks = hooks;
  // A remembered value does not outlive an installation: after true was stored, a new set without
  // runInBackground reads false.
  gRunInBackgroundFallback = false;
}

bool AppSettingsExist() { return gHooks.appSettingsExist != nullptr && gHooks.appSettingsExist(); }

LabeledString GetProductName() {
  return gHooks.productName != nullptr ? gHooks.productName() : LabeledString();
}

bool GetRunInBackgroundSetting() {
  return gHooks.runInBackground != nullptr ? gHooks.runInBackground() : gRunInBackgroundFallback;
}

void SetRunInBackgroundSetting(bool value) {
  if (gHooks.setRunInBackground != nullptr) {
    gHooks.setRunInBackground(value);
  } else {
    gRunInBackgroundFallback = value;
  }
}

bool IsResizableWindowAllowed() { return gHooks.resizableWindow != nullptr && gHooks.resizableWindow(); }

// A missing hook allows every ratio, whereas a missing resizableWindow hook answers false.
bool IsAspectRatioAllowed(int32_t width, int32_t height) {
  return gHooks.isAspectRatioAllowed == nullptr || gHooks.isAspectRatioAllowed(width, height);
}

int32_t GetQualityAntiAliasingSamples() {
  return gHooks.antiAliasingSamples != nullptr ? gHooks.antiAliasingSamples() : 0;
}

int32_t GetQualityVSyncCount() { return gHooks.vSyncCount != nullptr ? gHooks.vSyncCount() : 0; }

// Without a hook the list counts as existing, so callers that test it go ahead.
bool BuildListExists() { return gHooks.buildListExists == nullptr || gHooks.buildListExists(); }

}  // namespace orrery
