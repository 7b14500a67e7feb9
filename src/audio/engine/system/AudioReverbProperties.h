// The reverb property record of the engine's API: the I3DL2 room fields
// with low-frequency and modulation fields besides, 80 bytes of 32-bit
// fields in this order. Records are clamped field by field when applied.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

struct AudioReverbProperties {
  int32_t instance;             // 0..3
  int32_t environment;          // -1..25, -1 = off
  float environmentDiffusion;   // 0..1
  int32_t room;                 // mB, -10000..0
  int32_t roomHF;               // mB, -10000..0
  int32_t roomLF;               // mB, -10000..0
  float decayTime;              // s
  float decayHFRatio;
  float decayLFRatio;
  int32_t reflections;          // mB, -10000..1000
  float reflectionsDelay;       // s
  int32_t reverb;               // mB, -10000..2000
  float reverbDelay;            // s
  float modulationTime;
  float modulationDepth;        // 0..1
  float hfReference;            // Hz
  float lfReference;            // Hz
  float diffusion;              // %
  float density;                // %
  int32_t flags;                // not clamped
};
static_assert(sizeof(AudioReverbProperties) == 80, "the API record is 80 bytes");

inline constexpr int32_t kReverbInstances = 4;
// Clamp bounds shared by several fields (the decay-time maximum is also the
// lowest low-frequency reference, the lowest high-frequency reference the
// highest low one).
inline constexpr float kReverbDtMin = 0.1f;
inline constexpr float kReverbDtMax = 20.0f;
inline constexpr float kReverbRatioMax = 2.0f;
inline constexpr float kReverbReflMax = 0.3f;
inline constexpr float kReverbModMin = 0.04f;
inline constexpr float kReverbModMax = 4.0f;
inline constexpr float kReverbHfMin = 1000.0f;
inline constexpr float kReverbHfMax = 20000.0f;
inline constexpr float kReverbPctMax = 100.0f;
// The reverb-off record's own values.
inline constexpr float kReverbOffReflectionsDelay = 0.007f;
inline constexpr float kReverbOffReverbDelay = 0.011f;
inline constexpr float kReverbOffModulationTime = 0.25f;
inline constexpr float kReverbOffHfReference = 5000.0f;
inline constexpr float kReverbOffLfReference = 250.0f;
inline constexpr int32_t kReverbOffFlags = 831;

// The record that switches reverb off, for an instance.
AudioReverbProperties ReverbOffRecord(int32_t instance);
// Every field kept to its range (NaN to the lower bound); the instance too.
AudioReverbProperties ClampReverbProperties(const AudioReverbProperties& record);

}  // namespace orrery
