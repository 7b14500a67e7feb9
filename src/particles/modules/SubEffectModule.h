// SubEffectModule: the other effects that emit on this effect's particles'
// events: two while a particle lives (birth), two when it collides and two
// when it dies. The references are content: a slot that names nothing, a
// deleted effect, an object of another class or the effect itself counts
// as empty (an effect feeding its own births would never stop).
//
// Stored form: the module base (off by default), then the six references
// in the order birth 1, birth 2, collision 1, collision 2, death 1, death 2.
#pragma once

#include <cstdint>

#include "core/memory/GrowableArray.h"
#include "core/objects/ObjectRef.h"
#include "particles/modules/ParticleModule.h"

namespace orrery {

class ParticleEffectComponent;

inline constexpr int32_t kSubEffectBirth = 0;
inline constexpr int32_t kSubEffectCollision = 1;
inline constexpr int32_t kSubEffectDeath = 2;
inline constexpr int32_t kSubEffectKinds = 3;
inline constexpr int32_t kSubEffectSlots = 2;

// One kind's resolved effects in slot order, with the stored slot each
// came from.
struct SubEffectList {
  ParticleEffectComponent* effects[kSubEffectSlots] = {nullptr, nullptr};
  int32_t slots[kSubEffectSlots] = {0, 0};
  int32_t count = 0;
};

class SubEffectModule : public ParticleModule {
 public:
  static constexpr const char* kStoredTypeName = kSubEffectTypeName;
  SubEffectModule() : ParticleModule(false) {}

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferBase(transfer);
    for (int32_t kind = 0; kind < kSubEffectKinds; ++kind)
      for (int32_t slot = 0; slot < kSubEffectSlots; ++slot)
        transfer.Transfer(references[kind][slot], kSubEffectFields[kind * kSubEffectSlots + slot]);
  }

  // The effect a stored slot names, or null (empty, gone, another class,
  // or `self`).
  ParticleEffectComponent* Resolve(int32_t kind, int32_t slot, const ParticleEffectComponent* self) const;
  // One kind's resolved effects, in slot order.
  SubEffectList Collect(int32_t kind, const ParticleEffectComponent* self) const;
  SubEffectList CollectBirth(const ParticleEffectComponent* self) const { return Collect(kSubEffectBirth, self); }
  SubEffectList CollectCollision(const ParticleEffectComponent* self) const {
    return Collect(kSubEffectCollision, self);
  }
  SubEffectList CollectDeath(const ParticleEffectComponent* self) const { return Collect(kSubEffectDeath, self); }
  // Every resolved effect in field order.
  void CollectAll(GrowableArray<ParticleEffectComponent*>& out, const ParticleEffectComponent* self) const;
  // The birth slots that resolve: the custom streams the buffers need.
  int32_t CountBirth(const ParticleEffectComponent* self) const { return CollectBirth(self).count; }

  ObjectRef references[kSubEffectKinds][kSubEffectSlots];
};

}  // namespace orrery
