// Draws the detail layer of one terrain (grass and small meshes of its
// detail grid) around a camera. For every detail patch within the detail
// distance it keeps one generated mesh per mesh mode (0 camera-facing
// quads, 1 meshes lit by their own turned normals, 2 meshes lit by the
// terrain's normal), tests each against the distance and the camera's view
// and submits the survivors as one-frame render nodes with the mode's
// built-in material, handing the shaders the wave phase, the camera's
// position relative to the terrain and its billboard basis. A patch that
// leaves the range loses its meshes at once; meshes of patches whose
// densities changed go on request.
//
// Created, driven and destroyed by the terrain's script side. Main thread
// only; the cache nodes of every detail renderer come from one pool.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>
#include <map>

#include "core/CoreTypes.h"
#include "core/math/Bounds.h"
#include "core/math/Vector3.h"
#include "core/memory/PooledNodeAllocator.h"
#include "shader/properties/PropertyValueBlock.h"

namespace orrery {

class CameraComponent;
class MaterialAsset;
class MeshAsset;
class TerrainDataAsset;

struct DetailPatchRender {
  // The generated mesh (owned; null when the patch has nothing of the
  // mode) and its local bounds, which culling reads.
  MeshAsset* mesh = nullptr;
  InstanceId meshId = 0;
  CenterExtentBox bounds;
  uint8_t visible = 0;
  uint8_t empty = 0;
  int32_t x = 0;
  int32_t z = 0;
  int32_t lastUsedFrame = 0;
  uint8_t generated = 0;
};

// What the last Render did (for tests and statistics).
struct DetailRenderCounts {
  int32_t generated = 0;
  int32_t released = 0;
  int32_t nodes = 0;
  int32_t nodesByMode[3] = {0, 0, 0};
};

inline constexpr int32_t kDetailModeCount = 3;

class TerrainDetailRenderer {
 public:
  using CacheAllocator = PooledNodeAllocator<std::pair<const int32_t, DetailPatchRender>>;
  using PatchCache = std::map<int32_t, DetailPatchRender, std::less<int32_t>, CacheAllocator>;

  // The three materials made for the built-in shaders found by name (none
  // for a shader that is missing).
  TerrainDetailRenderer(InstanceId terrainData, const Vector3& position, int32_t lightmapIndex);
  ~TerrainDetailRenderer();
  TerrainDetailRenderer(const TerrainDetailRenderer&) = delete;
  TerrainDetailRenderer& operator=(const TerrainDetailRenderer&) = delete;

  // Destroys the materials, every cached mesh and the caches.
  void Destroy();
  void ReleaseAll();
  // Drops the entries of the patches the grid marks dirty (while a density
  // change is being told).
  void ReleaseDirty();
  void Render(CameraComponent& camera, float detailDistance, int32_t layer, float density);

  MaterialAsset* GetModeMaterial(int32_t mode) const;
  const PatchCache& GetCache(int32_t mode) const { return caches_[mode]; }
  // Meshes of every cache.
  int32_t GetLiveMeshCount() const;
  const DetailRenderCounts& GetCounts() const { return counts_; }
  const PropertyValueBlock& GetPropertyBlock(int32_t mode) const { return blocks_[mode]; }
  float GetWavePhase() const { return wavePhase_; }
  int32_t GetFrameCounter() const { return frameCounter_; }
  const Vector3& GetRightVector() const { return right_; }
  const Vector3& GetUpVector() const { return up_; }
  void SetPosition(const Vector3& position) { position_ = position; }

 private:
  TerrainDataAsset* Terrain() const;
  // The entry of patch (x, z) in cache `mode`, found from `cursor` (the
  // patches of one render are visited in ascending key order, so the walk
  // over each cache is linear), inserted when missing; the cursor moves
  // past it.
  DetailPatchRender& GetPatchRender(TerrainDataAsset& terrain, int32_t x, int32_t z, int32_t mode, float density,
                                    PatchCache::iterator& cursor);
  void DestroyEntry(DetailPatchRender& entry);
  template <class Drop>
  int32_t ReleaseWhere(Drop&& drop);

  InstanceId materials_[kDetailModeCount] = {0, 0, 0};
  InstanceId terrainData_ = 0;
  Vector3 terrainSize_ = Vector3(0.0f, 0.0f, 0.0f);
  int32_t lightmapIndex_ = -1;
  PatchCache caches_[kDetailModeCount];
  Vector3 position_ = Vector3(0.0f, 0.0f, 0.0f);
  int32_t frameCounter_ = 0;
  float wavePhase_ = 0.0f;
  PropertyValueBlock blocks_[kDetailModeCount];
  DetailRenderCounts counts_;
  // This render's visible entries of each mode, and the entries looked up
  // (all of a cache: nothing to remove).
  std::vector<DetailPatchRender*> visible_[kDetailModeCount];
  size_t lookedUp_[kDetailModeCount] = {0, 0, 0};
  Vector3 right_ = Vector3(1.0f, 0.0f, 0.0f);
  Vector3 up_ = Vector3(0.0f, 1.0f, 0.0f);
};

}  // namespace orrery
