/*
 * Checks that tiles loaded into a mesh are linked to each other and to their off-mesh links as the
 * geometry implies, and that queries inside one tile agree with a slow, plain computation. A test
 * describes a small floor, numbers its tiles so that they have fixed slots, builds a set image and
 * loads it. The links or query results read back are compared with values worked out from the same
 * description or with numbers set by hand. Several tests repeat this in other load orders, or with
 * and without a tile's query tree, because the outcome has to hold in both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavGeometry.h"
#include "navigation/runtime/NavTestFixtures.h"

namespace nav_tile_stitching_tests {

using namespace orrery::nav;
using namespace orrery::nav::test;

namespace {

struct Bounds {
  double minX, maxX, minZ, maxZ;
};

// The tile's y counts along world z. Tile (1, 0) of ThreeByOneFloor, with origin (-1, 0, 2) and
// tiles of 2 by 5, covers x from 1 to 3 and z from 2 to 7.
Bounds TileBounds(const NavBuildDescription& d, const NavBuildTile& t) {
  const double x = t.x, y = t.y;
  return {d.origin[0] + x * d.tileWidth, d.origin[0] + (x + 1) * d.tileWidth, d.origin[2] + y * d.tileDepth,
          d.origin[2] + (y + 1) * d.tileDepth};
}

bool Same(double a, double b) { return std::fabs(a - b) < 1e-5; }

// The border direction of an edge lying on its tile's bounds, or -1.
int BorderDirection(const Bounds& b, const NavPoint& va, const NavPoint& vb) {
  // Directions count in eighths of a turn: 0 is +x, 2 is +z, 4 is -x and 6 is -z, so the opposite
  // one is (dir + 4) % 8. The odd values are diagonals, which no edge can lie on. Both ends have
  // to be on the same border; touching it with one corner does not count.
  if (Same(va[0], b.maxX) && Same(vb[0], b.maxX)) return 0;
  if (Same(va[2], b.maxZ) && Same(vb[2], b.maxZ)) return 2;
  if (Same(va[0], b.minX) && Same(vb[0], b.minX)) return 4;
  if (Same(va[2], b.minZ) && Same(vb[2], b.minZ)) return 6;
  return -1;
}

// The links a description implies, computed from its geometry alone: shared
// edges inside a tile, border edges paired by position with the polygons of
// the tiles next to them (flat polygons: one height per polygon).
std::map<std::pair<int, int>, std::vector<SeenLink>> ExpectedLinks(const NavBuildDescription& d) {
  std::map<std::pair<int, int>, std::vector<SeenLink>> expected;
  std::vector<std::vector<NavBuildPolygon>> polys;
  for (const NavBuildTile& t : d.tiles) polys.push_back(orrery::content::ExpandNavigationTilePolygons(t));
  // This decodes references made for 16 tiles of 32 polygons, so descriptions with other limits,
  // such as PartialBorder, can't be passed in here.
  auto slotOf = [&](size_t i) { return static_cast<int>(d.tiles[i].tileRef >> 5 & 0xF); };  // 5 poly bits, 4 tile bits
  auto loaded = [&](size_t i) { return d.tiles[i].tileRef != 0 && !d.tiles[i].emptyEntry; };
  // Tile offsets by direction: direction 3, for example, leads to the tile at (-1, +1).
  static const int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
  static const int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  for (size_t ti = 0; ti < d.tiles.size(); ++ti) {
    if (!loaded(ti)) continue;
    const Bounds b = TileBounds(d, d.tiles[ti]);
    for (size_t p = 0; p < polys[ti].size(); ++p) {
      // Indexing creates the entry even when nothing is added to it, so a polygon without
      // neighbours is checked too, against an empty list. The reference stays valid, since a
      // std::map doesn't move its values.
      std::vector<SeenLink>& out = expected[{slotOf(ti), static_cast<int>(p)}];
      const auto& v = polys[ti][p].verts;
      for (size_t j = 0; j < v.size(); ++j) {
        const NavPoint& va = v[j];
        const NavPoint& vb = v[(j + 1) % v.size()];
        bool shared = false;
        for (size_t q = 0; q < polys[ti].size() && !shared; ++q) {
          const auto& w = polys[ti][q].verts;
          for (size_t k = 0; k < w.size(); ++k) {
            // Polygons of one winding run along a shared edge in opposite directions, so the
            // neighbour's edge must start where this one ends. The corners are compared exactly,
            // and the first match ends the search: an edge has at most one internal link.
            if (q != p && w[k] == vb && w[(k + 1) % w.size()] == va) {
              out.push_back({slotOf(ti), static_cast<int>(q), static_cast<int>(j), 0xFF, 0, 0});
              shared = true;
              break;
            }
          }
        }
        if (shared) continue;
        const int dir = BorderDirection(b, va, vb);
        if (dir < 0) continue;
        const int axis = (dir == 0 || dir == 4) ? 2 : 0;
        const double lo = std::min(va[axis], vb[axis]), hi = std::max(va[axis], vb[axis]);
        for (size_t tj = 0; tj < d.tiles.size(); ++tj) {
          // Tiles are found by grid position, so every layer loaded at the neighbouring position
          // is tried; the height check below tells them apart.
          if (!loaded(tj) || d.tiles[tj].x != d.tiles[ti].x + kDx[dir] || d.tiles[tj].y != d.tiles[ti].y + kDy[dir])
            continue;
          const Bounds nb = TileBounds(d, d.tiles[tj]);
          int found = 0;
          for (size_t q = 0; q < polys[tj].size() && found < kTouchingPolygonsPerEdge; ++q) {
            const auto& w = polys[tj][q].verts;
            for (size_t k = 0; k < w.size(); ++k) {
              const NavPoint& wa = w[k];
              const NavPoint& wb = w[(k + 1) % w.size()];
              if (BorderDirection(nb, wa, wb) != (dir + 4) % 8) continue;
              const double olo = std::max(lo, std::min<double>(wa[axis], wb[axis]));
              const double ohi = std::min(hi, std::max<double>(wa[axis], wb[axis]));
              if (ohi - olo < 2 * kStitchTolerance) continue;
              // One corner stands for the whole polygon's height, which holds because the floors
              // here are flat. The tolerance is that of the tile being linked to, doubled: with
              // 0.5, a step of up to 1.0 links.
              if (std::fabs(double{wa[1]} - va[1]) > 2.0 * d.tiles[tj].climbTolerance) continue;
              // Turns the overlap into fractions of the edge, measured from va to vb. For an edge
              // from z 10 to z 0 and an overlap of [6, 10] this gives 0.4 and 0, swapped to 0 and
              // 0.4, which is stored as 0 and 102.
              double t0 = (olo - va[axis]) / (double{vb[axis]} - va[axis]);
              double t1 = (ohi - va[axis]) / (double{vb[axis]} - va[axis]);
              if (t0 > t1) std::swap(t0, t1);
              out.push_back({slotOf(tj), static_cast<int>(q), static_cast<int>(j), dir, static_cast<int>(t0 * 255),
                             static_cast<int>(t1 * 255)});
              ++found;
              break;
            }
          }
        }
      }
    }
  }
  return expected;
}

void ExpectLinksMatch(const NavigationMesh& mesh, const NavBuildDescription& d, const std::string& what) {
  const auto expected = ExpectedLinks(d);
  for (const auto& [key, want] : expected) {
    const NavMeshTile* tile = mesh.GetTile(key.first);
    ASSERT_NE(tile, nullptr);
    ASSERT_NE(tile->header, nullptr);
    std::vector<SeenLink> got = LinksOf(mesh, tile, key.second);
    // Internal links come in increasing edge order.
    int lastEdge = -1;
    for (const SeenLink& link : got) {
      if (link.side != 0xFF) continue;
      // Strictly greater also rules out two internal links on one edge. This has to run before the
      // sort below, which would hide the list's own order.
      EXPECT_GT(link.edge, lastEdge) << what;
      lastEdge = link.edge;
    }
    std::vector<SeenLink> sortedWant = want;
    // Border links are compared without regard to their order in the list. Edge, tile and polygon
    // lead the comparison, so a span that is off by one doesn't shift the pairs.
    std::sort(got.begin(), got.end());
    std::sort(sortedWant.begin(), sortedWant.end());
    ASSERT_EQ(got.size(), sortedWant.size()) << what << " slot " << key.first << " polygon " << key.second;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].tile, sortedWant[i].tile) << what;
      EXPECT_EQ(got[i].poly, sortedWant[i].poly) << what;
      EXPECT_EQ(got[i].edge, sortedWant[i].edge) << what;
      EXPECT_EQ(got[i].side, sortedWant[i].side) << what;
      EXPECT_NEAR(got[i].bmin, sortedWant[i].bmin, 1) << what;
      EXPECT_NEAR(got[i].bmax, sortedWant[i].bmax, 1) << what;
    }
  }
}

// minX and minZ are world coordinates and have to agree with the tile position times the tile size
// plus the origin; otherwise the outer edges miss the tile's bounds and don't count as border
// edges. Holes are {column, row} pairs.
NavBuildTile CellTile(int x, int y, float minX, float minZ, int columns, int rows, float height,
                      std::vector<std::array<int32_t, 2>> holes, bool tree) {
  NavBuildTile t;
  t.x = x;
  t.y = y;
  NavBuildCellRect r;
  r.minX = minX;
  r.minZ = minZ;
  r.columns = columns;
  r.rows = rows;
  r.height = height;
  r.holes = std::move(holes);
  t.cellRects.push_back(r);
  t.withTree = tree;
  return t;
}

// A floor of 6 x 4 cells in 2 x 2 tiles of 3 x 2 cells, with holes, and a
// second layer three units up over part of it.
NavBuildDescription TwoByTwoFloor() {
  NavBuildDescription d;
  d.tileWidth = 3;
  d.tileDepth = 2;
  d.maxTiles = 16;
  d.maxPolys = 32;
  d.tiles.push_back(CellTile(0, 0, 0, 0, 3, 2, 0, {{2, 1}}, true));
  d.tiles.push_back(CellTile(1, 0, 3, 0, 3, 2, 0, {}, false));
  d.tiles.push_back(CellTile(0, 1, 0, 2, 3, 2, 0, {{0, 0}}, true));
  d.tiles.push_back(CellTile(1, 1, 3, 2, 3, 2, 0, {{0, 0}, {2, 1}}, false));
  NavBuildTile upper = CellTile(0, 0, 1, 0, 2, 1, 3, {}, true);
  upper.layer = 1;
  d.tiles.push_back(upper);
  upper = CellTile(1, 0, 3, 0, 1, 1, 3, {}, false);
  upper.layer = 1;
  d.tiles.push_back(upper);
  NumberTiles(d);
  return d;
}

// The same kind of floor, 6 x 5 cells in 3 x 1 tiles of 2 x 5.
NavBuildDescription ThreeByOneFloor() {
  NavBuildDescription d;
  d.origin = {-1, 0, 2};
  d.tileWidth = 2;
  d.tileDepth = 5;
  d.maxTiles = 16;
  d.maxPolys = 32;
  d.tiles.push_back(CellTile(0, 0, -1, 2, 2, 5, 0, {{1, 2}}, false));
  // Each tile stands 0.2 higher than the one before it, so border links have to cross a step. The
  // holes take rows 0 and 4 out of this tile's first column, and tile 0 lacks row 2 in the facing
  // one, so rows 1 and 3 are the ones that meet there.
  d.tiles.push_back(CellTile(1, 0, 1, 2, 2, 5, 0.2f, {{0, 0}, {0, 4}}, true));
  d.tiles.push_back(CellTile(2, 0, 3, 2, 2, 5, 0.4f, {}, false));
  NumberTiles(d);
  return d;
}

TEST(TileStitching, LinksAreTheDescriptionsAdjacencyInEveryLoadOrder) {
  for (const NavBuildDescription& base : {TwoByTwoFloor(), ThreeByOneFloor()}) {
    std::vector<size_t> order(base.tiles.size());
    // next_permutation returns false after the last ordering, so it visits every one only when
    // started from ascending order.
    std::iota(order.begin(), order.end(), 0);
    int orders = 0;
    do {
      NavBuildDescription d = base;
      // The tiles move but keep the references given by NumberTiles, so a tile loads at another
      // time into the same slot. That is why one expectation, from base, serves every order.
      for (size_t i = 0; i < order.size(); ++i) d.tiles[i] = base.tiles[order[i]];
      NavStatus status;
      MeshPtr mesh = LoadMesh(BuildSet(d), &status);
      ASSERT_EQ(status, Success);
      ExpectLinksMatch(*mesh, base, "order " + std::to_string(orders));
      ++orders;
    } while (std::next_permutation(order.begin(), order.end()) && !HasFailure());
    EXPECT_GE(orders, 6);
  }
}

TEST(TileStitching, TheExpectationHasBorderLinks) {
  // The adjacency the stitching test compares with is not trivially empty.
  const auto expected = ExpectedLinks(TwoByTwoFloor());
  // Six pairs of cells face each other at equal height across tile borders, five on the ground and
  // one in the upper layer. Counted from both sides that makes 12 border links.
  int border = 0, internal = 0;
  for (const auto& [key, links] : expected) {
    for (const SeenLink& link : links) (link.side == 0xFF ? internal : border) += 1;
  }
  EXPECT_GT(border, 10);
  EXPECT_GT(internal, 20);
}

// Tile (0, 0) is one 10 x 10 square; tile (1, 0) holds two squares along
// its -x border that cover z in [0, 4] and [6, 10] at the given height.
NavBuildDescription PartialBorder(float neighbourHeight) {
  NavBuildDescription d;
  d.tileWidth = 10;
  d.tileDepth = 10;
  d.maxTiles = 4;
  d.maxPolys = 8;
  NavBuildTile a;
  NavBuildPolygon square;
  // Edge 2, from (10, 10) to (10, 0) in x and z, is the border with the other tile and runs
  // towards smaller z. The squares opposite have their border edge first, as edge 0.
  square.verts = {{0, 0, 0}, {0, 0, 10}, {10, 0, 10}, {10, 0, 0}};
  a.polygons.push_back(square);
  a.climbTolerance = 0.5f;
  d.tiles.push_back(a);
  NavBuildTile b;
  b.x = 1;
  const float h = neighbourHeight;
  NavBuildPolygon low, high;
  low.verts = {{10, h, 0}, {10, h, 4}, {20, h, 4}, {20, h, 0}};
  high.verts = {{10, h, 6}, {10, h, 10}, {20, h, 10}, {20, h, 6}};
  b.polygons = {low, high};
  b.climbTolerance = 0.5f;
  d.tiles.push_back(b);
  NumberTiles(d);
  return d;
}

TEST(TileStitching, PartlySharedEdgesGetSpansOfTheSharedPart) {
  MeshPtr mesh = LoadMesh(BuildSet(PartialBorder(0)));
  const NavMeshTile* a = mesh->GetTileAt(0, 0, 0);
  std::vector<SeenLink> links = LinksOf(*mesh, a, 0);
  std::sort(links.begin(), links.end());
  ASSERT_EQ(links.size(), 2u);
  // The +x edge runs from z 10 to z 0: the square at [6, 10] is its first
  // 4 units, the one at [0, 4] its last.
  EXPECT_EQ(links[0].poly, 0);
  // z 4 is 6 of 10 units along the edge: 0.6 * 255 = 153. The gap between z 4 and 6 belongs to
  // neither span, which is why the other one stops at 102.
  EXPECT_EQ(links[0].bmin, 153);
  EXPECT_EQ(links[0].bmax, 255);
  EXPECT_EQ(links[1].poly, 1);
  EXPECT_EQ(links[1].bmin, 0);
  EXPECT_EQ(links[1].bmax, 102);
  for (const SeenLink& link : links) {
    EXPECT_EQ(link.edge, 2);
    EXPECT_EQ(link.side, 0);
  }
  // And back: each square links to the big one over its whole edge.
  const NavMeshTile* b = mesh->GetTileAt(1, 0, 0);
  for (int p = 0; p < 2; ++p) {
    const std::vector<SeenLink> back = LinksOf(*mesh, b, p);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].side, 4);
    EXPECT_EQ(back[0].bmin, 0);
    EXPECT_EQ(back[0].bmax, 255);
  }
}

struct ClimbCase {
  const char* name;
  float height;
  size_t links;
};

class BorderClimb : public ::testing::TestWithParam<ClimbCase> {};

TEST_P(BorderClimb, LinksOnlyWithinTheTargetsClimbTolerance) {
  MeshPtr mesh = LoadMesh(BuildSet(PartialBorder(GetParam().height)));
  // Both tiles have a tolerance of 0.5, so the limit is a step of 1.0: 0.9 links and 1.2 doesn't.
  // The two squares share one height, so they link together or not at all.
  EXPECT_EQ(LinksOf(*mesh, mesh->GetTileAt(0, 0, 0), 0).size(), GetParam().links);
}

INSTANTIATE_TEST_SUITE_P(TileStitching, BorderClimb,
                         ::testing::Values(ClimbCase{"Level", 0, 2}, ClimbCase{"WithinTwiceTheTolerance", 0.9f, 2},
                                         ClimbCase{"Beyond", 1.2f, 0}, ClimbCase{"FarBelow", -3, 0}),
                         [](const ::testing::TestParamInfo<ClimbCase>& info) { return std::string(info.param.name); });

// Rebuilds a set image with tile `which` given only `capacity` link records.
std::vector<uint8_t> WithLinkCapacity(const NavBuildDescription& d, size_t which, int32_t capacity) {
  std::vector<uint8_t> set = BuildSet(d);
  // The set's first 40 bytes are taken over as they are. The entries after them are written anew,
  // each a tile reference, a byte size and the tile itself.
  std::vector<uint8_t> out(set.begin(), set.begin() + 40);
  for (size_t i = 0; i < d.tiles.size(); ++i) {
    std::vector<uint8_t> tile = BuildTile(d, i);
    if (i == which) {
      const uint32_t vertCount = ReadLe32(tile, 28), polyCount = ReadLe32(tile, 24);
      const int32_t had = static_cast<int32_t>(ReadLe32(tile, 32));
      // A tile image starts with 104 bytes of header, then has 12 bytes per vertex and 36 per
      // polygon, and here the link records of 12 bytes each begin.
      const size_t links = 104 + 12 * vertCount + 36 * polyCount;
      // Cuts out the records from capacity up to the old count and lets what follows move up.
      // capacity must not exceed the old count, or the range would run backwards.
      tile.erase(tile.begin() + static_cast<std::ptrdiff_t>(links + 12 * static_cast<size_t>(capacity)),
                 tile.begin() + static_cast<std::ptrdiff_t>(links + 12 * static_cast<size_t>(had)));
      WriteLe32(tile, 32, static_cast<uint32_t>(capacity));
    }
    std::vector<uint8_t> entry(8);
    WriteLe32(entry, 0, d.tiles[i].tileRef);
    WriteLe32(entry, 4, static_cast<uint32_t>(tile.size()));
    out.insert(out.end(), entry.begin(), entry.end());
    out.insert(out.end(), tile.begin(), tile.end());
  }
  return out;
}

TEST(TileStitching, ATileOutOfLinkRecordsLacksTheConnectionsBeyondThem) {
  NavBuildDescription d = ThreeByOneFloor();
  // Tile 1's internal links alone: 9 cells less holes, each shared edge
  // counted from both sides.
  const auto expected = ExpectedLinks(d);
  // Slot 1 has 2 x 5 cells less 2 holes, so 8, with 9 shared edges between them: internal comes to
  // 18.
  int32_t internal = 0;
  for (const auto& [key, links] : expected) {
    if (key.first != 1) continue;
    for (const SeenLink& link : links) internal += link.side == 0xFF;
  }
  NavStatus status;
  MeshPtr mesh = LoadMesh(WithLinkCapacity(d, 1, internal), &status);
  ASSERT_EQ(status, Success);
  const NavMeshTile* middle = mesh->GetTile(1);
  int seenInternal = 0, seenBorder = 0;
  for (int p = 0; p < middle->header->polyCount; ++p) {
    for (const SeenLink& link : LinksOf(*mesh, middle, p)) (link.side == 0xFF ? seenInternal : seenBorder) += 1;
  }
  EXPECT_EQ(seenInternal, internal);
  // The internal links have used up every record, so the borders get none. Running out is not a
  // load error: the status above is still Success.
  EXPECT_EQ(seenBorder, 0);
  // Its neighbours still link to it.
  int towardsMiddle = 0;
  // A link is stored in the tile it starts from, so the neighbours have room for theirs and the
  // connection exists in one direction. Two rows face slot 1 from slot 0 and five from slot 2, 7
  // links in all.
  for (int slot : {0, 2}) {
    const NavMeshTile* tile = mesh->GetTile(slot);
    for (int p = 0; p < tile->header->polyCount; ++p) {
      for (const SeenLink& link : LinksOf(*mesh, tile, p)) towardsMiddle += link.tile == 1;
    }
  }
  EXPECT_GT(towardsMiddle, 4);
  // No records at all: not even internal links.
  MeshPtr bare = LoadMesh(WithLinkCapacity(d, 1, 0), &status);
  ASSERT_EQ(status, Success);
  for (int p = 0; p < bare->GetTile(1)->header->polyCount; ++p) EXPECT_TRUE(LinksOf(*bare, bare->GetTile(1), p).empty());
}

// A 6 x 4 floor of unit cells in one tile with one off-mesh link.
NavBuildDescription LinkFloor(NavBuildOffMeshLink link, std::vector<std::array<int32_t, 2>> holes = {},
                              bool tree = true) {
  NavBuildDescription d;
  d.tileWidth = 6;
  d.tileDepth = 4;
  d.maxTiles = 4;
  d.maxPolys = 32;
  // Cells are numbered row by row with holes left out, so without holes cell (5, 3) is polygon 3 *
  // 6 + 5 = 23.
  NavBuildTile t = CellTile(0, 0, 0, 0, 6, 4, 0, std::move(holes), tree);
  t.offMeshLinks.push_back(link);
  d.tiles.push_back(t);
  NumberTiles(d);
  return d;
}

NavBuildOffMeshLink Link(NavPoint start, NavPoint end, float radius, bool bothWays) {
  NavBuildOffMeshLink link;
  link.start = start;
  link.end = end;
  link.radius = radius;
  link.bothWays = bothWays;
  return link;
}

// Links from `poly` to the off-mesh link polygon (edge 0xFF).
int BackLinks(const NavigationMesh& mesh, const NavMeshTile* tile, int poly, int linkPoly) {
  int n = 0;
  // Edge 0xFF marks a link to an off-mesh polygon, which starts at no edge of the ground polygon.
  // The tile isn't compared, so this suits links within one tile.
  for (const SeenLink& link : LinksOf(mesh, tile, poly)) n += link.edge == 0xFF && link.poly == linkPoly;
  return n;
}

TEST(OffMeshAttachment, BothWaysLinksAttachAtBothLandingPolygonsOneWayOnlyAtTheStart) {
  for (bool tree : {true, false}) {
    for (bool bothWays : {true, false}) {
      MeshPtr mesh = LoadMesh(BuildSet(LinkFloor(Link({0.5f, 0.3f, 0.5f}, {5.5f, 0.2f, 3.5f}, 0.5f, bothWays), {}, tree)));
      const NavMeshTile* tile = mesh->GetTile(0);
      const int linkPoly = tile->header->firstOffMeshPolygon;
      std::vector<SeenLink> own = LinksOf(*mesh, tile, linkPoly);
      std::sort(own.begin(), own.end());
      ASSERT_EQ(own.size(), 2u);
      EXPECT_EQ(own[0].edge, 0);
      EXPECT_EQ(own[0].poly, 0);
      EXPECT_EQ(own[1].edge, 1);
      EXPECT_EQ(own[1].poly, 23);
      EXPECT_EQ(BackLinks(*mesh, tile, 0, linkPoly), 1);
      // One-way differs only here: the link polygon still leads to its end, but the ground there
      // has no way back into it.
      EXPECT_EQ(BackLinks(*mesh, tile, 23, linkPoly), bothWays ? 1 : 0);
      // Both link vertices moved onto the ground.
      const NavPolygon& p = tile->polygons[linkPoly];
      // Vertices are stored as x, y, z triples, so + 1 reads the height. x stays 5.5 below because
      // the closest ground point is straight under the end.
      EXPECT_EQ(tile->vertices[p.verts[0] * 3 + 1], 0.0f);
      EXPECT_EQ(tile->vertices[p.verts[1] * 3 + 1], 0.0f);
      EXPECT_EQ(tile->vertices[p.verts[1] * 3 + 0], 5.5f);
    }
  }
}

struct ReachCase {
  const char* name;
  float radius;
  bool attached;
};

class OffMeshReach : public ::testing::TestWithParam<ReachCase> {};

TEST_P(OffMeshReach, AnEndAttachesWithinItsRadiusInclusive) {
  // Cells (5, 3) and (5, 2) are holes: the end (5.5, 3.5) is 0.5 from cell
  // (4, 3), polygon 21, and farther from every other.
  for (bool tree : {true, false}) {
    // The end is 0.1 above the floor, about 0.51 from polygon 21 in space but exactly 0.5 across
    // the ground. A radius of 0.5 attaches it, so height is left out of this distance.
    MeshPtr mesh = LoadMesh(
        BuildSet(LinkFloor(Link({0.5f, 0, 0.5f}, {5.5f, 0.1f, 3.5f}, GetParam().radius, true), {{5, 3}, {5, 2}}, tree)));
    const NavMeshTile* tile = mesh->GetTile(0);
    const int linkPoly = tile->header->firstOffMeshPolygon;
    const NavPolygon& p = tile->polygons[linkPoly];
    const float* end = &tile->vertices[p.verts[1] * 3];
    int endLinks = 0;
    for (const SeenLink& link : LinksOf(*mesh, tile, linkPoly)) endLinks += link.edge == 1;
    if (GetParam().attached) {
      // At radius 0.8 cell (4, 2), about 0.71 away, is in reach as well; the end still gets one
      // link, to the nearest polygon.
      EXPECT_EQ(endLinks, 1);
      EXPECT_EQ(BackLinks(*mesh, tile, 21, linkPoly), 1);
      EXPECT_EQ(end[0], 5.0f);
      EXPECT_EQ(end[1], 0.0f);
      EXPECT_EQ(end[2], 3.5f);
    } else {
      EXPECT_EQ(endLinks, 0);
      EXPECT_EQ(BackLinks(*mesh, tile, 21, linkPoly), 0);
      EXPECT_EQ(end[0], 5.5f);
      EXPECT_EQ(end[1], 0.1f);
      EXPECT_EQ(end[2], 3.5f);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OffMeshAttachment, OffMeshReach,
                         ::testing::Values(ReachCase{"ExactlyTheRadius", 0.5f, true}, ReachCase{"Beyond", 0.49f, false},
                                         ReachCase{"Within", 0.8f, true}),
                         [](const ::testing::TestParamInfo<ReachCase>& info) { return std::string(info.param.name); });

TEST(OffMeshAttachment, AnEndInTheNeighbouringTileAttachesWhicheverLoadsFirst) {
  NavBuildDescription d;
  d.tileWidth = 4;
  d.tileDepth = 4;
  d.maxTiles = 4;
  d.maxPolys = 32;
  d.tiles.push_back(CellTile(0, 0, 0, 0, 4, 4, 0, {}, true));
  d.tiles.push_back(CellTile(1, 0, 4, 0, 4, 4, 1, {}, false));
  d.tiles[0].offMeshLinks.push_back(Link({1.5f, 0, 1.5f}, {6.5f, 1.2f, 2.5f}, 0.5f, true));
  NumberTiles(d);
  for (bool reversed : {false, true}) {
    NavBuildDescription ordered = d;
    // Swaps the load order, not the slots: when reversed, the target tile is there before the tile
    // that owns the link.
    if (reversed) std::swap(ordered.tiles[0], ordered.tiles[1]);
    MeshPtr mesh = LoadMesh(BuildSet(ordered));
    const NavMeshTile* a = mesh->GetTile(0);
    const NavMeshTile* b = mesh->GetTile(1);
    const int linkPoly = a->header->firstOffMeshPolygon;
    std::vector<SeenLink> own = LinksOf(*mesh, a, linkPoly);
    std::sort(own.begin(), own.end());
    ASSERT_EQ(own.size(), 2u) << reversed;
    EXPECT_EQ(own[0].tile, 0);
    EXPECT_EQ(own[0].poly, 4 + 1);
    EXPECT_EQ(own[1].edge, 1);
    EXPECT_EQ(own[1].tile, 1);
    EXPECT_EQ(own[1].poly, 2 * 4 + 2);
    EXPECT_EQ(own[1].side, 0);
    int back = 0;
    // Polygon 10 also has links to its neighbouring cells, so the one back to the off-mesh polygon
    // is picked out by its edge. Its side, 4, is the opposite of the 0 stored at the other end.
    for (const SeenLink& link : LinksOf(*mesh, b, 10)) {
      if (link.edge == 0xFF) {
        ++back;
        EXPECT_EQ(link.tile, 0);
        EXPECT_EQ(link.poly, linkPoly);
        EXPECT_EQ(link.side, 4);
      }
    }
    EXPECT_EQ(back, 1);
    const float* end = &a->vertices[a->polygons[linkPoly].verts[1] * 3];
    EXPECT_EQ(end[1], 1.0f);
  }
}

// Two layers of one column: the same-column pass compares each link's side
// byte with (-1 - 4) & 7 = 3, so a link between the layers (side 0xFF, its
// end above its own tile) attaches only its start, and a link marked for the
// (-x, +y) neighbour is attached to the other layer when that holds a
// polygon within reach of the end.
NavBuildDescription Column(NavBuildOffMeshLink link, float upperMinZ, float upperHeight) {
  NavBuildDescription d;
  d.tileWidth = 4;
  d.tileDepth = 4;
  d.maxTiles = 4;
  d.maxPolys = 32;
  d.tiles.push_back(CellTile(0, 0, 0, 0, 4, 4, 0, {}, true));
  d.tiles[0].offMeshLinks.push_back(link);
  // A single cell has no neighbours in its tile, so a link found on it can come from the off-mesh
  // link alone and the tests can check an exact count.
  NavBuildTile upper = CellTile(0, 0, 0, upperMinZ, 1, 1, upperHeight, {}, false);
  upper.layer = 1;
  d.tiles.push_back(upper);
  NumberTiles(d);
  return d;
}

TEST(OffMeshAttachment, ALinkBetweenLayersOfOneColumnAttachesOnlyItsStart) {
  const NavBuildDescription d = Column(Link({0.5f, 0, 0.5f}, {0.5f, 3, 0.5f}, 0.5f, true), 0, 3);
  for (bool reversed : {false, true}) {
    NavBuildDescription ordered = d;
    if (reversed) std::swap(ordered.tiles[0], ordered.tiles[1]);
    MeshPtr mesh = LoadMesh(BuildSet(ordered));
    const NavMeshTile* lower = mesh->GetTile(0);
    const std::vector<SeenLink> own = LinksOf(*mesh, lower, lower->header->firstOffMeshPolygon);
    // The end lies exactly on the upper cell and still stays unattached, so distance is not the
    // reason.
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].edge, 0);
    EXPECT_TRUE(LinksOf(*mesh, mesh->GetTile(1), 0).empty());
  }
}

TEST(OffMeshAttachment, TheSameColumnPassTakesLinksMarkedForTheMinusXPlusYNeighbour) {
  // The end (-0.3, 4.3) lies in tile (-1, 1): side 3. The upper layer's
  // cell at x in [0, 1], z in [3, 4] is 0.42 from it.
  const NavBuildDescription d = Column(Link({0.5f, 0, 3.5f}, {-0.3f, 0, 4.3f}, 0.5f, true), 3, 0);
  for (bool reversed : {false, true}) {
    NavBuildDescription ordered = d;
    if (reversed) std::swap(ordered.tiles[0], ordered.tiles[1]);
    MeshPtr mesh = LoadMesh(BuildSet(ordered));
    const NavMeshTile* lower = mesh->GetTile(0);
    const int linkPoly = lower->header->firstOffMeshPolygon;
    ASSERT_EQ(lower->offMeshLinks[0].side, 3);
    std::vector<SeenLink> own = LinksOf(*mesh, lower, linkPoly);
    std::sort(own.begin(), own.end());
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[1].edge, 1);
    // The lower layer's own cell at that corner is just as near, but the end goes to the other
    // layer, in slot 1.
    EXPECT_EQ(own[1].tile, 1);
    EXPECT_EQ(own[1].poly, 0);
    EXPECT_EQ(own[1].side, 3);
    const std::vector<SeenLink> back = LinksOf(*mesh, mesh->GetTile(1), 0);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].edge, 0xFF);
    // The way back carries 0xFF although it leads to another tile, so 0xFF alone doesn't prove
    // that a link stays inside its tile.
    EXPECT_EQ(back[0].side, 0xFF);
  }
}

// Tile-local queries against brute force over a tile of cells at several
// heights and some triangles.
NavBuildDescription MixedTile(bool tree) {
  NavBuildDescription d;
  d.tileWidth = 8;
  d.tileDepth = 6;
  d.maxTiles = 2;
  d.maxPolys = 64;
  NavBuildTile t = CellTile(0, 0, 0, 0, 4, 3, 0.0f, {{1, 1}}, tree);
  // This is a copy, so the second block takes over the hole at (1, 1) as well. That leaves 11
  // cells in each block, and 24 polygons with the two triangles.
  NavBuildCellRect r = t.cellRects[0];
  r.minX = 4;
  r.columns = 2;
  r.rows = 6;
  r.height = 1.5f;
  r.cellSize = 1;
  t.cellRects.push_back(r);
  NavBuildPolygon tri;
  tri.verts = {{0, 2, 3}, {0, 2.5f, 6}, {3, 2, 6}};
  t.polygons.push_back(tri);
  tri.verts = {{6, 0.5f, 0}, {6, 0.7f, 6}, {8, 0.3f, 3}};
  t.polygons.push_back(tri);
  t.cellRects[0].cellSize = 1;
  d.tiles.push_back(t);
  NumberTiles(d);
  return d;
}

struct Box {
  float lo[3], hi[3];
};

// Tests each polygon's bounding box, not its shape, and boxes that just touch count as
// overlapping. grow widens the query box on every side. The indices come out in ascending order,
// which the binary searches rely on.
std::vector<int> BruteQuery(const std::vector<NavBuildPolygon>& polys, const Box& box, double grow) {
  std::vector<int> found;
  for (size_t i = 0; i < polys.size(); ++i) {
    double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
    for (const NavPoint& v : polys[i].verts) {
      for (int k = 0; k < 3; ++k) lo[k] = std::min<double>(lo[k], v[k]), hi[k] = std::max<double>(hi[k], v[k]);
    }
    bool overlap = true;
    for (int k = 0; k < 3; ++k) overlap = overlap && box.lo[k] - grow <= hi[k] && box.hi[k] + grow >= lo[k];
    if (overlap) found.push_back(static_cast<int>(i));
  }
  return found;
}

TEST(TileQueries, PolygonQueriesMatchBruteForceOverlap) {
  std::mt19937 random(21);
  std::uniform_real_distribution<float> u(-1, 9), size(0, 2.5f);
  for (bool tree : {false, true}) {
    const NavBuildDescription d = MixedTile(tree);
    const std::vector<NavBuildPolygon> polys = orrery::content::ExpandNavigationTilePolygons(d.tiles[0]);
    MeshPtr mesh = LoadMesh(BuildSet(d));
    const NavMeshTile* tile = mesh->GetTile(0);
    const double step = 1.0 / tile->header->boundsQuantScale;
    for (int i = 0; i < 500; ++i) {
      Box box;
      for (int k = 0; k < 3; ++k) {
        box.lo[k] = u(random) * (k == 1 ? 0.3f : 1.0f);
        box.hi[k] = box.lo[k] + size(random);
      }
      NavPolyRef refs[128];
      const int n = mesh->QueryPolygonsInTile(tile, box.lo, box.hi, refs, 128);
      std::vector<int> got;
      for (int k = 0; k < n; ++k) got.push_back(static_cast<int>(mesh->DecodePolyIdPoly(refs[k])));
      const std::vector<int> exact = BruteQuery(polys, box, 0);
      if (!tree) {
        // Without a tree the order has to match too: ascending polygon index.
        EXPECT_EQ(got, exact) << i;
        continue;
      }
      // The tree finds every one, and nothing beyond the rounding of its
      // quantised boxes (a step for the leaf, two for the query box).
      std::sort(got.begin(), got.end());
      for (int want : exact) EXPECT_TRUE(std::binary_search(got.begin(), got.end(), want)) << i << " " << want;
      // The query box is clamped to the tile's bounds first.
      Box clamped = box;
      // Without this a box outside the tile would seem to find too much: x from -1 to -0.5 becomes
      // 0 to 0 and then touches the cells along x = 0.
      for (int k = 0; k < 3; ++k) {
        clamped.lo[k] = std::clamp(box.lo[k], tile->header->bmin[k], tile->header->bmax[k]);
        clamped.hi[k] = std::clamp(box.hi[k], tile->header->bmin[k], tile->header->bmax[k]);
      }
      const std::vector<int> near = BruteQuery(polys, clamped, 3 * step);
      for (int g : got) EXPECT_TRUE(std::binary_search(near.begin(), near.end(), g)) << i << " " << g;
    }
  }
}

struct DP {
  double x, y, z;
};

DP Closest(DP p, DP a, DP b, DP c);

double D2(DP a, DP b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z); }

DP OnSegment(DP p, DP a, DP b) {
  const DP e{b.x - a.x, b.y - a.y, b.z - a.z};
  const double l = e.x * e.x + e.y * e.y + e.z * e.z;
  // Clamping keeps the result between the two ends, and a segment of length 0 gives its start
  // instead of dividing by 0.
  const double t = l > 0 ? std::clamp(((p.x - a.x) * e.x + (p.y - a.y) * e.y + (p.z - a.z) * e.z) / l, 0.0, 1.0) : 0.0;
  return {a.x + t * e.x, a.y + t * e.y, a.z + t * e.z};
}

DP Closest(DP p, DP a, DP b, DP c) {
  const DP ab{b.x - a.x, b.y - a.y, b.z - a.z}, ac{c.x - a.x, c.y - a.y, c.z - a.z};
  const DP n{ab.y * ac.z - ab.z * ac.y, ab.z * ac.x - ab.x * ac.z, ab.x * ac.y - ab.y * ac.x};
  const double nn = n.x * n.x + n.y * n.y + n.z * n.z;
  // Projects p onto the triangle's plane. The three corners must not be on one line, or nn is 0.
  const double s = ((p.x - a.x) * n.x + (p.y - a.y) * n.y + (p.z - a.z) * n.z) / nn;
  const DP q{p.x - s * n.x, p.y - s * n.y, p.z - s * n.z};
  auto side = [&](DP u, DP v) {
    const DP e{v.x - u.x, v.y - u.y, v.z - u.z}, w{q.x - u.x, q.y - u.y, q.z - u.z};
    // The sign tells on which side of the edge from u to v the projection lies. n comes from the
    // same corner order, so inside is positive for either winding.
    return (e.y * w.z - e.z * w.y) * n.x + (e.z * w.x - e.x * w.z) * n.y + (e.x * w.y - e.y * w.x) * n.z;
  };
  if (side(a, b) >= 0 && side(b, c) >= 0 && side(c, a) >= 0) return q;
  DP best = OnSegment(p, a, b);
  // When the projection falls outside the triangle, the closest point is on its rim, so the
  // nearest of the three edges' own closest points is the answer.
  for (DP cand : {OnSegment(p, b, c), OnSegment(p, c, a)}) {
    if (D2(p, cand) < D2(p, best)) best = cand;
  }
  return best;
}

DP ToDP(const NavPoint& v) { return {v[0], v[1], v[2]}; }

// Closest point on a polygon's fan, in double precision.
DP ClosestOnPolygon(const NavBuildPolygon& poly, DP p) {
  DP best = ToDP(poly.verts[0]);
  double bestD = 1e300;
  // A quad is split into the triangles 0, 1, 2 and 0, 2, 3, which cover it because the polygons
  // are convex.
  for (size_t j = 1; j + 1 < poly.verts.size(); ++j) {
    const DP c = Closest(p, ToDP(poly.verts[0]), ToDP(poly.verts[j]), ToDP(poly.verts[j + 1]));
    if (D2(p, c) < bestD) bestD = D2(p, c), best = c;
  }
  return best;
}

TEST(TileQueries, NearestAndClosestPointsMatchDoublePrecision) {
  std::mt19937 random(33);
  std::uniform_real_distribution<float> u(-0.5f, 8.5f), h(-1, 3);
  const NavBuildDescription d = MixedTile(false);
  const std::vector<NavBuildPolygon> polys = orrery::content::ExpandNavigationTilePolygons(d.tiles[0]);
  MeshPtr mesh = LoadMesh(BuildSet(d));
  const NavMeshTile* tile = mesh->GetTile(0);
  int compared = 0;
  for (int i = 0; i < 400; ++i) {
    const float center[3] = {u(random), h(random), u(random) * 0.7f};
    const float extents[3] = {1.5f, 2, 1.5f};
    // Closest point on one polygon.
    const int poly = i % static_cast<int>(polys.size());
    float point[3];
    mesh->ClosestPointOnPolyInTile(tile, poly, center, point);
    const DP want = ClosestOnPolygon(polys[poly], {center[0], center[1], center[2]});
    EXPECT_NEAR(point[0], want.x, 1e-4);
    EXPECT_NEAR(point[1], want.y, 1e-4);
    EXPECT_NEAR(point[2], want.z, 1e-4);
    // Nearest polygon among those in the box.
    Box box;
    for (int k = 0; k < 3; ++k) box.lo[k] = center[k] - extents[k], box.hi[k] = center[k] + extents[k];
    double bestD = 1e300, secondD = 1e300;
    int best = -1;
    for (int candidate : BruteQuery(polys, box, 0)) {
      const double dd = D2(ClosestOnPolygon(polys[candidate], {center[0], center[1], center[2]}),
                           {center[0], center[1], center[2]});
      // The old best becomes the runner-up before it is overwritten; the gap between the two tells
      // below whether the winner is clear.
      if (dd < bestD) secondD = bestD, bestD = dd, best = candidate;
      else if (dd < secondD) secondD = dd;
    }
    float nearest[3];
    const NavPolyRef ref = mesh->FindNearestPolyInTile(tile, center, extents, nearest);
    if (best < 0) {
      EXPECT_EQ(ref, 0u);
      continue;
    }
    ASSERT_NE(ref, 0u);
    // Neighbouring cells can tie along a shared edge, and then rounding may pick either. The index
    // is compared just for a clear winner, while the distance has to fit whenever a polygon is
    // found.
    if (secondD - bestD > 1e-3) {
      EXPECT_EQ(static_cast<int>(mesh->DecodePolyIdPoly(ref)), best) << i;
      ++compared;
    }
    EXPECT_NEAR(D2({nearest[0], nearest[1], nearest[2]}, {center[0], center[1], center[2]}), bestD, 1e-3);
  }
  // Guards against a run in which nearly every case was a tie and hardly any index was checked.
  EXPECT_GT(compared, 100);
}

TEST(TileQueries, ANearestPolygonTiedWithAnEarlierOneDoesNotReplaceIt) {
  // A point on the edge shared by cells 0 and 1 is at distance 0 from both:
  // the first candidate, cell 0, stays.
  for (bool tree : {false, true}) {
    const NavBuildDescription d = MixedTile(tree);
    MeshPtr mesh = LoadMesh(BuildSet(d));
    const NavMeshTile* tile = mesh->GetTile(0);
    const float center[3] = {1, 0, 0.5f};
    const float extents[3] = {0.25f, 0.25f, 0.25f};
    NavPolyRef found[8];
    const int n = mesh->QueryPolygonsInTile(tile, center, center, found, 8);
    ASSERT_GE(n, 2);
    float point[3];
    // The two triangles come first in the polygon order, so cells 0 and 1 of the first row are
    // polygons 2 and 3.
    for (int cell : {2, 3}) {
      mesh->ClosestPointOnPolyInTile(tile, cell, center, point);
      ASSERT_EQ(VecDistanceSq(point, center), 0.0f) << cell;  // a true tie
    }
    const NavPolyRef nearest = mesh->FindNearestPolyInTile(tile, center, extents, point);
    // The first of the query's own order among the tied cells 0 and 1.
    NavPolyRef first = 0;
    // A tree may return the two in either order, so the expected winner is read from the query
    // instead of being fixed.
    for (int i = 0; i < n && first == 0; ++i) {
      const uint32_t index = mesh->DecodePolyIdPoly(found[i]);
      if (index == 2 || index == 3) first = found[i];
    }
    EXPECT_EQ(nearest, first) << tree;
    EXPECT_EQ(point[0], 1.0f);
  }
}

}  // namespace

}  // namespace nav_tile_stitching_tests
