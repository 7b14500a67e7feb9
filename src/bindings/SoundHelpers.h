// What the sound bindings need by hand: clip samples through script arrays,
// an emitter's play delay at the output rate, the first keys of its curves,
// writes to zones and filters followed by their own update, the output's
// entries on the sound manager, and script behaviours with the
// audio-filter method joined to the sound components as script filters.
#pragma once

#include <cstdint>

#include "audio/SoundAsset.h"
#include "audio/SoundEmitterComponent.h"
#include "audio/SoundFilterComponents.h"
#include "audio/SoundZoneComponent.h"
#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

// Installs the behaviours' audio services (their script filter unit, its
// bypass and release) and the filters' collection of script behaviours.
void InstallScriptAudioFilterServices();

// Script clips: a new clip bound to the script's wrapper, and the clip
// made a generated one (its shape refused with ArgumentException before
// anything changes).
void ConstructSoundClipForScript(ScriptObject* wrapper);
void MakeClipScriptSound(SoundAsset& clip, const LabeledString& name, int32_t lengthSamples, int32_t channels,
                         int32_t frequency, bool threeD, bool stream);
// The managed clip class's two methods the engine calls.
inline constexpr const char* kClipReadMethodName = "ReadSamplesForEngine";
inline constexpr const char* kClipPositionMethodName = "ReceivePositionForEngine";
// The floats one script call carries at most: larger reads are served in
// pieces of this many.
inline constexpr uint32_t kScriptSampleArrayCapacity = 4096;
// How many lengths of kept (pinned) arrays there are at most; a read of
// another length gets an array of its own for that call.
inline constexpr size_t kScriptSampleArrayLengths = 16;

// The rate a script's play delay counts samples at.
inline constexpr uint64_t kScriptDelayReferenceRate = 44100;

// count floats, count / channels frames from the offset (frames); a clip
// without channels raises ArgumentException, a write without an array
// ArgumentNullException.
void ReadClipSamples(SoundAsset& clip, float* values, int32_t count, int32_t offset);
bool WriteClipSamples(SoundAsset& clip, bool arrayGiven, const float* values, int32_t count, int32_t offset);

void PlayEmitterAfter(SoundEmitterComponent& emitter, uint64_t delay);
float EmitterPanLevel(const SoundEmitterComponent& emitter);
void SetEmitterPanLevel(SoundEmitterComponent& emitter, float value);
float EmitterSpread(const SoundEmitterComponent& emitter);
void SetEmitterSpread(SoundEmitterComponent& emitter, float degrees);

// The field written, then the zone's clamps and its engine zone.
template <class T, class V>
void UpdateZone(SoundZoneComponent& zone, T& field, V value) {
  field = static_cast<T>(value);
  zone.Validate(false);
  zone.ApplyToEngine();
}
// A level given as a float: its whole part (towards zero), held to int32.
int32_t WholeLevel(float value);
void EmitterWaveData(SoundEmitterComponent& emitter, float* values, int32_t count, int32_t channel);
void EmitterSpectrum(SoundEmitterComponent& emitter, float* values, int32_t count, int32_t channel, int32_t window);
// The field written, then the filter's clamps and its parameters sent.
template <class T, class V>
void UpdateFilter(SoundFilterBase& filter, T& field, V value) {
  field = static_cast<T>(value);
  filter.Validate(false);
  filter.PushParameters();
}

// The sound manager's output; without a manager each raises the engine's
// exception.
int32_t MasterWaveData(float* values, int32_t count, int32_t channel);
int32_t MasterSpectrum(float* values, int32_t count, int32_t channel, int32_t window);
int32_t ScriptOutputRate();
void SetScriptOutputRate(int32_t rate);
void SetScriptDspBlocks(uint32_t length, int32_t count);
int32_t ScriptSpeakerMode();
void SetScriptSpeakerMode(int32_t mode);
float ScriptOutputVolume();
void SetScriptOutputVolume(float value);
bool ScriptOutputPaused();
void SetScriptOutputPaused(bool paused);
int32_t ScriptDriverSpeakerMode();
void ScriptDspBlocks(int32_t& length, int32_t& count);

}  // namespace orrery
