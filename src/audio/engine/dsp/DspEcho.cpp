/*
 * Two echo units built on rings: each slot is read as the echo, then overwritten with the input
 * plus a share of that echo, so the ring's length is the delay. The echo unit keeps one
 * interleaved 16-bit line; its setter writes pending values, which EchoApplyDeferred takes over,
 * rebuilding the line when needed. The two-channel echo keeps a float line each for channels 0 and
 * 1 and applies settings at once under the DSP lock. In both, a change of the channel mask clears
 * stored audio, and a missing or empty line lets sound pass unchanged.
 */
#include "audio/engine/dsp/DspEcho.h"

#include <cmath>
#include <cstdio>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/mix/DspGraph.h"
#include "audio/engine/mix/DspUnitSupport.h"

namespace orrery {
namespace {

// Cuts a longer name at kDspNameBytes - 1 characters, so that the terminator always fits.
void CopyName(char (&to)[kDspNameBytes], const char* name) {
  size_t n = 0;
  for (; n < kDspNameBytes - 1 && name[n] != '\0'; ++n) to[n] = name[n];
  to[n] = '\0';
}

// ================================================================ echo

// Delay from 0 ms: a delay shorter than a frame makes an empty line, which
// hands audio through.
const DspParameterDescriptor kEchoParameters[] = {
    {0.0f, 5000.0f, 500.0f, "delay", "ms", "time from the sound to its echo"},
    {0.0f, 1.0f, 0.5f, "decay", "", "share of each echo fed back into the line"},
    {0.0f, 16.0f, 0.0f, "channels", "", "channels the line holds; 0 takes the system's"},
    {0.0f, 1.0f, 1.0f, "dry", "", "level of the original sound"},
    {0.0f, 1.0f, 1.0f, "wet", "", "level of the echo"},
};

EchoFields* EchoOf(DspNode* node) { return DspUnitFieldsOf<EchoFields>(node); }

// Touches only pending values and the override, so the line and levels that EchoRead uses stay as
// they are until EchoApplyDeferred runs. An index outside 0..4 is refused here, while the getter
// answers it with kAudioOk.
AudioResult EchoSetParameter(DspNode* node, int32_t index, float value) {
  EchoFields* f = EchoOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  if (index < 0 || index > 4) return kAudioInvalidArgument;
  value = DspClampToDescriptor(node, index, value);
  switch (index) {
    case 0: DspStore(f->pendingDelayMs, value); break;
    case 1: DspStore(f->pendingDecay, value); break;
    case 2: f->channelOverride.store(static_cast<int32_t>(value), std::memory_order_relaxed); break;
    case 3: DspStore(f->pendingDryMix, value); break;
    default: DspStore(f->pendingWetMix, value); break;
  }
  // The override holds while it is not 0; 0 follows the system.
  const int32_t override = f->channelOverride.load(std::memory_order_relaxed);
  // Worked out at every call, whichever parameter was set, so a line that follows the system picks
  // up the current input width at the next setting.
  f->pendingChannels.store(override != 0 ? override : DspUnitInputChannels(node), std::memory_order_relaxed);
  return node->QueueDeferredUpdate();
}

// Reports pending values, so a caller reads a setting back even before it is applied. Channels
// shows the override, 0 while the system is followed. Decay, dry and wet are returned as shares
// but printed as percent: 0.5 as 50%.
AudioResult EchoGetParameter(DspNode* node, int32_t index, float* value, char* text) {
  EchoFields* f = EchoOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  float v = 0.0f;
  switch (index) {
    case 0:
      v = DspLoad(f->pendingDelayMs);
      DspFormatValue(text, "%.1f", v);
      break;
    case 1: v = DspLoad(f->pendingDecay); break;
    case 2:
      v = static_cast<float>(f->channelOverride.load(std::memory_order_relaxed));
      DspFormatValue(text, "%.0f", v);
      break;
    case 3: v = DspLoad(f->pendingDryMix); break;
    case 4: v = DspLoad(f->pendingWetMix); break;
    default: return kAudioOk;
  }
  if (index == 1 || index == 3 || index == 4) DspFormatValue(text, "%.0f%%", v * 100.0);
  if (value != nullptr) *value = v;
  return kAudioOk;
}

// Also the last step of EchoApplyDeferred, where it silences a new line and brings the write
// position back inside it.
AudioResult EchoReset(DspNode* node) {
  EchoFields* f = EchoOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  f->writePos = 0;
  if (f->buffer != nullptr) std::memset(f->buffer, 0, f->bufferBytes);
  return kAudioOk;
}

AudioResult EchoRelease(DspNode* node) {
  EchoFields* f = EchoOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  void* aligned = f->buffer;
  DspFreeAligned(&f->rawBuffer, &aligned);
  f->buffer = nullptr;
  return kAudioOk;
}

// Moves pending settings into the fields EchoRead uses. Only a new channel count, a new delay or a
// missing buffer leads to a rebuild, which loses the stored echo; changes of decay and mix keep
// it.
AudioResult EchoApplyDeferred(DspNode* node) {
  EchoFields* f = EchoOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  bool rebuild = false;
  const int32_t channels = f->pendingChannels.load(std::memory_order_relaxed);
  if (channels != f->lineChannels) {
    f->lineChannels = channels;
    rebuild = true;
  }
  const float delay = DspLoad(f->pendingDelayMs);
  if (delay != f->delayMs) {
    f->delayMs = delay;
    rebuild = true;
  }
  f->decay = DspLoad(f->pendingDecay);
  f->dryMix = DspLoad(f->pendingDryMix);
  f->wetMix = DspLoad(f->pendingWetMix);
  if (!rebuild && f->buffer != nullptr) return kAudioOk;
  EchoRelease(node);
  const int32_t lineChannels = f->lineChannels < 0 ? 0 : (f->lineChannels > kDspUnitMaxChannels ? kDspUnitMaxChannels : f->lineChannels);
  f->lineChannels = lineChannels;
  f->lineLength = EchoLineFrames(f->rate, f->delayMs);
  // Two bytes a sample: 48000 Hz, 500 ms and two channels give 24000 x 2 x 2 = 96000.
  f->bufferBytes = f->lineLength * static_cast<uint32_t>(lineChannels) * 2u;
  void* raw = nullptr;
  f->buffer = static_cast<int16_t*>(DspAllocAligned(f->bufferBytes, &raw));
  f->rawBuffer = raw;
  // A failed allocation leaves an empty line. Since the buffer stays null, the next deferred
  // update tries again even if no setting has changed.
  if (f->buffer == nullptr) {
    f->bufferBytes = 0;
    f->lineLength = 0;
    return kAudioOutOfMemory;
  }
  return EchoReset(node);
}

AudioResult EchoCreate(DspNode* node) {
  EchoFields* f = new (EchoOf(node)) EchoFields();
  f->lastMask = 0xFFFFu;
  f->rate = DspUnitRate(node);
  f->lineChannels = 0;
  const AudioResult result = node->ApplyParameterDefaults();
  if (result != kAudioOk) {
    EchoRelease(node);
    return result;
  }
  // Taking the delay over here does not keep the first line from being built, because
  // EchoApplyDeferred also builds one while the buffer is null.
  f->delayMs = DspLoad(f->pendingDelayMs);
  f->decay = DspLoad(f->pendingDecay);
  f->dryMix = DspLoad(f->pendingDryMix);
  f->wetMix = DspLoad(f->pendingWetMix);
  return kAudioOk;
}

// Clears channel c of the line (frame stride `stride`).
void EchoClearChannel(EchoFields* f, int32_t c, int32_t stride) {
  for (uint32_t p = 0; p < f->lineLength; ++p) f->buffer[static_cast<size_t>(p) * stride + c] = 0;
}

// Handles a stretch in which every sample is treated alike. Each slot gives its old sample to the
// output before x + decay * y replaces it: with dry and wet 1 and decay 0.5, a single 0.8 comes
// out at once, again as about 0.8 one line later and as about 0.4 after the next. The __restrict
// pointers require that line, src and dst do not overlap.
void EchoFlat(int16_t* __restrict line, const float* __restrict src, float* __restrict dst, size_t samples, float wet,
              float dry, float decay) {
  size_t i = 0;
#if defined(__SSE2__)
  // Eight samples at a time, with the same arithmetic as the loop below.
  const __m128 scaleIn = _mm_set1_ps(1.0f / 32768.0f), full = _mm_set1_ps(32767.0f);
  const __m128 one = _mm_set1_ps(1.0f), minusOne = _mm_set1_ps(-1.0f), lowest = _mm_set1_ps(-32768.0f);
  const __m128 w = _mm_set1_ps(wet), d = _mm_set1_ps(dry), k = _mm_set1_ps(decay);
  for (; i + 8 <= samples; i += 8) {
    const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
    // Pairing each 16-bit sample with itself puts it in the upper half of a 32-bit lane; the
    // arithmetic shift then brings it down with its sign.
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(stored, stored), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(stored, stored), 16);
    __m128i packed[2];
    for (int half = 0; half < 2; ++half) {
      const __m128 x = _mm_loadu_ps(src + i + 4 * half);
      const __m128 y = _mm_mul_ps(_mm_cvtepi32_ps(half == 0 ? lo : hi), scaleIn);
      _mm_storeu_ps(dst + i + 4 * half, _mm_add_ps(_mm_mul_ps(w, y), _mm_mul_ps(d, x)));
      const __m128 t = _mm_add_ps(x, _mm_mul_ps(k, y));
      __m128 v = _mm_mul_ps(t, full);
      // The limits are tested on t, before scaling, so sums out of range become exactly 32767 or
      // -32768 and the conversion to integers gets no value it cannot hold.
      const __m128 above = _mm_cmpgt_ps(t, one);
      v = _mm_or_ps(_mm_and_ps(above, full), _mm_andnot_ps(above, v));
      const __m128 below = _mm_cmplt_ps(t, minusOne);
      v = _mm_or_ps(_mm_and_ps(below, lowest), _mm_andnot_ps(below, v));
      v = _mm_and_ps(_mm_cmpord_ps(t, t), v);  // NaN stores 0
      packed[half] = _mm_cvttps_epi32(v);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), _mm_packs_epi32(packed[0], packed[1]));
  }
#endif
  for (; i < samples; ++i) {
    const float x = src[i];
    const float y = static_cast<float>(line[i]) * (1.0f / 32768.0f);
    dst[i] = wet * y + dry * x;
    line[i] = DspToInt16(x + decay * y);
  }
}

