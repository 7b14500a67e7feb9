/*
 * Turns a caller's read callback into a float source in the DSP graph, resampling on the way.
 * Create builds a ring of two blocks and a graph node whose callback lands in Read. Read trims the
 * request to the scheduled clocks, has FillBlock pull source blocks as the ring is used up, and
 * steps ringPos_ through it in 32.32 fixed point. The setters take the mixer lock, and Read picks
 * up what they changed. sourcePos_ is tracked apart from the ring, as the position shown to
 * callers.
 */
#include "audio/engine/mix/DspGeneratorNode.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/PluginRegistry.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {

namespace {

constexpr const char* kGeneratorName = "generator";
constexpr uint64_t kSlowestStep = 256;  // below this the block arithmetic is skipped

struct RingContext {
  int64_t frames;  // addressable frames from the raw start
};

// Frames outside the addressable range give -1 instead of an index.
int64_t RingNeighbour(const void* context, int64_t frame) {
  const RingContext* c = static_cast<const RingContext*>(context);
  return frame >= 0 && frame < c->frames ? frame : -1;
}

// Reaches the generator through userData, so the object must outlive its node. It returns success
// in all cases; a source that failed is heard as silence.
AudioResult GeneratorRead(DspNode* node, float*, float* out, uint32_t length, int32_t, int32_t outChannels) {
  DspGeneratorNode* generator = static_cast<DspGeneratorNode*>(node->description.userData);
  generator->Read(out, length, outChannels);
  return kAudioOk;
}

}  // namespace

// Once the first argument test has passed, a failure leaves out null, and its path destroys and
// frees what was built before it.
AudioResult DspGeneratorNode::Create(AudioSystem* system, const DspDescription& unit, DspGeneratorNode** out) {
  if (system == nullptr || out == nullptr || unit.read == nullptr || unit.channels < 1 ||
      unit.channels > kVoiceMaxChannels) {
    return kAudioInvalidArgument;
  }
  *out = nullptr;
  void* block = GetEnginePool().Alloc(sizeof(DspGeneratorNode), __FILE__, __LINE__, kMemoryTypeDsp, true);
  if (block == nullptr) return kAudioOutOfMemory;
  DspGeneratorNode* g = new (block) DspGeneratorNode();
  g->system_ = system;
  g->unit_.description = unit;
  g->unit_.system = system;
  g->outputRate_ = system->GetRate();
  uint32_t systemBlock = 0;
  system->GetDspBufferSize(&systemBlock, nullptr);
  g->blockLength_ = unit.blockLength != 0 ? static_cast<int32_t>(unit.blockLength) : static_cast<int32_t>(systemBlock);
  g->channels_ = unit.channels;
  g->format_ = unit.sampleFormat != 0 ? unit.sampleFormat : kSampleFormatFloat;
  g->frameBytes_ = static_cast<uint32_t>(BytesForSamples(g->format_, 1, static_cast<uint32_t>(g->channels_)));
  // Two blocks let one be refilled while the other plays: a block length of 1024 gives 2048
  // frames.
  g->ringFrames_ = 2 * g->blockLength_;
  if (g->frameBytes_ == 0 || !IsPcmSampleFormat(g->format_) || g->blockLength_ < 1 || g->blockLength_ > 65536) {
    g->~DspGeneratorNode();
    GetEnginePool().Free(g, __FILE__, __LINE__);
    return kAudioInvalidArgument;
  }
  const size_t ringBytes = (static_cast<size_t>(g->ringFrames_) + 16) * g->frameBytes_ + 16;
  g->rawRing_ = static_cast<uint8_t*>(GetEnginePool().Alloc(ringBytes, __FILE__, __LINE__, kMemoryTypeDsp, true));
  if (g->rawRing_ == nullptr) {
    g->~DspGeneratorNode();
    GetEnginePool().Free(g, __FILE__, __LINE__);
    return kAudioOutOfMemory;
  }
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(g->rawRing_) + 15) & ~uintptr_t{15};
  // Leaves guard frames in front of frame 0, where source.data in Read begins, and rounds up to 16
  // bytes. Freeing needs rawRing_, not this pointer.
  g->ringData_ = reinterpret_cast<uint8_t*>(
      (aligned + static_cast<uintptr_t>(kGeneratorGuardFrames) * g->frameBytes_ + 15) & ~uintptr_t{15});
  DspDescription d;
  std::strncpy(d.name, kGeneratorName, kDspNameBytes - 1);
  d.channels = g->channels_;
  d.read = &GeneratorRead;
  d.userData = g;
  d.nodeClass = kDspNodeGenerator;
  d.sampleFormat = kSampleFormatFloat;
  AudioResult result = system->CreateDspFromDescription(&d, &g->node_, true);
  if (result != kAudioOk) {
    GetEnginePool().Free(g->rawRing_, __FILE__, __LINE__);
    g->~DspGeneratorNode();
    GetEnginePool().Free(g, __FILE__, __LINE__);
    return result;
  }
  g->node_->flags |= kDspNodeActive;
  *out = g;
  return kAudioOk;
}

