// A sound made of several sub-sounds played together as the channels of one
// interleaved sound: settings reach every sub-sound, and a lock presents the
// sub-sounds' data as one interleaved block (at most 16,384 bytes at a
// time, staged in the container's own buffer under the engine's sound
// lock, which stays held until the unlock).
#pragma once

#include <cstdint>

#include "audio/engine/sound/AudioSound.h"

namespace orrery {

inline constexpr uint32_t kContainerStagingBytes = 16384;

class SubSoundContainer : public AudioSound {
 public:
  // A container of count sub-sound slots (all empty) for a system (may be
  // null); 37 for a null out or a count below 1, 43 when memory runs out.
  static AudioResult Create(AudioSystem* system, int32_t count, SubSoundContainer** out);

  // The slot's sound (the container becomes its parent); 37 outside the slots.
  AudioResult SetMember(int32_t index, AudioSound* sound);

  // Applied to the container, then (when that succeeded) to every sub-sound
  // in order; the sub-sounds' results are not looked at.
  AudioResult SetDefaults(float frequency, float volume, float pan, int32_t priority);
  AudioResult SetVariations(float frequency, float volume, float pan);
  AudioResult Set3DMinMaxDistance(float minimum, float maximum);
  AudioResult Set3DConeSettings(float insideAngle, float outsideAngle, float outsideVolume);
  AudioResult SetMode(uint32_t bits);
  AudioResult SetLoopCount(int32_t count);
  AudioResult SetLoopPoints(uint32_t start, uint32_t startUnit, uint32_t end, uint32_t endUnit);

  AudioResult Lock(uint32_t offset, uint32_t length, void** first, void** second, uint32_t* firstLength,
                   uint32_t* secondLength);
  // Leaves the sound lock the lock took; nothing is written back.
  AudioResult Unlock(void* first, void* second, uint32_t firstLength, uint32_t secondLength);

  // 68 or 69 while the busy marks are set (nothing is released); otherwise
  // every sub-sound is released, then the container.
  AudioResult Release(bool freeRecord);
  AudioResult CountMemory(MemoryUsageTracker* tracker);
  AudioResult GetMemoryInfo(uint32_t memoryBits, uint32_t eventBits, uint32_t* total, MemoryUsageTracker* details);

  int32_t memberCount = 0;
  AudioSound** members = nullptr;
  bool ownsMembers = true;
  uint8_t* staging = nullptr;
  uint32_t lockedOffset = 0;
  uint32_t lockedLength = 0;
  bool locked = false;
  MemoryReportOnce containerCounted;
};

}  // namespace orrery
