// The state of an emission counter between calls: the spacing word (the
// step fraction between two rate particles of the last call) and the
// fraction word (rate particles counted but not yet emitted, below 1).
#pragma once

namespace orrery {

struct EmissionCarry {
  float spacing = 0.0f;
  float fraction = 0.0f;
};

}  // namespace orrery
