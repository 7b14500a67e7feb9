// The physics world's events: the scene reports that queue trigger,
// contact and joint-break records during a step, their delivery to the
// entities as messages after it, and the paused step, which keeps the
// records of pairs that began or ended waiting for the next real step.
#include "physics/PhysicsWorld.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "objectstore/ObjectDestruction.h"
#include "physics/ColliderBase.h"
#include "physics/JointComponents.h"
#include "physics/PhysicsMessages.h"
#include "physics/RigidBodyComponent.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

namespace {

// --- The reports: they only append to the world's queues ---

ComponentBase* ColliderOf(SimShape* shape) {
  return shape != nullptr ? static_cast<ComponentBase*>(shape->userData) : nullptr;
}
ComponentBase* FirstColliderOf(SimActor* actor) {
  return actor != nullptr && actor->GetShapeCount() > 0 ? ColliderOf(actor->GetShapes()[0]) : nullptr;
}

class WorldReports final : public SimTriggerReport, public SimContactReport, public SimJointBreakReport {
 public:
  void OnTrigger(SimShape& triggerShape, SimShape& otherShape, uint32_t status) override {
    PhysicsWorld* world = GetPhysicsWorld();
    if (world == nullptr) return;
    TriggerEventRecord record;
    record.status = status == kSimTriggerEnter ? kTriggerEntered : status == kSimTriggerLeave ? kTriggerLeft : kTriggerInside;
    record.trigger = ColliderOf(&triggerShape);
    record.other = ColliderOf(&otherShape);
    world->triggerEvents.push_back(record);
  }

  void OnContactNotify(const SimContactPair& pair, uint32_t events) override {
    PhysicsWorld* world = GetPhysicsWorld();
    if (world == nullptr) return;
    ContactEventRecord& record = world->contactEvents.emplace_back();
    if (!world->spareContactEvents.empty()) {
      record.points = std::move(world->spareContactEvents.back().points);
      record.points.clear();
      world->spareContactEvents.pop_back();
    }
    record.eventFlags = static_cast<int32_t>(events);
    SimActor* a = pair.actors[0];
    SimActor* b = pair.actors[1];
    record.rigidBodyA = a != nullptr ? static_cast<ComponentBase*>(a->userData) : nullptr;
    record.rigidBodyB = b != nullptr ? static_cast<ComponentBase*>(b->userData) : nullptr;
    record.colliderA = FirstColliderOf(a);
    record.colliderB = FirstColliderOf(b);
    record.sumNormalForce = pair.sumNormalForce;
    record.sumFrictionForce = pair.sumFrictionForce;
    const Vector3 velocityA = a != nullptr && a->IsDynamic() ? a->GetLinearVelocity() : Vector3::Zero();
    const Vector3 velocityB = b != nullptr && b->IsDynamic() ? b->GetLinearVelocity() : Vector3::Zero();
    record.relativeVelocity = velocityA - velocityB;
    record.points.reserve(std::max(pair.points.size(), kSimPointsPerManifold));
    for (const SimContactPoint& point : pair.points)
      record.points.push_back(ContactPointRecord{ColliderOf(point.shapeA), ColliderOf(point.shapeB), point.position,
                                                 point.normal});
  }

  void ReserveContactPairs(size_t pairCount) override {
    if (PhysicsWorld* world = GetPhysicsWorld()) world->ReserveContactRecords(pairCount);
  }

  bool OnJointBreak(float breakingForce, void* jointUserData) override {
    if (PhysicsWorld* world = GetPhysicsWorld()) {
      auto* joint = static_cast<ObjectBase*>(jointUserData);
      world->jointBreakEvents.push_back(JointBreakRecord{breakingForce, joint != nullptr ? joint->GetInstanceId() : 0});
      // The engine releases the joint on this answer: the component must
      // not touch it again.
      if (auto* component = ObjectCast<JointBase>(joint)) component->ForgetSdkJoint();
    } else if (auto* component = ObjectCast<JointBase>(static_cast<ObjectBase*>(jointUserData))) {
      component->ForgetSdkJoint();
    }
    return true;
  }
};

WorldReports gReports;

}  // namespace