// A positive kFixed is a channel count known at compile time and requires every channel to be
// active; 0 takes the count from the block and checks the active bits for each sample.
template <int kFixed>
void EchoRun(EchoFields* f, const float* in, float* out, uint32_t length, int32_t channels, uint32_t active) {
  const int32_t n = kFixed > 0 ? kFixed : channels;
  const float wet = f->wetMix, dry = f->dryMix, decay = f->decay;
  uint32_t done = 0;
  // Each run stops at the end of the ring or of the block: a line of 24000 frames with writePos at
  // 23900 and a block of 256 makes runs of 100 and 156. A line shorter than the block works too,
  // since later runs read what earlier ones stored. lineLength must not be 0, or run would stay 0
  // and the loop would not end.
  while (done < length) {
    uint32_t run = f->lineLength - f->writePos;
    if (run > length - done) run = length - done;
    int16_t* line = f->buffer + static_cast<size_t>(f->writePos) * n;
    const float* src = in + static_cast<size_t>(done) * n;
    float* dst = out + static_cast<size_t>(done) * n;
    if (kFixed > 0) {
      // Every channel active: the run is one flat stretch of samples in
      // the line, the input and the output alike.
      EchoFlat(line, src, dst, static_cast<size_t>(run) * static_cast<size_t>(n), wet, dry, decay);
      done += run;
      f->writePos += run;
      if (f->writePos >= f->lineLength) f->writePos = 0;
      continue;
    }
    for (uint32_t fr = 0; fr < run; ++fr, line += n, src += n, dst += n) {
      for (int32_t c = 0; c < n; ++c) {
        if (kFixed == 0 && !(active & (1u << c))) {
          dst[c] = src[c];
          continue;
        }
        const float x = src[c];
        const float y = static_cast<float>(line[c]) / 32768.0f;
        dst[c] = wet * y + dry * x;
        line[c] = DspToInt16(x + decay * y);
      }
    }
    done += run;
    f->writePos += run;
    if (f->writePos >= f->lineLength) f->writePos = 0;
  }
}

