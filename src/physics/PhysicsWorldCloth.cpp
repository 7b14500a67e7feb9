// The physics world's cloth scenes: a pool of scenes that cloths are
// spread over, each stepped as a job of its own every frame with a
// smoothed frame time, with the hooks of the skinned cloths around it.
#include "physics/PhysicsWorld.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/memory/LabeledAllocator.h"
#include "core/threads/JobQueue.h"
#include "core/time/FrameTimeManager.h"
#include "physics/PhysicsModuleState.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

int32_t ClothScenePoolSize(int32_t processorCount) {
  if (processorCount < 2) return 1;
  return std::min(4 * processorCount, PhysicsWorld::kMaxClothScenes);
}

namespace {

ClothSkinnedMeshHooks gClothHooks;

// What one cloth scene's job reads: the scene and the two times.
struct ClothSceneStep {
  SimScene* scene = nullptr;
  Vector3 gravity = Vector3::Zero();
  float fixedDelta = 0.0f;
  float smoothedDelta = 0.0f;
};

}  // namespace

void SetClothSkinnedMeshHooks(const ClothSkinnedMeshHooks& hooks) { gClothHooks = hooks; }

SimScene* PhysicsWorld::PickClothScene() {
  PhysicsModule& module = GetPhysicsModule();
  if (module.sdk == nullptr) return nullptr;
  SimScene* best = nullptr;
  uint32_t bestLoad = 0;
  for (SimScene*& entry : module.clothScenes) {
    if (entry == nullptr) entry = CreateTimedScene();
    if (entry == nullptr) continue;
    const uint32_t load = entry->GetClothCount();
    if (best == nullptr || load < bestLoad) {
      best = entry;
      bestLoad = load;
    }
    if (load == 0) break;
  }
  return best;
}

void PhysicsWorld::StepClothScenes() {
  const FrameTimeManager* time = GetFrameTimeManager();
  const float frameDelta = time != nullptr ? time->GetFrame().delta : FrameTimeManager::kDefaultDelta;
  if (std::isfinite(frameDelta) && frameDelta >= 0.0f) {
    smoothedFrameDelta = smoothedFrameDelta == 0.0f
                             ? frameDelta
                             : kClothDeltaFrameWeight * frameDelta + kClothDeltaKeptWeight * smoothedFrameDelta;
  }
  PhysicsModule& module = GetPhysicsModule();
  if (module.sdk == nullptr || module.clothScenes.empty()) return;
  if (gClothHooks.runSkinnedMeshPass != nullptr) gClothHooks.runSkinnedMeshPass(0);
  // The jobs' records live for this step only, on the thread's frame stack.
  LabeledVector<ClothSceneStep> steps = MakeLabeledVector<ClothSceneStep>(kLabelTempScratch);
  steps.reserve(module.clothScenes.size());
  for (SimScene*& scene : module.clothScenes) {
    if (scene == nullptr) continue;
    if (scene->GetClothCount() == 0) {
      // A scene whose cloths are all gone is made again when one is needed.
      module.sdk->ReleaseScene(scene);
      scene = nullptr;
      continue;
    }
    steps.push_back(ClothSceneStep{scene, gravity, time != nullptr ? time->GetFixedDelta() : FrameTimeManager::kDefaultDelta,
                                   smoothedFrameDelta});
  }
  if (!steps.empty()) {
    JobQueue* queue = GetJobQueue();
    const int32_t group = queue != nullptr ? queue->BeginGroup(static_cast<int32_t>(steps.size())) : -1;
    clothJobGroup = group;
    for (ClothSceneStep& step : steps) {
      if (group < 0 || !queue->Submit(group, &ClothSceneJob, &step)) ClothSceneJob(&step);
    }
    if (group >= 0) queue->WaitForGroup(group);
    clothJobGroup = -1;
  }
  if (gClothHooks.uploadSkinnedVertexData != nullptr) gClothHooks.uploadSkinnedVertexData();
}

int32_t PhysicsWorld::ClothSceneJob(void* job) {
  const auto& step = *static_cast<const ClothSceneStep*>(job);
  // A smoothed time of 0 would scale gravity without bound and step by
  // nothing: such a frame leaves the cloths where they are.
  if (!(step.smoothedDelta > 0.0f) || !std::isfinite(step.smoothedDelta)) return 0;
  const float scale = step.fixedDelta / step.smoothedDelta;
  step.scene->SetGravity(step.gravity * scale);
  step.scene->Simulate(step.smoothedDelta);
  step.scene->FlushStream();
  step.scene->FetchResults(kSimRigidBodyFinished, true);
  if (gClothHooks.writeBackClothVertices != nullptr) gClothHooks.writeBackClothVertices(step.scene);
  return 0;
}

}  // namespace orrery
