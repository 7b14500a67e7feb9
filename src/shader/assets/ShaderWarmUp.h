// Drawing every pass variant of every loaded shader once, so that the device
// makes its programs at a moment the player chooses rather than at the first
// draw that needs them, which would stall that frame.
#pragma once

#include <cstdint>

namespace orrery {

struct ShaderWarmUpCounts {
  int32_t shaders = 0;
  // Draws made: one per variant of the set taken of each pass, one for a
  // pass without programs.
  int32_t variants = 0;
};

// Takes room for three zero vertices (channel mask 63, no indices) from the
// device's dynamic vertex buffer (nothing happens, and nothing is logged,
// when it refuses), loads the unit orthographic projection, and for every
// loaded shader with compiled data draws each normal pass not seen before
// in this run: of its two program variant sets the one with more variants
// (the second on a tie), each variant once with the global keyword mask set
// to the variant's, unless the set was drawn already in this run; a pass
// with neither set is applied and drawn once. Every variant of a newly seen
// pass is also prepared under every fog mode, which the device otherwise
// does at a variant's first draw with fog. The keyword mask and the device's
// matrices are put back; one log line gives the counts and the seconds.
ShaderWarmUpCounts WarmupAllShaders();

}  // namespace orrery
