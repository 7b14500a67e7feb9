/*
 * Turns the recent output of a DSP node into a magnitude spectrum. AnalyseNodeSpectrum finds the
 * newest frames in the node's history ring and passes them to the engine's shared analyser, whose
 * Analyse windows one channel, runs an in-place radix-2 transform and writes half as many bands as
 * frames. Sines come from a quarter-period table that BuildSineTable must have filled beforehand.
 * The work and twiddle buffers belong to the analyser, so its lock is held during a run.
 */
#include "audio/engine/diag/SpectrumAnalyser.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/diag/CpuUsageMeter.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {

namespace {

constexpr double kQuarterPeriod = 1.57079632679489661923;
constexpr float kMeterSmoothing = 95.0f;

// A power of two has a single bit set, so ANDing it with itself less one gives 0; the halving
// stages of the transform depend on this.
bool IsAnalysableLength(uint32_t frames) {
  return frames >= SpectrumAnalyser::kMinFrames && frames <= SpectrumAnalyser::kMaxFrames &&
         (frames & (frames - 1)) == 0;
}

// Swaps neighbouring bits, then pairs, nibbles, bytes and halves, and shifts the result down to
// the wanted width: 1 in 3 bits becomes 4. bits must be 1 to 32, as a shift by 32 is undefined.
uint32_t ReverseBits(uint32_t value, uint32_t bits) {
  value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
  value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
  value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
  value = ((value >> 8) & 0x00FF00FFu) | ((value & 0x00FF00FFu) << 8);
  value = (value >> 16) | (value << 16);
  return value >> (32 - bits);
}

}  // namespace

// The terms are used with alternating signs, c0 - c1 cos a + c2 cos 2a - c3 cos 3a. Hann thus
// gives 0.5 - 0.5 = 0 at the first frame and 0.5 + 0.5 = 1 in the middle.
SpectrumWindowTerms SpectrumWindowCoefficients(int32_t window) {
  switch (window) {
    case kSpectrumWindowHamming: return {0.54f, 0.46f, 0.0f, 0.0f};
    case kSpectrumWindowHann: return {0.5f, 0.5f, 0.0f, 0.0f};
    case kSpectrumWindowBlackman: return {0.42f, 0.5f, 0.08f, 0.0f};
    case kSpectrumWindowBlackmanHarris: return {0.35875f, 0.48829f, 0.14128f, 0.01168f};
    default: return {1.0f, 0.0f, 0.0f, 0.0f};
  }
}

void SpectrumAnalyser::BuildSineTable() {
  const double step = kQuarterPeriod / kSineEntries;
  for (uint32_t i = 0; i < kSineEntries; ++i) sine[i] = static_cast<float>(std::sin(step * i));
}

// The mask wraps angles beyond one period, which the doubled and tripled window angles need. The
// other quadrants mirror or negate the stored one.
float SpectrumAnalyser::SineAt(uint32_t index) const {
  index &= kPeriodEntries - 1;
  const uint32_t quadrant = index / kSineEntries;
  const uint32_t r = index % kSineEntries;
  // The table ends just short of the quarter: its top is 1.
  const float rising = sine[r];
  // At r = 0 the mirrored index would be kSineEntries, one past the table.
  const float falling = r == 0 ? 1.0f : sine[kSineEntries - r];
  switch (quadrant) {
    case 0: return rising;
    case 1: return falling;
    case 2: return -rising;
    default: return -falling;
  }
}

