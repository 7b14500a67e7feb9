// A fixture maker for baked navigation data: writes navigation tile data
// images and the set image that carries them from simple geometry, in
// either byte order, field by field. The player only loads such data; tests
// (and later the content tool's descriptions) need valid images to load.
//
// Geometry is in world units with y up; a tile covers
// [origin.x + x * tileWidth, origin.x + (x + 1) * tileWidth] along x and the
// same with y and tileDepth along z. Ground polygons are convex, 3 to 6
// vertices, wound so that consecutive vertices turn the way the runtime
// calls inside (for a square in the xz plane: (x0, z0), (x0, z1), (x1, z1),
// (x1, z0)).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orrery::content {

using NavPoint = std::array<float, 3>;

struct NavBuildPolygon {
  std::vector<NavPoint> verts;
  uint8_t area = 0;
  uint32_t flags = 1;
  // Optional detail surface: extra vertices and triangles whose indices
  // name the polygon's own vertices (0 .. n - 1) and then these (n ..).
  // Without triangles the polygon's own fan is written.
  std::vector<NavPoint> detailVerts;
  std::vector<std::array<uint16_t, 3>> detailTris;
};

// A rectangle of square cells at one height, one ground polygon per cell,
// in row order (z outer, x inner), the listed cells (column, row) left out.
struct NavBuildCellRect {
  float minX = 0.0f;
  float minZ = 0.0f;
  float height = 0.0f;
  float cellSize = 1.0f;
  int32_t columns = 0;
  int32_t rows = 0;
  std::vector<std::array<int32_t, 2>> holes;
  uint8_t area = 0;
  uint32_t flags = 1;
};

struct NavBuildOffMeshLink {
  NavPoint start{};
  NavPoint end{};
  float radius = 0.5f;
  bool bothWays = false;
  uint8_t area = 0;
  uint32_t flags = 1;
  uint16_t linkType = 0;
};

struct NavBuildTile {
  int32_t x = 0;
  int32_t y = 0;
  int32_t layer = 0;
  // Explicit polygons first, then the cells of each rectangle.
  std::vector<NavBuildPolygon> polygons;
  std::vector<NavBuildCellRect> cellRects;
  std::vector<NavBuildOffMeshLink> offMeshLinks;
  float buildValue0 = 0.0f;
  float buildValue1 = 0.0f;
  float climbTolerance = 0.5f;
  uint32_t userValue = 0;
  uint32_t tileFlags = 0;
  // The reference the set entry stores (0 writes an entry the loader skips).
  uint32_t tileRef = 0;
  bool withTree = true;
  // The set entry carries no tile image at all (dataSize 0).
  bool emptyEntry = false;
};

struct NavBuildDescription {
  NavPoint origin{};
  float tileWidth = 4.0f;
  float tileDepth = 4.0f;
  int32_t maxTiles = 16;
  int32_t maxPolys = 256;
  std::vector<NavBuildTile> tiles;
};

// The ground polygons of a tile in the order they are written.
std::vector<NavBuildPolygon> ExpandNavigationTilePolygons(const NavBuildTile& tile);

// One tile's data image. False with a message naming the place in the
// description (tile, polygon or link index) when the description is refused.
bool BuildNavigationTileImage(const NavBuildDescription& description, size_t tileIndex, bool bigEndian,
                              std::vector<uint8_t>& out, std::string& error);

// The set image of every tile in the description.
bool BuildNavigationSetImage(const NavBuildDescription& description, bool bigEndian, std::vector<uint8_t>& out,
                             std::string& error);

// The reference a tile of a set gets for slot `tileIndex` with `salt`, for
// the reference widths the description's maxTiles and maxPolys give.
uint32_t MakeNavigationTileRef(const NavBuildDescription& description, uint32_t salt, uint32_t tileIndex);

}  // namespace orrery::content
