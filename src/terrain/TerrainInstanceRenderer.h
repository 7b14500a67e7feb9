// Draws the placed instances (trees) of one terrain for a camera: near ones
// as their prototype's mesh bent by the wind, whole far leaves of the
// instance tree as one pre-built billboard mesh each, the instances of
// leaves that straddle the mesh range one by one, and the band between
// meshes and billboards cross-faded. Nothing is drawn directly: every draw
// is a one-frame render node submitted to the camera, so the trees are
// sorted, lit and shadowed like any renderer; trees outside the view are
// submitted as shadow casters for a light on their own call.
//
// Created, driven and destroyed by the terrain's script side. Main thread
// only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/math/Vector3.h"
#include "render/CullingGeometry.h"
#include "shader/properties/PropertyValueBlock.h"
#include "terrain/TerrainBillboardAtlas.h"
#include "terrain/TerrainInstanceDrawing.h"
#include "terrain/TerrainInstanceSet.h"
#include "terrain/TerrainInstanceTree.h"

namespace orrery {

class CameraComponent;
class LightComponent;
class MaterialAsset;
class MeshAsset;

// Buffers kept between fills.
struct BillboardScratch {
  std::vector<BillboardVertex> vertices;
  std::vector<uint16_t> indices;
};

struct InstanceRenderRequest {
  CameraComponent* camera = nullptr;
  const LightComponent* const* lights = nullptr;
  int32_t lightCount = 0;
  float meshDistance = 0.0f;
  float billboardDistance = 0.0f;
  float crossFadeLength = 0.0f;
  int32_t maxMeshInstances = 0;
  int32_t layer = 0;
};

// What the last render submitted (for tests and statistics).
struct InstanceRenderCounts {
  int32_t meshNodes = 0;
  int32_t meshInstances = 0;
  int32_t leafBillboardNodes = 0;
  int32_t farBillboardNodes = 0;
  int32_t farBillboards = 0;
  int32_t leafMeshesBuilt = 0;
  int32_t leafMeshesFreed = 0;
  int32_t leafSorts = 0;
  int32_t shadowCasters = 0;
};

class TerrainInstanceRenderer {
 public:
  // Construction: draws nothing when no prototype record has materials;
  // otherwise makes the atlas, the billboard material and the tree.
  TerrainInstanceRenderer(TerrainInstanceSet* instanceSet, const Vector3& terrainOrigin, int32_t lightmapIndex);
  ~TerrainInstanceRenderer();
  TerrainInstanceRenderer(const TerrainInstanceRenderer&) = delete;
  TerrainInstanceRenderer& operator=(const TerrainInstanceRenderer&) = delete;

  // Leaves no leaf or far billboard mesh, material, atlas or tree behind.
  void Destroy();
  // A new tree from the whole set (none without instances); the billboard
  // leaves of the last render are forgotten.
  void RebuildTree(int32_t leafSize);
  // Inserts with the renderer's leaf size; a full leaf (or no tree) makes a
  // new tree from the whole set.
  void AddInstanceToTree(const TerrainInstanceRecord& instance);
  void RenderInstances(const InstanceRenderRequest& request);
  void RenderShadowCasters(const LightComponent& light, CameraComponent& camera, float shadowDistance,
                           int32_t maxCount, int32_t layer);

  const TerrainInstanceTreeNode* GetTree() const { return tree_; }
  const TerrainBillboardAtlas* GetAtlas() const { return atlas_.get(); }
  // The next render renders the atlas again (nothing without an atlas).
  void ResetAtlasCameraRecord() {
    if (atlas_ != nullptr) atlas_->ResetCameraRecord();
  }
  // -1 for none; any other value gives the mesh draws the real-time index.
  int32_t GetLightmapIndex() const { return lightmapIndex_; }
  void SetLightmapIndex(int32_t index) { lightmapIndex_ = index; }
  MaterialAsset* GetBillboardMaterial() const;
  const std::vector<TerrainInstanceTreeNode*>& GetBillboardNodes() const { return billboardNodes_; }
  const std::vector<TerrainInstanceRecord>& GetNearInstances() const { return nearInstances_; }
  const InstanceRenderCounts& GetCounts() const { return counts_; }
  // The far list's meshes (at most kFarBillboardsPerMesh quads each).
  const std::vector<InstanceId>& GetFarBillboardMeshes() const { return farMeshes_; }
  bool DrawsAnything() const { return drawing_; }

 private:
  void CreateAtlas();
  void SetAtlasTexture();
  InstanceTreePlacement Placement() const;
  // Rebuilds the leaf's billboard quads (no indices).
  bool BuildLeafMesh(TerrainInstanceTreeNode& leaf);
  void CollectForCamera(const Vector3& eye, const Plane* planes, std::vector<TerrainInstanceRecord>& far);
  void DrawNearInstance(const TerrainInstanceRecord& instance, CameraComponent& camera, int32_t layer,
                        const Vector3& forward, float tilt, bool shadowPass);
  void SubmitBillboardMesh(InstanceId mesh, CameraComponent& camera, int32_t layer);
  void FreeUnusedFarMeshes(size_t used);

  PropertyValueBlock propertyBlock_;
  PropertyValueBlock billboardBlock_;
  TerrainInstanceSet* instanceSet_ = nullptr;
  InstanceId billboardMaterial_ = 0;
  Vector3 terrainSize_ = Vector3(1.0f, 1.0f, 1.0f);
  Vector3 terrainOrigin_ = Vector3(0.0f, 0.0f, 0.0f);
  TerrainInstanceTreeNode* tree_ = nullptr;
  float billboardDistanceSq_ = 0.0f;
  float meshDistanceSq_ = 0.0f;
  float meshDistance_ = 0.0f;
  float crossFadeLength_ = 0.0f;
  float meshFadeEndSq_ = 0.0f;
  int32_t lightmapIndex_ = -1;
  std::vector<InstanceId> farMeshes_;
  std::vector<TerrainInstanceRecord> nearInstances_;
  std::vector<TerrainInstanceTreeNode*> billboardNodes_;
  std::unique_ptr<TerrainBillboardAtlas> atlas_;
  bool drawing_ = false;
  bool shaderMissingLogged_ = false;
  InstanceRenderCounts counts_;
  BillboardScratch scratch_;
};

// The most quads one far billboard mesh holds: its 16-bit indices reach
// 4 x 16,384 vertices.
inline constexpr size_t kFarBillboardsPerMesh = 16384;

// Writes the 32-byte billboard vertices into the mesh (channel mask 29),
// straight when the mesh keeps them interleaved in the same layout.
void WriteBillboardVertices(MeshAsset& mesh, const BillboardVertex* vertices, size_t count);
// The billboards of the instances (four corners each, instances whose
// prototype has no record or cell left out) written into the mesh, with
// its bounds; with indices (two triangles a quad, in order) for the far
// list, without for a leaf (sorted later).
void FillBillboardMesh(MeshAsset& mesh, const TerrainInstanceRecord* instances, size_t count,
                       const InstanceTreePlacement& placement, const std::vector<Rect>& cells, bool withIndices,
                       BillboardScratch& scratch);

}  // namespace orrery
