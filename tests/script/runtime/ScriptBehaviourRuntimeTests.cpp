// Script behaviours on a running runtime: the whole lifecycle in order,
// execution order, starts, refused role methods, a throw in each role, the
// GUI pass, binding failures, standalone script objects, reloads and the
// audio role's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/BehaviourCallbackRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "objectstore/ObjectDestruction.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectQueries.h"
#include "script/ScriptStrings.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::script_behaviour_runtime_tests {
namespace {

using test::ScriptTestRuntime;
using test::ScriptTestWorld;

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('|', start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The calls in the order they came, without repeats of the per-step roles.
size_t IndexOf(const std::vector<std::string>& calls, const std::string& call) {
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i] == call) return i;
  return calls.size();
}

size_t CountOf(const std::vector<std::string>& calls, const std::string& call) {
  size_t count = 0;
  for (const std::string& entry : calls) count += entry == call ? 1 : 0;
  return count;
}

class ScriptBehaviourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    ScriptTestWorld::Take();
    ScriptTestRuntime::ClearReports();
  }
};

TEST_F(ScriptBehaviourTest, RunsTheWholeLifecycleInOrder) {
  EntityObject* entity = ScriptTestWorld::MakeEntity("Probe");
  ScriptBehaviourComponent* probe = ScriptTestWorld::AddBehaviour(entity, "LifecycleProbe");
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(ScriptTestWorld::Take(), "LifecycleProbe.OnCreated|LifecycleProbe.OnEnabled|LifecycleProbe.OnLoaded");

  ScriptTestWorld::Frames(3);
  const std::vector<std::string> frames = Split(ScriptTestWorld::Take());
  const size_t beforeFirst = IndexOf(frames, "LifecycleProbe.OnBeforeFirstFrame");
  const size_t first = IndexOf(frames, "LifecycleProbe.OnFirstFrame");
  ASSERT_LT(beforeFirst, frames.size());
  EXPECT_EQ(first, beforeFirst + 1);
  EXPECT_EQ(CountOf(frames, "LifecycleProbe.OnFirstFrame"), 1u);
  EXPECT_EQ(CountOf(frames, "LifecycleProbe.OnFrame"), 3u);
  EXPECT_EQ(CountOf(frames, "LifecycleProbe.OnLateFrame"), 3u);
  EXPECT_GE(CountOf(frames, "LifecycleProbe.OnFixedStep"), 1u);
  // Within a frame: fixed steps, then the frame, then the late frame.
  const size_t frame = IndexOf(frames, "LifecycleProbe.OnFrame");
  EXPECT_LT(first, IndexOf(frames, "LifecycleProbe.OnFixedStep"));
  EXPECT_LT(IndexOf(frames, "LifecycleProbe.OnFixedStep"), frame);
  EXPECT_EQ(frames[frame + 1], "LifecycleProbe.OnLateFrame");

  probe->SetEnabled(false);
  EXPECT_EQ(ScriptTestWorld::Take(), "LifecycleProbe.OnDisabled|LifecycleProbe.OnAfterDisabled");
  ScriptTestWorld::Frames(2);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  probe->SetEnabled(true);
  EXPECT_EQ(ScriptTestWorld::Take(), "LifecycleProbe.OnEnabled");

  ScriptObject* object = probe->GetBoundScriptObject();
  ScriptTestWorld::Destroy(probe);
  EXPECT_EQ(ScriptTestWorld::Take(),
            "LifecycleProbe.OnDisabled|LifecycleProbe.OnAfterDisabled|LifecycleProbe.OnDestroyed");
  EXPECT_TRUE(ScriptObjectsEqual(object, nullptr));
  ScriptTestWorld::Frames(2);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  ScriptTestWorld::Destroy(entity);
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty()) << ScriptTestRuntime::Reports()[0].text;
}

