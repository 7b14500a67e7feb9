// Entities with the older family's emitters for the tests: a transform, an
// emitter of the asked class and optionally an animation component, on a
// frame clock the test sets.
#pragma once

#include <vector>

#include "ParticleEffectTestSupport.h"
#include "core/math/RotationConversions.h"
#include "core/objects/ClassRegistry.h"
#include "particles/ParticleRandom.h"
#include "particles/ParticleUpdateDriver.h"
#include "particles/legacy/LegacyParticleAnimation.h"
#include "particles/legacy/LegacyVolumeEmitter.h"

namespace orrery::legacy_test {

inline float& TestDelta() {
  static float delta = 0.05f;
  return delta;
}
inline float ReadTestDelta() { return TestDelta(); }

// Sets the clock the emitters read to `dt` while it lives.
class TestClock {
 public:
  explicit TestClock(float dt) {
    TestDelta() = dt;
    SetParticleFrameClock(ParticleFrameClock{&ReadTestDelta, &ReadTestDelta, nullptr});
  }
  ~TestClock() { ResetParticleFrameClock(); }
  void Set(float dt) { TestDelta() = dt; }
};

template <class Emitter = LegacyVolumeEmitterComponent>
Emitter* MakeEmitterEntity(const char* name, bool withAnimation, bool active = true) {
  particle_test::EnsureParticleObjectModel();
  auto* entity = ProduceObjectOfClass<EntityObject>();
  entity->SetName(name);
  particle_test::AttachNewComponent<TransformComponent>(entity);
  auto* emitter = particle_test::AttachNewComponent<Emitter>(entity);
  if (withAnimation) particle_test::AttachNewComponent<LegacyParticleAnimationComponent>(entity);
  if (active) entity->Activate();
  return emitter;
}

inline LegacyParticleAnimationComponent* AnimationOf(ComponentBase* emitter) {
  return static_cast<LegacyParticleAnimationComponent*>(
      emitter->GetEntity()->FindComponentOfClass(LegacyParticleAnimationComponent::kClassId));
}

inline TransformComponent* TransformOf(ComponentBase* component) {
  return static_cast<TransformComponent*>(component->GetEntity()->FindComponentExactClass(kTransformClassId));
}

inline void DestroyEmitterEntity(ComponentBase* emitter) {
  EntityObject* entity = emitter->GetEntity();
  std::vector<ComponentBase*> components;
  for (int32_t i = 0; i < entity->GetComponentCount(); ++i)
    if (ComponentBase* component = entity->GetComponentAt(i)) components.push_back(component);
  for (ComponentBase* component : components) DestroyObjectAndFree(component);
  DestroyObjectAndFree(entity);
}

// Resets the older family's four generator streams to their seeded states.
inline void ResetLegacyStreams() { ResetRandomGeneratorStates(); }

inline float Draw(RandomGeneratorState& state) { return RandomUnitOfWord(XorShiftNext(state)); }

}  // namespace orrery::legacy_test
