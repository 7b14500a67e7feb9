/*
 * Forms the flat function interface of the audio engine: an entry proves its handle, then forwards
 * to the object behind it or reads and sets a field there. Systems are looked up in a fixed table
 * of slots; sounds, DSP units, zones and groups in the record of live objects; channels by
 * unpacking a number into system, slot and reuse count. The check macros return a failure code
 * straight from the entry, so the lines after them work with a proven pointer. AudioSystemCreate
 * has to come first, since it fills the slot that system and channel lookups read.
 */
#include "audio/engine/AudioEngineApi.h"

#include <cmath>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundCreation.h"

namespace orrery {
namespace {

// The systems by index (1..15); slot 0 stays empty so a zero channel handle
// never names a system. Systems are created and released from one thread.
AudioSystem* gSystems[kAudioMaxSystems + 1] = {};

// The list is circular, so an empty one needs a head that points to itself; a null head->next
// would be dereferenced here. The old first node is relinked before head->next changes, because
// that is the sole path to it: head, A becomes head, B, A.
void LinkAtHead(AudioListNode* head, AudioListNode* node) {
  node->previous = head;
  node->next = head->next;
  head->next->previous = node;
  head->next = node;
}

// Proves that the sound lives before reading its openState, then accepts the two states in which
// its data can be used. A live sound in another state gives kAudioNotReady, which tells the caller
// to try later rather than drop the handle.
AudioResult CheckSoundReady(AudioSound* handle, AudioSound** out) {
  AudioResult result = AudioCheckSound(handle, out);
  if (result != kAudioOk) return result;
  int32_t state = (*out)->openState;
  if (state != kAudioSoundReady && state != kAudioSoundPlayableWhileOpening) return kAudioNotReady;
  return kAudioOk;
}

}  // namespace

// Declares the checked pointer in the calling function's own scope, so it can't be wrapped in a
// block and must not be the body of an unbraced if. The result variable lives inside the if, which
// lets one function use the macro twice, as AudioChannelGroupAddGroup does, provided the two
// pointer names differ. The caller supplies the closing semicolon.
#define AUDIO_CHECK(check, handle, type, name) \
  type* name = nullptr;                        \
  if (AudioResult checked = check(handle, &name); checked != kAudioOk) return checked

// ---------------------------------------------------------------- checks

AudioResult AudioCheckSystem(AudioSystem* handle, AudioSystem** out) {
  // The handle is judged before the out pointer, so when both are null the answer is
  // kAudioInvalidHandle. CheckLiveHandle below tests them in the opposite order.
  if (handle == nullptr) return kAudioInvalidHandle;
  if (out == nullptr) return kAudioInvalidArgument;
  for (int32_t i = 1; i <= kAudioMaxSystems; ++i) {
    // Compares addresses without reading through the handle, so a pointer to a released system can
    // be tested and refused. Slot 0 is skipped because it is always empty.
    if (gSystems[i] == handle) {
      *out = handle;
      return kAudioOk;
    }
  }
  return kAudioInvalidHandle;
}

namespace {
// Only an object that lives is read: a released or made-up address is
// refused.
template <typename Object>
AudioResult CheckLiveHandle(AudioObjectKind kind, Object* handle, Object** out) {
  // The kind is part of the test, so a live object of one kind does not pass as another. A null
  // out pointer wins over a bad handle here and gives kAudioInvalidArgument.
  if (out == nullptr) return kAudioInvalidArgument;
  if (handle == nullptr || !LiveObjectIs(kind, handle)) return kAudioInvalidHandle;
  *out = handle;
  return kAudioOk;
}
}  // namespace

AudioResult AudioCheckSound(AudioSound* handle, AudioSound** out) {
  return CheckLiveHandle(AudioObjectKind::kSound, handle, out);
}

AudioResult AudioCheckDsp(DspNode* handle, DspNode** out) { return CheckLiveHandle(AudioObjectKind::kDsp, handle, out); }

AudioResult AudioCheckZone(AudioZone* handle, AudioZone** out) {
  return CheckLiveHandle(AudioObjectKind::kZone, handle, out);
}

AudioResult AudioCheckChannelGroup(AudioChannelGroup* handle, AudioChannelGroup** out) {
  // Repeats the live check instead of using CheckLiveHandle because the order differs: the handle
  // is tested first, as in AudioCheckSystem.
  if (handle == nullptr) return kAudioInvalidHandle;
  if (out == nullptr) return kAudioInvalidArgument;
  if (!LiveObjectIs(AudioObjectKind::kChannelGroup, handle)) return kAudioInvalidHandle;
  *out = handle;
  return kAudioOk;
}

AudioSystem* AudioSystemByIndex(int32_t index) {
  // Slot 0 counts as out of range, which is why a channel handle of 0 is refused. An index in
  // range still gives null when no system holds that slot.
  if (index < 1 || index > kAudioMaxSystems) return nullptr;
  return gSystems[index];
}

AudioResult AudioCheckChannel(AudioChannelHandle handle, AudioChannel** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  // A channel handle packs three numbers: the top 4 bits are the system index, the next 12 the
  // channel slot and the low 16 the reuse count. So 0x10030005 means system 1, slot 3, reuse count
  // 5. Four bits hold at most 15, which is the highest system index, so raising the number of
  // systems would need a new layout.
  AudioSystem* system = AudioSystemByIndex(static_cast<int32_t>(handle >> 28));
  if (system == nullptr) return kAudioInvalidHandle;
  // The system exists but has no channel array, so there is no slot to look at; this is told apart
  // from a bad handle.
  if (system->GetChannels() == nullptr) return kAudioNotInitialised;
  int32_t index = static_cast<int32_t>((handle >> 16) & 0xFFF);
  if (index >= system->GetChannelCount()) return kAudioInvalidHandle;
  AudioChannel* channel = &system->GetChannels()[index];
  uint32_t reuse = handle & 0xFFFF;
  // A reuse count of 0 skips the comparison and names whatever the slot holds now. Any other count
  // must match the slot's current handle in full.
  if (reuse != 0 && channel->handle != handle) {
    // Measures how many reuses have passed since the handle was made. With a handle count of 5, a
    // slot now at 6 gives 1 and kAudioInvalidHandle, while a slot at 7 gives 2 and
    // kAudioStaleChannelHandle. When the slot's count is the lower one, the unsigned subtraction
    // yields a huge number, so that case is reported as stale too.
    uint32_t behind = static_cast<uint32_t>((channel->handle & 0xFFFF) - reuse);
    return behind <= 1 ? kAudioInvalidHandle : kAudioStaleChannelHandle;
  }
  *out = channel;
  return kAudioOk;
}

// ---------------------------------------------------------------- creation

AudioResult AudioSystemCreate(AudioSystem** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  int32_t index = 0;
  // Takes the lowest free slot, so an index is used again after its system is released. With slots
  // 1 and 3 taken, the new system gets 2. No lock is held: two threads creating at once could pick
  // the same slot.
  for (int32_t i = 1; i <= kAudioMaxSystems && index == 0; ++i) {
    if (gSystems[i] == nullptr) index = i;
  }
  AudioSystem* system = nullptr;
  AudioResult result = AudioSystem::Create(&system);
  if (result != kAudioOk) return result;
  // A full table is reported after the system has been made, so that system has to be released
  // again. *out is left untouched on this path, as it is when Create fails.
  if (index == 0) {
    system->Release();
    return kAudioOutOfMemory;
  }
  // AudioSystemRelease finds the slot to clear through this index, so it must agree with the
  // system's place in gSystems. From the next line on, AudioCheckSystem accepts the pointer.
  system->systemIndex = index;
  gSystems[index] = system;
  LinkAtHead(&GetAudioEngineGlobals().GetSystemList(), &system->systemLink);
  *out = system;
  return kAudioOk;
}

AudioResult AudioEngineSetupStub(void*) { return kAudioNotSupported; }

// ---------------------------------------------------------------- system

AudioResult AudioSystemRelease(AudioSystem* handle) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  // Cleared before Release, because systemIndex may no longer be readable afterwards. From here on
  // the handle and the channel handles of this system are refused, whatever Release returns.
  gSystems[system->systemIndex] = nullptr;
  return system->Release();
}

