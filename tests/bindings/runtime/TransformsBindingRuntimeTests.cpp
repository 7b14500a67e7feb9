// The transform and frame clock bindings from C#
// (tests/script/managed/TransformsBindingTests.cs): transforms moved,
// turned, parented, converted between frames, walked by index; the clock
// read while the test world advances; misuse raising script exceptions.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/math/MathConstants.h"
#include "core/math/RotationConversions.h"
#include "core/objects/EntityObject.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "script/ScriptObjectBinding.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::transforms_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::ScriptTestWorld;
using test::TextOf;

// Finds the component by class id and then narrows it with a checked cast. The result is null when
// the entity has no such component, and the callers here use it without testing, so they pass
// entities that have a transform.
TransformComponent* TransformOf(EntityObject* entity) {
  return dynamic_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId));
}

class TransformsBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    ScriptTestRuntime::ClearReports();
  }
  // Children before their parents, whose destruction would take them along.
  void TearDown() override {
    // Reverse order of creation puts children first because a parent is made before its child,
    // even in the tests that attach them later. A new test has to keep to that order.
    for (auto it = entities_.rbegin(); it != entities_.rend(); ++it) ScriptTestWorld::Destroy(*it);
  }

  // An entity's transform, optionally under a parent transform (local
  // values kept).
  TransformComponent* Make(const char* name, TransformComponent* parent = nullptr) {
    EntityObject* entity = ScriptTestWorld::MakeEntity(name);
    // Recorded for TearDown, so a test must not destroy an entity made here itself.
    entities_.push_back(entity);
    auto* transform = TransformOf(entity);
    if (parent != nullptr) transform->SetParent(parent, 0);
    return transform;
  }

  static ScriptObject* W(ObjectBase* object) { return GetOrCreateScriptObject(object); }

  // The script method answers with one line of text, so a single comparison covers several values
  // and a mismatch shows them side by side.
  static std::string Call(const char* method, std::vector<void*> arguments = {}) {
    return TextOf(CallTestStatic("TransformsBindingTests", method, std::move(arguments)));
  }

  std::vector<EntityObject*> entities_;
};

Quaternion AboutAxis(const Vector3& axis, float degrees) { return AxisAngleToQuaternion(axis, degrees * kDegreesToRadians); }

TEST_F(TransformsBindingTest, PositionsAndScaleMoveThroughTheParentsFrame) {
  TransformComponent* parent = Make("Parent");
  TransformComponent* child = Make("Child", parent);
  // The numbers fit a parent at (10 0 0) with scale 2: local (1 2 3) lands at 10 + 2 x 1 = 12, 2 x
  // 2 = 4 and 2 x 3 = 6. Local (-5 0 0) then lies at the world's origin, since 10 - 2 x 5 = 0.
  EXPECT_EQ(Call("MoveUnderParent", {W(parent), W(child)}), "(1 2 3) (12 4 6) (-5 0 0) (1 1 1) (2 2 2)");
  EXPECT_EQ(child->GetLocalPosition(), Vector3(-5, 0, 0));
  EXPECT_EQ(parent->GetLocalScale(), Vector3(2, 2, 2));
}

TEST_F(TransformsBindingTest, TurnsTakeDegreesAboutOwnAndWorldAxes) {
  TransformComponent* t = Make("Turning");
  // Quaternions print as x y z w. A quarter turn has the sine and cosine of 45 degrees, both
  // 0.707, so the turn about y is (0 0.707 0 0.707) and it carries the z axis to (1 0 0).
  EXPECT_EQ(Call("TurnByDegrees", {W(t)}),
            "(0 90 0) (0 0.707 0 0.707) (1 0 0) (0 0 0.707 0.707) (0 0 0.707 0.707)");
}

TEST_F(TransformsBindingTest, EulerAnglesReadBackGiveTheSameRotation) {
  TransformComponent* t = Make("RoundTrip");
  EXPECT_EQ(Call("EulerRoundTrips", {W(t)}), "ok");
}

TEST_F(TransformsBindingTest, EulerTurnsApplyInTheChosenFrame) {
  TransformComponent* parent = Make("TiltedParent");
  // A quarter turn about x takes the forward axis (0 0 1) to (0 -1 0), the starting point for the
  // results below.
  parent->SetLocalRotation(AboutAxis({1, 0, 0}, 90));
  TransformComponent* child = Make("TurnedChild", parent);
  // In the world's frame the forward axis stays on the parent's tilt; in the
  // own frame it swings to the side first.
  EXPECT_EQ(Call("TurnInFrames", {W(child)}), "(0 -1 0) (1 0 0)");
  // The second value is the inverse of the parent's tilt, (-0.707 0 0 0.707), times the world
  // rotation (0 0.707 0 0.707). Each component of the product has size 0.5, which gives (-0.5 0.5
  // -0.5 0.5).
  EXPECT_EQ(Call("WorldOrientationUnderParent", {W(child)}), "(0 0.707 0 0.707) (-0.5 0.5 -0.5 0.5)");
}

