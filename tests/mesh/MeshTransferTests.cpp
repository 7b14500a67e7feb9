#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "MeshTestSupport.h"

namespace orrery::mesh_test {
namespace {

std::vector<float> ChannelFloats(const MeshAsset& mesh, int32_t channel, int32_t components) {
  std::vector<float> values;
  const uint8_t* data = mesh.GetChannelPointer(channel);
  if (data == nullptr) return values;
  for (uint32_t i = 0; i < mesh.GetVertexCount(); ++i) {
    for (int32_t k = 0; k < components; ++k) {
      float value;
      std::memcpy(&value, data + i * mesh.GetChannelStride(channel) + k * 4, 4);
      values.push_back(value);
    }
  }
  return values;
}

void ExpectNear(const std::vector<float>& a, const std::vector<float>& b, float tolerance, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tolerance) << what << " " << i;
}

struct Tolerances {
  float values;      // positions and texture coordinates
  float directions;  // normals and tangents
  float weights;
};

Tolerances TolerancesForLevel(int32_t level) {
  switch (level) {
    case 0: return {0.0f, 0.0f, 0.0f};
    case 1: return {1e-4f, 0.03f, 3.0f / 31.0f};
    case 2: return {2e-3f, 0.03f, 3.0f / 31.0f};
    default: return {1e-2f, 0.06f, 3.0f / 31.0f};
  }
}

// Compares what two meshes hold; tolerances of 0 mean exact.
void ExpectSameMesh(const MeshAsset& a, const MeshAsset& b, const Tolerances& tolerance) {
  EXPECT_STREQ(a.GetName(), b.GetName());
  EXPECT_EQ(a.GetVertexCount(), b.GetVertexCount());
  EXPECT_EQ(a.GetChannelMask(), b.GetChannelMask());
  EXPECT_EQ(a.GetIndexBuffer(), b.GetIndexBuffer());
  ASSERT_EQ(a.GetSubMeshCount(), b.GetSubMeshCount());
  for (uint32_t i = 0; i < a.GetSubMeshCount(); ++i) {
    EXPECT_EQ(std::memcmp(&a.GetSubMesh(i), &b.GetSubMesh(i), sizeof(SubMeshRecord)), 0) << "sub-mesh " << i;
  }
  ExpectNear(ChannelFloats(a, kChannelPosition, 3), ChannelFloats(b, kChannelPosition, 3), tolerance.values,
             "positions");
  ExpectNear(ChannelFloats(a, kChannelNormal, 3), ChannelFloats(b, kChannelNormal, 3), tolerance.directions, "normals");
  ExpectNear(ChannelFloats(a, kChannelTexCoord0, 2), ChannelFloats(b, kChannelTexCoord0, 2), tolerance.values, "uv0");
  ExpectNear(ChannelFloats(a, kChannelTexCoord1, 2), ChannelFloats(b, kChannelTexCoord1, 2), tolerance.values, "uv1");
  ExpectNear(ChannelFloats(a, kChannelTangent, 4), ChannelFloats(b, kChannelTangent, 4), tolerance.directions,
             "tangents");
  std::vector<ColorRGBA32> colorsA(a.GetVertexCount()), colorsB(b.GetVertexCount());
  a.GetColors32(colorsA.data());
  b.GetColors32(colorsB.data());
  EXPECT_EQ(colorsA, colorsB);
  ASSERT_EQ(a.GetSkin().size(), b.GetSkin().size());
  for (size_t i = 0; i < a.GetSkin().size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(a.GetSkin()[i].weight[k], b.GetSkin()[i].weight[k], tolerance.weights);
      if (a.GetSkin()[i].weight[k] > 0.0f) {
        EXPECT_EQ(a.GetSkin()[i].boneIndex[k], b.GetSkin()[i].boneIndex[k]);
      }
    }
  }
  ASSERT_EQ(a.GetBindPoses().size(), b.GetBindPoses().size());
  for (size_t i = 0; i < a.GetBindPoses().size(); ++i) {
    EXPECT_EQ(std::memcmp(a.GetBindPoses()[i].m, b.GetBindPoses()[i].m, 64), 0) << "bind pose " << i;
  }
  EXPECT_EQ(std::memcmp(&a.GetLocalBounds(), &b.GetLocalBounds(), sizeof(CenterExtentBox)), 0);
  EXPECT_EQ(a.GetCompressionLevel(), b.GetCompressionLevel());
  EXPECT_EQ(a.GetIsReadable(), b.GetIsReadable());
  EXPECT_EQ(a.GetCollisionCookFlags(), b.GetCollisionCookFlags());
}

using KindAndLevel = std::tuple<StoredKind, int32_t, bool>;

class StoredMesh : public ::testing::TestWithParam<KindAndLevel> {};

TEST_P(StoredMesh, ReadsBackWhatWasWritten) {
  const auto [kind, level, skinned] = GetParam();
  MeshPtr mesh = MakeSampleMesh(skinned);
  mesh->SetCompressionLevel(level);
  mesh->SetKeepIndices(true);
  ErrorCapture errors;
  MeshPtr read = RoundTrip(*mesh, kind);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(errors.Count(), 0u) << (errors.Count() != 0 ? errors.Messages()[0] : "");
  EXPECT_TRUE(read->GetKeepIndices());
  // Compressed values are quantised by the bits of their level.
  ExpectSameMesh(*mesh, *read, TolerancesForLevel(level));
  if (level == 0) {
    EXPECT_EQ(NativeBytes(*read), NativeBytes(*mesh));
  }
}

class StoredCompressedMesh : public ::testing::TestWithParam<KindAndLevel> {};

