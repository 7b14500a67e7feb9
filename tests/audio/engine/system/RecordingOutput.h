// A test output plug-in that records every call the engine makes to it and
// answers as the test sets it up. Registered through a system's registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/engine/plugin/PluginDescriptions.h"

namespace orrery {

inline constexpr int32_t kRecordingOutputType = 77;

struct RecordingOutputScript {
  int32_t driverCount = 3;
  uint32_t caps = 0x30;
  int32_t capsRate = 44100;
  int32_t capsSpeakerMode = 5;
  int32_t hardwareChannels = 12;
  int32_t initRate = 0;          // non-zero: init answers with this rate
  int32_t initSpeakerMode = -1;  // >= 0: init answers with this speaker mode
  AudioResult initResult = kAudioOk;
  AudioResult startResult = kAudioOk;
  AudioResult updateResult = kAudioOk;
  int32_t lastInitDriver = -1;
  uint32_t lastInitFlags = 0;
  int32_t lastInitChannels = 0;
  int32_t lastBlockLength = 0;
  int32_t lastBlockCount = 0;
  void* lastDriverData = nullptr;
  std::vector<std::string> calls;
};

// The one script all recording outputs of the process answer from.
RecordingOutputScript& RecordingScript();
// A fresh script (clears the calls).
void ResetRecordingScript();
// The description: every callback present, or only the older forms.
AudioOutputDescription RecordingOutputDescription(bool newerForms = true);

class AudioSystem;
// Registers the recording output in the system's registry and selects it:
// what every system fixture does before its own set-up.
AudioResult SelectRecordingOutput(AudioSystem* system);

}  // namespace orrery
