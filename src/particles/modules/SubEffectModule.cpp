/*
 * Turns stored references into live effects, with Resolve as the single filter that both
 * collecting methods go through.
 */
#include "particles/modules/SubEffectModule.h"

#include "particles/ParticleEffectComponent.h"

namespace orrery {

ParticleEffectComponent* SubEffectModule::Resolve(int32_t kind, int32_t slot,
                                                  const ParticleEffectComponent* self) const {
  if (kind < 0 || kind >= kSubEffectKinds || slot < 0 || slot >= kSubEffectSlots) return nullptr;
  const ObjectRef& reference = references[kind][slot];
  if (reference.IsNull()) return nullptr;
  // The cast gives null for an object of another class, so callers need only one null test.
  auto* effect = dynamic_cast<ParticleEffectComponent*>(reference.Resolve());
  return effect == self ? nullptr : effect;
}

SubEffectList SubEffectModule::Collect(int32_t kind, const ParticleEffectComponent* self) const {
  SubEffectList list;
  for (int32_t slot = 0; slot < kSubEffectSlots; ++slot) {
    if (ParticleEffectComponent* effect = Resolve(kind, slot, self)) {
      // Results are packed: if only slot 1 resolves, effects[0] holds it, slots[0] is 1 and count
      // is 1.
      list.effects[list.count] = effect;
      list.slots[list.count] = slot;
      ++list.count;
    }
  }
  return list;
}

// Appends without clearing out, and an effect named by two slots is added twice.
void SubEffectModule::CollectAll(GrowableArray<ParticleEffectComponent*>& out,
                                 const ParticleEffectComponent* self) const {
  for (int32_t kind = 0; kind < kSubEffectKinds; ++kind)
    for (int32_t slot = 0; slot < kSubEffectSlots; ++slot)
      if (ParticleEffectComponent* effect = Resolve(kind, slot, self)) (void)out.PushBack(effect);
}

}  // namespace orrery
