// The chorus unit: the dry signal mixed with three taps of a delay line
// whose positions follow one sinusoidal oscillator at three phases. The
// line stores 16-bit samples and takes part of the mix back in as
// feedback. The oscillator is a lookup in a quarter-period cosine table.
#pragma once

#include <cstdint>

#include "audio/engine/dsp/DspUnitHelpers.h"
#include "audio/engine/plugin/PluginDescriptions.h"

namespace orrery {

inline constexpr int32_t kDspTypeChorus = 12;
inline constexpr int32_t kChorusTableSize = 8192;
// The longest delay span the line holds (twice the longest delay setting).
inline constexpr float kChorusSpanMs = 200.0f;
inline constexpr float kChorusMaxDelayMs = 100.0f;
// Phase offset of the first and third taps, in cycles.
inline constexpr float kChorusTapPhase = 0.25f;
inline constexpr int32_t kChorusShortestLine = 4;

struct ChorusFields {
  float depth;
  float dryMix, wet1, wet2, wet3;
  float feedback;
  float delayMs, rateHz;
  int16_t* buffer;
  uint32_t lineLength;
  uint32_t bufferBytes;
  uint32_t writePos;
  float tapDelay[3];
  float phase;      // cycles, kept in [0, 1)
  float phaseStep;  // cycles per frame
  int32_t rate;
  uint32_t lastMask;
  float cosineTable[kChorusTableSize];
};

// cos(2 pi x) from the table over a period of 32768 steps.
float ChorusOscillator(const ChorusFields* f, float x);

const DspDescription* GetChorusDescription();

}  // namespace orrery