TEST_F(TransformsBindingTest, FacingAPointTurnsTheForwardAxis) {
  TransformComponent* t = Make("Facing");
  EXPECT_EQ(Call("FaceAPoint", {W(t)}), "(1 0 0) (0 1 0)");
}

TEST_F(TransformsBindingTest, PointsDirectionsAndMatricesConvertBetweenFrames) {
  TransformComponent* parent = Make("Frame");
  // Scale applies first, then the turn, then the move. The child's origin (0 0 1) becomes (0 0 2),
  // then (2 0 0), then (12 0 0), the last column of the first matrix. The child's own point (1 0
  // 0) ends at (12 0 -2). The second matrix undoes this: 0.5 x 12 - 6 = 0.
  parent->SetLocalTRS({10, 0, 0}, AboutAxis({0, 1, 0}, 90), {2, 2, 2});
  TransformComponent* child = Make("Inner", parent);
  child->SetLocalPosition({0, 0, 1});
  EXPECT_EQ(Call("ConvertBetweenFrames", {W(child)}),
            "(12 0 -2) (1 0 0) (0 0 -1) (1 0 0) [0 0 2 12 / 0 2 0 0 / -2 0 0 0] "
            "[0 0 -0.5 0 / 0 0.5 0 0 / 0.5 0 0 -6]");
}

