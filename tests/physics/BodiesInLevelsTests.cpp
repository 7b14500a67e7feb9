// Rigid bodies, primitive colliders and surface materials in levels: level
// files made by the content tool's library are read by the program's
// object-store reader, woken the way content integration wakes them, and
// stepped through the physics world's fixed step (write-back of poses and
// event dispatch included).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/math/RotationConversions.h"
#include "core/objects/ReportCapture.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/LoadedObjectAwakening.h"
#include "objectstore/ObjectDestruction.h"
#include "physics/CharacterMoverComponent.h"
#include "physics/ContinuousForceBehaviour.h"
#include "physics/PhysicsClassEntries.h"
#include "physics/PhysicsMessages.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "physics/RigidBodyComponent.h"
#include "physics/SurfaceMaterial.h"
#include "physics/WheelColliderComponent.h"
#include "physics/sdk/SimCharacter.h"
#include "physics/sdk/SimWheel.h"
#include "physics/sdk/SimulationLayer.h"
#include "PhysicsLevelSupport.h"
#include "PhysicsTestObjectModel.h"

namespace orrery::bodies_in_levels_tests {
namespace {

using json = nlohmann::json;
using testing::ReportCapture;

using physics_test::IdOf;
using physics_test::LevelDescription;
using physics_test::Num;
using physics_test::ResolveForTest;
using physics_test::Vec;

// --- A component that records the physics messages its entity hears ---

struct Heard {
  // Name of the entity that carries the listener, not of the listener itself; tests look messages
  // up by it.
  std::string entity;
  std::string message;
  std::string other;  // the argument collider's entity, or the other side of a contact
  // Contact messages store 0 or 1 here, the receiver's place in the contact record. Trigger, joint
  // and velocity messages have no sides and store -1.
  int32_t side = -1;
};
// The handlers are static functions with no test instance to write to, so they share this one list
// with the test bodies. It outlives a single test, which is why SetUp clears it, and several tests
// clear it again after their settling steps so that later counts start from zero.
std::vector<Heard>& HeardMessages() {
  static std::vector<Heard> heard;
  return heard;
}
// When set, a listener that hears a contact begin tries to destroy the
// other side's rigid body at once (and the world must refuse it).
bool gDestroyOtherOnContact = false;
// When set before a level loads, listeners hear their body's velocity after
// each step; one that hears it destroys gDestroyOnVelocity (once).
bool gListenToVelocity = false;
// A one-shot target: the first OnVelocity call takes it and sets it back to null. The pointer does
// not own the object, so a test that uses it must also drop the same object from objects_ after
// the step.
ObjectBase* gDestroyOnVelocity = nullptr;

// Each handler turns a message into one Heard entry and returns 1. What the handlers do beyond
// recording is steered by the three globals above. An entity may carry several listeners, and then
// each one adds its own entry for the same message.
class PhysicsListener : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(PhysicsListener, ComponentBase, 178)
  ORRERY_DECLARE_TRANSFER(PhysicsListener)
 public:
  PhysicsListener(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  // Contact and trigger tests rely on the first two bits being set in each listener. The velocity
  // bit depends on the flag's value at the moment of the call, so changing the flag halfway
  // through a test is no reliable way to switch velocity messages on.
  uint32_t GetEventMask() const override {
    return kContactStayEventBit | kContactEnterExitEventBit | (gListenToVelocity ? kBodyVelocityEventBit : 0u);
  }
  // Handlers are registered for the class, not per object, and each registration names the kind of
  // argument its handler decodes. That kind has to match the cast in the handler: OnTrigger reads
  // a collider pointer, OnContact a pointer to a contact record, OnJointBreak an integer made from
  // the break force.
  static void InitClass() {
    for (MessageIdentifier* message : {&kTriggerEnterMessage, &kTriggerStayMessage, &kTriggerExitMessage})
      RegisterMessageHandler(kClassId, *message, &OnTrigger, kMessageArgumentCollider);
    for (MessageIdentifier* message : {&kCollisionEnterMessage, &kCollisionStayMessage, &kCollisionExitMessage})
      RegisterMessageHandler(kClassId, *message, &OnContact, kMessageArgumentContactRecord);
    RegisterMessageHandler(kClassId, kJointBreakMessage, &OnJointBreak, kMessageArgumentFloatFromInt);
    // Registered whether or not gListenToVelocity is set; it is the event mask that keeps velocity
    // messages out of the other tests' lists.
    RegisterMessageHandler(kClassId, kBodyVelocityMessage, &OnVelocity, kMessageArgumentVector3);
  }
  // Records first and destroys afterwards, so the message is in the list even when the destruction
  // has side effects. The target is copied and the global cleared before the call, so the next
  // listener to hear its velocity, or a nested call, finds null and does not destroy the object
  // again.
  static int32_t OnVelocity(ObjectBase* receiver, int32_t messageId, MessageArgument* argument) {
    (void)argument;
    HeardMessages().push_back({static_cast<PhysicsListener*>(receiver)->GetName(), NameOf(messageId), "", -1});
    ObjectBase* target = gDestroyOnVelocity;
    gDestroyOnVelocity = nullptr;
    if (target != nullptr) DestroyObjectNow(target);
    return 1;
  }
  // Turns the numeric id back into the registered name, so that tests can compare with the name
  // member of the message constants. An id without a descriptor gives "?", which matches none of
  // the expected names and shows up in a failed comparison.
  static const char* NameOf(int32_t messageId) {
    const MessageDescriptor* message = GetMessageHandlerTable().GetMessageDescriptor(messageId);
    return message != nullptr ? message->name : "?";
  }
  static int32_t OnTrigger(ObjectBase* receiver, int32_t messageId, MessageArgument* argument) {
    auto* self = static_cast<PhysicsListener*>(receiver);
    // The argument carries the other collider's address as an integer. The pointer is used just
    // for the duration of the handler; the list keeps a copy of the name, so entries stay readable
    // after the collider is gone.
    auto* other = reinterpret_cast<ComponentBase*>(argument->value);
    HeardMessages().push_back({self->GetName(), NameOf(messageId), other->GetName(), -1});
    return 1;
  }
  // Stores the force as text in the field that otherwise names the other side. GetInt gives a
  // whole number, so a break force of 1234.75 is recorded as "1234".
  static int32_t OnJointBreak(ObjectBase* receiver, int32_t messageId, MessageArgument* argument) {
    auto* self = static_cast<PhysicsListener*>(receiver);
    HeardMessages().push_back({self->GetName(), NameOf(messageId), std::to_string(argument->GetInt()), -1});
    // A handler may try to take the joint away itself: refused while the
    // dispatch runs.
    if (gDestroyOtherOnContact) DestroyObjectNow(self);
    return 1;
  }
  // The record is shared by both receivers, and side tells which half is the receiver's own: 0
  // means the receiver is A and the other is B. The other side's rigid body is preferred and its
  // collider is the fallback, so a ball landing on a ground without a body still gets the name
  // "Ground".
  static int32_t OnContact(ObjectBase* receiver, int32_t messageId, MessageArgument* argument) {
    auto* self = static_cast<PhysicsListener*>(receiver);
    auto* record = reinterpret_cast<ContactEventRecord*>(argument->value);
    ComponentBase* other = record->side == 0 ? (record->rigidBodyB ? record->rigidBodyB : record->colliderB)
                                             : (record->rigidBodyA ? record->rigidBodyA : record->colliderA);
    HeardMessages().push_back({self->GetName(), NameOf(messageId), other->GetName(), record->side});
    // Acts on enter messages alone and needs a body on both sides, so static scenery is never the
    // target. With side 0 the receiver is A and body B is the one to destroy; with side 1 it is
    // the reverse.
    if (gDestroyOtherOnContact && messageId == kCollisionEnterMessage.id && record->rigidBodyA && record->rigidBodyB)
      DestroyObjectNow(record->side == 0 ? record->rigidBodyB : record->rigidBodyA);
    return 1;
  }
};

// The listener has no stored fields of its own, so a level can add one without giving any field
// values.
template <class TransferFunction>
void PhysicsListener::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
}
ORRERY_IMPLEMENT_TRANSFER(PhysicsListener)
void PhysicsListener::RegisterClass() { RegisterConcreteClass<PhysicsListener>(); }

// The initialiser runs before main, so the listener's class entry has been handed over by the time
// a fixture first asks for the object model. Its value is of no interest; the call is.
const bool kListenerEntryAdded =
    physics_test::AddTestClassEntry(PhysicsListener::kClassId, &PhysicsListener::RegisterClass, &PhysicsListener::InitClass);

// Has to run before any object of these classes is produced or loaded, hence its place as the
// first call in SetUp. The cast to void merely uses the constant, so that it does not count as
// unused.
void EnsurePhysicsObjectModel() {
  (void)kListenerEntryAdded;
  physics_test::EnsurePhysicsLevelObjectModel();
}

// --- Level descriptions ---

json BoxFields(const Vector3& size, const Vector3& center = Vector3::Zero(), int32_t material = 0) {
  json fields = {{"size", Vec(size)}, {"center", Vec(center)}, {"enabled", 1}};
  // Local id 0 stands for no material. The field is then left out altogether, so the collider is
  // loaded without a reference instead of with one to object 0.
  if (material != 0) fields["material"] = {{"localId", material}};
  return fields;
}
json SphereFields(float radius, int32_t material = 0, bool trigger = false) {
  json fields = {{"radius", Num(radius)}, {"center", Vec(Vector3::Zero())}, {"enabled", 1}, {"isTrigger", trigger ? 1 : 0}};
  if (material != 0) fields["material"] = {{"localId", material}};
  return fields;
}
// Linear damping is zero so that falls are not slowed: the rebound heights and the comparisons
// between falling bodies count on it. Callers change single entries of the returned object, for
// instance useGravity or interpolation, before they add the component.
json BodyFields(float mass = 1.0f) {
  return {{"mass", Num(mass)}, {"linearDamping", 0.0}, {"angularDamping", 0.05}, {"useGravity", 1}};
}

// Each test builds a level, loads it, and finds the objects by local id. Entity returns the id of
// the transform: the entity object is one below it, and components added straight afterwards
// follow one by one. With a ball at id n, its first component is n + 1, its second n + 2 and its
// EntityObject n - 1. Adding a component in between shifts these offsets.
class BodiesInLevels : public ::testing::Test {
 protected:
  // The order matters: the classes must be registered before the world can be produced, the
  // reference hook must be in place before a level resolves its links, and the world must be reset
  // and woken before it is published in the manager slot where loaded components look for it.
  void SetUp() override {
    EnsurePhysicsObjectModel();
    // A fatal check: without the engine's SDK object the rest of the set-up has nothing to build a
    // scene with.
    ASSERT_NE(GetPhysicsSdk(), nullptr);
    SetFileReferenceHooks(&ResolveForTest, nullptr);
    world_ = ProduceObjectOfClass<PhysicsWorld>();
    world_->Reset();
    world_->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, world_);
    // The list and the three switches are globals, so a test that stopped early at a failed
    // assertion would otherwise pass its settings on to the next one.
    HeardMessages().clear();
    gDestroyOtherOnContact = false;
    gListenToVelocity = false;
    gDestroyOnVelocity = nullptr;
  }
  void TearDown() override {
    // Components first (bodies and colliders release what they made),
    // then entities and assets.
    for (int pass = 0; pass < 3; ++pass) {
      // Taken by reference so that a destroyed object's slot becomes null and the later passes
      // skip it.
      for (ObjectBase*& object : objects_) {
        // The id is read from the object itself before it is looked up. A slot must therefore
        // never hold the address of freed memory: a test that destroys a loaded object has to set
        // its entry in objects_ to null. The lookup then skips objects that are no longer
        // registered under their id.
        if (object == nullptr || FindObjectByIdLocked(object->GetInstanceId()) != object) continue;
        const bool entity = object->GetClassId() == kEntityClassId;
        const bool transform = object->GetClassId() == kTransformClassId;
        const bool component = dynamic_cast<ComponentBase*>(object) != nullptr;
        // Pass 0 takes components other than transforms, pass 1 transforms and entities, pass 2
        // whatever remains, such as surface materials. Transforms count as components by type, so
        // they must be excluded from pass 0 explicitly.
        if ((pass == 0 && component && !transform) || (pass == 1 && (transform || entity)) || pass == 2) {
          DestroyObjectAndFree(object);
          object = nullptr;
        }
      }
    }
    // Shows that destroying the colliders and bodies also removed their actors. This has to be
    // checked while the world still exists, because the world is destroyed two lines further down.
    EXPECT_EQ(GetMainScene()->GetActorCount(), 0u);
    // The slot is emptied before the world is freed, so that a lookup during the destruction finds
    // null and not a half-destroyed world.
    SetManagerByIndex(kManagerSlotPhysics, nullptr);
    DestroyObjectAndFree(world_);
    SetFileReferenceHooks(nullptr, nullptr);
  }

