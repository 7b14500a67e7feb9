/*
 * Four recursive filters run here as DSP units: a high-pass, a 24 dB low-pass made of two
 * sections, a pair of one-pole stages and a two-pole low-pass. Setting a parameter stores a
 * clamped target and nothing more; the read callback loads the targets, brings the coefficients up
 * to date and filters interleaved float frames. The first two glide to new targets frame by frame,
 * the other two switch at the start of a block. Create has to design the coefficients before the
 * first read. Channels with a clear mask bit are copied, and histories and the alternating offset
 * carry over from block to block.
 */
#include "audio/engine/dsp/DspFilters.h"

#include <cmath>
#include <new>

#include "audio/engine/mix/DspUnitSupport.h"

namespace orrery {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Below this a settled high-pass hands its input through; a 24 dB low-pass
// below kLowPassSilentHz is silent.
constexpr float kHighPassPassHz = 2.0f;
constexpr float kLowPassSilentHz = 10.0f;
// The gliding filters reach their limit (half the rate less 10 Hz) at any
// rate up to 192 kHz; a request at or above the limit is kept as the limit.
constexpr float kFilterCutoffMaximum = 96000.0f;

// Moves by at most one step and lands on the target exactly, never past it: from 100 towards 103
// in steps of 2 it gives 102, then 103. The read loops compare current and target with !=, so
// without the exact landing they would go on redesigning the filter forever.
float GlideTowards(float current, float target, float step) {
  if (target > current) {
    const float next = current + step;
    return next >= target ? target : next;
  }
  if (target < current) {
    const float next = current - step;
    return next <= target ? target : next;
  }
  return current;
}

// At 48000 Hz this is 23990. Staying 10 Hz short of half the rate keeps the designs away from the
// point where the tangent of the pre-warp blows up; the read callbacks also take a cutoff at the
// limit as fully closed (high-pass) or fully open (low-pass).
float FilterLimit(int32_t rate) { return static_cast<float>(rate) * 0.5f - 10.0f; }

// Silence on the processed channels, the others handed through.
void SilenceActive(const float* in, float* out, uint32_t length, int32_t channels, uint32_t active) {
  // The mask test shifts by the channel number, so callers must have ruled out more than
  // kDspUnitMaxChannels channels first. Each sample is read and written at the same index, so in
  // and out may be the same block.
  for (uint32_t f = 0; f < length; ++f)
    for (int32_t c = 0; c < channels; ++c) {
      const size_t i = static_cast<size_t>(f) * channels + c;
      out[i] = (active & (1u << c)) ? 0.0f : in[i];
    }
}

// The filters allocate no buffers of their own: all their state lies in the instance fields, which
// instanceSize covers. The second argument is left untouched.
AudioResult NoMemory(DspNode*, void*) { return kAudioOk; }

// Copies at most kDspNameBytes - 1 characters and terminates in every case, so a longer name is
// cut rather than overrunning the array.
void CopyName(char (&to)[kDspNameBytes], const char* name) {
  size_t n = 0;
  for (; n < kDspNameBytes - 1 && name[n] != '\0'; ++n) to[n] = name[n];
  to[n] = '\0';
}

// ================================================================ high-pass

const DspParameterDescriptor kHighPassParameters[] = {
    {1.0f, kFilterCutoffMaximum, 5000.0f, "cutoff", "Hz", "frequency below which sound is cut"},
    {1.0f, 10.0f, 1.0f, "resonance", "Q", "height of the peak at the cutoff"},
};

HighPassFields* HighPassOf(DspNode* node) { return DspUnitFieldsOf<HighPassFields>(node); }

// The section's coefficients divided by a0, worked out once per run so that the sample loop needs
// no division.
struct Normalised {
  float b0, b1, b2, a1, a2;
};
Normalised Normalise(const HighPassFields* f) {
  const float inv = 1.0f / f->a0;
  return {f->b0 * inv, f->b1 * inv, f->b2 * inv, f->a1 * inv, f->a2 * inv};
}

// Designs from the current, gliding values and not from the targets; a caller that moves
// cutoffCurrent or resonanceCurrent must call this before the next run.
void HighPassSetCoefficients(HighPassFields* f) {
  const HighPassCoefficients k = HighPassDesign(f->resonanceCurrent, f->cutoffCurrent, f->rate);
  f->a0 = k.a0;
  f->a1 = k.a1;
  f->a2 = k.a2;
  f->b0 = k.b0;
  f->b1 = k.b1;
  f->b2 = k.b2;
}

void HighPassZero(HighPassFields* f) {
  for (int32_t c = 0; c < kDspUnitMaxChannels; ++c) f->x1[c] = f->x2[c] = f->y1[c] = f->y2[c] = 0.0f;
}

// Frames of every channel through the section; clear mask bits copy.
template <int kFixed>
void HighPassRun(HighPassFields* f, const float* in, float* out, uint32_t length, int32_t channels,
                 uint32_t active) {
  // With a fixed count the channel loop has a constant bound and the mask test drops out at
  // compile time. Such an instance filters every channel whatever the mask says, so it may be used
  // only when all channels are active and their number equals kFixed.
  const int32_t n = kFixed > 0 ? kFixed : channels;
  const Normalised k = Normalise(f);
  // A tiny constant that changes sign each frame keeps the feedback from sinking into denormal
  // floats, which are slow on many processors, during silence. The sign has to alternate here, as
  // a high-pass would remove a steady offset. It is written back at the end so that the
  // alternation goes on across blocks and across the one-frame runs of a glide.
  float offset = f->offset;
  for (uint32_t fr = 0; fr < length; ++fr) {
    const float* src = in + static_cast<size_t>(fr) * n;
    float* dst = out + static_cast<size_t>(fr) * n;
    for (int32_t c = 0; c < n; ++c) {
      if (kFixed == 0 && !(active & (1u << c))) {
        dst[c] = src[c];
        continue;
      }
      // The offset goes into the stored input history as well, since x1 takes x and not the raw
      // sample. The older value of each pair must be moved before the newer one is overwritten.
      const float x = src[c] + offset;
      const float y = k.b0 * x + k.b1 * f->x1[c] + k.b2 * f->x2[c] - k.a1 * f->y1[c] - k.a2 * f->y2[c];
      f->x2[c] = f->x1[c];
      f->x1[c] = x;
      f->y2[c] = f->y1[c];
      f->y1[c] = y;
      dst[c] = y;
    }
    offset = -offset;
  }
  f->offset = offset;
}

void HighPassFilter(HighPassFields* f, const float* in, float* out, uint32_t length, int32_t channels,
                    uint32_t active) {
  // True when the mask covers every channel present, the condition for the fixed-count instances.
  // Other channel counts, and any partial mask, take the general one, which tests the mask for
  // each sample.
  const bool all = active == DspActiveBits(0xFFFFFFFFu, channels);
  if (all && channels == 1) return HighPassRun<1>(f, in, out, length, channels, active);
  if (all && channels == 2) return HighPassRun<2>(f, in, out, length, channels, active);
  if (all && channels == 6) return HighPassRun<6>(f, in, out, length, channels, active);
  if (all && channels == 8) return HighPassRun<8>(f, in, out, length, channels, active);
  HighPassRun<0>(f, in, out, length, channels, active);
}

AudioResult HighPassSetParameter(DspNode* node, int32_t index, float value) {
  HighPassFields* f = HighPassOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  if (index != 0 && index != 1) return kAudioOk;
  value = DspClampToDescriptor(node, index, value);
  // The descriptor admits up to 96000 Hz, so the unit's own limit is applied on top: at 48000 Hz a
  // request for 30000 is stored, and later reported, as 23990. The audible cutoff does not change
  // here; read glides to the target.
  if (index == 0) DspStore(f->cutoffTarget, value >= f->limit ? f->limit : value);
  else DspStore(f->resonanceTarget, value);
  return kAudioOk;
}

// Shared by all four units. It reports the stored target, not the value a glide has reached, so a
// caller reads back what was set after clamping. A null resonance marks a unit with no second
// parameter: index 1 then leaves value and text untouched and still returns kAudioOk, as any
// unknown index does.
AudioResult FilterGetParameter(DspNode* node, int32_t index, float* value, char* text, const DspParam& cutoff,
                               const DspParam* resonance) {
  (void)node;
  float v = 0.0f;
  if (index == 0) v = DspLoad(cutoff);
  else if (index == 1 && resonance != nullptr) v = DspLoad(*resonance);
  else return kAudioOk;
  if (value != nullptr) *value = v;
  DspFormatValue(text, index == 0 ? "%.1f" : "%.2f", v);
  return kAudioOk;
}

AudioResult HighPassGetParameter(DspNode* node, int32_t index, float* value, char* text) {
  HighPassFields* f = HighPassOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  return FilterGetParameter(node, index, value, text, f->cutoffTarget, &f->resonanceTarget);
}

AudioResult HighPassCreate(DspNode* node) {
  HighPassFields* f = new (HighPassOf(node)) HighPassFields();
  f->rate = DspUnitRate(node);
  // The limit must be in place before the defaults are applied, because the parameter setter
  // compares the cutoff with it; against a limit of 0 every cutoff would be stored as 0.
  f->limit = FilterLimit(f->rate);
  f->offset = kFilterDenormalOffset;
  const AudioResult result = node->ApplyParameterDefaults();
  if (result != kAudioOk) return result;
  HighPassZero(f);
  // Current values start on the targets, so a new unit sounds at its defaults at once instead of
  // gliding up from zero.
  f->cutoffCurrent = DspLoad(f->cutoffTarget);
  f->resonanceCurrent = DspLoad(f->resonanceTarget);
  HighPassSetCoefficients(f);
  return kAudioOk;
}

// Clears the sample history only. Targets, the glide's position and the coefficients stay, so the
// filter goes on with the same sound from silence.
AudioResult HighPassReset(DspNode* node) {
  HighPassFields* f = HighPassOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  HighPassZero(f);
  return kAudioOk;
}

AudioResult HighPassRead(DspNode* node, float* in, float* out, uint32_t length, int32_t channels, int32_t) {
  if (in == nullptr) return kAudioOk;
  HighPassFields* f = HighPassOf(node);
  if (f == nullptr || out == nullptr || channels < 1) return kAudioInvalidArgument;
  // The history arrays hold kDspUnitMaxChannels channels and the mask is tested by shifts, so a
  // wider block is handed through unfiltered.
  if (channels > kDspUnitMaxChannels) {
    DspCopyBlock(in, out, length, channels);
    return kAudioOk;
  }
  const uint32_t active = DspActiveBits(node->channelMask, channels);
  // Both targets are loaded once per block, so the glide below works towards a fixed goal; a value
  // stored while the block is being made takes effect in the next one.
  const float cutoffTarget = DspLoad(f->cutoffTarget);
  const float resonanceTarget = DspLoad(f->resonanceTarget);
  uint32_t frame = 0;
  // While either value is off its target, each frame gets its own step, design and one-frame run,
  // which spreads a change over many small moves instead of one audible jump. The loop may use up
  // the whole block, and the next block then resumes from the current values.
  for (; frame < length && (f->cutoffCurrent != cutoffTarget || f->resonanceCurrent != resonanceTarget); ++frame) {
    f->resonanceCurrent = GlideTowards(f->resonanceCurrent, resonanceTarget, kGlideResonanceStep);
    // The step grows with the cutoff, so the sweep covers similar musical intervals in similar
    // time; the constant part keeps it moving when the cutoff is close to zero.
    f->cutoffCurrent =
        GlideTowards(f->cutoffCurrent, cutoffTarget, f->cutoffCurrent * kGlideCutoffFraction + kGlideCutoffHz);
    HighPassSetCoefficients(f);
    const size_t at = static_cast<size_t>(frame) * channels;
    HighPassRun<0>(f, in + at, out + at, 1, channels, active);
  }
  if (frame == length) return kAudioOk;
  const size_t at = static_cast<size_t>(frame) * channels;
  const uint32_t rest = length - frame;
  // Once settled, the rest of the block takes the cheapest path. A high-pass below 2 Hz removes
  // practically nothing audible and is copied; one at the limit lets practically nothing through
  // and is silent.
  if (active == 0 || f->cutoffCurrent < kHighPassPassHz) {
    DspCopyBlock(in + at, out + at, rest, channels);
  } else if (f->cutoffCurrent >= f->limit) {
    SilenceActive(in + at, out + at, rest, channels, active);
    // The history is dropped along with the sound, so a cutoff lowered later starts from silence
    // and not from samples of long ago.
    for (int32_t c = 0; c < channels; ++c) f->x1[c] = f->x2[c] = f->y1[c] = f->y2[c] = 0.0f;
  } else {
    HighPassFilter(f, in + at, out + at, rest, channels, active);
  }
  return kAudioOk;
}

// ================================================================ 24 dB low-pass

const DspParameterDescriptor kLowPass24Parameters[] = {
    {1.0f, kFilterCutoffMaximum, 5000.0f, "cutoff", "Hz", "frequency above which sound is cut"},
    {1.0f, 10.0f, 1.0f, "resonance", "Q", "height of the peak at the cutoff"},
};

LowPass24Fields* LowPass24Of(DspNode* node) { return DspUnitFieldsOf<LowPass24Fields>(node); }

template <int kFixed>
void LowPass24Run(LowPass24Fields* f, const float* in, float* out, uint32_t length, int32_t channels,
                  uint32_t active) {
  const int32_t n = kFixed > 0 ? kFixed : channels;
  // The sections and the gain are copied to locals, as they cannot change during a run; a glide
  // calls this for one frame at a time, after each new design.
  const LowPass24Section s0 = f->section[0];
  const LowPass24Section s1 = f->section[1];
  const float gain = f->totalGain;
  float offset = f->offset;
  for (uint32_t fr = 0; fr < length; ++fr) {
    const float* src = in + static_cast<size_t>(fr) * n;
    float* dst = out + static_cast<size_t>(fr) * n;
    for (int32_t c = 0; c < n; ++c) {
      if (kFixed == 0 && !(active & (1u << c))) {
        dst[c] = src[c];
        continue;
      }
      float* h = f->history[c];
      // Two sections in series, each keeping its intermediate value n instead of separate input
      // and output histories: h[0] and h[1] belong to the first, h[2] and h[3] to the second. The
      // gain of both sections is applied once, at the input, so the stored n0 values are scaled by
      // it; that is why LowPass24Design rescales them when the gain changes.
      const float n0 = gain * (src[c] + offset) - s0.c0 * h[0] - s0.c1 * h[1];
      const float y0 = n0 + s0.c2 * h[0] + s0.c3 * h[1];
      h[1] = h[0];
      h[0] = n0;
      const float n1 = y0 - s1.c0 * h[2] - s1.c1 * h[3];
      const float y1 = n1 + s1.c2 * h[2] + s1.c3 * h[3];
      h[3] = h[2];
      h[2] = n1;
      dst[c] = y1;
    }
    offset = -offset;
  }
  f->offset = offset;
}

void LowPass24Filter(LowPass24Fields* f, const float* in, float* out, uint32_t length, int32_t channels,
                     uint32_t active) {
  const bool all = active == DspActiveBits(0xFFFFFFFFu, channels);
  if (all && channels == 1) return LowPass24Run<1>(f, in, out, length, channels, active);
  if (all && channels == 2) return LowPass24Run<2>(f, in, out, length, channels, active);
  if (all && channels == 6) return LowPass24Run<6>(f, in, out, length, channels, active);
  if (all && channels == 8) return LowPass24Run<8>(f, in, out, length, channels, active);
  LowPass24Run<0>(f, in, out, length, channels, active);
}

AudioResult LowPass24SetParameter(DspNode* node, int32_t index, float value) {
  LowPass24Fields* f = LowPass24Of(node);
  if (f == nullptr) return kAudioInvalidArgument;
  if (index != 0 && index != 1) return kAudioOk;
  value = DspClampToDescriptor(node, index, value);
  if (index == 0) DspStore(f->cutoffTarget, value >= f->limit ? f->limit : value);
  else DspStore(f->resonanceTarget, value);
  return kAudioOk;
}

AudioResult LowPass24GetParameter(DspNode* node, int32_t index, float* value, char* text) {
  LowPass24Fields* f = LowPass24Of(node);
  if (f == nullptr) return kAudioInvalidArgument;
  return FilterGetParameter(node, index, value, text, f->cutoffTarget, &f->resonanceTarget);
}

AudioResult LowPass24Create(DspNode* node) {
  LowPass24Fields* f = new (LowPass24Of(node)) LowPass24Fields();
  f->rate = DspUnitRate(node);
  f->limit = FilterLimit(f->rate);
  f->offset = kFilterDenormalOffset;
  // The two sections differ in their damping alone. The prototypes must be filled before
  // LowPass24Design runs, since it derives both digital sections from them.
  f->prototype[0] = {1.0f, 0.0f, 0.0f, 1.0f, static_cast<float>(kLowPass24DampingFirst), 1.0f};
  f->prototype[1] = {1.0f, 0.0f, 0.0f, 1.0f, static_cast<float>(kLowPass24DampingSecond), 1.0f};
  f->sectionGain[0] = f->sectionGain[1] = 1.0f;
  const AudioResult result = node->ApplyParameterDefaults();
  if (result != kAudioOk) return result;
  f->cutoffCurrent = DspLoad(f->cutoffTarget);
  f->resonanceCurrent = DspLoad(f->resonanceTarget);
  LowPass24Design(f, f->resonanceCurrent, f->cutoffCurrent);
  return kAudioOk;
}

AudioResult LowPass24Read(DspNode* node, float* in, float* out, uint32_t length, int32_t channels, int32_t) {
  if (in == nullptr) return kAudioOk;
  LowPass24Fields* f = LowPass24Of(node);
  if (f == nullptr || out == nullptr || channels < 1) return kAudioInvalidArgument;
  if (channels > kDspUnitMaxChannels) {
    DspCopyBlock(in, out, length, channels);
    return kAudioOk;
  }
  const uint32_t active = DspActiveBits(node->channelMask, channels);
  const float cutoffTarget = DspLoad(f->cutoffTarget);
  const float resonanceTarget = DspLoad(f->resonanceTarget);
  uint32_t frame = 0;
  for (; frame < length && (f->cutoffCurrent != cutoffTarget || f->resonanceCurrent != resonanceTarget); ++frame) {
    f->resonanceCurrent = GlideTowards(f->resonanceCurrent, resonanceTarget, kGlideResonanceStep);
    f->cutoffCurrent =
        GlideTowards(f->cutoffCurrent, cutoffTarget, f->cutoffCurrent * kGlideCutoffFraction + kGlideCutoffHz);
    LowPass24Design(f, f->resonanceCurrent, f->cutoffCurrent);
    const size_t at = static_cast<size_t>(frame) * channels;
    LowPass24Run<0>(f, in + at, out + at, 1, channels, active);
  }
  if (frame == length) return kAudioOk;
  const size_t at = static_cast<size_t>(frame) * channels;
  const uint32_t rest = length - frame;
  // The high-pass cases turned round: a settled cutoff at the limit removes practically nothing,
  // so the input is copied, and one below 10 Hz gives silence and clears the histories. With no
  // active channel the block is copied whatever the cutoff.
  if (active != 0 && f->cutoffCurrent < f->limit) {
    if (f->cutoffCurrent >= kLowPassSilentHz) {
      LowPass24Filter(f, in + at, out + at, rest, channels, active);
    } else {
      SilenceActive(in + at, out + at, rest, channels, active);
      for (int32_t c = 0; c < channels; ++c) f->history[c][0] = f->history[c][1] = f->history[c][2] = f->history[c][3] = 0.0f;
    }
  } else {
    DspCopyBlock(in + at, out + at, rest, channels);
  }
  return kAudioOk;
}

// ================================================================ one-pole pair

const DspParameterDescriptor kOnePoleParameters[] = {
    {0.0f, kOnePoleMaxHz, 5000.0f, "cutoff", "Hz", "frequency above which sound falls away"},
};

OnePoleFields* OnePoleOf(DspNode* node) { return DspUnitFieldsOf<OnePoleFields>(node); }

AudioResult OnePoleSetParameter(DspNode* node, int32_t index, float value) {
  OnePoleFields* f = OnePoleOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  if (index == 0) DspStore(f->cutoffTarget, DspClampToDescriptor(node, 0, value));
  return kAudioOk;
}

AudioResult OnePoleGetParameter(DspNode* node, int32_t index, float* value, char* text) {
  OnePoleFields* f = OnePoleOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  return FilterGetParameter(node, index, value, text, f->cutoffTarget, nullptr);
}

AudioResult OnePoleReset(DspNode* node) {
  OnePoleFields* f = OnePoleOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  for (int32_t c = 0; c < kDspUnitMaxChannels; ++c) f->stage1[c] = f->stage2[c] = 0.0f;
  return kAudioOk;
}

AudioResult OnePoleCreate(DspNode* node) {
  OnePoleFields* f = new (OnePoleOf(node)) OnePoleFields();
  f->rate = DspUnitRate(node);
  f->offset = kFilterDenormalOffset;
  const AudioResult result = node->ApplyParameterDefaults();
  if (result != kAudioOk) return result;
  OnePoleReset(node);
  f->cutoffApplied = DspLoad(f->cutoffTarget);
  f->a = OnePoleLowPassCoefficient(f->cutoffApplied, f->rate);
  return kAudioOk;
}

template <int kFixed>
void OnePoleRun(OnePoleFields* f, const float* in, float* out, uint32_t length, int32_t channels, uint32_t active) {
  const int32_t n = kFixed > 0 ? kFixed : channels;
  const float a = f->a;
  float offset = f->offset;
  for (uint32_t fr = 0; fr < length; ++fr) {
    const float* src = in + static_cast<size_t>(fr) * n;
    float* dst = out + static_cast<size_t>(fr) * n;
    for (int32_t c = 0; c < n; ++c) {
      if (kFixed == 0 && !(active & (1u << c))) {
        dst[c] = src[c];
        continue;
      }
      // Each stage moves the fraction a of the way to its input, and the second follows the value
      // the first has just taken. With a = 0.25, zeroed stages and a steady input of 1, leaving
      // out the offset, the outputs are 0.0625 and then 0.15625, while stage1 goes to 0.25 and
      // 0.4375.
      f->stage1[c] += a * (src[c] + offset - f->stage1[c]);
      f->stage2[c] += a * (f->stage1[c] - f->stage2[c]);
      dst[c] = f->stage2[c];
    }
    offset = -offset;
  }
  f->offset = offset;
}

AudioResult OnePoleRead(DspNode* node, float* in, float* out, uint32_t length, int32_t channels, int32_t) {
  if (in == nullptr) return kAudioOk;
  OnePoleFields* f = OnePoleOf(node);
  if (f == nullptr || out == nullptr || channels < 1) return kAudioInvalidArgument;
  const float target = DspLoad(f->cutoffTarget);
  // There is no glide: a new cutoff applies from the first frame of this block, and an unchanged
  // one costs a comparison only.
  if (target != f->cutoffApplied) {
    f->cutoffApplied = target;
    f->a = OnePoleLowPassCoefficient(target, f->rate);
  }
  // Too many channels count as none active, which sends the block to the copy below before any
  // shift or state array is indexed by channel.
  const uint32_t active = channels > kDspUnitMaxChannels ? 0 : DspActiveBits(node->channelMask, channels);
  if (f->a >= 1.0f || active == 0) {
    DspCopyBlock(in, out, length, channels);
    return kAudioOk;
  }
  // A coefficient of 0 would freeze both stages at their last value and put out a constant level,
  // so silence is written and the stages are cleared instead.
  if (f->a <= 0.0f) {
    SilenceActive(in, out, length, channels, active);
    for (int32_t c = 0; c < channels; ++c) f->stage1[c] = f->stage2[c] = 0.0f;
    return kAudioOk;
  }
  const bool all = active == DspActiveBits(0xFFFFFFFFu, channels);
  if (all && channels == 1) OnePoleRun<1>(f, in, out, length, channels, active);
  else if (all && channels == 2) OnePoleRun<2>(f, in, out, length, channels, active);
  else if (all && channels == 6) OnePoleRun<6>(f, in, out, length, channels, active);
  else if (all && channels == 8) OnePoleRun<8>(f, in, out, length, channels, active);
  else OnePoleRun<0>(f, in, out, length, channels, active);
  return kAudioOk;
}

// ================================================================ two-pole

const DspParameterDescriptor kTwoPoleParameters[] = {
    {0.0f, 22000.0f, 5000.0f, "cutoff", "Hz", "frequency above which sound is cut"},
    {0.0f, 24.0f, 0.0f, "resonance", "dB", "height of the peak at the cutoff"},
};

TwoPoleFields* TwoPoleOf(DspNode* node) { return DspUnitFieldsOf<TwoPoleFields>(node); }

AudioResult TwoPoleSetParameter(DspNode* node, int32_t index, float value) {
  TwoPoleFields* f = TwoPoleOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  if (index == 0) DspStore(f->cutoffTarget, DspClampToDescriptor(node, 0, value));
  else if (index == 1) DspStore(f->resonanceTarget, DspClampToDescriptor(node, 1, value));
  return kAudioOk;
}

AudioResult TwoPoleGetParameter(DspNode* node, int32_t index, float* value, char* text) {
  TwoPoleFields* f = TwoPoleOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  return FilterGetParameter(node, index, value, text, f->cutoffTarget, &f->resonanceTarget);
}

AudioResult TwoPoleReset(DspNode* node) {
  TwoPoleFields* f = TwoPoleOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  for (int32_t c = 0; c < kDspUnitMaxChannels; ++c) f->y1[c] = f->y2[c] = 0.0f;
  return kAudioOk;
}

// Works from the applied values, so read and create store those first. Resonance and cutoff are
// designed together because each coefficient depends on both.
void TwoPoleApply(TwoPoleFields* f) {
  const TwoPoleCoefficients k = TwoPoleLowPassDesign(f->resonanceApplied, f->cutoffApplied, f->rate);
  f->a = k.a;
  f->b = k.b;
  f->c = k.c;
}

AudioResult TwoPoleCreate(DspNode* node) {
  TwoPoleFields* f = new (TwoPoleOf(node)) TwoPoleFields();
  f->rate = DspUnitRate(node);
  f->offset = kFilterDenormalOffset;
  const AudioResult result = node->ApplyParameterDefaults();
  if (result != kAudioOk) return result;
  TwoPoleReset(node);
  f->cutoffApplied = DspLoad(f->cutoffTarget);
  f->resonanceApplied = DspLoad(f->resonanceTarget);
  TwoPoleApply(f);
  return kAudioOk;
}

template <int kFixed>
void TwoPoleRun(TwoPoleFields* f, const float* in, float* out, uint32_t length, int32_t channels, uint32_t active) {
  const int32_t n = kFixed > 0 ? kFixed : channels;
  const float a = f->a, b = f->b, cc = f->c;
  float offset = f->offset;
  for (uint32_t fr = 0; fr < length; ++fr) {
    const float* src = in + static_cast<size_t>(fr) * n;
    float* dst = out + static_cast<size_t>(fr) * n;
    for (int32_t c = 0; c < n; ++c) {
      if (kFixed == 0 && !(active & (1u << c))) {
        dst[c] = src[c];
        continue;
      }
      // Only past outputs are fed back. The design makes b + c = 1 - a, so a steady input settles
      // at its own level.
      const float y = a * (src[c] + offset) + b * f->y1[c] + cc * f->y2[c];
      f->y2[c] = f->y1[c];
      f->y1[c] = y;
      dst[c] = y;
    }
    offset = -offset;
  }
  f->offset = offset;
}

AudioResult TwoPoleRead(DspNode* node, float* in, float* out, uint32_t length, int32_t channels, int32_t) {
  if (in == nullptr) return kAudioOk;
  TwoPoleFields* f = TwoPoleOf(node);
  if (f == nullptr || out == nullptr || channels < 1) return kAudioInvalidArgument;
  const float cutoff = DspLoad(f->cutoffTarget);
  const float resonance = DspLoad(f->resonanceTarget);
  if (cutoff != f->cutoffApplied || resonance != f->resonanceApplied) {
    f->cutoffApplied = cutoff;
    f->resonanceApplied = resonance;
    TwoPoleApply(f);
  }
  const uint32_t active = channels > kDspUnitMaxChannels ? 0 : DspActiveBits(node->channelMask, channels);
  if (active == 0) {
    DspCopyBlock(in, out, length, channels);
    return kAudioOk;
  }
  // Exact float comparison is sound here because TwoPoleLowPassDesign returns these three values
  // as literals for a filter that must be silent. Running them would hold or ramp whatever is in
  // the history without end, so silence is written and the history cleared.
  if (f->a == 0.0f && f->b == 2.0f && f->c == -1.0f) {
    SilenceActive(in, out, length, channels, active);
    for (int32_t c = 0; c < channels; ++c) f->y1[c] = f->y2[c] = 0.0f;
    return kAudioOk;
  }
  const bool all = active == DspActiveBits(0xFFFFFFFFu, channels);
  if (all && channels == 1) TwoPoleRun<1>(f, in, out, length, channels, active);
  else if (all && channels == 2) TwoPoleRun<2>(f, in, out, length, channels, active);
  else if (all && channels == 6) TwoPoleRun<6>(f, in, out, length, channels, active);
  else if (all && channels == 8) TwoPoleRun<8>(f, in, out, length, channels, active);
  else TwoPoleRun<0>(f, in, out, length, channels, active);
  return kAudioOk;
}

// Fills in what the four descriptions share; the getters add the callbacks. Fields must be the
// type that the unit's create builds in place, as the instance size is taken from it.
template <class Fields>
DspDescription FilterDescription(const char* name, int32_t type, const DspParameterDescriptor* parameters,
                                 int32_t count) {
  DspDescription d;
  CopyName(d.name, name);
  d.version = kAudioPluginVersion;
  d.parameterCount = count;
  d.parameters = parameters;
  d.builtinType = type;
  d.instanceSize = DspUnitInstanceSize<Fields>();
  d.nodeClass = kDspNodeEffect;
  d.getMemoryUsed = &NoMemory;
  return d;
}

}  // namespace

