#include "app/PlayerClassEntries.h"

#include "app/ApplicationClassEntries.h"
#include "app/PreloadListAsset.h"
#include "script/ScriptClassEntries.h"

namespace orrery {

void InstallPlayerClassEntrySources() {
  // One line per subsystem that owns stored classes above the core.
  InstallApplicationClassEntries();
  InstallLoaderClassEntries();
  InstallScriptClassEntries();
}

}  // namespace orrery
