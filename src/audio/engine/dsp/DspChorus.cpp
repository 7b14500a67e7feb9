/*
 * Mixes each frame with three moving reads from a ring of past samples. ChorusCreate allocates one
 * buffer, big enough for the longest delay, and ChorusSetParameter only changes how much of it is
 * in use. ChorusRead takes a frame through the reads, the mix and the feedback store, then moves
 * the taps for the next frame. When the line is missing or too small for the block's width, audio
 * passes through unchanged.
 */
#include "audio/engine/dsp/DspChorus.h"

#include <cmath>
#include <new>

#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/mix/DspGraph.h"
#include "audio/engine/mix/DspUnitSupport.h"

namespace orrery {
namespace {

constexpr double kPi = 3.14159265358979323846;

const DspParameterDescriptor kChorusParameters[] = {
    {0.0f, 1.0f, 0.5f, "dry", "", "level of the original sound"},
    {0.0f, 1.0f, 0.5f, "wet 1", "", "level of the first tap"},
    {0.0f, 1.0f, 0.5f, "wet 2", "", "level of the second tap"},
    {0.0f, 1.0f, 0.5f, "wet 3", "", "level of the third tap"},
    {0.0f, kChorusMaxDelayMs, 40.0f, "delay", "ms", "delay of the taps at rest"},
    {0.0f, 20.0f, 0.8f, "rate", "Hz", "speed of the taps' movement"},
    {0.0f, 1.0f, 0.03f, "depth", "", "how far the taps move"},
    {0.0f, 1.0f, 0.0f, "feedback", "", "share of the mix fed back into the line"},
};

ChorusFields* ChorusOf(DspNode* node) { return DspUnitFieldsOf<ChorusFields>(node); }

// Clears the buffer and restarts writing at frame 0. The oscillator phase and tap offsets stay, so
// the movement goes on unbroken.
AudioResult ChorusReset(DspNode* node) {
  ChorusFields* f = ChorusOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  f->writePos = 0;
  if (f->buffer != nullptr) std::memset(f->buffer, 0, f->bufferBytes);
  return kAudioOk;
}

// Holds the DSP lock so that the line's length, its contents and the mix fields change together.
AudioResult ChorusSetParameter(DspNode* node, int32_t index, float value) {
  ChorusFields* f = ChorusOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  value = DspClampToDescriptor(node, index, value);
  AudioLockScope dsp(DspUnitDspLock(node));
  const float oldDelay = f->delayMs;
  switch (index) {
    case 0: f->dryMix = value; break;
    case 1: f->wet1 = value; break;
    case 2: f->wet2 = value; break;
    case 3: f->wet3 = value; break;
    case 4: f->delayMs = value; break;
    case 5: f->rateHz = value; break;
    case 6: f->depth = value; break;
    case 7: f->feedback = value; break;
    default: break;
  }
  if (f->delayMs != oldDelay) {
    // Twice the delay, so that a tap at rest, half a line from the write position, lags by the
    // delay itself: 48000 Hz and 40 ms give 2 x 1920 = 3840 frames. A delay near 0 is raised to
    // the shortest line, because ChorusRead takes positions modulo this length.
    uint32_t length = 2u * static_cast<uint32_t>(static_cast<float>(f->rate) * f->delayMs / 1000.0f);
    if (length < static_cast<uint32_t>(kChorusShortestLine)) length = kChorusShortestLine;
    f->lineLength = length;
    ChorusReset(node);
  }
  f->phaseStep = f->rateHz / static_cast<float>(f->rate);
  return kAudioOk;
}

AudioResult ChorusGetParameter(DspNode* node, int32_t index, float* value, char* text) {
  ChorusFields* f = ChorusOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  const float values[8] = {f->dryMix, f->wet1, f->wet2, f->wet3, f->delayMs, f->rateHz, f->depth, f->feedback};
  if (index < 0 || index > 7) return kAudioOk;
  if (value != nullptr) *value = values[index];
  DspFormatValue(text, index == 4 || index == 5 ? "%.2f" : "%.3f", values[index]);
  return kAudioOk;
}

AudioResult ChorusCreate(DspNode* node) {
  ChorusFields* f = new (ChorusOf(node)) ChorusFields();
  f->lastMask = 0xFFFFu;
  for (int32_t i = 0; i < kChorusTableSize; ++i)
    f->cosineTable[i] = static_cast<float>(std::cos(static_cast<double>(i) * kPi / 16384.0));
  f->rate = DspUnitRate(node);
  const int32_t c = DspUnitWiderChannels(node);
  // Two bytes a sample for the longest line, plus 512 samples that leave room for the mirror
  // frame: 48000 Hz stereo gives 2 x (512 + 2 x 9600) = 39424 bytes, of which a 100 ms delay uses
  // (9600 + 1) x 2 x 2 = 38404.
  f->bufferBytes =
      2u * (512u + static_cast<uint32_t>(c) * static_cast<uint32_t>(static_cast<float>(f->rate) * kChorusSpanMs / 1000.0f));
  f->buffer = static_cast<int16_t*>(
      GetEnginePool().Alloc(f->bufferBytes, __FILE__, __LINE__, kMemoryTypeDspBuffers, true));
  if (f->buffer == nullptr) {
    f->bufferBytes = 0;
    return kAudioOutOfMemory;
  }
  f->phase = 0.0f;
  // The first delay setting must build the line.
  f->delayMs = -1.0f;
  const AudioResult result = node->ApplyParameterDefaults();
  if (result != kAudioOk) {
    GetEnginePool().Free(f->buffer, __FILE__, __LINE__);
    f->buffer = nullptr;
  }
  return result;
}

AudioResult ChorusRelease(DspNode* node) {
  ChorusFields* f = ChorusOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  if (f->buffer != nullptr) GetEnginePool().Free(f->buffer, __FILE__, __LINE__);
  f->buffer = nullptr;
  return kAudioOk;
}

// Limits a value in 16-bit units before the cast, which cuts toward zero. NaN fails both
// comparisons and is stored as 0, so it cannot circulate through the feedback.
int16_t ChorusStore(float v) {
  if (v < -32768.0f) return -32768;
  if (v > 32767.0f) return 32767;
  if (!(v == v)) return 0;
  return static_cast<int16_t>(v);
}

AudioResult ChorusRead(DspNode* node, float* in, float* out, uint32_t length, int32_t channels, int32_t) {
  if (in == nullptr) return kAudioOk;
  ChorusFields* f = ChorusOf(node);
  if (f == nullptr || out == nullptr || channels < 1) return kAudioInvalidArgument;
  // The line (with its mirror frame) must fit the block's width.
  if (f->buffer == nullptr || channels > kDspUnitMaxChannels || f->lineLength < static_cast<uint32_t>(kChorusShortestLine) ||
      (static_cast<uint64_t>(f->lineLength) + 1) * static_cast<uint64_t>(channels) * 2u > f->bufferBytes) {
    DspCopyBlock(in, out, length, channels);
    return kAudioOk;
  }
  const uint32_t L = f->lineLength;
  const uint32_t half = L / 2;
  const float e = f->depth * 0.5f;
  const uint32_t mask = node->channelMask;
  // A channel that was switched on or off has its stored samples wiped, mirror frame included, so
  // that old audio does not sound later.
  if (mask != f->lastMask) {
    for (int32_t c = 0; c < channels; ++c)
      if ((mask ^ f->lastMask) & (1u << c))
        for (uint32_t p = 0; p <= L; ++p) f->buffer[static_cast<size_t>(p) * channels + c] = 0;
    f->lastMask = mask;
  }
  const uint32_t active = DspActiveBits(mask, channels);
  if (active == 0) {
    DspCopyBlock(in, out, length, channels);
    return kAudioOk;
  }
  int16_t* line = f->buffer;
  for (uint32_t fr = 0; fr < length; ++fr) {
    uint32_t p[3];
    float frac[3];
    for (int32_t k = 0; k < 3; ++k) {
      const float whole = std::trunc(f->tapDelay[k]);
      // The frame at writePos is the oldest, so an offset of o frames lags by L - o. With L = 3840
      // and depth 0.03 the offsets run from 1920 to about 2035, a lag of 40 ms down to 37.6 ms at
      // 48000 Hz. At full depth an offset reaches 1.5 L, hence the modulo.
      p[k] = (static_cast<uint32_t>(whole) + f->writePos) % L;
      frac[k] = f->tapDelay[k] - whole;
    }
    const size_t at = static_cast<size_t>(fr) * channels;
    for (int32_t c = 0; c < channels; ++c) {
      if (!(active & (1u << c))) {
        out[at + c] = in[at + c];
        continue;
      }
      const float x = in[at + c];
      float t[3];
      for (int32_t k = 0; k < 3; ++k) {
        const float s0 = line[static_cast<size_t>(p[k]) * channels + c];
        const float s1 = line[static_cast<size_t>(p[k] + 1) * channels + c];
        t[k] = s0 * (1.0f - frac[k]) + s1 * frac[k];
      }
      // The sum is in 16-bit units to match the stored taps. Feedback takes the whole mix, dry
      // part included; the store clips it, the output does not.
      const float d = f->dryMix * x * 32768.0f + f->wet1 * t[0] + f->wet2 * t[1] + f->wet3 * t[2];
      const float v = f->feedback * d + x * 32767.0f;
      line[static_cast<size_t>(f->writePos) * channels + c] = ChorusStore(v);
      out[at + c] = d / 32768.0f;
    }
    // Frame L repeats frame 0, so interpolation at p = L - 1 can read p + 1 without wrapping. It
    // must be refreshed whenever frame 0 is rewritten.
    if (f->writePos == 0)
      for (int32_t c = 0; c < channels; ++c)
        if (active & (1u << c)) line[static_cast<size_t>(L) * channels + c] = line[c];
    if (++f->writePos >= L) f->writePos = 0;
    const float span = static_cast<float>(L) * e;
    const float h = static_cast<float>(half);
    // The first and third taps are half a cycle apart and move against each other. 1 + cosine lies
    // in 0..2, so an offset does not fall below half the line.
    f->tapDelay[0] = h + span * (1.0f + ChorusOscillator(f, f->phase - kChorusTapPhase));
    f->tapDelay[1] = h + span * (1.0f + ChorusOscillator(f, f->phase));
    f->tapDelay[2] = h + span * (1.0f + ChorusOscillator(f, f->phase + 0.5f - kChorusTapPhase));
    f->phase += f->phaseStep;
    // Wrapped: the same oscillator values, and the phase keeps its precision.
    if (f->phase >= 1.0f) f->phase -= std::floor(f->phase);
  }
  return kAudioOk;
}

AudioResult ChorusMemory(DspNode* node, void* tracker) {
  ChorusFields* f = ChorusOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  if (f->buffer != nullptr)
    MemoryAdd(static_cast<MemoryUsageTracker*>(tracker), kMemoryTypeDsp, static_cast<int64_t>(f->bufferBytes));
  return kAudioOk;
}

}  // namespace

// Folds a period onto the quarter table. Cosine is even, so the sign is dropped, and the mask
// removes whole cycles; quarters 1 and 3 read the table backwards, quarters 1 and 2 are negated. x
// = 0.5 gives i = 16384, quarter 2, j = 0 and returns -1.
float ChorusOscillator(const ChorusFields* f, float x) {
  int32_t i = static_cast<int32_t>(x * 32768.0f);
  if (i < 0) i = -i;
  i &= 0x7FFF;
  const int32_t q = i >> 13;
  const int32_t j = i & 8191;
  switch (q) {
    case 0: return f->cosineTable[j];
    case 1: return -f->cosineTable[8191 - j];
    case 2: return -f->cosineTable[j];
    default: return f->cosineTable[8191 - j];
  }
}

// Built on the first call and shared afterwards. parameterCount must match the rows of
// kChorusParameters, whose order the setter and getter follow.
const DspDescription* GetChorusDescription() {
  static const DspDescription d = [] {
    DspDescription r;
    const char name[] = "chorus";
    for (size_t i = 0; i < sizeof(name); ++i) r.name[i] = name[i];
    r.version = kAudioPluginVersion;
    r.create = &ChorusCreate;
    r.release = &ChorusRelease;
    r.reset = &ChorusReset;
    r.read = &ChorusRead;
    r.parameterCount = 8;
    r.parameters = kChorusParameters;
    r.setParameter = &ChorusSetParameter;
    r.getParameter = &ChorusGetParameter;
    r.builtinType = kDspTypeChorus;
    r.instanceSize = DspUnitInstanceSize<ChorusFields>();
    r.getMemoryUsed = &ChorusMemory;
    return r;
  }();
  return &d;
}

}  // namespace orrery
