// What the window layer, the pause logic and the display code read from the
// global settings managers (application settings, quality levels, build
// list). Start-up installs readers over the loaded managers; until then
// every read gives the value a freshly made default manager would give, and
// the build list counts as present so that the pause logic runs.
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"

namespace orrery {

struct ShellSettingsHooks {
  // The application settings manager exists (the quit sequence asks the
  // content only then).
  bool (*appSettingsExist)() = nullptr;
  // The application settings' product name: the main window's title.
  LabeledString (*productName)() = nullptr;
  // The application settings' run-in-background switch.
  bool (*runInBackground)() = nullptr;
  void (*setRunInBackground)(bool value) = nullptr;
  // The windowed-mode window has a sizing border and a maximise box.
  bool (*resizableWindow)() = nullptr;
  // Whether the display-mode list keeps a size (the settings' aspect-ratio
  // flags); the list keeps every size while no settings exist.
  bool (*isAspectRatioAllowed)(int32_t width, int32_t height) = nullptr;
  // The current quality level's multisample count and vertical-sync count.
  int32_t (*antiAliasingSamples)() = nullptr;
  int32_t (*vSyncCount)() = nullptr;
  // The build list manager exists (content has been loaded).
  bool (*buildListExists)() = nullptr;
};

// Installs the readers (copied); a default-constructed set removes them.
void SetShellSettingsHooks(const ShellSettingsHooks& hooks);

bool AppSettingsExist();
LabeledString GetProductName();
// Without installed readers the switch is kept here, so that the script
// setter still works.
bool GetRunInBackgroundSetting();
void SetRunInBackgroundSetting(bool value);
bool IsResizableWindowAllowed();
bool IsAspectRatioAllowed(int32_t width, int32_t height);
int32_t GetQualityAntiAliasingSamples();
int32_t GetQualityVSyncCount();
bool BuildListExists();

}  // namespace orrery
