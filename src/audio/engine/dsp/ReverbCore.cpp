/*
 * Sums the active channels of a frame to mono, filters that, writes it to the pre-delay line and
 * reads the early taps and the late input back from there; the late input runs through the
 * diffusers into the feedback lines, and both sums are added to the dry signal. Init comes first,
 * as it allocates the lines at their longest; SetDensity and SetLateDelay then only move lengths
 * within those capacities. Prepare supplies the mono block, without which Process just copies.
 * Line and filter state carries over between Process calls until Clear.
 */
#include "audio/engine/dsp/ReverbCore.h"

#include <cmath>
#include <cstring>

#include "audio/engine/dsp/DspUnitHelpers.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/mix/DspGraph.h"

namespace orrery {
namespace {

// Base lengths (seconds) of the late lines: spread so that no two share a
// small common multiple.
constexpr float kLateBase[kReverbLateLines] = {0.0197f, 0.0233f, 0.0289f, 0.0321f,
                                                0.0373f, 0.0411f, 0.0467f, 0.0529f};
constexpr float kDiffuserSeconds[kReverbDiffusers] = {0.0031f, 0.0047f};
constexpr float kEarlyBase[kReverbEarlyTaps] = {0.0f, 0.0043f, 0.0117f, 0.0191f};
// Early tap levels, with squares summing to 1.
constexpr float kEarlyLevel[kReverbEarlyTaps] = {0.6364f, 0.5091f, 0.4137f, 0.3977f};
// How the late lines' outputs reach even and odd channels.
constexpr float kOutSign[2][kReverbLateLines] = {{1, -1, 1, -1, 1, -1, 1, -1}, {1, 1, -1, -1, 1, 1, -1, -1}};
constexpr float kInSign[kReverbLateLines] = {1, 1, -1, 1, -1, -1, 1, -1};
constexpr float kLateOutScale = 0.35355339f;  // 1 / sqrt(8)

bool AllocLine(ReverbDelayLine* line, uint32_t frames) {
  line->samples = static_cast<float*>(
      GetEnginePool().Alloc(sizeof(float) * frames, __FILE__, __LINE__, kMemoryTypeDspBuffers, true));
  if (line->samples == nullptr) return false;
  line->capacity = frames;
  line->length = frames;
  line->position = 0;
  return true;
}

void FreeLine(ReverbDelayLine* line) {
  if (line->samples != nullptr) GetEnginePool().Free(line->samples, __FILE__, __LINE__);
  *line = ReverbDelayLine{};
}

// Rounds to the nearest frame and returns at least 1, so no line or delay is ever zero frames
// long. For example 0.0031 s at 48000 Hz is 148.8 and gives 149.
uint32_t Frames(double seconds, int32_t rate) {
  const double frames = seconds * static_cast<double>(rate);
  return frames < 1.0 ? 1u : static_cast<uint32_t>(frames + 0.5);
}

}  // namespace

int32_t ReverbCore::Init(int32_t sampleRate) {
  Free();
  rate = sampleRate > 0 ? sampleRate : 48000;
  const double earlySpan = static_cast<double>(kEarlyBase[kReverbEarlyTaps - 1]) * kReverbStretchLongest;
  // Room for both longest delays plus the last early tap at full stretch. At 48000 Hz that is 0.3
  // + 0.1 + 0.0191 * 1.9 = 0.43629 s, so 20942 frames and 2 spare.
  const uint32_t pre = Frames(kReverbReflectionsDelayMax + kReverbLateDelayMax + earlySpan, rate) + 2;
  // A failure here or below leaves the lines made so far allocated; Free returns them, and so does
  // the next Init, which begins with it.
  if (!AllocLine(&preDelay, pre)) return 43;
  for (int32_t i = 0; i < kReverbLateLines; ++i)
    if (!AllocLine(&late[i], Frames(static_cast<double>(kLateBase[i]) * kReverbStretchLongest, rate) + 1)) return 43;
  for (int32_t d = 0; d < kReverbDiffusers; ++d)
    if (!AllocLine(&diffuser[d], Frames(kDiffuserSeconds[d], rate))) return 43;
  SetDensity(1.0f, rate);
  SetLateDelay(0.0f, rate);
  return 0;
}

// Keeps the present buffer when the length is unchanged. Otherwise the old one is freed before the
// new one is asked for, so a failure leaves block null and blockLength 0, the state in which
// Process passes its input through.
int32_t ReverbCore::Prepare(uint32_t length) {
  if (length == 0) length = 1;
  if (block != nullptr && blockLength == length) return 0;
  void* aligned = block;
  DspFreeAligned(&blockRaw, &aligned);
  block = static_cast<float*>(DspAllocAligned(sizeof(float) * length, &blockRaw));
  if (block == nullptr) {
    blockLength = 0;
    return 43;
  }
  blockLength = length;
  return 0;
}

void ReverbCore::Clear() {
  ReverbDelayLine* lines[] = {&preDelay, &late[0], &late[1], &late[2], &late[3], &late[4],
                              &late[5],  &late[6], &late[7], &diffuser[0], &diffuser[1]};
  for (ReverbDelayLine* line : lines) {
    // Clears the whole capacity, not just the length in use: a later SetDensity may lengthen the
    // line and would bring old samples back into the loop.
    if (line->samples != nullptr) std::memset(line->samples, 0, sizeof(float) * line->capacity);
    line->position = 0;
  }
  for (float& f : lateFilter) f = 0.0f;
  absorber = shelfX1 = shelfX2 = shelfY1 = shelfY2 = 0.0f;
  if (block != nullptr) std::memset(block, 0, sizeof(float) * blockLength);
}

void ReverbCore::Free() {
  FreeLine(&preDelay);
  for (ReverbDelayLine& line : late) FreeLine(&line);
  for (ReverbDelayLine& line : diffuser) FreeLine(&line);
  void* aligned = block;
  DspFreeAligned(&blockRaw, &aligned);
  block = nullptr;
  blockLength = 0;
}

void ReverbCore::SetLateDelay(float totalDelay, int32_t sampleRate) {
  if (preDelay.capacity < 2) return;
  double seconds = totalDelay == totalDelay ? totalDelay : 0.0;
  if (seconds < 0.0) seconds = 0.0;
  uint32_t frames = Frames(seconds, sampleRate > 0 ? sampleRate : rate);
  // The delay must stay below the capacity; a delay equal to it would wrap round to the sample
  // written in the same frame.
  if (frames > preDelay.capacity - 1) frames = preDelay.capacity - 1;
  lateDelaySamples = frames;
}

void ReverbCore::SetDensity(float scaledDensity, int32_t sampleRate) {
  float v = scaledDensity == scaledDensity ? scaledDensity : 1.0f;
  if (v < 0.0f) v = 0.0f;
  if (v > 1.0f) v = 1.0f;
  // Linear from 1.9 at v = 0 down to 1.0 at v = 1, so v = 0.1 gives 1.81. Late lines and early
  // taps share the stretch and keep their proportions.
  const double stretch =
      kReverbStretchLongest - static_cast<double>(v) * (kReverbStretchLongest - kReverbStretchShortest);
  const int32_t r = sampleRate > 0 ? sampleRate : rate;
  for (int32_t i = 0; i < kReverbLateLines; ++i) {
    uint32_t frames = Frames(static_cast<double>(kLateBase[i]) * stretch, r);
    if (late[i].capacity > 0 && frames > late[i].capacity) frames = late[i].capacity;
    late[i].length = frames;
    // A line that got shorter may have its position beyond the new end; it restarts at 0 so that
    // position stays below length.
    if (late[i].position >= frames) late[i].position = 0;
    // Taken from the rounded frame count, not from the base length, so decay gains computed from
    // it fit the time a loop really takes.
    lateSeconds[i] = static_cast<float>(static_cast<double>(frames) / r);
  }
  for (int32_t j = 0; j < kReverbEarlyTaps; ++j)
    earlyTap[j] = static_cast<uint32_t>(static_cast<double>(kEarlyBase[j]) * stretch * r + 0.5);
}

int64_t ReverbCore::BytesHeld() const {
  int64_t bytes = 0;
  const ReverbDelayLine* lines[] = {&preDelay, &late[0], &late[1], &late[2], &late[3], &late[4],
                                    &late[5],  &late[6], &late[7], &diffuser[0], &diffuser[1]};
  for (const ReverbDelayLine* line : lines)
    if (line->samples != nullptr) bytes += static_cast<int64_t>(line->capacity) * 4;
  if (blockRaw != nullptr) bytes += static_cast<int64_t>(blockLength) * 4 + 16;
  return bytes;
}

// The mono sum of a run is taken before any of its frames is written and each output sample reads
// only its own input sample, so in and out may be the same buffer.
void ReverbCore::Process(const float* in, float* out, int32_t channels, uint32_t length, int32_t, float dryGain,
                         uint32_t channelMask, const ReverbCoreValues& v) {
  if (block == nullptr || preDelay.samples == nullptr || channels < 1 || channels > 32) {
    if (in != out) std::memmove(out, in, sizeof(float) * length * static_cast<size_t>(channels));
    return;
  }
  const uint32_t active = DspActiveBits(channelMask, channels);
  int32_t activeCount = 0;
  for (int32_t c = 0; c < channels; ++c) activeCount += (active >> c) & 1u;
  // Averages the active channels, so the level entering the room doesn't grow with their number.
  // With none active the input is silent, but the lines still advance.
  const float inScale = activeCount > 0 ? 1.0f / static_cast<float>(activeCount) : 0.0f;
  // All-pass gain of the diffusers: sin of the diffusion angle.
  const float t = v.diffusionTangent;
  // Converts a tangent to the sine of the same angle: t = 1 gives 0.7071, t = 0 gives 0 and leaves
  // the diffusers as plain delays.
  const float g = t / std::sqrt(1.0f + t * t);
  const int32_t lines = v.lineCount < 0 ? 0 : (v.lineCount > kReverbLateLines ? kReverbLateLines : v.lineCount);
  // The Householder factor 2 / N is lossless only for the number of lines actually run: 8 lines
  // give 0.25, 4 lines give 0.5.
  const float householder = lines > 0 ? 2.0f / static_cast<float>(lines) : 0.0f;
  const uint32_t preCap = preDelay.capacity;
  uint32_t reflections = v.reflectionsDelaySamples < 1 ? 1u : static_cast<uint32_t>(v.reflectionsDelaySamples);
  const uint32_t earlyLongest = earlyTap[kReverbEarlyTaps - 1];
  // The farthest tap must not reach back past the oldest sample, so the reflections delay gives
  // way and the tap spacing is kept.
  if (reflections + earlyLongest > preCap - 1) reflections = preCap - 1 > earlyLongest ? preCap - 1 - earlyLongest : 0;
  const uint32_t lateDelay = lateDelaySamples < preCap ? lateDelaySamples : preCap - 1;

  for (uint32_t done = 0; done < length;) {
    const uint32_t run = length - done < blockLength ? length - done : blockLength;
    const float* src = in + static_cast<size_t>(done) * channels;
    float* dst = out + static_cast<size_t>(done) * channels;
    // The mono input of the run.
    for (uint32_t f = 0; f < run; ++f) {
      float sum = 0.0f;
      for (int32_t c = 0; c < channels; ++c)
        if (active & (1u << c)) sum += src[static_cast<size_t>(f) * channels + c];
      block[f] = sum * inScale;
    }
    for (uint32_t f = 0; f < run; ++f) {
      // High-frequency absorption, then the low shelf.
      absorber = v.inputHFCoefficient * block[f] + (1.0f - v.inputHFCoefficient) * absorber;
      const float x = absorber;
      const float y = v.shelfB0 * x + v.shelfB1 * shelfX1 + v.shelfB2 * shelfX2 + v.shelfA1 * shelfY1 + v.shelfA2 * shelfY2;
      shelfX2 = shelfX1;
      shelfX1 = x;
      shelfY2 = shelfY1;
      shelfY1 = y;
      // Both reads below count back from w, the slot just written, so the position may only
      // advance after them. Adding preCap before subtracting keeps the unsigned index from
      // wrapping below zero.
      const uint32_t w = preDelay.position;
      preDelay.samples[w] = y;
      float early = 0.0f;
      for (int32_t j = 0; j < kReverbEarlyTaps; ++j) {
        const uint32_t back = reflections + earlyTap[j];
        early += kEarlyLevel[j] * preDelay.samples[(w + preCap - back) % preCap];
      }
      float lateIn = preDelay.samples[(w + preCap - lateDelay) % preCap];
      if (++preDelay.position >= preCap) preDelay.position = 0;
      for (ReverbDelayLine& d : diffuser) {
        const float held = d.samples[d.position];
        // All-pass step: u is stored and held - g * u passed on, which changes phase but not level
        // at any frequency. The stages run in series through lateIn.
        const float u = lateIn + g * held;
        lateIn = held - g * u;
        d.samples[d.position] = u;
        if (++d.position >= d.length) d.position = 0;
      }
      float outs[kReverbLateLines];
      float gained[kReverbLateLines];
      float sum = 0.0f;
      // All lines are read before any is written, because the mixing term needs the sum over every
      // line of this frame.
      for (int32_t i = 0; i < lines; ++i) {
        ReverbDelayLine& l = late[i];
        outs[i] = l.samples[l.position];
        lateFilter[i] = v.lineDamping[i] * outs[i] + (1.0f - v.lineDamping[i]) * lateFilter[i];
        gained[i] = lateFilter[i] * v.lineGain[i];
        sum += gained[i];
      }
      const float mixed = householder * sum;
      float late2[2] = {0.0f, 0.0f};
      for (int32_t i = 0; i < lines; ++i) {
        ReverbDelayLine& l = late[i];
        // Each line gets its own value back less the shared term, plus the new input with its
        // sign. With 8 lines and only one carrying 1.0, that line gets 0.75 and the others -0.25,
        // so the energy stays 1.
        l.samples[l.position] = gained[i] - mixed + kInSign[i] * lateIn;
        if (++l.position >= l.length) l.position = 0;
        late2[0] += kOutSign[0][i] * outs[i];
        late2[1] += kOutSign[1][i] * outs[i];
      }
      const float earlyOut = v.earlyGain * early;
      const float lateScale = v.lateGain * kLateOutScale;
      const size_t at = static_cast<size_t>(f) * channels;
      for (int32_t c = 0; c < channels; ++c) {
        if (active & (1u << c))
          dst[at + c] = src[at + c] * dryGain + earlyOut + lateScale * late2[c & 1];
        else
          dst[at + c] = src[at + c];
      }
    }
    done += run;
  }
}

}  // namespace orrery
