// Object and component queries by script type, and destruction with a
// delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/objects/RuntimePlayState.h"
#include "core/transform/TransformComponent.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectQueries.h"
#include "script/ScriptStrings.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::script_query_runtime_tests {
namespace {

using test::ScriptTestRuntime;
using test::ScriptTestWorld;

// Asks a test script for the type object, since the queries take a script type and not a name.
// Engine types are given with their assembly, as in "Orrery.TransformComponent, OrreryEngine";
// test and system types go by their full name alone. A name that is not found fails the test but
// still returns null to the caller.
ScriptObject* TypeNamed(const char* name) {
  ScriptString* text = NewScriptStringOrEmpty(name);
  ScriptObject* type = test::CallTestStatic("Seeker", "TypeOf", {text});
  EXPECT_NE(type, nullptr) << name;
  return type;
}

// Reports are cleared before each test, because several tests expect exactly one report with a
// given text.
class ScriptQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    ScriptTestRuntime::ClearReports();
  }
};

TEST_F(ScriptQueryTest, FindsLiveObjectsOfAScriptTypeInInstanceIdOrder) {
  EntityObject* a = ScriptTestWorld::MakeEntity("A");
  // B starts inactive, which is what separates kQueryAll (2 matches) from kQueryActiveOnly (1
  // match) below.
  EntityObject* b = ScriptTestWorld::MakeEntity("B", false);
  ScriptBehaviourComponent* first = ScriptTestWorld::AddBehaviour(a, "Receiver");
  ScriptBehaviourComponent* second = ScriptTestWorld::AddBehaviour(b, "Receiver");
  // A different script type on the same entity, which must not be counted among the receivers.
  ScriptTestWorld::AddBehaviour(a, "SecondReceiver");
  ScriptObject* receiverType = TypeNamed("ScriptTests.Receiver");
  ScriptArray* all = FindObjectsOfScriptType(receiverType, kQueryAll);
  ASSERT_EQ(GetScriptArrayLength(all), 2);
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  // The array holds object references, so its elements are one pointer wide and the address of
  // element 0 can be read as a native array of pointers.
  auto** elements = reinterpret_cast<ScriptObject**>(api.ScriptApiArrayElementAddress(all, sizeof(void*), 0));
  // Run-time ids count down: the later object has the lower id.
  EXPECT_EQ(elements[0], second->GetBoundScriptObject());
  EXPECT_EQ(elements[1], first->GetBoundScriptObject());
  // Only the active one.
  EXPECT_EQ(GetScriptArrayLength(FindObjectsOfScriptType(receiverType, kQueryActiveOnly)), 1);
  // Engine types: the transforms of both entities.
  EXPECT_GE(GetScriptArrayLength(FindObjectsOfScriptType(TypeNamed("Orrery.TransformComponent, OrreryEngine"), kQueryAll)), 2);
  // Objects flagged hidden (an entity passes the flag to its components)
  // show only when asked for.
  b->SetObjectFlags(4);
  EXPECT_EQ(GetScriptArrayLength(FindObjectsOfScriptType(receiverType, kQueryAll)), 1);
  // Asking for hidden objects adds them to the others: the visible behaviour on A and the hidden
  // one on B, which is also inactive.
  EXPECT_EQ(GetScriptArrayLength(FindObjectsOfScriptType(receiverType, kQueryIncludeHidden)), 2);
  // A type that is no engine object type is reported.
  EXPECT_EQ(FindObjectsOfScriptType(TypeNamed("System.String"), kQueryAll), nullptr);
  // The report gives the short type name, String, and not the full name that was asked for.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("no engine object type: String").size(), 1u);
  EXPECT_EQ(FindObjectsOfScriptType(nullptr, kQueryAll), nullptr);
  ScriptTestWorld::Destroy(a);
  ScriptTestWorld::Destroy(b);
}

TEST_F(ScriptQueryTest, ManyMatchesComeInOrderAsWell) {
  EntityObject* holder = ScriptTestWorld::MakeEntity("Many");
  for (int i = 0; i < 600; ++i) ScriptTestWorld::AddBehaviour(holder, "SecondReceiver");
  ScriptArray* found = FindObjectsOfScriptType(TypeNamed("ScriptTests.SecondReceiver"), kQueryAll);
  ASSERT_EQ(GetScriptArrayLength(found), 600);
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  auto** elements = reinterpret_cast<ScriptObject**>(api.ScriptApiArrayElementAddress(found, sizeof(void*), 0));
  // Comparing each neighbour with a strict less-than proves that the ids ascend and also that no
  // object is listed twice.
  for (int i = 1; i < 600; ++i)
    ASSERT_LT(GetScriptObjectInstanceId(elements[i - 1]), GetScriptObjectInstanceId(elements[i]));
  ScriptTestWorld::Destroy(holder);
}

