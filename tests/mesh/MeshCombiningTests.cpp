/*
 * Checks how several mesh instances are combined into one target: vertices are appended instance
 * after instance, and indices and bone numbers are shifted by what earlier instances contributed.
 * The tests build small source meshes, fill an array of instances with a mesh, a sub-mesh index
 * and a transform, call CombineMeshes, and read the target back through its channels and
 * sub-meshes. One test calls the vertex and index steps separately to see the index lists they
 * work with. The last tests cover input that is skipped with a warning and input that makes the
 * call fail while the target keeps its contents.
 */
#include <gtest/gtest.h>

#include <vector>

#include "MeshTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "mesh/MeshCombining.h"

namespace orrery::mesh_test::mesh_combining_tests {
namespace {

// A box of 24 vertices (four per face) with one 36-index sub-mesh, normals
// and uv0; optionally without normals, with colours or with a skin.
MeshPtr MakeBox(bool normals = true, bool colors = false) {
  // The mesh is filled in a fixed order: positions first, which give it its 24 vertices, then the
  // optional channels, then the indices that refer to those vertices.
  MeshPtr mesh = NewMesh("Box");
  std::vector<Vector3> positions;
  std::vector<Vector3> faceNormals;
  std::vector<Vector2> uv;
  std::vector<uint16_t> indices;
  const Vector3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int face = 0; face < 6; ++face) {
    // Taken before the face's four corners are added, so it is the number of the first one. Face 2
    // has base 8 and gets the indices 8, 9, 10, 10, 9, 11.
    const uint16_t base = static_cast<uint16_t>(positions.size());
    for (int corner = 0; corner < 4; ++corner) {
      // Bit 0 of the corner number moves it along x and bit 1 along y, so corner 3 is (1, 1),
      // which the lightmap test relies on. Along x the mesh runs from -0.5 to 0.6, not
      // symmetrically about zero. That is why the bounds of two copies 10 apart, from -0.5 to
      // 10.6, have their centre at 5.05 and are compared with 5 using a tolerance of 0.1.
      positions.push_back(axes[face] * 0.5f + Vector3(static_cast<float>(corner & 1), static_cast<float>(corner >> 1), 0) * 0.1f);
      faceNormals.push_back(axes[face]);
      uv.push_back(Vector2(static_cast<float>(corner & 1), static_cast<float>(corner >> 1)));
    }
    for (uint16_t i : {0, 1, 2, 2, 1, 3}) indices.push_back(static_cast<uint16_t>(base + i));
  }
  mesh->SetVertices(positions.data(), 24);
  if (normals) mesh->SetNormals(faceNormals.data(), 24);
  mesh->SetUV(0, uv.data(), 24);
  if (colors) {
    std::vector<ColorRGBA32> c(24, ColorRGBA32(10, 20, 30, 40));
    mesh->SetColors32(c.data(), 24);
  }
  // EXPECT instead of ASSERT, because an ASSERT returns without a value and so cannot be used in a
  // function that returns a mesh.
  EXPECT_TRUE(mesh->SetIndices(indices.data(), 36, 0, kMeshTriangles, MeshAsset::kIndices16Bit));
  return mesh;
}

std::vector<uint16_t> SubMeshIndices(MeshAsset& mesh, uint32_t subMesh) {
  // The mesh fills a vector with the library's own allocator; copying it into a plain std::vector
  // lets the tests compare it with other plain vectors.
  LabeledVector<uint16_t> out{LabeledAllocator<uint16_t>(0)};
  mesh.GetSubMeshIndices(out, subMesh);
  return std::vector<uint16_t>(out.begin(), out.end());
}

Vector3 PositionOf(MeshAsset& mesh, uint32_t vertex) {
  Vector3 p;
  std::memcpy(&p, mesh.GetChannelPointer(kChannelPosition) + mesh.GetChannelStride(kChannelPosition) * vertex, sizeof(p));
  return p;
}

// Copies the raw bytes of one vertex's element without converting them, so T must match the
// channel's stored format, as uint32_t does for a packed colour. The channel must exist and the
// vertex must be in range; neither is checked here.
template <class T>
T ChannelValue(MeshAsset& mesh, int32_t channel, uint32_t vertex) {
  T value;
  std::memcpy(&value, mesh.GetChannelPointer(channel) + mesh.GetChannelStride(channel) * vertex, sizeof(T));
  return value;
}

class MeshCombining : public ::testing::Test {
 protected:
  // As a fixture member it is created before a test's body and destroyed after it, so it outlives
  // the mesh pointers that are local to the body.
  DeviceScope device_;
};

TEST_F(MeshCombining, TwoInstancesMergeIntoOneSubMeshWithTheSecondRebased) {
  MeshPtr box = MakeBox();
  MeshPtr target = NewMesh("Target");
  MeshCombineInstance instances[2];
  instances[0].mesh = box.get();
  instances[1].mesh = box.get();
  instances[1].transform.SetTranslate(Vector3(10, 0, 0));
  // The two flags are, in order, merging into one sub-mesh and applying the instances' transforms.
  ASSERT_TRUE(CombineMeshes(instances, 2, *target, true, true));
  EXPECT_EQ(target->GetVertexCount(), 48u);
  ASSERT_EQ(target->GetSubMeshCount(), 1u);
  const std::vector<uint16_t> indices = SubMeshIndices(*target, 0);
  ASSERT_EQ(indices.size(), 72u);
  const std::vector<uint16_t> first = SubMeshIndices(*box, 0);
  for (size_t i = 0; i < 36; ++i) {
    EXPECT_EQ(indices[i], first[i]);
    // The first box put 24 vertices into the target, so index 0 of the second box has become 24.
    EXPECT_EQ(indices[36 + i], first[i] + 24);
  }
  EXPECT_FLOAT_EQ(PositionOf(*target, 24).x, PositionOf(*box, 0).x + 10.0f);
  EXPECT_STREQ(target->GetName(), "Target");
  // The bounds cover both instances.
  EXPECT_NEAR(target->GetLocalBounds().center.x, 5.0f, 0.1f);
}

// Scripts combine into one of the meshes being combined (a mesh grown by
// copies of itself): the target contributes what it held before the call.
TEST_F(MeshCombining, ATargetAmongTheInstancesContributesWhatItHeldBefore) {
  // This mesh is not combined into; it is the reference for what self held, since self is
  // overwritten by the call. The position list taken from it also serves for the other box,
  // because MakeBox places its vertices the same way whatever channels it adds.
  MeshPtr target = MakeBox(true, true);
  MeshPtr other = MakeBox(false, false);
  const std::vector<uint16_t> original = SubMeshIndices(*target, 0);
  std::vector<Vector3> before;
  for (uint32_t v = 0; v < 24; ++v) before.push_back(PositionOf(*target, v));
  for (bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "merged" : "one sub-mesh per instance");
    // Built anew in each pass, because the combine before it has grown the mesh to 72 vertices.
    MeshPtr self = MakeBox(true, true);
    MeshCombineInstance instances[3];
    instances[0].mesh = self.get();
    instances[1].mesh = other.get();
    instances[1].transform.SetTranslate(Vector3(10, 0, 0));
    instances[2].mesh = self.get();
    instances[2].transform.SetTranslate(Vector3(0, -4, 0));
    // Here self is source 0, source 2 and the target at once. An implementation that cleared or
    // resized the target before reading its sources would lose both contributions.
    ASSERT_TRUE(CombineMeshes(instances, 3, *self, merge, true));
    ASSERT_EQ(self->GetVertexCount(), 72u);
    for (uint32_t v = 0; v < 24; ++v) {
      EXPECT_EQ(PositionOf(*self, v), before[v]) << v;
      EXPECT_EQ(PositionOf(*self, 24 + v), before[v] + Vector3(10, 0, 0)) << v;
      EXPECT_EQ(PositionOf(*self, 48 + v), before[v] + Vector3(0, -4, 0)) << v;
      EXPECT_EQ(ChannelValue<uint32_t>(*self, kChannelColor, 48 + v), ChannelValue<uint32_t>(*target, kChannelColor, v));
      EXPECT_EQ(ChannelValue<uint32_t>(*self, kChannelColor, 24 + v), 0xFFFFFFFFu) << "the other box has no colours";
    }
    // Joining the sub-meshes' lists gives the same sequence whether the result is one sub-mesh or
    // one per instance, so the checks below serve both passes: three times 36 indices, with the
    // third block shifted by 48.
    std::vector<uint16_t> all;
    for (uint32_t s = 0; s < self->GetSubMeshCount(); ++s) {
      const std::vector<uint16_t> part = SubMeshIndices(*self, s);
      all.insert(all.end(), part.begin(), part.end());
    }
    ASSERT_EQ(all.size(), 108u);
    for (size_t i = 0; i < 36; ++i) {
      EXPECT_EQ(all[i], original[i]);
      EXPECT_EQ(all[72 + i], original[i] + 48);
    }
  }
}

