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

// The queries.
// Beyond every real distance and height: the start of nearest-distance
// searches, the lowest height a search for the highest surface starts from,
// and the ray parameter of a ray that ends on the mesh.
inline constexpr float kLargestFloat = 3.402823466e+38f;
inline constexpr float kLowestFloat = -3.402823466e+38f;
// Nodes of the tiny pool (local searches) and its hash buckets.
inline constexpr int kTinyNodePoolNodes = 64;
inline constexpr int kTinyNodePoolBuckets = 32;
// The path search's heuristic is the straight 3D distance from the end to
// the polygon's closest point times this. A step costs at least its 3D
// length while every area costs at least 1, so the heuristic never exceeds
// the remaining cost on flat polygons; the factor below 1 leaves room for
// the rounding of single-precision distances.
inline constexpr float kHeuristicScale = 0.999f;
// A search node sits on its portal at the point nearest to the node that
// reached it, its parameter along the portal kept within this range so that
// it never lands on a wall corner exactly.
inline constexpr float kPortalParamLow = 0.01f;
inline constexpr float kPortalParamHigh = 0.99f;
// Below this squared length a portal is a point (its left end is used).
inline constexpr float kPortalPointEpsilonSq = 1e-12f;
// A corner path skips a first portal closer than this (squared, xz) to the
// start point: the start lies on it.
inline constexpr float kFirstPortalEpsilonSq = 1e-6f;
// The search circle of a move along the surface is this much wider than
// half the move, so that a polygon whose edge just touches it is visited.
inline constexpr float kMoveSearchRadiusEpsilon = 1e-3f;
// Side values of the cost ray within this of zero count as on the ray.
inline constexpr float kRayCostSideEpsilon = 1e-6f;
// A cost ray whose exit parameter passes this has ended in its polygon.
inline constexpr float kRayCostEndThreshold = 0.99999f;
// Polygons a ray (either kind) crosses before it gives up: valid-looking
// hostile links can lead two polygons back into each other.
inline constexpr int kMaxRayPolygons = 4096;
// Restarts of the corner path's funnel: each restart emits a corner, so a
// corridor never needs more than a few per polygon.
inline constexpr int kMaxFunnelRestartsPerPolygon = 4;
// At most this many polygons wait on the stack of a local search, and this
// many neighbours per edge are followed by a move along the surface.
inline constexpr int kLocalSearchStackSize = 48;
inline constexpr int kMoveNeighboursPerEdge = 8;
// Border-edge intervals of a wall query, besides the two sentinels.
inline constexpr int kWallIntervals = 16;
// FindNearestPoly looks at this many polygons of its box.
inline constexpr int kNearestPolyQueryRoom = 128;
// Tiles looked at per grid cell by a polygon query.
inline constexpr int kQueryTilesPerCell = 32;

}  // namespace orrery::nav
