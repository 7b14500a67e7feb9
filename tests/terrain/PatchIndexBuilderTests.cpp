// The patch index variants, checked against the test's own geometry: every
// variant tiles the 16 x 16 cells once (a point-in-triangle count over a
// fine grid of points and the area sum), keeps one orientation, leaves the
// odd vertices of its stitched edges alone, and its strip, decoded with the
// alternating winding, gives back exactly its triangle list.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "TerrainTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "mesh/MeshAsset.h"
#include "terrain/PatchIndexBuilder.h"

namespace orrery::patch_index_builder_tests {
namespace {

using Triangle = std::array<uint32_t, 3>;

// Vertices are numbered column by column on a 17 x 17 grid, v = x * 17 + y, so vertex 20 is at (1,
// 3) and the last, 288, at (16, 16).
int32_t Px(uint32_t v) { return static_cast<int32_t>(v / 17); }
int32_t Py(uint32_t v) { return static_cast<int32_t>(v % 17); }

// Twice the signed area in the (x, y) plane of the patch.
double TwiceArea(const Triangle& t) {
  // The sign tells the winding: vertices 0, 17, 1 are (0,0), (1,0), (0,1) and give +1; exchanging
  // two of them gives -1.
  const double ax = Px(t[0]), ay = Py(t[0]), bx = Px(t[1]), by = Py(t[1]), cx = Px(t[2]), cy = Py(t[2]);
  return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Accepts either winding, since the point only has to lie on the same side of all three edges. The
// comparisons are strict: a point exactly on an edge shared by two triangles is inside neither and
// would count as a miss.
bool Contains(const Triangle& t, double x, double y) {
  auto side = [&](uint32_t a, uint32_t b) {
    return (Px(b) - Px(a)) * (y - Py(a)) - (Py(b) - Py(a)) * (x - Px(a));
  };
  const double d0 = side(t[0], t[1]), d1 = side(t[1], t[2]), d2 = side(t[2], t[0]);
  return (d0 > 0 && d1 > 0 && d2 > 0) || (d0 < 0 && d1 < 0 && d2 < 0);
}

// A triangle rotated so that its smallest vertex comes first (orientation
// kept), for comparing lists.
Triangle Canonical(Triangle t) {
  while (t[0] > t[1] || t[0] > t[2]) t = {t[1], t[2], t[0]};
  // Rotation keeps the winding, so (20, 3, 19) becomes (3, 19, 20), while a flipped triangle still
  // compares as different.
  return t;
}

std::vector<Triangle> ToTriangles(const std::vector<uint32_t>& list) {
  std::vector<Triangle> out;
  // Writing the bound as i + 2 < size keeps the unsigned arithmetic from wrapping on an empty
  // list; one or two leftover indices are dropped.
  for (size_t i = 0; i + 2 < list.size(); i += 3) out.push_back({list[i], list[i + 1], list[i + 2]});
  return out;
}

// The strip's triangles: triangle k is (s[k], s[k+1], s[k+2]) with the
// first two exchanged on odd k; triangles with a repeated vertex are skipped.
std::vector<Triangle> DecodeStrip(const uint16_t* s, int32_t count) {
  std::vector<Triangle> out;
  for (int32_t k = 0; k + 2 < count; ++k) {
    // The strip 0, 17, 1, 18 gives (0, 17, 1) and then, exchanged, (1, 17, 18), both with positive
    // area.
    Triangle t = (k % 2 == 0) ? Triangle{s[k], s[k + 1], s[k + 2]} : Triangle{s[k + 1], s[k], s[k + 2]};
    // A skipped triangle still advances k, so the exchange follows the position in the strip and
    // not the number of triangles kept.
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
    out.push_back(t);
  }
  return out;
}

// A set bit means a full edge and a clear one a stitched edge: 15 gives 0, 6 gives 2 and 0 gives
// 4. The mask drops bits above the four edge flags.
int32_t StitchedEdges(int32_t flags) { return 4 - __builtin_popcount(static_cast<unsigned>(flags & 15)); }

class PatchVariant : public ::testing::TestWithParam<int32_t> {};

TEST_P(PatchVariant, HasOneTriangleFewerPerEightForEachStitchedEdge) {
  std::vector<uint32_t> list;
  PatchIndexBuilder::BuildTriangleList(GetParam(), list);
  // The full patch has 16 * 16 * 2 = 512 triangles, and each stitched edge saves one for each of
  // its 8 odd vertices. With flags 0 that leaves 480 triangles, or 1440 indices.
  EXPECT_EQ(list.size(), static_cast<size_t>(3 * (512 - 8 * StitchedEdges(GetParam()))));
}

TEST_P(PatchVariant, CoversEveryCellOnceWithOneOrientation) {
  std::vector<uint32_t> list;
  PatchIndexBuilder::BuildTriangleList(GetParam(), list);
  const std::vector<Triangle> triangles = ToTriangles(list);
  double area = 0.0;
  int positive = 0, negative = 0;
  for (const Triangle& t : triangles) {
    const double a = TwiceArea(t);
    // Corners lie on whole numbers, so these halves add up exactly in a double.
    area += std::fabs(a) / 2.0;
    (a > 0 ? positive : negative) += a != 0 ? 1 : 0;
  }
  // The sum alone would not notice a gap balanced by an overlap of the same size; the point count
  // below does.
  EXPECT_DOUBLE_EQ(area, 256.0);
  EXPECT_TRUE(positive == 0 || negative == 0) << positive << " one way, " << negative << " the other";
  // Zero-area triangles were added to neither counter, so one of them makes the sum fall short.
  EXPECT_EQ(positive + negative, static_cast<int>(triangles.size())) << "degenerate triangles";
  // Points off every edge and diagonal of the grid (offsets not on a
  // multiple of a half cell, nor on a diagonal through a vertex).
  int misses = 0, overlaps = 0;
  // Seven points per cell along each axis, 112 x 112 in all, each tried against the whole list.
  for (int i = 0; i < 16 * 7; ++i) {
    for (int j = 0; j < 16 * 7; ++j) {
      const double x = (i + 0.3713) / 7.0, y = (j + 0.1289) / 7.0;
      int inside = 0;
      for (const Triangle& t : triangles) inside += Contains(t, x, y) ? 1 : 0;
      misses += inside == 0 ? 1 : 0;
      overlaps += inside > 1 ? 1 : 0;
    }
  }
  EXPECT_EQ(misses, 0);
  EXPECT_EQ(overlaps, 0);
}

TEST_P(PatchVariant, LeavesTheOddVerticesOfStitchedEdgesAlone) {
  const int32_t flags = GetParam();
  std::vector<uint32_t> list;
  PatchIndexBuilder::BuildTriangleList(flags, list);
  int32_t count = 0;
  const uint16_t* strip = PatchIndexBuilder::GetStrip(flags, count);
  // The list and the strip are checked together, so a forbidden vertex in either one fails, even
  // if it sits in a degenerate strip triangle.
  std::vector<uint32_t> used(list.begin(), list.end());
  used.insert(used.end(), strip, strip + count);
  for (const uint32_t v : used) {
    const int32_t x = Px(v), y = Py(v);
    // With this bit clear, vertices 1, 3, ... 15 are forbidden. The corners have even coordinates
    // and stay allowed, as on the other edges.
    if ((flags & kPatchEdgeLeft) == 0) {
      EXPECT_FALSE(x == 0 && y % 2 == 1) << v;
    }
    if ((flags & kPatchEdgeRight) == 0) {
      EXPECT_FALSE(x == 16 && y % 2 == 1) << v;
    }
    if ((flags & kPatchEdgeTop) == 0) {
      EXPECT_FALSE(y == 16 && x % 2 == 1) << v;
    }
    if ((flags & kPatchEdgeBottom) == 0) {
      EXPECT_FALSE(y == 0 && x % 2 == 1) << v;
    }
    EXPECT_LT(v, 289u);
  }
}

TEST_P(PatchVariant, StripsIntoOneStripThatDecodesToItsTriangleList) {
  const int32_t flags = GetParam();
  const PatchIndexVariant& variant = PatchIndexBuilder::GetVariant(flags);
  // Stops here on a plain triangle list, because decoding that as a strip would give meaningless
  // differences.
  ASSERT_EQ(variant.topology, kMeshTriangleStrip);
  std::vector<uint32_t> list;
  PatchIndexBuilder::BuildTriangleList(flags, list);
  std::vector<Triangle> expected = ToTriangles(list);
  std::vector<Triangle> decoded =
      DecodeStrip(variant.indices.data(), static_cast<int32_t>(variant.indices.size()));
  // Rotating and then sorting both sides removes differences in start vertex and order; winding,
  // missing triangles and duplicates still show.
  for (Triangle& t : expected) t = Canonical(t);
  for (Triangle& t : decoded) t = Canonical(t);
  std::sort(expected.begin(), expected.end());
  std::sort(decoded.begin(), decoded.end());
  EXPECT_EQ(decoded, expected);
}

TEST_P(PatchVariant, RepeatedAndHighBitRequestsGiveTheSameArray) {
  const int32_t flags = GetParam();
  int32_t first = 0, again = 0, high = 0;
  const uint16_t* a = PatchIndexBuilder::GetStrip(flags, first);
  const uint16_t* b = PatchIndexBuilder::GetStrip(flags, again);
  // 16 is the first bit above the four edge flags and must not select another variant.
  const uint16_t* c = PatchIndexBuilder::GetStrip(flags | 16, high);
  // Compares addresses, not contents: a repeated request has to return the same stored array.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first, high);
  // Without this, the count checks would also hold if all three requests left their counts at 0.
  EXPECT_GT(first, 0);
}

// Range leaves out its end, so this runs flags 0 to 15.
INSTANTIATE_TEST_SUITE_P(AllEdgeFlags, PatchVariant, ::testing::Range(0, 16),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           const int32_t f = info.param;
                           // The number keeps the test names unique; flags 0 becomes
                           // "Flags0_StitchedLRTB" and 15 "Flags15_StitchedNone".
                           std::string name = "Flags" + std::to_string(f) + "_Stitched";
                           if ((f & kPatchEdgeLeft) == 0) name += "L";
                           if ((f & kPatchEdgeRight) == 0) name += "R";
                           if ((f & kPatchEdgeTop) == 0) name += "T";
                           if ((f & kPatchEdgeBottom) == 0) name += "B";
                           if (f == 15) name += "None";
                           return name;
                         });

TEST(PatchIndexBuilder, FullAndFullyStitchedVariantsHaveTheirTriangleCounts) {
  std::vector<uint32_t> list;
  PatchIndexBuilder::BuildTriangleList(15, list);
  EXPECT_EQ(list.size() / 3, 512u);
  // The vector is reused without clearing, so the builder must replace its contents; appending
  // would give 992 triangles here.
  PatchIndexBuilder::BuildTriangleList(0, list);
  EXPECT_EQ(list.size() / 3, 480u);
  // 31 is 15 with a higher bit set, and it must build the same full patch.
  PatchIndexBuilder::BuildTriangleList(31, list);
  EXPECT_EQ(list.size() / 3, 512u);
}

TEST(PatchIndexBuilder, AListTheStripifierCannotJoinIsKeptAsTrianglesWithOneReport) {
  // Three triangles on one edge: no strip can pass through all of them.
  const std::vector<uint32_t> fan = {0, 1, 2, 1, 0, 3, 0, 1, 4};
  // Must exist before MakeVariant runs, so that the report made during the call is captured.
  testing::ReportCapture reports;
  const PatchIndexVariant variant = PatchIndexBuilder::MakeVariant(fan, "test list");
  EXPECT_EQ(variant.topology, kMeshTriangles);
  // The fallback keeps the indices in their given order; they are widened to 32 bits for the
  // comparison.
  EXPECT_EQ(std::vector<uint32_t>(variant.indices.begin(), variant.indices.end()), fan);
  EXPECT_EQ(reports.CountContaining("test list"), 1u);
}

class PatchIndexMeshTest : public terrain_test::TerrainTest {};

TEST_F(PatchIndexMeshTest, SetsSubMeshZeroAsAStripCoveringEveryVertex) {
  auto* mesh = ProduceObjectOfClass<MeshAsset>();
  owned_.push_back(mesh);
  mesh->Reset();
  mesh->ResizeVertexCount(289, kMaskPosition | kMaskNormal | kMaskUv0);
  // Centre and half size: the box spans 0 to 16 in x and z and 0 to 2 in y.
  const CenterExtentBox bounds(Vector3(8, 1, 8), Vector3(8, 1, 8));
  mesh->SetLocalBounds(bounds);
  // Full, fully stitched and two edges stitched, all on the same mesh, so each pass must replace
  // the previous sub-mesh rather than add one.
  for (const int32_t flags : {15, 0, 6}) {
    ASSERT_TRUE(SetPatchIndices(*mesh, flags));
    int32_t count = 0;
    const uint16_t* strip = PatchIndexBuilder::GetStrip(flags, count);
    ASSERT_EQ(mesh->GetSubMeshCount(), 1u);
    const SubMeshRecord& sub = mesh->GetSubMesh(0);
    EXPECT_EQ(sub.topology, kMeshTriangleStrip);
    EXPECT_EQ(sub.indexCount, static_cast<uint32_t>(count));
    EXPECT_EQ(sub.firstVertex, 0u);
    EXPECT_EQ(sub.vertexCount, 289u);
    // The test writes no vertex positions; the expected 1 is the centre height of the bounds set
    // on the mesh above.
    EXPECT_EQ(sub.localBounds.center.y, 1.0f);
    const uint16_t* stored = mesh->GetSubMeshIndexPointer(0);
    // The comparison below reads through this pointer, so a null one has to end the test first.
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(std::equal(strip, strip + count, stored));
  }
}

}  // namespace
}  // namespace orrery::patch_index_builder_tests
