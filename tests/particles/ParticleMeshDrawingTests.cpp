// Mesh particles: the mesh each particle picks, an empty first slot, a
// copy's place, size and normals, its tint, the three vertex layouts, and
// batches that never let a 16-bit index wrap (3,000 copies of a 30-vertex
// mesh, and copies of a large mesh, every index of every batch checked).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ParticleEffectTestSupport.h"
#include "core/objects/InstanceIdTable.h"
#include "mesh/MeshAsset.h"
#include "particles/ParticleBuffer.h"
#include "particles/ParticleRandom.h"
#include "particles/render/ParticleMeshDrawing.h"
#include "particles/render/ParticleRenderValues.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery::particle_mesh_drawing_tests {
namespace {

// Keeps every chunk's vertices and indices.
class BatchRecorder final : public DynamicVertexBufferBase {
 public:
  // One chunk as the drawing code asked for it. The two vectors have the requested size, while the
  // two counts stay 0 until ReleaseChunk reports how much was really written. Checks on contents
  // must therefore use the counts and not the vector sizes.
  struct Batch {
    uint32_t mask;
    int32_t stride;
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
    int32_t vertexCount = 0;
    int32_t indexCount = 0;
  };
  bool GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount, int32_t primitiveKind,
                void** outVertices, uint16_t** outIndices) override {
    kind = primitiveKind;
    Batch batch;
    batch.mask = channelMask;
    // The stride follows from the channel mask alone, so the tests can work out each channel's
    // offset by adding up the sizes of the channels before it.
    batch.stride = VertexDefaultStride(channelMask);
    batch.vertices.assign(static_cast<size_t>(vertexCount) * batch.stride, 0);
    // The filler is 61,166, far above the 11,400 vertices of a full batch in the thirty-vertex
    // test. An index counted as used there but never written fails the range check, where a filler
    // of 0 would pass unseen.
    batch.indices.assign(static_cast<size_t>(indexCount), 0xEEEE);
    // The batch is stored first and the pointers are taken from the stored one, so that the caller
    // writes into the memory the tests read later.
    batches.push_back(std::move(batch));
    *outVertices = batches.back().vertices.data();
    *outIndices = batches.back().indices.data();
    return true;
  }
  // The counts go to the newest batch, so a chunk has to be released before the next one is
  // requested.
  void ReleaseChunk(int32_t vertices, int32_t indices) override {
    batches.back().vertexCount = vertices;
    batches.back().indexCount = indices;
  }
  void DrawChunk(const VertexBatchLayout&) override { ++draws; }
  void RecreateAfterContextLoss() override {}
  std::vector<Batch> batches;
  // Compared with the number of batches, to show that each chunk is drawn once.
  int draws = 0;
  int kind = -1;
};

// Stands in for the render device, so that the drawing code fetches the recorder as its dynamic
// vertex buffer without knowing of the test.
class RecorderDevice final : public testing::RecordingRenderDevice {
 public:
  DynamicVertexBufferBase* GetDynamicVertexBuffer() override { return &recorder; }
  BatchRecorder recorder;
};

// Owns a mesh asset for the length of a test. Normals and colours are optional: an empty list
// leaves that channel out of the mesh, which is how the tests get meshes without colours.
struct TestMesh {
  MeshAsset* mesh = nullptr;
  TestMesh(const std::vector<Vector3>& positions, const std::vector<uint16_t>& indices,
           const std::vector<Vector3>& normals = {}, const std::vector<ColorRGBA32>& colors = {}) {
    // The mesh is produced through the object model, which therefore has to be in place first.
    particle_test::EnsureParticleObjectModel();
    mesh = ProduceObjectOfClass<MeshAsset>();
    mesh->SetVertices(positions.data(), static_cast<uint32_t>(positions.size()));
    if (!normals.empty()) mesh->SetNormals(normals.data(), static_cast<uint32_t>(normals.size()));
    if (!colors.empty()) mesh->SetColors32(colors.data(), static_cast<uint32_t>(colors.size()));
    // The submesh must exist before indices can be set for submesh 0.
    mesh->SetSubMeshCount(1);
    EXPECT_TRUE(mesh->SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), 0, kMeshTriangles,
                                 MeshAsset::kIndices16Bit));
  }
  ~TestMesh() { DestroyObjectAndFree(mesh); }
  // Describes the mesh as it is at the time of the call. A test that adds uvs or tangents does so
  // before asking for the source.
  MeshDrawSource Source() const {
    MeshDrawSource source;
    EXPECT_TRUE(MakeMeshDrawSource(mesh, mesh->GetSubMeshIndexPointer(0), static_cast<int32_t>(mesh->GetIndexCount()),
                                   source));
    return source;
  }
};

