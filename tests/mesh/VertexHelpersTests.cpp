/*
 * Checks the helpers that compute, transform and repack vertex data, then a few scalar and vector
 * helpers and the reading of a stored quaternion. The vertex helpers take byte pointers with
 * strides, so the tests pass plain arrays or structs and compare the output with values worked out
 * by hand or in doubles. Output buffers are read back at the offsets that the chosen channels
 * produce, since a channel left out takes no room. The quaternion test writes an object into a
 * byte array, then reads it through a layout built from the same object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/archive/ArchiveKinds.h"
#include "core/archive/PageProviders.h"
#include "core/math/Vector2.h"
#include "core/math/Vector4.h"
#include "mesh/MeshTypes.h"
#include "mesh/VertexHelpers.h"

namespace orrery::vertex_helpers_tests {
namespace {

TEST(VertexHelpers, LargerTrianglesWeighMoreAndUnusedVerticesStayZero) {
  // The summed cross products are not normalised first, so each weighs twice its triangle's area.
  // Triangle 1 has edges (0, 0, 4) and (1, 0, 0), whose cross product is (0, 4, 0), so vertex 0
  // sums to (0, 4, 1) with length sqrt(17).
  const Vector3 positions[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 4}, {9, 9, 9}};
  // Triangle 0 faces +z (area 0.5), triangle 1 faces +y... (area 2): vertex 0 is shared.
  const int32_t triangles[6] = {0, 1, 2, 0, 4, 1};
  Vector3 normals[6];
  ComputeVertexNormals(reinterpret_cast<const uint8_t*>(positions), 12, triangles, 2, 6,
                       reinterpret_cast<uint8_t*>(normals), 12);
  EXPECT_EQ(normals[2], Vector3(0, 0, 1));
  EXPECT_EQ(normals[4], Vector3(0, 1, 0));
  // (0, 0, 1) x 1 + (0, 4, 0): weighted towards the larger triangle.
  EXPECT_NEAR(normals[0].y, 4.0f / std::sqrt(17.0f), 1e-6f);
  EXPECT_NEAR(normals[0].z, 1.0f / std::sqrt(17.0f), 1e-6f);
  // No triangle uses vertex 5, so its sum has zero length and must come out as zero rather than as
  // the NaN of a division by zero.
  EXPECT_EQ(normals[5], Vector3(0, 0, 0));
}

TEST(VertexHelpers, NormalsAndTangentsAreRotatedAndRenormalised) {
  const Vector3 columns[3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 2}};  // 90 degrees about z, z doubled
  const Vector3 normals[2] = {{1, 0, 0}, {0, 0, 0}};
  Vector3 out[2];
  // The input is given as a begin and an end pointer, not as a count: normals + 2 is one past the
  // last element. The zero normal must stay zero when lengths are restored.
  TransformNormals(columns, reinterpret_cast<const uint8_t*>(normals), 12,
                   reinterpret_cast<const uint8_t*>(normals + 2), reinterpret_cast<uint8_t*>(out), 12);
  EXPECT_EQ(out[0], Vector3(0, 1, 0));
  EXPECT_EQ(out[1], Vector3(0, 0, 0));
  // Column 2 turns (0, 0, 3) into (0, 0, 6), which is normalised to (0, 0, 1). The w of -1 is a
  // sign and passes through unchanged.
  const Vector4 tangent(0, 0, 3, -1);
  Vector4 rotated;
  TransformTangents(columns, reinterpret_cast<const uint8_t*>(&tangent), 16,
                    reinterpret_cast<const uint8_t*>(&tangent + 1), reinterpret_cast<uint8_t*>(&rotated), 16);
  EXPECT_EQ(rotated, Vector4(0, 0, 1, -1));
}

TEST(VertexHelpers, InterleavedCopyWritesOnlyTheGivenChannels) {
  const Vector3 positions[2] = {{1, 2, 3}, {4, 5, 6}};
  const Vector2 uv[2] = {{0.5f, 0.25f}, {1, 1}};
  Matrix4x4 move;
  move.SetTranslate(Vector3(10, 0, 0));
  std::vector<uint8_t> out(64, 0xCD);
  // Position and uv take 12 + 8 = 20 bytes per vertex, so two vertices fill 40 bytes and the
  // second starts at float 5. The 0xCD fill shows that byte 40, the first one after them, is not
  // written.
  const size_t written = TransformVerticesInterleaved({reinterpret_cast<const uint8_t*>(positions), 12}, {}, {},
                                                      {reinterpret_cast<const uint8_t*>(uv), 8}, {}, {}, out.data(),
                                                      move, 2);
  EXPECT_EQ(written, 40u);
  float values[10];
  std::memcpy(values, out.data(), sizeof(values));
  EXPECT_EQ(values[0], 11.0f);
  EXPECT_EQ(values[3], 0.5f);
  EXPECT_EQ(values[5], 14.0f);
  EXPECT_EQ(out[40], 0xCD);
  EXPECT_EQ(TransformVerticesInterleaved({reinterpret_cast<const uint8_t*>(positions), 12}, {}, {}, {}, {}, {},
                                         out.data(), move, 0),
            0u);
}

TEST(VertexHelpers, UniformScaleIsTakenOutOfNormalsAndTangents) {
  const Vector3 position(1, 0, 0);
  const Vector3 normal(0, 1, 0);
  const uint32_t color = 0x11223344;
  const Vector4 tangent(1, 0, 0, -1);
  Matrix4x4 scale;
  scale.SetScale(Vector3(2, 2, 2));
  uint8_t out[44];
  EXPECT_EQ(TransformVerticesInterleaved({reinterpret_cast<const uint8_t*>(&position), 12},
                                         {reinterpret_cast<const uint8_t*>(&normal), 12},
                                         {reinterpret_cast<const uint8_t*>(&color), 4}, {}, {},
                                         {reinterpret_cast<const uint8_t*>(&tangent), 16}, out, scale, 1),
            44u);
  float values[11];
  std::memcpy(values, out, 12 + 12);
  // The output holds position at 0, normal at 12, colour at 24 and tangent at 28, 44 bytes in all.
  // The tangent goes to values[7] to [10], leaving values[6] unset in place of the colour, which
  // is compared as an integer.
  std::memcpy(values + 7, out + 28, 16);
  EXPECT_EQ(values[0], 2.0f);
  EXPECT_EQ(values[4], 1.0f);  // normal y keeps its length
  uint32_t storedColor;
  std::memcpy(&storedColor, out + 24, 4);
  EXPECT_EQ(storedColor, color);
  EXPECT_EQ(values[7], 1.0f);
  EXPECT_EQ(values[10], -1.0f);
}

// Position, normal and one set of texture coordinates, read from one
// strided vertex array: every vertex comes out as the matrix gives it (a
// formula in doubles), and to the bit as the same vertices with a colour
// channel added (another layout) give their position, normal and uv.
TEST(VertexHelpers, LitTexturedVerticesAreTransformedLikeEveryOtherLayout) {
  struct Vertex {
    float position[3];
    float normal[3];
    uint32_t color;
    float uv[2];
  };
  std::vector<Vertex> vertices;
  for (int i = 0; i < 7; ++i) {
    const float f = static_cast<float>(i);
    // The normals are deliberately not all of unit length; vertex 0 has (0.6, 2.4, 0). The
    // expected values only divide the scale out, so a helper that renormalised would fail here.
    vertices.push_back({{0.3f * f - 1.0f, 2.0f - 0.7f * f, 0.11f * f * f}, {0.6f, -0.8f * (f - 3.0f), 0.1f * f},
                        0x80402010u + static_cast<uint32_t>(i), {0.125f * f, 1.0f - 0.25f * f}});
  }
  Matrix4x4 matrix;
  const float angle = 0.7f;
  const float scale = 1.5f;
  const float m[16] = {scale * std::cos(angle), scale * std::sin(angle), 0, 0, -scale * std::sin(angle),
                       scale * std::cos(angle), 0, 0, 0, 0, scale, 0, 4.0f, -2.5f, 0.75f, 1};
  std::memcpy(matrix.m, m, sizeof(m));
  const auto* base = reinterpret_cast<const uint8_t*>(vertices.data());
  const InterleaveSource positions{base, sizeof(Vertex)};
  const InterleaveSource normals{base + offsetof(Vertex, normal), sizeof(Vertex)};
  const InterleaveSource colors{base + offsetof(Vertex, color), sizeof(Vertex)};
  const InterleaveSource uv{base + offsetof(Vertex, uv), sizeof(Vertex)};
  const auto count = static_cast<uint32_t>(vertices.size());
  // Without colour a vertex is 8 floats (32 bytes) with uv at float 6; with colour it is 9 floats
  // (36 bytes) with colour at float 6 and uv at float 7.
  std::vector<float> lit(count * 8);
  std::vector<float> coloured(count * 9);
  EXPECT_EQ(TransformVerticesInterleaved(positions, normals, {}, uv, {}, {}, lit.data(), matrix, count),
            count * 32u);
  EXPECT_EQ(TransformVerticesInterleaved(positions, normals, colors, uv, {}, {}, coloured.data(), matrix, count),
            count * 36u);
  for (uint32_t i = 0; i < count; ++i) {
    const Vertex& v = vertices[i];
    const float* a = &lit[i * 8];
    const float* b = &coloured[i * 9];
    for (int k = 0; k < 6; ++k) EXPECT_EQ(std::memcmp(&a[k], &b[k], 4), 0) << "vertex " << i << " value " << k;
    EXPECT_EQ(std::memcmp(&a[6], &b[7], 8), 0) << "vertex " << i;
    uint32_t color = 0;
    std::memcpy(&color, &b[6], 4);
    EXPECT_EQ(color, v.color);
    for (int r = 0; r < 3; ++r) {
      double position = m[12 + r];
      double normal = 0.0;
      for (int c = 0; c < 3; ++c) {
        // The matrix is stored by columns, so row r of column c is m[c * 4 + r] and the
        // translation sits in m[12] to m[14]. Normals take no translation.
        position += static_cast<double>(m[c * 4 + r]) * v.position[c];
        normal += static_cast<double>(m[c * 4 + r]) / scale * v.normal[c];
      }
      EXPECT_NEAR(a[r], position, 1e-5) << "vertex " << i << " row " << r;
      EXPECT_NEAR(a[3 + r], normal, 1e-5) << "vertex " << i << " row " << r;
    }
    EXPECT_EQ(a[6], v.uv[0]);
    EXPECT_EQ(a[7], v.uv[1]);
  }
}

TEST(VertexHelpers, MergingConvertsHalfChannelsToTheDefaultFormat) {
  VertexBufferData mesh = {};
  mesh.layout.channels[kChannelPosition] = {0, 0, kFormatFloat32, 3};
  // The stored uv is two 16-bit halves in 4 bytes, while the output has two 32-bit floats, so a
  // vertex grows from 16 to 20 bytes and uv lands in out[3] and out[4].
  mesh.layout.channels[kChannelTexCoord0] = {0, 12, kFormatFloat16, 2};
  struct Vertex {
    float position[3];
    uint16_t uv[2];
  } vertices[1] = {{{1, 2, 3}, {0x3C00, 0x3800}}};  // uv (1, 0.5)
  MergedVertexSource source = {};
  source.channelMask = kMaskPosition | kMaskUv0;
  source.channelData[kChannelPosition] = reinterpret_cast<const uint8_t*>(vertices);
  source.channelStride[kChannelPosition] = sizeof(Vertex);
  source.channelData[kChannelTexCoord0] = reinterpret_cast<const uint8_t*>(vertices) + 12;
  source.channelStride[kChannelTexCoord0] = sizeof(Vertex);
  const Matrix4x4 identity = Matrix4x4::Identity();
  float out[5] = {};
  TransformMergedVerticesForDevice(source, out, mesh, identity.m, 1, true);
  EXPECT_EQ(out[2], 3.0f);
  EXPECT_EQ(out[3], 1.0f);
  EXPECT_EQ(out[4], 0.5f);
}

TEST(ValueHelpers, NormalizeInverseSqrtAndCeil) {
  // Starting from 7 proves that a zero input still writes the result instead of leaving the old
  // value.
  Vector3 out(7, 7, 7);
  EXPECT_EQ(*NormalizeVector3Safe(&out, Vector3(0, 0, 0)), Vector3(0, 0, 0));
  NormalizeVector3Safe(&out, Vector3(3, 0, 4));
  EXPECT_FLOAT_EQ(out.x, 0.6f);
  EXPECT_FLOAT_EQ(out.z, 0.8f);
  EXPECT_EQ(InverseSqrtSafe(0.0f), 0.0f);
  EXPECT_EQ(InverseSqrtSafe(4.0f), 0.5f);
  EXPECT_EQ(CeilFloat(1.25f), 2.0f);
  EXPECT_EQ(CeilFloat(-1.25f), -1.0f);
  EXPECT_EQ(CeilFloat(3.0f), 3.0f);
}

// A stored value holding only x and w (w stored in double precision).
struct PartialQuaternion {
  // Sharing the quaternion's type name lets the field be opened as a quaternion although y and z
  // are missing and w is a double.
  static constexpr const char* kStoredTypeName = kQuaternionTypeName;
  float x = 0.25f;
  double w = 3.0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(x, "x");
    transfer.Transfer(w, "w");
  }
};

struct HoldsPartial {
  PartialQuaternion value;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(value, "rotation");
  }
};

struct ReadsQuaternion {
  float value[4] = {9, 9, 9, 9};
  void Transfer(NamedFieldReader& reader) {
    const int32_t result = reader.BeginField("rotation", kQuaternionTypeName, nullptr);
    if (result > 0) ReadQuaternionField(value, reader);
    // Each BeginField needs its EndField unless the field was absent, even when the result was not
    // positive and nothing was read.
    if (result != NamedFieldReader::kFieldAbsent) reader.EndField();
  }
};

TEST(ValueHelpers, ReadQuaternionFieldSetsTheStoredMembersOnly) {
  // The converters are registered before reading because the stored double w has to arrive in a
  // float.
  NamedFieldReader::RegisterPrimitiveConverters();
  HoldsPartial stored;
  FieldLayoutNode layout;
  BuildFieldLayoutOf(stored, "Holder", layout, 0);
  ArchiveByteArray bytes(kLabelTempScratch);
  {
    ByteArrayPageSink sink(bytes);
    BinaryObjectWriter writer;
    ASSERT_TRUE(writer.Open(sink));
    stored.Transfer(writer);
    ASSERT_TRUE(writer.Close());
  }
  ByteArrayPageSource source(bytes);
  NamedFieldReader reader;
  reader.Init(&layout, 0, bytes.Size(), 0);
  reader.Open(source);
  ReadsQuaternion target;
  ASSERT_GT(reader.BeginField(kRootFieldName, "Holder", nullptr), 0);
  target.Transfer(reader);
  reader.EndField();
  reader.Close();
  EXPECT_EQ(target.value[0], 0.25f);
  // y and z are not in the stored data, so they keep the 9 that the target started with.
  EXPECT_EQ(target.value[1], 9.0f);
  EXPECT_EQ(target.value[2], 9.0f);
  EXPECT_EQ(target.value[3], 3.0f);
}

}  // namespace
}  // namespace orrery::vertex_helpers_tests