// Second-order high-pass by way of the cutoff's angle per sample. For 12000 Hz at a rate of 48000
// and q = 1, w is a quarter turn and alpha 0.5, giving b = 0.5, -1, 0.5 and a = 1.5, 0, 0.5. The b
// values add up to 0, so a steady input is removed. The results are not yet divided by a0. A rate
// of 0 or less counts as 48000, and a q that is not positive, NaN included, as 1.
HighPassCoefficients HighPassDesign(float q, float cutoff, int32_t rate) {
  const double w = 2.0 * kPi * static_cast<double>(cutoff) / static_cast<double>(rate > 0 ? rate : 48000);
  const double qq = q > 0.0f ? static_cast<double>(q) : 1.0;
  const double alpha = std::sin(w) / (2.0 * qq);
  const double cw = std::cos(w);
  HighPassCoefficients k;
  k.b0 = static_cast<float>((1.0 + cw) / 2.0);
  k.b1 = static_cast<float>(-(1.0 + cw));
  k.b2 = static_cast<float>((1.0 + cw) / 2.0);
  k.a0 = static_cast<float>(1.0 + alpha);
  k.a1 = static_cast<float>(-2.0 * cw);
  k.a2 = static_cast<float>(1.0 - alpha);
  return k;
}

void LowPass24Design(LowPass24Fields* f, float q, float cutoff) {
  // The negated test also catches NaN. On return the sections keep their former values, so the
  // filter goes on with the last valid design.
  if (f == nullptr || !(q >= 1.0f)) return;
  const double rate = static_cast<double>(f->rate > 0 ? f->rate : 48000);
  double fc = static_cast<double>(cutoff);
  if (fc > rate * 0.5) fc = rate * 0.5 - 10.0;
  if (!(fc >= 1.0)) fc = 1.0;  // the pre-warp divides by the warped frequency
  const double T = rate;
  // The bilinear transform squeezes high frequencies; warping the cutoff beforehand puts it back
  // where it was asked for. At a rate of 48000 and a cutoff of 12000 the tangent is 1 and wp is
  // 96000.
  const double wp = 2.0 * rate * std::tan(kPi * fc / rate);
  double gain[2];
  for (int32_t s = 0; s < 2; ++s) {
    const LowPass24Prototype& p = f->prototype[s];
    const double num0 = p.num0, den0 = p.den0;
    // Dividing by wp once for each power of s moves the prototype to the cutoff. Only the middle
    // term is divided by q, so a higher q means less damping and a taller peak.
    const double num1 = p.num1 / wp, den1 = (p.den1 / q) / wp;
    const double num2 = p.num2 / (wp * wp), den2 = p.den2 / (wp * wp);
    const double numD = 4.0 * num2 * T * T + 2.0 * num1 * T + num0;
    const double denD = 4.0 * den2 * T * T + 2.0 * den1 * T + den0;
    gain[s] = numD / denD;
    LowPass24Section& k = f->section[s];
    // Continuing with the 12000 Hz case, num0 = den0 = den2 = 1, the other numerators 0 and d =
    // den1 / q: numD is 1, denD is 2 + d, c0 is 0, c1 is (2 - d) / (2 + d), c2 is 2 and c3 is 1.
    k.c0 = static_cast<float>((2.0 * den0 - 8.0 * den2 * T * T) / denD);
    k.c1 = static_cast<float>((4.0 * den2 * T * T - 2.0 * den1 * T + den0) / denD);
    k.c2 = static_cast<float>((2.0 * num0 - 8.0 * num2 * T * T) / numD);
    k.c3 = static_cast<float>((4.0 * num2 * T * T - 2.0 * num1 * T + num0) / numD);
  }
  const float total = static_cast<float>(gain[0] * gain[1]);
  // The first section's memory carries the overall gain: scale it with it.
  if (f->totalGain != 0.0f && total != f->totalGain) {
    // A gain going from 0.01 to 0.02 doubles the stored values, as though the earlier input had
    // been scaled by the new gain. A former total of 0, before any design, is excluded because it
    // would be the divisor.
    const float ratio = total / f->totalGain;
    for (int32_t c = 0; c < kDspUnitMaxChannels; ++c) {
      f->history[c][0] *= ratio;
      f->history[c][1] *= ratio;
    }
  }
  f->sectionGain[0] = static_cast<float>(gain[0]);
  f->sectionGain[1] = static_cast<float>(gain[1]);
  f->totalGain = total;
}

