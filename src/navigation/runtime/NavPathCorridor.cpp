/*
 * Keeps an agent's list of polygons, from the one it stands on to the one holding its target, up
 * to date while both ends move. Surface moves and rays on the query return the polygons they
 * passed, and three merge functions splice that list into path_: at the front, at the back or as a
 * shortcut. Init allocates the array and Reset or SetCorridor fills it; with an empty path the
 * moves, corner search and shortcuts do nothing. The off-mesh link calls trim the front instead,
 * and a stamp of the mesh's change counter tells when a plan has aged.
 */
#include "navigation/runtime/NavPathCorridor.h"

#include <cmath>
#include <cstring>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavAlloc.h"
#include "navigation/runtime/NavGeometry.h"
#include "navigation/runtime/NavigationMesh.h"
#include "navigation/runtime/NavigationQuery.h"

namespace orrery::nav {

namespace {

// The furthest path element found in visited, scanning the path from its
// end and keeping the lowest matching visited index: false when none.
bool FurthestFromEnd(const NavPolyRef* path, int count, const NavPolyRef* visited, int visitedCount, int* outI,
                     int* outJ) {
  // The inner loop runs on after a match, so a polygon visited twice reports its earliest visit.
  // With path A B C D and visited A B X the result is i 1 and j 1, both at B.
  for (int i = count - 1; i >= 0; --i) {
    bool found = false;
    for (int j = visitedCount - 1; j >= 0; --j) {
      if (path[i] == visited[j]) {
        *outI = i;
        *outJ = j;
        found = true;
      }
    }
    if (found) return true;
  }
  return false;
}

float DistanceSqXZ(const float* a, const float* b) {
  const float dx = b[0] - a[0];
  const float dz = b[2] - a[2];
  return dx * dx + dz * dz;
}

// True when the straight step from pos to end, moved kWallGrazeTolerance to
// one side or the other across its direction, meets no wall: the ray that
// met one only touched the end of a wall at a corner it passes through.
bool StepOnlyGrazesAWall(const NavigationQuery* query, NavPolyRef startRef, const float* pos, const float* end,
                         const NavQueryFilter* filter) {
  const float dx = end[0] - pos[0], dz = end[2] - pos[2];
  const float length = std::sqrt(dx * dx + dz * dz);
  // Written as a negation so that a NaN length is refused along with zero, before the division
  // below.
  if (!(length > 0.0f)) return false;
  // The step direction turned a quarter in XZ. A step with dx 2 and dz 0 gives an offset along z
  // alone, as long as the tolerance, so the two rays run beside the step.
  const float ax = -dz / length * kWallGrazeTolerance, az = dx / length * kWallGrazeTolerance;
  for (int k = 0; k < 2; ++k) {
    const float side = k == 0 ? 1.0f : -1.0f;
    const float from[3] = {pos[0] + ax * side, pos[1], pos[2] + az * side};
    const float to[3] = {end[0] + ax * side, end[1], end[2] + az * side};
    float t = 0.0f;
    float normal[3];
    const NavStatus ray = query->Raycast(startRef, from, to, filter, &t, nullptr, normal, nullptr, nullptr, 0);
    // One clear side is enough, and a failed ray counts as blocked.
    if (!StatusFailed(ray) && t >= 1.0f) return true;
  }
  return false;
}

}  // namespace

// With path A B C D and visited A B X the common polygon is B: req is 2, the tail C D is kept and
// the result is X B C D. If the agent merely went from A to B, req is 1 and the result is B C D,
// which is how polygons left behind drop out.
int MergePathAfterStartMoved(NavPolyRef* path, int count, int maxPath, const NavPolyRef* visited,
                             int visitedCount) {
  int i = -1, j = -1;
  if (!FurthestFromEnd(path, count, visited, visitedCount, &i, &j)) return count;
  // The visited polygons after the common one replace everything before it,
  // reversed so that the agent's polygon comes first.
  int req = visitedCount - j;
  if (req > maxPath) req = maxPath;
  const int orig = i + 1 < count ? i + 1 : count;
  int size = count - orig > 0 ? count - orig : 0;
  // When room runs out the target end of the path is cut, and the agent's own polygon stays first.
  if (req + size > maxPath) size = maxPath - req;
  // The tail has to move before the loop below overwrites path[0] to path[req - 1]. Old and new
  // places may overlap, hence memmove.
  if (size > 0) std::memmove(path + req, path + orig, static_cast<size_t>(size) * sizeof(NavPolyRef));
  for (int k = 0; k < req; ++k) path[k] = visited[visitedCount - 1 - k];
  return req + size;
}

// Cuts the path after its first polygon that was visited and appends the rest of the trail. Path A
// B C with visited C D E gives A B C D E. A target that moved back, visited C B, matches at B and
// gives A B, so the path does not double back.
int MergePathAfterEndMoved(NavPolyRef* path, int count, int maxPath, const NavPolyRef* visited, int visitedCount) {
  int i = -1, j = -1;
  for (int p = 0; p < count && i < 0; ++p) {
    for (int v = visitedCount - 1; v >= 0; --v) {
      if (path[p] == visited[v]) {
        i = p;
        j = v;
      }
    }
  }
  if (i < 0) return count;
  const int ppos = i + 1;
  const int vpos = j + 1;
  int n = visitedCount - vpos;
  // Polygons that do not fit are left off at the far end, so the last one kept may then not be the
  // target's.
  if (n > maxPath - ppos) n = maxPath - ppos;
  if (n > 0) std::memcpy(path + ppos, visited + vpos, static_cast<size_t>(n) * sizeof(NavPolyRef));
  return ppos + (n > 0 ? n : 0);
}

// Path A B C D E with visited A X D meets at D, i 3 and j 2: A X is taken from visited, D E slides
// down to index 2 and the result is A X D E. The common polygon comes from the old path, so it is
// not written twice.
int MergePathShortcut(NavPolyRef* path, int count, int maxPath, const NavPolyRef* visited, int visitedCount) {
  int i = -1, j = -1;
  if (!FurthestFromEnd(path, count, visited, visitedCount, &i, &j)) return count;
  // j 0: the shortcut starts at the common polygon and saves nothing.
  if (j <= 0) return count;
  int req = j;
  if (req > maxPath) req = maxPath;
  int size = count - i > 0 ? count - i : 0;
  if (req + size > maxPath) size = maxPath - req;
  if (size > 0) std::memmove(path + req, path + i, static_cast<size_t>(size) * sizeof(NavPolyRef));
  std::memcpy(path, visited, static_cast<size_t>(req) * sizeof(NavPolyRef));
  return req + size;
}

NavPathCorridor::NavPathCorridor()
    : pos_{0, 0, 0},
      target_{0, 0, 0},
      mesh_(nullptr),
      path_(nullptr),
      count_(0),
      maxPath_(0),
      flags_(CorridorPassable),
      meshChangeStamp_(0) {}

NavPathCorridor::NavPathCorridor(NavPathCorridor&& other) noexcept
    : mesh_(other.mesh_),
      path_(other.path_),
      count_(other.count_),
      maxPath_(other.maxPath_),
      flags_(other.flags_),
      meshChangeStamp_(other.meshChangeStamp_) {
  VecCopy(pos_, other.pos_);
  VecCopy(target_, other.target_);
  // Without an array and room the other's destructor cannot free what was taken over here, and its
  // Reset writes no polygon.
  other.path_ = nullptr;
  other.count_ = 0;
  other.maxPath_ = 0;
}

NavPathCorridor::~NavPathCorridor() { Destroy(); }

// May be called again, as the old array is released first. A false return leaves no array and a
// room of 0. Position and target are not set here, so Reset has to follow. The mesh is kept by
// pointer and must outlive its use by the corridor.
bool NavPathCorridor::Init(const NavigationMesh* mesh, int maxPath) {
  Destroy();
  if (mesh == nullptr || maxPath <= 0) return false;
  path_ = static_cast<NavPolyRef*>(NavAlloc(static_cast<size_t>(maxPath) * sizeof(NavPolyRef)));
  if (path_ == nullptr) return false;
  mesh_ = mesh;
  maxPath_ = maxPath;
  count_ = 0;
  flags_ = CorridorPassable;
  meshChangeStamp_ = mesh->GetChangeCounter();
  return true;
}

void NavPathCorridor::Destroy() {
  NavFree(path_);
  path_ = nullptr;
  count_ = 0;
  maxPath_ = 0;
}

void NavPathCorridor::Reset(NavPolyRef ref, const float* pos) {
  VecCopy(pos_, pos);
  VecCopy(target_, pos);
  if (maxPath_ > 0) {
    path_[0] = ref;
    count_ = 1;
  }
  flags_ = CorridorPassable;
  if (mesh_ != nullptr) meshChangeStamp_ = mesh_->GetChangeCounter();
}

// The agent's position and the change stamp stay as they were, so a corridor marked stale remains
// so until MarkStale(false) or Reset. The first polygon should be the one the agent stands on,
// since later moves start from it.
void NavPathCorridor::SetCorridor(const float* target, const NavPolyRef* path, int count, bool partial) {
  VecCopy(target_, target);
  if (count > maxPath_) count = maxPath_;
  if (count < 0 || path == nullptr) count = 0;
  if (count > 0) std::memmove(path_, path, static_cast<size_t>(count) * sizeof(NavPolyRef));
  count_ = count;
  flags_ = partial ? (CorridorPassable | CorridorPartial) : CorridorPassable;
}

void NavPathCorridor::SnapToTarget() {
  VecCopy(pos_, target_);
  if (count_ > 0) {
    path_[0] = path_[count_ - 1];
    count_ = 1;
  }
}

void NavPathCorridor::SetPassable(bool passable) {
  if (passable) flags_ |= CorridorPassable;
  else flags_ &= ~CorridorPassable;
}

void NavPathCorridor::MarkStale(bool stale) {
  // A stamp of 0 is the stale mark, which IsStale tests before it compares counters.
  if (stale) meshChangeStamp_ = 0;
  else if (mesh_ != nullptr) meshChangeStamp_ = mesh_->GetChangeCounter();
}

bool NavPathCorridor::IsStale() const {
  return meshChangeStamp_ == 0 || mesh_ == nullptr || meshChangeStamp_ != mesh_->GetChangeCounter();
}

// The three output arrays need room for maxCorners entries and may not be null, since the pruning
// reads and shifts them. A failed query leaves n at 0, so its status needs no check.
int NavPathCorridor::FindCorners(float* outVerts, uint8_t* outFlags, NavPolyRef* outRefs, int maxCorners,
                                 const NavigationQuery* query) const {
  if (query == nullptr || count_ <= 0 || maxCorners <= 0) return 0;
  int n = 0;
  query->FindStraightPath(pos_, target_, path_, count_, outVerts, outFlags, outRefs, &n, maxCorners);
  // Corners where the agent already stands are reached; an off-mesh link
  // corner is kept so that the crowd sees the link start.
  while (n > 0 && (outFlags[0] & StraightPathOffMeshLink) == 0 &&
         DistanceSqXZ(&outVerts[0], pos_) <= kCornerPruneDistanceSq) {
    --n;
    if (n > 0) {
      std::memmove(outVerts, outVerts + 3, static_cast<size_t>(n) * 3 * sizeof(float));
      std::memmove(outFlags, outFlags + 1, static_cast<size_t>(n));
      std::memmove(outRefs, outRefs + 1, static_cast<size_t>(n) * sizeof(NavPolyRef));
    }
  }
  // Nothing past the first link is steered at before it is crossed.
  for (int i = 0; i < n; ++i) {
    if ((outFlags[i] & StraightPathOffMeshLink) != 0) {
      n = i + 1;
      break;
    }
  }
  return n;
}

void NavPathCorridor::OptimizePathVisibility(const float* next, float range, const NavigationQuery* query,
                                             const NavQueryFilter* filter) {
  if (query == nullptr || count_ <= 0) return;
  float d = std::sqrt(DistanceSqXZ(pos_, next));
  if (!(d >= kVisibilityMinDistance)) return;
  // With next 4 away and a range of 10, d is 4 plus the overshoot and the delta is stretched by 10
  // over that sum, which puts the goal beyond next. When next lies at the range or further, d
  // becomes the range, the factor is 1 and the goal is next itself.
  d = d + kVisibilityOvershoot < range ? d + kVisibilityOvershoot : range;
  if (!(d > 0.0f)) return;
  const float delta[3] = {next[0] - pos_[0], next[1] - pos_[1], next[2] - pos_[2]};
  float goal[3];
  VecMultiplyAdd(goal, pos_, delta, range / d);
  float t = 0.0f;
  float normal[3];
  NavPolyRef visited[kCorridorRayVisited];
  int visitedCount = 0;
  query->Raycast(path_[0], pos_, goal, filter, &t, nullptr, normal, visited, &visitedCount, kCorridorRayVisited);
  // A single polygon offers no shortcut, and a ray stopped too early is not trusted to have passed
  // the corner. The merge still changes nothing unless the ray met a later polygon of the path.
  if (visitedCount > 1 && t > kVisibilityAcceptT)
    count_ = MergePathShortcut(path_, count_, maxPath_, visited, visitedCount);
}

// Uses the query's one sliced search state, so a sliced search already under way on the same query
// is lost. With fewer than three polygons there is nothing between the ends to replace.
bool NavPathCorridor::OptimizePathTopology(NavigationQuery* query, const NavQueryFilter* filter) {
  if (query == nullptr || count_ < 3) return false;
  NavStatus status = query->InitSlicedFindPath(path_[0], path_[count_ - 1], pos_, target_, filter);
  if (StatusFailed(status)) return false;
  int done = 0;
  status = query->UpdateSlicedFindPath(kTopologySearchIterations, &done);
  if (!StatusSucceeded(status)) return false;
  NavPolyRef result[kTopologySearchResult];
  int resultCount = 0;
  status = query->FinalizeSlicedFindPathPartial(path_, count_, result, &resultCount, kTopologySearchResult);
  if (!StatusSucceeded(status) || resultCount <= 0) return false;
  count_ = MergePathShortcut(path_, count_, maxPath_, result, resultCount);
  return true;
}

// Remembers the polygon before the link, because the end points are looked up from the side the
// link is entered by. The path is cut before that lookup, so a false return can still leave the
// link as path_[0]; the position changes on success alone.
bool NavPathCorridor::MoveOverOffMeshLink(NavPolyRef linkRef, NavPolyRef* outRefs, float* outStart, float* outEnd,
                                          const NavigationMesh* mesh) {
  NavPolyRef prevRef = 0;
  int npos = 0;
  while (npos < count_ && path_[npos] != linkRef) {
    prevRef = path_[npos];
    ++npos;
  }
  if (npos == count_) return false;
  // The link becomes the first polygon: what lay before it is behind.
  std::memmove(path_, path_ + npos, static_cast<size_t>(count_ - npos) * sizeof(NavPolyRef));
  count_ -= npos;
  outRefs[0] = prevRef;
  outRefs[1] = linkRef;
  if (mesh == nullptr || StatusFailed(mesh->GetOffMeshLinkEndPoints(prevRef, linkRef, outStart, outEnd))) return false;
  VecCopy(pos_, outEnd);
  return true;
}

void NavPathCorridor::LeaveOffMeshLink(NavPolyRef linkRef) {
  if (count_ < 2 || linkRef == 0 || path_[0] != linkRef) return;
  std::memmove(path_, path_ + 1, static_cast<size_t>(count_ - 1) * sizeof(NavPolyRef));
  --count_;
}

void NavPathCorridor::MovePosition(const float* newPos, NavigationQuery* query, const NavQueryFilter* filter,
                                   bool keepInSight) {
  if (query == nullptr || count_ <= 0) return;
  // Height is not compared, so a purely vertical change is no move.
  if (newPos[0] == pos_[0] && newPos[2] == pos_[2]) return;
  float result[3];
  NavPolyRef visited[kCorridorRayVisited];
  int visitedCount = 0;
  const NavStatus status =
      query->MoveAlongSurface(path_[0], pos_, newPos, filter, result, visited, &visitedCount, kCorridorMoveVisited);
  if (StatusFailed(status)) return;
  // Within one convex polygon the straight segment cannot meet a wall.
  if (keepInSight && !(visitedCount == 1 && visited[0] == path_[0])) {
    float t = 0.0f;
    float normal[3];
    NavPolyRef crossed[kCorridorRayVisited];
    int crossedCount = 0;
    const NavStatus ray =
        query->Raycast(path_[0], pos_, result, filter, &t, nullptr, normal, crossed, &crossedCount, kCorridorRayVisited);
    if (!StatusFailed(ray) && crossedCount > 0 && t < 1.0f &&
        !StepOnlyGrazesAWall(query, path_[0], pos_, result, filter)) {
      // Stop just short of the wall, in the last polygon the segment crossed.
      const float dx = result[0] - pos_[0], dz = result[2] - pos_[2];
      const float length = std::sqrt(dx * dx + dz * dz);
      // The ray's t is a fraction of the step, so the stop distance is divided by the length to
      // match. A step 2 long that hits at t 0.5 stops at 0.5 minus half the stop distance, and a
      // wall closer than that leaves the agent where it was.
      float stop = length > 0.0f ? t - kWallStopDistance / length : 0.0f;
      if (stop < 0.0f) stop = 0.0f;
      for (int k = 0; k < 3; ++k) result[k] = pos_[k] + (result[k] - pos_[k]) * stop;
      // The slide's trail may lead on past the wall; the ray's trail ends with the polygon the
      // shortened step reached, which the merge below puts first.
      std::memcpy(visited, crossed, static_cast<size_t>(crossedCount) * sizeof(NavPolyRef));
      visitedCount = crossedCount;
    }
  }
  // Must come before the height query, which relies on path_[0] being the polygon under the new
  // position.
  count_ = MergePathAfterStartMoved(path_, count_, maxPath_, visited, visitedCount);
  float h = pos_[1];
  if (!StatusFailed(query->GetPolyHeight(path_[0], result, &h))) result[1] = h;
  else result[1] = pos_[1];
  VecCopy(pos_, result);
}

// Mirrors MovePosition at the other end of the path, starting from the last polygon. The height is
// the one the surface move returned.
void NavPathCorridor::MoveTargetPosition(const float* newTarget, NavigationQuery* query,
                                         const NavQueryFilter* filter) {
  if (query == nullptr || count_ <= 0) return;
  float result[3];
  NavPolyRef visited[kCorridorMoveVisited];
  int visitedCount = 0;
  const NavStatus status = query->MoveAlongSurface(path_[count_ - 1], target_, newTarget, filter, result, visited,
                                                   &visitedCount, kCorridorMoveVisited);
  if (StatusFailed(status)) return;
  count_ = MergePathAfterEndMoved(path_, count_, maxPath_, visited, visitedCount);
  VecCopy(target_, result);
}

}  // namespace orrery::nav
