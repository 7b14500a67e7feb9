// The physics module's state: the engine and its scenes behind the world
// (see PhysicsModuleState.h), the accessors PhysicsWorld.h declares for
// everyone, and the scene-release hooks. The world's own files (making and
// releasing the scenes, the cloth pool, the scene reports) all come here for
// it, so none of them calls back into another for the state.
#include "physics/PhysicsModuleState.h"

#include <algorithm>
#include <vector>

#include "core/objects/ManagerTable.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

PhysicsModule& GetPhysicsModule() {
  static auto* module = new PhysicsModule();
  return *module;
}

SimSceneDesc MakeSceneDesc() {
  SimSceneDesc desc;
  desc.gravity = Vector3::Zero();
  desc.flags = PhysicsWorld::kSceneFlags;
  desc.timingMode = SimTimingMode::kFixed;
  desc.maxTimestep = 1.0f / 60.0f;
  desc.maxSubSteps = PhysicsWorld::kSceneSubStepLimit;
  return desc;
}

SimScene* CreateTimedScene() {
  SimScene* scene = GetPhysicsModule().sdk->CreateScene(MakeSceneDesc());
  if (scene == nullptr) return nullptr;
  scene->SetGravity(Vector3(0.0f, PhysicsWorld::kGravityY, 0.0f));
  scene->SetTiming(PhysicsWorld::kSceneStepLimit, PhysicsWorld::kSceneSubStepLimit, SimTimingMode::kVariable);
  return scene;
}

SimEngine* GetPhysicsSdk() { return GetPhysicsModule().sdk; }
SimScene* GetMainScene() { return GetPhysicsModule().mainScene; }
SimScene* GetParkingScene() { return GetPhysicsModule().parkingScene; }
const std::vector<SimScene*>& GetClothScenes() { return GetPhysicsModule().clothScenes; }

PhysicsWorld* GetPhysicsWorld() {
  return static_cast<PhysicsWorld*>(GetManagerByIndexOfExactClass(kManagerSlotPhysics, PhysicsWorld::kClassId));
}

void AddSceneReleaseHook(SceneReleaseHook hook) {
  if (hook == nullptr) return;
  std::vector<SceneReleaseHook>& hooks = GetPhysicsModule().releaseHooks;
  if (std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

}  // namespace orrery
