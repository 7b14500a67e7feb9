/*
 * Advances an emitter's live particles by one step and decides when the owning entity may go.
 * Update is the entry point: an empty array leads only to the autodestruct decision; otherwise a
 * pending request is armed and, unless paused, the bounds are reset, AnimateParticles refills them
 * and the largest render size is derived. Loading ends in RepairStoredValues and ClampDamping,
 * which keep stored NaN and infinity out of that step.
 */
#include "particles/legacy/LegacyParticleAnimation.h"

#include <cmath>

#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/RuntimePlayState.h"
#include "core/objects/TimerScheduler.h"
#include "core/transform/TransformComponent.h"
#include "particles/ParticleRandom.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(LegacyParticleAnimationComponent)

void LegacyParticleAnimationComponent::RegisterClass() {
  RegisterConcreteClass<LegacyParticleAnimationComponent>();
}

LegacyParticleAnimationComponent::LegacyParticleAnimationComponent(AllocationLabel label, ObjectCreationMode mode)
    : ComponentBase(label, mode) {}

// Two bytes are blended per multiplication, with the gaps between them taking the overflow, and
// the masks drop the fractions. Differences may wrap below zero; the modular sum still lands in
// 0..255. A byte going from 255 to 0 at w 128 gives 127. As the divisor is 256, w 255 stops just
// short of b: 0 to 255 gives 254.
uint32_t BlendColorWords(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t aRB = a & 0x00FF00FFu;
  const uint32_t bRB = b & 0x00FF00FFu;
  const uint32_t rb = (aRB + (((bRB - aRB) * w) >> 8)) & 0x00FF00FFu;
  const uint32_t aGA = a & 0xFF00FF00u;
  const uint32_t ga = (aGA + (((b >> 8) & 0x00FF00FFu) - (aGA >> 8)) * w) & 0xFF00FF00u;
  return rb | ga;
}

namespace {

uint32_t WordOf(ColorRGBA32 c) {
  return uint32_t{c.r} | (uint32_t{c.g} << 8) | (uint32_t{c.b} << 16) | (uint32_t{c.a} << 24);
}

ColorRGBA32 ColorOfWord(uint32_t w) {
  return ColorRGBA32(static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                     static_cast<uint8_t>(w >> 24));
}

}  // namespace

void LegacyParticleAnimationComponent::ClampDamping() {
  // The negated test catches NaN as well as negatives; a negative base would make the fractional
  // power in AnimateParticles NaN.
  if (!(damping >= 0.0f)) damping = std::isnan(damping) ? 1.0f : 0.0f;
  if (damping > 1.0f) damping = 1.0f;
}

void LegacyParticleAnimationComponent::RepairStoredValues() {
  auto finite = [](float& v) {
    if (!std::isfinite(v)) v = 0.0f;
  };
  auto finite3 = [&](Vector3& v) {
    finite(v.x);
    finite(v.y);
    finite(v.z);
  };
  finite3(worldRotationAxis);
  finite3(localRotationAxis);
  finite3(randomForce);
  finite3(force);
  finite(sizeGrow);
}

bool LegacyParticleAnimationComponent::WillAutodestruct(const LegacyEmitterInfo& info) const {
  if (autodestruct == kAutodestructOff || !IsRuntimePlaying()) return false;
  // Armed means particles were seen, so an empty array is enough, even while the emitter still
  // emits. A request that is not yet armed waits until the emitter has emitted and stopped, or an
  // entity would go before its first particle.
  return autodestruct == kAutodestructArmed || (info.hasEmitted != 0 && info.emitting == 0);
}

void LegacyParticleAnimationComponent::Update(LegacyParticleArray& particles, LegacyEmitterInfo& info, float dt) {
  if (particles.Empty()) {
    if (WillAutodestruct(info) && !destructionScheduled) {
      // Asked once: a scheduler that refuses reports it itself, and asking
      // again every frame would only repeat that report.
      if (EntityObject* entity = GetEntity()) DestroyObjectDelayed(entity, kLegacyDestroyDelay);
      destructionScheduled = true;
    }
    return;
  }
  // Arming comes before the pause test, so a paused component still records that it had particles.
  if (autodestruct == kAutodestructRequested) autodestruct = kAutodestructArmed;
  if (paused != 0) return;
  info.particleBounds.InitEmpty();
  AnimateParticles(particles, info, dt);
  // Bounds the size at the end of the longest life: maxSize 2, sizeGrow 1 and maxEnergy 3 give 16.
  // Shrinking particles are largest at birth.
  info.maxRenderSize = sizeGrow < 0.0f ? info.maxSize : std::pow(1.0f + sizeGrow, info.maxEnergy) * info.maxSize;
}

