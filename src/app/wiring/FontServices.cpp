/*
 * Gives the font code its list of system folders and a smoothing reader that asks the settings
 * store at each call instead of keeping a copy.
 */
#include "app/wiring/FontServices.h"

#include "app/platform/PlatformFontFolders.h"
#include "app/settings/RegistrySettings.h"
#include "gui/fonts/FontAsset.h"

namespace orrery {

namespace {

bool ReadFontSmoothing() {
  return RegistryGetString(kFontSmoothingSettingName, kFontSmoothingOnText) == kFontSmoothingOnText;
}

}  // namespace

void InstallFontServices() {
  SetSystemFontFolderSource(&ListSystemFontFolders);
  SetFontSmoothingReader(&ReadFontSmoothing);
}

}  // namespace orrery
