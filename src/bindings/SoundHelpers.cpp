/*
 * Joins sound and scripts in both directions. Towards the engine, the bindings call the free
 * functions, which check their input, raise script exceptions or fall back to neutral values, and
 * pass the work on to a clip, an emitter or the sound manager. Towards scripts,
 * InstallScriptAudioFilterServices registers the functions through which audio code runs a
 * behaviour's filter or a clip's read and position methods. PrepareScriptSamples has to look those
 * clip methods up before ReadScriptSamples or SetScriptSamplePosition can call them. Reads share a
 * small set of pinned arrays behind one lock until ReleaseSampleArrays drops them.
 */
#include "bindings/SoundHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>

#include "audio/ScriptFilterDsp.h"
#include "audio/SoundFilterComponents.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/AudioResult.h"
#include "core/log/Log.h"
#include "core/objects/ObjectRef.h"
#include "core/text/FormatString.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptCaches.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptManager.h"
#include "script/ScriptMethodCall.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptRuntimeStartup.h"
#include "script/ScriptThreads.h"
#include "core/objects/ProduceObject.h"
#include "core/threads/PlatformMutex.h"

#include <cstring>
#include <map>

namespace orrery {

namespace {

// The attribute lets the compiler check the arguments against the format, and it sits on a
// separate declaration because GCC does not take it in this place on a definition.
void RaiseArgumentNull(const char* format, ...) __attribute__((format(printf, 1, 2)));
void RaiseArgumentNull(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // Callers still return by hand after raising, so nothing here depends on whether the raise
  // itself leaves the function.
  RaiseScriptExceptionByName("System", "ArgumentNullException", format, arguments);
  va_end(arguments);
}

// The service table passes filters and behaviours as void*, so these adapters restore the types.
// What CreateFilter returns is the record that DestroyFilter and UnitOfFilter cast back, and no
// other pointer may be given to them.
void* CreateFilter(ScriptBehaviourComponent* behaviour) { return CreateScriptFilter(behaviour); }

void DestroyFilter(void* filter) { DestroyScriptFilter(static_cast<ScriptFilterRecord*>(filter)); }

void* UnitOfFilter(void* filter) { return EnsureScriptFilterUnit(static_cast<ScriptFilterRecord*>(filter)); }

void SetUnitBypass(void* unit, bool bypass) { AudioDspSetBypass(static_cast<DspNode*>(unit), bypass); }

// The behaviour pointer must really be a ScriptBehaviourComponent: the cast is not checked.
// Registered together with FilterAttached, which takes the same pointer.
bool RunFilter(void* behaviour, float* samples, int32_t count, int32_t channels, int32_t framesPerSecond) {
  return InvokeBehaviourAudioFilter(static_cast<ScriptBehaviourComponent*>(behaviour), samples, count, channels,
                                    framesPerSecond);
}

bool FilterAttached(void* behaviour) {
  return static_cast<ScriptBehaviourComponent*>(behaviour)->IsAddedToManager();
}

// --- Script clips ---

// The float arrays the engine's reads hand to scripts: one kept (pinned, so
// its elements stay put) per length asked for, made on first need; the
// lock keeps two engine threads from sharing one at once.
struct SampleArray {
  // The raw pointer stays usable between calls only because the pin below keeps the array alive
  // and in place.
  ScriptArray* array = nullptr;
  ScriptGcHandle pin = 0;
};
// Held by ReadScriptSamples from the choice of an array until the last copy out of it, and by
// ReleaseSampleArrays while the pins are freed.
PlatformMutex gSampleArraysLock;
// Keyed by length in floats. Entries are not replaced one by one; they stay until
// ReleaseSampleArrays empties the whole map.
std::map<uint32_t, SampleArray> gSampleArrays;

// Under gSampleArraysLock, on a thread attached to the runtime. A length
// beyond the kept ones gets an array for this call alone.
ScriptArray* SampleArrayOfLength(uint32_t length, ScriptClass* floatClass) {
  auto kept = gSampleArrays.find(length);
  if (kept != gSampleArrays.end()) return kept->second.array;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptArray* array = api.ScriptApiArrayNew(api.ScriptApiDomainGet(), floatClass, length);
  // A failed allocation is passed on as null and not kept, so a later read of that length tries
  // again. With kScriptSampleArrayLengths entries present, the new array is returned without a pin
  // or an entry.
  if (array == nullptr || gSampleArrays.size() >= kScriptSampleArrayLengths) return array;
  SampleArray entry;
  entry.array = array;
  // The second argument asks for a pinning handle; it has to be freed through the runtime, which
  // ReleaseSampleArrays does.
  entry.pin = api.ScriptApiGcHandleNew(reinterpret_cast<ScriptObject*>(array), 1);
  gSampleArrays[length] = entry;
  return array;
}

void ReleaseSampleArrays() {
  PlatformMutexLock lock(gSampleArraysLock);
  // Handles can be given back only to a running runtime. The map is emptied in either case, so
  // pointers from a stopped runtime are not handed out again.
  if (IsScriptRuntimeRunning()) {
    const ScriptRuntimeApi& api = GetScriptRuntimeApi();
    for (auto& [length, entry] : gSampleArrays) api.ScriptApiGcHandleFree(entry.pin);
  }
  gSampleArrays.clear();
}

// One method of a script clip, with its arguments, on the calling thread
// attached to the runtime for the call only; an exception is logged naming
// the clip. False when the call raised or could not be made.
bool CallClipMethod(SoundAsset* clip, const void* method, void** arguments) {
  ScriptObject* target = GetOrCreateScriptObject(clip);
  if (target == nullptr || method == nullptr) return false;
  ScriptObject* exception = nullptr;
  // The script's exception comes back through the out pointer, so it ends here as a log entry and
  // a false result and does not travel on into the audio code that asked for samples.
  InvokeScriptMethodRecord(static_cast<const ScriptMethodRecord*>(method), target, arguments, &exception);
  if (exception != nullptr) {
    LogScriptException(exception, clip->GetInstanceId(), LabeledString());
    return false;
  }
  return true;
}

// The count is in floats, not frames. The cheap checks come first, so a clip without a read method
// never attaches the thread or takes the lock.
bool ReadScriptSamples(SoundAsset* clip, float* samples, uint32_t count) {
  if (clip == nullptr || samples == nullptr || clip->scriptReadMethod == nullptr) return false;
  ScriptThreadScope attachment;
  if (!attachment.IsAttached()) return false;
  ScriptManager* manager = GetScriptManager();
  ScriptClass* floatClass = manager != nullptr ? manager->GetEngineClass(kEngineSingleClass) : nullptr;
  if (floatClass == nullptr) return false;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  // Declared after the thread attachment, so it is destroyed first: the lock is released while the
  // thread is still attached.
  PlatformMutexLock lock(gSampleArraysLock);
  // In pieces of at most the capacity: what the script gave before an
  // exception stays, the rest of the engine's buffer is left as it was.
  for (uint32_t done = 0; done < count;) {
    // A read of 10000 floats runs as 4096, 4096 and 1808, which needs arrays of two lengths only;
    // repeated reads of the same size then find both already kept.
    const uint32_t piece = std::min(count - done, kScriptSampleArrayCapacity);
    ScriptArray* array = SampleArrayOfLength(piece, floatClass);
    if (array == nullptr) return false;
    void* arguments[1] = {array};
    if (!CallClipMethod(clip, clip->scriptReadMethod, arguments)) return false;
    // The copy happens under the same lock as the call. Released in between, another thread could
    // have the same kept array refilled before its samples were taken.
    const auto* elements = reinterpret_cast<const float*>(api.ScriptApiArrayElementAddress(array, sizeof(float), 0));
    std::memcpy(samples + done, elements, sizeof(float) * piece);
    done += piece;
  }
  return true;
}

void SetScriptSamplePosition(SoundAsset* clip, uint32_t position) {
  if (clip == nullptr || clip->scriptPositionMethod == nullptr) return;
  ScriptThreadScope attachment;
  if (!attachment.IsAttached()) return;
  // Scripts receive a signed int, so larger positions are held at its maximum: 3000000000 arrives
  // as 2147483647 and not as a negative number.
  int32_t value = static_cast<int32_t>(std::min<uint32_t>(position, INT32_MAX));
  // A number is passed by the address of its value, while the array in ReadScriptSamples is passed
  // as the object pointer itself. The local has to outlive the call.
  void* arguments[1] = {&value};
  CallClipMethod(clip, clip->scriptPositionMethod, arguments);
}

// Looks the two methods up once per clip so that the sample calls need no search by name. The clip
// must not be null.
void PrepareScriptSamples(SoundAsset* clip) {
  // Cleared before anything can return early: a clip without a wrapper is left with no methods,
  // and the read and position calls then turn it away.
  clip->scriptReadMethod = nullptr;
  clip->scriptPositionMethod = nullptr;
  ScriptManager* manager = GetScriptManager();
  ScriptObject* target = GetOrCreateScriptObject(clip);
  if (manager == nullptr || target == nullptr) return;
  ScriptClass* scriptClass = GetScriptRuntimeApi().ScriptApiObjectGetClass(target);
  ScriptMethodCache& methods = manager->GetMethodCache();
  // Static methods are rejected because CallClipMethod invokes with the clip's wrapper as target.
  // The const_cast only fits the field's type; the record is used as const again when called.
  clip->scriptReadMethod = const_cast<ScriptMethodRecord*>(methods.FindInClass(scriptClass, kClipReadMethodName, kMethodFilterRejectStatic));
  clip->scriptPositionMethod =
      const_cast<ScriptMethodRecord*>(methods.FindInClass(scriptClass, kClipPositionMethodName, kMethodFilterRejectStatic));
}

// A component that is not a script behaviour has no script unit and gives null. For a behaviour,
// the flag picks between the accessor for getting a unit and the one for an existing unit only.
DspNode* ScriptUnitOf(ComponentBase* component, bool create) {
  auto* behaviour = ObjectCast<ScriptBehaviourComponent>(component);
  if (behaviour == nullptr) return nullptr;
  return static_cast<DspNode*>(create ? behaviour->GetAudioFilterUnit() : behaviour->GetExistingAudioFilterUnit());
}

// A non-null result also promises a non-null GetSystem(), which the master and buffer-size queries
// rely on. The member name becomes the start of the message, as in "SoundOutput.Volume: there is
// no sound output".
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
  // Starting from the existing key keeps its time and slopes, and later keys are not touched. An
  // empty curve gets a single key with the default time and slopes.
  if (curve.KeyCount() > 0) key = curve.KeyAt(0);
  // NaN fails the comparison with itself and becomes 0; std::clamp alone would let it through. A
  // value of 1.5 is stored as 1.
  key.value = value == value ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
  if (curve.KeyCount() > 0) {
    curve.SetKeyAt(0, key);
  } else {
    curve.AssignKeys(&key, 1);
  }
}

}  // namespace

