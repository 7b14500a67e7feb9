// The placed instances (trees) of a terrain data asset and their
// prototypes, stored inside the detail grid's part of the asset, with the
// set's edits and the per-prototype run-time records the instance tree,
// the instance renderer and the billboard atlas read: the prototype's mesh,
// two clones of each of its materials (one to draw the mesh, one whose
// shader is the atlas-rendering dependency), the materials' colours and
// factors, and the mesh's size.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Color.h"
#include "core/math/Vector3.h"
#include "terrain/TerrainRecords.h"

namespace orrery {

class MaterialAsset;
class ObjectBase;
class TerrainDataAsset;

// What the instance renderer keeps for one prototype. The clones are held
// by id (a clone destroyed by someone else then resolves to nothing instead
// of dangling); the set destroys them when the records are refreshed or the
// set goes, never when the vector of records is reallocated.
struct TerrainInstancePrototypeRuntime {
  InstanceId prototypeEntity = 0;
  InstanceId mesh = 0;
  // Per material: kTreeMaterialFactorNumerator / the material's float
  // property, or 1 without it.
  std::vector<float> materialFactors;
  // Per material: the clone that draws the mesh, and the clone whose shader
  // is the atlas-rendering dependency (0 where making it failed).
  std::vector<InstanceId> meshMaterials;
  std::vector<ColorRGBA> materialColors;
  std::vector<InstanceId> atlasMaterials;
  float height = 1.0f;
  float top = 1.0f;
  float billboardRadius = 1.0f;
  float radiusToHeight = 1.0f;
  Vector3 boundsCenter = Vector3(0.0f, 0.0f, 0.0f);
  Vector3 boundsExtent = Vector3(0.0f, 0.0f, 0.0f);
  float swayFactor = 0.0f;

  MaterialAsset* GetMeshMaterial(size_t i) const;
  MaterialAsset* GetAtlasMaterial(size_t i) const;
};

class TerrainInstanceSet {
 public:
  explicit TerrainInstanceSet(TerrainDataAsset* owner) : owner_(owner) {}
  // Destroys the clones of the run-time records.
  ~TerrainInstanceSet();
  TerrainInstanceSet(const TerrainInstanceSet&) = delete;
  TerrainInstanceSet& operator=(const TerrainInstanceSet&) = delete;

  // Destroys every run-time record (and its clones), makes one default
  // record per prototype, fills each from its prototype, then tells the
  // users (8).
  void RefreshPrototypeRuntime();
  // Replaces the prototypes, validates the instances, refreshes the
  // run-time records.
  void SetPrototypes(const std::vector<TerrainInstancePrototype>& values);
  // Clamps every position component into [0, 1] (a NaN component becomes
  // 0), maps non-finite scales to 1 and clamps every prototype index into
  // [0, prototype count - 1] (a negative index becomes 0 first; with no
  // prototypes every index becomes -1). Returns the number of instances it
  // changed.
  int32_t ValidateInstances();
  // ValidateInstances, then tells the users (2).
  void ValidateAndNotify();
  // Appends the instance on the ground under its x and z (the y given is
  // not used), validates, tells the users (2).
  void AddInstance(const TerrainInstanceRecord& instance);
  // The same height assignment for every instance, then validation and one
  // notification (2).
  void SnapInstancesToHeightfield();
  // Removes the instances of prototype `prototypeIndex` (every prototype
  // for -1) whose normalised x and z lie within `radius` of the centre (the
  // border included). Validates and tells the users (2) only when one went;
  // returns the number removed.
  int32_t RemoveInstancesInCircle(float centerX, float centerZ, float radius, int32_t prototypeIndex);
  // The load repair of a stored set: non-finite position components become
  // 0 and non-finite scales 1, reported once with the file, the asset and
  // the count.
  void RepairLoaded(const char* file, const char* asset, InstanceId context);

  std::vector<TerrainInstancePrototype> prototypes;
  std::vector<TerrainInstanceRecord> instances;
  std::vector<TerrainInstancePrototypeRuntime> prototypeRuntime;

  TerrainDataAsset* GetOwner() const { return owner_; }

 private:
  void ReleasePrototypeRuntime();
  void InitPrototypeRuntime(TerrainInstancePrototypeRuntime& record, const TerrainInstancePrototype& prototype);
  bool SetupPrototypeMaterial(TerrainInstancePrototypeRuntime& record, size_t i, MaterialAsset& material);
  // The height fraction of the ground under normalised (x, z).
  float GroundFraction(float x, float z) const;
  void Notify(int32_t flags);

  TerrainDataAsset* owner_;
};

// True with the ground's world height under `position` when the object is a
// terrain data asset with a grid and the position lies over it (its border
// included, a NaN coordinate outside). The height query slot other
// subsystems read answers with this same function.
bool TerrainHeightAtWorldPosition(ObjectBase* object, const Vector3& terrainOrigin, const Vector3& position,
                                  float& height);

}  // namespace orrery
