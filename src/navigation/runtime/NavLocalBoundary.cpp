/*
 * Collects the edges around an agent that it can't cross and keeps the nearest in a fixed array
 * sorted by squared distance. Update asks the navigation query for the polygons around the
 * position, reads their wall segments and passes those within range to AddSegment, which keeps the
 * order and drops the farthest once the array is full.
 */
#include "navigation/runtime/NavLocalBoundary.h"

#include <cstring>

#include "navigation/runtime/NavGeometry.h"
#include "navigation/runtime/NavigationQuery.h"

namespace orrery::nav {

void NavLocalBoundary::Reset() {
  // No real position lies near this centre, so a distance measured from it reads as far away until
  // Update sets a true one.
  center_[0] = center_[1] = center_[2] = kLargestFloat;
  segmentCount_ = 0;
}

void NavLocalBoundary::AddSegment(float dist, const float* segment, bool wall) {
  int at = 0;
  if (segmentCount_ == 0) {
    at = 0;
  } else if (dist >= segments_[segmentCount_ - 1].dist) {
    if (segmentCount_ >= kBoundaryMaxSegments) return;
    at = segmentCount_;
  } else {
    int i = 0;
    while (i < segmentCount_ && dist > segments_[i].dist) ++i;
    // When full the farthest falls off the end.
    const int move = segmentCount_ - i < kBoundaryMaxSegments - 1 - i ? segmentCount_ - i : kBoundaryMaxSegments - 1 - i;
    // The ranges overlap, hence memmove. With 8 slots all taken and i = 3, the smaller count is 8
    // - 1 - 3 = 4: entries 3 to 6 shift up and entry 7 is overwritten.
    if (move > 0) std::memmove(&segments_[i + 1], &segments_[i], static_cast<size_t>(move) * sizeof(NavBoundarySegment));
    at = i;
  }
  NavBoundarySegment& s = segments_[at];
  std::memcpy(s.s, segment, sizeof(s.s));
  s.dist = dist;
  s.wall = wall ? 1 : 0;
  if (segmentCount_ < kBoundaryMaxSegments) ++segmentCount_;
}

void NavLocalBoundary::Update(NavPolyRef ref, const float* pos, float range, NavigationQuery* query,
                              const NavQueryFilter* filter) {
  if (ref == 0 || query == nullptr) {
    Reset();
    return;
  }
  VecCopy(center_, pos);
  NavPolyRef polys[kBoundaryNeighbourhood];
  int polyCount = 0;
  query->FindLocalNeighbourhood(ref, pos, range, filter, polys, nullptr, &polyCount, kBoundaryNeighbourhood);
  segmentCount_ = 0;
  const float rangeSq = range * range;
  for (int k = 0; k < polyCount; ++k) {
    float segs[kBoundaryPolySegments * 6];
    NavPolyRef segRefs[kBoundaryPolySegments];
    int segCount = 0;
    query->GetPolyWallSegments(polys[k], filter, segs, segRefs, &segCount, kBoundaryPolySegments);
    for (int j = 0; j < segCount; ++j) {
      // Portals into polygons the agent may enter are no walls.
      if (segRefs[j] != 0 && query->IsPolyRefPassable(segRefs[j], filter)) continue;
      const float* s = &segs[j * 6];
      float t;
      const float d = DistancePtSegSqr2D(pos, s, s + 3, &t);
      // Both sides are squared, so no root is needed.
      if (d > rangeSq) continue;
      AddSegment(d, s, segRefs[j] == 0);
    }
  }
}

}  // namespace orrery::nav
