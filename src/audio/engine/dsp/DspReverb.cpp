/*
 * Wraps the reverb core as a mixer unit and turns its fourteen parameters into the gains, filter
 * coefficients and delays the core runs on. Apart from the dry level, which goes straight to an
 * atomic gain, a set value waits in a pending atomic until the deferred pass copies it into the
 * applied record and runs the matching update. The updates call each other where one result
 * depends on another, so a change to one parameter refreshes what is derived from it. Creation
 * loads all pending values and runs every update once; after that each block hands the finished
 * values to the core.
 */
#include "audio/engine/dsp/DspReverb.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/mix/DspGraph.h"
#include "audio/engine/mix/DspUnitSupport.h"

namespace orrery {
namespace {

constexpr double kPi = 3.14159265358979323846;
// An amplitude is 10^(dB / 20), so a dry level of -20 dB becomes a gain of 0.1.
constexpr float kDryFactor = 1.0f / 20.0f;    // decibels

// Slots in the pendingInts and pendingFloats arrays, integers for the millibel levels. The low
// shelf's two parameters have pending fields of their own.
enum PendingInt { kRoom = 0, kRoomHF = 1, kReflections = 2, kReverb = 3 };
enum PendingFloat { kDecay = 0, kRatio = 1, kReflectionsDelay = 2, kReverbDelay = 3, kDiffusion = 4, kDensity = 5, kHfReference = 6 };

// The row number is the parameter index, so the order must match the switches in
// ReverbSetParameter and ReverbGetParameter.
const DspParameterDescriptor kReverbParameters[kReverbParameterCount] = {
    {-80.0f, 20.0f, 0.0f, "dry level", "dB", "level of the original sound"},
    {-10000.0f, 0.0f, -1000.0f, "room", "mB", "level of the reverberated sound"},
    {-10000.0f, 0.0f, -100.0f, "room HF", "mB", "its level at the high reference"},
    {kReverbDecayTimeMin, kReverbDecayTimeMax, 1.49f, "decay time", "s", "time to fall by 60 dB"},
    {kReverbDecayRatioMin, kReverbDecayRatioMax, 0.83f, "decay HF ratio", "", "high decay time over decay time"},
    {-10000.0f, 1000.0f, -2602.0f, "reflections", "mB", "early reflections against room"},
    {0.0f, kReverbReflectionsDelayMax, 0.007f, "refl. delay", "s", "time to the first reflection"},
    {-10000.0f, 2000.0f, 200.0f, "reverb", "mB", "late reverb against room"},
    {0.0f, kReverbLateDelayMax, 0.011f, "reverb delay", "s", "late reverb after the first reflection"},
    {0.0f, 100.0f, 100.0f, "diffusion", "%", "echo density of the late reverb"},
    {0.0f, 100.0f, 100.0f, "density", "%", "modal density of the late reverb"},
    {kReverbFrequencyMin, kReverbFrequencyMax, 5000.0f, "HF reference", "Hz", "reference of room HF and the ratio"},
    {-10000.0f, 0.0f, 0.0f, "room LF", "mB", "level of the reverberated sound's lows"},
    {kReverbFrequencyMin, kReverbLowFrequencyMax, 250.0f, "LF reference", "Hz", "reference of room LF"},
};

ReverbFields* ReverbOf(DspNode* node) { return DspUnitFieldsOf<ReverbFields>(node); }

int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
float ClampFloat(float v, float lo, float hi) {
  // Written as a negated test so that NaN also ends up at the lower bound.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}
// Millibels from a float parameter, truncated and kept to int range.
int32_t Millibels(float value) {
  // NaN becomes the lowest level. The bounds that follow keep the cast defined, since converting a
  // float beyond the int range is undefined behaviour.
  if (!(value == value)) return -10000;
  if (value > 100000.0f) return 100000;
  if (value < -100000.0f) return -100000;
  return static_cast<int32_t>(value);
}

// ---------------------------------------------------------------- the updates

void UpdateReverb(ReverbFields* f);
// The early level is relative to the room level, and millibels add where amplitudes would
// multiply: room -1000 and reflections -2602 give -3602 mB. It must therefore run again whenever
// room changes.
void UpdateReflections(ReverbFields* f) {
  ReverbProperties& p = f->applied;
  p.reflections = ClampInt(p.reflections, -10000, 1000);
  f->values.earlyGain =
      static_cast<float>(std::sqrt(kReverbEnergy) * MillibelsToAmplitude(p.room + p.reflections));
}

void UpdateReverb(ReverbFields* f) {
  ReverbProperties& p = f->applied;
  p.reverb = ClampInt(p.reverb, -10000, 2000);
  double g = MillibelsToAmplitude(p.room + p.reverb);
  double m = 0.0;
  // The mean square m of the line gains is the share of energy that survives one pass. Summed over
  // all passes the energy is 1 + m + m^2 + ... = 1 / (1 - m), which is what e holds. Dividing by
  // its root keeps the late level steady as the decay time changes: with every gain at 0.8, m is
  // 0.64, e is about 2.78 and g is scaled by 0.6.
  for (int32_t i = 0; i < f->lineCount; ++i) m += static_cast<double>(f->values.lineGain[i]) * f->values.lineGain[i];
  if (f->lineCount > 0) m /= f->lineCount;
  // A mean of exactly 1 would divide by zero. A mean above 1 makes e negative, and the test below
  // then leaves g unscaled.
  const double e = m == 1.0 ? 1.0 : m / (1.0 - m) + 1.0;
  if (e > 0.0) g /= std::sqrt(e);
  f->values.lateGain = static_cast<float>(std::sqrt(kReverbEnergy) * g);
}

// Room is clamped first because both the early and the late gain add it to their own level.
void UpdateRoom(ReverbFields* f) {
  f->applied.room = ClampInt(f->applied.room, -10000, 0);
  UpdateReflections(f);
  UpdateReverb(f);
}

void UpdateRoomHF(ReverbFields* f) {
  ReverbProperties& p = f->applied;
  p.roomHF = ClampInt(p.roomHF, -10000, 0);
  const float gain = static_cast<float>(MillibelsToAmplitude(p.roomHF));
  // Stored as one minus the pole. A room HF of 0 mB is a gain of 1, for which the pole is 0 and
  // the coefficient 1.
  f->values.inputHFCoefficient = 1.0f - ReverbHFCoefficient(gain, p.hfReference, f->outputRate);
}

void UpdateRoomLF(ReverbFields* f) {
  ReverbLowShelf& s = f->appliedShelf;
  s.roomLF = ClampInt(s.roomLF, -10000, 0);
  // 100 millibels make a decibel, so -600 becomes -6 dB.
  f->values.lowShelfGainDb = static_cast<float>(s.roomLF) / 100.0f;
  const ReverbShelfCoefficients k = ReverbLowShelfCoefficients(f->values.lowShelfGainDb, s.lfReference, f->outputRate);
  f->values.shelfB0 = k.b0;
  f->values.shelfB1 = k.b1;
  f->values.shelfB2 = k.b2;
  f->values.shelfA1 = k.a1;
  f->values.shelfA2 = k.a2;
}

// Gives each late line the loss its own length calls for, so that long and short lines fade at the
// same rate. It ends with UpdateReverb because the late gain is scaled by these line gains.
void UpdateDecayTime(ReverbFields* f) {
  ReverbProperties& p = f->applied;
  p.decayTime = ClampFloat(p.decayTime, kReverbDecayTimeMin, kReverbDecayTimeMax);
  if (p.decayTime != 0.0f) {
    for (int32_t i = 0; i < f->lineCount; ++i) {
      const double length = f->core.lateSeconds[i];
      const double d = kReverbDecayDb * length / p.decayTime;
      f->values.lineGain[i] = static_cast<float>(std::pow(10.0, d / 20.0));
      // The loss the high reference needs beyond d, which lineGain already applies. At a ratio of
      // 0.5 the highs must lose 2d in a pass, so this is another d; at a ratio of 1 it is a gain
      // of 1, the pole is 0 and the damping value 1.
      const double extra = std::pow(10.0, (kReverbDecayDb * length / (p.decayHFRatio * p.decayTime) - d) / 20.0);
      const float a = ReverbHFCoefficient(static_cast<float>(extra), p.hfReference, f->outputRate);
      f->values.lineDamping[i] = 1.0f - a;
    }
  }
  UpdateReverb(f);
}

void UpdateDensity(ReverbFields* f) {
  ReverbProperties& p = f->applied;
  p.density = ClampFloat(p.density, 0.0f, 100.0f);
  const double x = p.density / 100.0;
  // The cube makes the scale rise slowly at first: a density of 50% uses only an eighth of
  // kReverbDensityScale above the minimum.
  double v = x * x * x * kReverbDensityScale + kReverbDensityMin;
  if (v < kReverbDensityMin) v = kReverbDensityMin;
  if (v > 1.0) v = 1.0;
  f->core.SetDensity(static_cast<float>(v), f->outputRate);
  // The line gains depend on the lines' lengths in seconds, so they are worked out after the core
  // has taken the new density.
  UpdateDecayTime(f);
}

void UpdateDecayRatio(ReverbFields* f) {
  f->applied.decayHFRatio = ClampFloat(f->applied.decayHFRatio, kReverbDecayRatioMin, kReverbDecayRatioMax);
  UpdateDecayTime(f);
}

void UpdateReverbDelay(ReverbFields* f) {
  ReverbProperties& p = f->applied;
  p.reverbDelay = ClampFloat(p.reverbDelay, 0.0f, kReverbLateDelayMax);
  // The late delay is counted from the input, not from the first reflection: the defaults of 0.011
  // s and 0.007 s add up to 0.018 s.
  f->core.SetLateDelay(p.reverbDelay + p.reflectionsDelay, f->outputRate);
}

void UpdateReflectionsDelay(ReverbFields* f) {
  ReverbProperties& p = f->applied;
  p.reflectionsDelay = ClampFloat(p.reflectionsDelay, 0.0f, kReverbReflectionsDelayMax);
  f->values.reflectionsDelaySeconds = p.reflectionsDelay;
  int32_t samples = static_cast<int32_t>(static_cast<float>(f->outputRate) * p.reflectionsDelay);
  // The delay is truncated to whole samples, 308 for 0.007 s at 44100 Hz, and is never less than
  // one.
  f->values.reflectionsDelaySamples = samples < 1 ? 1 : samples;
  // The late delay includes this one, so it has to move along with it.
  UpdateReverbDelay(f);
}

// Turns the percentage into an angle, from 0 up to kReverbDiffusionAngle. At 0% the tangent is 0
// and the cosine power 1. Needs allpassPower, which ReverbCreate works out once.
void UpdateDiffusion(ReverbFields* f) {
  ReverbProperties& p = f->applied;
  p.diffusion = ClampFloat(p.diffusion, 0.0f, 100.0f);
  const double theta = p.diffusion / 100.0 * kReverbDiffusionAngle;
  f->values.diffusionTangent = static_cast<float>(std::tan(theta));
  // cos^power by repeated squaring; a negative power gives the reciprocal.
  double base = std::cos(theta), result = 1.0;
  int32_t n = f->allpassPower < 0 ? -f->allpassPower : f->allpassPower;
  // Each set bit of n multiplies in the matching square: for a power of 5, binary 101, the result
  // is base times base^4.
  while (n > 0) {
    if (n & 1) result *= base;
    base *= base;
    n >>= 1;
  }
  if (f->allpassPower < 0) result = result != 0.0 ? 1.0 / result : 0.0;
  f->values.diffusionCosinePower = static_cast<float>(result);
}

void UpdateHfReference(ReverbFields* f) {
  f->applied.hfReference = ClampFloat(f->applied.hfReference, kReverbFrequencyMin, kReverbFrequencyMax);
  // The reference frequency shapes both the input filter and the damping of each late line, so
  // both are designed again.
  UpdateRoomHF(f);
  UpdateDecayTime(f);
}

void UpdateLfReference(ReverbFields* f) {
  f->appliedShelf.lfReference = ClampFloat(f->appliedShelf.lfReference, kReverbFrequencyMin, kReverbLowFrequencyMax);
  UpdateRoomLF(f);
}

// ---------------------------------------------------------------- callbacks

AudioResult ReverbSetParameter(DspNode* node, int32_t index, float value) {
  ReverbFields* f = ReverbOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  if (index < 0 || index >= kReverbParameterCount) return kAudioInvalidArgument;
  // Clamping here keeps pending values inside the ranges the updates enforce. If an update had to
  // change a value, pending and applied would stay different and the update would run in every
  // deferred pass.
  value = DspClampToDescriptor(node, index, value);
  constexpr auto relaxed = std::memory_order_relaxed;
  switch (index) {
    case 0:
      f->dryLevel = value;
      // The dry gain skips the pending step: ReverbRead loads it at the next block.
      f->dryGain.store(std::pow(10.0f, value * kDryFactor), relaxed);
      break;
    case 1: f->pendingInts[kRoom].store(Millibels(value), relaxed); break;
    case 2: f->pendingInts[kRoomHF].store(Millibels(value), relaxed); break;
    case 3: f->pendingFloats[kDecay].store(value, relaxed); break;
    case 4: f->pendingFloats[kRatio].store(value, relaxed); break;
    case 5: f->pendingInts[kReflections].store(Millibels(value), relaxed); break;
    case 6: f->pendingFloats[kReflectionsDelay].store(value, relaxed); break;
    case 7: f->pendingInts[kReverb].store(Millibels(value), relaxed); break;
    case 8: f->pendingFloats[kReverbDelay].store(value, relaxed); break;
    case 9: f->pendingFloats[kDiffusion].store(value, relaxed); break;
    case 10: f->pendingFloats[kDensity].store(value, relaxed); break;
    case 11: f->pendingFloats[kHfReference].store(value, relaxed); break;
    case 12: f->pendingRoomLF.store(Millibels(value), relaxed); break;
    default: f->pendingLfReference.store(value, relaxed); break;
  }
  return node->QueueDeferredUpdate();
}

AudioResult ReverbGetParameter(DspNode* node, int32_t index, float* value, char* text) {
  ReverbFields* f = ReverbOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  // The applied record changes on the mixer's thread, under its lock.
  AudioLockScope mixer(node->graph != nullptr ? node->graph->GetMixerLock() : nullptr);
  // Apart from the dry level, the values come from the applied record, so a new setting reads back
  // only after the deferred pass has taken it.
  const ReverbProperties& p = f->applied;
  float v = 0.0f;
  bool whole = false;
  switch (index) {
    case 0: v = f->dryLevel; break;
    case 1: v = static_cast<float>(p.room); whole = true; break;
    case 2: v = static_cast<float>(p.roomHF); whole = true; break;
    case 3: v = p.decayTime; break;
    case 4: v = p.decayHFRatio; break;
    case 5: v = static_cast<float>(p.reflections); whole = true; break;
    case 6: v = p.reflectionsDelay; break;
    case 7: v = static_cast<float>(p.reverb); whole = true; break;
    case 8: v = p.reverbDelay; break;
    case 9: v = p.diffusion; break;
    case 10: v = p.density; break;
    case 11: v = p.hfReference; break;
    case 12: v = static_cast<float>(f->appliedShelf.roomLF); whole = true; break;
    case 13: v = f->appliedShelf.lfReference; break;
    default: return kAudioInvalidArgument;
  }
  if (value != nullptr) *value = v;
  DspFormatValue(text, whole ? "%.0f" : "%.3f", v);
  return kAudioOk;
}

// Runs each update whose pending field differs from the applied one.
AudioResult ReverbApplyDeferred(DspNode* node) {
  ReverbFields* f = ReverbOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  constexpr auto relaxed = std::memory_order_relaxed;
  ReverbProperties& p = f->applied;
  // The field is written before the update runs, because the updates take their inputs from the
  // applied record. A result may be computed more than once in a pass, for instance when room and
  // reverb both change; the last run sees both new values.
  auto takeInt = [&](int32_t* field, const std::atomic<int32_t>& pending, void (*update)(ReverbFields*)) {
    const int32_t v = pending.load(relaxed);
    if (v == *field) return;
    *field = v;
    update(f);
    ++f->updatesRun;
  };
  auto takeFloat = [&](float* field, const std::atomic<float>& pending, void (*update)(ReverbFields*)) {
    const float v = pending.load(relaxed);
    if (v == *field) return;
    *field = v;
    update(f);
    ++f->updatesRun;
  };
  takeInt(&p.room, f->pendingInts[kRoom], &UpdateRoom);
  takeInt(&p.roomHF, f->pendingInts[kRoomHF], &UpdateRoomHF);
  takeFloat(&p.decayTime, f->pendingFloats[kDecay], &UpdateDecayTime);
  takeFloat(&p.decayHFRatio, f->pendingFloats[kRatio], &UpdateDecayRatio);
  takeInt(&p.reflections, f->pendingInts[kReflections], &UpdateReflections);
  takeFloat(&p.reflectionsDelay, f->pendingFloats[kReflectionsDelay], &UpdateReflectionsDelay);
  takeInt(&p.reverb, f->pendingInts[kReverb], &UpdateReverb);
  takeFloat(&p.reverbDelay, f->pendingFloats[kReverbDelay], &UpdateReverbDelay);
  takeFloat(&p.diffusion, f->pendingFloats[kDiffusion], &UpdateDiffusion);
  takeFloat(&p.density, f->pendingFloats[kDensity], &UpdateDensity);
  takeFloat(&p.hfReference, f->pendingFloats[kHfReference], &UpdateHfReference);
  takeInt(&f->appliedShelf.roomLF, f->pendingRoomLF, &UpdateRoomLF);
  takeFloat(&f->appliedShelf.lfReference, f->pendingLfReference, &UpdateLfReference);
  return kAudioOk;
}

// Must cover the same fields as LoadPending; a field left out here would keep an old pending
// value, which the next deferred pass would apply.
void StorePending(ReverbFields* f, const ReverbProperties& p, const ReverbLowShelf& s) {
  constexpr auto relaxed = std::memory_order_relaxed;
  f->pendingInts[kRoom].store(p.room, relaxed);
  f->pendingInts[kRoomHF].store(p.roomHF, relaxed);
  f->pendingInts[kReflections].store(p.reflections, relaxed);
  f->pendingInts[kReverb].store(p.reverb, relaxed);
  f->pendingFloats[kDecay].store(p.decayTime, relaxed);
  f->pendingFloats[kRatio].store(p.decayHFRatio, relaxed);
  f->pendingFloats[kReflectionsDelay].store(p.reflectionsDelay, relaxed);
  f->pendingFloats[kReverbDelay].store(p.reverbDelay, relaxed);
  f->pendingFloats[kDiffusion].store(p.diffusion, relaxed);
  f->pendingFloats[kDensity].store(p.density, relaxed);
  f->pendingFloats[kHfReference].store(p.hfReference, relaxed);
  f->pendingRoomLF.store(s.roomLF, relaxed);
  f->pendingLfReference.store(s.lfReference, relaxed);
}

// Copies without comparing and runs no update, so the caller has to refresh the derived values
// itself.
void LoadPending(ReverbFields* f) {
  constexpr auto relaxed = std::memory_order_relaxed;
  ReverbProperties& p = f->applied;
  p.room = f->pendingInts[kRoom].load(relaxed);
  p.roomHF = f->pendingInts[kRoomHF].load(relaxed);
  p.reflections = f->pendingInts[kReflections].load(relaxed);
  p.reverb = f->pendingInts[kReverb].load(relaxed);
  p.decayTime = f->pendingFloats[kDecay].load(relaxed);
  p.decayHFRatio = f->pendingFloats[kRatio].load(relaxed);
  p.reflectionsDelay = f->pendingFloats[kReflectionsDelay].load(relaxed);
  p.reverbDelay = f->pendingFloats[kReverbDelay].load(relaxed);
  p.diffusion = f->pendingFloats[kDiffusion].load(relaxed);
  p.density = f->pendingFloats[kDensity].load(relaxed);
  p.hfReference = f->pendingFloats[kHfReference].load(relaxed);
  f->appliedShelf.roomLF = f->pendingRoomLF.load(relaxed);
  f->appliedShelf.lfReference = f->pendingLfReference.load(relaxed);
}

AudioResult ReverbReset(DspNode* node) {
  ReverbFields* f = ReverbOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  // The core is prepared for the current block length before it is cleared, and a failure leaves
  // before the clear.
  if (f->core.Prepare(DspUnitBlockLength(node)) != 0) return kAudioOutOfMemory;
  f->core.Clear();
  return kAudioOk;
}

AudioResult ReverbRelease(DspNode* node) {
  ReverbFields* f = ReverbOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  f->core.Free();
  return kAudioOk;
}

AudioResult ReverbCreate(DspNode* node) {
  ReverbFields* f = new (ReverbOf(node)) ReverbFields();
  f->applied = ReverbProperties{};
  f->appliedShelf = ReverbLowShelf{};
  // Gives the pending fields defined values before the parameter defaults are applied on top of
  // them.
  StorePending(f, f->applied, f->appliedShelf);
  f->dryLevel = 0.0f;
  f->dryGain.store(0.0f, std::memory_order_relaxed);
  f->lastMask = 0xFFFFu;
  f->outputRate = DspUnitRate(node);
  if (f->core.Init(f->outputRate) != 0 || f->core.Prepare(DspUnitBlockLength(node)) != 0) {
    f->core.Free();
    return kAudioOutOfMemory;
  }
  f->lineCount = kReverbLateLines;
  f->values.lineCount = f->lineCount;
  // Solves cos(angle)^n = share for n and rounds to a whole number, so that at full diffusion the
  // cosine power in UpdateDiffusion comes close to kReverbAllpassShare.
  f->allpassPower =
      static_cast<int32_t>(std::lround(std::log(kReverbAllpassShare) / std::log(std::cos(kReverbDiffusionAngle))));
  f->core.Clear();
  const AudioResult result = node->ApplyParameterDefaults();
  if (result != kAudioOk) {
    f->core.Free();
    return result;
  }
  // The deferred pass skips a value that equals the applied one, so a default that matches the
  // initial record would never have its gains computed. Here every update runs whatever the value.
  // Early ones may work with line gains that are still zero; the later density and reference
  // updates compute the late gain again.
  LoadPending(f);
  UpdateRoom(f);
  UpdateRoomHF(f);
  UpdateDecayTime(f);
  UpdateDecayRatio(f);
  UpdateReflections(f);
  UpdateReflectionsDelay(f);
  UpdateReverb(f);
  UpdateReverbDelay(f);
  UpdateDiffusion(f);
  UpdateDensity(f);
  UpdateHfReference(f);
  UpdateRoomLF(f);
  UpdateLfReference(f);
  // Clamped values go back as pending, so that an equal request changes nothing.
  StorePending(f, f->applied, f->appliedShelf);
  return kAudioOk;
}

AudioResult ReverbRead(DspNode* node, float* in, float* out, uint32_t length, int32_t channels, int32_t) {
  if (in == nullptr) return kAudioOk;
  ReverbFields* f = ReverbOf(node);
  if (f == nullptr || out == nullptr || channels < 1) return kAudioInvalidArgument;
  if (channels > kDspUnitMaxChannels) {
    DspCopyBlock(in, out, length, channels);
    return kAudioOk;
  }
  const uint32_t mask = node->channelMask;
  // With no active channel the input is passed on as it is and the core does not run.
  if (DspActiveBits(mask, channels) == 0) {
    DspCopyBlock(in, out, length, channels);
    // The tail goes once, when the unit goes quiet.
    if (DspActiveBits(f->lastMask, channels) != 0) {
      f->lastMask = mask;
      return ReverbReset(node);
    }
    return kAudioOk;
  }
  f->lastMask = mask;
  f->core.Process(in, out, channels, length, f->outputRate, f->dryGain.load(std::memory_order_relaxed), mask,
                  f->values);
  return kAudioOk;
}

AudioResult ReverbMemory(DspNode* node, void* tracker) {
  ReverbFields* f = ReverbOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  MemoryAdd(static_cast<MemoryUsageTracker*>(tracker), kMemoryTypeDsp, f->core.BytesHeld());
  return kAudioOk;
}

}  // namespace

// Finds the pole a of a one-pole low-pass (1 - a) / (1 - a z^-1) whose amplitude at the given
// frequency is gain. Squaring the response gives the quadratic B a^2 + A a + B = 0. With a gain of
// 0.5 at a quarter of the rate, c is 0, A is 2, B is -0.75 and a comes to about 0.451.
float ReverbHFCoefficient(float gain, float frequency, int32_t rate) {
  double g = gain;
  // A gain of 1 or more, or NaN, needs no damping. Returning here also keeps B away from zero, by
  // which the root is divided.
  if (!(g < 1.0)) return 0.0f;
  if (!(g > 0.0)) return static_cast<float>(kReverbPoleMax);
  const double c = std::cos(2.0 * kPi * frequency / (rate > 0 ? rate : 48000));
  const double g2 = g * g;
  const double A = 2.0 * (1.0 - g2 * c);
  const double B = g2 - 1.0;
  double D = A * A - 4.0 * B * B;
  if (D < 0.0) D = 0.0;
  // The two roots multiply to 1, so one lies outside the unit circle; this sign picks the smaller,
  // stable one.
  double a = (std::sqrt(D) - A) / (2.0 * B);
  if (!(a >= 0.0)) a = 0.0;
  if (a > kReverbPoleMax) a = kReverbPoleMax;
  return static_cast<float>(a);
}

// Numerator terms use t and denominator terms use s = t / r, so the gain at 0 Hz is (t / s)^2 =
// r^2 = 10^(gainDb / 20), while at half the rate it is 1. At 0 dB, s equals t and the two sides
// cancel to a flat response.
ReverbShelfCoefficients ReverbLowShelfCoefficients(float gainDb, float frequency, int32_t rate) {
  const double t = std::tan(kPi * frequency / (rate > 0 ? rate : 48000));
  const double r = std::pow(10.0, gainDb / 40.0);
  const double s = t / r;
  const double q = kReverbShelfQ;
  const double h = 1.0 / (s * (s + q) + 1.0);
  ReverbShelfCoefficients k;
  k.b0 = static_cast<float>(h * (t * (t + q) + 1.0));
  k.b1 = static_cast<float>(2.0 * h * (t * t - 1.0));
  k.b2 = static_cast<float>(h * (t * (t - q) + 1.0));
  // Both feedback terms carry the denominator's sign reversed, so a recursion adds them to the
  // output instead of subtracting them.
  k.a1 = static_cast<float>(-2.0 * h * (s * s - 1.0));
  k.a2 = static_cast<float>(-h * (s * (s - q) + 1.0));
  return k;
}

// The description is built once, on the first call, and points at the parameter table instead of
// copying it. Without the applyDeferred entry, settings other than the dry level would stay
// pending.
const DspDescription* GetReverbDescription() {
  static const DspDescription d = [] {
    DspDescription r;
    const char name[] = "reverb";
    for (size_t i = 0; i < sizeof(name); ++i) r.name[i] = name[i];
    r.version = kAudioPluginVersion;
    r.create = &ReverbCreate;
    r.release = &ReverbRelease;
    r.reset = &ReverbReset;
    r.read = &ReverbRead;
    r.parameterCount = kReverbParameterCount;
    r.parameters = kReverbParameters;
    r.setParameter = &ReverbSetParameter;
    r.getParameter = &ReverbGetParameter;
    r.builtinType = kDspTypeReverb;
    r.instanceSize = DspUnitInstanceSize<ReverbFields>();
    r.getMemoryUsed = &ReverbMemory;
    r.applyDeferred = &ReverbApplyDeferred;
    return r;
  }();
  return &d;
}

}  // namespace orrery
