// The class-list entries of the sound component classes, given to the
// core's class list through its entry source (the program's start-up
// installs it).
#pragma once

#include <cstdint>

namespace orrery {

struct ClassInitEntry;

bool GetSoundClassEntry(int32_t classId, ClassInitEntry& entry);
void InstallSoundClassEntries();

}  // namespace orrery
