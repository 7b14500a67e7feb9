/*
 * Sorts a terrain's instances into a binary tree of vertical split planes, so that a camera can
 * accept or reject whole groups by their bounds. BuildInstanceTree drops what has no usable box,
 * then SplitInstanceNode divides the rest until the leaves are small enough and joins the bounds
 * from the leaves up. Instances live in leaves only; inner nodes hold a plane, two children and a
 * box. InsertInstance walks down by the same side test the split used. Each node owns its
 * billboard mesh, so nodes are freed through DestroyInstanceTree, and SortNodeBillboards orders
 * that mesh's quads for a viewing region.
 */
#include "terrain/TerrainInstanceTree.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectRef.h"
#include "mesh/MeshAsset.h"

namespace orrery {

namespace {

bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

MeshAsset* ResolveMesh(InstanceId id) { return id != 0 ? ObjectCast<MeshAsset>(ObjectRef(id).Resolve()) : nullptr; }

// The id and state are reset even when the mesh is already gone, so the node never keeps an id
// that no longer resolves.
void DestroyBillboardMesh(TerrainInstanceTreeNode& node) {
  if (MeshAsset* mesh = ResolveMesh(node.billboardMesh)) DestroyObjectAndFree(mesh);
  node.billboardMesh = 0;
  node.billboardState = 0;
}

// Positive on the side the normal points to, which is the left child's side; zero on the plane
// itself counts as the right side.
float SideValue(const InstanceSplitPlane& plane, const Vector3& p) { return Dot(plane.normal, p) + plane.distance; }

// The distinct prototype indices, ascending (a flag per prototype).
void ListPrototypes(TerrainInstanceTreeNode& node, size_t prototypeCount) {
  std::vector<uint8_t> seen(prototypeCount, 0);
  for (const TerrainInstanceRecord& instance : node.instances) {
    // Records that went since the instance was placed are not listed.
    if (instance.prototypeIndex >= 0 && static_cast<size_t>(instance.prototypeIndex) < prototypeCount)
      seen[static_cast<size_t>(instance.prototypeIndex)] = 1;
  }
  // The list is built anew each time, since InsertInstance calls this again for a leaf that
  // already has one.
  node.prototypeIndices.clear();
  for (size_t i = 0; i < seen.size(); ++i)
    if (seen[i] != 0) node.prototypeIndices.push_back(static_cast<int32_t>(i));
}

// Joins the boxes of the instances that have one. The box starts at the first such instance's
// position, so that point is inside the bounds even if the mesh lies away from its pivot. With no
// usable instance the node gets a default box.
void BoundInstances(TerrainInstanceTreeNode& node, const InstanceTreePlacement& placement) {
  MinMaxBox all;
  bool first = true;
  for (const TerrainInstanceRecord& instance : node.instances) {
    MinMaxBox box;
    if (!InstanceWorldBox(instance, placement, box)) continue;
    if (first) {
      const Vector3 p = InstanceWorldPosition(instance, placement);
      all = MinMaxBox(p, p);
      first = false;
    }
    all.Encapsulate(box);
  }
  node.bounds = first ? CenterExtentBox() : CenterExtentBoxFromMinMax(all);
}

// Goes through minimum and maximum because a centre and extent cannot be extended directly. A
// range of 0 to 10 joined with 8 to 14 becomes 0 to 14, stored as centre 7 and extent 7.
void GrowBounds(CenterExtentBox& bounds, const MinMaxBox& box) {
  MinMaxBox grown(bounds.GetMin(), bounds.center + bounds.extent);
  grown.Encapsulate(box);
  bounds = CenterExtentBoxFromMinMax(grown);
}

// A placement without a prototype list counts as having none, which makes InstanceWorldBox refuse
// every instance.
size_t PrototypeCount(const InstanceTreePlacement& placement) {
  return placement.prototypes != nullptr ? placement.prototypes->size() : 0;
}

// One node split once: true when it got children.
bool SplitOnce(TerrainInstanceTreeNode& node, const InstanceTreePlacement& placement, int32_t leafSize) {
  // Bounds and prototype list come before any return, so a node that stays a leaf is already
  // complete.
  BoundInstances(node, placement);
  ListPrototypes(node, PrototypeCount(placement));
  if (node.instances.size() <= static_cast<size_t>(std::max(leafSize, 1))) return false;
  MinMaxBox points;
  points.InitEmpty();
  for (const TerrainInstanceRecord& instance : node.instances)
    points.Encapsulate(InstanceWorldPosition(instance, placement));
  const CenterExtentBox pointBox = CenterExtentBoxFromMinMax(points);
  // Instances standing almost on one spot stay together, even above the leaf size, because
  // splitting them further would separate nothing useful.
  if (pointBox.extent.x < kInstanceSplitMinExtent && pointBox.extent.z < kInstanceSplitMinExtent) return false;
  InstanceSplitPlane plane;
  // Cuts across the longer horizontal side at its middle. Positions from 0 to 100 in x and 0 to 40
  // in z give extents 50 and 20, so the normal is x and the distance -50: x = 70 yields 20 and
  // goes left, x = 50 yields 0 and goes right.
  plane.normal = pointBox.extent.z < pointBox.extent.x ? Vector3(1.0f, 0.0f, 0.0f) : Vector3(0.0f, 0.0f, 1.0f);
  plane.distance = -Dot(plane.normal, pointBox.center);
  std::vector<TerrainInstanceRecord> positive, negative;
  for (const TerrainInstanceRecord& instance : node.instances)
    (SideValue(plane, InstanceWorldPosition(instance, placement)) > 0.0f ? positive : negative).push_back(instance);
  // A split that leaves one side empty would hand the same set to a child and repeat without end.
  if (positive.empty() || negative.empty()) return false;
  node.splitPlane = plane;
  // The instances now live in the two lists, and an inner node keeps neither instances nor
  // prototype indices.
  node.instances.clear();
  node.instances.shrink_to_fit();
  node.prototypeIndices.clear();
  DestroyInstanceTree(node.left);
  DestroyInstanceTree(node.right);
  node.left = new TerrainInstanceTreeNode();
  node.right = new TerrainInstanceTreeNode();
  node.left->instances = std::move(positive);
  node.right->instances = std::move(negative);
  return true;
}

}  // namespace

Vector3 InstanceWorldPosition(const TerrainInstanceRecord& instance, const InstanceTreePlacement& placement) {
  return Vector3(instance.position.x * placement.size.x, instance.position.y * placement.size.y,
                 instance.position.z * placement.size.z) +
         placement.origin;
}

// Scales the prototype's bounds about the pivot and moves them to the instance. Centre y 3, extent
// y 4 and scale 2 span -2 to 14 around the position. Returns false, leaving box as it was, for an
// index without a record or a corner that is not finite.
bool InstanceWorldBox(const TerrainInstanceRecord& instance, const InstanceTreePlacement& placement,
                      MinMaxBox& box) {
  if (instance.prototypeIndex < 0 || static_cast<size_t>(instance.prototypeIndex) >= PrototypeCount(placement))
    return false;
  const TerrainInstancePrototypeRuntime& record = (*placement.prototypes)[static_cast<size_t>(instance.prototypeIndex)];
  const Vector3 p = InstanceWorldPosition(instance, placement);
  const Vector3 s(instance.scaleXZ, instance.scaleY, instance.scaleXZ);
  const Vector3 c = record.boundsCenter, e = record.boundsExtent;
  const Vector3 a = p + Vector3((c.x - e.x) * s.x, (c.y - e.y) * s.y, (c.z - e.z) * s.z);
  const Vector3 b = p + Vector3((c.x + e.x) * s.x, (c.y + e.y) * s.y, (c.z + e.z) * s.z);
  if (!IsFinite(a) || !IsFinite(b)) return false;
  // A negative scale turns the box over.
  box = MinMaxBox(MinVector3(a, b), MaxVector3(a, b));
  return true;
}

// The caller owns the returned root and gets one even when no instance is usable: an empty leaf.
// Instances without a finite box are left out here, since a single NaN position would spoil the
// centre that the split plane is placed at.
TerrainInstanceTreeNode* BuildInstanceTree(const std::vector<TerrainInstanceRecord>& instances,
                                           const InstanceTreePlacement& placement, int32_t leafSize) {
  auto* root = new TerrainInstanceTreeNode();
  root->instances.reserve(instances.size());
  MinMaxBox box;
  for (const TerrainInstanceRecord& instance : instances)
    if (InstanceWorldBox(instance, placement, box)) root->instances.push_back(instance);
  if (!root->instances.empty()) SplitInstanceNode(*root, placement, leafSize);
  return root;
}

void SplitInstanceNode(TerrainInstanceTreeNode& node, const InstanceTreePlacement& placement, int32_t leafSize) {
  // Left before right, as a depth-first walk would.
  std::vector<TerrainInstanceTreeNode*> pending = {&node};
  // An explicit stack instead of recursion, so an uneven, deep tree cannot exhaust the call stack.
  while (!pending.empty()) {
    TerrainInstanceTreeNode* current = pending.back();
    pending.pop_back();
    if (!SplitOnce(*current, placement, leafSize)) continue;
    pending.push_back(current->right);
    pending.push_back(current->left);
  }
  // Inner nodes' bounds: every box below them (children finish first).
  std::vector<TerrainInstanceTreeNode*> order;
  pending = {&node};
  while (!pending.empty()) {
    TerrainInstanceTreeNode* current = pending.back();
    pending.pop_back();
    order.push_back(current);
    if (current->IsLeaf()) continue;
    pending.push_back(current->left);
    pending.push_back(current->right);
  }
  // A parent stands before all its descendants in order, so walking backwards finds both
  // children's bounds final. Leaves already have theirs from SplitOnce.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    TerrainInstanceTreeNode* current = *it;
    if (current->IsLeaf()) continue;
    MinMaxBox box(current->left->bounds.GetMin(), current->left->bounds.center + current->left->bounds.extent);
    box.Encapsulate(MinMaxBox(current->right->bounds.GetMin(),
                              current->right->bounds.center + current->right->bounds.extent));
    current->bounds = CenterExtentBoxFromMinMax(box);
  }
}

