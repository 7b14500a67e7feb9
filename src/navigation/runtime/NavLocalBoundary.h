// The wall segments nearest to an agent, gathered from the polygons a small
// search around it reaches and kept nearest first; gathered again only when
// the agent has moved far enough from where they were gathered.
#pragma once

#include <cstdint>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavNodePool.h"

namespace orrery::nav {

class NavigationQuery;
class NavQueryFilter;

struct NavBoundarySegment {
  float s[6];  // start, end
  float dist;  // squared xz distance from the centre
  uint8_t wall;  // 1: a wall edge; 0: an edge to a polygon the filter refuses
};

class NavLocalBoundary {
 public:
  NavLocalBoundary() { Reset(); }
  void Reset();
  void Update(NavPolyRef ref, const float* pos, float range, NavigationQuery* query, const NavQueryFilter* filter);
  void AddSegment(float dist, const float* segment, bool wall);

  const float* GetCenter() const { return center_; }
  int GetSegmentCount() const { return segmentCount_; }
  const NavBoundarySegment& GetSegment(int i) const { return segments_[i]; }

 private:
  float center_[3];
  NavBoundarySegment segments_[kBoundaryMaxSegments];
  int segmentCount_;
};

}  // namespace orrery::nav