  // Fills bytes_ and objects_ from the description. Passing false for verify skips the content
  // tool's read-back check, which is needed where the loaded values are meant to differ from the
  // written ones.
  void Load(const LevelDescription& level, bool verify = true) {
    physics_test::LoadLevelObjects(level, verify, bytes_, objects_);
  }

  // Looks the object up afresh at each call and gives null when the id is unknown or the object is
  // of another class. Tests use this to show that an object is gone, so keep a pointer from here
  // only as long as the object is known to live.
  template <class T>
  T* Get(int32_t localId) {
    return dynamic_cast<T*>(FindObjectByIdLocked(IdOf(localId)));
  }
  TransformComponent* TransformOf(int32_t transformId) { return Get<TransformComponent>(transformId); }

  // Runs whole fixed steps, write-back and messages included, with no frame work such as
  // InterpolatePoses in between.
  void Step(int count = 1) {
    for (int i = 0; i < count; ++i) world_->FixedStep();
  }

  // Produced in SetUp and destroyed in TearDown. Settings made on it, such as layer collisions or
  // query flags, end with the test.
  PhysicsWorld* world_ = nullptr;
  // The built level file, kept as a member so that the bytes last as long as the test does.
  std::vector<uint8_t> bytes_;
  // The objects TearDown has to destroy. Tests also append objects made after loading, such as a
  // collider's own material copy, and null the entries of those they destroy themselves.
  std::vector<ObjectBase*> objects_;
};

// --- Falling, bouncing, resting ---

TEST_F(BodiesInLevels, ABallOfBounciness08BouncesToTheHeightsTheRestitutionGives) {
  LevelDescription level;
  // The ground has no material of its own, so the combine mode decides the bounce: with the
  // maximum, the ball's 0.8 holds whatever smaller value the ground brings.
  const int32_t rubber = level.Material("Rubber", 0.8f, kSimCombineMaximum);
  // The unit box is scaled to 20 by 1 by 20 and centred at -0.5, so its top face lies at y = 0.
  // The ball's lowest point thus starts at 5 - 0.5 = 4.5 above it.
  const int32_t ground = level.Entity("Ground", Vector3(0.0f, -0.5f, 0.0f), Vector3(20.0f, 1.0f, 20.0f));
  level.Component(ground, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One()));
  const int32_t ball = level.Entity("Ball", Vector3(0.0f, 5.0f, 0.0f));
  level.Component(ball, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  level.Component(ball, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.5f, rubber));
  Load(level);
  TransformComponent* transform = TransformOf(ball);
  ASSERT_NE(Get<SphereColliderComponent>(ball + 2)->GetShape(), nullptr);
  // The apexes of the first two rebounds (the ball's lowest point above
  // the ground).
  std::vector<float> apexes;
  float previous = transform->GetWorldPosition().y;
  bool rising = false;
  // Bounded so that a ball that never rebounds ends the loop and fails the size check below
  // instead of hanging the test.
  for (int i = 0; i < 400 && apexes.size() < 2; ++i) {
    Step();
    const float y = transform->GetWorldPosition().y;
    // An apex shows one step late, when the height drops after having risen, so the highest sample
    // is the previous one. The radius is taken off to get the ball's lowest point. The first fall
    // is not counted, because rising is still false then.
    if (rising && y < previous) apexes.push_back(previous - 0.5f);
    rising = y > previous;
    previous = y;
  }
  // Fatal, since the two entries are indexed right after it.
  ASSERT_EQ(apexes.size(), 2u);
  // Each rebound keeps e^2 of the drop (the layer's documented behaviour at
  // the player's 20 ms step); Bullet's contact gap makes it a little less.
  const float drop = 4.5f;
  // With e = 0.8 the first rebound should reach 4.5 * 0.64 = 2.88, and 12 percent of that allows
  // about 0.35 either way.
  EXPECT_NEAR(apexes[0], drop * 0.64f, drop * 0.64f * 0.12f);
  // Measured against the first apex actually seen, not against the ideal 2.88, so the error of the
  // first bounce does not count twice.
  EXPECT_NEAR(apexes[1], apexes[0] * 0.64f, apexes[0] * 0.64f * 0.15f);
}

TEST_F(BodiesInLevels, StackedBoxesComeToRestAndSleep) {
  LevelDescription level;
  const int32_t ground = level.Entity("Ground", Vector3(0.0f, -0.5f, 0.0f), Vector3(20.0f, 1.0f, 20.0f));
  level.Component(ground, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One()));
  std::vector<int32_t> boxes;
  for (int i = 0; i < 4; ++i) {
    // Each box starts 0.02 further to the side and a little too high. Box 3, for example, starts
    // at x = 0.06 and y = 3.65 where its resting height is 3.5. The stack must therefore settle by
    // itself and cannot pass just by being placed at rest.
    const int32_t box = level.Entity("Box" + std::to_string(i), Vector3(0.02f * i, 0.5f + 1.05f * i, 0.0f));
    level.Component(box, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields(2.0f));
    level.Component(box, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One()));
    boxes.push_back(box);
  }
  Load(level);
  Step(250);  // five seconds
  for (size_t i = 0; i < boxes.size(); ++i) {
    auto* body = Get<RigidBodyComponent>(boxes[i] + 1);
    ASSERT_NE(body, nullptr);
    // Position alone would not show this: a stack that keeps trembling within the tolerance would
    // pass the height check but never fall asleep.
    EXPECT_TRUE(body->IsSleeping()) << "box " << i;
    const Vector3 position = TransformOf(boxes[i])->GetWorldPosition();
    // Box i rests on i boxes of height 1, so its centre belongs at 0.5 + i. The 0.05 leaves room
    // for contact gaps adding up through the stack.
    EXPECT_NEAR(position.y, 0.5f + static_cast<float>(i), 0.05f) << "box " << i;
  }
}

// --- Hierarchies ---

TEST_F(BodiesInLevels, AChildColliderJoinsItsParentsBodyAndBecomesStaticWhenMovedAway) {
  LevelDescription level;
  const int32_t parent = level.Entity("Parent", Vector3(0.0f, 10.0f, 0.0f));
  const int32_t body = level.Component(parent, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  // The child has a collider but no body, and its place is given relative to the parent, so in the
  // world it starts at (2, 10, 0).
  const int32_t child = level.Entity("Child", Vector3(2.0f, 0.0f, 0.0f), Vector3::One(), parent);
  const int32_t collider =
      level.Component(child, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One()));
  const int32_t elsewhere = level.Entity("Elsewhere", Vector3(0.0f, 0.0f, 0.0f));
  Load(level);
  auto* box = Get<BoxColliderComponent>(collider);
  ASSERT_NE(box->GetShape(), nullptr);
  EXPECT_EQ(box->GetAttachedRigidBody(), Get<RigidBodyComponent>(body));
  // The shape sits in the parent body's actor, so its local pose is the child's offset from the
  // body, x = 2, and not a world position.
  const SimPose local = box->GetShape()->GetLocalPose();
  EXPECT_NEAR(local.position.x, 2.0f, 1e-5f);
  // The body falls; the child entity follows through its parent.
  Step(10);
  EXPECT_LT(TransformOf(child)->GetWorldPosition().y, 10.0f);
  // The new parent has no body above it. No step runs between this call and the checks below, so
  // the collider has to leave the old body and find its new place during the reparenting itself.
  ASSERT_TRUE(TransformOf(child)->SetParent(TransformOf(elsewhere), 0));
  EXPECT_EQ(box->GetAttachedRigidBody(), nullptr);
  ASSERT_NE(box->GetShape(), nullptr);
  // The shape survives the move but now belongs to an actor that is not dynamic, so it stays put
  // while the former parent goes on falling.
  EXPECT_FALSE(box->GetShape()->GetActor().IsDynamic());
}

TEST_F(BodiesInLevels, ABodyDeepInItsHierarchyIsWrittenBackAfterItsAncestors) {
  LevelDescription level;
  int32_t parent = level.Entity("Top", Vector3(0.0f, 20.0f, 0.0f));
  const int32_t topBody = level.Component(parent, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  level.Component(parent, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.5f));
  // The 69 links sit at zero offset, so they add depth without moving anything. Top is at depth 0,
  // the links take 1 to 69, and Deep comes out at 70, in the world at (5, 20, 0).
  for (int i = 0; i < 69; ++i) parent = level.Entity("Level" + std::to_string(i), Vector3(0.0f, 0.0f, 0.0f), Vector3::One(), parent);
  const int32_t deep = level.Entity("Deep", Vector3(5.0f, 0.0f, 0.0f), Vector3::One(), parent);
  const int32_t deepBody = level.Component(deep, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  level.Component(deep, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.5f));
  ReportCapture capture;
  Load(level);
  EXPECT_EQ(TransformOf(deep)->GetDepth(), 70);
  Step(20);
  // Both fell freely: the deep body's world pose is its own actor's, not
  // one its ancestor moved after it was written.
  const Vector3 topActor = Get<RigidBodyComponent>(topBody)->GetPosition();
  const Vector3 deepActor = Get<RigidBodyComponent>(deepBody)->GetPosition();
  // If Top were written after Deep, the chain would carry Deep's transform down by Top's fall once
  // more, and the transform would end up below its own actor.
  EXPECT_NEAR(TransformOf(deep)->GetWorldPosition().y, deepActor.y, 1e-4f);
  EXPECT_NEAR(TransformOf(deep)->GetWorldPosition().x, deepActor.x, 1e-4f);
  EXPECT_LT(topActor.y, 20.0f);
  // Both bodies began at height 20 and stand 5 apart with radii of 0.5, so they never touch and
  // fall alike. This also shows that the lower body is simulated on its own and is not a part of
  // the upper one.
  EXPECT_NEAR(deepActor.y, topActor.y, 1e-3f);
}

// --- Events ---

TEST_F(BodiesInLevels, TriggersAndContactsReachTheEntitiesAsTheyBeginContinueAndEnd) {
  LevelDescription level;
  const int32_t ground = level.Entity("Ground", Vector3(0.0f, -0.5f, 0.0f), Vector3(20.0f, 1.0f, 20.0f));
  level.Component(ground, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One()));
  level.Component(ground, PhysicsListener::kClassId, "PhysicsListener");
  const int32_t zone = level.Entity("Zone", Vector3(0.0f, 3.0f, 0.0f));
  // The last argument makes the sphere a trigger: it reports overlaps but does not stop the ball.
  // With radii 0.5 and 0.25 around y = 3, the ball overlaps it while its centre is between 3.75
  // and 2.25.
  level.Component(zone, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.5f, 0, true));
  level.Component(zone, PhysicsListener::kClassId, "PhysicsListener");
  const int32_t ball = level.Entity("Ball", Vector3(0.0f, 5.0f, 0.0f));
  level.Component(ball, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  level.Component(ball, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.25f));
  level.Component(ball, PhysicsListener::kClassId, "PhysicsListener");
  Load(level);
  Step(100);
  // Reads the list anew on each call, so the same lambda also serves the counts taken after the
  // ball has been lifted.
  auto count = [](const std::string& entity, const std::string& message) {
    int n = 0;
    for (const Heard& heard : HeardMessages()) n += heard.entity == entity && heard.message == message ? 1 : 0;
    return n;
  };
  // The ball fell through the trigger zone: one enter and one exit on both
  // sides, stays in between.
  EXPECT_EQ(count("Zone", kTriggerEnterMessage.name), 1);
  EXPECT_EQ(count("Zone", kTriggerExitMessage.name), 1);
  EXPECT_EQ(count("Ball", kTriggerEnterMessage.name), 1);
  EXPECT_EQ(count("Ball", kTriggerExitMessage.name), 1);
  // The number of stay messages depends on how many steps the passage takes, so just a lower bound
  // is checked.
  EXPECT_GE(count("Zone", kTriggerStayMessage.name), 1);
  // Then it landed: the contact began once on each side and continues.
  EXPECT_EQ(count("Ball", kCollisionEnterMessage.name), 1);
  EXPECT_EQ(count("Ground", kCollisionEnterMessage.name), 1);
  EXPECT_GE(count("Ball", kCollisionStayMessage.name), 1);
  // Side A hears it first, then side B, with the other side named.
  for (size_t i = 0; i + 1 < HeardMessages().size(); ++i) {
    const Heard& first = HeardMessages()[i];
    // Skips the trigger messages of the fall and stops at the first contact that begins.
    if (first.message != kCollisionEnterMessage.name) continue;
    EXPECT_EQ(first.side, 0);
    // The entry right after the first must be the same contact's message to side B; anything
    // delivered between the two would break this.
    EXPECT_EQ(HeardMessages()[i + 1].side, 1);
    EXPECT_EQ(HeardMessages()[i + 1].message, kCollisionEnterMessage.name);
    EXPECT_EQ(first.other, HeardMessages()[i + 1].entity);
    break;
  }
  // Lifted away, the contact ends.
  Get<RigidBodyComponent>(ball + 1)->SetPosition(Vector3(0.0f, 8.0f, 0.0f));
  // Kinematic, so that gravity does not pull the ball back down while the end of the contact is
  // awaited.
  Get<RigidBodyComponent>(ball + 1)->SetKinematic(true);
  Step(3);
  EXPECT_EQ(count("Ball", kCollisionExitMessage.name), 1);
  EXPECT_EQ(count("Ground", kCollisionExitMessage.name), 1);
}