TEST_F(ScriptBehaviourTest, ADisabledBehaviourOnAnActiveEntityWakesButIsNotEnabled) {
  EntityObject* entity = ScriptTestWorld::MakeEntity("Disabled");
  auto* component = static_cast<ScriptBehaviourComponent*>(
      ProduceObject(ProduceObjectRequest{ScriptBehaviourComponent::kClassId}));
  component->SetEnabled(false);
  entity->AttachComponent(component);
  component->SetScriptAsset(ScriptTestWorld::Asset("LifecycleProbe")->GetInstanceId(), nullptr);
  component->AfterLoad(kAfterLoadCreatedAtRuntime);
  EXPECT_EQ(ScriptTestWorld::Take(), "LifecycleProbe.OnLoaded|LifecycleProbe.OnCreated");
  const int32_t registered = GetUpdateRegistry()->CountNodes();
  ScriptTestWorld::Frames(2);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  component->SetEnabled(true);
  EXPECT_EQ(ScriptTestWorld::Take(), "LifecycleProbe.OnEnabled");
  EXPECT_EQ(GetUpdateRegistry()->CountNodes(), registered + 1);
  ScriptTestWorld::Destroy(entity);
}

TEST_F(ScriptBehaviourTest, AnInactiveEntitysBehaviourWakesWhenTheEntityActivates) {
  EntityObject* entity = ScriptTestWorld::MakeEntity("Sleeper", false);
  ScriptTestWorld::AddBehaviour(entity, "LifecycleProbe");
  // The after-load call runs with every after-load (made, then activated);
  // awake and enable wait for the entity.
  EXPECT_EQ(ScriptTestWorld::Take(), "LifecycleProbe.OnLoaded");
  entity->Activate();
  EXPECT_EQ(ScriptTestWorld::Take(), "LifecycleProbe.OnLoaded|LifecycleProbe.OnCreated|LifecycleProbe.OnEnabled");
  ScriptTestWorld::Destroy(entity);
  EXPECT_EQ(ScriptTestWorld::Take(),
            "LifecycleProbe.OnDisabled|LifecycleProbe.OnAfterDisabled|LifecycleProbe.OnDestroyed");
}

TEST_F(ScriptBehaviourTest, ExecutionOrderDecidesWhoRunsFirstEveryFrame) {
  EntityObject* entity = ScriptTestWorld::MakeEntity("Ordered");
  ScriptTestWorld::AddBehaviour(entity, "LateOrder", 10);
  ScriptTestWorld::AddBehaviour(entity, "EarlyOrder", -10);
  ScriptTestWorld::Frames(3);
  EXPECT_EQ(ScriptTestWorld::Take(),
            "EarlyOrder.OnFrame|LateOrder.OnFrame|EarlyOrder.OnFrame|LateOrder.OnFrame|EarlyOrder.OnFrame|LateOrder.OnFrame");
  ScriptTestWorld::Destroy(entity);
}

TEST_F(ScriptBehaviourTest, StartMethodsWithoutAFrameMethodRunOnceFromTheSchedule) {
  EntityObject* entity = ScriptTestWorld::MakeEntity("Starter");
  const int32_t registered = GetUpdateRegistry()->CountNodes();
  ScriptTestWorld::AddBehaviour(entity, "StartOnly");
  EXPECT_EQ(GetUpdateRegistry()->CountNodes(), registered);  // nothing to call per frame
  ScriptTestWorld::Frames(3);
  EXPECT_EQ(ScriptTestWorld::Take(), "StartOnly.OnFirstFrame");
  ScriptTestWorld::Destroy(entity);
}

TEST_F(ScriptBehaviourTest, ABehaviourThatDestroysItselfWhenCreatedIsNotEnabled) {
  EntityObject* entity = ScriptTestWorld::MakeEntity("Self-destroying");
  auto* component = static_cast<ScriptBehaviourComponent*>(
      ProduceObject(ProduceObjectRequest{ScriptBehaviourComponent::kClassId}));
  entity->AttachComponent(component);
  const InstanceId id = component->GetInstanceId();
  component->SetScriptAsset(ScriptTestWorld::Asset("DestroysSelfWhenCreated")->GetInstanceId(), nullptr);
  EXPECT_EQ(FindObjectByIdLocked(id), nullptr);
  EXPECT_EQ(ScriptTestWorld::Take(), "DestroysSelfWhenCreated.OnCreated");
  ScriptTestWorld::Frames(2);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  EXPECT_EQ(entity->GetComponentCount(), 1);
  ScriptTestWorld::Destroy(entity);
}

