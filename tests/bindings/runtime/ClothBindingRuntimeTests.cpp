// The generated cloth bindings, driven from C# (ClothBindingTests.cs) in a
// physics world this test steps: a sheet mesh built by the script made into
// a cloth and hung from two hooks, its vertices read while it hangs and
// after a hook lets go, its parameters changed (out-of-range ones clamped
// with a report), pushes, the cloth renderer's setting, and misuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bindings/runtime/ScriptPhysicsScene.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::cloth_binding_runtime_tests {
namespace {

using test::ScriptPhysicsScene;
using test::ScriptTestRuntime;
using test::ScriptTestWorld;

struct Point {
  float x, y, z;
};

class ClothBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptPhysicsScene::Ensure();
    ScriptTestRuntime::ClearReports();
  }
  void TearDown() override { Call("Clear"); }

  static std::string Call(const char* method) { return test::TextOf(test::CallTestStatic("ClothChecks", method)); }
  static std::string Call(const char* method, float value) {
    return test::TextOf(test::CallTestStatic("ClothChecks", method, {&value}));
  }
  // The five vertices ClothChecks.Shape gives: top left, top right, top
  // middle, bottom left, bottom right.
  static std::vector<Point> Shape() {
    const std::string text = Call("Shape");
    std::vector<Point> points(5);
    EXPECT_EQ(std::sscanf(text.c_str(), "(%f,%f,%f) (%f,%f,%f) (%f,%f,%f) (%f,%f,%f) (%f,%f,%f)", &points[0].x,
                          &points[0].y, &points[0].z, &points[1].x, &points[1].y, &points[1].z, &points[2].x,
                          &points[2].y, &points[2].z, &points[3].x, &points[3].y, &points[3].z, &points[4].x,
                          &points[4].y, &points[4].z),
              15)
        << text;
    return points;
  }
};

// Without a mesh the cloth has no vertices; with the 9 x 7 sheet it has 63
// in world space, from the entity's place.
TEST_F(ClothBindingTest, AClothMadeFromTheScriptsMeshHasItsVerticesInTheWorld) {
  EXPECT_EQ(Call("MakeCurtain"), "0 True | 63 63 (2,3,-1) (3.6,1.8,-1) True");
}

// Held at its top corners it sags in the middle and hangs below them; the
// right corner falls once its hook lets go.
TEST_F(ClothBindingTest, AClothHeldByTwoHooksHangsFromThemUntilOneLetsGo) {
  Call("MakeCurtain");
  Call("HangOnHooks");
  ScriptPhysicsScene::Step(150);
  std::vector<Point> shape = Shape();
  EXPECT_NEAR(shape[0].y, 3.0f, 0.02f);
  EXPECT_NEAR(shape[1].y, 3.0f, 0.02f);
  EXPECT_LT(shape[2].y, 2.99f);
  EXPECT_LT(shape[3].y, 1.9f);
  EXPECT_LT(shape[4].y, 1.9f);
  Call("LetGoOfRightHook");
  ScriptPhysicsScene::Step(100);
  shape = Shape();
  EXPECT_NEAR(shape[0].y, 3.0f, 0.02f);
  EXPECT_LT(shape[1].y, 2.5f);
}

TEST_F(ClothBindingTest, ParametersReadBackAsWritten) {
  Call("MakeCurtain");
  EXPECT_EQ(Call("Parameters"),
            "0 1 0 0.01 True False 0.5 1 0 0 0 0.5 0.01 False | "
            "0.5 0.75 0.25 0.02 False True (1,0,0) (0,0,0.5) 0.3 2 1.5 0.4 1.2 0.8 0.6 63");
  // Nothing was out of range.
  EXPECT_TRUE(ScriptTestRuntime::ReportsContaining("Cloth \"").empty());
}

// Bending stiffness 1.5 is stored as 1, thickness -1 as 0, friction -0.5
// as 0, attachment push-back 3 as 1: one report each, no exception.
TEST_F(ClothBindingTest, OutOfRangeParametersAreReportedAndClamped) {
  Call("MakeCurtain");
  EXPECT_EQ(Call("ClampedParameters"), "none none none none | 1 0 0 1");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("bendingStiffness must not be above 1").size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("thickness must be above 0").size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("friction must not be below 0").size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("attachmentResponse must not be above 1").size(), 1u);
}

TEST_F(ClothBindingTest, APushMovesTheVerticesNearItsPlace) {
  Call("MakeCurtain");
  Call("PushForward");
  ScriptPhysicsScene::Step(10);
  const std::vector<Point> shape = Shape();
  // The place is the sheet's centre, 0.6 below the top middle: only the
  // vertices within 0.5 of it move, towards +z.
  EXPECT_NEAR(shape[2].z, -1.0f, 0.05f);
  EXPECT_NEAR(shape[0].z, -1.0f, 0.05f);
  const std::string text = Call("CentreDepth");
  float z = 0.0f;
  ASSERT_EQ(std::sscanf(text.c_str(), "%f", &z), 1) << text;
  EXPECT_GT(z, -0.95f);
}

// Accelerations and pushes that are not finite, a negative radius and an
// unknown mode raise the argument exception; no collider, or one that is
// gone, is quietly nothing; a damping that is no number keeps the old one.
TEST_F(ClothBindingTest, BadValuesAreRefusedOrIgnored) {
  Call("MakeCurtain");
  EXPECT_EQ(Call("Refused"),
            "ArgumentException ArgumentException ArgumentException ArgumentException ArgumentException "
            "ArgumentException | none none none none | (0,0,0) 0.5");
}

TEST_F(ClothBindingTest, TheRendererSettingAndTheEnabledSwitchReadBack) {
  Call("MakeCurtain");
  EXPECT_EQ(Call("RendererSetting"), "True False");
  EXPECT_EQ(Call("EnabledSwitch"), "False True");
}

TEST_F(ClothBindingTest, SkinnedClothMotionScalesReadBackAndRefuseValuesThatAreNoNumbers) {
  EXPECT_EQ(Call("MakeSkinned"), "0.5 1 | 0.25 2 ArgumentException ArgumentException 0.25 2");
}

// Fading out over 0.2 s lowers the weight by the frame time over the fade
// time each frame and disables the cloth at 0; fading in at once enables
// it again.
TEST_F(ClothBindingTest, ASkinnedClothFadesOutOverItsTimeAndThenDisablesItself) {
  Call("MakeSkinned");
  ScriptTestWorld::Frames(10, 0.02);
  EXPECT_EQ(Call("Fade"), "1 True");
  Call("FadeOut", 0.2f);
  ScriptTestWorld::Frames(5, 0.02);
  EXPECT_EQ(Call("Fade"), "0.5 True");
  // One frame more than the fade needs, whatever the rounding of the steps.
  ScriptTestWorld::Frames(6, 0.02);
  EXPECT_EQ(Call("Fade"), "0 False");
  Call("FadeIn", 0.0f);
  EXPECT_EQ(Call("Fade"), "0 True");
  ScriptTestWorld::Frame(0.02);
  EXPECT_EQ(Call("Fade"), "1 True");
}

TEST_F(ClothBindingTest, CallsOnAClothThatIsGoneRaiseTheNullReferenceException) {
  Call("MakeCurtain");
  EXPECT_EQ(Call("CallsOnGone"), "True NullReferenceException NullReferenceException NullReferenceException");
}

}  // namespace
}  // namespace orrery::cloth_binding_runtime_tests