AudioResult AudioSystemSetOutput(AudioSystem* handle, int32_t outputType) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->SetOutput(outputType);
}
AudioResult AudioSystemGetNumDrivers(AudioSystem* handle, int32_t* count) {
  // A refused system handle returns before count is touched, so the caller's variable keeps its
  // old value. The same holds for the other getters on a system; several channel getters clear
  // theirs instead.
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->GetNumDrivers(count);
}
AudioResult AudioSystemGetDriverCaps(AudioSystem* handle, int32_t driver, uint32_t* caps, int32_t* rate,
                                     int32_t* speakerMode) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->GetDriverCaps(driver, caps, rate, speakerMode);
}
AudioResult AudioSystemSetDriver(AudioSystem* handle, int32_t driver) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->SetDriver(driver);
}
AudioResult AudioSystemGetDriver(AudioSystem* handle, int32_t* driver) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->GetDriver(driver);
}
AudioResult AudioSystemSetSoftwareFormat(AudioSystem* handle, int32_t rate, int32_t format, int32_t outputChannels,
                                         int32_t maxInputChannels, int32_t resampler) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->SetSoftwareFormat(rate, format, outputChannels, maxInputChannels, resampler);
}
AudioResult AudioSystemGetSoftwareFormat(AudioSystem* handle, int32_t* rate, int32_t* format,
                                         int32_t* outputChannels, int32_t* maxInputChannels, int32_t* resampler,
                                         int32_t* bits) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->GetSoftwareFormat(rate, format, outputChannels, maxInputChannels, resampler, bits);
}
AudioResult AudioSystemSetDspBufferSize(AudioSystem* handle, uint32_t blockLength, int32_t blockCount) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->SetDspBufferSize(blockLength, blockCount);
}
AudioResult AudioSystemGetDspBufferSize(AudioSystem* handle, uint32_t* blockLength, int32_t* blockCount) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->GetDspBufferSize(blockLength, blockCount);
}
AudioResult AudioSystemSetSpeakerMode(AudioSystem* handle, int32_t speakerMode) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->SetSpeakerMode(speakerMode);
}
AudioResult AudioSystemSetCallback(AudioSystem* handle, AudioSystemCallback callback) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->SetCallback(callback);
}
AudioResult AudioSystemInit(AudioSystem* handle, int32_t maxChannels, uint32_t flags, void* driverData) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  // Channel handles resolve once the system has a channel array; until then AudioCheckChannel
  // answers kAudioNotInitialised.
  return system->Init(maxChannels, flags, driverData);
}
AudioResult AudioSystemClose(AudioSystem* handle) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  // Unlike AudioSystemRelease, this leaves the slot in gSystems, so the handle still passes
  // AudioCheckSystem after a close and must still be released.
  return system->Close(false);
}
AudioResult AudioSystemUpdate(AudioSystem* handle) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->Update();
}
AudioResult AudioSystemSet3DSettings(AudioSystem* handle, float dopplerScale, float distanceFactor,
                                     float rolloffScale) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->Set3DSettings(dopplerScale, distanceFactor, rolloffScale);
}
AudioResult AudioSystemSet3DListenerAttributes(AudioSystem* handle, int32_t listener, const float* position,
                                               const float* velocity, const float* forward, const float* up) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->Set3DListenerAttributes(listener, position, velocity, forward, up);
}
AudioResult AudioSystemSet3DRolloffCallback(AudioSystem* handle, void* callback) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->Set3DRolloffCallback(callback);
}
AudioResult AudioSystemSetStreamBufferSize(AudioSystem* handle, uint32_t size, uint32_t unit) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->SetStreamBufferSize(size, unit);
}
AudioResult AudioSystemGetStreamBufferSize(AudioSystem* handle, uint32_t* size, uint32_t* unit) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->GetStreamBufferSize(size, unit);
}
AudioResult AudioSystemCreateSound(AudioSystem* handle, const char* nameOrData, uint32_t mode, void* extendedInfo,
                                   AudioSound** sound) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  // The out pointer is tested and cleared before the sound is made, so an early failure in
  // CreateSound does not leave an old pointer in the caller's variable. extendedInfo is cast
  // without a test and has to point to an AudioExtendedInfo or be null.
  if (sound == nullptr) return kAudioInvalidArgument;
  *sound = nullptr;
  return system->CreateSound(nameOrData, mode, static_cast<const AudioExtendedInfo*>(extendedInfo), sound);
}
AudioResult AudioSystemCreateDsp(AudioSystem* handle, const AudioDspPublicDescription* description, DspNode** dsp) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->CreateDsp(description, dsp);
}
AudioResult AudioSystemCreateDspByType(AudioSystem* handle, int32_t type, DspNode** dsp) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->CreateDspByType(type, dsp);
}
AudioResult AudioSystemCreateChannelGroup(AudioSystem* handle, const char* name, AudioChannelGroup** group) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->CreateChannelGroup(name, group);
}
AudioResult AudioSystemCreateZone(AudioSystem* handle, AudioZone** zone) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->CreateZone(zone);
}
AudioResult AudioSystemPlaySound(AudioSystem* handle, int32_t channelIndex, AudioSound* sound, bool paused,
                                 AudioChannelHandle* channel) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  if (channel == nullptr) return kAudioInvalidArgument;
  // A null sound is handed on for PlaySound to judge; a non-null one must be live. On refusal the
  // channel becomes 0, which AudioCheckChannel turns down later, so a caller that ignores the
  // result does not go on steering an earlier channel.
  if (sound != nullptr && !LiveObjectIs(AudioObjectKind::kSound, sound)) {
    *channel = 0;
    return kAudioInvalidHandle;
  }
  return system->PlaySound(channelIndex, sound, paused, channel);
}
AudioResult AudioSystemPlayDsp(AudioSystem* handle, int32_t channelIndex, DspNode* dsp, bool paused,
                               AudioChannelHandle* channel) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  if (channel == nullptr) return kAudioInvalidArgument;
  // The unit must also belong to this very system. The live test stands first because dsp->system
  // may be read just when the unit exists.
  if (dsp != nullptr && (!LiveObjectIs(AudioObjectKind::kDsp, dsp) || dsp->system != system)) {
    *channel = 0;
    return kAudioInvalidHandle;
  }
  return system->PlayDsp(channelIndex, dsp, paused, channel);
}
AudioResult AudioSystemGetMasterChannelGroup(AudioSystem* handle, AudioChannelGroup** group) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  // The group returned here belongs to the system, and AudioChannelGroupRelease refuses it.
  return system->GetMasterChannelGroup(group);
}
AudioResult AudioSystemGetDspClock(AudioSystem* handle, uint32_t* high, uint32_t* low) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->GetDspClock(high, low);
}
AudioResult AudioSystemGetRecordNumDrivers(AudioSystem* handle, int32_t* count) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->GetRecordNumDrivers(count);
}
AudioResult AudioSystemGetRecordDriverInfo(AudioSystem* handle, int32_t index, char* name, int32_t length,
                                           int32_t* driverId) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->GetRecordDriverInfo(index, name, length, driverId);
}
AudioResult AudioSystemGetRecordDriverCaps(AudioSystem* handle, int32_t index, uint32_t* caps, int32_t* minimumRate,
                                           int32_t* maximumRate) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->GetRecordDriverCaps(index, caps, minimumRate, maximumRate);
}
AudioResult AudioSystemGetRecordPosition(AudioSystem* handle, int32_t index, uint32_t* position) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->GetRecordPosition(index, position);
}
AudioResult AudioSystemRecordStart(AudioSystem* handle, int32_t index, AudioSound* sound, bool loop) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  // A sound that is no longer live is stopped here; a null one goes on to RecordStart. The driver
  // index is not tested at this level.
  if (sound != nullptr && !LiveObjectIs(AudioObjectKind::kSound, sound)) return kAudioInvalidHandle;
  return system->RecordStart(index, sound, loop);
}
AudioResult AudioSystemRecordStop(AudioSystem* handle, int32_t index) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->RecordStop(index);
}
AudioResult AudioSystemIsRecording(AudioSystem* handle, int32_t index, bool* recording) {
  AUDIO_CHECK(AudioCheckSystem, handle, AudioSystem, system);
  return system->IsRecording(index, recording);
}