// The physics messages one entity heard, in order.
std::vector<Heard> HeardBy(const std::string& entity) {
  // Copies the entries, so the result stays as it was if the shared list is cleared or grows
  // afterwards.
  std::vector<Heard> heard;
  for (const Heard& one : HeardMessages())
    if (one.entity == entity) heard.push_back(one);
  return heard;
}

// Also matches the named other side, unlike the lambda in the test above, so contacts with a third
// entity are not mixed in. Each comparison adds 0 or 1, and the message is compared by its text,
// not by its address.
int CountHeard(const std::string& entity, const char* message, const std::string& other) {
  int n = 0;
  for (const Heard& heard : HeardMessages()) n += heard.entity == entity && heard.message == message && heard.other == other;
  return n;
}

// A ball moved into or out of a trigger or a contact while time stands
// still: the pair begins or ends in a paused frame, and both sides hear it
// at the next real step, once, before anything else that step brings.
struct PausedMoveCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and consist of
  // letters, digits or underscores.
  const char* name;
  Vector3 from;
  Vector3 to;
  // Off for the trigger cases, where the ball has to hover at its place, and on for the ground
  // cases, where it has to rest on the ground.
  bool gravity;
  // A pointer, so the table can be built during static initialisation without reading the message
  // constants, which may not be ready by then.
  const MessageIdentifier* message;
  const char* other;  // the entity the ball's message names
};

// Joins the level fixture with a parameter, so the cases get the same SetUp and TearDown as the
// plain tests.
class PausedMoves : public BodiesInLevels, public ::testing::WithParamInterface<PausedMoveCase> {};

// One level serves all cases: the zone stands at x = 5 and the ground contact is tried at x = 0,
// so a ground case never meets the trigger.
TEST_P(PausedMoves, BeginAndEndAreDeliveredAtTheNextRealStep) {
  const PausedMoveCase& c = GetParam();
  LevelDescription level;
  const int32_t ground = level.Entity("Ground", Vector3(0.0f, -0.5f, 0.0f), Vector3(20.0f, 1.0f, 20.0f));
  level.Component(ground, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One()));
  level.Component(ground, PhysicsListener::kClassId, "PhysicsListener");
  const int32_t zone = level.Entity("Zone", Vector3(5.0f, 3.0f, 0.0f));
  level.Component(zone, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.5f, 0, true));
  level.Component(zone, PhysicsListener::kClassId, "PhysicsListener");
  const int32_t ball = level.Entity("Ball", c.from);
  const int32_t body = level.Component(ball, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  level.Component(ball, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.25f));
  level.Component(ball, PhysicsListener::kClassId, "PhysicsListener");
  Load(level);
  Get<RigidBodyComponent>(body)->SetUseGravity(c.gravity);
  // Establishes the starting state. In the cases that move out or off, the overlap or contact must
  // already have begun, or there would be nothing to end. The messages of these steps are then
  // cleared away.
  Step(2);
  HeardMessages().clear();

  // Moved through the body and not the transform; from here until the real step, nothing but
  // paused frames sees the new place.
  Get<RigidBodyComponent>(body)->SetPosition(c.to);
  // Several paused frames see the same pair, which would show a begin or end that was queued once
  // per frame instead of once in all.
  for (int frame = 0; frame < 4; ++frame) world_->PausedStep();
  // Paused frames may notice pairs but must not call handlers.
  EXPECT_TRUE(HeardMessages().empty());
  Step();
  // Both sides hear it once, and it is the first thing each hears.
  const std::vector<Heard> byBall = HeardBy("Ball");
  const std::vector<Heard> byOther = HeardBy(c.other);
  ASSERT_FALSE(byBall.empty());
  ASSERT_FALSE(byOther.empty());
  // The message must come first, ahead of any stay message the real step itself produces.
  EXPECT_EQ(byBall[0].message, c.message->name);
  EXPECT_EQ(byBall[0].other, c.other);
  EXPECT_EQ(byOther[0].message, c.message->name);
  EXPECT_EQ(byOther[0].other, "Ball");
  // Exactly one, although four paused frames and one real step have seen the change.
  EXPECT_EQ(CountHeard("Ball", c.message->name, c.other), 1);
  EXPECT_EQ(CountHeard(c.other, c.message->name, "Ball"), 1);
  // Nothing the paused frames saw merely go on is delivered: at most the
  // real step's own continuing message per side.
  for (const MessageIdentifier* stay : {&kTriggerStayMessage, &kCollisionStayMessage})
    for (const char* entity : {"Ball", c.other}) EXPECT_LE(CountHeard(entity, stay->name, entity == std::string("Ball") ? c.other : "Ball"), 1);
}

// The ground's top is at 0 and the ball's radius is 0.25. Resting height is therefore 0.25, and
// the target 0.245 sinks the ball 0.005 into the ground so that there is a contact even though no
// time passes. The trigger cases move between the zone's centre and a point 7 above it.
const PausedMoveCase kPausedMoves[] = {
    {"IntoATrigger", Vector3(5.0f, 10.0f, 0.0f), Vector3(5.0f, 3.0f, 0.0f), false, &kTriggerEnterMessage, "Zone"},
    {"OutOfATrigger", Vector3(5.0f, 3.0f, 0.0f), Vector3(5.0f, 10.0f, 0.0f), false, &kTriggerExitMessage, "Zone"},
    {"OntoTheGround", Vector3(0.0f, 5.0f, 0.0f), Vector3(0.0f, 0.245f, 0.0f), true, &kCollisionEnterMessage, "Ground"},
    {"OffTheGround", Vector3(0.0f, 0.25f, 0.0f), Vector3(0.0f, 5.0f, 0.0f), true, &kCollisionExitMessage, "Ground"},
};

// Uses the case's own name in place of a running number, so a failure names the move that went
// wrong.
INSTANTIATE_TEST_SUITE_P(Cases, PausedMoves, ::testing::ValuesIn(kPausedMoves),
                         [](const ::testing::TestParamInfo<PausedMoveCase>& info) { return std::string(info.param.name); });

TEST_F(BodiesInLevels, APairThatBeganWhilePausedAndWhoseBodyThenWentIsNotDelivered) {
  LevelDescription level;
  const int32_t zone = level.Entity("Zone", Vector3(5.0f, 3.0f, 0.0f));
  level.Component(zone, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.5f, 0, true));
  level.Component(zone, PhysicsListener::kClassId, "PhysicsListener");
  const int32_t ball = level.Entity("Ball", Vector3(5.0f, 10.0f, 0.0f));
  const int32_t body = level.Component(ball, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  const int32_t collider =
      level.Component(ball, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.25f));
  level.Component(ball, PhysicsListener::kClassId, "PhysicsListener");
  Load(level);
  // Without gravity the ball stays at height 10, clear of the zone, until it is moved on purpose.
  Get<RigidBodyComponent>(body)->SetUseGravity(false);
  Step();
  HeardMessages().clear();
  Get<RigidBodyComponent>(body)->SetPosition(Vector3(5.0f, 3.0f, 0.0f));
  world_->PausedStep();
  // Confirms that the paused frame has queued the pair; otherwise the empty lists at the end would
  // prove nothing.
  ASSERT_EQ(world_->triggerEvents.size(), 1u);
  // Between paused frames the ball loses its collider and body.
  for (int32_t localId : {collider, body}) {
    // The slot is set to null while the object still exists. Once it is destroyed, TearDown would
    // read the id from freed memory.
    for (ObjectBase*& object : objects_)
      if (object == FindObjectByIdLocked(IdOf(localId))) object = nullptr;
    DestroyObjectAndFree(FindObjectByIdLocked(IdOf(localId)));
  }
  // A further paused frame runs with the queued record naming objects that are gone, and after it
  // a real step, where the record would have been delivered.
  world_->PausedStep();
  Step();
  // The zone still exists and listens, so this also shows that the surviving side hears nothing of
  // a partner that went.
  EXPECT_TRUE(HeardMessages().empty());
  EXPECT_TRUE(world_->triggerEvents.empty());
}

// Within one step a contact that begins delivers enter to side A, enter to
// side B, then stay to side A and stay to side B.
TEST_F(BodiesInLevels, AContactThatBeginsDeliversEnterToBothSidesBeforeStayToBoth) {
  LevelDescription level;
  const int32_t ground = level.Entity("Ground", Vector3(0.0f, -0.5f, 0.0f), Vector3(20.0f, 1.0f, 20.0f));
  level.Component(ground, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One()));
  level.Component(ground, PhysicsListener::kClassId, "PhysicsListener");
  // The ball starts 0.35 above its resting height, so the contact begins some steps into the fall
  // and not at load.
  const int32_t ball = level.Entity("Ball", Vector3(0.0f, 0.6f, 0.0f));
  level.Component(ball, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  level.Component(ball, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.25f));
  level.Component(ball, PhysicsListener::kClassId, "PhysicsListener");
  Load(level);
  // Stops after the first step that delivers anything, so that the list holds the messages of a
  // single step.
  for (int i = 0; i < 100 && HeardMessages().empty(); ++i) Step();
  const std::vector<Heard> heard = HeardMessages();
  // Two enters and two stays. Fatal, as the entries are indexed below.
  ASSERT_EQ(heard.size(), 4u);
  // Which of the two becomes side A is left to the engine, so it is taken from the first message
  // and the rest is checked against it.
  const std::string sideA = heard[0].entity;
  const std::string sideB = sideA == "Ball" ? "Ground" : "Ball";
  const struct {
    const char* message;
    std::string entity;
    int32_t side;
  } expected[] = {{kCollisionEnterMessage.name, sideA, 0},
                  {kCollisionEnterMessage.name, sideB, 1},
                  {kCollisionStayMessage.name, sideA, 0},
                  {kCollisionStayMessage.name, sideB, 1}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(heard[i].message, expected[i].message) << i;
    EXPECT_EQ(heard[i].entity, expected[i].entity) << i;
    EXPECT_EQ(heard[i].side, expected[i].side) << i;
    EXPECT_EQ(heard[i].other, expected[i].entity == "Ball" ? "Ground" : "Ball") << i;
  }
}

// A body whose collider sits on a child entity touches a trigger, or
// carries the trigger on the child: who hears the enter, and with which
// collider.
struct ChildColliderCase {
  const char* name;
  // Decides which of the two colliders is the trigger; the post always gets the opposite.
  bool childIsTrigger;
  // (entity, the other collider's entity) of every enter message, sorted.
  std::vector<std::pair<std::string, std::string>> enters;
};

class ChildColliderTriggers : public BodiesInLevels, public ::testing::WithParamInterface<ChildColliderCase> {};

