// The generated character mover bindings, driven from C#
// (MoverBindingTests.cs) in a physics world: a walker made by the script
// on a floor beside a wall is moved and walked, reads its flags, velocity
// and sizes, its behaviours hear what it touched (one handler destroying
// the mover or its entity), and values no mover can take are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bindings/runtime/ScriptPhysicsScene.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::mover_binding_runtime_tests {
namespace {

using test::ScriptPhysicsScene;
using test::ScriptTestRuntime;
using test::ScriptTestWorld;

// Standing on the floor, the walker's centre is radius + half the
// cylinder + skin above it: 1.05.
constexpr float kRestHeight = 1.05f;

class MoverBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptPhysicsScene::Ensure();
    // The script's behaviour classes get their records, which adding them
    // by type looks up.
    ScriptTestWorld::Asset("MoverTouchListener");
    ScriptTestWorld::Asset("MoverDestroyer");
    ScriptTestWorld::Asset("LooseTouchListener");
    ScriptTestWorld::Asset("BareTouchListener");
    ScriptTestWorld::Take();
    ScriptTestRuntime::ClearReports();
  }
  void TearDown() override { Call("Clear"); }

  static std::string Call(const char* method) { return test::TextOf(test::CallTestStatic("MoverChecks", method)); }
  static std::string Call(const char* method, float a) {
    return test::TextOf(test::CallTestStatic("MoverChecks", method, {&a}));
  }
  static std::string Call(const char* method, float a, float b) {
    return test::TextOf(test::CallTestStatic("MoverChecks", method, {&a, &b}));
  }
  static void MakeScene(float x, float y) { Call("MakeScene", x, y); }
  static void Place(float& x, float& y) {
    const std::string text = Call("Place");
    float z = 0.0f;
    ASSERT_EQ(std::sscanf(text.c_str(), "(%f,%f,%f)", &x, &y, &z), 3) << text;
  }
};

TEST_F(MoverBindingTest, AMoveDownLandsOnTheFloorAndReportsTouchingBelow) {
  MakeScene(0.0f, 1.5f);
  EXPECT_EQ(Call("Move", 0.0f, -1.0f), "4");
  float x = 0.0f, y = 0.0f;
  Place(x, y);
  EXPECT_NEAR(y, kRestHeight, 0.01f);
  EXPECT_EQ(Call("State").substr(0, 7), "4 True ");
}

// The second move of a frame reports only its own flags; the ground state
// follows the last move; the velocity is the last move over the frame time.
TEST_F(MoverBindingTest, EachMoveReportsItsOwnFlagsAndVelocity) {
  MakeScene(0.0f, 1.5f);
  ScriptTestWorld::Frame(0.02);
  EXPECT_EQ(Call("Move", 0.0f, -1.0f), "4");
  EXPECT_EQ(Call("Move", 0.0f, 1.0f), "0");
  EXPECT_EQ(Call("State"), "0 False (0,50,0)");
  EXPECT_EQ(Call("Move", 0.0f, -2.0f), "4");
  EXPECT_EQ(Call("State"), "4 True (0,-50,0)");
  // Into the wall (its face at x = 2.5) along the floor: touching at the
  // sides and below.
  EXPECT_EQ(Call("Move", 3.0f, 0.0f), "5");
  float x = 0.0f, y = 0.0f;
  Place(x, y);
  EXPECT_NEAR(x, 2.5f - 0.5f - 0.05f, 0.02f);
}

// On the ground the walk takes the speed's horizontal part; in the air it
// keeps the last ground speed (none here) and falls.
TEST_F(MoverBindingTest, WalkingMovesAtTheSpeedOnTheGroundAndIgnoresItInTheAir) {
  MakeScene(-5.0f, 1.5f);
  Call("Move", 0.0f, -1.0f);
  for (int i = 0; i < 25; ++i) {
    ScriptTestWorld::Frame(0.02);
    EXPECT_EQ(Call("Walk", 2.0f), "True");
  }
  float x = 0.0f, y = 0.0f;
  Place(x, y);
  EXPECT_NEAR(x, -5.0f + 2.0f * 25 * 0.02f, 0.02f);
  EXPECT_NEAR(y, kRestHeight, 0.01f);
  Call("Clear");

  MakeScene(-5.0f, 6.0f);
  ScriptTestWorld::Frame(0.02);
  EXPECT_EQ(Call("Walk", 2.0f), "False");
  ScriptTestWorld::Frame(0.02);
  EXPECT_EQ(Call("Walk", 2.0f), "False");
  Place(x, y);
  EXPECT_FLOAT_EQ(x, -5.0f);
  EXPECT_LT(y, 6.0f);
}

