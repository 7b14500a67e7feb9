// Messages and calls by name: to an entity, its descendants and ancestors,
// the argument conversions, engine messages, and delayed and repeated calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/log/Log.h"
#include "core/objects/MessageIdentifier.h"
#include "core/transform/TransformComponent.h"
#include "core/objects/EntityObject.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptCoroutine.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptStrings.h"
#include "objectstore/SceneComponents.h"
#include "physics/PhysicsEvents.h"
#include "bindings/PhysicsContactObjects.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery {

// Messages the test behaviours receive (flag bit 0: scripts may receive
// them; bit 2: not for disabled behaviours).
MessageIdentifier kTestPingMessage("TestPing", kMessageFlagDefaultHandler, kMessageArgumentInt);
// Differs from kTestPlainMessage in the skip flag alone, so a difference in how the two are
// delivered to a disabled behaviour comes from that flag.
MessageIdentifier kTestQuietMessage("TestQuiet", kMessageFlagDefaultHandler | kMessageFlagSkipDisabled,
                                    kMessageArgumentNone);
MessageIdentifier kTestPlainMessage("TestPlain", kMessageFlagDefaultHandler, kMessageArgumentNone);
// Two of the contact messages physics sends (physics is not linked here),
// with a contact record as their argument.
constexpr int32_t kContactRecordArgument = 100004;
// These use the message names of physics itself, so behaviours are matched by the same method
// names as in a running scene.
MessageIdentifier kTestContactBegan(kContactBeganMessageName, kMessageFlagDefaultHandler, kContactRecordArgument);
MessageIdentifier kTestContactEnded(kContactEndedMessageName, kMessageFlagDefaultHandler, kContactRecordArgument);

namespace {

using test::ScriptTestRuntime;
using test::ScriptTestWorld;

// Makes the script object that a call by name takes as its argument. The class comes from the
// manager's engine table, so the runtime must be up and the engine library loaded before this is
// called.
ScriptObject* BoxInt(int32_t value) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  return api.ScriptApiValueBox(api.ScriptApiDomainGet(),
                               ScriptTestRuntime::Manager().GetEngineClass(kEngineInt32Class), &value);
}

// The counterpart for doubles, used to hand an integer parameter a value that has to be converted.
ScriptObject* BoxDouble(double value) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  return api.ScriptApiValueBox(api.ScriptApiDomainGet(),
                               ScriptTestRuntime::Manager().GetEngineClass(kEngineDoubleClass), &value);
}

// Gives the tests a fresh entity with two behaviours. Calls are checked through a text log: script
// methods add entries, and Take returns them joined by '|' and empties the log.
class ScriptMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    entity_ = ScriptTestWorld::MakeEntity("Receivers");
    // Receiver is added before SecondReceiver, and the expected logs below depend on that order.
    receiver_ = ScriptTestWorld::AddBehaviour(entity_, "Receiver");
    second_ = ScriptTestWorld::AddBehaviour(entity_, "SecondReceiver");
    // Throws away what creating the behaviours may have logged, so that a test sees just the
    // entries it causes itself.
    ScriptTestWorld::Take();
    ScriptTestRuntime::ClearReports();
  }
  void TearDown() override {
    // The pointer is null when a test has already had the entity destroyed.
    if (entity_ != nullptr) ScriptTestWorld::Destroy(entity_);
  }

  // Destroyed in TearDown. A test whose scripts destroy the entity must set this to null.
  EntityObject* entity_ = nullptr;
  ScriptBehaviourComponent* receiver_ = nullptr;
  ScriptBehaviourComponent* second_ = nullptr;
};

// The result tells whether at least one method was called: an unknown name gives false, and so
// does a known name on an inactive entity.
TEST_F(ScriptMessageTest, AMessageByNameReachesEveryBehaviourThatHasTheMethod) {
  EXPECT_TRUE(SendMessageToEntityScripts(entity_, "Hello", nullptr));
  EXPECT_EQ(ScriptTestWorld::Take(), "Receiver.Hello|SecondReceiver.Hello");
  EXPECT_FALSE(SendMessageToEntityScripts(entity_, "Nobody", nullptr));
  // A method without a parameter is called without the argument.
  EXPECT_TRUE(SendMessageToEntityScripts(entity_, "Hello", BoxInt(4)));
  EXPECT_EQ(ScriptTestWorld::Take(), "Receiver.Hello|SecondReceiver.Hello");
  // From here the entity is inactive, so the methods that answered above are no longer called.
  entity_->RequestActivation(false);
  EXPECT_FALSE(SendMessageToEntityScripts(entity_, "Hello", nullptr));
  EXPECT_EQ(ScriptTestWorld::Take(), "");
}

