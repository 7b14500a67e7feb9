// A test output plug-in with record drivers over a synthetic source: the
// test sets the device's format, rate and ring, and calls Produce to have
// the "device" write frames of a source function into its capture ring,
// whose write position the output reports (or a position the test forces).
// It never mixes by itself: tests call the engine's mix entry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/engine/AudioResult.h"

namespace orrery {

class AudioSystem;

inline constexpr int32_t kCaptureOutputType = 78;

struct CaptureScript {
  int32_t drivers = 2;
  int32_t deviceFormat = 2;  // 16-bit
  int32_t deviceRate = 0;    // 0: the sound's rate
  uint32_t ringFrames = 8192;
  int32_t minimumRate = 8000;
  int32_t maximumRate = 96000;
  // A sample of the source in [-1, 1]: written as the device's format
  // (16-bit: x 32767 rounded; float as it is).
  std::function<double(uint64_t frame, int32_t channel)> source;
  // Raw bytes of an 8-bit device (unsigned, 128 silence).
  std::function<uint8_t(uint64_t frame, int32_t channel)> source8;
  bool forcePosition = false;
  uint32_t forcedPosition = 0;
  AudioResult startResult = kAudioOk;
  bool driverInfo = true;  // false: the output has no driver-info callback
  // The name a record driver reports (empty: "capture device <index>").
  std::function<std::string(int32_t index)> deviceName;

  // What the device did.
  std::vector<uint8_t> ring;
  int32_t channels = 0;
  uint64_t produced = 0;
  int32_t starts = 0;
  int32_t stops = 0;
  int32_t locks = 0;
  int32_t unlocks = 0;
  std::vector<std::string> calls;

  // The device captures frames more frames.
  void Produce(uint32_t frames);
  // The value a source frame has once in the device's format, as the
  // engine's float conversion gives it back.
  double DeviceValue(uint64_t frame, int32_t channel) const;
};

CaptureScript& CaptureOutputScript();
void ResetCaptureOutputScript();
// Registers the capture output in the system's registry and selects it.
AudioResult SelectCaptureOutput(AudioSystem* system);

}  // namespace orrery