// The exception's log entry names the behaviour by the id it had: the id is
// taken before the call, since reading it from the destroyed object reads a
// freed block. The behaviour's block is handed to another behaviour before
// the throw, so such a read would name that other behaviour.
TEST_F(ScriptBehaviourTest, AnExceptionThrownAfterTheBehaviourDestroyedItselfNamesIt) {
  EntityObject* entity = ScriptTestWorld::MakeEntity("Self destroyer");
  ScriptBehaviourComponent* behaviour = ScriptTestWorld::AddBehaviour(entity, "DestroysSelfThenThrows");
  ASSERT_NE(behaviour, nullptr);
  const InstanceId id = behaviour->GetInstanceId();
  ScriptTestWorld::Frames(1);
  EXPECT_EQ(FindObjectByIdLocked(id), nullptr);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (Sanitizers hold freed blocks back; there a read of the freed block is
  // reported by the sanitizer itself.)
  EXPECT_TRUE(ScriptTestWorld::ReusedFreedBlock());
#endif
  const std::vector<test::RecordedReport> thrown =
      ScriptTestRuntime::ReportsContaining("thrown after destroying itself");
  ASSERT_EQ(thrown.size(), 1u);
  EXPECT_EQ(thrown[0].instanceId, id);
  ScriptTestWorld::DestroyReusers();
  ScriptTestWorld::Destroy(entity);
}

TEST_F(ScriptBehaviourTest, RoleMethodsThatDoNotFitAreReportedAndLeftOut) {
  EntityObject* entity = ScriptTestWorld::MakeEntity("Bad roles");
  const int32_t registered = GetUpdateRegistry()->CountNodes();
  ScriptBehaviourComponent* bad = ScriptTestWorld::AddBehaviour(entity, "BadRoles");
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->GetRoleMethod(ScriptBehaviourComponent::kRoleFrame), nullptr);
  EXPECT_EQ(bad->GetRoleMethod(ScriptBehaviourComponent::kRoleCreated), nullptr);
  EXPECT_EQ(bad->GetRoleMethod(4), nullptr);
  EXPECT_EQ(GetUpdateRegistry()->CountNodes(), registered);
  const std::vector<test::RecordedReport> takes = ScriptTestRuntime::ReportsContaining("OnFrame takes no parameters");
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_EQ(takes[0].flags, 0x804u);
  EXPECT_EQ(takes[0].instanceId, ScriptTestWorld::Asset("BadRoles")->GetInstanceId());
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("OnCreated cannot be a coroutine").size(), 1u);
  EXPECT_TRUE(ScriptTestRuntime::ReportsContaining("OnVisible").empty());
  // A start method may be a coroutine.
  ScriptTestWorld::Frames(3);
  EXPECT_EQ(ScriptTestWorld::Take(), "BadRoles.OnFirstFrame|BadRoles.OnFirstFrame.resumed");
  ScriptTestWorld::Destroy(entity);
}

// --- Throwing roles ---

const std::string kBehavioursSource = std::string(ORRERY_TEST_SCRIPT_SOURCE_FOLDER) + "/Behaviours.cs";

// The line of the test assembly's source that holds the marker.
int32_t LineOfMarker(const std::string& marker) {
  std::ifstream source(kBehavioursSource);
  std::string line;
  for (int32_t number = 1; std::getline(source, line); ++number)
    if (line.find(marker) != std::string::npos) return number;
  return 0;
}

class ScriptThrowingRole : public ScriptBehaviourTest, public ::testing::WithParamInterface<const char*> {};

// A behaviour that throws in one role beside one that only counts frames:
// three frames, a GUI pass, a disable and the destruction. Every throw is
// logged once with the throwing line and the thrower's instance id, and
// the other behaviour's frames all run.
TEST_P(ScriptThrowingRole, IsLoggedWithFileAndLineAndTheRestGoesOn) {
  const std::string role = GetParam();
  test::CallTestStatic("ThrowsInRole", "Arm", {NewScriptStringOrEmpty(role.c_str())});
  EntityObject* entity = ScriptTestWorld::MakeEntity("Thrower");
  ScriptBehaviourComponent* thrower = ScriptTestWorld::AddBehaviour(entity, "ThrowsInRole", -5);
  ASSERT_NE(thrower, nullptr);
  const InstanceId throwerId = thrower->GetInstanceId();
  ScriptTestWorld::AddBehaviour(entity, "FrameOnly", 5);
  ScriptTestWorld::Frames(3);
  thrower->OnGui(0, 0);
  thrower->SetEnabled(false);
  ScriptTestWorld::Destroy(entity);
  test::CallTestStatic("ThrowsInRole", "Arm", {NewScriptStringOrEmpty("")});

  const std::vector<std::string> calls = Split(ScriptTestWorld::Take());
  EXPECT_EQ(CountOf(calls, "FrameOnly.OnFrame"), 3u);
  const size_t throws = CountOf(calls, "ThrowsInRole." + role);
  ASSERT_GE(throws, 1u);
  const std::vector<test::RecordedReport> reports = ScriptTestRuntime::ReportsContaining("thrown in " + role);
  ASSERT_EQ(reports.size(), throws);
  for (const test::RecordedReport& report : reports) {
    EXPECT_EQ(report.file, kBehavioursSource);
    EXPECT_EQ(report.line, LineOfMarker("marker: throws in a role"));
    EXPECT_EQ(report.flags, kReportScriptException);
    EXPECT_EQ(report.instanceId, throwerId);
  }
}

