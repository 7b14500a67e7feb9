#include "audio/engine/channel/SoftwareVoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/PluginRegistry.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {

namespace {

constexpr float kScale8 = 1.0f / 128.0f;
constexpr float kScale16 = 1.0f / 32768.0f;
constexpr float kScale24 = 1.0f / 8388608.0f;
constexpr double kScale32 = 1.0 / 2147483648.0;
constexpr double kFractionScale = 1.0 / 4294967296.0;
constexpr double kPi = 3.14159265358979323846;
constexpr const char* kVoiceUnitName = "voice";

// The windowed kernel: sinc over eight taps (offsets -3..4 from the frame
// before the point), shaped by a Blackman window four frames wide on either
// side of the point.
double WindowedTap(double x) {
  if (std::fabs(x) < 1e-12) return 1.0;
  if (std::fabs(x) >= 4.0) return 0.0;
  const double sinc = std::sin(kPi * x) / (kPi * x);
  const double w = 0.42 + 0.5 * std::cos(kPi * x / 4.0) + 0.08 * std::cos(2.0 * kPi * x / 4.0);
  return sinc * w;
}

// The windowed kernel's eight taps for 4096 phases between two frames,
// each set normalised so that a constant signal passes at unity gain;
// made once, on first use.
constexpr int kWindowedPhases = 4096;

const float* WindowedTaps(uint32_t fraction) {
  static const std::vector<float> table = [] {
    std::vector<float> t(static_cast<size_t>(kWindowedPhases) * 8);
    for (int p = 0; p < kWindowedPhases; ++p) {
      const double phase = static_cast<double>(p) / kWindowedPhases;
      double weights = 0.0;
      double taps[8];
      for (int k = -3; k <= 4; ++k) {
        taps[k + 3] = WindowedTap(static_cast<double>(k) - phase);
        weights += taps[k + 3];
      }
      for (int k = 0; k < 8; ++k) t[static_cast<size_t>(p) * 8 + k] = static_cast<float>(taps[k] / weights);
    }
    return t;
  }();
  // The nearest phase: within 1/8192 of a frame.
  const uint32_t phase = static_cast<uint32_t>((static_cast<uint64_t>(fraction) * kWindowedPhases + (1ull << 31)) >> 32);
  if (phase >= static_cast<uint32_t>(kWindowedPhases)) return nullptr;
  return table.data() + static_cast<size_t>(phase) * 8;
}

struct NeighbourContext {
  const SoftwareVoice* voice;
};

// Where frame lies for a kernel's tap: within a forward loop frames beyond
// the loop's end come from its start, and once the position has gone round,
// frames before the loop's start come from its end (what an unrolled copy
// of the loop holds there).
int64_t LoopFrame(const SoftwareVoice* v, int64_t frame) {
  if ((v->loopMode & 0x2) != 0 && v->loopLength > 0) {
    const int64_t start = v->loopStart;
    const int64_t span = v->loopLength;
    const int64_t end = start + span;
    if (v->loopCount != 0 && frame >= end && frame < end + kVoiceGuardFrames) {
      frame = start + (frame - start) % span;
    } else if (v->looped && frame < start && frame >= start - kVoiceGuardFrames) {
      frame = end - 1 - (start - 1 - frame) % span;
    }
  }
  return frame;
}

// A neighbour of a sample held as PCM: where the loop puts it, and absent
// outside the data.
int64_t LoopNeighbour(const void* context, int64_t frame) {
  const SoftwareVoice* v = static_cast<const NeighbourContext*>(context)->voice;
  frame = LoopFrame(v, frame);
  if (frame < 0 || frame >= static_cast<int64_t>(v->source.length)) return -1;
  return frame;
}

// A neighbour of a sample kept compressed, as LoopNeighbour places it, read
// from the decode window (indices relative to its block) or, across a
// wrap, from the loop's edges decoded after the window.
int64_t WindowNeighbour(const void* context, int64_t frame) {
  const SoftwareVoice* v = static_cast<const NeighbourContext*>(context)->voice;
  frame = LoopFrame(v, frame);
  if (frame < 0 || frame >= static_cast<int64_t>(v->source.length)) return -1;
  const int64_t first = v->windowFirst;
  if (frame >= first && frame < first + v->windowValid) return frame - first;
  if (v->edgesLength != 0 && v->edgesStart == v->loopStart && v->edgesLength == v->loopLength) {
    const int64_t start = v->loopStart;
    const int64_t count = std::min<int64_t>(kVoiceGuardFrames, v->loopLength);
    const int64_t tail = start + v->loopLength - count;
    if (frame >= start && frame < start + v->edgesHead) return kVoiceStreamWindowFrames + (frame - start);
    if (frame >= tail && frame < tail + v->edgesTail) {
      return kVoiceStreamWindowFrames + kVoiceGuardFrames + (frame - tail);
    }
  }
  return -1;
}

AudioResult VoiceRead(DspNode* node, float*, float* out, uint32_t length, int32_t, int32_t outChannels) {
  SoftwareVoice* voice = static_cast<SoftwareVoice*>(node->description.userData);
  std::memset(out, 0, sizeof(float) * static_cast<size_t>(length) * static_cast<size_t>(outChannels));
  if (voice == nullptr || voice->system == nullptr) return kAudioOk;
  uint32_t high = 0;
  uint32_t low = 0;
  voice->system->GetDspClock(&high, &low);
  voice->Render(out, length, outChannels, (static_cast<uint64_t>(high) << 32) | low);
  return kAudioOk;
}

}  // namespace