TEST_F(MeshCombining, WithoutMergingEachInstanceKeepsItsSubMesh) {
  MeshPtr box = MakeBox();
  MeshPtr target = NewMesh("Target");
  MeshCombineInstance instances[2];
  instances[0].mesh = box.get();
  instances[1].mesh = box.get();
  ASSERT_TRUE(CombineMeshes(instances, 2, *target, false, true));
  ASSERT_EQ(target->GetSubMeshCount(), 2u);
  EXPECT_EQ(SubMeshIndices(*target, 0).size(), 36u);
  EXPECT_EQ(SubMeshIndices(*target, 1).size(), 36u);
  // Indices count from the start of the target's vertices, not from the start of a sub-mesh, so
  // the second sub-mesh is shifted by 24 even though it is stored separately.
  EXPECT_EQ(SubMeshIndices(*target, 1)[0], SubMeshIndices(*box, 0)[0] + 24);
}

TEST_F(MeshCombining, AMirroringTransformReversesTheWinding) {
  MeshPtr box = MakeBox();
  MeshPtr target = NewMesh("Target");
  MeshCombineInstance instance;
  instance.mesh = box.get();
  // A negative scale on one axis is a reflection, which turns triangles inside out. The combine
  // restores the facing by writing the whole list backwards: the box's last triangle 22, 21, 23
  // becomes the first one, as 23, 21, 22.
  instance.transform.SetScale(Vector3(-1, 1, 1));
  ASSERT_TRUE(CombineMeshes(&instance, 1, *target, true, true));
  const std::vector<uint16_t> original = SubMeshIndices(*box, 0);
  const std::vector<uint16_t> mirrored = SubMeshIndices(*target, 0);
  ASSERT_EQ(mirrored.size(), original.size());
  for (size_t i = 0; i < original.size(); ++i) EXPECT_EQ(mirrored[i], original[original.size() - 1 - i]);
}

