/*
 * Draws a terrain as square patches of varying detail, chosen from a quadtree whose nodes lie in
 * one array, finest level first and root last. UpdateLod marks nodes as drawn, split or inactive
 * by comparing their height error with the camera distance. EnforceNeighbourLevels then splits
 * patches until touching ones differ by at most one level, also across linked trees, so the linked
 * trees should be selected before any is balanced. Render comes last: it compares the new states
 * with those of the previous render, creates or destroys patch meshes to match, and submits the
 * drawn ones.
 */
#include "terrain/TerrainLodTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/math/Matrix4x4.h"
#include "core/math/Rect.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ProduceObject.h"
#include "mesh/MeshAsset.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/TransientRenderNode.h"
#include "shader/assets/MaterialAsset.h"
#include "terrain/Heightfield.h"
#include "terrain/PatchIndexBuilder.h"
#include "terrain/TerrainDataAsset.h"

namespace orrery {

namespace {


// Every live tree, so that one going away can clear the links the others
// hold to it.
std::vector<TerrainLodTree*>& LiveTrees() {
  static std::vector<TerrainLodTree*> trees;
  return trees;
}

// Patches along one side: with 3 levels above the finest, level 0 has 8 and level 3 has 1. The
// result 0 means the tree has no such level, which Find relies on. The limit on levels also bounds
// the shift.
int32_t SidePatchesFor(int32_t levels, int32_t level) {
  return level < 0 || level > levels || levels > kMaxHeightfieldLevels ? 0 : 1 << (levels - level);
}

}  // namespace

TerrainLodTree::TerrainLodTree(InstanceId terrain, const Vector3& position, int32_t lightmap)
    : lightmapIndex(lightmap), materials_(terrain), position_(position), terrainData_(terrain) {
  terrainData = terrain;
  LiveTrees().push_back(this);
  // Scale and levels are read before BuildNodes, which accepts the heightfield only if its levels
  // equal levels_. A terrain that does not resolve leaves a tree without nodes.
  if (TerrainDataAsset* asset = ResolveTerrain()) {
    scale_ = asset->GetHeightfield().GetScale();
    levels_ = asset->GetHeightfield().GetLevels();
  }
  BuildNodes();
}

TerrainLodTree::~TerrainLodTree() {
  for (TerrainLodNode& node : nodes_) DestroyMesh(node);
  materials_.Release();
  Unlink();
  std::vector<TerrainLodTree*>& trees = LiveTrees();
  trees.erase(std::remove(trees.begin(), trees.end(), this), trees.end());
}

// Searches all live trees and not just this one's four links, because links need not be mutual:
// SetNeighbours changes only the tree it is called on. A link left behind would be a dangling
// pointer for the next lookup.
void TerrainLodTree::Unlink() {
  left = right = top = bottom = nullptr;
  for (TerrainLodTree* other : LiveTrees()) {
    if (other->left == this) other->left = nullptr;
    if (other->right == this) other->right = nullptr;
    if (other->top == this) other->top = nullptr;
    if (other->bottom == this) other->bottom = nullptr;
  }
}

int32_t TerrainLodTree::CountSelectedPatches() const {
  int32_t count = 0;
  for (const TerrainLodNode& node : nodes_) count += node.state == kLodDrawn ? 1 : 0;
  return count;
}

// Looked up by id on each call, so no pointer to the asset is kept between calls.
TerrainDataAsset* TerrainLodTree::ResolveTerrain() const {
  return terrainData_ != 0 ? ObjectCast<TerrainDataAsset>(ObjectRef(terrainData_).Resolve()) : nullptr;
}

// Side numbers 0 to 3 mean x - 1, x + 1, y + 1 and y - 1. The dx and dy tables and the bits of the
// neighbour flags use the same order, so they have to change together.
TerrainLodTree* TerrainLodTree::GetNeighbour(int32_t side) const {
  const TerrainNeighbourLinks* link = side == 0 ? left : side == 1 ? right : side == 2 ? top : bottom;
  return const_cast<TerrainLodTree*>(static_cast<const TerrainLodTree*>(link));
}

// The arguments come as left, top, right, bottom, which is not the order of the side numbers.
void TerrainLodTree::SetNeighbours(TerrainLodTree* leftTree, TerrainLodTree* topTree, TerrainLodTree* rightTree,
                                   TerrainLodTree* bottomTree) {
  left = leftTree;
  top = topTree;
  right = rightTree;
  bottom = bottomTree;
}

int32_t TerrainLodTree::SidePatches(int32_t level) const { return SidePatchesFor(levels_, level); }

// Rows of x within a level, levels one after the other. With levels_ 2 the offsets are 0, 16 and
// 20, so node (1, 0) of level 1 is 17 and the root is 20. Nothing is range-checked here.
int32_t TerrainLodTree::IndexOf(int32_t x, int32_t y, int32_t level) const {
  return levelOffsets_[level] + y * SidePatches(level) + x;
}

void TerrainLodTree::BuildNodes() {
  TerrainDataAsset* asset = ResolveTerrain();
  const Heightfield* heightfield = asset != nullptr ? &asset->GetHeightfield() : nullptr;
  int32_t count = 0;
  if (heightfield != nullptr && heightfield->GetLevels() == levels_ && levels_ >= 0 &&
      levels_ <= kMaxHeightfieldLevels) {
    count = heightfield->GetPatchCount();
  } else {
    levels_ = 0;
  }
  int32_t offset = 0;
  for (int32_t level = 0; level <= kMaxHeightfieldLevels + 1; ++level) {
    levelOffsets_[level] = offset;
    if (level <= levels_) offset += SidePatches(level) * SidePatches(level);
  }
  // Nodes about to be cut off give up their meshes first, since the resize would drop the only
  // pointers to them.
  for (size_t i = static_cast<size_t>(count); i < nodes_.size(); ++i) DestroyMesh(nodes_[i]);
  nodes_.resize(static_cast<size_t>(count));
  // The list holds indices into the old layout.
  selected_.clear();
  // UsableHeightfield compares the count and the width with the live heightfield to notice that
  // the grid has changed.
  builtPatchCount_ = count;
  builtWidth_ = heightfield != nullptr ? heightfield->GetWidth() : 0;
  if (count == 0) return;
  for (int32_t level = 0; level <= levels_; ++level) {
    const int32_t side = SidePatches(level);
    for (int32_t y = 0; y < side; ++y) {
      for (int32_t x = 0; x < side; ++x) {
        TerrainLodNode& node = nodes_[static_cast<size_t>(IndexOf(x, y, level))];
        node.x = x;
        node.y = y;
        node.level = level;
        node.error = heightfield->GetPatchError(x, y, level);
        CenterExtentBox bounds = heightfield->GetPatchBounds(x, y, level);
        // Patch bounds come in terrain space. They are moved to world space here because
        // DistanceSq compares them with the camera position.
        bounds.center = bounds.center + position_;
        node.bounds = bounds;
      }
    }
  }
}

Heightfield* TerrainLodTree::UsableHeightfield() {
  TerrainDataAsset* asset = ResolveTerrain();
  if (asset == nullptr) return nullptr;
  Heightfield& heightfield = asset->GetHeightfield();
  // A grid of another resolution than the nodes were built for would index
  // past them: the tree follows the grid.
  if (heightfield.GetLevels() != levels_ || heightfield.GetPatchCount() != builtPatchCount_ ||
      heightfield.GetWidth() != builtWidth_) {
    Refresh();
  }
  // The rebuild can still end without nodes, so the count is checked again. Null tells UpdateLod
  // and Render that there is nothing to work on.
  if (nodes_.empty() || heightfield.GetPatchCount() != static_cast<int32_t>(nodes_.size())) return nullptr;
  return &heightfield;
}

void TerrainLodTree::DestroyMesh(TerrainLodNode& node) {
  // Makes the call harmless for a node without a mesh, so callers need not check.
  if (node.mesh == nullptr) return;
  // A mesh destroyed by someone else is not destroyed twice.
  if (FindLoadedObject(node.meshId) == node.mesh) DestroyObjectAndFree(node.mesh);
  node.mesh = nullptr;
  node.meshId = 0;
  // Computed flags lie in 0 to 15, so -1 equals none of them.
  node.neighbourFlags = -1;
  ++meshesDestroyed;
}

// Both states are reset, so the next Render sees nothing as drawn before and makes its meshes
// anew.
void TerrainLodTree::Flush() {
  for (TerrainLodNode& node : nodes_) {
    DestroyMesh(node);
    node.state = kLodInactive;
    node.drawnState = kLodInactive;
  }
  materials_.Release();
  selected_.clear();
  // These pointers were handed out by materials_, so they are dropped together with its release.
  baseMapMaterial_ = nullptr;
  splatPassMaterials_ = nullptr;
  splatPassCount_ = 0;
}

void TerrainLodTree::Refresh() {
  // Has to come before BuildNodes, while the nodes still describe the meshes that are to be
  // destroyed.
  Flush();
  TerrainDataAsset* asset = ResolveTerrain();
  if (asset != nullptr) {
    scale_ = asset->GetHeightfield().GetScale();
    levels_ = asset->GetHeightfield().GetLevels();
  }
  materials_.Release();
  materials_.SetTerrainData(terrainData_);
  BuildNodes();
}

// Only the errors change; states and meshes stay until the next UpdateLod reads the new values. If
// the patch count differs, nothing is done and UsableHeightfield rebuilds the tree later.
void TerrainLodTree::RefreshErrors() {
  TerrainDataAsset* asset = ResolveTerrain();
  if (asset == nullptr || asset->GetHeightfield().GetPatchCount() != static_cast<int32_t>(nodes_.size())) return;
  const Heightfield& heightfield = asset->GetHeightfield();
  for (TerrainLodNode& node : nodes_) node.error = heightfield.GetPatchError(node.x, node.y, node.level);
}

// Updates the boxes used for distances. Existing patch meshes keep their vertices and their own
// bounds.
void TerrainLodTree::RefreshBounds() {
  TerrainDataAsset* asset = ResolveTerrain();
  if (asset == nullptr || asset->GetHeightfield().GetPatchCount() != static_cast<int32_t>(nodes_.size())) return;
  const Heightfield& heightfield = asset->GetHeightfield();
  scale_ = heightfield.GetScale();
  for (TerrainLodNode& node : nodes_) {
    CenterExtentBox bounds = heightfield.GetPatchBounds(node.x, node.y, node.level);
    bounds.center = bounds.center + position_;
    node.bounds = bounds;
  }
}

// ---------------------------------------------------------------- lookups

TerrainLodTree::NodeRef TerrainLodTree::Find(int32_t x, int32_t y, int32_t level) {
  // Inside this tree's grid (the common case) the node is at hand.
  if (level >= 0 && level <= levels_ && !nodes_.empty()) {
    const int32_t side = 1 << (levels_ - level);
    if (x >= 0 && y >= 0 && x < side && y < side) return {this, levelOffsets_[level] + y * side + x};
  }
  TerrainLodTree* tree = this;
  // One step past the grid on either axis continues in the neighbour on
  // that side (x first, then y through the tree reached); at most two steps,
  // so links that loop cannot keep a lookup going.
  for (int32_t step = 0; step < 2 && tree != nullptr; ++step) {
    // Measured anew in each tree reached. In a grid of 8 patches a side, x = -1 moves to the left
    // tree and becomes 7 if that tree also has 8; with y = -1 as well, the second step goes on to
    // the tree below that one.
    const int32_t side = tree->SidePatches(level);
    if (side == 0) return {nullptr, -1};
    if (x == -1) {
      tree = tree->GetNeighbour(0);
      x = tree != nullptr ? tree->SidePatches(level) - 1 : 0;
    } else if (x == side) {
      tree = tree->GetNeighbour(1);
      x = 0;
    } else if (y == side) {
      tree = tree->GetNeighbour(2);
      y = 0;
    } else if (y == -1) {
      tree = tree->GetNeighbour(3);
      y = tree != nullptr ? tree->SidePatches(level) - 1 : 0;
    } else {
      break;
    }
  }
  if (tree == nullptr) return {nullptr, -1};
  const int32_t side = tree->SidePatches(level);
  // Coordinates more than one step outside, such as x = -2, match no case above and end here
  // without a node.
  if (side == 0 || x < 0 || y < 0 || x >= side || y >= side) return {nullptr, -1};
  const int32_t index = tree->IndexOf(x, y, level);
  if (index < 0 || index >= static_cast<int32_t>(tree->nodes_.size())) return {nullptr, -1};
  return {tree, index};
}

// The cast is needed because Find returns a reference through which the tree can be changed; the
// lookup itself changes nothing. The pointer is good only until the nodes are rebuilt.
const TerrainLodNode* TerrainLodTree::FindNode(int32_t x, int32_t y, int32_t level) const {
  const NodeRef ref = const_cast<TerrainLodTree*>(this)->Find(x, y, level);
  return ref.tree != nullptr ? &ref.tree->nodes_[static_cast<size_t>(ref.index)] : nullptr;
}

// Halving the coordinates gives the parent: (5, 2) on level 0 lies in (2, 1) on level 1. The root
// has none. `ref` must name a node.
TerrainLodTree::NodeRef TerrainLodTree::Parent(const NodeRef& ref) {
  const TerrainLodNode& node = ref.tree->nodes_[static_cast<size_t>(ref.index)];
  if (node.level >= ref.tree->levels_) return {nullptr, -1};
  return {ref.tree, ref.tree->IndexOf(node.x / 2, node.y / 2, node.level + 1)};
}

// -------------------------------------------------------------- selection

float TerrainLodTree::DistanceSq(const TerrainLodNode& node) const {
  float sum = 0.0f;
  const float p[3] = {cameraPosition_.x, cameraPosition_.y, cameraPosition_.z};
  const float c[3] = {node.bounds.center.x, node.bounds.center.y, node.bounds.center.z};
  const float e[3] = {node.bounds.extent.x, node.bounds.extent.y, node.bounds.extent.z};
  for (int i = 0; i < 3; ++i) {
    // Distance beyond the box on this axis, 0 within it: a box centred at 50 with extent 50 and a
    // camera at 130 give 30. The sum stays squared, so it is compared with squared limits.
    const float outside = std::max(std::fabs(p[i] - c[i]) - e[i], 0.0f);
    sum += outside * outside;
  }
  return sum;
}

bool TerrainLodTree::IsNear(const TerrainLodNode& node) const { return DistanceSq(node) < baseMapDistanceSq_; }

void TerrainLodTree::UpdateLod(const CameraComponent& camera, int32_t finestLevel, float pixelError,
                               float baseMapDistance) {
  TerrainLodView view;
  view.position = camera.GetPosition();
  view.viewportHeight = camera.GetPixelViewportRect(true).height;
  view.fieldOfView = camera.GetFieldOfView();
  UpdateLod(view, finestLevel, pixelError, baseMapDistance);
}

void TerrainLodTree::UpdateLod(const TerrainLodView& view, int32_t finestLevel, float pixelError,
                               float baseMapDistance) {
  if (UsableHeightfield() == nullptr) {
    for (TerrainLodNode& node : nodes_) node.state = kLodInactive;
    return;
  }
  // Selection never splits below this level. Because it is at least 0, Select never asks for the
  // children of a level 0 node.
  finestLevel_ = std::clamp(finestLevel, 0, levels_);
  // C = H / (2 x pixelError x tan(fov / 2)). A pixel error that is not a
  // positive number, or a field of view of 0 or less, asks for every detail
  // (C infinite: the finest level everywhere); a viewport without height or
  // a field of view of 180 or more needs none (C = 0).
  const float height = view.viewportHeight;
  const float fov = view.fieldOfView;
  finestEverywhere_ = false;
  if (!(pixelError > 0.0f) || !(fov > 0.0f)) {
    finestEverywhere_ = true;
    errorScale_ = std::numeric_limits<float>::infinity();
  } else if (!(height > 0.0f) || !(fov < 180.0f) || !std::isfinite(height)) {
    errorScale_ = 0.0f;
  } else {
    // The field of view is in degrees, so pi / 360 gives half of it in radians. A height of 1080,
    // a pixel error of 5 and 60 degrees give about 187; a patch with an error of 2 units then
    // splits when nearer than about 374 units.
    const double scale = height / (2.0 * pixelError * std::tan(static_cast<double>(fov) * 3.14159265358979323846 / 360.0));
    errorScale_ = static_cast<float>(scale);
    // A tiny pixel error can overflow the float. Setting the flag then sends flat patches with
    // error 0 to the finest level as well, which the scale alone would not do.
    if (std::isinf(errorScale_)) finestEverywhere_ = true;
  }
  cameraPosition_ = view.position;
  // A distance that is not a number (or negative) draws everything with the
  // base map.
  baseMapDistanceSq_ = baseMapDistance > 0.0f ? baseMapDistance * baseMapDistance : 0.0f;
  // Select appends to the list, and reads the camera position and limits set above.
  selected_.clear();
  Select(static_cast<int32_t>(nodes_.size()) - 1);
}

// The caller sets the state of the node itself; this clears what an earlier selection or balance
// left active below it.
void TerrainLodTree::SetSubtreeInactive(int32_t index) {
  // Below an inactive node every node is inactive, so only active children
  // are walked.
  TerrainLodNode& node = nodes_[static_cast<size_t>(index)];
  if (node.level == 0) return;
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t child = IndexOf(2 * node.x + (k & 1), 2 * node.y + (k >> 1), node.level - 1);
    TerrainLodNode& childNode = nodes_[static_cast<size_t>(child)];
    if (childNode.state == kLodInactive) continue;
    childNode.state = kLodInactive;
    SetSubtreeInactive(child);
  }
}

