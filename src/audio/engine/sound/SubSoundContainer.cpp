/*
 * Presents several sounds as one, each member supplying one channel. Create makes the member table
 * and a staging buffer, SetMember links sounds in, and the setters apply to the container first
 * and then to its members. Lock interleaves the members' data into the staging buffer and holds
 * the engine's sound list lock until Unlock. Release unlinks the members and releases them if the
 * container owns them, before the base class ends the record.
 */
#include "audio/engine/sound/SubSoundContainer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {

namespace {

void* ContainerAlloc(size_t size, uint32_t type) {
  return GetEnginePool().Alloc(size, __FILE__, __LINE__, type, true);
}
void ContainerFree(void* block) {
  if (block != nullptr) GetEnginePool().Free(block, __FILE__, __LINE__);
}

// Bytes of the unit a format interleaves by (0 for formats the container
// cannot interleave).
uint32_t InterleaveUnit(int32_t format, int32_t members) {
  // The unit is what one member contributes before the next one's turn: a single sample for PCM, a
  // block of bytes for the ADPCM formats. IMA ADPCM depends on the member count, with 4 bytes for
  // two members and 36 otherwise.
  switch (format) {
    case kSampleFormatPcm8:
    case kSampleFormatCompressedA:
      return 1;
    case kSampleFormatPcm16:
      return 2;
    case kSampleFormatPcm24:
      return 3;
    case kSampleFormatPcm32:
    case kSampleFormatFloat:
      return 4;
    case kSampleFormatAdpcm4:
      return 8;
    case kSampleFormatImaAdpcm:
      return members == 2 ? 4 : 36;
    case kSampleFormatAdpcm:
    case kSampleFormatAdpcmSecond:
      return 16;
    default:
      return 0;
  }
}

}  // namespace

// The count sets the table size and the channel count together. On failure out is left null,
// provided the arguments were valid.
AudioResult SubSoundContainer::Create(AudioSystem* system, int32_t count, SubSoundContainer** out) {
  if (out == nullptr || count < 1 || count > kAudioMaxFormatChannels) return kAudioInvalidArgument;
  *out = nullptr;
  void* block = ContainerAlloc(sizeof(SubSoundContainer), kMemoryTypeSounds);
  if (block == nullptr) return kAudioOutOfMemory;
  SubSoundContainer* c = new (block) SubSoundContainer();
  c->system = system;
  c->members = static_cast<AudioSound**>(ContainerAlloc(sizeof(AudioSound*) * static_cast<size_t>(count),
                                                        kMemoryTypeSounds));
  c->staging = static_cast<uint8_t*>(ContainerAlloc(kContainerStagingBytes, kMemoryTypeSounds));
  // Registering comes last in the condition, so a failed allocation leaves no entry among the live
  // objects that would need removing.
  if (c->members == nullptr || c->staging == nullptr || !LiveObjectAdd(AudioObjectKind::kSound, c)) {
    ContainerFree(c->members);
    ContainerFree(c->staging);
    c->~SubSoundContainer();
    ContainerFree(c);
    return kAudioOutOfMemory;
  }
  c->memberCount = count;
  c->channels = count;
  *out = c;
  return kAudioOk;
}

// A sound can have one parent, so one that belongs to another container is refused. The sound that
// was in the slot is unlinked but not released. Null empties the slot.
AudioResult SubSoundContainer::SetMember(int32_t index, AudioSound* sound) {
  if (index < 0 || index >= memberCount) return kAudioInvalidArgument;
  if (sound != nullptr && sound->parent != nullptr && sound->parent != this) return kAudioSubSoundHasParent;
  // Done before the new link is made, so setting the same sound again at its index ends with the
  // parent in place.
  if (members[index] != nullptr) members[index]->parent = nullptr;
  members[index] = sound;
  if (sound != nullptr) {
    sound->parent = this;
    sound->indexInParent = index;
  }
  return kAudioOk;
}

// Serves as a whole function body, since it declares result and returns. The container's own call
// decides the outcome: if it fails no member is touched, while errors from members are dropped.
// Empty slots are skipped.
#define FORWARD_TO_MEMBERS(call)                      \
  AudioResult result = AudioSound::call;              \
  if (result != kAudioOk) return result;              \
  for (int32_t i = 0; i < memberCount; ++i) {         \
    if (members[i] != nullptr) (void)members[i]->call; \
  }                                                   \
  return kAudioOk

