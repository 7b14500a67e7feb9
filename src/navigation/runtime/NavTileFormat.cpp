/*
 * Works out how many bytes a tile image needs from the counts of its eight arrays, and gathers
 * those counts from a tile header.
 */
#include "navigation/runtime/NavTileFormat.h"

namespace orrery::nav {

int64_t ComputeTileImageSize(const NavTileCounts& counts) {
  // Counts and record sizes are paired by position, so both lists must keep the same order.
  const int32_t values[8] = {counts.vertCount,       counts.polyCount,      counts.linkCapacity,
                             counts.detailMeshCount, counts.detailVertCount, counts.detailTriCount,
                             counts.bvNodeCount,     counts.offMeshLinkCount};
  const int64_t recordSizes[8] = {12, sizeof(NavPolygon), sizeof(NavLink), sizeof(NavDetailMesh),
                                  12, sizeof(NavDetailTriangle), sizeof(NavBvNode), sizeof(NavOffMeshLink)};
  int64_t size = sizeof(NavTileHeader);
  for (int i = 0; i < 8; ++i) {
    if (values[i] < 0) return -1;
    size += recordSizes[i] * values[i];  // at most 8 * 40 * 2^31: no overflow
  }
  return size;
}

// The values are matched to NavTileCounts by position; reordering its fields would still compile
// but mix up the counts.
NavTileCounts GetTileCounts(const NavTileHeader& header) {
  return {header.vertCount,       header.polyCount,      header.linkCapacity, header.detailMeshCount,
          header.detailVertCount, header.detailTriCount, header.bvNodeCount,  header.offMeshLinkCount};
}

}  // namespace orrery::nav
