// A level built by the content tool (the data asset from its walkable
// member, the level settings, the area table, entities with agents of
// different radii, priorities and area masks, one under a scaled parent),
// read object by object into the running object world and awakened as a
// level load does. The agents join the crowd, walk where they are sent,
// stay on the mesh and out of each other's way, avoid an area their mask
// leaves out, cross an off-mesh link or wait at it, and face their way;
// destroying the level detaches every agent.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "NavObjectTestSupport.h"
#include "core/objects/ObjectLookups.h"
#include "core/archive/FileReferenceHooks.h"
#include "navigation/components/NavObstacleComponent.h"
#include "physics/PhysicsLevelSupport.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "physics/RigidBodyComponent.h"

namespace orrery::navigation_scene_tests {
namespace {

using namespace nav_test;
using physics_test::IdOf;
using physics_test::LevelDescription;
using physics_test::Ref;
using physics_test::ResolveForTest;
using physics_test::Vec;
using json = nlohmann::json;

// The floor: a 12 x 8 room of unit cells; row 4 (z in [4, 5]) is area 3
// (flag 8) from x = 2 to 10, a wall of holes at x = 6 splits the rows
// z < 4 except for the gap at z = 0, the rows z >= 5 are holes from x = 2
// to 10, and an off-mesh link (area 2, flag 4) jumps from (1.5, 6.5) to
// (10.5, 6.5) over them.
json Walkable() {
  json holes = json::array();
  for (int z = 1; z < 4; ++z) holes.push_back({6, z});
  for (int x = 3; x < 9; ++x) holes.push_back({x, 6});
  json rects = json::array();
  rects.push_back({{"columns", 12}, {"rows", 4}, {"holes", holes}, {"flags", 1}});
  rects.push_back({{"minZ", 4}, {"columns", 2}, {"rows", 1}, {"flags", 1}});
  rects.push_back({{"minX", 2}, {"minZ", 4}, {"columns", 8}, {"rows", 1}, {"area", 3}, {"flags", 8}});
  rects.push_back({{"minX", 10}, {"minZ", 4}, {"columns", 2}, {"rows", 1}, {"flags", 1}});
  json upper = json::array();
  for (int row = 0; row < 3; ++row)
    for (int x = 2; x < 10; ++x) upper.push_back({x, row});
  rects.push_back({{"minZ", 5}, {"columns", 12}, {"rows", 3}, {"holes", upper}, {"flags", 1}});
  json tile = {{"buildValue0", 2},
               {"buildValue1", 0.5},
               {"climbTolerance", 0.4},
               {"cellRects", rects},
               {"offMeshLinks",
                json::array({{{"start", {1.5, 0, 6.5}}, {"end", {10.5, 0, 6.5}}, {"radius", 0.4}, {"area", 2}, {"flags", 4}}})}};
  return {{"tileWidth", 16}, {"tileDepth", 16}, {"maxTiles", 4}, {"maxPolys", 512}, {"tiles", json::array({tile})}};
}

class NavScene : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureNavObjectModel();
    SetRuntimePlaying(true);
    SetFileReferenceHooks(&ResolveForTest, nullptr);
    manager_ = GetNavigationMeshManager();
  }
  void TearDown() override {
    for (size_t i = objects_.size(); i-- > 0;) {
      if (objects_[i] != nullptr && FindLoadedObject(ids_[i]) == objects_[i]) DestroyObjectNow(objects_[i], true);
    }
    SetManagerByIndex(kManagerSlotNavMeshSettings, nullptr);
    SetManagerByIndex(kManagerSlotNavAreas, nullptr);
    SetFileReferenceHooks(nullptr, nullptr);
    SetRuntimePlaying(false);
  }

