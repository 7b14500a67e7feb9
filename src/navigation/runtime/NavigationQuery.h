// The questions asked of one navigation mesh: which polygons lie in a box,
// which is nearest, how high the ground is, where two polygons meet, which
// polygons lead from one to another (an A* search that may run in slices),
// the corners of such a polygon path, a constrained move along the surface,
// two rays and the nearest wall. Every question takes a filter that says
// which polygons may be entered and what each area costs to cross.
#pragma once

#include <cstdint>

#include "navigation/runtime/NavNodePool.h"
#include "navigation/runtime/NavStatus.h"
#include "navigation/runtime/NavTileFormat.h"

namespace orrery::nav {

class NavigationMesh;
struct NavMeshTile;
class NavigationQuery;

class NavQueryFilter {
 public:
  NavQueryFilter();
  explicit NavQueryFilter(uint32_t includeFlags);

  // Flags pass (some include bit, no exclude bit) and the polygon is ground
  // or an activated off-mesh link.
  bool PassFilter(NavPolyRef ref, const NavMeshTile* tile, const NavPolygon* poly) const;
  // The 3D distance times the cost of the polygon's area.
  float GetCost(const float* pa, const float* pb, const NavPolygon* poly) const;
  // The cost of an area index; areas beyond the table (never in a loaded
  // tile) cost 1.
  float GetAreaCost(int area) const { return area >= 0 && area < kAreaCount ? areaCost[area] : 1.0f; }

  float areaCost[kAreaCount];
  uint32_t includeFlags;
  uint32_t excludeFlags;
};

// The cost of crossing a polygon from pa to pb: an off-mesh link with its
// cost override set uses the override, everything else the filter's area
// cost.
float TraversalCost(const float* pa, const float* pb, const NavMeshTile* tile, const NavPolygon* poly,
                    const NavQueryFilter* filter);

// Where ground-polygon heights come from when a query has one installed.
// This base answers with its query's detail-surface height.
class NavHeightProvider {
 public:
  explicit NavHeightProvider(const NavigationQuery* query = nullptr) : query_(query) {}
  virtual ~NavHeightProvider() = default;
  virtual NavStatus GetHeight(NavPolyRef ref, const float* pos, float* outHeight) const;

 protected:
  const NavigationQuery* query_;
};

// Flags of the points of a corner path.
inline constexpr uint8_t StraightPathStart = 1;
inline constexpr uint8_t StraightPathEnd = 2;
inline constexpr uint8_t StraightPathOffMeshLink = 4;

class NavigationQuery {
 public:
  NavStatus Init(const NavigationMesh* mesh, int maxNodes);
  const NavigationMesh* GetMesh() const { return mesh_; }
  void SetHeightProvider(const NavHeightProvider* provider) { heightProvider_ = provider; }
  const NavHeightProvider* GetHeightProvider() const { return heightProvider_; }

  // 0xFFFF for a reference that names no polygon.
  uint32_t GetPolyFlags(NavPolyRef ref) const;
  bool IsPolyRefPassable(NavPolyRef ref, const NavQueryFilter* filter) const;

  // Polygon queries.
  int GetPolyVerts(const NavMeshTile* tile, const NavPolygon* poly, float* outVerts) const;
  void GetEdgeNeighbourRefs(const NavMeshTile* tile, const NavPolygon* poly, NavPolyRef* outRefs) const;
  bool GetPolyEdge(NavPolyRef ref, int edge, float* outA, float* outB) const;
  int QueryPolygonsInTile(const NavMeshTile* tile, const float* qmin, const float* qmax, const NavQueryFilter* filter,
                          NavPolyRef* out, int maxCount) const;
  NavStatus QueryPolygons(const float* center, const float* extents, const NavQueryFilter* filter,
                          NavPolyRef* outRefs, int* outCount, int maxCount) const;
  NavStatus FindNearestPoly(const float* center, const float* extents, const NavQueryFilter* filter,
                            NavPolyRef* outRef, float* outPoint) const;
  NavStatus ClosestPointOnPolyBoundary(NavPolyRef ref, const float* pos, float* outClosest) const;
  void ClosestPointOnGroundPoly(NavPolyRef ref, const float* pos, float* outClosest) const;
  NavStatus ClosestPointOnPoly(NavPolyRef ref, const float* pos, float* outClosest) const;
  NavStatus GetPolyHeightDetail(NavPolyRef ref, const float* pos, float* outHeight) const;
  NavStatus GetPolyHeightFan(const NavMeshTile* tile, const NavPolygon* poly, const float* pos,
                             float* outHeight) const;
  NavStatus GetPolyHeight(NavPolyRef ref, const float* pos, float* outHeight) const;
  NavStatus GetPortalPoints(NavPolyRef fromRef, const NavPolygon* fromPoly, const NavMeshTile* fromTile,
                            NavPolyRef toRef, const NavPolygon* toPoly, const NavMeshTile* toTile, float* outLeft,
                            float* outRight) const;
  NavStatus GetPortalPointsByRef(NavPolyRef fromRef, NavPolyRef toRef, float* outLeft, float* outRight,
                                 uint8_t* outFromType, uint8_t* outToType) const;
  // Segments are six floats (start, end); outSegmentRefs null asks for
  // walls only.
  NavStatus GetPolyWallSegments(NavPolyRef ref, const NavQueryFilter* filter, float* outSegments,
                                NavPolyRef* outSegmentRefs, int* outCount, int maxSegments) const;
  NavStatus FindLocalNeighbourhood(NavPolyRef startRef, const float* center, float radius,
                                   const NavQueryFilter* filter, NavPolyRef* outRefs, NavPolyRef* outParents,
                                   int* outCount, int maxResult);