float VoiceSampleAt(const VoiceSource& s, uint32_t frame, int32_t channel) {
  const size_t index = static_cast<size_t>(frame) * static_cast<size_t>(s.channels) + static_cast<size_t>(channel);
  switch (s.format) {
    case kSampleFormatPcm8:
      return static_cast<float>(static_cast<int8_t>(s.data[index])) * kScale8;
    case kSampleFormatPcm16: {
      int16_t v;
      std::memcpy(&v, s.data + index * 2, 2);
      return static_cast<float>(v) * kScale16;
    }
    case kSampleFormatPcm24: {
      const uint8_t* p = s.data + index * 3;
      int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                       static_cast<uint32_t>(p[2]) << 24) >>
                  8;
      return static_cast<float>(v) * kScale24;
    }
    case kSampleFormatPcm32: {
      int32_t v;
      std::memcpy(&v, s.data + index * 4, 4);
      return static_cast<float>(static_cast<double>(v) * kScale32);
    }
    case kSampleFormatFloat: {
      float v;
      std::memcpy(&v, s.data + index * 4, 4);
      return v;
    }
    default:
      return 0.0f;
  }
}

float VoiceInterpolate(const VoiceSource& source, int32_t resampler, int64_t frame, uint32_t fraction,
                       int32_t channel, VoiceNeighbour neighbour, const void* context) {
  auto at = [&](int64_t k) -> float {
    const int64_t f = neighbour(context, frame + k);
    return f < 0 ? 0.0f : VoiceSampleAt(source, static_cast<uint32_t>(f), channel);
  };
  if (fraction == 0) return at(0);
  switch (resampler) {
    case kResampleNearest:
      return fraction >= 0x80000000u ? at(1) : at(0);
    case kResampleLinear: {
      const float a = at(0);
      const float b = at(1);
      return a + (b - a) * static_cast<float>(fraction * kFractionScale);
    }
    case kResampleCubic: {
      // Catmull-Rom through the four frames around the point.
      const float p0 = at(-1);
      const float p1 = at(0);
      const float p2 = at(1);
      const float p3 = at(2);
      const float t = static_cast<float>(fraction * kFractionScale);
      return p1 + 0.5f * t *
                      (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
    }
    default: {
      const float* taps = WindowedTaps(fraction);
      if (taps == nullptr) return at(1);  // the phase rounds up to the next frame
      float sum = 0.0f;
      for (int64_t k = -3; k <= 4; ++k) sum += taps[k + 3] * at(k);
      return sum;
    }
  }
}

// ---------------------------------------------------------------- voice

uint64_t SoftwareVoice::StepFor(float frequency, float outputRate) {
  if (!(outputRate > 0.0f)) return 0;
  const double ratio = std::fabs(static_cast<double>(frequency)) / static_cast<double>(outputRate);
  if (!(ratio < 1e6)) return 0;  // NaN or absurd frequencies play nothing
  return static_cast<uint64_t>(std::llround(ratio * 4294967296.0));
}

void SoftwareVoice::SetGains(const float* values, int32_t count, bool immediate) {
  count = std::clamp(count, 0, kVoiceMaxChannels * kVoiceMaxChannels);
  if (immediate || !sounded) {
    std::memcpy(gains, values, sizeof(float) * static_cast<size_t>(count));
    rampFrames = 0;
    return;
  }
  // From what the next frame would have used, so a change during a ramp
  // carries on from where the ramp had got to.
  const float* from = FrameGains();
  float moved = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    rampGains[i] = from[i];
    rampDelta[i] = (values[i] - from[i]) / static_cast<float>(kVoiceGainRampFrames);
    moved += std::fabs(values[i] - from[i]);
  }
  std::memcpy(gains, values, sizeof(float) * static_cast<size_t>(count));
  rampCount = count;
  // A change too small to hear applies at once, as a connection's does.
  rampFrames = moved >= 1.0f / 1024.0f ? kVoiceGainRampFrames : 0;
}

