// Pose drivers steered from C# (tests/animation/managed/PoseDriverScripts.cs):
// every entry of the pose-driver binding table on a humanoid character of
// the driver tests, bad indices and weights refused with a script
// exception before anything changes, and parameters that do not exist,
// have another type or are driven by a clip curve reported as one warning
// each, naming them, with the neutral value returned.
#include <gtest/gtest.h>

#include "animation/runtime/PoseDriverScriptFixture.h"
#include "core/objects/InstanceIdTable.h"

namespace orrery::test::pose_driver_runtime_tests {
namespace {

class PoseDriversFromScripts : public PoseDriverScriptTest {
 protected:
  void SetUp() override { Start("PoseDriverSteering"); }
};

TEST_F(PoseDriversFromScripts, ParametersOfEveryKindAreSetAndReadByNameAndById) {
  EXPECT_EQ(Run("Parameters"),
            "speed 0.5 by id 0.5|by id 0.25|damped 0.625|undamped 0|crouch True|crouch True|gear 4 4|gear -2|"
            "aim 1,2,3|aim 0.5,-1,2|turn 0.6 0.8|turn 1|curve step True speed False");
  EXPECT_TRUE(warnings->messages.empty()) << warnings->All();
}

TEST_F(PoseDriversFromScripts, BadParametersAreReportedOnceEachAndGiveTheNeutralValue) {
  EXPECT_EQ(Run("BadParameters"),
            "missing 0|missing id 0|mistyped False|missing vector 0,0,0|missing curve False|"
            "NaN float ArgumentException|infinite float by id ArgumentException|NaN damp time ArgumentException|"
            "NaN vector ArgumentException|infinite rotation ArgumentException");
  // One warning per failure: the three calls naming the missing 'nowhere'
  // tell it once.
  EXPECT_EQ(warnings->messages.size(), 5u) << warnings->All();
  EXPECT_EQ(WarningsNaming("'gear' of pose driver"), 1u);
  EXPECT_EQ(WarningsNaming("'nowhere' does not exist"), 1u);
  EXPECT_EQ(WarningsNaming("'step'"), 1u);
  EXPECT_EQ(WarningsNaming("'speed' of pose driver"), 1u);
  EXPECT_EQ(WarningsNaming("'#12345' does not exist"), 1u);
  // A script that repeats the failing calls (every frame, say) is told
  // nothing more.
  RunFrames(1);
  Run("BadParameters");
  EXPECT_EQ(warnings->messages.size(), 5u) << warnings->All();
  // The curve-driven and the mistyped parameters kept their values, and the
  // refused numbers changed nothing.
  float speed = -1;
  ASSERT_EQ(PoseDriverControls::GetFloatParameter(*character->driver, NameCrc32("speed"), speed), kParameterDone);
  EXPECT_EQ(speed, 0.0f);
}

TEST_F(PoseDriversFromScripts, LayersAreWeightedAndIndicesOutsideThemRaise) {
  EXPECT_EQ(Run("Layers"),
            "layers 1 name '' weight 1|weight 0.4 moving False|layer -1 IndexOutOfRangeException|"
            "layer 1 IndexOutOfRangeException|layer name 2 IndexOutOfRangeException|"
            "transition -3 IndexOutOfRangeException|NaN layer weight ArgumentException|weight 0.4");
}

TEST_F(PoseDriversFromScripts, GoalsLookAtAndBodyOfAHumanoidAreSetAndBadOnesRaise) {
  EXPECT_EQ(Run("GoalsAndBody"),
            "humanoid True scale True|goal 3 3,0.5,-0.25 weight 0.75 turn 0.707 0.707 weight 1|"
            "goal 4 IndexOutOfRangeException|goal -1 IndexOutOfRangeException|goal weight 5 IndexOutOfRangeException|"
            "NaN goal weight ArgumentException|infinite goal ArgumentException|goal 0 weight 0 goal 1 1,0.5,-0.25|"
            "look 0.3 0.5 0.25 0|look weight 4 IndexOutOfRangeException|NaN look ArgumentException|"
            "body 0.5,1,0 turn 0.6|NaN body ArgumentException");
  // The goal pass reads what the script set.
  EXPECT_EQ(PoseDriverControls::GetGoalPosition(*character->driver, 3), Vector3(3, 0.5f, -0.25f));
  EXPECT_EQ(PoseDriverControls::GetGazeTarget(*character->driver), Vector3(1, 2, 3));
}

TEST_F(PoseDriversFromScripts, SettingsRootMotionBonesAndTheSkeletonMap) {
  EXPECT_EQ(Run("Settings"),
            "speed 2|speed 0|NaN speed ArgumentException|root motion False fixed True|culling 0|"
            "culling 2 ArgumentException|root 0,0,0 motion 0,0,0 1 1|bound self True|"
            "bound null NullReferenceException|bone 10 Head bone 53 True|bone 54 IndexOutOfRangeException|"
            "map True valid True|tuning 7 IndexOutOfRangeException|joint range 92 IndexOutOfRangeException|"
            "joint range NaN ArgumentException|map after True");
  EXPECT_EQ(character->driver->GetSkeletonMap(), assets->map.get());
  EXPECT_NEAR(assets->map->GetTuningValue(0), 0.3f, 1e-6f);
}

}  // namespace
}  // namespace orrery::test::pose_driver_runtime_tests
