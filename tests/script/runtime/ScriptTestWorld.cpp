#include "script/runtime/ScriptTestWorld.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/objects/BehaviourCallbackRegistry.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/RuntimePlayState.h"
#include "core/objects/TimerScheduler.h"
#include "core/time/FrameTimeManager.h"
#include "core/time/RealtimeClock.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "script/ScriptFrameCalls.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptRuntimeStartup.h"

namespace orrery::test {

namespace {

double gClockSeconds = 0.0;
double ReadTestClock(void*) { return gClockSeconds; }
void SleepNever(double, void*) {}
const RealtimeClock kTestClock{&ReadTestClock, &SleepNever, nullptr};

bool gWorld = false;

// The assemblies' reload count when the world's script assets were made.
uint32_t gAssetsReload = 0;

void DestroyNowFromScript(ScriptObject* target) {
  if (ObjectBase* object = GetNativeObjectOfWrapper(target)) DestroyObjectNow(object, false);
}

// Objects made into a destroyed object's block, and whether one landed there.
std::vector<ObjectBase*> gReusers;
bool gReusedFreedBlock = false;
constexpr int kMostReuseAttempts = 64;

// The allocator hands a freed block of a size back to the next request of
// that size, so an object of the same class made right after the destroy
// usually lands where the destroyed one was: its instance id then sits
// where the destroyed object's id was.
void DestroyNowAndReuseFromScript(ScriptObject* target) {
  gReusedFreedBlock = false;
  ObjectBase* object = GetNativeObjectOfWrapper(target);
  if (object == nullptr) return;
  const int32_t classId = object->GetClassId();
  const InstanceId id = object->GetInstanceId();
  const auto block = reinterpret_cast<uintptr_t>(dynamic_cast<void*>(object));
  DestroyObjectNow(object, false);
  if (FindObjectByIdLocked(id) != nullptr) return;  // the destroy was refused
  for (int i = 0; i < kMostReuseAttempts && !gReusedFreedBlock; ++i) {
    ObjectBase* made = ProduceObject(ProduceObjectRequest{classId});
    if (made == nullptr) return;
    gReusers.push_back(made);
    gReusedFreedBlock = reinterpret_cast<uintptr_t>(dynamic_cast<void*>(made)) == block;
  }
}

}  // namespace

void ScriptTestWorld::Ensure() {
  ScriptTestRuntime::Manager();
  if (gWorld) return;
  gWorld = true;
  SetRealtimeClock(&kTestClock);
  BuildMessageDispatchTable();
  SetManagerByIndex(kManagerSlotFrameTime, ProduceObjectOfClass<FrameTimeManager>());
  SetManagerByIndex(kManagerSlotTimers, ProduceObjectOfClass<TimerScheduler>());
  SetRuntimePlaying(true);
  RegisterScriptNativeFunction("ScriptTests.TestNative::DestroyNow", reinterpret_cast<const void*>(&DestroyNowFromScript));
  RegisterScriptNativeFunction("ScriptTests.TestNative::DestroyNowAndReuse",
                               reinterpret_cast<const void*>(&DestroyNowAndReuseFromScript));
  // The frame time holds its first advance and its first fixed step: one
  // frame so that every test starts on a clock that moves.
  Frame();
}

void ScriptTestWorld::Frame(double seconds) {
  Ensure();
  FrameTimeManager* time = GetFrameTimeManager();
  TimerScheduler* timers = GetTimerScheduler();
  gClockSeconds += seconds;
  time->Update();
  timers->Fire(kTimerStageAfterInput);
  while (time->StepFixed()) {
    GetFixedUpdateRegistry()->Run();
    timers->Fire(kTimerStageFixedStep);
  }
  InvokeEngineFrameMethod(0, 1);
  GetUpdateRegistry()->Run();
  timers->Fire(kTimerStageFrame);
  GetLateUpdateRegistry()->Run();
  timers->Fire(kTimerStageFrame);
  timers->Fire(kTimerStageAfterRender);
}

void ScriptTestWorld::Frames(int count, double seconds) {
  for (int i = 0; i < count; ++i) Frame(seconds);
}

ScriptAsset* ScriptTestWorld::Asset(const char* className, int32_t executionOrder) {
  Ensure();
  ScriptManager& manager = ScriptTestRuntime::Manager();
  // Assets made before a reload keep the classes and method records of the
  // load before it (the player reloads only with none left, and reports
  // any): after a test that reloaded, the world makes its assets again.
  if (gAssetsReload != GetScriptReloadCount()) {
    gAssetsReload = GetScriptReloadCount();
    for (const ObjectRef& reference : manager.GetScriptAssetReferences()) {
      if (auto* stale = dynamic_cast<ScriptAsset*>(ResolveHandle(reference.instanceId))) DestroyObjectNow(stale, false);
    }
    manager.MutableScriptAssetReferences().clear();
  }
  for (const ObjectRef& reference : manager.GetScriptAssetReferences()) {
    auto* asset = dynamic_cast<ScriptAsset*>(ResolveHandle(reference.instanceId));
    if (asset != nullptr && asset->GetScriptClassName() == className && asset->GetExecutionOrder() == executionOrder)
      return asset;
  }
  auto* asset = ProduceObjectOfClass<ScriptAsset>();
  asset->SetNames(className, kTestNamespace, kTestAssemblyName);
  asset->SetExecutionOrder(executionOrder);
  manager.AddScriptAsset(asset);
  asset->AfterLoad(kAfterLoadCreatedAtRuntime);
  return asset;
}

EntityObject* ScriptTestWorld::MakeEntity(const char* name, bool active) {
  Ensure();
  const char* const components[] = {"TransformComponent", nullptr};
  return CreateEntityWithFlags(name, active, 0, components);
}

ScriptBehaviourComponent* ScriptTestWorld::AddBehaviour(EntityObject* entity, const char* className,
                                                        int32_t executionOrder) {
  LabeledString message;
  ComponentBase* added = AddComponentChecked(*entity, ScriptBehaviourComponent::kClassId,
                                             Asset(className, executionOrder), &message);
  EXPECT_NE(added, nullptr) << message.CStr();
  return dynamic_cast<ScriptBehaviourComponent*>(added);
}

std::string ScriptTestWorld::Take() { return TextOf(CallTestStatic("Recorder", "Take")); }

void ScriptTestWorld::Destroy(ObjectBase* object) { DestroyObjectNow(object, false); }

bool ScriptTestWorld::ReusedFreedBlock() { return gReusedFreedBlock; }

void ScriptTestWorld::DestroyReusers() {
  for (ObjectBase* made : gReusers) DestroyObjectNow(made, false);
  gReusers.clear();
  gReusedFreedBlock = false;
}

ScriptObject* ScriptTestWorld::CallOn(ScriptBehaviourComponent* behaviour, const char* methodName) {
  const ScriptMethodRecord* record = behaviour->FindMethodByName(methodName);
  if (record == nullptr) {
    ADD_FAILURE() << "no method " << methodName;
    return nullptr;
  }
  ScriptMethodCall call(record);
  call.target = behaviour->GetBoundScriptObject();
  call.context = behaviour;
  return call.Invoke();
}

}  // namespace orrery::test