// ---------------------------------------------------------------- sound
AudioResult AudioSoundRelease(AudioSound* handle) {
  // Uses the plain live check rather than CheckSoundReady, so a sound that is still opening can be
  // released.
  AUDIO_CHECK(AudioCheckSound, handle, AudioSound, sound);
  return sound->Release(true);
}
AudioResult AudioSoundLock(AudioSound* handle, uint32_t offset, uint32_t length, void** pointer1, void** pointer2,
                           uint32_t* length1, uint32_t* length2) {
  // Needs a ready sound, and AudioSoundUnlock asks for the same, so both return kAudioNotReady
  // while the sound is still opening.
  AUDIO_CHECK(CheckSoundReady, handle, AudioSound, sound);
  return sound->Lock(offset, length, pointer1, pointer2, length1, length2);
}
AudioResult AudioSoundUnlock(AudioSound* handle, void* pointer1, void* pointer2, uint32_t length1, uint32_t length2) {
  AUDIO_CHECK(CheckSoundReady, handle, AudioSound, sound);
  return sound->Unlock(pointer1, pointer2, length1, length2);
}
AudioResult AudioSoundGetDefaults(AudioSound* handle, float* frequency, float* volume, float* pan,
                                  int32_t* priority) {
  AUDIO_CHECK(CheckSoundReady, handle, AudioSound, sound);
  return sound->GetDefaults(frequency, volume, pan, priority);
}
AudioResult AudioSoundGetLength(AudioSound* handle, uint32_t* length, uint32_t unit) {
  AUDIO_CHECK(CheckSoundReady, handle, AudioSound, sound);
  return sound->GetLength(length, unit);
}
AudioResult AudioSoundGetFormat(AudioSound* handle, int32_t* type, int32_t* format, int32_t* channels,
                                int32_t* bits) {
  AUDIO_CHECK(CheckSoundReady, handle, AudioSound, sound);
  return sound->GetFormat(type, format, channels, bits);
}
AudioResult AudioSoundSetMode(AudioSound* handle, uint32_t mode) {
  AUDIO_CHECK(CheckSoundReady, handle, AudioSound, sound);
  return sound->SetMode(mode);
}
AudioResult AudioSoundGetMode(AudioSound* handle, uint32_t* mode) {
  AUDIO_CHECK(CheckSoundReady, handle, AudioSound, sound);
  return sound->GetMode(mode);
}
AudioResult AudioSoundSetUserData(AudioSound* handle, void* userData) {
  // Setting needs a ready sound although reading does not: during loading this returns
  // kAudioNotReady and the stored pointer stays as it was.
  AUDIO_CHECK(CheckSoundReady, handle, AudioSound, sound);
  sound->userData = userData;
  return kAudioOk;
}
AudioResult AudioSoundGetUserData(AudioSound* handle, void** userData) {
  // No readiness check: callbacks ask while the sound is still loading.
  AUDIO_CHECK(AudioCheckSound, handle, AudioSound, sound);
  if (userData == nullptr) return kAudioInvalidArgument;
  *userData = sound->userData;
  return kAudioOk;
}
AudioResult AudioSoundGetMemoryUsed(AudioSound* handle, uint32_t categoryMask, uint32_t reserved1, uint32_t* bytes,
                                    uint32_t) {
  AUDIO_CHECK(CheckSoundReady, handle, AudioSound, sound);
  // The unnamed last parameter of this entry is ignored, and null is passed for the last argument
  // of GetMemoryInfo.
  return sound->GetMemoryInfo(categoryMask, reserved1, bytes, nullptr);
}

