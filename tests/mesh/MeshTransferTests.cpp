/*
 * Meshes are written in their stored form, read back and compared, by value and by bytes.
 * RoundTrip carries a mesh through one storage kind, ExpectSameMesh compares the result field by
 * field under the tolerances of the compression level, and NativeBytes gives the bytes for exact
 * comparison. The decompressor is checked on its own: the slow Reference functions decode the same
 * compressed record, and both results must agree to the last bit. The remaining tests pin single
 * words and bytes of the native layout, so a changed field order or padding shows up there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "MeshTestSupport.h"

namespace orrery::mesh_test::mesh_transfer_tests {
namespace {

// Gathers one channel into a tightly packed list, vertex after vertex. An absent channel gives an
// empty list, so a channel that only one of two meshes has fails the size check in ExpectNear. The
// channel must hold 32-bit floats, since the components are read four bytes apart.
std::vector<float> ChannelFloats(const MeshAsset& mesh, int32_t channel, int32_t components) {
  std::vector<float> values;
  const uint8_t* data = mesh.GetChannelPointer(channel);
  if (data == nullptr) return values;
  for (uint32_t i = 0; i < mesh.GetVertexCount(); ++i) {
    for (int32_t k = 0; k < components; ++k) {
      float value;
      // The stride steps over the other channels interleaved with this one, and memcpy reads the
      // float without any demand on alignment.
      std::memcpy(&value, data + i * mesh.GetChannelStride(channel) + k * 4, 4);
      values.push_back(value);
    }
  }
  return values;
}

void ExpectNear(const std::vector<float>& a, const std::vector<float>& b, float tolerance, const char* what) {
  // A fatal failure leaves only this helper, before the loop could index past the shorter list;
  // the caller goes on with its other comparisons.
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tolerance) << what << " " << i;
}

struct Tolerances {
  float values;      // positions and texture coordinates
  float directions;  // normals and tangents
  float weights;
};

// Level 0 must match exactly. Positions and texture coordinates loosen from 1e-4 at level 1 to
// 1e-2 at level 3, which takes the default case, while weights are allowed 3/31, about 0.097, at
// each compressed level.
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
    // The records are compared as raw bytes, so all their fields must match exactly at lossy
    // levels too, as must the index buffer, the bind poses and the bounds.
    EXPECT_EQ(std::memcmp(&a.GetSubMesh(i), &b.GetSubMesh(i), sizeof(SubMeshRecord)), 0) << "sub-mesh " << i;
  }
  ExpectNear(ChannelFloats(a, kChannelPosition, 3), ChannelFloats(b, kChannelPosition, 3), tolerance.values,
             "positions");
  ExpectNear(ChannelFloats(a, kChannelNormal, 3), ChannelFloats(b, kChannelNormal, 3), tolerance.directions, "normals");
  ExpectNear(ChannelFloats(a, kChannelTexCoord0, 2), ChannelFloats(b, kChannelTexCoord0, 2), tolerance.values, "uv0");
  ExpectNear(ChannelFloats(a, kChannelTexCoord1, 2), ChannelFloats(b, kChannelTexCoord1, 2), tolerance.values, "uv1");
  ExpectNear(ChannelFloats(a, kChannelTangent, 4), ChannelFloats(b, kChannelTangent, 4), tolerance.directions,
             "tangents");
  // Each buffer is sized from its own mesh, because differing vertex counts are reported above
  // without ending the comparison.
  std::vector<ColorRGBA32> colorsA(a.GetVertexCount()), colorsB(b.GetVertexCount());
  a.GetColors32(colorsA.data());
  b.GetColors32(colorsB.data());
  EXPECT_EQ(colorsA, colorsB);
  ASSERT_EQ(a.GetSkin().size(), b.GetSkin().size());
  for (size_t i = 0; i < a.GetSkin().size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(a.GetSkin()[i].weight[k], b.GetSkin()[i].weight[k], tolerance.weights);
      // A bone index matters only where its weight is above zero. An influence of weight 0 moves
      // nothing, so its index may differ after reading without a failure.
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
  // Set before writing so that the check after reading shows the flag itself travelled with the
  // mesh.
  mesh->SetKeepIndices(true);
  // Has to exist before the round trip, so that errors reported while writing or reading are
  // counted.
  ErrorCapture errors;
  MeshPtr read = RoundTrip(*mesh, kind);
  ASSERT_NE(read, nullptr);
  // The first message is fetched only when there is one, as the list may not be indexed while
  // empty.
  EXPECT_EQ(errors.Count(), 0u) << (errors.Count() != 0 ? errors.Messages()[0] : "");
  EXPECT_TRUE(read->GetKeepIndices());
  // Compressed values are quantised by the bits of their level.
  ExpectSameMesh(*mesh, *read, TolerancesForLevel(level));
  // Without compression the mesh read back must also write the same bytes. StoredCompressedMesh
  // makes the same demand for levels 1 to 3.
  if (level == 0) {
    EXPECT_EQ(NativeBytes(*read), NativeBytes(*mesh));
  }
}

class StoredCompressedMesh : public ::testing::TestWithParam<KindAndLevel> {};

TEST_P(StoredCompressedMesh, ReadAndWrittenAgainKeepsItsBytes) {
  const auto [kind, level, skinned] = GetParam();
  MeshPtr mesh = MakeSampleMesh(skinned);
  mesh->SetCompressionLevel(level);
  // Taken from the source mesh, before any reading. The mesh read back holds decoded values, so
  // equal bytes show that repeated loading and saving does not drift.
  const std::vector<uint8_t> first = NativeBytes(*mesh);
  MeshPtr read = RoundTrip(*mesh, kind);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(NativeBytes(*read), first);
}

// Builds suffixes such as the kind's name followed by Level2Skinned. GoogleTest wants them unique
// and made of letters, digits and underscores, so all three parameters take part.
std::string KindAndLevelName(const ::testing::TestParamInfo<KindAndLevel>& info) {
  return std::string(StoredKindName(std::get<0>(info.param))) + "Level" + std::to_string(std::get<1>(info.param)) +
         (std::get<2>(info.param) ? "Skinned" : "Plain");
}

// Three kinds, four levels and two skinning choices give 24 cases.
INSTANTIATE_TEST_SUITE_P(Kinds, StoredMesh,
                         ::testing::Combine(::testing::Values(StoredKind::kNative, StoredKind::kSwapped,
                                                              StoredKind::kNamed),
                                            ::testing::Values(0, 1, 2, 3), ::testing::Bool()),
                         KindAndLevelName);
// Level 0 is left out, because StoredMesh compares its bytes already; 18 cases remain.
INSTANTIATE_TEST_SUITE_P(Kinds, StoredCompressedMesh,
                         ::testing::Combine(::testing::Values(StoredKind::kNative, StoredKind::kSwapped,
                                                              StoredKind::kNamed),
                                            ::testing::Values(1, 2, 3), ::testing::Bool()),
                         KindAndLevelName);

// The format's arithmetic, value by value, as plainly as it can be said: a
// value's bits least significant first, then q / (mask / range) + start.
uint32_t ReferenceBits(const PackedBytes& bytes, uint64_t index, uint32_t bitSize) {
  uint32_t value = 0;
  for (uint32_t b = 0; b < bitSize; ++b) {
    // The index is 64 bits wide, so the product cannot wrap for long vectors. With 5-bit values,
    // index 2 covers bits 10 to 14, which are bits 2 to 6 of byte 1. Bits past the end of the data
    // count as 0.
    const uint64_t bit = index * bitSize + b;
    if (bit / 8 < bytes.size() && ((bytes[bit / 8] >> (bit % 8)) & 1) != 0) value |= 1u << b;
  }
  return value;
}

float ReferenceFloat(const PackedFloatVector& vector, uint64_t index) {
  // A zero range means that all values equal the start. Returning here also keeps the reciprocal
  // below from dividing by zero.
  if (vector.range == 0.0f || vector.bitSize == 0) return vector.start;
  // Shifting a 32-bit one by 32 is undefined, so the full width gets its mask directly.
  const uint32_t mask = vector.bitSize >= 32 ? 0xFFFFFFFFu : (1u << vector.bitSize) - 1u;
  // The order of these float operations matters, because the results are compared bit for bit:
  // dividing by the range instead of multiplying by its reciprocal can round differently. With 2
  // bits, range 1 and start 0, the divisor is 3 and a stored 1 becomes 1/3.
  const float divisor = static_cast<float>(mask) * (1.0f / vector.range);
  return static_cast<float>(ReferenceBits(vector.data, index, vector.bitSize)) / divisor + vector.start;
}

// x, y of direction i and z from the unit length, the sign from its flag.
std::vector<float> ReferenceDirection(const PackedFloatVector& xy, const PackedIntVector& signs, uint32_t i,
                                      uint32_t signIndex) {
  float x = ReferenceFloat(xy, 2 * uint64_t{i});
  float y = ReferenceFloat(xy, 2 * uint64_t{i} + 1);
  // Quantising can push x and y slightly outside the unit circle. For x = 0.8 and y = 0.61 the
  // rest is -0.0121, so there is no real z; the pair is then divided by its length, about 1.006,
  // and z stays 0.
  const float rest = 1.0f - x * x - y * y;
  float z = 0.0f;
  if (rest >= 0.0f) {
    z = std::sqrt(rest);
  } else {
    const float length = std::sqrt(x * x + y * y);
    x /= length;
    y /= length;
  }
  // A set flag means a positive z. When z is 0 and the flag is clear the result is -0.0, which
  // ExpectSameBits tells apart from 0.0.
  return {x, y, ReferenceBits(signs.data, signIndex, signs.bitSize) != 0 ? z : -z};
}

// Compares bit patterns instead of values, so 0.0 and -0.0 differ. It stops at the first mismatch,
// since one wrong step usually spoils many values after it.
void ExpectSameBits(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) {
    uint32_t a, e;
    std::memcpy(&a, &actual[i], 4);
    std::memcpy(&e, &expected[i], 4);
    ASSERT_EQ(a, e) << what << " value " << i << ": " << actual[i] << " instead of " << expected[i];
  }
}

class DecompressedValues : public ::testing::TestWithParam<int32_t> {};

// Enough vertices for several tiles of the decoder and a short last one,
// and for the value tables of the small bit sizes.
TEST_P(DecompressedValues, AreExactlyTheFormatsArithmetic) {
  constexpr uint32_t n = 1000;
  std::vector<Vector3> positions(n), normals(n);
  std::vector<Vector4> tangents(n);
  std::vector<Vector2> uv0(n), uv1(n);
  std::vector<ColorRGBA32> colors(n);
  for (uint32_t i = 0; i < n; ++i) {
    // The periods 17, 31, 13 and 3 used below keep the channels from repeating together, so a
    // value taken from the wrong vertex or channel is likely to show.
    const float a = static_cast<float>(i) * 0.37f;
    const float b = static_cast<float>(i % 17) * 0.19f - 1.5f;
    positions[i] = Vector3(std::cos(a) * 7.0f, b * 3.0f, std::sin(a) * 0.5f + static_cast<float>(i) * 0.01f);
    // Unit length by construction, which the decoder relies on when it rebuilds z from x and y.
    // The tangent below is unit length too and perpendicular to this normal.
    normals[i] = Vector3(std::cos(a) * std::cos(b), std::sin(b), std::sin(a) * std::cos(b));
    // Every third vertex has a w of -1, so both values of the second sign flag occur.
    tangents[i] = Vector4{-std::sin(a), 0.0f, std::cos(a), i % 3 == 0 ? -1.0f : 1.0f};
    uv0[i] = Vector2(static_cast<float>(i % 31) / 31.0f, static_cast<float>(i % 13) * 0.7f);
    uv1[i] = Vector2(b, a * 0.01f);
    // The casts keep the low eight bits: vertex 300 gets a red of 44 and an alpha of 211.
    colors[i] = ColorRGBA32{static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13),
                            static_cast<uint8_t>(255 - i % 256)};
  }
  MeshPtr mesh = NewMesh();
  mesh->SetVertices(positions.data(), n);
  mesh->SetNormals(normals.data(), n);
  mesh->SetTangents(tangents.data(), n);
  mesh->SetUV(0, uv0.data(), n);
  mesh->SetUV(1, uv1.data(), n);
  mesh->SetColors32(colors.data(), n);
  CompressedMesh record;
  // The record is made directly instead of through a stored file, so the reference functions can
  // decode the very data that DecompressMesh gets.
  CompressMesh(record, *mesh, GetParam());
  MeshPtr read = NewMesh();
  // A null result is what counts as success here.
  ASSERT_EQ(DecompressMesh(record, *read, ~uint64_t{0}), nullptr);
  ASSERT_EQ(read->GetVertexCount(), n);

  std::vector<float> position, normal, tangent, first, second;
  std::vector<uint32_t> color;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t k = 0; k < 3; ++k) position.push_back(ReferenceFloat(record.vertices, 3 * uint64_t{i} + k));
    for (uint32_t k = 0; k < 2; ++k) first.push_back(ReferenceFloat(record.uv, 2 * uint64_t{i} + k));
    // The second texture set follows the whole first set instead of alternating with it. With 1000
    // vertices it begins at value 2000.
    for (uint32_t k = 0; k < 2; ++k) second.push_back(ReferenceFloat(record.uv, 2 * uint64_t{n} + 2 * i + k));
    for (float value : ReferenceDirection(record.normals, record.normalSigns, i, i)) normal.push_back(value);
    // Tangents have two flags per vertex, the sign of z and then the sign of w, while normals have
    // one. Vertex 5 uses flags 10 and 11.
    for (float value : ReferenceDirection(record.tangents, record.tangentSigns, i, 2 * i)) tangent.push_back(value);
    tangent.push_back(ReferenceBits(record.tangentSigns.data, 2 * i + 1, record.tangentSigns.bitSize) != 0 ? 1.0f
                                                                                                       : -1.0f);
    color.push_back(ReferenceBits(record.colors.data, i, record.colors.bitSize));
  }
  ExpectSameBits(ChannelFloats(*read, kChannelPosition, 3), position, "position");
  ExpectSameBits(ChannelFloats(*read, kChannelNormal, 3), normal, "normal");
  ExpectSameBits(ChannelFloats(*read, kChannelTangent, 4), tangent, "tangent");
  ExpectSameBits(ChannelFloats(*read, kChannelTexCoord0, 2), first, "uv0");
  ExpectSameBits(ChannelFloats(*read, kChannelTexCoord1, 2), second, "uv1");
  const uint8_t* colorData = read->GetChannelPointer(kChannelColor);
  ASSERT_NE(colorData, nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t word;
    // The four colour bytes are compared as one word, which also fixes the order of the components
    // within it.
    std::memcpy(&word, colorData + i * read->GetChannelStride(kChannelColor), 4);
    ASSERT_EQ(word, color[i]) << "colour " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, DecompressedValues, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return "Level" + std::to_string(info.param);
                         });

// One empty sub-mesh is the state of a new mesh, and it must survive all three storage kinds and
// write the same native bytes again.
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
  // Copies the word out because its offset in the byte list promises no alignment. The values are
  // in the byte order of the machine running the test.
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
  // The sub-mesh record starts at byte 12 and takes 44 bytes, so the flags start at byte 56. They
  // fill 8 bytes, and the index byte count follows at 64.
  const size_t flags = 12 + 44;
  EXPECT_EQ(bytes[flags], 0);             // compression level
  EXPECT_EQ(bytes[flags + 2], 1);         // readable
  EXPECT_EQ(word(flags + 8), 6u);         // index byte count
  EXPECT_EQ(word(flags + 20), 0u);        // skin count (after 6 bytes padded to 8)
  EXPECT_EQ(word(flags + 24), 0u);        // bind poses
  EXPECT_EQ(word(flags + 28), 1u);        // channel mask: positions
  EXPECT_EQ(word(flags + 32), 3u);        // vertex count
  EXPECT_EQ(word(flags + 36), 6u);        // six channel records
  // The channel records start at flags + 40 and take 4 bytes each, so six of them end 24 bytes
  // later, where the stream count stands.
  EXPECT_EQ(word(flags + 40 + 24), 4u);   // four stream records
  // Four stream records of 12 bytes come before the data size, which is three positions of 12
  // bytes.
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
  // Sets the flag alone; the bytes are exchanged by hand below. The plain copy had to be made
  // first, while the colours were still in RGBA order.
  mesh->SetColorsSwizzled(true);
  uint8_t* color = const_cast<uint8_t*>(mesh->GetChannelPointer(kChannelColor));
  std::swap(color[0], color[2]);
  // Writing has to turn the colours back to RGBA, so the bytes equal those of the plain mesh.
  const std::vector<uint8_t> swizzledBytes = NativeBytes(*mesh);
  EXPECT_EQ(swizzledBytes, NativeBytes(*plain));
  EXPECT_TRUE(mesh->AreColorsSwizzled());
  // Red was 255 and blue 20 before the exchange, so a first byte of 20 shows that writing left the
  // mesh in device order.
  EXPECT_EQ(color[0], 20);
  ColorRGBA32 read;
  mesh->GetColors32(&read);
  EXPECT_EQ(read, red);
}

TEST(StoredMeshForm, BindPosesAreStoredRowByRow) {
  MeshPtr mesh = NewMesh();
  Matrix4x4 pose;
  // Each element holds its own index, so a stored value tells which element it came from.
  for (int i = 0; i < 16; ++i) pose.m[i] = static_cast<float>(i);
  mesh->SetBindPoses(&pose, 1);
  const std::vector<uint8_t> bytes = NativeBytes(*mesh);
  // name (4 + 12 padded), sub-mesh count and record, 8 flag bytes, index
  // count, skin count, then the pose count and the first row.
  const size_t poseStart = 4 + 12 + 4 + 44 + 8 + 4 + 4 + 4;
  float row[4];
  std::memcpy(row, bytes.data() + poseStart, 16);
  // The first stored row is 0, 4, 8, 12. In memory the matrix therefore runs column by column,
  // with row r and column c at m[c * 4 + r], and writing transposes it.
  EXPECT_EQ(row[0], 0.0f);
  EXPECT_EQ(row[1], 4.0f);
  EXPECT_EQ(row[2], 8.0f);
  EXPECT_EQ(row[3], 12.0f);
}

}  // namespace
}  // namespace orrery::mesh_test::mesh_transfer_tests
