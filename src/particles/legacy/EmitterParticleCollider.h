// The older family's collider (class 76): each step every moving particle
// of the emitter on its entity casts a ray along the way it just travelled;
// a hit puts it just off the surface with its velocity scaled and
// reflected, takes energy from it, may remove it and may tell both
// entities.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/math/LayerMask.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/MessageIdentifier.h"
#include "core/objects/ObjectTransfer.h"
#include "particles/ParticleNames.h"
#include "particles/legacy/LegacyEmitter.h"
#include "render/StoredLayerMask.h"

namespace orrery {

struct ClassInitEntry;

// Sent to the collider's entity (argument: the hit entity) and to the hit
// entity (argument: the collider's entity).
extern MessageIdentifier kParticleCollisionMessage;

// --- Our constants ---
inline constexpr float kColliderDefaultBounce = 0.5f;
// velocity' = vb + m (n . vb) n: -2 mirrors the velocity about the surface.
inline constexpr float kColliderReflectionFactor = -2.0f;
// A hit particle is set this share of its size off the surface.
inline constexpr float kColliderSurfaceOffset = 0.01f;
// Steps shorter than this cast no ray.
inline constexpr float kColliderMinStep = 1e-5f;

class EmitterParticleCollider final : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(EmitterParticleCollider, ComponentBase, 76)
  ORRERY_DECLARE_TRANSFER(EmitterParticleCollider)
 public:
  EmitterParticleCollider(AllocationLabel label, ObjectCreationMode mode);
  ~EmitterParticleCollider() override;
  void Reset() override;

  void Update(LegacyParticleArray& particles, LegacyEmitterInfo& info, float dt);
  // Stored values that are not finite take their defaults.
  void RepairStoredValues();

  float minKillVelocity = 0.0f;
  float bounceFactor = kColliderDefaultBounce;
  float collisionEnergyLoss = 0.0f;
  LayerMask collidesWith = LayerMask::All();
  bool sendCollisionMessage = false;
};

bool GetEmitterColliderClassEntry(int32_t classId, ClassInitEntry& entry);

template <class TransferFunction>
void EmitterParticleCollider::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(bounceFactor, kColliderBounceField, 0);
  transfer.Transfer(collisionEnergyLoss, kColliderEnergyLossField, 0);
  StoredLayerMask layers{&collidesWith};
  transfer.Transfer(layers, kColliderLayersField, 0);
  transfer.Transfer(sendCollisionMessage, kColliderSendMessageField, 0);
  transfer.Align();
  transfer.Transfer(minKillVelocity, kColliderMinKillSpeedField, 0);
  if constexpr (TransferFunction::kIsReading) RepairStoredValues();
}

}  // namespace orrery