void ReadClipSamples(SoundAsset& clip, float* values, int32_t count, int32_t offset) {
  // Tested before the empty-buffer check, so a clip without channels is reported even for an empty
  // array, and the division below cannot be by zero.
  if (clip.channelCount <= 0) {
    RaiseArgumentScriptException("SoundAsset.GetData: the clip has no channels");
    return;
  }
  if (count <= 0 || values == nullptr) return;
  // Only whole frames are asked for: 7 floats of a 2-channel clip make 3 frames, and the last
  // float is not part of the request.
  const uint32_t frames = static_cast<uint32_t>(count) / static_cast<uint32_t>(clip.channelCount);
  clip.GetData(values, frames, static_cast<uint32_t>(offset));
}

bool WriteClipSamples(SoundAsset& clip, bool arrayGiven, const float* values, int32_t count, int32_t offset) {
  // No array is a mistake of the caller's, not an empty write: it is told.
  if (!arrayGiven) {
    RaiseArgumentNull("SoundAsset.SetData: the array of samples is null");
    return false;
  }
  if (clip.channelCount <= 0) {
    RaiseArgumentScriptException("SoundAsset.SetData: the clip has no channels");
    return false;
  }
  // These cases return false without an exception, unlike the two above. True means the samples
  // were handed to SetData.
  if (count <= 0 || values == nullptr || clip.GetSound() == nullptr) return false;
  const uint32_t frames = static_cast<uint32_t>(count) / static_cast<uint32_t>(clip.channelCount);
  clip.SetData(values, frames, static_cast<uint32_t>(offset));
  return true;
}

