// The level-of-detail tree of one placed terrain: a node for every patch of
// every level of its heightfield, the choice each frame of which patches are
// drawn (a quadtree walk with a screen-space error test), neighbouring drawn
// patches kept at most one level apart (across the borders of linked
// neighbouring terrains too), a mesh of its own for every drawn patch with
// the stitched index variant its neighbours require, and one-frame render
// nodes for every drawn patch: one per splat pass near the camera, one with
// the base map far away.
//
// Scripts own the tree and call, each frame, UpdateLod, optionally
// EnforceNeighbourLevels, then Render.
//
// The tree is its terrain's neighbour record (TerrainNeighbourLinks): the
// heightfield's lookups with neighbours follow the same links. Links are
// not owned; a tree that goes away clears every link other trees hold to
// it. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/CoreTypes.h"
#include "core/math/Bounds.h"
#include "core/math/Vector3.h"
#include "terrain/TerrainMaterialSet.h"
#include "terrain/TerrainNames.h"
#include "terrain/TerrainNeighbourLinks.h"

namespace orrery {

class CameraComponent;
class Heightfield;
class MaterialAsset;
class MeshAsset;
class TerrainDataAsset;

// Node states.
inline constexpr int32_t kLodInactive = 0;
inline constexpr int32_t kLodSplit = 1;
inline constexpr int32_t kLodDrawn = 2;
// Object flags of the patch meshes (made at run time, not saved).
inline constexpr uint32_t kTerrainPatchMeshObjectFlags = 4;

struct TerrainLodNode {
  // The patch's own mesh, owned: set exactly while drawnState is drawn.
  MeshAsset* mesh = nullptr;
  // The mesh's id: a mesh destroyed by someone else is noticed without
  // reading it.
  InstanceId meshId = 0;
  // Edge flags of the index variant in the mesh; -1 before the first.
  int32_t neighbourFlags = -1;
  float error = 1.0f;
  int32_t state = kLodInactive;
  int32_t drawnState = kLodInactive;
  int32_t x = 0;
  int32_t y = 0;
  int32_t level = 0;
  // World space: the heightfield's patch bounds moved by the tree's position.
  CenterExtentBox bounds;
  uint8_t near = 0;
};

// What the selection reads of a camera.
struct TerrainLodView {
  Vector3 position;
  // The camera's pixel viewport height and vertical field of view (degrees).
  float viewportHeight = 0.0f;
  float fieldOfView = 60.0f;
};

class TerrainLodTree : private TerrainNeighbourLinks {
 public:
  // Copies the grid's shape, makes the material set and the nodes.
  TerrainLodTree(InstanceId terrainData, const Vector3& position, int32_t lightmapIndex);
  // Destroys every mesh and material and clears the links other trees
  // hold to this one.
  ~TerrainLodTree();
  TerrainLodTree(const TerrainLodTree&) = delete;
  TerrainLodTree& operator=(const TerrainLodTree&) = delete;

  // Every drawn node's mesh destroyed, every state inactive, the materials
  // released.
  void Flush();
  // After the terrain changed shape: Flush, copy the grid's shape again,
  // make the material set and the nodes anew.
  void Refresh();
  // Left (x < 0), top (y past the last), right, bottom; null for none.
  void SetNeighbours(TerrainLodTree* left, TerrainLodTree* top, TerrainLodTree* right, TerrainLodTree* bottom);
  // Clears this tree's links and every link other trees hold to it (as the
  // destructor does), for a tree whose destruction has to wait.
  void Unlink();
  void SetTerrainData(InstanceId terrainData) { terrainData = terrainData_ = terrainData; }
  // The heightfield's patch errors copied into the nodes.
  void RefreshErrors();
  // Every node's bounds from the heightfield plus the position.
  void RefreshBounds();

  void UpdateLod(const CameraComponent& camera, int32_t finestLevel, float pixelError, float baseMapDistance);
  void UpdateLod(const TerrainLodView& view, int32_t finestLevel, float pixelError, float baseMapDistance);
  void EnforceNeighbourLevels();
  // Submits the drawn patches for `camera` (every camera for null).
  void Render(CameraComponent* camera, int32_t layer, bool castShadows, MaterialAsset* templateMaterial);