// The graph node goes first because its callback uses this object. The memory is freed even if
// that step fails, and the pointer is dead afterwards.
AudioResult DspGeneratorNode::Release() {
  AudioResult result = node_ != nullptr ? DestroyDspInstance(node_) : kAudioOk;
  node_ = nullptr;
  GetEnginePool().Free(rawRing_, __FILE__, __LINE__);
  this->~DspGeneratorNode();
  GetEnginePool().Free(this, __FILE__, __LINE__);
  return result;
}

uint64_t DspGeneratorNode::Clock() const {
  uint32_t high = 0;
  uint32_t low = 0;
  system_->GetDspClock(&high, &low);
  return (static_cast<uint64_t>(high) << 32) | low;
}

// The sign only sets reverse_, which affects the reported position and not the direction through
// the ring. A frequency of 22050 at an output rate of 44100 gives a step of 0.5 x 2^32 =
// 2147483648.
AudioResult DspGeneratorNode::SetFrequency(float frequency) {
  AudioLockScope mixer(system_->GetMixerLock());
  reverse_ = frequency < 0.0f;
  frequency_ = reverse_ ? -frequency : frequency;
  step_ = outputRate_ > 0 ? static_cast<uint64_t>(static_cast<double>(frequency_) / outputRate_ * 4294967296.0) : 0;
  return kAudioOk;
}

AudioResult DspGeneratorNode::SetPosition(uint32_t frame) {
  AudioLockScope mixer(system_->GetMixerLock());
  if (unit_.description.setPosition != nullptr) {
    AudioResult result = unit_.description.setPosition(&unit_, frame);
    if (result != kAudioOk) return result;
  }
  // Discards buffered audio: the next rendering Read fills both blocks first. If the callback
  // fails, the return above leaves the old position in force.
  endPos_ = -1;
  ringWritePos_ = 0;
  blocksToFill_ = 2;
  ringPos_ = 0;
  sourcePos_ = static_cast<uint64_t>(frame) << 32;
  return kAudioOk;
}

AudioResult DspGeneratorNode::SetPlaying(bool stop, bool immediately) {
  AudioLockScope mixer(system_->GetMixerLock());
  if (!stop) {
    playing_ = true;
    finished_ = false;
    stopAfterBlock_ = false;
  } else if (immediately) {
    finished_ = true;
  } else {
    // Read acts on this after rendering, so one more block is heard, whereas finished_ silences
    // the next one.
    stopAfterBlock_ = true;
  }
  return kAudioOk;
}

