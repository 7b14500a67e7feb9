// Fixtures for the navigation runtime's tests: tile data and set images
// from the content tool's builder, little-endian readers that decode a
// stored image without the runtime's records, and mesh loading.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "content/NavigationTileBuilder.h"
#include "navigation/runtime/NavigationMesh.h"

namespace orrery::nav::test {

using content::NavBuildCellRect;
using content::NavBuildDescription;
using content::NavBuildOffMeshLink;
using content::NavBuildPolygon;
using content::NavBuildTile;
using content::NavPoint;

// Bytes are widened to uint32_t before shifting, because a uint8_t promotes to int and a top bit
// shifted by 24 would not fit there. The caller keeps at + 3 inside the vector.
inline uint32_t ReadLe32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
inline uint16_t ReadLe16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
inline float ReadLeFloat(const std::vector<uint8_t>& b, size_t at) {
  const uint32_t bits = ReadLe32(b, at);
  float value;
  // Copying the bytes reinterprets the bits without breaking the aliasing rules.
  std::memcpy(&value, &bits, 4);
  return value;
}
inline void WriteLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline std::vector<uint8_t> BuildSet(const NavBuildDescription& description, bool bigEndian = false) {
  std::vector<uint8_t> image;
  std::string error;
  // EXPECT, not ASSERT, because ASSERT needs a function returning void. A failed build is recorded
  // and the test goes on with whatever the image holds.
  EXPECT_TRUE(content::BuildNavigationSetImage(description, bigEndian, image, error)) << error;
  return image;
}

inline std::vector<uint8_t> BuildTile(const NavBuildDescription& description, size_t tile, bool bigEndian = false) {
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_TRUE(content::BuildNavigationTileImage(description, tile, bigEndian, image, error)) << error;
  return image;
}

// Gives every tile of the description the reference of slot i, salt i + 1.
inline void NumberTiles(NavBuildDescription& description) {
  for (size_t i = 0; i < description.tiles.size(); ++i)
    description.tiles[i].tileRef =
        content::MakeNavigationTileRef(description, static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i));
}

struct MeshDeleter {
  void operator()(NavigationMesh* mesh) const { DestroyNavigationMesh(mesh); }
};
using MeshPtr = std::unique_ptr<NavigationMesh, MeshDeleter>;

inline MeshPtr LoadMesh(const std::vector<uint8_t>& image, NavStatus* outStatus = nullptr) {
  MeshPtr mesh(CreateNavigationMesh());
  const NavStatus status = mesh->InitFromSetImage(image.data(), image.size());
  // The mesh is returned even when loading fails, so a test that cares has to read outStatus.
  if (outStatus != nullptr) *outStatus = status;
  return mesh;
}

// One link as the tests read it back.
struct SeenLink {
  int tile;  // slot index of the neighbour
  int poly;
  int edge;
  // 0 to 7 for the direction of a neighbouring tile, 0xFF for a polygon of the same tile and for
  // the way back from another layer
  int side;
  int bmin;
  int bmax;
  bool operator<(const SeenLink& o) const {
    // Edge comes first, so after sorting an off-mesh polygon's start link (edge 0) precedes its
    // end link (edge 1) and the tests can index the two.
    return std::tie(edge, tile, poly, side, bmin, bmax) < std::tie(o.edge, o.tile, o.poly, o.side, o.bmin, o.bmax);
  }
  bool operator==(const SeenLink& o) const {
    return tile == o.tile && poly == o.poly && edge == o.edge && side == o.side && bmin == o.bmin && bmax == o.bmax;
  }
};

inline std::vector<SeenLink> LinksOf(const NavigationMesh& mesh, const NavMeshTile* tile, int poly) {
  std::vector<SeenLink> links;
  // The links of one polygon form a list threaded by index through the tile's link array;
  // kNullLink ends it.
  for (uint32_t i = tile->polygons[poly].firstLink; i != kNullLink; i = tile->links[i].next) {
    const NavLink& link = tile->links[i];
    links.push_back({static_cast<int>(mesh.DecodePolyIdTile(link.ref)), static_cast<int>(mesh.DecodePolyIdPoly(link.ref)),
                     link.edge, link.side, link.bmin, link.bmax});
    // Ends the walk after 10001 entries, so a list that loops back on itself fails a count check
    // instead of hanging the test.
    if (links.size() > 10000) break;
  }
  return links;
}

}  // namespace orrery::nav::test