// A fan of n vertices around the origin in the xy plane: n - 2 triangles.
TestMesh* Fan(int n, float radius = 1.0f) {
  std::vector<Vector3> points;
  std::vector<uint16_t> indices;
  for (int i = 0; i < n; ++i) {
    const float a = 6.2831853f * i / n;
    points.push_back(Vector3(radius * std::cos(a), radius * std::sin(a), 0.0f));
  }
  // Every triangle starts at vertex 0. Five vertices give (0,1,2), (0,2,3) and (0,3,4); thirty
  // give 28 triangles, or 84 indices.
  for (int i = 1; i + 1 < n; ++i) indices.insert(indices.end(), {0, static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1)});
  // The caller owns the result; the tests hold it in a unique_ptr.
  return new TestMesh(points, indices);
}

class MeshParticles : public ::testing::Test {
 protected:
  // The device is global to the process, so the former one is kept and put back in TearDown,
  // before the fixture's own device is destroyed.
  void SetUp() override {
    saved_ = GetRenderDevice();
    SetRenderDevice(&device_);
    channels_.flags = 0;
    channels_.drawContext = &layout_;
  }
  void TearDown() override { SetRenderDevice(saved_); }
  // Particle i stands at (i, 2, -3) without rotation and with its own seed. A test that needs a
  // rotation has to set it after this call, which writes 0.
  void Fill(uint32_t n, float size = 1.0f, ColorRGBA32 color = ColorRGBA32(200, 100, 50, 255)) {
    // Both stores need room for n particles before the loop writes to them. A failed ASSERT leaves
    // only this helper, not the test that called it.
    ASSERT_TRUE(buffer_.Resize(n));
    ASSERT_TRUE(values_.Reserve(n));
    for (uint32_t i = 0; i < n; ++i) {
      buffer_.position[i] = Vector3(static_cast<float>(i), 2.0f, -3.0f);
      buffer_.rotation[i] = 0.0f;
      buffer_.randomSeed[i] = 1000u + i;
      values_.sizes[i] = size;
      values_.colors[i] = color;
    }
  }
  // The identity matrix makes the stored positions the final ones, so the tests can compare
  // vertices with them directly. The result is the number of particles drawn.
  uint32_t Draw(const MeshDrawSource* sources, int32_t slots, uint32_t passChannels) {
    return DrawMeshParticles(sources, slots, Matrix4x4::Identity(), buffer_, values_, &channels_, passChannels);
  }
  // Copies the bytes out, since a byte buffer gives no promise that a T at this offset is properly
  // aligned.
  template <class T>
  static T At(const BatchRecorder::Batch& batch, int32_t vertex, int32_t offset) {
    T value;
    std::memcpy(&value, batch.vertices.data() + static_cast<size_t>(vertex) * batch.stride + offset, sizeof(T));
    return value;
  }

  RenderDevice* saved_ = nullptr;
  RecorderDevice device_;
  VertexBatchLayout layout_;
  PassChannelSet channels_;
  ParticleBuffer buffer_;
  ParticleRenderValues values_;
};

// With two sources a random value up to 0.5 takes slot 0, above slot 1.
TEST_F(MeshParticles, TwoSourcesSplitTheRandomValuesAtOneHalf) {
  // The slot is compared with the random value for every seed, so the rule is checked exactly. The
  // counts only guard against a lopsided random stream: an even split would be 10,000 each, and
  // 9,000 leaves room for chance.
  int seen[2] = {0, 0};
  for (uint32_t seed = 0; seed < 20000; ++seed) {
    const float r = ParticleRandomValue(seed, kMeshChoiceStream);
    const int32_t slot = ChooseMeshSource(seed, 2);
    ASSERT_EQ(slot, r <= 0.5f ? 0 : 1) << seed;
    ++seen[slot];
  }
  EXPECT_GT(seen[0], 9000);
  EXPECT_GT(seen[1], 9000);
  // With no slots there is nothing to choose, which is reported as -1.
  EXPECT_EQ(ChooseMeshSource(5, 0), -1);
}

