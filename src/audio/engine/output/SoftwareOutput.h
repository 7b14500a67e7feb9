// The software mixer's output and the plain channel provider: outputs that
// own no device, only the mixing channels sounds play on, and (for the
// software output) the samples those channels read, each with guard bytes
// before and after its 16-byte aligned data so that interpolating reads may
// look a little past either end.
#pragma once

#include <cstdint>

#include "audio/engine/output/MixChannelPool.h"
#include "audio/engine/plugin/PluginInstances.h"

namespace orrery {

inline constexpr int32_t kSoftwareOutputType = -2;
inline constexpr int32_t kSoftwareOutputMaxChannels = 16;
inline constexpr uint32_t kSampleModeStream = 0x80;
inline constexpr uint32_t kSampleModeCallerData = 0x10000000;
inline constexpr uint32_t kSampleModeSecondary = 0x20000000;
inline constexpr uint32_t kSampleMemoryStream = 2;
inline constexpr uint32_t kSampleMemorySample = 4;
inline constexpr uint32_t kSampleMemorySecondary = 0x400000;
inline constexpr uint32_t kSampleInlineGuardBytes = 8;

struct SoftwareSample {
  int32_t format = 0;
  uint32_t lengthSamples = 0;
  uint32_t dataBytes = 0;
  void* data = nullptr;            // 16-byte aligned, guardBytes addressable on either side
  void* dataAllocation = nullptr;  // what data lives in, or null for caller data
  void* guard = nullptr;           // the guard buffer, or inlineGuard
  uint8_t inlineGuard[kSampleInlineGuardBytes] = {};
  int32_t channels = 0;
  uint32_t guardBytes = 0;
  uint64_t allocationBytes = 0;    // bytes asked of the pool for the data
};

// The channel class of both outputs here: plays nothing until the voices
// arrive, so it is free whenever it is not taken.
class SoftwareMixChannel : public MixChannel {};

class SoftwareOutput : public AudioOutput {
 public:
  SoftwareOutput();
  ~SoftwareOutput() override;
  // An instance in the engine pool for a system (43 when that fails);
  // Destroy releases its channels and frees it.
  static AudioResult Create(AudioSystem* system, SoftwareOutput** out);
  static void Destroy(SoftwareOutput* output);

  // 79 without a system; 0 for no channels; 37 for a negative count or one
  // above kMixChannelMaxCount; 43 when the pool or the channels cannot be
  // made.
  AudioResult InitChannels(int32_t count);
  AudioResult ReleaseChannels();
  MixChannel* GetChannel(int32_t index) const;

  // A sample of the wave format's format, length and channels (see the
  // header's note); with a null format the sample object is only made.
  // 37 for a null out, a channel count outside 1..16 or data that cannot be
  // sized in 32 bits; 25 for a format the mixer cannot read; 43 when memory
  // runs out (a half-made sample is released).
  AudioResult CreateSample(uint32_t mode, const AudioWaveFormat* waveFormat, SoftwareSample** sample);
  static void ReleaseSample(SoftwareSample* sample);

 private:
  SoftwareMixChannel* channels_ = nullptr;
  int32_t channelObjects_ = 0;
};

class ChannelProvider : public AudioOutput {
 public:
  ChannelProvider();
  ~ChannelProvider() override;
  static AudioResult Create(AudioSystem* system, ChannelProvider** out);
  static void Destroy(ChannelProvider* provider);
  AudioResult InitChannels(int32_t count);
  AudioResult ReleaseChannels();

 private:
  SoftwareMixChannel* channels_ = nullptr;
  int32_t channelObjects_ = 0;
};

}  // namespace orrery