TEST_P(ChildColliderTriggers, ReachTheTriggerTheBodyAndTheChildAsRouted) {
  const ChildColliderCase& c = GetParam();
  LevelDescription level;
  // The post is a trigger when the child's collider is not, and the other
  // way round (two triggers never meet).
  const int32_t post = level.Entity("Post", Vector3(6.0f, 3.0f, 0.0f));
  level.Component(post, SphereColliderComponent::kClassId, "SphereColliderComponent",
                  SphereFields(0.5f, 0, !c.childIsTrigger));
  level.Component(post, PhysicsListener::kClassId, "PhysicsListener");
  // The carrier has a body and a listener but no collider of its own. Its child hangs at x + 1, so
  // it starts at (6, 10, 0), straight above the post at (6, 3, 0).
  const int32_t carrier = level.Entity("Carrier", Vector3(5.0f, 10.0f, 0.0f));
  const int32_t body = level.Component(carrier, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  level.Component(carrier, PhysicsListener::kClassId, "PhysicsListener");
  const int32_t child = level.Entity("Child", Vector3(1.0f, 0.0f, 0.0f), Vector3::One(), carrier);
  const int32_t collider = level.Component(child, SphereColliderComponent::kClassId, "SphereColliderComponent",
                                           SphereFields(0.25f, 0, c.childIsTrigger));
  level.Component(child, PhysicsListener::kClassId, "PhysicsListener");
  Load(level);
  // The routing under test depends on the child's collider belonging to the carrier's body; if it
  // did not, the expected lists would mean nothing.
  ASSERT_EQ(Get<SphereColliderComponent>(collider)->GetAttachedRigidBody(), Get<RigidBodyComponent>(body));
  Get<RigidBodyComponent>(body)->SetUseGravity(false);
  Step();
  ASSERT_TRUE(HeardMessages().empty());
  // Puts the carrier at (5, 3, 0) and thereby the child right on the post's centre.
  Get<RigidBodyComponent>(body)->SetPosition(Vector3(5.0f, 3.0f, 0.0f));
  Step();
  std::vector<std::pair<std::string, std::string>> enters;
  for (const Heard& heard : HeardMessages())
    if (heard.message == kTriggerEnterMessage.name) enters.emplace_back(heard.entity, heard.other);
  // The order of delivery is not the subject here, so both lists are compared in sorted order.
  // Entries in the case table must be written in that order too.
  std::sort(enters.begin(), enters.end());
  EXPECT_EQ(enters, c.enters);
}

// Read each pair as listener first, then the entity of the collider it was given. The body's
// entity names the post in both cases, while the post names the child and not the carrier.
const ChildColliderCase kChildColliderCases[] = {
    // The trigger's entity hears the child's collider; the body's entity
    // hears the trigger; the child (not a trigger) hears nothing.
    {"ColliderOnAChildTouchesATrigger", false, {{"Carrier", "Post"}, {"Post", "Child"}}},
    // The child's trigger hears the post, the post hears the trigger, and
    // the body's entity hears the post too.
    {"TriggerOnAChildTouchesACollider", true, {{"Carrier", "Post"}, {"Child", "Post"}, {"Post", "Child"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChildColliderTriggers, ::testing::ValuesIn(kChildColliderCases),
                         [](const ::testing::TestParamInfo<ChildColliderCase>& info) { return std::string(info.param.name); });

TEST_F(BodiesInLevels, AHandlerThatDestroysTheOtherBodyAtOnceIsRefusedAndTheDispatchGoesOn) {
  LevelDescription level;
  const int32_t lower = level.Entity("Lower", Vector3(0.0f, 0.5f, 0.0f));
  level.Component(lower, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  level.Component(lower, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One()));
  level.Component(lower, PhysicsListener::kClassId, "PhysicsListener");
  // Lower's top is at 1.0 and Upper's bottom at 1.1, so Upper falls a tenth before they touch.
  // Both sides have bodies, which the destroying branch of OnContact needs.
  const int32_t upper = level.Entity("Upper", Vector3(0.0f, 1.6f, 0.0f));
  level.Component(upper, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  level.Component(upper, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One()));
  level.Component(upper, PhysicsListener::kClassId, "PhysicsListener");
  Load(level);
  // There is no ground in this level, so Lower would otherwise fall along with Upper and the gap
  // would never close.
  Get<RigidBodyComponent>(lower + 1)->SetUseGravity(false);
  gDestroyOtherOnContact = true;
  ReportCapture capture;
  Step(30);
  // Both sides heard the contact begin, and both bodies still exist.
  int began = 0;
  for (const Heard& heard : HeardMessages()) began += heard.message == kCollisionEnterMessage.name ? 1 : 0;
  // Side A's handler tries to destroy side B's body before B has heard the message. Two enters
  // show that B was still there to be told.
  EXPECT_EQ(began, 2);
  EXPECT_NE(Get<RigidBodyComponent>(lower + 1), nullptr);
  EXPECT_NE(Get<RigidBodyComponent>(upper + 1), nullptr);
  // A refused attempt leaves a report, so this shows that the handlers did try and were turned
  // down.
  EXPECT_GE(capture.Count(), 1u);
  // The ban on immediate destruction has to be lifted once the dispatch is over, or later
  // destruction, TearDown's included, would be refused too.
  EXPECT_FALSE(IsDestroyImmediateForbidden());
}

TEST_F(BodiesInLevels, ABrokenJointIsHeardByItsEntityAndTheJointComponentThenGoes) {
  LevelDescription level;
  const int32_t hinged = level.Entity("Hinged", Vector3::Zero());
  level.Component(hinged, PhysicsListener::kClassId, "PhysicsListener");
  // The joint components stand in for joints: any component with an owner.
  const int32_t joint = level.Component(hinged, PhysicsListener::kClassId, "PhysicsListener");
  // The last argument makes the entity inactive, so its component is loaded but should not be sent
  // messages.
  const int32_t parked = level.Entity("Parked", Vector3::Zero(), Vector3::One(), 0, false);
  const int32_t parkedJoint = level.Component(parked, PhysicsListener::kClassId, "PhysicsListener");
  Load(level);
  // Taken before the step, while the objects can still be found. Afterwards the addresses serve
  // for comparison alone.
  ObjectBase* const gone[] = {FindObjectByIdLocked(IdOf(joint)), FindObjectByIdLocked(IdOf(parkedJoint))};
  gDestroyOtherOnContact = true;  // handlers try to destroy the joint at once
  ReportCapture capture;
  // The records are queued by hand in place of a real joint breaking. Four are added, but just the
  // first is expected to be heard: the second belongs to an inactive entity, the third names no
  // object, and the fourth repeats the first joint with an infinite force.
  world_->jointBreakEvents.push_back(JointBreakRecord{1234.75f, IdOf(joint)});
  world_->jointBreakEvents.push_back(JointBreakRecord{9.0f, IdOf(parkedJoint)});
  world_->jointBreakEvents.push_back(JointBreakRecord{5.0f, IdOf(999)});  // no such object
  world_->jointBreakEvents.push_back(JointBreakRecord{std::numeric_limits<float>::infinity(), IdOf(joint)});
  Step();
  // Both components of the active entity heard the force (as a whole
  // number); the inactive entity heard nothing; the joint went once the
  // messages were out (its own attempt during the dispatch was refused).
  ASSERT_EQ(HeardMessages().size(), 2u);
  for (const Heard& heard : HeardMessages()) {
    EXPECT_EQ(heard.entity, "Hinged");
    EXPECT_EQ(heard.message, kJointBreakMessage.name);
    EXPECT_EQ(heard.other, "1234");
  }
  // Both listeners on Hinged try to destroy themselves while the message is being sent, so at
  // least two refusals are reported.
  EXPECT_GE(capture.Count(), 2u);
  EXPECT_EQ(FindObjectByIdLocked(IdOf(joint)), nullptr);
  EXPECT_EQ(FindObjectByIdLocked(IdOf(parkedJoint)), nullptr);
  // The first listener tried to destroy itself just as the joint did, yet it stays: what goes is
  // the component named in the break record.
  EXPECT_NE(FindObjectByIdLocked(IdOf(hinged + 1)), nullptr);
  EXPECT_TRUE(world_->jointBreakEvents.empty());
  EXPECT_FALSE(IsDestroyImmediateForbidden());
  // Compares addresses without reading through them, as both objects have been freed by now.
  for (ObjectBase*& object : objects_)
    if (object == gone[0] || object == gone[1]) object = nullptr;
}

// --- Sizes and scales ---

TEST_F(BodiesInLevels, PrimitiveShapesFollowSizeAndScaleAlsoMirrored) {
  LevelDescription level;
  // A negative scale and a negative size on different axes: -2 * 1 / 2, 4 * -1 / 2 and 1 * 1 / 2
  // must come out as the half extents 1, 2 and 0.5, with the signs dropped.
  const int32_t boxEntity = level.Entity("Box", Vector3(0.0f, 0.0f, 0.0f), Vector3(1.0f, -1.0f, 1.0f));
  const int32_t box =
      level.Component(boxEntity, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3(-2.0f, 4.0f, 1.0f)));
  // A sphere cannot be stretched, so the largest scale by magnitude counts: from (1, -3, 2) it is
  // 3, and radius 1 becomes 3.
  const int32_t sphereEntity = level.Entity("Sphere", Vector3(10.0f, 0.0f, 0.0f), Vector3(1.0f, -3.0f, 2.0f));
  const int32_t sphere =
      level.Component(sphereEntity, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(1.0f));
  // The shape's height is the straight part between the caps, the collider's height less twice the
  // radius. Here that is 1 - 2 = -1, which is raised to the smallest extent.
  const int32_t pillEntity = level.Entity("Pill", Vector3(20.0f, 0.0f, 0.0f));
  const int32_t pill = level.Component(pillEntity, CapsuleColliderComponent::kClassId, "CapsuleColliderComponent",
                                       {{"radius", 1.0}, {"height", 1.0}, {"direction", 1}, {"center", Vec(Vector3::Zero())}, {"enabled", 1}});
  // The straight part is worked out from the stored radius before that is raised to the minimum: 2
  // - 2 * (-1) = 4, which is the height expected below.
  const int32_t negativeEntity = level.Entity("NegativeRadius", Vector3(30.0f, 0.0f, 0.0f));
  const int32_t negative = level.Component(negativeEntity, CapsuleColliderComponent::kClassId, "CapsuleColliderComponent",
                                           {{"radius", -1.0}, {"height", 2.0}, {"direction", 1}, {"center", Vec(Vector3::Zero())}, {"enabled", 1}});
  const int32_t sidewaysEntity = level.Entity("Sideways", Vector3(40.0f, 0.0f, 0.0f), Vector3(3.0f, 1.0f, 1.0f));
  const int32_t sideways = level.Component(sidewaysEntity, CapsuleColliderComponent::kClassId, "CapsuleColliderComponent",
                                           {{"radius", 0.5}, {"height", 4.0}, {"direction", 0}, {"center", Vec(Vector3::Zero())}, {"enabled", 1}});
  Load(level);
  ASSERT_NE(Get<BoxColliderComponent>(box)->GetShape(), nullptr);
  EXPECT_EQ(Get<BoxColliderComponent>(box)->GetShape()->GetHalfExtents(), Vector3(1.0f, 2.0f, 0.5f));
  EXPECT_FLOAT_EQ(Get<SphereColliderComponent>(sphere)->GetShape()->GetRadius(), 3.0f);
  EXPECT_FLOAT_EQ(Get<CapsuleColliderComponent>(pill)->GetShape()->GetRadius(), 1.0f);
  EXPECT_FLOAT_EQ(Get<CapsuleColliderComponent>(pill)->GetShape()->GetHeight(), ColliderBase::kMinExtent);
  EXPECT_FLOAT_EQ(Get<CapsuleColliderComponent>(negative)->GetShape()->GetRadius(), ColliderBase::kMinExtent);
  EXPECT_FLOAT_EQ(Get<CapsuleColliderComponent>(negative)->GetShape()->GetHeight(), 4.0f);
  // The x scale widens an x-axis capsule; it does not lengthen it.
  EXPECT_FLOAT_EQ(Get<CapsuleColliderComponent>(sideways)->GetShape()->GetRadius(), 1.5f);
  // The scaled radius is 0.5 * 3 = 1.5 and the height stays 4, so the straight part is 4 - 3 = 1.
  EXPECT_FLOAT_EQ(Get<CapsuleColliderComponent>(sideways)->GetShape()->GetHeight(), 1.0f);
  Vector3 center;
  Vector3 extents;
  Get<CapsuleColliderComponent>(sideways)->GetWorldBounds(center, extents);
  // Half the straight part plus a cap, 0.5 + 1.5 = 2, along the capsule's axis; across it the
  // extent is the radius alone.
  EXPECT_NEAR(extents.x, 2.0f, 1e-4f);
  EXPECT_NEAR(extents.y, 1.5f, 1e-4f);
  // A scale change resizes in place.
  TransformOf(sphereEntity)->SetLocalScale(Vector3(2.0f, 2.0f, 2.0f));
  EXPECT_FLOAT_EQ(Get<SphereColliderComponent>(sphere)->GetShape()->GetRadius(), 2.0f);
}

TEST_F(BodiesInLevels, HostileSizesMassesAndScalesAreRepairedOrRefusedAndEveryPoseStaysFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  LevelDescription level;
  const int32_t ground = level.Entity("Ground", Vector3(0.0f, -0.5f, 0.0f), Vector3(20.0f, 1.0f, 20.0f));
  level.Component(ground, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One()));
  // The name serves twice, as the entity's name and as the text searched for in the reports, so
  // each case needs its own.
  struct Case {
    const char* name;
    float mass;
    Vector3 scale;
    float radius;
  };
  // The checks at the end pick cases by position: 4 is ZeroRadius, 5 is NaNRadius and 8 is
  // InfiniteScale. New cases belong at the end, or those indices must change with them.
  const Case cases[] = {
      {"NaNMass", nan, Vector3::One(), 0.5f},          {"NegativeMass", -3.0f, Vector3::One(), 0.5f},
      {"ZeroMass", 0.0f, Vector3::One(), 0.5f},         {"EnormousMass", 1e30f, Vector3::One(), 0.5f},
      {"ZeroRadius", 1.0f, Vector3::One(), 0.0f},       {"NaNRadius", 1.0f, Vector3::One(), nan},
      {"EnormousRadius", 1.0f, Vector3::One(), 1e20f},  {"ZeroScale", 1.0f, Vector3::Zero(), 0.5f},
      {"InfiniteScale", 1.0f, Vector3(infinity, 1.0f, 1.0f), 0.5f},
  };
  std::vector<int32_t> entities;
  float x = 0.0f;
  for (const Case& c : cases) {
    const int32_t entity = level.Entity(c.name, Vector3(x, 2.0f, 0.0f), c.scale);
    level.Component(entity, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields(c.mass));
    level.Component(entity, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(c.radius));
    entities.push_back(entity);
    // Spacing of 3 between the entities, so that the nine cases stand at x = 0 to 24 and the
    // enormous centre follows at 27.
    x += 3.0f;
  }
  // A centre far beyond any size puts the body's mass frame where the
  // engine's arithmetic breaks down: it is brought within the largest size.
  const int32_t far = level.Entity("EnormousCenter", Vector3(x, 2.0f, 0.0f));
  level.Component(far, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  json farFields = SphereFields(0.5f);
  farFields["center"] = Vec(Vector3(4.8e33f, 1e-38f, -3e31f));
  level.Component(far, SphereColliderComponent::kClassId, "SphereColliderComponent", farFields);
  // Set up before loading, as repairs are reported during the load as well as in the steps.
  ReportCapture capture;
  // The content tool's read-back check would see the repaired values.
  Load(level, false);
  Step(100);
  for (size_t i = 0; i < entities.size(); ++i) {
    auto* body = Get<RigidBodyComponent>(entities[i] + 1);
    const Vector3 position = body->GetPosition();
    // Entities were added in the order of the cases, so the same index finds the name for the
    // message.
    EXPECT_TRUE(std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z)) << cases[i].name;
    const Vector3 velocity = body->GetVelocity();
    EXPECT_TRUE(std::isfinite(velocity.x) && std::isfinite(velocity.y) && std::isfinite(velocity.z)) << cases[i].name;
    // Covers the bad masses: a mass that is not a number, negative, zero or 1e30 must have ended
    // as something finite and positive.
    EXPECT_TRUE(std::isfinite(body->GetMass()) && body->GetMass() > 0.0f) << cases[i].name;
  }
  {
    auto* body = Get<RigidBodyComponent>(far + 1);
    EXPECT_TRUE(std::isfinite(body->GetPosition().x) && std::isfinite(body->GetPosition().y)) << "EnormousCenter";
    EXPECT_TRUE(std::isfinite(body->GetVelocity().y) && std::isfinite(body->GetAngularVelocity().z)) << "EnormousCenter";
    // Exactly one after a hundred steps, so the repair must not be reported again in each step.
    EXPECT_EQ(capture.CountContaining("\"EnormousCenter\""), 1u);
  }
  // One report per bad entity, naming it.
  for (const Case& c : cases) {
    EXPECT_EQ(capture.CountContaining(std::string("\"") + c.name + "\""), 1u) << c.name;
  }
  // Not-finite sizes and scales give no shape at all.
  EXPECT_EQ(Get<SphereColliderComponent>(entities[5] + 2)->GetShape(), nullptr);
  EXPECT_EQ(Get<SphereColliderComponent>(entities[8] + 2)->GetShape(), nullptr);
  // Zero is finite and can be raised to a smallest size, so this case keeps a shape where the
  // not-a-number radius does not.
  EXPECT_NE(Get<SphereColliderComponent>(entities[4] + 2)->GetShape(), nullptr);
}

// --- Rigid body operations ---

TEST_F(BodiesInLevels, BodyOperationsFollowTheirRules) {
  LevelDescription level;
  const int32_t a = level.Entity("Kinematic", Vector3(0.0f, 5.0f, 0.0f));
  level.Component(a, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  level.Component(a, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One()));
  const int32_t b = level.Entity("TriggerOnly", Vector3(10.0f, 5.0f, 0.0f));
  level.Component(b, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields(3.0f));
  // The trigger is set off by 1 along x on purpose: if it counted towards the mass, the centre of
  // mass would not stay at zero.
  json trigger = BoxFields(Vector3::One(), Vector3(1.0f, 0.0f, 0.0f));
  trigger["isTrigger"] = 1;
  level.Component(b, BoxColliderComponent::kClassId, "BoxColliderComponent", trigger);
  const int32_t c = level.Entity("Mover", Vector3(20.0f, 5.0f, 0.0f));
  level.Component(c, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  level.Component(c, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One()));
  Load(level);
  auto* kinematic = Get<RigidBodyComponent>(a + 1);
  // Asks for all eight bits. The lowest and the highest are no constraints, so 0xFF comes back as
  // 0x7E, both in the stored field and from the engine.
  kinematic->SetConstraints(0xFF);
  EXPECT_EQ(kinematic->constraints, 0x7E);
  EXPECT_EQ(kinematic->GetConstraints(), 0x7E);
  // Removes the constraints again, because the frozen axes could interfere with the moves that
  // follow.
  kinematic->SetConstraints(0);
  // A kinematic body moved by its transform is not written back...
  kinematic->SetKinematic(true);
  TransformOf(a)->SetWorldPosition(Vector3(0.0f, 7.0f, 0.0f));
  Step();
  EXPECT_NEAR(TransformOf(a)->GetWorldPosition().y, 7.0f, 1e-5f);
  EXPECT_NEAR(kinematic->GetPosition().y, 7.0f, 1e-4f);
  // ...after MovePosition it is.
  kinematic->MovePosition(Vector3(0.0f, 6.0f, 0.0f));
  Step();
  EXPECT_NEAR(TransformOf(a)->GetWorldPosition().y, 6.0f, 1e-4f);
  // A body with only a trigger weighs its mass at its own origin.
  auto* triggerOnly = Get<RigidBodyComponent>(b + 1);
  EXPECT_FLOAT_EQ(triggerOnly->GetMass(), 3.0f);
  EXPECT_EQ(triggerOnly->GetCenterOfMass(), Vector3::Zero());
  // An explosion of radius 0 pushes with its whole force; one out of reach
  // does nothing.
  auto* mover = Get<RigidBodyComponent>(c + 1);
  // The two steps above have made this body fall, so gravity is switched off and the velocity
  // cleared to leave the impulse as the only influence.
  mover->SetUseGravity(false);
  mover->SetVelocity(Vector3::Zero());
  mover->AddExplosionForce(10.0f, Vector3(20.0f, 0.0f, 0.0f), 0.0f, 0.0f, kSimImpulse);
  // An impulse of 10 on a mass of 1 gives a speed of 10, with no falloff although the centre is
  // about 5 away.
  EXPECT_NEAR(Magnitude(mover->GetVelocity()), 10.0f, 1e-3f);
  mover->SetVelocity(Vector3::Zero());
  // The centre is now more than 100 away and the radius just 5, so the velocity must stay exactly
  // zero.
  mover->AddExplosionForce(10.0f, Vector3(20.0f, -100.0f, 0.0f), 5.0f, 0.0f, kSimImpulse);
  EXPECT_EQ(mover->GetVelocity(), Vector3::Zero());
  // Deactivating and reactivating the entity keeps the velocity.
  mover->SetVelocity(Vector3(1.0f, 2.0f, 3.0f));
  EntityObject* entity = mover->GetEntity();
  // Deactivating takes the body out of the main scene but must keep its state. No step runs in
  // between, so the velocity can be compared exactly after the return.
  entity->RequestActivation(false);
  EXPECT_FALSE(mover->IsInMainScene());
  entity->RequestActivation(true);
  EXPECT_TRUE(mover->IsInMainScene());
  EXPECT_EQ(mover->GetVelocity(), Vector3(1.0f, 2.0f, 3.0f));
  EXPECT_NE(Get<BoxColliderComponent>(c + 2)->GetShape(), nullptr);
}

// --- Older stored layouts, root motion, level unloads ---

json Field(const char* name, const char* type, bool alignAfter = false) {
  // One node of a stored layout. Plain values have no children; the two helpers below build the
  // nodes that do.
  json field = {{"field", name}, {"type", type}};
  if (alignAfter) field["alignAfter"] = true;
  return field;
}
json VectorField(const char* name) {
  return {{"field", name},
          {"type", "Vector3"},
          {"children", json::array({Field("x", "Float32"), Field("y", "Float32"), Field("z", "Float32")})}};
}
json LinkField(const char* name) {
  return {{"field", name},
          {"type", "Link(ObjectBase)"},
          {"children", json::array({Field("fileIndex", "Int32"), Field("localId", "Int32")})}};
}

TEST_F(BodiesInLevels, OlderStoredLayoutsOfBodiesBoxesAndMaterialsAreReadByTheirFormerFields) {
  // A layout entry tells how objects of that class are stored in this file. The loader has to
  // bring the former fields over to today's: one freeze byte to the constraint bits, half sizes to
  // full sizes, restitution to bounciness.
  LevelDescription level;
  // Bodies of layout 1: one byte freezes all three rotations.
  level.Layout({{"typeId", RigidBodyComponent::kClassId},
                {"layout",
                 {{"field", "object"},
                  {"type", "RigidBodyComponent"},
                  {"version", 1},
                  {"children", json::array({LinkField("owner"), Field("mass", "Float32"), Field("linearDamping", "Float32"),
                                            Field("angularDamping", "Float32"), Field("useGravity", "UInt8"),
                                            Field("isKinematic", "UInt8"), Field("interpolation", "UInt8", true),
                                            Field("freezeRotation", "UInt8", true),
                                            Field("collisionDetectionMode", "Int32")})}}}});
  // Boxes of layout 1: half the size.
  level.Layout({{"typeId", BoxColliderComponent::kClassId},
                {"layout",
                 {{"field", "object"},
                  {"type", "BoxColliderComponent"},
                  {"version", 1},
                  {"children", json::array({LinkField("owner"), LinkField("material"), Field("isTrigger", "UInt8"),
                                            Field("enabled", "UInt8", true), VectorField("halfSize"),
                                            VectorField("center")})}}}});
  // Materials whose bounciness has its former name.
  level.Layout(
      {{"typeId", SurfaceMaterial::kClassId},
       {"layout",
        {{"field", "object"},
         {"type", "SurfaceMaterial"},
         {"children",
          json::array({Field("name", "String", true), Field("dynamicFriction", "Float32"), Field("staticFriction", "Float32"),
                       Field("restitution", "Float32")})}}}});
  // Taken beforehand, because an object written with Other carries its own local id and the box
  // further down refers to it.
  const int32_t material = level.next();
  level.Other({{"localId", material},
               {"class", "SurfaceMaterial"},
               {"fields", {{"name", "Old"}, {"dynamicFriction", 0.25}, {"staticFriction", 0.5}, {"restitution", 0.7}}}});
  const int32_t frozen = level.Entity("Frozen", Vector3(0.0f, 5.0f, 0.0f));
  json body = BodyFields();
  body["freezeRotation"] = 1;
  level.Component(frozen, RigidBodyComponent::kClassId, "RigidBodyComponent", body);
  json box = {{"halfSize", Vec(Vector3(1.0f, 2.0f, 3.0f))}, {"center", Vec(Vector3::Zero())}, {"enabled", 1},
              {"material", {{"localId", material}}}};
  const int32_t frozenBox = level.Component(frozen, BoxColliderComponent::kClassId, "BoxColliderComponent", box);
  const int32_t free = level.Entity("Free", Vector3(10.0f, 5.0f, 0.0f));
  // The same description is used again with the byte cleared, so the two bodies differ in nothing
  // but the frozen rotation.
  body["freezeRotation"] = 0;
  level.Component(free, RigidBodyComponent::kClassId, "RigidBodyComponent", body);
  Load(level, false);
  auto* frozenBody = Get<RigidBodyComponent>(frozen + 1);
  // The field shows the conversion on loading, and the getter on the next line shows that the
  // actor was made with it.
  EXPECT_EQ(frozenBody->constraints, kFreezeRotationConstraints);
  EXPECT_EQ(frozenBody->GetConstraints(), kFreezeRotationConstraints);
  EXPECT_TRUE(frozenBody->GetFreezeRotation());
  EXPECT_EQ(Get<RigidBodyComponent>(free + 1)->constraints, 0);
  auto* boxCollider = Get<BoxColliderComponent>(frozenBox);
  // The stored half size (1, 2, 3) is doubled into size, and the shape halves it again, so the
  // half extents below equal the stored numbers.
  EXPECT_EQ(Vector3(boxCollider->size), Vector3(2.0f, 4.0f, 6.0f));
  ASSERT_NE(boxCollider->GetShape(), nullptr);
  EXPECT_EQ(boxCollider->GetShape()->GetHalfExtents(), Vector3(1.0f, 2.0f, 3.0f));
  auto* old = Get<SurfaceMaterial>(material);
  EXPECT_FLOAT_EQ(old->bounciness, 0.7f);
  EXPECT_FLOAT_EQ(old->GetSdkMaterial()->GetRestitution(), 0.7f);
  // The link from box to material must survive the conversion of both: the shape uses the index
  // the old material received in the engine.
  EXPECT_EQ(boxCollider->GetShape()->GetMaterial(), static_cast<uint16_t>(old->GetSdkMaterialIndex()));
}

TEST_F(BodiesInLevels, RootMotionDrivesTheBodysVelocityAndRotationAndKeepsGravityByItsWeight) {
  auto* time = ProduceObjectOfClass<FrameTimeManager>();
  time->Reset();
  // The root motion handler needs a frame time to turn a displacement into a velocity, so a time
  // manager of the test's own is put in the slot and taken out at the end.
  SetManagerByIndex(kManagerSlotFrameTime, time);
  // A captured frame rate advances the time by exactly its period.
  time->SetCaptureFrameRate(40);
  time->Update();
  const float delta = time->GetActive().delta;
  // A zero delta would make the displacement zero and the expected velocities meaningless.
  ASSERT_GT(delta, 0.0f);
  LevelDescription level;
  const int32_t walker = level.Entity("Walker", Vector3(0.0f, 5.0f, 0.0f));
  level.Component(walker, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  level.Component(walker, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.5f));
  Load(level);
  auto* body = Get<RigidBodyComponent>(walker + 1);
  // Turned a quarter about y: the record's world displacement becomes the
  // velocity, except for its height, which keeps the falling speed by the
  // gravity weight.
  const Quaternion quarter = AxisAngleToQuaternion(Vector3(0.0f, 1.0f, 0.0f), 1.5707964f);
  body->SetRotation(quarter);
  body->SetVelocity(Vector3(0.0f, -2.0f, 0.0f));
  RootMotionRecord record;
  // Scaled by the frame's delta, so that dividing by it gives the velocity (1, 0.5, 0) again.
  record.displacement = Vector3(1.0f, 0.5f, 0.0f) * delta;
  record.targetRotation = Quaternion::Identity();
  record.gravityWeight = 0.25f;
  // Carries the address of the local record, which the handler reads and also writes, so the
  // record must live until the message has been sent.
  MessageArgument argument{kMessageArgumentRootMotion, reinterpret_cast<uintptr_t>(&record), 0};
  Get<EntityObject>(walker - 1)->SendMessageToComponents(kRootMotionMessage, &argument);
  EXPECT_EQ(record.handled, 1);
  const Vector3 velocity = body->GetVelocity();
  // The body was turned a quarter about y, yet x remains x: the displacement is taken in world
  // space and not in the body's.
  EXPECT_NEAR(velocity.x, 1.0f, 1e-4f);
  // The height mixes the animation's speed and the falling speed by the weight: 0.75 * 0.5 + 0.25
  // * -2 = -0.125.
  EXPECT_NEAR(velocity.y, 0.75f * 0.5f + 0.25f * -2.0f, 1e-4f);
  EXPECT_NEAR(velocity.z, 0.0f, 1e-4f);
  // A record already handled changes nothing.
  body->SetVelocity(Vector3::Zero());
  // The record still has handled set from the first sending, and that alone must make the second
  // one do nothing.
  Get<EntityObject>(walker - 1)->SendMessageToComponents(kRootMotionMessage, &argument);
  EXPECT_EQ(body->GetVelocity(), Vector3::Zero());
  // The rotation was moved to the target, and through the step gravity
  // acts with only its weight (a quarter).
  Step();
  // A quaternion and its negative are the same rotation, so the magnitude of the dot product is
  // compared with 1.
  EXPECT_NEAR(std::fabs(Dot(body->GetRotation(), Quaternion::Identity())), 1.0f, 1e-4f);
  // Velocity was zeroed before the step, so what is left is a quarter of one step's gravity. At a
  // step of 0.02 that is about -0.049, where full gravity would give -0.196.
  EXPECT_NEAR(body->GetVelocity().y, 0.25f * -9.81f * time->GetFixedDelta(), 0.01f);
  // Emptied before the manager is freed, since TearDown still destroys bodies and the world after
  // this.
  SetManagerByIndex(kManagerSlotFrameTime, nullptr);
  DestroyObjectAndFree(time);
}

TEST_F(BodiesInLevels, MaterialsKeepTheirValuesAndTakeNewIndicesWhenTheSceneIsRebuiltAfterAnUnload) {
  LevelDescription level;
  const int32_t rubber = level.Material("Rubber", 0.8f, kSimCombineMaximum);
  const int32_t ice = level.Material("Ice", 0.1f);
  const int32_t ball = level.Entity("Ball", Vector3(0.0f, 5.0f, 0.0f));
  level.Component(ball, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.5f, rubber));
  Load(level);
  auto* rubberMaterial = Get<SurfaceMaterial>(rubber);
  auto* iceMaterial = Get<SurfaceMaterial>(ice);
  // Ice becomes the world's default as well, so that the rebuilt scene can be checked for taking
  // up the default again and not just the two materials.
  world_->defaultMaterial = ObjectRef(iceMaterial->GetInstanceId());
  world_->ApplyDefaultMaterial();
  // The level's objects go (the materials stay, as assets may), then the
  // world rebuilds its scene.
  for (ObjectBase*& object : objects_) {
    if (object == nullptr || dynamic_cast<SurfaceMaterial*>(object) != nullptr) continue;
    // Bodies and colliders go first so that they release their actors while their transforms and
    // entities still exist; the second loop takes the rest. This is the order TearDown uses.
    if (dynamic_cast<ComponentBase*>(object) != nullptr && object->GetClassId() != kTransformClassId) {
      DestroyObjectAndFree(object);
      object = nullptr;
    }
  }
  for (ObjectBase*& object : objects_) {
    if (object == nullptr || dynamic_cast<SurfaceMaterial*>(object) != nullptr) continue;
    DestroyObjectAndFree(object);
    object = nullptr;
  }
  // The scene must be empty before the world is told of the unload, because that is the state in
  // which it can be rebuilt.
  ASSERT_EQ(GetMainScene()->GetActorCount(), 0u);
  world_->OnLevelUnloaded();
  // Asked for again after the rebuild; a scene pointer from before must not be used any longer.
  SimScene* after = GetMainScene();
  ASSERT_NE(after, nullptr);
  for (SurfaceMaterial* material : {rubberMaterial, iceMaterial}) {
    ASSERT_NE(material->GetSdkMaterial(), nullptr) << material->GetName();
    // Index and pointer must agree in the new scene. A material that kept its old index would
    // point colliders at the wrong slot.
    EXPECT_EQ(after->GetMaterial(static_cast<uint16_t>(material->GetSdkMaterialIndex())), material->GetSdkMaterial());
  }
  EXPECT_FLOAT_EQ(rubberMaterial->GetSdkMaterial()->GetRestitution(), 0.8f);
  EXPECT_EQ(rubberMaterial->GetSdkMaterial()->GetRestitutionCombineMode(), kSimCombineMaximum);
  EXPECT_FLOAT_EQ(iceMaterial->GetSdkMaterial()->GetRestitution(), 0.1f);
  // The new scene's default follows the world's default material again.
  EXPECT_FLOAT_EQ(after->GetMaterial(0)->GetRestitution(), 0.1f);
  // The default is cleared so that the world no longer refers to a level material when TearDown
  // destroys it.
  world_->defaultMaterial = ObjectRef();
  world_->ApplyDefaultMaterial();
}

TEST_F(BodiesInLevels, AVelocityHandlerThatDestroysAnotherBodyDuringTheWriteBackIsSafe) {
  // Must come before Load, because the listeners' event mask depends on it.
  gListenToVelocity = true;
  LevelDescription level;
  std::vector<int32_t> bodies;
  for (int i = 0; i < 3; ++i) {
    const int32_t entity = level.Entity("Body" + std::to_string(i), Vector3(3.0f * i, 5.0f, 0.0f));
    level.Component(entity, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
    level.Component(entity, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.5f));
    level.Component(entity, PhysicsListener::kClassId, "PhysicsListener");
    bodies.push_back(entity);
  }
  Load(level);
  // The first body's handler destroys the second one's body (the next in
  // the write-back's list) while the write-back runs.
  ObjectBase* second = FindObjectByIdLocked(IdOf(bodies[1] + 1));
  gDestroyOnVelocity = second;
  Step();
  // Unlike destruction during the contact dispatch, this one takes effect at once. The write-back
  // must therefore cope with its next body vanishing.
  EXPECT_EQ(FindObjectByIdLocked(IdOf(bodies[1] + 1)), nullptr);
  // Drops the freed body so that TearDown does not touch it; only the address is compared.
  for (ObjectBase*& object : objects_)
    if (object == second) object = nullptr;
  // Bodies 0 and 2 were written back and heard their velocity; the third
  // fell like the first.
  ASSERT_EQ(HeardMessages().size(), 2u);
  // Body1's entity still has its listener, but with its body gone no velocity is sent to it.
  EXPECT_EQ(HeardMessages()[0].entity, "Body0");
  EXPECT_EQ(HeardMessages()[1].entity, "Body2");
  EXPECT_LT(TransformOf(bodies[2])->GetWorldPosition().y, 5.0f);
  // Compared as equal floats because both bodies started at the same height and fell through the
  // same step. A body left out of the write-back would still show 5.
  EXPECT_FLOAT_EQ(TransformOf(bodies[2])->GetWorldPosition().y, TransformOf(bodies[0])->GetWorldPosition().y);
  Step();
  // Two more messages, one for each remaining body, show that the list is in order for the next
  // step too.
  EXPECT_EQ(HeardMessages().size(), 4u);
}

// --- The cloth step ---

std::vector<std::string>& ClothCalls() {
  // The hooks below capture nothing, so they record their calls in this static list; the test
  // clears it before it counts.
  static std::vector<std::string> calls;
  return calls;
}

TEST_F(BodiesInLevels, TheClothStepSmoothsTheFrameTimeSkinsAroundItAndReleasesEmptyScenes) {
  auto* time = ProduceObjectOfClass<FrameTimeManager>();
  time->Reset();
  SetManagerByIndex(kManagerSlotFrameTime, time);
  ClothSkinnedMeshHooks hooks;
  hooks.runSkinnedMeshPass = [](int32_t mode) { ClothCalls().push_back("skin " + std::to_string(mode)); };
  hooks.uploadSkinnedVertexData = [] { ClothCalls().push_back("upload"); };
  SetClothSkinnedMeshHooks(hooks);
  ClothCalls().clear();
  const float frame = time->GetFrame().delta;
  // Zero stands for no earlier value, so the first step must take over the frame's time without
  // smoothing.
  world_->smoothedFrameDelta = 0.0f;
  world_->StepClothScenes();
  EXPECT_FLOAT_EQ(world_->smoothedFrameDelta, frame);  // the first frame's time as it is
  world_->smoothedFrameDelta = 0.1f;
  world_->StepClothScenes();
  // One fifth of the new time and four fifths of the old: a frame of 0.02 after 0.1 would give
  // 0.004 + 0.08 = 0.084.
  EXPECT_FLOAT_EQ(world_->smoothedFrameDelta, 0.2f * frame + 0.8f * 0.1f);
  // Two steps have run, and each must call the skinning pass before the upload.
  EXPECT_EQ(ClothCalls(), (std::vector<std::string>{"skin 0", "upload", "skin 0", "upload"}));
  // A cloth scene handed out for a cloth that never came (or whose cloths
  // are gone) is released by the next step and made again on demand.
  SimScene* scene = world_->PickClothScene();
  ASSERT_NE(scene, nullptr);
  // The scene handed out is also entered in the shared list, which is where the next step finds
  // it.
  EXPECT_NE(std::find(GetClothScenes().begin(), GetClothScenes().end(), scene), GetClothScenes().end());
  world_->StepClothScenes();
  // Released scenes leave null entries behind, so code that walks this list has to expect null.
  for (SimScene* entry : GetClothScenes()) EXPECT_EQ(entry, nullptr);
  EXPECT_NE(world_->PickClothScene(), nullptr);
  EXPECT_EQ(world_->clothJobGroup, -1);
  // The hooks are global, so they are reset here. The step that follows runs without them and also
  // gives the world the chance to release the scene made just above.
  SetClothSkinnedMeshHooks(ClothSkinnedMeshHooks{});
  world_->StepClothScenes();
  SetManagerByIndex(kManagerSlotFrameTime, nullptr);
  DestroyObjectAndFree(time);
}

// --- Sweeps ---

TEST_F(BodiesInLevels, ABodySweepFindsWhatItsShapesWouldTouchNearestFirstAndNeverItself) {
  LevelDescription level;
  json floating = BodyFields();
  // Nothing is stepped in this test, and without gravity the bodies would hold their places even
  // if a step were added.
  floating["useGravity"] = 0;
  const int32_t ground = level.Entity("Ground", Vector3(0.0f, -0.5f, 0.0f), Vector3(20.0f, 1.0f, 20.0f));
  const int32_t groundCollider =
      level.Component(ground, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One()));
  // The sweeping body: a ball with a second ball on a child entity 3 to
  // the side (both are its shapes).
  const int32_t ball = level.Entity("Ball", Vector3(0.0f, 5.0f, 0.0f));
  level.Component(ball, RigidBodyComponent::kClassId, "RigidBodyComponent", floating);
  level.Component(ball, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.5f));
  const int32_t side = level.Entity("Side", Vector3(3.0f, 0.0f, 0.0f), Vector3::One(), ball);
  level.Component(side, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.5f));
  // Below the ball: a floating box (top at 3) and, below the side ball
  // only, a trigger (top at 4).
  const int32_t box = level.Entity("Box", Vector3(0.0f, 2.5f, 0.0f));
  level.Component(box, RigidBodyComponent::kClassId, "RigidBodyComponent", floating);
  const int32_t boxCollider =
      level.Component(box, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One()));
  const int32_t zone = level.Entity("Zone", Vector3(3.0f, 3.5f, 0.0f));
  json trigger = BoxFields(Vector3::One());
  trigger["isTrigger"] = 1;
  const int32_t zoneCollider = level.Component(zone, BoxColliderComponent::kClassId, "BoxColliderComponent", trigger);
  Load(level);
  auto* body = Get<RigidBodyComponent>(ball + 1);
  const Vector3 down(0.0f, -1.0f, 0.0f);

  PhysicsQueryHit hit;
  // The nearest hit comes from the side ball and not from the ball on the body's own entity: its
  // bottom at 4.5 is 0.5 above the trigger's top at 4.
  ASSERT_TRUE(body->SweepTest(down, 10.0f, hit));
  EXPECT_EQ(hit.collider, Get<BoxColliderComponent>(zoneCollider));
  EXPECT_NEAR(hit.distance, 0.5f, 0.02f);
  EXPECT_NEAR(hit.point.y, 4.0f, 0.02f);
  // The normal points up, out of the surface that was hit and against the sweep.
  EXPECT_NEAR(hit.normal.y, 1.0f, 1e-3f);

  // The result is a reference, so it is read to the end here, before SweepTestAll is called again.
  const std::vector<PhysicsQueryHit>& all = body->SweepTestAll(down, 10.0f);
  // Both balls would reach the ground, yet it is listed once, with its nearest distance. The
  // body's own two shapes do not appear.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].collider, Get<BoxColliderComponent>(zoneCollider));
  EXPECT_EQ(all[1].collider, Get<BoxColliderComponent>(boxCollider));
  // The ball's bottom is at 4.5 and the box's top at 3, which leaves 1.5; for the ground at 0 it
  // is the full 4.5.
  EXPECT_NEAR(all[1].distance, 1.5f, 0.02f);
  EXPECT_EQ(all[2].collider, Get<BoxColliderComponent>(groundCollider));
  EXPECT_NEAR(all[2].distance, 4.5f, 0.02f);
  // An infinite distance sweeps as far as the limit; a short one stops
  // before the box.
  ASSERT_TRUE(body->SweepTest(Vector3(0.0f, -1.0f, 0.0f), std::numeric_limits<float>::infinity(), hit));
  // The nearest thing is 0.5 away, so a sweep of 0.25 reaches nothing.
  EXPECT_TRUE(body->SweepTestAll(down, 0.25f).empty());
  // Upwards nothing is hit; arguments that sweep nothing answer nothing.
  EXPECT_FALSE(body->SweepTest(Vector3(0.0f, 1.0f, 0.0f), 10.0f, hit));
  EXPECT_FALSE(body->SweepTest(down, -1.0f, hit));
  EXPECT_FALSE(body->SweepTest(down, std::numeric_limits<float>::quiet_NaN(), hit));
  EXPECT_FALSE(body->SweepTest(Vector3(std::numeric_limits<float>::quiet_NaN(), -1.0f, 0.0f), 10.0f, hit));

  // Without queries that hit triggers, a trigger made from then on is
  // passed through.
  world_->SetQueriesHitTriggers(false);
  auto* zoneBox = Get<BoxColliderComponent>(zoneCollider);
  // Whether queries see a trigger is settled when its shape is made, so the collider is switched
  // off and on to get a new shape under the changed setting.
  zoneBox->SetEnabled(false);
  zoneBox->SetEnabled(true);
  ASSERT_TRUE(body->SweepTest(down, 10.0f, hit));
  // With the trigger passed through, the next in line is the box at 1.5.
  EXPECT_EQ(hit.collider, Get<BoxColliderComponent>(boxCollider));
  world_->SetQueriesHitTriggers(true);
  // Layers that do not collide with the ball's are not hit (and the
  // trigger keeps being passed through: its shape was made that way).
  world_->SetLayerCollision(0, 5, true);
  // True in the call above means that the pair of layers is ignored. Moving the box to layer 5
  // thus hides it from the ball, which stays on layer 0.
  Get<EntityObject>(box - 1)->SetLayer(5);
  const std::vector<PhysicsQueryHit>& rest = body->SweepTestAll(down, 10.0f);
  // The trigger's shape is still the one queries pass through and the box's layer is ignored, so
  // the ground alone remains.
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].collider, Get<BoxColliderComponent>(groundCollider));
}

