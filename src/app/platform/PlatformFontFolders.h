// The folders of the fonts installed on the machine, found the freedesktop
// way (the XDG base-directory font folders that fontconfig's default
// configuration also names, read without loading fontconfig and its caches):
// $XDG_DATA_HOME/fonts (else ~/.local/share/fonts), ~/.fonts, and "fonts"
// below each folder of $XDG_DATA_DIRS (else /usr/local/share and
// /usr/share), each with its subfolders (Debian puts fonts in
// /usr/share/fonts/truetype/<package>/). The walk is breadth-first with a
// queue, at most kMaxFontFolderDepth levels below a root and
// kMaxFontFolders folders in all, and visits a folder once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orrery {

inline constexpr int kMaxFontFolderDepth = 6;
inline constexpr size_t kMaxFontFolders = 4096;

// The roots, in the order above (folders that do not exist are left out).
void ListFontFolderRoots(std::vector<std::string>& out);
// The roots and their subfolders.
void ListSystemFontFolders(std::vector<std::string>& out);

}  // namespace orrery