TEST_F(MeshCombining, StripsGainOneLeadingIndexUnderAMirroringTransform) {
  MeshPtr sample = MakeSampleMesh(false);  // sub-mesh 1 is a strip of 4
  MeshCombineInstance instances[2];
  instances[0].mesh = sample.get();
  instances[0].subMeshIndex = 1;
  instances[1].mesh = sample.get();
  instances[1].subMeshIndex = 1;
  instances[1].transform.SetScale(Vector3(1, -1, 1));
  LabeledVector<int32_t> scratch{LabeledAllocator<int32_t>(0)};
  LabeledVector<uint16_t> out{LabeledAllocator<uint16_t>(0)};
  int32_t running = 0;
  // Both calls append to the same list and share the running vertex offset, which the first call
  // moves from 0 to 6. The strip 1, 4, 2, 5 therefore comes out the second time as 7, 10, 8, 11
  // with its first index doubled. That extra index moves the strip's triangles by one place, and
  // since the winding of a strip alternates, it flips them. The result counts the extra index,
  // hence 5.
  EXPECT_EQ(CollectInstanceIndices(instances[0], scratch, false, true, running, out), 4);
  EXPECT_EQ(CollectInstanceIndices(instances[1], scratch, false, true, running, out), 5);
  EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.end()), (std::vector<uint16_t>{1, 4, 2, 5, 7, 7, 10, 8, 11}));
  MeshPtr target = NewMesh("Target");
  // The name handed to the vertex step ends up on the target, as the last check shows, whereas
  // CombineMeshes leaves the target's name alone.
  CombineMeshVertices(instances, 2, "Strips", *target, true);
  CombineMeshIndices(instances, 2, true, *target, true, false);
  EXPECT_EQ(target->GetSubMesh(0).topology, kMeshTriangleStrip);
  EXPECT_EQ(SubMeshIndices(*target, 0).size(), 9u);
  EXPECT_STREQ(target->GetName(), "Strips");
}