void SoftwareVoice::StepRamp() {
  if (rampFrames <= 0) return;
  if (--rampFrames == 0) return;  // the last step lands on gains themselves
  for (int32_t i = 0; i < rampCount; ++i) rampGains[i] += rampDelta[i];
}

bool SoftwareVoice::StepOnce() {
  const bool looping = (loopMode & 0x6) != 0 && loopCount != 0 && loopLength > 0;
  const bool bidi = (loopMode & 0x4) != 0 && (loopMode & 0x2) == 0;
  if (!backwards) {
    position += step;
    const uint64_t end = looping ? static_cast<uint64_t>(loopStart) + loopLength : source.length;
    if ((position >> 32) >= end) {
      if (looping) {
        if (loopCount > 0) --loopCount;
        if (!bidi) {
          const uint64_t span = static_cast<uint64_t>(loopLength) << 32;
          while ((position >> 32) >= end) position -= span;
          looped = true;
        } else {
          // Reflected about the last frame of the loop.
          const uint64_t pivot = (end - 1) << 32;
          const uint64_t over = position - pivot;
          const uint64_t floor = static_cast<uint64_t>(loopStart) << 32;
          position = over <= pivot - floor ? pivot - over : floor;
          backwards = true;
        }
      } else {
        return false;
      }
    }
    return true;
  }
  const uint64_t start = looping ? static_cast<uint64_t>(loopStart) << 32 : 0;
  if (position >= start + step) {
    position -= step;
    return true;
  }
  if (!looping) return false;
  if (loopCount > 0) --loopCount;
  const uint64_t under = start + step - position;  // how far below the start the step went
  if (!bidi) {
    const uint64_t span = static_cast<uint64_t>(loopLength) << 32;
    position = start + span - (under % span == 0 ? span : under % span);
    looped = true;
  } else {
    position = start + under;
    backwards = false;
  }
  return true;
}

