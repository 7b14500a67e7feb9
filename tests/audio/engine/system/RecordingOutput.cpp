/*
 * Supplies a fake audio output whose callbacks append a line to one process-wide script and take
 * their answers from its fields. Both init forms end in a common helper that keeps the arguments
 * of the latest call. A builder puts the callbacks into a description, which is then registered
 * with a system and selected by its type number. Since the script outlives any one system, tests
 * reset it before their own set-up.
 */
#include "RecordingOutput.h"

#include "audio/engine/system/AudioSystem.h"

namespace orrery {
namespace {

RecordingOutputScript gScript;

AudioResult DriverCount(AudioOutputState*, int32_t* count) {
  gScript.calls.push_back("driver count");
  *count = gScript.driverCount;
  return kAudioOk;
}
AudioResult DriverCapsOld(AudioOutputState*, int32_t index, uint32_t* caps) {
  gScript.calls.push_back("caps (older) " + std::to_string(index));
  *caps = gScript.caps;
  return kAudioOk;
}
AudioResult DriverCaps(AudioOutputState*, int32_t index, uint32_t* caps, int32_t* rate, int32_t* mode) {
  gScript.calls.push_back("caps " + std::to_string(index));
  *caps = gScript.caps;
  *rate = gScript.capsRate;
  *mode = gScript.capsSpeakerMode;
  return kAudioOk;
}
// Writes the hardware channel count alone; the other outputs keep whatever the caller put in them.
AudioResult DriverInfo(AudioOutputState*, int32_t index, uint32_t*, int32_t*, int32_t*, int32_t* hardware) {
  gScript.calls.push_back("info " + std::to_string(index));
  *hardware = gScript.hardwareChannels;
  return kAudioOk;
}
AudioResult Answer(int32_t driver, uint32_t flags, int32_t* rate, int32_t channels, int32_t blockLength,
                   int32_t blockCount, void* data) {
  gScript.lastInitDriver = driver;
  gScript.lastInitFlags = flags;
  gScript.lastInitChannels = channels;
  gScript.lastBlockLength = blockLength;
  gScript.lastBlockCount = blockCount;
  gScript.lastDriverData = data;
  // Zero leaves the requested rate standing, as a driver that accepts it would.
  if (gScript.initRate != 0) *rate = gScript.initRate;
  return gScript.initResult;
}
AudioResult Init(AudioOutputState*, int32_t driver, uint32_t flags, int32_t* rate, int32_t channels, int32_t*,
                 int32_t* mode, int32_t blockLength, int32_t blockCount, uintptr_t, uintptr_t, void* data) {
  gScript.calls.push_back("init " + std::to_string(driver));
  // Mode 0 counts as an answer, which is why -1 and not 0 means leaving the request alone.
  if (gScript.initSpeakerMode >= 0) *mode = gScript.initSpeakerMode;
  return Answer(driver, flags, rate, channels, blockLength, blockCount, data);
}
// This form has no speaker mode argument, so initSpeakerMode has no effect through it.
AudioResult InitOld(AudioOutputState*, int32_t driver, uint32_t flags, int32_t* rate, int32_t channels, int32_t*,
                    int32_t blockLength, int32_t blockCount, void* data) {
  gScript.calls.push_back("init (older) " + std::to_string(driver));
  return Answer(driver, flags, rate, channels, blockLength, blockCount, data);
}
AudioResult CloseOld(AudioOutputState*) {
  gScript.calls.push_back("close");
  return kAudioOk;
}
AudioResult Update(AudioOutputState*) {
  gScript.calls.push_back("update");
  return gScript.updateResult;
}
AudioResult Start(AudioOutputState*) {
  gScript.calls.push_back("start");
  return gScript.startResult;
}
AudioResult Stop(AudioOutputState*) {
  gScript.calls.push_back("stop");
  return kAudioOk;
}

}  // namespace

RecordingOutputScript& RecordingScript() { return gScript; }
// Assigns into the same object, so references already handed out stay valid and see the defaults.
void ResetRecordingScript() { gScript = RecordingOutputScript{}; }

AudioOutputDescription RecordingOutputDescription(bool newerForms) {
  AudioOutputDescription d;
  d.name = "recording output";
  d.typeId = kRecordingOutputType;
  d.getDriverCount = DriverCount;
  d.getDriverCapsOld = DriverCapsOld;
  d.initOld = InitOld;
  d.closeOld = CloseOld;
  d.update = Update;
  d.start = Start;
  d.stop = Stop;
  // The older forms stay filled in either way; closeOld is the only close callback offered.
  if (newerForms) {
    d.getDriverCaps = DriverCaps;
    d.getDriverInfo = DriverInfo;
    d.init = Init;
  }
  return d;
}

AudioResult SelectRecordingOutput(AudioSystem* system) {
  PluginRegistry* registry = nullptr;
  AudioResult result = system->GetPluginRegistry(&registry);
  if (result != kAudioOk) return result;
  AudioOutputDescription d = RecordingOutputDescription();
  result = registry->RegisterOutput(&d, nullptr);
  if (result != kAudioOk) return result;
  // Selection goes by type number, so the output has to be registered first.
  return system->SetOutput(kRecordingOutputType);
}

}  // namespace orrery