// With ten particles and two slots some could pick the fan, but an empty first slot stops the
// drawing as a whole: no particle is counted and no chunk is requested.
TEST_F(MeshParticles, ASecondSlotBehindAnEmptyFirstIsNeverDrawn) {
  std::unique_ptr<TestMesh> fan(Fan(5));
  MeshDrawSource sources[2] = {MeshDrawSource{}, fan->Source()};
  Fill(10);
  EXPECT_EQ(Draw(sources, 2, 0), 0u);
  EXPECT_TRUE(device_.recorder.batches.empty());
}

// Size 2, rotation 0: the mesh at twice its size at the particle's place,
// its normals unscaled; a mesh without colours tints nothing.
TEST_F(MeshParticles, ACopyIsPlacedAndScaledAndItsNormalsAreNotScaled) {
  const std::vector<Vector3> points = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
  const std::vector<Vector3> normals = {Vector3(0, 0, 1), Vector3(0, 1, 0), Vector3(0.6f, 0.8f, 0)};
  TestMesh mesh(points, {0, 1, 2}, normals);
  const MeshDrawSource source = mesh.Source();
  Fill(1, 2.0f);
  ASSERT_EQ(Draw(&source, 1, 1u << kChannelNormal), 1u);
  ASSERT_EQ(device_.recorder.batches.size(), 1u);
  const BatchRecorder::Batch& batch = device_.recorder.batches[0];
  EXPECT_EQ(batch.mask, 15u);
  // Position, normal, colour and uv, 36 bytes in all. The normal therefore starts at byte 12 and
  // the colour at byte 24.
  EXPECT_EQ(batch.stride, 12 + 12 + 4 + 8);
  EXPECT_EQ(device_.recorder.kind, kDynamicIndexedTriangles);
  for (int v = 0; v < 3; ++v) {
    const Vector3 p = At<Vector3>(batch, v, 0);
    // The point (1, 0, 0) at size 2 lands on (2, 2, -3).
    const Vector3 expected = Vector3(0, 2, -3) + points[v] * 2.0f;
    EXPECT_NEAR(p.x, expected.x, 1e-6f);
    EXPECT_NEAR(p.y, expected.y, 1e-6f);
    EXPECT_NEAR(p.z, expected.z, 1e-6f);
    const Vector3 n = At<Vector3>(batch, v, 12);
    // Compared with the mesh's own normal; a normal scaled along with the copy would come out
    // twice as long.
    EXPECT_NEAR(n.x, normals[v].x, 1e-6f);
    EXPECT_NEAR(n.y, normals[v].y, 1e-6f);
    EXPECT_NEAR(n.z, normals[v].z, 1e-6f);
    uint8_t c[4];
    std::memcpy(c, batch.vertices.data() + v * batch.stride + 24, 4);
    EXPECT_EQ(c[0], 200);
    EXPECT_EQ(c[1], 100);
    EXPECT_EQ(c[2], 50);
    EXPECT_EQ(c[3], 255);
  }
  EXPECT_EQ(batch.indices[0], 0);
  EXPECT_EQ(batch.indices[2], 2);
}

