// The two feedback-delay units. The echo delays every channel by one time
// through an interleaved line of 16-bit samples and mixes the echo with
// the dry signal; its parameter changes are taken on the mixer's thread
// through the deferred update, since a new delay or channel count rebuilds
// the line. The two-channel echo gives channels 0 and 1 lines of their own
// (float samples, own delay times) and hands further channels through; it
// changes its lines under the system's DSP lock.
#pragma once

#include <cstdint>

#include "audio/engine/dsp/DspUnitHelpers.h"
#include "audio/engine/plugin/PluginDescriptions.h"

namespace orrery {

inline constexpr int32_t kDspTypeEcho = 6;
inline constexpr int32_t kDspTypeTwoChannelEcho = 15;

struct EchoFields {
  // Applied: what read uses (mixer thread).
  float delayMs;
  float decay;
  float dryMix;
  float wetMix;
  int32_t lineChannels;
  // Pending: written by setParameter on an API thread.
  DspParam pendingDelayMs;
  DspParam pendingDecay;
  DspParam pendingDryMix;
  DspParam pendingWetMix;
  std::atomic<int32_t> channelOverride;
  std::atomic<int32_t> pendingChannels;
  int16_t* buffer;  // 16-byte aligned inside rawBuffer
  void* rawBuffer;
  uint32_t bufferBytes;
  uint32_t writePos;
  uint32_t lineLength;  // frames
  uint32_t lastMask;
  int32_t rate;
};

struct TwoChannelEchoLine {
  float* buffer;
  void* rawBuffer;
  uint32_t bufferBytes;
  uint32_t writePos;
  uint32_t lineLength;
};

struct TwoChannelEchoFields {
  float wetMix;    // parameter 0 / 100
  float feedback;  // parameter 1 / 100
  float delayMs[2];
  uint8_t flag;
  TwoChannelEchoLine line[2];
  int32_t rate;
  uint32_t lastMask;
};

// Frames of a delay line: trunc(rate x delay) / 1000 in integers; 0 for a
// delay shorter than a frame, NaN or a negative delay.
uint32_t EchoLineFrames(int32_t rate, float delayMs);

const DspDescription* GetEchoDescription();
const DspDescription* GetTwoChannelEchoDescription();

}  // namespace orrery