void SoftwareVoice::Advance(uint64_t frames) {
  if (!playing || paused || finished) return;
  // Whole runs of steps that reach no loop point or end move in one go; the
  // step that reaches one goes through StepOnce, which knows what happens
  // there. Positions are worked in 128 bits: a loop's end in 32.32 may pass
  // 64 bits, and so may a long run of large steps.
  using Wide = unsigned __int128;
  uint64_t left = frames;
  while (left > 0) {
    if (step == 0) return;  // it never moves
    const bool looping = (loopMode & 0x6) != 0 && loopCount != 0 && loopLength > 0;
    const bool bidi = (loopMode & 0x4) != 0 && (loopMode & 0x2) == 0;
    const Wide here = position;
    const Wide run = static_cast<Wide>(left) * step;
    if (!backwards) {
      const Wide start = static_cast<Wide>(loopStart) << 32;
      const Wide end = (looping ? static_cast<Wide>(loopStart) + loopLength : static_cast<Wide>(source.length)) << 32;
      if (looping && !bidi && loopCount < 0 && here >= start) {
        // Round an endless loop: where the steps land, whatever the laps.
        const Wide span = static_cast<Wide>(loopLength) << 32;
        const Wide travelled = here - start + run;
        if (travelled >= span) looped = true;
        position = static_cast<uint64_t>(start + travelled % span);
        return;
      }
      if (here + run < end) {
        position = static_cast<uint64_t>(here + run);
        return;
      }
      // The k-th step from here is the first to reach the end.
      const Wide k = here >= end ? 1 : (end - here + step - 1) / step;
      position = static_cast<uint64_t>(here + (k - 1) * step);
      left -= static_cast<uint64_t>(k - 1);
    } else {
      const Wide floor = (looping ? static_cast<Wide>(loopStart) << 32 : 0) + step;
      // Steps that stay at or above the loop's start (or frame 0).
      const Wide free = here < floor ? 0 : (here - floor) / step + 1;
      if (free >= left) {
        position = static_cast<uint64_t>(here - run);
        return;
      }
      position = static_cast<uint64_t>(here - free * step);
      left -= static_cast<uint64_t>(free);
    }
    --left;
    if (!StepOnce()) {
      finished = true;
      return;
    }
  }
}

bool SoftwareVoice::EnsureWindowBlock(uint32_t frameBytes) {
  if (window != nullptr) return true;
  constexpr size_t kFrames = static_cast<size_t>(kVoiceStreamWindowFrames) + 2 * kVoiceGuardFrames;
  window = static_cast<uint8_t*>(
      GetEnginePool().Alloc(kFrames * frameBytes, __FILE__, __LINE__, kMemoryTypeChannels, true));
  if (window == nullptr) return false;
  windowValid = 0;
  edgesLength = 0;
  return true;
}

uint32_t SoftwareVoice::DecodeAt(uint32_t from, uint32_t frames, uint8_t* out, uint32_t frameBytes) {
  if (from >= source.length) return 0;
  frames = std::min(frames, source.length - from);
  if (streamCodec->SetPosition(0, from, kTimeUnitSamples) != kAudioOk) return 0;
  uint32_t done = 0;
  while (done < frames) {
    uint32_t got = 0;
    const uint32_t want = (frames - done) * frameBytes;
    const AudioResult result = streamCodec->Read(out + static_cast<size_t>(done) * frameBytes, want, &got);
    if (got > want) got = want;
    done += got / frameBytes;
    if (result != kAudioOk || got < frameBytes) break;
  }
  return done;
}

bool SoftwareVoice::EnsureLoopEdges() {
  if (streamCodec == nullptr || (loopMode & 0x2) == 0 || loopLength == 0) return true;
  if (edgesLength != 0 && edgesStart == loopStart && edgesLength == loopLength) return true;
  const uint32_t frameBytes = static_cast<uint32_t>(BytesForSamples(source.format, 1, static_cast<uint32_t>(source.channels)));
  if (frameBytes == 0 || !EnsureWindowBlock(frameBytes)) return false;
  const uint32_t count = std::min<uint32_t>(kVoiceGuardFrames, loopLength);
  uint8_t* head = window + static_cast<size_t>(kVoiceStreamWindowFrames) * frameBytes;
  uint8_t* tail = head + static_cast<size_t>(kVoiceGuardFrames) * frameBytes;
  edgesStart = loopStart;
  edgesLength = loopLength;
  edgesHead = DecodeAt(loopStart, count, head, frameBytes);
  edgesTail = DecodeAt(loopStart + loopLength - count, count, tail, frameBytes);
  // The codec has moved: the window's next refill seeks.
  codecFrame = 0xFFFFFFFFu;
  return true;
}

