/*
 * Keeps the effects to simulate in one process-wide array and lets an effect leave it without a
 * search, because each effect stores its own slot. Adding and removing both preserve the rule that
 * the effect in slot i has liveIndex i, which the next removal relies on.
 */
#include "particles/ParticleLiveList.h"

#include "core/memory/GrowableArray.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/ParticleNames.h"

namespace orrery {

namespace {

// Kept for the life of the process: effects may still leave it while
// other statics are torn down.
GrowableArray<ParticleEffectComponent*>& LiveEffects() {
  static auto* effects = new GrowableArray<ParticleEffectComponent*>(kLabelParticles);
  return *effects;
}

}  // namespace

void AddLiveEffect(ParticleEffectComponent* effect) {
  if (effect == nullptr || effect->liveIndex >= 0) return;
  GrowableArray<ParticleEffectComponent*>& effects = LiveEffects();
  const uint32_t index = effects.Size();
  // When the append fails, liveIndex stays negative, so the effect still counts as unlisted and a
  // later call can try again.
  if (!effects.PushBack(effect)) return;
  effect->liveIndex = static_cast<int32_t>(index);
}

void RemoveLiveEffect(ParticleEffectComponent* effect) {
  if (effect == nullptr || effect->liveIndex < 0) return;
  GrowableArray<ParticleEffectComponent*>& effects = LiveEffects();
  const uint32_t index = static_cast<uint32_t>(effect->liveIndex);
  const uint32_t last = effects.Size() - 1;
  ParticleEffectComponent* moved = effects[last];
  // Order is not kept: taking B out of A, B, C, D leaves A, D, C.
  effects[index] = moved;
  moved->liveIndex = static_cast<int32_t>(index);
  // Has to come after moved is given its index: if the effect is itself the last one, both
  // pointers are the same and it would stay marked as listed.
  effect->liveIndex = -1;
  effects.Resize(last);
}

int32_t GetLiveEffectCount() { return static_cast<int32_t>(LiveEffects().Size()); }

ParticleEffectComponent* GetLiveEffect(int32_t index) {
  if (index < 0 || index >= GetLiveEffectCount()) return nullptr;
  return LiveEffects()[static_cast<uint32_t>(index)];
}

}  // namespace orrery
