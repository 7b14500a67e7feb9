/*
 * Turns the stored settings of joint components into engine joints and keeps the two in step.
 * Loading repairs the values first, then builds a descriptor: the subclass fills motions, limits
 * and drives, the base adds break limits, actors and local frames, and the scene makes or updates
 * the joint. Setters store their value and, where a joint exists, pass the change on to it, mostly
 * by refilling part of its descriptor. The engine joint belongs to the component, which releases
 * it on deactivation, on destruction and when its actors change. The frames come from the current
 * transforms, so the actors are synchronised before the frames are computed.
 */
#include "physics/JointComponents.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/log/Log.h"
#include "core/math/Matrix3x3.h"
#include "core/math/RotationConversions.h"
#include "core/math/VectorFunctions.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "physics/ColliderBase.h"
#include "physics/PhysicsWorld.h"
#include "physics/RigidBodyComponent.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

namespace {

// Only positive infinity is replaced, by the finite kJointUnbreakable; every other value passes
// through unchanged.
float EngineLimit(float value) { return value == std::numeric_limits<float>::infinity() ? kJointUnbreakable : value; }

// Several values share one field name (the four numbers of a soft limit, for instance), so a name
// already in the list is not added again. Callers also use the list as a flag: empty means that
// nothing was repaired.
void AppendName(std::string& list, const char* name) {
  if (list.find(name) != std::string::npos) return;
  if (!list.empty()) list += ", ";
  list += name;
}

// A value the engine can take: finite, and at least `lowest`.
bool Usable(float value, float lowest = -std::numeric_limits<float>::max()) {
  return std::isfinite(value) && value >= lowest;
}

void RepairValue(float& value, float fallback, const char* name, std::string& repaired,
                 float lowest = -std::numeric_limits<float>::max()) {
  // With the default `lowest` only NaN and the infinities are replaced. With a lowest of 0, -2 is
  // replaced as well while 0 is kept.
  if (Usable(value, lowest)) return;
  value = fallback;
  AppendName(repaired, name);
}

void RepairVector(Vector3Field& value, const Vector3& fallback, const char* name, std::string& repaired) {
  // One bad component replaces the whole vector: (NaN, 2, 0) becomes the fallback, not (0, 2, 0),
  // since the remaining components no longer describe the intended point or direction.
  if (std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z)) return;
  value = fallback;
  AppendName(repaired, name);
}

// A break limit: above 0 (infinity is unbreakable).
void RepairBreakLimit(float& value, const char* name, std::string& repaired) {
  if (value > 0.0f) return;  // also false for NaN
  // Zero, negative values and NaN all end up here and become unbreakable; a limit of 0 is
  // therefore not a joint that breaks at once.
  value = std::numeric_limits<float>::infinity();
  AppendName(repaired, name);
}

// A quaternion holds the half angle: 90 degrees (1.571 radians) gives about (0.707, 0, 0, 0.707).
Quaternion AboutX(float radians) { return Quaternion(std::sin(0.5f * radians), 0.0f, 0.0f, std::cos(0.5f * radians)); }

// The rotation whose x and y axes are the unit, orthogonal axis and normal.
Quaternion FrameRotation(const Vector3& axis, const Vector3& normal) {
  Matrix3x3 m;
  m.SetColumn(0, axis);
  m.SetColumn(1, normal);
  // The third column is the cross product of the first two, which makes the matrix a proper
  // rotation. Axis and normal must already be unit length and orthogonal, or the conversion to a
  // quaternion gets a matrix that is no rotation.
  m.SetColumn(2, Cross(axis, normal));
  return MatrixToQuaternion(m);
}

// Components store angles in degrees and the engine takes radians, so an angular limit of 90
// becomes about 1.571. Bounciness, spring and damper are copied without conversion in both cases.
SimJointLimit LimitOf(const SoftJointLimit& limit, bool angular) {
  SimJointLimit out;
  out.value = angular ? DegreesToRadians(limit.limit) : limit.limit;
  out.restitution = limit.bounciness;
  out.spring = limit.spring;
  out.damper = limit.damper;
  return out;
}

void RepairSoftLimit(SoftJointLimit& limit, const char* name, std::string& repaired) {
  RepairValue(limit.limit, 0.0f, name, repaired);
  RepairValue(limit.bounciness, 0.0f, name, repaired, 0.0f);
  RepairValue(limit.spring, 0.0f, name, repaired, 0.0f);
  RepairValue(limit.damper, 0.0f, name, repaired, 0.0f);
  // The lower bound was handled above, so this completes the range 0 to 1: a bounciness of 1.5
  // becomes 1, and -0.5 has already become 0.
  if (limit.bounciness > 1.0f) {
    limit.bounciness = 1.0f;
    AppendName(repaired, name);
  }
}

// Expects a limit that RepairSoftLimit has already made finite. std::clamp lets NaN through, and
// NaN differs from itself, so it would be stored again and reported as repaired.
void ClampLimit(SoftJointLimit& limit, float lowest, float highest, const char* name, std::string& repaired) {
  const float clamped = std::clamp(limit.limit, lowest, highest);
  if (clamped == limit.limit) return;
  limit.limit = clamped;
  AppendName(repaired, name);
}

}  // namespace

