// The terrain's answer to the height query slot (mesh/ServiceSlots.h):
// navigation and the terrain's own world-position query ask it for the
// surface height of a placed terrain below a point. Class 156's start-up
// hook stores one; its clean-up hook frees it and empties the slot.
#pragma once

#include "mesh/ServiceSlots.h"

namespace orrery {

class TerrainHeightQueryService final : public TerrainHeightQuery {
 public:
  // True with the interpolated height plus origin.y when the point lies
  // over the terrain (its border included); false, height unwritten, for a
  // null object, an object that is no terrain data asset, an empty grid or
  // a point outside (a NaN coordinate counts as outside).
  bool SampleHeight(ObjectBase* terrain, const TerrainPlacement& placement, const Vector3& point,
                    float& height) override;
};

}  // namespace orrery
