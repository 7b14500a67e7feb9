/*
 * Tests the two structures that describe what lies around an agent: the list of nearby wall
 * segments and the grid of nearby items. The boundary tests first feed segments in by hand, then
 * let Update gather them from a loaded mesh and compare the list with a brute-force search over
 * the mesh's polygons. The grid tests compare queries with a direct comparison of cell ranges,
 * then try a pool that runs out and coordinates that no cell can hold. Distances in the boundary
 * lists are squared when they come from Update or from the brute-force search.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <set>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/CrowdTestFixtures.h"
#include "navigation/runtime/NavLocalBoundary.h"
#include "navigation/runtime/NavProximityGrid.h"

namespace nav_local_surroundings_tests {

using namespace orrery::nav;
using namespace orrery::nav::test;

namespace {

// Between 1 and 20 segments are added per run, so lists below and above the capacity both occur.
// The reference is a sorted copy of the distances cut to the capacity. Each segment stores its
// distance as its first x too, which shows whether coordinates and distance were moved together.
TEST(LocalBoundary, AddSegmentKeepsTheEightNearestInAscendingOrder) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(0.0f, 10.0f);
  for (int run = 0; run < 200; ++run) {
    NavLocalBoundary b;
    std::vector<float> all;
    const int n = 1 + run % 20;
    for (int i = 0; i < n; ++i) {
      // Some repeats, so that equal distances are seen.
      const float d = (i % 5 == 4 && !all.empty()) ? all[all.size() / 2] : dist(rng);
      const float seg[6] = {d, 0, 0, d, 0, 1};
      b.AddSegment(d, seg, i % 2 == 0);
      all.push_back(d);
    }
    std::sort(all.begin(), all.end());
    all.resize(std::min<size_t>(all.size(), kBoundaryMaxSegments));
    ASSERT_EQ(b.GetSegmentCount(), static_cast<int>(all.size()));
    for (int i = 0; i < b.GetSegmentCount(); ++i) {
      EXPECT_EQ(b.GetSegment(i).dist, all[static_cast<size_t>(i)]);
      EXPECT_EQ(b.GetSegment(i).s[0], b.GetSegment(i).dist);  // the segment travels with its distance
    }
  }
  // A ninth nearer segment pushes the farthest out.
  NavLocalBoundary b;
  // Distances 1 to 8 fill the list. Adding 0.5 shifts them along and drops 8, so the last entry
  // becomes 7; adding 9 to the full list changes nothing.
  for (int i = 1; i <= 8; ++i) {
    const float seg[6] = {float(i), 0, 0, 0, 0, 0};
    b.AddSegment(float(i), seg, true);
  }
  const float nearer[6] = {0.5f, 0, 0, 0, 0, 0};
  b.AddSegment(0.5f, nearer, false);
  ASSERT_EQ(b.GetSegmentCount(), 8);
  EXPECT_EQ(b.GetSegment(0).dist, 0.5f);
  EXPECT_EQ(b.GetSegment(0).wall, 0);
  EXPECT_EQ(b.GetSegment(7).dist, 7.0f);
  const float farther[6] = {9, 0, 0, 0, 0, 0};
  b.AddSegment(9.0f, farther, true);
  EXPECT_EQ(b.GetSegment(7).dist, 7.0f);
}

// dist is the squared xz distance. wall is false for an edge that leads to a polygon of the same
// tile refused by the filter: it still bounds the agent, but a polygon lies behind it.
struct BruteSegment {
  oracle::P3 a, b;
  double dist;
  bool wall;
};

// The walls within range of the polygons a search from `start` reaches
// through portals within range, from the test's own adjacency.
std::vector<BruteSegment> BruteBoundary(const std::vector<oracle::Poly>& polys, uint32_t exclude, size_t start,
                                        const oracle::P3& pos, double range, size_t* outReached) {
  auto passes = [&](size_t i) { return (polys[i].flags & exclude) == 0; };
  std::vector<size_t> reached = {start};
  // A polygon is marked when it is reached, not when it is looked at: one whose shared edge is out
  // of range here may still be entered later through a nearer edge of another polygon. The list of
  // reached polygons is also the queue, so it is walked by index while it grows.
  std::vector<bool> seen(polys.size(), false);
  seen[start] = true;
  for (size_t q = 0; q < reached.size(); ++q) {
    const oracle::Poly& cur = polys[reached[q]];
    for (size_t j = 0; j < polys.size(); ++j) {
      if (seen[j] || !passes(j) || !Adjacent(cur, polys[j])) continue;
      // The shared edge (unit cells share whole edges).
      bool near = false;
      for (size_t e = 0; e < cur.v.size(); ++e) {
        const oracle::P3& a = cur.v[e];
        const oracle::P3& b = cur.v[(e + 1) % cur.v.size()];
        oracle::Poly edgeOnly;
        edgeOnly.v = {a, b, a};
        bool shared = false;
        for (size_t f = 0; f < polys[j].v.size(); ++f) {
          const oracle::P3& c = polys[j].v[f];
          const oracle::P3& d = polys[j].v[(f + 1) % polys[j].v.size()];
          // Neighbours run along a shared edge in opposite directions, so the start of one must
          // match the end of the other. Heights are ignored.
          if (oracle::DistXZ(a, d) < 1e-9 && oracle::DistXZ(b, c) < 1e-9) shared = true;
        }
        if (shared && oracle::DistXZ(pos, oracle::NearestOnSegmentXZ(pos, a, b)) <= range) near = true;
      }
      if (!near) continue;
      seen[j] = true;
      reached.push_back(j);
    }
  }
  *outReached = reached.size();
  std::vector<BruteSegment> out;
  for (size_t r : reached) {
    const oracle::Poly& p = polys[r];
    for (size_t e = 0; e < p.v.size(); ++e) {
      const oracle::P3& a = p.v[e];
      const oracle::P3& b = p.v[(e + 1) % p.v.size()];
      bool neighbour = false, refused = false, across = false;
      for (size_t j = 0; j < polys.size(); ++j) {
        if (j == r) continue;
        for (size_t f = 0; f < polys[j].v.size(); ++f) {
          const oracle::P3& c = polys[j].v[f];
          const oracle::P3& d = polys[j].v[(f + 1) % polys[j].v.size()];
          if (oracle::DistXZ(a, d) < 1e-9 && oracle::DistXZ(b, c) < 1e-9) {
            neighbour = true;
            refused = !passes(j);
            across = polys[j].tile != p.tile;
          }
        }
      }
      // An edge with an admitted neighbour is an open passage and bounds nothing. This holds even
      // when that neighbour was not reached.
      if (neighbour && !refused) continue;
      const oracle::P3 q = oracle::NearestOnSegmentXZ(pos, a, b);
      const double d = oracle::DistXZ(pos, q);
      // A tile-border edge lists only the neighbours the filter lets in, so
      // a refused neighbour across a border leaves a wall there.
      if (d * d <= range * range) out.push_back({a, b, d * d, !neighbour || across});
    }
  }
  std::sort(out.begin(), out.end(), [](const BruteSegment& x, const BruteSegment& y) { return x.dist < y.dist; });
  return out;
}

// Runs once with no polygons excluded and once with flag 2 excluded, which brings in edges towards
// refused polygons. Samples that miss the mesh or where rounding could decide the result are
// skipped, and more than 150 of the 400 must remain for each filter.
TEST(LocalBoundary, UpdateGathersTheNearestWallsOfTheReachedPolygons) {
  for (uint32_t exclude : {0u, 2u}) {
    SCOPED_TRACE(exclude);
    LoadedMesh m(GroundTiles());
    const auto polys = oracle::GroundPolygons(m.description);
    NavQueryFilter f;
    f.excludeFlags = exclude;
    std::mt19937 rng(31 + exclude);
    std::uniform_real_distribution<float> x(0.05f, 7.95f), z(0.05f, 5.95f), range(0.2f, 1.1f);
    int compared = 0;
    for (int sample = 0; sample < 400; ++sample) {
      const float p[3] = {x(rng), 0, z(rng)};
      const NavPolyRef ref = NearestRef(m, p, f, nullptr, 0.01f);
      if (ref == 0 || !InsidePoly(polys, ref, p, -1e-4)) continue;
      size_t start = 0;
      while (polys[start].ref != ref) ++start;
      const float r = range(rng);
      size_t reached = 0;
      const oracle::P3 pos{p[0], p[1], p[2]};
      auto brute = BruteBoundary(polys, exclude, start, pos, r, &reached);
      // Beyond this many polygons the brute-force search, which has no such limit, is no longer a
      // fair reference.
      if (reached > kBoundaryNeighbourhood) continue;
      // Ties at the range or between the eighth and ninth go either way.
      bool ambiguous = false;
      for (size_t i = 0; i < brute.size(); ++i) {
        if (std::abs(std::sqrt(brute[i].dist) - r) < 1e-4) ambiguous = true;
        // With a capacity of 8 the first pair checked is entries 7 and 8, counted from zero: if
        // they are equally far, either may take the last place.
        if (i + 1 < brute.size() && i + 1 >= kBoundaryMaxSegments && std::abs(brute[i].dist - brute[i + 1].dist) < 1e-5)
          ambiguous = true;
      }
      if (ambiguous) continue;
      NavLocalBoundary b;
      b.Update(ref, p, r, m.query.get(), &f);
      EXPECT_EQ(b.GetCenter()[0], p[0]);
      const size_t expected = std::min<size_t>(brute.size(), kBoundaryMaxSegments);
      ASSERT_EQ(static_cast<size_t>(b.GetSegmentCount()), expected) << "sample " << sample;
      for (int i = 0; i < b.GetSegmentCount(); ++i) {
        const NavBoundarySegment& s = b.GetSegment(i);
        EXPECT_NEAR(s.dist, brute[static_cast<size_t>(i)].dist, 1e-5);
        if (i > 0) {
          EXPECT_LE(b.GetSegment(i - 1).dist, s.dist);
        }
        // The segment is one of the brute list's with its distance.
        bool found = false;
        for (const auto& w : brute) {
          // The end points may come in either order. The segment is looked up in the whole list
          // and not at index i, because segments at equal distances may be sorted differently on
          // the two sides.
          const bool same = (std::abs(w.a[0] - s.s[0]) < 1e-5 && std::abs(w.a[2] - s.s[2]) < 1e-5 &&
                             std::abs(w.b[0] - s.s[3]) < 1e-5 && std::abs(w.b[2] - s.s[5]) < 1e-5) ||
                            (std::abs(w.b[0] - s.s[0]) < 1e-5 && std::abs(w.b[2] - s.s[2]) < 1e-5 &&
                             std::abs(w.a[0] - s.s[3]) < 1e-5 && std::abs(w.a[2] - s.s[5]) < 1e-5);
          if (same && std::abs(w.dist - s.dist) < 1e-5) {
            found = true;
            EXPECT_EQ(s.wall, w.wall ? 1 : 0);
          }
        }
        EXPECT_TRUE(found) << "sample " << sample << " segment " << i;
      }
      ++compared;
    }
    EXPECT_GT(compared, 150);
  }
}

// Updating with reference 0 empties the list and moves the centre to FLT_MAX, which is no real
// position. The last update uses the same point and range as the first, so a centre left at the
// old point could hide a missing refresh.
TEST(LocalBoundary, AnUpdateWithoutAPolygonResetsSoTheNextOneRefreshes) {
  LoadedMesh m(CellGrid(3, 3));
  const NavQueryFilter f;
  NavLocalBoundary b;
  const float p[3] = {0.5f, 0, 0.5f};
  b.Update(m.Ref(0, 0), p, 1.0f, m.query.get(), &f);
  EXPECT_GT(b.GetSegmentCount(), 0);
  b.Update(0, p, 1.0f, m.query.get(), &f);
  EXPECT_EQ(b.GetSegmentCount(), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(b.GetCenter()[k], FLT_MAX);
  b.Update(m.Ref(0, 0), p, 1.0f, m.query.get(), &f);
  EXPECT_EQ(b.GetCenter()[0], 0.5f);
  EXPECT_GT(b.GetSegmentCount(), 0);
}

struct Box {
  float minX, minZ, maxX, maxZ;
};

// Rounds down and not towards zero: with inv = 1, -0.5 belongs to cell -1 and 0.5 to cell 0, while
// a plain cast would put both into cell 0.
int Cell(float v, float inv) { return static_cast<int>(std::floor(v * inv)); }

// A query answers by cells and not by exact boxes, so the reference compares ranges of cells too.
// The pool is far larger than the 100 items because an item takes one entry for each cell it
// touches: a side of 4 on cells of 0.5 can touch 9 x 9 of them. The buffer of 200 ids cannot
// overflow while each item is returned once.
TEST(ProximityGrid, QueriesReturnExactlyTheItemsWhoseCellsMeetTheirs) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> pos(-20.0f, 20.0f), size(0.0f, 4.0f), cell(0.5f, 3.0f);
  for (int run = 0; run < 30; ++run) {
    NavProximityGrid g;
    ASSERT_TRUE(g.Init(4000));
    const float cx = cell(rng), cz = cell(rng);
    g.Clear(cx, cz);
    const float ix = 1.0f / cx, iz = 1.0f / cz;
    std::vector<Box> items;
    for (int i = 0; i < 100; ++i) {
      const float x = pos(rng), z = pos(rng);
      items.push_back({x, z, x + size(rng), z + size(rng)});
      g.AddItem(i, items.back().minX, items.back().minZ, items.back().maxX, items.back().maxZ);
    }
    for (int q = 0; q < 50; ++q) {
      const float x = pos(rng), z = pos(rng);
      const Box query{x, z, x + size(rng) * 2, z + size(rng) * 2};
      std::set<int> expected;
      for (size_t i = 0; i < items.size(); ++i) {
        const Box& b = items[i];
        if (Cell(b.maxX, ix) < Cell(query.minX, ix) || Cell(b.minX, ix) > Cell(query.maxX, ix) ||
            Cell(b.maxZ, iz) < Cell(query.minZ, iz) || Cell(b.minZ, iz) > Cell(query.maxZ, iz))
          continue;
        expected.insert(static_cast<int>(i));
      }
      int ids[200];
      const int n = g.QueryItems(query.minX, query.minZ, query.maxX, query.maxZ, ids, 200);
      const std::set<int> got(ids, ids + n);
      EXPECT_EQ(got.size(), static_cast<size_t>(n)) << "duplicates";
      EXPECT_EQ(got, expected);
    }
  }
}

// The pool counts cell entries, not items. Three items of 4 entries use 12 of the 16, so the
// fourth item gets the remaining 4 of its 9 and is found in some of its cells only.
TEST(ProximityGrid, WhenThePoolRunsOutTheLastItemsAreMissing) {
  NavProximityGrid g;
  ASSERT_TRUE(g.Init(16));
  g.Clear(1.0f, 1.0f);
  // Three items of 2 x 2 cells, then one of 3 x 3 of which only 4 fit,
  // then one that finds no room at all.
  for (int i = 0; i < 3; ++i) g.AddItem(i, 10.0f * i + 0.5f, 0.5f, 10.0f * i + 1.5f, 1.5f);
  g.AddItem(3, 40.5f, 0.5f, 42.5f, 2.5f);
  g.AddItem(4, 60.5f, 0.5f, 60.5f, 0.5f);
  EXPECT_EQ(g.GetItemCount(), 16);
  int ids[16];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g.QueryItems(10.0f * i + 1.2f, 1.2f, 10.0f * i + 1.3f, 1.3f, ids, 16), 1);
  // Cells of row z 0 and x 40 of row z 1 were added, row z 2 was not.
  EXPECT_EQ(g.QueryItems(42.2f, 0.2f, 42.3f, 0.3f, ids, 16), 1);
  EXPECT_EQ(g.QueryItems(40.2f, 1.2f, 40.3f, 1.3f, ids, 16), 1);
  EXPECT_EQ(g.QueryItems(41.2f, 1.2f, 41.3f, 1.3f, ids, 16), 0);
  EXPECT_EQ(g.QueryItems(40.2f, 2.2f, 42.3f, 2.3f, ids, 16), 0);
  EXPECT_EQ(g.QueryItems(60.2f, 0.2f, 60.3f, 0.3f, ids, 16), 0);
}

// NaN goes to cell 0 and huge values to the outermost cells. The limit has to be applied before
// the conversion, since casting an out-of-range float to int is undefined in C++. CellOf takes the
// inverse cell size, so 2 stands for cells of 0.5.
TEST(ProximityGrid, FarAndNonFiniteCoordinatesGoToClampedCells) {
  NavProximityGrid g;
  ASSERT_TRUE(g.Init(64));
  g.Clear(0.5f, 0.5f);
  const float nan = std::nanf("");
  g.AddItem(0, nan, nan, nan, nan);
  g.AddItem(1, 1e30f, 1e30f, 1e30f, 1e30f);
  g.AddItem(2, -1e30f, -1e30f, -1e30f, -1e30f);
  g.AddItem(3, 0.1f, 0.1f, 0.2f, 0.2f);
  EXPECT_EQ(NavProximityGrid::CellOf(nan, 2.0f), 0);
  EXPECT_EQ(NavProximityGrid::CellOf(1e30f, 2.0f), kGridCellLimit);
  EXPECT_EQ(NavProximityGrid::CellOf(-1e30f, 2.0f), -kGridCellLimit);
  EXPECT_EQ(NavProximityGrid::CellOf(INFINITY, 2.0f), kGridCellLimit);
  int ids[8];
  int n = g.QueryItems(0.0f, 0.0f, 0.3f, 0.3f, ids, 8);
  // The query covers cell 0 alone, which holds item 3 (0.1 to 0.2) and also the item with NaN
  // coordinates.
  EXPECT_EQ(std::set<int>(ids, ids + n), (std::set<int>{0, 3}));
  n = g.QueryItems(1e29f, 1e29f, 1e31f, 1e31f, ids, 8);
  EXPECT_EQ(std::set<int>(ids, ids + n), (std::set<int>{1}));
  // Everything at once: every item, each once, by looking at the items.
  n = g.QueryItems(-INFINITY, -INFINITY, INFINITY, INFINITY, ids, 8);
  EXPECT_EQ(std::set<int>(ids, ids + n), (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(n, 4);
}

// The bounds hold the disc at its start and at the end of the sweep. A negative x velocity extends
// the minimum alone, leaving the maximum at 3 + 0.5; a positive z velocity does the reverse. The
// height 7 plays no part.
TEST(ProximityGrid, SweptBoundsCoverTheSweepBothWays) {
  const float vel[3] = {-1.0f, 0, 2.0f}, pos[3] = {3.0f, 7.0f, -1.0f};
  float b[4];
  SweptBounds(vel, pos, 0.5f, &b[0], &b[1], &b[2], &b[3]);
  EXPECT_FLOAT_EQ(b[0], 3.0f - kCrowdSweepTime - 0.5f);
  EXPECT_FLOAT_EQ(b[1], -1.5f);
  EXPECT_FLOAT_EQ(b[2], 3.5f);
  EXPECT_FLOAT_EQ(b[3], -1.0f + 2.0f * kCrowdSweepTime + 0.5f);
}

}  // namespace

}  // namespace nav_local_surroundings_tests