// Repairs of drives are shared with the six-axis joint.
void RepairJointDrive(JointDrive& drive, const char* name, std::string& repaired) {
  // Unknown mode bits are dropped and the known ones kept, so a drive with one stray bit still
  // works in its position or velocity mode.
  if ((drive.mode & ~(kSimDrivePosition | kSimDriveVelocity)) != 0) {
    drive.mode &= kSimDrivePosition | kSimDriveVelocity;
    AppendName(repaired, name);
  }
  RepairValue(drive.positionSpring, 0.0f, name, repaired, 0.0f);
  RepairValue(drive.positionDamper, 0.0f, name, repaired, 0.0f);
  // Written as a negated comparison so that NaN is caught together with negative values. Zero is
  // kept as a real limit, and infinity is kept here because EngineDrive converts it later.
  if (!(drive.maximumForce >= 0.0f)) {  // infinity is no limit
    drive.maximumForce = kJointUnbreakable;
    AppendName(repaired, name);
  }
}

// The drive's own mode is not read here: the caller decides through `type` which of position and
// velocity are driven.
SimJointDrive EngineDrive(const JointDrive& drive, int32_t type) {
  SimJointDrive out;
  out.type = type;
  out.spring = drive.positionSpring;
  out.damping = drive.positionDamper;
  out.forceLimit = EngineLimit(drive.maximumForce);
  return out;
}

void JointBase::RegisterClass() { RegisterAbstractClass<JointBase>(); }

JointBase::~JointBase() { ReleaseSdkJoint(); }

// With visible bounds centred at y = 0.5 and reaching 1 up and down, the anchor becomes (0, 1.5,
// 0). The centre's x and z are not used, so the anchor stays on the entity's own y axis.
void JointBase::Reset() {
  ComponentBase::Reset();
  Vector3 center;
  Vector3 extents;
  // The anchor starts at the top of what the entity shows (in its own
  // space, where the anchor lives).
  anchor = GetEntityLocalBounds(GetEntity(), center, extents) ? Vector3(0.0f, center.y + extents.y, 0.0f)
                                                              : Vector3::Zero();
  axis = Vector3(1.0f, 0.0f, 0.0f);
}

void JointBase::AfterLoad(int32_t mode) {
  ComponentBase::AfterLoad(mode);
  // The repair has to come before the joint is made, because the descriptor is filled straight
  // from the stored fields.
  RepairConsistency();
  if (IsOwnerActive()) CreateOrUpdateJoint();
  else ReleaseSdkJoint();
}

void JointBase::Deactivate(int32_t mode) {
  ComponentBase::Deactivate(mode);
  ReleaseSdkJoint();
}

// Leaves sdkJoint null on every path, so it can be called repeatedly and the next
// CreateOrUpdateWith makes a new joint.
void JointBase::ReleaseSdkJoint() {
  if (sdkJoint == nullptr) return;
  SimScene* scene = GetMainScene();
  // A scene released under the joint (the engine's clean-up) took it along.
  if (scene != nullptr && scene->HoldsJoint(sdkJoint)) scene->ReleaseJoint(sdkJoint);
  sdkJoint = nullptr;
}

bool JointBase::IsOwnerActive() const {
  EntityObject* entity = GetEntity();
  return entity != nullptr && entity->IsActiveInHierarchy();
}

TransformComponent* JointBase::GetOwnerTransform() const {
  EntityObject* entity = GetEntity();
  return entity != nullptr
             ? static_cast<TransformComponent*>(entity->FindComponentOfClass(TransformComponent::kClassId))
             : nullptr;
}

RigidBodyComponent* JointBase::GetOwnBody() const {
  EntityObject* entity = GetEntity();
  return entity != nullptr
             ? static_cast<RigidBodyComponent*>(entity->FindComponentOfClass(RigidBodyComponent::kClassId))
             : nullptr;
}

// Null stands for the world: the callers then leave the second actor empty and keep that end's
// frame in world space.
RigidBodyComponent* JointBase::ResolveConnectedBody() {
  return connectedBody.ResolveAs<RigidBodyComponent>(ReferenceSite{this, kJointConnectedBodyField});
}

// --- Frames ---

void JointBase::ComputeWorldFrame(Vector3& worldAnchor, Vector3& worldAxis, Vector3& worldNormal) {
  Vector3 unitAxis = SqrMagnitude(axis) < kJointAxisEpsilon ? Vector3(1.0f, 0.0f, 0.0f) : Vector3(axis);
  // The normal only has to be perpendicular to the axis. An anchor of (0, 1, 0) with the axis (1,
  // 0, 0) gives (0, 0, 1). When the anchor is zero or lies along the axis the product is zero, and
  // the choice of a second direction is left to OrthoNormalizeVectors.
  Vector3 normal = Cross(-anchor, unitAxis);
  OrthoNormalizeVectors(unitAxis, normal);
  TransformComponent* transform = GetOwnerTransform();
  if (transform == nullptr) {
    worldAnchor = anchor;
    worldAxis = unitAxis;
    worldNormal = normal;
    return;
  }
  worldAnchor = transform->TransformPoint(anchor);
  worldAxis = transform->TransformDirection(unitAxis);
  worldNormal = transform->TransformDirection(normal);
}