AudioResult EchoRead(DspNode* node, float* in, float* out, uint32_t length, int32_t channels, int32_t) {
  if (in == nullptr) return kAudioOk;
  EchoFields* f = EchoOf(node);
  if (f == nullptr || out == nullptr || channels < 1) return kAudioInvalidArgument;
  const uint32_t mask = node->channelMask;
  // Samples stored before a channel was switched must not return as an echo later, so they are
  // wiped here.
  if (mask != f->lastMask) {
    if (f->buffer != nullptr) {
      // EchoRun strides the line by the block's channel count, so single channels can be picked
      // out only while that width fits the line; for a wider block the whole buffer is cleared.
      if (channels <= f->lineChannels) {
        for (int32_t c = 0; c < channels; ++c)
          if ((mask ^ f->lastMask) & (1u << c)) EchoClearChannel(f, c, channels);
      } else {
        std::memset(f->buffer, 0, f->bufferBytes);
      }
    }
    f->lastMask = mask;
  }
  const uint32_t active = DspActiveBits(mask, channels);
  // An empty line (a delay shorter than a frame) has nothing to echo.
  if (channels > f->lineChannels || f->buffer == nullptr || f->lineLength == 0 || active == 0) {
    DspCopyBlock(in, out, length, channels);
    return kAudioOk;
  }
  // Widths 1, 2, 6 and 8 get a loop of their own when every channel is active; other widths and
  // partial masks take the general one with its test per sample.
  const bool all = active == DspActiveBits(0xFFFFFFFFu, channels);
  if (all && channels == 1) EchoRun<1>(f, in, out, length, channels, active);
  else if (all && channels == 2) EchoRun<2>(f, in, out, length, channels, active);
  else if (all && channels == 6) EchoRun<6>(f, in, out, length, channels, active);
  else if (all && channels == 8) EchoRun<8>(f, in, out, length, channels, active);
  else EchoRun<0>(f, in, out, length, channels, active);
  return kAudioOk;
}