INSTANTIATE_TEST_SUITE_P(Roles, ScriptThrowingRole,
                         ::testing::Values("OnCreated", "OnEnabled", "OnBeforeFirstFrame", "OnFirstFrame",
                                           "OnFixedStep", "OnFrame", "OnLateFrame", "OnGuiPass", "OnDisabled",
                                           "OnDestroyed"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// --- The GUI pass ---

struct GuiPassLog {
  std::vector<ScriptBehaviourComponent*> listed;
  int begun = 0;
  int ended = 0;
};
GuiPassLog gGui;

void ListGui(ScriptBehaviourComponent* behaviour) { gGui.listed.push_back(behaviour); }
void UnlistGui(ScriptBehaviourComponent* behaviour) {
  gGui.listed.erase(std::remove(gGui.listed.begin(), gGui.listed.end(), behaviour), gGui.listed.end());
}
void BeginGui(void*) { ++gGui.begun; }
void EndGui() { ++gGui.ended; }
int32_t UsedGuiEvent() { return ScriptBehaviourComponent::kGuiUsedEventType; }

TEST_F(ScriptBehaviourTest, TheGuiPassCallsItsListedBehavioursBetweenItsHooks) {
  gGui = GuiPassLog();
  ScriptBehaviourServices services;
  services.addGuiBehaviour = &ListGui;
  services.removeGuiBehaviour = &UnlistGui;
  services.beginGuiBehaviour = &BeginGui;
  services.endGuiBehaviour = &EndGui;
  services.currentGuiEventType = &UsedGuiEvent;
  SetScriptBehaviourServices(services);
  EntityObject* entity = ScriptTestWorld::MakeEntity("Gui");
  ScriptBehaviourComponent* probe = ScriptTestWorld::AddBehaviour(entity, "GuiProbe");
  ScriptBehaviourComponent* plain = ScriptTestWorld::AddBehaviour(entity, "FrameOnly");
  // Only a behaviour with the GUI role joins the pass.
  EXPECT_EQ(gGui.listed, std::vector<ScriptBehaviourComponent*>{probe});
  EXPECT_FALSE(plain->OnGui(0, 0));

  // The engine library names the behaviour as the current one during its call.
  EXPECT_TRUE(probe->OnGui(0, 0));
  EXPECT_EQ(ScriptTestWorld::Take(), "GuiProbe.OnGuiPass.current");
  EXPECT_EQ(gGui.begun, 1);
  EXPECT_EQ(gGui.ended, 1);
  EXPECT_EQ(test::IntOf(test::CallTestStatic("GuiState", "Current")), 0);

  // Leaving the pass early is no error.
  test::CallTestStatic("GuiProbe", "LeaveEarly");
  probe->OnGui(0, 0);
  EXPECT_EQ(ScriptTestWorld::Take(), "GuiProbe.OnGuiPass.current");
  EXPECT_EQ(gGui.ended, 2);
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty()) << ScriptTestRuntime::Reports()[0].text;

  probe->SetEnabled(false);
  EXPECT_TRUE(gGui.listed.empty());
  probe->SetEnabled(true);
  EXPECT_EQ(gGui.listed, std::vector<ScriptBehaviourComponent*>{probe});
  ScriptTestWorld::Destroy(entity);
  EXPECT_TRUE(gGui.listed.empty());
  SetScriptBehaviourServices(ScriptBehaviourServices());
}

struct BindingFailure {
  const char* name;
  const char* className;
  int32_t state;
  const char* warning;
};

void PrintTo(const BindingFailure& c, std::ostream* out) { *out << c.name; }

class ScriptBindingFailure : public ScriptBehaviourTest, public ::testing::WithParamInterface<BindingFailure> {};

TEST_P(ScriptBindingFailure, LeavesTheComponentUnboundWithOneWarning) {
  const BindingFailure& c = GetParam();
  EntityObject* entity = ScriptTestWorld::MakeEntity("Failing");
  auto* component = static_cast<ScriptBehaviourComponent*>(
      ProduceObject(ProduceObjectRequest{ScriptBehaviourComponent::kClassId}));
  entity->AttachComponent(component);
  ScriptTestRuntime::ClearReports();
  component->SetScriptAsset(ScriptTestWorld::Asset(c.className)->GetInstanceId(), nullptr);
  EXPECT_EQ(component->GetScriptState(), c.state);
  EXPECT_EQ(component->GetBoundScriptObject(), nullptr);
  const std::vector<test::RecordedReport> warnings = ScriptTestRuntime::ReportsContaining(c.warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].flags, kReportWarning);
  EXPECT_EQ(warnings[0].instanceId, component->GetInstanceId());
  ScriptTestWorld::Destroy(entity);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ScriptBindingFailure,
    ::testing::Values(BindingFailure{"Abstract", "AbstractBehaviour", kScriptStateAbstract, "AbstractBehaviour is abstract"},
                      BindingFailure{"Neither", "NotABehaviour", kScriptStateNeither, "NotABehaviour' was not found"},
                      BindingFailure{"Missing", "NoSuchClass", kScriptStateClassMissing, "NoSuchClass' was not found"}),
    [](const ::testing::TestParamInfo<BindingFailure>& info) { return std::string(info.param.name); });

