// Path handling. Paths inside the system are UTF-8 and use '/' as their only
// separator; '\' appears only on the way to and from the operating system.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

// The largest path, in UTF-16 units with its terminator, handed to a system call.
inline constexpr size_t kMaxSystemPathUnits = 1040;

// a and b with exactly one separator at the seam: an empty side gives the
// other side; when a ends and b starts with the separator, b's first one is
// dropped. Only that one is dropped: further separators at the seam remain.
LabeledString JoinWithSeparator(std::string_view a, std::string_view b, char separator);
LabeledString PathJoin(std::string_view a, std::string_view b);
LabeledString PathJoinBackslash(std::string_view a, std::string_view b);

// path + '.' + extension; the path alone when the extension is empty.
LabeledString PathAppendExtension(std::string_view path, std::string_view extension);
// The text before the last '/'; empty when there is none.
LabeledString PathGetDirectory(std::string_view path);
// The text after the last '/'; the whole path when there is none.
LabeledString PathGetFileName(std::string_view path);
// The text after the last '.' of the last element; empty when it has none.
LabeledString PathGetExtension(std::string_view path);
// The path without its last element's extension (the '.' included). A path
// without one gives an unchanged copy with the source's label.
LabeledString PathDeleteExtension(const LabeledString& path);
// Whether `path` lies in `folder` (or is it): path begins with folder, ASCII
// letters compared case-insensitively, and the match ends at the end of path
// or before a '/' of path, or folder is empty.
bool PathStartsWithFolder(std::string_view path, std::string_view folder);

// In place: every '\' becomes '/'.
void PathToForwardSlashes(LabeledString& path);
// In place: every '/' becomes '\'.
void PathToBackslashes(LabeledString& path);

// Converts the path to UTF-16 with '\' separators into `buffer` of `capacity`
// units (kMaxSystemPathUnits for system calls). Returns the units written
// including the terminator; 0 with an empty buffer when it does not fit.
size_t Utf8PathToWindowsWide(std::string_view path, char16_t* buffer, size_t capacity);

}  // namespace orrery
