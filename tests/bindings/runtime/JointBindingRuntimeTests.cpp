// The generated joint bindings, driven from C# (JointBindingTests.cs) on
// bodies the script makes in a physics world this test steps: settings
// written and read back, motors, ranges and springs acting, a spring joint
// and a six-axis drive moving a body, joints breaking with the break heard
// by the entity's behaviour, and values no joint can take refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bindings/runtime/ScriptPhysicsScene.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::joint_binding_runtime_tests {
namespace {

using test::ScriptPhysicsScene;
using test::ScriptTestWorld;

class JointBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptPhysicsScene::Ensure();
    // The script's behaviour class gets its record, which adding it by type
    // looks up.
    ScriptTestWorld::Asset("JointBreakListener");
    ScriptTestWorld::Take();
  }
  void TearDown() override { Call("Clear"); }

  static std::string Call(const char* method) { return test::TextOf(test::CallTestStatic("JointChecks", method)); }
  static std::string Call(const char* method, float value) {
    return test::TextOf(test::CallTestStatic("JointChecks", method, {&value}));
  }
  // The jointed body's place as numbers.
  static void Place(float& x, float& y, float& z) {
    const std::string text = Call("Place");
    ASSERT_EQ(std::sscanf(text.c_str(), "(%f,%f,%f)", &x, &y, &z), 3) << text;
  }
  static void Turn(float& angle, float& speed) {
    const std::string text = Call("Turn");
    ASSERT_EQ(std::sscanf(text.c_str(), "%f %f", &angle, &speed), 2) << text;
  }
};

TEST_F(JointBindingTest, EveryJointHasAxisAnchorBreakLimitsAndNoOtherBodyAtFirst) {
  EXPECT_EQ(Call("CommonSettings"), "(0,0,1) (0,0,0) True True True | (0.5,-0.25,0) 250 0");
}

// Setting a body connects it, null ties the joint to the world, and a body
// that is gone reads as none and, set again, ties the joint to the world.
TEST_F(JointBindingTest, TheOtherBodyIsSetClearedAndForgottenWhenItGoes) {
  EXPECT_EQ(Call("ConnectsBodies"), "True True True none True");
}

// The range is kept in the order given (the smaller angle acts as the
// lower end) and the motor's coasting flag comes back.
TEST_F(JointBindingTest, HingeMotorRangeAndSpringReadBackAsWritten) {
  EXPECT_EQ(Call("HingeSettings"), "90 100 True | 40 0.25 -30 0.5 | 20 2 15 | True True False");
}

TEST_F(JointBindingTest, AHingeMotorTurnsItsBodyAtTheMotorsSpeed) {
  Call("MakeMotorWheel", 90.0f);
  ScriptPhysicsScene::StepFor(1.0f);
  float angle = 0.0f;
  float speed = 0.0f;
  Turn(angle, speed);
  EXPECT_NEAR(speed, 90.0f, 2.0f);
  const float before = angle;
  ScriptPhysicsScene::StepFor(0.5f);
  Turn(angle, speed);
  EXPECT_NEAR(angle - before, 45.0f, 2.0f);
  // It turns about its own centre.
  float x = 0.0f, y = 0.0f, z = 0.0f;
  Place(x, y, z);
  EXPECT_NEAR(x, -2.0f, 0.01f);
  EXPECT_NEAR(y, 3.0f, 0.01f);
}

TEST_F(JointBindingTest, AHingeRangeStopsTheMotorAtItsUpperEndGivenFirstOrSecond) {
  for (const char* method : {"MakeMotorWheelInRange", "MakeMotorWheelInReversedRange"}) {
    SCOPED_TRACE(method);
    Call(method);
    ScriptPhysicsScene::StepFor(2.0f);
    float angle = 0.0f;
    float speed = 0.0f;
    Turn(angle, speed);
    EXPECT_NEAR(angle, 30.0f, 3.0f);
    EXPECT_NEAR(speed, 0.0f, 5.0f);
    Call("Clear");
  }
}

TEST_F(JointBindingTest, AHingeSpringTurnsItsBodyToTheTargetAngle) {
  Call("MakeSpringWheel", 45.0f);
  ScriptPhysicsScene::StepFor(4.0f);
  float angle = 0.0f;
  float speed = 0.0f;
  Turn(angle, speed);
  EXPECT_NEAR(angle, 45.0f, 2.0f);
  EXPECT_NEAR(speed, 0.0f, 2.0f);
}

TEST_F(JointBindingTest, AHingeOfAnInactiveEntityReadsNoAngleOrSpeedButKeepsItsSettings) {
  EXPECT_EQ(Call("TurnOfInactive"), "0 0 90");
}

// 1 kg hangs from the world point 1 above it: the spring stretches by
// m g / k; a stiffer spring set by the script sags half as far.
TEST_F(JointBindingTest, ASpringJointHoldsAWeightWhereItsStiffnessMeetsGravity) {
  EXPECT_EQ(Call("MakeHangingWeight"), "200 4 0 0");
  const float sag = 9.81f / 200.0f;
  ScriptPhysicsScene::StepFor(4.0f);
  float x = 0.0f, y = 0.0f, z = 0.0f;
  Place(x, y, z);
  EXPECT_NEAR(y, 3.0f - sag, 0.01f);
  EXPECT_NEAR(x, -1.0f, 0.01f);
  Call("Stiffen", 400.0f);
  ScriptPhysicsScene::StepFor(4.0f);
  Place(x, y, z);
  EXPECT_NEAR(y, 3.0f - 0.5f * sag, 0.01f);
}