void LegacyParticleAnimationComponent::AnimateParticles(LegacyParticleArray& particles, LegacyEmitterInfo& info,
                                                        float dt) {
  const Vector3 f = force * dt;
  const Vector3 r = randomForce * dt;
  Vector3 turn;
  TransformComponent* transform = nullptr;
  if (EntityObject* entity = GetEntity())
    transform = static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
  if (info.useWorldSpace != 0) {
    turn = worldRotationAxis + (transform != nullptr ? transform->TransformDirection(localRotationAxis) : localRotationAxis);
  } else {
    turn = (transform != nullptr ? transform->InverseTransformDirection(worldRotationAxis) : worldRotationAxis) +
           localRotationAxis;
  }
  const Vector3 w = turn * dt;
  // Damping is the share of velocity kept per second; the power makes it independent of the step
  // length. With 0.25, a half-second step keeps 0.5, and two such steps keep 0.25.
  const float d = std::pow(damping, dt);
  const float g = std::pow(1.0f + sizeGrow, dt);
  uint32_t keys[5];
  // The keys are reversed because energy runs down: keys[4] is the birth colour and keys[0] the
  // last. With energy 1.5 of 2, t is 3, which gives keys[3], the second stored colour.
  for (int i = 0; i < 5; ++i) keys[i] = WordOf(colorAnimation[4 - i]);
  RandomGeneratorState& random = AnimationForceRandom();

  uint32_t i = 0;
  while (i < particles.Size()) {
    LegacyParticle& p = particles[i];
    p.energy -= dt;
    if (!(p.energy > 0.0f)) {
      // The last particle now sits in slot i, so i must not advance or that particle would miss
      // this step.
      EraseParticleSwapLast(particles, i);
      continue;
    }
    if (doesAnimateColor != 0) {
      float t = 4.0f * p.energy / p.startEnergy;
      // NaN (a start energy of 0 with a live particle) shows the birth colour.
      if (!(t < 4.0f - kColorKeyEpsilon)) t = 4.0f - kColorKeyEpsilon;
      if (t < 0.0f) t = 0.0f;
      const int32_t j = static_cast<int32_t>(t);
      const uint32_t weight = static_cast<uint32_t>((t - static_cast<float>(j)) * 255.0f + 0.5f);
      p.color = ColorOfWord(BlendColorWords(keys[j], keys[j + 1], weight));
    }
    // Damping acts on the old velocity only, and the position below moves with the new one;
    // reordering these lines changes the paths.
    p.velocity = p.velocity * d + f;
    p.velocity += RandomInsideBox(random, r);
    p.velocity += Cross(w, p.velocity);
    p.position += p.velocity * dt;
    p.size *= g;
    info.particleBounds.Encapsulate(p.position);
    p.rotation += p.angularVelocity * dt;
    ++i;
  }
}

void LegacyParticleAnimationComponent::GetColorAnimation(float colors[5][4]) const {
  for (int i = 0; i < 5; ++i) {
    colors[i][0] = colorAnimation[i].r / 255.0f;
    colors[i][1] = colorAnimation[i].g / 255.0f;
    colors[i][2] = colorAnimation[i].b / 255.0f;
    colors[i][3] = colorAnimation[i].a / 255.0f;
  }
}

void LegacyParticleAnimationComponent::SetColorAnimation(const float colors[5][4]) {
  auto toByte = [](float v) {
    // NaN fails the first comparison and becomes 0. The added half rounds to nearest, so 0.5 is
    // stored as 128.
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return static_cast<uint8_t>(c * 255.0f + 0.5f);
  };
  for (int i = 0; i < 5; ++i)
    colorAnimation[i] = ColorRGBA32(toByte(colors[i][0]), toByte(colors[i][1]), toByte(colors[i][2]), toByte(colors[i][3]));
}

}  // namespace orrery