// Only Receiver has these methods, so one entry is expected for a call that succeeds and none for
// one that cannot be converted.
TEST_F(ScriptMessageTest, ArgumentsAreConvertedToTheParameter) {
  SendMessageToEntityScripts(entity_, "TakeFloat", BoxInt(3));
  SendMessageToEntityScripts(entity_, "TakeInt", BoxDouble(2.7));
  // The negative value tells cutting off from rounding down: -2.7 becomes -2, where rounding down
  // would give -3.
  SendMessageToEntityScripts(entity_, "TakeInt", BoxDouble(-2.7));
  SendMessageToEntityScripts(entity_, "TakeEntity", GetOrCreateScriptObject(entity_));
  EXPECT_EQ(ScriptTestWorld::Take(), "Receiver.TakeFloat 3|Receiver.TakeInt 2|Receiver.TakeInt -2|Receiver.TakeEntity some");
  // A string fits no integer: the engine's mismatch method reports it.
  SendMessageToEntityScripts(entity_, "TakeInt", reinterpret_cast<ScriptObject*>(NewScriptStringOrEmpty("seven")));
  // The empty log shows that the method was not entered at all, not even with a default value.
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("TakeInt cannot take an argument of type System.String").size(), 1u);
  // An object of the wrong class goes the same way.
  SendMessageToEntityScripts(entity_, "TakeEntity", BoxInt(1));
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("TakeEntity cannot take an argument").size(), 1u);
}

// A call by name carries at most one argument. TakeInt gets none and TakeTwo gets one of two;
// neither method may run, and both give the same report, hence the count of 2.
TEST_F(ScriptMessageTest, MethodsThatNeedMoreThanACallGivesAreReported) {
  SendMessageToEntityScripts(entity_, "TakeInt", nullptr);
  SendMessageToEntityScripts(entity_, "TakeTwo", BoxInt(1));
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("takes an argument that the call does not give").size(), 2u);
}

TEST_F(ScriptMessageTest, BroadcastsGoDownAndUpwardsSendsGoUp) {
  EntityObject* child = ScriptTestWorld::MakeEntity("Child");
  ScriptTestWorld::AddBehaviour(child, "SecondReceiver");
  auto* childTransform = static_cast<TransformComponent*>(child->FindComponentExactClass(TransformComponent::kClassId));
  auto* parentTransform = static_cast<TransformComponent*>(entity_->FindComponentExactClass(TransformComponent::kClassId));
  // Fatal, because without the parent link the broadcast and the upwards send would have nowhere
  // to go.
  ASSERT_TRUE(childTransform->SetParent(parentTransform, 0));
  ScriptTestWorld::Take();
  EXPECT_TRUE(BroadcastMessageToEntityScripts(entity_, "Hello", nullptr));
  // The entity itself comes first with its two behaviours, then the child with its one.
  EXPECT_EQ(ScriptTestWorld::Take(), "Receiver.Hello|SecondReceiver.Hello|SecondReceiver.Hello");
  EXPECT_TRUE(SendMessageUpwardsToEntityScripts(child, "Hello", nullptr));
  // The upwards send starts with the child itself, not with its parent, and then goes through the
  // parent's behaviours in their usual order.
  EXPECT_EQ(ScriptTestWorld::Take(), "SecondReceiver.Hello|Receiver.Hello|SecondReceiver.Hello");
  // A plain send stays on its entity: the parent's behaviours hear nothing.
  EXPECT_TRUE(SendMessageToEntityScripts(child, "Hello", nullptr));
  EXPECT_EQ(ScriptTestWorld::Take(), "SecondReceiver.Hello");
}

// The first behaviour destroys the entity during its own call, so the send must not go on to the
// next one, which is gone with it. The result is still true because one method ran.
TEST_F(ScriptMessageTest, ASendStopsWhenACallDestroysTheEntity) {
  EXPECT_TRUE(SendMessageToEntityScripts(entity_, "DestroyEntity", nullptr));
  EXPECT_EQ(ScriptTestWorld::Take(), "Receiver.DestroyEntity");
  // Keeps TearDown from destroying the entity a second time.
  entity_ = nullptr;
}

