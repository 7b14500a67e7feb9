/*
 * Bends the samples of the active channels by a curve that depends on the sample and one level
 * alone. DistortionSetParameter stores the level; DistortionRead loads it once per block, so the
 * whole block has one steepness, gets that from DistortionShaping and puts the samples through
 * DistortionCurve. Nothing is carried from block to block, so the unit owns no buffer and its
 * reset and release do nothing.
 */
#include "audio/engine/dsp/DspDistortion.h"

#include <cmath>
#include <new>

#include "audio/engine/mix/DspUnitSupport.h"

namespace orrery {
namespace {

const DspParameterDescriptor kDistortionParameters[] = {
    {0.0f, 1.0f, 0.5f, "level", "", "0 leaves sound unchanged, 1 clips it hard"},
};

DistortionFields* DistortionOf(DspNode* node) { return DspUnitFieldsOf<DistortionFields>(node); }

AudioResult DistortionSetParameter(DspNode* node, int32_t index, float value) {
  DistortionFields* f = DistortionOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  // One parameter: the index is not looked at.
  DspStore(f->level, DspClampToDescriptor(node, 0, value));
  (void)index;
  return kAudioOk;
}

AudioResult DistortionGetParameter(DspNode* node, int32_t, float* value, char* text) {
  DistortionFields* f = DistortionOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  const float v = DspLoad(f->level);
  if (value != nullptr) *value = v;
  DspFormatValue(text, "%.3f", v);
  return kAudioOk;
}

AudioResult DistortionCreate(DspNode* node) {
  new (DistortionOf(node)) DistortionFields();
  return node->ApplyParameterDefaults();
}

AudioResult Nothing(DspNode*) { return kAudioOk; }
AudioResult NoMemory(DspNode*, void*) { return kAudioOk; }

AudioResult DistortionRead(DspNode* node, float* in, float* out, uint32_t length, int32_t channels, int32_t) {
  if (in == nullptr) return kAudioOk;
  DistortionFields* f = DistortionOf(node);
  if (f == nullptr || out == nullptr || channels < 1) return kAudioInvalidArgument;
  const uint32_t active = DspActiveBits(node->channelMask, channels);
  if (active == 0) {
    DspCopyBlock(in, out, length, channels);
    return kAudioOk;
  }
  const float k = DistortionShaping(DspLoad(f->level));
  const size_t samples = static_cast<size_t>(length) * static_cast<size_t>(channels);
  if (active == DspActiveBits(0xFFFFFFFFu, channels)) {
    // The whole interleaved block in one pass.
    for (size_t i = 0; i < samples; ++i) out[i] = DistortionCurve(in[i], k);
    return kAudioOk;
  }
  for (size_t i = 0; i < samples; ++i) {
    const int32_t c = static_cast<int32_t>(i % static_cast<size_t>(channels));
    // The c < 32 test keeps the shift within the mask's width; channels without a set bit pass
    // through.
    out[i] = (c < 32 && (active & (1u << c))) ? DistortionCurve(in[i], k) : in[i];
  }
  return kAudioOk;
}

}  // namespace

// Level 0.5 gives k = 1 / 0.5 = 2. Because the comparisons are negated, a NaN level takes the
// maximum, and level 1 returns before the division by zero.
float DistortionShaping(float level) {
  if (!(level < 1.0f)) return kDistortionMaxShaping;
  if (!(level > 0.0f)) return 0.0f;
  const float k = 2.0f * level / (1.0f - level);
  return k < kDistortionMaxShaping ? k : kDistortionMaxShaping;
}

// An input of 1 stays 1 whatever k is, while quieter samples rise: with k = 2, 0.5 becomes 1.5 / 2
// = 0.75 and 2 becomes 3 / 2.5 = 1.2. The first form also serves x = 0, where 1/|x| could not be
// used.
float DistortionCurve(float x, float k) {
  const float ax = std::fabs(x);
  if (ax <= 1.0f) return (1.0f + k) * x / (1.0f + k * ax);
  // The same curve divided through by |x|, so that large inputs never
  // overflow: (1 + k) sign(x) / (1/|x| + k).
  return std::copysign((1.0f + k) / (1.0f / ax + k), x);
}

const DspDescription* GetDistortionDescription() {
  static const DspDescription d = [] {
    DspDescription r;
    const char name[] = "distortion";
    for (size_t i = 0; i < sizeof(name); ++i) r.name[i] = name[i];
    r.version = kAudioPluginVersion;
    r.create = &DistortionCreate;
    r.release = &Nothing;
    r.reset = &Nothing;
    r.read = &DistortionRead;
    r.parameterCount = 1;
    r.parameters = kDistortionParameters;
    r.setParameter = &DistortionSetParameter;
    r.getParameter = &DistortionGetParameter;
    r.builtinType = kDspTypeDistortion;
    r.instanceSize = DspUnitInstanceSize<DistortionFields>();
    r.getMemoryUsed = &NoMemory;
    return r;
  }();
  return &d;
}

}  // namespace orrery