// Returns the fraction each stage moves per frame. The two ends are exact values on purpose: read
// takes 1 as a plain copy and 0 as silence. A NaN cutoff fails the second test and gives 0.
float OnePoleLowPassCoefficient(float cutoff, int32_t rate) {
  if (cutoff >= kOnePoleMaxHz) return 1.0f;
  if (!(cutoff > 0.0f)) return 0.0f;
  const double fs = static_cast<double>(rate > 0 ? rate : 48000);
  const double f = cutoff;
  const double rc = fs * kOnePoleRcFraction;
  // The usual resistor-capacitor formula, time step over time step plus time constant. It flattens
  // out towards high cutoffs and would not reach 1 at kOnePoleMaxHz, so it is used only up to rc.
  if (f <= rc) return static_cast<float>((1.0 / fs) / (1.0 / fs + 1.0 / (2.0 * kPi * f)));
  // Above rc a straight line takes over. k2 is the formula's own value at rc, so the two parts
  // meet without a jump, and the factor k scales the slope so that the line arrives at 1 exactly
  // at kOnePoleMaxHz.
  const double k2 = 2.0 * kPi * kOnePoleRcFraction / (1.0 + 2.0 * kPi * kOnePoleRcFraction);
  const double k = 1.0 / (1.0 - k2);
  if (kOnePoleMaxHz - rc <= 0.0) return 1.0f;
  const double a = (f - rc) / ((kOnePoleMaxHz - rc) * k) + k2;
  return static_cast<float>(a < 1.0 ? a : 1.0);
}

