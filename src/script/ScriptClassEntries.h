// The stored classes of the script bridge take the place of their
// placeholders in the class list through this entry source; the program's
// start-up, the content tool and tests install it before the classes are
// registered.
#pragma once

#include <cstdint>

namespace orrery {

struct ClassInitEntry;

// The entry of one of the bridge's classes; false for any other id.
bool GetScriptClassEntry(int32_t classId, ClassInitEntry& entry);
void InstallScriptClassEntries();

}  // namespace orrery