void DspGeneratorNode::FillBlock() {
  uint8_t* destination = ringData_ + static_cast<size_t>(ringWritePos_) * frameBytes_;
  const int32_t writtenAt = ringWritePos_;
  AudioResult result = kAudioOk;
  // After a failed read the source is not asked again until SetPosition resets endPos_; zeros
  // follow instead.
  if (endPos_ == -1) {
    result = unit_.description.read(&unit_, nullptr, reinterpret_cast<float*>(destination),
                                    static_cast<uint32_t>(blockLength_), channels_, channels_);
  } else {
    std::memset(destination, 0, static_cast<size_t>(blockLength_) * frameBytes_);
  }
  ringWritePos_ += blockLength_;
  if (ringWritePos_ >= ringFrames_) ringWritePos_ = 0;
  // The block that reported the failure still plays, so the end lies behind it. A write position
  // wrapped to 0 means the end of the second block, hence ringFrames_.
  if (endPos_ == -1 && result != kAudioOk) endPos_ = ringWritePos_ != 0 ? ringWritePos_ : ringFrames_;
  if (writtenAt == 0) {
    // Kernels reading past the ring's end find its first frames there.
    std::memcpy(ringData_ + static_cast<size_t>(ringFrames_) * frameBytes_, ringData_,
                static_cast<size_t>(2 * kGeneratorGuardFrames) * frameBytes_);
  }
}

