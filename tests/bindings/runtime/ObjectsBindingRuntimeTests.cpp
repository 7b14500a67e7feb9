// The generated objects module, driven from C# (ObjectsBindingTests.cs):
// each case runs a script method and compares the text it returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/levels/LevelLoadState.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/NameLists.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/TimerScheduler.h"
#include "core/transform/TransformComponent.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptRuntimeStartup.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::objects_binding_runtime_tests {
namespace {

using test::ScriptTestRuntime;
using test::ScriptTestWorld;

constexpr const char* kTestsClass = "ObjectsBindingTests";

TransformComponent* TransformOf(ObjectBase* entity) {
  auto* owner = dynamic_cast<EntityObject*>(entity);
  return owner != nullptr ? dynamic_cast<TransformComponent*>(owner->FindComponentExactClass(TransformComponent::kClassId))
                          : nullptr;
}

void ParentFromScript(ScriptObject* child, ScriptObject* parent) {
  TransformComponent* childTransform = TransformOf(GetNativeObjectOfWrapper(child));
  TransformComponent* parentTransform = TransformOf(GetNativeObjectOfWrapper(parent));
  if (childTransform != nullptr) childTransform->SetParent(parentTransform, 0);
}

class ObjectsBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    RegisterScriptNativeFunction("ScriptTests.QueryHelpers::Parent", reinterpret_cast<const void*>(&ParentFromScript));
    if (FindTagByName("Probe") < 0) RegisterTag("Probe", kFirstUserTag);
    // Content names a script asset after its class.
    for (const char* name : {"Receiver", "SecondReceiver", "DataObject"}) ScriptTestWorld::Asset(name)->SetName(name);
    ScriptTestRuntime::ClearReports();
  }

  static std::string Run(const char* method, std::vector<void*> arguments = {}) {
    return test::TextOf(test::CallTestStatic(kTestsClass, method, std::move(arguments)));
  }
};

struct ScriptCase {
  const char* method;
  const char* expected;
};

void PrintTo(const ScriptCase& scriptCase, std::ostream* out) { *out << scriptCase.method; }

class ObjectsBindingCase : public ObjectsBindingTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ObjectsBindingCase, GivesTheExpectedText) { EXPECT_EQ(Run(GetParam().method), GetParam().expected); }

const ScriptCase kCases[] = {
    // Constructed entities have a transform, the default name when none is
    // given, and are active; a component's name is its entity's.
    {"CreatesAndNamesEntities", "Probe|Untitled entity|Renamed|TransformComponent|Renamed|Renamed|True|True"},
    {"FindsEntitiesByPath", "True|True|null|null|null|null"},
    // Two calls of the find-all entry give two arrays; unknown tag names
    // raise and change nothing.
    {"TagsByName",
     "Untagged|True|Probe|True|TaggedA|TaggedA,TaggedB|True|TaggedA|TaggedA,TaggedB|EngineException|EngineException|"
     "EngineException|Probe"},
    {"CopiesKeepTheOriginal", "Original (Copy)|True|True|True|NullReferenceException"},
    // Destroyed objects equal null and each other; using them raises.
    {"DestroyedObjectsAreNull",
     "True|True|True|False|False|True|True|True|True|NullReferenceException|NullReferenceException|"
     "NullReferenceException|null"},
    {"NullIsAcceptedWhereAllowed", "none|none|none|null"},
    {"DescribesObjects", "Described (Orrery.Core.EntityObject)|Described (Receiver)"},
    {"FlagsKeepTheirLowBits", "0|15"},
    // Layers of 32 and above (and negative ones) are refused; the static
    // flag always reads false.
    {"LayersAndStaticFlag", "5|5|False"},
    {"ActivityFollowsTheSwitches", "False|False|False|True|True|True"},
    // One transform per entity; unknown, non-component and standalone
    // classes give null; a null type or name is no crash.
    {"AttachesComponents", "True|null|null|null|Receiver|null|null|null|none|none"},
    {"QueriesComponents", "QueryParent|2|5|True|True|True|null|null|null|0|True|1|null|True|True|null|False"},
    {"FindsObjectsByType", "2|1|SearchOn|0|0|True|2|1|ObjectBase[]"},
    {"SendsMessagesThroughEntities",
     "True|Receiver.TakeInt 4|Receiver.Hello|Receiver.Hello|Receiver.TakeInt 7|Receiver.TakeInt 7|False"},
    {"PrimitiveShapes", "Cube|null|null"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ObjectsBindingCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.method); });