// Returns false only when the target leaf is full, and the caller then has to build a new tree:
// the bounds on the path have grown and the leaf's mesh is gone, but the instance was not added.
// An instance without a usable box is dropped and reported as true, since a rebuild would not take
// it either.
bool InsertInstance(TerrainInstanceTreeNode& root, const TerrainInstanceRecord& instance,
                    const InstanceTreePlacement& placement, int32_t leafSize) {
  MinMaxBox box;
  if (!InstanceWorldBox(instance, placement, box)) return true;
  const Vector3 p = InstanceWorldPosition(instance, placement);
  TerrainInstanceTreeNode* node = &root;
  while (true) {
    // An empty leaf has only a default box, and growing that would stretch the bounds to a place
    // where nothing stands. BoundInstances sets them below instead.
    if (!node->IsLeaf() || !node->instances.empty()) GrowBounds(node->bounds, box);
    if (node->IsLeaf()) break;
    node = SideValue(node->splitPlane, p) > 0.0f ? node->left : node->right;
  }
  // The mesh was built from the old instance list. The region of -1 equals none that
  // HorizontalRegionOfPoint returns, so the old sort cannot be taken for a current one.
  DestroyBillboardMesh(*node);
  node->lastSortRegion = -1;
  if (node->instances.empty()) {
    node->instances.push_back(instance);
    BoundInstances(*node, placement);
    ListPrototypes(*node, PrototypeCount(placement));
    return true;
  }
  // A leaf is never split here, but may grow to twice the leaf size: with 50 it takes instances up
  // to 100 and refuses the next.
  if (node->instances.size() >= 2 * static_cast<size_t>(std::max(leafSize, 1))) return false;
  node->instances.push_back(instance);
  ListPrototypes(*node, PrototypeCount(placement));
  return true;
}