// Takes the delay in samples at kScriptDelayReferenceRate and converts it to samples at the output
// rate. A zero delay needs no conversion and does not look for the manager.
void PlayEmitterAfter(SoundEmitterComponent& emitter, uint64_t delay) {
  if (delay != 0) {
    SoundSystemManager* manager = GetSoundSystemManager();
    // Without a manager or a positive rate the reference rate stands in, which leaves the delay
    // unchanged. At 48000, a delay of 44100 becomes 48000: one second either way.
    const int32_t rate = manager != nullptr ? manager->GetOutputRate() : 0;
    // In long double: a delay near the top of the range would overflow a
    // product of integers.
    const long double scaled =
        static_cast<long double>(delay) * static_cast<long double>(rate > 0 ? rate : kScriptDelayReferenceRate) /
        static_cast<long double>(kScriptDelayReferenceRate);
    // Converting a floating value beyond the range of uint64_t is undefined, so it is held at the
    // maximum first.
    delay = scaled >= 18446744073709551615.0L ? UINT64_MAX : static_cast<uint64_t>(scaled);
  }
  // Play takes the low half first, then the high half: a delay of 4294967301 is passed as 5 and 1.
  emitter.Play(static_cast<uint32_t>(delay & 0xffffffffu), static_cast<uint32_t>(delay >> 32));
}

