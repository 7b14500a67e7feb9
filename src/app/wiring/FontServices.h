#pragma once

namespace orrery {

// Fonts meet the shell: the system scan takes its folders from the
// platform layer (PlatformFontFolders.h), and raster mode 3 reads font
// smoothing from the per-user settings store (kFontSmoothingSettingName;
// kFontSmoothingOnText, the default, turns it on; anything else renders
// glyphs with one bit).
inline constexpr const char* kFontSmoothingSettingName = "player-font-smoothing";
inline constexpr const char* kFontSmoothingOnText = "on";

void InstallFontServices();

}  // namespace orrery
