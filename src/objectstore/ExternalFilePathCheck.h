// Paths that object-store files name in their external-file tables come
// from outside (content files, and later downloads), yet they lead the
// object store to open files. A path is accepted only when it stays inside
// the data folder (or the bundle or cache folder it is relative to): it is
// relative, climbs out of nothing with "..", holds no control characters, is
// not empty and not overlong. Refused paths are reported by the caller with
// the file that named them.
#pragma once

#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

// True when the path may be used; otherwise false with `reason` saying what
// is wrong with it (a phrase that completes "the path ... ").
bool IsAcceptableExternalFilePath(std::string_view path, LabeledString& reason);

// The path as it may appear in a message: control characters shown as '?',
// and cut after 200 bytes.
LabeledString PrintableExternalFilePath(std::string_view path);

// The path with '\' turned into '/', "." and empty segments dropped and each
// ".." taking the segment before it away (the caller has accepted the path,
// so nothing climbs above the top). Two spellings of one file compare equal
// after this.
LabeledString NormalizeExternalFilePath(std::string_view path);

}  // namespace orrery
