#include "terrain/TerrainLayerSet.h"

namespace orrery {

TerrainLayerSet::~TerrainLayerSet() = default;

void TerrainLayerSet::AfterLoad(int32_t mode) {
  (void)mode;
  baseMapDirty = 1;
}

}  // namespace orrery
