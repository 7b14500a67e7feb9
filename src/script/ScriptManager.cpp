#include "script/ScriptManager.h"

#include "core/objects/ManagerTable.h"

namespace orrery {

ManagerBase* GetScriptManager() { return GetManagerByIndex(kManagerSlotScripts); }

}  // namespace orrery