// ---------------------------------------------------------------- DSP

AudioResult AudioDspRelease(DspNode* handle) {
  AUDIO_CHECK(AudioCheckDsp, handle, DspNode, dsp);
  if (dsp->system != nullptr) {
    // No channel may keep playing a unit that is gone.
    const AudioResult stopped = dsp->system->StopDspEverywhere(dsp);
    // A failed stop ends the release here: the unit is not destroyed, its handle stays valid and
    // the caller can try again. A unit without a system skips the stop and is destroyed at once.
    if (stopped != kAudioOk) return stopped;
  }
  return DestroyDspInstance(dsp);
}
AudioResult AudioDspRemove(DspNode* handle) {
  AUDIO_CHECK(AudioCheckDsp, handle, DspNode, dsp);
  return dsp->graph != nullptr ? dsp->Remove() : kAudioOk;  // outside a graph it is out already
}
AudioResult AudioDspSetBypass(DspNode* handle, bool bypass) {
  AUDIO_CHECK(AudioCheckDsp, handle, DspNode, dsp);
  return dsp->SetBypass(bypass);
}
AudioResult AudioDspSetParameter(DspNode* handle, int32_t index, float value) {
  AUDIO_CHECK(AudioCheckDsp, handle, DspNode, dsp);
  const DspDescription& d = dsp->description;
  // The index is tested before the setter, so a bad index gives kAudioInvalidArgument even on a
  // unit that takes no parameters at all.
  if (index < 0 || index >= d.parameterCount) return kAudioInvalidArgument;
  if (d.setParameter == nullptr) return kAudioNotSupported;
  // Clamping needs descriptors. A unit without them gets the value exactly as given, NaN included,
  // and its setter has to cope with that.
  if (d.parameters != nullptr) {
    const DspParameterDescriptor& p = d.parameters[index];
    // Has to come before the two range tests, since comparisons with NaN are false and it would
    // slip through both. With a range of 0 to 1, a value of 3 becomes 1 and NaN becomes the
    // default.
    if (std::isnan(value)) value = p.defaultValue;
    if (value < p.minimum) value = p.minimum;
    if (value > p.maximum) value = p.maximum;
  }
  return d.setParameter(dsp, index, value);
}
AudioResult AudioDspGetUserData(DspNode* handle, void** userData) {
  AUDIO_CHECK(AudioCheckDsp, handle, DspNode, dsp);
  if (userData == nullptr) return kAudioInvalidArgument;
  *userData = dsp->description.userData;
  return kAudioOk;
}

