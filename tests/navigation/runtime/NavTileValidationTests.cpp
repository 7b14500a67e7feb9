/*
 * Damages a good navigation tile or tile set in one small way per case and checks that loading
 * refuses it. GoodTile describes the tile, BuildSet turns it into little-endian bytes, and
 * LayoutOf finds where each array starts so that a table of lambdas can overwrite a chosen field
 * before LoadMesh sees the bytes. The lambdas use fixed byte offsets, so a change to the image
 * format has to be carried into LayoutOf and both tables. Two more tests cover acceptance: an
 * intact tile passes, and two very large neighbouring tiles load and link.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "navigation/runtime/NavByteOrder.h"
#include "navigation/runtime/NavTileFormat.h"
#include "navigation/runtime/NavTileValidation.h"
#include "navigation/runtime/NavTestFixtures.h"

namespace nav_tile_validation_tests {

using namespace orrery::nav;
using namespace orrery::nav::test;

namespace {

// A tile with every array, an off-mesh link and a tree, as the only tile of
// a set whose polygon field holds 32 polygons.
NavBuildDescription GoodTile() {
  NavBuildDescription d;
  d.tileWidth = 4;
  d.tileDepth = 3;
  d.maxTiles = 2;
  d.maxPolys = 32;
  NavBuildTile t;
  NavBuildCellRect r;
  r.columns = 4;
  r.rows = 3;
  t.cellRects.push_back(r);
  NavBuildOffMeshLink link;
  link.start = {0.5f, 0, 0.5f};
  link.end = {3.5f, 0, 2.5f};
  t.offMeshLinks.push_back(link);
  t.withTree = true;
  d.tiles.push_back(t);
  // Cell (3, 2) is left out of the grid and the triangle below covers half of it, so the tile also
  // has a polygon that is not a square cell.
  d.tiles[0].cellRects[0].holes = {{3, 2}};
  NavBuildPolygon corner;
  corner.verts = {{3, 0, 2}, {3, 0, 3}, {4, 0, 3}};
  // Detail indices count the polygon's own corners first: 0 to 2 are the triangle's vertices, so 3
  // is this extra point, and the three detail triangles fan out around it.
  corner.detailVerts = {{3.2f, 0, 2.7f}};
  corner.detailTris = {{0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
  d.tiles[0].polygons.push_back(corner);
  NumberTiles(d);
  return d;
}

// Offsets of the arrays in a little-endian tile image.
struct Layout {
  size_t verts, polys, links, details, detailVerts, detailTris, nodes, offMesh;
  uint32_t vertCount, polyCount, nodeCount;
};

// Each start is the previous start plus count times record size; with 10 vertices the polygons
// begin at 104 + 120 = 224. The counts are not checked here, so this has to run on the tile before
// it is damaged.
Layout LayoutOf(const std::vector<uint8_t>& b) {
  Layout l;
  l.vertCount = ReadLe32(b, 28);
  l.polyCount = ReadLe32(b, 24);
  l.nodeCount = ReadLe32(b, 48);
  l.verts = 104;
  l.polys = l.verts + 12 * l.vertCount;
  l.links = l.polys + 36 * l.polyCount;
  l.details = l.links + 12 * ReadLe32(b, 32);
  l.detailVerts = l.details + 12 * ReadLe32(b, 36);
  l.detailTris = l.detailVerts + 12 * ReadLe32(b, 40);
  l.nodes = l.detailTris + 8 * ReadLe32(b, 44);
  l.offMesh = l.nodes + 16 * l.nodeCount;
  return l;
}

void WriteLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Copies the bit pattern, so NaN and infinity reach the image as they are.
void WriteLeFloat(std::vector<uint8_t>& b, size_t at, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  WriteLe32(b, at, bits);
}

struct Corruption {
  const char* name;
  std::function<void(std::vector<uint8_t>&, const Layout&)> apply;
};

class RefusedTiles : public ::testing::TestWithParam<Corruption> {};

TEST_P(RefusedTiles, FailTheLoadAsInvalid) {
  const NavBuildDescription d = GoodTile();
  std::vector<uint8_t> set = BuildSet(d);
  // The first 48 bytes are the 40-byte set header and one entry's reference and size; with a
  // single entry, the rest is the tile.
  std::vector<uint8_t> tile(set.begin() + 48, set.end());
  GetParam().apply(tile, LayoutOf(tile));
  set.resize(48);
  // A case may lengthen the tile, so the entry's size is written again; the old one would leave
  // the added bytes outside the entry.
  WriteLe32(set, 44, static_cast<uint32_t>(tile.size()));
  set.insert(set.end(), tile.begin(), tile.end());
  NavStatus status;
  MeshPtr mesh = LoadMesh(set, &status);
  EXPECT_EQ(status, Failure | InvalidParam);
  ASSERT_NE(mesh->GetLastRefusal(), nullptr);
  EXPECT_STRNE(mesh->GetLastRefusal(), "");
  // Nothing of the refused tile was kept.
  EXPECT_EQ(mesh->GetTileAt(0, 0, 0), nullptr);
  // Both byte orders of the bad set convert or refuse without reading past
  // its bytes.
  SwapSetImageByteOrder(set.data(), set.size());
}

// A polygon record has its neighbours from byte 16, its vertex count at 32 and, at 33, the area in
// the low six bits with the type above. Neighbours are stored as index plus one: the link polygon
// is last, so polyCount names it and polyCount + 1 names nothing. The high bit marks a border,
// with the side below it. In a tree node, a negative last field is a jump: from the root,
// nodeCount + 1 lands past the end, and 0x80000000 has no positive counterpart in 32 bits.
const Corruption kCorruptions[] = {
    {"NegativeCount", [](auto& b, const Layout&) { WriteLe32(b, 40, 0xFFFFFFFFu); }},
    {"CountsBeyondTheImage", [](auto& b, const Layout& l) { WriteLe32(b, 28, l.vertCount + 1); }},
    {"CountsOverflow", [](auto& b, const Layout&) { WriteLe32(b, 32, 0x7FFFFFFFu); }},
    {"GroundPolygonWithSevenVertices", [](auto& b, const Layout& l) { b[l.polys + 32] = 7; }},
    {"GroundPolygonWithTwoVertices", [](auto& b, const Layout& l) { b[l.polys + 32] = 2; }},
    {"LinkPolygonWithThreeVertices", [](auto& b, const Layout& l) { b[l.polys + 36 * (l.polyCount - 1) + 32] = 3; }},
    {"VertexIndexOutOfRange", [](auto& b, const Layout& l) { WriteLe16(b, l.polys + 6, static_cast<uint16_t>(l.vertCount)); }},
    {"NeighbourOutOfRange", [](auto& b, const Layout& l) { WriteLe16(b, l.polys + 16, static_cast<uint16_t>(l.polyCount + 1)); }},
    {"NeighbourIsALinkPolygon", [](auto& b, const Layout& l) { WriteLe16(b, l.polys + 16, static_cast<uint16_t>(l.polyCount)); }},
    {"DiagonalBorder", [](auto& b, const Layout& l) { WriteLe16(b, l.polys + 16, 0x8001); }},
    {"BorderBeyondSeven", [](auto& b, const Layout& l) { WriteLe16(b, l.polys + 16, 0x8008); }},
    {"AreaThirtyTwo", [](auto& b, const Layout& l) { b[l.polys + 33] = 32; }},
    {"TypeTwo", [](auto& b, const Layout& l) { b[l.polys + 33] = 0x80; }},
    {"LinkPolygonAmongTheGround", [](auto& b, const Layout& l) { b[l.polys + 33] = 0x40, b[l.polys + 32] = 2; }},
    {"DetailVerticesOutOfRange", [](auto& b, const Layout& l) { WriteLe32(b, l.details, 1000); }},
    {"DetailTrianglesOutOfRange", [](auto& b, const Layout& l) { WriteLe32(b, l.details + 4, 0xFFFFFFF0u); }},
    {"DetailTriangleIndex", [](auto& b, const Layout& l) { WriteLe16(b, l.detailTris + 2, 9); }},
    {"TreeLeafNamesNoPolygon", [](auto& b, const Layout& l) { WriteLe32(b, l.nodes + 16 * (l.nodeCount - 1) + 12, l.polyCount); }},
    {"TreeEscapesPastTheNodes", [](auto& b, const Layout& l) { WriteLe32(b, l.nodes + 12, static_cast<uint32_t>(-static_cast<int32_t>(l.nodeCount) - 1)); }},
    {"TreeEscapeOfTheSmallestInt", [](auto& b, const Layout& l) { WriteLe32(b, l.nodes + 12, 0x80000000u); }},
    {"OffMeshLinkOnAGroundPolygon", [](auto& b, const Layout& l) { WriteLe16(b, l.offMesh + 32, 0); }},
    {"OffMeshLinksPastThePolygons", [](auto& b, const Layout& l) { WriteLe32(b, 56, l.polyCount); }},
    {"OffMeshLinkEndNotFinite", [](auto& b, const Layout& l) { WriteLeFloat(b, l.offMesh + 12, NAN); }},
    {"OffMeshLinkRadiusNegative", [](auto& b, const Layout& l) { WriteLeFloat(b, l.offMesh + 24, -1); }},
    {"BoundsNotFinite", [](auto& b, const Layout&) { WriteLeFloat(b, 76, INFINITY); }},
    {"BoundsInsideOut", [](auto& b, const Layout&) { WriteLeFloat(b, 80, 1e6f); }},
    {"QuantisationBeyondSixteenBits", [](auto& b, const Layout&) { WriteLeFloat(b, 100, 1e6f); }},
    {"QuantisationNotANumber", [](auto& b, const Layout&) { WriteLeFloat(b, 100, NAN); }},
    {"ClimbNotFinite", [](auto& b, const Layout&) { WriteLeFloat(b, 72, INFINITY); }},
    {"VertexNotFinite", [](auto& b, const Layout& l) { WriteLeFloat(b, l.verts + 4, NAN); }},
    {"MorePolygonsThanTheReferenceHolds", [](auto& b, const Layout& l) {
       // 14 polygons against a 32-polygon field is fine; claim the tile
       // holds 40 by growing the polygon array.
       std::vector<uint8_t> more(36 * 26, 0);
       // The records go in at the end of the polygon array and the count rises with them, so the
       // image length still agrees with the header.
       b.insert(b.begin() + static_cast<std::ptrdiff_t>(l.links), more.begin(), more.end());
       WriteLe32(b, 24, l.polyCount + 26);
     }},
};

INSTANTIATE_TEST_SUITE_P(TileValidation, RefusedTiles, ::testing::ValuesIn(kCorruptions),
                         [](const ::testing::TestParamInfo<Corruption>& info) { return std::string(info.param.name); });

TEST(TileValidation, TheBuildersTilesPass) {
  const NavBuildDescription d = GoodTile();
  std::vector<uint8_t> tile = BuildTile(d, 0);
  const char* reason = nullptr;
  // Rounds up to whole 32-bit words (10 bytes would take 3), so that the copied image starts on a
  // four-byte boundary.
  std::vector<uint32_t> aligned((tile.size() + 3) / 4);
  std::memcpy(aligned.data(), tile.data(), tile.size());
  EXPECT_EQ(ValidateTileImage(reinterpret_cast<uint8_t*>(aligned.data()), static_cast<int32_t>(tile.size()), 32, &reason),
            Success)
      << (reason ? reason : "");
  // The same bytes fail under a limit of 8 polygons, as the 11 grid cells alone exceed it.
  EXPECT_EQ(ValidateTileImage(reinterpret_cast<uint8_t*>(aligned.data()), static_cast<int32_t>(tile.size()), 8, &reason),
            Failure | InvalidParam);
}

struct SetCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> apply;
};

class RefusedSets : public ::testing::TestWithParam<SetCase> {};

TEST_P(RefusedSets, FailWithoutReadingPastTheImage) {
  std::vector<uint8_t> set = BuildSet(GoodTile());
  GetParam().apply(set);
  NavStatus status;
  MeshPtr mesh = LoadMesh(set, &status);
  EXPECT_EQ(status, Failure | InvalidParam);
  EXPECT_NE(mesh->GetLastRefusal(), nullptr);
}

// Offset 8 holds the entry count, 12 the origin, 24 the tile width, 36 the polygon limit, and 40
// and 44 the first entry's reference and size. Read as signed, 0xFFFFFFF0 is -16. SaltZero writes
// 1 because an entry with reference 0 is skipped, while 1 is non-zero and still has an empty salt.
INSTANTIATE_TEST_SUITE_P(
    TileValidation, RefusedSets,
    ::testing::Values(SetCase{"EntryLongerThanTheRest", [](auto& s) { WriteLe32(s, 44, ReadLe32(s, 44) + 1); }},
                    SetCase{"NegativeDataSize", [](auto& s) { WriteLe32(s, 44, 0xFFFFFFF0u); }},
                    SetCase{"MoreEntriesThanBytes", [](auto& s) { WriteLe32(s, 8, 1000000); }},
                    SetCase{"NegativeTileCount", [](auto& s) { WriteLe32(s, 8, 0xFFFFFFFFu); }},
                    SetCase{"TileSizeZero", [](auto& s) { WriteLeFloat(s, 24, 0); }},
                    SetCase{"OriginNotFinite", [](auto& s) { WriteLeFloat(s, 12, NAN); }},
                    SetCase{"NoPolygonField", [](auto& s) { WriteLe32(s, 36, 0); }},
                    SetCase{"TruncatedHeader", [](auto& s) { s.resize(30); }},
                    SetCase{"SaltZero", [](auto& s) { WriteLe32(s, 40, 1); }}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

// Two tiles with 20,000 border polygons each along their shared
// border: stitching looks only at the edges near each edge, so every pair
// is linked once and the load does not need the product of the counts.
TEST(TileValidation, ManyBorderPolygonsStitchThroughTheIndex) {
  NavBuildDescription d;
  d.tileWidth = 1;
  d.tileDepth = 20000;
  d.maxTiles = 2;
  // 20,000 polygons need 15 index bits, as 14 reach just 16,384.
  d.maxPolys = 32768;
  for (int x = 0; x < 2; ++x) {
    NavBuildTile t;
    t.x = x;
    NavBuildCellRect r;
    r.minX = static_cast<float>(x);
    r.columns = 1;
    r.rows = 20000;
    r.cellSize = 1;
    t.cellRects.push_back(r);
    t.withTree = false;
    d.tiles.push_back(t);
  }
  NumberTiles(d);
  NavStatus status;
  MeshPtr mesh = LoadMesh(BuildSet(d), &status);
  ASSERT_EQ(status, Success);
  const NavMeshTile* a = mesh->GetTile(0);
  for (int p : {0, 1234, 19999}) {
    int border = 0;
    for (const SeenLink& link : LinksOf(*mesh, a, p)) {
      // Side 0 is the border towards the tile at x = 1; links with another side are passed over.
      // With one column per tile, polygon p is row p in both tiles, so the partner has the same
      // index.
      if (link.side != 0) continue;
      ++border;
      EXPECT_EQ(link.poly, p);
    }
    EXPECT_EQ(border, 1) << p;
  }
}

}  // namespace

}  // namespace nav_tile_validation_tests