// With the tangent channel: uvs copied as they are, tangents turned with the
// copy (a quarter turn about z here) and their w kept, for every vertex of
// two copies.
TEST_F(MeshParticles, UvsAreCopiedAndTangentsTurnedWithTheirSignKept) {
  const std::vector<Vector3> points = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
  const std::vector<Vector3> normals = {Vector3(0, 0, 1), Vector3(0, 1, 0), Vector3(1, 0, 0)};
  TestMesh mesh(points, {0, 1, 2}, normals);
  const Vector2 uvs[3] = {Vector2(0.25f, 0.5f), Vector2(1.0f, 0.125f), Vector2(-2.0f, 3.5f)};
  const Vector4 tangents[3] = {Vector4(1, 0, 0, 1), Vector4(0, 1, 0, -1), Vector4(0.6f, 0.8f, 0, 1)};
  mesh.mesh->SetUV(0, uvs, 3);
  mesh.mesh->SetTangents(tangents, 3);
  const MeshDrawSource source = mesh.Source();
  Fill(2);
  // A quarter turn in radians, set after Fill because Fill resets the rotation.
  for (uint32_t i = 0; i < 2; ++i) buffer_.rotation[i] = 1.5707964f;
  // Only tangents are asked for, yet the vertices must hold normals as well, as the stride below
  // shows.
  ASSERT_EQ(Draw(&source, 1, 1u << kChannelTangent), 2u);
  ASSERT_EQ(device_.recorder.batches.size(), 1u);
  const BatchRecorder::Batch& batch = device_.recorder.batches[0];
  ASSERT_EQ(batch.stride, 12 + 12 + 4 + 8 + 16);
  ASSERT_EQ(batch.vertexCount, 6);
  for (int v = 0; v < 6; ++v) {
    // Vertices 3 to 5 belong to the second copy and repeat the mesh's vertices 0 to 2.
    const int m = v % 3;
    // The uv starts at 12 + 12 + 4 = 28 and the tangent 8 bytes later, at 36.
    const Vector2 uv = At<Vector2>(batch, v, 28);
    EXPECT_EQ(uv.x, uvs[m].x) << v;
    EXPECT_EQ(uv.y, uvs[m].y) << v;
    // A quarter turn about z takes (x, y) to (-y, x).
    const Vector4 t = At<Vector4>(batch, v, 36);
    EXPECT_NEAR(t.x, -tangents[m].y, 1e-6f) << v;
    EXPECT_NEAR(t.y, tangents[m].x, 1e-6f) << v;
    EXPECT_NEAR(t.z, tangents[m].z, 1e-6f) << v;
    // w is a sign and not a direction, so turning the copy must leave it alone.
    EXPECT_EQ(t.w, tangents[m].w) << v;
    const Vector3 n = At<Vector3>(batch, v, 12);
    EXPECT_NEAR(n.x, -normals[m].y, 1e-6f) << v;
    EXPECT_NEAR(n.y, normals[m].x, 1e-6f) << v;
  }
  ASSERT_EQ(batch.indexCount, 6);
  // The second copy's indices are moved up by the three vertices before it: 0, 1, 2 become 3, 4,
  // 5.
  EXPECT_EQ(batch.indices[3], 3);
  EXPECT_EQ(batch.indices[5], 5);
}

// ((mesh byte + 1) x particle byte) >> 8: 255 with 255 gives 255.
TEST_F(MeshParticles, MeshColoursTintTheParticleColourBytewise) {
  const std::vector<Vector3> points = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
  const std::vector<ColorRGBA32> colors = {ColorRGBA32(255, 255, 255, 255), ColorRGBA32(0, 127, 128, 255),
                                           ColorRGBA32(64, 1, 254, 0)};
  TestMesh mesh(points, {0, 1, 2}, {}, colors);
  const MeshDrawSource source = mesh.Source();
  Fill(1, 1.0f, ColorRGBA32(255, 255, 200, 100));
  ASSERT_EQ(Draw(&source, 1, 0), 1u);
  const BatchRecorder::Batch& batch = device_.recorder.batches[0];
  // Without the normal channel's bit, worth 2, the mask drops from 15 to 13, and the colour moves
  // forward to byte 12.
  EXPECT_EQ(batch.mask, 13u);
  const uint8_t particle[4] = {255, 255, 200, 100};
  for (int v = 0; v < 3; ++v) {
    const uint8_t mesh[4] = {colors[v].r, colors[v].g, colors[v].b, colors[v].a};
    uint8_t c[4];
    std::memcpy(c, batch.vertices.data() + v * batch.stride + 12, 4);
    // Adding 1 makes a white mesh neutral: 256 x 200 >> 8 is 200. A mesh byte of 127 with a
    // particle byte of 255 gives 128 x 255 >> 8 = 127, and a mesh byte of 0 gives 0.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c[k], ((mesh[k] + 1) * particle[k]) >> 8) << v << " " << k;
  }
}

TEST_F(MeshParticles, ThePassChannelsGiveThreeLayouts) {
  // A second uv set in the pass does not change the layout, and tangents bring normals with them:
  // 47 is 15 plus the tangent bit of 32.
  const uint32_t normal = 1u << kChannelNormal, tangent = 1u << kChannelTangent, uv1 = 1u << kChannelTexCoord1;
  EXPECT_EQ(MeshParticleChannels(0), 13u);
  EXPECT_EQ(MeshParticleChannels(uv1), 13u);
  EXPECT_EQ(MeshParticleChannels(normal), 15u);
  EXPECT_EQ(MeshParticleChannels(tangent), 47u);
  EXPECT_EQ(MeshParticleChannels(normal | tangent | uv1), 47u);
  EXPECT_EQ(VertexDefaultStride(47), 12 + 12 + 4 + 8 + 16);
}

