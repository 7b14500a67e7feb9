/*
 * Delays the channels of a block by writing interleaved frames into a ring and reading each
 * channel back from its own position. The setter only stores the requested times; the next read
 * finds that they differ from the applied ones, rebuilds the ring or moves a read position, and
 * then runs the audio. A rebuild keeps a fixed order: size and allocate the line, convert the
 * delays against the new size, then reset, which places the read positions and zeroes the memory.
 * The channel mask is kept between blocks so that a channel's history is wiped when it switches on
 * or off.
 */
#include "audio/engine/dsp/DspMultiChannelDelay.h"

#include <new>

#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/mix/DspGraph.h"
#include "audio/engine/mix/DspUnitSupport.h"

namespace orrery {
namespace {

constexpr float kMaxDelayLimitMs = 5000.0f;

struct DelayParameterTable {
  DspParameterDescriptor entries[kMultiChannelDelayParameters];
};

// Entries 0 to 15 are the channel delays and entry 16 is the maximum, the same numbering the
// setter and getter use. The table starts zeroed, which is what ends the names and labels copied
// in without a terminator.
const DelayParameterTable kDelayParameters = [] {
  DelayParameterTable t{};
  for (int32_t c = 0; c < kDspUnitMaxChannels; ++c) {
    DspParameterDescriptor& d = t.entries[c];
    d.minimum = 0.0f;
    d.maximum = kMaxDelayLimitMs;
    d.defaultValue = 0.0f;
    const char name[] = "delay ";
    size_t n = 0;
    for (; name[n] != '\0'; ++n) d.name[n] = name[n];
    // Channel 12 writes '1' and then '2', giving "delay 12"; channels below ten get one digit.
    if (c >= 10) d.name[n++] = static_cast<char>('0' + c / 10);
    d.name[n++] = static_cast<char>('0' + c % 10);
    d.label[0] = 'm';
    d.label[1] = 's';
    d.description = "delay of one channel, at most the maximum";
  }
  DspParameterDescriptor& m = t.entries[kDspUnitMaxChannels];
  m.minimum = 0.0f;
  m.maximum = kMaxDelayLimitMs;
  m.defaultValue = 10.0f;
  const char name[] = "maximum";
  for (size_t n = 0; name[n] != '\0'; ++n) m.name[n] = name[n];
  m.label[0] = 'm';
  m.label[1] = 's';
  m.description = "longest delay the line holds";
  return t;
}();

MultiChannelDelayFields* DelayOf(DspNode* node) { return DspUnitFieldsOf<MultiChannelDelayFields>(node); }

AudioResult DelaySetParameter(DspNode* node, int32_t index, float value) {
  MultiChannelDelayFields* f = DelayOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  // An index outside 0 to 16 is ignored and still reported as success.
  if (index < 0 || index > kDspUnitMaxChannels) return kAudioOk;
  value = DspClampToDescriptor(node, index, value);
  if (index == kDspUnitMaxChannels) DspStore(f->maxDelayMs, value);
  else DspStore(f->delayMs[index], value);
  return kAudioOk;
}

// Returns the requested time, which may lie above the maximum until the next read applies and
// clamps it.
AudioResult DelayGetParameter(DspNode* node, int32_t index, float* value, char* text) {
  MultiChannelDelayFields* f = DelayOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  if (index < 0 || index > kDspUnitMaxChannels) return kAudioOk;
  const float v = index == kDspUnitMaxChannels ? DspLoad(f->maxDelayMs) : DspLoad(f->delayMs[index]);
  if (value != nullptr) *value = v;
  DspFormatValue(text, "%.2f", v);
  return kAudioOk;
}

// Needs delaySamples and lineFrames to agree already. With writing back at frame 0, a delay of d
// frames starts reading at lineFrames - d: 480 frames in a line of 481 start at frame 1.
AudioResult DelayReset(DspNode* node) {
  MultiChannelDelayFields* f = DelayOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  f->writePos = 0;
  for (int32_t c = 0; c < kDspUnitMaxChannels; ++c)
    f->readPos[c] = f->delaySamples[c] != 0 ? f->lineFrames - f->delaySamples[c] : 0;
  if (f->buffer != nullptr) std::memset(f->buffer, 0, f->bufferBytes);
  return kAudioOk;
}

void DelayFreeLine(MultiChannelDelayFields* f) {
  void* aligned = f->buffer;
  DspFreeAligned(&f->rawBuffer, &aligned);
  f->buffer = nullptr;
  f->bufferBytes = 0;
}

// A channel's delay kept within the maximum; the clamped value is also
// what the parameter reads back.
void DelayApply(MultiChannelDelayFields* f, int32_t c) {
  float delay = DspLoad(f->delayMs[c]);
  // Storing the clamped value back also stops the change test in DelayRead from firing for this
  // channel on every block.
  if (delay > f->maxDelayApplied) {
    delay = f->maxDelayApplied;
    DspStore(f->delayMs[c], delay);
  }
  f->delayApplied[c] = delay;
  int32_t samples = MultiChannelDelaySamples(f->rate, delay);
  // The longest usable delay is one frame less than the line, since a full line's length would
  // land on the frame just written.
  if (samples > f->lineFrames - 1) samples = f->lineFrames - 1 > 0 ? f->lineFrames - 1 : 0;
  f->delaySamples[c] = samples;
}

AudioResult DelayBuildLine(MultiChannelDelayFields* f) {
  f->lineFrames = MultiChannelDelayLineFrames(f->rate, f->maxDelayApplied);
  // The old line goes before the new one is requested. If the allocation fails, the buffer stays
  // null and the next read tries again.
  DelayFreeLine(f);
  const uint32_t bytes = static_cast<uint32_t>(f->lineChannels) * static_cast<uint32_t>(f->lineFrames) * 4u;
  void* raw = nullptr;
  f->buffer = static_cast<float*>(DspAllocAligned(bytes, &raw));
  f->rawBuffer = raw;
  if (f->buffer == nullptr) return kAudioOutOfMemory;
  f->bufferBytes = bytes;
  return kAudioOk;
}

AudioResult DelayCreate(DspNode* node) {
  MultiChannelDelayFields* f = new (DelayOf(node)) MultiChannelDelayFields();
  // All 16 channels count as active before the first block, so a channel that starts out inactive
  // is seen as a change.
  f->lastMask = 0xFFFFu;
  f->rate = DspUnitRate(node);
  const AudioResult result = node->ApplyParameterDefaults();
  if (result != kAudioOk) return result;
  f->maxDelayApplied = DspLoad(f->maxDelayMs);
  f->lineChannels = DspUnitInputChannels(node);
  // DelayApply caps against the line length, so the length must be known before the loop even
  // though DelayBuildLine works it out again.
  f->lineFrames = MultiChannelDelayLineFrames(f->rate, f->maxDelayApplied);
  for (int32_t c = 0; c < kDspUnitMaxChannels; ++c) DelayApply(f, c);
  if (DelayBuildLine(f) != kAudioOk) return kAudioOutOfMemory;
  return DelayReset(node);
}

AudioResult DelayRelease(DspNode* node) {
  MultiChannelDelayFields* f = DelayOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  DelayFreeLine(f);
  return kAudioOk;
}

AudioResult DelayRead(DspNode* node, float* in, float* out, uint32_t length, int32_t channels, int32_t) {
  if (in == nullptr) return kAudioOk;
  MultiChannelDelayFields* f = DelayOf(node);
  if (f == nullptr || out == nullptr || channels < 1) return kAudioInvalidArgument;
  // The per-channel state has 16 entries: wider blocks pass unchanged.
  if (channels > kDspUnitMaxChannels) {
    DspCopyBlock(in, out, length, channels);
    return kAudioOk;
  }
  bool rebuild = false;
  if (channels != f->lineChannels) {
    f->lineChannels = channels;
    rebuild = true;
  }
  const float maxDelay = DspLoad(f->maxDelayMs);
  if (maxDelay != f->maxDelayApplied) {
    f->maxDelayApplied = maxDelay;
    rebuild = true;
  }
  if (rebuild || f->buffer == nullptr) {
    if (DelayBuildLine(f) != kAudioOk) return kAudioOutOfMemory;
    rebuild = true;
    // A lower maximum takes every channel's delay down with it.
    for (int32_t c = 0; c < kDspUnitMaxChannels; ++c) DelayApply(f, c);
  }
  // Only the block's channels are checked; the others are brought up to date when the channel
  // count changes, as that rebuild applies all 16. The history stays, so a new delay reads audio
  // already in the line.
  for (int32_t c = 0; c < channels; ++c) {
    if (DspLoad(f->delayMs[c]) == f->delayApplied[c]) continue;
    DelayApply(f, c);
    int32_t p = f->writePos - f->delaySamples[c];
    if (p < 0) p += f->lineFrames;
    f->readPos[c] = p;
  }
  if (rebuild) DelayReset(node);
  const uint32_t mask = node->channelMask;
  if (mask != f->lastMask) {
    for (int32_t c = 0; c < channels; ++c)
      if ((mask ^ f->lastMask) & (1u << c))
        for (int32_t p = 0; p < f->lineFrames; ++p) f->buffer[static_cast<size_t>(p) * channels + c] = 0.0f;
    f->lastMask = mask;
  }
  if (DspActiveBits(mask, channels) == 0) {
    DspCopyBlock(in, out, length, channels);
    return kAudioOk;
  }
  const int32_t frames = f->lineFrames;
  uint32_t done = 0;
  while (done < length) {
    // A run stops where the line ends, so the write index needs no wrap inside it. Writing from
    // frame 400 of 481, a block of 1024 frames is split into runs of 81, 481 and 462.
    uint32_t run = static_cast<uint32_t>(frames - f->writePos);
    if (run > length - done) run = length - done;
    for (uint32_t fr = 0; fr < run; ++fr) {
      const size_t at = static_cast<size_t>(done + fr) * channels;
      float* slot = f->buffer + static_cast<size_t>(f->writePos + static_cast<int32_t>(fr)) * channels;
      // The whole frame is stored before anything is read, so a delay of 0 returns the current
      // sample, and in and out may be the same block.
      for (int32_t c = 0; c < channels; ++c) slot[c] = in[at + c];
      for (int32_t c = 0; c < channels; ++c) {
        out[at + c] = f->buffer[static_cast<size_t>(f->readPos[c]) * channels + c];
        if (++f->readPos[c] >= frames) f->readPos[c] = 0;
      }
    }
    done += run;
    f->writePos += static_cast<int32_t>(run);
    if (f->writePos >= frames) f->writePos = 0;
  }
  return kAudioOk;
}

AudioResult DelayMemory(DspNode* node, void* tracker) {
  MultiChannelDelayFields* f = DelayOf(node);
  if (f == nullptr) return kAudioInvalidArgument;
  if (f->rawBuffer != nullptr)
    MemoryAdd(static_cast<MemoryUsageTracker*>(tracker), kMemoryTypeDsp, static_cast<int64_t>(f->bufferBytes) + 16);
  return kAudioOk;
}

}  // namespace

// The extra frame leaves room for the full maximum: 10 ms at 48000 Hz is 480 frames of delay in a
// line of 481. Zero, negative and NaN maxima give a line of one frame.
int32_t MultiChannelDelayLineFrames(int32_t rate, float maxDelayMs) {
  if (!(maxDelayMs > 0.0f)) return 1;
  return static_cast<int32_t>(static_cast<float>(rate) * maxDelayMs * 0.001f + 0.5f) + 1;
}

// Rounds to the nearest frame: at 48000 Hz, 0.01 ms is 0.48 frames and gives 0, while 0.02 ms is
// 0.96 and gives 1.
int32_t MultiChannelDelaySamples(int32_t rate, float delayMs) {
  if (!(delayMs > 0.0f)) return 0;
  return static_cast<int32_t>(delayMs * static_cast<float>(rate) * 0.001f + 0.5f);
}

const DspDescription* GetMultiChannelDelayDescription() {
  static const DspDescription d = [] {
    DspDescription r;
    const char name[] = "channel delay";
    for (size_t i = 0; i < sizeof(name); ++i) r.name[i] = name[i];
    r.version = kAudioPluginVersion;
    r.create = &DelayCreate;
    r.release = &DelayRelease;
    r.reset = &DelayReset;
    r.read = &DelayRead;
    r.parameterCount = kMultiChannelDelayParameters;
    r.parameters = kDelayParameters.entries;
    r.setParameter = &DelaySetParameter;
    r.getParameter = &DelayGetParameter;
    r.builtinType = kDspTypeMultiChannelDelay;
    r.instanceSize = DspUnitInstanceSize<MultiChannelDelayFields>();
    r.getMemoryUsed = &DelayMemory;
    return r;
  }();
  return &d;
}

}  // namespace orrery