TEST_F(TransformsBindingTest, AttachingKeepsTheWorldPoseOnlyWhenAsked) {
  struct Case {
    const char* name;
    bool keep;
    const char* expected;
  };
  // With the parent at x = 10 and the child at x = 1, keeping the world pose needs local x = 1 -
  // 10 = -9. Keeping the local values moves the child to world x = 10 + 1 = 11.
  const Case cases[] = {
      {"keeping the world pose", true, "(-9 0 0) (1 0 0) attached"},
      {"keeping the local values", false, "(1 0 0) (11 0 0) attached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair for each case, so the first attachment can't affect the second.
    TransformComponent* parent = Make("NewParent");
    parent->SetLocalPosition({10, 0, 0});
    TransformComponent* child = Make("Attached");
    child->SetLocalPosition({1, 0, 0});
    // The flag is passed by its address through a void pointer, which a member of the const case
    // can't supply. The copy has to live until the call returns.
    bool keep = c.keep;
    EXPECT_EQ(Call("Attach", {W(child), W(parent), &keep}), c.expected);
    EXPECT_EQ(child->GetParent(), parent);
  }
  TransformComponent* parent = Make("Lifted");
  parent->SetLocalPosition({0, 5, 0});
  TransformComponent* child = Make("Carried");
  child->SetLocalPosition({1, 0, 0});
  // Under a parent at y = 5 the child keeps world (1 0 0), so its local y becomes 0 - 5 = -5. Once
  // it is a root again, it is still at (1 0 0).
  EXPECT_EQ(Call("SetParentKeepsTheWorldPose", {W(child), W(parent)}), "(1 0 0) (1 -5 0) root (1 0 0)");
  EXPECT_EQ(child->GetParent(), nullptr);
}

TEST_F(TransformsBindingTest, ChildrenAreFoundByIndexPathAndAncestry) {
  TransformComponent* root = Make("Top");
  TransformComponent* middle = Make("Middle", root);
  TransformComponent* bottom = Make("Bottom", middle);
  EXPECT_EQ(Call("WalkTheHierarchy", {W(root), W(bottom)}), "1 True True True True False False True True");
}

TEST_F(TransformsBindingTest, ChildIndexesOutOfRangeRaiseTheEngineExceptionNamingTheIndex) {
  TransformComponent* root = Make("Counted");
  Make("Only", root);
  // With one child, 0 is the one valid index, and the message has to name both the index asked for
  // and the count.
  EXPECT_EQ(Call("ChildIndexesOutOfRange", {W(root)}),
            "EngineException EngineException none Child index 7 is out of range: the transform has 1 children");
}

TEST_F(TransformsBindingTest, ReleasingAllChildrenLeavesThemInPlace) {
  TransformComponent* root = Make("Releasing");
  root->SetLocalPosition({3, 0, 0});
  TransformComponent* a = Make("ReleasedA", root);
  TransformComponent* b = Make("ReleasedB", root);
  EXPECT_EQ(Call("ReleaseChildren", {W(root)}), "0");
  EXPECT_EQ(a->GetParent(), nullptr);
  EXPECT_EQ(b->GetParent(), nullptr);
  // The child had no offset of its own, so its x of 3 came from the parent. Finding it still there
  // shows that the release rewrote the local position.
  EXPECT_EQ(a->GetWorldPosition(), Vector3(3, 0, 0));
}

TEST_F(TransformsBindingTest, GoneOrMissingTransformsRaiseNullReferenceAndChangeNothing) {
  TransformComponent* live = Make("Survivor");
  // Made directly in the test world, not through Make, because the test destroys it itself and
  // TearDown must not do so again.
  EntityObject* doomed = ScriptTestWorld::MakeEntity("Doomed");
  // The wrapper is taken while the transform is alive; the script then holds one whose native
  // object is gone.
  ScriptObject* gone = W(TransformOf(doomed));
  ScriptTestWorld::Destroy(doomed);
  EXPECT_EQ(Call("UseAGoneTransform", {gone, W(live)}),
            "NullReferenceException NullReferenceException NullReferenceException NullReferenceException "
            "NullReferenceException NullReferenceException none root none False");
  EXPECT_EQ(live->GetParent(), nullptr);
  EXPECT_EQ(Call("UseNoTransform"), "NullReferenceException NullReferenceException");
}

// The clock's readings as scripts see them, in ReadTheClock's order.
std::vector<double> ReadClockFromScript() {
  // Numbers are read until the text ends or a word isn't a number, so a malformed answer shows up
  // as a short vector, not as an error here.
  std::istringstream text(TextOf(CallTestStatic("TransformsBindingTests", "ReadTheClock")));
  std::vector<double> values;
  double value = 0;
  while (text >> value) values.push_back(value);
  return values;
}

TEST(TransformsBindingClock, ScriptsReadTheClockAsTheWorldAdvances) {
  ScriptTestWorld::Ensure();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Three frames of 0.25 move the clock on by 0.75 seconds, so the second round can't pass on
    // readings left from the first.
    ScriptTestWorld::Frames(3, 0.25);
    const FrameTimeManager* time = GetFrameTimeManager();
    const std::vector<double> seen = ReadClockFromScript();
    // Asserted, not just expected, because the indexing below is unchecked.
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[0], time->GetFrameCount());
    EXPECT_EQ(seen[1], time->GetUpdateCount());
    EXPECT_FLOAT_EQ(seen[2], static_cast<float>(time->GetActiveTime()));
    EXPECT_FLOAT_EQ(seen[3], time->GetActive().delta);
    EXPECT_FLOAT_EQ(seen[4], time->GetActive().smoothDelta);
    EXPECT_FLOAT_EQ(seen[5], static_cast<float>(time->GetActiveTimeSinceLevelLoad()));
    EXPECT_FLOAT_EQ(seen[6], static_cast<float>(time->GetFixedStep().time));
    EXPECT_FLOAT_EQ(seen[7], static_cast<float>(time->GetRealtimeSinceStart()));
    // A quarter second per frame is below the longest step: the clock
    // follows the test world's.
    EXPECT_FLOAT_EQ(seen[3], 0.25f);
  }
  // A level that finished loading starts the time since the level load again.
  GetFrameTimeManager()->ResetLevelTime();
  // Index 5 is the time since the level load, as compared above. No frame has run since the reset,
  // so exactly zero is expected; at() throws if the answer was too short.
  EXPECT_EQ(ReadClockFromScript().at(5), 0.0);
  ScriptTestWorld::Frames(2, 0.25);
  EXPECT_GT(ReadClockFromScript().at(5), 0.0);
}

TEST(TransformsBindingClock, SettingsAreClampedOrRefusedAsTheClockRequires) {
  ScriptTestWorld::Ensure();
  ScriptTestRuntime::ClearReports();
  const FrameTimeManager* time = GetFrameTimeManager();
  // Remembered because the script call changes clock settings. The checks at the end require this
  // value, a time scale of 1 and a capture rate of 0 afterwards, so later tests find the clock as
  // it was.
  const float fixedStep = time->GetFixedDelta();
  EXPECT_EQ(TextOf(CallTestStatic("TransformsBindingTests", "ChangeTheClockSettings")),
            "0.5 0.5 0.0001 2 2 25");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("time scale").size(), 2u);
  EXPECT_EQ(time->GetFixedDelta(), fixedStep);
  EXPECT_EQ(time->GetTimeScale(), 1.0f);
  EXPECT_EQ(time->GetCaptureFrameRate(), 0);
}

}  // namespace
}  // namespace orrery::transforms_binding_runtime_tests