TEST_F(BodiesInLevels, AColliderRaycastTestsItsOwnShapeOnly) {
  LevelDescription level;
  const int32_t ground = level.Entity("Ground", Vector3(0.0f, -0.5f, 0.0f), Vector3(20.0f, 1.0f, 20.0f));
  const int32_t groundCollider =
      level.Component(ground, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One()));
  // A ball in the way, which the ground's own cast does not see.
  const int32_t ball = level.Entity("Ball", Vector3(0.0f, 5.0f, 0.0f));
  const int32_t ballCollider =
      level.Component(ball, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.5f));
  Load(level);
  auto* box = Get<BoxColliderComponent>(groundCollider);
  auto* sphere = Get<SphereColliderComponent>(ballCollider);
  const Vector3 origin(0.0f, 10.0f, 0.0f);
  PhysicsQueryHit hit;
  ASSERT_TRUE(box->Raycast(origin, Vector3(0.0f, -3.0f, 0.0f), 20.0f, hit));  // the direction is made unit length
  // The direction given has length 3. A distance of 10, from the origin at 10 down to the ground's
  // top at 0, shows that distances are in world units and not in multiples of the direction.
  EXPECT_NEAR(hit.distance, 10.0f, 1e-3f);
  EXPECT_NEAR(hit.point.y, 0.0f, 1e-3f);
  EXPECT_NEAR(hit.normal.y, 1.0f, 1e-4f);
  EXPECT_EQ(hit.collider, box);
  ASSERT_TRUE(sphere->Raycast(origin, Vector3(0.0f, -1.0f, 0.0f), std::numeric_limits<float>::infinity(), hit));
  // The ball's top is at 5.5, which is 4.5 below the origin. An infinite length is accepted,
  // whereas one that is not a number is refused further down.
  EXPECT_NEAR(hit.distance, 4.5f, 1e-3f);
  EXPECT_EQ(hit.collider, sphere);
  EXPECT_FALSE(box->Raycast(origin, Vector3(0.0f, -1.0f, 0.0f), 5.0f, hit));   // too short
  EXPECT_FALSE(box->Raycast(origin, Vector3(0.0f, 1.0f, 0.0f), 50.0f, hit));   // away from it
  // A zero direction cannot be made unit length, so the cast has to answer with no hit.
  EXPECT_FALSE(box->Raycast(origin, Vector3::Zero(), 50.0f, hit));
  EXPECT_FALSE(box->Raycast(origin, Vector3(0.0f, -1.0f, 0.0f), std::numeric_limits<float>::quiet_NaN(), hit));
  // A disabled collider has no shape to test, and the cast must say so without touching one.
  box->SetEnabled(false);  // no shape
  EXPECT_FALSE(box->Raycast(origin, Vector3(0.0f, -1.0f, 0.0f), 20.0f, hit));
}

