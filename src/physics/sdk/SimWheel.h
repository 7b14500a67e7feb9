// Vehicle wheels of the simulation layer. A wheel hangs under a dynamic
// actor at a local pose; it has no collision volume of its own: every
// internal step of the actor's scene (before the bodies move) it casts a ray
// down its suspension axis for the suspension travel plus its radius and,
// on ground:
//  - the suspension pushes the body up along the axis with
//    spring x (compression - target x travel) + damper x compression speed
//    (never pulling);
//  - the motor torque drives and the brake torque holds the wheel; their
//    force at the ground (torque / radius, the brake never reversing the
//    wheel) is limited by the forward tire function's extremum value x
//    stiffness x suspension force;
//  - the sideways tire force cancels the contact's sideways speed (as an
//    impulse through the body's effective mass at the contact), limited
//    by the sideways function's extremum value x stiffness x suspension
//    force.
// Wheels act one after the other, each seeing the velocities the ones
// before left, so four wheels sharing a body settle together. The axle
// speed follows the ground speed while the wheel rolls and is 0 while the
// brake holds it.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "physics/sdk/SimulationLayer.h"

namespace orrery {

class SimWheelAction;

// A tire force function: force share by slip, rising to the extremum and
// falling to the asymptote; scaled by stiffness.
struct SimTireFunction {
  float extremumSlip = 1.0f;
  float extremumValue = 0.02f;
  float asymptoteSlip = 2.0f;
  float asymptoteValue = 0.01f;
  float stiffness = 1000000.0f;
  // 0 < extremumSlip < asymptoteSlip, both values above 0, stiffness not
  // below 0, all finite.
  bool IsValid() const;
  // The share at a slip (its magnitude), before the stiffness.
  float Evaluate(float slip) const;
};

struct SimWheelDesc {
  SimPose localPose;  // the suspension's top, in the actor's frame; the axis is its -y
  float radius = 1.0f;
  float suspensionTravel = 1.0f;
  float spring = 0.0f;
  float damper = 0.0f;
  float targetValue = 0.0f;
  float inverseWheelMass = 1.0f;
  SimTireFunction longitudinal;
  SimTireFunction lateral;
  uint16_t group = 0;
  void* userData = nullptr;
  bool IsValid() const;
};

// The contact of a wheel with the ground.
struct SimWheelContact {
  Vector3 point = Vector3::Zero();
  Vector3 normal = Vector3::Zero();
  Vector3 forward = Vector3::Zero();
  Vector3 sideways = Vector3::Zero();
  float force = 0.0f;
  float forwardSlip = 0.0f;
  float sidewaysSlip = 0.0f;
  SimShape* other = nullptr;
};

class SimWheel {
 public:
  // Null (reported) for a static actor or an invalid descriptor.
  static SimWheel* Create(SimActor* actor, const SimWheelDesc& desc);
  // Also right when the actor was released before (the wheel then only
  // frees itself); Release(nullptr) does nothing.
  static void Release(SimWheel* wheel);

  SimActor* GetActor() const { return actor_; }
  void* userData = nullptr;

  void SetLocalPose(const SimPose& pose);
  SimPose GetLocalPose() const { return desc_.localPose; }
  // Values not finite or not above 0 are refused.
  void SetRadius(float radius);
  float GetRadius() const { return desc_.radius; }
  void SetSuspensionTravel(float travel);
  float GetSuspensionTravel() const { return desc_.suspensionTravel; }
  void SetSuspension(float spring, float damper, float targetValue);
  void SetInverseWheelMass(float inverseMass);
  float GetInverseWheelMass() const { return desc_.inverseWheelMass; }
  // Refused (reported) when the function is invalid.
  void SetLongitudinalTireForceFunction(const SimTireFunction& function);
  void SetLateralTireForceFunction(const SimTireFunction& function);
  SimTireFunction GetLongitudinalTireForceFunction() const { return desc_.longitudinal; }
  SimTireFunction GetLateralTireForceFunction() const { return desc_.lateral; }
  // Not finite values are taken as 0.
  void SetMotorTorque(float torque);
  float GetMotorTorque() const { return motorTorque_; }
  void SetBrakeTorque(float torque);
  float GetBrakeTorque() const { return brakeTorque_; }
  void SetSteerAngle(float radians);
  float GetSteerAngle() const { return steerAngle_; }
  // Radians per second.
  float GetAxleSpeed() const { return axleSpeed_; }
  // The shape under the wheel after the last step (null without contact),
  // and the contact's values.
  SimShape* GetContact(SimWheelContact& contact) const;

 private:
  friend class SimWheelAction;
  SimWheel(SimActor* actor, const SimWheelDesc& desc);
  ~SimWheel();
  void Step(float timeStep);

  SimActor* actor_;
  SimWheelDesc desc_;
  SimWheelAction* action_ = nullptr;
  float motorTorque_ = 0.0f;
  float brakeTorque_ = 0.0f;
  float steerAngle_ = 0.0f;
  float axleSpeed_ = 0.0f;
  float lastCompression_ = -1.0f;
  bool hasContact_ = false;
  SimWheelContact contact_;
};

}  // namespace orrery