// Computes one frame in world space and expresses it in the space of both ends, so the two local
// frames coincide at the moment of the call. The poses the bodies have now thus become the joint's
// rest pose.
void JointBase::ComputeLocalFrames(JointEndFrames& frames) {
  Vector3 worldAnchor;
  Vector3 worldAxis;
  Vector3 worldNormal;
  ComputeWorldFrame(worldAnchor, worldAxis, worldNormal);
  TransformComponent* ends[2] = {GetOwnerTransform(), nullptr};
  // The other end is in its body's space only when that body takes part
  // (resolves and is active); otherwise the joint holds to the world there.
  RigidBodyComponent* other = ResolveConnectedBody();
  if (other != nullptr && other != GetOwnBody()) {
    EntityObject* entity = other->GetEntity();
    if (entity != nullptr && entity->IsActiveInHierarchy()) ends[1] = other->GetTransform();
  }
  for (int end = 0; end < 2; ++end) {
    TransformComponent* transform = ends[end];
    // An end without a transform is the world, whose space is the one the frame is already in.
    if (transform == nullptr) {
      frames.anchor[end] = worldAnchor;
      frames.axis[end] = worldAxis;
      frames.normal[end] = worldNormal;
      continue;
    }
    // The anchor goes over as an offset from the end's position, turned into that end's axes. For
    // an unrotated body at (2, 0, 0), the world anchor (5, 1, 0) becomes (3, 1, 0).
    frames.anchor[end] = transform->InverseTransformDirection(worldAnchor - transform->GetWorldPosition());
    frames.axis[end] = transform->InverseTransformDirection(worldAxis);
    frames.normal[end] = transform->InverseTransformDirection(worldNormal);
  }
}

void JointBase::WriteLocalFrames(SimJointDesc& desc, const JointEndFrames& frames, int32_t flags, bool swap) {
  for (int end = 0; end < 2; ++end) {
    // Without a swap end 0, the owner, goes into slot 0; with one it goes into slot 1 and the
    // connected end into slot 0. FillCommonDescriptor places the actors by the same rule, and the
    // two must agree or each body would get the other's frame.
    SimPose& frame = desc.localFrames[swap ? 1 - end : end];
    // The parts not named in `flags` keep what the descriptor holds, so moving the anchor leaves
    // the saved rotation alone.
    if ((flags & kFrameAnchors) != 0) frame.position = frames.anchor[end];
    if ((flags & kFrameAxes) != 0) frame.rotation = FrameRotation(frames.axis[end], frames.normal[end]);
  }
}

// --- Descriptors ---

bool JointBase::FillCommonDescriptor(SimJointDesc& desc, bool swap) {
  desc.maxForce = EngineLimit(breakForce);
  desc.maxTorque = EngineLimit(breakTorque);
  // Converted to ObjectBase first, so whoever reads the pointer back has to take it as an
  // ObjectBase and cast down from there.
  desc.userData = static_cast<ObjectBase*>(this);
  RigidBodyComponent* own = GetOwnBody();
  if (own == nullptr) {
    if (!reportedMissingBody_) {
      reportedMissingBody_ = true;
      ReportErrorString(FormatString("Joint on \"%s\" has no rigid body on its entity: it joins nothing", GetName()), 0,
                        __FILE__, __LINE__, kReportWarning, GetInstanceId());
    }
    return false;
  }
  // Making the joint may come before the body has made its actor, so the actor is requested here.
  // It is then moved to the transform, because the frames below are computed from transforms and
  // would not fit an actor that lags behind.
  own->CreateActor(true);
  own->SyncActorToTransform();
  SimActor* ownActor = own->GetActor();
  if (ownActor == nullptr) return false;
  SimActor* otherActor = nullptr;
  RigidBodyComponent* other = ResolveConnectedBody();
  // A body connected to itself, or one on an inactive entity, counts as no body, and the joint
  // then holds to the world. ComputeLocalFrames applies the same conditions, so actor and frame
  // agree.
  if (other != nullptr && other != own) {
    EntityObject* entity = other->GetEntity();
    if (entity != nullptr && entity->IsActiveInHierarchy()) {
      other->CreateActor(true);
      other->SyncActorToTransform();
      otherActor = other->GetActor();
    }
  }
  const int ownSlot = swap ? 1 : 0;
  bool changed = false;
  if (desc.actors[ownSlot] != ownActor) changed = true;
  if (desc.actors[1 - ownSlot] != otherActor) changed = true;
  desc.actors[ownSlot] = ownActor;
  desc.actors[1 - ownSlot] = otherActor;
  // A joint whose actors changed is given up instead of being updated. This has to come before the
  // frame test below, which relies on the null pointer to compute frames for the new pair.
  if (changed && sdkJoint != nullptr) ReleaseSdkJoint();
  // When the joint stays and its frames were computed before, the descriptor keeps the frames it
  // came with. Computing them again on each update would take the bodies' momentary poses as a new
  // rest pose, and a stretched or turned joint would lose its reference.
  if (framesComputed == 0 || sdkJoint == nullptr) {
    JointEndFrames frames;
    ComputeLocalFrames(frames);
    WriteLocalFrames(desc, frames, kFrameAxes | kFrameAnchors, swap);
    framesComputed = 1;
  }
  return true;
}