TEST_F(ScriptBehaviourTest, SettingTheSameEmptyScriptWarnsOnceAndANewScriptRebinds) {
  EntityObject* entity = ScriptTestWorld::MakeEntity("Rebinding");
  auto* component = static_cast<ScriptBehaviourComponent*>(
      ProduceObject(ProduceObjectRequest{ScriptBehaviourComponent::kClassId}));
  entity->AttachComponent(component);
  ScriptTestRuntime::ClearReports();
  component->SetScriptAsset(0, nullptr);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("has no script").size(), 1u);

  component->SetScriptAsset(ScriptTestWorld::Asset("LifecycleProbe")->GetInstanceId(), nullptr);
  EXPECT_EQ(ScriptTestWorld::Take(), "LifecycleProbe.OnCreated|LifecycleProbe.OnEnabled");
  component->SetScriptAsset(ScriptTestWorld::Asset("FrameOnly")->GetInstanceId(), nullptr);
  // The old script is disabled; the new one wakes no more (awake runs once).
  EXPECT_EQ(ScriptTestWorld::Take(), "LifecycleProbe.OnDisabled|LifecycleProbe.OnAfterDisabled");
  ScriptTestWorld::Frame();
  EXPECT_EQ(ScriptTestWorld::Take(), "FrameOnly.OnFrame");
  ScriptTestWorld::Destroy(entity);
}

TEST_F(ScriptBehaviourTest, StandaloneScriptObjectsLiveWithoutAnEntity) {
  ScriptTestWorld::Asset("DataObject");
  ScriptObject* made = test::CallTestStatic("DataObject", "Make");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(ScriptTestWorld::Take(), "DataObject.OnCreated|DataObject.OnEnabled");
  auto* host = dynamic_cast<ScriptBehaviourComponent*>(GetNativeObjectOfWrapper(made));
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->GetEntity(), nullptr);
  EXPECT_EQ(host->GetScriptState(), kScriptStateStandalone);
  EXPECT_TRUE(IsObjectActiveForQuery(host));
  ScriptTestWorld::Destroy(host);
  EXPECT_EQ(ScriptTestWorld::Take(), "DataObject.OnDisabled|DataObject.OnDestroyed");

  // Made with new: a warning, and a host all the same.
  ScriptTestRuntime::ClearReports();
  ScriptObject* adopted = test::CallTestStatic("DataObject", "MakeWithNew");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("was made with new").size(), 1u);
  EXPECT_EQ(ScriptTestWorld::Take(), "DataObject.OnCreated|DataObject.OnEnabled");
  EXPECT_NE(GetNativeObjectOfWrapper(adopted), nullptr);
  ScriptTestWorld::Destroy(GetNativeObjectOfWrapper(adopted));
  ScriptTestWorld::Take();

  // A behaviour class is no standalone class.
  ScriptTestWorld::Asset("LifecycleProbe");
  ScriptTestRuntime::ClearReports();
  EXPECT_EQ(CreateStandaloneScriptObjectByName("LifecycleProbe"), nullptr);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("no standalone script object class").size(), 1u);
}