  // The patch mesh of a node written from the heightfield: 289 vertices at
  // the samples of the node's level, normals across the links, uv0 over the
  // whole terrain, the patch bounds as local bounds.
  void FillPatchMesh(const Heightfield& heightfield, MeshAsset& mesh, int32_t x, int32_t y, int32_t level) const;
  // The edge flags the node needs now (bit set: full-resolution edge).
  int32_t ComputeNeighbourFlags(const TerrainLodNode& node) const;

  // --- Inspection ---
  const std::vector<TerrainLodNode>& GetNodes() const { return nodes_; }
  // Nodes whose patch the last selection draws.
  int32_t CountSelectedPatches() const;
  // The node of patch (x, y, level), continuing into the neighbouring trees
  // one step past the grid; null when there is none.
  const TerrainLodNode* FindNode(int32_t x, int32_t y, int32_t level) const;
  int32_t GetLevels() const { return levels_; }
  int32_t GetFinestLevel() const { return finestLevel_; }
  float GetErrorScale() const { return errorScale_; }
  const Vector3& GetPosition() const { return position_; }
  const TerrainNeighbourLinks& GetLinks() const { return *this; }
  TerrainMaterialSet& GetMaterials() { return materials_; }
  TerrainLodTree* GetNeighbour(int32_t side) const;
  int32_t lightmapIndex = -1;
  // Meshes made and destroyed so far.
  int64_t meshesCreated = 0;
  int64_t meshesDestroyed = 0;
  // Patch meshes whose vertices were refilled by Render (pending errors).
  int64_t meshesRefilled = 0;

 private:
  struct NodeRef {
    TerrainLodTree* tree;
    int32_t index;
  };
  TerrainDataAsset* ResolveTerrain() const;
  // The heightfield when it resolves and the nodes still match its grid
  // (refreshing the tree when the grid changed); null otherwise.
  Heightfield* UsableHeightfield();
  void BuildNodes();
  int32_t IndexOf(int32_t x, int32_t y, int32_t level) const;
  int32_t SidePatches(int32_t level) const;
  NodeRef Find(int32_t x, int32_t y, int32_t level);
  NodeRef Parent(const NodeRef& ref);
  void Select(int32_t index);
  void SetSubtreeInactive(int32_t index);
  bool IsNear(const TerrainLodNode& node) const;
  float DistanceSq(const TerrainLodNode& node) const;
  // Drawn from inactive: splits the drawn ancestor down to the node; the
  // nodes that became drawn are appended to `work`.
  void MakeDrawn(NodeRef node, std::vector<NodeRef>& work);
  void Visit(int32_t index, const Heightfield& heightfield);
  void Release(int32_t index);
  void DestroyMesh(TerrainLodNode& node);
  bool CreatePatchMesh(TerrainLodNode& node, const Heightfield& heightfield, int32_t flags);
  void DrawPatch(const TerrainLodNode& node);

  Vector3 scale_;
  std::vector<TerrainLodNode> nodes_;
  int32_t levels_ = 0;
  TerrainMaterialSet materials_;
  Vector3 position_;
  uint8_t castShadows_ = 1;
  Vector3 cameraPosition_;
  int32_t finestLevel_ = 0;
  float errorScale_ = 0.0f;
  bool finestEverywhere_ = false;
  float baseMapDistanceSq_ = 0.0f;
  int32_t layer_ = 0;
  CameraComponent* camera_ = nullptr;
  MaterialAsset* baseMapMaterial_ = nullptr;
  int32_t splatPassCount_ = 0;
  MaterialAsset* const* splatPassMaterials_ = nullptr;
  InstanceId terrainData_ = 0;
  // The nodes Select made drawn (some may have been split since), where
  // EnforceNeighbourLevels starts.
  std::vector<int32_t> selected_;
  // The first node of each level.
  int32_t levelOffsets_[kMaxHeightfieldLevels + 2] = {};
  // The grid the nodes were built for.
  int32_t builtWidth_ = 0;
  int32_t builtPatchCount_ = 0;
};

}  // namespace orrery