// ---------------------------------------------------------------- channel
// Each entry checks the handle and hands the call to the channel slot
// (channel/AudioChannel.cpp), or reads and sets its fields.

#define AUDIO_CHANNEL(handle, name) AUDIO_CHECK(AudioCheckChannel, handle, AudioChannel, name)
// Checks the handle; on failure also clears the out value.
#define AUDIO_CHANNEL_CLEARING(handle, name, out, cleared)                            \
  AudioChannel* name = nullptr;                                                       \
  if (AudioResult checked = AudioCheckChannel(handle, &name); checked != kAudioOk) { \
    if (out != nullptr) *out = cleared;                                               \
    return checked;                                                                   \
  }

AudioResult AudioChannelStop(AudioChannelHandle handle) {
  // When the slot has been reused since the handle was made, the check fails and a late stop does
  // not end the newer sound. A handle with a reuse count of 0 has no such protection.
  AUDIO_CHANNEL(handle, channel);
  return channel->Stop();
}
AudioResult AudioChannelSetPaused(AudioChannelHandle handle, bool paused) {
  AUDIO_CHANNEL(handle, channel);
  return channel->SetPaused(paused);
}
AudioResult AudioChannelGetPaused(AudioChannelHandle handle, bool* paused) {
  // With a bad handle the caller reads false as well as getting the error code. A null paused
  // pointer is tolerated by the macro and, with a good handle, passed on to GetPaused.
  AUDIO_CHANNEL_CLEARING(handle, channel, paused, false);
  return channel->GetPaused(paused);
}
AudioResult AudioChannelSetVolume(AudioChannelHandle handle, float volume) {
  AUDIO_CHANNEL(handle, channel);
  return channel->SetVolume(volume, false);
}
AudioResult AudioChannelSetFrequency(AudioChannelHandle handle, float frequency) {
  AUDIO_CHANNEL(handle, channel);
  return channel->SetFrequency(frequency);
}
AudioResult AudioChannelSetPan(AudioChannelHandle handle, float pan) {
  AUDIO_CHANNEL(handle, channel);
  return channel->SetPan(pan, true);
}
AudioResult AudioChannelSetDelay(AudioChannelHandle handle, int32_t kind, uint32_t high, uint32_t low) {
  AUDIO_CHANNEL(handle, channel);
  return channel->SetDelay(kind, high, low);
}
AudioResult AudioChannelSetMute(AudioChannelHandle handle, bool mute) {
  AUDIO_CHANNEL(handle, channel);
  return channel->SetMute(mute);
}
AudioResult AudioChannelSetPriority(AudioChannelHandle handle, int32_t priority) {
  AUDIO_CHANNEL(handle, channel);
  return channel->SetPriority(priority);
}
AudioResult AudioChannelSetPosition(AudioChannelHandle handle, uint32_t position, uint32_t unit) {
  AUDIO_CHANNEL(handle, channel);
  return channel->SetPosition(position, unit);
}
AudioResult AudioChannelGetPosition(AudioChannelHandle handle, uint32_t* position, uint32_t unit) {
  AUDIO_CHANNEL_CLEARING(handle, channel, position, 0u);
  return channel->GetPosition(position, unit);
}
AudioResult AudioChannelSetChannelGroup(AudioChannelHandle handle, AudioChannelGroup* group) {
  AUDIO_CHANNEL(handle, channel);
  // Null is let through for SetChannelGroup to interpret; a non-null group must be live, as the
  // channel would otherwise keep a pointer to one that is gone.
  if (group != nullptr && !LiveObjectIs(AudioObjectKind::kChannelGroup, group)) return kAudioInvalidHandle;
  return channel->SetChannelGroup(group);
}
AudioResult AudioChannelGetChannelGroup(AudioChannelHandle handle, AudioChannelGroup** group) {
  AUDIO_CHANNEL_CLEARING(handle, channel, group, nullptr);
  // Reached just with a good handle, so a bad handle together with a null pointer reports the
  // handle's error and not this one.
  if (group == nullptr) return kAudioInvalidArgument;
  *group = channel->group;
  return kAudioOk;
}
AudioResult AudioChannelSet3DAttributes(AudioChannelHandle handle, const float* position, const float* velocity) {
  AUDIO_CHANNEL(handle, channel);
  return channel->Set3DAttributes(position, velocity);
}
AudioResult AudioChannelSet3DMinMaxDistance(AudioChannelHandle handle, float minimum, float maximum) {
  AUDIO_CHANNEL(handle, channel);
  return channel->Set3DMinMaxDistance(minimum, maximum);
}
AudioResult AudioChannelSet3DConeSettings(AudioChannelHandle handle, float insideAngle, float outsideAngle,
                                          float outsideVolume) {
  AUDIO_CHANNEL(handle, channel);
  return channel->Set3DConeSettings(insideAngle, outsideAngle, outsideVolume);
}
AudioResult AudioChannelSet3DConeOrientation(AudioChannelHandle handle, const float* orientation) {
  AUDIO_CHANNEL(handle, channel);
  return channel->Set3DConeOrientation(orientation);
}
AudioResult AudioChannelSet3DAngle(AudioChannelHandle handle, float angle) {
  AUDIO_CHANNEL(handle, channel);
  return channel->Set3DAngle(angle);
}
AudioResult AudioChannelSet3DFraction(AudioChannelHandle handle, float fraction) {
  AUDIO_CHANNEL(handle, channel);
  // Mind the names: this entry sets the channel's 3D level, while AudioChannelSet3DLevelB below
  // sets its Doppler level.
  return channel->Set3DLevel(fraction);
}
AudioResult AudioChannelSet3DLevelB(AudioChannelHandle handle, float level) {
  AUDIO_CHANNEL(handle, channel);
  return channel->Set3DDopplerLevel(level);
}
AudioResult AudioChannelIsBusy(AudioChannelHandle handle, bool* busy) {
  AUDIO_CHANNEL_CLEARING(handle, channel, busy, false);
  if (busy == nullptr) return kAudioInvalidArgument;
  // A slot can pass the handle check and still have no voice, for example through a handle with a
  // reuse count of 0. That is answered as not busy together with kAudioInvalidHandle, so callers
  // polling for the end of a sound must allow for this code.
  if (channel->voice == nullptr) {
    *busy = false;
    return kAudioInvalidHandle;
  }
  return channel->IsPlaying(busy);
}
AudioResult AudioChannelGetSpectrum(AudioChannelHandle handle, float* values, int32_t count, int32_t channelOffset,
                                    int32_t window) {
  // On a bad handle the macro writes a single 0.0f, to values[0]; the rest of the array keeps its
  // contents. Callers should go by the result before using the values. AudioChannelGetWaveData
  // behaves the same way.
  AUDIO_CHANNEL_CLEARING(handle, channel, values, 0.0f);
  return channel->GetSpectrum(values, count, channelOffset, window);
}
AudioResult AudioChannelGetWaveData(AudioChannelHandle handle, float* values, int32_t count, int32_t channelOffset) {
  AUDIO_CHANNEL_CLEARING(handle, channel, values, 0.0f);
  return channel->GetWaveData(values, count, channelOffset);
}
AudioResult AudioChannelSetMode(AudioChannelHandle handle, uint32_t mode) {
  AUDIO_CHANNEL(handle, channel);
  return channel->SetMode(mode);
}
AudioResult AudioChannelSetUserData(AudioChannelHandle handle, void* userData) {
  AUDIO_CHANNEL(handle, channel);
  // Stored in the channel slot itself and not interpreted here; AudioChannelGetUserData hands back
  // the same pointer.
  channel->userData = userData;
  return kAudioOk;
}
AudioResult AudioChannelGetUserData(AudioChannelHandle handle, void** userData) {
  AUDIO_CHANNEL_CLEARING(handle, channel, userData, nullptr);
  if (userData == nullptr) return kAudioInvalidArgument;
  *userData = channel->userData;
  return kAudioOk;
}