// --- Interpolation ---

TEST_F(BodiesInLevels, InterpolatedBodiesShowThePoseBetweenStepsAndTeleportedOnesTheirOwn) {
  // A frame time whose frame and fixed-step clocks stand together: the
  // interpolation fraction is 0 (the pose before the last step) and
  // extrapolation adds nothing.
  auto* time = ProduceObjectOfClass<FrameTimeManager>();
  time->Reset();
  SetManagerByIndex(kManagerSlotFrameTime, time);
  LevelDescription level;
  json interpolated = BodyFields();
  // The stored value 1 asks for interpolation and the 2 further down for extrapolation, as the
  // entities' names tell.
  interpolated["interpolation"] = 1;
  json extrapolated = BodyFields();
  extrapolated["interpolation"] = 2;
  const int32_t a = level.Entity("Interpolated", Vector3(0.0f, 10.0f, 0.0f));
  level.Component(a, RigidBodyComponent::kClassId, "RigidBodyComponent", interpolated);
  level.Component(a, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.5f));
  const int32_t b = level.Entity("Extrapolated", Vector3(5.0f, 10.0f, 0.0f));
  level.Component(b, RigidBodyComponent::kClassId, "RigidBodyComponent", extrapolated);
  level.Component(b, SphereColliderComponent::kClassId, "SphereColliderComponent", SphereFields(0.5f));
  Load(level);
  auto* first = Get<RigidBodyComponent>(a + 1);
  auto* second = Get<RigidBodyComponent>(b + 1);
  ASSERT_NE(first->GetInterpolationNode(), nullptr);
  Step(5);
  // The body's pose after five steps, which is the earlier end of the sixth step and so what a
  // fraction of 0 must show.
  const float before = first->GetPosition().y;
  // Stands for the start of a frame's fixed steps; the order of a frame is this call, the steps,
  // then InterpolatePoses.
  world_->BeginFixedSteps();
  Step();
  world_->InterpolatePoses();
  EXPECT_NEAR(TransformOf(a)->GetWorldPosition().y, before, 1e-5f);
  // Just the transform shows the older pose. The body itself has gone on, so drawing between steps
  // must not feed back into the simulation.
  EXPECT_LT(first->GetPosition().y, before);
  EXPECT_NEAR(TransformOf(b)->GetWorldPosition().y, second->GetPosition().y, 1e-5f);
  // The next frame's first step starts from the true pose.
  world_->BeginFixedSteps();
  // The transform was showing an older pose and is set back to the body's before the steps, or the
  // step would start from what was merely displayed.
  EXPECT_NEAR(TransformOf(a)->GetWorldPosition().y, first->GetPosition().y, 1e-5f);
  // A body a script moved since the last step is left where it was put.
  Step();
  // Moved after the last step, so neither of the two stored poses describes where the body is now;
  // blending them must not overwrite it.
  first->SetPosition(Vector3(0.0f, 50.0f, 0.0f));
  world_->InterpolatePoses();
  EXPECT_NEAR(first->GetPosition().y, 50.0f, 1e-5f);
  // The transform keeps a pose from the fall, somewhere below 10, and is not thrown out of range
  // by the jump to 50.
  EXPECT_GT(TransformOf(a)->GetWorldPosition().y, 0.0f);
  EXPECT_LT(TransformOf(a)->GetWorldPosition().y, 10.0f);
  SetManagerByIndex(kManagerSlotFrameTime, nullptr);
  DestroyObjectAndFree(time);
}

