// The skinned, line and trail renderer bindings from C#
// (tests/script/managed/GeometryRendererBindingTests.cs): settings kept,
// misuse raised before anything changes, and a pose baked from a script
// written into the target mesh.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/objects/ProduceObject.h"
#include "mesh/MeshAsset.h"
#include "script/ScriptObjectBinding.h"
#include "script/runtime/ScriptTestRuntime.h"

namespace orrery::geometry_renderer_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

class GeometryRendererBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
  }

  static std::string Check(const char* name, std::vector<void*> arguments = {}) {
    return TextOf(CallTestStatic("GeometryRendererBindingTests", name, std::move(arguments)));
  }

  // Four vertices along x from 0 to 2: two follow bone 0, two bone 1
  // (whose joint is at x = 1).
  static MeshAsset* NewArmSkin() {
    auto* mesh = ProduceObjectOfClass<MeshAsset>();
    mesh->SetName("Script arm");
    const Vector3 positions[4] = {{0, 0, 0}, {0.5f, 0, 0}, {1.5f, 0, 0}, {2, 0, 0}};
    mesh->SetVertices(positions, 4);
    const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
    mesh->SetIndices(indices, 6, 0, kMeshTriangles, MeshAsset::kIndices16Bit);
    BoneInfluence skin[4];
    for (int i = 0; i < 4; ++i) {
      skin[i].weight[0] = 1.0f;
      skin[i].boneIndex[0] = i < 2 ? 0 : 1;
    }
    mesh->SetSkin(skin, 4);
    Matrix4x4 poses[2] = {Matrix4x4::Identity(), Matrix4x4::Identity()};
    poses[1].SetTranslate(Vector3(-1, 0, 0));
    mesh->SetBindPoses(poses, 2);
    return mesh;
  }

  static Vector3 PositionOf(const MeshAsset& mesh, int index) {
    Vector3 v;
    std::memcpy(&v,
                mesh.GetChannelPointer(kChannelPosition) + static_cast<size_t>(index) * mesh.GetChannelStride(kChannelPosition),
                sizeof v);
    return v;
  }
};

TEST_F(GeometryRendererBinding, ASkinnedRendererIsSetUpFromAScriptAndBakesItsBentPose) {
  MeshAsset* skin = NewArmSkin();
  MeshAsset* target = ProduceObjectOfClass<MeshAsset>();
  EXPECT_EQ(Check("Skinned", {GetOrCreateScriptObject(skin), GetOrCreateScriptObject(target)}), "ok");
  // Baking into the renderer's own mesh is the one report.
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("into itself").size(), 1u);
  ASSERT_EQ(target->GetVertexCount(), 4u);
  EXPECT_TRUE(target->GetSkin().empty());
  EXPECT_EQ(target->GetIndexCount(), 6u);
  // The forearm turned up about x = 1 in the renderer's frame.
  const Vector3 expected[4] = {{0, 0, 0}, {0.5f, 0, 0}, {1, 0.5f, 0}, {1, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    const Vector3 p = PositionOf(*target, i);
    EXPECT_NEAR(p.x, expected[i].x, 1e-4f) << i;
    EXPECT_NEAR(p.y, expected[i].y, 1e-4f) << i;
    EXPECT_NEAR(p.z, expected[i].z, 1e-4f) << i;
  }
}

TEST_F(GeometryRendererBinding, ALineKeepsItsPointsAndRefusesIndicesOutOfRange) {
  EXPECT_EQ(Check("Lines"), "ok");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
}

TEST_F(GeometryRendererBinding, ATrailKeepsItsLifetimeWidthsAndEndAndRefusesNumbersThatAreNot) {
  EXPECT_EQ(Check("Trails"), "ok");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
}

}  // namespace
}  // namespace orrery::geometry_renderer_binding_runtime_tests