TEST_F(ScriptBehaviourTest, AReloadUnbindsEveryBehaviour) {
  EntityObject* entity = ScriptTestWorld::MakeEntity("Reloaded");
  ScriptBehaviourComponent* behaviour = ScriptTestWorld::AddBehaviour(entity, "FrameOnly");
  ScriptObject* object = behaviour->GetBoundScriptObject();
  ScriptManager& manager = ScriptTestRuntime::Manager();
  ScriptTestRuntime::ClearReports();
  manager.ReloadAssemblies(manager.SelectPresentAssemblies());
  EXPECT_EQ(behaviour->GetBoundScriptObject(), nullptr);
  EXPECT_EQ(behaviour->GetScriptState(), kScriptStateUnresolved);
  EXPECT_FALSE(ScriptBehaviourComponent::IsStillBound(object));
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("Script behaviours exist after").size(), 1u);
  ScriptTestWorld::Frames(2);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  ScriptTestWorld::Destroy(entity);
}

// --- The audio role on another thread ---

void* MakeFilter(ScriptBehaviourComponent*) {
  static int filter = 0;
  return &filter;
}
void* UnitOf(void* filter) { return filter; }

TEST_F(ScriptBehaviourTest, TheAudioRoleRunsOnAnotherThreadAndAReloadWaitsForIt) {
  ScriptBehaviourServices services = GetScriptBehaviourServices();
  services.createAudioFilter = &MakeFilter;
  services.getAudioFilterUnit = &UnitOf;
  SetScriptBehaviourServices(services);
  EntityObject* entity = ScriptTestWorld::MakeEntity("Audio");
  ScriptBehaviourComponent* doubler = ScriptTestWorld::AddBehaviour(entity, "AudioDoubler");
  ASSERT_NE(doubler->GetExistingAudioFilterUnit(), nullptr);

  float samples[4] = {1.0f, -2.0f, 0.5f, 0.0f};
  std::thread once([&] { EXPECT_TRUE(InvokeBehaviourAudioFilter(doubler, samples, 4, 2)); });
  once.join();
  EXPECT_EQ(samples[0], 2.0f);
  EXPECT_EQ(samples[1], -4.0f);

  // The mixer keeps calling while the assemblies are reloaded: the calls
  // either run on a bound script or do nothing, never on freed records.
  std::atomic<bool> stop{false};
  std::atomic<int> ran{0};
  std::thread mixer([&] {
    float buffer[64] = {};
    while (!stop.load()) {
      if (InvokeBehaviourAudioFilter(doubler, buffer, 64, 2)) ++ran;
    }
  });
  while (ran.load() < 3) std::this_thread::yield();
  ScriptManager& manager = ScriptTestRuntime::Manager();
  for (int i = 0; i < 3; ++i) manager.ReloadAssemblies(manager.SelectPresentAssemblies());
  const int afterReload = ran.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  mixer.join();
  EXPECT_EQ(ran.load(), afterReload);  // unbound: no call after the reload
  EXPECT_FALSE(InvokeBehaviourAudioFilter(doubler, samples, 4, 2));
  SetScriptBehaviourServices(ScriptBehaviourServices());
  ScriptTestWorld::Destroy(entity);
}

// The mixer stands in for the audio engine: it calls the filter of the
// behaviour it is given under its own lock, as the engine's mixer thread
// does; a bypassed or destroyed filter is taken away from it under that lock.
struct TestMixer {
  std::mutex lock;
  ScriptBehaviourComponent* current = nullptr;
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
};
TestMixer* gMixer = nullptr;

void* MixerFilterOf(ScriptBehaviourComponent* behaviour) { return behaviour; }
void ForgetMixerFilter(void* filter) {
  std::lock_guard<std::mutex> hold(gMixer->lock);
  if (gMixer->current == filter) gMixer->current = nullptr;
}
void BypassMixerFilter(void* unit, bool bypass) {
  if (bypass) ForgetMixerFilter(unit);
}

