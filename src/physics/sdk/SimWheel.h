// Vehicle wheels of the simulation layer. A wheel hangs under a dynamic
// actor at a local pose; it has no collision volume of its own: every
// internal step of the actor's scene (before the bodies move) it casts a ray
// down its suspension axis for the suspension travel plus its radius and,
// on ground:
//  - the suspension pushes the body up along the axis with
//    spring x (compression - target x travel) + damper x compression speed
//    (never pulling);
//  - along the wheel, the motor torque drives and the brake torque holds
//    it. While the force they ask at the ground (torque / radius, the
//    brake never reversing the wheel) is within the forward tire
//    function's peak (extremum value x stiffness x suspension force), the
//    tire carries it and slips by the amount the function's rising part
//    gives for it. Asked for more, the wheel spins (or locks): its axle
//    then turns by the motor, the brake and the tire's reaction on its own
//    inertia (mass x radius^2 / 2), and the tire pushes by the function at
//    the slip that results, falling towards the asymptote value; it grips
//    again once the slip is back within the extremum slip and the ask is
//    within the peak;
//  - across the wheel, the sideways function at the contact's sideways
//    speed pushes against that speed, never more than the impulse that
//    cancels it through the body's effective mass at the contact.
// Wheels act one after the other, each seeing the velocities the ones
// before left, so four wheels sharing a body settle together. A rolling
// wheel's axle turns at the ground speed plus its slip, and is still while
// the brake holds it.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "physics/sdk/SimulationLayer.h"

namespace orrery {

class SimWheelAction;

// A tire force function: the grip the tire gives by its slip, as a share
// of the load on it: rising smoothly from 0 to the extremum value at the
// extremum slip (where it is flattest), then easing to the asymptote value
// at the asymptote slip and staying there; the stiffness scales it all.
// Slip is a sliding speed at the contact in metres per second: along the
// wheel, the rim's speed minus the ground's; across it, the sideways speed.
struct SimTireFunction {
  float extremumSlip = 1.0f;
  float extremumValue = 0.02f;
  float asymptoteSlip = 2.0f;
  float asymptoteValue = 0.01f;
  float stiffness = 1000000.0f;
  // 0 < extremumSlip < asymptoteSlip, both values above 0, stiffness not
  // below 0, all finite.
  bool IsValid() const;
  // The nearest valid function: values that are not finite or out of
  // their range are moved into it (a valid function comes back unchanged).
  SimTireFunction Clamped() const;
  // The share at a slip (its magnitude), before the stiffness.
  float Evaluate(float slip) const;
  // The force at a slip under a load (newtons), signed like the slip.
  float ForceAt(float slip, float load) const;
  // The smallest slip (not below 0) whose share is `share`, on the rising
  // part; shares from the extremum value up give the extremum slip.
  float SlipForShare(float share) const;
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
  // Every internal step: first each wheel's suspension, then, once all
  // have pushed, each wheel's tire.
  void StepSuspension(float timeStep);
  void StepForward(float timeStep);
  void StepSideways(float timeStep);

  SimActor* actor_;
  SimWheelDesc desc_;
  SimWheelAction* action_ = nullptr;
  float motorTorque_ = 0.0f;
  float brakeTorque_ = 0.0f;
  float steerAngle_ = 0.0f;
  float axleSpeed_ = 0.0f;
  float lastCompression_ = -1.0f;
  bool hasContact_ = false;
  // What the suspension pass found for the tire pass.
  struct Ground {
    Vector3 point = Vector3::Zero();
    Vector3 normal = Vector3::Zero();
    Vector3 down = Vector3::Zero();
    Vector3 heading = Vector3::Zero();
    Vector3 forward = Vector3::Zero();
    Vector3 sideways = Vector3::Zero();
    float load = 0.0f;
    SimShape* other = nullptr;
    bool ready = false;  // the forward pass found the directions
  };
  bool grounded_ = false;
  Ground ground_;
  // The wheel asked for more than the tire's peak and turns on its own.
  bool spinning_ = false;
  SimWheelContact contact_;
};

}  // namespace orrery
