// The head of a pass's channel set, as the draw batcher reads it.
//
// Seam: the shader runtime's full channel-set record begins with this flag
// word (bit 1 says the pass allows batching) and the pass's draw context.
#pragma once

#include <cstdint>

namespace orrery {

inline constexpr uint32_t kPassAllowsBatching = 2;

struct VertexBatchLayout;

struct PassChannelSet {
  uint32_t flags;
  // The channels the pass binds: the draw context renderers draw with.
  const VertexBatchLayout* drawContext = nullptr;
};

}  // namespace orrery
