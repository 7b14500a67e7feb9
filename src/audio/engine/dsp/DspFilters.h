// The engine's four filter units: a resonant high-pass and a resonant
// 24 dB/octave low-pass whose cutoff and resonance glide towards their
// targets a sample at a time, and two cheap low-passes (two one-pole
// stages, and a resonant two-pole recursion) that take a new setting at
// the start of the next block. Each keeps history for 16 channels and
// adds a tiny offset of alternating sign to its input so that a filter
// fed silence never falls into denormal numbers.
#pragma once

#include <cstdint>

#include "audio/engine/dsp/DspUnitHelpers.h"
#include "audio/engine/plugin/PluginDescriptions.h"

namespace orrery {

inline constexpr int32_t kDspTypeLowPass24 = 3;
inline constexpr int32_t kDspTypeTwoPoleLowPass = 4;
inline constexpr int32_t kDspTypeHighPass = 5;
inline constexpr int32_t kDspTypeOnePoleLowPass = 18;

// Magnitude of the alternating input offset. Small enough to be far
// below any audible level, large enough that the smallest section gain
// (a 24 dB low-pass at 10 Hz) keeps its history well above the denormals.
inline constexpr float kFilterDenormalOffset = 1.0e-18f;

// Cutoff step of a glide: 1% of the current cutoff plus 10 Hz a sample.
inline constexpr float kGlideCutoffFraction = 0.01f;
inline constexpr float kGlideCutoffHz = 10.0f;
inline constexpr float kGlideResonanceStep = 1.0f;

// ---------------------------------------------------------------- high-pass

struct HighPassFields {
  float cutoffCurrent;
  DspParam cutoffTarget;
  float limit;  // output rate / 2 - 10 Hz
  float resonanceCurrent;
  DspParam resonanceTarget;
  float x1[kDspUnitMaxChannels];
  float x2[kDspUnitMaxChannels];
  float y1[kDspUnitMaxChannels];
  float y2[kDspUnitMaxChannels];
  float a0, a1, a2, b0, b1, b2;
  float offset;  // this instance's alternating input offset
  int32_t rate;
};

// The biquad high-pass of the audio EQ cookbook for resonance q and cutoff f.
struct HighPassCoefficients {
  float a0, a1, a2, b0, b1, b2;
};
HighPassCoefficients HighPassDesign(float q, float cutoff, int32_t rate);

// ---------------------------------------------------------------- 24 dB low-pass

// Damping of the two sections of a fourth-order maximally flat low-pass.
inline constexpr double kLowPass24DampingFirst = 0.76536686473017956;   // 2 cos(3 pi / 8)
inline constexpr double kLowPass24DampingSecond = 1.8477590650225735;  // 2 cos(pi / 8)

struct LowPass24Section {
  float c0, c1, c2, c3;
};
struct LowPass24Prototype {
  float num0, num1, num2, den0, den1, den2;
};

struct LowPass24Fields {
  float resonanceCurrent;
  DspParam resonanceTarget;
  float cutoffCurrent;
  DspParam cutoffTarget;
  float limit;
  float sectionGain[2];
  // Per channel: h1 and h2 of section 0, then h1 and h2 of section 1.
  float history[kDspUnitMaxChannels][4];
  float totalGain;
  LowPass24Section section[2];
  LowPass24Prototype prototype[2];
  float offset;
  int32_t rate;
};

// Designs both sections for resonance q and cutoff f; a resonance below 1
// keeps the present coefficients. A change of the overall gain rescales the
// first section's history by the same ratio, so that the output follows a
// gliding cutoff without a step.
void LowPass24Design(LowPass24Fields* f, float q, float cutoff);

// ---------------------------------------------------------------- one-pole pair

// Above this every setting passes audio unchanged.
inline constexpr float kOnePoleMaxHz = 22000.0f;
// Up to this fraction of the rate the coefficient is the RC form; above it
// a straight line up to kOnePoleMaxHz.
inline constexpr float kOnePoleRcFraction = 0.1f;

struct OnePoleFields {
  float cutoffApplied;
  DspParam cutoffTarget;
  float stage1[kDspUnitMaxChannels];
  float stage2[kDspUnitMaxChannels];
  float a;
  float offset;
  int32_t rate;
};

float OnePoleLowPassCoefficient(float cutoff, int32_t rate);

// ---------------------------------------------------------------- two-pole

// Resonance in decibels: damping = 10^(-resonance / 20).
inline constexpr double kTwoPoleResonanceFactor = -1.0 / 20.0;
inline constexpr float kTwoPoleTinyGain = 1.0e-8f;
// A design that would sit on the edge of stability becomes the silent one
// (a = 0, b = 2, c = -1).
inline constexpr float kTwoPoleStableB = 1.9999f;
inline constexpr float kTwoPoleStableC = -0.9999f;

struct TwoPoleFields {
  float resonanceApplied;
  DspParam resonanceTarget;
  float cutoffApplied;
  DspParam cutoffTarget;
  float y1[kDspUnitMaxChannels];
  float y2[kDspUnitMaxChannels];
  float a, b, c;
  float offset;
  int32_t rate;
};

struct TwoPoleCoefficients {
  float a, b, c;
};
TwoPoleCoefficients TwoPoleLowPassDesign(float resonance, float cutoff, int32_t rate);

const DspDescription* GetHighPassDescription();
const DspDescription* GetLowPass24Description();
const DspDescription* GetOnePoleLowPassDescription();
const DspDescription* GetTwoPoleLowPassDescription();

}  // namespace orrery
