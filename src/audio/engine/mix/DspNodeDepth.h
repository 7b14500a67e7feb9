// What the links share of the depth placement (DspNodeDepth.cpp).
#pragma once

namespace orrery {

struct DspNode;

// Moves a node's current buffer to its private buffer or its depth buffer.
void PointAtBuffer(DspNode* node);

}  // namespace orrery
