/*
 * Checks ray casts, surface moves, nearest-edge and neighbourhood queries against answers worked
 * out from plain polygon lists. The sampled tests draw points from a fixed seed, find the start
 * polygon with Nearest, get the expected result by brute force with the oracle functions, and drop
 * samples whose answer is ambiguous, such as a hit on a corner. Counters at the end of those tests
 * make sure enough samples were left. Hand-built meshes cover what sampling does not aim at:
 * partly covered borders, slopes, rays along shared edges, refused starts, full buffers and links
 * that form a loop.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>

#include "navigation/NavQueryOracles.h"
#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavQueryTestFixtures.h"

namespace nav_surface_movement_tests {

using namespace orrery::nav;
using namespace orrery::nav::test;
namespace oracle = orrery::nav::oracle;

namespace {

// Returns 0 when no passing polygon lies in the small box, and the sampled tests then skip the
// point. The snapped point is dropped.
NavPolyRef Nearest(const LoadedMesh& m, const float* p, const NavQueryFilter& f) {
  const float extents[3] = {0.05f, 0.5f, 0.05f};
  NavPolyRef ref = 0;
  float point[3];
  m.query->FindNearestPoly(p, extents, &f, &ref, point);
  return ref;
}

// The ground of LayeredTiles without its second layer: one layer, so that
// tests in xz see the surface the rays see.
NavBuildDescription Ground() {
  NavBuildDescription d = LayeredTiles();
  d.tiles.pop_back();
  return d;
}

// A polygon is left out as soon as one excluded flag bit is set on it. The result points into
// polys, which must outlive it unchanged.
std::vector<const oracle::Poly*> Passing(const std::vector<oracle::Poly>& polys, uint32_t exclude) {
  std::vector<const oracle::Poly*> out;
  for (const auto& p : polys) {
    if ((p.flags & exclude) == 0) out.push_back(&p);
  }
  return out;
}

// Lets the sampled tests skip hits close to a corner, where two edges meet and either normal would
// be right.
double DistanceToVertices(const std::vector<oracle::Poly>& polys, const oracle::P3& p) {
  double best = 1e9;
  for (const auto& poly : polys) {
    for (const auto& v : poly.v) best = std::min(best, oracle::DistXZ(v, p));
  }
  return best;
}

// The edge of `holder` the segment crosses at parameter t (xz), or -1.
int EdgeAt(const oracle::Poly& holder, const oracle::P3& a, const oracle::P3& b, double t) {
  const oracle::P3 q{a[0] + (b[0] - a[0]) * t, 0, a[2] + (b[2] - a[2]) * t};
  for (size_t i = 0; i < holder.v.size(); ++i) {
    const oracle::P3 c = oracle::NearestOnSegmentXZ(q, holder.v[i], holder.v[(i + 1) % holder.v.size()]);
    // The first edge within 1e-6 wins. Near a vertex two edges would qualify, which is why the
    // caller has already dropped exits within 1e-3 of one.
    if (oracle::DistXZ(c, q) < 1e-6) return static_cast<int>(i);
  }
  return -1;
}

TEST(Raycast, AgreesWithClippingAgainstEveryPassingPolygon) {
  for (uint32_t exclude : {0u, 2u}) {
    LoadedMesh m(Ground());
    const auto polys = oracle::GroundPolygons(m.description);
    NavQueryFilter f;
    f.excludeFlags = exclude;
    const auto passing = Passing(polys, exclude);
    std::mt19937 rng(19 + exclude);
    std::uniform_real_distribution<float> x(0.05f, 7.95f), z(0.05f, 5.95f), len(-5.0f, 5.0f);
    int hits = 0, through = 0;
    for (int sample = 0; sample < 400; ++sample) {
      const float a[3] = {x(rng), 0, z(rng)};
      const float b[3] = {a[0] + len(rng), 0, a[2] + len(rng)};
      const NavPolyRef start = Nearest(m, a, f);
      if (start == 0) continue;
      const oracle::P3 pa{a[0], a[1], a[2]}, pb{b[0], b[1], b[2]};
      const double exit = oracle::FirstExit(pa, pb, passing);
      if (exit < 0) continue;
      const oracle::P3 q{pa[0] + (pb[0] - pa[0]) * exit, 0, pa[2] + (pb[2] - pa[2]) * exit};
      if (exit < 1 && DistanceToVertices(polys, q) < 1e-3) continue;  // a corner: either edge
      float t = -1, hit[3] = {9, 9, 9}, normal[3] = {9, 9, 9};
      NavPolyRef path[256];
      int count = 0;
      const NavStatus status = m.query->Raycast(start, a, b, &f, &t, hit, normal, path, &count, 256);
      ASSERT_EQ(status, Success) << sample;
      ASSERT_GE(count, 1);
      EXPECT_EQ(path[0], start);
      if (exit >= 1.0) {
        // Raycast marks a ray that reaches its end with FLT_MAX, not 1; RaycastWithCost reports 1
        // in the same case.
        EXPECT_EQ(t, FLT_MAX) << sample;
        ++through;
        continue;
      }
      ++hits;
      EXPECT_NEAR(t, exit, 1e-5) << sample;
      // The wall: the edge of the polygon holding the piece before the exit.
      const double before = exit - 1e-4;
      // The exit itself lies on an edge that polygons may share, so the holder is looked up a
      // ten-thousandth of the ray earlier, where the ray is still inside the last polygon it
      // crossed.
      const oracle::Poly* holder =
          oracle::HolderXZ(passing, pa[0] + (pb[0] - pa[0]) * before, pa[2] + (pb[2] - pa[2]) * before, 1e-9);
      ASSERT_NE(holder, nullptr);
      const int edge = EdgeAt(*holder, pa, pb, exit);
      ASSERT_GE(edge, 0);
      const oracle::P3& ea = holder->v[edge];
      const oracle::P3& eb = holder->v[(edge + 1) % holder->v.size()];
      // The edge direction turned a quarter, (dz, -dx), points back into the polygon with this
      // vertex order. For an edge from (4, 4) to (4, 0) it is (-4, 0), scaled to (-1, 0): a wall
      // on the east side faces west.
      const double nx = eb[2] - ea[2], nz = -(eb[0] - ea[0]), nl = std::hypot(nx, nz);
      EXPECT_NEAR(normal[0], nx / nl, 1e-5) << sample;
      EXPECT_EQ(normal[1], 0.0f);
      EXPECT_NEAR(normal[2], nz / nl, 1e-5) << sample;
      EXPECT_NEAR(hit[0], q[0], 1e-4);
      EXPECT_NEAR(hit[2], q[2], 1e-4);
      EXPECT_EQ(hit[1], 0.0f);
      EXPECT_EQ(path[count - 1], holder->ref);
    }
    EXPECT_GT(hits, 100);
    EXPECT_GT(through, 20);
  }
}

TEST(Raycast, EndingInsideTheStartPolygonGivesTheLargestFloatAndOnePolygon) {
  LoadedMesh m(Ground());
  const NavQueryFilter f;
  const float a[3] = {0.2f, 0, 0.2f}, b[3] = {0.8f, 0, 0.7f};
  // normal starts at 1 so that the zero expected below shows the query cleared it, there being no
  // wall to report.
  float t = 0, hit[3], normal[3] = {1, 1, 1};
  NavPolyRef path[4];
  int count = 0;
  EXPECT_EQ(m.query->Raycast(m.Ref(0, 0), a, b, &f, &t, hit, normal, path, &count, 4), Success);
  EXPECT_EQ(t, FLT_MAX);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(path[0], m.Ref(0, 0));
  EXPECT_EQ(normal[0], 0.0f);
  // Room for no polygon: the flag, the same answer.
  EXPECT_EQ(m.query->Raycast(m.Ref(0, 0), a, b, &f, &t, hit, normal, path, &count, 0), Success | BufferTooSmall);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(m.query->Raycast(0, a, b, &f, &t, hit, normal, path, &count, 4), Failure | InvalidParam);
  const float bad[3] = {NAN, 0, 0};
  EXPECT_EQ(m.query->Raycast(m.Ref(0, 0), a, bad, &f, &t, hit, normal, path, &count, 4), Failure | InvalidParam);
}

// One big polygon beside two unit cells of the next tile that cover
// z 1..3 of its border edge at x = 4.
NavBuildDescription CoveredInPart() {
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
  // Polygon 0 covers z 1..2 and polygon 1 covers z 2..3, so z 0..1 and 3..4 of the big square's
  // east edge stay wall.
  cells.cellRects = {Cells(4, 1, 1, 2, 0.0f)};
  d.tiles = {big, cells};
  return d;
}

TEST(Raycast, ContinuesThroughTheCoveredPartOfABorderAndHitsTheRest) {
  LoadedMesh m(CoveredInPart());
  const NavQueryFilter f;
  float t, hit[3], normal[3];
  NavPolyRef path[8];
  int count = 0;
  // The ray reaches x = 4 at t = 2 / 2.5 = 0.8, where z = 2 + 0.5 * 0.8 = 2.4. That is in the
  // covered span and in the upper cell, hence Ref(1, 1).
  const float a[3] = {2, 0, 2}, through[3] = {4.5f, 0, 2.5f};
  ASSERT_EQ(m.query->Raycast(m.Ref(0, 0), a, through, &f, &t, hit, normal, path, &count, 8), Success);
  EXPECT_EQ(t, FLT_MAX);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(path[1], m.Ref(1, 1));
  // The same t of 0.8, but at z 0.5 no cell lies behind the edge, so the ray stops there and the
  // path holds the square alone.
  const float low[3] = {2, 0, 0.5f}, wall[3] = {4.5f, 0, 0.5f};
  ASSERT_EQ(m.query->Raycast(m.Ref(0, 0), low, wall, &f, &t, hit, normal, path, &count, 8), Success);
  EXPECT_NEAR(t, 0.8, 1e-6);
  EXPECT_EQ(count, 1);
  EXPECT_NEAR(normal[0], -1.0, 1e-6);  // the edge runs from z 4 to z 0
  EXPECT_NEAR(hit[0], 4.0, 1e-5);
  // Through the covered part into a cell and out of it: the cell's wall.
  const float across[3] = {3, 0, 1.5f}, beyond[3] = {6, 0, 1.5f};
  // The cell ends at x = 5, so t = (5 - 3) / (6 - 3) = 2 / 3.
  ASSERT_EQ(m.query->Raycast(m.Ref(0, 0), across, beyond, &f, &t, hit, normal, path, &count, 8), Success);
  EXPECT_NEAR(t, 2.0 / 3.0, 1e-6);
  EXPECT_EQ(path[count - 1], m.Ref(1, 0));
}

// A sloped wall edge: the hit point's height is the edge's.
TEST(Raycast, TheHitHeightIsTheWallEdgesAtThePoint) {
  NavBuildDescription d;
  d.tileWidth = 8;
  d.tileDepth = 8;
  NavBuildTile t;
  NavBuildPolygon ramp;
  ramp.verts = {{0, 0, 0}, {0, 2, 4}, {4, 2, 4}, {4, 0, 0}};
  t.polygons = {ramp};
  d.tiles = {t};
  LoadedMesh m(d);
  const NavQueryFilter f;
  // x goes from 2 to -2, so the west edge at x = 0 is met at t = 0.5, where z = 1 + 2 * 0.5 = 2.
  // The edge climbs 2 over a z of 4, which makes its height there 1.
  const float a[3] = {2, 1, 1}, b[3] = {-2, 1, 3};
  float tt, hit[3], normal[3];
  int count = 0;
  NavPolyRef path[2];
  ASSERT_EQ(m.query->Raycast(m.Ref(0, 0), a, b, &f, &tt, hit, normal, path, &count, 2), Success);
  EXPECT_NEAR(tt, 0.5, 1e-6);
  EXPECT_NEAR(hit[2], 2.0, 1e-5);
  EXPECT_NEAR(hit[1], 1.0, 1e-5);  // halfway along the edge from (0, 0, 0) to (0, 2, 4)
}

// Works out the cost by cutting the ray at the polygon edges it crosses and pricing the pieces by
// area. What refused the ray is found by looking just past the exit: a polygon there was excluded
// by the filter and its flags are expected, while no polygon means a plain wall and flags 0.
TEST(RaycastWithCost, SumsAreaCostsOverThePiecesAndReportsWhatRefusedIt) {
  LoadedMesh m(Ground());
  const auto polys = oracle::GroundPolygons(m.description);
  std::vector<const oracle::Poly*> all;
  for (const auto& p : polys) all.push_back(&p);
  for (uint32_t exclude : {0u, 2u}) {
    NavQueryFilter f;
    f.excludeFlags = exclude;
    f.areaCost[0] = 1.5f;
    f.areaCost[2] = 4.0f;
    const auto passing = Passing(polys, exclude);
    std::mt19937 rng(23 + exclude);
    std::uniform_real_distribution<float> x(0.05f, 7.95f), z(0.05f, 5.95f), len(-5.0f, 5.0f);
    int refused = 0, checked = 0;
    for (int sample = 0; sample < 400; ++sample) {
      const float a[3] = {x(rng), 0, z(rng)};
      const float b[3] = {a[0] + len(rng), 0, a[2] + len(rng)};
      const NavPolyRef start = Nearest(m, a, f);
      if (start == 0) continue;
      const oracle::P3 pa{a[0], a[1], a[2]}, pb{b[0], b[1], b[2]};
      const double exit = oracle::FirstExit(pa, pb, passing);
      if (exit < 0) continue;
      const oracle::P3 q{pa[0] + (pb[0] - pa[0]) * exit, 0, pa[2] + (pb[2] - pa[2]) * exit};
      if (DistanceToVertices(polys, q) < 1e-3) continue;
      // The test's sum over the pieces up to the exit.
      const std::vector<double> ts = oracle::EdgeCrossings(pa, pb, passing);
      double cost = 0.0;
      const double length = oracle::DistXZ(pa, pb);
      // Between two crossings the ray stays in one polygon, so the midpoint is enough to find it.
      // The last piece is cut at the exit: with length 4, a piece from 0.25 to 0.75, an exit at
      // 0.5 and an area cost of 4, it adds (0.5 - 0.25) * 4 * 4 = 4.
      for (size_t i = 0; i + 1 < ts.size() && ts[i] < exit; ++i) {
        const double m0 = 0.5 * (ts[i] + ts[i + 1]);
        const oracle::Poly* holder =
            oracle::HolderXZ(passing, pa[0] + (pb[0] - pa[0]) * m0, pa[2] + (pb[2] - pa[2]) * m0, 1e-9);
        if (holder == nullptr) break;
        cost += (std::min(ts[i + 1], exit) - ts[i]) * length * f.areaCost[holder->area];
      }
      uint32_t expectedFlags = 0;
      if (exit < 1) {
        const double after = exit + 1e-4;
        const oracle::Poly* next =
            oracle::HolderXZ(all, pa[0] + (pb[0] - pa[0]) * after, pa[2] + (pb[2] - pa[2]) * after, 1e-9);
        if (next != nullptr) expectedFlags = next->flags;
      }
      float t = -1, normal[3], got = -1;
      uint32_t flags = 99;
      ASSERT_EQ(m.query->RaycastWithCost(start, a, b, &f, &t, normal, &flags, &got), Success) << sample;
      EXPECT_NEAR(t, exit >= 1 ? 1.0 : exit, 1e-5) << sample;
      EXPECT_NEAR(got, cost, 1e-4 * std::max(1.0, cost)) << sample;
      EXPECT_EQ(flags, expectedFlags) << sample;
      refused += expectedFlags != 0;
      ++checked;
    }
    EXPECT_GT(checked, 200);
    if (exclude != 0) {
      EXPECT_GT(refused, 10);
    }
  }
}

// A ray that runs exactly along an edge two cells share, out past the
// floor's end: whichever of the two cells it starts in, it meets the wall
// where a ray just beside it inside that cell does (the cell beside the
// line has no vertex on the ray's left, so no edge of it changes side).
struct EdgeRayCase {
  const char* name;
  float start[3];
  float end[3];
  // The unit offset across the edge into the start cell's side.
  float across[3];
};

void PrintTo(const EdgeRayCase& c, std::ostream* out) { *out << c.name; }

// The int picks the side: 0 starts in the cell against the across direction, 1 in the one along
// it.
class RaycastAlongASharedEdge : public ::testing::TestWithParam<std::tuple<EdgeRayCase, int>> {};

TEST_P(RaycastAlongASharedEdge, MeetsTheWallARayBesideItMeets) {
  NavBuildDescription d;
  d.tileWidth = 4;
  d.tileDepth = 4;
  d.maxTiles = 4;
  d.maxPolys = 64;
  NavBuildTile tile;
  tile.cellRects = {Cells(0, 0, 4, 4)};
  d.tiles = {tile};
  LoadedMesh m(d);
  const EdgeRayCase& c = std::get<0>(GetParam());
  const float side = std::get<1>(GetParam()) == 0 ? -1.0f : 1.0f;
  NavQueryFilter f;
  // The start cell: the one on this side of the edge.
  const float inside[3] = {c.start[0] + side * 0.25f * c.across[0], 0, c.start[2] + side * 0.25f * c.across[2]};
  // The point is 0.25 off the edge, well beyond the lookup's reach of 0.05, so the cell found is
  // the one on the chosen side.
  const NavPolyRef start = Nearest(m, inside, f);
  ASSERT_NE(start, 0u);
  // The sound answer: the same ray moved a centimetre into the start cell.
  const float nudge = 0.01f * side;
  const float a[3] = {c.start[0] + nudge * c.across[0], 0, c.start[2] + nudge * c.across[2]};
  const float b[3] = {c.end[0] + nudge * c.across[0], 0, c.end[2] + nudge * c.across[2]};
  float tBeside = -1, normalBeside[3], costBeside = -1;
  uint32_t flags = 99;
  ASSERT_EQ(m.query->RaycastWithCost(start, a, b, &f, &tBeside, normalBeside, &flags, &costBeside), Success);
  // Guards the comparison below. The floor is 4 wide and the rays start 3.5 from the side they
  // leave by, so with a length of 9.5 they meet the wall at t = 3.5 / 9.5, about 0.368.
  ASSERT_LT(tBeside, 1.0f) << "the ray beside the edge leaves the floor";
  float t = -1, normal[3], cost = -1;
  // The same start cell is passed, now with the ray exactly on its edge. Wall, normal and cost
  // must match the nudged ray's, so a tie on the shared edge may not change the answer.
  ASSERT_EQ(m.query->RaycastWithCost(start, c.start, c.end, &f, &t, normal, &flags, &cost), Success);
  EXPECT_NEAR(t, tBeside, 1e-5);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(normal[k], normalBeside[k], 1e-5) << k;
  EXPECT_NEAR(cost, costBeside, 1e-4);
  EXPECT_EQ(flags, 0u);
}

const EdgeRayCase kEdgeRays[] = {
    {"EastAlongTheFirstRowEdge", {0.5f, 0, 1}, {10, 0, 1}, {0, 0, 1}},
    {"WestAlongTheSecondRowEdge", {3.5f, 0, 2}, {-6, 0, 2}, {0, 0, 1}},
    {"NorthAlongTheFirstColumnEdge", {1, 0, 0.5f}, {1, 0, 10}, {1, 0, 0}},
    {"SouthAlongTheThirdColumnEdge", {3, 0, 3.5f}, {3, 0, -6}, {1, 0, 0}},
};

// Four rays by two sides give eight tests. across is positive in the table, so side 0 is the cell
// at the lower z or x, hence the name endings.
INSTANTIATE_TEST_SUITE_P(Cells, RaycastAlongASharedEdge,
                         ::testing::Combine(::testing::ValuesIn(kEdgeRays), ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<EdgeRayCase, int>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == 0 ? "FromTheLowerCell" : "FromTheUpperCell");
                         });

TEST(RaycastWithCost, ARefusedStartReportsItsFlagsWithNoNormal) {
  LoadedMesh m(Ground());
  NavQueryFilter f;
  f.excludeFlags = 2;
  const float a[3] = {4.5f, 0, 3.5f}, b[3] = {6, 0, 5};
  // The outputs start at values other than the expected ones, so the checks show they were
  // written. A refused start is no failure: the call succeeds with t 0, cost 0 and the start
  // polygon's flags.
  float t = 5, normal[3] = {1, 1, 1}, cost = 5;
  uint32_t flags = 0;
  ASSERT_EQ(m.query->RaycastWithCost(m.Ref(3, 0), a, b, &f, &t, normal, &flags, &cost), Success);
  EXPECT_EQ(flags, 2u);
  EXPECT_EQ(t, 0.0f);
  EXPECT_EQ(cost, 0.0f);
  EXPECT_EQ(normal[0], 0.0f);
  EXPECT_EQ(normal[2], 0.0f);
  EXPECT_EQ(m.query->RaycastWithCost(0, a, b, &f, &t, normal, &flags, &cost), Failure | InvalidParam);
}

// Breadth-first over the test's portals that come within the move's
// search circle.
std::vector<size_t> ReachableInCircle(const std::vector<oracle::Poly>& polys, const std::vector<oracle::Portal>& portals,
                                      size_t start, const oracle::P3& centre, double radius, uint32_t exclude) {
  std::vector<char> seen(polys.size(), 0);
  // order is both the queue and the result: the loop reads its size anew on each turn, so polygons
  // pushed inside are visited later. Marking seen at the push keeps duplicates out.
  std::vector<size_t> order = {start};
  seen[start] = 1;
  for (size_t i = 0; i < order.size(); ++i) {
    for (const auto& p : portals) {
      if (p.from != order[i] || seen[p.to] || (polys[p.to].flags & exclude) != 0) continue;
      // A portal counts if its nearest point lies within the circle, touching included. The start
      // itself was taken without a look at its flags.
      const oracle::P3 c = oracle::NearestOnSegmentXZ(centre, p.left, p.right);
      if (oracle::DistXZ(c, centre) > radius) continue;
      seen[p.to] = 1;
      order.push_back(p.to);
    }
  }
  return order;
}

// A target inside a reachable polygon must be reached exactly; otherwise the result must be as
// close to it as the reachable polygons allow. Reachable means through portals that meet the
// search circle, so a cell holding the target but joined by a long detour does not count.
TEST(MoveAlongSurface, ArrivesOrStopsAtTheNearestPointOfTheReachablePolygons) {
  NavBuildDescription d;
  d.tileWidth = 16;
  d.tileDepth = 16;
  d.maxPolys = 128;
  NavBuildTile t;
  t.cellRects = {Cells(0, 0, 8, 8, 0, {{2, 2}, {3, 2}, {4, 2}, {2, 3}, {5, 5}, {5, 6}, {6, 5}, {0, 6}, {1, 6}}, 0, 1)};
  d.tiles = {t};
  LoadedMesh m(d);
  const auto polys = oracle::GroundPolygons(m.description);
  const auto portals = oracle::GroundPortals(polys);
  const NavQueryFilter f;
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> x(0.05f, 7.95f), step(-3.0f, 3.0f);
  int arrived = 0, stopped = 0;
  for (int sample = 0; sample < 400; ++sample) {
    const float a[3] = {x(rng), 0, x(rng)};
    const float b[3] = {a[0] + step(rng), 0, a[2] + step(rng)};
    const NavPolyRef start = Nearest(m, a, f);
    if (start == 0) continue;
    size_t startIndex = 0;
    for (size_t i = 0; i < polys.size(); ++i) {
      if (polys[i].ref == start) startIndex = i;
    }
    const oracle::P3 pa{a[0], 0, a[2]}, pb{b[0], 0, b[2]};
    const oracle::P3 centre{(pa[0] + pb[0]) / 2, 0, (pa[2] + pb[2]) / 2};
    // The circle spans the move: a step from x 1 to x 4 at the same z gives a centre at x 2.5 and
    // a radius of 1.5 plus the epsilon.
    const double radius = oracle::DistXZ(pa, pb) / 2 + kMoveSearchRadiusEpsilon;
    const auto reach = ReachableInCircle(polys, portals, startIndex, centre, radius, 0);
    const oracle::Poly* holder = nullptr;
    for (size_t i : reach) {
      if (oracle::InsideXZ(polys[i], pb[0], pb[2], -1e-5)) holder = &polys[i];
    }
    bool onEdge = false;
    for (size_t i : reach) onEdge = onEdge || (oracle::InsideXZ(polys[i], pb[0], pb[2], 1e-5) && !oracle::InsideXZ(polys[i], pb[0], pb[2], -1e-5));
    // On an edge more than one polygon could rightly be the last visited, and rounding decides
    // between arriving and stopping, so the sample is dropped.
    if (onEdge && holder == nullptr) continue;
    float out[3];
    NavPolyRef visited[64];
    int count = 0;
    ASSERT_EQ(m.query->MoveAlongSurface(start, a, b, &f, out, visited, &count, 64), Success) << sample;
    ASSERT_GE(count, 1);
    EXPECT_EQ(visited[0], start);
    for (int i = 1; i < count; ++i) {
      bool adjacent = false;
      for (const auto& p : portals) adjacent = adjacent || (polys[p.from].ref == visited[i - 1] && polys[p.to].ref == visited[i]);
      EXPECT_TRUE(adjacent) << sample << " step " << i;
    }
    if (holder != nullptr) {
      EXPECT_EQ(out[0], b[0]) << sample;
      EXPECT_EQ(out[2], b[2]) << sample;
      EXPECT_EQ(visited[count - 1], holder->ref) << sample;
      ++arrived;
      continue;
    }
    double best = 1e9;
    // Edges between reachable polygons are measured too. That does no harm, since their points
    // belong to the region and cannot be nearer than its nearest point.
    for (size_t i : reach) {
      for (size_t e = 0; e < polys[i].v.size(); ++e) {
        const oracle::P3 c = oracle::NearestOnSegmentXZ(pb, polys[i].v[e], polys[i].v[(e + 1) % polys[i].v.size()]);
        best = std::min(best, oracle::DistXZ(c, pb));
      }
    }
    EXPECT_NEAR(oracle::DistXZ({out[0], 0, out[2]}, pb), best, 1e-5) << sample;
    ++stopped;
  }
  EXPECT_GT(arrived, 100);
  EXPECT_GT(stopped, 30);
}

TEST(MoveAlongSurface, TooFewVisitedSlotsReportBufferTooSmall) {
  LoadedMesh m(Ground());
  const NavQueryFilter f;
  const float a[3] = {0.5f, 0, 0.5f}, b[3] = {3.5f, 0, 0.5f};
  float out[3];
  NavPolyRef visited[8];
  int count = 0;
  ASSERT_EQ(m.query->MoveAlongSurface(m.Ref(0, 0), a, b, &f, out, visited, &count, 8), Success);
  // From x 0.5 to 3.5 the move passes cells 0 to 3. With room for two, the first two are kept and
  // the status reports the rest as cut off.
  ASSERT_EQ(count, 4);
  EXPECT_EQ(out[0], 3.5f);
  EXPECT_EQ(m.query->MoveAlongSurface(m.Ref(0, 0), a, b, &f, out, visited, &count, 2), Success | BufferTooSmall);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(visited[1], m.Ref(0, 1));
  EXPECT_EQ(m.query->MoveAlongSurface(0, a, b, &f, out, visited, &count, 8), Failure | InvalidParam);
  EXPECT_EQ(count, 0);
}

// Measures the distance to the edges of the region that cannot be crossed and keeps the nearest.
// An edge is a wall when no portal covers it whole, and a refused edge when the polygon behind it
// is excluded; the latter carries that polygon's flags.
TEST(FindClosestEdge, FindsTheNearestWallOrRefusedEdgeOfTheConnectedRegion) {
  LoadedMesh m(Ground());
  const auto polys = oracle::GroundPolygons(m.description);
  const auto portals = oracle::GroundPortals(polys);
  for (uint32_t exclude : {0u, 2u}) {
    NavQueryFilter f;
    f.excludeFlags = exclude;
    std::mt19937 rng(31 + exclude);
    std::uniform_real_distribution<float> x(0.05f, 7.95f), z(0.05f, 5.95f);
    int checked = 0, refusedHits = 0;
    for (int sample = 0; sample < 200; ++sample) {
      const float c[3] = {x(rng), 0, z(rng)};
      const NavPolyRef start = Nearest(m, c, f);
      if (start == 0) continue;
      size_t startIndex = 0;
      for (size_t i = 0; i < polys.size(); ++i) {
        if (polys[i].ref == start) startIndex = i;
      }
      const auto region = ReachableInCircle(polys, portals, startIndex, {c[0], 0, c[2]}, 1e9, exclude);
      double best = 1e9, second = 1e9;
      oracle::P3 bestPoint{}, bestNormal{};
      uint32_t bestFlags = 0;
      for (size_t i : region) {
        const auto& v = polys[i].v;
        for (size_t e = 0; e < v.size(); ++e) {
          const oracle::Portal* shared = nullptr;
          for (const auto& p : portals) {
            if (p.from == i && oracle::DistXZ(p.left, v[e]) < 1e-9 && oracle::DistXZ(p.right, v[(e + 1) % v.size()]) < 1e-9)
              shared = &p;
          }
          if (shared != nullptr && (polys[shared->to].flags & exclude) == 0) continue;  // passable
          const oracle::P3 q = oracle::NearestOnSegmentXZ({c[0], 0, c[2]}, v[e], v[(e + 1) % v.size()]);
          const double d = oracle::DistXZ(q, {c[0], 0, c[2]});
          // second trails best so that ties can be told: a point 0.3 from two walls leaves both at
          // 0.3. The margin of 1e-9 keeps rounding from swapping equal edges.
          if (d < best - 1e-9) {
            second = best;
            best = d;
            bestPoint = q;
            const double nx = v[(e + 1) % v.size()][2] - v[e][2], nz = -(v[(e + 1) % v.size()][0] - v[e][0]);
            bestNormal = {nx / std::hypot(nx, nz), 0, nz / std::hypot(nx, nz)};
            bestFlags = shared != nullptr ? polys[shared->to].flags : 0;
          } else {
            second = std::min(second, d);
          }
        }
      }
      float hit[3], normal[3];
      uint32_t flags = 77;
      ASSERT_EQ(m.query->FindClosestEdge(start, c, &f, hit, normal, &flags), Success) << sample;
      EXPECT_NEAR(oracle::DistXZ({hit[0], 0, hit[2]}, {c[0], 0, c[2]}), best, 1e-5) << sample;
      // With two edges about equally near, either hit is right, so just the distance above is
      // compared.
      if (second - best > 1e-4) {
        EXPECT_NEAR(hit[0], bestPoint[0], 1e-5) << sample;
        EXPECT_NEAR(hit[2], bestPoint[2], 1e-5) << sample;
        EXPECT_NEAR(normal[0], bestNormal[0], 1e-5) << sample;
        EXPECT_NEAR(normal[2], bestNormal[2], 1e-5) << sample;
        EXPECT_EQ(flags, bestFlags) << sample;
        refusedHits += bestFlags != 0;
      }
      ++checked;
    }
    EXPECT_GT(checked, 100);
    if (exclude != 0) {
      EXPECT_GT(refusedHits, 3);
    }
  }
}

TEST(FindClosestEdge, InvalidStartFailsAndARefusedStartIsTheHitItself) {
  LoadedMesh m(Ground());
  NavQueryFilter f;
  const float c[3] = {4.5f, 0, 3.5f};
  float hit[3] = {0, 0, 0}, normal[3] = {1, 1, 1};
  uint32_t flags = 0;
  // An invalid start gives Failure alone here, where Raycast and MoveAlongSurface add
  // InvalidParam.
  EXPECT_EQ(m.query->FindClosestEdge(0, c, &f, hit, normal, &flags), Failure);
  EXPECT_EQ(m.query->FindClosestEdge(m.Ref(3, 40), c, &f, hit, normal, &flags), Failure);
  f.excludeFlags = 2;
  // The start is excluded, so the query point is itself the closest hit and there is no wall to
  // give a normal.
  ASSERT_EQ(m.query->FindClosestEdge(m.Ref(3, 0), c, &f, hit, normal, &flags), Success);
  EXPECT_EQ(flags, 2u);
  EXPECT_EQ(hit[0], c[0]);
  EXPECT_EQ(hit[2], c[2]);
  EXPECT_EQ(normal[0], 0.0f);
}

// Two copies of one square whose east edges are made to lead into each
// other: valid-looking links that a walk could follow for ever. (The west
// edges lie on the tile's border, which gives the tile room for links.) A
// third square lies north of both.
struct LoopedMesh {
  // Declared before query, so it is destroyed after it: query was initialised with a bare pointer
  // to this mesh.
  MeshPtr mesh;
  QueryPtr query;
  NavPolyRef a = 0, b = 0;
  LoopedMesh() {
    NavBuildDescription d;
    d.tileWidth = 8;
    d.tileDepth = 8;
    NavBuildTile t;
    NavBuildPolygon square;
    square.verts = {{0, 0, 2}, {0, 0, 4}, {2, 0, 4}, {2, 0, 2}};
    NavBuildPolygon north;
    north.verts = {{0, 0, 4}, {0, 0, 6}, {2, 0, 6}, {2, 0, 4}};
    t.polygons = {square, square, north};
    d.tiles = {t};
    NumberTiles(d);
    std::vector<uint8_t> image = BuildSet(d);
    // Hand-computed places in the built image, which must follow its layout. The check for 0
    // before the writes confirms that the field to be patched holds no neighbour yet.
    const size_t tile = 40 + 8;
    const size_t polygons = tile + 104 + 12 * ReadLe32(image, tile + 28);
    EXPECT_EQ(ReadLe16(image, polygons + 16 + 4), 0);
    // The field holds the neighbour's index plus one, 0 meaning none, so 2 leads to polygon 1 and
    // 1 to polygon 0. Polygon records are 36 bytes apart, and edge 2 of the squares runs from (2,
    // 4) to (2, 2), their east side.
    image[polygons + 16 + 4] = 2;       // polygon 0, edge 2 -> polygon 1
    image[polygons + 36 + 16 + 4] = 1;  // polygon 1, edge 2 -> polygon 0
    NavStatus status = 0;
    mesh = LoadMesh(image, &status);
    EXPECT_EQ(status, Success);
    query.reset(CreateNavigationQuery());
    EXPECT_EQ(query->Init(mesh.get(), 256), Success);
    a = d.tiles[0].tileRef;
    // The polygon index sits in the low bits of a reference and is zero in the tile's own, so
    // or-ing sets it.
    b = a | 1;
    c = a | 2;
  }
  NavPolyRef c = 0;
};

TEST(LoopedLinks, BoundEveryWalk) {
  LoopedMesh m;
  const NavQueryFilter f;
  const float inside[3] = {1, 0, 3}, east[3] = {4, 0, 3};
  float t = 0, hit[3], normal[3];
  NavPolyRef path[8];
  int count = 0;
  // The ray leaves the squares at x = 2, t = (2 - 1) / (4 - 1) = 1 / 3, and the linked edges hand
  // it back and forth without progress. The path fills with eight entries and the walk is cut off,
  // which PartialResult reports along with the full buffer.
  EXPECT_EQ(m.query->Raycast(m.a, inside, east, &f, &t, hit, normal, path, &count, 8),
            Success | BufferTooSmall | PartialResult);
  EXPECT_EQ(count, 8);
  EXPECT_NEAR(t, 1.0 / 3.0, 1e-6);
  float cost = 0;
  uint32_t flags;
  EXPECT_EQ(m.query->RaycastWithCost(m.a, inside, east, &f, &t, normal, &flags, &cost), Success | PartialResult);
  float out[3];
  EXPECT_EQ(m.query->MoveAlongSurface(m.a, inside, east, &f, out, path, &count, 8), Success);
  // The move stops at the east edge although its link claims a way on.
  EXPECT_EQ(out[0], 2.0f);
  EXPECT_EQ(m.query->FindClosestEdge(m.a, inside, &f, hit, normal, &flags), Success);
  NavStatus status = m.query->InitSlicedFindPath(m.a, m.b, inside, east, &f);
  while (StatusInProgress(status)) status = m.query->UpdateSlicedFindPath(INT_MAX, nullptr);
  EXPECT_EQ(m.query->FinalizeSlicedFindPath(path, &count, 8), Success);
  EXPECT_EQ(count, 2);
}

TEST(LoopedLinks, TheNeighbourhoodNeverHoldsTwoOverlappingPolygons) {
  LoopedMesh m;
  const NavQueryFilter f;
  const float centre[3] = {1, 0, 3};
  NavPolyRef refs[8], parents[8];
  int count = 0;
  // A radius of 5 takes in the three squares whole, so it is the overlap and not the distance that
  // keeps the copy out.
  ASSERT_EQ(m.query->FindLocalNeighbourhood(m.a, centre, 5.0f, &f, refs, parents, &count, 8), Success);
  // The copy lies over the start, reached both from it and from the
  // northern square: never taken.
  ASSERT_EQ(count, 2);
  EXPECT_EQ(refs[0], m.a);
  EXPECT_EQ(refs[1], m.c);
  EXPECT_EQ(parents[1], m.a);
}

}  // namespace

}  // namespace nav_surface_movement_tests