void TerrainLodTree::Select(int32_t index) {
  // The quadtree is at most kMaxHeightfieldLevels + 1 deep.
  TerrainLodNode& node = nodes_[static_cast<size_t>(index)];
  const float d2 = DistanceSq(node);
  bool drawn = node.level <= finestLevel_;
  if (!drawn && !finestEverywhere_) {
    // Strict: a distance equal to C x error splits the node. A pending
    // error (infinite) always splits; C = 0 never asks for detail.
    const float threshold = errorScale_ == 0.0f || node.error <= 0.0f ? 0.0f : errorScale_ * node.error;
    drawn = threshold * threshold < d2;
  }
  if (drawn) {
    node.state = kLodDrawn;
    node.near = d2 < baseMapDistanceSq_ ? 1 : 0;
    SetSubtreeInactive(index);
    // The list is where EnforceNeighbourLevels starts from.
    selected_.push_back(index);
    return;
  }
  node.state = kLodSplit;
  for (int32_t k = 0; k < 4; ++k) Select(IndexOf(2 * node.x + (k & 1), 2 * node.y + (k >> 1), node.level - 1));
}

// --------------------------------------------------------------- balance

void TerrainLodTree::MakeDrawn(NodeRef target, std::vector<NodeRef>& work) {
  // The chain from the target up to the first node that is not inactive.
  NodeRef chain[kMaxHeightfieldLevels + 2];
  int32_t length = 0;
  NodeRef at = target;
  // The chain runs from the target upwards. For a target on level 2 below a patch drawn on level 4
  // it holds the nodes of levels 2 and 3, and the walk stops at level 4.
  while (at.tree != nullptr && at.tree->nodes_[static_cast<size_t>(at.index)].state == kLodInactive) {
    // Keeps the chain within its array.
    if (length == kMaxHeightfieldLevels + 1) return;
    chain[length++] = at;
    at = Parent(at);
  }
  // No drawn ancestor (the tree was not selected): nothing to split.
  if (at.tree == nullptr || at.tree->nodes_[static_cast<size_t>(at.index)].state != kLodDrawn) return;
  // Split from the drawn ancestor down to the target, one level a step.
  NodeRef splitting = at;
  // In that example the first step splits the level 4 node and the second its level 3 child, which
  // leaves the target and its three siblings drawn. All four children are drawn at each step, so
  // the surface stays covered without gaps.
  for (int32_t i = length - 1; i >= 0; --i) {
    TerrainLodTree& tree = *splitting.tree;
    TerrainLodNode& parent = tree.nodes_[static_cast<size_t>(splitting.index)];
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t child = tree.IndexOf(2 * parent.x + (k & 1), 2 * parent.y + (k >> 1), parent.level - 1);
      TerrainLodNode& node = tree.nodes_[static_cast<size_t>(child)];
      node.state = kLodDrawn;
      // Uses the camera position and base map distance of the tree being split, as stored by its
      // own last UpdateLod.
      node.near = tree.IsNear(node) ? 1 : 0;
      tree.SetSubtreeInactive(child);
      // Each new patch is finer than the one it replaces and may now break the rule towards its
      // other neighbours, so it is checked too. A child split by the next step is skipped when it
      // is taken from the list.
      work.push_back({&tree, child});
    }
    parent.state = kLodSplit;
    splitting = chain[i];
  }
}

