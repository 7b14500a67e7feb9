// The pose driver's messages heard by C# behaviours
// (tests/animation/managed/PoseDriverScripts.cs) on humanoid characters of
// the driver tests: a goal set in the goal method is in that frame's pose;
// a behaviour with a root-motion method moves its character its own way
// while one without gets the built-in root motion; methods of those names
// whose parameters do not fit are reported once and never called; a goal
// method that throws is reported and the pass goes on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/objects/InstanceIdTable.h"
#include "animation/driver/PoseDriverControls.h"
#include "animation/driver/PoseDriverFixture.h"
#include "core/log/Log.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::test::pose_driver_message_runtime_tests {
namespace {

using driver_test::Character;
using driver_test::RunFrame;
using driver_test::SharedAssets;

constexpr float kDt = 1.0f / 30.0f;

std::vector<std::string>* gReports = nullptr;
void ListenForReports(LogMessageKind, const char* format, va_list arguments) {
  if (gReports == nullptr) return;
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, arguments);
  gReports->push_back(text);
}

float Distance(const Vector3& a, const Vector3& b) {
  const Vector3 d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

class PoseDriverMessagesToScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    assets = std::make_unique<SharedAssets>();
    first = std::make_unique<Character>(*assets, Vector3(0, 0, 0));
    second = std::make_unique<Character>(*assets, Vector3(0, 0, 0));
    ASSERT_TRUE(first->driver->IsInitialised() && second->driver->IsInitialised());
    ScriptTestWorld::Take();
    AddLogListener(&ListenForReports);
    gReports = &reports;
  }
  void TearDown() override {
    gReports = nullptr;
    RemoveLogListener(&ListenForReports);
    for (ScriptBehaviourComponent* b : behaviours) ScriptTestWorld::Destroy(b);
    first.reset();
    second.reset();
    assets.reset();
  }
  ScriptBehaviourComponent* Add(Character& c, const char* className) {
    ScriptBehaviourComponent* b = ScriptTestWorld::AddBehaviour(c.Joint(0)->GetEntity(), className);
    EXPECT_NE(b, nullptr) << className;
    if (b != nullptr) behaviours.push_back(b);
    return b;
  }
  void Frames(int count) {
    for (int i = 0; i < count; ++i) RunFrame({first->driver, second->driver}, kDt);
  }
  size_t ReportsNaming(const std::string& text) const {
    size_t count = 0;
    for (const std::string& r : reports) count += r.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

  std::unique_ptr<SharedAssets> assets;
  std::unique_ptr<Character> first, second;
  std::vector<ScriptBehaviourComponent*> behaviours;
  std::vector<std::string> reports;
};

TEST_F(PoseDriverMessagesToScripts, AGoalSetInTheGoalMethodReachesTheHandInThatFramesPose) {
  Add(*first, "GoalReacher");
  for (int frame = 0; frame < 4; ++frame) {
    Frames(1);
    EXPECT_EQ(ScriptTestWorld::Take(), "goals 0 Hand.L UpperArm.L") << frame;
    const Vector3 goal = PoseDriverControls::GetGoalPosition(*first->driver, 2);
    EXPECT_LT(Distance(first->Joint(HumanTestRig::kHand1)->GetWorldPosition(), goal), 2e-3f) << frame;
    // The same gait without the script swings the hand elsewhere.
    EXPECT_GT(Distance(second->Joint(HumanTestRig::kHand1)->GetWorldPosition(), goal), 0.1f) << frame;
    EXPECT_EQ(PoseDriverControls::GetGoalPositionWeight(*first->driver, 2), 0.0f);
  }
  EXPECT_TRUE(reports.empty()) << reports.front();
}

TEST_F(PoseDriverMessagesToScripts, AScriptWithARootMotionMethodMovesItsCharacterItsOwnWay) {
  Add(*first, "SidewaysMover");
  // A behaviour without the method changes nothing for the other.
  Add(*second, "PoseDriverSteering");
  Frames(20);
  EXPECT_EQ(ScriptTestWorld::Take(), "moved|moved|moved|moved|moved|moved|moved|moved|moved|moved|moved|moved|moved|"
                                     "moved|moved|moved|moved|moved|moved|moved");
  const Vector3 builtIn = second->Joint(0)->GetWorldPosition();
  const Vector3 own = first->Joint(0)->GetWorldPosition();
  EXPECT_GT(builtIn.z, 0.3f);
  EXPECT_NEAR(builtIn.x, 0.0f, 1e-4f);
  EXPECT_NEAR(own.z, 0.0f, 1e-5f);
  EXPECT_NEAR(own.x, 2.0f * builtIn.z, 0.05f * builtIn.z);
  EXPECT_LT(Distance(first->driver->GetRootPosition(), own), 1e-5f);
  EXPECT_TRUE(reports.empty()) << reports.front();
}

TEST_F(PoseDriverMessagesToScripts, MethodsWhoseParametersDoNotFitAreReportedOnceAndNeverCalled) {
  Add(*first, "MistypedPoseHandlers");
  Add(*second, "MistypedPoseHandlers");
  Frames(10);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  EXPECT_EQ(ReportsNaming("OnPoseRootMotion"), 1u);
  EXPECT_EQ(ReportsNaming("OnPoseGoals"), 1u);
  EXPECT_EQ(ReportsNaming("MistypedPoseHandlers"), 2u);
  // Both characters got the built-in root motion, alike.
  EXPECT_GT(first->Joint(0)->GetWorldPosition().z, 0.1f);
  EXPECT_EQ(first->Joint(0)->GetWorldPosition().z, second->Joint(0)->GetWorldPosition().z);
}

TEST_F(PoseDriverMessagesToScripts, AGoalMethodThatThrowsIsReportedEveryTimeAndThePassGoesOn) {
  Add(*first, "FailingReacher");
  Add(*second, "GoalReacher");
  Frames(3);
  EXPECT_EQ(ScriptTestWorld::Take(),
            "failing|goals 0 Hand.L UpperArm.L|failing|goals 0 Hand.L UpperArm.L|failing|goals 0 Hand.L UpperArm.L");
  EXPECT_EQ(ReportsNaming("no goal today"), 3u);
  const Vector3 goal = PoseDriverControls::GetGoalPosition(*second->driver, 2);
  EXPECT_LT(Distance(second->Joint(HumanTestRig::kHand1)->GetWorldPosition(), goal), 2e-3f);
}

}  // namespace
}  // namespace orrery::test::pose_driver_message_runtime_tests
