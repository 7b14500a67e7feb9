// The flat entry points through which the rest of the program reaches the
// audio engine. Each takes a handle first, checks it, and forwards to the
// object's operation; every one answers with an AudioResult and never
// throws. Out values are written on success only, except where a failed
// check clears them as noted.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/plugin/PluginDescriptions.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/system/AudioSystemParts.h"

namespace orrery {

using AudioChannelHandle = uint32_t;
// System indexes start at 1, so this value is itself a valid index: a walk with AudioSystemByIndex
// runs from 1 up to and including 15, and a table indexed directly by it needs 16 entries.
inline constexpr int32_t kAudioMaxSystems = 15;

// ---- creation ----
AudioResult AudioSystemCreate(AudioSystem** system);
AudioResult AudioEngineSetupStub(void* ignored);

// ---- checks (also used by the engine's other callers) ----
AudioResult AudioCheckSystem(AudioSystem* handle, AudioSystem** out);
// The live-object table matches on address and kind together, so the address of a living DSP unit,
// zone or group does not count as a sound there.
AudioResult AudioCheckSound(AudioSound* handle, AudioSound** out);
AudioResult AudioCheckDsp(DspNode* handle, DspNode** out);
AudioResult AudioCheckZone(AudioZone* handle, AudioZone** out);
AudioResult AudioCheckChannelGroup(AudioChannelGroup* handle, AudioChannelGroup** out);
// A channel is named by a 32-bit number and not by an address, and AudioObjectKind has no channel
// entry, so this check cannot rest on the live-object table as the pointer handles can.
AudioResult AudioCheckChannel(AudioChannelHandle handle, AudioChannel** out);
// The system with that index (1..15), or null.
AudioSystem* AudioSystemByIndex(int32_t index);

// ---- system ----
AudioResult AudioSystemRelease(AudioSystem* system);
AudioResult AudioSystemSetOutput(AudioSystem* system, int32_t outputType);
AudioResult AudioSystemGetNumDrivers(AudioSystem* system, int32_t* count);
// One call fills three separate out values for the given driver. The driver number goes with the
// count from AudioSystemGetNumDrivers.
AudioResult AudioSystemGetDriverCaps(AudioSystem* system, int32_t driver, uint32_t* caps, int32_t* rate,
                                     int32_t* speakerMode);
AudioResult AudioSystemSetDriver(AudioSystem* system, int32_t driver);
AudioResult AudioSystemGetDriver(AudioSystem* system, int32_t* driver);
// All five settings are plain int32_t, so swapped arguments still compile; keep to the order rate,
// format, output channels, input channels, resampler.
AudioResult AudioSystemSetSoftwareFormat(AudioSystem* system, int32_t rate, int32_t format, int32_t outputChannels,
                                         int32_t maxInputChannels, int32_t resampler);
// Mirrors the setter's order and adds bits at the end, a value the setter does not take, so the
// two argument lists cannot be copied one to one.
AudioResult AudioSystemGetSoftwareFormat(AudioSystem* system, int32_t* rate, int32_t* format,
                                         int32_t* outputChannels, int32_t* maxInputChannels, int32_t* resampler,
                                         int32_t* bits);
AudioResult AudioSystemSetDspBufferSize(AudioSystem* system, uint32_t blockLength, int32_t blockCount);
AudioResult AudioSystemGetDspBufferSize(AudioSystem* system, uint32_t* blockLength, int32_t* blockCount);
AudioResult AudioSystemSetSpeakerMode(AudioSystem* system, int32_t speakerMode);
AudioResult AudioSystemSetCallback(AudioSystem* system, AudioSystemCallback callback);
// A successful initialisation raises the shared init count through IncrementInitCount. The first
// one creates the loader and sound-list locks, so both are null in the globals before then.
AudioResult AudioSystemInit(AudioSystem* system, int32_t maxChannels, uint32_t flags, void* driverData);
// Closing an initialised system lowers the same count. When the last one closes, the shared
// analyser and both locks go too, so pointers to them must not be kept beyond this call.
AudioResult AudioSystemClose(AudioSystem* system);
AudioResult AudioSystemUpdate(AudioSystem* system);
AudioResult AudioSystemSet3DSettings(AudioSystem* system, float dopplerScale, float distanceFactor,
                                     float rolloffScale);
// The four vectors arrive as bare float pointers without a length, so the caller must make sure
// that each array is as long as the engine expects.
AudioResult AudioSystemSet3DListenerAttributes(AudioSystem* system, int32_t listener, const float* position,
                                               const float* velocity, const float* forward, const float* up);
// The callback travels as void*, unlike the typed one of AudioSystemSetCallback, so the compiler
// cannot catch a function with the wrong signature.
AudioResult AudioSystemSet3DRolloffCallback(AudioSystem* system, void* callback);
// The size means nothing without its unit. The getter hands both back, and a caller must look at
// the unit before using or comparing the number.
AudioResult AudioSystemSetStreamBufferSize(AudioSystem* system, uint32_t size, uint32_t unit);
AudioResult AudioSystemGetStreamBufferSize(AudioSystem* system, uint32_t* size, uint32_t* unit);
// One pointer stands for either a name or data, and its type does not tell which; the other
// arguments have to make that clear. The extended info is untyped as well, so the compiler checks
// neither.
AudioResult AudioSystemCreateSound(AudioSystem* system, const char* nameOrData, uint32_t mode, void* extendedInfo,
                                   AudioSound** sound);
// Builds the unit from a description the caller supplies, while AudioSystemCreateDspByType needs
// just a type number. Both hand back the same DspNode handle type.
AudioResult AudioSystemCreateDsp(AudioSystem* system, const AudioDspPublicDescription* description, DspNode** dsp);
AudioResult AudioSystemCreateDspByType(AudioSystem* system, int32_t type, DspNode** dsp);
AudioResult AudioSystemCreateChannelGroup(AudioSystem* system, const char* name, AudioChannelGroup** group);
AudioResult AudioSystemCreateZone(AudioSystem* system, AudioZone** zone);
// The channelIndex passed in and the handle written out are different things, yet int32_t and
// uint32_t convert silently, so an index given to an AudioChannel call would compile. Starting
// with paused set lets the caller apply volume, pan or 3D settings through the handle before
// AudioChannelSetPaused(channel, false).
AudioResult AudioSystemPlaySound(AudioSystem* system, int32_t channelIndex, AudioSound* sound, bool paused,
                                 AudioChannelHandle* channel);
// Answers with the same kind of channel handle as AudioSystemPlaySound, so the AudioChannel calls
// take either.
AudioResult AudioSystemPlayDsp(AudioSystem* system, int32_t channelIndex, DspNode* dsp, bool paused,
                               AudioChannelHandle* channel);
AudioResult AudioSystemGetMasterChannelGroup(AudioSystem* system, AudioChannelGroup** group);
// The clock comes as two 32-bit halves, high first. Widen high to 64 bits before shifting it by
// 32, as shifting a uint32_t that far is undefined; high 1 and low 5 make 4294967301.
AudioResult AudioSystemGetDspClock(AudioSystem* system, uint32_t* high, uint32_t* low);
AudioResult AudioSystemGetRecordNumDrivers(AudioSystem* system, int32_t* count);
// The caller owns the name buffer and states its size in length, so the two must agree.
AudioResult AudioSystemGetRecordDriverInfo(AudioSystem* system, int32_t index, char* name, int32_t length,
                                           int32_t* driverId);
AudioResult AudioSystemGetRecordDriverCaps(AudioSystem* system, int32_t index, uint32_t* caps, int32_t* minimumRate,
                                           int32_t* maximumRate);
AudioResult AudioSystemGetRecordPosition(AudioSystem* system, int32_t index, uint32_t* position);
// Recording is stopped and queried by driver index, not by sound, so the caller has to keep the
// index for AudioSystemRecordStop and AudioSystemIsRecording.
AudioResult AudioSystemRecordStart(AudioSystem* system, int32_t index, AudioSound* sound, bool loop);
AudioResult AudioSystemRecordStop(AudioSystem* system, int32_t index);
AudioResult AudioSystemIsRecording(AudioSystem* system, int32_t index, bool* recording);

// ---- sound ----
AudioResult AudioSoundRelease(AudioSound* sound);
// The locked range can come back in two pieces: pointer1 goes with length1 and pointer2 with
// length2. Keep all four values, because AudioSoundUnlock asks for them again.
AudioResult AudioSoundLock(AudioSound* sound, uint32_t offset, uint32_t length, void** pointer1, void** pointer2,
                           uint32_t* length1, uint32_t* length2);
// Takes both pointers first and then both lengths, not pointer and length in pairs.
AudioResult AudioSoundUnlock(AudioSound* sound, void* pointer1, void* pointer2, uint32_t length1, uint32_t length2);
AudioResult AudioSoundGetDefaults(AudioSound* sound, float* frequency, float* volume, float* pan, int32_t* priority);
// The unit is an input here although it follows the out pointer. Ask in the same unit as
// AudioChannelGetPosition when the two results are to be compared.
AudioResult AudioSoundGetLength(AudioSound* sound, uint32_t* length, uint32_t unit);
AudioResult AudioSoundGetFormat(AudioSound* sound, int32_t* type, int32_t* format, int32_t* channels, int32_t* bits);
AudioResult AudioSoundSetMode(AudioSound* sound, uint32_t mode);
AudioResult AudioSoundGetMode(AudioSound* sound, uint32_t* mode);
// The pointer is passed without any means of freeing what it refers to, so that memory stays the
// caller's to release.
AudioResult AudioSoundSetUserData(AudioSound* sound, void* userData);
AudioResult AudioSoundGetUserData(AudioSound* sound, void** userData);
// The two reserved arguments stand on either side of the out pointer, so bytes is the fourth
// argument and not the last.
AudioResult AudioSoundGetMemoryUsed(AudioSound* sound, uint32_t categoryMask, uint32_t reserved1, uint32_t* bytes,
                                    uint32_t reserved2);

// ---- DSP ----
AudioResult AudioDspRelease(DspNode* dsp);
AudioResult AudioDspRemove(DspNode* dsp);
AudioResult AudioDspSetBypass(DspNode* dsp, bool bypass);
AudioResult AudioDspSetParameter(DspNode* dsp, int32_t index, float value);
AudioResult AudioDspGetUserData(DspNode* dsp, void** userData);

// ---- channel ----
AudioResult AudioChannelStop(AudioChannelHandle channel);
AudioResult AudioChannelSetPaused(AudioChannelHandle channel, bool paused);
AudioResult AudioChannelGetPaused(AudioChannelHandle channel, bool* paused);
AudioResult AudioChannelSetVolume(AudioChannelHandle channel, float volume);
AudioResult AudioChannelSetFrequency(AudioChannelHandle channel, float frequency);
AudioResult AudioChannelSetPan(AudioChannelHandle channel, float pan);
// High comes before low, the same order in which AudioSystemGetDspClock writes its halves.
AudioResult AudioChannelSetDelay(AudioChannelHandle channel, int32_t kind, uint32_t high, uint32_t low);
AudioResult AudioChannelSetMute(AudioChannelHandle channel, bool mute);
AudioResult AudioChannelSetPriority(AudioChannelHandle channel, int32_t priority);
AudioResult AudioChannelSetPosition(AudioChannelHandle channel, uint32_t position, uint32_t unit);
AudioResult AudioChannelGetPosition(AudioChannelHandle channel, uint32_t* position, uint32_t unit);
// The channel is a number while the group is an address, so the two handles are checked in
// different ways.
AudioResult AudioChannelSetChannelGroup(AudioChannelHandle channel, AudioChannelGroup* group);
AudioResult AudioChannelGetChannelGroup(AudioChannelHandle channel, AudioChannelGroup** group);
AudioResult AudioChannelSet3DAttributes(AudioChannelHandle channel, const float* position, const float* velocity);
AudioResult AudioChannelSet3DMinMaxDistance(AudioChannelHandle channel, float minimum, float maximum);
AudioResult AudioChannelSet3DConeSettings(AudioChannelHandle channel, float insideAngle, float outsideAngle,
                                          float outsideVolume);
AudioResult AudioChannelSet3DConeOrientation(AudioChannelHandle channel, const float* orientation);
AudioResult AudioChannelSet3DAngle(AudioChannelHandle channel, float angle);
AudioResult AudioChannelSet3DFraction(AudioChannelHandle channel, float fraction);
AudioResult AudioChannelSet3DLevelB(AudioChannelHandle channel, float level);
AudioResult AudioChannelIsBusy(AudioChannelHandle channel, bool* busy);
// The array belongs to the caller and must have room for count floats. AudioChannelGetWaveData
// takes the same arguments without the window.
AudioResult AudioChannelGetSpectrum(AudioChannelHandle channel, float* values, int32_t count, int32_t channelOffset,
                                    int32_t window);
AudioResult AudioChannelGetWaveData(AudioChannelHandle channel, float* values, int32_t count, int32_t channelOffset);
AudioResult AudioChannelSetMode(AudioChannelHandle channel, uint32_t mode);
AudioResult AudioChannelSetUserData(AudioChannelHandle channel, void* userData);
AudioResult AudioChannelGetUserData(AudioChannelHandle channel, void** userData);

// ---- channel group ----
AudioResult AudioChannelGroupRelease(AudioChannelGroup* group);
AudioResult AudioChannelGroupSetVolume(AudioChannelGroup* group, float volume);
AudioResult AudioChannelGroupAddGroup(AudioChannelGroup* group, AudioChannelGroup* child);
AudioResult AudioChannelGroupGetParentGroup(AudioChannelGroup* group, AudioChannelGroup** parent);
// The connection comes back as an untyped pointer, so its type is not checked wherever it is used
// later.
AudioResult AudioChannelGroupAddDsp(AudioChannelGroup* group, DspNode* dsp, void** connection);
AudioResult AudioChannelGroupGetSpectrum(AudioChannelGroup* group, float* values, int32_t count,
                                         int32_t channelOffset, int32_t window);
AudioResult AudioChannelGroupGetWaveData(AudioChannelGroup* group, float* values, int32_t count,
                                         int32_t channelOffset);

// ---- zone ----
AudioResult AudioZoneRelease(AudioZone* zone);
// The minimum distance comes before the maximum, and both are floats, so a swapped pair compiles
// without complaint.
AudioResult AudioZoneSet3DAttributes(AudioZone* zone, const float* position, float minimumDistance,
                                     float maximumDistance);
// The properties are untyped and come without a size, so the caller must pass exactly the layout
// the engine expects.
AudioResult AudioZoneSetProperties(AudioZone* zone, const void* properties);
AudioResult AudioZoneSetActive(AudioZone* zone, bool active);

}  // namespace orrery
