// Joints: components that tie the rigid body on their entity to a second
// body (the connected body) or, without one, to the world.
//
// JointBase (class 57, abstract) holds the connected body, the anchor and
// axis in the owner's local space and the two break limits; it computes the
// joint's frame at each end and fills what every joint descriptor shares.
// Four kinds follow here: FixedJointComponent (class 138, every motion
// locked), HingeJointComponent (class 59, one free turn with limits, motor
// and spring), SpringJointComponent (class 145, a spring that keeps the two
// anchors within a distance range) and SwingTwistJointComponent (class 144,
// limited swing and twist); SixAxisJointComponent (class 153) is in its own
// file.
//
// Each component owns at most one joint of the simulation layer, in the
// main scene, between the actors of the two rigid bodies. Angles are stored
// and given to scripts in degrees and reach the engine in radians; an
// infinite break limit (unbreakable) reaches it as kJointUnbreakable.
// Setters store the field first and touch the engine joint only when it
// exists, so values set while the entity is inactive take effect when the
// joint is next made. Changes of anchor, axis, limits, springs and drives
// are applied to the existing joint; a change of either end's actor makes
// it anew.
//
// When the engine breaks a joint (its break limits exceeded) the physics
// world forgets the engine joint at once, sends the joint-break message to
// the entity and then destroys the component. When a body's actor goes (the
// body destroyed or deactivated), the engine joint stays behind broken and
// holds nothing; the component releases it when it is next made, released
// or destroyed.
//
// Stored values the engine cannot take (values that are not finite,
// negative limits, distances, springs or forces, a motion outside 0..2,
// break limits not above 0) are repaired at load with one report naming the
// entity and the fields; a connected body of the wrong class is reported
// and dropped, and one that is the joint's own body is dropped.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "core/math/MathUtilities.h"
#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/transform/PoseFields.h"
#include "physics/PhysicsNames.h"
#include "physics/sdk/SimTypes.h"

namespace orrery {

class RigidBodyComponent;
class SimJoint;
class TransformComponent;

// The finite stand-in for an infinite (unbreakable) break limit and for an
// unlimited drive force.
inline constexpr float kJointUnbreakable = 3.4e38f;
// Axes shorter than this (squared) fall back to (1, 0, 0).
inline constexpr float kJointAxisEpsilon = 1e-10f;


// A spring that turns a hinge towards an angle (degrees).
struct JointSpring {
  static constexpr const char* kStoredTypeName = kJointSpringTypeName;
  float spring = 0.0f;
  float damper = 0.0f;
  float targetPosition = 0.0f;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(spring, kJointSpringStiffnessField, kPhysicsValueMetaFlags);
    transfer.Transfer(damper, kJointSpringDampingField, kPhysicsValueMetaFlags);
    transfer.Transfer(targetPosition, kJointSpringTargetField, kPhysicsValueMetaFlags);
  }
};

// A motor that turns a hinge at a speed (degrees per second) with at most a
// force.
struct JointMotor {
  static constexpr const char* kStoredTypeName = kJointMotorTypeName;
  float targetVelocity = 0.0f;
  float force = 0.0f;
  int32_t freeSpin = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(targetVelocity, kJointMotorSpeedField, kPhysicsValueMetaFlags);
    transfer.Transfer(force, kJointMotorForceField);
    transfer.Transfer(freeSpin, kJointMotorCoastField, kJointFlagMetaFlags);
  }
};

// A hinge's angle range (degrees) and how much its ends bounce.
struct JointLimits {
  float min = 0.0f;
  float minBounce = 0.0f;
  float minHardness = 0.0f;
  float max = 0.0f;
  float maxBounce = 0.0f;
  float maxHardness = 0.0f;
};

// The stored form of JointLimits: four of its six members.
struct StoredJointLimits {
  static constexpr const char* kStoredTypeName = kJointLimitsTypeName;
  JointLimits* value;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(value->min, kJointLimitsLowField, kPhysicsValueMetaFlags);
    transfer.Transfer(value->max, kJointLimitsHighField, kPhysicsValueMetaFlags);
    transfer.Transfer(value->minBounce, kJointLimitsLowBounceField, kPhysicsValueMetaFlags);
    transfer.Transfer(value->maxBounce, kJointLimitsHighBounceField, kPhysicsValueMetaFlags);
  }
};