// Accepts null. The children are noted before their parent is deleted, and each node's billboard
// mesh goes with it.
void DestroyInstanceTree(TerrainInstanceTreeNode* node) {
  std::vector<TerrainInstanceTreeNode*> pending;
  if (node != nullptr) pending.push_back(node);
  while (!pending.empty()) {
    TerrainInstanceTreeNode* current = pending.back();
    pending.pop_back();
    DestroyBillboardMesh(*current);
    if (current->left != nullptr) pending.push_back(current->left);
    if (current->right != nullptr) pending.push_back(current->right);
    delete current;
  }
}

// Writes the index list for the leaf's quads, ordered along the region's direction, and uploads it
// if the mesh exists. The mesh must hold four vertices per instance in the order of
// node.instances, since quads are addressed by instance index.
void SortNodeBillboards(TerrainInstanceTreeNode& node, int32_t region, std::vector<uint16_t>& indices) {
  struct Entry {
    uint32_t index;
    float key;
  };
  // Quads past the 16-bit range cannot be indexed: a leaf holds at most
  // twice the leaf size, far below it.
  const size_t count = std::min<size_t>(node.instances.size(), 65536 / 4);
  std::vector<Entry> entries(count);
  for (size_t i = 0; i < count; ++i) entries[i] = Entry{static_cast<uint32_t>(i), 0.0f};
  // Region 4 means the viewer is over the box, where no single direction fits, so the quads stay
  // in instance order. The same goes for a region outside 0 to 8.
  if (region != 4 && region >= 0 && region < 9) {
    const float* d = kBillboardSortDirections[region];
    for (Entry& entry : entries) {
      const Vector3& p = node.instances[entry.index].position;
      entry.key = p.x * d[0] + p.y * d[1] + p.z * d[2];
    }
    // The smallest key comes first in the index list and is therefore drawn first.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  }
  indices.clear();
  indices.reserve(count * 6);
  for (const Entry& entry : entries) {
    // Instance 2 starts at vertex 8 and gives 8, 9, 10 and 10, 9, 11. The last instance the cap
    // allows, 16383, ends at vertex 65535, the highest a 16-bit index can hold.
    const auto q = static_cast<uint16_t>(entry.index * 4);
    for (uint16_t offset : {0, 1, 2, 2, 1, 3}) indices.push_back(static_cast<uint16_t>(q + offset));
  }
  node.lastSortRegion = region;
  if (MeshAsset* mesh = ResolveMesh(node.billboardMesh))
    mesh->SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), 0, kMeshTriangles,
                     MeshAsset::kIndices16Bit | MeshAsset::kIndicesWholeMeshRange);
}

