#include "particles/EffectRuntimeState.h"

#include "core/memory/MemoryManager.h"
#include "particles/ParticleBuffer.h"
#include "particles/ParticleNames.h"
#include "particles/ParticleSubEffects.h"

namespace orrery {

EffectRuntimeState::EffectRuntimeState() : batches(kLabelParticles) { ReleaseSubEffectData(); }

EffectRuntimeState::~EffectRuntimeState() {
  ReleaseSubEffectData();
  // A frame prepared but never applied still holds its planes.
  FreeUnlabeled(collisionPlaneList);
  FreeUnlabeled(forceZoneList);
}

void EffectRuntimeState::ReleaseSubEffectData() {
  FreeSubEffectCopies(birthCopies);
  FreeSubEffectCopies(collisionCopies);
  FreeSubEffectCopies(deathCopies);
  FreeUnlabeled(spawnRequests);
  birthCopies = nullptr;
  collisionCopies = nullptr;
  deathCopies = nullptr;
  spawnRequests = nullptr;
  birthCopyCount = 0;
  collisionCopyCount = 0;
  deathCopyCount = 0;
  spawnRequestCount = 0;
  spawnRequestCapacity = 0;
}

void AdvanceCycleTime(EffectRuntimeState& state, const EffectPlaybackSettings& settings, float step) {
  state.time += step;
  for (int32_t i = 0; i < state.spawnRequestCount; ++i) state.spawnRequests[i].elapsed += step;
  if (settings.loop) {
    if (state.time > settings.cycleLength) {
      state.loopCount += 1;
      state.time -= settings.cycleLength;
    }
  } else if (state.time > settings.cycleLength) {
    state.time = settings.cycleLength;
  }
}

void KillParticle(const EffectPlaybackSettings& settings, EffectRuntimeState& state, ParticleBuffer& buffer,
                  uint32_t i, uint32_t& count) {
  if (count == 0 || i >= count) return;
  if (state.deathCopyCount > 0) FireDeathEvents(settings, state, buffer, i);
  buffer.CopyParticle(i, count - 1);
  --count;
}

}  // namespace orrery