// --- Surface materials ---

TEST_F(BodiesInLevels, SurfaceMaterialsReachTheSceneAndCollidersGetCopiesOfTheirOwn) {
  LevelDescription level;
  const int32_t shared = level.Material("Ice", 1.5f);
  const int32_t first = level.Entity("First", Vector3(0.0f, 0.0f, 0.0f));
  const int32_t firstCollider =
      level.Component(first, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One(), Vector3::Zero(), shared));
  const int32_t second = level.Entity("Second", Vector3(5.0f, 0.0f, 0.0f));
  const int32_t secondCollider =
      level.Component(second, BoxColliderComponent::kClassId, "BoxColliderComponent", BoxFields(Vector3::One(), Vector3::Zero(), shared));
  Load(level);
  auto* ice = Get<SurfaceMaterial>(shared);
  ASSERT_NE(ice->GetSdkMaterial(), nullptr);
  // Bounciness 1.5 reaches the engine as 1; the field keeps what was read.
  EXPECT_FLOAT_EQ(ice->GetSdkMaterial()->GetRestitution(), 1.0f);
  EXPECT_FLOAT_EQ(ice->bounciness, 1.5f);
  auto* box = Get<BoxColliderComponent>(firstCollider);
  // Both boxes refer to the material by its index in the engine, so a change to the shared
  // material affects each of them.
  EXPECT_EQ(box->GetShape()->GetMaterial(), static_cast<uint16_t>(ice->GetSdkMaterialIndex()));
  // Anisotropy: none at zero length, normalised beyond it.
  ice->SetAnisotropyDirection(Vector3::Zero());
  // A zero vector has no direction to normalise, so it switches the anisotropy off.
  EXPECT_EQ(ice->GetSdkMaterial()->GetFlags() & kSimMaterialAnisotropic, 0u);
  ice->SetAnisotropyDirection(Vector3(0.0f, 0.0f, 3.0f));
  EXPECT_NE(ice->GetSdkMaterial()->GetFlags() & kSimMaterialAnisotropic, 0u);
  // (0, 0, 3) reaches the engine at unit length, as (0, 0, 1).
  EXPECT_EQ(ice->GetSdkMaterial()->GetAnisotropyDirection(), Vector3(0.0f, 0.0f, 1.0f));
  // A collider's own copy: the same one each time, another for another
  // collider.
  SurfaceMaterial* own = SurfaceMaterial::GetInstanceForCollider(ice, box);
  // The copy was made after loading, so nobody else would destroy it; in the list, TearDown's last
  // pass does.
  objects_.push_back(own);
  ASSERT_NE(own, ice);
  // Asking with the copy itself gives the copy back, so repeated calls do not make copies of
  // copies.
  EXPECT_EQ(SurfaceMaterial::GetInstanceForCollider(own, box), own);
  SurfaceMaterial* other = SurfaceMaterial::GetInstanceForCollider(ice, Get<BoxColliderComponent>(secondCollider));
  objects_.push_back(other);
  EXPECT_NE(other, own);
  // With an index of its own, the copy can be changed without affecting the colliders that still
  // use the shared material.
  EXPECT_NE(own->GetSdkMaterialIndex(), ice->GetSdkMaterialIndex());
  // The world's default material: the scene's material 0 follows it at
  // refreshing setters only.
  world_->defaultMaterial = ObjectRef(ice->GetInstanceId());
  world_->ApplyDefaultMaterial();
  EXPECT_FLOAT_EQ(GetMainScene()->GetMaterial(0)->GetRestitution(), 1.0f);
  ice->SetDynamicFriction(0.1f);
  // This setter does not refresh the scene's default, so material 0 still has the former friction
  // of 0.6.
  EXPECT_FLOAT_EQ(GetMainScene()->GetMaterial(0)->GetDynamicFriction(), 0.6f);
  ice->SetBounciness(0.25f);
  // Setting the bounciness refreshes the whole default, which also brings over the friction that
  // had been waiting.
  EXPECT_FLOAT_EQ(GetMainScene()->GetMaterial(0)->GetDynamicFriction(), 0.1f);
  EXPECT_FLOAT_EQ(GetMainScene()->GetMaterial(0)->GetRestitution(), 0.25f);
  world_->defaultMaterial = ObjectRef();
  world_->ApplyDefaultMaterial();
  // Without a default material the scene falls back to built-in values, where nothing bounces.
  EXPECT_FLOAT_EQ(GetMainScene()->GetMaterial(0)->GetRestitution(), 0.0f);
}