bool IsOnPositiveSide(const InstanceSplitPlane& plane, const Vector3& point) { return SideValue(plane, point) > 0.0f; }

// Height is ignored, and a point over the box gives 0. With centre x 10 and extent x 4, a point at
// x = 17 is 3 outside; if its z is within the box the result is 9.
float HorizontalDistanceSqToBox(const CenterExtentBox& box, const Vector3& point) {
  const float dx = std::max(std::fabs(point.x - box.center.x) - box.extent.x, 0.0f);
  const float dz = std::max(std::fabs(point.z - box.center.z) - box.extent.z, 0.0f);
  return dx * dx + dz * dz;
}

// Numbers the nine fields around the box seen from above, columns by rising x and rows by falling
// z, with 4 over the box. A point past the high x and below the low z gives 2 + 6 = 8. A point
// exactly on the low z edge falls into the outer row, while one on the low x edge counts as
// inside.
int32_t HorizontalRegionOfPoint(const CenterExtentBox& box, const Vector3& point) {
  const Vector3 low = box.GetMin();
  const Vector3 high = box.center + box.extent;
  const int32_t column = point.x < low.x ? 0 : (point.x > high.x ? 2 : 1);
  const int32_t row = point.z > high.z ? 0 : (point.z > low.z ? 3 : 6);
  return column + row;
}

}  // namespace orrery
