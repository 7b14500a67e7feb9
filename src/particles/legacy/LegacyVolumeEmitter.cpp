/*
 * Gives newly added particles their start state from an ellipsoid carried along by the emitter.
 * InitNewParticles walks the array from the first new record to its end, passes each to
 * InitParticle and grows the emitter's bounds by the result. The records draw from one random
 * stream in sequence, so adding, dropping or moving a draw changes the particles that follow.
 */
#include "particles/legacy/LegacyVolumeEmitter.h"

#include <cmath>

#include "core/objects/ClassRegistration.h"
#include "particles/ParticleRandom.h"
#include "particles/ParticleUpdateDriver.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(LegacyVolumeEmitterComponent)

void LegacyVolumeEmitterComponent::RegisterClass() { RegisterConcreteClass<LegacyVolumeEmitterComponent>(); }

LegacyVolumeEmitterComponent::LegacyVolumeEmitterComponent(AllocationLabel label, ObjectCreationMode mode)
    : EmitterBase(label, mode) {}

void LegacyVolumeEmitterComponent::InitNewParticles(LegacyParticleArray& array, const Vector3& velocity,
                                                    const Matrix3x3& rotation, uint32_t first) {
  const float dt = ParticleFrameDelta();
  for (uint32_t i = first; i < array.Size(); ++i) {
    InitParticle(array[i], velocity, rotation, dt);
    info.particleBounds.Encapsulate(array[i].position);
  }
}

void LegacyVolumeEmitterComponent::InitParticle(LegacyParticle& p, const Vector3& v, const Matrix3x3& m, float dt) {
  RandomGeneratorState& random = VolumeEmitterRandom();
  auto draw = [&random]() { return RandomUnitOfWord(XorShiftNext(random)); };
  InitParticleEnergy(p, random, dt);
  p.position = previousPosition;
  float r = draw();
  // Moves the start ahead by a random part of one step's travel; the next draw separately picks a
  // point on the emitter's path, so a fast emitter leaves no clumps.
  p.position += v * ((1.0f - r) * dt);
  r = draw();
  p.position += (currentPosition - previousPosition) * r;
  const Vector3 e = RandomInEllipsoidShell(random, extents, minRange);
  p.position += m.MultiplyVector3(e);
  p.velocity = v;
  const Vector3 q = RandomInsideUnitSphere(random);
  p.velocity += m.MultiplyVector3(Vector3(q.x * randomVelocity.x, q.y * randomVelocity.y, q.z * randomVelocity.z));
  // The draw is made only when the flag is set, so switching it shifts the rest of the stream.
  if (randomRotation != 0) {
    r = draw();
    p.rotation = (1.0f - r) * 6.28318530717958647692f;
  } else {
    p.rotation = 0.0f;
  }
  r = draw();
  // Spreads evenly around the start value: with random 90, start 10 and r 0.25 the result is 90 x
  // 0.5 + 10 = 55 degrees per second, stored in radians.
  p.angularVelocity =
      ((1.0f - r) * randomAngularVelocity - r * randomAngularVelocity + startAngularVelocity) * kDegreesToRadians;
  // These directions come from the unrotated offset e, so m must still turn them. The first is at
  // right angles to e in the XZ plane; c points outward from the centre.
  const Vector3 a = NormalizeVector3Safe(Vector3(e.z, 0.0f, -e.x));
  const Vector3 b = NormalizeVector3Safe(Vector3(e.x, 0.0f, -e.y));
  const Vector3 c = NormalizeVector3Safe(e);
  p.velocity += m.MultiplyVector3(a * tangentVelocity.x) + m.MultiplyVector3(b * tangentVelocity.y) +
                m.MultiplyVector3(c * tangentVelocity.z);
  p.color = ColorRGBA32::White();
  r = draw();
  p.size = (1.0f - r) * maxSize + r * minSize;
}

}  // namespace orrery
