/*
 * Checks WeldVertices on tiny hand-made meshes, passing positions, attribute records and 16-bit
 * indices that it edits in place. Its bool result tells whether anything was merged, so both an
 * already distinct mesh and a refused one give false with their data unchanged. An empty attribute
 * array stands for a mesh compared by position alone.
 */
#include <gtest/gtest.h>

#include <bit>

#include "objectstore/VertexWelding.h"

namespace orrery::vertex_welding_tests {
namespace {

VertexAttributeRecord Attributes(float u, uint32_t color) {
  VertexAttributeRecord record;
  record.words[0] = std::bit_cast<uint32_t>(u);
  record.words[4] = color;
  return record;
}

TEST(VertexWelding, CoincidingVerticesMergeAndIndicesFollow) {
  std::vector<Vector3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}};
  std::vector<VertexAttributeRecord> attributes;
  // Vertex 2 repeats vertex 0 and vertex 3 repeats vertex 1, so 0,1,2,3,2,1 must become
  // 0,1,0,1,0,1.
  std::vector<uint16_t> indices = {0, 1, 2, 3, 2, 1};
  EXPECT_TRUE(WeldVertices(positions, attributes, indices));
  EXPECT_EQ(positions, (std::vector<Vector3>{{0, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 0, 1, 0, 1}));
}

TEST(VertexWelding, DistinctVerticesLeaveEverythingAsItWas) {
  std::vector<Vector3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  std::vector<VertexAttributeRecord> attributes = {Attributes(0, 1), Attributes(0, 1), Attributes(0, 1)};
  std::vector<uint16_t> indices = {0, 1, 2};
  EXPECT_FALSE(WeldVertices(positions, attributes, indices));
  EXPECT_EQ(positions.size(), 3u);
  EXPECT_EQ(attributes.size(), 3u);
  EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2}));
}

TEST(VertexWelding, AttributesMustMatchForVerticesToMerge) {
  std::vector<Vector3> positions = {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}};
  // Within the float tolerance but with another colour word, and within it
  // with the same colour.
  std::vector<VertexAttributeRecord> attributes = {Attributes(0.5f, 7), Attributes(0.5f, 8),
                                                   Attributes(0.5f + 1e-7f, 7)};
  std::vector<uint16_t> indices = {0, 1, 2};
  EXPECT_TRUE(WeldVertices(positions, attributes, indices));
  EXPECT_EQ(positions.size(), 2u);
  // 0.5f + 1e-7f lands two float steps above 0.5, so this merge needs a tolerance and not equal
  // bits.
  EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 0}));
  EXPECT_FALSE(VertexAttributesMatch(Attributes(0.5f, 7), Attributes(0.6f, 7)));
}

TEST(VertexWelding, IndexWithoutAVertexIsRefused) {
  std::vector<Vector3> positions = {{0, 0, 0}, {0, 0, 0}};
  std::vector<VertexAttributeRecord> attributes;
  // Index 2 has no vertex; the call must refuse before merging the two coinciding positions.
  std::vector<uint16_t> indices = {0, 1, 2};
  EXPECT_FALSE(WeldVertices(positions, attributes, indices));
  EXPECT_EQ(positions.size(), 2u);
  EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2}));
}

}  // namespace
}  // namespace orrery::vertex_welding_tests