void JointBase::CreateOrUpdateWith(bool swap) {
  SimScene* scene = GetMainScene();
  if (scene == nullptr) return;
  // The scene may have dropped the joint on its own; the pointer is then stale and must be cleared
  // before anything is read through it.
  if (sdkJoint != nullptr && !scene->HoldsJoint(sdkJoint)) sdkJoint = nullptr;
  SimJointDesc desc;
  desc.kind = GetSdkKind();
  // Starting from the live joint's settings keeps its actors and frames for the comparison in
  // FillCommonDescriptor. A joint that is no longer active is not read, so the descriptor then
  // starts from its defaults.
  if (sdkJoint != nullptr && sdkJoint->GetState() == kSimJointActive) sdkJoint->SaveToDesc(desc);
  FillKindDescriptor(desc);
  if (!FillCommonDescriptor(desc, swap)) return;
  // The pointer is tested again because FillCommonDescriptor releases the joint when the actors
  // differ. In that case the descriptor goes straight to CreateJoint.
  if (sdkJoint != nullptr) {
    sdkJoint->LoadFromDesc(desc);
    if (sdkJoint->GetState() == kSimJointActive) return;
    // Broken under the same actors: replaced by a new joint.
    ReleaseSdkJoint();
  }
  sdkJoint = scene->CreateJoint(desc);
}

// Needs an existing joint: the pointer is used without a test, here and in LoadSdkJointSettings.
void JointBase::SaveSdkJointSettings(SimJointDesc& desc) const { sdkJoint->SaveToDesc(desc); }

bool JointBase::LoadSdkJointSettings(const SimJointDesc& desc) { return sdkJoint->LoadFromDesc(desc); }

// The frames are computed anew from the current transforms, but only the parts named in `flags`
// are written into the joint's descriptor.
bool JointBase::ReloadFrames(int32_t flags, bool swap) {
  return ReloadWith([&](SimJointDesc& desc) {
    JointEndFrames frames;
    ComputeLocalFrames(frames);
    WriteLocalFrames(desc, frames, flags, swap);
  });
}

// --- Setters ---

bool JointBase::SetAxis(const Vector3& value) {
  axis = value;
  if (!IsOwnerActive()) return false;
  // Without a joint the stored axis is enough, since making one computes its frames from the
  // fields, so this counts as success. False means that the owner is inactive or that the reload
  // failed.
  if (sdkJoint == nullptr) return true;
  return ReloadFrames(kFrameAxes, false);
}

bool JointBase::SetAnchor(const Vector3& value) {
  anchor = value;
  if (!IsOwnerActive()) return false;
  if (sdkJoint == nullptr) return true;
  return ReloadFrames(kFrameAnchors, false);
}

// Goes through the whole creation path because another body means another actor, which replaces
// the joint and computes new frames. The result tells whether a joint exists afterwards.
bool JointBase::SetConnectedBody(InstanceId bodyId) {
  if (connectedBody.instanceId != bodyId) connectedBody.instanceId = bodyId;
  if (!IsOwnerActive()) return false;
  CreateOrUpdateJoint();
  return sdkJoint != nullptr;
}

void JointBase::SetBreakForce(float force) {
  breakForce = force;
  // The engine takes both limits together, so the unchanged torque limit is sent along with the
  // new force limit.
  if (sdkJoint != nullptr) sdkJoint->SetBreakLimits(EngineLimit(breakForce), EngineLimit(breakTorque));
}

void JointBase::SetBreakTorque(float torque) {
  breakTorque = torque;
  if (sdkJoint != nullptr) sdkJoint->SetBreakLimits(EngineLimit(breakForce), EngineLimit(breakTorque));
}

// --- Stored values ---

void JointBase::RepairStoredValues(std::string& repaired) {
  RepairVector(anchor, Vector3::Zero(), kJointAnchorField, repaired);
  RepairVector(axis, Vector3(1.0f, 0.0f, 0.0f), kJointAxisField, repaired);
  RepairBreakLimit(breakForce, kJointBreakForceField, repaired);
  RepairBreakLimit(breakTorque, kJointBreakTorqueField, repaired);
}