TEST_F(JointBindingTest, SwingTwistLimitsDriveAndTargetsReadBackAsWritten) {
  EXPECT_EQ(Call("SwingTwistSettings"), "(0,0,1) -20 0.1 70 35 5 10 | 1 30 2 True | (0,1,0) 1");
}

TEST_F(JointBindingTest, SixAxisSettingsReadBackAsWritten) {
  EXPECT_EQ(Call("SixAxisSettings"),
            "0.5 0.2 -25 50 30 20 | 3 3 50 10 1 1 | (0,0.5,0) (1,0,0) 0.6 | 1 0.3 8 True True");
}

// Free along x only, the drive pulls the body to its target from where it
// started, holding it on the other axes against gravity; a new target is
// taken at once.
TEST_F(JointBindingTest, ASixAxisDriveMovesTheBodyToItsTarget) {
  EXPECT_EQ(Call("MakeSlider", 0.5f), "2 0 0 400 (0.5,0,0)");
  ScriptPhysicsScene::StepFor(3.0f);
  float x = 0.0f, y = 0.0f, z = 0.0f;
  Place(x, y, z);
  EXPECT_NEAR(x, 1.5f, 0.02f);
  EXPECT_NEAR(y, 2.0f, 0.02f);
  EXPECT_NEAR(z, 3.0f, 0.02f);
  Call("Target", -0.5f);
  ScriptPhysicsScene::StepFor(3.0f);
  Place(x, y, z);
  EXPECT_NEAR(x, 0.5f, 0.02f);
}

struct BreakCase {
  const char* name;
  float breakingForce;
  bool breaks;
};

class JointBreakingTest : public JointBindingTest, public ::testing::WithParamInterface<BreakCase> {};

// 1 kg held by a locked joint takes about 9.8 N: below its breaking force
// it holds; above, the entity's behaviour hears the break once, the joint
// component goes and the body falls.
TEST_P(JointBreakingTest, ALockedJointHoldsOrBreaksAndItsEntityHearsTheBreak) {
  Call("MakeLamp", GetParam().breakingForce);
  ScriptPhysicsScene::StepFor(1.0f);
  float x = 0.0f, y = 0.0f, z = 0.0f;
  Place(x, y, z);
  if (!GetParam().breaks) {
    EXPECT_EQ(ScriptTestWorld::Take(), "");
    EXPECT_EQ(Call("JointLeft"), "True True");
    EXPECT_NEAR(y, 5.0f, 0.02f);
    return;
  }
  EXPECT_EQ(ScriptTestWorld::Take(), "broken above 0");
  EXPECT_EQ(Call("JointLeft"), "False False");
  EXPECT_LT(y, 1.0f);
}

const BreakCase kBreakCases[] = {
    {"HoldsAt40N", 40.0f, false},
    {"BreaksAt5N", 5.0f, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, JointBreakingTest, ::testing::ValuesIn(kBreakCases),
                         [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

TEST_F(JointBindingTest, ALoweredBreakingForceBreaksAHoldingJoint) {
  Call("MakeLamp", 1000.0f);
  ScriptPhysicsScene::StepFor(0.5f);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  Call("WeakenTo", 5.0f);
  ScriptPhysicsScene::StepFor(0.5f);
  EXPECT_EQ(ScriptTestWorld::Take(), "broken above 0");
  EXPECT_EQ(Call("JointLeft"), "False False");
}

// Numbers that are not finite, negative forces, springs and limits,
// bounces above 1: the argument exception, and the joint keeps its values.
TEST_F(JointBindingTest, ValuesAHingeCannotTakeAreRefused) {
  EXPECT_EQ(Call("RefusedValues"),
            "ArgumentException ArgumentException ArgumentException ArgumentException ArgumentException "
            "ArgumentException ArgumentException ArgumentException | (0,1,0) 0 True True");
}

// Motions outside 0..2 (negative ones too), unknown drive bits, a zero
// orientation.
TEST_F(JointBindingTest, ValuesASixAxisJointCannotTakeAreRefused) {
  EXPECT_EQ(Call("RefusedSixAxisValues"),
            "ArgumentException ArgumentException ArgumentException ArgumentException ArgumentException "
            "ArgumentException ArgumentException ArgumentException ArgumentException ArgumentException | 2 2 0 0");
}

TEST_F(JointBindingTest, ValuesASwingTwistOrSpringJointCannotTakeAreRefused) {
  EXPECT_EQ(Call("RefusedSwingTwistAndSpringValues"),
            "ArgumentException ArgumentException ArgumentException ArgumentException ArgumentException | "
            "ArgumentException ArgumentException ArgumentException ArgumentException 25");
}

TEST_F(JointBindingTest, CallsOnAJointThatIsGoneRaiseTheNullReferenceException) {
  EXPECT_EQ(Call("CallsOnDestroyed"),
            "NullReferenceException NullReferenceException NullReferenceException NullReferenceException");
}

}  // namespace
}  // namespace orrery::joint_binding_runtime_tests
