// The visibility query's exact world-space helpers that both kernel builds
// share (plain scalar code): a line's crossing with a plane, a ray through a
// box widened with distance, and the quantised sub-boxes of a record.
#pragma once

#include <cstdint>

#include "visibility/query/QueryView.h"

namespace orrery::visquery {

// Step 5 of the widened slab test: an x exit at or beyond this is an axis the
// ray does not advance along, and takes the replacement (both far beyond any
// distance in a level).
inline constexpr float kRayFarThreshold = 1e30f;
inline constexpr float kRayFarReplacement = 1e30f;

// The tile record's field holding the offset of its fine-cell bounds (12 bytes
// per cell), the sub-boxes DequantizeSubBox reads.
inline constexpr uint32_t kTileSubBoxTableField = 80;

// False when the line through p0 and p1 is parallel to the plane (or p0 =
// p1); otherwise the crossing, which need not lie between p0 and p1.
bool IntersectLinePlane(const float p0[3], const float p1[3], const float plane[4], float out[3]);

// What the widened slab test reads of the ray sampling's state.
struct RayWidening {
  const CullView* view;         // cameraPosition: the ray's origin
  float spread[3];              // widening per unit of s
  float inverseDirection[3];
  float scale;
};
// True when the ray's entry (at least *t0) does not pass its exit through the
// box [lo, hi] widened by spread x s, s the distance along dir to the box's
// support corner times scale (at least 0). Writes the entry to *t0 and the
// exit to *exit.
bool RayExpandedBoxSlabs(const RayWidening& ray, const float lo[3], const float hi[3], float* t0, float* exit,
                         const float dir[3]);

// Entry `index` of the 12-byte sub-box table of a record that begins with its
// bounds as two vectors (minimum xyzw, maximum xyzw) and holds the table's
// self-relative offset at kTileSubBoxTableField: six 16-bit fractions, the
// high half of each word first (minimum x, y, z, maximum x, y, z). Writes
// nothing when the offset is 0. The caller has checked the index.
void DequantizeSubBox(const uint8_t* record, float outMin[3], float outMax[3], uint32_t index);

}  // namespace orrery::visquery