AudioResult SubSoundContainer::SetDefaults(float frequency, float volume, float pan, int32_t priority) {
  FORWARD_TO_MEMBERS(SetDefaults(frequency, volume, pan, priority));
}
AudioResult SubSoundContainer::SetVariations(float frequency, float volume, float pan) {
  FORWARD_TO_MEMBERS(SetVariations(frequency, volume, pan));
}
AudioResult SubSoundContainer::Set3DMinMaxDistance(float minimum, float maximum) {
  FORWARD_TO_MEMBERS(Set3DMinMaxDistance(minimum, maximum));
}
AudioResult SubSoundContainer::Set3DConeSettings(float insideAngle, float outsideAngle, float outsideVolume) {
  FORWARD_TO_MEMBERS(Set3DConeSettings(insideAngle, outsideAngle, outsideVolume));
}
AudioResult SubSoundContainer::SetMode(uint32_t bits) { FORWARD_TO_MEMBERS(SetMode(bits)); }
AudioResult SubSoundContainer::SetLoopCount(int32_t count) { FORWARD_TO_MEMBERS(SetLoopCount(count)); }
AudioResult SubSoundContainer::SetLoopPoints(uint32_t start, uint32_t startUnit, uint32_t end, uint32_t endUnit) {
  FORWARD_TO_MEMBERS(SetLoopPoints(start, startUnit, end, endUnit));
}

#undef FORWARD_TO_MEMBERS

// Offset and length are bytes of the interleaved data. The caller may get less than it asked for,
// so firstLength is what counts, and second stays empty. Checks that can fail come before the lock
// is taken, so an error leaves nothing to unlock.
AudioResult SubSoundContainer::Lock(uint32_t offset, uint32_t length, void** first, void** second,
                                    uint32_t* firstLength, uint32_t* secondLength) {
  if (first == nullptr || firstLength == nullptr) return kAudioInvalidArgument;
  if (memberCount == 0) return AudioSound::Lock(offset, length, first, second, firstLength, secondLength);
  if ((mode & kModeCreateCompressed) != 0) return kAudioUnsupported;
  const uint32_t unit = InterleaveUnit(format, memberCount);
  if (unit == 0) return kAudioUnsupported;
  uint64_t total = BytesForSamples(format, this->length, static_cast<uint32_t>(std::max(channels, 1)));
  if (!IsSampleFormat(format)) total = length;
  uint64_t clipped = offset >= total ? 0 : std::min<uint64_t>(length, total - offset);
  // One call gives at most a staging buffer's worth; longer ranges take several calls.
  clipped = std::min<uint64_t>(clipped, kContainerStagingBytes);
  // Whole frames of every member only.
  const uint32_t frame = unit * static_cast<uint32_t>(memberCount);
  // With two 16-bit members a frame is 4 bytes, so 1003 bytes become 1000; with three 24-bit
  // members it is 9, and 1000 become 999.
  clipped -= clipped % frame;
  AudioLock* lock = GetAudioEngineGlobals().GetSoundListLock();
  // Held until Unlock, so the thread that locked must also unlock, and others that need the sound
  // list wait meanwhile.
  if (lock != nullptr) LockEnter(lock);
  locked = true;
  *first = staging;
  *firstLength = static_cast<uint32_t>(clipped);
  if (second != nullptr) *second = nullptr;
  if (secondLength != nullptr) *secondLength = 0;
  lockedOffset = offset;
  lockedLength = static_cast<uint32_t>(clipped);
  const uint32_t n = static_cast<uint32_t>(memberCount);
  // Cleared first, because channels of empty slots, failed members or members that end early are
  // not written below.
  std::memset(staging, 0, clipped);
  for (uint32_t j = 0; j < n; ++j) {
    AudioSound* member = members[j];
    if (member == nullptr) continue;
    void* data = nullptr;
    uint32_t got = 0;
    // A member holds one n-th of the bytes: with two members, offset 4000 and 1000 bytes become
    // offset 2000 and 500 bytes in each.
    if (member->Lock(offset / n, static_cast<uint32_t>(clipped / n), &data, nullptr, &got, nullptr) != kAudioOk) {
      continue;  // a member without data stays silent in its channel
    }
    const uint32_t units = got / unit;
    const uint8_t* from = static_cast<const uint8_t*>(data);
    // Unit u of member j lands at unit u * n + j of the staging buffer. The bound is the end of
    // that write, so a member that returns more than expected cannot run past the clipped length.
    for (uint32_t u = 0; u < units && (u * n + j + 1) * unit <= clipped; ++u) {
      std::memcpy(staging + (static_cast<size_t>(u) * n + j) * unit, from + static_cast<size_t>(u) * unit, unit);
    }
    member->Unlock(data, nullptr, got, 0);
  }
  return kAudioOk;
}

