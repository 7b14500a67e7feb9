/*
 * Plain float arithmetic on arrays the caller owns: where a line crosses a plane, whether a ray
 * meets a box that widens with distance, and a box unpacked from 16-bit fractions. The functions
 * share no state and do not call one another; geometric results leave through the out parameters.
 */
#include "visibility/query/GeometryHelpers.h"

#include <cstring>

#include "visibility/query/BakedDataSections.h"

namespace orrery::visquery {

bool IntersectLinePlane(const float p0[3], const float p1[3], const float plane[4], float out[3]) {
  const float m = (p0[0] - p1[0]) * plane[0] + (p0[1] - p1[1]) * plane[1] + (p0[2] - p1[2]) * plane[2];
  if (m == 0.0f) return false;
  // m is p0's signed plane distance minus p1's, so distances 3 and -1 give m = 4 and t = 0.75.
  const float t = (p0[0] * plane[0] + p0[1] * plane[1] + p0[2] * plane[2] + plane[3]) / m;
  for (int k = 0; k < 3; ++k) out[k] = p0[k] + (p1[k] - p0[k]) * t;
  return true;
}

bool RayExpandedBoxSlabs(const RayWidening& ray, const float lo[3], const float hi[3], float* t0, float* exit,
                         const float dir[3]) {
  const float* c = ray.view->cameraPosition;
  float s = 0.0f;
  for (int k = 0; k < 3; ++k) s += dir[k] * ((dir[k] >= 0.0f ? hi[k] : lo[k]) - c[k]);
  s *= ray.scale;
  // A negative s, from a box wholly behind the origin, would narrow the box where spread is
  // positive.
  if (s < 0.0f) s = 0.0f;
  float nearest[3], farthest[3];
  for (int k = 0; k < 3; ++k) {
    const float widen = ray.spread[k] * s;
    const float u = (lo[k] - widen - c[k]) * ray.inverseDirection[k];
    const float v = (hi[k] + widen - c[k]) * ray.inverseDirection[k];
    // A negative direction component swaps the two faces, so they are ordered by value.
    nearest[k] = u < v ? u : v;
    farthest[k] = u > v ? u : v;
  }
  float entry = *t0;
  for (int k = 0; k < 3; ++k)
    if (nearest[k] > entry) entry = nearest[k];
  // An x slab the ray does not cross gives an infinite (or NaN) exit.
  float out = farthest[0] < kRayFarThreshold ? farthest[0] : kRayFarReplacement;
  for (int k = 1; k < 3; ++k)
    if (farthest[k] < out) out = farthest[k];
  *t0 = entry;
  *exit = out;
  return entry <= out;
}

void DequantizeSubBox(const uint8_t* record, float outMin[3], float outMax[3], uint32_t index) {
  int32_t offset;
  std::memcpy(&offset, record + kTileSubBoxTableField, 4);
  if (offset == 0) return;
  float bounds[8];
  std::memcpy(bounds, record, sizeof(bounds));
  uint32_t words[3];
  std::memcpy(words, record + offset + size_t{index} * 12, sizeof(words));
  uint32_t q[6];
  for (int w = 0; w < 3; ++w) {
    // Word 1 straddles the corners: its high half is minimum z (q[2]), its low half maximum x
    // (q[3]).
    q[2 * w] = words[w] >> 16;
    q[2 * w + 1] = words[w] & 0xFFFFu;
  }
  for (int k = 0; k < 3; ++k) {
    outMin[k] = DequantizeFraction(q[k], bounds[k], bounds[4 + k]);
    outMax[k] = DequantizeFraction(q[3 + k], bounds[k], bounds[4 + k]);
  }
}

}  // namespace orrery::visquery
