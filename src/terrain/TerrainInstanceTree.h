// The spatial tree over a terrain's placed instances: a binary partition
// along x or z whose leaves hold copies of up to kInstanceLeafSize
// instances. The instance renderer walks it every frame to pick, leaf by
// leaf, meshes, one billboard mesh for the whole leaf, or single
// billboards; single additions are inserted, anything else rebuilds it.
//
// Instances whose prototype index names no run-time record, or whose world
// box is not finite, are left out: no record is read for them. Build,
// insert and destroy walk with explicit stacks.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Bounds.h"
#include "core/math/Vector3.h"
#include "terrain/TerrainInstanceSet.h"

namespace orrery {

// n . p + d = 0.
struct InstanceSplitPlane {
  Vector3 normal = Vector3(0.0f, 0.0f, 0.0f);
  float distance = 0.0f;
};

struct TerrainInstanceTreeNode {
  std::vector<TerrainInstanceRecord> instances;
  CenterExtentBox bounds;
  // The leaf's billboard quads (made by the renderer), 0 when not built.
  InstanceId billboardMesh = 0;
  int32_t lastSortRegion = -1;
  int32_t sortRegion = 0;
  // 0 no billboard mesh, 1 used this frame, -1 not used so far this frame.
  int32_t billboardState = 0;
  InstanceSplitPlane splitPlane;
  std::vector<int32_t> prototypeIndices;
  // The positive and the negative side; both or neither.
  TerrainInstanceTreeNode* left = nullptr;
  TerrainInstanceTreeNode* right = nullptr;

  bool IsLeaf() const { return left == nullptr; }
};

// Where the instances stand: the terrain's origin and size, and the
// prototype records whose mesh bounds give each instance its box.
struct InstanceTreePlacement {
  const std::vector<TerrainInstancePrototypeRuntime>* prototypes = nullptr;
  Vector3 origin = Vector3(0.0f, 0.0f, 0.0f);
  Vector3 size = Vector3(1.0f, 1.0f, 1.0f);
};

Vector3 InstanceWorldPosition(const TerrainInstanceRecord& instance, const InstanceTreePlacement& placement);
// False (box unwritten) for an instance the tree leaves out.
bool InstanceWorldBox(const TerrainInstanceRecord& instance, const InstanceTreePlacement& placement,
                      MinMaxBox& box);

// A new root holding the instances the tree can place, split down to
// `leafSize`.
TerrainInstanceTreeNode* BuildInstanceTree(const std::vector<TerrainInstanceRecord>& instances,
                                           const InstanceTreePlacement& placement, int32_t leafSize);
// Splits the node (and its children, and theirs) until no leaf holds more
// than `leafSize` instances or a leaf's positions cannot be told apart.
void SplitInstanceNode(TerrainInstanceTreeNode& node, const InstanceTreePlacement& placement, int32_t leafSize);
// Adds one instance to the leaf it falls in; false asks the caller to
// rebuild (the leaf already holds twice the leaf size). An instance the
// tree leaves out changes nothing and succeeds.
bool InsertInstance(TerrainInstanceTreeNode& root, const TerrainInstanceRecord& instance,
                    const InstanceTreePlacement& placement, int32_t leafSize);
// Destroys every node below and including `node`, and their billboard
// meshes.
void DestroyInstanceTree(TerrainInstanceTreeNode* node);
// The leaf's billboard index list for the camera region: six 16-bit indices
// a quad, quads in instance order for region 4, else sorted by the
// instance positions along the region's direction. Written into sub-mesh 0
// of the billboard mesh when the leaf has one.
void SortNodeBillboards(TerrainInstanceTreeNode& node, int32_t region, std::vector<uint16_t>& indices);

bool IsOnPositiveSide(const InstanceSplitPlane& plane, const Vector3& point);
float HorizontalDistanceSqToBox(const CenterExtentBox& box, const Vector3& point);
int32_t HorizontalRegionOfPoint(const CenterExtentBox& box, const Vector3& point);

}  // namespace orrery
