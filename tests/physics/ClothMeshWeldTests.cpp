// Welding meshes into cloth simulation meshes: seams split for texture
// coordinates close again, and bad counts and indices are refused.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "physics/ClothMeshWeld.h"

namespace orrery::cloth_mesh_weld_tests {
namespace {

// A 2 x 1 strip of two quads as an exporter writes it when the quads have
// their own texture coordinates: every quad its own four vertices, so the
// middle edge's two positions appear twice.
struct SplitStrip {
  std::vector<Vector3> points = {
      {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 1.0f},   // left quad
      {1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 1.0f}, {2.0f, 0.0f, 1.0f}};  // right quad
  std::vector<uint32_t> indices = {0, 2, 1, 1, 2, 3, 4, 6, 5, 5, 6, 7};
};

TEST(ClothMeshWeld, ASplitSeamIsWeldedIntoSharedVertices) {
  const SplitStrip strip;
  ClothWeld weld;
  std::string error;
  ASSERT_TRUE(WeldClothMesh(strip.points, strip.indices, weld, error)) << error;
  EXPECT_EQ(weld.points.size(), 6u);
  EXPECT_EQ(weld.weldMap, (std::vector<uint16_t>{0, 1, 2, 3, 1, 4, 3, 5}));
  EXPECT_EQ(weld.firstMeshVertex, (std::vector<uint32_t>{0, 1, 2, 3, 5, 7}));
  // The right quad's triangles now use the left quad's seam vertices.
  EXPECT_EQ(weld.indices, (std::vector<uint16_t>{0, 2, 1, 1, 2, 3, 1, 3, 4, 4, 3, 5}));
}

TEST(ClothMeshWeld, NegativeAndPositiveZeroAreOnePlace) {
  const std::vector<Vector3> points = {{0.0f, 1.0f, 0.0f}, {-0.0f, 1.0f, -0.0f}, {1.0f, 1.0f, 0.0f}};
  const std::vector<uint32_t> indices = {0, 1, 2};
  ClothWeld weld;
  std::string error;
  ASSERT_TRUE(WeldClothMesh(points, indices, weld, error));
  EXPECT_EQ(weld.points.size(), 2u);
  EXPECT_EQ(weld.weldMap[1], 0u);
}

struct BadWeld {
  const char* name;
  std::vector<Vector3> points;
  std::vector<uint32_t> indices;
  const char* says;
};

class ClothMeshWeldRefuses : public ::testing::TestWithParam<BadWeld> {};

TEST_P(ClothMeshWeldRefuses, WithAReasonAndNothingLeftBehind) {
  ClothWeld weld;
  std::string error;
  EXPECT_FALSE(WeldClothMesh(GetParam().points, GetParam().indices, weld, error));
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
  EXPECT_TRUE(weld.points.empty());
  EXPECT_TRUE(weld.weldMap.empty());
}

std::vector<Vector3> DistinctPoints(size_t count) {
  std::vector<Vector3> points;
  for (size_t i = 0; i < count; ++i) points.push_back(Vector3(static_cast<float>(i % 300), 0.0f, static_cast<float>(i / 300)));
  return points;
}

const BadWeld kBadWelds[] = {
    {"IndexPastTheVertices", SplitStrip().points, {0, 2, 8}, "past the vertices"},
    {"IndexCountNotThreeApart", SplitStrip().points, {0, 2, 1, 1}, "multiple of 3"},
    {"PositionNotFinite",
     {{0.0f, 0.0f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f}, {1.0f, 0.0f, 1.0f}},
     {0, 1, 2},
     "not finite"},
    {"MoreDistinctPositionsThanSixteenBitIndicesReach", DistinctPoints(65537), {0, 1, 2}, "65536"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ClothMeshWeldRefuses, ::testing::ValuesIn(kBadWelds),
                         [](const ::testing::TestParamInfo<BadWeld>& info) { return std::string(info.param.name); });

TEST(ClothMeshWeld, SixtyFiveThousandFiveHundredAndThirtySixPositionsFit) {
  const std::vector<Vector3> points = DistinctPoints(65536);
  ClothWeld weld;
  std::string error;
  ASSERT_TRUE(WeldClothMesh(points, std::vector<uint32_t>{65533, 65534, 65535}, weld, error)) << error;
  EXPECT_EQ(weld.indices, (std::vector<uint16_t>{65533, 65534, 65535}));
}

}  // namespace
}  // namespace orrery::cloth_mesh_weld_tests