// Runs on load. All repairs are collected in one list, so a joint with several bad values gives a
// single warning that names the fields.
void JointBase::RepairConsistency() {
  CheckAttachment();
  std::string repaired;
  RigidBodyComponent* other = ResolveConnectedBody();
  // A joint cannot tie a body to itself; the reference is cleared, which makes the joint hold to
  // the world.
  if (other != nullptr && other == GetOwnBody()) {
    connectedBody = ObjectRef();
    AppendName(repaired, kJointConnectedBodyField);
  }
  RepairStoredValues(repaired);
  if (repaired.empty()) return;
  ReportErrorString(FormatString("Joint on \"%s\": stored values the physics engine cannot take were repaired (%s)",
                                 GetName(), repaired.c_str()),
                    0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
}

// False means that something had to be repaired. The values are usable afterwards, so a second
// call straight after it returns true.
bool JointBase::CheckConsistency() const {
  // The check repairs what it finds, as the load does, without a report.
  auto* self = const_cast<JointBase*>(this);
  std::string repaired;
  RigidBodyComponent* other = self->ResolveConnectedBody();
  if (other != nullptr && other == GetOwnBody()) {
    self->connectedBody = ObjectRef();
    repaired = kJointConnectedBodyField;
  }
  self->RepairStoredValues(repaired);
  return repaired.empty();
}

// ---------------------------------------------------------------------------
// Fixed joints

template <class TransferFunction>
void FixedJointComponent::Transfer(TransferFunction& transfer) {
  // Fixed joints store neither anchor nor axis. The order of the calls is the stored order, here
  // and in the other joints, so moving a line changes the layout of the data.
  Super::Transfer(transfer);
  transfer.Transfer(connectedBody, kJointConnectedBodyField, kPhysicsValueMetaFlags);
  transfer.Transfer(breakForce, kJointBreakForceField);
  transfer.Transfer(breakTorque, kJointBreakTorqueField);
}
ORRERY_IMPLEMENT_TRANSFER(FixedJointComponent)

void FixedJointComponent::RegisterClass() { RegisterConcreteClass<FixedJointComponent>(); }

void FixedJointComponent::FillKindDescriptor(SimJointDesc& desc) {
  // With all motions locked no limits or drives are needed; the frames alone hold the two ends
  // together.
  for (int32_t& motion : desc.motions) motion = kSimMotionLocked;
}

// ---------------------------------------------------------------------------
// Hinges

template <class TransferFunction>
void HingeJointComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(connectedBody, kJointConnectedBodyField, kPhysicsValueMetaFlags);
  transfer.Transfer(anchor, kJointAnchorField, kPhysicsValueMetaFlags);
  transfer.Transfer(axis, kJointAxisField, kPhysicsValueMetaFlags);
  transfer.Transfer(useSpring, kHingeUseSpringField);
  // Each on/off flag is followed by an alignment step, so that the structure or number after it
  // starts on an aligned position.
  transfer.Align();
  transfer.Transfer(spring, kHingeSpringField);
  transfer.Transfer(useMotor, kHingeUseMotorField);
  transfer.Align();
  transfer.Transfer(motor, kHingeMotorField);
  transfer.Transfer(useLimits, kHingeUseLimitsField);
  transfer.Align();
  // The limits are transferred through a wrapper that points at the field, so loading writes
  // straight into `limits`.
  StoredJointLimits storedLimits{&limits};
  transfer.Transfer(storedLimits, kHingeLimitsField);
  transfer.Transfer(breakForce, kJointBreakForceField);
  transfer.Transfer(breakTorque, kJointBreakTorqueField);
}
ORRERY_IMPLEMENT_TRANSFER(HingeJointComponent)

void HingeJointComponent::RegisterClass() { RegisterConcreteClass<HingeJointComponent>(); }

void HingeJointComponent::FillKindDescriptor(SimJointDesc& desc) {
  // Locking the three translations and both swings leaves twist, the turn about the joint's x
  // axis, as the only freedom. FrameRotation puts the hinge axis on that x axis.
  for (int axisIndex : {kSimAxisX, kSimAxisY, kSimAxisZ, kSimAxisSwing1, kSimAxisSwing2})
    desc.motions[axisIndex] = kSimMotionLocked;
  desc.motions[kSimAxisTwist] = useLimits != 0 ? kSimMotionLimited : kSimMotionFree;
  SimJointLimit low;
  low.value = DegreesToRadians(limits.min);
  low.restitution = limits.minBounce;
  SimJointLimit high;
  high.value = DegreesToRadians(limits.max);
  high.restitution = limits.maxBounce;
  // The engine needs the lower angle first. A minimum of 90 and a maximum of -30 become -30 to 90
  // degrees, and each bounce moves with its angle. The stored fields keep their order.
  if (high.value < low.value) std::swap(low, high);
  desc.twistLow = low;
  desc.twistHigh = high;
  SimJointDrive& drive = desc.drives[kSimAxisTwist];
  // Motor and spring share the one twist drive: the motor adds the velocity bit and the spring the
  // position bit, so both can act at once. With both off the type is 0 and nothing is driven.
  drive.type = (useMotor != 0 ? kSimDriveVelocity : 0) | (useSpring != 0 ? kSimDrivePosition : 0);
  drive.forceLimit = EngineLimit(motor.force);
  drive.spring = spring.spring;
  drive.damping = spring.damper;
  desc.useSlerpDrive = false;
  // The spring's target angle becomes a rotation about x, matching the twist axis of the joint
  // frame.
  desc.driveOrientation = AboutX(DegreesToRadians(spring.targetPosition));
  desc.driveAngularVelocity = Vector3(DegreesToRadians(motor.targetVelocity), 0.0f, 0.0f);
}

// The base values are repaired first and the hinge's own are added to the same list. Angles and
// the motor's speed may be negative and only have to be finite; bounces, spring, damper and force
// must also be at least 0.
void HingeJointComponent::RepairStoredValues(std::string& repaired) {
  JointBase::RepairStoredValues(repaired);
  RepairValue(limits.min, 0.0f, kHingeLimitsField, repaired);
  RepairValue(limits.max, 0.0f, kHingeLimitsField, repaired);
  RepairValue(limits.minBounce, 0.0f, kHingeLimitsField, repaired, 0.0f);
  RepairValue(limits.maxBounce, 0.0f, kHingeLimitsField, repaired, 0.0f);
  RepairValue(spring.spring, 0.0f, kHingeSpringField, repaired, 0.0f);
  RepairValue(spring.damper, 0.0f, kHingeSpringField, repaired, 0.0f);
  RepairValue(spring.targetPosition, 0.0f, kHingeSpringField, repaired);
  RepairValue(motor.targetVelocity, 0.0f, kHingeMotorField, repaired);
  RepairValue(motor.force, 0.0f, kHingeMotorField, repaired, 0.0f);
}

