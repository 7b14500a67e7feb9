#include "terrain/TerrainHeightQueryService.h"

#include "core/objects/ObjectLookups.h"
#include "terrain/TerrainDataAsset.h"

namespace orrery {

bool TerrainHeightQueryService::SampleHeight(ObjectBase* terrain, const TerrainPlacement& placement,
                                             const Vector3& point, float& height) {
  if (!IsKindOf(terrain, TerrainDataAsset::kClassId)) return false;
  const Heightfield& field = static_cast<TerrainDataAsset*>(terrain)->GetHeightfield();
  if (field.GetSamples().empty()) return false;
  const Vector3 extent = field.GetSize();
  const float u = (point.x - placement.origin.x) * (1.0f / extent.x);
  const float v = (point.z - placement.origin.z) * (1.0f / extent.z);
  if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f)) return false;
  height = field.GetInterpolatedHeight(u, v) + placement.origin.y;
  return true;
}

}  // namespace orrery