bool SoftwareVoice::EnsureWindow(int64_t frame) {
  if (streamCodec == nullptr || source.length == 0) return false;
  const uint32_t frameBytes = static_cast<uint32_t>(BytesForSamples(source.format, 1, static_cast<uint32_t>(source.channels)));
  if (frameBytes == 0 || !EnsureWindowBlock(frameBytes)) return false;
  const int64_t last = static_cast<int64_t>(source.length) - 1;
  const int64_t lo = std::clamp<int64_t>(frame - (kVoiceGuardFrames - 1), 0, last);
  const int64_t hi = std::clamp<int64_t>(frame + kVoiceGuardFrames, 0, last);
  const int64_t first = windowFirst;
  const int64_t end = first + windowValid;
  if (lo >= first && hi < end) return true;
  bool wrapped = false;
  if (lo >= first && lo <= end && codecFrame == end) {
    // Sequential: keep what is still needed and decode on.
    const uint32_t keep = static_cast<uint32_t>(end - lo);
    std::memmove(window, window + static_cast<size_t>(lo - first) * frameBytes, static_cast<size_t>(keep) * frameBytes);
    windowFirst = static_cast<uint32_t>(lo);
    windowValid = keep;
  } else {
    // A jump back before the window is the loop wrapping: the reads that
    // refill from its start are wanted sooner than an ordinary refill.
    wrapped = windowValid != 0 && lo < first;
    if (streamCodec->SetPosition(0, static_cast<uint32_t>(lo), 0x2) != kAudioOk) return false;
    windowFirst = static_cast<uint32_t>(lo);
    windowValid = 0;
    codecFrame = static_cast<uint32_t>(lo);
  }
  AudioUserFile* callbackFile = streamCodec->file != nullptr && streamCodec->file->GetKind() == kAudioFileKindUser
                                    ? static_cast<AudioUserFile*>(streamCodec->file)
                                    : nullptr;
  if (callbackFile != nullptr && wrapped) callbackFile->SetRequestPriority(kAudioRequestPriorityLoopWrap);
  while (windowValid < kVoiceStreamWindowFrames) {
    uint32_t got = 0;
    const uint32_t want = (kVoiceStreamWindowFrames - windowValid) * frameBytes;
    const AudioResult result = streamCodec->Read(window + static_cast<size_t>(windowValid) * frameBytes, want, &got);
    if (got > want) got = want;
    const uint32_t framesGot = got / frameBytes;
    windowValid += framesGot;
    codecFrame += framesGot;
    if (result != kAudioOk || framesGot == 0) break;
  }
  if (callbackFile != nullptr && wrapped) callbackFile->SetRequestPriority(kAudioRequestPriorityRefill);
  return hi < static_cast<int64_t>(windowFirst) + windowValid;
}

namespace {

template <typename Sample, int Channels>
float Raw(const Sample* data, uint64_t frame, int channel) {
  return static_cast<float>(data[frame * Channels + static_cast<uint64_t>(channel)]);
}

// count frames of linear interpolation (exact at whole positions) from
// position, added into out through the gains; the caller made sure that
// neither the frame after the last nor a loop point is reached. Integer
// samples are interpolated as they are and scaled with the gains (a power
// of two, so whole positions stay exact).
template <typename Sample, int Channels, int Outs>
uint64_t LinearRun(const uint8_t* bytes, uint64_t position, uint64_t step, const float* gains, float* out,
                   int32_t outChannels, uint32_t count) {
  const Sample* data = reinterpret_cast<const Sample*>(bytes);
  const float scale = sizeof(Sample) == 2 ? kScale16 : 1.0f;
  const float g00 = gains[0] * scale;
  const float g01 = Channels == 2 ? gains[1] * scale : 0.0f;
  const float g10 = Outs > 1 ? gains[Channels] * scale : 0.0f;
  const float g11 = Outs > 1 && Channels == 2 ? gains[Channels + 1] * scale : 0.0f;
  constexpr float kTwentyFourBits = 1.0f / 16777216.0f;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t frame = position >> 32;
    // The top 24 bits of the fraction: exact in a float.
    const float t = static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(position) >> 8)) * kTwentyFourBits;
    const float a0 = Raw<Sample, Channels>(data, frame, 0);
    const float v0 = a0 + (Raw<Sample, Channels>(data, frame + 1, 0) - a0) * t;
    float* o = out + static_cast<size_t>(i) * static_cast<size_t>(outChannels);
    if constexpr (Channels == 2) {
      const float a1 = Raw<Sample, Channels>(data, frame, 1);
      const float v1 = a1 + (Raw<Sample, Channels>(data, frame + 1, 1) - a1) * t;
      o[0] += g00 * v0 + g01 * v1;
      if constexpr (Outs > 1) o[1] += g10 * v0 + g11 * v1;
    } else {
      o[0] += g00 * v0;
      if constexpr (Outs > 1) o[1] += g10 * v0;
    }
    position += step;
  }
  return position;
}