// Each batch holds at most 65,536 vertices and 32,000 indices, and every
// index names a vertex of its batch.
void ExpectSoundBatches(const BatchRecorder& recorder, uint32_t particles, uint32_t verticesEach,
                        uint32_t indicesEach) {
  // Summed over all batches, so that a copy lost or written twice at a batch boundary shows in the
  // totals.
  uint64_t vertices = 0, indices = 0;
  for (const BatchRecorder::Batch& batch : recorder.batches) {
    ASSERT_LE(batch.vertexCount, 65536);
    ASSERT_LE(batch.indexCount, 32000);
    // A batch may not end in the middle of a triangle.
    ASSERT_EQ(batch.indexCount % 3, 0);
    // An index that wrapped past 16 bits could still be in range, so this check works together
    // with the vertex limit above.
    for (int32_t i = 0; i < batch.indexCount; ++i) ASSERT_LT(batch.indices[i], batch.vertexCount) << i;
    vertices += batch.vertexCount;
    indices += batch.indexCount;
  }
  EXPECT_EQ(vertices, static_cast<uint64_t>(particles) * verticesEach);
  EXPECT_EQ(indices, static_cast<uint64_t>(particles) * indicesEach);
  EXPECT_EQ(static_cast<int>(recorder.batches.size()), recorder.draws);
}

// 380 copies take 31,920 indices and one more would pass 32,000, so the index limit closes the
// batch at only 11,400 vertices. Seven batches hold 2,660 copies and the eighth takes the last
// 340.
TEST_F(MeshParticles, ThreeThousandCopiesOfAThirtyVertexMeshKeepEveryIndexInsideItsBatch) {
  std::unique_ptr<TestMesh> fan(Fan(30));
  const MeshDrawSource source = fan->Source();
  Fill(3000);
  ASSERT_EQ(Draw(&source, 1, 0), 3000u);
  // 84 indices a copy: 380 copies to a batch of at most 32,000.
  EXPECT_EQ(device_.recorder.batches.size(), 8u);
  ExpectSoundBatches(device_.recorder, 3000, 30, 84);
}

// 65 copies take 65,000 vertices and a 66th would pass 65,536. Three full batches hold 195 of the
// 200 copies, which leaves five for the fourth.
TEST_F(MeshParticles, CopiesOfALargeMeshCloseTheBatchBeforeTheVertexLimit) {
  std::unique_ptr<TestMesh> fan(Fan(1000));
  MeshDrawSource source = fan->Source();
  // One triangle a copy, so that the vertices bind first: 65 copies of
  // 1,000 vertices to a batch.
  source.indexCount = 3;
  // Lowered together with indexCount, so that the two counts agree on the one triangle.
  source.usableIndexCount = 3;
  Fill(200);
  ASSERT_EQ(Draw(&source, 1, 0), 200u);
  EXPECT_EQ(device_.recorder.batches.size(), 4u);
  ExpectSoundBatches(device_.recorder, 200, 1000, 3);
}

TEST_F(MeshParticles, TrianglesNamingVerticesPastTheMeshAreLeftOut) {
  std::unique_ptr<TestMesh> fan(Fan(4));
  // The mesh has vertices 0 to 3, so the middle triangle is refused for its 40 and the other two
  // remain: six usable indices.
  const uint16_t indices[9] = {0, 1, 2, 0, 2, 40, 0, 2, 3};
  MeshDrawSource checked;
  ASSERT_TRUE(MakeMeshDrawSource(fan->mesh, indices, 9, checked));
  EXPECT_EQ(checked.usableIndexCount, 6);
  EXPECT_EQ(checked.refusedTriangles, 1);
  Fill(2);
  ASSERT_EQ(Draw(&checked, 1, 0), 2u);
  // Six indices a copy in the totals show that the refused triangle is left out of the batches
  // too, not just out of the count.
  ExpectSoundBatches(device_.recorder, 2, 4, 6);
  const uint16_t bad[3] = {7, 8, 9};
  MeshDrawSource none;
  // When no triangle is usable there is no source to draw, and the call fails as it does for a
  // null mesh.
  EXPECT_FALSE(MakeMeshDrawSource(fan->mesh, bad, 3, none));
  EXPECT_FALSE(MakeMeshDrawSource(nullptr, indices, 9, none));
}

}  // namespace
}  // namespace orrery::particle_mesh_drawing_tests