TEST_F(ObjectsBindingTest, RefusalsAreReported) {
  Run("AttachesComponents");
  EXPECT_FALSE(ScriptTestRuntime::ReportsContaining("only one is allowed").empty());
  EXPECT_FALSE(ScriptTestRuntime::ReportsContaining("NoSuchComponent").empty());
  Run("LayersAndStaticFlag");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("out of range").size(), 2u);
}

TEST_F(ObjectsBindingTest, CopyAtAPosePlacesTheCopy) {
  const InstanceId id = test::IntOf(test::CallTestStatic(kTestsClass, "CopyAtAPose"));
  ObjectBase* copy = FindObjectByIdLocked(id);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->GetName(), "Placed (Copy)");
  const Vector3 position = TransformOf(copy)->GetWorldPosition();
  EXPECT_FLOAT_EQ(position.x, 1.0f);
  EXPECT_FLOAT_EQ(position.y, 2.0f);
  EXPECT_FLOAT_EQ(position.z, 3.0f);
  ScriptTestWorld::Destroy(copy);
}

TEST_F(ObjectsBindingTest, KeptObjectsJoinTheLevelLoadsList) {
  ClearKeptAcrossLevelLoads();
  const InstanceId id = test::IntOf(test::CallTestStatic(kTestsClass, "KeepsAcrossLoads"));
  EXPECT_EQ(GetKeptAcrossLevelLoads(), std::vector<InstanceId>{id});
  ScriptTestWorld::Destroy(FindObjectByIdLocked(id));
  ClearKeptAcrossLevelLoads();
}

TEST_F(ObjectsBindingTest, DestroyLaterWaitsForTheScheduler) {
  EXPECT_EQ(Run("DestroyLaterStart"), "True|True");
  ScriptTestWorld::Frame();
  // The entity (delay 0) goes at the first stage, and its transform with it.
  EXPECT_EQ(Run("DestroyLaterCheck"), "False|False");
}

// Scripts can reach the engine's managers (every object has a script
// class); copying or destroying one is refused.
TEST_F(ObjectsBindingTest, ManagersAreNotCopiedOrDestroyedByScripts) {
  TimerScheduler* timers = GetTimerScheduler();
  ScriptObject* wrapper = GetOrCreateScriptObject(timers);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(Run("CopiesAndDestroysGiven", {wrapper}), "null|null|True");
  ScriptTestWorld::Frame();
  EXPECT_EQ(GetTimerScheduler(), timers);
  EXPECT_EQ(FindObjectByIdLocked(timers->GetInstanceId()), timers);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("cannot be copied by a script").size(), 2u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("cannot be destroyed by a script").size(), 2u);
}

// An owner reference still holding an id is resolved on first use and the
// pointer kept.
TEST_F(ObjectsBindingTest, UnresolvedOwnerIsResolvedAndKept) {
  EntityObject* entity = ScriptTestWorld::MakeEntity("Owner");
  TransformComponent* transform = TransformOf(entity);
  transform->OwnerReference().SetInstanceId(entity->GetInstanceId());
  ASSERT_FALSE(transform->OwnerReference().IsResolved());
  EXPECT_EQ(Run("EntityNameOf", {GetOrCreateScriptObject(transform)}), "Owner|Untagged");
  EXPECT_TRUE(transform->OwnerReference().IsResolved());
  EXPECT_EQ(transform->OwnerReference().GetInstanceId(), entity->GetInstanceId());
  ScriptTestWorld::Destroy(entity);
}

TEST_F(ObjectsBindingTest, ComponentWithoutEntityRaisesTheEngineException) {
  auto* loose = ProduceObjectOfClass<TransformComponent>();
  ScriptObject* wrapper = GetOrCreateScriptObject(loose);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(Run("ComponentWithoutEntity", {wrapper}),
            "null|False|EngineException|EngineException|EngineException|EngineException|EngineException");
  ScriptTestWorld::Destroy(loose);
}

}  // namespace
}  // namespace orrery::objects_binding_runtime_tests
