#include "terrain/TerrainClassEntries.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "terrain/HeightfieldCollider.h"
#include "terrain/TerrainDataAsset.h"
#include "terrain/WindReceiverComponent.h"
#include "terrain/WindSourceBehaviour.h"

namespace orrery {

bool GetTerrainClassEntry(int32_t classId, ClassInitEntry& entry) {
  // The data asset's start-up hook installs the height query object, the
  // wind source's the particles' wind source hook; their clean-up hooks
  // take them out.
  return TerrainDataAsset::GetClassEntry(classId, entry) || WindSourceBehaviour::GetClassEntry(classId, entry) ||
         WindReceiverComponent::GetClassEntry(classId, entry) || HeightfieldCollider::GetClassEntry(classId, entry);
}

void InstallTerrainClassEntries() { AddClassEntrySource(&GetTerrainClassEntry); }

}  // namespace orrery