void HingeJointComponent::SetMotor(const JointMotor& value) {
  motor = value;
  // The whole hinge part is filled again, not just the motor, because motor and spring write into
  // the same drive. Actors and frames are not touched, so the hinge keeps its zero angle. The
  // other hinge setters work the same way.
  ReloadWith([&](SimJointDesc& desc) { FillKindDescriptor(desc); });
}

void HingeJointComponent::SetLimits(const JointLimits& value) {
  limits = value;
  ReloadWith([&](SimJointDesc& desc) { FillKindDescriptor(desc); });
}

void HingeJointComponent::SetSpring(const JointSpring& value) {
  spring = value;
  ReloadWith([&](SimJointDesc& desc) { FillKindDescriptor(desc); });
}

void HingeJointComponent::SetUseMotor(bool on) {
  useMotor = on ? 1 : 0;
  ReloadWith([&](SimJointDesc& desc) { FillKindDescriptor(desc); });
}

void HingeJointComponent::SetUseLimits(bool on) {
  useLimits = on ? 1 : 0;
  ReloadWith([&](SimJointDesc& desc) { FillKindDescriptor(desc); });
}

void HingeJointComponent::SetUseSpring(bool on) {
  useSpring = on ? 1 : 0;
  ReloadWith([&](SimJointDesc& desc) { FillKindDescriptor(desc); });
}

// Zero is also the answer without a joint, so it does not prove that the hinge is at its rest
// angle.
float HingeJointComponent::GetAngle() const {
  return sdkJoint != nullptr ? RadiansToDegrees(sdkJoint->GetTwistAngle()) : 0.0f;
}

float HingeJointComponent::GetVelocity() const {
  return sdkJoint != nullptr ? RadiansToDegrees(sdkJoint->GetTwistVelocity()) : 0.0f;
}

// ---------------------------------------------------------------------------
// Spring joints

template <class TransferFunction>
void SpringJointComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(connectedBody, kJointConnectedBodyField, kPhysicsValueMetaFlags);
  transfer.Transfer(anchor, kJointAnchorField, kPhysicsValueMetaFlags);
  transfer.Transfer(spring, kSpringJointStiffnessField, kPhysicsValueMetaFlags);
  transfer.Transfer(damper, kSpringJointDampingField, kPhysicsValueMetaFlags);
  transfer.Transfer(minDistance, kSpringJointMinDistanceField, kPhysicsValueMetaFlags);
  transfer.Transfer(maxDistance, kSpringJointMaxDistanceField, kPhysicsValueMetaFlags);
  transfer.Transfer(breakForce, kJointBreakForceField);
  transfer.Transfer(breakTorque, kJointBreakTorqueField);
}
ORRERY_IMPLEMENT_TRANSFER(SpringJointComponent)

void SpringJointComponent::RegisterClass() { RegisterConcreteClass<SpringJointComponent>(); }

void SpringJointComponent::Reset() {
  // The base reset comes first and places the anchor; the lines after it set only what belongs to
  // the spring.
  JointBase::Reset();
  minDistance = 0.0f;
  maxDistance = kDefaultMaxDistance;
  spring = kDefaultSpring;
  damper = kDefaultDamper;
}

void SpringJointComponent::FillKindDescriptor(SimJointDesc& desc) {
  desc.kind = SimJointKind::kDistance;
  desc.spring = spring;
  desc.damper = damper;
  // Distances stored the wrong way round are put in order for the engine only: a minimum of 3 and
  // a maximum of 1 give the range 1 to 3, while the fields keep 3 and 1. A setter can therefore
  // pass the other bound for a moment without giving the engine an empty range.
  desc.minDistance = std::min(minDistance, maxDistance);
  desc.maxDistance = std::max(minDistance, maxDistance);
}

void SpringJointComponent::RepairStoredValues(std::string& repaired) {
  JointBase::RepairStoredValues(repaired);
  // A bad spring, damper or maximum distance returns to its default, while a bad minimum becomes
  // 0. Zero itself is accepted for all four.
  RepairValue(spring, kDefaultSpring, kSpringJointStiffnessField, repaired, 0.0f);
  RepairValue(damper, kDefaultDamper, kSpringJointDampingField, repaired, 0.0f);
  RepairValue(minDistance, 0.0f, kSpringJointMinDistanceField, repaired, 0.0f);
  RepairValue(maxDistance, kDefaultMaxDistance, kSpringJointMaxDistanceField, repaired, 0.0f);
}

void SpringJointComponent::SetSpring(float value) {
  spring = value;
  ReloadWith([&](SimJointDesc& desc) { FillKindDescriptor(desc); });
}

void SpringJointComponent::SetDamper(float value) {
  damper = value;
  ReloadWith([&](SimJointDesc& desc) { FillKindDescriptor(desc); });
}

void SpringJointComponent::SetMinDistance(float value) {
  minDistance = value;
  ReloadWith([&](SimJointDesc& desc) { FillKindDescriptor(desc); });
}

void SpringJointComponent::SetMaxDistance(float value) {
  maxDistance = value;
  ReloadWith([&](SimJointDesc& desc) { FillKindDescriptor(desc); });
}

// ---------------------------------------------------------------------------
// Swing-twist joints