TEST_P(StoredCompressedMesh, ReadAndWrittenAgainKeepsItsBytes) {
  const auto [kind, level, skinned] = GetParam();
  MeshPtr mesh = MakeSampleMesh(skinned);
  mesh->SetCompressionLevel(level);
  const std::vector<uint8_t> first = NativeBytes(*mesh);
  MeshPtr read = RoundTrip(*mesh, kind);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(NativeBytes(*read), first);
}

std::string KindAndLevelName(const ::testing::TestParamInfo<KindAndLevel>& info) {
  return std::string(StoredKindName(std::get<0>(info.param))) + "Level" + std::to_string(std::get<1>(info.param)) +
         (std::get<2>(info.param) ? "Skinned" : "Plain");
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoredMesh,
                         ::testing::Combine(::testing::Values(StoredKind::kNative, StoredKind::kSwapped,
                                                              StoredKind::kNamed),
                                            ::testing::Values(0, 1, 2, 3), ::testing::Bool()),
                         KindAndLevelName);
INSTANTIATE_TEST_SUITE_P(Kinds, StoredCompressedMesh,
                         ::testing::Combine(::testing::Values(StoredKind::kNative, StoredKind::kSwapped,
                                                              StoredKind::kNamed),
                                            ::testing::Values(1, 2, 3), ::testing::Bool()),
                         KindAndLevelName);

TEST(StoredMeshForm, ANewMeshStoresOneEmptySubMeshAndReadsBackTheSame) {
  MeshPtr mesh = NewMesh("Empty");
  for (StoredKind kind : {StoredKind::kNative, StoredKind::kSwapped, StoredKind::kNamed}) {
    MeshPtr read = RoundTrip(*mesh, kind);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetSubMeshCount(), 1u);
    EXPECT_EQ(read->GetSubMesh(0).indexCount, 0u);
    EXPECT_EQ(NativeBytes(*read), NativeBytes(*mesh));
  }
}

TEST(StoredMeshForm, FollowsTheStoredOrderWordByWord) {
  MeshPtr mesh = NewMesh("ab");
  const Vector3 positions[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  mesh->SetVertices(positions, 3);
  const uint16_t triangle[3] = {0, 1, 2};
  mesh->SetIndices(triangle, 3, 0, kMeshTriangles, MeshAsset::kIndices16Bit);
  const std::vector<uint8_t> bytes = NativeBytes(*mesh);
  auto word = [&](size_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
  };
  EXPECT_EQ(word(0), 2u);                 // name length, then "ab" and alignment
  EXPECT_EQ(word(8), 1u);                 // one sub-mesh
  EXPECT_EQ(word(12), 0u);                // firstByte
  EXPECT_EQ(word(16), 3u);                // indexCount
  EXPECT_EQ(word(20), 0u);                // topology
  EXPECT_EQ(word(24), 0u);                // firstVertex
  EXPECT_EQ(word(28), 3u);                // vertexCount
  const size_t flags = 12 + 44;
  EXPECT_EQ(bytes[flags], 0);             // compression level
  EXPECT_EQ(bytes[flags + 2], 1);         // readable
  EXPECT_EQ(word(flags + 8), 6u);         // index byte count
  EXPECT_EQ(word(flags + 20), 0u);        // skin count (after 6 bytes padded to 8)
  EXPECT_EQ(word(flags + 24), 0u);        // bind poses
  EXPECT_EQ(word(flags + 28), 1u);        // channel mask: positions
  EXPECT_EQ(word(flags + 32), 3u);        // vertex count
  EXPECT_EQ(word(flags + 36), 6u);        // six channel records
  EXPECT_EQ(word(flags + 40 + 24), 4u);   // four stream records
  EXPECT_EQ(word(flags + 68 + 48), 36u);  // data size
}

TEST(StoredMeshForm, ColoursHeldInDeviceOrderAreStoredRgbaAndKeptInDeviceOrder) {
  MeshPtr mesh = NewMesh();
  const Vector3 positions[1] = {{0, 0, 0}};
  mesh->SetVertices(positions, 1);
  const ColorRGBA32 red(255, 10, 20, 30);
  mesh->SetColors32(&red, 1);
  ASSERT_FALSE(mesh->AreColorsSwizzled());
  // Put the stored words in device order, as a device that asks for it would.
  MeshPtr plain = RoundTrip(*mesh, StoredKind::kNative);
  mesh->SetColorsSwizzled(true);
  uint8_t* color = const_cast<uint8_t*>(mesh->GetChannelPointer(kChannelColor));
  std::swap(color[0], color[2]);
  const std::vector<uint8_t> swizzledBytes = NativeBytes(*mesh);
  EXPECT_EQ(swizzledBytes, NativeBytes(*plain));
  EXPECT_TRUE(mesh->AreColorsSwizzled());
  EXPECT_EQ(color[0], 20);
  ColorRGBA32 read;
  mesh->GetColors32(&read);
  EXPECT_EQ(read, red);
}

TEST(StoredMeshForm, BindPosesAreStoredRowByRow) {
  MeshPtr mesh = NewMesh();
  Matrix4x4 pose;
  for (int i = 0; i < 16; ++i) pose.m[i] = static_cast<float>(i);
  mesh->SetBindPoses(&pose, 1);
  const std::vector<uint8_t> bytes = NativeBytes(*mesh);
  // name (4 + 12 padded), sub-mesh count and record, 8 flag bytes, index
  // count, skin count, then the pose count and the first row.
  const size_t poseStart = 4 + 12 + 4 + 44 + 8 + 4 + 4 + 4;
  float row[4];
  std::memcpy(row, bytes.data() + poseStart, 16);
  EXPECT_EQ(row[0], 0.0f);
  EXPECT_EQ(row[1], 4.0f);
  EXPECT_EQ(row[2], 8.0f);
  EXPECT_EQ(row[3], 12.0f);
}

}  // namespace
}  // namespace orrery::mesh_test