AudioResult EchoMemory(DspNode* node, void* tracker) {
  EchoFields* f = EchoOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  if (f->rawBuffer != nullptr)
    MemoryAdd(static_cast<MemoryUsageTracker*>(tracker), kMemoryTypeDsp, static_cast<int64_t>(f->bufferBytes) + 16);
  return kAudioOk;
}

// ================================================================ two-channel echo

const DspParameterDescriptor kTwoChannelEchoParameters[] = {
    {0.0f, 100.0f, 50.0f, "wet", "%", "share of the echo in the output"},
    {0.0f, 100.0f, 50.0f, "feedback", "%", "share of each echo fed back into its line"},
    {1.0f, 2000.0f, 500.0f, "left delay", "ms", "delay of channel 0"},
    {1.0f, 2000.0f, 500.0f, "right delay", "ms", "delay of channel 1"},
    {0.0f, 1.0f, 0.0f, "switch", "", "kept and reported; changes nothing"},
};

TwoChannelEchoFields* TwoChannelEchoOf(DspNode* node) { return DspUnitFieldsOf<TwoChannelEchoFields>(node); }

// Leaves lineLength as it is; the null buffer is enough to make TwoChannelEchoRead pass the
// channel through.
void TwoChannelEchoFreeLine(TwoChannelEchoLine* line) {
  void* aligned = line->buffer;
  DspFreeAligned(&line->rawBuffer, &aligned);
  line->buffer = nullptr;
  line->bufferBytes = 0;
}

AudioResult TwoChannelEchoReset(DspNode* node) {
  TwoChannelEchoFields* f = TwoChannelEchoOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  for (TwoChannelEchoLine& line : f->line) {
    line.writePos = 0;
    if (line.buffer != nullptr) std::memset(line.buffer, 0, line.bufferBytes);
  }
  return kAudioOk;
}

