// The older family's particle animation component (class 12): every step of
// its entity's emitter it ages the particles, removes the dead ones, fades
// their colour through five keys, damps, pushes and turns their motion,
// moves, grows and spins them, and destroys its entity when the emitter is
// spent and it was asked to.
//
// Main thread only.
#pragma once

#include "core/archive/StoredMathRecordViews.h"

#include <cstdint>

#include "core/math/ColorGradient.h"
#include "particles/legacy/LegacyEmitter.h"

namespace orrery {

// Autodestruct states.
inline constexpr int32_t kAutodestructOff = 0;
inline constexpr int32_t kAutodestructRequested = 1;
inline constexpr int32_t kAutodestructArmed = 2;
// Seconds between the decision to destroy a spent entity and its removal.
inline constexpr float kLegacyDestroyDelay = 0.05f;
// Keeps 4 x energy / start energy below the last key.
inline constexpr float kColorKeyEpsilon = 0.0001f;

class LegacyParticleAnimationComponent : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(LegacyParticleAnimationComponent, ComponentBase, 12)
  ORRERY_DECLARE_TRANSFER(LegacyParticleAnimationComponent)
 public:
  LegacyParticleAnimationComponent(AllocationLabel label, ObjectCreationMode mode);

  void Update(LegacyParticleArray& particles, LegacyEmitterInfo& info, float dt);
  void AnimateParticles(LegacyParticleArray& particles, LegacyEmitterInfo& info, float dt);
  bool WillAutodestruct(const LegacyEmitterInfo& info) const;

  // Five colours of four floats (r, g, b, a), bytes over 255.
  void GetColorAnimation(float colors[5][4]) const;
  // Each channel clamped to [0, 1], times 255, plus one half, truncated.
  void SetColorAnimation(const float colors[5][4]);
  // Damping within [0, 1]; NaN becomes 1.
  void ClampDamping();

  Vector3 worldRotationAxis = Vector3::Zero();
  Vector3 localRotationAxis = Vector3::Zero();
  Vector3 randomForce = Vector3::Zero();
  Vector3 force = Vector3::Zero();
  float damping = 1.0f;
  float sizeGrow = 0.0f;
  ColorRGBA32 colorAnimation[5] = {ColorRGBA32(255, 255, 255, 10), ColorRGBA32(255, 255, 255, 180),
                                   ColorRGBA32(255, 255, 255, 255), ColorRGBA32(255, 255, 255, 180),
                                   ColorRGBA32(255, 255, 255, 10)};
  int32_t autodestruct = kAutodestructOff;
  bool doesAnimateColor = true;
  bool paused = false;
  // Set once the entity's delayed destruction was asked for (it is asked
  // once).
  bool destructionScheduled = false;

 private:
  void RepairStoredValues();
};

// The blend of two packed colour words by w in 0..255, byte-wise.
uint32_t BlendColorWords(uint32_t a, uint32_t b, uint32_t w);

template <class TransferFunction>
void LegacyParticleAnimationComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(doesAnimateColor, kLegacyAnimateColorField, 0);
  transfer.Align();
  for (int i = 0; i < 5; ++i) {
    StoredColorKey key{&colorAnimation[i]};
    transfer.Transfer(key, kLegacyColorKeyFields[i], 0x800);
  }
  {
    StoredVector3Record record{&worldRotationAxis};
    transfer.Transfer(record, kLegacyWorldTurnField, 0);
  }
  {
    StoredVector3Record record{&localRotationAxis};
    transfer.Transfer(record, kLegacyLocalTurnField, 0);
  }
  transfer.Transfer(sizeGrow, kLegacySizeGrowField, 0x800);
  {
    StoredVector3Record record{&randomForce};
    transfer.Transfer(record, kLegacyRandomForceField, 0x800);
  }
  {
    StoredVector3Record record{&force};
    transfer.Transfer(record, kLegacyForceField, 0x800);
  }
  transfer.Transfer(damping, kLegacyDampingField, 0x800);
  transfer.Transfer(paused, kLegacyPausedField, 1);
  bool stored = autodestruct != 0;
  transfer.Transfer(stored, kLegacyAutodestructField, 0);
  if constexpr (TransferFunction::kIsReading) {
    if (!stored)
      autodestruct = kAutodestructOff;
    else if (autodestruct == 0)
      autodestruct = kAutodestructRequested;
    RepairStoredValues();
  }
  ClampDamping();
}

}  // namespace orrery
