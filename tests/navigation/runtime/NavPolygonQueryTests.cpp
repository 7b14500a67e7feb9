/*
 * Checks a navigation query's answers on small built meshes, mostly against brute-force results
 * from the oracle functions. A test builds a description, hands it to LoadedMesh, and then feeds
 * the same input to the query and to the oracle. The oracle must read m.description rather than
 * the description passed in, because loading numbers the tiles there and polygon references are
 * made from those numbers. Random samples use fixed seeds, and lower bounds on the number of
 * useful samples stop a test from passing with nothing compared. No mesh is shared, so the tests
 * may run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "navigation/NavQueryOracles.h"
#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavGeometry.h"
#include "navigation/runtime/NavQueryTestFixtures.h"

namespace nav_polygon_query_tests {

using namespace orrery::nav;
using namespace orrery::nav::test;
namespace oracle = orrery::nav::oracle;

namespace {

// One bounding-volume unit of the builder's trees (20 per world unit), with
// room for the runtime's rounding to even and odd units.
constexpr double kTreeSlack = 0.1;

// Takes the smallest and largest vertex coordinate on each axis and reports a gap as soon as one
// axis has it. The comparisons are strict, so a box that merely touches the polygon's bounds
// overlaps even with zero slack. A positive slack widens the box on both sides.
bool BoundsOverlap(const oracle::Poly& p, const float* lo, const float* hi, double slack) {
  for (int k = 0; k < 3; ++k) {
    double mn = p.v[0][k], mx = p.v[0][k];
    for (const auto& v : p.v) mn = std::min(mn, v[k]), mx = std::max(mx, v[k]);
    if (mn > hi[k] + slack || mx < lo[k] - slack) return false;
  }
  return true;
}

// Squeezes the result from two sides. Polygons that overlap exactly must be found, and polygons
// that are found must overlap within kTreeSlack. A polygon whose gap to the box is between 0 and
// 0.1 may be returned or left out, since the trees store rounded bounds.
TEST(QueryPolygons, FindWhatABruteForceOverlapTestFindsInRowOrder) {
  LoadedMesh m(LayeredTiles());
  const auto polys = oracle::GroundPolygons(m.description);
  const NavQueryFilter filter;
  std::mt19937 rng(125);
  std::uniform_real_distribution<float> px(-1.0f, 9.0f), py(-1.0f, 4.5f), pz(-1.0f, 7.0f), ext(0.0f, 2.5f);
  int nonEmpty = 0;
  for (int sample = 0; sample < 400; ++sample) {
    // Braced initialisers evaluate from left to right, so the draws happen in a fixed order.
    // Reordering them changes which boxes the seed gives.
    const float center[3] = {px(rng), py(rng), pz(rng)};
    const float extents[3] = {ext(rng), ext(rng) * 0.5f, ext(rng)};
    float lo[3], hi[3];
    for (int k = 0; k < 3; ++k) lo[k] = center[k] - extents[k], hi[k] = center[k] + extents[k];
    NavPolyRef refs[256];
    int count = -1;
    ASSERT_EQ(m.query->QueryPolygons(center, extents, &filter, refs, &count, 256), Success);
    // The set drops repeats, so a size below count means that the query returned some polygon
    // twice, for instance once per tile visited.
    const std::set<NavPolyRef> got(refs, refs + count);
    ASSERT_EQ(got.size(), static_cast<size_t>(count)) << "a polygon twice";
    for (const auto& p : polys) {
      if (BoundsOverlap(p, lo, hi, 0.0)) {
        EXPECT_TRUE(got.count(p.ref)) << sample << " misses " << p.ref;
      }
    }
    // The pointers lead into polys, which stays unchanged while the map is in use.
    std::map<NavPolyRef, const oracle::Poly*> byRef;
    for (const auto& p : polys) byRef[p.ref] = &p;
    int64_t lastKey = INT64_MIN;
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(byRef.count(refs[i])) << "not a ground polygon";
      const oracle::Poly& p = *byRef[refs[i]];
      EXPECT_TRUE(BoundsOverlap(p, lo, hi, kTreeSlack)) << sample << " far polygon " << refs[i];
      const auto& tile = m.description.tiles[p.tile];
      // Tile y outweighs x as long as x stays below 1000: tile (1, 0) gives 1 and tile (0, 1)
      // gives 1000. The layer is left out, so the two layers at (0, 0) share key 0 and may come in
      // either order.
      const int64_t key = int64_t{tile.y} * 1000 + tile.x;
      EXPECT_GE(key, lastKey) << "rows before columns";
      lastKey = key;
    }
    nonEmpty += count > 0;
  }
  // Guards against a pass by default: without it, a query and an oracle that both found nothing in
  // 400 boxes would agree.
  EXPECT_GT(nonEmpty, 80);
}

// A buffer filled to the last slot counts as too small even when no polygon was dropped, because a
// full buffer can't be told from an overflowing one. A caller who needs a clean Success must offer
// one slot more than there are results.
TEST(QueryPolygons, ExactlyMaxPolygonsReportsBufferTooSmall) {
  LoadedMesh m(LayeredTiles());
  const NavQueryFilter filter;
  // The box covers x 2.5 to 5.5 and z 1.5 to 4.5, around the corner (4, 3) where four tiles meet,
  // so the limit is met while several tiles contribute.
  const float center[3] = {4.0f, 0.0f, 3.0f}, extents[3] = {1.5f, 0.5f, 1.5f};
  NavPolyRef refs[64];
  int count = 0;
  ASSERT_EQ(m.query->QueryPolygons(center, extents, &filter, refs, &count, 64), Success);
  const int all = count;
  ASSERT_GT(all, 4);
  EXPECT_EQ(m.query->QueryPolygons(center, extents, &filter, refs, &count, all), Success | BufferTooSmall);
  EXPECT_EQ(count, all);
  EXPECT_EQ(m.query->QueryPolygons(center, extents, &filter, refs, &count, all + 1), Success);
  // With room for three, the query keeps three results and sets the flag beside Success;
  // truncation is not a failure.
  EXPECT_EQ(m.query->QueryPolygons(center, extents, &filter, refs, &count, 3), Success | BufferTooSmall);
  EXPECT_EQ(count, 3);
}

TEST(QueryPolygons, FilterKeepsOnlyPassingPolygons) {
  LoadedMesh m(LayeredTiles());
  NavQueryFilter filter;
  filter.excludeFlags = 2;  // the dearer area of tile (1, 1)
  // The box covers the whole ground level, x 0 to 8 and z 0 to 6, but stays below the upper layer
  // at height 3. Tiles (0, 0), (1, 0) and (0, 1) hold 10, 11 and 11 cells with flag 1, so 32
  // polygons can pass and the bound of 20 below is well within reach.
  const float center[3] = {4.0f, 0.0f, 3.0f}, extents[3] = {4.0f, 0.5f, 3.0f};
  NavPolyRef refs[128];
  int count = 0;
  ASSERT_EQ(m.query->QueryPolygons(center, extents, &filter, refs, &count, 128), Success);
  for (int i = 0; i < count; ++i) EXPECT_EQ(m.query->GetPolyFlags(refs[i]), 1u);
  EXPECT_GT(count, 20);
}

// One parameter set: name becomes the test's suffix and so must be unique and alphanumeric.
// minCount is a lower bound on the polygons found, where 0 also turns on the check of the empty
// answer.
struct HostileBox {
  const char* name;
  float center[3];
  float extents[3];
  int minCount;
};

class QueryPolygonsHostile : public ::testing::TestWithParam<HostileBox> {};

// Boxes of every size and of values that are not numbers: no undefined
// conversion, and a box wider than the mesh costs what the mesh's tiles
// cost (the test would not end otherwise).
TEST_P(QueryPolygonsHostile, AnswerWithinTheMeshesTiles) {
  const HostileBox& c = GetParam();
  LoadedMesh m(LayeredTiles());
  const NavQueryFilter filter;
  NavPolyRef refs[256];
  int count = -1;
  EXPECT_TRUE(StatusSucceeded(m.query->QueryPolygons(c.center, c.extents, &filter, refs, &count, 256)));
  EXPECT_GE(count, c.minCount);
  // The values 7 and 42 are markers that show whether FindNearestPoly wrote its outputs.
  NavPolyRef ref = 7;
  float point[3] = {42, 42, 42};
  EXPECT_EQ(m.query->FindNearestPoly(c.center, c.extents, &filter, &ref, point), Success);
  // Boxes with odd values may or may not find something, so the empty answer is checked only when
  // QueryPolygons found nothing. Then the reference must be reset to 0 while the point keeps its
  // marker.
  if (c.minCount == 0 && count == 0) {
    EXPECT_EQ(ref, 0u);
    EXPECT_EQ(point[0], 42.0f);
  }
}

constexpr float kInf = INFINITY;
constexpr float kNaN = NAN;
// The 48 is the whole mesh: 10, 11, 11 and 12 ground cells in the four tiles plus 4 in the upper
// layer. Both wide boxes reach height 3 as well, so they must return every polygon. The lambda
// turns the name field into the test's name.
INSTANTIATE_TEST_SUITE_P(
    NavigationQuery, QueryPolygonsHostile,
    ::testing::Values(HostileBox{"MillionTilesWide", {4, 0, 3}, {4e6f, 10, 3e6f}, 48},
                    HostileBox{"InfiniteExtents", {4, 0, 3}, {kInf, kInf, kInf}, 48},
                    HostileBox{"HugeCenter", {3e38f, 0, -3e38f}, {1, 1, 1}, 0},
                    HostileBox{"InfiniteCenter", {kInf, 0, 0}, {1, 1, 1}, 0},
                    HostileBox{"InfiniteCenterAndExtents", {kInf, 0, 0}, {kInf, 1, 1}, 0},
                    HostileBox{"NaNCenter", {kNaN, 0, 1}, {1, 1, 1}, 0},
                    HostileBox{"NaNHeight", {1, kNaN, 1}, {1, 1, 1}, 0},
                    HostileBox{"NaNExtent", {1, 0, 1}, {1, 1, kNaN}, 0},
                    HostileBox{"NegativeExtents", {1, 0, 1}, {-1, -1, -1}, 0}),
    [](const ::testing::TestParamInfo<HostileBox>& info) { return std::string(info.param.name); });

TEST(FindNearestPoly, OverEmptySpaceSucceedsWithNoPolygonAndLeavesThePoint) {
  LoadedMesh m(LayeredTiles());
  const NavQueryFilter filter;
  // The box spans 49 to 51 in x and z, while the mesh ends at x 8 and z 6. Success with reference
  // 0 is how the query says that nothing was there, so a caller has to test the reference and not
  // just the status.
  const float center[3] = {50, 0, 50}, extents[3] = {1, 1, 1};
  NavPolyRef ref = 99;
  float point[3] = {42, 43, 44};
  EXPECT_EQ(m.query->FindNearestPoly(center, extents, &filter, &ref, point), Success);
  EXPECT_EQ(ref, 0u);
  EXPECT_EQ(point[0], 42.0f);
  EXPECT_EQ(point[1], 43.0f);
  EXPECT_EQ(point[2], 44.0f);
}

// Distance of a value from the nearest whole number or half.
double ClearanceFromGrid(double v, const std::vector<double>& lines) {
  // The start value lies far above the coordinates used here, so an empty list of lines would
  // count as clear.
  double best = 1e9;
  for (double l : lines) best = std::min(best, std::fabs(v - l));
  return best;
}

// The oracle measures the distance to each passing polygon in the box and keeps the best two. The
// second best shows whether the winner is clear or tied, which decides how strictly the query's
// answer is compared.
TEST(FindNearestPoly, FindsThePolygonAndPointABruteForceSearchFinds) {
  LoadedMesh m(LayeredTiles());
  const auto polys = oracle::GroundPolygons(m.description);
  NavQueryFilter filter;
  filter.excludeFlags = 2;
  // These are the planes on which polygon bounds lie: whole numbers for the ground cells, and z
  // 0.5, 1.5 and 2.5 for the upper layer, which starts at z 0.5. A change to LayeredTiles must be
  // carried over to these lists.
  std::vector<double> xLines, zLines;
  for (int i = 0; i <= 8; ++i) xLines.push_back(i);
  for (int i = 0; i <= 6; ++i) zLines.push_back(i);
  zLines.push_back(0.5), zLines.push_back(1.5), zLines.push_back(2.5);
  const std::vector<double> yLines = {0.0, 3.0};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> px(-0.5f, 8.5f), py(-1.0f, 4.0f), pz(-0.5f, 6.5f);
  const float extents[3] = {1.2f, 1.6f, 1.2f};
  int checked = 0, found = 0;
  // Rejected samples use up the 3000 draws but not the 500 checks, so the loop ends even if few
  // boxes are clear.
  for (int sample = 0; sample < 3000 && checked < 500; ++sample) {
    const float c[3] = {px(rng), py(rng), pz(rng)};
    // Keep the box's faces clear of polygon bounds by more than a tree unit.
    bool clear = true;
    // The two passes, s = -1 and s = 1, test the low and the high faces. Near a polygon bound, the
    // tree's rounding could admit a candidate that the exact overlap test refuses, and the two
    // searches would then differ for no fault in the nearest-point logic.
    for (int s = -1; s <= 1; s += 2) {
      clear = clear && ClearanceFromGrid(c[0] + s * extents[0], xLines) > kTreeSlack &&
              ClearanceFromGrid(c[2] + s * extents[2], zLines) > kTreeSlack &&
              ClearanceFromGrid(c[1] + s * extents[1], yLines) > kTreeSlack;
    }
    if (!clear) continue;
    ++checked;
    float lo[3], hi[3];
    for (int k = 0; k < 3; ++k) lo[k] = c[k] - extents[k], hi[k] = c[k] + extents[k];
    const oracle::P3 p{c[0], c[1], c[2]};
    double best = 1e300, second = 1e300;
    uint32_t bestRef = 0;
    oracle::P3 bestPoint{};
    for (const auto& poly : polys) {
      if ((poly.flags & 2) != 0 || !BoundsOverlap(poly, lo, hi, 0.0)) continue;
      const oracle::P3 q = oracle::ClosestPointXZ(poly, p);
      const double d = oracle::Dist3(p, q);
      // When a new best arrives, the old best moves down to second before it is overwritten; the
      // order of these assignments matters. Equal distances go to the else branch and make second
      // equal to best, which marks a tie.
      if (d < best) second = best, best = d, bestRef = poly.ref, bestPoint = q;
      else second = std::min(second, d);
    }
    NavPolyRef ref = 0;
    float point[3] = {0, 0, 0};
    ASSERT_EQ(m.query->FindNearestPoly(c, extents, &filter, &ref, point), Success);
    // References of real polygons are not 0, so 0 still means that no polygon passed the filter
    // and overlapped the box.
    if (bestRef == 0) {
      EXPECT_EQ(ref, 0u) << sample;
      continue;
    }
    ++found;
    // Neighbouring cells share edges and corners, so two polygons can offer the same distance.
    // Within 1e-4 either reference is accepted, and only the distance is compared.
    if (second - best > 1e-4) {
      EXPECT_EQ(ref, bestRef) << sample;
    }
    const oracle::P3 got{point[0], point[1], point[2]};
    EXPECT_NEAR(oracle::Dist3(p, got), best, 1e-4) << sample;
    if (second - best > 1e-4) {
      EXPECT_LT(oracle::Dist3(got, bestPoint), 1e-4) << sample;
    }
  }
  EXPECT_GT(checked, 300);
  EXPECT_GT(found, 200);
}

TEST(FindNearestPoly, ALaterCandidateWinsOnlyWhenStrictlyCloser) {
  LoadedMesh m(LayeredTiles());
  const NavQueryFilter filter;
  // The middle of the hole at cell (1, 1) of tile (0, 0): four cells at 0.5.
  const float c[3] = {1.5f, 0.0f, 1.5f}, extents[3] = {0.9f, 0.2f, 0.9f};
  // The box reaches 0.6 to 2.4 in x and z and so takes in the cells around the hole, those beside
  // it and those at its corners.
  NavPolyRef refs[16];
  int count = 0;
  ASSERT_EQ(m.query->QueryPolygons(c, extents, &filter, refs, &count, 16), Success);
  NavPolyRef first = 0;
  // Takes the query's own result order as the candidate order and picks the first polygon whose
  // nearest point is 0.5 away. Cells at the hole's corners are about 0.707 away and are passed
  // over. FindNearestPoly must return this same polygon, so the two calls have to visit candidates
  // alike.
  for (int i = 0; i < count && first == 0; ++i) {
    float q[3];
    m.query->ClosestPointOnPoly(refs[i], c, q);
    if (std::fabs(VecDistance(c, q) - 0.5f) < 1e-6f) first = refs[i];
  }
  NavPolyRef ref = 0;
  float point[3];
  ASSERT_EQ(m.query->FindNearestPoly(c, extents, &filter, &ref, point), Success);
  EXPECT_EQ(ref, first);
}

TEST(ClosestPointOnPolyBoundary, GivesThePointInsideAndTheNearestEdgePointOutside) {
  LoadedMesh m(LayeredTiles());
  const auto polys = oracle::GroundPolygons(m.description);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 3.0f), h(-2.0f, 2.0f);
  for (int sample = 0; sample < 300; ++sample) {
    // Steps through the polygons in turn, so the samples spread over all tiles and both layers.
    const oracle::Poly& poly = polys[sample % polys.size()];
    // The position lies between 1.5 below and 2.5 above the first vertex in x and z. For a unit
    // cell that gives points inside as well as points off its edges and corners.
    const float pos[3] = {static_cast<float>(poly.v[0][0]) + u(rng) - 0.5f, h(rng),
                          static_cast<float>(poly.v[0][2]) + u(rng) - 0.5f};
    float out[3];
    ASSERT_EQ(m.query->ClosestPointOnPolyBoundary(poly.ref, pos, out), Success);
    const oracle::P3 p{pos[0], pos[1], pos[2]};
    // Points at least 1e-5 inside must come back unchanged, and even their height is kept rather
    // than moved to the polygon. Points at least 1e-5 outside are compared with the oracle's edge
    // point. Points in the band between are left unchecked, since rounding may put them on either
    // side.
    if (oracle::InsideXZ(poly, pos[0], pos[2], -1e-5)) {
      EXPECT_EQ(out[0], pos[0]);
      EXPECT_EQ(out[1], pos[1]);
      EXPECT_EQ(out[2], pos[2]);
    } else if (!oracle::InsideXZ(poly, pos[0], pos[2], 1e-5)) {
      const oracle::P3 q = oracle::ClosestPointXZ(poly, p);
      EXPECT_NEAR(out[0], q[0], 1e-5) << sample;
      EXPECT_NEAR(out[1], q[1], 1e-5) << sample;
      EXPECT_NEAR(out[2], q[2], 1e-5) << sample;
    }
  }
  float out[3];
  const float pos[3] = {0, 0, 0};
  EXPECT_EQ(m.query->ClosestPointOnPolyBoundary(0, pos, out), Failure | InvalidParam);
}

// Two unit cells with a gap between them: x 0 to 1 at height 0 and x 2 to 3 at height 1, joined by
// a link from centre to centre. The cells are polygons 0 and 1, so the link is polygon 2, which
// LinkRef(0, 0) works out. Leaving bothWays unset matters to the portal test, which expects no way
// back.
NavBuildDescription StepWithLink() {
  NavBuildDescription d;
  d.tileWidth = 8;
  d.tileDepth = 8;
  d.maxPolys = 64;
  NavBuildTile t;
  t.cellRects = {Cells(0, 0, 1, 1, 0.0f), Cells(2, 0, 1, 1, 1.0f)};
  NavBuildOffMeshLink link;
  link.start = {0.5f, 0, 0.5f};
  link.end = {2.5f, 1.0f, 0.5f};
  link.radius = 0.3f;
  t.offMeshLinks = {link};
  d.tiles = {t};
  return d;
}

TEST(ClosestPointOnPoly, OfALinkIsTheNearerEndAndTheEndOnATie) {
  LoadedMesh m(StepWithLink());
  const NavPolyRef link = m.LinkRef(0, 0);
  float out[3];
  // This point is equally far from (0.5, 0, 0.5) and (2.5, 1, 0.5), so it is a true tie. Moving x
  // to 1.4 below is enough to make the start the nearer end.
  const float middle[3] = {1.5f, 0.5f, 0.5f};
  ASSERT_EQ(m.query->ClosestPointOnPoly(link, middle, out), Success);
  EXPECT_EQ(out[0], 2.5f);
  EXPECT_EQ(out[1], 1.0f);
  const float nearStart[3] = {1.4f, 0.5f, 0.5f};
  ASSERT_EQ(m.query->ClosestPointOnPoly(link, nearStart, out), Success);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(m.query->ClosestPointOnPoly(0, middle, out), Failure | InvalidParam);
}

// A link has no surface, so its height is the start height plus the height difference times ds /
// (ds + de), where ds and de are the 3D distances to start and end. The point needn't lie on the
// link: (1, 3, -2) has ds about 3.937 and de about 3.536, which gives about 0.527.
TEST(PolyHeight, OfALinkInterpolatesByTheDistancesToItsEnds) {
  LoadedMesh m(StepWithLink());
  const NavPolyRef link = m.LinkRef(0, 0);
  const float points[][3] = {{1.5f, 0.5f, 0.5f}, {0.5f, 0.0f, 0.5f}, {1.0f, 3.0f, -2.0f}, {2.5f, 1.0f, 0.5f}};
  for (const auto& p : points) {
    const double ds = std::sqrt(std::pow(p[0] - 0.5, 2) + std::pow(p[1] - 0.0, 2) + std::pow(p[2] - 0.5, 2));
    const double de = std::sqrt(std::pow(p[0] - 2.5, 2) + std::pow(p[1] - 1.0, 2) + std::pow(p[2] - 0.5, 2));
    float h = -9;
    ASSERT_EQ(m.query->GetPolyHeight(link, p, &h), Success);
    EXPECT_NEAR(h, 0.0 + 1.0 * ds / (ds + de), 1e-6);
  }
  // The fan variant works on a ground polygon's own triangles and refuses a link with a plain
  // Failure, without InvalidParam.
  const NavMeshTile* tile;
  const NavPolygon* poly;
  ASSERT_EQ(m.mesh->GetTileAndPolyByRef(link, &tile, &poly), Success);
  float h;
  EXPECT_EQ(m.query->GetPolyHeightFan(tile, poly, points[0], &h), Failure);
}

// A square polygon (0..2) whose detail surface is a pyramid with its apex
// at (1, 1, 1), and one with two surfaces over each other (heights 0 and 2),
// in a tile without and a tile with the overlapping-surface flag.
NavBuildDescription DetailSurfaces() {
  NavBuildDescription d;
  d.tileWidth = 4;
  d.tileDepth = 4;
  d.maxPolys = 16;
  for (int x = 0; x < 2; ++x) {
    NavBuildTile t;
    t.x = x;
    // Tile 0 gets flags 0 and tile 1 gets flags 1, so the same two polygons exist once without and
    // once with the flag. Tile 1's copies are shifted by 4 in x.
    t.tileFlags = static_cast<uint32_t>(x);
    const float ox = 4.0f * x;
    NavBuildPolygon pyramid;
    pyramid.verts = {{ox, 0, 0}, {ox, 0, 2}, {ox + 2, 0, 2}, {ox + 2, 0, 0}};
    pyramid.detailVerts = {{ox + 1, 1, 1}};
    // Indices 0 to 3 name the polygon's own vertices and higher ones go on into detailVerts, so 4
    // is the apex.
    pyramid.detailTris = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
    NavBuildPolygon twoSurfaces;
    twoSurfaces.verts = {{ox, 0, 2}, {ox, 0, 4}, {ox + 2, 0, 4}, {ox + 2, 0, 2}};
    twoSurfaces.detailVerts = {{ox, 2, 2}, {ox, 2, 4}, {ox + 2, 2, 4}, {ox + 2, 2, 2}};
    // The first two triangles form the lower surface from the polygon's vertices at height 0, and
    // the last two the upper one from detail vertices 4 to 7 at height 2. Storing the lower one
    // first is what lets the test tell first from highest.
    twoSurfaces.detailTris = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}};
    t.polygons = {pyramid, twoSurfaces};
    d.tiles.push_back(t);
  }
  return d;
}

// Wraps the three corners in an oracle polygon so that its plane formula can be used on a single
// triangle.
double PlaneY(const oracle::P3& a, const oracle::P3& b, const oracle::P3& c, double x, double z) {
  oracle::Poly tri;
  tri.v = {a, b, c};
  return oracle::PlaneHeight(tri, x, z);
}

TEST(PolyHeight, DetailTrianglesGiveThePlaneHeightOfTheContainingTriangle) {
  LoadedMesh m(DetailSurfaces());
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.01f, 1.99f);
  for (int sample = 0; sample < 200; ++sample) {
    // The height of 5 is far from the surface, so a result that leaned on the input's height would
    // show.
    const float p[3] = {u(rng), 5.0f, u(rng)};
    // The pyramid's face: the one of the four triangles holding p.
    const oracle::P3 apex{1, 1, 1};
    const oracle::P3 corners[4] = {{0, 0, 0}, {0, 0, 2}, {2, 0, 2}, {2, 0, 0}};
    // If no face held the point, this would stay NaN and the comparisons below would fail instead
    // of passing by chance. On an edge shared by two faces the first one is taken, and both planes
    // agree there.
    double expected = NAN;
    for (int k = 0; k < 4 && std::isnan(expected); ++k) {
      oracle::Poly tri;
      tri.v = {corners[k], corners[(k + 1) % 4], apex};
      // For the face between (0, 0, 0), (0, 0, 2) and the apex the height equals x, so a point at
      // x 0.5, z 1 expects 0.5.
      if (oracle::InsideXZ(tri, p[0], p[2], 1e-9)) expected = PlaneY(corners[k], corners[(k + 1) % 4], apex, p[0], p[2]);
    }
    float h = -9;
    ASSERT_EQ(m.query->GetPolyHeightDetail(m.Ref(0, 0), p, &h), Success) << sample;
    EXPECT_NEAR(h, expected, 1e-5) << sample;
    ASSERT_EQ(m.query->GetPolyHeight(m.Ref(0, 0), p, &h), Success);
    EXPECT_NEAR(h, expected, 1e-5) << sample;
    // The polygon's own fan is flat.
    const NavMeshTile* tile;
    const NavPolygon* poly;
    ASSERT_EQ(m.mesh->GetTileAndPolyByRef(m.Ref(0, 0), &tile, &poly), Success);
    ASSERT_EQ(m.query->GetPolyHeightFan(tile, poly, p, &h), Success);
    EXPECT_EQ(h, 0.0f);
  }
  // The polygon ends at x 2, so x 3 lies in no detail triangle. The call fails and must leave h at
  // its marker of -9.
  const float outside[3] = {3.0f, 0.0f, 1.0f};
  float h = -9;
  EXPECT_EQ(m.query->GetPolyHeightDetail(m.Ref(0, 0), outside, &h), Failure | InvalidParam);
  EXPECT_EQ(h, -9.0f);
  EXPECT_EQ(m.query->GetPolyHeightDetail(0, outside, &h), Failure | InvalidParam);
}

TEST(PolyHeight, OverlappingSurfacesGiveTheHigherOnlyWithTheTileFlag) {
  LoadedMesh m(DetailSurfaces());
  float h = -9;
  // The point is 0.7 in from x 0 and 1.1 in from z 2, which puts it inside triangle {0, 1, 2} and,
  // above that, inside {4, 5, 6}. The flagged point is the same spot shifted by 4.
  const float plain[3] = {0.7f, 0.0f, 3.1f};
  ASSERT_EQ(m.query->GetPolyHeightDetail(m.Ref(0, 1), plain, &h), Success);
  EXPECT_EQ(h, 0.0f);  // the first triangle in storage order
  const float flagged[3] = {4.7f, 0.0f, 3.1f};
  ASSERT_EQ(m.query->GetPolyHeightDetail(m.Ref(1, 1), flagged, &h), Success);
  EXPECT_EQ(h, 2.0f);
}

// Returns a fixed height that the mesh doesn't contain, along with an extra status bit, so the
// test can see that both value and status pass through GetPolyHeight unchanged.
class FixedHeight : public NavHeightProvider {
 public:
  NavStatus GetHeight(NavPolyRef, const float*, float* outHeight) const override {
    *outHeight = 7.5f;
    return Success | ValueNotSet;
  }
};

TEST(PolyHeight, AnInstalledProviderAnswersGroundPolygonsAsIs) {
  LoadedMesh m(StepWithLink());
  FixedHeight provider;
  // The query is given a pointer to a local that is destroyed before m, so the provider is taken
  // out again below before the test ends.
  m.query->SetHeightProvider(&provider);
  const float p[3] = {0.5f, 0.0f, 0.5f};
  float h = 0;
  EXPECT_EQ(m.query->GetPolyHeight(m.Ref(0, 0), p, &h), Success | ValueNotSet);
  EXPECT_EQ(h, 7.5f);
  // Links keep their own line.
  ASSERT_EQ(m.query->GetPolyHeight(m.LinkRef(0, 0), p, &h), Success);
  EXPECT_EQ(h, 0.0f);
  // With a null provider the query goes back to the mesh's own surface, which is flat at 0 here.
  m.query->SetHeightProvider(nullptr);
  ASSERT_EQ(m.query->GetPolyHeight(m.Ref(0, 0), p, &h), Success);
  EXPECT_EQ(h, 0.0f);
}

// One big polygon (tile 0) beside two unit cells of the next tile that
// cover part of its border edge; and a plain grid of cells in tile 2 and 3
// whose border edges meet whole.
NavBuildDescription PartlyCoveredBorder() {
  NavBuildDescription d;
  d.tileWidth = 4;
  d.tileDepth = 4;
  d.maxPolys = 32;
  NavBuildTile big;
  NavBuildPolygon square;
  square.verts = {{0, 0, 0}, {0, 0, 4}, {4, 0, 4}, {4, 0, 0}};
  big.polygons = {square};
  NavBuildTile cells;
  cells.x = 1;
  // The first group holds cells at z 1 to 2 and z 2 to 3 against the border x = 4, so the middle
  // half of the big polygon's edge is covered. The second group is a column behind them at x 5 to
  // 6, polygons 2 to 5, which doesn't touch the big polygon.
  cells.cellRects = {Cells(4, 1, 1, 2, 0.0f, {}, 0, 1), Cells(5, 0, 1, 4, 0.0f, {}, 0, 4)};
  d.tiles = {big, cells};
  return d;
}

// Sorts the covered spans and sweeps from 0 to 1, noting the gaps. Spans {0.25, 0.5} and {0.5,
// 0.75} leave walls {0, 0.25} and {0.75, 1}. Spans that touch leave no empty wall between them,
// overlapping ones merge through the max, and no spans at all give the whole edge.
std::vector<std::array<double, 2>> EdgeMinusSpans(std::vector<std::array<double, 2>> spans) {
  std::sort(spans.begin(), spans.end());
  std::vector<std::array<double, 2>> walls;
  double at = 0.0;
  for (const auto& s : spans) {
    if (s[0] > at) walls.push_back({at, s[0]});
    at = std::max(at, s[1]);
  }
  if (at < 1.0) walls.push_back({at, 1.0});
  return walls;
}

// A portal is the stretch that two polygons share, not the whole edge of the larger one. Left and
// right are compared separately, so a swap of the two ends would fail too.
TEST(PortalPoints, AcrossAPartlyCoveredBorderAreTheCoveredSpansEnds) {
  LoadedMesh m(PartlyCoveredBorder());
  const auto polys = oracle::GroundPolygons(m.description);
  const auto portals = oracle::GroundPortals(polys);
  int checked = 0;
  for (const auto& portal : portals) {
    float left[3], right[3];
    uint8_t fromType = 9, toType = 9;
    ASSERT_EQ(m.query->GetPortalPointsByRef(polys[portal.from].ref, polys[portal.to].ref, left, right, &fromType,
                                            &toType),
              Success)
        << portal.from << "->" << portal.to;
    EXPECT_EQ(fromType, kPolyTypeGround);
    EXPECT_EQ(toType, kPolyTypeGround);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(left[k], portal.left[k], 1e-5) << portal.from << "->" << portal.to;
      EXPECT_NEAR(right[k], portal.right[k], 1e-5) << portal.from << "->" << portal.to;
    }
    ++checked;
  }
  // Big to each of the two cells and back, and the cells among themselves.
  EXPECT_GE(checked, 2 + 2 + 2 * 5);
  // Polygon 5 of tile 1 belongs to the column behind the border cells, so no link leads to it. The
  // type outputs may be null when the caller doesn't need them.
  float left[3], right[3];
  EXPECT_EQ(m.query->GetPortalPointsByRef(m.Ref(0, 0), m.Ref(1, 5), left, right, nullptr, nullptr),
            Failure | InvalidParam);  // not neighbours
  EXPECT_EQ(m.query->GetPortalPointsByRef(m.Ref(0, 0), 0, left, right, nullptr, nullptr), Failure | InvalidParam);
}

// A link has no width, so left and right fall on the same point: the link's start when entering it
// and its end when leaving.
TEST(PortalPoints, OutOfAndIntoALinkAreItsEnds) {
  LoadedMesh m(StepWithLink());
  float left[3], right[3];
  uint8_t fromType, toType;
  ASSERT_EQ(m.query->GetPortalPointsByRef(m.Ref(0, 0), m.LinkRef(0, 0), left, right, &fromType, &toType), Success);
  EXPECT_EQ(fromType, kPolyTypeGround);
  EXPECT_EQ(toType, kPolyTypeOffMeshLink);
  EXPECT_EQ(left[0], 0.5f);
  EXPECT_EQ(right[0], 0.5f);
  ASSERT_EQ(m.query->GetPortalPointsByRef(m.LinkRef(0, 0), m.Ref(0, 1), left, right, &fromType, &toType), Success);
  EXPECT_EQ(fromType, kPolyTypeOffMeshLink);
  EXPECT_EQ(left[0], 2.5f);
  EXPECT_EQ(left[1], 1.0f);
  EXPECT_EQ(right[2], 0.5f);
  // One way only: the far end has no link into the link polygon.
  EXPECT_EQ(m.query->GetPortalPointsByRef(m.Ref(0, 1), m.LinkRef(0, 0), left, right, nullptr, nullptr),
            Failure | InvalidParam);
}

// One piece of a polygon's edge from a to b. A ref of 0 marks a wall, and another value names the
// neighbour behind a portal.
struct Segment {
  float a[3], b[3];
  NavPolyRef ref;
};

// Unpacks the query's flat output, six floats per segment. With refs false the query gets a null
// array, which makes it report walls alone, and ref is set to 0 throughout. The arrays hold 64
// segments, so max must not go above that.
std::vector<Segment> Walls(const NavigationQuery& q, NavPolyRef ref, const NavQueryFilter& f, bool refs,
                           NavStatus* outStatus = nullptr, int max = 64) {
  float segs[64 * 6];
  NavPolyRef segRefs[64];
  int count = 0;
  const NavStatus status = q.GetPolyWallSegments(ref, &f, segs, refs ? segRefs : nullptr, &count, max);
  if (outStatus) *outStatus = status;
  std::vector<Segment> out;
  for (int i = 0; i < count; ++i) {
    Segment s;
    for (int k = 0; k < 3; ++k) s.a[k] = segs[i * 6 + k], s.b[k] = segs[i * 6 + 3 + k];
    s.ref = refs ? segRefs[i] : 0;
    out.push_back(s);
  }
  return out;
}

// Parameters along the edge x = 4 (z from 4 to 0 in the big polygon's
// winding) of the segments lying on it.
std::vector<std::array<double, 2>> OnBorder(const std::vector<Segment>& segs, bool portals) {
  // Keeps segments with both ends on x = 4 and turns z into (4 - z) / 4, so z 3 becomes 0.25.
  // Taking the min and max makes the segment's direction irrelevant, and sorting lets callers
  // compare by index.
  std::vector<std::array<double, 2>> out;
  for (const Segment& s : segs) {
    if (std::fabs(s.a[0] - 4) > 1e-6 || std::fabs(s.b[0] - 4) > 1e-6) continue;
    if ((s.ref != 0) != portals) continue;
    double t0 = (4 - s.a[2]) / 4.0, t1 = (4 - s.b[2]) / 4.0;
    out.push_back({std::min(t0, t1), std::max(t0, t1)});
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PolyWallSegments, APartlyCoveredBorderEdgeIsWallExactlyWhereNoNeighbourCovers) {
  LoadedMesh m(PartlyCoveredBorder());
  const auto polys = oracle::GroundPolygons(m.description);
  const auto portals = oracle::GroundPortals(polys);
  // The covered spans as the test finds them, in the edge's parameter.
  std::vector<std::array<double, 2>> covered;
  for (const auto& p : portals) {
    // Portals name polygons by their index in polys, where 0 is the big square in the first tile.
    if (p.from != 0) continue;
    // Left comes first because it lies at the higher z on this edge, so the pair is already in
    // rising order, as EdgeMinusSpans needs. The cell at z 2 to 3 gives {0.25, 0.5}.
    covered.push_back({(4 - p.left[2]) / 4.0, (4 - p.right[2]) / 4.0});
  }
  ASSERT_EQ(covered.size(), 2u);
  const NavQueryFilter all;
  for (bool refs : {false, true}) {
    const auto segs = Walls(*m.query, m.Ref(0, 0), all, refs);
    const auto walls = OnBorder(segs, false);
    const auto expected = EdgeMinusSpans(covered);
    ASSERT_EQ(walls.size(), expected.size()) << refs;
    for (size_t i = 0; i < walls.size(); ++i) {
      EXPECT_NEAR(walls[i][0], expected[i][0], 1e-6);
      EXPECT_NEAR(walls[i][1], expected[i][1], 1e-6);
    }
    // The three other edges are walls whole; portals only when refs are wanted.
    EXPECT_EQ(segs.size(), 3 + walls.size() + (refs ? 2 : 0)) << refs;
    // In numbers, references bring seven segments: three whole edges, two wall ends and two
    // portals. Without them there are five.
    EXPECT_EQ(OnBorder(segs, true).size(), refs ? 2u : 0u);
  }
  // A neighbour refused by the filter turns its part into wall: the cell
  // at z 2..3 gets a flag of its own.
  NavBuildDescription d2 = PartlyCoveredBorder();
  d2.tiles[1].cellRects = {Cells(4, 1, 1, 1, 0.0f, {}, 0, 1), Cells(4, 2, 1, 1, 0.0f, {}, 0, 2),
                           Cells(5, 0, 1, 4, 0.0f, {}, 0, 4)};
  LoadedMesh m2(d2);
  NavQueryFilter noTwo;
  noTwo.excludeFlags = 2;
  const auto polys2 = oracle::GroundPolygons(m2.description);
  std::vector<std::array<double, 2>> covered2;
  for (const auto& p : oracle::GroundPortals(polys2)) {
    // Leaves out the refused cell at z 2 to 3, so the one span left is {0.5, 0.75} and the
    // expected walls are {0, 0.5} and {0.75, 1}.
    if (p.from == 0 && (polys2[p.to].flags & 2) == 0) covered2.push_back({(4 - p.left[2]) / 4.0, (4 - p.right[2]) / 4.0});
  }
  ASSERT_EQ(covered2.size(), 1u);
  for (bool refs : {false, true}) {
    const auto segs = Walls(*m2.query, m2.Ref(0, 0), noTwo, refs);
    const auto walls = OnBorder(segs, false);
    const auto expected = EdgeMinusSpans(covered2);
    ASSERT_EQ(walls.size(), expected.size());
    for (size_t i = 0; i < walls.size(); ++i) {
      EXPECT_NEAR(walls[i][0], expected[i][0], 1e-6);
      EXPECT_NEAR(walls[i][1], expected[i][1], 1e-6);
    }
    // The refused neighbour across the border must not show up as a portal even when references
    // are wanted.
    EXPECT_EQ(OnBorder(segs, true).size(), refs ? 1u : 0u);
  }
}

TEST(PolyWallSegments, AWholeCoveredBorderAndPassingInnerNeighboursEmitNoWall) {
  LoadedMesh m(LayeredTiles());
  const NavQueryFilter all;
  // Tile (0, 0) cell (3, 0): east border to tile (1, 0) cell (0, 0), north
  // neighbour cell (3, 1), west neighbour (2, 0), south a tile edge.
  const NavPolyRef cell = m.Ref(0, 3);
  // The south edge at z 0 is the mesh's rim and the only edge without a neighbour.
  auto walls = Walls(*m.query, cell, all, false);
  ASSERT_EQ(walls.size(), 1u);
  EXPECT_EQ(walls[0].a[2], 0.0f);
  EXPECT_EQ(walls[0].b[2], 0.0f);
  auto withRefs = Walls(*m.query, cell, all, true);
  ASSERT_EQ(withRefs.size(), 4u);
  std::set<NavPolyRef> neighbours;
  for (const auto& s : withRefs) neighbours.insert(s.ref);
  // Polygon numbers run along the rows and skip holes. Row 0 takes 0 to 3, and row 1 lacks cell
  // (1, 1), so cell (3, 1) is number 6. The 0 in the set stands for the south wall.
  EXPECT_EQ(neighbours, (std::set<NavPolyRef>{0, m.Ref(0, 2), m.Ref(0, 6), m.Ref(1, 0)}));
  // Refused inner neighbours become walls when only walls are wanted; with
  // refs they keep their reference.
  NavQueryFilter none(0);
  EXPECT_EQ(Walls(*m.query, cell, none, false).size(), 4u);
  // Inner and border neighbours are treated differently here: a refused inner neighbour is still
  // named, so a caller who asks for references has to apply the filter to them itself.
  withRefs = Walls(*m.query, cell, none, true);
  ASSERT_EQ(withRefs.size(), 4u);
  int kept = 0;
  for (const auto& s : withRefs) kept += s.ref != 0;
  EXPECT_EQ(kept, 2);  // the two inner neighbours; the refused border neighbour is wall
  NavStatus status = 0;
  // Four segments are due and three slots are offered, so the first three are kept and the flag is
  // set.
  EXPECT_EQ(Walls(*m.query, cell, none, true, &status, 3).size(), 3u);
  EXPECT_EQ(status, Success | BufferTooSmall);
  EXPECT_EQ(Walls(*m.query, 0, none, true, &status).size(), 0u);
  EXPECT_EQ(status, Failure | InvalidParam);
}

TEST(LocalNeighbourhood, WithRoomForNothingReportsBufferTooSmall) {
  LoadedMesh m(LayeredTiles());
  const NavQueryFilter all;
  const float c[3] = {0.5f, 0, 0.5f};
  // The count starts at 9 so that the test can see it being reset to 0 when there is no room. The
  // parents array may be null.
  NavPolyRef refs[4];
  int count = 9;
  EXPECT_EQ(m.query->FindLocalNeighbourhood(m.Ref(0, 0), c, 3.0f, &all, refs, nullptr, &count, 0),
            Success | BufferTooSmall);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(m.query->FindLocalNeighbourhood(0, c, 3.0f, &all, refs, nullptr, &count, 4), Failure | InvalidParam);
}

TEST(LocalNeighbourhood, VisitsBreadthFirstWithinTheRadiusAndSkipsLinks) {
  NavBuildDescription d;
  d.tileWidth = 16;
  d.tileDepth = 16;
  d.maxPolys = 256;
  NavBuildTile t;
  // The holes sit right beside the start cell and two cells further up, so the search has to go
  // round them and hop counts differ from plain grid distance.
  t.cellRects = {Cells(0, 0, 9, 9, 0.0f, {{5, 4}, {4, 6}})};
  NavBuildOffMeshLink link;
  link.start = {4.5f, 0, 4.5f};
  link.end = {8.5f, 0, 8.5f};
  link.radius = 0.3f;
  link.bothWays = true;
  t.offMeshLinks = {link};
  d.tiles = {t};
  LoadedMesh m(d);
  // The link starts in the middle of the start cell and is switched on, so a search that followed
  // links would have it at hand. Its polygon is not among the oracle's ground polygons, so the
  // lookup further down would catch it.
  ASSERT_EQ(m.mesh->SetOffMeshLinkActivated(m.LinkRef(0, 0), true), Success);
  const auto polys = oracle::GroundPolygons(m.description);
  const auto portals = oracle::GroundPortals(polys);
  const NavQueryFilter all;
  const float c[3] = {4.5f, 0, 4.5f};
  size_t startIndex = 0;
  for (size_t i = 0; i < polys.size(); ++i) {
    if (oracle::InsideXZ(polys[i], c[0], c[2])) startIndex = i;
  }
  // The nearest edges are 0.5 from the centre, so radius 0.4 leaves the start cell alone. That
  // covers the case where two slots are enough and no flag is set.
  for (float radius : {0.4f, 1.2f, 2.3f}) {
    // Breadth-first over portals within the radius, from the test's graph.
    std::vector<int> hops(polys.size(), -1);
    std::vector<size_t> frontier = {startIndex};
    hops[startIndex] = 0;
    // The list grows while it is walked, so the loop uses an index and reads the size afresh;
    // iterators would break when the vector reallocates. A hop count of -1 marks a polygon not yet
    // reached.
    for (size_t f = 0; f < frontier.size(); ++f) {
      for (const auto& p : portals) {
        if (p.from != frontier[f] || hops[p.to] >= 0) continue;
        // The radius is measured to the nearest point of the shared edge, so a polygon is reached
        // when its entrance is close enough, even if most of it lies beyond.
        const oracle::P3 q = oracle::NearestOnSegmentXZ({c[0], c[1], c[2]}, p.left, p.right);
        if (oracle::DistXZ(q, {c[0], c[1], c[2]}) > radius) continue;
        hops[p.to] = hops[frontier[f]] + 1;
        frontier.push_back(p.to);
      }
    }
    NavPolyRef refs[128], parents[128];
    int count = 0;
    ASSERT_EQ(m.query->FindLocalNeighbourhood(polys[startIndex].ref, c, radius, &all, refs, parents, &count, 128),
              Success);
    ASSERT_EQ(static_cast<size_t>(count), frontier.size()) << radius;
    EXPECT_EQ(refs[0], polys[startIndex].ref);
    EXPECT_EQ(parents[0], 0u);
    int lastHops = 0;
    for (int i = 0; i < count; ++i) {
      // An index equal to the size means not found, which the assertion below turns into a
      // failure.
      size_t index = polys.size();
      for (size_t k = 0; k < polys.size(); ++k) {
        if (polys[k].ref == refs[i]) index = k;
      }
      ASSERT_LT(index, polys.size()) << "a link polygon or unknown reference";
      ASSERT_GE(hops[index], 0);
      // Hop counts may repeat but not fall. The order among polygons with the same count is left
      // open, since it depends on how edges are walked.
      EXPECT_GE(hops[index], lastHops) << "first in, first out";
      lastHops = hops[index];
      // With equal counts, no repeats and each result reached by the oracle's search, the two
      // searches must have found the same set.
      for (int k = 0; k < i; ++k) EXPECT_NE(refs[k], refs[i]);
    }
    // With less room than results: the first ones, and the flag.
    ASSERT_EQ(m.query->FindLocalNeighbourhood(polys[startIndex].ref, c, radius, &all, refs, parents, &count, 2),
              frontier.size() > 2 ? Success | BufferTooSmall : Success);
  }
}

// More polygons than the tiny pool's 64 nodes within reach: the local
// searches take what the pool holds and end.
TEST(LocalNeighbourhood, AndMoveAlongSurfaceStopAtTheTinyPoolsNodes) {
  NavBuildDescription d;
  d.tileWidth = 16;
  d.tileDepth = 16;
  d.maxPolys = 256;
  NavBuildTile t;
  // That makes 225 cells. The radius of 100 takes in all of them and the result arrays have 256
  // slots, so neither the distance nor the buffer can be what limits the count.
  t.cellRects = {Cells(0, 0, 15, 15, 0.0f)};
  d.tiles = {t};
  LoadedMesh m(d);
  const NavQueryFilter all;
  const float c[3] = {7.5f, 0, 7.5f};
  // The box stays well inside the cell around (7.5, 7.5), so the search starts from that cell.
  const float extents[3] = {0.1f, 0.5f, 0.1f};
  NavPolyRef start = 0;
  float p[3];
  ASSERT_EQ(m.query->FindNearestPoly(c, extents, &all, &start, p), Success);
  NavPolyRef refs[256];
  int count = 0;
  ASSERT_EQ(m.query->FindLocalNeighbourhood(start, c, 100.0f, &all, refs, nullptr, &count, 256), Success);
  EXPECT_LE(count, 64);
  EXPECT_GE(count, 40);
  const float far[3] = {14.9f, 0, 14.9f};
  float out[3];
  ASSERT_EQ(m.query->MoveAlongSurface(start, c, far, &all, out, refs, &count, 256), Success);
  EXPECT_LE(count, 64);
  // The target in the far corner may lie beyond what the search can reach with its nodes, so the
  // test asks for a finite position and not for arrival.
  EXPECT_TRUE(std::isfinite(out[0]) && std::isfinite(out[2]));
}

}  // namespace

}  // namespace nav_polygon_query_tests
