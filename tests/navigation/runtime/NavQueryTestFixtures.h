// Query fixtures: a loaded mesh with its query, and the builder meshes the
// query tests share.
#pragma once

#include <memory>

#include "navigation/runtime/NavTestFixtures.h"
#include "navigation/runtime/NavigationQuery.h"

namespace orrery::nav::test {

struct QueryDeleter {
  void operator()(NavigationQuery* query) const { DestroyNavigationQuery(query); }
};
using QueryPtr = std::unique_ptr<NavigationQuery, QueryDeleter>;

// A description loaded (tiles numbered) with a query of `maxNodes`.
struct LoadedMesh {
  NavBuildDescription description;
  MeshPtr mesh;
  QueryPtr query;

  explicit LoadedMesh(NavBuildDescription d, int maxNodes = 2048) : description(std::move(d)) {
    NumberTiles(description);
    NavStatus status = 0;
    mesh = LoadMesh(BuildSet(description), &status);
    EXPECT_EQ(status, Success);
    query.reset(CreateNavigationQuery());
    EXPECT_EQ(query->Init(mesh.get(), maxNodes), Success);
  }
  NavPolyRef Ref(size_t tile, uint32_t poly) const { return description.tiles[tile].tileRef | poly; }
  // The off-mesh link polygon k of a tile: after the tile's ground polygons.
  NavPolyRef LinkRef(size_t tile, uint32_t k) const {
    return Ref(tile, static_cast<uint32_t>(content::ExpandNavigationTilePolygons(description.tiles[tile]).size()) + k);
  }
};

inline NavBuildCellRect Cells(float minX, float minZ, int columns, int rows, float height = 0.0f,
                              std::vector<std::array<int32_t, 2>> holes = {}, uint8_t area = 0, uint32_t flags = 1) {
  NavBuildCellRect r;
  r.minX = minX;
  r.minZ = minZ;
  r.columns = columns;
  r.rows = rows;
  r.height = height;
  r.holes = std::move(holes);
  r.area = area;
  r.flags = flags;
  return r;
}

// Four non-square tiles (4 wide, 3 deep) of unit cells with holes, a dearer
// and differently flagged area in tile (1, 1), and a second layer at
// height 3 over part of tile (0, 0).
inline NavBuildDescription LayeredTiles() {
  NavBuildDescription d;
  d.origin = {0, 0, 0};
  d.tileWidth = 4;
  d.tileDepth = 3;
  d.maxTiles = 16;
  d.maxPolys = 64;
  NavBuildTile a;
  a.cellRects = {Cells(0, 0, 4, 3, 0, {{1, 1}, {2, 2}})};
  NavBuildTile b;
  b.x = 1;
  b.cellRects = {Cells(4, 0, 4, 3, 0, {{0, 2}})};
  NavBuildTile c;
  c.y = 1;
  c.cellRects = {Cells(0, 3, 4, 3, 0, {{3, 0}})};
  NavBuildTile e;
  e.x = 1;
  e.y = 1;
  e.cellRects = {Cells(4, 3, 4, 3, 0, {}, 2, 2)};
  NavBuildTile upper;
  upper.layer = 1;
  upper.cellRects = {Cells(1, 0.5f, 2, 2, 3.0f)};
  d.tiles = {a, b, c, e, upper};
  return d;
}

}  // namespace orrery::nav::test
