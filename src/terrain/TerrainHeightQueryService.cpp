/*
 * Passes each query straight to TerrainHeightAtWorldPosition, taking only the origin from the
 * placement, and keeps no state.
 */
#include "terrain/TerrainHeightQueryService.h"

#include "terrain/TerrainInstanceSet.h"

namespace orrery {

bool TerrainHeightQueryService::SampleHeight(ObjectBase* terrain, const TerrainPlacement& placement,
                                             const Vector3& point, float& height) {
  return TerrainHeightAtWorldPosition(terrain, placement.origin, point, height);
}

}  // namespace orrery