void PhysicsWorld::InstallSceneCallbacks() {
  if (SimScene* main = GetMainScene()) {
    main->SetTriggerReport(&gReports);
    main->SetContactReport(&gReports);
    main->SetJointBreakReport(&gReports);
  }
}

void PhysicsWorld::RemoveSceneCallbacks() {
  if (SimScene* main = GetMainScene()) {
    main->SetTriggerReport(nullptr);
    main->SetContactReport(nullptr);
    main->SetJointBreakReport(nullptr);
  }
}

void PhysicsWorld::ClearEventQueues() {
  triggerEvents.clear();
  contactEvents.clear();
  jointBreakEvents.clear();
}

namespace {

// A component named by a queued record, or null once it is gone (the
// queues keep pointers; a handler may have destroyed objects some other
// way than at once).
ComponentBase* StillAlive(ComponentBase* component, InstanceId id) {
  return component != nullptr && id != 0 && FindObjectByIdLocked(id) == component ? component : nullptr;
}

// The joint-break message carries the force as a whole number (its argument
// kind converts an integer to the script's float): truncated toward zero,
// held within the integer's range, 0 for NaN.
int32_t BreakForceArgument(float force) {
  if (std::isnan(force)) return 0;
  constexpr float kLargest = 2147483520.0f;  // the largest float below 2^31
  return static_cast<int32_t>(std::clamp(force, -kLargest, kLargest));
}

InstanceId IdOf(const ComponentBase* component) { return component != nullptr ? component->GetInstanceId() : 0; }

// --- Records that wait across paused frames ---
//
// A paused frame still brings overlaps and contacts up to date, so a body
// moved into or out of a trigger or contact while time stands still begins
// or ends its pair then, and never again: those records wait for the next
// real step. Records of pairs that merely go on touching are dropped (the
// next real step reports them afresh), so the queues grow only with pairs
// that begin or end.
//
// Components may be destroyed between frames, so a waiting record keeps the
// ids its pointers had when it was made (they were alive then), and before
// delivery a pointer whose id no longer names the same object is cleared.

void PinIds(TriggerEventRecord& record) {
  if (record.waiting) return;
  record.waiting = true;
  record.triggerId = IdOf(record.trigger);
  record.otherId = IdOf(record.other);
}

void PinIds(ContactEventRecord& record) {
  if (record.waiting) return;
  record.waiting = true;
  record.rigidBodyAId = IdOf(record.rigidBodyA);
  record.rigidBodyBId = IdOf(record.rigidBodyB);
  record.colliderAId = IdOf(record.colliderA);
  record.colliderBId = IdOf(record.colliderB);
  for (ContactPointRecord& point : record.points) {
    point.colliderAId = IdOf(point.colliderA);
    point.colliderBId = IdOf(point.colliderB);
  }
}

// The pointer while its object is the one the id names, else null; the
// pointer itself is never followed.
ComponentBase* StillNamedBy(ComponentBase* component, InstanceId id) {
  if (component == nullptr || id == 0) return nullptr;
  return FindObjectByIdLocked(id) == static_cast<ObjectBase*>(component) ? component : nullptr;
}

void ClearGoneComponents(TriggerEventRecord& record) {
  if (!record.waiting) return;
  record.trigger = StillNamedBy(record.trigger, record.triggerId);
  record.other = StillNamedBy(record.other, record.otherId);
}

void ClearGoneComponents(ContactEventRecord& record) {
  if (!record.waiting) return;
  // A side whose body went is gone as a whole: its collider does not stand
  // in for the body.
  const bool bodyAGone = record.rigidBodyAId != 0 && StillNamedBy(record.rigidBodyA, record.rigidBodyAId) == nullptr;
  const bool bodyBGone = record.rigidBodyBId != 0 && StillNamedBy(record.rigidBodyB, record.rigidBodyBId) == nullptr;
  record.rigidBodyA = bodyAGone ? nullptr : StillNamedBy(record.rigidBodyA, record.rigidBodyAId);
  record.rigidBodyB = bodyBGone ? nullptr : StillNamedBy(record.rigidBodyB, record.rigidBodyBId);
  record.colliderA = bodyAGone ? nullptr : StillNamedBy(record.colliderA, record.colliderAId);
  record.colliderB = bodyBGone ? nullptr : StillNamedBy(record.colliderB, record.colliderBId);
  for (ContactPointRecord& point : record.points) {
    point.colliderA = StillNamedBy(point.colliderA, point.colliderAId);
    point.colliderB = StillNamedBy(point.colliderB, point.colliderBId);
  }
}

void SendToEntityOf(ComponentBase* component, InstanceId id, const MessageIdentifier& message,
                    MessageArgument argument) {
  if (StillAlive(component, id) == nullptr) return;
  if (EntityObject* entity = component->GetEntity()) entity->SendMessageToComponents(message, &argument);
}

// A contact dispatch is running (main thread only).
bool gDispatchingContacts = false;

}  // namespace

