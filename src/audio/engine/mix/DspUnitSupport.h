// What effect units share beyond the node itself: the channel-mask pass
// every unit makes before processing, and where a unit keeps its own fields
// in an instance that extends the node.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/engine/plugin/PluginInstances.h"

namespace orrery {

// Before a unit processes a block: with none of the low `channels` bits of
// the mask set, `in` is copied to `out` whole and the answer is false (the
// unit does nothing else); otherwise the channels whose bit is clear are
// copied sample by sample and the answer is true (the unit processes the
// set ones). A null in or out, or channels outside 1..32, answers false and
// touches nothing.
bool DspPassMaskedChannels(const float* in, float* out, uint32_t length, int32_t channels, uint32_t mask);

// A unit's fields start at the first 16-byte boundary after the node.
inline constexpr size_t kDspUnitFieldsOffset = (sizeof(DspNode) + 15) & ~size_t{15};

template <class Fields>
constexpr uint32_t DspUnitInstanceSize() {
  return static_cast<uint32_t>(kDspUnitFieldsOffset + sizeof(Fields));
}

// The fields of the instance whose node is given (null for null).
template <class Fields>
Fields* DspUnitFieldsOf(DspNode* node) {
  return node != nullptr ? reinterpret_cast<Fields*>(reinterpret_cast<char*>(node) + kDspUnitFieldsOffset) : nullptr;
}

}  // namespace orrery
