// Baking a skinned renderer's current pose into another mesh: an arm of two
// bones whose forearm is turned 90 degrees about z at the elbow. The baked
// mesh holds the bent positions and normals in the frame of the renderer's
// own transform (also while a root bone is set), the source's other
// channels, indices and sub-meshes, and no skin; the root bone is kept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "MeshTestSupport.h"
#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/FrameManagersForTest.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/RuntimePlayState.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshServices.h"
#include "mesh/SkinnedClothSink.h"
#include "mesh/SkinnedRendererComponent.h"

namespace orrery::mesh_test::skinned_bake_tests {
namespace {

constexpr float kHalfSqrt2 = 0.70710678f;

// Vertices along x from 0 to 2; the first three follow the upper arm (bone
// 0), the last three the forearm (bone 1, whose joint is at x = 1).
const Vector3 kPositions[6] = {{0, 0, 0}, {0.5f, 0, 0}, {0.9f, 0, 0}, {1.1f, 0, 0}, {1.5f, 0, 0}, {2, 0, 0}};
const Vector2 kUv[6] = {{0, 0}, {0.25f, 0}, {0.45f, 0}, {0.55f, 1}, {0.75f, 1}, {1, 1}};

class SkinnedBake : public ::testing::Test {
 protected:
  void SetUp() override {
    managers_.Install();
    source_ = NewMesh("Arm skin");
    std::vector<Vector3> normals(6, Vector3(0, 1, 0));
    source_->SetVertices(kPositions, 6);
    source_->SetNormals(normals.data(), 6);
    source_->SetUV(0, kUv, 6);
    source_->SetSubMeshCount(2);
    const uint16_t upper[6] = {0, 1, 2, 2, 1, 0};
    const uint16_t fore[3] = {3, 4, 5};
    ASSERT_TRUE(source_->SetIndices(upper, 6, 0, kMeshTriangles, MeshAsset::kIndices16Bit));
    ASSERT_TRUE(source_->SetIndices(fore, 3, 1, kMeshTriangles, MeshAsset::kIndices16Bit));
    BoneInfluence skin[6];
    for (int i = 0; i < 6; ++i) {
      skin[i].weight[0] = 1.0f;
      skin[i].boneIndex[0] = i < 3 ? 0 : 1;
    }
    ASSERT_TRUE(source_->SetSkin(skin, 6));
    Matrix4x4 poses[2] = {Matrix4x4::Identity(), Matrix4x4::Identity()};
    poses[1].SetTranslate(Vector3(-1, 0, 0));
    source_->SetBindPoses(poses, 2);

    // The renderer stands at (2, 0, 0); the upper arm at the same place and
    // the forearm one unit along it, turned 90 degrees about z.
    arm_ = NewEntity("Arm", Vector3(2, 0, 0));
    upper_ = NewEntity("Upper", Vector3(2, 0, 0));
    fore_ = NewEntity("Fore", Vector3(1, 0, 0));
    TransformOf(fore_)->SetParent(TransformOf(upper_), 0);
    TransformOf(fore_)->SetLocalRotation(Quaternion(0, 0, kHalfSqrt2, kHalfSqrt2));
    renderer_ = orrery::testing::AttachNew<SkinnedRendererComponent>(arm_);
    components_.push_back(renderer_);
    renderer_->SetQuality(4);
    renderer_->SetMesh(source_.get());
    const ObjectRef bones[2] = {ObjectRef(TransformOf(upper_)->GetInstanceId()),
                                ObjectRef(TransformOf(fore_)->GetInstanceId())};
    renderer_->SetBones(bones, 2);
  }
  void TearDown() override {
    for (ComponentBase* c : components_) DestroyObjectAndFree(c);
    for (EntityObject* e : entities_) DestroyObjectAndFree(e);
    ProcessPendingSceneRenderers();
    managers_.Remove();
  }
  EntityObject* NewEntity(const char* name, const Vector3& position) {
    EntityObject* entity = ProduceObjectOfClass<EntityObject>();
    entity->SetName(name);
    auto* transform = orrery::testing::AttachNew<TransformComponent>(entity);
    transform->SetLocalPosition(position);
    components_.insert(components_.begin(), transform);
    entities_.push_back(entity);
    entity->Activate();
    return entity;
  }
  static TransformComponent* TransformOf(EntityObject* entity) {
    return static_cast<TransformComponent*>(entity->FindComponentOfClass(TransformComponent::kClassId));
  }

