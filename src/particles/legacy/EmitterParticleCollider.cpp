#include "particles/legacy/EmitterParticleCollider.h"

#include <cmath>

#include "core/math/Quaternion.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/transform/TransformComponent.h"
#include "physics/PhysicsQueries.h"
#include "physics/PhysicsQueryHit.h"

namespace orrery {

namespace {

// The entity class: the message's argument is an entity.
constexpr int32_t kEntityArgumentKind = 1;

bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

MessageIdentifier kParticleCollisionMessage(kParticleCollisionMessageName, kMessageFlagDefaultHandler,
                                            kEntityArgumentKind);

ORRERY_IMPLEMENT_TRANSFER(EmitterParticleCollider)

void EmitterParticleCollider::RegisterClass() { RegisterConcreteClass<EmitterParticleCollider>(); }

bool GetEmitterColliderClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId != EmitterParticleCollider::kClassId) return false;
  entry = ClassInitEntry{&EmitterParticleCollider::RegisterClass, nullptr, nullptr, nullptr};
  return true;
}

EmitterParticleCollider::EmitterParticleCollider(AllocationLabel label, ObjectCreationMode mode)
    : ComponentBase(label, mode) {}

EmitterParticleCollider::~EmitterParticleCollider() = default;

void EmitterParticleCollider::Reset() {
  ComponentBase::Reset();
  minKillVelocity = 0.0f;
  bounceFactor = kColliderDefaultBounce;
  collisionEnergyLoss = 0.0f;
  collidesWith = LayerMask::All();
  sendCollisionMessage = false;
}

void EmitterParticleCollider::RepairStoredValues() {
  if (!std::isfinite(minKillVelocity)) minKillVelocity = 0.0f;
  if (!std::isfinite(bounceFactor)) bounceFactor = kColliderDefaultBounce;
  if (!std::isfinite(collisionEnergyLoss)) collisionEnergyLoss = 0.0f;
}

void EmitterParticleCollider::Update(LegacyParticleArray& particles, LegacyEmitterInfo& info, float dt) {
  if (collidesWith.bits == 0) return;  // tests no layer: nothing can be hit
  EntityObject* self = GetEntity();
  const float m2 = minKillVelocity * minKillVelocity;
  const bool local = info.useWorldSpace == 0;
  Vector3 pose = Vector3::Zero();
  Quaternion rotation = Quaternion::Identity();
  if (local && self != nullptr) {
    if (auto* t = static_cast<TransformComponent*>(self->FindComponentExactClass(kTransformClassId)))
      t->GetWorldPositionAndRotation(pose, rotation);
  }
  const Quaternion inverse = Conjugate(rotation);
  uint32_t i = 0;
  while (i < particles.Size()) {
    LegacyParticle& p = particles[i];
    Vector3 position = p.position;
    Vector3 velocity = p.velocity;
    if (local) {
      position = RotateVectorByQuaternion(rotation, position) + pose;
      velocity = RotateVectorByQuaternion(rotation, velocity);
    }
    const Vector3 step = velocity * dt;
    const Vector3 origin = position - step;
    const float distance = Magnitude(step);
    const float reach = distance + p.size * 0.5f;
    // Non-finite values never reach the physics world.
    if (!(distance > kColliderMinStep) || !std::isfinite(reach) || !IsFinite(origin)) {
      ++i;
      continue;
    }
    PhysicsQueryHit hit;
    if (!RaycastClosest(origin, step / distance, reach, collidesWith.bits, hit)) {
      ++i;
      continue;
    }
    const Vector3 n = hit.normal;
    const Vector3 vb = velocity * bounceFactor;
    Vector3 outVelocity = vb + n * (kColliderReflectionFactor * Dot(n, vb));
    Vector3 outPosition = hit.point + n * (p.size * kColliderSurfaceOffset);
    if (local) {
      outPosition = RotateVectorByQuaternion(inverse, outPosition - pose);
      outVelocity = RotateVectorByQuaternion(inverse, outVelocity);
    }
    p.position = outPosition;
    p.velocity = outVelocity;
    if (sendCollisionMessage && self != nullptr) {
      EntityObject* other = hit.collider != nullptr ? hit.collider->GetEntity() : nullptr;
      // The scripts that hear the message run inside this walk over the
      // emitter's particles: none of the entities, components or particles
      // the walk holds may be freed under it, so immediate destruction is
      // refused (with a report; the delayed one works) until both messages
      // are out.
      const DestroyImmediateForbiddenScope forbid;
      MessageArgument toSelf = MessageArgument::Object(kEntityArgumentKind, other);
      SendMessageToEntity(kParticleCollisionMessage, &toSelf);
      if (other != nullptr && hit.collider != nullptr) {
        MessageArgument toOther = MessageArgument::Object(kEntityArgumentKind, self);
        hit.collider->SendMessageToEntity(kParticleCollisionMessage, &toOther);
      }
    }
    // A script may have emitted, set or cleared the particles meanwhile
    // (the array may have moved or shrunk): the walk goes on from the slot
    // as it is now.
    if (i >= particles.Size()) break;
    LegacyParticle& q = particles[i];
    q.energy -= collisionEnergyLoss;
    if (!(q.energy > 0.0f) || SqrMagnitude(q.velocity) < m2) {
      EraseParticleSwapLast(particles, i);
      continue;  // the particle moved into the slot is processed next
    }
    info.particleBounds.Encapsulate(q.position);
    ++i;
  }
}

}  // namespace orrery