// The staging buffer is a copy, so the arguments are not needed and the work is to give back the
// lock. Without a preceding Lock this does nothing and succeeds.
AudioResult SubSoundContainer::Unlock(void*, void*, uint32_t, uint32_t) {
  if (!locked) return kAudioOk;
  // Cleared while the lock is still held, before another thread can enter.
  locked = false;
  AudioLock* lock = GetAudioEngineGlobals().GetSoundListLock();
  if (lock != nullptr) LockLeave(lock);
  return kAudioOk;
}

// Refused while creation or loading is under way, with nothing changed yet, so the caller can try
// again later.
AudioResult SubSoundContainer::Release(bool freeRecord) {
  if ((stateFlags & kSoundBusyCreating) != 0) return kAudioReleaseWhileCreating;
  if ((stateFlags & kSoundBusyLoading) != 0) return kAudioReleaseWhileLoading;
  if (locked) Unlock(nullptr, nullptr, 0, 0);
  if (system != nullptr) system->ForgetSound(this);
  for (int32_t i = 0; i < memberCount; ++i) {
    AudioSound* member = members[i];
    // The links are cut in both directions before the member is released, so its release no longer
    // finds this container. Members that are not owned live on without a parent.
    members[i] = nullptr;
    if (member == nullptr) continue;
    member->parent = nullptr;
    if (ownsMembers) member->Release(true);
  }
  ContainerFree(members);
  members = nullptr;
  // With a count of 0, base class code that comes back to this object finds no members to walk.
  memberCount = 0;
  ContainerFree(staging);
  staging = nullptr;
  return AudioSound::Release(freeRecord);
}

// The null passes before and after the count put the counted marks back, so this call starts fresh
// and the next one does too. A total beyond 32 bits is capped at 0xFFFFFFFF.
AudioResult SubSoundContainer::GetMemoryInfo(uint32_t memoryBits, uint32_t eventBits, uint32_t* total,
                                             MemoryUsageTracker* details) {
  CountMemory(nullptr);
  MemoryUsageTracker tracker;
  AudioResult result = CountMemory(&tracker);
  CountMemory(nullptr);
  if (result != kAudioOk) return result;
  if (details != nullptr) *details = tracker;
  if (total != nullptr) *total = static_cast<uint32_t>(std::min<int64_t>(tracker.Sum(memoryBits, eventBits), 0xFFFFFFFF));
  return kAudioOk;
}

AudioResult SubSoundContainer::CountMemory(MemoryUsageTracker* tracker) {
  // Report refuses both a null tracker and a container already counted. The null pass must still
  // travel on to the base and the members; a repeat count stops here and adds nothing.
  if (!containerCounted.Report(tracker)) {
    if (tracker == nullptr) {
      AudioSound::CountMemory(nullptr);
      for (int32_t i = 0; i < memberCount; ++i) {
        if (members[i] != nullptr) members[i]->CountMemory(nullptr);
      }
    }
    return kAudioOk;
  }
  // The AudioSound part is subtracted because the base class call below accounts for it.
  MemoryAdd(tracker, kMemoryTypeSounds,
            static_cast<int64_t>(sizeof(SubSoundContainer) - sizeof(AudioSound) +
                                 sizeof(AudioSound*) * static_cast<size_t>(memberCount) + kContainerStagingBytes));
  AudioResult result = AudioSound::CountMemory(tracker);
  for (int32_t i = 0; i < memberCount; ++i) {
    if (members[i] != nullptr) members[i]->CountMemory(tracker);
  }
  return result;
}

}  // namespace orrery
