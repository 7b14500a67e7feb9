#pragma once

// The navigation benchmarks' floor: a square of tiles of unit cells built
// by the content tool's tile builder, with the holes a benchmark asks for
// and, where wanted, two dearer areas (a band through tile (1, 1) of area 1
// and one through (2, 3) of area 2).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "content/NavigationTileBuilder.h"

namespace orrery::bench {

struct NavBenchFloor {
  int tiles = 4;
  int cellsPerTile = 16;
  bool (*isHole)(int x, int z) = nullptr;  // in floor cells
  bool dearerAreas = false;
  bool buildValues = false;  // the agent build's climb 2 and radius 0.5
};

// The set image of the floor; a floor the builder refuses ends the program,
// since every figure would then measure nothing. `polygons`, when given,
// receives the number of walkable cells.
inline std::vector<uint8_t> BuildNavBenchFloorImage(const NavBenchFloor& floor, int* polygons = nullptr) {
  const int n = floor.cellsPerTile;
  content::NavBuildDescription d;
  d.tileWidth = n;
  d.tileDepth = n;
  d.maxTiles = floor.tiles * floor.tiles;
  d.maxPolys = 256;
  int walkable = 0;
  for (int ty = 0; ty < floor.tiles; ++ty) {
    for (int tx = 0; tx < floor.tiles; ++tx) {
      content::NavBuildTile t;
      t.x = tx;
      t.y = ty;
      if (floor.buildValues) {
        t.buildValue0 = 2.0f;
        t.buildValue1 = 0.5f;
      }
      content::NavBuildCellRect r;
      r.minX = static_cast<float>(tx * n);
      r.minZ = static_cast<float>(ty * n);
      r.columns = n;
      r.rows = n;
      for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x)
          if (floor.isHole != nullptr && floor.isHole(tx * n + x, ty * n + z)) r.holes.push_back({x, z});
      if (floor.dearerAreas && ((tx == 1 && ty == 1) || (tx == 2 && ty == 3))) r.area = static_cast<uint8_t>(tx);
      walkable += n * n - static_cast<int>(r.holes.size());
      t.cellRects.push_back(r);
      t.tileRef = content::MakeNavigationTileRef(d, static_cast<uint32_t>(tx + ty * floor.tiles + 1),
                                                 static_cast<uint32_t>(tx + ty * floor.tiles));
      d.tiles.push_back(t);
    }
  }
  std::vector<uint8_t> image;
  std::string error;
  if (!content::BuildNavigationSetImage(d, false, image, error)) {
    std::fprintf(stderr, "The benchmark's floor was not built: %s\n", error.c_str());
    std::exit(1);
  }
  if (polygons != nullptr) *polygons = walkable;
  return image;
}

}  // namespace orrery::bench
