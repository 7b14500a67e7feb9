/*
 * Checks the binary layout of navigation tiles and the in-place conversion of tile and set images
 * between little and big endian. One description is built into images of both byte orders, and the
 * swap functions must turn one into exactly the other. A tile is converted by two separate calls,
 * body and header, in either order, while a set takes a single call. The layout test pins the
 * offsets and record sizes that the later tests use to find single bytes. The last tests cover
 * sizes that do not fit and damaged headers, where the return value and the state of the buffer
 * both matter.
 */
#include <gtest/gtest.h>

#include "navigation/runtime/NavByteOrder.h"
#include "navigation/runtime/NavTileFormat.h"
#include "navigation/runtime/NavTestFixtures.h"

namespace nav_byte_order_tests {

using namespace orrery::nav;
using namespace orrery::nav::test;

namespace {

// One tile with every array non-empty: explicit polygons with a detail
// surface, a rectangle of cells with a hole, off-mesh links, and a tree.
NavBuildDescription FullTile() {
  NavBuildDescription d;
  d.origin = {-2, 0, 1};
  d.tileWidth = 6;
  d.tileDepth = 4;
  d.maxTiles = 8;
  d.maxPolys = 64;
  NavBuildTile t;
  t.x = 0;
  t.y = 0;
  t.layer = 2;
  NavBuildPolygon tri;
  tri.verts = {{-2, 0.5f, 1}, {-2, 0.5f, 3}, {0, 0.5f, 1}};
  tri.area = 3;
  tri.flags = 0x11;
  // This point lies inside the triangle and 0.2 above it. It comes after the three corners, so the
  // detail triangles name it as index 3 and fan around it.
  tri.detailVerts = {{-1.5f, 0.7f, 1.5f}};
  tri.detailTris = {{0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
  t.polygons.push_back(tri);
  NavBuildCellRect rect;
  rect.minX = 0;
  rect.minZ = 1;
  rect.cellSize = 1;
  rect.columns = 3;
  rect.rows = 2;
  rect.height = 0.25f;
  // Three columns by two rows less this hole leave five cell polygons, a number the layout test
  // counts on.
  rect.holes = {{1, 1}};
  rect.area = 5;
  rect.flags = 0x3;
  t.cellRects.push_back(rect);
  NavBuildOffMeshLink link;
  link.start = {0.5f, 0.25f, 1.5f};
  link.end = {2.5f, 0.25f, 2.5f};
  link.radius = 0.4f;
  link.bothWays = true;
  link.area = 7;
  link.flags = 0x20;
  link.linkType = 0x1234;
  t.offMeshLinks.push_back(link);
  t.offMeshLinks.push_back(link);
  // The two links differ in direction only, so the second record shows that the flag is written
  // per link.
  t.offMeshLinks.back().bothWays = false;
  t.buildValue0 = 0.3f;
  t.buildValue1 = 1.7f;
  t.climbTolerance = 0.45f;
  t.userValue = 0xCAFE;
  t.tileFlags = 1;
  t.withTree = true;
  d.tiles.push_back(t);
  return d;
}

TEST(NavTileImage, EveryFieldSitsAtItsOffset) {
  const NavBuildDescription d = FullTile();
  const std::vector<uint8_t> b = BuildTile(d, 0);
  ASSERT_GE(b.size(), 104u);
  EXPECT_EQ(b[0], 0x56);
  EXPECT_EQ(b[1], 0x41);
  EXPECT_EQ(b[2], 0x4E);
  EXPECT_EQ(b[3], 0x44);
  EXPECT_EQ(ReadLe32(b, 4), 13u);
  EXPECT_EQ(ReadLe32(b, 8), 0u);
  EXPECT_EQ(ReadLe32(b, 16), 2u);
  EXPECT_EQ(ReadLe32(b, 20), 0xCAFEu);
  const uint32_t polyCount = ReadLe32(b, 24), vertCount = ReadLe32(b, 28), linkCapacity = ReadLe32(b, 32);
  const uint32_t detailMeshCount = ReadLe32(b, 36), detailVertCount = ReadLe32(b, 40), detailTriCount = ReadLe32(b, 44);
  const uint32_t bvNodeCount = ReadLe32(b, 48), offMeshLinkCount = ReadLe32(b, 52), firstOffMesh = ReadLe32(b, 56);
  // One triangle, five cells and two links. Links come after all ground polygons, so the first of
  // them has index 1 + 5 = 6.
  EXPECT_EQ(polyCount, 1u + 5u + 2u);
  EXPECT_EQ(offMeshLinkCount, 2u);
  EXPECT_EQ(firstOffMesh, 6u);
  EXPECT_EQ(detailMeshCount, 6u);
  EXPECT_EQ(detailVertCount, 1u);
  // The triangle brings its own three detail triangles and each square cell is split into two: 3 +
  // 10 = 13.
  EXPECT_EQ(detailTriCount, 3u + 5u * 2u);
  // A binary tree with n leaves has 2n - 1 nodes. Only the six ground polygons are leaves, which
  // gives 11; the links are left out.
  EXPECT_EQ(bvNodeCount, 2u * 6u - 1u);
  EXPECT_EQ(ReadLe32(b, 60), 1u);
  EXPECT_FLOAT_EQ(ReadLeFloat(b, 64), 0.3f);
  EXPECT_FLOAT_EQ(ReadLeFloat(b, 68), 1.7f);
  EXPECT_FLOAT_EQ(ReadLeFloat(b, 72), 0.45f);
  // The bounds follow from the origin and the tile size: x runs from -2 to -2 + 6 = 4, z from 1 to
  // 1 + 4 = 5.
  EXPECT_FLOAT_EQ(ReadLeFloat(b, 76), -2.0f);
  EXPECT_FLOAT_EQ(ReadLeFloat(b, 84), 1.0f);
  EXPECT_FLOAT_EQ(ReadLeFloat(b, 88), 4.0f);
  EXPECT_FLOAT_EQ(ReadLeFloat(b, 96), 5.0f);
  EXPECT_GT(ReadLeFloat(b, 100), 0.0f);
  // The Part's size formula.
  EXPECT_EQ(b.size(), 104 + 12 * vertCount + 36 * polyCount + 12 * linkCapacity + 12 * detailMeshCount +
                          12 * detailVertCount + 8 * detailTriCount + 16 * bvNodeCount + 40 * offMeshLinkCount);

  // The arrays follow the 104-byte header without gaps, so each one starts where the previous
  // ends. A wrong record size here would shift every array after it.
  const size_t verts = 104, polys = verts + 12 * vertCount, links = polys + 36 * polyCount;
  const size_t details = links + 12 * linkCapacity, dverts = details + 12 * detailMeshCount;
  const size_t dtris = dverts + 12 * detailVertCount, nodes = dtris + 8 * detailTriCount;
  const size_t offMesh = nodes + 16 * bvNodeCount;
  // Polygon 0: the triangle, vertices in order, area 3, flags 0x11.
  EXPECT_EQ(ReadLe32(b, polys + 0), 0xFFFFFFFFu);
  // Polygons hold 16-bit indices, so the corner is read through the vertex table instead of
  // assuming that it is stored first.
  const uint16_t v0 = ReadLe16(b, polys + 4);
  EXPECT_FLOAT_EQ(ReadLeFloat(b, verts + 12 * v0), -2.0f);
  EXPECT_FLOAT_EQ(ReadLeFloat(b, verts + 12 * v0 + 4), 0.5f);
  EXPECT_EQ(ReadLe32(b, polys + 28), 0x11u);
  // Vertex count and area both happen to be 3 here; the link polygon below, with 2 and 7, tells
  // the two bytes apart.
  EXPECT_EQ(b[polys + 32], 3);
  EXPECT_EQ(b[polys + 33], 3);
  EXPECT_EQ(b[polys + 34], 0);
  // Detail mesh 0 owns the detail vertex and three triangles.
  EXPECT_EQ(ReadLe32(b, details + 0), 0u);
  EXPECT_EQ(ReadLe32(b, details + 4), 0u);
  EXPECT_EQ(ReadLe16(b, details + 8), 1u);
  EXPECT_EQ(ReadLe16(b, details + 10), 3u);
  EXPECT_FLOAT_EQ(ReadLeFloat(b, dverts + 4), 0.7f);
  // Third index of the first detail triangle {0, 1, 3}, the added detail vertex.
  EXPECT_EQ(ReadLe16(b, dtris + 4), 3u);
  // The root node spans the whole tree.
  EXPECT_EQ(static_cast<int32_t>(ReadLe32(b, nodes + 12)), -static_cast<int32_t>(bvNodeCount));
  // The first off-mesh link polygon: two vertices, type 1, state word at
  // offset 12 and the link type at 14.
  const size_t linkPoly = polys + 36 * firstOffMesh;
  EXPECT_EQ(b[linkPoly + 32], 2);
  // Area and type share one byte: area 7 in the low bits and type 1 shifted up by six, 0x47
  // together.
  EXPECT_EQ(b[linkPoly + 33], 7 | 0x40);
  EXPECT_EQ(ReadLe16(b, linkPoly + 12), 0u);
  EXPECT_EQ(ReadLe16(b, linkPoly + 14), 0x1234u);
  EXPECT_EQ(ReadLe32(b, linkPoly + 28), 0x20u);
  EXPECT_FLOAT_EQ(ReadLeFloat(b, offMesh + 0), 0.5f);
  EXPECT_FLOAT_EQ(ReadLeFloat(b, offMesh + 12), 2.5f);
  EXPECT_FLOAT_EQ(ReadLeFloat(b, offMesh + 24), 0.4f);
  // The link record points back to its polygon, here the first one after the six ground polygons.
  EXPECT_EQ(ReadLe16(b, offMesh + 32), 6u);
  EXPECT_EQ(b[offMesh + 34], 1);
  EXPECT_EQ(b[offMesh + 35], 0xFF);
  // Records are 40 bytes long, so this is the direction byte of the second, one-way link.
  EXPECT_EQ(b[offMesh + 40 + 34], 0);
}

// A set of several tiles with an entry of tileRef 0 and one of dataSize 0.
NavBuildDescription SeveralTiles() {
  NavBuildDescription d = FullTile();
  NavBuildTile second;
  second.x = 1;
  second.y = 0;
  NavBuildCellRect rect;
  // Each tile's cells start at the origin plus its grid position times the tile size: -2 + 1 * 6 =
  // 4 here, -2 + 2 * 6 = 10 for the last tile, and z = 1 + 1 * 4 = 5 for the one in row 1.
  rect.minX = 4;
  rect.minZ = 1;
  rect.columns = 6;
  rect.rows = 4;
  second.cellRects.push_back(rect);
  // The set thus mixes a tile that has a tree with tiles that have none.
  second.withTree = false;
  d.tiles.push_back(second);
  d.tiles.push_back(second);
  d.tiles.back().y = 1;
  d.tiles.back().cellRects[0].minZ = 5;
  d.tiles.back().emptyEntry = true;
  // Runs before the last tile is appended, so that tile takes no part in the numbering and keeps
  // the reference 0 set below.
  NumberTiles(d);
  d.tiles.push_back(second);
  d.tiles.back().x = 2;
  d.tiles.back().cellRects[0].minX = 10;
  d.tiles.back().tileRef = 0;
  return d;
}

// The expected bytes come from the builder and not from a second swap. A field turned at the wrong
// width would still return to its start after two swaps, but it cannot match the built image.
TEST(NavByteOrder, TileConversionGivesTheBigEndianBytesAndBack) {
  const NavBuildDescription d = FullTile();
  const std::vector<uint8_t> little = BuildTile(d, 0, false);
  const std::vector<uint8_t> big = BuildTile(d, 0, true);
  ASSERT_EQ(little.size(), big.size());
  std::vector<uint8_t> work = little;
  ASSERT_TRUE(SwapTileBody(work.data(), work.size()));
  ASSERT_TRUE(SwapTileHeader(work.data(), work.size()));
  EXPECT_EQ(work, big);
  // Back, header first this time: the counts are read in the order the
  // header has at that moment.
  ASSERT_TRUE(SwapTileHeader(work.data(), work.size()));
  ASSERT_TRUE(SwapTileBody(work.data(), work.size()));
  EXPECT_EQ(work, little);
}

TEST(NavByteOrder, SetConversionGivesTheBigEndianBytesAndTwiceGivesBackTheStart) {
  const NavBuildDescription d = SeveralTiles();
  const std::vector<uint8_t> little = BuildSet(d, false);
  const std::vector<uint8_t> big = BuildSet(d, true);
  std::vector<uint8_t> work = little;
  ASSERT_TRUE(SwapSetImageByteOrder(work.data(), work.size()));
  EXPECT_EQ(work, big);
  // This call starts from a big-endian image, so the entry sizes needed to walk the set must be
  // read correctly in that order too.
  ASSERT_TRUE(SwapSetImageByteOrder(work.data(), work.size()));
  EXPECT_EQ(work, little);
}

TEST(NavByteOrder, FieldsTheRuntimeRebuildsKeepTheirBytes) {
  const NavBuildDescription d = FullTile();
  std::vector<uint8_t> b = BuildTile(d, 0, false);
  const uint32_t vertCount = ReadLe32(b, 28), polyCount = ReadLe32(b, 24), linkCapacity = ReadLe32(b, 32);
  const uint32_t detailMeshCount = ReadLe32(b, 36), detailVertCount = ReadLe32(b, 40), detailTriCount = ReadLe32(b, 44);
  const uint32_t bvNodeCount = ReadLe32(b, 48), offMeshCount = ReadLe32(b, 52);
  const size_t polys = 104 + 12 * vertCount, links = polys + 36 * polyCount;
  const size_t offMesh = links + 12 * linkCapacity + 12 * detailMeshCount + 12 * detailVertCount +
                         8 * detailTriCount + 16 * bvNodeCount;
  // Markers in every byte that must stay.
  std::vector<std::pair<size_t, uint8_t>> markers;
  for (uint32_t i = 0; i < polyCount; ++i) {
    const size_t p = polys + 36 * i;
    // Neighbouring markers differ by 7, so no two bytes of a word are equal and any swap within it
    // would show.
    for (size_t k : {p, p + 1, p + 2, p + 3, p + 34, p + 35}) markers.push_back({k, static_cast<uint8_t>(k * 7 + 1)});
  }
  // The whole link array is marked, since none of its bytes may move.
  for (size_t k = links; k < links + 12 * linkCapacity; ++k) markers.push_back({k, static_cast<uint8_t>(k * 13 + 5)});
  for (uint32_t i = 0; i < offMeshCount; ++i) {
    markers.push_back({offMesh + 40 * i + 34, static_cast<uint8_t>(0xA0 + i)});
    // The two bytes get different values so that swapping them as one 16-bit field would be
    // noticed.
    markers.push_back({offMesh + 40 * i + 35, static_cast<uint8_t>(0xB0 + i)});
  }
  for (auto [at, value] : markers) b[at] = value;
  // Copied after the markers are written, so it is the exact input of the swap. Flags 0x11 are
  // stored as 11 00 00 00, so byte 28 must read 0 afterwards.
  std::vector<uint8_t> before = b;
  ASSERT_TRUE(SwapTileBody(b.data(), b.size()));
  for (auto [at, value] : markers) EXPECT_EQ(b[at], value) << at;
  // vertCount and areaAndType keep their bytes too.
  for (uint32_t i = 0; i < polyCount; ++i) {
    EXPECT_EQ(b[polys + 36 * i + 32], before[polys + 36 * i + 32]);
    EXPECT_EQ(b[polys + 36 * i + 33], before[polys + 36 * i + 33]);
  }
  // And the flags word did turn round.
  EXPECT_EQ(b[polys + 28], before[polys + 31]);
}

TEST(NavByteOrder, AnEmptySetConvertsOnlyAtExactlyItsHeader) {
  NavBuildDescription d;
  d.tiles.clear();
  std::vector<uint8_t> image = BuildSet(d);
  ASSERT_EQ(image.size(), 40u);
  std::vector<uint8_t> work = image;
  EXPECT_TRUE(SwapSetImageByteOrder(work.data(), work.size()));
  EXPECT_EQ(work, BuildSet(d, true));
  image.push_back(0);
  EXPECT_FALSE(SwapSetImageByteOrder(image.data(), image.size()));
  // The buffer still holds 41 bytes here; the size passed in must decide, not what lies behind it.
  EXPECT_FALSE(SwapSetImageByteOrder(image.data(), 39));
}

TEST(NavByteOrder, ATileOneByteLongerIsConvertedButReportsFalse) {
  const NavBuildDescription d = FullTile();
  std::vector<uint8_t> work = BuildTile(d, 0, false);
  const std::vector<uint8_t> big = BuildTile(d, 0, true);
  work.push_back(0x5A);
  // False does not mean unchanged: with surplus bytes the body is converted all the same, unlike a
  // short image, which is left alone. The header call accepts the longer size.
  EXPECT_FALSE(SwapTileBody(work.data(), work.size()));
  EXPECT_TRUE(SwapTileHeader(work.data(), work.size()));
  EXPECT_EQ(std::vector<uint8_t>(work.begin(), work.end() - 1), big);
}

TEST(NavByteOrder, AShortImageIsRefusedUntouched) {
  const NavBuildDescription d = FullTile();
  // Cuts of 1 and 12 bytes end inside the last link record. 300 bytes take both links (80), all
  // tree nodes (176) and 44 bytes of the detail triangles. The size has to be checked before the
  // first write, or part of the tile would already be turned.
  for (size_t cut : {size_t{1}, size_t{12}, size_t{300}}) {
    std::vector<uint8_t> work = BuildTile(d, 0, false);
    work.resize(work.size() - cut);
    const std::vector<uint8_t> before = work;
    EXPECT_FALSE(SwapTileBody(work.data(), work.size())) << cut;
    EXPECT_EQ(work, before) << cut;
  }
  // A set whose entry claims more bytes than remain.
  std::vector<uint8_t> set = BuildSet(SeveralTiles());
  // The last byte belongs to the end of the set, so the entries before it are still complete when
  // the shortage is met.
  set.resize(set.size() - 1);
  EXPECT_FALSE(SwapSetImageByteOrder(set.data(), set.size()));
}

TEST(NavByteOrder, AWrongMagicOrVersionTouchesNothing) {
  const NavBuildDescription d = FullTile();
  // Both ends of the magic and the low byte of the version, where 13 becomes 29. Each must stop
  // the body and the header call alike.
  for (size_t at : {size_t{0}, size_t{3}, size_t{4}}) {
    std::vector<uint8_t> work = BuildTile(d, 0, false);
    work[at] ^= 0x10;
    const std::vector<uint8_t> before = work;
    EXPECT_FALSE(SwapTileBody(work.data(), work.size()));
    EXPECT_FALSE(SwapTileHeader(work.data(), work.size()));
    EXPECT_EQ(work, before);
  }
  std::vector<uint8_t> set = BuildSet(SeveralTiles());
  // Changes a higher byte of the version, which a check of its low byte alone would miss.
  set[5] ^= 1;
  const std::vector<uint8_t> before = set;
  EXPECT_FALSE(SwapSetImageByteOrder(set.data(), set.size()));
  EXPECT_EQ(set, before);
}

}  // namespace

}  // namespace nav_byte_order_tests
