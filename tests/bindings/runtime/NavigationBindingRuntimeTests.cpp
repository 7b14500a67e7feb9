// The generated navigation bindings, driven from C#
// (NavigationBindingTests.cs) on a playing level: an 8 x 8 floor made by
// the content tool's builder, the area table and the level's navigation
// settings in their slots, the crowd stepped here. Each row of the tables
// runs with and without the level's data or a crowd agent where the
// answers differ; values no entry may take are refused with the argument
// exceptions and change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "bindings/runtime/ScriptPhysicsScene.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/RuntimePlayState.h"
#include "navigation/LevelNavigationMeshSettings.h"
#include "navigation/NavAreaTableManager.h"
#include "navigation/NavObjectTestSupport.h"
#include "navigation/NavigationMeshManager.h"
#include "objectstore/ObjectDestruction.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::bindings_test::navigation_binding_runtime_tests {
namespace {

using test::ScriptTestRuntime;
using test::ScriptTestWorld;

class NavigationBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ScriptPhysicsScene::Ensure();
    ScriptTestWorld::Asset("AgentDestroyer");
    ScriptTestWorld::Take();
    SetRuntimePlaying(true);
    manager_ = GetNavigationMeshManager();
    ASSERT_NE(manager_, nullptr);
    table_ = ProduceObjectOfClass<NavAreaTableManager>();
    table_->Reset();
    SetManagerByIndex(kManagerSlotNavAreas, table_);
    ScriptTestRuntime::ClearReports();
  }
  void TearDown() override {
    Call("Clear");
    manager_->AttachNavMesh(nullptr, nullptr);
    SetManagerByIndex(kManagerSlotNavMeshSettings, nullptr);
    SetManagerByIndex(kManagerSlotNavAreas, nullptr);
    if (settings_ != nullptr) DestroyObjectAndFree(settings_);
    DestroyObjectAndFree(table_);
    if (asset_ != nullptr) DestroyObjectAndFree(asset_);
    SetRuntimePlaying(false);
  }
  void LoadFloor(const content::NavBuildDescription& description = nav_test::FloorDescription()) {
    asset_ = nav_test::MakeAsset(description);
    settings_ = ProduceObjectOfClass<LevelNavigationMeshSettings>();
    settings_->SetNavMeshData(asset_);
    SetManagerByIndex(kManagerSlotNavMeshSettings, settings_);
    settings_->AfterLoad(2);
    ASSERT_NE(manager_->GetCrowd(), nullptr);
  }
  void Step(int frames) {
    for (int i = 0; i < frames; ++i) manager_->Step(0.05f);
  }

  static std::string Call(const char* method) {
    return test::TextOf(test::CallTestStatic("NavigationChecks", method));
  }
  static std::string Call(const char* method, float a, float b) {
    return test::TextOf(test::CallTestStatic("NavigationChecks", method, {&a, &b}));
  }
  static size_t Reports(const char* fragment) { return ScriptTestRuntime::ReportsContaining(fragment).size(); }

  NavigationMeshManager* manager_ = nullptr;
  NavAreaTableManager* table_ = nullptr;
  NavigationMeshDataAsset* asset_ = nullptr;
  LevelNavigationMeshSettings* settings_ = nullptr;
};

// Without the level's data: the ray's end, a zero normal, the straight
// distance (5 for 3-4-5) and no hit; the point queries the position that
// marks nowhere and the distance that marks none; no triangles; planning
// fails and leaves a new path as it was (invalid, no corners).
TEST_F(NavigationBindingTest, QueriesWithoutNavigationDataGiveTheirStatedAnswers) {
  EXPECT_EQ(Call("NoData"),
            "False (3,0,4) (0,0,0) 5 False | False (Infinity,Infinity,Infinity) (0,0,0) Infinity False | "
            "False (Infinity,Infinity,Infinity) (0,0,0) Infinity False | 0 0 | False 2 0");
}

// On the floor: a ray inside it reaches its end unhit, one leaving it stops
// at the edge (x = 8); the sampled point lies on the floor; the path's
// corners run from start to end; clearing keeps the status and leaves no
// corners; area names match exactly, never by prefix.
TEST_F(NavigationBindingTest, QueriesOnTheFloorFindItsEdgesPointsPathsAndAreas) {
  LoadFloor();
  EXPECT_EQ(Call("Queries"),
            "False (6,0,1.5) (0,0,0) 5 False | True 8 True | True (3,0,3) | True 1 | True True | 2 0 | "
            "True 0 (1,0,1) (7,0,7) | 0 0 | 0 -1 -1");
}

// A corridor of 300 cells in a row: the plan stops at the path's 256
// polygons (partial), and its corners, gathered on the heap past the
// stack's room, are at most 258 and run from the start onwards.
TEST_F(NavigationBindingTest, APathOfTheFullCorridorGivesAtMostTwoMoreCornersThanPolygons) {
  content::NavBuildDescription corridor = nav_test::FloorDescription(300, 1, 300.0f);
  LoadFloor(corridor);
  EXPECT_EQ(Call("LongPath"), "True 1 True (0.5,0,0.5)");
}

