// The navigation manager in the player's own frame step: a level built by
// the content tool holds a floor, the level settings naming it and a walker
// with an agent; the frame tick of the player's services runs on the real
// frame time manager over a clock the test drives, and at its frame-hook
// step the manager advances the crowd and the walker by that frame's delta:
// once at full speed the walker's entity moves speed x delta a frame, for
// every delta the clock gives.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "MessageTableOnce.h"
#include "app/FrameTick.h"
#include "app/FrameTickServices.h"
#include "app/settings/SettingsManagersTestSupport.h"
#include "content/ContentToolStartup.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/RuntimePlayState.h"
#include "core/time/FakeRealtimeClock.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "mesh/ServiceSlots.h"
#include "navigation/LevelNavigationMeshSettings.h"
#include "navigation/NavigationMeshManager.h"
#include "navigation/components/NavAgentComponent.h"
#include "objectstore/ObjectDestruction.h"
#include "physics/PhysicsLevelSupport.h"

namespace orrery::app_test::navigation_frame_step_tests {
namespace {

using json = nlohmann::json;

constexpr float kSpeed = 2.0f;

struct DeltaCase {
  const char* name;
  double delta;
};

class NavigationFrameStep : public ::testing::TestWithParam<DeltaCase> {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    orrery::testing::EnsureSettingsObjectModel();
    test::EnsureMessageDispatchTable();
    ResetFrameTickState();
    SetRuntimePlaying(true);
    SetFileReferenceHooks(&physics_test::ResolveForTest, nullptr);
    clock_ = std::make_unique<orrery::testing::FakeRealtimeClock>(100.0);
    time_ = std::make_unique<orrery::testing::ScopedManager<FrameTimeManager>>(kManagerSlotFrameTime);
    SetFrameTickServices(MakeDefaultFrameTickServices());
  }
  void TearDown() override {
    for (size_t i = objects_.size(); i-- > 0;)
      if (objects_[i] != nullptr && FindLoadedObject(ids_[i]) == objects_[i]) DestroyObjectNow(objects_[i], true);
    SetManagerByIndex(kManagerSlotNavMeshSettings, nullptr);
    SetFrameTickServices(MakeDefaultFrameTickServices());
    time_.reset();
    clock_.reset();
    SetFileReferenceHooks(nullptr, nullptr);
    SetRuntimePlaying(false);
    ResetFrameTickState();
  }

  std::vector<ObjectBase*> objects_;
  std::vector<InstanceId> ids_;
  std::unique_ptr<orrery::testing::FakeRealtimeClock> clock_;
  std::unique_ptr<orrery::testing::ScopedManager<FrameTimeManager>> time_;
};

TEST_P(NavigationFrameStep, TheWalkerMovesSpeedTimesTheFramesDeltaEachFrame) {
  // A 12 x 4 floor of unit cells; the walker starts at its left end,
  // quick to reach full speed and without avoidance sampling.
  physics_test::LevelDescription level;
  const int32_t asset = level.next();
  const json tile = {{"buildValue0", 2},
                     {"buildValue1", 0.5},
                     {"cellRects", json::array({{{"columns", 12}, {"rows", 4}, {"flags", 1}}})}};
  level.Other({{"localId", asset},
               {"class", "NavigationMeshDataAsset"},
               {"fields", {{"name", "Floor"}}},
               {"walkable", {{"tileWidth", 16}, {"tileDepth", 16}, {"maxTiles", 4}, {"maxPolys", 256},
                             {"tiles", json::array({tile})}}}});
  level.Other({{"localId", level.next()}, {"class", "LevelNavigationMeshSettings"},
               {"fields", {{"navigationData", physics_test::Ref(asset)}}}});
  const int32_t t = level.Entity("walker", Vector3(0.5f, 0.0f, 2.0f));
  const int32_t agentId = level.Component(t, NavAgentComponent::kClassId, "NavAgentComponent",
                                          {{"enabled", 1}, {"speed", kSpeed}, {"acceleration", 1000.0}, {"avoidance", 0}});
  std::vector<uint8_t> bytes;
  physics_test::LoadLevelObjects(level, true, bytes, objects_, &ids_);
  for (ObjectBase* object : objects_)
    if (IsObjectOfClass(object, LevelNavigationMeshSettings::kClassId))
      SetManagerByIndex(kManagerSlotNavMeshSettings, static_cast<ManagerBase*>(object));
  NavigationMeshManager* manager = GetNavigationMeshManager();
  ASSERT_NE(manager, nullptr);
  ASSERT_EQ(GetFrameUpdateHook(), manager) << "the frame-hook slot holds the manager";
  ASSERT_EQ(GetFrameTickServices().mesh.frameHook, &RunFrameUpdateHook);
  auto* agent = ObjectCast<NavAgentComponent>(FindLoadedObject(physics_test::IdOf(agentId)));
  ASSERT_NE(agent, nullptr);
  ASSERT_NE(agent->GetCrowdAgentIndex(), -1);
  ASSERT_TRUE(agent->SetDestination(Vector3(11.5f, 0.0f, 2.0f)));
  auto* transform = static_cast<TransformComponent*>(agent->GetEntity()->FindComponentExactClass(kTransformClassId));
  ASSERT_NE(transform, nullptr);

  const double delta = GetParam().delta;
  // The first frame holds the time, the second advances by the pause step;
  // from then on each frame advances by what the clock moved.
  FrameTick(true);
  clock_->Advance(delta);
  FrameTick(true);
  int measured = 0;
  for (int frame = 0; frame < 40; ++frame) {
    const Vector3 before = transform->GetWorldPosition();
    clock_->Advance(delta);
    FrameTick(true);
    const float frameDelta = (*time_)->GetFrame().delta;
    ASSERT_NEAR(frameDelta, delta, 1e-6) << "frame " << frame;
    const Vector3 after = transform->GetWorldPosition();
    // From the fourth frame on the walker is under way at full speed (its
    // path arrives in the first update, one update reaches the speed).
    if (frame < 4 || after.x > 10.0f) continue;
    EXPECT_NEAR(after.x - before.x, kSpeed * frameDelta, 2e-4f) << "frame " << frame;
    EXPECT_NEAR(after.z - before.z, 0.0f, 2e-4f) << "frame " << frame;
    ++measured;
  }
  EXPECT_GE(measured, 20);
  // With the clock standing still the frame advances by the least delta the
  // time manager allows, and the walker by no more than speed x that.
  const Vector3 before = transform->GetWorldPosition();
  FrameTick(true);
  EXPECT_LE(std::fabs(transform->GetWorldPosition().x - before.x), kSpeed * FrameTimeManager::kMinimumFrameDelta + 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Deltas, NavigationFrameStep,
                         ::testing::Values(DeltaCase{"Fortieth", 0.025}, DeltaCase{"Sixtieth", 1.0 / 60.0},
                                           DeltaCase{"Tenth", 0.1}),
                         [](const ::testing::TestParamInfo<DeltaCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::app_test::navigation_frame_step_tests