TEST_F(MoverBindingTest, SizesAndLimitsReadBackAsWritten) {
  MakeScene(0.0f, 1.5f);
  EXPECT_EQ(Call("Sizes"), "0.5 2 (0,0,0) 45 0.4 True | 0.3 1.5 (0,0.25,0) 30 0.2 False");
}

// Each touched shape reaches the behaviour before the move returns, with
// the mover, the collider, the normal and the move's direction.
TEST_F(MoverBindingTest, TheEntitysBehavioursHearEveryShapeAMoveTouched) {
  MakeScene(0.0f, 1.5f);
  Call("ListenToTouches");
  Call("Move", 0.0f, -1.0f);
  EXPECT_EQ(ScriptTestWorld::Take(), "touched Floor n=(0,1,0) mover=True dir=(0,-1,0)");
  // Along the floor into the wall: both, in the order touched.
  Call("Move", 3.0f, 0.0f);
  EXPECT_EQ(ScriptTestWorld::Take(),
            "touched Wall n=(-1,0,0) mover=True dir=(1,0,0)|touched Floor n=(0,1,0) mover=True dir=(1,0,0)");
}

// A method whose parameter cannot take the record is reported once when
// its class is checked and never called; one taking any object or nothing
// is called.
TEST_F(MoverBindingTest, TouchMethodsTakeTheRecordAnObjectOrNothing) {
  ScriptTestWorld::Asset("MisdeclaredTouchListener");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("the message OnMoverTouched must be a MoverTouch").size(), 1u);
  MakeScene(0.0f, 1.5f);
  Call("ListenInEveryWay");
  EXPECT_EQ(Call("Move", 0.0f, -1.0f), "4");
  EXPECT_EQ(ScriptTestWorld::Take(), "loose True|bare");
}

// Immediate destruction is refused with a report while the touches are
// delivered; the delayed one takes the mover (or its entity) after the
// move, and calls on it then raise.
TEST_F(MoverBindingTest, AMoverDestroyedFromItsOwnTouchHandlerGoesSafelyAfterTheMove) {
  for (const char* setup : {"DestroyOnTouch", "DestroyEntityOnTouch"}) {
    SCOPED_TRACE(setup);
    MakeScene(0.0f, 1.5f);
    Call(setup);
    EXPECT_EQ(Call("Move", 0.0f, -1.0f), "4");
    EXPECT_EQ(ScriptTestWorld::Take(), "still there True");
    EXPECT_EQ(ScriptTestRuntime::ReportsContaining("cannot be destroyed at once now").size(), 1u);
    ScriptTestWorld::Frame(0.02);
    EXPECT_EQ(Call("CallsOnGone"),
              "True NullReferenceException NullReferenceException NullReferenceException NullReferenceException");
    Call("Clear");
    ScriptTestRuntime::ClearReports();
  }
}

// Numbers that are not finite, negative sizes and step heights: the
// argument exception, nothing moved or changed.
TEST_F(MoverBindingTest, ValuesAMoverCannotTakeAreRefused) {
  MakeScene(0.0f, 1.5f);
  EXPECT_EQ(Call("RefusedValues"),
            "ArgumentException ArgumentException ArgumentException ArgumentException ArgumentException "
            "ArgumentException ArgumentException ArgumentException | 0.5 2 0.4 45 (0,0,0)");
  float x = 0.0f, y = 0.0f;
  Place(x, y);
  EXPECT_FLOAT_EQ(x, 0.0f);
  EXPECT_FLOAT_EQ(y, 1.5f);
}

}  // namespace
}  // namespace orrery::mover_binding_runtime_tests
