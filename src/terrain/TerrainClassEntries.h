// The class-list entries of the terrain classes, given to the core's class
// list through its entry source (the program's start-up installs it).
#pragma once

#include <cstdint>

namespace orrery {

struct ClassInitEntry;

bool GetTerrainClassEntry(int32_t classId, ClassInitEntry& entry);
void InstallTerrainClassEntries();

}  // namespace orrery