TEST_F(ScriptQueryTest, ComponentsOfAnEntityByScriptType) {
  EntityObject* parent = ScriptTestWorld::MakeEntity("Parent");
  EntityObject* child = ScriptTestWorld::MakeEntity("Child");
  static_cast<TransformComponent*>(child->FindComponentExactClass(TransformComponent::kClassId))
      ->SetParent(static_cast<TransformComponent*>(parent->FindComponentExactClass(TransformComponent::kClassId)), 0);
  ScriptBehaviourComponent* seeker = ScriptTestWorld::AddBehaviour(parent, "Seeker");
  ScriptTestWorld::AddBehaviour(parent, "Receiver");
  ScriptTestWorld::AddBehaviour(child, "Receiver");
  ScriptTestWorld::AddBehaviour(child, "SecondReceiver");
  // Calls a query method of the Seeker on the parent, so each answer is given from the parent's
  // point of view. The script returns the type names it found, joined by commas.
  auto ask = [&](const char* method, const char* type) {
    const ScriptMethodRecord* record = seeker->FindMethodByName(method);
    ScriptMethodCall call(record);
    call.target = seeker->GetBoundScriptObject();
    call.AddObjectArgument(TypeNamed(type));
    return test::TextOf(call.Invoke());
  };
  EXPECT_EQ(ask("Mine", "Orrery.TransformComponent, OrreryEngine"), "TransformComponent");
  EXPECT_EQ(ask("Mine", "ScriptTests.Receiver"), "Receiver");
  // Asking for the base class finds the derived script types, in the order they were added. The
  // two behaviours on the child are left out, as Mine looks at the entity alone.
  EXPECT_EQ(ask("Mine", "Orrery.ScriptBehaviourComponent, OrreryEngine"), "Seeker,Receiver");
  // One receiver is the parent's own and the other is the child's: Below includes the entity it
  // starts from.
  EXPECT_EQ(ask("Below", "ScriptTests.Receiver"), "Receiver,Receiver");
  // Only the child has a SecondReceiver, so the answer shows that First does not look below the
  // entity.
  EXPECT_EQ(ask("First", "ScriptTests.SecondReceiver"), "none");
  EXPECT_EQ(ask("First", "ScriptTests.Receiver"), "Receiver");
  // The transform class matches exactly, never a derived class.
  std::vector<ObjectBase*> found;
  EXPECT_TRUE(CollectComponentsOfClass(parent, false, TransformComponent::kClassId, found));
  // The child has a transform as well, so a search that went down the hierarchy would find two.
  EXPECT_EQ(found.size(), 1u);
  ScriptObject* wrapper = GetComponentScriptObjectByName(child, "SecondReceiver");
  ASSERT_NE(wrapper, nullptr);
  // An engine component is found by its class name just as a script is by its own, and the result
  // is the same wrapper object that the binding gives for that component.
  EXPECT_EQ(GetComponentScriptObjectByName(child, "TransformComponent"),
            GetOrCreateScriptObject(child->FindComponentExactClass(TransformComponent::kClassId)));
  ScriptTestWorld::Destroy(parent);
}

TEST_F(ScriptQueryTest, DestroyingWithoutDelayDisablesNowAndDestroysAtTheNextStage) {
  EntityObject* parent = ScriptTestWorld::MakeEntity("Doomed");
  EntityObject* child = ScriptTestWorld::MakeEntity("Doomed child");
  static_cast<TransformComponent*>(child->FindComponentExactClass(TransformComponent::kClassId))
      ->SetParent(static_cast<TransformComponent*>(parent->FindComponentExactClass(TransformComponent::kClassId)), 0);
  ScriptTestWorld::AddBehaviour(parent, "LifecycleProbe");
  ScriptTestWorld::AddBehaviour(child, "LifecycleProbe");
  ScriptTestWorld::Take();
  // The id is kept because the entity pointer must not be used once the object is gone, while a
  // lookup by id simply finds nothing.
  const InstanceId id = parent->GetInstanceId();
  DestroyObjectWithDelay(id, 0.0f);
  // The pair of messages comes twice, once for the parent and once for the child, although only
  // the parent's id was passed.
  EXPECT_EQ(ScriptTestWorld::Take(),
            "LifecycleProbe.OnDisabled|LifecycleProbe.OnAfterDisabled|LifecycleProbe.OnDisabled|LifecycleProbe.OnAfterDisabled");
  EXPECT_NE(FindObjectByIdLocked(id), nullptr);
  ScriptTestWorld::Frame();
  EXPECT_EQ(FindObjectByIdLocked(id), nullptr);
}

TEST_F(ScriptQueryTest, DestroyingWithADelayWaitsAndDisablesNothingNow) {
  EntityObject* entity = ScriptTestWorld::MakeEntity("Later");
  ScriptTestWorld::AddBehaviour(entity, "FrameOnly");
  const InstanceId id = entity->GetInstanceId();
  DestroyObjectWithDelay(id, 2.0f);
  // The entity must outlive 60 frames and be gone after 130. For a delay of 2 seconds, that holds
  // with a frame step between about 0.0154 s (2 / 130) and 0.0333 s (2 / 60).
  ScriptTestWorld::Frames(60);
  EXPECT_NE(FindObjectByIdLocked(id), nullptr);
  // Not disabled meanwhile: it still runs every frame.
  EXPECT_NE(ScriptTestWorld::Take().find("FrameOnly.OnFrame"), std::string::npos);
  ScriptTestWorld::Frames(70);
  EXPECT_EQ(FindObjectByIdLocked(id), nullptr);

  EntityObject* kept = ScriptTestWorld::MakeEntity("Kept");
  // With play switched off the request is refused with a report. Play is switched on again before
  // the checks, so the frame below runs as usual and would carry out the destruction if one had
  // been queued.
  SetRuntimePlaying(false);
  ScriptTestRuntime::ClearReports();
  DestroyObjectWithDelay(kept->GetInstanceId(), 0.0f);
  SetRuntimePlaying(true);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("only while the content plays").size(), 1u);
  ScriptTestWorld::Frame();
  EXPECT_NE(FindObjectByIdLocked(kept->GetInstanceId()), nullptr);
  ScriptTestWorld::Destroy(kept);
}

}  // namespace
}  // namespace orrery::script_query_runtime_tests
