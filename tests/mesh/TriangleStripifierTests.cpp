// The stripifier: every strip it makes draws exactly the input triangles,
// each with its winding, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mesh/MeshServices.h"
#include "mesh/TriangleStripifier.h"
#include "render/device/IndexHelpers.h"

namespace orrery::triangle_stripifier_tests {
namespace {

using Triangle = std::array<uint32_t, 3>;

// A triangle turned so that its smallest index comes first: the same
// triangle with the same winding always gives the same key.
Triangle Canonical(uint32_t a, uint32_t b, uint32_t c) {
  // The result is a rotation, not a swap, so the winding survives: (9, 4, 7) and (7, 9, 4) both
  // become {4, 7, 9}, while the reversed (9, 7, 4) becomes {4, 9, 7}.
  if (b < a && b < c) return {b, c, a};
  if (c < a && c < b) return {c, a, b};
  return {a, b, c};
}

std::map<Triangle, int> TrianglesOfList(const std::vector<uint32_t>& list) {
  std::map<Triangle, int> set;
  for (size_t i = 0; i + 2 < list.size(); i += 3) {
    // Degenerate triangles draw nothing, and TrianglesOfStrip skips them too, so the two maps stay
    // comparable. The value is a count, so a triangle drawn twice shows up as a difference.
    if (list[i] == list[i + 1] || list[i] == list[i + 2] || list[i + 1] == list[i + 2]) continue;
    ++set[Canonical(list[i], list[i + 1], list[i + 2])];
  }
  return set;
}

// The non-degenerate triangles a strip draws, with the usual alternating
// orientation.
std::map<Triangle, int> TrianglesOfStrip(const uint32_t* strip, uint32_t length) {
  std::map<Triangle, int> set;
  for (uint32_t i = 0; i + 2 < length; ++i) {
    const uint32_t a = strip[i], b = strip[i + 1], c = strip[i + 2];
    if (a == b || a == c || b == c) continue;
    // Orientation follows the position in the strip, and a skipped degenerate still uses up one
    // position. Strip 0, 1, 2, 3 gives (0, 1, 2) at i = 0 and, with the first two swapped, (2, 1,
    // 3) at i = 1.
    ++set[(i & 1) == 0 ? Canonical(a, b, c) : Canonical(b, a, c)];
  }
  return set;
}

struct StripCase {
  const char* name;
  std::vector<uint32_t> triangles;
};

// A grid of w x h quads, two triangles each, counter-clockwise.
std::vector<uint32_t> Grid(uint32_t w, uint32_t h) {
  std::vector<uint32_t> out;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Each row holds w + 1 vertices. The first quad of Grid(5, 3) has a = 0, b = 1, c = 6, d = 7
      // and gives (0, 1, 7) and (0, 7, 6), which run along their shared diagonal in opposite
      // directions.
      const uint32_t a = y * (w + 1) + x, b = a + 1, c = a + w + 1, d = c + 1;
      out.insert(out.end(), {a, b, d, a, d, c});
    }
  }
  return out;
}