void TerrainLodTree::EnforceNeighbourLevels() {
  if (nodes_.empty()) return;
  // A work list instead of recursion: a split may cascade from terrain to
  // terrain through the links. Every step splits a node that was drawn, so
  // the list ends.
  std::vector<NodeRef> work;
  // It starts from the nodes the last selection drew (those split since are
  // skipped): a node drawn by a balance was checked by the balance that drew
  // it, and neighbours only ever get finer here, which never breaks a
  // checked node's rule. Without a selection since the nodes were built or
  // flushed, from every drawn node.
  bool listed = !selected_.empty();
  // An index outside the node array makes the whole list unusable, and the scan over all nodes
  // takes its place.
  for (const int32_t i : selected_) listed &= i >= 0 && i < static_cast<int32_t>(nodes_.size());
  if (listed) {
    for (const int32_t i : selected_) work.push_back({this, i});
  } else {
    for (int32_t i = static_cast<int32_t>(nodes_.size()) - 1; i >= 0; --i) {
      if (nodes_[static_cast<size_t>(i)].state == kLodDrawn) work.push_back({this, i});
    }
  }
  while (!work.empty()) {
    const NodeRef ref = work.back();
    work.pop_back();
    const TerrainLodNode& node = ref.tree->nodes_[static_cast<size_t>(ref.index)];
    if (node.state != kLodDrawn) continue;
    const int32_t x = node.x, y = node.y, level = node.level;
    const int32_t dx[4] = {-1, 1, 0, 0};
    const int32_t dy[4] = {0, 0, 1, -1};
    for (int32_t i = 0; i < 4; ++i) {
      const NodeRef neighbour = ref.tree->Find(x + dx[i], y + dy[i], level);
      if (neighbour.tree == nullptr) continue;
      const TerrainLodNode& other = neighbour.tree->nodes_[static_cast<size_t>(neighbour.index)];
      // A drawn or split neighbour is as fine as this node or finer; if it is finer, its own
      // patches check this side.
      if (other.state != kLodInactive || other.level >= neighbour.tree->levels_) continue;
      const NodeRef parent = Parent(neighbour);
      // An inactive neighbour lies under a coarser drawn patch. If its parent is drawn, the
      // difference is one level and is allowed. If the parent is inactive too, the patch there is
      // at least two levels coarser and is split until the parent is drawn.
      if (parent.tree != nullptr && parent.tree->nodes_[static_cast<size_t>(parent.index)].state == kLodInactive) {
        MakeDrawn(parent, work);
      }
    }
  }
}

