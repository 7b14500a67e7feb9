// What the engine's own effect units share: the system values they read
// (rate, block length, channel counts), parameter values kept in range
// when a callback is reached directly, the value text, whole-block copies,
// and the 16-bit sample form of the delay lines.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/engine/io/AudioLock.h"
#include "audio/engine/plugin/PluginInstances.h"

namespace orrery {

// Units keep history for at most this many channels; wider blocks pass.
inline constexpr int32_t kDspUnitMaxChannels = 16;
inline constexpr int32_t kDspValueTextBytes = 32;

// The system's output rate (48000 for a node outside any system).
int32_t DspUnitRate(const DspNode* node);
// The system's DSP block length (1024 outside a system).
uint32_t DspUnitBlockLength(const DspNode* node);
// The system's second (maximum input) channel count, and the larger of its
// two channel counts.
int32_t DspUnitInputChannels(const DspNode* node);
int32_t DspUnitWiderChannels(const DspNode* node);
// The system's DSP lock, held by the mixer while it runs the graph (null
// outside a system).
AudioLock* DspUnitDspLock(const DspNode* node);

// The value in the descriptor's range (NaN to the minimum): the engine
// clamps before a unit's setParameter, this keeps a unit whole when its
// callback is reached without the engine.
float DspClampToDescriptor(const DspNode* node, int32_t index, float value);

// Writes a value text of at most 31 characters (nothing for a null text).
void DspFormatValue(char* text, const char* format, double value);

inline void DspCopyBlock(const float* in, float* out, uint32_t length, int32_t channels) {
  if (in != out) std::memmove(out, in, sizeof(float) * static_cast<size_t>(length) * static_cast<size_t>(channels));
}

// The low `channels` bits of the mask (channels 1..32).
inline uint32_t DspActiveBits(uint32_t mask, int32_t channels) {
  const uint32_t all = channels >= 32 ? 0xFFFFFFFFu : ((1u << channels) - 1u);
  return mask & all;
}

// 16-bit storage of a float sample: saturates at full scale (never wraps),
// scaled by 32767 inside [-1, 1]; NaN stores 0.
inline int16_t DspToInt16(float v) {
  // Selects rather than branches, so that the mixer's loops stay straight.
  float s = v * 32767.0f;
  s = v > 1.0f ? 32767.0f : s;
  s = v < -1.0f ? -32768.0f : s;
  s = v == v ? s : 0.0f;
  return static_cast<int16_t>(s);
}

// Parameter words written by an API thread and read by the mixer.
using DspParam = std::atomic<float>;
// A level in millibels (hundredths of a decibel) as a linear amplitude.
inline double MillibelsToAmplitude(double millibels) { return std::pow(10.0, millibels / 2000.0); }

inline float DspLoad(const DspParam& p) { return p.load(std::memory_order_relaxed); }
inline void DspStore(DspParam& p, float v) { p.store(v, std::memory_order_relaxed); }

// A unit's buffer from the engine pool: bytes + 16 asked, the start aligned
// to 16 bytes; null when the pool fails.
void* DspAllocAligned(size_t bytes, void** raw);
void DspFreeAligned(void** raw, void** aligned);

}  // namespace orrery