TEST_F(MeshCombining, TheLightmapScaleOffsetMakesASecondUvSet) {
  MeshPtr box = MakeBox();  // no uv1
  MeshPtr target = NewMesh("Target");
  MeshCombineInstance instance;
  instance.mesh = box.get();
  // x and y scale, z and w shift. The uv (1, 1) of vertex 3 becomes (1 * 0.5 + 0.5, 1 * 0.5 + 0),
  // which is (1, 0.5). With no second set in the box, the first set is the source.
  instance.lightmapScaleOffset = Vector4(0.5f, 0.5f, 0.5f, 0.0f);
  ASSERT_TRUE(CombineMeshes(&instance, 1, *target, true, true));
  ASSERT_TRUE(target->HasChannel(kChannelTexCoord1));
  // Vertex 3 has uv (1, 1).
  const Vector2 uv1 = ChannelValue<Vector2>(*target, kChannelTexCoord1, 3);
  EXPECT_FLOAT_EQ(uv1.x, 1.0f);
  EXPECT_FLOAT_EQ(uv1.y, 0.5f);
}

TEST_F(MeshCombining, MissingChannelsGetTheirDefaults) {
  MeshPtr lit = MakeBox(true, true);
  MeshPtr bare = MakeBox(false, false);
  MeshPtr target = NewMesh("Target");
  MeshCombineInstance instances[2];
  instances[0].mesh = lit.get();
  instances[1].mesh = bare.get();
  ASSERT_TRUE(CombineMeshes(instances, 2, *target, true, false));
  // Vertex 30 is vertex 6 of the bare box. It lies on the -x face, where both boxes would have the
  // normal (-1, 0, 0), so (0, 1, 0) can be nothing but the default. Likewise opaque white differs
  // from the lit box's colour.
  const Vector3 normal = ChannelValue<Vector3>(*target, kChannelNormal, 30);
  EXPECT_EQ(normal, Vector3(0, 1, 0));
  EXPECT_EQ(ChannelValue<uint32_t>(*target, kChannelColor, 30), 0xFFFFFFFFu);
  // useTransforms clear: positions unchanged.
  EXPECT_EQ(PositionOf(*target, 24), PositionOf(*bare, 0));
}

TEST_F(MeshCombining, SkinsAndBindPosesAreConcatenatedWithRebasedBones) {
  MeshPtr a = MakeSampleMesh(true);
  MeshPtr b = MakeSampleMesh(true);
  Matrix4x4 poses[3];
  for (Matrix4x4& pose : poses) pose.SetIdentity();
  // The first mesh gets three bind poses while the second keeps the sample's two. The second
  // mesh's bones must then move by 3, so its bone 1 becomes 4, and the total is 5.
  a->SetBindPoses(poses, 3);
  MeshPtr target = NewMesh("Target");
  MeshCombineInstance instances[2];
  instances[0].mesh = a.get();
  instances[1].mesh = b.get();
  ASSERT_TRUE(CombineMeshes(instances, 2, *target, true, true));
  EXPECT_EQ(target->GetBindPoses().size(), 5u);
  ASSERT_EQ(target->GetSkin().size(), 12u);
  EXPECT_EQ(target->GetSkin()[6].boneIndex[1], 4);  // the second mesh's bone 1
  EXPECT_EQ(target->GetSkin()[0].boneIndex[1], 1);
}

