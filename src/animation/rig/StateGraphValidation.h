// The check a state graph read from content passes before anything
// evaluates it: every count, index and reference the evaluation follows is
// compared with the records and arrays it names.
#pragma once

#include "animation/rig/StateGraphConstant.h"

namespace orrery {

// The most children a planar blend node may have: its weights cost the
// square of the count on every evaluation.
inline constexpr uint32_t kMaxPlanarChildren = 64;
// The most motion sets a state machine may keep weights for.
inline constexpr uint32_t kMaxMotionSets = 256;

// Null when the graph is sound, else what is wrong (a fixed text).
const char* ValidateStateGraph(const StateGraphConstant& graph);

}  // namespace orrery