// A limit that may bounce and give like a spring (the limit in degrees for
// angles, in distance units for the six-axis joint's linear limit).
struct SoftJointLimit {
  static constexpr const char* kStoredTypeName = kSoftLimitTypeName;
  float limit = 0.0f;
  float bounciness = 0.0f;
  float spring = 0.0f;
  float damper = 0.0f;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(limit, kSoftLimitExtentField, kPhysicsValueMetaFlags);
    transfer.Transfer(bounciness, kSoftLimitBounceField, kPhysicsValueMetaFlags);
    transfer.Transfer(spring, kSoftLimitStiffnessField, kPhysicsValueMetaFlags);
    transfer.Transfer(damper, kSoftLimitDampingField, kPhysicsValueMetaFlags);
  }
};

// A drive of one axis: its mode bits (kSimDrivePosition, kSimDriveVelocity),
// the spring and damper that pull towards the target and the largest force.
// Layout version 2; records of version 1 read by name with mode 1 (a
// position drive) get kJointUnbreakable as their largest force, which that
// version did not store.
struct JointDrive {
  static constexpr const char* kStoredTypeName = kJointDriveTypeName;
  static constexpr int32_t kStoredVersion = 2;
  int32_t mode = 0;
  float positionSpring = 0.0f;
  float positionDamper = 0.0f;
  float maximumForce = kJointUnbreakable;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.SetVersion(kStoredVersion);
    transfer.Transfer(mode, kJointDriveModeField, kPhysicsValueMetaFlags);
    transfer.Transfer(positionSpring, kJointDriveStiffnessField, kPhysicsValueMetaFlags);
    transfer.Transfer(positionDamper, kJointDriveDampingField, kPhysicsValueMetaFlags);
    transfer.Transfer(maximumForce, kJointDriveForceLimitField, kPhysicsValueMetaFlags);
    if constexpr (requires { transfer.StoredVersionAtMost(1); }) {
      if (transfer.StoredVersionAtMost(1) && mode == 1) maximumForce = kJointUnbreakable;
    }
  }
};

// Drives: values the engine cannot take repaired (their field's name
// appended to `repaired`), and the engine's form of a drive.
void RepairJointDrive(JointDrive& drive, const char* name, std::string& repaired);
SimJointDrive EngineDrive(const JointDrive& drive, int32_t type);

// The joint's frame at each end: anchor, axis and normal in the end's own
// space (the world for an end without body).
struct JointEndFrames {
  Vector3 anchor[2];
  Vector3 axis[2];
  Vector3 normal[2];
};

