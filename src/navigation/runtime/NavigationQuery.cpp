// The query object's life, its search memory and the filter.
#include "navigation/runtime/NavigationQuery.h"

#include <new>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavAlloc.h"
#include "navigation/runtime/NavGeometry.h"
#include "navigation/runtime/NavigationMesh.h"

namespace orrery::nav {

namespace {

// Rounds up by doubling from 1, so any v of 1 or less, including 0, gives 1: 250 becomes 256, and
// 256 stays as it is.
int NextPowerOfTwo(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Null means only that the block for the object itself could not be had. Init therefore also tests
// for a maximum of 0 nodes before it accepts the pool.
NavNodePool* CreatePool(int maxNodes, int buckets) {
  void* memory = NavAlloc(sizeof(NavNodePool));
  if (memory == nullptr) return nullptr;
  return new (memory) NavNodePool(maxNodes, buckets);
}

// The object was built by placement new in navigation-allocator memory, so its destructor is run
// by hand before the block goes back; plain delete would use the wrong allocator.
void DestroyPool(NavNodePool* pool) {
  if (pool == nullptr) return;
  pool->~NavNodePool();
  NavFree(pool);
}

NavNodeQueue* CreateQueue(int capacity) {
  void* memory = NavAlloc(sizeof(NavNodeQueue));
  if (memory == nullptr) return nullptr;
  return new (memory) NavNodeQueue(capacity);
}

void DestroyQueue(NavNodeQueue* queue) {
  if (queue == nullptr) return;
  queue->~NavNodeQueue();
  NavFree(queue);
}

}  // namespace

// Every include bit is set, yet a polygon whose flags are 0 still fails PassFilter, because it
// shares no bit with the mask.
NavQueryFilter::NavQueryFilter() : NavQueryFilter(0xFFFFFFFFu) {}

NavQueryFilter::NavQueryFilter(uint32_t include) : includeFlags(include), excludeFlags(0) {
  for (float& cost : areaCost) cost = 1.0f;
}

// Exclusion wins over inclusion: with include 0x3 and exclude 0x2, flags 0x1 pass and flags 0x3 do
// not.
bool NavQueryFilter::PassFilter(NavPolyRef, const NavMeshTile*, const NavPolygon* poly) const {
  if ((poly->flags & includeFlags) == 0 || (poly->flags & excludeFlags) != 0) return false;
  return poly->GetType() == kPolyTypeGround || (poly->LinkState() & kLinkStateActivated) != 0;
}

float NavQueryFilter::GetCost(const float* pa, const float* pb, const NavPolygon* poly) const {
  return VecDistance(pa, pb) * GetAreaCost(poly->GetArea());
}

// The override replaces the area factor, not the whole cost: a 4-unit crossing with an override of
// 2.5 costs 10. The polygon must belong to the given tile, since its index comes from pointer
// subtraction.
float TraversalCost(const float* pa, const float* pb, const NavMeshTile* tile, const NavPolygon* poly,
                    const NavQueryFilter* filter) {
  if (poly->GetType() == kPolyTypeOffMeshLink && (poly->LinkState() & kLinkStateCostOverride) != 0) {
    // Link records run parallel to the off-mesh polygons: if those start at polygon 40, polygon 42
    // uses record 2. An index outside the records falls through to the filter's cost.
    const int64_t index = int64_t{poly - tile->polygons} - tile->header->firstOffMeshPolygon;
    if (index >= 0 && index < tile->header->offMeshLinkCount)
      return VecDistance(pa, pb) * tile->offMeshLinks[index].costOverride;
  }
  return filter->GetCost(pa, pb, poly);
}

NavStatus NavHeightProvider::GetHeight(NavPolyRef ref, const float* pos, float* outHeight) const {
  if (query_ == nullptr) return Failure;
  return query_->GetPolyHeightDetail(ref, pos, outHeight);
}

NavigationQuery* CreateNavigationQuery() {
  void* memory = NavAlloc(sizeof(NavigationQuery));
  if (memory == nullptr) return nullptr;
  NavigationQuery* query = new (memory) NavigationQuery;
  // Construct must run before anything else touches the query, because Init and Destruct both read
  // the pool pointers to decide what to reuse or free.
  query->Construct();
  return query;
}

void DestroyNavigationQuery(NavigationQuery* query) {
  if (query == nullptr) return;
  query->Destruct();
  query->~NavigationQuery();
  NavFree(query);
}

void NavigationQuery::Construct() {
  mesh_ = nullptr;
  heightProvider_ = nullptr;
  tinyNodePool_ = nullptr;
  nodePool_ = nullptr;
  openList_ = nullptr;
  ClearSlicedState();
}

void NavigationQuery::Destruct() {
  DestroyPool(tinyNodePool_);
  DestroyPool(nodePool_);
  DestroyQueue(openList_);
  // Nulling the pointers makes a repeated Destruct harmless, as both destroy helpers ignore null.
  tinyNodePool_ = nodePool_ = nullptr;
  openList_ = nullptr;
}

void NavigationQuery::ClearSlicedState() {
  status_ = 0;
  lastBestNode_ = nullptr;
  lastBestNodeCost_ = 0.0f;
  startRef_ = endRef_ = 0;
  for (int i = 0; i < 3; ++i) startPos_[i] = endPos_[i] = 0.0f;
  filter_ = nullptr;
}

// May be called again to change mesh or size. Search structures that are already large enough are
// cleared and kept, so the capacity can exceed maxNodes; smaller ones are replaced.
NavStatus NavigationQuery::Init(const NavigationMesh* mesh, int maxNodes) {
  // The pool addresses its nodes with 16 bits.
  if (maxNodes <= 0 || maxNodes > kMaxNodePoolNodes) return Failure | InvalidParam;
  mesh_ = mesh;
  // A search of the old pool may not be continued on another.
  ClearSlicedState();

  if (nodePool_ != nullptr && nodePool_->GetMaxNodes() >= maxNodes) {
    nodePool_->Clear();
  } else {
    DestroyPool(nodePool_);
    // One bucket for about four nodes: 1000 nodes give 250, rounded up to 256 buckets, while 3
    // nodes give 0, rounded up to 1.
    nodePool_ = CreatePool(maxNodes, NextPowerOfTwo(maxNodes / 4));
    if (nodePool_ == nullptr || nodePool_->GetMaxNodes() == 0) return Failure | OutOfMemory;
  }

  if (tinyNodePool_ != nullptr) {
    tinyNodePool_->Clear();
  } else {
    tinyNodePool_ = CreatePool(kTinyNodePoolNodes, kTinyNodePoolBuckets);
    if (tinyNodePool_ == nullptr || tinyNodePool_->GetMaxNodes() == 0) return Failure | OutOfMemory;
  }

  // Capacity is checked apart from the node pool's, because an earlier Init may have replaced the
  // pool and then failed before it reached the queue.
  if (openList_ != nullptr && openList_->GetCapacity() >= maxNodes) {
    openList_->Clear();
  } else {
    DestroyQueue(openList_);
    openList_ = CreateQueue(maxNodes);
    if (openList_ == nullptr || openList_->GetCapacity() == 0) return Failure | OutOfMemory;
  }
  return Success;
}

uint32_t NavigationQuery::GetPolyFlags(NavPolyRef ref) const {
  const NavMeshTile* tile;
  const NavPolygon* poly;
  // The failure value has its low 16 bits set, so a bit test on it succeeds; it must not be read
  // as "no flags".
  if (mesh_ == nullptr || StatusFailed(mesh_->GetTileAndPolyByRef(ref, &tile, &poly))) return 0xFFFFu;
  return poly->flags;
}

bool NavigationQuery::IsPolyRefPassable(NavPolyRef ref, const NavQueryFilter* filter) const {
  const NavMeshTile* tile;
  const NavPolygon* poly;
  if (mesh_ == nullptr || filter == nullptr || StatusFailed(mesh_->GetTileAndPolyByRef(ref, &tile, &poly)))
    return false;
  return filter->PassFilter(ref, tile, poly);
}

// Tests the flags alone. Unlike PassFilter, it also accepts an off-mesh link that is not
// activated.
bool NavigationQuery::PassesFlags(const NavPolygon* poly, const NavQueryFilter* filter) const {
  return (poly->flags & filter->includeFlags) != 0 && (poly->flags & filter->excludeFlags) == 0;
}

}  // namespace orrery::nav