template <typename Sample, int Channels>
uint64_t LinearRunFor(int32_t outs, const uint8_t* bytes, uint64_t position, uint64_t step, const float* gains,
                      float* out, int32_t outChannels, uint32_t count) {
  return outs > 1 ? LinearRun<Sample, Channels, 2>(bytes, position, step, gains, out, outChannels, count)
                  : LinearRun<Sample, Channels, 1>(bytes, position, step, gains, out, outChannels, count);
}

}  // namespace

uint32_t SoftwareVoice::RenderRun(float* out, uint32_t first, uint32_t count, int32_t outChannels, int32_t outs) {
  float* at = out + static_cast<size_t>(first) * static_cast<size_t>(outChannels);
  if (source.format == kSampleFormatFloat) {
    position = source.channels == 1
                   ? LinearRunFor<float, 1>(outs, source.data, position, step, gains, at, outChannels, count)
                   : LinearRunFor<float, 2>(outs, source.data, position, step, gains, at, outChannels, count);
  } else {
    position = source.channels == 1
                   ? LinearRunFor<int16_t, 1>(outs, source.data, position, step, gains, at, outChannels, count)
                   : LinearRunFor<int16_t, 2>(outs, source.data, position, step, gains, at, outChannels, count);
  }
  return first + count;
}

void SoftwareVoice::AdvanceTo(uint64_t clock) {
  if (!emulated) return;
  if (clock > lastClock) Advance(clock - lastClock);
  lastClock = clock;
}

void SoftwareVoice::RenderDsp(float* out, uint32_t frames, int32_t outChannels, uint64_t blockClock) {
  uint32_t first = 0;
  if (startClock != 0) {
    if (blockClock + frames <= startClock) return;
    if (startClock > blockClock) first = static_cast<uint32_t>(startClock - blockClock);
    startClock = 0;
  }
  uint32_t last = frames;
  bool endsHere = false;
  if (endClock != 0 && endClock < blockClock + frames) {
    last = endClock > blockClock ? static_cast<uint32_t>(endClock - blockClock) : 0;
    endsHere = true;
  }
  // The unit was pulled as this voice's input just before this read; an idle
  // unit gave nothing.
  const float* in = (dsp->flags & kDspNodeIdle) != 0 ? nullptr : dsp->cachedBlock;
  const int32_t got = dsp->cachedChannels;
  const int32_t stride = std::clamp(source.channels, 1, kVoiceMaxChannels);
  const int32_t channels = std::min(got, stride);
  const int32_t outs = std::min(outChannels, outputChannels);
  if (last > first) sounded = true;
  if (in != nullptr && channels >= 1) {
    for (uint32_t f = first; f < last; ++f) {
      const float* i = in + static_cast<size_t>(f) * static_cast<size_t>(got);
      float* o = out + static_cast<size_t>(f) * static_cast<size_t>(outChannels);
      const float* frameGains = FrameGains();
      for (int32_t s = 0; s < outs; ++s) {
        const float* g = frameGains + static_cast<size_t>(s) * static_cast<size_t>(stride);
        float sum = o[s];
        for (int32_t c = 0; c < channels; ++c) sum += g[c] * i[c];
        o[s] = sum;
      }
      StepRamp();
    }
  }
  position += static_cast<uint64_t>(last - std::min(first, last)) * step;
  if (endsHere) finished = true;
}

