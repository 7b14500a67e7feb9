// The constants of the navigation runtime that its format and algorithms
// leave to us, each in one place with what it bounds.
#pragma once

#include <cstdint>

namespace orrery::nav {

// Below this |cross product| a clipping segment counts as parallel to a
// polygon edge (segment-polygon clipping in the horizontal plane).
inline constexpr float kParallelSegmentEpsilon = 1e-8f;
// How far outside a triangle, in barycentric weight, a point may lie and
// still take the triangle's height (points on an edge are accepted).
inline constexpr float kBarycentricTolerance = 1e-4f;
// Gap the separating-axis polygon overlap test demands before it calls two
// projections disjoint (touching polygons do not overlap).
inline constexpr float kSeparatingAxisTolerance = 1e-4f;
// Distance below which two points are the same point (its square is the
// threshold compared).
inline constexpr float kNearlyEqualDistance = 1.0f / 16384.0f;
// How far apart, in world units, two border edges of neighbouring tiles may
// lie across the border (and how much of their length is trimmed from each
// end of the shared range) and still be stitched.
inline constexpr float kStitchTolerance = 0.01f;
// The cost factor stored in an off-mesh link when its override is cleared;
// never read while the override bit is clear.
inline constexpr float kClearedCostOverride = -1.0f;

// Tile-local queries of FindNearestPolyInTile collect at most this many
// candidate polygons.
inline constexpr int kNearestPolyCandidates = 128;
// Stitching asks for at most this many touching polygons per border edge.
inline constexpr int kTouchingPolygonsPerEdge = 4;
// Same-column and neighbouring tiles looked at per grid cell while a tile is
// stitched.
inline constexpr int kStitchTilesPerCell = 32;
// Per border-edge query: the most indexed border edges of the target tile
// that are examined. Real tiles have a handful of edges near any one edge;
// the bound keeps a hostile pair of tiles from costing the product of their
// border-edge counts.
inline constexpr int kMaxBorderEdgeCandidates = 1024;
// Per polygon query of a tile without a bounding-volume tree: the most
// indexed ground polygons examined, for the same reason.
inline constexpr int kMaxPolygonCandidates = 4096;
// Widest quantised bounding-volume box: node coordinates are uint16.
inline constexpr float kMaxQuantisedExtent = 65535.0f;
// Largest absolute world coordinate a tile header, the grid origin or the
// tile size may hold: grid arithmetic converts positions to int32.
inline constexpr float kMaxWorldCoordinate = 1.0e9f;
// A search node pool holds at most this many nodes: index 0xFFFF ends a
// chain.
inline constexpr int kMaxNodePoolNodes = 65535;

}  // namespace orrery::nav
