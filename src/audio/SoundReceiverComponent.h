// SoundReceiverComponent (class 81): the listener. In its entity's update
// pass (the fixed step for entities moved by physics, else the frame) it
// gives engine listener 0 the entity's position, velocity and orientation;
// the first receiver of the manager is also where emitters measure their
// distance curves from.
//
// Stored form: the behaviour's fields only.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "audio/SoundEmitterComponent.h"
#include "core/math/Vector3.h"

namespace orrery {

class SoundReceiverComponent : public SoundComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(SoundReceiverComponent, SoundComponentBase, 81)
 public:
  SoundReceiverComponent(AllocationLabel label, ObjectCreationMode mode) : SoundComponentBase(label, mode) {}
  ~SoundReceiverComponent() override;

  void AttachToManager() override;
  void DetachFromManager() override;

  void UpdateListener();
  void FrameUpdate();
  void FixedStepUpdate();
  // The units of the entity's filters join the master group, so they act
  // on the whole mix.
  void ApplyFilters();
  // Releases the units of the entity's filter components.
  void ReleaseFilters();
  static void InitClass();

  const Vector3& GetLastPosition() const { return lastPosition; }
  int32_t GetUpdatePassCached() const { return updatePass; }
  void SetUpdatePass(int32_t pass) { updatePass = pass; }

 private:
  Vector3 WorldPosition() const;

  Vector3 lastPosition = Vector3::Zero();
  int32_t updatePass = 0;
};

}  // namespace orrery
