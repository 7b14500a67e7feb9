// One recording from a record driver's input device into a user sound. The
// system makes it (AudioSystem::RecordStart), the output's record callbacks
// open the device and fill its device fields, and each mix of the output
// copies what the device captured since the last one into the sound,
// converting the device's format and, when the rates differ, resampling
// through a generator node that reads the device's frames.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

class AudioSound;
class DspGeneratorNode;

// Frames of the float buffer a recording converts through.
inline constexpr uint32_t kRecordBufferFrames = 2048;
// The resampler reads the device in blocks of rate x 1024 / 48000 frames
// (a multiple of 16): 1024 frames at 48 kHz.
inline constexpr uint32_t kRecordResampleBlockAt48k = 1024;
// What callers may ask for: rates, channels, and a device ring of at most
// this many frames.
inline constexpr int32_t kRecordMaxRate = 384000;
inline constexpr int32_t kRecordMaxChannels = 16;
inline constexpr uint32_t kRecordMaxDeviceFrames = 1u << 24;
inline constexpr int32_t kRecordDriverIdWords = 4;

struct AudioRecording {
  AudioListNode link;  // first: in the output's list of recordings
  int32_t driverIndex = 0;
  int32_t reserved = -1;
  int32_t driverId[kRecordDriverIdWords] = {};
  AudioSound* sound = nullptr;
  // The sound's rate until the output's start callback sets the device's.
  int32_t deviceRate = 0;
  bool loop = false;
  bool finished = false;      // a non-looping recording that filled its sound
  uint32_t writePosition = 0;  // the sound's next frame
  // Set by the output's start callback.
  int32_t deviceFormat = 0;
  uint32_t deviceBufferLength = 0;  // frames of the capture ring; 0: none
  void* deviceData = nullptr;       // the output's own record of the device
  uint32_t recordPosition = 0;  // the capture ring's next frame to read
  DspGeneratorNode* resampler = nullptr;
  uint32_t resamplerBlock = 0;
  float* buffer = nullptr;
  uint32_t bufferFrames = kRecordBufferFrames;
  int32_t channels = 0;  // the sound's, and the device's
};

// The resampler's block for a device rate.
uint32_t RecordResampleBlock(int32_t deviceRate);

}  // namespace orrery