class JointBase : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(JointBase, ComponentBase, 57)
 public:
  // UpdateLocalFrames flags.
  static constexpr int32_t kFrameAxes = 1;
  static constexpr int32_t kFrameAnchors = 2;

  JointBase(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  // Releases the engine joint.
  ~JointBase() override;

  void Reset() override;
  void AfterLoad(int32_t mode) override;
  // Whether the stored values are ones the engine can take and the
  // connected body is another body than the joint's own.
  bool CheckConsistency() const override;
  void Deactivate(int32_t mode) override;

  // --- Scripts ---
  // False when the owner entity is missing or inactive; true without an
  // engine joint; otherwise whether the engine took the changed frames.
  virtual bool SetAxis(const Vector3& axis);
  virtual bool SetAnchor(const Vector3& anchor);
  // The world anchor, axis and normal of the joint's frame.
  virtual void ComputeWorldFrame(Vector3& worldAnchor, Vector3& worldAxis, Vector3& worldNormal);
  // Makes the engine joint, or hands the stored values to the existing one.
  virtual void CreateOrUpdateJoint() = 0;

  // False on an inactive owner; otherwise whether a joint exists after.
  bool SetConnectedBody(InstanceId bodyId);
  InstanceId GetConnectedBody() const { return connectedBody.instanceId; }
  void SetBreakForce(float force);
  void SetBreakTorque(float torque);
  Vector3 GetAxis() const { return axis; }
  Vector3 GetAnchor() const { return anchor; }
  float GetBreakForce() const { return breakForce; }
  float GetBreakTorque() const { return breakTorque; }

  // --- The physics world ---
  SimJoint* GetSdkJoint() const { return sdkJoint; }
  // The engine broke and releases the joint itself.
  void ForgetSdkJoint() { sdkJoint = nullptr; }
  // Releases the engine joint (nothing without one).
  void ReleaseSdkJoint();

  // --- Fields ---
  SimJoint* sdkJoint = nullptr;
  Vector3Field anchor = Vector3::Zero();
  Vector3Field axis = Vector3(1.0f, 0.0f, 0.0f);
  uint8_t framesComputed = 0;
  float breakForce = std::numeric_limits<float>::infinity();
  float breakTorque = std::numeric_limits<float>::infinity();
  ObjectRef connectedBody;

 protected:
  // The rigid body on the owner entity, and the connected body when it
  // resolves (a body of the wrong class is reported and dropped).
  RigidBodyComponent* GetOwnBody() const;
  RigidBodyComponent* ResolveConnectedBody();
  bool IsOwnerActive() const;
  TransformComponent* GetOwnerTransform() const;
  // Both ends' frames from ComputeWorldFrame.
  void ComputeLocalFrames(JointEndFrames& frames);
  // Writes the frames into the descriptor (flags kFrameAxes, kFrameAnchors;
  // with `swap`, the own body's frame goes to end 1).
  static void WriteLocalFrames(SimJointDesc& desc, const JointEndFrames& frames, int32_t flags, bool swap);
  // Break limits, user data, actors and (when new) frames. False when the
  // owner has no rigid body or its actor could not be made.
  bool FillCommonDescriptor(SimJointDesc& desc, bool swap);
  // The shape every kind shares: defaults, the existing joint's settings,
  // the kind's values, the common part, then reload or create.
  void CreateOrUpdateWith(bool swap);
  // The kind's own values.
  virtual void FillKindDescriptor(SimJointDesc& desc) = 0;
  virtual SimJointKind GetSdkKind() const { return SimJointKind::kSixAxis; }
  // Saves the existing joint's settings, lets `change` rewrite them and
  // reloads; false without joint or when the engine refuses.
  template <class Change>
  bool ReloadWith(Change change) {
    if (sdkJoint == nullptr) return false;
    SimJointDesc desc;
    SaveSdkJointSettings(desc);
    change(desc);
    return LoadSdkJointSettings(desc);
  }
  void SaveSdkJointSettings(SimJointDesc& desc) const;
  bool LoadSdkJointSettings(const SimJointDesc& desc);
  // Rewrites the local axes or anchors of an existing joint.
  bool ReloadFrames(int32_t flags, bool swap);
  // Repairs the stored values the engine cannot take; each kind adds its
  // own. Names of repaired fields are appended to `repaired`.
  virtual void RepairStoredValues(std::string& repaired);
  // The attachment check, the self-connection check and the repair, with
  // one report naming the entity and the repaired fields.
  void RepairConsistency();

 private:
  bool reportedMissingBody_ = false;
};

// ---------------------------------------------------------------------------

class FixedJointComponent : public JointBase {
  ORRERY_DECLARE_OBJECT_CLASS(FixedJointComponent, JointBase, 138)
  ORRERY_DECLARE_TRANSFER(FixedJointComponent)
 public:
  FixedJointComponent(AllocationLabel label, ObjectCreationMode mode) : JointBase(label, mode) {}
  void CreateOrUpdateJoint() override { CreateOrUpdateWith(false); }

 protected:
  void FillKindDescriptor(SimJointDesc& desc) override;
};

// ---------------------------------------------------------------------------

class HingeJointComponent : public JointBase {
  ORRERY_DECLARE_OBJECT_CLASS(HingeJointComponent, JointBase, 59)
  ORRERY_DECLARE_TRANSFER(HingeJointComponent)
 public:
  HingeJointComponent(AllocationLabel label, ObjectCreationMode mode) : JointBase(label, mode) {}
  void CreateOrUpdateJoint() override { CreateOrUpdateWith(false); }

  void SetMotor(const JointMotor& value);
  void SetLimits(const JointLimits& value);
  void SetSpring(const JointSpring& value);
  void SetUseMotor(bool on);
  void SetUseLimits(bool on);
  void SetUseSpring(bool on);
  const JointMotor& GetMotor() const { return motor; }
  const JointLimits& GetLimits() const { return limits; }
  const JointSpring& GetSpring() const { return spring; }
  bool GetUseMotor() const { return useMotor != 0; }
  bool GetUseLimits() const { return useLimits != 0; }
  bool GetUseSpring() const { return useSpring != 0; }
  // The current angle (degrees) and turning speed (degrees per second) of
  // the own body about the axis, relative to the other end; 0 without an
  // engine joint.
  float GetAngle() const;
  float GetVelocity() const;

  JointLimits limits;
  JointSpring spring;
  JointMotor motor;
  uint8_t useLimits = 0;
  uint8_t useMotor = 0;
  uint8_t useSpring = 0;