template <class TransferFunction>
void SwingTwistJointComponent::Transfer(TransferFunction& transfer) {
  // The rotation drive, its switch and its targets are not part of the stored data; they are set
  // up at run time.
  Super::Transfer(transfer);
  transfer.Transfer(connectedBody, kJointConnectedBodyField, kPhysicsValueMetaFlags);
  transfer.Transfer(anchor, kJointAnchorField, kPhysicsValueMetaFlags);
  transfer.Transfer(axis, kJointAxisField, kPhysicsValueMetaFlags);
  transfer.Transfer(swingAxis, kSwingTwistSecondAxisField);
  transfer.Transfer(lowTwistLimit, kSwingTwistLowTwistField);
  transfer.Transfer(highTwistLimit, kSwingTwistHighTwistField);
  transfer.Transfer(swing1Limit, kSwingTwistSwing1Field);
  transfer.Transfer(swing2Limit, kSwingTwistSwing2Field);
  transfer.Transfer(breakForce, kJointBreakForceField);
  transfer.Transfer(breakTorque, kJointBreakTorqueField);
}
ORRERY_IMPLEMENT_TRANSFER(SwingTwistJointComponent)

void SwingTwistJointComponent::RegisterClass() { RegisterConcreteClass<SwingTwistJointComponent>(); }

void SwingTwistJointComponent::Reset() {
  JointBase::Reset();
  rotationDrive.positionSpring = kDefaultDriveSpring;
  rotationDrive.positionDamper = kDefaultDriveDamper;
  rotationDrive.maximumForce = kDefaultDriveForce;
  // Each limit is emptied first, which also resets its bounciness, spring and damper, and only
  // then gets its default angle. The other way round the angle would be wiped.
  lowTwistLimit = SoftJointLimit{};
  highTwistLimit = SoftJointLimit{};
  swing1Limit = SoftJointLimit{};
  swing2Limit = SoftJointLimit{};
  lowTwistLimit.limit = kDefaultLowTwist;
  highTwistLimit.limit = kDefaultHighTwist;
  swing1Limit.limit = kDefaultSwing1;
  swing2Limit.limit = 0.0f;
}

void SwingTwistJointComponent::RepairStoredValues(std::string& repaired) {
  JointBase::RepairStoredValues(repaired);
  RepairVector(swingAxis, Vector3(0.0f, 1.0f, 0.0f), kSwingTwistSecondAxisField, repaired);
  RepairSoftLimit(lowTwistLimit, kSwingTwistLowTwistField, repaired);
  RepairSoftLimit(highTwistLimit, kSwingTwistHighTwistField, repaired);
  RepairSoftLimit(swing1Limit, kSwingTwistSwing1Field, repaired);
  RepairSoftLimit(swing2Limit, kSwingTwistSwing2Field, repaired);
  // The clamps follow the repairs because they need finite numbers. Twist may lie on both sides of
  // zero, whereas a swing is an opening to either side and cannot be negative.
  ClampLimit(lowTwistLimit, kTwistLowest, kTwistHighest, kSwingTwistLowTwistField, repaired);
  ClampLimit(highTwistLimit, kTwistLowest, kTwistHighest, kSwingTwistHighTwistField, repaired);
  ClampLimit(swing1Limit, 0.0f, kSwingHighest, kSwingTwistSwing1Field, repaired);
  ClampLimit(swing2Limit, 0.0f, kSwingHighest, kSwingTwistSwing2Field, repaired);
}

bool SwingTwistJointComponent::CheckConsistency() const { return JointBase::CheckConsistency(); }

// Differs from the base in taking the normal from swingAxis, so the two swing directions can be
// chosen. It also refreshes jointFrameRotation as a side effect, and ApplyDriveOrientation relies
// on that value, so frames have to be computed before a drive target is applied.
void SwingTwistJointComponent::ComputeWorldFrame(Vector3& worldAnchor, Vector3& worldAxis, Vector3& worldNormal) {
  Vector3 unitAxis = SqrMagnitude(axis) < kJointAxisEpsilon ? Vector3(1.0f, 0.0f, 0.0f) : Vector3(axis);
  Vector3 normal = swingAxis;
  OrthoNormalizeVectors(unitAxis, normal);
  TransformComponent* transform = GetOwnerTransform();
  Quaternion ownerRotation = Quaternion::Identity();
  if (transform != nullptr) {
    worldAnchor = transform->TransformPoint(anchor);
    worldAxis = transform->TransformDirection(unitAxis);
    worldNormal = transform->TransformDirection(normal);
    ownerRotation = transform->GetWorldRotation();
  } else {
    worldAnchor = anchor;
    worldAxis = unitAxis;
    worldNormal = normal;
  }
  Matrix3x3 rows;
  // The axes are set as rows, the transpose of what FrameRotation builds, so this matrix turns
  // world directions into the joint frame instead of the other way.
  rows.SetRows(worldAxis, worldNormal, Cross(worldAxis, worldNormal));
  jointFrameRotation = MultiplyQuaternion(MatrixToQuaternion(rows), Conjugate(ownerRotation));
}

void SwingTwistJointComponent::FillLimits(SimJointDesc& desc) const {
  for (int axisIndex : {kSimAxisX, kSimAxisY, kSimAxisZ}) desc.motions[axisIndex] = kSimMotionLocked;
  for (int axisIndex : {kSimAxisTwist, kSimAxisSwing1, kSimAxisSwing2}) desc.motions[axisIndex] = kSimMotionLimited;
  SimJointLimit low = LimitOf(lowTwistLimit, true);
  SimJointLimit high = LimitOf(highTwistLimit, true);
  // Keeps the lower angle first, as for hinges: a low twist of 70 and a high one of -20 become -20
  // to 70 degrees. The whole limit is exchanged, so bounce and spring stay with their angle.
  if (high.value < low.value) std::swap(low, high);
  desc.twistLow = low;
  desc.twistHigh = high;
  desc.swing1 = LimitOf(swing1Limit, true);
  desc.swing2 = LimitOf(swing2Limit, true);
}

