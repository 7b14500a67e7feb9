// The spectrum analyser that all systems share: it windows the last N frames
// of one channel of a node's output history, runs a radix-2 transform over
// them in place and writes one clamped magnitude per frequency band. Its
// workspace and its quarter-period sine table live inside the record, which
// the engine makes once; one analysis runs at a time under its lock.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/io/AudioLock.h"

namespace orrery {

class AudioSystem;
struct DspNode;

enum SpectrumWindow : int32_t {
  kSpectrumWindowRectangular = 0,
  kSpectrumWindowTriangular = 1,
  kSpectrumWindowHamming = 2,
  kSpectrumWindowHann = 3,
  kSpectrumWindowBlackman = 4,
  kSpectrumWindowBlackmanHarris = 5,
};
inline constexpr int32_t kSpectrumWindowCount = 6;

// The four cosine-sum coefficients c0..c3 of a window type (0..5).
struct SpectrumWindowTerms {
  float c0, c1, c2, c3;
};
SpectrumWindowTerms SpectrumWindowCoefficients(int32_t window);
// A full-scale sine at a band's centre reads 0.5 before scaling: twice that
// is the top of the range.
inline constexpr float kSpectrumMagnitudeScale = 2.0f;

struct SpectrumAnalyser {
  static constexpr uint32_t kMaxFrames = 16384;
  static constexpr uint32_t kMinFrames = 128;
  static constexpr uint32_t kSineEntries = 8192;  // a quarter period
  static constexpr uint32_t kPeriodEntries = 4 * kSineEntries;

  SpectrumAnalyser() { BuildSineTable(); }

  void BuildSineTable();
  // sin and cos of 2 pi index / kPeriodEntries, from the quarter table.
  float SineAt(uint32_t index) const;
  float CosineAt(uint32_t index) const { return SineAt(index + kSineEntries); }
  // frames (a power of two from 128 to 16384) of one channel of an
  // interleaved history ring of historyLength frames, from startFrame on
  // (wrapping at the ring's end), into frames / 2 values. 37 for a frame
  // count, channel offset, window type or start outside their ranges.
  AudioResult Analyse(const float* history, uint32_t startFrame, uint32_t historyLength, float* values,
                      uint32_t frames, int32_t channelOffset, int32_t channels, int32_t window);

  AudioLock lock;  // one analysis at a time: the workspace is shared
  float work[2 * kMaxFrames];  // interleaved real, imaginary
  float sine[kSineEntries];
  // The longest stage's twiddles (cosine, minus sine) for the last length
  // analysed, taken from the sine table.
  float twiddles[kMaxFrames];
  uint32_t twiddleFrames = 0;
};

// The spectrum of a node's recent output for a channel or group query:
// count values (frames = 2 x count, a power of two from 128 to 16384), the
// node's history made when it has none, the analysis timed by the system's
// DSP meter. 37 for a count, channel offset or window outside the ranges.
AudioResult AnalyseNodeSpectrum(AudioSystem* system, DspNode* node, float* values, int32_t count,
                                int32_t channelOffset, int32_t window);

}  // namespace orrery