TEST_F(ScriptBehaviourTest, AnAudioRoleThatReachesObjectsRacesTheUnbindingOfItsBehaviour) {
  TestMixer mixer;
  gMixer = &mixer;
  ScriptBehaviourServices services = GetScriptBehaviourServices();
  services.createAudioFilter = &MixerFilterOf;
  services.destroyAudioFilter = &ForgetMixerFilter;
  services.getAudioFilterUnit = &UnitOf;
  services.setAudioUnitBypass = &BypassMixerFilter;
  SetScriptBehaviourServices(services);
  std::thread thread([&] {
    float buffer[64] = {};
    while (!mixer.stop.load()) {
      std::lock_guard<std::mutex> hold(mixer.lock);
      if (mixer.current != nullptr && InvokeBehaviourAudioFilter(mixer.current, buffer, 64, 2)) ++mixer.calls;
    }
  });
  // Each behaviour is unbound (as a reload unbinds every behaviour) while
  // the mixer calls its role: the main thread takes the object table's lock
  // and the behaviour's audio lock, the mixer holds the audio lock while its
  // script calls engine entries that reach objects (which refuse the mixer's
  // thread before they touch the table).
  constexpr int kBehaviours = 200;
  for (int i = 0; i < kBehaviours; ++i) {
    EntityObject* entity = ScriptTestWorld::MakeEntity("Resolver");
    ScriptBehaviourComponent* resolver = ScriptTestWorld::AddBehaviour(entity, "AudioResolver");
    ASSERT_NE(resolver->GetExistingAudioFilterUnit(), nullptr);
    const int before = mixer.calls.load();
    {
      std::lock_guard<std::mutex> hold(mixer.lock);
      mixer.current = resolver;
    }
    while (mixer.calls.load() < before + 2) std::this_thread::yield();
    resolver->UnbindScriptObject();
    EXPECT_EQ(resolver->GetBoundScriptObject(), nullptr);
    ScriptTestWorld::Destroy(entity);
    std::lock_guard<std::mutex> hold(mixer.lock);
    EXPECT_EQ(mixer.current, nullptr);
  }
  mixer.stop = true;
  thread.join();
  EXPECT_GE(mixer.calls.load(), 2 * kBehaviours);
  SetScriptBehaviourServices(ScriptBehaviourServices());
  gMixer = nullptr;
}

// Freeing a behaviour holds the object table's lock, and a running audio
// call may be waiting for that lock while it holds the behaviour's audio
// lock and the mixer's; so the calls stop and the filter leaves the mixer at
// the destruction's notification, which runs without the table's lock, and
// not in the destructor.
TEST_F(ScriptBehaviourTest, TheAudioRoleStopsAtTheDestroyNotificationBeforeTheObjectTableIsLocked) {
  TestMixer mixer;
  gMixer = &mixer;
  ScriptBehaviourServices services = GetScriptBehaviourServices();
  services.createAudioFilter = &MixerFilterOf;
  services.destroyAudioFilter = &ForgetMixerFilter;
  services.getAudioFilterUnit = &UnitOf;
  SetScriptBehaviourServices(services);
  EntityObject* entity = ScriptTestWorld::MakeEntity("Resolver");
  ScriptBehaviourComponent* resolver = ScriptTestWorld::AddBehaviour(entity, "AudioResolver");
  EntityObject* other = ScriptTestWorld::MakeEntity("Kept");
  ScriptBehaviourComponent* kept = ScriptTestWorld::AddBehaviour(other, "AudioResolver");
  ASSERT_NE(resolver->GetExistingAudioFilterUnit(), nullptr);
  ASSERT_NE(kept->GetExistingAudioFilterUnit(), nullptr);
  mixer.current = resolver;
  float buffer[64] = {};
  EXPECT_TRUE(InvokeBehaviourAudioFilter(resolver, buffer, 64, 2));
  // The steps of destroying a tree, the notification apart from the freeing.
  entity->Deactivate(3);
  PrepareEntityTreeForDestroy(entity);
  EXPECT_FALSE(InvokeBehaviourAudioFilter(resolver, buffer, 64, 2));
  EXPECT_EQ(mixer.current, nullptr);
  EXPECT_TRUE(InvokeBehaviourAudioFilter(kept, buffer, 64, 2));  // only the destroyed tree's
  DestroyEntityHierarchy(entity);
  ScriptTestWorld::Destroy(other);
  SetScriptBehaviourServices(ScriptBehaviourServices());
  gMixer = nullptr;
}

}  // namespace
}  // namespace orrery::script_behaviour_runtime_tests