void SwingTwistJointComponent::FillDrives(SimJointDesc& desc) const {
  // With the drive switched off the type is 0, but spring, damper and force limit are still filled
  // in, so switching it on later only needs the type to change.
  const int32_t type = driveEnabled != 0 ? kSimDrivePosition : 0;
  desc.drives[kSimAxisTwist] = EngineDrive(rotationDrive, type);
  desc.drives[kSimAxisSwing1] = EngineDrive(rotationDrive, type);
  desc.slerpDrive = EngineDrive(rotationDrive, type);
  desc.useSlerpDrive = true;
  desc.driveAngularVelocity = targetAngularVelocity;
}

void SwingTwistJointComponent::FillKindDescriptor(SimJointDesc& desc) {
  FillLimits(desc);
  FillDrives(desc);
}

void SwingTwistJointComponent::CreateOrUpdateJoint() {
  CreateOrUpdateWith(false);
  if (sdkJoint == nullptr) return;
  // Each creation or update takes the owner's present rotation as the target, so an enabled drive
  // starts by holding the current pose. A target set earlier is replaced.
  if (TransformComponent* transform = GetOwnerTransform())
    targetRotation = NormalizeQuaternionSafe(transform->GetWorldRotation());
  ApplyDriveOrientation();
}

void SwingTwistJointComponent::ApplyDriveOrientation() {
  if (sdkJoint == nullptr) return;
  const Quaternion& f = jointFrameRotation;
  // Multiplying by f on the left and its inverse on the right expresses the inverse of the target
  // rotation in the axes of f; the angle stays the same. With f as the identity the result is
  // simply the inverse target.
  sdkJoint->SetDriveOrientation(MultiplyQuaternion(MultiplyQuaternion(f, Conjugate(targetRotation)), Conjugate(f)));
}

bool SwingTwistJointComponent::ReloadLimitedFrames(int32_t flags) {
  if (!IsOwnerActive()) return false;
  // With no joint yet the stored value is enough, as the joint computes its frames when it is
  // made.
  if (sdkJoint == nullptr) return true;
  return ReloadWith([&](SimJointDesc& desc) {
    // The three angular motions are set to limited again in the descriptor read from the joint, so
    // the new frames are loaded together with working limits.
    for (int axisIndex : {kSimAxisTwist, kSimAxisSwing1, kSimAxisSwing2}) desc.motions[axisIndex] = kSimMotionLimited;
    JointEndFrames frames;
    ComputeLocalFrames(frames);
    WriteLocalFrames(desc, frames, flags, false);
  });
}

bool SwingTwistJointComponent::SetAxis(const Vector3& value) {
  axis = value;
  return ReloadLimitedFrames(kFrameAxes);
}

bool SwingTwistJointComponent::SetAnchor(const Vector3& value) {
  anchor = value;
  return ReloadLimitedFrames(kFrameAnchors);
}

bool SwingTwistJointComponent::SetSecondaryAxis(const Vector3& value) {
  swingAxis = value;
  return ReloadLimitedFrames(kFrameAxes);
}

void SwingTwistJointComponent::SetLowTwistLimit(const SoftJointLimit& value) {
  lowTwistLimit = value;
  // All four limits are filled again, not just the changed one, because the new low twist may now
  // lie above the high one and the pair has to be ordered anew.
  ReloadWith([&](SimJointDesc& desc) { FillLimits(desc); });
}

void SwingTwistJointComponent::SetHighTwistLimit(const SoftJointLimit& value) {
  highTwistLimit = value;
  ReloadWith([&](SimJointDesc& desc) { FillLimits(desc); });
}

void SwingTwistJointComponent::SetSwing1Limit(const SoftJointLimit& value) {
  swing1Limit = value;
  ReloadWith([&](SimJointDesc& desc) { FillLimits(desc); });
}

void SwingTwistJointComponent::SetSwing2Limit(const SoftJointLimit& value) {
  swing2Limit = value;
  ReloadWith([&](SimJointDesc& desc) { FillLimits(desc); });
}

void SwingTwistJointComponent::SetTargetRotation(const Quaternion& value) {
  // Without a joint the value is dropped, since CreateOrUpdateJoint sets the target from the
  // owner's rotation anyway.
  if (sdkJoint == nullptr) return;
  targetRotation = NormalizeQuaternionSafe(value);
  ApplyDriveOrientation();
}

void SwingTwistJointComponent::SetTargetAngularVelocity(const Vector3& value) {
  // Unlike the target rotation this is kept without a joint, because FillDrives copies it into the
  // next descriptor.
  targetAngularVelocity = value;
  if (sdkJoint != nullptr) sdkJoint->SetDriveAngularVelocity(targetAngularVelocity);
}

void SwingTwistJointComponent::SetRotationDrive(const JointDrive& value) {
  rotationDrive = value;
  // Only the drives are filled again, so limits and frames stay as the joint has them.
  ReloadWith([&](SimJointDesc& desc) { FillDrives(desc); });
}

}  // namespace orrery
