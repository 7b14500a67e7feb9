// The constants of the navigation runtime that its format and algorithms
// leave to us, each in one place with what it bounds.
#pragma once

#include <limits>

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

// The path corridor.
// A leading corner this close (squared, xz) to the agent is where it already
// stands and is dropped (an off-mesh link corner never is).
inline constexpr float kCornerPruneDistanceSq = 0.01f * 0.01f;
// A visibility shortcut towards a point closer than this (xz) is not tried:
// the same tolerance as the stitching of tile borders.
inline constexpr float kVisibilityMinDistance = kStitchTolerance;
// The ray of a visibility shortcut reaches this much past its point.
inline constexpr float kVisibilityOvershoot = 0.01f;
// A shortcut is taken only when its ray got at least this far along.
inline constexpr float kVisibilityAcceptT = 0.99f;
// A crowd step that would cross a wall stops this far short of it.
inline constexpr float kWallStopDistance = 1e-3f;
// A crowd step whose ray meets a wall but gets through when moved this far
// to either side (xz, across the step) only grazes the wall's end: a step
// through a corner shared with a polygon the filter refuses is walked.
inline constexpr float kWallGrazeTolerance = 1e-4f;
// Room of the corridor's own searches: visited polygons of a move, of a ray,
// and the iterations and result of a topology search.
inline constexpr int kCorridorMoveVisited = 16;
inline constexpr int kCorridorRayVisited = 32;
inline constexpr int kTopologySearchIterations = 8;
inline constexpr int kTopologySearchResult = 8;

// Local boundary, neighbours and the proximity grid.
inline constexpr int kBoundaryMaxSegments = 8;
inline constexpr int kBoundaryNeighbourhood = 16;
inline constexpr int kBoundaryPolySegments = 18;
inline constexpr int kCrowdMaxNeighbours = 8;
// Ids a grid query returns for one agent.
inline constexpr int kNeighbourQueryIds = 64;
// Seconds of motion the grid's swept boxes cover.
inline constexpr float kCrowdSweepTime = 2.0f;
// Two agents whose gap is below this touch: contact time 0.
inline constexpr float kNeighbourTouchGap = 1e-4f;
// Neighbours further than this many seconds from contact are not listed:
// the default look-ahead of the avoidance.
inline constexpr float kNeighbourHorizon = 2.5f;
// Agents and obstacles that may take part in one crowd. Grid ids are
// signed 16-bit (agents first, then obstacle slots) and the grid's pool of
// four items each is indexed by 16-bit links with 0xFFFF as the end, so the
// sum stays below 16384.
inline constexpr int kMaxCrowdAgents = 8192;
inline constexpr int kMaxCrowdObstacles = 4096;
// Cell coordinates are 16-bit: positions convert only after clamping into
// this range, and a position that is not a number goes to cell 0.
inline constexpr int kGridCellLimit = 32767;
// A grid query whose cell range covers more cells than items are held
// scans the items instead (the same ids, bounded work).

// The path queue.
inline constexpr int kPathQueueSlots = 8;
// A finished request not collected within this many updates is dropped.
inline constexpr int kPathQueueKeepAlive = 2;

// Velocity-sampling avoidance.
inline constexpr int kAvoidanceParamSets = 8;
inline constexpr int kAvoidanceMaxRingDirections = 32;
inline constexpr int kAvoidanceMaxRings = 4;
inline constexpr int kAvoidanceMaxPatternPoints = 1 + kAvoidanceMaxRingDirections * kAvoidanceMaxRings;
inline constexpr float kAvoidanceDefaultCentreBias = 0.4f;
inline constexpr float kAvoidanceDefaultDesiredWeight = 2.0f;
inline constexpr float kAvoidanceDefaultCurrentWeight = 0.75f;
inline constexpr float kAvoidanceDefaultSideWeight = 0.75f;
inline constexpr float kAvoidanceDefaultImpactWeight = 1.0f;
inline constexpr float kAvoidanceDefaultLookAhead = kNeighbourHorizon;
// Below this a length, a squared length or a sweep denominator is zero.
inline constexpr float kAvoidanceEpsilon = 1e-6f;
// The side normal of a circle flips to the other side below this.
inline constexpr float kAvoidanceSideThreshold = 0.01f;
// tpen = weight / (tmin / lookAhead + this): keeps an impact now finite.
inline constexpr float kAvoidanceImpactBias = 0.1f;
// The adaptive sampler's sample size is the ring radius over this.
inline constexpr float kAdaptiveSampleSizeDivisor = 10.0f;
// Candidates up to this much faster than vmax are still scored by the
// adaptive sampler: the search-circle widening of a surface move.
inline constexpr float kAdaptiveSpeedSlack = kMoveSearchRadiusEpsilon;
// A wall closer than this (squared, xz) touches the agent.
inline constexpr float kWallTouchDistanceSq = 0.01f * 0.01f;
// Debug penalty ranges narrower than this are not stretched.
inline constexpr float kDebugNormalizeEpsilon = 1e-6f;

