// The class-list entry of the font asset (class 128): its registration, the
// start-up hook that creates the font library and scans the system fonts,
// and the clean-up hook that releases them.
#pragma once

#include <cstdint>

namespace orrery {

struct ClassInitEntry;

bool GetFontClassEntry(int32_t classId, ClassInitEntry& entry);
void InstallFontClassEntries();

}  // namespace orrery
