// What scripts ask about levels: the current level's name, the number of
// levels in the build list, and whether the object store holds a level
// stream of a name. The current level's index lives with the level-load
// state (LevelLoadState.h).
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"

namespace orrery {

// The build list's name of the current level (empty without a build list).
LabeledString GetCurrentLevelName();
// The number of level names in the build list (0 without one).
int32_t GetLevelCount();
// Whether the object store holds the level stream of that name.
bool IsLevelInObjectStore(const char* name);

}  // namespace orrery