TEST_F(BodiesInLevels, MoversWheelsAndForcesLoadWithTheirStoredValuesAndOldSlopeLimitsAreCapped) {
  LevelDescription level;
  // Movers of layout 1 stored slope limits above today's cap.
  level.Layout({{"typeId", CharacterMoverComponent::kClassId},
                {"layout",
                 {{"field", "object"},
                  {"type", "CharacterMoverComponent"},
                  {"version", 1},
                  {"children", json::array({LinkField("owner"), Field("height", "Float32"), Field("radius", "Float32"),
                                            Field("slopeLimit", "Float32"), Field("stepOffset", "Float32"),
                                            Field("skinWidth", "Float32"), Field("minMoveDistance", "Float32"),
                                            VectorField("center")})}}}});
  // The slope limit of 70 is the point of this description; the other values must come through
  // unchanged.
  const json mover = {{"height", 1.8},     {"radius", 0.35},        {"slopeLimit", 70.0},
                      {"stepOffset", 0.3}, {"skinWidth", 0.04},     {"minMoveDistance", 0.001},
                      {"center", Vec(Vector3(0.0f, 0.9f, 0.0f))}};
  const int32_t walker = level.Entity("Walker", Vector3(-2.0f, 0.2f, 6.0f));
  const int32_t walkerMover = level.Component(walker, CharacterMoverComponent::kClassId, "CharacterMoverComponent", mover);
  const int32_t car = level.Entity("Car", Vector3(4.0f, 1.25f, -3.0f));
  level.Component(car, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  // Sits on the car next to its body, while the wheel further down is on a child entity and has to
  // find that body through its parent.
  const int32_t forces = level.Component(car, ContinuousForceBehaviour::kClassId, "ContinuousForceBehaviour",
                                         {{"enabled", 1}, {"force", Vec(Vector3(0.0f, 0.0f, 35.5f))}});
  const int32_t wheelEntity = level.Entity("Wheel", Vector3(0.9f, -0.2f, 1.4f), Vector3::One(), car);
  const int32_t wheel = level.Component(
      wheelEntity, WheelColliderComponent::kClassId, "WheelColliderComponent",
      {{"radius", 0.35},
       {"suspensionDistance", 0.25},
       {"suspensionSpring", {{"spring", 12000.0}, {"damper", 900.0}, {"targetPosition", 0.5}}},
       {"mass", 15.0},
       {"forwardFriction",
        {{"extremumSlip", 0.4}, {"extremumValue", 1.1}, {"asymptoteSlip", 0.8}, {"asymptoteValue", 0.6}, {"stiffness", 1.5}}},
       {"sidewaysFriction",
        {{"extremumSlip", 1.0}, {"extremumValue", 1.0}, {"asymptoteSlip", 2.0}, {"asymptoteValue", 0.5}, {"stiffness", 1.0}}},
       {"enabled", 1}});
  Load(level);
  auto* loadedMover = Get<CharacterMoverComponent>(walkerMover);
  ASSERT_NE(loadedMover, nullptr);
  // The field itself is capped, not just the value given to the controller, so whoever reads it
  // later sees the lower limit.
  EXPECT_FLOAT_EQ(loadedMover->slopeLimit, CharacterMoverComponent::kDefaultSlopeLimit);
  EXPECT_FLOAT_EQ(loadedMover->skinWidth, 0.04f);
  EXPECT_FLOAT_EQ(loadedMover->minMoveDistance, 0.001f);
  ASSERT_NE(loadedMover->GetController(), nullptr);
  EXPECT_FLOAT_EQ(loadedMover->GetController()->GetRadius(), 0.35f);
  // The controller's height is the part between the caps: 1.8 less twice the radius 0.35 gives
  // 1.1.
  EXPECT_FLOAT_EQ(loadedMover->GetController()->GetHeight(), 1.8f - 0.7f);
  double position[3];
  loadedMover->GetController()->GetPosition(position);
  // The controller stands at the collider's centre: the entity's height 0.2 plus the offset 0.9.
  // That this is also 1.1, like the height above, is a coincidence of the numbers.
  EXPECT_NEAR(position[1], 1.1, 1e-5);
  auto* loadedForces = Get<ContinuousForceBehaviour>(forces);
  ASSERT_NE(loadedForces, nullptr);
  EXPECT_EQ(Vector3(loadedForces->force), Vector3(0.0f, 0.0f, 35.5f));
  EXPECT_TRUE(loadedForces->IsLinked());
  auto* loadedWheel = Get<WheelColliderComponent>(wheel);
  ASSERT_NE(loadedWheel, nullptr);
  ASSERT_NE(loadedWheel->GetWheel(), nullptr);
  EXPECT_FLOAT_EQ(loadedWheel->GetWheel()->GetRadius(), 0.35f);
  EXPECT_FLOAT_EQ(loadedWheel->GetWheel()->GetSuspensionTravel(), 0.25f);
  // The engine's wheel keeps the inverse, so a stored mass of 15 appears as about 0.0667.
  EXPECT_FLOAT_EQ(loadedWheel->GetWheel()->GetInverseWheelMass(), 1.0f / 15.0f);
  // Forward friction becomes the longitudinal tire function; sideways friction becomes the lateral
  // one.
  EXPECT_FLOAT_EQ(loadedWheel->GetWheel()->GetLongitudinalTireForceFunction().stiffness, 1.5f);
  EXPECT_FLOAT_EQ(loadedWheel->suspensionSpring.targetPosition, 0.5f);
}

TEST_F(BodiesInLevels, AWheelWhoseStoredFrictionCurvesNoTireCouldHaveLoadsWithThemBroughtIntoRangeAndOneReport) {
  LevelDescription level;
  const int32_t car = level.Entity("Car", Vector3(4.0f, 1.25f, -3.0f));
  level.Component(car, RigidBodyComponent::kClassId, "RigidBodyComponent", BodyFields());
  const int32_t wheelEntity = level.Entity("Wheel", Vector3(0.9f, -0.2f, 1.4f), Vector3::One(), car);
  const int32_t wheel = level.Component(
      wheelEntity, WheelColliderComponent::kClassId, "WheelColliderComponent",
      {{"radius", 0.35},
       {"suspensionDistance", 0.25},
       {"suspensionSpring", {{"spring", 12000.0}, {"damper", 900.0}, {"targetPosition", 0.5}}},
       {"mass", 15.0},
       {"forwardFriction",
        {{"extremumSlip", 4.0}, {"extremumValue", 1.1}, {"asymptoteSlip", 0.8}, {"asymptoteValue", 0.6}, {"stiffness", -2.0}}},
       {"sidewaysFriction",
        {{"extremumSlip", 1.0}, {"extremumValue", -1.0}, {"asymptoteSlip", 2.0}, {"asymptoteValue", 1e30}, {"stiffness", 1.0}}},
       {"enabled", 1}});
  ReportCapture capture;
  Load(level);
  // Both curves are bad, with two bad values in each, but the wheel reports them together once.
  EXPECT_EQ(capture.CountContaining("friction curve out of range"), 1u);
  auto* loadedWheel = Get<WheelColliderComponent>(wheel);
  ASSERT_NE(loadedWheel, nullptr);
  ASSERT_NE(loadedWheel->GetWheel(), nullptr);
  // The asymptote's slip of 0.8 lies before the extremum's 4, so it is moved to twice that, 8. The
  // negative stiffness becomes 0, and the values already in range stay as they were.
  EXPECT_EQ(loadedWheel->forwardFriction, (WheelFrictionCurve{4.0f, 1.1f, 8.0f, 0.6f, 0.0f}));
  // The extremum value of -1 is raised to 0.001 and the asymptote value of 1e30 is lowered to a
  // million; the slips 1 and 2 are in order and stay.
  EXPECT_EQ(loadedWheel->sidewaysFriction, (WheelFrictionCurve{1.0f, 1e-3f, 2.0f, 1e6f, 1.0f}));
  EXPECT_EQ(loadedWheel->GetWheel()->GetLongitudinalTireForceFunction().stiffness, 0.0f);
  // The engine's wheel is made from the repaired curves, not from the stored ones.
  EXPECT_FLOAT_EQ(loadedWheel->GetWheel()->GetLateralTireForceFunction().asymptoteValue, 1e6f);
}

}  // namespace
}  // namespace orrery::bodies_in_levels_tests
