// SixAxisJointComponent (class 153): the fully configurable joint. Each of
// the three linear and three angular degrees of freedom of the joint frame
// is locked, limited or free; limits may bounce; every axis has a position
// and velocity drive towards the targets, the rotation is driven either
// about twist and swing or all at once (the orientation drive); the frame
// is given in the owner's space or in the world; and the own body may be
// made the joint's second end (reverseEnds).
//
// The joint frame: x is `axis`, y is `secondaryAxis` made perpendicular to
// it, z their cross product. The turn about x is the twist (its two limits
// may differ), about y and z the two swings (limited both ways alike).
//
// Everything JointBase does (connected body, anchor, axis, break limits,
// frames, creation and release) applies; JointComponents.h describes it.
// Projection settings are kept and stored but the engine has no projection:
// they do not act.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "physics/JointComponents.h"

namespace orrery {

class SixAxisJointComponent : public JointBase {
  ORRERY_DECLARE_OBJECT_CLASS(SixAxisJointComponent, JointBase, 153)
  ORRERY_DECLARE_TRANSFER(SixAxisJointComponent)
 public:
  static constexpr float kDefaultProjectionDistance = 0.1f;
  static constexpr float kDefaultProjectionAngle = 5.0f;

  SixAxisJointComponent(AllocationLabel label, ObjectCreationMode mode) : JointBase(label, mode) {}

  void Reset() override;
  void CreateOrUpdateJoint() override;
  void ComputeWorldFrame(Vector3& worldAnchor, Vector3& worldAxis, Vector3& worldNormal) override;
  bool SetAxis(const Vector3& value) override;
  bool SetAnchor(const Vector3& value) override;
  virtual bool SetSecondaryAxis(const Vector3& value);

  // Every motion, limit, drive, projection and rotation-drive-mode setter
  // stores its value and then hands all settings to an existing joint.
  void SetMotion(int32_t axisIndex, int32_t motion);  // kSimAxisX .. kSimAxisSwing2
  void SetLinearLimit(const SoftJointLimit& value);
  void SetLowAngularXLimit(const SoftJointLimit& value);
  void SetHighAngularXLimit(const SoftJointLimit& value);
  void SetAngularYLimit(const SoftJointLimit& value);
  void SetAngularZLimit(const SoftJointLimit& value);
  void SetXDrive(const JointDrive& value);
  void SetYDrive(const JointDrive& value);
  void SetZDrive(const JointDrive& value);
  void SetAngularXDrive(const JointDrive& value);
  void SetAngularYZDrive(const JointDrive& value);
  void SetSlerpDrive(const JointDrive& value);
  void SetProjectionMode(int32_t value);
  void SetProjectionDistance(float value);
  void SetProjectionAngle(float value);
  void SetRotationDriveMode(int32_t value);
  // Rebuild the joint.
  void SetConfiguredInWorldSpace(bool on);
  void SetSwapBodies(bool on);
  // Handed to an existing joint at once.
  void SetTargetPosition(const Vector3& value);
  void SetTargetRotation(const Quaternion& value);
  void SetTargetVelocity(const Vector3& value);
  void SetTargetAngularVelocity(const Vector3& value);
  int32_t GetMotion(int32_t axisIndex) const;

  // Hands every setting to an existing, unbroken joint (actors and frames
  // untouched).
  void ApplySettings();