  // Path searches.
  NavStatus InitSlicedFindPath(NavPolyRef startRef, NavPolyRef endRef, const float* startPos, const float* endPos,
                               const NavQueryFilter* filter);
  NavStatus UpdateSlicedFindPath(int maxIterations, int* outDoneIterations);
  NavStatus FinalizeSlicedFindPath(NavPolyRef* outPath, int* outCount, int maxPath);
  NavStatus FinalizeSlicedFindPathPartial(const NavPolyRef* existing, int existingCount, NavPolyRef* outPath,
                                          int* outCount, int maxPath);
  NavStatus GetSlicedFindPathStatus() const { return status_; }
  NavStatus FindStraightPath(const float* startPos, const float* endPos, const NavPolyRef* path, int pathCount,
                             float* outPoints, uint8_t* outFlags, NavPolyRef* outRefs, int* outCount,
                             int maxPoints) const;

  // Surface movement and rays.
  NavStatus MoveAlongSurface(NavPolyRef startRef, const float* startPos, const float* endPos,
                             const NavQueryFilter* filter, float* outPos, NavPolyRef* outVisited,
                             int* outVisitedCount, int maxVisited);
  NavStatus Raycast(NavPolyRef startRef, const float* startPos, const float* endPos, const NavQueryFilter* filter,
                    float* outT, float* outHitPos, float* outHitNormal, NavPolyRef* outPath, int* outPathCount,
                    int maxPath) const;
  NavStatus RaycastWithCost(NavPolyRef startRef, const float* startPos, const float* endPos,
                            const NavQueryFilter* filter, float* outT, float* outHitNormal, uint32_t* outHitFlags,
                            float* outCost) const;
  NavStatus FindClosestEdge(NavPolyRef startRef, const float* center, const NavQueryFilter* filter,
                            float* outHitPos, float* outHitNormal, uint32_t* outHitFlags);

  // The search structures, for tests and the crowd's diagnostics.
  const NavNodePool* GetNodePool() const { return nodePool_; }
  const NavNodePool* GetTinyNodePool() const { return tinyNodePool_; }
  const NavNodeQueue* GetOpenList() const { return openList_; }

  // Used by CreateNavigationQuery and DestroyNavigationQuery only.
  void Construct();
  void Destruct();

 private:
  float Heuristic(NavPolyRef ref, const NavMeshTile* tile, const NavPolygon* poly) const;
  // ClosestPointOnPoly of a polygon already decoded.
  void ClosestPointOn(NavPolyRef ref, const NavMeshTile* tile, const NavPolygon* poly, const float* pos,
                      float* outClosest) const;
  // The height questions on a polygon already decoded.
  NavStatus PolyHeightOf(NavPolyRef ref, const NavMeshTile* tile, const NavPolygon* poly, const float* pos,
                         float* outHeight) const;
  NavStatus DetailHeightOf(const NavMeshTile* tile, const NavPolygon* poly, const float* pos, float* outHeight) const;
  void ClearSlicedState();
  NavStatus TraceBack(NavNode* last, NavPolyRef* outPath, int* outCount, int maxPath) const;
  bool PassesFlags(const NavPolygon* poly, const NavQueryFilter* filter) const;

  const NavigationMesh* mesh_;
  const NavHeightProvider* heightProvider_;
  // The sliced search.
  NavStatus status_;
  NavNode* lastBestNode_;
  float lastBestNodeCost_;
  NavPolyRef startRef_;
  NavPolyRef endRef_;
  float startPos_[3];
  float endPos_[3];
  const NavQueryFilter* filter_;

  NavNodePool* tinyNodePool_;
  NavNodePool* nodePool_;
  NavNodeQueue* openList_;
};

// Every field null or zero; null when the navigation allocator fails.
NavigationQuery* CreateNavigationQuery();
// Frees the search structures and the query; null is ignored.
void DestroyNavigationQuery(NavigationQuery* query);

}  // namespace orrery::nav
