#include "app/PlayerClassEntries.h"

#include "app/ApplicationClassEntries.h"

namespace orrery {

void InstallPlayerClassEntrySources() {
  // One line per subsystem that owns stored classes above the core.
  InstallApplicationClassEntries();
}

}  // namespace orrery
