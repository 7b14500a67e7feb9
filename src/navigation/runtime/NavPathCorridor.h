// An agent's path corridor: where it is, where it goes and the polygons in
// between. The corridor follows the agent as it moves (polygons it leaves
// are dropped, the ones it enters added), can be shortened by a ray or a
// small local search, yields the next few corners to steer at and notices
// when the mesh's off-mesh link state changed since the path was planned.
#pragma once

#include <cstdint>

#include "navigation/runtime/NavStatus.h"
#include "navigation/runtime/NavNodePool.h"

namespace orrery::nav {

class NavigationMesh;
class NavigationQuery;
class NavQueryFilter;

// Corridor flags.
inline constexpr uint32_t CorridorPassable = 0x1u;
inline constexpr uint32_t CorridorPartial = 0x2u;

// The three ways a list of visited polygons is merged into a path (each
// returns the new count; a visited list that shares no polygon with the
// path leaves it unchanged). The results never exceed maxPath.
// The agent moved from path[0] through `visited` (last = where it is now).
int MergePathAfterStartMoved(NavPolyRef* path, int count, int maxPath, const NavPolyRef* visited, int visitedCount);
// The target moved from the last polygon through `visited`.
int MergePathAfterEndMoved(NavPolyRef* path, int count, int maxPath, const NavPolyRef* visited, int visitedCount);
// `visited` (first = path[0]) is a shorter way to a later path polygon.
int MergePathShortcut(NavPolyRef* path, int count, int maxPath, const NavPolyRef* visited, int visitedCount);

class NavPathCorridor {
 public:
  NavPathCorridor();
  ~NavPathCorridor();
  NavPathCorridor(const NavPathCorridor&) = delete;
  NavPathCorridor& operator=(const NavPathCorridor&) = delete;
  // Takes the other's path array (the crowd moves its agents when it grows).
  NavPathCorridor(NavPathCorridor&& other) noexcept;

  bool Init(const NavigationMesh* mesh, int maxPath);
  void Destroy();
  void Reset(NavPolyRef ref, const float* pos);
  // count is cut to the corridor's room (a negative count is empty).
  void SetCorridor(const float* target, const NavPolyRef* path, int count, bool partial);
  void SnapToTarget();
  void SetPassable(bool passable);
  void MarkStale(bool stale);
  bool IsStale() const;

  int FindCorners(float* outVerts, uint8_t* outFlags, NavPolyRef* outRefs, int maxCorners,
                  const NavigationQuery* query) const;
  void OptimizePathVisibility(const float* next, float range, const NavigationQuery* query,
                              const NavQueryFilter* filter);
  bool OptimizePathTopology(NavigationQuery* query, const NavQueryFilter* filter);
  bool MoveOverOffMeshLink(NavPolyRef linkRef, NavPolyRef* outRefs, float* outStart, float* outEnd,
                           const NavigationMesh* mesh);
  // After a traversal: the agent stands at the link's end, on the polygon
  // after it, and a move along the surface cannot start from a link (it has
  // no edges to leave by). Drops the link when it is path[0] and more follow.
  void LeaveOffMeshLink(NavPolyRef linkRef);
  // keepInSight: a surface move slides round corners and may land where the
  // straight segment from the old position leaves the mesh; the crowd's
  // per-update move then stops at the first wall that segment meets, so
  // that no step of an agent crosses a wall.
  void MovePosition(const float* newPos, NavigationQuery* query, const NavQueryFilter* filter,
                    bool keepInSight = false);
  void MoveTargetPosition(const float* newTarget, NavigationQuery* query, const NavQueryFilter* filter);

  const float* GetPos() const { return pos_; }
  const float* GetTarget() const { return target_; }
  const NavPolyRef* GetPath() const { return path_; }
  int GetPathCount() const { return count_; }
  int GetMaxPath() const { return maxPath_; }
  NavPolyRef GetFirstPoly() const { return count_ > 0 ? path_[0] : 0; }
  NavPolyRef GetLastPoly() const { return count_ > 0 ? path_[count_ - 1] : 0; }
  uint32_t GetFlags() const { return flags_; }
  // 0 after MarkStale(true): a new plan was asked for.
  uint32_t GetMeshChangeStamp() const { return meshChangeStamp_; }
  bool IsPassable() const { return (flags_ & CorridorPassable) != 0; }
  const NavigationMesh* GetMesh() const { return mesh_; }

 private:
  float pos_[3];
  float target_[3];
  const NavigationMesh* mesh_;
  NavPolyRef* path_;
  int count_;
  int maxPath_;
  uint32_t flags_;
  uint32_t meshChangeStamp_;
};

}  // namespace orrery::nav
