// SEAM (not the script runtime bridge): the script manager's accessor, as
// the core's callers use it. The script manager (class 116) stores itself in
// manager slot 5 from its constructor; until the bridge exists the slot
// holds whatever the manager table was given (a placeholder object or
// nothing). The bridge's own implementation replaces this file.
#pragma once

namespace orrery {

class ManagerBase;

// Manager slot 5, or null.
ManagerBase* GetScriptManager();

}  // namespace orrery