TwoPoleCoefficients TwoPoleLowPassDesign(float resonance, float cutoff, int32_t rate) {
  const double fs = static_cast<double>(rate > 0 ? rate : 48000);
  // Zero, negative and NaN cutoffs return the silent set that TwoPoleRead recognises. This also
  // keeps w above zero for the divisions below.
  if (!(cutoff > 0.0f)) return {0.0f, 2.0f, -1.0f};
  double fc = cutoff;
  if (fc > fs * 0.5) fc = fs * 0.5;
  const double w = 2.0 * kPi * fc / fs;
  // Decibels become a damping factor, 1 at 0 dB; a NaN resonance is read as 0 dB.
  const double damp = std::pow(10.0, kTwoPoleResonanceFactor * static_cast<double>(resonance == resonance ? resonance : 0.0f));
  double d = (1.0 - 2.0 * damp) * w;
  if (d > 2.0) d = 2.0;
  const double D = (2.0 * damp - d) / w;
  const double E = (1.0 / w) * (1.0 / w);
  // For w = 1, about 7639 Hz at a rate of 48000, and 0 dB: d is -1, D is 3 and E is 1, so a is
  // 0.2, b is 1 and c is -0.2.
  const double a = 1.0 / (1.0 + D + E);
  TwoPoleCoefficients k;
  k.b = static_cast<float>((2.0 * E + D) * a);
  k.c = static_cast<float>(-E * a);
  k.a = a < kTwoPoleTinyGain ? 0.0f : static_cast<float>(a);
  if (k.b > kTwoPoleStableB && k.c < kTwoPoleStableC) {
    // On the edge of stability: b = 2, c = -1 integrates its input twice,
    // so the input gain goes too and the unit falls silent.
    k.a = 0.0f;
    k.b = 2.0f;
    k.c = -1.0f;
  }
  return k;
}