// Applies a setting at once, replacing lines under the DSP lock, as this unit has no deferred
// step. Percentages are stored as shares: 50 becomes 0.5.
AudioResult TwoChannelEchoSetParameter(DspNode* node, int32_t index, float value) {
  TwoChannelEchoFields* f = TwoChannelEchoOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  value = DspClampToDescriptor(node, index, value);
  AudioLockScope dsp(DspUnitDspLock(node));
  const float old[2] = {f->delayMs[0], f->delayMs[1]};
  f->rate = DspUnitRate(node);
  switch (index) {
    case 0: f->wetMix = value / 100.0f; break;
    case 1: f->feedback = value / 100.0f; break;
    case 2: f->delayMs[0] = value; break;
    case 3: f->delayMs[1] = value; break;
    case 4: f->flag = value >= 0.5f ? 1 : 0; break;
    default: break;
  }
  bool rebuilt = false;
  for (int32_t i = 0; i < 2; ++i) {
    TwoChannelEchoLine& line = f->line[i];
    // A line is kept when it exists and its delay is unchanged; the buffer test also retries one
    // whose allocation failed in an earlier call.
    if (f->delayMs[i] == old[i] && line.buffer != nullptr) continue;
    TwoChannelEchoFreeLine(&line);
    line.lineLength = EchoLineFrames(f->rate, f->delayMs[i]);
    const uint32_t bytes = line.lineLength * 4u;
    void* raw = nullptr;
    line.buffer = static_cast<float*>(DspAllocAligned(bytes, &raw));
    line.rawBuffer = raw;
    if (line.buffer == nullptr) {
      line.lineLength = 0;
      return kAudioOutOfMemory;
    }
    line.bufferBytes = bytes;
    rebuilt = true;
  }
  // One rebuilt line clears both, so a new left delay also drops the echo stored for the right.
  if (rebuilt) TwoChannelEchoReset(node);
  return kAudioOk;
}

AudioResult TwoChannelEchoGetParameter(DspNode* node, int32_t index, float* value, char* text) {
  TwoChannelEchoFields* f = TwoChannelEchoOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  float v = 0.0f;
  switch (index) {
    case 0: v = f->wetMix * 100.0f; break;
    case 1: v = f->feedback * 100.0f; break;
    case 2: v = f->delayMs[0]; break;
    case 3: v = f->delayMs[1]; break;
    case 4: v = f->flag ? 1.0f : 0.0f; break;
    default: return kAudioOk;
  }
  if (value != nullptr) *value = v;
  if (index == 4) {
    if (text != nullptr) std::snprintf(text, kDspValueTextBytes, "%s", f->flag ? "on" : "off");
  } else {
    DspFormatValue(text, index <= 1 ? "%.0f%%" : "%.1f", v);
  }
  return kAudioOk;
}

AudioResult TwoChannelEchoCreate(DspNode* node) {
  TwoChannelEchoFields* f = new (TwoChannelEchoOf(node)) TwoChannelEchoFields();
  f->lastMask = 0xFFFFu;
  f->rate = DspUnitRate(node);
  return node->ApplyParameterDefaults();
}

AudioResult TwoChannelEchoRelease(DspNode* node) {
  TwoChannelEchoFields* f = TwoChannelEchoOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  TwoChannelEchoFreeLine(&f->line[0]);
  TwoChannelEchoFreeLine(&f->line[1]);
  return kAudioOk;
}

// Works channel by channel, because the two lines can differ in length and wrap at different
// points. Wet is a crossfade: 0.5 takes half the input and half the echo, 1 the echo alone.
AudioResult TwoChannelEchoRead(DspNode* node, float* in, float* out, uint32_t length, int32_t channels, int32_t) {
  if (in == nullptr) return kAudioOk;
  TwoChannelEchoFields* f = TwoChannelEchoOf(node);
  if (f == nullptr || out == nullptr || channels < 1) return kAudioInvalidArgument;
  const int32_t n = channels < 2 ? channels : 2;
  const uint32_t mask = node->channelMask;
  if (mask != f->lastMask) {
    for (int32_t i = 0; i < n; ++i)
      if (((mask ^ f->lastMask) & (1u << i)) && f->line[i].buffer != nullptr)
        std::memset(f->line[i].buffer, 0, f->line[i].bufferBytes);
    f->lastMask = mask;
  }
  const uint32_t active = DspActiveBits(mask, n);
  if (active == 0) {
    DspCopyBlock(in, out, length, channels);
    return kAudioOk;
  }
  // Channels from the third on have no line, so the whole block is copied first and channels 0 and
  // 1 are then written over.
  if (channels > 2) DspCopyBlock(in, out, length, channels);
  const float wet = f->wetMix, feedback = f->feedback;
  for (int32_t i = 0; i < n; ++i) {
    TwoChannelEchoLine& line = f->line[i];
    if (!(active & (1u << i)) || line.buffer == nullptr || line.lineLength == 0) {
      for (uint32_t fr = 0; fr < length; ++fr)
        out[static_cast<size_t>(fr) * channels + i] = in[static_cast<size_t>(fr) * channels + i];
      continue;
    }
    uint32_t done = 0;
    while (done < length) {
      uint32_t run = line.lineLength - line.writePos;
      if (run > length - done) run = length - done;
      float* b = line.buffer + line.writePos;
      for (uint32_t fr = 0; fr < run; ++fr) {
        const size_t at = static_cast<size_t>(done + fr) * channels + i;
        const float x = in[at];
        // The output must take b[fr] before the next statement replaces it. The line holds floats,
        // so the stored sum is not clipped, and a feedback of 1 repeats the echo without decay.
        out[at] = x * (1.0f - wet) + wet * b[fr];
        b[fr] = x + b[fr] * feedback;
      }
      done += run;
      line.writePos += run;
      if (line.writePos >= line.lineLength) line.writePos = 0;
    }
  }
  return kAudioOk;
}

