#include "bindings/SoundHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "audio/ScriptFilterDsp.h"
#include "audio/SoundFilterComponents.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/AudioResult.h"
#include "core/log/Log.h"
#include "core/objects/ObjectRef.h"
#include "core/text/FormatString.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptExceptions.h"

namespace orrery {

namespace {

void* CreateFilter(ScriptBehaviourComponent* behaviour) { return CreateScriptFilter(behaviour); }

void DestroyFilter(void* filter) { DestroyScriptFilter(static_cast<ScriptFilterRecord*>(filter)); }

void* UnitOfFilter(void* filter) { return EnsureScriptFilterUnit(static_cast<ScriptFilterRecord*>(filter)); }

void SetUnitBypass(void* unit, bool bypass) { AudioDspSetBypass(static_cast<DspNode*>(unit), bypass); }

bool RunFilter(void* behaviour, float* samples, int32_t count, int32_t channels) {
  return InvokeBehaviourAudioFilter(static_cast<ScriptBehaviourComponent*>(behaviour), samples, count, channels);
}

bool FilterAttached(void* behaviour) {
  return static_cast<ScriptBehaviourComponent*>(behaviour)->IsAddedToManager();
}

DspNode* ScriptUnitOf(ComponentBase* component, bool create) {
  auto* behaviour = ObjectCast<ScriptBehaviourComponent>(component);
  if (behaviour == nullptr) return nullptr;
  return static_cast<DspNode*>(create ? behaviour->GetAudioFilterUnit() : behaviour->GetExistingAudioFilterUnit());
}

SoundSystemManager* ManagerForScript(const char* member) {
  SoundSystemManager* manager = GetSoundSystemManager();
  if (manager == nullptr || manager->GetSystem() == nullptr) {
    RaiseEngineScriptException("%s: there is no sound output", member);
    return nullptr;
  }
  return manager;
}

float FirstKeyValue(const KeyframeCurve& curve) { return curve.KeyCount() > 0 ? curve.KeyAt(0).value : 0.0f; }

void SetFirstKeyValue(KeyframeCurve& curve, float value) {
  FloatCurveKey key;
  if (curve.KeyCount() > 0) key = curve.KeyAt(0);
  key.value = value == value ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
  if (curve.KeyCount() > 0) {
    curve.SetKeyAt(0, key);
  } else {
    curve.AssignKeys(&key, 1);
  }
}

}  // namespace

void ReadClipSamples(SoundAsset& clip, float* values, int32_t count, int32_t offset) {
  if (clip.channelCount <= 0) {
    RaiseArgumentScriptException("SoundAsset.GetData: the clip has no channels");
    return;
  }
  if (count <= 0 || values == nullptr) return;
  const uint32_t frames = static_cast<uint32_t>(count) / static_cast<uint32_t>(clip.channelCount);
  clip.GetData(values, frames, static_cast<uint32_t>(offset));
}

bool WriteClipSamples(SoundAsset& clip, const float* values, int32_t count, int32_t offset) {
  if (clip.channelCount <= 0) {
    RaiseArgumentScriptException("SoundAsset.SetData: the clip has no channels");
    return false;
  }
  if (count <= 0 || values == nullptr || clip.GetSound() == nullptr) return false;
  const uint32_t frames = static_cast<uint32_t>(count) / static_cast<uint32_t>(clip.channelCount);
  clip.SetData(values, frames, static_cast<uint32_t>(offset));
  return true;
}

void PlayEmitterAfter(SoundEmitterComponent& emitter, uint64_t delay) {
  if (delay != 0) {
    SoundSystemManager* manager = GetSoundSystemManager();
    const int32_t rate = manager != nullptr ? manager->GetOutputRate() : 0;
    // In long double: a delay near the top of the range would overflow a
    // product of integers.
    const long double scaled =
        static_cast<long double>(delay) * static_cast<long double>(rate > 0 ? rate : kScriptDelayReferenceRate) /
        static_cast<long double>(kScriptDelayReferenceRate);
    delay = scaled >= 18446744073709551615.0L ? UINT64_MAX : static_cast<uint64_t>(scaled);
  }
  emitter.Play(static_cast<uint32_t>(delay & 0xffffffffu), static_cast<uint32_t>(delay >> 32));
}

float EmitterPanLevel(const SoundEmitterComponent& emitter) { return FirstKeyValue(emitter.panLevelCurve); }
void SetEmitterPanLevel(SoundEmitterComponent& emitter, float value) { SetFirstKeyValue(emitter.panLevelCurve, value); }
float EmitterSpread(const SoundEmitterComponent& emitter) {
  return FirstKeyValue(emitter.spreadCurve) * SoundEmitterComponent::kSpreadUnit;
}
void SetEmitterSpread(SoundEmitterComponent& emitter, float degrees) {
  SetFirstKeyValue(emitter.spreadCurve, degrees / SoundEmitterComponent::kSpreadUnit);
}

int32_t WholeLevel(float value) {
  if (!(value == value)) return 0;
  return static_cast<int32_t>(std::clamp(std::trunc(value), -2147483648.0f, 2147483520.0f));
}

void EmitterWaveData(SoundEmitterComponent& emitter, float* values, int32_t count, int32_t channel) {
  if (emitter.GetChannel() == 0 || values == nullptr || count <= 0) return;
  AudioChannelGetWaveData(emitter.GetChannel(), values, count, channel);
}

void EmitterSpectrum(SoundEmitterComponent& emitter, float* values, int32_t count, int32_t channel, int32_t window) {
  if (emitter.GetChannel() == 0 || values == nullptr || count <= 0) return;
  AudioChannelGetSpectrum(emitter.GetChannel(), values, count, channel, window);
}

int32_t ScriptSpeakerMode() {
  SoundSystemManager* manager = ManagerForScript("SoundOutput.SpeakerMode");
  return manager != nullptr ? manager->requestedSpeakerMode : 0;
}

void SetScriptSpeakerMode(int32_t mode) {
  if (SoundSystemManager* manager = ManagerForScript("SoundOutput.SpeakerMode")) manager->SetSpeakerMode(mode);
}

int32_t MasterWaveData(float* values, int32_t count, int32_t channel) {
  SoundSystemManager* manager = ManagerForScript("SoundOutput.GetOutputData");
  if (manager == nullptr) return 0;
  AudioChannelGroup* group = nullptr;
  const AudioResult found = AudioSystemGetMasterChannelGroup(manager->GetSystem(), &group);
  if (found != kAudioOk) return found;
  if (group == nullptr || values == nullptr || count <= 0) return 0;
  return AudioChannelGroupGetWaveData(group, values, count, channel);
}

int32_t MasterSpectrum(float* values, int32_t count, int32_t channel, int32_t window) {
  SoundSystemManager* manager = ManagerForScript("SoundOutput.GetSpectrumData");
  if (manager == nullptr) return 0;
  AudioChannelGroup* group = nullptr;
  const AudioResult found = AudioSystemGetMasterChannelGroup(manager->GetSystem(), &group);
  if (found != kAudioOk) return found;
  if (group == nullptr || values == nullptr || count <= 0) return 0;
  return AudioChannelGroupGetSpectrum(group, values, count, channel, window);
}

int32_t ScriptOutputRate() {
  SoundSystemManager* manager = ManagerForScript("SoundOutput.OutputSampleRate");
  return manager != nullptr ? manager->GetOutputRate() : 0;
}

void SetScriptOutputRate(int32_t rate) {
  if (SoundSystemManager* manager = ManagerForScript("SoundOutput.OutputSampleRate")) manager->SetOutputRate(rate);
}

void SetScriptDspBlocks(uint32_t length, int32_t count) {
  if (SoundSystemManager* manager = ManagerForScript("SoundOutput.SetDspBufferSize"))
    manager->SetDspBufferSize(length, count);
}

float ScriptOutputVolume() {
  SoundSystemManager* manager = ManagerForScript("SoundOutput.Volume");
  return manager != nullptr ? manager->volume : 0.0f;
}

void SetScriptOutputVolume(float value) {
  if (SoundSystemManager* manager = ManagerForScript("SoundOutput.Volume")) {
    manager->volume = std::clamp(value, 0.0f, 1.0f);
    manager->SetVolume(manager->volume);
  }
}

bool ScriptOutputPaused() {
  SoundSystemManager* manager = ManagerForScript("SoundOutput.Paused");
  return manager != nullptr && manager->IsPaused();
}

void SetScriptOutputPaused(bool paused) {
  if (SoundSystemManager* manager = ManagerForScript("SoundOutput.Paused")) manager->SetPaused(paused);
}

int32_t ScriptDriverSpeakerMode() {
  SoundSystemManager* manager = ManagerForScript("SoundOutput.DriverSpeakerMode");
  return manager != nullptr ? manager->GetDriverSpeakerMode() : 0;
}

void ScriptDspBlocks(int32_t& length, int32_t& count) {
  SoundSystemManager* manager = ManagerForScript("SoundOutput.GetDspBufferSize");
  if (manager == nullptr) return;
  uint32_t blockLength = 0;
  int32_t blockCount = 0;
  const AudioResult result = AudioSystemGetDspBufferSize(manager->GetSystem(), &blockLength, &blockCount);
  if (result != kAudioOk) {
    ReportErrorString(FormatString("SoundOutput.GetDspBufferSize: %s", AudioResultText(result)), 0, __FILE__, __LINE__,
                      kReportError);
    return;
  }
  length = static_cast<int32_t>(std::min<uint32_t>(blockLength, INT32_MAX));
  count = blockCount;
}

void InstallScriptAudioFilterServices() {
  ScriptBehaviourServices services = GetScriptBehaviourServices();
  services.createAudioFilter = &CreateFilter;
  services.destroyAudioFilter = &DestroyFilter;
  services.getAudioFilterUnit = &UnitOfFilter;
  services.setAudioUnitBypass = &SetUnitBypass;
  SetScriptBehaviourServices(services);
  SetScriptFilterCall(&RunFilter, &FilterAttached);
  SetScriptFilterDspHook(&ScriptUnitOf);
}

}  // namespace orrery