void SoftwareVoice::Render(float* out, uint32_t frames, int32_t outChannels, uint64_t blockClock) {
  if (!playing || paused || finished || source.channels <= 0 || outChannels <= 0) return;
  if (dsp != nullptr) {
    RenderDsp(out, frames, outChannels, blockClock);
    return;
  }
  if (source.data == nullptr && streamCodec == nullptr) return;
  uint32_t first = 0;
  if (startClock != 0) {
    if (blockClock + frames <= startClock) return;
    if (startClock > blockClock) first = static_cast<uint32_t>(startClock - blockClock);
    startClock = 0;
  }
  uint32_t last = frames;
  bool endsHere = false;
  if (endClock != 0 && endClock < blockClock + frames) {
    last = endClock > blockClock ? static_cast<uint32_t>(endClock - blockClock) : 0;
    endsHere = true;
  }
  const int32_t channels = source.channels;
  const int32_t outs = outChannels < outputChannels ? outChannels : outputChannels;
  if (last > first) sounded = true;
  NeighbourContext context{this};
  float values[kVoiceMaxChannels];
  for (uint32_t f = first; f < last; ++f) {
    // Forward runs of mono or stereo PCM that stay clear of the data's end
    // and of the loop point go through a plain loop.
    if (rampFrames == 0 && streamCodec == nullptr && !backwards && channels <= 2 && outs <= 2 &&
        (resampler == kResampleLinear || step == kVoiceFixedOne) && step <= 16 * kVoiceFixedOne &&
        (source.format == kSampleFormatFloat || source.format == kSampleFormatPcm16)) {
      const bool looping = (loopMode & 0x6) != 0 && loopCount != 0 && loopLength > 0;
      const uint64_t end = looping ? static_cast<uint64_t>(loopStart) + loopLength : source.length;
      // The last position from which one more step and the next frame's
      // read both stay inside.
      const uint64_t limitFrame = std::min<uint64_t>(end, source.length) - 1;
      if (end > 1 && (position >> 32) + 1 < limitFrame) {
        const uint64_t room = ((limitFrame - 1) << 32) - position;
        uint64_t run = room / step;
        run = std::min<uint64_t>(run, last - f);
        if (run > 0) {
          f = RenderRun(out, f, static_cast<uint32_t>(run), outChannels, outs);
          if (f >= last) break;
        }
      }
    }
    const int64_t frame = static_cast<int64_t>(position >> 32);
    const uint32_t fraction = static_cast<uint32_t>(position);
    // A whole step never lands between frames: it reads frames as they are.
    const int32_t kernel = step == kVoiceFixedOne ? kResampleNearest : resampler;
    if (streamCodec != nullptr) {
      if (!EnsureLoopEdges() || !EnsureWindow(frame)) {
        finished = true;
        return;
      }
      VoiceSource w = source;
      w.data = window;
      w.length = kVoiceStreamWindowFrames + 2 * kVoiceGuardFrames;
      const int64_t at = frame - windowFirst;
      for (int32_t c = 0; c < channels; ++c) {
        values[c] = fraction == 0 ? VoiceSampleAt(w, static_cast<uint32_t>(at), c)
                                  : VoiceInterpolate(w, kernel, frame, fraction, c, &WindowNeighbour, &context);
      }
    } else if (fraction == 0 && frame < static_cast<int64_t>(source.length)) {
      for (int32_t c = 0; c < channels; ++c) values[c] = VoiceSampleAt(source, static_cast<uint32_t>(frame), c);
    } else {
      for (int32_t c = 0; c < channels; ++c) {
        values[c] = VoiceInterpolate(source, kernel, frame, fraction, c, &LoopNeighbour, &context);
      }
    }
    float* o = out + static_cast<size_t>(f) * static_cast<size_t>(outChannels);
    const float* frameGains = FrameGains();
    for (int32_t s = 0; s < outs; ++s) {
      const float* g = frameGains + static_cast<size_t>(s) * static_cast<size_t>(channels);
      float sum = o[s];
      for (int32_t c = 0; c < channels; ++c) {
        if (g[c] != 0.0f) sum += g[c] * values[c];
      }
      o[s] = sum;
    }
    StepRamp();
    if (!StepOnce()) {
      finished = true;
      return;
    }
  }
  if (endsHere) finished = true;
}

// ---------------------------------------------------------------- pool