  // Builds and loads the level; the agents' local ids in `agents`.
  void Load(LevelDescription& level) {
    std::vector<uint8_t> bytes;
    physics_test::LoadLevelObjects(level, true, bytes, objects_, &ids_);
    for (ObjectBase* object : objects_) {
      if (IsObjectOfClass(object, LevelNavigationMeshSettings::kClassId))
        SetManagerByIndex(kManagerSlotNavMeshSettings, static_cast<ManagerBase*>(object));
      if (IsObjectOfClass(object, NavAreaTableManager::kClassId))
        SetManagerByIndex(kManagerSlotNavAreas, static_cast<ManagerBase*>(object));
    }
  }
  NavAgentComponent* AgentAt(int32_t localId) {
    return ObjectCast<NavAgentComponent>(FindLoadedObject(IdOf(localId)));
  }
  static TransformComponent* TransformOf(ComponentBase* component) {
    return static_cast<TransformComponent*>(component->GetEntity()->FindComponentExactClass(kTransformClassId));
  }
  bool OnMesh(const Vector3& p) const {
    const NavigationMeshDataAsset* asset = GetLevelNavMeshData();
    NavHit hit;
    return asset->SamplePosition(p, hit, nav::NavQueryFilter(), 0.05f);
  }

  // The level with one agent of the given fields at `start`; its local id.
  int32_t OneAgentLevel(LevelDescription& level, const Vector3& start, json fields) {
    const int32_t asset = level.next();
    level.Other({{"localId", asset}, {"class", "NavigationMeshDataAsset"}, {"fields", {{"name", "Room"}}},
                 {"walkable", Walkable()}});
    level.Other({{"localId", level.next()}, {"class", "LevelNavigationMeshSettings"},
                 {"fields", {{"navigationData", Ref(asset)}}}});
    level.Other({{"localId", level.next()}, {"class", "NavAreaTableManager"}});
    const int32_t t = level.Entity("walker", start);
    fields["enabled"] = 1;
    return level.Component(t, NavAgentComponent::kClassId, "NavAgentComponent", fields);
  }
  float RadiusOf(const NavAgentComponent* agent) const {
    return manager_->GetCrowd()->GetAgent(agent->GetCrowdAgentIndex())->params.radius;
  }

  NavigationMeshManager* manager_ = nullptr;
  std::vector<ObjectBase*> objects_;
  std::vector<InstanceId> ids_;
};

struct Walker {
  int32_t agent;
  Vector3 start;
  Vector3 goal;
};

