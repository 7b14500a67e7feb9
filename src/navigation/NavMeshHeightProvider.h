// The heights the crowd's query uses once a level has terrain height
// sources or overlapping detail surfaces: from the point raised by a
// climb allowance, the detail surface's height nearest to it and the
// highest terrain surface below it, the nearer of the two winning (a tie
// takes the terrain's).
#pragma once

#include <vector>

#include "navigation/runtime/NavigationQuery.h"

namespace orrery {

struct NavHeightSource;

class NavMeshHeightProvider final : public nav::NavHeightProvider {
 public:
  NavMeshHeightProvider() = default;

  // The query answers the detail heights; the sources are not owned.
  void Init(const nav::NavigationQuery* query, const std::vector<NavHeightSource>* sources, float heightOffset);

  nav::NavStatus GetHeight(nav::NavPolyRef ref, const float* pos, float* outHeight) const override;

  float GetHeightOffset() const { return heightOffset_; }

 private:
  bool DetailHeight(nav::NavPolyRef ref, const float* p, float* out) const;
  bool SourceHeight(const float* p, float* out) const;

  const std::vector<NavHeightSource>* sources_ = nullptr;
  float heightOffset_ = 0.0f;
};

}  // namespace orrery
