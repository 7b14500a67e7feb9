// The head of a pass's channel set, as the draw batcher reads it.
//
// Seam: the shader runtime's full channel-set record begins with this flag
// word; bit 1 says the pass allows batching.
#pragma once

#include <cstdint>

namespace orrery {

inline constexpr uint32_t kPassAllowsBatching = 2;

struct PassChannelSet {
  uint32_t flags;
};

}  // namespace orrery