// ---------------------------------------------------------------- channel group

AudioResult AudioChannelGroupRelease(AudioChannelGroup* handle) {
  AUDIO_CHECK(AudioCheckChannelGroup, handle, AudioChannelGroup, group);
  AudioChannelGroup* master = nullptr;
  // The result is not looked at: if the call fails and leaves master null, the proven group cannot
  // equal it and the release goes ahead.
  group->system->GetMasterChannelGroup(&master);
  if (group == master) return kAudioInvalidHandle;  // the system owns its master group
  return group->system->ReleaseChannelGroup(group);
}
AudioResult AudioChannelGroupSetVolume(AudioChannelGroup* handle, float volume) {
  AUDIO_CHECK(AudioCheckChannelGroup, handle, AudioChannelGroup, group);
  return group->SetVolume(volume);
}
AudioResult AudioChannelGroupAddGroup(AudioChannelGroup* handle, AudioChannelGroup* child) {
  AUDIO_CHECK(AudioCheckChannelGroup, handle, AudioChannelGroup, group);
  // Tested apart from the check below so that a missing child gives kAudioInvalidArgument, while
  // one that is no longer live gives kAudioInvalidHandle.
  if (child == nullptr) return kAudioInvalidArgument;
  AUDIO_CHECK(AudioCheckChannelGroup, child, AudioChannelGroup, checkedChild);
  return group->AddGroup(checkedChild);
}
AudioResult AudioChannelGroupGetParentGroup(AudioChannelGroup* handle, AudioChannelGroup** parent) {
  AUDIO_CHECK(AudioCheckChannelGroup, handle, AudioChannelGroup, group);
  return group->GetParentGroup(parent);
}
AudioResult AudioChannelGroupAddDsp(AudioChannelGroup* handle, DspNode* dsp, void** connection) {
  AUDIO_CHECK(AudioCheckChannelGroup, handle, AudioChannelGroup, group);
  // A group without a DSP unit of its own has nothing to connect to. This is tested before dsp, so
  // it is the answer even when dsp is null.
  if (group->unit == nullptr) return kAudioNoSuchConnection;
  if (dsp == nullptr) return kAudioInvalidArgument;
  AUDIO_CHECK(AudioCheckDsp, dsp, DspNode, checkedDsp);
  // A typed local is needed because the interface hands connections out as void*. The caller's
  // variable is written on success alone and may be null when the connection is not wanted.
  DspConnection* made = nullptr;
  AudioResult result = group->AddDsp(checkedDsp, &made);
  if (result == kAudioOk && connection != nullptr) *connection = made;
  return result;
}
AudioResult AudioChannelGroupGetSpectrum(AudioChannelGroup* handle, float* values, int32_t count,
                                         int32_t channelOffset, int32_t window) {
  AUDIO_CHECK(AudioCheckChannelGroup, handle, AudioChannelGroup, group);
  return group->GetSpectrum(values, count, channelOffset, window);
}
AudioResult AudioChannelGroupGetWaveData(AudioChannelGroup* handle, float* values, int32_t count,
                                         int32_t channelOffset) {
  AUDIO_CHECK(AudioCheckChannelGroup, handle, AudioChannelGroup, group);
  return group->GetWaveData(values, count, channelOffset);
}

