/*
 * Gives each script behaviour an engine effect unit and runs the behaviour's filter on the blocks
 * passing through it. The unit carries its record as user data, so the mixing thread gets from
 * unit to behaviour without touching the main thread's list of records. A unit can be released and
 * made again while its record stays; destroying the record ends both.
 */
#include "audio/ScriptFilterDsp.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/SoundEmitterComponent.h"
#include "audio/SoundNames.h"
#include "audio/SoundSystemManager.h"

namespace orrery {

namespace {

// Atomic because the main thread sets it while the mixer may be reading. The enabled check is
// plain: it is read only where a unit is made.
std::atomic<ScriptFilterCall> gCall{nullptr};
ScriptFilterEnabled gEnabled = nullptr;

// Every live record (main thread only).
std::vector<ScriptFilterRecord*>& Records() {
  static std::vector<ScriptFilterRecord*> records;
  return records;
}

AudioResult ScriptFilterRead(DspNode* state, float* in, float* out, uint32_t length, int32_t inChannels,
                             int32_t outChannels) {
  // Each exit reports success, and the output is filled before the later checks, so a missing
  // record or call never leaves stale samples in it.
  if (out == nullptr || inChannels < 1 || outChannels < 1) return kAudioOk;
  const size_t outCount = static_cast<size_t>(length) * static_cast<size_t>(outChannels);
  // The block passes unchanged unless the script's answer replaces it.
  if (in != nullptr && inChannels == outChannels) {
    if (in != out) std::memcpy(out, in, outCount * sizeof(float));
  } else {
    std::fill(out, out + outCount, 0.0f);
  }
  // The script works in place with a single channel count, so a block whose counts differ stays
  // silent and is not offered to it.
  if (inChannels != outChannels) return kAudioOk;
  void* data = nullptr;
  if (AudioDspGetUserData(state, &data) != kAudioOk || data == nullptr) return kAudioOk;
  auto* record = static_cast<ScriptFilterRecord*>(data);
  const ScriptFilterCall call = gCall.load(std::memory_order_acquire);
  if (record->mark != ScriptFilterRecord::kMark || call == nullptr || record->behaviour == nullptr) return kAudioOk;
  if (outCount > static_cast<size_t>(INT32_MAX)) return kAudioOk;
  record->busy.store(1, std::memory_order_release);
  call(record->behaviour, out, static_cast<int32_t>(outCount), inChannels, record->framesPerSecond);
  record->busy.store(0, std::memory_order_release);
  return kAudioOk;
}

}  // namespace

// A null call turns the units into pass-throughs without releasing them.
void SetScriptFilterCall(ScriptFilterCall call, ScriptFilterEnabled enabled) {
  gEnabled = enabled;
  gCall.store(call, std::memory_order_release);
}

ScriptFilterRecord* CreateScriptFilter(void* behaviour) {
  auto* record = new ScriptFilterRecord();
  record->behaviour = behaviour;
  Records().push_back(record);
  // Bypassed unless the behaviour is enabled: a unit asked for after the
  // behaviour was enabled gets no later call that would take the bypass away.
  EnsureScriptFilterUnit(record);
  return record;
}

DspNode* EnsureScriptFilterUnit(ScriptFilterRecord* record) {
  if (record == nullptr) return nullptr;
  if (record->dsp != nullptr) return record->dsp;
  SoundSystemManager* manager = GetSoundSystemManager();
  if (manager == nullptr || manager->GetSystem() == nullptr) return nullptr;
  // All zero but the read callback and the record: channels follow the
  // input.
  AudioDspPublicDescription description;
  std::strncpy(description.name, kScriptFilterUnitName, kDspNameBytes - 1);
  description.read = &ScriptFilterRead;
  description.userData = record;
  DspNode* made = nullptr;
  const AudioResult result = AudioSystemCreateDsp(manager->GetSystem(), &description, &made);
  // Success without a unit counts as a failure too, reported as unsupported because the result
  // itself would read as ok.
  if (result != kAudioOk || made == nullptr) {
    ReportAudioResult(kScriptFilterCreateContext, result != kAudioOk ? result : kAudioUnsupported);
    return nullptr;
  }
  record->dsp = made;
  record->framesPerSecond = manager->GetOutputRate();
  AudioDspSetBypass(made, gEnabled == nullptr || !gEnabled(record->behaviour));
  return made;
}

// The emitter stops before the unit it plays is released. The pointer is cleared even when the
// release fails, so EnsureScriptFilterUnit makes a new unit later.
void ReleaseScriptFilterUnit(ScriptFilterRecord* record) {
  if (record == nullptr || record->dsp == nullptr) return;
  if (record->emitter != nullptr) record->emitter->Stop();
  record->emitter = nullptr;
  const AudioResult result = AudioDspRelease(record->dsp);
  if (result != kAudioOk) ReportAudioResult(kScriptFilterReleaseContext, result);
  record->dsp = nullptr;
}

// The unit must go before the record, since its read callback reaches the record through user
// data.
void DestroyScriptFilter(ScriptFilterRecord* record) {
  if (record == nullptr) return;
  ReleaseScriptFilterUnit(record);
  std::vector<ScriptFilterRecord*>& records = Records();
  records.erase(std::remove(records.begin(), records.end(), record), records.end());
  record->mark = 0;
  delete record;
}

// The user data is only compared with live records, never dereferenced, so a unit carrying
// something else is harmless.
ScriptFilterRecord* ScriptFilterOfUnit(DspNode* unit) {
  if (unit == nullptr) return nullptr;
  void* data = nullptr;
  if (AudioDspGetUserData(unit, &data) != kAudioOk || data == nullptr) return nullptr;
  for (ScriptFilterRecord* record : Records())
    if (record == data && record->dsp == unit) return record;
  return nullptr;
}

void ReleaseAllScriptFilterUnits() {
  // Walks a copy, so a change to the list while an emitter stops cannot upset the loop.
  const std::vector<ScriptFilterRecord*> records = Records();
  for (ScriptFilterRecord* record : records) ReleaseScriptFilterUnit(record);
}

}  // namespace orrery
