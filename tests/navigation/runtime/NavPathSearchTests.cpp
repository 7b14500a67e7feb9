/*
 * Checks sliced path searches against an independent model of the same mesh. The model is a graph
 * built from the build description, and its oracle functions find the cheapest path or the
 * shortest walkable distance, against which the price of the runtime's corridor is held. The
 * remaining tests fix the protocol of the query: an init, updates while the status is in progress,
 * then one finalise that uses the search up. They cover short buffers, an exhausted node pool,
 * unreachable ends, restarted searches and invalid refs, positions or costs.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "navigation/NavQueryOracles.h"
#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavQueryTestFixtures.h"

namespace nav_path_search_tests {

using namespace orrery::nav;
using namespace orrery::nav::test;
namespace oracle = orrery::nav::oracle;

namespace {

// Keeps the two statuses apart: status is the last one from init or update, finalStatus is what
// the finalise returned along with the path.
struct Found {
  NavStatus status = 0;
  NavStatus finalStatus = 0;
  std::vector<NavPolyRef> path;
};

// The small extents keep a point over a hole from snapping to a distant polygon. A ref of 0 means
// that nothing was found, which callers test for.
NavPolyRef Nearest(const LoadedMesh& m, const float* p, const NavQueryFilter& f) {
  const float extents[3] = {0.2f, 0.5f, 0.2f};
  NavPolyRef ref = 0;
  float point[3];
  m.query->FindNearestPoly(p, extents, &f, &ref, point);
  return ref;
}

// Runs one whole search. The slice is the iteration limit of each update, so 1 exercises resuming
// and the default does all in one call. The guard ends a search that never leaves the in-progress
// state. The path is cut to the reported count, so results can be compared as whole vectors.
Found Search(const LoadedMesh& m, const float* a, const float* b, const NavQueryFilter& f, int slice = INT_MAX,
             int maxPath = 256) {
  Found out;
  const NavPolyRef startRef = Nearest(m, a, f), endRef = Nearest(m, b, f);
  EXPECT_NE(startRef, 0u);
  EXPECT_NE(endRef, 0u);
  out.status = m.query->InitSlicedFindPath(startRef, endRef, a, b, &f);
  for (int guard = 0; StatusInProgress(out.status) && guard < 100000; ++guard)
    out.status = m.query->UpdateSlicedFindPath(slice, nullptr);
  std::vector<NavPolyRef> path(static_cast<size_t>(maxPath));
  int count = 0;
  out.finalStatus = m.query->FinalizeSlicedFindPath(path.data(), &count, maxPath);
  path.resize(static_cast<size_t>(count));
  out.path = path;
  return out;
}

// The test's own graph of the loaded description: ground polygons, their
// shared edges, and every off-mesh link (activated in the mesh) with its
// cost factor.
struct TestGraph {
  // A node number indexes both the graph and refs: ground polygons come first, then links in tile
  // order. Both must be extended in step or corridors are priced on the wrong nodes.
  oracle::Graph g;
  std::vector<NavPolyRef> refs;  // of every node
};

// Also changes the mesh: it activates the links and sets their overrides, so call it before
// searching. A negative linkOverride means none, and the link then costs what the filter says for
// its area; 0 is a real override.
TestGraph MakeGraph(LoadedMesh& m, const NavQueryFilter& f, float linkOverride = -1.0f) {
  TestGraph t;
  t.g.polys = oracle::GroundPolygons(m.description);
  t.g.portals = oracle::GroundPortals(t.g.polys);
  for (int i = 0; i < kAreaCount; ++i) t.g.areaCost[i] = f.areaCost[i];
  t.g.include = f.includeFlags;
  t.g.exclude = f.excludeFlags;
  for (const auto& p : t.g.polys) t.refs.push_back(p.ref);
  for (size_t tile = 0; tile < m.description.tiles.size(); ++tile) {
    const auto& links = m.description.tiles[tile].offMeshLinks;
    for (size_t k = 0; k < links.size(); ++k) {
      const NavPolyRef ref = m.LinkRef(tile, static_cast<uint32_t>(k));
      EXPECT_EQ(m.mesh->SetOffMeshLinkActivated(ref, true), Success);
      if (linkOverride >= 0.0f) {
        EXPECT_EQ(m.mesh->SetOffMeshLinkCostOverride(ref, linkOverride), Success);
      }
      const double cost = linkOverride >= 0.0f ? linkOverride : f.areaCost[links[k].area];
      EXPECT_TRUE(oracle::AddLink(t.g, links[k], cost));
      t.refs.push_back(ref);
    }
  }
  return t;
}

// An unknown ref gives the node count, one past the last valid index.
size_t NodeOf(const TestGraph& t, NavPolyRef ref) {
  for (size_t i = 0; i < t.refs.size(); ++i) {
    if (t.refs[i] == ref) return i;
  }
  return t.refs.size();
}

// The runtime's corridor priced by the test's rule; infinity when it uses
// a step the test's graph does not have.
double PriceCorridor(const TestGraph& t, const std::vector<NavPolyRef>& path, const oracle::P3& a, const oracle::P3& b) {
  std::vector<size_t> nodes;
  // Holds one portal fewer than there are nodes: via[i - 1] joins nodes[i - 1] and nodes[i]. The
  // pointers lead into t.g, which must not change while they are in use.
  std::vector<const oracle::Portal*> via;
  for (size_t i = 0; i < path.size(); ++i) {
    nodes.push_back(NodeOf(t, path[i]));
    if (nodes.back() >= t.refs.size()) return INFINITY;
    if (i > 0) {
      via.push_back(oracle::PortalBetween(t.g, nodes[i - 1], nodes[i]));
      if (via.back() == nullptr) return INFINITY;
    }
  }
  return oracle::PricePath(t.g, nodes, via, a, b, kPortalParamLow, kPortalParamHigh);
}

struct PathFixture {
  const char* name;
  std::function<NavBuildDescription()> make;
  float start[3];
  float end[3];
  std::function<void(NavQueryFilter&)> filter;
  // Negative leaves the links at the cost of their area, as in MakeGraph.
  float linkOverride;
  // How much dearer (relative) than the cheapest path the search's corridor
  // may be: where a node keeps the point it was first reached at, a
  // search can settle on a corridor the exhaustive pricing beats.
  double bound;
};

NavBuildDescription SingleTile(std::vector<NavBuildCellRect> rects, std::vector<NavBuildOffMeshLink> links = {}) {
  NavBuildDescription d;
  d.tileWidth = 8;
  d.tileDepth = 8;
  d.maxPolys = 64;
  NavBuildTile t;
  t.cellRects = std::move(rects);
  t.offMeshLinks = std::move(links);
  d.tiles = {t};
  return d;
}

NavBuildDescription Room() { return SingleTile({Cells(0, 0, 4, 4, 0, {{1, 1}, {2, 1}, {1, 2}, {2, 2}})}); }
// Seven cells remain of the nine. The two upper ends of the U lie 2 apart, but the only way on
// foot runs down one arm, across z 2 to 3 and up the other, through all seven polygons.
NavBuildDescription UBend() { return SingleTile({Cells(0, 0, 3, 3, 0, {{1, 0}, {1, 1}})}); }
NavBuildDescription UBendWithLink() {
  NavBuildOffMeshLink link;
  link.start = {0.5f, 0, 0.5f};
  link.end = {2.5f, 0, 0.5f};
  link.radius = 0.3f;
  return SingleTile({Cells(0, 0, 3, 3, 0, {{1, 0}, {1, 1}})}, {link});
}
// A ring around a hole: the lower row (area 1, flags 3) is the shorter way.
NavBuildDescription TwoRoutes() {
  // Flags 3 contain bit 2, so a filter that excludes 2 closes the lower row. The side cells at x 0
  // and x 4 hold the start and end points and belong to neither row.
  return SingleTile({Cells(0, 0, 5, 1, 0, {}, 1, 3), Cells(0, 2, 5, 1, 0), Cells(0, 1, 1, 1, 0), Cells(4, 1, 1, 1, 0)});
}
// Two tiles of 2 by 4 cells meet at x 2, so a corridor from one to the other needs a link between
// polygons of different tiles.
NavBuildDescription BorderCrossing() {
  NavBuildDescription d;
  d.tileWidth = 2;
  d.tileDepth = 4;
  d.maxPolys = 16;
  NavBuildTile a;
  a.cellRects = {Cells(0, 0, 2, 4, 0, {{1, 1}})};
  NavBuildTile b;
  b.x = 1;
  b.cellRects = {Cells(2, 0, 2, 4, 0, {{0, 2}})};
  d.tiles = {a, b};
  return d;
}

void Plain(NavQueryFilter&) {}

// No row says which route should win; the enumeration decides that for the given costs. For
// example, the override of 10 makes the 2 units of the off-mesh link weigh 20, while the walk
// round the bend is less than 5 units long. A new row must keep its mesh within 16 ground polygons
// and both points inside a polygon.
const PathFixture kPathFixtures[] = {
    {"RoomWithPillar", Room, {0.3f, 0, 0.6f}, {3.6f, 0, 3.2f}, Plain, -1, 1e-4},
    {"RoomWithPillarDearCorner", Room, {0.5f, 0, 3.5f}, {3.5f, 0, 0.5f}, Plain, -1, 1e-4},
    {"UBend", UBend, {0.5f, 0, 0.5f}, {2.5f, 0, 0.5f}, Plain, -1, 1e-4},
    {"DearerRouteIsShorter", TwoRoutes, {0.5f, 0, 1.2f}, {4.5f, 0, 1.2f},
     [](NavQueryFilter& f) { f.areaCost[1] = 1.5f; }, -1, 1e-4},
    {"DearerRouteTooDear", TwoRoutes, {0.5f, 0, 1.2f}, {4.5f, 0, 1.2f},
     [](NavQueryFilter& f) { f.areaCost[1] = 3.0f; }, -1, 1e-4},
    {"ExcludedFlagClosesTheShortRoute", TwoRoutes, {0.5f, 0, 1.2f}, {4.5f, 0, 1.2f},
     [](NavQueryFilter& f) { f.excludeFlags = 2; }, -1, 1e-4},
    {"TileBorderCrossing", BorderCrossing, {0.5f, 0, 0.5f}, {3.5f, 0, 3.5f}, Plain, -1, 1e-4},
    {"TileBorderCrossingDearArea", BorderCrossing, {0.3f, 0, 3.7f}, {3.4f, 0, 0.2f},
     [](NavQueryFilter& f) { f.areaCost[0] = 2.0f; }, -1, 1e-4},
    {"OffMeshLinkShortcut", UBendWithLink, {0.5f, 0, 0.2f}, {2.5f, 0, 0.2f}, Plain, -1, 1e-4},
    {"OffMeshLinkWithDearOverride", UBendWithLink, {0.5f, 0, 0.2f}, {2.5f, 0, 0.2f}, Plain, 10.0f, 1e-4},
    {"OffMeshLinkWithCheapOverride", UBendWithLink, {0.5f, 0, 0.2f}, {2.5f, 0, 0.2f},
     [](NavQueryFilter& f) { f.areaCost[0] = 2.0f; }, 1.0f, 1e-4},
};

class PathCost : public ::testing::TestWithParam<PathFixture> {};

// The exhaustive enumeration grows steeply with the number of polygons, hence the limit of 16. The
// corridor is compared by price and not by its polygons, because different corridors may cost the
// same.
TEST_P(PathCost, EqualsTheCheapestEnumeratedPath) {
  const PathFixture& c = GetParam();
  LoadedMesh m(c.make());
  NavQueryFilter filter;
  c.filter(filter);
  const TestGraph t = MakeGraph(m, filter, c.linkOverride);
  ASSERT_LE(t.g.polys.size(), 16u);
  const oracle::P3 a{c.start[0], c.start[1], c.start[2]}, b{c.end[0], c.end[1], c.end[2]};
  // Starts out of range, so a point outside all polygons does not pass for node 0.
  size_t startNode = t.g.NodeCount(), endNode = t.g.NodeCount();
  for (size_t i = 0; i < t.g.polys.size(); ++i) {
    if (oracle::InsideXZ(t.g.polys[i], a[0], a[2], 0)) startNode = i;
    if (oracle::InsideXZ(t.g.polys[i], b[0], b[2], 0)) endNode = i;
  }
  std::vector<size_t> best;
  const double cheapest =
      oracle::CheapestPath(t.g, startNode, endNode, a, b, kPortalParamLow, kPortalParamHigh, &best);
  ASSERT_TRUE(std::isfinite(cheapest));
  const Found found = Search(m, c.start, c.end, filter);
  ASSERT_EQ(found.finalStatus, Success) << std::hex << found.finalStatus;
  ASSERT_FALSE(found.path.empty());
  EXPECT_EQ(found.path.front(), t.refs[startNode]);
  EXPECT_EQ(found.path.back(), t.refs[endNode]);
  const double price = PriceCorridor(t, found.path, a, b);
  // The lower bound checks the test itself: a corridor cheaper than the enumerated minimum would
  // mean that the two disagree on the pricing. Above, a bound of 1e-4 on a cheapest price of 5
  // allows 5.0005.
  EXPECT_GE(price, cheapest * (1 - 1e-6));
  EXPECT_LE(price, cheapest * (1 + c.bound)) << "corridor of " << found.path.size() << " against " << best.size();
}

INSTANTIATE_TEST_SUITE_P(NavigationQuery, PathCost, ::testing::ValuesIn(kPathFixtures),
                         [](const ::testing::TestParamInfo<PathFixture>& info) { return std::string(info.param.name); });

// Holds on a mesh too large to enumerate, because a price cannot fall below the plain distance
// while no cost factor is below 1. Lowering an area cost under 1 here would break that premise.
TEST(PathCost, NeverBelowTheShortestWalkableDistance) {
  NavBuildDescription d = LayeredTiles();
  d.tiles.pop_back();  // the second layer would shorten the xz union
  LoadedMesh m(d);
  NavQueryFilter filter;
  filter.areaCost[2] = 2.0f;
  const TestGraph t = MakeGraph(m, filter);
  std::vector<const oracle::Poly*> all;
  std::vector<oracle::P3> corners;
  for (const auto& p : t.g.polys) {
    all.push_back(&p);
    for (const auto& v : p.v) {
      // Neighbouring cells repeat their corners. Keeping each once leaves fewer points for the
      // shortest path oracle to join.
      bool seen = false;
      for (const auto& c : corners) seen = seen || oracle::DistXZ(c, v) < 1e-9;
      if (!seen) corners.push_back(v);
    }
  }
  std::mt19937 rng(5);
  std::uniform_int_distribution<size_t> pick(0, t.g.polys.size() - 1);
  std::uniform_real_distribution<float> u(0.05f, 0.95f);
  int checked = 0;
  for (int sample = 0; sample < 60; ++sample) {
    const oracle::Poly& pa = t.g.polys[pick(rng)];
    const oracle::Poly& pb = t.g.polys[pick(rng)];
    // Adds the offset to the first vertex, which relies on that being the low x and z corner of a
    // unit cell. The margin of 0.05 keeps the point off shared edges, where the nearest polygon is
    // ambiguous.
    const float a[3] = {static_cast<float>(pa.v[0][0]) + u(rng), 0, static_cast<float>(pa.v[0][2]) + u(rng)};
    const float b[3] = {static_cast<float>(pb.v[0][0]) + u(rng), 0, static_cast<float>(pb.v[0][2]) + u(rng)};
    const Found found = Search(m, a, b, filter);
    // Partial results also carry extra bits and are skipped here, since their corridor stops short
    // of the end. The count after the loop makes sure that enough samples remain.
    if (found.finalStatus != Success) continue;
    std::vector<oracle::P3> points = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}};
    points.insert(points.end(), corners.begin(), corners.end());
    const double shortest = oracle::ShortestPathInUnion(points, all);
    const double price = PriceCorridor(t, found.path, points[0], points[1]);
    ASSERT_TRUE(std::isfinite(price)) << sample;
    EXPECT_GE(price, shortest * 1.0 - 1e-4) << sample;
    ++checked;
  }
  EXPECT_GT(checked, 40);
}

// The init already returns success, with no iteration needed, yet the path still has to be fetched
// through the finalise.
TEST(SlicedFindPath, SamePolygonSucceedsAtOnceWithOnePolygon) {
  LoadedMesh m(UBend());
  const NavQueryFilter f;
  const float a[3] = {0.2f, 0, 0.2f}, b[3] = {0.8f, 0, 0.7f};
  EXPECT_EQ(m.query->InitSlicedFindPath(m.Ref(0, 0), m.Ref(0, 0), a, b, &f), Success);
  EXPECT_EQ(m.query->UpdateSlicedFindPath(10, nullptr), Success);
  NavPolyRef path[4];
  int count = 0;
  EXPECT_EQ(m.query->FinalizeSlicedFindPath(path, &count, 4), Success);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(path[0], m.Ref(0, 0));
}

TEST(SlicedFindPath, MaxPathEqualToTheLengthStoresAllAndReportsBufferTooSmall) {
  LoadedMesh m(UBend());
  const NavQueryFilter f;
  const float a[3] = {0.5f, 0, 0.5f}, b[3] = {2.5f, 0, 0.5f};
  const Found whole = Search(m, a, b, f);
  ASSERT_EQ(whole.finalStatus, Success);
  // A full buffer is reported as too small even when nothing was cut: 7 polygons in room for 7 set
  // the bit. A caller needs room for one more to tell a complete path. With room for 3, the
  // polygons kept are those at the start.
  const int length = static_cast<int>(whole.path.size());
  ASSERT_EQ(length, 7);
  const Found exact = Search(m, a, b, f, INT_MAX, length);
  EXPECT_EQ(exact.finalStatus, Success | BufferTooSmall);
  EXPECT_EQ(exact.path, whole.path);
  const Found shorter = Search(m, a, b, f, INT_MAX, 3);
  EXPECT_EQ(shorter.finalStatus, Success | BufferTooSmall);
  EXPECT_EQ(shorter.path, std::vector<NavPolyRef>(whole.path.begin(), whole.path.begin() + 3));
}

// One row of unit cells along x. Without holes, polygon i is the cell from x i to i + 1, which
// lets the tests name polygons by position.
NavBuildDescription Strip(int length, std::vector<std::array<int32_t, 2>> holes = {}) {
  NavBuildDescription d;
  d.tileWidth = 64;
  d.tileDepth = 64;
  d.maxPolys = 64;
  NavBuildTile t;
  t.cellRects = {Cells(0, 0, length, 1, 0, std::move(holes))};
  d.tiles = {t};
  return d;
}

TEST(SlicedFindPath, OutOfNodesEndsPartialAtTheNodeNearestTheEnd) {
  // The 8 is the size of the node pool. The start takes one node, so the search reaches cells 0 to
  // 7 and no further.
  LoadedMesh m(Strip(30), 8);
  const NavQueryFilter f;
  const float a[3] = {0.5f, 0, 0.5f}, b[3] = {29.5f, 0, 0.5f};
  const Found found = Search(m, a, b, f);
  EXPECT_TRUE(StatusDetail(found.status, OutOfNodes)) << std::hex << found.status;
  EXPECT_EQ(found.finalStatus, Success | OutOfNodes | PartialResult);
  ASSERT_EQ(found.path.size(), 8u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(found.path[i], m.Ref(0, i));
}

TEST(SlicedFindPath, UnreachableEndGivesAPartialPathToTheNearestReachablePolygon) {
  // Cells 0..9 and, past a gap at 10, an island 11..14.
  LoadedMesh m(Strip(15, {{10, 0}}));
  NavQueryFilter f;
  const float a[3] = {0.5f, 0, 0.5f}, b[3] = {13.5f, 0, 0.5f};
  const Found found = Search(m, a, b, f);
  EXPECT_EQ(found.finalStatus, Success | PartialResult);
  ASSERT_FALSE(found.path.empty());
  // The reachable polygon nearest to the end, by the test's own distances.
  const auto polys = oracle::GroundPolygons(m.description);
  double best = 1e9;
  NavPolyRef nearest = 0;
  // Only the ten cells before the gap count as reachable. Cell 9 ends at x 10, 3.5 from the end
  // point, against 4.5 for cell 8, so the path runs through all ten.
  for (size_t i = 0; i < 10; ++i) {
    const double d = oracle::Dist3(oracle::ClosestPointXZ(polys[i], {b[0], b[1], b[2]}), {b[0], b[1], b[2]});
    if (d < best) best = d, nearest = polys[i].ref;
  }
  EXPECT_EQ(found.path.back(), nearest);
  EXPECT_EQ(found.path.size(), 10u);
}

TEST(SlicedFindPath, OneIterationAtATimeGivesTheSamePathAsAllAtOnce) {
  LoadedMesh m(LayeredTiles());
  NavQueryFilter f;
  f.areaCost[2] = 3.0f;
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> x(0.1f, 7.9f), z(0.1f, 5.9f);
  int compared = 0;
  for (int sample = 0; sample < 40; ++sample) {
    const float a[3] = {x(rng), 0, z(rng)}, b[3] = {x(rng), 0, z(rng)};
    // Points over a hole have no polygon to start from or end at, and Search would report them as
    // failures.
    if (Nearest(m, a, f) == 0 || Nearest(m, b, f) == 0) continue;
    const Found once = Search(m, a, b, f);
    const Found sliced = Search(m, a, b, f, 1);
    EXPECT_EQ(once.path, sliced.path) << sample;
    EXPECT_EQ(once.finalStatus, sliced.finalStatus) << sample;
    ++compared;
  }
  EXPECT_GT(compared, 20);
}

TEST(SlicedFindPath, ANewInitDiscardsTheOldSearch) {
  LoadedMesh m(UBend());
  const NavQueryFilter f;
  const float a[3] = {0.5f, 0, 0.5f}, b[3] = {2.5f, 0, 0.5f}, c[3] = {0.5f, 0, 2.5f};
  ASSERT_EQ(m.query->InitSlicedFindPath(Nearest(m, a, f), Nearest(m, b, f), a, b, &f), InProgress);
  // Two iterations leave nodes and a best candidate behind. If the second init kept them, the path
  // could lead to b or be longer than the three cells down to c.
  m.query->UpdateSlicedFindPath(2, nullptr);
  ASSERT_EQ(m.query->InitSlicedFindPath(Nearest(m, a, f), Nearest(m, c, f), a, c, &f), InProgress);
  while (StatusInProgress(m.query->UpdateSlicedFindPath(100, nullptr))) {
  }
  NavPolyRef path[16];
  int count = 0;
  ASSERT_EQ(m.query->FinalizeSlicedFindPath(path, &count, 16), Success);
  EXPECT_EQ(path[count - 1], Nearest(m, c, f));
  EXPECT_EQ(count, 3);
}

TEST(SlicedFindPath, PartialFinalizeTracesFromTheLastExistingPolygonWithANode) {
  LoadedMesh m(Strip(30), 8);
  const NavQueryFilter f;
  const float a[3] = {0.5f, 0, 0.5f}, b[3] = {29.5f, 0, 0.5f};
  // An ASSERT macro needs a function without a return value, and when it fails it leaves only this
  // lambda.
  auto start = [&]() {
    ASSERT_EQ(m.query->InitSlicedFindPath(m.Ref(0, 0), m.Ref(0, 29), a, b, &f), InProgress);
    while (StatusInProgress(m.query->UpdateSlicedFindPath(100, nullptr))) {
    }
  };
  start();
  NavPolyRef path[32];
  int count = 9;
  // Empty existing path, then one without any searched polygon: refused,
  // and the search stays to be finalised.
  EXPECT_EQ(m.query->FinalizeSlicedFindPathPartial(nullptr, 0, path, &count, 32), Failure);
  const NavPolyRef far[2] = {m.Ref(0, 20), m.Ref(0, 25)};
  EXPECT_EQ(m.query->FinalizeSlicedFindPathPartial(far, 2, path, &count, 32), Failure);
  EXPECT_EQ(count, 0);
  // The existing corridor reaches polygon 5 and then beyond the nodes.
  const NavPolyRef existing[4] = {m.Ref(0, 0), m.Ref(0, 5), m.Ref(0, 21), m.Ref(0, 22)};
  EXPECT_EQ(m.query->FinalizeSlicedFindPathPartial(existing, 4, path, &count, 32), Success | OutOfNodes);
  ASSERT_EQ(count, 6);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(path[i], m.Ref(0, i));
  // The state was used up: no second path, not even a polygon 0.
  EXPECT_EQ(m.query->FinalizeSlicedFindPath(path, &count, 32), Failure);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(m.query->FinalizeSlicedFindPathPartial(existing, 4, path, &count, 32), Failure);
}

// The start is a function because a ref can be formed only once its mesh is loaded.
struct BadRefCase {
  const char* name;
  std::function<NavPolyRef(const LoadedMesh&)> start;
};

class SlicedFindPathBadInput : public ::testing::TestWithParam<BadRefCase> {};

TEST_P(SlicedFindPathBadInput, IsRefusedAndFinalisesToNothing) {
  LoadedMesh m(UBend());
  const NavQueryFilter f;
  const float a[3] = {0.5f, 0, 0.5f}, b[3] = {2.5f, 0, 0.5f};
  EXPECT_EQ(m.query->InitSlicedFindPath(GetParam().start(m), m.Ref(0, 6), a, b, &f), Failure | InvalidParam);
  EXPECT_EQ(m.query->UpdateSlicedFindPath(10, nullptr), Failure);
  NavPolyRef path[8];
  // Preset to a wrong value, so that the 0 expected below must have been written by the finalise.
  int count = 5;
  EXPECT_EQ(m.query->FinalizeSlicedFindPath(path, &count, 8), Failure);
  EXPECT_EQ(count, 0);
}

// A ref holds the polygon index in its low bits, then the tile index, then the salt. Flipping the
// lowest salt bit leaves both indices valid, adding 3 above the polygon bits moves on to another
// tile slot, and polygon 40 lies past the seven of the bend.
INSTANTIATE_TEST_SUITE_P(
    NavigationQuery, SlicedFindPathBadInput,
    ::testing::Values(BadRefCase{"Zero", [](const LoadedMesh&) { return NavPolyRef{0}; }},
                    BadRefCase{"WrongSalt",
                               [](const LoadedMesh& m) {
                                 return m.Ref(0, 0) ^ (1u << (m.mesh->GetPolyBits() + m.mesh->GetTileBits()));
                               }},
                    BadRefCase{"EmptyTileSlot",
                               [](const LoadedMesh& m) { return m.Ref(0, 0) + (3u << m.mesh->GetPolyBits()); }},
                    BadRefCase{"PolygonBeyondTheTile", [](const LoadedMesh& m) { return m.Ref(0, 40); }}),
    [](const ::testing::TestParamInfo<BadRefCase>& info) { return std::string(info.param.name); });

TEST(SlicedFindPath, PositionsThatAreNotNumbersAreRefused) {
  LoadedMesh m(UBend());
  const NavQueryFilter f;
  const float good[3] = {0.5f, 0, 0.5f};
  // Both refs are valid and each bad position is tried as start and as end, so nothing but the
  // position can cause the refusal. The height is checked as well as x and z.
  const float bad[][3] = {{NAN, 0, 0.5f}, {0.5f, INFINITY, 0.5f}, {0.5f, 0, -INFINITY}};
  for (const auto& p : bad) {
    EXPECT_EQ(m.query->InitSlicedFindPath(m.Ref(0, 0), m.Ref(0, 6), p, good, &f), Failure | InvalidParam);
    EXPECT_EQ(m.query->InitSlicedFindPath(m.Ref(0, 0), m.Ref(0, 6), good, p, &f), Failure | InvalidParam);
  }
}

TEST(SlicedFindPath, CostsBelowZeroOrNotNumbersNeverHangTheSearchOrItsFinalisation) {
  // With costs that are not numbers every relaxation wins, and the parents
  // of this search close a loop: the finalisation's walk ends at the pool's
  // node count and reports the path as unusable.
  const struct {
    float cost;
    bool loops;
  } cases[] = {{-1.0f, false}, {NAN, true}, {-INFINITY, false}};
  for (const auto& c : cases) {
    // Copied because the loop over the area costs reuses the name c and hides the case.
    const float cost = c.cost;
    LoadedMesh m(LayeredTiles(), 64);
    NavQueryFilter f;
    for (float& c : f.areaCost) c = cost;
    const float a[3] = {0.5f, 0, 0.5f}, b[3] = {7.5f, 0, 5.5f};
    ASSERT_EQ(m.query->InitSlicedFindPath(Nearest(m, a, f), Nearest(m, b, f), a, b, &f), InProgress);
    NavStatus status = InProgress;
    // At most 100 calls of 100 iterations, so a search that fails to end shows up in the checks
    // below instead of blocking the run.
    for (int call = 0; call < 100 && StatusInProgress(status); ++call) status = m.query->UpdateSlicedFindPath(100, nullptr);
    // Twice the pool's 64 nodes, so a failure or a short count cannot come from lack of room.
    NavPolyRef path[128];
    int count = 0;
    const NavStatus final = m.query->FinalizeSlicedFindPath(path, &count, 128);
    if (c.loops) {
      EXPECT_EQ(final, Failure | InvalidParam) << std::hex << final;
      EXPECT_EQ(count, 0);
    } else {
      EXPECT_TRUE(StatusSucceeded(final)) << std::hex << final;
      EXPECT_LE(count, 64);
    }
  }
}

}  // namespace

}  // namespace nav_path_search_tests
