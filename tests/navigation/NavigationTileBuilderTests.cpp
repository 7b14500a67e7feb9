// The content tool's tile-data builder, read back through the runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "navigation/runtime/NavTestFixtures.h"

namespace navigation_tile_builder_tests {

using namespace orrery::nav;
using namespace orrery::nav::test;

namespace {

// Both tests start from this description. Tile 0 covers x 1 to 5 and z -2 to 1, and tile 1 lies
// beside it from x 5 to 9. In tile 0 the hexagon is polygon 0, the triangle polygon 1, and the two
// cells left of its rectangle are polygons 2 and 3; tile 1 is a full floor of 4 x 3 cells. The
// indices and messages expected below rest on this order, so a polygon added in the middle shifts
// them.
NavBuildDescription TwoTiles() {
  NavBuildDescription d;
  d.origin = {1, 0, -2};
  d.tileWidth = 4;
  d.tileDepth = 3;
  d.maxTiles = 4;
  d.maxPolys = 32;
  NavBuildTile a;
  NavBuildPolygon hexagon;
  hexagon.verts = {{1, 0, -1}, {1.5f, 0, 0.5f}, {2.5f, 0.2f, 1}, {3.5f, 0.2f, 0.5f}, {4, 0, -1}, {2.5f, 0, -2}};
  // Area 31 sits at the upper edge of the range: it loads here, while the refusal cases show 32
  // turned away.
  hexagon.area = 31;
  hexagon.flags = 0xBEEF;
  NavBuildPolygon left;  // shares the hexagon's edge from (1, 0, -1) to (1.5, 0, 0.5), reversed
  left.verts = {{1, 0, -1}, {1, 0, 1}, {1.5f, 0, 0.5f}};
  left.area = 4;
  left.flags = 2;
  a.polygons = {hexagon, left};
  NavBuildCellRect rect;
  rect.minX = 4;
  rect.minZ = -2;
  rect.columns = 1;
  rect.rows = 3;
  rect.area = 9;
  rect.flags = 8;
  // Column 0, row 1 is the middle cell, z -1 to 0, so the cells that remain, at z -2 to -1 and 0
  // to 1, do not touch.
  rect.holes = {{0, 1}};
  a.cellRects.push_back(rect);
  d.tiles.push_back(a);
  NavBuildTile b;
  b.x = 1;
  NavBuildCellRect right;
  right.minX = 5;
  right.minZ = -2;
  right.columns = 4;
  right.rows = 3;
  b.cellRects.push_back(right);
  b.withTree = false;
  d.tiles.push_back(b);
  NumberTiles(d);
  return d;
}

TEST(NavigationTileBuilder, EveryDescribedPolygonIsWhereTheDescriptionPutIt) {
  const NavBuildDescription d = TwoTiles();
  NavStatus status;
  MeshPtr mesh = LoadMesh(BuildSet(d), &status);
  ASSERT_EQ(status, Success);
  for (size_t t = 0; t < d.tiles.size(); ++t) {
    const NavMeshTile* tile = mesh->GetTileAt(d.tiles[t].x, d.tiles[t].y, 0);
    ASSERT_NE(tile, nullptr);
    // Expanding turns the rectangles into one polygon per cell, placed after the described
    // polygons, so index p means the same polygon here and in the built tile.
    const std::vector<NavBuildPolygon> polys = orrery::content::ExpandNavigationTilePolygons(d.tiles[t]);
    ASSERT_EQ(tile->header->polyCount, static_cast<int32_t>(polys.size()));
    for (size_t p = 0; p < polys.size(); ++p) {
      const NavPolygon& got = tile->polygons[p];
      ASSERT_EQ(got.vertCount, polys[p].verts.size());
      EXPECT_EQ(got.GetArea(), polys[p].area);
      EXPECT_EQ(got.GetType(), kPolyTypeGround);
      EXPECT_EQ(got.flags, polys[p].flags);
      for (size_t j = 0; j < polys[p].verts.size(); ++j) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(tile->vertices[got.verts[j] * 3 + k], polys[p].verts[j][k]);
      }
    }
  }
  // Neighbours: the hexagon's first edge is the triangle's last, run the
  // other way; the triangle's first edge lies on the tile's -x side; the
  // first cell has the +x and -z sides and solid edges towards the hexagon
  // and the hole.
  const NavMeshTile* a = mesh->GetTileAt(0, 0, 0);
  // A neighbour is stored as polygon index plus one, so 2 names polygon 1 and 0 is free to mean a
  // solid edge. An edge on the tile's border holds 0x8000 with the side's number: 4 for -x, 0 for
  // +x, 6 for -z.
  EXPECT_EQ(a->polygons[0].edgeNeighbours[0], 2);
  EXPECT_EQ(a->polygons[0].edgeNeighbours[5], 0);
  EXPECT_EQ(a->polygons[1].edgeNeighbours[2], 1);
  EXPECT_EQ(a->polygons[1].edgeNeighbours[0], 0x8000 | 4);
  EXPECT_EQ(a->polygons[2].edgeNeighbours[0], 0);
  EXPECT_EQ(a->polygons[2].edgeNeighbours[1], 0);
  EXPECT_EQ(a->polygons[2].edgeNeighbours[2], 0x8000 | 0);
  EXPECT_EQ(a->polygons[2].edgeNeighbours[3], 0x8000 | 6);
  // Welded: the cell's corner at (4, -1) is the hexagon's vertex.
  EXPECT_EQ(a->polygons[2].verts[1], a->polygons[0].verts[4]);
  // The cell's +x edge runs along x 5 from z -2 to -1, exactly the -x edge of tile 1's first cell,
  // so there is one link and it spans the full range 0 to 255.
  const std::vector<SeenLink> across = LinksOf(*mesh, a, 2);
  ASSERT_EQ(across.size(), 1u);
  EXPECT_EQ(across[0].tile, 1);
  EXPECT_EQ(across[0].poly, 0);
  EXPECT_EQ(across[0].edge, 2);
  EXPECT_EQ(across[0].side, 0);
  EXPECT_EQ(across[0].bmin, 0);
  EXPECT_EQ(across[0].bmax, 255);
}

struct Refusal {
  const char* name;
  // Edits a freshly made TwoTiles, so a row breaks one thing and cannot affect the next.
  std::function<void(NavBuildDescription&)> change;
  const char* message;
};

class BuilderRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(BuilderRefusals, NameThePlaceInTheDescription) {
  NavBuildDescription d = TwoTiles();
  GetParam().change(d);
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_FALSE(orrery::content::BuildNavigationSetImage(d, false, image, error));
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// The limits come from the numbers: the hexagon with one vertex more has 7, and five columns from
// x 5 reach x 10 where the tile ends at 9. That fifth cell is polygon 4, because cells are
// numbered along a row first.
INSTANTIATE_TEST_SUITE_P(
    NavigationTileBuilder, BuilderRefusals,
    ::testing::Values(
        Refusal{"NonConvex", [](auto& d) { d.tiles[0].polygons[0].verts[2] = {2.5f, 0, 0}; }, "tile 0 polygon 0: not convex"},
        Refusal{"WrongWinding",
                [](auto& d) { std::reverse(d.tiles[0].polygons[1].verts.begin(), d.tiles[0].polygons[1].verts.end()); },
                "tile 0 polygon 1: not convex"},
        Refusal{"Degenerate", [](auto& d) { d.tiles[0].polygons[1].verts[1] = {1, 0, -1}; }, "tile 0 polygon 1"},
        Refusal{"SevenVertices", [](auto& d) { d.tiles[0].polygons[0].verts.push_back({1.2f, 0, -1.5f}); },
                "tile 0 polygon 0: 7 vertices"},
        Refusal{"TwoVertices", [](auto& d) { d.tiles[0].polygons[1].verts.resize(2); }, "tile 0 polygon 1: 2 vertices"},
        Refusal{"OutsideTheTile", [](auto& d) { d.tiles[1].cellRects[0].columns = 5; }, "tile 1 polygon 4: vertex"},
        Refusal{"AreaThirtyTwo", [](auto& d) { d.tiles[1].cellRects[0].area = 32; }, "tile 1 polygon 0: area index 32"},
        Refusal{"LinkEndTooFar", [](auto& d) { d.tiles[0].offMeshLinks.push_back({{2, 0, 0}, {15, 0, 0}}); },
                "tile 0 off-mesh link 0: end point beyond"},
        Refusal{"TooManyPolygons",
                [](auto& d) {
                  // 200 cells of 0.015 span 3 units, which still fits the tile of 4 x 3, so what
                  // is refused is the count of 40000 and not a vertex outside.
                  d.tiles[1].cellRects[0].cellSize = 0.015f;
                  d.tiles[1].cellRects[0].columns = 200;
                  d.tiles[1].cellRects[0].rows = 200;
                },
                "tile 1: more than 32767 polygons"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace navigation_tile_builder_tests