void PhysicsWorld::ReserveContactRecords(size_t pairCount) {
  if (pairCount <= reservedContactRecords) return;
  reservedContactRecords = pairCount;
  contactEvents.reserve(pairCount);
  spareContactEvents.reserve(pairCount);
  // The list a dispatch walks hands out its records' addresses while it
  // runs (a handler may add the body that asks for room): that one grows
  // once the dispatch is over.
  if (!gDispatchingContacts) dispatchedContactEvents.reserve(pairCount);
  for (; seededContactRecords < pairCount; ++seededContactRecords)
    spareContactEvents.emplace_back().points.reserve(kSimPointsPerManifold);
}

namespace {

// Keeps immediate destruction forbidden for a scope, restoring the state
// found.
class ForbidDestruction {
 public:
  ForbidDestruction() : previous_(IsDestroyImmediateForbidden()) { SetDestroyImmediateForbidden(true); }
  ~ForbidDestruction() { SetDestroyImmediateForbidden(previous_); }

 private:
  bool previous_;
};

}  // namespace

void PhysicsWorld::DispatchEvents() {
  {
    ForbidDestruction forbid;
    // Triggers: to the trigger's entity with the other collider, to the
    // other side's body (or collider) with the trigger, to the other
    // collider's own entity when it is a trigger itself, and to the
    // trigger's body when the trigger sits on a child entity.
    std::vector<TriggerEventRecord> triggers;
    triggers.swap(triggerEvents);
    for (TriggerEventRecord& record : triggers) {
      ClearGoneComponents(record);
      auto* trigger = static_cast<ColliderBase*>(record.trigger);
      auto* other = static_cast<ColliderBase*>(record.other);
      const InstanceId triggerId = IdOf(trigger);
      const InstanceId otherId = IdOf(other);
      if (StillAlive(trigger, triggerId) == nullptr || StillAlive(other, otherId) == nullptr) continue;
      const MessageIdentifier& message = record.status == kTriggerEntered ? kTriggerEnterMessage
                                         : record.status == kTriggerLeft  ? kTriggerExitMessage
                                                                          : kTriggerStayMessage;
      ComponentBase* bodyT = trigger->GetAttachedRigidBody();
      ComponentBase* bodyO = other->GetAttachedRigidBody();
      if (bodyT == nullptr) bodyT = trigger;
      if (bodyO == nullptr) bodyO = other;
      const InstanceId bodyTId = IdOf(bodyT);
      const InstanceId bodyOId = IdOf(bodyO);
      EntityObject* entityT = trigger->GetEntity();
      EntityObject* entityO = other->GetEntity();
      EntityObject* entityBT = bodyT->GetEntity();
      EntityObject* entityBO = bodyO->GetEntity();
      const bool otherIsTrigger = other->IsTrigger();
      SendToEntityOf(trigger, triggerId, message, MessageArgument::Object(kMessageArgumentCollider, other));
      if (StillAlive(trigger, triggerId) == nullptr || StillAlive(other, otherId) == nullptr) continue;
      SendToEntityOf(bodyO, bodyOId, message, MessageArgument::Object(kMessageArgumentCollider, trigger));
      if (StillAlive(trigger, triggerId) == nullptr || StillAlive(other, otherId) == nullptr) continue;
      if (otherIsTrigger && entityO != entityBO)
        SendToEntityOf(other, otherId, message, MessageArgument::Object(kMessageArgumentCollider, trigger));
      if (StillAlive(trigger, triggerId) == nullptr || StillAlive(other, otherId) == nullptr) continue;
      if (entityT != entityBT)
        SendToEntityOf(bodyT, bodyTId, message, MessageArgument::Object(kMessageArgumentCollider, other));
    }
    // Contacts: began, ended, then continuing, each to side A then side B.
    // A dispatch a handler started walks a list of its own.
    std::vector<ContactEventRecord> nested;
    const bool outermost = !gDispatchingContacts;
    std::vector<ContactEventRecord>& contacts = outermost ? dispatchedContactEvents : nested;
    gDispatchingContacts = true;
    contacts.clear();
    contacts.swap(contactEvents);
    static const struct {
      int32_t flag;
      const MessageIdentifier* message;
    } kContactMessages[] = {{kContactBegan, &kCollisionEnterMessage},
                            {kContactEnded, &kCollisionExitMessage},
                            {kContactTouching, &kCollisionStayMessage}};
    for (ContactEventRecord& record : contacts) {
      ClearGoneComponents(record);
      ComponentBase* sides[2] = {record.rigidBodyA != nullptr ? record.rigidBodyA : record.colliderA,
                                 record.rigidBodyB != nullptr ? record.rigidBodyB : record.colliderB};
      const InstanceId ids[2] = {IdOf(sides[0]), IdOf(sides[1])};
      for (const auto& entry : kContactMessages) {
        if ((record.eventFlags & entry.flag) == 0) continue;
        for (uint8_t side = 0; side < 2; ++side) {
          record.side = side;
          SendToEntityOf(sides[side], ids[side], *entry.message,
                         MessageArgument{kMessageArgumentContactRecord, reinterpret_cast<uintptr_t>(&record), 0});
        }
      }
    }
    // The delivered records give their point lists to the next reports.
    for (ContactEventRecord& record : contacts) spareContactEvents.push_back(std::move(record));
    contacts.clear();
    if (outermost) {
      gDispatchingContacts = false;
      if (dispatchedContactEvents.capacity() < reservedContactRecords)
        dispatchedContactEvents.reserve(reservedContactRecords);
    }
    // Broken joints: the joint's entity hears the breaking force (when it is
    // active), then the joint component goes, destruction allowed just
    // around that call.
    std::vector<JointBreakRecord> breaks;
    breaks.swap(jointBreakEvents);
    for (const JointBreakRecord& record : breaks) {
      auto* joint = dynamic_cast<ComponentBase*>(ResolveHandle(record.joint));
      if (joint == nullptr) continue;
      EntityObject* entity = joint->GetEntity();
      if (entity != nullptr && entity->IsActiveInHierarchy()) {
        MessageArgument argument = MessageArgument::Int(BreakForceArgument(record.breakForce));
        argument.kind = kMessageArgumentFloatFromInt;
        entity->SendMessageToComponents(kJointBreakMessage, &argument);
      }
      joint = dynamic_cast<ComponentBase*>(ResolveHandle(record.joint));
      if (joint == nullptr || joint->GetEntity() == nullptr) continue;
      SetDestroyImmediateForbidden(false);
      DestroyObjectNow(joint);
      SetDestroyImmediateForbidden(true);
    }
  }
  // Records queued by steps a handler ran (none expected) do not outlive
  // this dispatch.
  ClearEventQueues();
}

void PhysicsWorld::PausedStep() {
  SimScene* main = GetMainScene();
  if (GetPhysicsSdk() == nullptr || main == nullptr) return;
  main->Simulate(0.0f);
  main->FlushCaches();
  main->FlushStream();
  main->FetchResults(kSimRigidBodyFinished, true);
  // Nothing is delivered while time stands still; pairs that began or ended
  // in this frame wait for the next real step, pairs still touching are
  // dropped. Broken joints wait too: their engine joints are already gone.
  std::erase_if(triggerEvents, [](const TriggerEventRecord& record) {
    return record.status != kTriggerEntered && record.status != kTriggerLeft;
  });
  for (TriggerEventRecord& record : triggerEvents) PinIds(record);
  for (ContactEventRecord& record : contactEvents) record.eventFlags &= ~kContactTouching;
  std::erase_if(contactEvents, [](const ContactEventRecord& record) {
    return (record.eventFlags & (kContactBegan | kContactEnded)) == 0;
  });
  for (ContactEventRecord& record : contactEvents) PinIds(record);
}

}  // namespace orrery
