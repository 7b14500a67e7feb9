#include "app/PlayerClassEntries.h"

#include "app/ApplicationClassEntries.h"
#include "app/PreloadListAsset.h"
#include "mesh/MeshServices.h"

namespace orrery {

void InstallPlayerClassEntrySources() {
  // One line per subsystem that owns stored classes above the core.
  InstallApplicationClassEntries();
  InstallLoaderClassEntries();
  InstallMeshClassEntries();
}

}  // namespace orrery