// Sends through the engine's message identifiers instead of a method name; the integer travels in
// a MessageArgument and reaches the script method as its parameter.
TEST_F(ScriptMessageTest, EngineMessagesReachTheirMethodsAndSkipDisabledBehavioursWhenAsked) {
  MessageArgument ping = MessageArgument::Int(5);
  entity_->SendMessageToComponents(kTestPingMessage, &ping);
  EXPECT_EQ(ScriptTestWorld::Take(), "Receiver.TestPing 5");
  // Both messages below go to this disabled behaviour. The quiet one is skipped and the plain one
  // arrives, so a single entry is left.
  receiver_->SetEnabled(false);
  MessageArgument none;
  entity_->SendMessageToComponents(kTestQuietMessage, &none);
  entity_->SendMessageToComponents(kTestPlainMessage, &none);
  EXPECT_EQ(ScriptTestWorld::Take(), "Receiver.TestPlain");
}

// What MakeContactObject returns. It has to be set before a message is sent with that maker
// installed.
ScriptObject* gContactObject = nullptr;
// Ignores the record, so the test below can control whether a script object exists without filling
// in a real one.
ScriptObject* MakeContactObject(const void*) { return gContactObject; }

TEST_F(ScriptMessageTest, ContactMessagesReachBehavioursAndTheirHandlersSetTheEntitysEventMask) {
  EntityObject* entity = ScriptTestWorld::MakeEntity("Contacts");
  ScriptTestWorld::AddBehaviour(entity, "ContactListener");
  entity->UpdateEventMask();
  // A began (or ended) handler asks for contact reports; no continuing one.
  EXPECT_EQ(entity->GetEventMask() & 3u, 2u);
  // Just the address of this travels in the message. Its type does not matter, because the maker
  // installed below never reads it.
  int record = 0;
  MessageArgument contact{kContactRecordArgument, reinterpret_cast<uintptr_t>(&record), 0};
  entity->SendMessageToComponents(kTestContactBegan, &contact);
  EXPECT_EQ(ScriptTestWorld::Take(), "ContactListener.OnContactBegan");
  // A handler that takes the record hears nothing while no script object
  // can be made for it.
  entity->SendMessageToComponents(kTestContactEnded, &contact);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  gContactObject = BoxInt(1);
  SetContactScriptObjectMaker(&MakeContactObject);
  entity->SendMessageToComponents(kTestContactEnded, &contact);
  // The maker is shared by the whole process. Left installed, it would give later tests a script
  // object where they expect none.
  SetContactScriptObjectMaker(nullptr);
  gContactObject = nullptr;
  EXPECT_EQ(ScriptTestWorld::Take(), "ContactListener.OnContactEnded some");
  ScriptTestWorld::Destroy(entity);
}

// One record is sent three times with changes between, to show that the same contact reads
// differently from its two sides.
TEST_F(ScriptMessageTest, ContactRecordsReachBehavioursAsTheReceivingSideSeesThem) {
  InstallContactScriptObjects();
  EntityObject* entity = ScriptTestWorld::MakeEntity("Struck");
  ScriptTestWorld::AddBehaviour(entity, "ContactReader");
  // The other side: an entity whose collider and body scripts can hold.
  EntityObject* other = ScriptTestWorld::MakeEntity("Striker");
  ComponentBase* body = AddComponentByClassName(*other, "RigidBodyComponent");
  ComponentBase* collider = AddComponentByClassName(*other, "SphereColliderComponent");
  ASSERT_NE(body, nullptr);
  ASSERT_NE(collider, nullptr);
  // Side B stays without a body and a collider, so "some" and "none" in the log show which side
  // was taken as the other one.
  ContactEventRecord record;
  record.eventFlags = kContactBegan;
  record.rigidBodyA = body;
  record.colliderA = collider;
  record.relativeVelocity = Vector3(1.0f, -2.0f, 3.0f);
  // Forces on side A over a step of the default fixed delta (0.02 s).
  record.sumNormalForce = Vector3(0.0f, 100.0f, 0.0f);
  // The impulse is the sum of both forces times the step: (50,100,0) * 0.02 = (1,2,0) for side A,
  // and the opposite (-1,-2,0) for side B.
  record.sumFrictionForce = Vector3(50.0f, 0.0f, 0.0f);
  record.points.push_back(ContactPointRecord{collider, nullptr, Vector3(4.0f, 5.0f, 6.0f), Vector3(0.0f, 1.0f, 0.0f)});
  record.points.push_back(ContactPointRecord{collider, nullptr, Vector3(7.0f, 8.0f, 9.0f), Vector3(1.0f, 0.0f, 0.0f)});
  // Holds the address of the record, not a copy, so changing side or points below is enough for
  // the next send. The record has to outlive the last of them.
  MessageArgument contact{kContactRecordArgument, reinterpret_cast<uintptr_t>(&record), 0};
  // Received by side B: the other side is A, its velocity as stored, the
  // normals (from B towards A) turned towards the receiver.
  record.side = 1;
  entity->SendMessageToComponents(kTestContactBegan, &contact);
  EXPECT_EQ(ScriptTestWorld::Take(),
            "ContactReader v=(1,-2,3) body=some collider=some impulse=(-1,-2,0) count=2 p=(4,5,6) n=(0,-1,0) this=none other=some"
            " p=(7,8,9) n=(-1,0,0) this=none other=some");
  // Received by side A: the other side is B (no body, no collider here).
  record.side = 0;
  entity->SendMessageToComponents(kTestContactBegan, &contact);
  EXPECT_EQ(ScriptTestWorld::Take(),
            "ContactReader v=(-1,2,-3) body=none collider=none impulse=(1,2,0) count=2 p=(4,5,6) n=(0,1,0) this=some other=none"
            " p=(7,8,9) n=(1,0,0) this=some other=none");
  // A record without contacts gives an empty list.
  record.points.clear();
  // Velocity and impulse come from the record itself and not from its points, so they stay as they
  // were while the count drops to 0.
  entity->SendMessageToComponents(kTestContactBegan, &contact);
  EXPECT_EQ(ScriptTestWorld::Take(), "ContactReader v=(-1,2,-3) body=none collider=none impulse=(1,2,0) count=0");
  SetContactScriptObjectMaker(nullptr);
  ScriptTestWorld::Destroy(other);
  ScriptTestWorld::Destroy(entity);
}

