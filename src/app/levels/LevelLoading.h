// The main-thread half of a level switch, and the lookup that turns a level
// name or build-list index into the file to load.
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"

namespace orrery {

class LoadedObjectQueue;

// Objects kept across level loads (with everything they reference) get the
// kept mark for the switch; video textures hear of it; the previous level is
// unloaded; the marks go again; the loaded objects are integrated as a level;
// every active entity hears that the level was loaded; random generators and
// the level time start again.
void IntegrateLevelLoad(int32_t levelIndex, const LabeledString& filePath, LoadedObjectQueue& loadedObjects);

// A level stream the object store holds (index -1 only) or a build-list
// level (by index, or by name when the index is -1). False, with an error
// naming the level, when the build list's file is missing.
bool ResolveLevel(const LabeledString& name, int32_t index, LabeledString& filePath, LabeledString& levelName,
                  int32_t& levelIndex);

}  // namespace orrery
