/*
 * Configures a joint whose three linear and three angular axes can each be locked, limited or
 * free, with limits, drives and drive targets. The fields are the source of truth:
 * FillKindDescriptor translates them into the engine's descriptor, and ComputeWorldFrame derives
 * the anchor and axes. Setters store first and then take one of three routes. Limits, motions and
 * drives reload the descriptor through ApplySettings, drive targets go straight to the living
 * joint, and a change of configuration space or body order releases the joint and makes it again.
 * RepairStoredValues replaces stored values the engine cannot use and collects the names of the
 * repaired fields.
 */
#include "physics/SixAxisJointComponent.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/math/VectorFunctions.h"
#include "core/objects/ClassRegistration.h"
#include "core/transform/TransformComponent.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

namespace {

// A field can be reported twice, as when RepairLimit finds both a non-finite member and one out of
// range; the search keeps its name from being added again.
void AppendName(std::string& list, const char* name) {
  if (list.find(name) != std::string::npos) return;
  if (!list.empty()) list += ", ";
  list += name;
}

bool Finite(float value) { return std::isfinite(value); }

// Angular extents are stored in degrees and the engine takes radians, so 90 becomes about 1.571.
// Bounciness, spring and damper pass through unscaled.
SimJointLimit EngineLimitOf(const SoftJointLimit& limit, bool angular) {
  SimJointLimit out;
  out.value = angular ? DegreesToRadians(limit.limit) : limit.limit;
  out.restitution = limit.bounciness;
  out.spring = limit.spring;
  out.damper = limit.damper;
  return out;
}

// Non-finite members become 0; a negative extent (when `nonNegative`),
// spring or damper becomes 0; bounciness is kept within [0, 1].
void RepairLimit(SoftJointLimit& limit, bool nonNegative, const char* name, std::string& repaired) {
  // This pass must come before the range checks: a comparison with NaN is false, so a NaN would
  // slip through them.
  float* const members[] = {&limit.limit, &limit.bounciness, &limit.spring, &limit.damper};
  for (float* member : members) {
    if (Finite(*member)) continue;
    *member = 0.0f;
    AppendName(repaired, name);
  }
  // One member out of range sends all of them through the clamps, which leave good values
  // unchanged. An extent of -5 with bounciness 1.5 becomes 0 and 1 when `nonNegative` is set;
  // otherwise the -5 stays and only the bounciness changes.
  if ((nonNegative && limit.limit < 0.0f) || limit.spring < 0.0f || limit.damper < 0.0f || limit.bounciness < 0.0f ||
      limit.bounciness > 1.0f) {
    if (nonNegative) limit.limit = std::max(limit.limit, 0.0f);
    limit.spring = std::max(limit.spring, 0.0f);
    limit.damper = std::max(limit.damper, 0.0f);
    limit.bounciness = std::clamp(limit.bounciness, 0.0f, 1.0f);
    AppendName(repaired, name);
  }
}

void RepairVector(Vector3Field& value, const Vector3& fallback, const char* name, std::string& repaired) {
  // One bad component replaces the whole vector, since the remaining two would give a direction or
  // target nobody stored.
  if (Finite(value.x) && Finite(value.y) && Finite(value.z)) return;
  value = fallback;
  AppendName(repaired, name);
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(SixAxisJointComponent)

void SixAxisJointComponent::RegisterClass() { RegisterConcreteClass<SixAxisJointComponent>(); }

// With every motion free the joint holds nothing until axes are locked or limited, so the cleared
// limits have no effect at first.
void SixAxisJointComponent::Reset() {
  JointBase::Reset();
  xMotion = yMotion = zMotion = kSimMotionFree;
  angularXMotion = angularYMotion = angularZMotion = kSimMotionFree;
  linearLimit = lowAngularXLimit = highAngularXLimit = angularYLimit = angularZLimit = SoftJointLimit{};
  xDrive = yDrive = zDrive = angularYZDrive = angularXDrive = slerpDrive = JointDrive{};
  projectionMode = 0;
  projectionDistance = kDefaultProjectionDistance;
  projectionAngle = kDefaultProjectionAngle;
  rotationDriveMode = 0;
  configuredInWorldSpace = 0;
  swapBodies = 0;
  targetPosition = Vector3::Zero();
  targetRotation = Quaternion::Identity();
  targetVelocity = Vector3::Zero();
  targetAngularVelocity = Vector3::Zero();
  secondaryAxis = Vector3(0.0f, 1.0f, 0.0f);
}

void SixAxisJointComponent::RepairStoredValues(std::string& repaired) {
  JointBase::RepairStoredValues(repaired);
  RepairVector(secondaryAxis, Vector3(0.0f, 1.0f, 0.0f), kSixAxisSecondAxisField, repaired);
  // The names are indexed by the same axis number as MotionField, so their order must follow the
  // engine's axis constants: the three linear axes, then twist and the two swings.
  const char* const motionNames[] = {kSixAxisMotionXField, kSixAxisMotionYField, kSixAxisMotionZField,
                                     kSixAxisTurnMotionXField, kSixAxisTurnMotionYField, kSixAxisTurnMotionZField};
  for (int32_t axisIndex = 0; axisIndex < kSimJointAxisCount; ++axisIndex) {
    int32_t& motion = *MotionField(axisIndex);
    // Motions are a contiguous range from locked to free; a value outside it becomes free, which
    // constrains nothing.
    if (motion >= kSimMotionLocked && motion <= kSimMotionFree) continue;
    motion = kSimMotionFree;
    AppendName(repaired, motionNames[axisIndex]);
  }
  RepairLimit(linearLimit, true, kSixAxisLinearLimitField, repaired);
  // The two twist ends are signed angles, for example -45 and 45, so a negative extent is legal
  // here and is refused only for the linear, Y and Z limits.
  RepairLimit(lowAngularXLimit, false, kSixAxisLowTurnXLimitField, repaired);
  RepairLimit(highAngularXLimit, false, kSixAxisHighTurnXLimitField, repaired);
  RepairLimit(angularYLimit, true, kSixAxisTurnYLimitField, repaired);
  RepairLimit(angularZLimit, true, kSixAxisTurnZLimitField, repaired);
  RepairJointDrive(xDrive, kSixAxisDriveXField, repaired);
  RepairJointDrive(yDrive, kSixAxisDriveYField, repaired);
  RepairJointDrive(zDrive, kSixAxisDriveZField, repaired);
  RepairJointDrive(angularXDrive, kSixAxisTurnXDriveField, repaired);
  RepairJointDrive(angularYZDrive, kSixAxisTurnYZDriveField, repaired);
  RepairJointDrive(slerpDrive, kSixAxisOrientationDriveField, repaired);
  RepairVector(targetPosition, Vector3::Zero(), kSixAxisTargetPositionField, repaired);
  RepairVector(targetVelocity, Vector3::Zero(), kSixAxisTargetVelocityField, repaired);
  RepairVector(targetAngularVelocity, Vector3::Zero(), kSixAxisTargetAngularVelocityField, repaired);
  const Quaternion& q = targetRotation;
  // A quaternion of nearly zero length describes no rotation and is replaced like a non-finite
  // one. Any other length is kept as stored.
  if (!Finite(q.x) || !Finite(q.y) || !Finite(q.z) || !Finite(q.w) || Magnitude(q) < kVectorTolerance) {
    targetRotation = Quaternion::Identity();
    AppendName(repaired, kSixAxisTargetRotationField);
  }
  // A negative distance falls back to the default, not to 0.
  if (!Finite(projectionDistance) || projectionDistance < 0.0f) {
    projectionDistance = kDefaultProjectionDistance;
    AppendName(repaired, kSixAxisProjectionDistanceField);
  }
  if (!Finite(projectionAngle)) {
    projectionAngle = kDefaultProjectionAngle;
    AppendName(repaired, kSixAxisProjectionAngleField);
  }
}

// The default case answers the last swing axis for every remaining index, so callers must check
// the range first, as GetMotion and SetMotion do.
int32_t* SixAxisJointComponent::MotionField(int32_t axisIndex) {
  switch (axisIndex) {
    case kSimAxisX: return &xMotion;
    case kSimAxisY: return &yMotion;
    case kSimAxisZ: return &zMotion;
    case kSimAxisTwist: return &angularXMotion;
    case kSimAxisSwing1: return &angularYMotion;
    default: return &angularZMotion;
  }
}

int32_t SixAxisJointComponent::GetMotion(int32_t axisIndex) const {
  if (axisIndex < 0 || axisIndex >= kSimJointAxisCount) return kSimMotionFree;
  // The cast only lets the const getter share MotionField; the field is read, never written.
  return *const_cast<SixAxisJointComponent*>(this)->MotionField(axisIndex);
}

// --- Frames ---

void SixAxisJointComponent::ComputeWorldFrame(Vector3& worldAnchor, Vector3& worldAxis, Vector3& worldNormal) {
  // An axis too short to give a direction is replaced by the X axis before it is normalized.
  Vector3 unitAxis = SqrMagnitude(axis) < kJointAxisEpsilon ? Vector3(1.0f, 0.0f, 0.0f) : Vector3(axis);
  Vector3 normal = secondaryAxis;
  // Makes both vectors unit length and turns the normal perpendicular to the axis, whose direction
  // is kept. An axis of (2, 0, 0) with a normal of (1, 1, 0) gives (1, 0, 0) and (0, 1, 0).
  OrthoNormalizeVectors(unitAxis, normal);
  TransformComponent* transform = GetOwnerTransform();
  // The anchor is in the owner's local space in either configuration; only the axes are read as
  // world directions when configuredInWorldSpace is set.
  worldAnchor = transform != nullptr ? transform->TransformPoint(anchor) : Vector3(anchor);
  if (configuredInWorldSpace != 0 || transform == nullptr) {
    worldAxis = unitAxis;
    worldNormal = normal;
    return;
  }
  worldAxis = transform->TransformDirection(unitAxis);
  worldNormal = transform->TransformDirection(normal);
}

bool SixAxisJointComponent::ReloadSixAxisFrames(int32_t flags) {
  // The frames are computed afresh from the current fields, and `flags` chooses whether the
  // anchors or the axes are written into the descriptor. The body order must match the one the
  // joint was made with.
  return ReloadWith([&](SimJointDesc& desc) {
    JointEndFrames frames;
    ComputeLocalFrames(frames);
    WriteLocalFrames(desc, frames, flags, swapBodies != 0);
  });
}

// The axis is stored in every case. False with an inactive owner means nothing was applied, true
// without a joint means there was nothing to update, and otherwise the result is that of the
// reload.
bool SixAxisJointComponent::SetAxis(const Vector3& value) {
  axis = value;
  if (!IsOwnerActive()) return false;
  if (sdkJoint == nullptr) return true;
  return ReloadSixAxisFrames(kFrameAxes);
}

bool SixAxisJointComponent::SetAnchor(const Vector3& value) {
  anchor = value;
  if (!IsOwnerActive()) return false;
  if (sdkJoint == nullptr) return true;
  // Only the anchors are rewritten, so the axes keep the frames they had.
  return ReloadSixAxisFrames(kFrameAnchors);
}

bool SixAxisJointComponent::SetSecondaryAxis(const Vector3& value) {
  secondaryAxis = value;
  if (!IsOwnerActive()) return false;
  if (sdkJoint == nullptr) return true;
  return ReloadSixAxisFrames(kFrameAxes);
}

// --- Descriptor ---

void SixAxisJointComponent::FillKindDescriptor(SimJointDesc& desc) {
  // Covers every setting ApplySettings may have to refresh, so a new field that should take effect
  // on a living joint must be copied here too.
  desc.kind = SimJointKind::kSixAxis;
  for (int32_t axisIndex = 0; axisIndex < kSimJointAxisCount; ++axisIndex)
    desc.motions[axisIndex] = *MotionField(axisIndex);
  desc.linearLimit = EngineLimitOf(linearLimit, false);
  // The low end must not lie above the high one. Stored ends of 30 and -20 degrees reach the
  // engine as -20 and 30, each keeping its own bounciness, spring and damper; the stored fields
  // are not changed.
  SimJointLimit low = EngineLimitOf(lowAngularXLimit, true);
  SimJointLimit high = EngineLimitOf(highAngularXLimit, true);
  // The pair is exchanged whole when the high end lies below the low one.
  if (high.value < low.value) std::swap(low, high);
  desc.twistLow = low;
  desc.twistHigh = high;
  desc.swing1 = EngineLimitOf(angularYLimit, true);
  desc.swing2 = EngineLimitOf(angularZLimit, true);
  desc.drives[kSimAxisX] = EngineDrive(xDrive, xDrive.mode);
  desc.drives[kSimAxisY] = EngineDrive(yDrive, yDrive.mode);
  desc.drives[kSimAxisZ] = EngineDrive(zDrive, zDrive.mode);
  desc.drives[kSimAxisTwist] = EngineDrive(angularXDrive, angularXDrive.mode);
  // The two swing axes share one stored drive, so they cannot be driven differently.
  desc.drives[kSimAxisSwing1] = EngineDrive(angularYZDrive, angularYZDrive.mode);
  desc.drives[kSimAxisSwing2] = EngineDrive(angularYZDrive, angularYZDrive.mode);
  desc.slerpDrive = EngineDrive(slerpDrive, slerpDrive.mode);
  // Any non-zero mode selects the single slerp drive; the separate angular drives are still filled
  // in, so changing the mode back needs no other setting.
  desc.useSlerpDrive = rotationDriveMode != 0;
  // The targets are included so that a reload caused by another setting writes the current ones.
  desc.drivePosition = targetPosition;
  desc.driveOrientation = targetRotation;
  desc.driveLinearVelocity = targetVelocity;
  desc.driveAngularVelocity = targetAngularVelocity;
}

void SixAxisJointComponent::CreateOrUpdateJoint() { CreateOrUpdateWith(swapBodies != 0); }

void SixAxisJointComponent::ApplySettings() {
  // A joint that is not active in the engine, such as a broken one, is left alone; the field keeps
  // the value for the next time a descriptor is filled.
  if (sdkJoint == nullptr || sdkJoint->GetState() != kSimJointActive) return;
  ReloadWith([&](SimJointDesc& desc) { FillKindDescriptor(desc); });
}

// --- Setters ---

void SixAxisJointComponent::SetMotion(int32_t axisIndex, int32_t motion) {
  // An index outside the axes is ignored, since MotionField would otherwise write to the last
  // angular motion.
  if (axisIndex < 0 || axisIndex >= kSimJointAxisCount) return;
  *MotionField(axisIndex) = motion;
  ApplySettings();
}

void SixAxisJointComponent::SetLinearLimit(const SoftJointLimit& value) {
  linearLimit = value;
  ApplySettings();
}

// The twist ends can be set one at a time in either order. Moving from -10 and 10 to 20 and 40 by
// setting the low end first gives the engine 10 to 20 for a moment, then 20 to 40.
void SixAxisJointComponent::SetLowAngularXLimit(const SoftJointLimit& value) {
  lowAngularXLimit = value;
  ApplySettings();
}

void SixAxisJointComponent::SetHighAngularXLimit(const SoftJointLimit& value) {
  highAngularXLimit = value;
  ApplySettings();
}

void SixAxisJointComponent::SetAngularYLimit(const SoftJointLimit& value) {
  angularYLimit = value;
  ApplySettings();
}

void SixAxisJointComponent::SetAngularZLimit(const SoftJointLimit& value) {
  angularZLimit = value;
  ApplySettings();
}

void SixAxisJointComponent::SetXDrive(const JointDrive& value) {
  xDrive = value;
  ApplySettings();
}

void SixAxisJointComponent::SetYDrive(const JointDrive& value) {
  yDrive = value;
  ApplySettings();
}

void SixAxisJointComponent::SetZDrive(const JointDrive& value) {
  zDrive = value;
  ApplySettings();
}

void SixAxisJointComponent::SetAngularXDrive(const JointDrive& value) {
  angularXDrive = value;
  ApplySettings();
}

// Changes the drive of both swing axes at once.
void SixAxisJointComponent::SetAngularYZDrive(const JointDrive& value) {
  angularYZDrive = value;
  ApplySettings();
}

void SixAxisJointComponent::SetSlerpDrive(const JointDrive& value) {
  slerpDrive = value;
  ApplySettings();
}

void SixAxisJointComponent::SetProjectionMode(int32_t value) {
  projectionMode = value;
  ApplySettings();
}

void SixAxisJointComponent::SetProjectionDistance(float value) {
  projectionDistance = value;
  ApplySettings();
}

void SixAxisJointComponent::SetProjectionAngle(float value) {
  projectionAngle = value;
  ApplySettings();
}

void SixAxisJointComponent::SetRotationDriveMode(int32_t value) {
  rotationDriveMode = value;
  ApplySettings();
}

void SixAxisJointComponent::SetConfiguredInWorldSpace(bool on) {
  configuredInWorldSpace = on ? 1 : 0;
  // The space setting changes how the world axes are derived, so the joint is made anew instead of
  // being reloaded with a few changed values.
  ReleaseSdkJoint();
  // An inactive owner makes no joint: it is made when the entity wakes.
  if (IsOwnerActive()) CreateOrUpdateJoint();
}

void SixAxisJointComponent::SetSwapBodies(bool on) {
  swapBodies = on ? 1 : 0;
  // Body order is fixed when the joint is made, so exchanging the bodies needs a new joint; an
  // inactive owner is left without one.
  ReleaseSdkJoint();
  if (IsOwnerActive()) CreateOrUpdateJoint();
}

void SixAxisJointComponent::SetTargetPosition(const Vector3& value) {
  targetPosition = value;
  // Targets may change often, so they skip the descriptor reload. Without a joint the field simply
  // waits for FillKindDescriptor.
  if (sdkJoint != nullptr) sdkJoint->SetDrivePosition(targetPosition);
}

void SixAxisJointComponent::SetTargetRotation(const Quaternion& value) {
  targetRotation = value;
  if (sdkJoint != nullptr) sdkJoint->SetDriveOrientation(targetRotation);
}

void SixAxisJointComponent::SetTargetVelocity(const Vector3& value) {
  targetVelocity = value;
  if (sdkJoint != nullptr) sdkJoint->SetDriveLinearVelocity(targetVelocity);
}

void SixAxisJointComponent::SetTargetAngularVelocity(const Vector3& value) {
  targetAngularVelocity = value;
  // Passed on as stored, without the conversion from degrees that the angular limits get.
  if (sdkJoint != nullptr) sdkJoint->SetDriveAngularVelocity(targetAngularVelocity);
}

}  // namespace orrery
