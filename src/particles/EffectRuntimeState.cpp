#include "particles/EffectRuntimeState.h"

#include <cmath>
#include <cstdint>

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

void AddLoops(EffectRuntimeState& state, double wraps) {
  if (!(wraps > 0.0)) return;
  const double total = static_cast<double>(state.loopCount) + wraps;
  state.loopCount = total < static_cast<double>(INT32_MAX) ? static_cast<int32_t>(total) : INT32_MAX;
}

void AdvanceCycleTime(EffectRuntimeState& state, const EffectPlaybackSettings& settings, float step) {
  // A time that is not a number (or below the cycle's start) begins the
  // cycle again: it would never reach the end nor emit.
  if (!(state.time >= 0.0f)) state.time = 0.0f;
  state.time += step;
  for (int32_t i = 0; i < state.spawnRequestCount; ++i) state.spawnRequests[i].elapsed += step;
  if (settings.loop) {
    if (state.time > settings.cycleLength) {
      AddLoops(state, 1.0);
      state.time -= settings.cycleLength;
      // A time set far past the cycle is brought into it at once, all its
      // wraps counted (one a step would never get there).
      if (state.time > settings.cycleLength) {
        const double cycle = settings.cycleLength;
        const double t = state.time;
        AddLoops(state, std::floor(t / cycle));
        const double inside = std::fmod(t, cycle);
        state.time = std::isfinite(inside) ? static_cast<float>(inside) : 0.0f;
      }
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
