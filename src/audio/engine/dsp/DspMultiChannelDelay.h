// The multi-channel delay unit: each of up to 16 channels delayed by its
// own time through one interleaved float line, sized by a maximum delay.
// The output is the delayed signal alone. The line is sized from the
// block's channel count, so it is (re)built on the mixer's thread inside
// read when the channel count or the maximum changes.
#pragma once

#include <cstdint>

#include "audio/engine/dsp/DspUnitHelpers.h"
#include "audio/engine/plugin/PluginDescriptions.h"

namespace orrery {

inline constexpr int32_t kDspTypeMultiChannelDelay = 19;
inline constexpr int32_t kMultiChannelDelayParameters = 17;

struct MultiChannelDelayFields {
  float maxDelayApplied;
  DspParam maxDelayMs;
  float delayApplied[kDspUnitMaxChannels];
  DspParam delayMs[kDspUnitMaxChannels];
  int32_t delaySamples[kDspUnitMaxChannels];
  float* buffer;
  void* rawBuffer;
  uint32_t bufferBytes;
  int32_t lineFrames;
  int32_t writePos;
  int32_t readPos[kDspUnitMaxChannels];
  int32_t lineChannels;
  uint32_t lastMask;
  int32_t rate;
};

// trunc(rate x maximum x 0.001 + 0.5) + 1.
int32_t MultiChannelDelayLineFrames(int32_t rate, float maxDelayMs);
// trunc(delay x rate x 0.001 + 0.5).
int32_t MultiChannelDelaySamples(int32_t rate, float delayMs);

const DspDescription* GetMultiChannelDelayDescription();

}  // namespace orrery