TEST_F(MeshCombining, ProblemsAreReportedAndRefusedOrSkipped) {
  MeshPtr box = MakeBox();
  MeshPtr target = NewMesh("Target");
  MeshCombineInstance instances[3];
  instances[0].mesh = box.get();
  instances[1].mesh = nullptr;
  instances[2].mesh = box.get();
  instances[2].subMeshIndex = 5;
  {
    orrery::testing::ReportCapture reports;
    // A null mesh and a sub-mesh index the box does not have are left out with a warning each, and
    // the call still succeeds with the one good instance.
    ASSERT_TRUE(CombineMeshes(instances, 3, *target, true, true));
    ASSERT_EQ(reports.Count(), 2u);  // one warning each
    EXPECT_EQ(reports.Reports()[0].flags & kReportWarning, kReportWarning);
    EXPECT_EQ(reports.CountContaining("instance 1"), 1u);
    EXPECT_EQ(reports.CountContaining("sub-mesh 5"), 1u);
  }
  EXPECT_EQ(target->GetVertexCount(), 24u);
  EXPECT_EQ(SubMeshIndices(*target, 0).size(), 36u);

  // A source that is not readable ends the combine with nothing changed.
  MeshPtr hidden = MakeBox();
  hidden->SetIsReadable(false);
  instances[1].mesh = hidden.get();
  {
    ErrorCapture errors;
    // A count of 2 leaves the instance with the bad sub-mesh out, so the unreadable mesh is the
    // sole problem. Unlike a null mesh it is not skipped: the whole call fails, and the target
    // keeps the 24 vertices of the previous combine.
    EXPECT_FALSE(CombineMeshes(instances, 2, *target, true, true));
    EXPECT_TRUE(errors.Contains("not readable"));
  }
  EXPECT_EQ(target->GetVertexCount(), 24u);
  // A target that is not readable.
  target->SetIsReadable(false);
  {
    ErrorCapture errors;
    EXPECT_FALSE(CombineMeshes(instances, 1, *target, true, true));
    EXPECT_EQ(errors.Count(), 1u);
  }
}

TEST_F(MeshCombining, ACombinationThatWouldWrapSixteenBitIndicesIsRefused) {
  MeshPtr big = NewMesh("Big");
  std::vector<Vector3> positions(30000);
  big->SetVertices(positions.data(), 30000);
  const uint16_t triangle[3] = {0, 1, 29999};
  ASSERT_TRUE(big->SetIndices(triangle, 3, 0, kMeshTriangles, MeshAsset::kIndices16Bit));
  // The target starts with a box's 24 vertices, so a refused combine that had already cleared or
  // filled it would show in the vertex count.
  MeshPtr target = MakeBox();
  target->SetName("Target");
  MeshCombineInstance instances[3];
  for (MeshCombineInstance& instance : instances) instance.mesh = big.get();
  {
    ErrorCapture errors;
    EXPECT_FALSE(CombineMeshes(instances, 3, *target, true, true));  // 90,000 vertices
    EXPECT_TRUE(errors.Contains("65535"));
  }
  EXPECT_EQ(target->GetVertexCount(), 24u);  // unchanged
  ASSERT_TRUE(CombineMeshes(instances, 2, *target, true, true));  // 60,000 fit
  // The sixth index is the last corner of the second triangle: 29999 moved by 30000 gives 59999,
  // which still fits 16 bits.
  EXPECT_EQ(SubMeshIndices(*target, 0)[5], 59999);
}

}  // namespace
}  // namespace orrery::mesh_test::mesh_combining_tests
