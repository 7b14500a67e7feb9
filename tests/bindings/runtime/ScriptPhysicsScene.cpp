/*
 * Keeps one physics world for the whole test process: whichever method is called first builds it
 * and puts it in the manager slot, and later calls reuse it without a reset, so what one test
 * leaves in it meets the next.
 */
#include "bindings/runtime/ScriptPhysicsScene.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/time/FrameTimeManager.h"
#include "bindings/MoverTouchObjects.h"
#include "bindings/PhysicsContactObjects.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::test {

namespace {

PhysicsWorld* gWorld = nullptr;

}  // namespace

PhysicsWorld& ScriptPhysicsScene::Ensure() {
  ScriptTestWorld::Ensure();
  if (gWorld == nullptr) {
    EXPECT_NE(GetPhysicsSdk(), nullptr);
    InstallContactScriptObjects();
    InstallMoverTouchScriptObjects();
    gWorld = ProduceObjectOfClass<PhysicsWorld>();
    gWorld->Reset();
    gWorld->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, gWorld);
  }
  return *gWorld;
}

void ScriptPhysicsScene::Step(int count) {
  PhysicsWorld& world = Ensure();
  for (int i = 0; i < count; ++i) world.FixedStep();
}

void ScriptPhysicsScene::StepFor(float seconds) {
  const FrameTimeManager* time = GetFrameTimeManager();
  const float step = time != nullptr ? time->GetFixedDelta() : FrameTimeManager::kDefaultDelta;
  // Rounds to whole steps: 0.1 seconds at a delta of 0.02 is 5, even if the float quotient falls
  // just short.
  Step(static_cast<int>(std::lround(seconds / step)));
}

}  // namespace orrery::test
