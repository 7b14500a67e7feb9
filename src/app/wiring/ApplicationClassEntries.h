// The stored classes of the application shell that take the place of their
// placeholders in the class list: the application settings (129), the input
// axes (13), the build list (141) and the quality levels (47). The class
// list lives in the core and cannot name them, so the program's start-up
// (and any tool or test that wants these classes) installs their entries
// before RegisterAllClasses.
#pragma once

#include <cstdint>

namespace orrery {

struct ClassInitEntry;

// The entry of one of the shell's classes; false for any other id.
bool GetApplicationClassEntry(int32_t classId, ClassInitEntry& entry);

// Adds GetApplicationClassEntry to the class list's sources (once).
void InstallApplicationClassEntries();

}  // namespace orrery
