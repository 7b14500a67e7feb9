#include "terrain/TerrainClassEntries.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "terrain/TerrainDataAsset.h"

namespace orrery {

bool GetTerrainClassEntry(int32_t classId, ClassInitEntry& entry) {
  // The data asset's start-up hook installs the height query object; its
  // clean-up hook takes it out.
  return TerrainDataAsset::GetClassEntry(classId, entry);
}

void InstallTerrainClassEntries() { AddClassEntrySource(&GetTerrainClassEntry); }

}  // namespace orrery
