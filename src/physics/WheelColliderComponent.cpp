/*
 * Turns a wheel's stored settings into an engine wheel on the rigid body's actor and keeps the two
 * in step. CreateShape attaches a placeholder shape first, because the actor, the local pose and
 * the group of the wheel are read from it; DestroyShape takes both down again. The setters store
 * their field and, while wheel_ exists, forward the scaled or converted value and wake the actor,
 * so a setting made earlier is picked up by the next CreateShape. Torques and steering have no
 * field here and are dropped while there is no wheel.
 */
#include "physics/WheelColliderComponent.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "physics/PhysicsWorld.h"
#include "physics/RigidBodyComponent.h"
#include "physics/SurfaceMaterial.h"
#include "physics/sdk/SimWheel.h"

namespace orrery {

namespace {

constexpr float kWheelDegreesToRadians = 3.14159265358979f / 180.0f;

// Copies the values unchecked; CreateShape runs IsValid and Clamped on the result where a range
// matters.
SimTireFunction ToTireFunction(const WheelFrictionCurve& curve) {
  SimTireFunction function;
  function.extremumSlip = curve.extremumSlip;
  function.extremumValue = curve.extremumValue;
  function.asymptoteSlip = curve.asymptoteSlip;
  function.asymptoteValue = curve.asymptoteValue;
  function.stiffness = curve.stiffness;
  return function;
}

WheelFrictionCurve FromTireFunction(const SimTireFunction& function) {
  return WheelFrictionCurve{function.extremumSlip, function.extremumValue, function.asymptoteSlip,
                            function.asymptoteValue, function.stiffness};
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(WheelColliderComponent)

void WheelColliderComponent::RegisterClass() { RegisterConcreteClass<WheelColliderComponent>(); }

// Inside the destructor this call resolves to this class's DestroyShape. The base destructor could
// no longer reach the override, and wheel_ would be left behind.
WheelColliderComponent::~WheelColliderComponent() { DestroyShape(); }

void WheelColliderComponent::Reset() {
  ColliderBase::Reset();
  center = Vector3::Zero();
  suspensionSpring = WheelSpring{1.0f, 0.0f, 0.0f};
  const WheelFrictionCurve curve{1.0f, kResetExtremumValue, 2.0f, kResetAsymptoteValue, 1.0f};
  forwardFriction = curve;
  sidewaysFriction = curve;
  radius = 1.0f;
  suspensionDistance = kDefaultSuspensionDistance;
  mass = 1.0f;
}

// The sign of a mirrored scale is dropped: radius 0.5 under a y scale of -2 gives 1.0. NaN,
// infinity and results below 0.0001 become kSmallestSize, and large ones are capped at kMaxExtent,
// so the engine gets a finite size above 0.
float WheelColliderComponent::GetScaledRadius() const {
  const float scaled = std::fabs(radius * GetWorldScale().y);
  return std::isfinite(scaled) && scaled >= kMinimumMass ? std::min(scaled, kMaxExtent) : kSmallestSize;
}

// Keeps the same bounds as GetScaledRadius, so a suspensionDistance of 0 reaches the engine as a
// travel of 0.0001.
float WheelColliderComponent::GetScaledSuspensionDistance() const {
  const float scaled = std::fabs(suspensionDistance * GetWorldScale().y);
  return std::isfinite(scaled) && scaled >= kMinimumMass ? std::min(scaled, kMaxExtent) : kSmallestSize;
}

// Keeps the rotation of the base pose and replaces its position by center put through the
// transform.
SimPose WheelColliderComponent::ComputeWorldPose(TransformComponent& transform) const {
  SimPose pose = ColliderBase::ComputeWorldPose(transform);
  pose.position = transform.TransformPoint(UsableCenter(center));
  return pose;
}

// A sleeping body would not react to a changed wheel, so methods that alter the wheel call this
// afterwards.
void WheelColliderComponent::WakeActor() const {
  if (shape_ != nullptr) shape_->GetActor().WakeUp();
}

// Builds from nothing: the old wheel and shape go first. The early exits leave wheel_ null, which
// is what the other methods test. The body search and AttachShape get the same excluded body, so
// both pass over it.
void WheelColliderComponent::CreateShape(RigidBodyComponent* excluded) {
  DestroyShape();
  // A wheel is never a trigger.
  isTrigger = 0;
  if (FindRigidBody(excluded) == nullptr) {
    ReportErrorString(
        FormatString("Wheel of \"%s\": it needs a rigid body on its entity or above it; it has no wheel", GetName()),
        0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  // The placeholder: a point that collides with nothing, so the body lists
  // the wheel among its colliders.
  SimShapeDesc placeholder;
  placeholder.kind = SimShapeKind::kSphere;
  placeholder.radius = kMinExtent;
  placeholder.flags |= kSimShapeDisableCollision | kSimShapeDisableRaycasting;
  AttachShape(placeholder, false, excluded);
  // AttachShape returns nothing; a null shape_ is the sign that it failed, and the code below
  // dereferences it.
  if (shape_ == nullptr) return;
  // Curves read from content that no tire could have are brought into
  // range (stored so, so later loads and getters agree), with one report
  // for the wheel.
  const bool forwardValid = ToTireFunction(forwardFriction).IsValid();
  const bool sidewaysValid = ToTireFunction(sidewaysFriction).IsValid();
  if (!forwardValid || !sidewaysValid) {
    // Only a curve that failed is rewritten; a valid one keeps its content values exactly.
    if (!forwardValid) forwardFriction = FromTireFunction(ToTireFunction(forwardFriction).Clamped());
    if (!sidewaysValid) sidewaysFriction = FromTireFunction(ToTireFunction(sidewaysFriction).Clamped());
    ReportErrorString(FormatString("Wheel of \"%s\": friction curve out of range (slips must rise from above 0, "
                                   "values be above 0, stiffness not below 0); brought into range",
                                   GetName()),
                      0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
  }
  SimWheelDesc desc;
  // Taken from the placeholder, so wheel and shape sit at the same place in the actor's frame.
  desc.localPose = shape_->GetLocalPose();
  desc.radius = GetScaledRadius();
  desc.suspensionTravel = GetScaledSuspensionDistance();
  desc.spring = suspensionSpring.spring;
  desc.damper = suspensionSpring.damper;
  desc.targetValue = suspensionSpring.targetPosition;
  // A mass of 20 gives 0.05. A mass of 0 is raised to 0.0001 first and gives 10000 instead of a
  // division by zero.
  desc.inverseWheelMass = 1.0f / std::max(mass, kMinimumMass);
  desc.longitudinal = ToTireFunction(forwardFriction);
  desc.lateral = ToTireFunction(sidewaysFriction);
  desc.group = shape_->GetGroup();
  desc.userData = this;
  wheel_ = SimWheel::Create(&shape_->GetActor(), desc);
  if (wheel_ == nullptr) {
    // Values the engine refuses (reported there): no wheel, no shape.
    ColliderBase::DestroyShape();
    return;
  }
  WakeActor();
}

// The wheel goes before the shape, because it was created on the actor that the shape belongs to.
void WheelColliderComponent::DestroyShape() {
  SimWheel::Release(wheel_);
  wheel_ = nullptr;
  ColliderBase::DestroyShape();
}

void WheelColliderComponent::ApplyScale() {
  if (wheel_ == nullptr) return;
  wheel_->SetRadius(GetScaledRadius());
  wheel_->SetSuspensionTravel(GetScaledSuspensionDistance());
  WakeActor();
}

// Works out the placement relative to the body again, since an entity below the body can move
// while the body rests. Without a body the shape takes its world pose instead.
void WheelColliderComponent::OnTransformChanged(int32_t flags) {
  if (shape_ == nullptr) return;
  RigidBodyComponent* body = GetAttachedRigidBody();
  TransformComponent* transform = GetTransform();
  if (body != nullptr && transform != nullptr && body->GetTransform() != nullptr) {
    SimPose local;
    // Shape and wheel get the same pose; when none can be computed, both keep the old one.
    if (ComputeBodyLocalPose(*transform, *body->GetTransform(), local)) {
      shape_->SetLocalPose(local);
      if (wheel_ != nullptr) wheel_->SetLocalPose(local);
    }
  } else {
    ApplyWorldPose();
  }
  if ((flags & kTransformChangedScale) != 0) ApplyScale();
  WakeActor();
}

// Pushes loaded fields into a wheel that already exists. Without a wheel there is nothing to push,
// as CreateShape reads the fields itself.
void WheelColliderComponent::AfterLoad(int32_t mode) {
  if (wheel_ != nullptr) {
    const Vector3 storedCenter = center;
    // The field already holds the loaded value, so SetCenter would see no change and return early.
    // NaN compares unequal to everything, which forces the stored centre through.
    center = Vector3(std::nanf(""), 0.0f, 0.0f);
    SetCenter(storedCenter);
    const float storedRadius = radius;
    // The same device with -1, which differs from an ordinary radius.
    radius = -1.0f;
    SetRadius(storedRadius);
    const float storedDistance = suspensionDistance;
    suspensionDistance = -1.0f;
    SetSuspensionDistance(storedDistance);
    wheel_->SetSuspension(suspensionSpring.spring, suspensionSpring.damper, suspensionSpring.targetPosition);
    wheel_->SetLongitudinalTireForceFunction(ToTireFunction(forwardFriction));
    wheel_->SetLateralTireForceFunction(ToTireFunction(sidewaysFriction));
    wheel_->SetInverseWheelMass(1.0f / std::max(mass, kMinimumMass));
  }
  ColliderBase::AfterLoad(mode);
}

void WheelColliderComponent::SetCenter(const Vector3& value) {
  if (value == static_cast<Vector3>(center)) return;
  center = value;
  // The centre is part of the local pose, so a new one is handled like a move. The scale flag
  // stays out because the sizes do not depend on center.
  if (shape_ != nullptr) OnTransformChanged(kTransformChangedPositionRotation);
}

void WheelColliderComponent::SetRadius(float value) {
  if (value == radius) return;
  radius = value;
  if (wheel_ != nullptr) {
    wheel_->SetRadius(GetScaledRadius());
    WakeActor();
  }
}

void WheelColliderComponent::SetSuspensionDistance(float value) {
  if (value == suspensionDistance) return;
  suspensionDistance = value;
  if (wheel_ != nullptr) {
    wheel_->SetSuspensionTravel(GetScaledSuspensionDistance());
    WakeActor();
  }
}

void WheelColliderComponent::SetSuspensionSpring(const WheelSpring& value) {
  if (value == suspensionSpring) return;
  suspensionSpring = value;
  if (wheel_ != nullptr) {
    wheel_->SetSuspension(value.spring, value.damper, value.targetPosition);
    WakeActor();
  }
}

void WheelColliderComponent::SetMass(float value) {
  if (value == mass) return;
  // std::max alone would let NaN through, hence the finite test. Both SetMass(0) and SetMass(NaN)
  // store 0.0001, which keeps the division below finite.
  mass = std::isfinite(value) ? std::max(value, kMinimumMass) : kMinimumMass;
  if (wheel_ != nullptr) {
    wheel_->SetInverseWheelMass(1.0f / mass);
    WakeActor();
  }
}

// No equality test here: setting the same curve again still reaches the wheel and wakes the body.
void WheelColliderComponent::SetForwardFriction(const WheelFrictionCurve& value) {
  forwardFriction = value;
  if (wheel_ != nullptr) {
    wheel_->SetLongitudinalTireForceFunction(ToTireFunction(value));
    WakeActor();
  }
}

void WheelColliderComponent::SetSidewaysFriction(const WheelFrictionCurve& value) {
  sidewaysFriction = value;
  if (wheel_ != nullptr) {
    wheel_->SetLateralTireForceFunction(ToTireFunction(value));
    WakeActor();
  }
}

void WheelColliderComponent::SetMotorTorque(float value) {
  if (wheel_ == nullptr) return;
  wheel_->SetMotorTorque(value);
  WakeActor();
}

float WheelColliderComponent::GetMotorTorque() const { return wheel_ != nullptr ? wheel_->GetMotorTorque() : 0.0f; }

void WheelColliderComponent::SetBrakeTorque(float value) {
  if (wheel_ == nullptr) return;
  wheel_->SetBrakeTorque(value);
  WakeActor();
}

float WheelColliderComponent::GetBrakeTorque() const { return wheel_ != nullptr ? wheel_->GetBrakeTorque() : 0.0f; }

// Callers use degrees and the wheel radians: 30 is passed on as about 0.524, and GetSteerAngle
// divides by the same factor to return 30.
void WheelColliderComponent::SetSteerAngle(float degrees) {
  if (wheel_ == nullptr) return;
  wheel_->SetSteerAngle(degrees * kWheelDegreesToRadians);
  WakeActor();
}

float WheelColliderComponent::GetSteerAngle() const {
  return wheel_ != nullptr ? wheel_->GetSteerAngle() / kWheelDegreesToRadians : 0.0f;
}

bool WheelColliderComponent::IsGrounded() const {
  SimWheelContact contact;
  return wheel_ != nullptr && wheel_->GetContact(contact) != nullptr;
}

// When it returns false, hit keeps whatever the caller had in it.
bool WheelColliderComponent::GetGroundHit(WheelHit& hit) const {
  SimWheelContact contact;
  if (wheel_ == nullptr || wheel_->GetContact(contact) == nullptr) return false;
  hit.point = contact.point;
  hit.normal = contact.normal;
  hit.forwardDir = contact.forward;
  hit.sidewaysDir = contact.sideways;
  hit.force = contact.force;
  hit.forwardSlip = contact.forwardSlip;
  hit.sidewaysSlip = contact.sidewaysSlip;
  // The cast from untyped userData is unchecked, so the touched shape has to carry a ComponentBase
  // pointer there.
  hit.collider = static_cast<ComponentBase*>(contact.other->userData);
  return true;
}

// Converts radians per second to turns per minute: 10 rad/s * 60 / 6.283 is about 95.5.
float WheelColliderComponent::GetRpm() const {
  return wheel_ != nullptr ? wheel_->GetAxleSpeed() * 60.0f / (2.0f * 3.14159265358979f) : 0.0f;
}

// Goes through the setters, so a live wheel follows. Without bounds the sizes fall back to the
// Reset values; in both cases the curves are reset too, while spring and mass stay as they are.
void WheelColliderComponent::FitToEntityBounds() {
  Vector3 boundsCenter;
  Vector3 extents;
  if (GetEntityLocalBounds(GetEntity(), boundsCenter, extents)) {
    SetCenter(boundsCenter);
    SetRadius(extents.y);
    SetSuspensionDistance(extents.y * SurfaceMaterial::kMinAnisotropyLength);
  } else {
    SetCenter(Vector3::Zero());
    SetRadius(1.0f);
    SetSuspensionDistance(kDefaultSuspensionDistance);
  }
  const WheelFrictionCurve curve{1.0f, kResetExtremumValue, 2.0f, kResetAsymptoteValue, 1.0f};
  SetForwardFriction(curve);
  SetSidewaysFriction(curve);
}

}  // namespace orrery
