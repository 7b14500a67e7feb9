// The older family's volume emitter (class 15): new particles start inside
// an ellipsoid around the emitter (or on a shell of it), spread along the
// path the emitter travelled during the step, with tangential and radial
// start velocities from their place in the ellipsoid. All draws come from
// the shared VolumeEmitterRandom stream, in a fixed order.
#pragma once

#include "core/archive/StoredMathRecordViews.h"

#include "particles/legacy/LegacyEmitter.h"

namespace orrery {

class LegacyVolumeEmitterComponent : public EmitterBase {
  ORRERY_DECLARE_OBJECT_CLASS(LegacyVolumeEmitterComponent, EmitterBase, 15)
  ORRERY_DECLARE_TRANSFER(LegacyVolumeEmitterComponent)
 public:
  LegacyVolumeEmitterComponent(AllocationLabel label, ObjectCreationMode mode);

  void InitNewParticles(LegacyParticleArray& particles, const Vector3& velocity, const Matrix3x3& rotation,
                        uint32_t first) override;
  void InitParticle(LegacyParticle& particle, const Vector3& velocity, const Matrix3x3& rotation, float dt);

  Vector3 extents = Vector3::One();
  float minRange = 0.0f;
};

template <class TransferFunction>
void LegacyVolumeEmitterComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Align();
  {
    StoredVector3Record record{&extents};
    transfer.Transfer(record, kLegacyExtentsField, 0x800);
  }
  transfer.Transfer(minRange, kLegacyMinRangeField, 0);
  if constexpr (TransferFunction::kIsReading) {
    for (float* v : {&extents.x, &extents.y, &extents.z, &minRange}) {
      if (!std::isfinite(*v)) {
        *v = v == &minRange ? 0.0f : 1.0f;
        NoteRepair(v == &minRange ? kLegacyMinRangeField : kLegacyExtentsField);
      }
    }
  }
}

}  // namespace orrery