// Bit i is set when side i has a patch as fine or finer, or none at all; a clear bit marks an edge
// against a coarser patch. A patch with a coarser neighbour only on side 1 gets 1 + 4 + 8 = 13.
// The result depends on the neighbours' current states, so it has to be computed after balancing.
int32_t TerrainLodTree::ComputeNeighbourFlags(const TerrainLodNode& node) const {
  const int32_t dx[4] = {-1, 1, 0, 0};
  const int32_t dy[4] = {0, 0, 1, -1};
  int32_t flags = 0;
  for (int32_t i = 0; i < 4; ++i) {
    const TerrainLodNode* other = FindNode(node.x + dx[i], node.y + dy[i], node.level);
    if (other == nullptr || other->state != kLodInactive) flags |= 1 << i;
  }
  return flags;
}

// ----------------------------------------------------------------- render

void TerrainLodTree::Render(CameraComponent* camera, int32_t layer, bool castShadows,
                            MaterialAsset* templateMaterial) {
  layer_ = layer;
  camera_ = camera;
  castShadows_ = castShadows ? 1 : 0;
  Heightfield* heightfield = UsableHeightfield();
  if (heightfield == nullptr) return;
  // The materials are prepared before the walk because DrawPatch reads them from the fields, as it
  // does the layer, camera and shadow setting stored above.
  splatPassMaterials_ = materials_.BuildSplatPasses(templateMaterial, splatPassCount_);
  baseMapMaterial_ = materials_.GetBaseMapMaterial(templateMaterial);
  Visit(static_cast<int32_t>(nodes_.size()) - 1, *heightfield);
}