void DspGeneratorNode::Read(float* out, uint32_t frames, int32_t outChannels) {
  const int32_t c = channels_;
  std::memset(out, 0, sizeof(float) * static_cast<size_t>(frames) * static_cast<size_t>(outChannels));
  if (!playing_ || finished_ || outChannels != c) return;
  const uint64_t clock = Clock();
  uint32_t n = frames;
  uint32_t o = 0;
  bool stopsHere = false;
  // Stop and pause cut from the block's end, so they precede start, which cuts from the front and
  // would upset clock + n. With clock 1000, 256 frames, stop 1100 and start 1040, n becomes 100,
  // then o = 40 and n = 60.
  if (schedule_.stopClock != 0 && schedule_.stopClock < clock + n) {
    const uint64_t k = std::min<uint64_t>(clock + n - schedule_.stopClock, n);
    n -= static_cast<uint32_t>(k);
    stopsHere = true;
  }
  if (schedule_.pauseClock != 0 && schedule_.pauseClock < clock + n) {
    const uint64_t k = std::min<uint64_t>(clock + n - schedule_.pauseClock, n);
    n -= static_cast<uint32_t>(k);
    schedule_.pauseClock = 0;
    node_->flags &= ~kDspNodeActive;
  }
  if (schedule_.startClock > clock) {
    const uint64_t k = std::min<uint64_t>(schedule_.startClock - clock, n);
    o = static_cast<uint32_t>(k);
    n -= o;
  }
  int32_t mode = system_->GetResampler();
  VoiceSource source;
  source.data = ringData_ - static_cast<size_t>(kGeneratorGuardFrames) * frameBytes_;
  source.format = format_;
  source.channels = c;
  source.length = static_cast<uint32_t>(ringFrames_ + 3 * kGeneratorGuardFrames);
  const RingContext context{static_cast<int64_t>(source.length)};
  while (n > 0) {
    while (blocksToFill_ > 0) {
      FillBlock();
      --blocksToFill_;
    }
    uint32_t m = n;
    enum { kNone, kEnd, kBlock } mark = kNone;
    // This also keeps a step of 0 away from the division below.
    if (step_ > kSlowestStep) {
      const int64_t at = static_cast<int64_t>(ringPos_ >> 32);
      const int64_t block = (at - kGeneratorGuardFrames) / blockLength_;
      // A block is given up for refilling one guard length late, so frames just behind the read
      // position stay intact.
      const uint64_t boundary = static_cast<uint64_t>((block + 1) * blockLength_ + kGeneratorGuardFrames) << 32;
      uint64_t avail = boundary - ringPos_;
      bool end = false;
      if (endPos_ != -1) {
        // If the end lies behind the read position, the unsigned difference wraps to a huge value
        // and is ignored until the ring comes round.
        const uint64_t toEnd = (static_cast<uint64_t>(endPos_) << 32) - ringPos_;
        if (toEnd <= avail) {
          avail = toEnd;
          end = true;
        }
      }
      // Rounds up to the output frames that reach the boundary: 256 source frames at a step of 1.5
      // need 171.
      const uint64_t needed = (avail + step_ - 1) / step_;
      if (needed <= 0xFFFFFFFFull && needed <= n) {
        m = static_cast<uint32_t>(needed);
        mark = end ? kEnd : kBlock;
      }
    }
    const int32_t kernel = (step_ == kVoiceFixedOne || mode == 0) ? kResampleNearest
                           : (mode >= kResampleLinear && mode <= kResampleWindowed) ? mode
                                                                                    : kResampleLinear;
    lastKernel_ = kernel;
    for (uint32_t f = 0; f < m; ++f) {
      const int64_t frame = static_cast<int64_t>(ringPos_ >> 32) + kGeneratorGuardFrames;
      const uint32_t fraction = static_cast<uint32_t>(ringPos_);
      float* to = out + static_cast<size_t>(o + f) * static_cast<size_t>(c);
      for (int32_t ch = 0; ch < c; ++ch) {
        to[ch] = kernel == kResampleNearest && fraction == 0
                     ? VoiceSampleAt(source, static_cast<uint32_t>(frame), ch)
                     : VoiceInterpolate(source, kernel, frame, fraction, ch, &RingNeighbour, &context);
      }
      ringPos_ += step_;
    }
    // Wraps one guard length late and so lands at that offset or beyond, not at 0. Until then the
    // copied frames past the end are read.
    if ((ringPos_ >> 32) >= static_cast<uint64_t>(ringFrames_ + kGeneratorGuardFrames)) {
      ringPos_ -= static_cast<uint64_t>(ringFrames_) << 32;
    }
    n -= m;
    o += m;
    if (mark == kEnd) {
      finished_ = true;
      break;
    }
    // If the request ends exactly here, the refill waits for the next Read.
    if (mark == kBlock) ++blocksToFill_;
  }
  if (stopsHere || stopAfterBlock_) finished_ = true;
  // The position callers see, in source frames.
  if (loopEnabled && sourceLength >= 0 && schedule_.loopStart + schedule_.loopLength > sourceLength) {
    // A loop from 100 over 500 frames in a 400-frame source is cut to 300.
    schedule_.loopLength = sourceLength - schedule_.loopStart;
  }
  const bool looping = (schedule_.flags & kScheduleLooping) != 0 && loopEnabled;
  const uint64_t moved = static_cast<uint64_t>(frames) * step_;
  if (reverse_) {
    const int64_t limit = looping ? schedule_.loopStart : 0;
    sourcePos_ -= moved;
    const int64_t whole = static_cast<int64_t>(sourcePos_) >> 32;
    if (whole <= limit) {
      if (looping || sourceLength == -1) {
        sourcePos_ += static_cast<uint64_t>(static_cast<uint32_t>(schedule_.loopLength)) << 32;
      } else {
        sourcePos_ = 0;
      }
    }
  } else {
    const int64_t end = looping ? schedule_.loopStart + schedule_.loopLength - 1 : sourceLength - 1;
    sourcePos_ += moved;
    // With a loop start of 100 and length of 300, end is 399, so position 410 becomes 110.
    const int64_t whole = static_cast<int64_t>(sourcePos_ >> 32);
    if (whole > end) {
      if (looping || sourceLength == -1) {
        sourcePos_ -= static_cast<uint64_t>(static_cast<uint32_t>(schedule_.loopLength)) << 32;
      } else {
        sourcePos_ = static_cast<uint64_t>(static_cast<uint32_t>(sourceLength)) << 32;
      }
    }
  }
}

}  // namespace orrery
