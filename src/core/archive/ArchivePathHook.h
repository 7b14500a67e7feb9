// Files that the archive layer opens by path (object-store files, companion
// data files) are named relative to the data folder. Turning a path into an
// absolute one belongs to the platform layer, which installs this hook at
// start-up; until then paths are used as given.
#pragma once

#include "core/text/LabeledString.h"

namespace orrery {

using ArchivePathResolver = LabeledString (*)(const LabeledString& path);

// Null restores the default (the path unchanged).
void SetArchivePathResolver(ArchivePathResolver resolver);
LabeledString ResolveArchivePath(const LabeledString& path);

}  // namespace orrery