// Follows drawnState, the record of the previous render, because the current states below have
// already been overwritten by the selection. It ends at nodes that were inactive then, which have
// no meshes beneath them.
void TerrainLodTree::Release(int32_t index) {
  TerrainLodNode& node = nodes_[static_cast<size_t>(index)];
  if (node.drawnState == kLodInactive) return;
  if (node.drawnState == kLodDrawn) DestroyMesh(node);
  if (node.drawnState == kLodSplit && node.level > 0) {
    for (int32_t k = 0; k < 4; ++k) Release(IndexOf(2 * node.x + (k & 1), 2 * node.y + (k >> 1), node.level - 1));
  }
  node.drawnState = kLodInactive;
}

void TerrainLodTree::Visit(int32_t index, const Heightfield& heightfield) {
  TerrainLodNode& node = nodes_[static_cast<size_t>(index)];
  const auto children = [&](auto&& action) {
    if (node.level == 0) return;
    for (int32_t k = 0; k < 4; ++k) action(IndexOf(2 * node.x + (k & 1), 2 * node.y + (k >> 1), node.level - 1));
  };
  if (node.state == kLodDrawn) {
    const int32_t flags = ComputeNeighbourFlags(node);
    // The id lookup catches a mesh that was destroyed elsewhere since the last render; such a
    // patch gets a new one.
    const bool hasMesh = node.drawnState == kLodDrawn && node.mesh != nullptr &&
                         FindLoadedObject(node.meshId) == node.mesh;
    bool drawable = true;
    if (hasMesh) {
      // An infinite error is still pending, so the vertices are written again on each render until
      // a finite error arrives.
      if (std::isinf(node.error)) {
        FillPatchMesh(heightfield, *node.mesh, node.x, node.y, node.level);
        ++meshesRefilled;
      }
      // When a neighbour changed level the vertices stay valid, and only the index list is
      // replaced.
      if (flags != node.neighbourFlags) {
        SetPatchIndices(*node.mesh, flags);
        node.neighbourFlags = flags;
      }
    } else {
      // With the pointer cleared, the DestroyMesh at the start of CreatePatchMesh does nothing.
      node.mesh = nullptr;
      drawable = CreatePatchMesh(node, heightfield, flags);
    }
    if (drawable) DrawPatch(node);
    // The patch now covers the area that its descendants drew in the previous render, so their
    // meshes are given up.
    if (node.drawnState == kLodSplit) children([&](int32_t child) { Release(child); });
  } else if (node.state == kLodSplit) {
    if (node.drawnState == kLodDrawn) DestroyMesh(node);
    children([&](int32_t child) { Visit(child, heightfield); });
  } else {
    if (node.drawnState == kLodSplit) children([&](int32_t child) { Release(child); });
    if (node.drawnState == kLodDrawn) DestroyMesh(node);
  }
  // Set last, since the branches above still need the previous state. If no mesh could be made,
  // the node counts as drawn without one, and the next render tries again.
  node.drawnState = node.state;
}