// A closed box (every edge shared by two faces).
std::vector<uint32_t> Box() {
  return {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
}

// Random triangles over a small set of vertices, keeping only those whose
// edges stay shared by at most two of them.
std::vector<uint32_t> RandomSoup(uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> vertex(0, 40);
  std::map<std::pair<uint32_t, uint32_t>, int> uses;
  std::vector<uint32_t> out;
  for (int i = 0; i < 400; ++i) {
    const uint32_t t[3] = {vertex(random), vertex(random), vertex(random)};
    bool fits = true;
    for (int k = 0; k < 3; ++k) {
      // The smaller index goes first, so both directions of an edge share one counter. The three
      // edges are tested before any is counted, so a rejected triangle leaves the counts as they
      // were.
      const auto edge = std::minmax(t[k], t[(k + 1) % 3]);
      if (uses[edge] >= 2) fits = false;
    }
    if (!fits) continue;
    for (int k = 0; k < 3; ++k) ++uses[std::minmax(t[k], t[(k + 1) % 3])];
    out.insert(out.end(), t, t + 3);
  }
  return out;
}

class TriangleSets : public ::testing::TestWithParam<StripCase> {};

TEST_P(TriangleSets, TheJoinedStripDrawsExactlyTheInputTriangles) {
  const std::vector<uint32_t>& list = GetParam().triangles;
  TriangleStripifier stripifier;
  ASSERT_TRUE(stripifier.Init(static_cast<uint32_t>(list.size() / 3), nullptr, list.data()));
  StripifierOutput out;
  ASSERT_TRUE(stripifier.Compute(out));
  ASSERT_EQ(out.stripCount, 1u);
  EXPECT_EQ(TrianglesOfStrip(out.stripIndices, out.stripLengths[0]), TrianglesOfList(list));
  // The 16-bit input gives the same strip.
  std::vector<uint16_t> list16(list.begin(), list.end());
  // The second Compute fills out again, so the first strip is copied into a vector before the
  // stripifier is reused.
  const std::vector<uint32_t> strip32(out.stripIndices, out.stripIndices + out.stripLengths[0]);
  ASSERT_TRUE(stripifier.Init(static_cast<uint32_t>(list.size() / 3), list16.data(), nullptr));
  ASSERT_TRUE(stripifier.Compute(out));
  EXPECT_EQ(std::vector<uint32_t>(out.stripIndices, out.stripIndices + out.stripLengths[0]), strip32);
}

// The two quads differ in their shared edge 1-2: the consistent one runs it 1 to 2 and then 2 to
// 1, the opposite one 1 to 2 both times. WithDegenerates has five triples, of which (2, 2, 3) and
// (5, 5, 5) draw nothing.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TriangleSets,
    ::testing::Values(StripCase{"OneTriangle", {4, 7, 9}}, StripCase{"QuadConsistentWinding", {0, 1, 2, 2, 1, 3}},
                      StripCase{"QuadOppositeWinding", {0, 1, 2, 1, 2, 3}}, StripCase{"Grid5x3", Grid(5, 3)},
                      StripCase{"Grid1x7", Grid(1, 7)}, StripCase{"ClosedBox", Box()},
                      StripCase{"SeparateTriangles", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
                      StripCase{"WithDegenerates", {0, 1, 2, 2, 2, 3, 1, 3, 2, 5, 5, 5, 3, 1, 4}},
                      StripCase{"RandomSoupA", RandomSoup(1)}, StripCase{"RandomSoupB", RandomSoup(2)},
                      StripCase{"RandomSoupC", RandomSoup(3)}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

TEST(TriangleStripifier, ASingleTriangleStartsWithItsThirdVertex) {
  const uint32_t triangle[3] = {10, 20, 30};
  TriangleStripifier stripifier;
  StripifierOutput out;
  ASSERT_TRUE(stripifier.Init(1, nullptr, triangle));
  ASSERT_TRUE(stripifier.Compute(out));
  ASSERT_EQ(out.stripLengths[0], 3u);
  // 30, 10, 20 is a rotation of the input, so the winding is unchanged.
  EXPECT_EQ(std::vector<uint32_t>(out.stripIndices, out.stripIndices + 3), (std::vector<uint32_t>{30, 10, 20}));
}

TEST(TriangleStripifier, TwoTrianglesWithConsistentWindingMakeFourIndices) {
  const uint32_t quad[6] = {0, 1, 2, 2, 1, 3};
  TriangleStripifier stripifier;
  StripifierOutput out;
  ASSERT_TRUE(stripifier.Init(2, nullptr, quad));
  ASSERT_TRUE(stripifier.Compute(out));
  // Four is the minimum, three indices plus one, with no degenerates spent on joining: 0, 1, 2, 3
  // would draw exactly these two triangles.
  EXPECT_EQ(out.stripLengths[0], 4u);
}

TEST(TriangleStripifier, NoTrianglesGiveOneEmptyStrip) {
  TriangleStripifier stripifier;
  StripifierOutput out;
  ASSERT_TRUE(stripifier.Init(0, nullptr, nullptr));
  ASSERT_TRUE(stripifier.Compute(out));
  EXPECT_EQ(out.stripCount, 1u);
  EXPECT_EQ(out.stripLengths[0], 0u);
}

TEST(TriangleStripifier, AnEdgeSharedByThreeTrianglesFailsAndTheDeviceKeepsTheList) {
  // Edge 0-1 belongs to all three triangles. Init refuses such a list, and a Compute after the
  // failed Init has to fail as well.
  const int32_t fan[9] = {0, 1, 2, 1, 0, 3, 0, 1, 4};
  TriangleStripifier stripifier;
  EXPECT_FALSE(stripifier.Init(3, nullptr, reinterpret_cast<const uint32_t*>(fan)));
  StripifierOutput out;
  EXPECT_FALSE(stripifier.Compute(out));
  InstallMeshDeviceServices();
  std::vector<int32_t> strip;
  EXPECT_FALSE(TriangleListToStrip(fan, 9, strip));
  const int32_t quad[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_TRUE(TriangleListToStrip(quad, 6, strip));
  EXPECT_EQ(strip.size(), 4u);
}

TEST(RadixSorter, SortsSignedKeysStablyAcrossChainedPasses) {
  const uint32_t major[6] = {2, 1, 2, 1, 0, 0};
  const uint32_t minor[6] = {5, 5, 4, 4, 9, static_cast<uint32_t>(-3)};
  RadixSorter sorter;
  // The minor key is sorted first and gives 5, 2, 3, 0, 1, 4, with -3 in front because the keys
  // count as signed. The major pass must keep that order among equal keys: 5, 4 for 0, then 3, 1
  // for 1, then 2, 0 for 2.
  sorter.Sort(minor, 6, true).Sort(major, 6, true);
  EXPECT_EQ(sorter.GetOrder(), (std::vector<uint32_t>{5, 4, 3, 1, 2, 0}));
}

}  // namespace
}  // namespace orrery::triangle_stripifier_tests
