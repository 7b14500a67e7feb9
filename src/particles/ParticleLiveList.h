// The list of live particle effects: the effects the per-frame pass
// simulates. Each listed effect keeps its index in the list (LiveIndex), -1
// when it is not listed. Main thread only.
#pragma once

#include <cstdint>

namespace orrery {

class ParticleEffectComponent;

// Appends the effect (capacity doubling from 1) unless it is listed.
void AddLiveEffect(ParticleEffectComponent* effect);
// Moves the last listed effect into the freed slot; nothing for an effect
// that is not listed.
void RemoveLiveEffect(ParticleEffectComponent* effect);

int32_t GetLiveEffectCount();
ParticleEffectComponent* GetLiveEffect(int32_t index);

}  // namespace orrery