// Built on the first call and kept for the life of the program, so the pointer stays valid and
// later calls return the same one. C++ guarantees that the static is initialised once even if
// threads make the first call together.
const DspDescription* GetHighPassDescription() {
  static const DspDescription d = [] {
    DspDescription r = FilterDescription<HighPassFields>("high-pass", kDspTypeHighPass, kHighPassParameters, 2);
    r.create = &HighPassCreate;
    r.reset = &HighPassReset;
    r.read = &HighPassRead;
    r.setParameter = &HighPassSetParameter;
    r.getParameter = &HighPassGetParameter;
    return r;
  }();
  return &d;
}

const DspDescription* GetLowPass24Description() {
  static const DspDescription d = [] {
    DspDescription r =
        FilterDescription<LowPass24Fields>("low-pass 24 dB", kDspTypeLowPass24, kLowPass24Parameters, 2);
    r.create = &LowPass24Create;
    r.read = &LowPass24Read;
    r.setParameter = &LowPass24SetParameter;
    r.getParameter = &LowPass24GetParameter;
    return r;
  }();
  return &d;
}

const DspDescription* GetOnePoleLowPassDescription() {
  static const DspDescription d = [] {
    DspDescription r =
        FilterDescription<OnePoleFields>("one-pole low-pass", kDspTypeOnePoleLowPass, kOnePoleParameters, 1);
    r.create = &OnePoleCreate;
    r.reset = &OnePoleReset;
    r.read = &OnePoleRead;
    r.setParameter = &OnePoleSetParameter;
    r.getParameter = &OnePoleGetParameter;
    return r;
  }();
  return &d;
}

// The parameter count must match the length of the table passed with it, here cutoff and
// resonance; the setter clamps each index against its own entry.
const DspDescription* GetTwoPoleLowPassDescription() {
  static const DspDescription d = [] {
    DspDescription r =
        FilterDescription<TwoPoleFields>("two-pole low-pass", kDspTypeTwoPoleLowPass, kTwoPoleParameters, 2);
    r.create = &TwoPoleCreate;
    r.reset = &TwoPoleReset;
    r.read = &TwoPoleRead;
    r.setParameter = &TwoPoleSetParameter;
    r.getParameter = &TwoPoleGetParameter;
    return r;
  }();
  return &d;
}

}  // namespace orrery