AudioResult VoicePool::Init(AudioSystem* system, int32_t realCount, int32_t emulatedCount) {
  if (system == nullptr || realCount < 0 || emulatedCount < 0) return kAudioInvalidArgument;
  Release();
  const int32_t total = realCount + emulatedCount;
  if (total == 0) return kAudioOk;
  void* block = GetEnginePool().Alloc(sizeof(SoftwareVoice) * static_cast<size_t>(total), __FILE__, __LINE__,
                                      kMemoryTypeChannels, true);
  if (block == nullptr) return kAudioOutOfMemory;
  system_ = system;
  voices_ = static_cast<SoftwareVoice*>(block);
  for (int32_t i = 0; i < total; ++i) {
    SoftwareVoice* v = new (&voices_[i]) SoftwareVoice();
    v->system = system;
    v->emulated = i >= realCount;
  }
  realCount_ = realCount;
  emulatedCount_ = emulatedCount;
  const int32_t outputs = system->GetMixChannels();
  for (int32_t i = 0; i < realCount; ++i) {
    DspDescription d;
    std::strncpy(d.name, kVoiceUnitName, kDspNameBytes - 1);
    d.channels = outputs;
    d.read = &VoiceRead;
    d.userData = &voices_[i];
    d.sampleFormat = kSampleFormatFloat;
    AudioResult result = system->CreateDspFromDescription(&d, &voices_[i].node, true);
    if (result != kAudioOk) {
      Release();
      return result;
    }
    // The engine's own units: no caller reaches them through a handle, and
    // the pool, not the system's list of units, takes them down.
    LiveObjectRemove(AudioObjectKind::kDsp, voices_[i].node);
    ListRemove(&voices_[i].node->systemLink);
    ListInit(&voices_[i].node->systemLink);
  }
  return kAudioOk;
}

void VoicePool::Release() {
  if (voices_ == nullptr) return;
  const int32_t total = realCount_ + emulatedCount_;
  for (int32_t i = 0; i < total; ++i) {
    if (voices_[i].node != nullptr) DestroyDspInstance(voices_[i].node);
    voices_[i].~SoftwareVoice();
  }
  GetEnginePool().Free(voices_, __FILE__, __LINE__);
  voices_ = nullptr;
  realCount_ = 0;
  emulatedCount_ = 0;
}

SoftwareVoice* VoicePool::TakeReal() {
  for (int32_t i = 0; i < realCount_; ++i) {
    if (!voices_[i].inUse) {
      voices_[i].inUse = true;
      return &voices_[i];
    }
  }
  return nullptr;
}

SoftwareVoice* VoicePool::TakeEmulated() {
  for (int32_t i = realCount_; i < realCount_ + emulatedCount_; ++i) {
    if (!voices_[i].inUse) {
      voices_[i].inUse = true;
      return &voices_[i];
    }
  }
  return nullptr;
}

void VoicePool::Give(SoftwareVoice* voice) {
  if (voice == nullptr) return;
  if (voice->node != nullptr) {
    // The unit's connections go below, the channel's sends among them.
    if (voice->channel != nullptr && system_ != nullptr) system_->ForgetChannelSends(voice->channel->index);
    voice->node->DisconnectAll(voice->dsp != nullptr, true, true);  // a played unit is an input
    voice->node->SetActive(false);
  }
  AudioLockScope mixer(system_ != nullptr ? system_->GetMixerLock() : nullptr);
  if (voice->window != nullptr) GetEnginePool().Free(voice->window, __FILE__, __LINE__);
  DspNode* node = voice->node;
  AudioSystem* system = voice->system;
  const bool emulated = voice->emulated;
  *voice = SoftwareVoice();
  voice->node = node;
  voice->system = system;
  voice->emulated = emulated;
}

int32_t VoicePool::CountFreeReal() const {
  int32_t n = 0;
  for (int32_t i = 0; i < realCount_; ++i) n += voices_[i].inUse ? 0 : 1;
  return n;
}

int32_t VoicePool::CountEmulatedInUse() const {
  int32_t n = 0;
  for (int32_t i = realCount_; i < realCount_ + emulatedCount_; ++i) n += voices_[i].inUse ? 1 : 0;
  return n;
}

}  // namespace orrery
