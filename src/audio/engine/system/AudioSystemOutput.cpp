// The system's plug-ins, its output and the output's drivers: loading the
// built-in plug-ins, choosing and opening an output, starting and stopping
// it around the mix, and noticing changes to the list of devices.
#include "audio/engine/system/AudioSystem.h"

#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/plugin/BuiltinPlugins.h"

namespace orrery {
namespace {

// Shortest time between two device checks made from Update; a forced check ignores it.
constexpr uint32_t kDeviceCheckIntervalMs = 1000;

}  // namespace

// ---------------------------------------------------------------- plug-ins

AudioResult AudioSystem::LoadPlugins() {
  // Each step below runs only while result is still kAudioOk, so the first failure falls through
  // to the single cleanup at the end, which releases the registry and lets a later call start
  // afresh.
  AudioResult result = PluginRegistry::Create(&registry_);
  if (result != kAudioOk) return result;
  registry_->SetSystem(this);
  result = registry_->SetPluginPath(pluginPath_);
  if (result == kAudioOk) result = registry_->RegisterExtraOutputs();
  const AudioOutputDescription* outputs[] = {GetWavWriterOutputDescription(), GetClockedSilentOutputDescription(),
                                             GetSilentOutputDescription()};
  for (const AudioOutputDescription* d : outputs) {
    if (result == kAudioOk) result = registry_->RegisterOutput(d, nullptr);
  }
  const BuiltinCodecRow* rows = GetBuiltinCodecRows();
  // Stops one short of the table's end: the last codec is registered after the DSP units. With 5
  // rows, rows 0 to 3 go in here and row 4 goes in below.
  for (int32_t i = 0; i + 1 < kBuiltinCodecCount && result == kAudioOk; ++i) {
    int32_t handle = 0;
    result = registry_->RegisterCodec(GetBuiltinCodecDescription(i), &handle, rows[i].priority);
    if (i == 0) firstCodecHandle_ = handle;
    if (rows[i].priority == kMpegCodecPriority) mpegCodecHandle_ = handle;
  }
  for (int32_t i = 0; i < kBuiltinDspCount && result == kAudioOk; ++i) {
    result = registry_->RegisterDsp(GetBuiltinDspDescription(i), nullptr);
  }
  if (result == kAudioOk) {
    result = registry_->RegisterCodec(GetBuiltinCodecDescription(kBuiltinCodecCount - 1), nullptr,
                                      rows[kBuiltinCodecCount - 1].priority);
  }
  if (result != kAudioOk) {
    registry_->Release();
    registry_ = nullptr;
    return result;
  }
  pluginsLoaded_ = true;
  return kAudioOk;
}

// Loads the plug-ins on first use, so it works before Init. The caller gets the system's own
// pointer, which dies when Close(false) or Release releases the registry.
AudioResult AudioSystem::GetPluginRegistry(PluginRegistry** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  if (!pluginsLoaded_) {
    AudioResult result = LoadPlugins();
    if (result != kAudioOk) return result;
  }
  *out = registry_;
  return kAudioOk;
}

// Stops, closes and deletes in that order. outputType_ is left alone, so a later Init can create
// the same kind of output again.
void AudioSystem::DestroyOutput() {
  if (output_ == nullptr) return;
  StopOutput();
  if (output_->opened && output_->description.closeOld != nullptr) output_->description.closeOld(&output_->state);
  DestroyOutputInstance(output_);
  output_ = nullptr;
  outputHandle_ = 0;
}

// Chooses the output by its type, where 0 asks for the platform's default. The instance is created
// but not opened; Init does that. Refused while the system runs, because the mix was built for the
// open output.
AudioResult AudioSystem::SetOutput(int32_t type) {
  if (initialised_) return kAudioAlreadyInitialised;
  if (output_ != nullptr) {
    // An output that already fits is kept along with its state, which makes repeated calls from
    // GetNumDrivers and Init cheap. Any other output is destroyed before the search, so a type
    // that is not found leaves the system with none.
    if (output_->description.typeId == type || (type == 0 && output_->description.typeId == kDefaultOutputType)) {
      return kAudioOk;
    }
    DestroyOutput();
  }
  if (!pluginsLoaded_) {
    AudioResult result = LoadPlugins();
    if (result != kAudioOk) return result;
  }
  if (type == 0) DefaultOutputType(&type);
  int32_t count = 0;
  registry_->GetNumOutputs(&count);
  for (int32_t i = 0; i < count; ++i) {
    int32_t handle = 0;
    AudioOutputDescription* record = nullptr;
    // A record that cannot be looked up is passed over rather than ending the search.
    if (registry_->GetOutputHandle(i, &handle) != kAudioOk || registry_->FindOutput(handle, &record) != kAudioOk) {
      continue;
    }
    if (record->typeId != type) continue;
    AudioResult result = registry_->CreateOutputInstance(record, &output_);
    if (result != kAudioOk) return result;
    // The resolved type is stored: after a request for 0 it holds what DefaultOutputType chose.
    outputType_ = type;
    outputHandle_ = handle;
    return kAudioOk;
  }
  return kAudioNotFound;
}

AudioResult AudioSystem::GetOutputType(int32_t* type) const {
  if (type == nullptr) return kAudioInvalidArgument;
  *type = outputType_;
  return kAudioOk;
}

// Before Init this creates the chosen output, so that drivers can be listed without opening one.
// The forced device check comes first and drops stale cached counts; its own result does not
// affect the answer. An output that cannot count its drivers reports zero with kAudioOk.
AudioResult AudioSystem::GetNumDrivers(int32_t* count) {
  if (count == nullptr) return kAudioInvalidArgument;
  *count = 0;
  if (!initialised_) {
    AudioResult result = SetOutput(outputType_);
    if (result != kAudioOk) return result;
  }
  if (output_ == nullptr) return kAudioNotInitialised;
  CheckDevices(true);
  if (output_->description.getDriverCount == nullptr) return kAudioOk;
  int32_t n = 0;
  AudioResult result = output_->description.getDriverCount(&output_->state, &n);
  if (result != kAudioOk) return result;
  output_->cachedDriverCount = n;
  *count = n;
  return kAudioOk;
}

AudioResult AudioSystem::GetDriverCaps(int32_t driver, uint32_t* caps, int32_t* rate, int32_t* speakerMode) {
  if (initialised_) return kAudioAlreadyInitialised;
  int32_t count = 0;
  AudioResult result = GetNumDrivers(&count);
  if (result != kAudioOk) return result;
  if (driver < 0 || driver >= count) return kAudioInvalidArgument;
  const AudioOutputDescription& d = output_->description;
  uint32_t c = 0;
  // These values are reported when the output fills in nothing, as with one that has none of the
  // query functions or just the older one, which gives the capability bits alone.
  int32_t r = 48000;
  int32_t mode = kAudioSpeakerModeStereo;
  int32_t hardware = 0;
  if (d.getDriverInfo != nullptr) {
    result = d.getDriverInfo(&output_->state, driver, &c, &r, &mode, &hardware);
    if (result != kAudioOk) return result;
  }
  // Runs after getDriverInfo and can overwrite its answers. The older form is tried when this one
  // is absent.
  if (d.getDriverCaps != nullptr) {
    result = d.getDriverCaps(&output_->state, driver, &c, &r, &mode);
  } else if (d.getDriverCapsOld != nullptr) {
    result = d.getDriverCapsOld(&output_->state, driver, &c);
  }
  if (result != kAudioOk) return result;
  // Kept for GetHardwareChannels, which reports it before Init.
  output_->hardwareChannels = hardware;
  if (caps != nullptr) *caps = c;
  if (rate != nullptr) *rate = r;
  if (speakerMode != nullptr) *speakerMode = mode;
  return kAudioOk;
}

// Reopens the output for SetDriver. Unlike InitOpenOutput it lets the driver write straight into
// speakerMode_, so the caller has to save the rate, format and mode first and compare them
// afterwards.
AudioResult AudioSystem::OpenOutput(int32_t driver, int32_t* outputChannels) {
  // The caller passes the fields to be changed through these.
  const AudioOutputDescription& d = output_->description;
  int32_t channels = OutputChannelsForMode();
  *outputChannels = channels;
  int32_t blockCount = static_cast<int32_t>(totalBufferLength_ / blockLength_);
  AudioResult result = kAudioOk;
  if (d.init != nullptr) {
    result = d.init(&output_->state, driver, initFlags_, &rate_, channels, &format_, &speakerMode_,
                    static_cast<int32_t>(blockLength_), blockCount, 0, 0, nullptr);
  } else if (d.initOld != nullptr) {
    result = d.initOld(&output_->state, driver, initFlags_, &rate_, channels, &format_,
                       static_cast<int32_t>(blockLength_), blockCount, nullptr);
  }
  if (result == kAudioOk) output_->opened = true;
  return result;
}

AudioResult AudioSystem::StartOutput() {
  if (output_ == nullptr) return kAudioNotInitialised;
  // A polling output is started by the engine's own mixer thread alone.
  if (output_->description.polling == 0 && output_->description.start != nullptr) {
    AudioResult result = output_->description.start(&output_->state);
    if (result != kAudioOk) return result;
  }
  // The driver was started first, so if the engine's side fails the driver is stopped again and
  // started stays false.
  AudioResult result = output_->StartEngineSide();
  if (result != kAudioOk) {
    if (output_->description.polling == 0 && output_->description.stop != nullptr) {
      output_->description.stop(&output_->state);
    }
    return result;
  }
  output_->started = true;
  return kAudioOk;
}

// Undoes StartOutput in reverse: the engine's side stops before the driver. Without a started
// output it does nothing, so callers need not check.
void AudioSystem::StopOutput() {
  if (output_ == nullptr || !output_->started) return;
  output_->StopEngineSide();
  if (output_->description.polling == 0 && output_->description.stop != nullptr) {
    output_->description.stop(&output_->state);
  }
  output_->started = false;
}

// Before Init the choice is just stored for Init to open. On a running system the output is
// stopped, closed and reopened on the new driver, and must come back with the same rate, format
// and speaker mode. Both -1 and 0 select the first driver.
AudioResult AudioSystem::SetDriver(int32_t driver) {
  int32_t count = 0;
  AudioResult result = GetNumDrivers(&count);
  if (result != kAudioOk) return result;
  if (driver < -1 || driver >= count) return kAudioInvalidArgument;
  if (driver == -1) driver = 0;
  if (!initialised_) {
    driver_ = driver;
    return kAudioOk;
  }
  if (hardwareSoundsCreated_) return kAudioNotInThisConfiguration;
  StopOutput();
  if (output_->description.closeOld != nullptr) output_->description.closeOld(&output_->state);
  output_->opened = false;
  const int32_t rate = rate_;
  const int32_t format = format_;
  const int32_t mode = speakerMode_;
  int32_t channels = 0;
  result = OpenOutput(driver, &channels);
  if (result != kAudioOk) return result;
  if (rate_ != rate || format_ != format || speakerMode_ != mode) {
    // The mix was built for the old format: keep it and leave the output
    // stopped and closed.
    rate_ = rate;
    format_ = format;
    speakerMode_ = mode;
    StopOutput();
    if (output_->description.closeOld != nullptr) output_->description.closeOld(&output_->state);
    output_->opened = false;
    return kAudioDriverFormatChanged;
  }
  result = StartOutput();
  if (result != kAudioOk) return result;
  // Recorded after the new driver has started, so GetDriver keeps naming the previous one when the
  // switch fails.
  driver_ = driver;
  return kAudioOk;
}

AudioResult AudioSystem::GetDriver(int32_t* driver) const {
  if (driver == nullptr) return kAudioInvalidArgument;
  *driver = driver_;
  return kAudioOk;
}

AudioResult AudioSystem::GetHardwareChannels(int32_t* count) {
  if (count == nullptr) return kAudioInvalidArgument;
  if (initialised_) {
    *count = 0;  // every voice is mixed in software: no hardware voice pools exist
    return kAudioOk;
  }
  AudioResult result = SetOutput(outputType_);
  if (result != kAudioOk) return result;
  *count = output_->hardwareChannels;
  return kAudioOk;
}

// Update calls this unforced, at a limited rate and just when a callback is set; GetNumDrivers
// forces it. A forced check does not call the application but leaves deviceListChanged_ set, so
// the next unforced check that gets past the interval reports the change.
AudioResult AudioSystem::CheckDevices(bool force) {
  uint32_t now = 0;
  if (!force) {
    if (callback_ == nullptr) return kAudioOk;
    MillisecondTimer(&now);
    // The unsigned difference stays right when the timer wraps: a last check at 4294967290 and a
    // time of 4 give 10 ms. The first check does not wait, as there is no earlier time to compare
    // with.
    if (deviceCheckedOnce_ && now - lastDeviceCheckMs_ < kDeviceCheckIntervalMs) return kAudioOk;
    lastDeviceCheckMs_ = now;
    deviceCheckedOnce_ = true;
  }
  bool changed = false;
  AudioResult result = DeviceCountChanged(&changed);
  if (result != kAudioOk) return result;
  if (changed) {
    deviceListChanged_ = true;
    if (output_ != nullptr) {
      // -1 marks both cached counts as unknown.
      output_->cachedDriverCount = -1;
      output_->cachedRecordDriverCount = -1;
    }
  }
  // callback_ is known to be set here, because an unforced call without one returned at the top.
  if (!force && deviceListChanged_) {
    callback_(this, 0, nullptr, nullptr);
    deviceListChanged_ = false;
  }
  return kAudioOk;
}

}  // namespace orrery
