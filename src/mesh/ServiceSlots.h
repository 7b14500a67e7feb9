// Two process-wide slots through which a subsystem plugs a service into code
// that does not know it: the frame hook, an object the frame tick runs once
// per frame (the navigation subsystem's manager), and the terrain height
// query, through which navigation asks for terrain surface heights without
// depending on the terrain code. A slot owns nothing: whoever stores an
// object creates and destroys it. The slots are written only by class
// start-up and clean-up hooks on the main thread and read in between.
#pragma once

#include "core/math/Vector3.h"
#include "core/CoreTypes.h"

namespace orrery {

class ObjectBase;

class FrameUpdateHook {
 public:
  virtual void OnFrame() = 0;

 protected:
  ~FrameUpdateHook() = default;
};

// What the caller knows of one placed terrain: its origin and its data.
struct TerrainPlacement {
  Vector3 origin;
  InstanceId terrainData = 0;
};

class TerrainHeightQuery {
 public:
  // False (height unwritten) when the object is no terrain data asset or
  // the point lies outside its horizontal extent; otherwise the surface
  // height below the point.
  virtual bool SampleHeight(ObjectBase* terrain, const TerrainPlacement& placement, const Vector3& point,
                            float& height) = 0;

 protected:
  ~TerrainHeightQuery() = default;
};

FrameUpdateHook* GetFrameUpdateHook();
// Stores the hook (null empties the slot); the previous one is not destroyed.
void SetFrameUpdateHook(FrameUpdateHook* hook);
TerrainHeightQuery* GetTerrainHeightQuery();
// Stores the query (null empties the slot) and returns it; the previous one
// is not destroyed.
TerrainHeightQuery* SetTerrainHeightQuery(TerrainHeightQuery* query);

// The frame tick's step: runs the stored hook's OnFrame when there is one.
void RunFrameUpdateHook();

}  // namespace orrery