TEST_F(NavScene, AgentsOfALoadedLevelArriveStayOnTheMeshAndKeepApart) {
  LevelDescription level;
  const int32_t asset = level.next();
  level.Other({{"localId", asset}, {"class", "NavigationMeshDataAsset"}, {"fields", {{"name", "Room"}}},
               {"walkable", Walkable()}});
  level.Other({{"localId", level.next()}, {"class", "LevelNavigationMeshSettings"},
               {"fields", {{"navigationData", Ref(asset)}}}});
  level.Other({{"localId", level.next()}, {"class", "NavAreaTableManager"}});
  const int32_t parent = level.Entity("parent", Vector3(0.0f, 0.0f, 0.0f), Vector3(2.0f, 2.0f, 2.0f));
  std::vector<Walker> walkers;
  const Vector3 starts[4] = {{0.5f, 0.0f, 0.5f}, {11.5f, 0.0f, 0.5f}, {0.5f, 0.0f, 2.5f}, {11.5f, 0.0f, 2.5f}};
  const Vector3 goals[4] = {{11.5f, 0.0f, 1.5f}, {0.5f, 0.0f, 1.5f}, {10.5f, 0.0f, 3.5f}, {1.5f, 0.0f, 3.5f}};
  for (int i = 0; i < 4; ++i) {
    const bool scaled = i == 3;
    const int32_t t = level.Entity("walker" + std::to_string(i), scaled ? starts[i] * 0.5f : starts[i],
                                   Vector3::One(), scaled ? parent : 0);
    const int32_t agent = level.Component(t, NavAgentComponent::kClassId, "NavAgentComponent",
                                          {{"enabled", 1},
                                           {"radius", scaled ? 0.2 : 0.3 + 0.05 * i},
                                           {"priority", 10 + 20 * i},
                                           {"speed", 2.0},
                                           {"areaMask", 0xFFFFFFFF},
                                           {"avoidance", 3}});
    walkers.push_back({agent, starts[i], goals[i]});
  }
  Load(level);
  ASSERT_NE(manager_->GetCrowd(), nullptr);
  ASSERT_NE(GetLevelNavMeshData(), nullptr);
  for (const Walker& w : walkers) {
    NavAgentComponent* agent = AgentAt(w.agent);
    ASSERT_NE(agent, nullptr);
    ASSERT_NE(agent->GetCrowdAgentIndex(), -1);
    ASSERT_TRUE(agent->SetDestination(w.goal));
  }
  float worstGap = 1e9f;
  for (int frame = 0; frame < 600; ++frame) {
    manager_->Step(0.05f);
    for (size_t i = 0; i < walkers.size(); ++i) {
      NavAgentComponent* a = AgentAt(walkers[i].agent);
      const Vector3 p = a->FeetPoint();
      ASSERT_TRUE(OnMesh(p)) << i << " at frame " << frame;
      for (size_t j = i + 1; j < walkers.size(); ++j) {
        NavAgentComponent* b = AgentAt(walkers[j].agent);
        const Vector3 q = b->FeetPoint();
        const float gap = std::hypot(p.x - q.x, p.z - q.z) - RadiusOf(a) - RadiusOf(b);
        worstGap = std::min(worstGap, gap);
      }
    }
  }
  EXPECT_GT(worstGap, -0.05f);
  for (const Walker& w : walkers) {
    const Vector3 p = AgentAt(w.agent)->FeetPoint();
    EXPECT_NEAR(p.x, w.goal.x, 0.3f) << w.agent;
    EXPECT_NEAR(p.z, w.goal.z, 0.3f) << w.agent;
  }
  // Destroying the level's data detaches every agent.
  NavigationMeshDataAsset* data = GetLevelNavMeshData();
  DestroyObjectNow(data, true);
  for (const Walker& w : walkers) EXPECT_EQ(AgentAt(w.agent)->GetCrowdAgentIndex(), -1);
}

TEST_F(NavScene, AnAgentWalksRoundTheAreaItsMaskLeavesOut) {
  LevelDescription level;
  // Above the wall lies the left-out area: the way round is the gap at the
  // wall's foot.
  const int32_t id = OneAgentLevel(level, Vector3(4.5f, 0.0f, 3.5f), {{"areaMask", 1}, {"radius", 0.3}});
  Load(level);
  NavAgentComponent* agent = AgentAt(id);
  ASSERT_NE(agent->GetCrowdAgentIndex(), -1);
  ASSERT_TRUE(agent->SetDestination(Vector3(8.5f, 0.0f, 3.5f)));
  float lowest = 10.0f;
  for (int frame = 0; frame < 800; ++frame) {
    manager_->Step(0.05f);
    const Vector3 p = agent->FeetPoint();
    EXPECT_FALSE(p.x > 2.05f && p.x < 9.95f && p.z > 4.05f && p.z < 4.95f) << "in the left-out area at frame " << frame;
    lowest = std::min(lowest, p.z);
  }
  EXPECT_LT(lowest, 1.0f) << "through the gap at the wall's foot";
  EXPECT_NEAR(agent->FeetPoint().x, 8.5f, 0.3f);
  EXPECT_NEAR(agent->FeetPoint().z, 3.5f, 0.3f);
}


