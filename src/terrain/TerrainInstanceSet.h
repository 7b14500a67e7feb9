// The placed instances (trees) of a terrain data asset and their
// prototypes. Stored inside the detail grid's part of the asset. The
// per-prototype run-time records and the set's edits come with the
// instance renderer.
#pragma once

#include <vector>

#include "terrain/TerrainRecords.h"

namespace orrery {

class TerrainDataAsset;

// What the instance renderer keeps for one prototype (its mesh, materials
// and bounds); built from `prototypes` after loading.
struct TerrainPrototypeRuntime {
  ObjectRef prototype;
  float bendFactor = 1.0f;
};

class TerrainInstanceSet {
 public:
  explicit TerrainInstanceSet(TerrainDataAsset* owner) : owner_(owner) {}
  TerrainInstanceSet(const TerrainInstanceSet&) = delete;
  TerrainInstanceSet& operator=(const TerrainInstanceSet&) = delete;

  // Not built yet: the run-time records come with the instance renderer;
  // this leaves `prototypeRuntime` empty.
  void RebuildPrototypeRuntime() { prototypeRuntime.clear(); }

  std::vector<TerrainInstancePrototype> prototypes;
  std::vector<TerrainInstanceRecord> instances;
  std::vector<TerrainPrototypeRuntime> prototypeRuntime;

  TerrainDataAsset* GetOwner() const { return owner_; }

 private:
  TerrainDataAsset* owner_;
};

}  // namespace orrery
