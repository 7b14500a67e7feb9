// The class list entries of the procedural-material classes (184 to 186),
// which give the core's placeholders their real classes.
#pragma once

#include <cstdint>

namespace orrery {

struct ClassInitEntry;

bool GetProceduralClassEntry(int32_t classId, ClassInitEntry& entry);
// Adds GetProceduralClassEntry to the class list's sources.
void InstallProceduralClassEntries();

}  // namespace orrery
