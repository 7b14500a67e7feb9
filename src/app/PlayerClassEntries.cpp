#include "app/PlayerClassEntries.h"

#include "app/ApplicationClassEntries.h"
#include "app/PreloadListAsset.h"
#include "shader/assets/MaterialAsset.h"
#include "texture/TextureClassEntries.h"

namespace orrery {

void InstallPlayerClassEntrySources() {
  // One line per subsystem that owns stored classes above the core.
  InstallApplicationClassEntries();
  InstallLoaderClassEntries();
  InstallShaderAssetClassEntries();
  InstallTextureClassEntries();
}

}  // namespace orrery
