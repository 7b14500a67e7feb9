// WheelColliderComponent (class 146): a vehicle wheel under the rigid body
// of its entity (or of an ancestor), with a suspension spring and two tire
// force curves, driven by motor torque, brake torque and steering, and
// asked for its ground contact and rotation speed. The wheel itself is an
// engine wheel (sdk/SimWheel.h) acting on the body's actor; the collider's
// shape is a point-sized placeholder on that actor that collides with
// nothing, so the body treats the wheel as one of its colliders (it is
// released and made again with them).
//
// The wheel's pose follows the box collider's rules with `center` as the
// centre: the top of the suspension, from where the wheel reaches down
// the entity's -y axis by suspensionDistance + radius. Only the y scale
// sizes the wheel. Motor torque, brake torque and steering live only in the
// engine wheel: a wheel made again starts at 0.
//
// Stored form: the component's fields, center, radius, suspensionDistance,
// suspensionSpring (spring, damper, targetPosition), mass, forwardFriction
// and sidewaysFriction (extremumSlip, extremumValue, asymptoteSlip,
// asymptoteValue, stiffness each), the collider's enabled byte.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Vector3.h"
#include "core/objects/ObjectTransfer.h"
#include "core/transform/PoseFields.h"
#include "physics/ColliderBase.h"

namespace orrery {

class SimWheel;

inline constexpr const char* kWheelSuspensionDistanceField = "suspensionDistance";
inline constexpr const char* kWheelSuspensionSpringField = "suspensionSpring";
inline constexpr const char* kWheelMassField = "mass";
inline constexpr const char* kWheelForwardFrictionField = "forwardFriction";
inline constexpr const char* kWheelSidewaysFrictionField = "sidewaysFriction";

// The suspension's spring: force per metre of compression, damping per
// metre per second, and the share of the travel at which it pushes nothing.
struct WheelSpring {
  float spring = 0.0f;
  float damper = 0.0f;
  float targetPosition = 0.0f;
  bool operator==(const WheelSpring&) const = default;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(spring, "spring", 0x800);
    transfer.Transfer(damper, "damper", 0x800);
    transfer.Transfer(targetPosition, "targetPosition", 0x800);
  }
};

// Tire force by slip: rises to the extremum, falls to the asymptote.
struct WheelFrictionCurve {
  float extremumSlip = 1.0f;
  float extremumValue = 0.02f;
  float asymptoteSlip = 2.0f;
  float asymptoteValue = 0.01f;
  float stiffness = 1000000.0f;
  bool operator==(const WheelFrictionCurve&) const = default;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(extremumSlip, "extremumSlip", 0x800);
    transfer.Transfer(extremumValue, "extremumValue", 0x800);
    transfer.Transfer(asymptoteSlip, "asymptoteSlip", 0x800);
    transfer.Transfer(asymptoteValue, "asymptoteValue", 0x800);
    transfer.Transfer(stiffness, "stiffness", 0x800);
  }
};

// What a wheel's ground contact tells scripts.
struct WheelHit {
  Vector3 point = Vector3::Zero();
  Vector3 normal = Vector3::Zero();
  Vector3 forwardDir = Vector3::Zero();
  Vector3 sidewaysDir = Vector3::Zero();
  float force = 0.0f;
  // Sliding speeds at the contact (m/s): the rim's speed past the ground's
  // (above 0 while driving), and the speed across the wheel.
  float forwardSlip = 0.0f;
  float sidewaysSlip = 0.0f;
  ComponentBase* collider = nullptr;
};

class WheelColliderComponent : public ColliderBase {
  ORRERY_DECLARE_OBJECT_CLASS(WheelColliderComponent, ColliderBase, 146)
  ORRERY_DECLARE_TRANSFER(WheelColliderComponent)
 public:
  // Reset curves: friction coefficients at the extremum and asymptote.
  static constexpr float kResetExtremumValue = 1.0f;
  static constexpr float kResetAsymptoteValue = 0.5f;
  static constexpr float kDefaultSuspensionDistance = 0.1f;
  // The least mass, radius and suspension travel; scaled sizes below it
  // become kSmallestSize.
  static constexpr float kMinimumMass = 0.0001f;
  static constexpr float kSmallestSize = 0.0001f;

  WheelColliderComponent(AllocationLabel label, ObjectCreationMode mode) : ColliderBase(label, mode) {}
  ~WheelColliderComponent() override;

  void Reset() override;
  void AfterReset() override { FitToEntityBounds(); }
  void AfterLoad(int32_t mode) override;
  void CreateShape(RigidBodyComponent* excluded) override;
  void DestroyShape() override;
  void ApplyScale() override;
  void OnTransformChanged(int32_t flags) override;
  SimPose ComputeWorldPose(TransformComponent& transform) const override;

  void SetCenter(const Vector3& value);
  void SetRadius(float value);
  void SetSuspensionDistance(float value);
  void SetSuspensionSpring(const WheelSpring& value);
  void SetMass(float value);
  void SetForwardFriction(const WheelFrictionCurve& value);
  void SetSidewaysFriction(const WheelFrictionCurve& value);
  void SetMotorTorque(float value);
  float GetMotorTorque() const;
  void SetBrakeTorque(float value);
  float GetBrakeTorque() const;
  void SetSteerAngle(float degrees);
  float GetSteerAngle() const;
  bool IsGrounded() const;
  bool GetGroundHit(WheelHit& hit) const;
  float GetRpm() const;
  void FitToEntityBounds();

  float GetScaledRadius() const;
  float GetScaledSuspensionDistance() const;
  SimWheel* GetWheel() const { return wheel_; }

  Vector3Field center = Vector3::Zero();
  WheelSpring suspensionSpring{1.0f, 0.0f, 0.0f};
  WheelFrictionCurve forwardFriction;
  WheelFrictionCurve sidewaysFriction;
  float radius = 1.0f;
  float suspensionDistance = kDefaultSuspensionDistance;
  float mass = 1.0f;

 private:
  void WakeActor() const;
  SimWheel* wheel_ = nullptr;
};

template <class TransferFunction>
void WheelColliderComponent::Transfer(TransferFunction& transfer) {
  // The collider base's material and trigger fields are not stored.
  ComponentBase::Transfer(transfer);
  transfer.Transfer(center, kColliderCenterField);
  transfer.Transfer(radius, kColliderRadiusField, kPhysicsValueMetaFlags);
  transfer.Transfer(suspensionDistance, kWheelSuspensionDistanceField, kPhysicsValueMetaFlags);
  transfer.Transfer(suspensionSpring, kWheelSuspensionSpringField, kPhysicsValueMetaFlags);
  transfer.Transfer(mass, kWheelMassField, kPhysicsValueMetaFlags);
  transfer.Transfer(forwardFriction, kWheelForwardFrictionField);
  transfer.Transfer(sidewaysFriction, kWheelSidewaysFrictionField);
  transfer.Transfer(enabled, kColliderEnabledField, 257);
  transfer.Align();
}

}  // namespace orrery
