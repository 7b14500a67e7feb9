/*
 * Checks how edits of a mesh change its channels, indices, bounds and skin, and which edits are
 * refused. The tests set positions first, because these fix the vertex count that the other arrays
 * must match, then edit the mesh and read the stored data back. Where an edit must be refused, an
 * ErrorCapture opened beforehand counts the reports, and the test checks that the old contents are
 * still there. Later tests cover data worked out from the mesh, such as triangle lists, normals,
 * smaller skin forms and bone boxes, and the wait for a device fence before a change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MeshTestSupport.h"

namespace orrery::mesh_test::mesh_editing_tests {
namespace {

// Stored indices take two bytes each, hence the size times 2. The emptiness check keeps memcpy
// from being called with null pointers.
std::vector<uint16_t> Indices(const MeshAsset& mesh) {
  std::vector<uint16_t> indices(mesh.GetIndexCount());
  if (!indices.empty()) std::memcpy(indices.data(), mesh.GetIndexBuffer().data(), indices.size() * 2);
  return indices;
}

// Puts vertex i at (i, 0, 0), so the bounds are easy to work out: four vertices span x from 0 to
// 3, which gives centre 1.5 and extent 1.5.
MeshPtr MeshWithPositions(uint32_t count) {
  MeshPtr mesh = NewMesh();
  std::vector<Vector3> positions;
  for (uint32_t i = 0; i < count; ++i) positions.emplace_back(static_cast<float>(i), 0.0f, 0.0f);
  mesh->SetVertices(positions.data(), count);
  return mesh;
}

TEST(MeshEditing, SettingTheSameNumberOfPositionsKeepsTheBounds) {
  MeshPtr mesh = MeshWithPositions(4);
  EXPECT_EQ(mesh->GetLocalBounds().extent.x, 1.5f);
  const Vector3 far[4] = {{10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {40, 0, 0}};
  // With an unchanged count the bounds are left as they were, even though the positions now span
  // 10 to 40. Callers that move vertices this way have to call RecalculateBounds themselves.
  mesh->SetVertices(far, 4);
  EXPECT_EQ(mesh->GetLocalBounds().extent.x, 1.5f);
  // A different count does recompute the bounds: x runs from 10 to 30, so the centre is 20 and the
  // extent 10.
  mesh->SetVertices(far, 3);
  EXPECT_EQ(mesh->GetLocalBounds().center.x, 20.0f);
  EXPECT_EQ(mesh->GetLocalBounds().extent.x, 10.0f);
}

TEST(MeshEditing, ShrinkingBelowAnIndexOfTheLastSubMeshIsRefused) {
  MeshPtr mesh = MeshWithPositions(6);
  mesh->SetSubMeshCount(2);
  const uint16_t first[3] = {0, 1, 2};
  // Index 5 needs six vertices. It sits in the second sub-mesh, so a check that looked at the
  // first alone would let the mesh shrink under it.
  const uint16_t second[3] = {0, 1, 5};
  ASSERT_TRUE(mesh->SetIndices(first, 3, 0, kMeshTriangles, MeshAsset::kIndices16Bit));
  ASSERT_TRUE(mesh->SetIndices(second, 3, 1, kMeshTriangles, MeshAsset::kIndices16Bit));
  ErrorCapture errors;
  // Removing the vertices and cutting them to five are both refused with one error each, which
  // makes the two counted below.
  mesh->SetVertices(nullptr, 0);
  const Vector3 five[5] = {};
  mesh->SetVertices(five, 5);
  EXPECT_EQ(errors.Count(), 2u);
  EXPECT_EQ(mesh->GetVertexCount(), 6u);
  mesh->SetSubMeshCount(0);
  EXPECT_EQ(mesh->GetSubMeshCount(), 0u);
  EXPECT_EQ(mesh->GetIndexCount(), 0u);
  // No index refers to a vertex once the sub-meshes are gone, so the call that was refused above
  // now succeeds.
  mesh->SetVertices(nullptr, 0);
  EXPECT_EQ(mesh->GetVertexCount(), 0u);
}

TEST(MeshEditing, TooManyVerticesAreRefused) {
  MeshPtr mesh = MeshWithPositions(3);
  // One more than the largest accepted count of 65535. The refused call leaves the three old
  // vertices in place.
  std::vector<Vector3> many(65536);
  ErrorCapture errors;
  mesh->SetVertices(many.data(), 65536);
  EXPECT_EQ(errors.Count(), 1u);
  EXPECT_EQ(mesh->GetVertexCount(), 3u);
  mesh->SetVertices(many.data(), 65535);
  EXPECT_EQ(mesh->GetVertexCount(), 65535u);
}

TEST(MeshEditing, GrownVerticesGetZeroNormalsAndWhiteColours) {
  MeshPtr mesh = MeshWithPositions(2);
  const Vector3 normals[2] = {{0, 1, 0}, {0, 1, 0}};
  const ColorRGBA32 colors[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  mesh->SetNormals(normals, 2);
  mesh->SetColors32(colors, 2);
  const Vector3 positions[4] = {};
  // Growing from two to four keeps elements 0 and 1 of the other channels and fills 2 and 3 with
  // defaults. The checks therefore read one old and one new element of each.
  mesh->SetVertices(positions, 4);
  std::vector<ColorRGBA32> read(4);
  mesh->GetColors32(read.data());
  EXPECT_EQ(read[1], colors[1]);
  EXPECT_EQ(read[3], ColorRGBA32::White());
  const Vector3 normal = ReadChannelElement<Vector3>(mesh->GetChannelPointer(kChannelNormal),
                                                     mesh->GetChannelStride(kChannelNormal), 3);
  EXPECT_EQ(normal, Vector3(0, 0, 0));
  EXPECT_EQ(ReadChannelElement<Vector3>(mesh->GetChannelPointer(kChannelNormal), mesh->GetChannelStride(kChannelNormal), 0),
            Vector3(0, 1, 0));
}

TEST(MeshEditing, ANullArrayRemovesTheChannelAndKeepsTheOthers) {
  MeshPtr mesh = MeshWithPositions(3);
  const Vector3 normals[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  const Vector2 uv[3] = {{1, 2}, {3, 4}, {5, 6}};
  mesh->SetNormals(normals, 3);
  mesh->SetUV(0, uv, 3);
  // Removing a channel changes the vertex layout, so the remaining data has to be carried over.
  // The last uv is checked, since a wrong stride would show there.
  mesh->SetNormals(nullptr, 0);
  EXPECT_FALSE(mesh->HasChannel(kChannelNormal));
  EXPECT_EQ(ReadChannelElement<Vector2>(mesh->GetChannelPointer(kChannelTexCoord0),
                                        mesh->GetChannelStride(kChannelTexCoord0), 2),
            Vector2(5, 6));
  ErrorCapture errors;
  // Two values for three vertices are refused and the channel is not created. The message says uv2
  // for channel index 1.
  mesh->SetUV(1, uv, 2);
  EXPECT_TRUE(errors.Contains("uv2"));
  EXPECT_FALSE(mesh->HasChannel(kChannelTexCoord1));
}

TEST(MeshEditing, LongerIndicesOfTheFirstSubMeshMoveTheSecond) {
  MeshPtr mesh = MeshWithPositions(8);
  mesh->SetSubMeshCount(2);
  const uint16_t first[3] = {0, 1, 2};
  const uint16_t second[3] = {5, 6, 7};
  mesh->SetIndices(first, 3, 0, kMeshTriangles, MeshAsset::kIndices16Bit);
  mesh->SetIndices(second, 3, 1, kMeshTriangles, MeshAsset::kIndices16Bit);
  const uint16_t longer[9] = {0, 1, 2, 2, 3, 4, 1, 2, 3};
  ASSERT_TRUE(mesh->SetIndices(longer, 9, 0, kMeshTriangles, MeshAsset::kIndices16Bit));
  // Nine indices of two bytes come before the second sub-mesh, so it starts at byte 18.
  EXPECT_EQ(mesh->GetSubMesh(1).firstByte, 18u);
  EXPECT_EQ(Indices(*mesh), (std::vector<uint16_t>{0, 1, 2, 2, 3, 4, 1, 2, 3, 5, 6, 7}));
  // The vertex range of a sub-mesh comes from its own indices: the smallest is 0 and the largest
  // 4, which makes five vertices. The second sub-mesh uses 5 to 7 and starts at 5.
  EXPECT_EQ(mesh->GetSubMesh(0).firstVertex, 0u);
  EXPECT_EQ(mesh->GetSubMesh(0).vertexCount, 5u);
  EXPECT_EQ(mesh->GetSubMesh(1).firstVertex, 5u);
  const uint16_t shorter[3] = {4, 3, 2};
  // A shorter list pulls the second sub-mesh back to byte 3 * 2 = 6, leaving no gap in the index
  // buffer.
  ASSERT_TRUE(mesh->SetIndices(shorter, 3, 0, kMeshTriangles, MeshAsset::kIndices16Bit));
  EXPECT_EQ(Indices(*mesh), (std::vector<uint16_t>{4, 3, 2, 5, 6, 7}));
  EXPECT_EQ(mesh->GetSubMesh(1).firstByte, 6u);
}

// One call of SetIndices and its expected outcome. With nullIndices set, a null pointer is passed
// together with the non-zero count.
struct IndexCase {
  const char* name;
  MeshTopology topology;
  uint32_t count;
  uint32_t subMesh;
  bool nullIndices;
  bool accepted;
};

class SetIndicesCases : public ::testing::TestWithParam<IndexCase> {};

TEST_P(SetIndicesCases, AcceptOrRefuseWithNothingChanged) {
  const IndexCase& c = GetParam();
  MeshPtr mesh = MeshWithPositions(4);
  // The values are all below the four vertices of the mesh, so no case is refused because of an
  // index out of range.
  const uint16_t indices[6] = {0, 1, 2, 3, 2, 1};
  ErrorCapture errors;
  const bool accepted =
      mesh->SetIndices(c.nullIndices ? nullptr : indices, c.count, c.subMesh, c.topology, MeshAsset::kIndices16Bit);
  EXPECT_EQ(accepted, c.accepted);
  // A refusal reports exactly one error and leaves the mesh without indices, while an accepted
  // call stores the whole count.
  EXPECT_EQ(errors.Count(), c.accepted ? 0u : 1u);
  EXPECT_EQ(mesh->GetIndexCount(), c.accepted ? c.count : 0u);
}

// Triangles need a multiple of three, so four indices are refused and six accepted. A strip of
// four is fine, and so are five line indices, since lines are not held to an even count. A new
// mesh has just sub-mesh 0, which puts sub-mesh 1 out of range.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetIndicesCases,
    ::testing::Values(IndexCase{"StripOfFour", kMeshTriangleStrip, 4, 0, false, true},
                      IndexCase{"TrianglesOfFour", kMeshTriangles, 4, 0, false, false},
                      IndexCase{"TrianglesOfSix", kMeshTriangles, 6, 0, false, true},
                      IndexCase{"SubMeshOutOfRange", kMeshTriangles, 3, 1, false, false},
                      IndexCase{"NullWithACount", kMeshLines, 2, 0, true, false},
                      IndexCase{"LinesOfFive", kMeshLines, 5, 0, false, true}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return info.param.name; });

TEST(MeshEditing, IndicesBeyondTheVerticesAreRefusedAnd32BitIndicesKeepTheirLowBits) {
  MeshPtr mesh = MeshWithPositions(4);
  // Passing 0 instead of kIndices16Bit makes SetIndices read 32-bit values. Index 4 is one past
  // the last of four vertices.
  const uint32_t wide[3] = {0, 1, 4};
  ErrorCapture errors;
  EXPECT_FALSE(mesh->SetIndices(wide, 3, 0, kMeshTriangles, 0));
  EXPECT_EQ(errors.Count(), 1u);
  const uint32_t fine[3] = {3, 2, 1};
  EXPECT_TRUE(mesh->SetIndices(fine, 3, 0, kMeshTriangles, 0));
  EXPECT_EQ(Indices(*mesh), (std::vector<uint16_t>{3, 2, 1}));
}

TEST(MeshEditing, SubMeshCountZeroLeavesNothingAndClearLeavesOneEmptySubMesh) {
  MeshPtr mesh = MakeSampleMesh(false);
  mesh->SetSubMeshCount(0);
  EXPECT_EQ(mesh->GetSubMeshCount(), 0u);
  EXPECT_EQ(mesh->GetIndexCount(), 0u);
  MeshPtr other = MakeSampleMesh(true);
  // Clear(true) drops vertices, indices and skin but keeps the set of channels, so the mask still
  // names them all at a vertex count of zero.
  other->Clear(true);
  EXPECT_EQ(other->GetSubMeshCount(), 1u);
  EXPECT_EQ(other->GetSubMesh(0).indexCount, 0u);
  EXPECT_EQ(other->GetVertexCount(), 0u);
  EXPECT_EQ(other->GetChannelMask(), kMaskAllChannels);
  EXPECT_TRUE(other->GetSkin().empty());
  other->Clear(false);
  EXPECT_EQ(other->GetChannelMask(), kMaskAllChannels);  // no vertices: nothing to replace
  MeshPtr plain = MakeSampleMesh(false);
  // This mesh still has vertices, so here Clear(false) does replace the vertex data, and the
  // channels go with it.
  plain->Clear(false);
  EXPECT_EQ(plain->GetChannelMask(), 0u);
}

TEST(MeshEditing, QuadsBecomeTwoTrianglesAndStripsSkipDegenerates) {
  MeshPtr mesh = MeshWithPositions(8);
  mesh->SetSubMeshCount(2);
  const uint16_t quads[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const uint16_t strip[5] = {0, 1, 2, 2, 3};
  mesh->SetIndices(quads, 8, 0, kMeshQuads, MeshAsset::kIndices16Bit);
  mesh->SetIndices(strip, 5, 1, kMeshTriangleStrip, MeshAsset::kIndices16Bit);
  LabeledVector<int32_t> triangles = MakeLabeledVector<int32_t>(kLabelTempScratch);
  mesh->CollectIndices(triangles);
  // Quad 0, 1, 2, 3 becomes 0, 1, 2 and 0, 2, 3. The strip has the windows 0, 1, 2, then 1, 2, 2,
  // then 2, 2, 3; the last two repeat a vertex and are skipped.
  EXPECT_EQ(std::vector<int32_t>(triangles.begin(), triangles.end()),
            (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 0, 1, 2}));
  EXPECT_EQ(mesh->GetIndexDescription().topologyMask, (1u << kMeshQuads) | (1u << kMeshTriangleStrip));
  // Two quads count as four triangles and a strip of five as 5 - 2 = 3. Degenerate windows are
  // included, so this can exceed the number of triangles collected.
  EXPECT_EQ(mesh->GetPrimitiveCount(), 4u + 3u);
  int32_t triangle[3];
  // Triangles are numbered across the sub-meshes without the degenerate ones: 0 to 3 come from the
  // quads, 4 is the strip's 0, 1, 2, and 5 does not exist.
  EXPECT_TRUE(mesh->GetTriangle(4, triangle));
  EXPECT_EQ(triangle[0], 0);
  EXPECT_FALSE(mesh->GetTriangle(5, triangle));
  LabeledVector<uint16_t> raw = MakeLabeledVector<uint16_t>(kLabelTempScratch);
  // A sub-mesh that is not a strip yields an empty list, with no conversion of the quads.
  mesh->GetSubMeshStrip(raw, 0);
  EXPECT_TRUE(raw.empty());
  mesh->GetSubMeshStrip(raw, 1);
  EXPECT_EQ(raw.size(), 5u);
  // The conversion drops the degenerate windows too, so the five strip indices become the three of
  // one triangle.
  mesh->StripsToTriangles();
  EXPECT_EQ(mesh->GetSubMesh(1).topology, kMeshTriangles);
  EXPECT_EQ(mesh->GetSubMesh(1).indexCount, 3u);
}

TEST(MeshEditing, RecalculatedNormalsOfOneTriangleShareTheFaceNormal) {
  MeshPtr mesh = NewMesh();
  // The edges (2, 0, 0) and (0, 2, 0) have the cross product (0, 0, 4), which gives the unit
  // normal (0, 0, 1). The fourth vertex belongs to no triangle and must get a zero normal, not a
  // division by a zero length.
  const Vector3 positions[4] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {5, 5, 5}};
  mesh->SetVertices(positions, 4);
  const uint16_t triangle[3] = {0, 1, 2};
  mesh->SetIndices(triangle, 3, 0, kMeshTriangles, MeshAsset::kIndices16Bit);
  mesh->RecalculateNormals();
  ASSERT_TRUE(mesh->HasChannel(kChannelNormal));
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadChannelElement<Vector3>(mesh->GetChannelPointer(kChannelNormal), mesh->GetChannelStride(kChannelNormal), i),
              Vector3(0, 0, 1));
  }
  EXPECT_EQ(ReadChannelElement<Vector3>(mesh->GetChannelPointer(kChannelNormal), mesh->GetChannelStride(kChannelNormal), 3),
            Vector3(0, 0, 0));
}

// The two-bone form divides by the first two weights' sum: a vertex whose
// sum is zero (a stored zero record, or a vertex added to a skinned mesh)
// follows its first bone rather than turning into NaN.
TEST(MeshEditing, TheTwoBoneFormOfVerticesWithoutWeightFollowsTheirFirstBone) {
  MeshPtr mesh = MeshWithPositions(3);
  BoneInfluence skin[3];
  skin[0].weight[0] = 0.75f;
  skin[0].weight[1] = 0.25f;
  skin[0].boneIndex[1] = 1;
  skin[1].weight[2] = 1.0f;  // all on the third bone: nothing on the first two
  skin[1].boneIndex[0] = 1;
  skin[1].boneIndex[2] = 0;
  skin[2].weight[0] = 0.5f;
  skin[2].weight[1] = 0.5f;
  skin[2].boneIndex[0] = 1;
  ASSERT_TRUE(mesh->SetSkin(skin, 3));
  const Vector3 positions[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {0, 2, 0}};
  // The skin grows along with the vertices, so it stays at one record per vertex.
  mesh->SetVertices(positions, 5);  // two vertices added: zero records
  ASSERT_EQ(mesh->GetSkin().size(), 5u);
  const auto* two = static_cast<const TwoBoneInfluence*>(mesh->GetSkinForBoneCount(2));
  ASSERT_NE(two, nullptr);
  struct Expected {
    float weight0, weight1;
    int32_t bone0;
  };
  // Vertices 0 and 2 have first weights that already sum to 1 and keep them. Vertex 1 has a sum of
  // zero and goes fully to its first bone, 1. Vertices 3 and 4 are zero records and go to bone 0.
  const Expected expected[5] = {{0.75f, 0.25f, 0}, {1.0f, 0.0f, 1}, {0.5f, 0.5f, 1}, {1.0f, 0.0f, 0}, {1.0f, 0.0f, 0}};
  for (int v = 0; v < 5; ++v) {
    EXPECT_EQ(two[v].weight0, expected[v].weight0) << "vertex " << v;
    EXPECT_EQ(two[v].weight1, expected[v].weight1) << "vertex " << v;
    EXPECT_EQ(two[v].boneIndex0, expected[v].bone0) << "vertex " << v;
  }
}

TEST(MeshEditing, SkinMustMatchTheVerticesAndHasTwoAndOneBoneForms) {
  MeshPtr mesh = MeshWithPositions(2);
  BoneInfluence skin[2];
  skin[0].weight[0] = 0.25f;
  skin[0].weight[1] = 0.25f;
  skin[0].weight[2] = 0.5f;
  skin[0].boneIndex[0] = 3;
  skin[0].boneIndex[1] = 1;
  ErrorCapture errors;
  // One record for two vertices is refused. GetMaxBoneIndex then gives 0 for the mesh without a
  // skin, and that answer must not survive the SetSkin that follows.
  EXPECT_FALSE(mesh->SetSkin(skin, 1));
  EXPECT_EQ(errors.Count(), 1u);
  EXPECT_EQ(mesh->GetMaxBoneIndex(), 0);
  ASSERT_TRUE(mesh->SetSkin(skin, 2));  // drops the derived data
  EXPECT_EQ(mesh->GetMaxBoneIndex(), 3);
  const auto* two = static_cast<const TwoBoneInfluence*>(mesh->GetSkinForBoneCount(2));
  // The third weight is dropped and the first two are scaled to sum to 1: 0.25 / (0.25 + 0.25) =
  // 0.5.
  EXPECT_EQ(two[0].weight0, 0.5f);
  EXPECT_EQ(two[0].weight1, 0.5f);
  EXPECT_EQ(two[0].boneIndex0, 3);
  // The one-bone form is a plain array of bone indices, one per vertex. It takes the first slot,
  // bone 3, and not the slot with the largest weight, which here is the third.
  const auto* one = static_cast<const int32_t*>(mesh->GetSkinForBoneCount(1));
  EXPECT_EQ(one[0], 3);
  EXPECT_EQ(mesh->GetSkinForBoneCount(3), nullptr);
  // A skinned mesh keeps position, normal and tangent alone in stream 0.
  EXPECT_EQ(mesh->GetVertexData().GetLayout().streams[0].channelMask, kMaskPosition);
  // A negative bone index is refused even in a slot that carries no weight.
  skin[1].boneIndex[2] = -1;
  EXPECT_FALSE(mesh->SetSkin(skin, 2));
}

TEST(MeshEditing, BoneBoundsGrowInBoneSpaceForWeightedInfluences) {
  MeshPtr mesh = MeshWithPositions(2);
  BoneInfluence skin[2];
  skin[0].weight[0] = 1.0f;
  skin[1].weight[0] = 1.0f;
  skin[1].boneIndex[0] = 1;
  skin[1].boneIndex[1] = 7;  // no weight, outside the poses: skipped
  ASSERT_TRUE(mesh->SetSkin(skin, 2));
  Matrix4x4 poses[3];
  // Vertex 0 at the origin belongs to bone 0, whose pose moves it to (0, 10, 0). Vertex 1 at (1,
  // 0, 0) belongs to bone 1 and stays there. Nothing follows bone 2, so its box remains invalid.
  poses[0].SetTranslate(Vector3(0, 10, 0));
  poses[1].SetIdentity();
  poses[2].SetIdentity();
  mesh->SetBindPoses(poses, 3);
  const LabeledVector<MinMaxBox>& bounds = mesh->GetBoneBounds();
  ASSERT_EQ(bounds.size(), 3u);
  EXPECT_EQ(bounds[0].min, Vector3(0, 10, 0));
  EXPECT_EQ(bounds[1].max, Vector3(1, 0, 0));
  EXPECT_FALSE(bounds[2].IsValid());
}

TEST(MeshEditing, CopyTransformedFromScalesPositionsAndKeepsUnitNormals) {
  MeshPtr source = MakeSampleMesh(false);
  MeshPtr copy = NewMesh("Copy");
  Matrix4x4 scale;
  scale.SetScale(Vector3(2, 1, 1));
  copy->CopyTransformedFrom(*source, scale);
  ASSERT_EQ(copy->GetVertexCount(), source->GetVertexCount());
  EXPECT_EQ(ReadChannelElement<Vector3>(copy->GetChannelPointer(kChannelPosition), copy->GetChannelStride(kChannelPosition), 4),
            Vector3(4, 0, 1));
  const Vector3 normal = ReadChannelElement<Vector3>(copy->GetChannelPointer(kChannelNormal),
                                                     copy->GetChannelStride(kChannelNormal), 4);
  EXPECT_NEAR(Magnitude(normal), 1.0f, 1e-6f);
  // Normals go by the inverse of the scale, so x is halved to 0.3 while z stays 0.8. Bringing the
  // length back to 1 gives 0.3 / 0.854, about 0.351.
  EXPECT_NEAR(normal.x, 0.3f / Magnitude(Vector3(0.3f, 0, 0.8f)), 1e-6f);
  EXPECT_EQ(copy->GetIndexBuffer(), source->GetIndexBuffer());
  // The copy takes over the source's bounds unchanged, although its positions are stretched in x.
  EXPECT_EQ(std::memcmp(&copy->GetLocalBounds(), &source->GetLocalBounds(), sizeof(CenterExtentBox)), 0);
  std::vector<ColorRGBA32> a(6), b(6);
  source->GetColors32(a.data());
  copy->GetColors32(b.data());
  EXPECT_EQ(a, b);
}

TEST(MeshEditing, EveryChangeWaitsForTheRecordedFenceOnce) {
  DeviceScope scope;
  MeshPtr mesh = MeshWithPositions(3);
  mesh->SetDeviceFence(17);
  const Vector3 normals[3] = {};
  // The first edit waits for fence 17 and clears it, so the second finds nothing to wait for and
  // the device records a single wait.
  mesh->SetNormals(normals, 3);
  mesh->SetNormals(normals, 3);
  EXPECT_EQ(scope.Device().waitedFences, std::vector<int32_t>{17});
  EXPECT_FALSE(mesh->IsDeviceFencePending());
  mesh->SetDeviceFence(18);
  MeshPtr destroyed = std::move(mesh);
  // Destroying the mesh counts as a change as well: fence 18 has to be waited for before the data
  // is freed.
  destroyed.reset();
  EXPECT_EQ(scope.Device().waitedFences, (std::vector<int32_t>{17, 18}));
}

TEST(MeshEditing, SettersDoNothingInACompactFormatMode) {
  MeshPtr mesh = MeshWithPositions(2);
  // The positions are set while the format is still the ordinary one. In mode 1, SetNormals and
  // RecalculateNormals both return without adding a channel.
  mesh->SetVertexFormatMode(1);
  const Vector3 normals[2] = {};
  mesh->SetNormals(normals, 2);
  EXPECT_FALSE(mesh->HasChannel(kChannelNormal));
  mesh->RecalculateNormals();
  EXPECT_FALSE(mesh->HasChannel(kChannelNormal));
}

}  // namespace
}  // namespace orrery::mesh_test::mesh_editing_tests