// A ball with a rigid body and an obstacle component, rolling across the
// room's floor in the physics world: after every physics step the crowd's
// obstacle has the body's velocity, and a walker crossing its way keeps
// clear of it.
TEST_F(NavScene, AnObstacleOnARigidBodyFollowsItsVelocityAfterEveryStepAndAgentsKeepClear) {
  ASSERT_NE(GetPhysicsSdk(), nullptr);
  PhysicsWorld* world = ProduceObjectOfClass<PhysicsWorld>();
  world->Reset();
  world->AfterLoad(kAfterLoadDefault);
  world->gravity = Vector3::Zero();
  SetManagerByIndex(kManagerSlotPhysics, world);
  LevelDescription level;
  const int32_t walker = OneAgentLevel(level, Vector3(4.5f, 0.0f, 0.5f), {{"radius", 0.3}, {"speed", 1.5}});
  const int32_t ball = level.Entity("ball", Vector3(3.3f, 0.5f, 2.0f));
  const int32_t body = level.Component(ball, RigidBodyComponent::kClassId, "RigidBodyComponent",
                                       {{"mass", 1.0}, {"linearDamping", 0.0}, {"angularDamping", 0.05}, {"useGravity", 0}});
  level.Component(ball, SphereColliderComponent::kClassId, "SphereColliderComponent",
                  {{"radius", 0.5}, {"center", Vec(Vector3::Zero())}, {"enabled", 1}, {"isTrigger", 0}});
  const int32_t obstacleId = level.Component(ball, NavObstacleComponent::kClassId, "NavObstacleComponent",
                                             {{"enabled", 1}, {"radius", 0.5}, {"height", 1.0}});
  Load(level);
  auto* rigid = ObjectCast<RigidBodyComponent>(FindLoadedObject(IdOf(body)));
  auto* obstacle = ObjectCast<NavObstacleComponent>(FindLoadedObject(IdOf(obstacleId)));
  NavAgentComponent* agent = AgentAt(walker);
  ASSERT_NE(rigid, nullptr);
  ASSERT_NE(obstacle, nullptr);
  ASSERT_NE(obstacle->GetObstacleIndex(), -1);
  ASSERT_NE(agent->GetCrowdAgentIndex(), -1);
  rigid->SetVelocity(Vector3(1.0f, 0.0f, 0.0f));
  ASSERT_TRUE(agent->SetDestination(Vector3(4.5f, 0.0f, 3.5f)));
  float closest = 100.0f;
  for (int step = 0; step < 250; ++step) {
    world->FixedStep();
    manager_->Step(0.02f);
    const Vector3 velocity = rigid->GetVelocity();
    ASSERT_EQ(obstacle->GetVelocity(), velocity) << "step " << step;
    const nav::CrowdObstacle* slot = manager_->GetCrowd()->GetObstacle(obstacle->GetObstacleIndex());
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->vel[0], velocity.x) << "step " << step;
    ASSERT_EQ(slot->vel[2], velocity.z) << "step " << step;
    const Vector3 ballAt = TransformOf(obstacle)->GetWorldPosition();
    ASSERT_NEAR(slot->pos[0], ballAt.x, 1e-5f) << "step " << step;
    const Vector3 p = agent->FeetPoint();
    closest = std::min(closest, std::hypot(p.x - ballAt.x, p.z - ballAt.z));
  }
  EXPECT_GT(rigid->GetVelocity().x, 0.5f);
  EXPECT_GT(closest, 0.5f + 0.3f - 0.1f);
  EXPECT_NEAR(agent->FeetPoint().z, 3.5f, 0.3f);
  for (size_t i = objects_.size(); i-- > 0;) {
    if (objects_[i] != nullptr && FindLoadedObject(ids_[i]) == objects_[i]) DestroyObjectNow(objects_[i], true);
    objects_[i] = nullptr;
  }
  SetManagerByIndex(kManagerSlotPhysics, nullptr);
  DestroyObjectAndFree(world);
}

struct CornerCase {
  const char* name;
  Vector3 goal;
};

class NavSceneCorner : public NavScene, public ::testing::WithParamInterface<CornerCase> {};

