// The room reverb unit. Its parameters follow the I3DL2 room model (levels
// in millibels, times in seconds, diffusion and density in percent,
// reference frequencies in hertz) with a dry level and a low-frequency
// room attenuation besides. The parameter layer here clamps them, turns
// them into gains, decay gains and filter coefficients and hands those to
// the reverberation core; every change but the dry level waits for the
// deferred update on the mixer's thread, so nothing the core reads changes
// inside a block.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/engine/dsp/DspUnitHelpers.h"
#include "audio/engine/dsp/ReverbCore.h"
#include "audio/engine/plugin/PluginDescriptions.h"

namespace orrery {

inline constexpr int32_t kDspTypeReverb = 17;
inline constexpr int32_t kReverbParameterCount = 14;

// Clamp bounds of the properties.
inline constexpr float kReverbDecayTimeMin = 0.1f;
inline constexpr float kReverbDecayTimeMax = 20.0f;
inline constexpr float kReverbDecayRatioMin = 0.1f;
inline constexpr float kReverbDecayRatioMax = 2.0f;
inline constexpr float kReverbFrequencyMin = 20.0f;
inline constexpr float kReverbFrequencyMax = 20000.0f;
inline constexpr float kReverbLowFrequencyMax = 1000.0f;
// Attenuation over one decay time (the published 60 dB definition).
inline constexpr double kReverbDecayDb = -60.0;
// Largest pole of the one-pole absorbers.
inline constexpr double kReverbPoleMax = 0.99;
// Low shelf: q, and the shelf's DC amplitude is 10^(gain dB / 20).
inline constexpr double kReverbShelfQ = 1.4142135623730951;
// Energy scale of the early and late sound.
inline constexpr double kReverbEnergy = 1.0;
// Density: v = x^3 k + v_min within [v_min, 1].
inline constexpr double kReverbDensityScale = 0.9;
inline constexpr double kReverbDensityMin = 0.1;
// Diffusion: the angle at 100% (radians), and the power of its cosine:
// the passes after which the undiffused share at full diffusion is a quarter.
inline constexpr double kReverbDiffusionAngle = 0.78539816339744831;
inline constexpr double kReverbAllpassShare = 0.25;

struct ReverbProperties {
  int32_t room = -10000;
  int32_t roomHF = -10000;
  float decayTime = 1.0f;
  float decayHFRatio = 1.0f;
  int32_t reflections = -2602;
  float reflectionsDelay = 0.02f;
  int32_t reverb = 200;
  float reverbDelay = 0.04f;
  float diffusion = 0.0f;
  float density = 0.0f;
  float hfReference = 5000.0f;
};

struct ReverbLowShelf {
  int32_t roomLF = 0;
  float lfReference = 250.0f;
};

struct ReverbFields {
  ReverbCore core;
  ReverbCoreValues values;
  float dryLevel;
  std::atomic<float> dryGain;
  int32_t outputRate;
  uint32_t lastMask;
  int32_t lineCount;
  int32_t allpassPower;
  ReverbProperties applied;
  ReverbLowShelf appliedShelf;
  // Written by setParameter on an API thread, taken by the deferred update.
  std::atomic<int32_t> pendingInts[4];    // room, roomHF, reflections, reverb
  std::atomic<float> pendingFloats[7];    // decay, ratio, refl. delay, reverb delay, diffusion, density, HF ref
  std::atomic<int32_t> pendingRoomLF;
  std::atomic<float> pendingLfReference;
  uint32_t updatesRun;  // field updates the deferred path has made
};

// The pole a of y = (1 - a) x + a y[n-1] whose magnitude at frequency is gain.
float ReverbHFCoefficient(float gain, float frequency, int32_t rate);

struct ReverbShelfCoefficients {
  float b0, b1, b2, a1, a2;  // y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2
};
ReverbShelfCoefficients ReverbLowShelfCoefficients(float gainDb, float frequency, int32_t rate);

const DspDescription* GetReverbDescription();

}  // namespace orrery
