// What the window layer, the pause logic and the display code read from the
// global settings managers: the application settings and the current
// quality level. Each read gives what a default manager would
// while the manager does not exist.
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"

namespace orrery {

// The application settings manager exists (the quit sequence asks the
// content only then).
bool AppSettingsExist();
// The product name: the main window's title.
LabeledString GetProductName();
// The run-in-background switch; the setter does nothing without settings.
bool GetRunInBackgroundSetting();
void SetRunInBackgroundSetting(bool value);
// The windowed-mode window has a sizing border and a maximise box.
bool IsResizableWindowAllowed();
// Whether the display-mode list keeps a size; every size without settings.
bool IsAspectRatioAllowed(int32_t width, int32_t height);
// The current quality level's multisample count and vertical-sync count.
int32_t GetQualityAntiAliasingSamples();
int32_t GetQualityVSyncCount();

}  // namespace orrery