// The crowd.
// Query half extents for placing an agent: (2R, R x this, 2R).
inline constexpr float kAgentPlacementHeightFactor = 1.5f;
inline constexpr int kCrowdInitialObstacles = 4;
inline constexpr int kCrowdAvoidanceCircles = 8;
inline constexpr int kCrowdAvoidanceSegments = 8;
inline constexpr int kCrowdPathResult = 256;
inline constexpr int kCrowdCorridorPath = 256;
inline constexpr int kCrowdQueryNodes = 512;
inline constexpr int kCrowdPathQueueNodes = 4096;
inline constexpr int kCrowdMaxCorners = 4;
inline constexpr int kMoveRequestTempPath = 32;
inline constexpr int kMoveAdjustVisited = 16;
// Seconds between topology optimisations of one agent.
inline constexpr float kTopologyOptimizeInterval = 0.5f;
// The wall boundary is gathered again once the agent moved range x this.
inline constexpr float kBoundaryRefreshFactor = 0.25f;
// Visibility shortcuts look radius x this ahead.
inline constexpr float kVisibilityRangeFactor = 30.0f;
// An off-mesh link starts within radius x this (c0); its approach takes
// min(tmax x kOffMeshApproachShare, radius x kOffMeshTriggerFactor).
inline constexpr float kOffMeshTriggerFactor = 2.25f;
inline constexpr float kOffMeshApproachShare = 0.15f;
// Arrival: a step this much short of the goal still arrives.
inline constexpr float kArrivalEpsilon = 0.01f;
// Slowing within 2R of the goal: speed x min(distance x a / 2R, cap b).
inline constexpr float kSlowDownGain = 1.5f;
inline constexpr float kSlowDownCap = 1.0f;
// Separation: reaches radius x s, weighted by k; equal priorities share h.
inline constexpr float kSeparationRangeFactor = 4.0f;
inline constexpr float kSeparationWeight = 2.0f;
inline constexpr float kEqualPriorityShare = 0.5f;
// Collision passes, the push of coincident agents and the share r of the
// overlap one pass removes.
inline constexpr int kCollisionPasses = 4;
inline constexpr float kCoincidentPush = 0.01f;
inline constexpr float kCollisionResolveFactor = 0.7f;
// Below this (squared) two agents are coincident, and a direction is zero.
inline constexpr float kCrowdTinySq = 1e-8f;
// Grid cells are never smaller than this (agents of no size standing still).
inline constexpr float kMinGridCellSize = 0.01f;
// An obstacle's priority when agents share a push with it.
inline constexpr int kObstaclePriority = 255;

// The level's navigation data and its manager.
// Search nodes of a data asset's own query.
inline constexpr int kAssetQueryNodes = 2048;
// Iterations of a path calculation for scripts (one call, no slicing).
inline constexpr int kScriptPathIterations = 65535;
// Polygons a script path holds.
inline constexpr int kScriptPathPolygons = 256;
// The crowd's agent capacity when it is built (it grows as agents join) and
// the search iterations the path queue spends per update.
inline constexpr int kManagerInitialAgents = 4;
inline constexpr int kManagerIterationsPerUpdate = 100;
// The largest agent radius the crowd plans for: the tile's build radius
// (buildValue1) times this.
inline constexpr float kMaxAgentRadiusFactor = 4.0f;
// Heights are looked up from the point raised by the tile's climb
// tolerance times this, so that a surface just above the point (a step the
// agent may climb) is still found.
inline constexpr float kHeightOffsetFactor = 1.25f;
// The obstacle-avoidance presets the manager sets (1..4); 0 keeps the
// crowd's default and means no avoidance in an agent.
inline constexpr int kAgentAvoidancePresets = 5;

// A height source names a terrain data asset (its class id: the terrain
// subsystem lies above navigation, so its header is not included here).
inline constexpr int32_t kHeightSourceClassId = 156;

// The area table.
inline constexpr int kBuiltinAreas = 3;
// A cost below this would let the path search's estimate exceed the true
// remaining cost (its heuristic assumes every area costs at least 1), and a
// negative or non-finite cost lets its parent links form loops.
inline constexpr float kMinAreaCost = 1.0f;

// The agent component.
inline constexpr float kAgentDefaultRadius = 0.5f;
inline constexpr float kAgentDefaultHeight = 2.0f;
inline constexpr float kAgentDefaultSpeed = 3.5f;
inline constexpr float kAgentDefaultAngularSpeed = 120.0f;  // degrees per second
inline constexpr float kAgentDefaultAcceleration = 8.0f;
inline constexpr int32_t kAgentDefaultAvoidanceQuality = 4;
inline constexpr int32_t kAgentDefaultPriority = 50;
inline constexpr int32_t kAgentMaxPriority = 99;
// Radius and height not above the threshold become the substitute size.
inline constexpr float kAgentMinSize = 1e-5f;
inline constexpr float kAgentSubstituteSize = 1e-3f;
inline constexpr float kAgentMaxSpeed = 1e4f;
// Turning follows the velocity only when its squared horizontal length is
// above this; the catch-up speed is (speed + offset) x |angle left|.
inline constexpr float kAgentTurnSpeedThresholdSq = 1e-6f;
inline constexpr float kAgentTurnCatchUpOffset = 1.0f;

// What scripts' queries answer without navigation data: the position
// that marks "nowhere" (as an agent's destination before any is set) and
// the distance that marks "none".
inline constexpr float kScriptNoPosition = std::numeric_limits<float>::infinity();
inline constexpr float kScriptNoDistance = std::numeric_limits<float>::infinity();
// Corners of a path up to this many are gathered on the stack.
inline constexpr int kScriptStackCorners = 64;

}  // namespace orrery::nav
