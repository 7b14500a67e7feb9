// The generated heightfield-collider bindings, driven from C#
// (TerrainColliderBindingTests.cs) in the physics world: the terrain data
// setter stores the instance id (0 for null) and rebuilds only when it
// changed; null and destroyed colliders raise the null-reference exception.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bindings/runtime/ScriptPhysicsScene.h"
#include "core/objects/ProduceObject.h"
#include "script/runtime/ScriptTestWorld.h"
#include "terrain/TerrainDataAsset.h"

namespace orrery::terrain_collider_binding_runtime_tests {
namespace {

using test::ScriptPhysicsScene;
using test::ScriptTestRuntime;

class TerrainColliderBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptPhysicsScene::Ensure();
    ScriptTestRuntime::ClearReports();
    for (const char* name : {"First", "Second"}) {
      auto* terrain = ProduceObjectOfClass<TerrainDataAsset>();
      terrain->Reset();
      terrain->SetName(name);
      terrain->GetHeightfield().SetResolution(33);
      terrain->AfterLoad(4);
      terrains_.push_back(terrain);
    }
  }
  void TearDown() override {
    Call("Clear");
    for (TerrainDataAsset* terrain : terrains_) DestroyObjectAndFree(terrain);
  }
  static std::string Call(const char* method) {
    return test::TextOf(test::CallTestStatic("TerrainColliderChecks", method));
  }
  std::vector<TerrainDataAsset*> terrains_;
};

// Attached with no terrain: no shape yet. The first terrain: one build; the
// same one again: none; another: one more; none: no shape, no build.
TEST_F(TerrainColliderBindingTest, TheSetterStoresTheTerrainAndRebuildsOnlyWhenItChanged) {
  EXPECT_EQ(Call("SetAndReadBack"), "null 0 | First 1 | First 1 | Second 2 | null 2");
  EXPECT_EQ(terrains_[0]->GetHeightfield().GetUserCount(), 0u);
}

TEST_F(TerrainColliderBindingTest, NullAndDestroyedCollidersRaiseTheNullReferenceException) {
  EXPECT_EQ(Call("Misuse"),
            "NullReferenceException NullReferenceException NullReferenceException NullReferenceException "
            "NullReferenceException");
}

}  // namespace
}  // namespace orrery::terrain_collider_binding_runtime_tests