float EmitterPanLevel(const SoundEmitterComponent& emitter) { return FirstKeyValue(emitter.panLevelCurve); }
void SetEmitterPanLevel(SoundEmitterComponent& emitter, float value) { SetFirstKeyValue(emitter.panLevelCurve, value); }
// The curve holds the spread as a fraction of kSpreadUnit, so reading multiplies by it and
// SetEmitterSpread divides. The setter's clamp to 0..1 means that twice the unit reads back as one
// unit.
float EmitterSpread(const SoundEmitterComponent& emitter) {
  return FirstKeyValue(emitter.spreadCurve) * SoundEmitterComponent::kSpreadUnit;
}
void SetEmitterSpread(SoundEmitterComponent& emitter, float degrees) {
  SetFirstKeyValue(emitter.spreadCurve, degrees / SoundEmitterComponent::kSpreadUnit);
}

int32_t WholeLevel(float value) {
  if (!(value == value)) return 0;
  // 2147483520 is the largest float below 2^31. A bound of 2147483647 would round up to 2^31 and
  // overflow the conversion. -3.7 gives -3, and 3e9 gives 2147483520.
  return static_cast<int32_t>(std::clamp(std::trunc(value), -2147483648.0f, 2147483520.0f));
}

void EmitterWaveData(SoundEmitterComponent& emitter, float* values, int32_t count, int32_t channel) {
  // Channel 0 means the emitter has none at the moment; the caller's buffer is then left as it
  // was. EmitterSpectrum follows the same rule.
  if (emitter.GetChannel() == 0 || values == nullptr || count <= 0) return;
  AudioChannelGetWaveData(emitter.GetChannel(), values, count, channel);
}

void EmitterSpectrum(SoundEmitterComponent& emitter, float* values, int32_t count, int32_t channel, int32_t window) {
  if (emitter.GetChannel() == 0 || values == nullptr || count <= 0) return;
  AudioChannelGetSpectrum(emitter.GetChannel(), values, count, channel, window);
}

// Reports the mode that was requested; ScriptDriverSpeakerMode asks the manager for the driver's
// own.
int32_t ScriptSpeakerMode() {
  SoundSystemManager* manager = ManagerForScript("SoundOutput.SpeakerMode");
  return manager != nullptr ? manager->requestedSpeakerMode : 0;
}

void SetScriptSpeakerMode(int32_t mode) {
  if (SoundSystemManager* manager = ManagerForScript("SoundOutput.SpeakerMode")) manager->SetSpeakerMode(mode);
}

// The result is the audio engine's code, from either the group lookup or the read itself. A
// missing manager, group or buffer gives 0 without a read.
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
    // The field is what ScriptOutputVolume reads back, so it takes the clamped value before the
    // same value is applied: setting 2 reads back as 1.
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
  // Filled as locals, so a missing manager or a failed query leaves the caller's length and count
  // untouched.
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
  // Starts from the services already installed and replaces four entries, so the others survive
  // the write back.
  ScriptBehaviourServices services = GetScriptBehaviourServices();
  services.createAudioFilter = &CreateFilter;
  services.destroyAudioFilter = &DestroyFilter;
  services.getAudioFilterUnit = &UnitOfFilter;
  services.setAudioUnitBypass = &SetUnitBypass;
  SetScriptBehaviourServices(services);
  SetScriptFilterCall(&RunFilter, &FilterAttached);
  ScriptSampleCalls samples;
  samples.read = &ReadScriptSamples;
  samples.setPosition = &SetScriptSamplePosition;
  samples.prepare = &PrepareScriptSamples;
  samples.release = &ReleaseSampleArrays;
  SetScriptSampleCalls(samples);
  SetScriptFilterDspHook(&ScriptUnitOf);
}

void ConstructSoundClipForScript(ScriptObject* wrapper) {
  SoundAsset* clip = ProduceObjectOfClass<SoundAsset>();
  if (clip == nullptr) {
    RaiseEngineScriptException("%s", "The sound clip could not be made");
    return;
  }
  clip->Reset();
  // Bound before AfterLoad, so the clip already has its script wrapper when its load step runs.
  BindScriptObject(wrapper, clip);
  clip->AfterLoad(kAfterLoadCreatedAtRuntime);
}

void MakeClipScriptSound(SoundAsset& clip, const LabeledString& name, int32_t lengthSamples, int32_t channels,
                         int32_t frequency, bool threeD, bool stream) {
  // Widened to 64 bits first; even two int32 maxima times 4 still fit. Negative values count as 0
  // here, since converting them would give huge numbers. 536870911 samples of 2 channels make
  // 4294967288 bytes and pass, while 536870912 make 4294967296 and are refused.
  const uint64_t bytes = static_cast<uint64_t>(std::max(lengthSamples, 0)) * static_cast<uint64_t>(std::max(channels, 0)) * 4u;
  if (bytes > UINT32_MAX) {
    RaiseArgumentScriptException("%d samples of %d channels are more than a clip holds", lengthSamples, channels);
    return;
  }
  clip.CreateUserClip(name.View(), lengthSamples, channels, frequency, threeD, stream);
}

}  // namespace orrery