// Leaving the cell beside the left-out area, the agent's way runs through
// the corner it shares with that area's first cell: its straight step from
// there grazes the corner and must not count as meeting the wall.
TEST_P(NavSceneCorner, AnAgentPassesTheCornerOfAnAreaItsMaskLeavesOut) {
  LevelDescription level;
  const int32_t id = OneAgentLevel(level, Vector3(0.5f, 0.0f, 4.5f), {{"areaMask", 1}, {"radius", 0.3}});
  Load(level);
  NavAgentComponent* agent = AgentAt(id);
  ASSERT_NE(agent->GetCrowdAgentIndex(), -1);
  const Vector3 goal = GetParam().goal;
  ASSERT_TRUE(agent->SetDestination(goal));
  for (int frame = 0; frame < 800; ++frame) {
    manager_->Step(0.05f);
    const Vector3 p = agent->FeetPoint();
    ASSERT_TRUE(OnMesh(p)) << "at frame " << frame;
    ASSERT_FALSE(p.x > 2.05f && p.x < 9.95f && p.z > 4.05f && p.z < 4.95f) << "in the left-out area at frame " << frame;
  }
  EXPECT_NEAR(agent->FeetPoint().x, goal.x, 0.3f);
  EXPECT_NEAR(agent->FeetPoint().z, goal.z, 0.3f);
}

INSTANTIATE_TEST_SUITE_P(Mask, NavSceneCorner,
                         ::testing::Values(CornerCase{"BeyondTheWall", Vector3(8.5f, 0.0f, 3.5f)},
                                           CornerCase{"FarCorner", Vector3(11.5f, 0.0f, 0.5f)},
                                           CornerCase{"PastTheLeftOutArea", Vector3(11.5f, 0.0f, 4.5f)},
                                           CornerCase{"BeforeTheWall", Vector3(4.5f, 0.0f, 2.5f)}),
                         [](const ::testing::TestParamInfo<CornerCase>& info) { return std::string(info.param.name); });

struct LinkCase {
  const char* name;
  bool crossLinks;
};

class NavSceneLinks : public NavScene, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(NavSceneLinks, AnAgentCrossesTheLinkByItselfOrWaitsAtIt) {
  LevelDescription level;
  const int32_t id = OneAgentLevel(level, Vector3(0.5f, 0.0f, 6.5f),
                                   {{"crossLinks", GetParam().crossLinks ? 1 : 0}, {"radius", 0.3}});
  Load(level);
  NavAgentComponent* agent = AgentAt(id);
  ASSERT_NE(agent->GetCrowdAgentIndex(), -1);
  ASSERT_TRUE(agent->SetDestination(Vector3(11.5f, 0.0f, 6.5f)));
  bool sawLink = false;
  OffMeshLinkData next;
  manager_->Step(0.05f);
  EXPECT_TRUE(agent->GetNextOffMeshLinkData(next));
  EXPECT_EQ(next.valid, 1);
  EXPECT_EQ(next.activated, 1);
  for (int frame = 0; frame < 600; ++frame) {
    manager_->Step(0.05f);
    sawLink = sawLink || agent->IsOnOffMeshLink();
  }
  const Vector3 p = agent->FeetPoint();
  if (GetParam().crossLinks) {
    EXPECT_TRUE(sawLink);
    EXPECT_NEAR(p.x, 11.5f, 0.3f);
    EXPECT_NEAR(p.z, 6.5f, 0.3f);
  } else {
    // It holds the link and waits at its start until told to cross.
    EXPECT_TRUE(agent->IsOnOffMeshLink());
    EXPECT_NEAR(p.x, 1.5f, 0.8f) << "waits at the link's start";
    EXPECT_NEAR(p.z, 6.5f, 0.8f);
    OffMeshLinkData current;
    EXPECT_TRUE(agent->GetCurrentOffMeshLinkData(current));
    EXPECT_NEAR(current.end.x, 10.5f, 1e-3f);
    agent->CompleteOffMeshLink();
    for (int frame = 0; frame < 100; ++frame) manager_->Step(0.05f);
    EXPECT_NEAR(agent->FeetPoint().x, 11.5f, 0.3f);
  }
}

INSTANTIATE_TEST_SUITE_P(Traversal, NavSceneLinks,
                         ::testing::Values(LinkCase{"ByItself", true}, LinkCase{"Waits", false}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::navigation_scene_tests
