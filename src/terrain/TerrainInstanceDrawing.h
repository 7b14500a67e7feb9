// The per-instance values the instance renderer draws with: the mesh
// fade, the instance colour, the wind bend of a near tree and the four
// billboard corners of a far one. The renderer itself (the frame's
// traversal, the submitted render nodes, the shadow casters) is built on
// these.
//
// Main thread only (the bend samples the wind source list).
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Color.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Rect.h"
#include "core/math/Vector4.h"
#include "terrain/TerrainInstanceSet.h"
#include "terrain/TerrainInstanceTree.h"

namespace orrery {

// f = 3t^2 - 2t^3 with t = clamp((meshEnd - distance) / fadeLength, 0, 1),
// meshEnd = mesh distance + fade length; 1 for a fade length of about 0.
float InstanceMeshFade(float sortDistanceSq, float meshDistance, float fadeLength);
// g = f + (1 - f) x kInstanceFadeFloor.
float InstanceFadeValue(float f);
// Per channel (color x (colorFactor + 1)) >> 8, divided by 255.
ColorRGBA InstanceColor(const TerrainInstanceRecord& instance);

struct InstanceBend {
  Matrix4x4 rotation;
  Vector4 wind;
};
// The wind at the instance's box at time t and the rotation it bends the
// tree by (b: the prototype's sway factor times the fade).
InstanceBend ComputeInstanceBend(const CenterExtentBox& box, float bendFactor, double t);

// One corner of a billboard quad: 32 bytes, position, colour bytes, uv0,
// uv1 (vertex channel mask 29).
struct BillboardVertex {
  float position[3];
  uint8_t color[4];
  float uv0[2];
  float uv1[2];
};
static_assert(sizeof(BillboardVertex) == 32, "billboard vertices are 32 bytes");
inline constexpr uint32_t kBillboardChannelMask = 29;

// The instance's four corners, lower-left, lower-right, upper-left,
// upper-right, for its prototype record and atlas cell; the colour bytes
// in B, G, R, A order when `swapColors`. `bounds` receives the box the
// billboard covers.
void FillInstanceBillboard(const TerrainInstanceRecord& instance, const TerrainInstancePrototypeRuntime& record,
                           const Rect& cell, const InstanceTreePlacement& placement, bool swapColors,
                           BillboardVertex out[4], MinMaxBox& bounds);

}  // namespace orrery