// An agent walks to its destination through the bindings; the crowd's
// target is its destination while it has a path.
TEST_F(NavigationBindingTest, AnAgentSentFromAScriptWalksThere) {
  LoadFloor();
  Call("MakeWalker", 1.0f, 1.0f);
  EXPECT_EQ(Call("Walk", 6.0f, 5.0f), "True (6,0,5)");
  Step(200);
  float x = 0.0f, y = 0.0f, z = 0.0f;
  ASSERT_EQ(std::sscanf(Call("Where").c_str(), "(%f,%f,%f)", &x, &y, &z), 3);
  EXPECT_NEAR(x, 6.0f, 0.1f);
  EXPECT_NEAR(z, 5.0f, 0.1f);
}

// Every setting reads back as written (speed clamped at 0, radius 0 stored
// as the least size, the same mask twice); every other agent entry runs;
// a walker with no links reads a record of zeros.
TEST_F(NavigationBindingTest, EveryAgentEntryIsReachableAndSettingsReadBack) {
  LoadFloor();
  Call("MakeWalker", 1.0f, 1.0f);
  const std::string text = Call("Settings");
  EXPECT_EQ(text.substr(0, text.find(" | ")),
            "2.5 0 90 6 0.4 True 1.8 0.1 0.2 2 30 5 False False False False 4 5");
  EXPECT_NE(text.find(" | FalseFalse00(0,0,0)(0,0,0) False | "), std::string::npos) << text;
  EXPECT_NE(text.find(" | True 0 True 0 False"), std::string::npos) << text;
}

// Off the mesh the agent answers zero velocity, status 2 and no path; its
// destination is refused with a report.
TEST_F(NavigationBindingTest, AnAgentOffTheMeshAnswersZeroInvalidAndNoPath) {
  LoadFloor();
  Call("MakeWalker", 50.0f, 50.0f);
  ScriptTestRuntime::ClearReports();
  EXPECT_EQ(Call("OffMesh"), "(0,0,0) 2 False False FalseFalse00(0,0,0)(0,0,0)");
  EXPECT_EQ(Reports("SetDestination"), 1u);
}

// Values that are not numbers, null paths, a released path and area
// indices outside 0..31 are refused (argument exceptions, an argument-null
// exception with its message, the null-reference exception, an error
// report) and the agent keeps its settings.
TEST_F(NavigationBindingTest, HostileArgumentsAreRefusedAndChangeNothing) {
  LoadFloor();
  Call("MakeWalker", 1.0f, 1.0f);
  ScriptTestRuntime::ClearReports();
  EXPECT_EQ(Call("Refusals"),
            "ArgumentException ArgumentException ArgumentException ArgumentException ArgumentException "
            "ArgumentException ArgumentException ArgumentException ArgumentException ArgumentException "
            "ArgumentNullException ArgumentNullException ArgumentNullException ArgumentNullException "
            "NullReferenceException none 0 0 1 0 | 3.5 0.5 (0,0,0)");
  EXPECT_EQ(Reports("area index 40"), 2u);
  EXPECT_EQ(Reports("area index -1"), 1u);
  EXPECT_EQ(Reports("area index 33"), 2u);
  EXPECT_GE(Reports("SetAreaCost"), 3u);
}

TEST_F(NavigationBindingTest, EntriesOnADestroyedAgentRaiseTheNullReferenceException) {
  LoadFloor();
  Call("MakeWalker", 1.0f, 1.0f);
  EXPECT_EQ(Call("Destroyed"),
            "NullReferenceException NullReferenceException NullReferenceException NullReferenceException");
}

// A behaviour destroys its entity's walking agent from its frame call; the
// crowd goes on stepping without it.
TEST_F(NavigationBindingTest, ABehaviourThatDestroysItsAgentLeavesTheCrowdSound) {
  LoadFloor();
  Call("MakeWalker", 1.0f, 1.0f);
  Call("Walk", 6.0f, 6.0f);
  Step(2);
  Call("DestroyFromBehaviour");
  ScriptTestWorld::Frame();
  EXPECT_EQ(ScriptTestWorld::Take(), "after NullReferenceException");
  Step(10);
  EXPECT_EQ(manager_->GetCrowd()->GetActiveAgentCount(), 0);
}

TEST_F(NavigationBindingTest, ObstacleEntriesReadBackAndRefuseValuesThatAreNotNumbers) {
  LoadFloor();
  EXPECT_EQ(Call("Obstacle"),
            "0.7 True 1.5 (1,0,2) ArgumentException ArgumentException ArgumentException (1,0,2) 1.5 "
            "NullReferenceException");
}

// A link component is found by its instance id and nothing else is; its
// switch and cost override read back; a cost that is not a number is
// refused.
TEST_F(NavigationBindingTest, LinkEntriesFindTheComponentAndSwitchIt) {
  LoadFloor();
  EXPECT_EQ(Call("Link"), "True True True True False -1 False 3 ArgumentException 3 NullReferenceException");
}

}  // namespace
}  // namespace orrery::bindings_test::navigation_binding_runtime_tests
