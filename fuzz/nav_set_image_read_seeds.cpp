// Writes the seed corpus of the nav_set_image_read fuzz target with the
// content tool's tile-data builder: small sets of cell floors over several
// tiles and layers, with holes, explicit polygons with detail surfaces,
// off-mesh links inside a tile and across tiles, with and without
// bounding-volume trees, skipped entries, in both byte orders.
//
// Usage: nav_set_image_read_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "content/NavigationTileBuilder.h"

using namespace orrery::content;

namespace {

NavBuildTile Cells(int x, int y, float minX, float minZ, int columns, int rows, float height, bool tree) {
  NavBuildTile t;
  t.x = x;
  t.y = y;
  NavBuildCellRect r;
  r.minX = minX;
  r.minZ = minZ;
  r.columns = columns;
  r.rows = rows;
  r.height = height;
  t.cellRects.push_back(r);
  t.withTree = tree;
  return t;
}

std::vector<NavBuildDescription> Descriptions() {
  std::vector<NavBuildDescription> all;
  {
    NavBuildDescription d;
    d.tileWidth = 3;
    d.tileDepth = 2;
    d.tiles.push_back(Cells(0, 0, 0, 0, 3, 2, 0, true));
    d.tiles.push_back(Cells(1, 0, 3, 0, 3, 2, 0, false));
    d.tiles[0].cellRects[0].holes = {{1, 1}};
    d.tiles[0].offMeshLinks.push_back({{0.5f, 0, 0.5f}, {4.5f, 0, 1.5f}, 0.5f, true, 2, 1, 7});
    d.tiles[1].offMeshLinks.push_back({{3.5f, 0, 0.5f}, {5.5f, 0, 1.5f}, 0.5f, false, 0, 1, 0});
    NavBuildTile upper = Cells(0, 0, 1, 0, 2, 1, 3, true);
    upper.layer = 1;
    d.tiles.push_back(upper);
    all.push_back(d);
  }
  {
    NavBuildDescription d;
    d.origin = {-4, 1, -4};
    d.tileWidth = 4;
    d.tileDepth = 4;
    NavBuildTile t = Cells(-1, -1, -8, -8, 4, 4, 1, true);
    NavBuildPolygon tri;
    tri.verts = {{-8, 1, -8}, {-8, 1.5f, -6}, {-6, 1, -8}};
    tri.detailVerts = {{-7.5f, 1.2f, -7.5f}};
    tri.detailTris = {{0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
    t.cellRects[0].holes = {{0, 0}};
    t.polygons.push_back(tri);
    d.tiles.push_back(t);
    d.tiles.push_back(Cells(0, -1, -4, -8, 2, 2, 1.2f, false));
    d.tiles.push_back(Cells(-1, 0, -8, -4, 1, 1, 1, true));
    d.tiles.back().emptyEntry = true;
    all.push_back(d);
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  int index = 0;
  for (NavBuildDescription& d : Descriptions()) {
    for (size_t i = 0; i < d.tiles.size(); ++i)
      d.tiles[i].tileRef = MakeNavigationTileRef(d, static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i));
    for (bool bigEndian : {false, true}) {
      std::vector<uint8_t> image;
      std::string error;
      if (!BuildNavigationSetImage(d, bigEndian, image, error)) {
        std::fprintf(stderr, "set %d: %s\n", index, error.c_str());
        return 1;
      }
      const std::string path = folder + "/set" + std::to_string(index) + (bigEndian ? "_big" : "_little");
      FILE* file = std::fopen(path.c_str(), "wb");
      if (file == nullptr || std::fwrite(image.data(), 1, image.size(), file) != image.size()) return 1;
      std::fclose(file);
    }
    ++index;
  }
  return 0;
}