 protected:
  void FillKindDescriptor(SimJointDesc& desc) override;
  void RepairStoredValues(std::string& repaired) override;
};

// ---------------------------------------------------------------------------

class SpringJointComponent : public JointBase {
  ORRERY_DECLARE_OBJECT_CLASS(SpringJointComponent, JointBase, 145)
  ORRERY_DECLARE_TRANSFER(SpringJointComponent)
 public:
  static constexpr float kDefaultMaxDistance = 0.0f;
  static constexpr float kDefaultSpring = 25.0f;
  static constexpr float kDefaultDamper = 0.5f;

  SpringJointComponent(AllocationLabel label, ObjectCreationMode mode) : JointBase(label, mode) {}
  void Reset() override;
  void CreateOrUpdateJoint() override { CreateOrUpdateWith(false); }

  void SetSpring(float value);
  void SetDamper(float value);
  void SetMinDistance(float value);
  void SetMaxDistance(float value);

  float minDistance = 0.0f;
  float maxDistance = kDefaultMaxDistance;
  float spring = kDefaultSpring;
  float damper = kDefaultDamper;

 protected:
  void FillKindDescriptor(SimJointDesc& desc) override;
  SimJointKind GetSdkKind() const override { return SimJointKind::kDistance; }
  void RepairStoredValues(std::string& repaired) override;
};

// ---------------------------------------------------------------------------

class SwingTwistJointComponent : public JointBase {
  ORRERY_DECLARE_OBJECT_CLASS(SwingTwistJointComponent, JointBase, 144)
  ORRERY_DECLARE_TRANSFER(SwingTwistJointComponent)
 public:
  // Reset's drive and limits, and the range limits are kept within.
  static constexpr float kDefaultDriveSpring = 30.0f;
  static constexpr float kDefaultDriveDamper = 1.0f;
  static constexpr float kDefaultDriveForce = kJointUnbreakable;
  static constexpr float kDefaultLowTwist = -30.0f;
  static constexpr float kDefaultHighTwist = 60.0f;
  static constexpr float kDefaultSwing1 = 45.0f;
  static constexpr float kTwistLowest = -180.0f;
  static constexpr float kTwistHighest = 180.0f;
  static constexpr float kSwingHighest = 180.0f;

  SwingTwistJointComponent(AllocationLabel label, ObjectCreationMode mode) : JointBase(label, mode) {}
  void Reset() override;
  bool CheckConsistency() const override;
  void CreateOrUpdateJoint() override;
  void ComputeWorldFrame(Vector3& worldAnchor, Vector3& worldAxis, Vector3& worldNormal) override;
  bool SetAxis(const Vector3& value) override;
  bool SetAnchor(const Vector3& value) override;
  virtual bool SetSecondaryAxis(const Vector3& value);

  void SetLowTwistLimit(const SoftJointLimit& value);
  void SetHighTwistLimit(const SoftJointLimit& value);
  void SetSwing1Limit(const SoftJointLimit& value);
  void SetSwing2Limit(const SoftJointLimit& value);
  // Stored only while an engine joint exists (creation sets it to the
  // owner's world rotation), then handed to the engine as the drive's
  // orientation.
  void SetTargetRotation(const Quaternion& value);
  void SetTargetAngularVelocity(const Vector3& value);
  void SetRotationDrive(const JointDrive& value);

  uint8_t driveEnabled = 0;
  Quaternion targetRotation = Quaternion::Identity();
  Vector3 targetAngularVelocity = Vector3::Zero();
  Quaternion jointFrameRotation = Quaternion::Identity();
  Vector3Field swingAxis = Vector3(0.0f, 1.0f, 0.0f);
  JointDrive rotationDrive;
  SoftJointLimit lowTwistLimit;
  SoftJointLimit highTwistLimit;
  SoftJointLimit swing1Limit;
  SoftJointLimit swing2Limit;

 protected:
  void FillKindDescriptor(SimJointDesc& desc) override;
  void RepairStoredValues(std::string& repaired) override;

 private:
  void FillLimits(SimJointDesc& desc) const;
  void FillDrives(SimJointDesc& desc) const;
  void ApplyDriveOrientation();
  // A changed axis or anchor reaches an existing joint with the twist and
  // swings limited, as when it is made; false while the owner is inactive.
  bool ReloadLimitedFrames(int32_t flags);
};

}  // namespace orrery
