/*
 * Links a callback node into the fixed-update registry while the behaviour is attached, and on
 * each tick looks up the entity's rigid body and hands it the four stored vectors.
 */
#include "physics/ContinuousForceBehaviour.h"

#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "physics/RigidBodyComponent.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(ContinuousForceBehaviour)

void ContinuousForceBehaviour::RegisterClass() { RegisterConcreteClass<ContinuousForceBehaviour>(); }

void ContinuousForceBehaviour::Reset() {
  BehaviourBase::Reset();
  force = Vector3::Zero();
  relativeForce = Vector3::Zero();
  torque = Vector3::Zero();
  relativeTorque = Vector3::Zero();
}

void ContinuousForceBehaviour::AttachToManager() {
  // Without a registry the node stays unlinked and no tick arrives.
  if (BehaviourCallbackRegistry* registry = GetFixedUpdateRegistry())
    registry->Add(fixedNode_, kBuiltInBehaviourOrderKey);
}

void ContinuousForceBehaviour::DetachFromManager() { BehaviourCallbackRegistry::Remove(fixedNode_); }

void ContinuousForceBehaviour::TickFixed() {
  EntityObject* entity = GetEntity();
  if (entity == nullptr) return;
  // Looked up afresh on each step, so no pointer is kept to a body that is removed or replaced
  // between steps.
  auto* body = static_cast<RigidBodyComponent*>(entity->FindComponentOfClass(RigidBodyComponent::kClassId));
  // Kinematic bodies ignore forces (the body's own rule).
  if (body == nullptr) return;
  body->AddForce(force, 0);
  body->AddRelativeForce(relativeForce, 0);
  body->AddTorque(torque, 0);
  body->AddRelativeTorque(relativeTorque, 0);
}

}  // namespace orrery