  DeviceScope device_;
  orrery::testing::FrameManagersForTest managers_;
  MeshPtr source_;
  EntityObject* arm_ = nullptr;
  EntityObject* upper_ = nullptr;
  EntityObject* fore_ = nullptr;
  SkinnedRendererComponent* renderer_ = nullptr;
  std::vector<ComponentBase*> components_;
  std::vector<EntityObject*> entities_;
};

// Positions to 1e-4; normals are normalised by the kernels' fast
// reciprocal square root, good to 3e-3.
void ExpectNear(const Vector3& actual, const Vector3& expected, const char* what, int index,
                float tolerance = 1e-4f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what << " " << index;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what << " " << index;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what << " " << index;
}

Vector3 ChannelVector3(const MeshAsset& mesh, int32_t channel, int index) {
  const uint8_t* p = mesh.GetChannelPointer(channel) + static_cast<size_t>(index) * mesh.GetChannelStride(channel);
  Vector3 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

TEST_F(SkinnedBake, TheBentPoseIsWrittenInTheRenderersFrameWithTheSourcesIndicesAndNoSkin) {
  // A root bone at the forearm would skin in its frame: the bake ignores it
  // and keeps it.
  renderer_->SetRootBone(TransformOf(fore_));
  MeshPtr target = NewMesh("Baked arm");
  ASSERT_TRUE(renderer_->BakeMesh(target.get()));
  EXPECT_EQ(renderer_->GetRootBoneRef(), TransformOf(fore_)->GetInstanceId());

  ASSERT_EQ(target->GetVertexCount(), 6u);
  EXPECT_TRUE(target->GetSkin().empty());
  // The upper arm does not move; the forearm turns up about its joint at
  // x = 1 (renderer frame): (1 + d, 0) goes to (1, d).
  const Vector3 expected[6] = {{0, 0, 0}, {0.5f, 0, 0}, {0.9f, 0, 0}, {1, 0.1f, 0}, {1, 0.5f, 0}, {1, 1, 0}};
  for (int i = 0; i < 6; ++i) {
    ExpectNear(ChannelVector3(*target, kChannelPosition, i), expected[i], "position", i);
    ExpectNear(ChannelVector3(*target, kChannelNormal, i), i < 3 ? Vector3(0, 1, 0) : Vector3(-1, 0, 0), "normal",
               i, 3e-3f);
    Vector2 uv;
    std::memcpy(&uv, target->GetChannelPointer(kChannelTexCoord0) + i * target->GetChannelStride(kChannelTexCoord0), sizeof uv);
    EXPECT_EQ(uv.x, kUv[i].x) << i;
    EXPECT_EQ(uv.y, kUv[i].y) << i;
  }
  ASSERT_EQ(target->GetSubMeshCount(), 2u);
  auto triangles = MakeLabeledVector<int32_t>(kLabelDefault);
  target->GetSubMeshTriangles(triangles, 1);
  EXPECT_EQ(std::vector<int32_t>(triangles.begin(), triangles.end()), (std::vector<int32_t>{3, 4, 5}));
  auto upperTriangles = MakeLabeledVector<int32_t>(kLabelDefault);
  target->GetSubMeshTriangles(upperTriangles, 0);
  EXPECT_EQ(upperTriangles.size(), 6u);
  EXPECT_TRUE(target->AreVerticesDirty());
  EXPECT_TRUE(target->AreIndicesDirty());
  // The source keeps its skin and its straight pose.
  EXPECT_EQ(source_->GetSkin().size(), 6u);
  ExpectNear(ChannelVector3(*source_, kChannelPosition, 5), Vector3(2, 0, 0), "source", 5);
}

TEST_F(SkinnedBake, BakingIntoTheRenderersOwnMeshOrWithoutAMeshWritesNothing) {
  ErrorCapture errors;
  EXPECT_FALSE(renderer_->BakeMesh(source_.get()));
  EXPECT_EQ(errors.Count(), 1u);
  EXPECT_TRUE(errors.Contains("into itself"));
  EXPECT_EQ(source_->GetSkin().size(), 6u);

  // Bones that do not match the skin: refused with the renderer's report;
  // the target and the root bone are left as they were.
  renderer_->SetRootBone(TransformOf(upper_));
  const ObjectRef oneBone[1] = {ObjectRef(TransformOf(upper_)->GetInstanceId())};
  renderer_->SetBones(oneBone, 1);
  MeshPtr target = NewMesh("Untouched");
  EXPECT_FALSE(renderer_->BakeMesh(target.get()));
  EXPECT_EQ(target->GetVertexCount(), 0u);
  EXPECT_EQ(renderer_->GetRootBoneRef(), TransformOf(upper_)->GetInstanceId());
  EXPECT_EQ(errors.Count(), 2u);

  renderer_->SetMesh(nullptr);
  EXPECT_FALSE(renderer_->BakeMesh(target.get()));
  EXPECT_EQ(target->GetVertexCount(), 0u);
  EXPECT_EQ(errors.Count(), 2u);
}

// --- The cloth pass ---

// A skinned cloth of the test's own: records what the renderer hands it.
class RecordingClothSink final : public SkinnedClothSink {
 public:
  void SetSkinnedVertices(uint8_t* positionsIn, uint8_t* normalsIn, uint8_t* tangentsIn, uint32_t strideIn,
                          uint32_t countIn) override {
    positions = positionsIn;
    normals = normalsIn;
    tangents = tangentsIn;
    stride = strideIn;
    count = countIn;
    ++calls;
  }
  void AddPauseReason(bool add) override { reasons += add ? 1 : -1; }
  int32_t GetPauseReasonCount() const override { return reasons; }
  Vector3 Position(int i) const {
    Vector3 v;
    std::memcpy(&v, positions + static_cast<size_t>(i) * stride, sizeof v);
    return v;
  }

  uint8_t* positions = nullptr;
  uint8_t* normals = nullptr;
  uint8_t* tangents = nullptr;
  uint32_t stride = 0, count = 0;
  int calls = 0;
  int32_t reasons = 0;
};

class SkinnedClothPass : public SkinnedBake {
 protected:
  void SetUp() override {
    SkinnedBake::SetUp();
    // The device's skinning batch runs the mesh subsystem's kernels.
    InstallMeshDeviceServices();
    renderer_->OnBecameVisible();  // into the skinning list
    renderer_->SetSkinnedCloth(&sink_);
  }
  void TearDown() override {
    renderer_->SetSkinnedCloth(nullptr);
    SetRuntimePlaying(false);
    SkinnedBake::TearDown();
  }
  RecordingClothSink sink_;
};

TEST_F(SkinnedClothPass, WhilePlayingTheClothPassSkinsIntoMemoryAndHandsTheClothTheStream) {
  SetRuntimePlaying(true);
  SkinVisibleRenderers(false);
  EXPECT_EQ(sink_.calls, 0) << "the render pass leaves a cloth renderer to the cloth pass";
  SkinVisibleRenderers(true);
  ASSERT_EQ(sink_.calls, 1);
  EXPECT_EQ(sink_.count, 6u);
  EXPECT_EQ(sink_.positions, renderer_->GetSkinnedVertices().data());
  EXPECT_NE(sink_.normals, nullptr);
  EXPECT_EQ(sink_.tangents, nullptr);
  EXPECT_EQ(renderer_->GetSkinnedVertices().size(), static_cast<size_t>(6) * sink_.stride);
  // While playing, the root moves by translation only: positions are the
  // bent arm's, less the root's world position (2, 0, 0).
  ExpectNear(sink_.Position(0), Vector3(0, 0, 0), "position", 0);
  ExpectNear(sink_.Position(5), Vector3(1, 1, 0), "position", 5);
  // The stream goes into the device buffer as it is (a buffer that cannot
  // be mapped is left alone).
  CopySkinnedVerticesToDeviceBuffers();
}

TEST_F(SkinnedClothPass, WithoutPlayingTheClothRendererIsSkinnedByTheRenderPass) {
  SetRuntimePlaying(false);
  SkinVisibleRenderers(true);
  EXPECT_EQ(sink_.calls, 0);
  EXPECT_TRUE(renderer_->GetSkinnedVertices().empty());
}

TEST_F(SkinnedClothPass, HiddenAndVisibleNoticesReachTheBoundCloth) {
  renderer_->OnBecameInvisible();
  EXPECT_EQ(sink_.reasons, 1);
  renderer_->OnBecameVisible();
  EXPECT_EQ(sink_.reasons, 0);
  // Visible again without a reason pending: nothing to take back.
  renderer_->OnBecameVisible();
  EXPECT_EQ(sink_.reasons, 0);
}

}  // namespace
}  // namespace orrery::mesh_test::skinned_bake_tests