  int32_t xMotion = kSimMotionFree;
  int32_t yMotion = kSimMotionFree;
  int32_t zMotion = kSimMotionFree;
  int32_t angularXMotion = kSimMotionFree;
  int32_t angularYMotion = kSimMotionFree;
  int32_t angularZMotion = kSimMotionFree;
  SoftJointLimit linearLimit;
  SoftJointLimit lowAngularXLimit;
  SoftJointLimit highAngularXLimit;
  SoftJointLimit angularYLimit;
  SoftJointLimit angularZLimit;
  JointDrive xDrive;
  JointDrive yDrive;
  JointDrive zDrive;
  JointDrive angularYZDrive;
  JointDrive angularXDrive;
  JointDrive slerpDrive;
  int32_t projectionMode = 0;
  float projectionDistance = kDefaultProjectionDistance;
  float projectionAngle = kDefaultProjectionAngle;
  int32_t rotationDriveMode = 0;
  uint8_t configuredInWorldSpace = 0;
  uint8_t swapBodies = 0;
  Vector3Field targetPosition = Vector3::Zero();
  QuaternionField targetRotation = Quaternion::Identity();
  Vector3Field targetVelocity = Vector3::Zero();
  Vector3Field targetAngularVelocity = Vector3::Zero();
  Vector3Field secondaryAxis = Vector3(0.0f, 1.0f, 0.0f);

 protected:
  void FillKindDescriptor(SimJointDesc& desc) override;
  void RepairStoredValues(std::string& repaired) override;

 private:
  int32_t* MotionField(int32_t axisIndex);
  bool ReloadSixAxisFrames(int32_t flags);
};

template <class TransferFunction>
void SixAxisJointComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(connectedBody, kJointConnectedBodyField, kPhysicsValueMetaFlags);
  transfer.Transfer(anchor, kJointAnchorField, kPhysicsValueMetaFlags);
  transfer.Transfer(axis, kJointAxisField, kPhysicsValueMetaFlags);
  transfer.Transfer(secondaryAxis, kSixAxisSecondAxisField);
  transfer.Transfer(xMotion, kSixAxisMotionXField);
  transfer.Transfer(yMotion, kSixAxisMotionYField);
  transfer.Transfer(zMotion, kSixAxisMotionZField);
  transfer.Transfer(angularXMotion, kSixAxisTurnMotionXField);
  transfer.Transfer(angularYMotion, kSixAxisTurnMotionYField);
  transfer.Transfer(angularZMotion, kSixAxisTurnMotionZField);
  transfer.Transfer(linearLimit, kSixAxisLinearLimitField);
  transfer.Transfer(lowAngularXLimit, kSixAxisLowTurnXLimitField);
  transfer.Transfer(highAngularXLimit, kSixAxisHighTurnXLimitField);
  transfer.Transfer(angularYLimit, kSixAxisTurnYLimitField);
  transfer.Transfer(angularZLimit, kSixAxisTurnZLimitField);
  transfer.Transfer(targetPosition, kSixAxisTargetPositionField);
  transfer.Transfer(targetVelocity, kSixAxisTargetVelocityField);
  transfer.Transfer(xDrive, kSixAxisDriveXField);
  transfer.Transfer(yDrive, kSixAxisDriveYField);
  transfer.Transfer(zDrive, kSixAxisDriveZField);
  transfer.Transfer(targetRotation, kSixAxisTargetRotationField);
  transfer.Transfer(targetAngularVelocity, kSixAxisTargetAngularVelocityField);
  transfer.Transfer(rotationDriveMode, kSixAxisRotationDriveModeField);
  transfer.Transfer(angularXDrive, kSixAxisTurnXDriveField);
  transfer.Transfer(angularYZDrive, kSixAxisTurnYZDriveField);
  transfer.Transfer(slerpDrive, kSixAxisOrientationDriveField);
  transfer.Transfer(projectionMode, kSixAxisProjectionModeField);
  transfer.Transfer(projectionDistance, kSixAxisProjectionDistanceField);
  transfer.Transfer(projectionAngle, kSixAxisProjectionAngleField);
  transfer.Transfer(configuredInWorldSpace, kSixAxisWorldSpaceField);
  transfer.Transfer(swapBodies, kSixAxisSwapBodiesField);
  transfer.Align();
  transfer.Transfer(breakForce, kJointBreakForceField);
  transfer.Transfer(breakTorque, kJointBreakTorqueField);
}

}  // namespace orrery