AudioResult TwoChannelEchoMemory(DspNode* node, void* tracker) {
  TwoChannelEchoFields* f = TwoChannelEchoOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  for (const TwoChannelEchoLine& line : f->line)
    if (line.rawBuffer != nullptr)
      MemoryAdd(static_cast<MemoryUsageTracker*>(tracker), kMemoryTypeDsp, static_cast<int64_t>(line.bufferBytes) + 16);
  return kAudioOk;
}

}  // namespace

// Gives a delay in whole frames, rounded down: 48000 x 500 / 1000 = 24000, while 0.02 ms at 48000
// Hz makes 960 / 1000 = 0. A NaN or negative delay gives 0 as well. The bound on the product keeps
// the result below 4.0e9, which fits 32 bits.
uint32_t EchoLineFrames(int32_t rate, float delayMs) {
  if (!(delayMs > 0.0f) || rate <= 0) return 0;
  const double product = static_cast<double>(static_cast<float>(rate) * delayMs);
  if (product >= 4.0e12) return 0;  // beyond any descriptor's range
  return static_cast<uint32_t>(static_cast<uint64_t>(product) / 1000u);
}

// The applyDeferred entry is essential: the setter only leaves pending values behind, and no other
// callback of this unit allocates the line.
const DspDescription* GetEchoDescription() {
  static const DspDescription d = [] {
    DspDescription r;
    CopyName(r.name, "echo");
    r.version = kAudioPluginVersion;
    r.create = &EchoCreate;
    r.release = &EchoRelease;
    r.reset = &EchoReset;
    r.read = &EchoRead;
    r.parameterCount = 5;
    r.parameters = kEchoParameters;
    r.setParameter = &EchoSetParameter;
    r.getParameter = &EchoGetParameter;
    r.builtinType = kDspTypeEcho;
    r.instanceSize = DspUnitInstanceSize<EchoFields>();
    r.getMemoryUsed = &EchoMemory;
    r.applyDeferred = &EchoApplyDeferred;
    return r;
  }();
  return &d;
}

// Has no applyDeferred entry, because the setter has already rebuilt the lines when it returns.
const DspDescription* GetTwoChannelEchoDescription() {
  static const DspDescription d = [] {
    DspDescription r;
    CopyName(r.name, "two-channel echo");
    r.version = kAudioPluginVersion;
    r.create = &TwoChannelEchoCreate;
    r.release = &TwoChannelEchoRelease;
    r.reset = &TwoChannelEchoReset;
    r.read = &TwoChannelEchoRead;
    r.parameterCount = 5;
    r.parameters = kTwoChannelEchoParameters;
    r.setParameter = &TwoChannelEchoSetParameter;
    r.getParameter = &TwoChannelEchoGetParameter;
    r.builtinType = kDspTypeTwoChannelEcho;
    r.instanceSize = DspUnitInstanceSize<TwoChannelEchoFields>();
    r.getMemoryUsed = &TwoChannelEchoMemory;
    return r;
  }();
  return &d;
}

}  // namespace orrery
