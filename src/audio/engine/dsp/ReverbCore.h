// The reverberation core behind the reverb unit: a pre-delay line that
// feeds four early-reflection taps and, later, two all-pass diffusion
// stages in series, whose output drives a feedback-delay network of eight
// late lines mixed through a Householder matrix (lossless, so the decay is
// set by the per-line gains alone). Each late line has a one-pole damping
// filter and a gain the parameter layer computes from the decay time; the
// input passes a one-pole high-frequency absorber and a low shelf first.
#pragma once

#include <cstdint>

namespace orrery {

inline constexpr int32_t kReverbLateLines = 8;
inline constexpr int32_t kReverbEarlyTaps = 4;
inline constexpr int32_t kReverbDiffusers = 2;
// Longest reflections delay and late delay the pre-delay line holds, seconds.
inline constexpr float kReverbReflectionsDelayMax = 0.3f;
inline constexpr float kReverbLateDelayMax = 0.1f;
// Line lengths are the base lengths times a stretch between these; the
// densest setting gives the shortest lines.
inline constexpr float kReverbStretchShortest = 1.0f;
inline constexpr float kReverbStretchLongest = 1.9f;

// What the parameter layer writes and the core reads.
struct ReverbCoreValues {
  int32_t lineCount = kReverbLateLines;
  float lineGain[kReverbLateLines] = {};
  float lineDamping[kReverbLateLines] = {};  // 1 - the damping filter's pole
  float inputHFCoefficient = 1.0f;          // 1 - the absorber's pole
  float shelfB0 = 1.0f, shelfB1 = 0.0f, shelfB2 = 0.0f, shelfA1 = 0.0f, shelfA2 = 0.0f;
  float lowShelfGainDb = 0.0f;
  float earlyGain = 0.0f;
  float lateGain = 0.0f;
  float diffusionTangent = 0.0f;
  float diffusionCosinePower = 1.0f;
  float reflectionsDelaySeconds = 0.0f;
  int32_t reflectionsDelaySamples = 1;
};

struct ReverbDelayLine {
  float* samples = nullptr;
  uint32_t capacity = 0;  // frames allocated
  uint32_t length = 0;    // frames in use (late lines and diffusers)
  uint32_t position = 0;
};

struct ReverbCore {
  ReverbDelayLine preDelay;
  ReverbDelayLine late[kReverbLateLines];
  ReverbDelayLine diffuser[kReverbDiffusers];
  float lateFilter[kReverbLateLines] = {};
  float* block = nullptr;  // one mono input sample a frame of a block
  void* blockRaw = nullptr;
  uint32_t blockLength = 0;
  uint32_t lateDelaySamples = 1;
  uint32_t earlyTap[kReverbEarlyTaps] = {};
  // The late lines' lengths in seconds, published for the decay gains.
  float lateSeconds[kReverbLateLines] = {};
  float absorber = 0.0f;
  float shelfX1 = 0.0f, shelfX2 = 0.0f, shelfY1 = 0.0f, shelfY2 = 0.0f;
  int32_t rate = 48000;

  // Lines for the rate at their longest (0, or 43 when the pool fails).
  int32_t Init(int32_t sampleRate);
  // The block buffer for the DSP block length.
  int32_t Prepare(uint32_t blockLength);
  void Clear();
  void Free();
  // Every bit of the block's channels set in channelMask gets dry x dryGain
  // plus the early and late sound; the others are copied.
  void Process(const float* in, float* out, int32_t channels, uint32_t length, int32_t sampleRate, float dryGain,
               uint32_t channelMask, const ReverbCoreValues& values);
  // The late sound starts totalDelay seconds after the input.
  void SetLateDelay(float totalDelay, int32_t sampleRate);
  // Line lengths from a density term in [0.1, 1] (1 the shortest lines).
  void SetDensity(float scaledDensity, int32_t sampleRate);
  // Bytes of the buffers that exist, as asked of the pool.
  int64_t BytesHeld() const;
};

}  // namespace orrery