// ---------------------------------------------------------------- zone

AudioResult AudioZoneRelease(AudioZone* handle) {
  AUDIO_CHECK(AudioCheckZone, handle, AudioZone, zone);
  // The caller has to forget its pointer afterwards, as SoundZoneComponent::ReleaseZone does by
  // setting it to null.
  return zone->Release(true);
}
AudioResult AudioZoneSet3DAttributes(AudioZone* handle, const float* position, float minimumDistance,
                                     float maximumDistance) {
  AUDIO_CHECK(AudioCheckZone, handle, AudioZone, zone);
  return zone->Set3DAttributes(position, minimumDistance, maximumDistance);
}
AudioResult AudioZoneSetProperties(AudioZone* handle, const void* properties) {
  AUDIO_CHECK(AudioCheckZone, handle, AudioZone, zone);
  // The interface takes an untyped pointer and the cast tests nothing, so the caller must pass an
  // AudioReverbProperties, as SoundZoneComponent::ApplyToEngine does.
  return zone->SetProperties(static_cast<const AudioReverbProperties*>(properties));
}
AudioResult AudioZoneSetActive(AudioZone* handle, bool active) {
  AUDIO_CHECK(AudioCheckZone, handle, AudioZone, zone);
  // Switching a zone off leaves it alive, with its handle still good for a later switch on;
  // AudioZoneRelease is what ends it.
  return zone->SetActive(active);
}

}  // namespace orrery
