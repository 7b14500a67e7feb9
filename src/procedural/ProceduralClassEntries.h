// The class list entries of the procedural-material classes (184 to 186),
// which give the core's placeholders their real classes.
#pragma once

#include <cstdint>

namespace orrery {

struct ClassInitEntry;

bool GetProceduralClassEntry(int32_t classId, ClassInitEntry& entry);
// Adds GetProceduralClassEntry to the class list's sources.
void InstallProceduralClassEntries();
// Gives class 184 the hooks that make and destroy the generation job manager
// (the player calls it before the classes are registered).
void EnableGenerationJobManager();

}  // namespace orrery