// Overwrites work, so runs on one analyser must not overlap. frames may not exceed historyLength,
// or the ring would be read over its own start.
AudioResult SpectrumAnalyser::Analyse(const float* history, uint32_t startFrame, uint32_t historyLength,
                                      float* values, uint32_t frames, int32_t channelOffset, int32_t channels,
                                      int32_t window) {
  if (history == nullptr || values == nullptr || !IsAnalysableLength(frames) || frames > historyLength ||
      startFrame >= historyLength || channels < 1 || channelOffset < 0 || channelOffset >= channels ||
      window < 0 || window >= kSpectrumWindowCount) {
    return kAudioInvalidArgument;
  }
  const float n = static_cast<float>(frames);
  const float inverse = 1.0f / n;
  // Angle steps of the period table per frame for the window's cosines.
  const uint32_t step = kPeriodEntries / frames;
  const SpectrumWindowTerms terms = SpectrumWindowCoefficients(window);
  uint32_t k = startFrame;
  for (uint32_t i = 0; i < frames; ++i) {
    // Frames are interleaved: frame 3 of a stereo ring with offset 1 is at index 7.
    const float sample = history[static_cast<size_t>(k) * static_cast<size_t>(channels) + channelOffset];
    float w = 1.0f;
    if (window == kSpectrumWindowTriangular) {
      // Rises from 0 to 1 at the middle and falls again: with 8 frames, frame 0 gets 0, frame 2
      // gets 0.5 and frame 4 gets 1.
      w = 1.0f - std::fabs(2.0f * static_cast<float>(i) * inverse - 1.0f);
    } else if (window != kSpectrumWindowRectangular) {
      const uint32_t a = i * step;
      w = terms.c0 - terms.c1 * CosineAt(a);
      if (window >= kSpectrumWindowBlackman) w += terms.c2 * CosineAt(2 * a);
      if (window == kSpectrumWindowBlackmanHarris) w -= terms.c3 * CosineAt(3 * a);
    }
    // Dividing by the frame count here keeps the band levels comparable between lengths. The
    // imaginary part is 0 because the input is real.
    work[2 * i] = w * sample * inverse;
    work[2 * i + 1] = 0.0f;
    if (++k == historyLength) k = 0;
  }
  // The twiddles of the longest stage, from the sine table; a stage of
  // length L takes every (N / L)-th of them.
  if (twiddleFrames != frames) {
    const uint32_t angle = kPeriodEntries / frames;
    for (uint32_t j = 0; j < frames / 2; ++j) {
      twiddles[2 * j] = CosineAt(j * angle);
      twiddles[2 * j + 1] = -SineAt(j * angle);
    }
    twiddleFrames = frames;
  }
  // Decimation in frequency: natural order in, bit-reversed order out.
  for (uint32_t length = frames, stride = 1; length >= 4; length >>= 1, stride <<= 1) {
    const uint32_t half = length / 2;
    for (uint32_t s = 0; s < frames; s += length) {
      float* a = work + 2 * s;
      float* b = work + 2 * (s + half);
      const float* w = twiddles;
      uint32_t j = 0;
#if defined(__SSE2__)
      // Two butterflies at a time, each product as the plain loop forms it.
      const __m128 evenNegative = _mm_castsi128_ps(_mm_set_epi32(0, static_cast<int32_t>(0x80000000u), 0,
                                                                  static_cast<int32_t>(0x80000000u)));
      // half is a power of two of at least 2 here, so this loop covers it fully and leaves the
      // scalar one nothing to do.
      for (; j + 2 <= half; j += 2, w += 4 * stride) {
        const __m128 va = _mm_loadu_ps(a + 2 * j);
        const __m128 vb = _mm_loadu_ps(b + 2 * j);
        __m128 vw = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(w));
        vw = _mm_loadh_pi(vw, reinterpret_cast<const __m64*>(w + 2 * stride));
        const __m128 t = _mm_sub_ps(va, vb);
        const __m128 wr = _mm_shuffle_ps(vw, vw, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 wi = _mm_shuffle_ps(vw, vw, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 swapped = _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 p = _mm_mul_ps(t, wr);
        // Flipping the sign of the real lanes makes the later addition yield tr * wr - ti * wi
        // there, and tr * wi + ti * wr in the imaginary lanes.
        const __m128 q = _mm_xor_ps(_mm_mul_ps(swapped, wi), evenNegative);
        _mm_storeu_ps(a + 2 * j, _mm_add_ps(va, vb));
        _mm_storeu_ps(b + 2 * j, _mm_add_ps(p, q));
      }
#endif
      for (; j < half; ++j, w += 2 * stride) {
        const float tr = a[2 * j] - b[2 * j];
        const float ti = a[2 * j + 1] - b[2 * j + 1];
        a[2 * j] += b[2 * j];
        a[2 * j + 1] += b[2 * j + 1];
        b[2 * j] = tr * w[0] - ti * w[1];
        b[2 * j + 1] = tr * w[1] + ti * w[0];
      }
    }
  }
  // The last stage's twiddle is 1.
  for (uint32_t s = 0; s < frames; s += 2) {
    float* a = work + 2 * s;
    const float tr = a[0] - a[2];
    const float ti = a[1] - a[3];
    a[0] += a[2];
    a[1] += a[3];
    a[2] = tr;
    a[3] = ti;
  }
  uint32_t bits = 0;
  while ((1u << bits) < frames) ++bits;
  // Every band, the last one included.
  for (uint32_t r = 0; r < frames / 2; ++r) {
    // Band r lies at its bit-reversed place: with 8 frames, band 3 (011) is at 6 (110). The upper
    // half is skipped because real input only mirrors the lower one there.
    const uint32_t at = ReverseBits(r, bits);
    const float re = work[2 * at];
    const float im = work[2 * at + 1];
    const float m = std::sqrt(re * re + im * im) * kSpectrumMagnitudeScale;
    values[r] = m > 1.0f ? 1.0f : m;
  }
  return kAudioOk;
}

// count is the number of bands, so twice as many frames are analysed. Its upper limit is tested
// before it is doubled.
AudioResult AnalyseNodeSpectrum(AudioSystem* system, DspNode* node, float* values, int32_t count,
                                int32_t channelOffset, int32_t window) {
  if (system == nullptr || node == nullptr) return kAudioInvalidHandle;
  if (values == nullptr || count <= 0 || count > static_cast<int32_t>(SpectrumAnalyser::kMaxFrames / 2) ||
      !IsAnalysableLength(2 * static_cast<uint32_t>(count)) || window < 0 || window >= kSpectrumWindowCount ||
      channelOffset < 0 || channelOffset >= system->GetMixChannels()) {
    return kAudioInvalidArgument;
  }
  SpectrumAnalyser* analyser = nullptr;
  AudioResult result = GetAudioEngineGlobals().GetSpectrumAnalyser(&analyser);
  if (result != kAudioOk) return result;
  result = node->EnableHistory();
  if (result != kAudioOk) return result;
  AudioLockScope analysis(&analyser->lock);
  // Held until the end because Analyse reads the ring in place, without a copy. The analyser's
  // lock is taken before the mixer's.
  AudioLockScope mixer(system->GetMixerLock());
  float* ring = nullptr;
  uint32_t write = 0;
  uint32_t length = 0;
  result = node->GetHistory(&ring, &write, &length);
  if (result != kAudioOk) return result;
  const uint32_t frames = 2 * static_cast<uint32_t>(count);
  if (ring == nullptr || frames > length) return kAudioInvalidArgument;
  // The ring holds frames of the channel count the node last produced.
  const int32_t channels = node->cachedChannels > 0 ? node->cachedChannels : system->GetMixChannels();
  // Checked again because the node may have produced fewer channels than the mix has.
  if (channelOffset >= channels) return kAudioInvalidArgument;
  // Steps back from the write position, wrapping if needed: with write 100, 512 frames and a
  // length of 1024 the start is 612, and the run goes through 1023 and on to 99.
  const uint32_t start = write >= frames ? write - frames : write + length - frames;
  CpuUsageMeter* meter = system->GetDspMeter();
  meter->Start();
  result = analyser->Analyse(ring, start, length, values, frames, channelOffset, channels, window);
  meter->Stop(kMeterSmoothing);
  return result;
}

}  // namespace orrery
