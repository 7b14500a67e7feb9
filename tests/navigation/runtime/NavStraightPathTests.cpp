/*
 * Checks FindStraightPath, which turns a corridor of polygon references into corner points, on
 * small hand-built meshes. Corridor runs a sliced search to its end to get the reference list,
 * Straight passes that list to the query and gathers the output, and the parameterized test
 * measures the result against a shortest path worked out separately over the same polygons. The
 * tests after it feed in single-polygon, cut-off, broken and stale corridors and an off-mesh link,
 * and pin the status bits, flags and references a caller then sees.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <algorithm>
#include <functional>

#include "navigation/NavQueryOracles.h"
#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavQueryTestFixtures.h"

namespace nav_straight_path_tests {

using namespace orrery::nav;
using namespace orrery::nav::test;
namespace oracle = orrery::nav::oracle;

namespace {

// The query's answer trimmed to the reported count. The vectors run in parallel: entry i of flags
// and refs belongs to point i.
struct Corners {
  NavStatus status = 0;
  std::vector<oracle::P3> points;
  std::vector<uint8_t> flags;
  std::vector<NavPolyRef> refs;
};

// Copies out as many entries as the query reports, whatever the status, so a test can also look at
// a cut-off answer.
Corners Straight(const LoadedMesh& m, const float* a, const float* b, const std::vector<NavPolyRef>& path,
                 int maxPoints = 64) {
  std::vector<float> points(static_cast<size_t>(maxPoints) * 3);
  std::vector<uint8_t> flags(static_cast<size_t>(maxPoints));
  std::vector<NavPolyRef> refs(static_cast<size_t>(maxPoints));
  int count = 0;
  Corners c;
  c.status = m.query->FindStraightPath(a, b, path.data(), static_cast<int>(path.size()), points.data(), flags.data(),
                                       refs.data(), &count, maxPoints);
  for (int i = 0; i < count; ++i) {
    c.points.push_back({points[i * 3], points[i * 3 + 1], points[i * 3 + 2]});
    c.flags.push_back(flags[i]);
    c.refs.push_back(refs[i]);
  }
  return c;
}

std::vector<NavPolyRef> Corridor(const LoadedMesh& m, const float* a, const float* b, const NavQueryFilter& f) {
  const float extents[3] = {0.2f, 0.5f, 0.2f};
  NavPolyRef startRef = 0, endRef = 0;
  float p[3];
  m.query->FindNearestPoly(a, extents, &f, &startRef, p);
  m.query->FindNearestPoly(b, extents, &f, &endRef, p);
  // Slices run until the status leaves in progress, and the path is finalized after that. The
  // check there wants Success alone, so a search that adds a partial-result bit fails the test.
  NavStatus status = m.query->InitSlicedFindPath(startRef, endRef, a, b, &f);
  while (StatusInProgress(status)) status = m.query->UpdateSlicedFindPath(INT_MAX, nullptr);
  std::vector<NavPolyRef> path(256);
  int count = 0;
  EXPECT_EQ(m.query->FinalizeSlicedFindPath(path.data(), &count, 256), Success);
  path.resize(static_cast<size_t>(count));
  return path;
}

// A single tile of unit cells. Holes are {column, row} pairs, and polygon indices run along a row
// first: cell 1 of ZigZag covers x 1..2, z 0..1.
NavBuildDescription Grid(int columns, int rows, std::vector<std::array<int32_t, 2>> holes) {
  NavBuildDescription d;
  d.tileWidth = 16;
  d.tileDepth = 16;
  d.maxPolys = 128;
  NavBuildTile t;
  t.cellRects = {Cells(0, 0, columns, rows, 0, std::move(holes))};
  d.tiles = {t};
  return d;
}

// Row 1 is open at column 4 alone and row 3 at column 0 alone, so the way from corner to corner
// bends at (4, 1), (4, 2), (1, 3) and (1, 4), first to one side and then to the other.
NavBuildDescription ZigZag() {
  return Grid(5, 5, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {1, 3}, {2, 3}, {3, 3}, {4, 3}});
}
// The way in runs along row 0, up column 4, back along row 4 and down column 0 to row 2. It turns
// to the same side at its corners, unlike ZigZag.
NavBuildDescription Spiral() {
  return Grid(5, 5, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {3, 2}, {1, 3}, {2, 3}, {3, 3}});
}
NavBuildDescription TileCrossing() {
  NavBuildDescription d;
  d.tileWidth = 2;
  d.tileDepth = 3;
  d.maxPolys = 16;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      NavBuildTile t;
      t.x = x;
      t.y = y;
      std::vector<std::array<int32_t, 2>> holes;
      // In world cells the gaps are x 2..3, z 1..3 and x 3..4, z 3..5. The straight line from
      // (0.5, 0.5) to (5.5, 5.5) runs through both, so the path has to bend.
      if (x == 1 && y == 0) holes = {{0, 1}, {0, 2}};
      if (x == 1 && y == 1) holes = {{1, 0}, {1, 1}};
      t.cellRects = {Cells(2.0f * x, 3.0f * y, 2, 3, 0, holes)};
      d.tiles.push_back(t);
    }
  }
  return d;
}
// A big polygon whose border edge is covered in part by a column of cells
// in the next tile, which leads on to a second column.
NavBuildDescription PartlyCovered() {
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
  // On the edge of length 4 the column's ends lie at 1.3 * 255 / 4 = 82.875 and 2.3 * 255 / 4 =
  // 146.625, so neither falls on a whole 255th and the stored span differs from the real one.
  cells.cellRects = {Cells(4, 1.3f, 1, 1, 0.0f), Cells(5, 1.3f, 1, 1, 0.0f), Cells(5, 2.3f, 1, 1, 0.0f),
                     Cells(6, 2.3f, 1, 1, 0.0f)};
  d.tiles = {big, cells};
  return d;
}

struct StringFixture {
  const char* name;
  std::function<NavBuildDescription()> make;
  float start[3];
  float end[3];
  // Partly covered borders: stitching stores a covered span in whole
  // 255ths of the edge, its low end truncated, so a portal may reach up to
  // edge / 255 past the neighbour's edge and a corner on its end lies that
  // far outside the corridor. The test holds those fixtures to that bound
  // (its visibility points include the polygons' own corners, so its
  // shortest path is the true one).
  double slack = 0.0;
};

// The end points must lie at least three polygons apart, which the test demands. The partly
// covered edge is 4 long, so its slack is about 0.0157.
const StringFixture kStringFixtures[] = {
    {"ZigZag", ZigZag, {0.2f, 0, 0.3f}, {4.6f, 0, 4.7f}},
    {"ZigZagBack", ZigZag, {4.9f, 0, 4.1f}, {0.1f, 0, 0.9f}},
    {"Spiral", Spiral, {0.5f, 0, 0.5f}, {2.5f, 0, 2.5f}},
    {"SpiralOut", Spiral, {1.2f, 0, 2.8f}, {3.9f, 0, 0.1f}},
    {"TileCrossing", TileCrossing, {0.5f, 0, 0.5f}, {5.5f, 0, 5.5f}},
    {"TileCrossingBack", TileCrossing, {5.1f, 0, 0.2f}, {0.3f, 0, 5.8f}},
    {"PartlyCoveredBorder", PartlyCovered, {0.5f, 0, 0.5f}, {6.5f, 0, 3.0f}, 4.0 / 255},
    {"PartlyCoveredBorderHigh", PartlyCovered, {3.0f, 0, 3.9f}, {6.9f, 0, 2.4f}, 4.0 / 255},
};

class StringPulling : public ::testing::TestWithParam<StringFixture> {};

// The reference answer joins the start, the end and the portal ends by straight segments that stay
// inside the corridor's polygons. The pulled path must have that length, stay inside too, and bend
// at portal ends.
TEST_P(StringPulling, IsTheShortestPathInsideTheCorridor) {
  const StringFixture& c = GetParam();
  LoadedMesh m(c.make());
  const NavQueryFilter f;
  const std::vector<NavPolyRef> corridor = Corridor(m, c.start, c.end, f);
  ASSERT_GE(corridor.size(), 3u);
  const auto all = oracle::GroundPolygons(m.description);
  std::vector<oracle::Poly> polys;
  // Collected in corridor order, not mesh order: the portal loop below takes polys[i] and polys[i
  // + 1] as neighbours along the path.
  for (NavPolyRef ref : corridor) {
    for (const auto& p : all) {
      if (p.ref == ref) polys.push_back(p);
    }
  }
  ASSERT_EQ(polys.size(), corridor.size());
  std::vector<const oracle::Poly*> union_;
  // Pointers into polys, which must not grow from here on.
  for (const auto& p : polys) union_.push_back(&p);
  const auto portals = oracle::GroundPortals(polys);
  std::vector<oracle::P3> points = {{c.start[0], c.start[1], c.start[2]}, {c.end[0], c.end[1], c.end[2]}};
  std::vector<oracle::P3> ends;
  for (size_t i = 0; i + 1 < polys.size(); ++i) {
    bool found = false;
    for (const auto& p : portals) {
      if (p.from == i && p.to == i + 1) {
        points.push_back(p.left), points.push_back(p.right);
        ends.push_back(p.left), ends.push_back(p.right);
        found = true;
      }
    }
    ASSERT_TRUE(found) << "no portal " << i;
  }
  if (c.slack > 0) {
    for (const auto& p : polys) points.insert(points.end(), p.v.begin(), p.v.end());
  }
  const double shortest = oracle::ShortestPathInUnion(points, union_);
  ASSERT_TRUE(std::isfinite(shortest));

  const Corners corners = Straight(m, c.start, c.end, corridor);
  ASSERT_EQ(corners.status, Success);
  ASSERT_GE(corners.points.size(), 2u);
  EXPECT_EQ(corners.flags.front(), StraightPathStart);
  EXPECT_EQ(corners.flags.back(), StraightPathEnd);
  EXPECT_EQ(corners.refs.front(), corridor.front());
  EXPECT_EQ(corners.refs.back(), 0u);
  double length = 0.0;
  for (size_t i = 0; i + 1 < corners.points.size(); ++i) {
    length += oracle::DistXZ(corners.points[i], corners.points[i + 1]);
    EXPECT_TRUE(oracle::SegmentInsideUnion(corners.points[i], corners.points[i + 1], union_, std::max(1e-5, c.slack)))
        << i;
  }
  // The relative part covers rounding. The second part is for the stored spans: 2 * 4 / 255, about
  // 0.031, in the PartlyCovered cases and 0 elsewhere.
  EXPECT_NEAR(length, shortest, 1e-4 * shortest + 2 * c.slack);
  // The points between the first and the last are bends, and a taut path bends where a portal
  // ends. They carry no flag but name a polygon.
  for (size_t i = 1; i + 1 < corners.points.size(); ++i) {
    double nearest = 1e9;
    for (const auto& e : ends) nearest = std::min(nearest, oracle::DistXZ(e, corners.points[i]));
    EXPECT_LT(nearest, 1e-4 + c.slack) << "corner " << i << " not on a portal end";
    EXPECT_EQ(corners.flags[i], 0);
    EXPECT_NE(corners.refs[i], 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(NavigationQuery, StringPulling, ::testing::ValuesIn(kStringFixtures),
                         [](const ::testing::TestParamInfo<StringFixture>& info) { return std::string(info.param.name); });

TEST(StraightPath, OnePolygonGivesTheStartAndTheEndOnly) {
  LoadedMesh m(ZigZag());
  const float a[3] = {0.2f, 0, 0.3f}, b[3] = {0.8f, 0, 0.9f};
  const Corners c = Straight(m, a, b, {m.Ref(0, 0)});
  EXPECT_EQ(c.status, Success);
  ASSERT_EQ(c.points.size(), 2u);
  EXPECT_EQ(c.flags[0], StraightPathStart);
  EXPECT_EQ(c.flags[1], StraightPathEnd);
  EXPECT_EQ(c.refs[0], m.Ref(0, 0));
  EXPECT_EQ(c.refs[1], 0u);
  EXPECT_FLOAT_EQ(c.points[0][0], 0.2f);
  EXPECT_FLOAT_EQ(c.points[1][2], 0.9f);
}

TEST(StraightPath, RoomForOnePointGivesTheStartAndBufferTooSmall) {
  LoadedMesh m(ZigZag());
  const NavQueryFilter f;
  const float a[3] = {0.2f, 0, 0.3f}, b[3] = {4.6f, 0, 4.7f};
  const auto corridor = Corridor(m, a, b, f);
  // A full buffer keeps the Success bit and adds BufferTooSmall, so callers must look for the
  // extra bit. The whole answer has six points: the start, (4, 1), (4, 2), (1, 3), (1, 4) and the
  // end.
  const Corners one = Straight(m, a, b, corridor, 1);
  EXPECT_EQ(one.status, Success | BufferTooSmall);
  ASSERT_EQ(one.points.size(), 1u);
  EXPECT_EQ(one.flags[0], StraightPathStart);
  const Corners three = Straight(m, a, b, corridor, 3);
  EXPECT_EQ(three.status, Success | BufferTooSmall);
  EXPECT_EQ(three.points.size(), 3u);
  int count = 5;
  float points[6];
  EXPECT_EQ(m.query->FindStraightPath(a, b, corridor.data(), 2, points, nullptr, nullptr, &count, 0),
            Failure | InvalidParam);
  const NavPolyRef zero[2] = {0, corridor[0]};
  EXPECT_EQ(m.query->FindStraightPath(a, b, zero, 2, points, nullptr, nullptr, &count, 2), Failure | InvalidParam);
}

// The end point is moved to the boundary of the last connected polygon and the status is still
// plain Success. A caller can tell this from an arrival by the missing StraightPathEnd flag and
// the nonzero last reference.
TEST(StraightPath, ABrokenCorridorEndsOnTheLastGoodPolygonsBoundary) {
  LoadedMesh m(ZigZag());
  const float a[3] = {0.5f, 0, 0.5f}, b[3] = {4.5f, 0, 4.5f};
  // Cells 0, 1 and then cell 3, which does not touch cell 1.
  const Corners c = Straight(m, a, b, {m.Ref(0, 0), m.Ref(0, 1), m.Ref(0, 3), m.Ref(0, 4)});
  EXPECT_EQ(c.status, Success);
  ASSERT_GE(c.points.size(), 2u);
  float expected[3];
  ASSERT_EQ(m.query->ClosestPointOnPolyBoundary(m.Ref(0, 1), b, expected), Success);
  EXPECT_FLOAT_EQ(c.points.back()[0], 2.0f);  // the far corner of cell 1 towards the end
  EXPECT_FLOAT_EQ(c.points.back()[2], 1.0f);
  EXPECT_FLOAT_EQ(c.points.back()[0], expected[0]);
  EXPECT_EQ(c.flags.back(), 0);
  EXPECT_EQ(c.refs.back(), m.Ref(0, 1));
}

TEST(StraightPath, AStaleReferenceInTheCorridorEndsItAtTheLastGoodPolygon) {
  LoadedMesh m(ZigZag());
  const float a[3] = {0.5f, 0, 0.5f}, b[3] = {4.5f, 0, 0.5f};
  const uint32_t saltBit = 1u << (m.mesh->GetPolyBits() + m.mesh->GetTileBits());
  // Three ways to be stale: a flipped bit just above the polygon and tile fields, a tile field
  // raised by five, and polygon 90 where the tile has 17.
  for (NavPolyRef stale : {m.Ref(0, 2) ^ saltBit, m.Ref(0, 2) + (5u << m.mesh->GetPolyBits()), m.Ref(0, 90)}) {
    const Corners c = Straight(m, a, b, {m.Ref(0, 0), m.Ref(0, 1), stale, m.Ref(0, 3)});
    EXPECT_EQ(c.status, Success);
    ASSERT_EQ(c.points.size(), 2u);
    EXPECT_FLOAT_EQ(c.points.back()[0], 2.0f);  // cell 1's boundary point nearest to the end
    EXPECT_FLOAT_EQ(c.points.back()[2], 0.5f);
    EXPECT_EQ(c.refs.back(), m.Ref(0, 1));
  }
  // As the last entry a bad reference fails the whole call; in the middle, as above, it just
  // shortens the answer.
  const Corners last = Straight(m, a, b, {m.Ref(0, 0), m.Ref(0, 90)});
  EXPECT_EQ(last.status, Failure | InvalidParam);
}

TEST(StraightPath, AnOffMeshLinkGivesAFlaggedCornerAtItsStart) {
  NavBuildDescription d = Grid(3, 3, {{1, 0}, {1, 1}});
  NavBuildOffMeshLink link;
  link.start = {0.5f, 0, 0.5f};
  link.end = {2.5f, 0, 0.5f};
  link.radius = 0.3f;
  d.tiles[0].offMeshLinks = {link};
  LoadedMesh m(d);
  ASSERT_EQ(m.mesh->SetOffMeshLinkActivated(m.LinkRef(0, 0), true), Success);
  const NavQueryFilter f;
  const float a[3] = {0.2f, 0, 0.9f}, b[3] = {2.8f, 0, 0.1f};
  const auto corridor = Corridor(m, a, b, f);
  ASSERT_EQ(corridor.size(), 3u);
  ASSERT_EQ(corridor[1], m.LinkRef(0, 0));
  const Corners c = Straight(m, a, b, corridor);
  EXPECT_EQ(c.status, Success);
  // The checks in the loop would pass if no corner had the flag, so flagged records that one did.
  // The reference there is the link's, not the ground cell's.
  bool flagged = false;
  for (size_t i = 0; i < c.points.size(); ++i) {
    if (c.flags[i] != StraightPathOffMeshLink) continue;
    flagged = true;
    EXPECT_FLOAT_EQ(c.points[i][0], 0.5f);
    EXPECT_FLOAT_EQ(c.points[i][2], 0.5f);
    EXPECT_EQ(c.refs[i], m.LinkRef(0, 0));
  }
  EXPECT_TRUE(flagged);
  EXPECT_EQ(c.flags.back(), StraightPathEnd);
}

}  // namespace

}  // namespace nav_straight_path_tests
