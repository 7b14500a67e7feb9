// The links of one terrain to the terrains beside it, for lookups that
// cross a seam (heights and normals with neighbours). The level-of-detail
// tree of a placed terrain holds one and links it to its neighbours' trees;
// each names the terrain data asset its own lookups read. Nothing here owns
// anything.
#pragma once

#include "core/CoreTypes.h"

namespace orrery {

struct TerrainNeighbourLinks {
  const TerrainNeighbourLinks* left = nullptr;    // towards x < 0
  const TerrainNeighbourLinks* right = nullptr;   // towards x >= width
  const TerrainNeighbourLinks* bottom = nullptr;  // towards y < 0
  const TerrainNeighbourLinks* top = nullptr;     // towards y >= height
  InstanceId terrainData = 0;
};

}  // namespace orrery
