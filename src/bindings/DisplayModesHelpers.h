// Native halves of the display-mode entries.
#pragma once

#include <vector>

#include "texture/DisplayManager.h"

namespace orrery {

Resolution CurrentDisplayModeForScript();
std::vector<Resolution> DisplayModesForScript();
// Stores the setting and applies the cursor's wanted visibility again.
void SetCursorHidingAllowedForScript(bool allowed);

}  // namespace orrery