bool TerrainLodTree::CreatePatchMesh(TerrainLodNode& node, const Heightfield& heightfield, int32_t flags) {
  DestroyMesh(node);
  auto* mesh = ProduceObjectOfClass<MeshAsset>();
  if (mesh == nullptr) return false;
  mesh->Reset();
  mesh->AfterLoad(kAfterLoadCreatedAtRuntime);
  mesh->SetObjectFlags(kTerrainPatchMeshObjectFlags);
  // Set here as well as in FillPatchMesh, which returns before its own call when a vertex channel
  // is missing.
  mesh->SetLocalBounds(heightfield.GetPatchBounds(node.x, node.y, node.level));
  node.mesh = mesh;
  node.meshId = mesh->GetInstanceId();
  ++meshesCreated;
  FillPatchMesh(heightfield, *mesh, node.x, node.y, node.level);
  SetPatchIndices(*mesh, flags);
  node.neighbourFlags = flags;
  return true;
}

// Writes positions in terrain space, already scaled, so DrawPatch only has to translate them.
// Heights come straight from the sample array inside the grid and through the heightfield's own
// methods on its rim.
void TerrainLodTree::FillPatchMesh(const Heightfield& heightfield, MeshAsset& mesh, int32_t x, int32_t y,
                                   int32_t level) const {
  constexpr uint32_t kPatchChannels = kMaskPosition | kMaskNormal | kMaskUv0;
  // Channels the mesh already has are kept by adding to its mask.
  mesh.ResizeVertexCount(kPatchSide * kPatchSide, mesh.GetChannelMask() | kPatchChannels);
  const ChannelIterator positions = mesh.GetChannelBegin(kChannelPosition);
  const ChannelIterator normals = mesh.GetChannelBegin(kChannelNormal);
  const ChannelIterator uvs = mesh.GetChannelBegin(kChannelTexCoord0);
  if (positions.pointer == nullptr || normals.pointer == nullptr || uvs.pointer == nullptr) return;
  const Vector3 scale = heightfield.GetScale();
  // Samples between neighbouring vertices: 1 on level 0, 8 on level 3.
  const int32_t stride = 1 << level;
  const float uScale = heightfield.GetWidth() > 1 ? 1.0f / static_cast<float>(heightfield.GetWidth() - 1) : 0.0f;
  const float vScale = heightfield.GetHeight() > 1 ? 1.0f / static_cast<float>(heightfield.GetHeight() - 1) : 0.0f;
  const int32_t width = heightfield.GetWidth(), height = heightfield.GetHeight();
  const int16_t* samples = heightfield.GetSamples().data();
  // The fast path indexes the array directly, so it is taken only when the array has exactly one
  // sample per grid point.
  const bool whole = samples != nullptr && heightfield.GetSamples().size() ==
                                               static_cast<size_t>(width) * static_cast<size_t>(height);
  const float toWorld = scale.y / kHeightSampleDivisor;
  // Negative because a normal leans away from the rise: ground climbing along x tilts it towards
  // -x.
  const float gxScale = -toWorld / scale.x, gyScale = -toWorld / scale.z;
  for (int32_t i = 0; i < kPatchSide; ++i) {
    const int32_t sx = stride * (kPatchCells * x + i);
    const bool innerColumn = whole && sx >= 1 && sx + 1 < width;
    // The three sample columns around sx (x-major: a column is one run of y).
    const int16_t* before = innerColumn ? samples + static_cast<size_t>(sx - 1) * static_cast<size_t>(height) : nullptr;
    const int16_t* at = innerColumn ? before + height : nullptr;
    const int16_t* after = innerColumn ? at + height : nullptr;
    for (int32_t j = 0; j < kPatchSide; ++j) {
      const int32_t sy = stride * (kPatchCells * y + j);
      const size_t v = static_cast<size_t>(kPatchSide * i + j);
      Vector3 position(static_cast<float>(sx) * scale.x, 0.0f, static_cast<float>(sy) * scale.z);
      Vector3 normal;
      if (innerColumn && sy >= 1 && sy + 1 < height) {
        // Inside the grid the neighbours are not needed: the Sobel sums in
        // whole samples (exact), then scaled.
        position.y = static_cast<float>(at[sy]) * toWorld;
        // Weights 1, 2, 1 on either side: a slope rising by 1 per sample along x gives 4 x 2 = 8.
        // The largest possible sum, 4 x 65535, fits an int32_t and is exact as a float. The
        // samples used are direct neighbours on any level, so a point keeps its normal when the
        // level changes.
        const int32_t gx = (after[sy - 1] + 2 * after[sy] + after[sy + 1]) - (before[sy - 1] + 2 * before[sy] + before[sy + 1]);
        const int32_t gy = (before[sy + 1] + 2 * at[sy + 1] + after[sy + 1]) - (before[sy - 1] + 2 * at[sy - 1] + after[sy - 1]);
        const Vector3 n(static_cast<float>(gx) * gxScale, kNormalFilterUp, static_cast<float>(gy) * gyScale);
        // n.y is kNormalFilterUp, so the length is never 0.
        const float inverse = 1.0f / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        normal = Vector3(n.x * inverse, n.y * inverse, n.z * inverse);
      } else {
        position.y = heightfield.GetHeight(sx, sy);
        // On the rim some filter samples lie outside this grid, so the tree is passed along for
        // its neighbour links.
        normal = heightfield.GetNormalWithNeighbours(sx, sy, this);
      }
      const float uv[2] = {static_cast<float>(sx) * uScale, static_cast<float>(sy) * vScale};
      std::memcpy(positions.pointer + v * positions.stride, &position, sizeof(Vector3));
      std::memcpy(normals.pointer + v * normals.stride, &normal, sizeof(Vector3));
      std::memcpy(uvs.pointer + v * uvs.stride, uv, sizeof(uv));
    }
  }
  mesh.SetLocalBounds(heightfield.GetPatchBounds(x, y, level));
  mesh.MarkChanged(true, false);
}

void TerrainLodTree::DrawPatch(const TerrainLodNode& node) {
  Matrix4x4 matrix;
  matrix.SetTranslate(position_);
  const auto submit = [&](MaterialAsset* material) {
    if (material == nullptr) return;
    // A node the pool cannot give is skipped.
    auto* renderNode = new TransientRenderNode(matrix, node.mesh, material, layer_, castShadows_ != 0, true, 0);
    if (renderNode == nullptr) return;
    renderNode->SetLightmapIndex(lightmapIndex);
    SubmitRenderNode(renderNode, camera_);
  };
  // Near patches are submitted once per splat pass, in order. Far ones, and near ones when no
  // splat passes could be built, take a single draw with the base map.
  if (node.near != 0 && splatPassMaterials_ != nullptr) {
    for (int32_t b = 0; b < splatPassCount_; ++b) submit(splatPassMaterials_[b]);
  } else {
    submit(baseMapMaterial_);
  }
}

}  // namespace orrery
