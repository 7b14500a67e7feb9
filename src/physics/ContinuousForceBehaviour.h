// ContinuousForceBehaviour (class 75): pushes the rigid body of its entity
// on every fixed step with four constant vectors: a force and a torque in
// world space and a force and a torque in the body's own space. Nothing
// accumulates between steps: each fixed step applies the current values
// once, in the order force, relative force, torque, relative torque, as
// plain forces (mode 0). A kinematic body takes none of them; an entity
// without a rigid body is skipped quietly.
//
// Stored form: the behaviour's fields, then force, relativeForce, torque,
// relativeTorque (three floats each).
//
// Main thread only.
#pragma once

#include "core/math/Vector3.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/BehaviourCallbackRegistry.h"
#include "core/objects/ObjectTransfer.h"
#include "core/transform/PoseFields.h"

namespace orrery {

inline constexpr const char* kContinuousForceField = "force";
inline constexpr const char* kContinuousRelativeForceField = "relativeForce";
inline constexpr const char* kContinuousTorqueField = "torque";
inline constexpr const char* kContinuousRelativeTorqueField = "relativeTorque";

class ContinuousForceBehaviour : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(ContinuousForceBehaviour, BehaviourBase, 75)
  ORRERY_DECLARE_TRANSFER(ContinuousForceBehaviour)
 public:
  ContinuousForceBehaviour(AllocationLabel label, ObjectCreationMode mode)
      : BehaviourBase(label, mode), fixedNode_(this) {}
  ~ContinuousForceBehaviour() override { fixedNode_.Unlink(); }

  void Reset() override;
  void AttachToManager() override;
  void DetachFromManager() override;
  // Once per fixed step while linked.
  void TickFixed() override;

  // Setters only store; the next fixed step uses the new values.
  void SetForce(const Vector3& value) { force = value; }
  void SetRelativeForce(const Vector3& value) { relativeForce = value; }
  void SetTorque(const Vector3& value) { torque = value; }
  void SetRelativeTorque(const Vector3& value) { relativeTorque = value; }
  bool IsLinked() const { return fixedNode_.IsLinked(); }

  Vector3Field force = Vector3::Zero();
  Vector3Field relativeForce = Vector3::Zero();
  Vector3Field torque = Vector3::Zero();
  Vector3Field relativeTorque = Vector3::Zero();

 private:
  BehaviourCallbackNode fixedNode_;
};

template <class TransferFunction>
void ContinuousForceBehaviour::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(force, kContinuousForceField);
  transfer.Transfer(relativeForce, kContinuousRelativeForceField);
  transfer.Transfer(torque, kContinuousTorqueField);
  transfer.Transfer(relativeTorque, kContinuousRelativeTorqueField);
}

}  // namespace orrery