// The call itself logs nothing; the entry comes from the part of the method that runs when the
// coroutine is resumed one frame later.
TEST_F(ScriptMessageTest, AnEnumeratorResultOfACallByNameBecomesACoroutine) {
  SendMessageToEntityScripts(entity_, "Later", nullptr);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  ScriptTestWorld::Frame();
  EXPECT_EQ(ScriptTestWorld::Take(), "Receiver.Later.resumed");
}

// Pending gives two flags that are true while the call is waiting and false once it has run. The
// delay lies between 20 and 40 frames: nothing is logged after the first 20, one tick after the
// next 20.
TEST_F(ScriptMessageTest, DelayedAndRepeatedCallsByName) {
  ScriptTestWorld::CallOn(receiver_, "ScheduleOnce");
  EXPECT_EQ(test::TextOf(ScriptTestWorld::CallOn(receiver_, "Pending")), "True True");
  ScriptTestWorld::Frames(20);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  ScriptTestWorld::Frames(20);
  EXPECT_EQ(ScriptTestWorld::Take(), "Receiver.Tick");
  EXPECT_EQ(test::TextOf(ScriptTestWorld::CallOn(receiver_, "Pending")), "False False");

  ScriptTestWorld::CallOn(receiver_, "ScheduleRepeating");
  ScriptTestWorld::Frames(31);
  const std::string ticks = ScriptTestWorld::Take();
  // Entries are joined by '|', so two separators mean at least three ticks.
  EXPECT_GE(std::count(ticks.begin(), ticks.end(), '|'), 2) << ticks;
  ScriptTestWorld::CallOn(receiver_, "CancelTicks");
  // Three ticks within 31 frames put them at most 15 frames apart, so 20 quiet frames are enough
  // to show that the repetition has ended.
  ScriptTestWorld::Frames(20);
  EXPECT_EQ(ScriptTestWorld::Take(), "");

  ScriptTestWorld::CallOn(receiver_, "ScheduleTooFast");
  EXPECT_EQ(ScriptTestWorld::Take(), "refused: A repeated call needs an interval of more than 0.00001 seconds");
  // The refused call must not have been queued either.
  EXPECT_EQ(test::TextOf(ScriptTestWorld::CallOn(receiver_, "Pending")), "False False");
}

TEST_F(ScriptMessageTest, ACoroutineStartsByNameOnlyOnAnActiveEntity) {
  EXPECT_EQ(receiver_->StartCoroutineByName("Later", nullptr) != nullptr, true);
  EXPECT_EQ(receiver_->StartCoroutineByName("Missing", nullptr), nullptr);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("No coroutine method Missing").size(), 1u);
  entity_->RequestActivation(false);
  // The same name started a coroutine above, so the null result comes from the inactive entity,
  // and it has a report of its own.
  EXPECT_EQ(receiver_->StartCoroutineByName("Later", nullptr), nullptr);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("cannot start: the entity").size(), 1u);
}

}  // namespace
}  // namespace orrery
