/*
 * Builds outputs that have channels but no device, and the sample buffers for the software mixer.
 * Both output classes share the same helpers, so they differ mainly in their descriptions and in
 * who can make samples. An output owns one array of channel objects, while its pool only points
 * into that array; the pool therefore has to go first when channels are released. Samples are not
 * tracked by the output: each one lives until ReleaseSample is called on it.
 */
#include "audio/engine/output/SoftwareOutput.h"

#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/mix/SampleFormat.h"

namespace orrery {

namespace {

constexpr uint32_t kOutputObjectMemoryType = 0x1000;
constexpr const char* kSoftwareOutputName = "software mixer";
constexpr const char* kChannelProviderName = "channel provider";
constexpr uintptr_t kDataAlignment = 16;

int32_t SoftwareChannelLimit(AudioOutputState*, uint32_t, int32_t) { return kSoftwareOutputMaxChannels; }

// The range test relies on the format numbers from none to float being consecutive; the two other
// formats lie outside it and are named one by one.
bool SampleFormatReadable(int32_t format) {
  return (format >= kSampleFormatNone && format <= kSampleFormatFloat) || format == kSampleFormatImaAdpcm ||
         format == kSampleFormatCompressedB;
}

// Shared by both outputs: a pool of count channel objects, each placed with
// the setup operation.
AudioResult MakeChannels(AudioOutput* output, int32_t count, MixChannelSetup setup, SoftwareMixChannel** objects,
                         int32_t* made) {
  if (output->system == nullptr) return kAudioNotInitialised;
  // Asking for no channels succeeds before the made-once test, so it changes nothing even on an
  // output that already has some.
  if (count == 0) return kAudioOk;
  if (count < 0 || count > kMixChannelMaxCount) return kAudioInvalidArgument;
  if (output->channelPool != nullptr) return kAudioInvalidArgument;  // made once
  MixChannelPool* pool = nullptr;
  AudioResult result = MixChannelPool::Create(&pool);
  if (result != kAudioOk) return result;
  result = pool->Init(output->system, output, count);
  if (result != kAudioOk) {
    // A pool whose Init failed has a count of 0, so this only frees the pool itself.
    pool->Release();
    return result;
  }
  void* block = GetEnginePool().Alloc(sizeof(SoftwareMixChannel) * static_cast<size_t>(count), __FILE__, __LINE__,
                                      kOutputObjectMemoryType, true);
  if (block == nullptr) {
    pool->Release();
    return kAudioOutOfMemory;
  }
  SoftwareMixChannel* channels = static_cast<SoftwareMixChannel*>(block);
  for (int32_t i = 0; i < count; ++i) new (&channels[i]) SoftwareMixChannel();
  *objects = channels;
  *made = count;
  // From here the output owns the pool and the array. A failing Place can therefore return at
  // once: ReleaseChannels or the destructor frees everything, and until then another call for
  // channels is refused.
  output->channelPool = pool;
  for (int32_t i = 0; i < count; ++i) {
    result = pool->Place(i, &channels[i], setup);
    if (result != kAudioOk) return result;
  }
  return kAudioOk;
}

// The pool goes first because its Release calls into the channel objects, which must still be
// alive. Clearing the pointers and the count lets this run again, as it does when ReleaseChannels
// is followed by the destructor.
void FreeChannels(AudioOutput* output, SoftwareMixChannel** objects, int32_t* made) {
  if (output->channelPool != nullptr) output->channelPool->Release();
  output->channelPool = nullptr;
  if (*objects != nullptr) {
    for (int32_t i = 0; i < *made; ++i) (*objects)[i].~SoftwareMixChannel();
    GetEnginePool().Free(*objects, __FILE__, __LINE__);
  }
  *objects = nullptr;
  *made = 0;
}

// The object is built in engine pool memory, so it must end through DestroyIn and not through
// delete. The caller's pointer is null whenever the allocation fails.
template <typename Kind>
AudioResult CreateIn(AudioSystem* system, Kind** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  void* block = GetEnginePool().Alloc(sizeof(Kind), __FILE__, __LINE__, kOutputObjectMemoryType, true);
  if (block == nullptr) return kAudioOutOfMemory;
  Kind* output = new (block) Kind();
  output->system = system;
  output->allocationSize = sizeof(Kind);
  *out = output;
  return kAudioOk;
}

template <typename Kind>
void DestroyIn(Kind* output) {
  if (output == nullptr) return;
  // The destructor releases the channels while the object's memory is still valid; only then is
  // the block returned.
  output->~Kind();
  GetEnginePool().Free(output, __FILE__, __LINE__);
}

}  // namespace

SoftwareOutput::SoftwareOutput() {
  description = AudioOutputDescription{};
  // The link is set up after the description is cleared, since the clearing would wipe it.
  ListInit(&description.registryLink);
  description.name = kSoftwareOutputName;
  description.typeId = kSoftwareOutputType;
  description.instanceSize = sizeof(SoftwareOutput);
  description.channelLimit = &SoftwareChannelLimit;
}

SoftwareOutput::~SoftwareOutput() { ReleaseChannels(); }

AudioResult SoftwareOutput::Create(AudioSystem* system, SoftwareOutput** out) { return CreateIn(system, out); }
void SoftwareOutput::Destroy(SoftwareOutput* output) { DestroyIn(output); }

AudioResult SoftwareOutput::InitChannels(int32_t count) {
  // The software voices are the voice pool's (channel/SoftwareVoice.cpp):
  // these channels are placed without a set-up callback.
  return MakeChannels(this, count, nullptr, &channels_, &channelObjects_);
}

AudioResult SoftwareOutput::ReleaseChannels() {
  FreeChannels(this, &channels_, &channelObjects_);
  return kAudioOk;
}

// The pointer leads into the channel array and is good only until ReleaseChannels. Before
// InitChannels the object count is 0, so every index gives null.
MixChannel* SoftwareOutput::GetChannel(int32_t index) const {
  return index >= 0 && index < channelObjects_ ? &channels_[index] : nullptr;
}

// A null *sample asks for a new object; otherwise the given one is filled in place. Such an object
// must not own data or a guard yet, because those pointers are overwritten and not freed.
AudioResult SoftwareOutput::CreateSample(uint32_t mode, const AudioWaveFormat* waveFormat, SoftwareSample** sample) {
  if (sample == nullptr) return kAudioInvalidArgument;
  if (waveFormat != nullptr) {
    if (!SampleFormatReadable(waveFormat->format)) return kAudioUnsupported;
    if (waveFormat->channels < 1 || waveFormat->channels > kSoftwareOutputMaxChannels) return kAudioInvalidArgument;
  }
  bool made = false;
  if (*sample == nullptr) {
    void* block = GetEnginePool().Alloc(sizeof(SoftwareSample), __FILE__, __LINE__, kOutputObjectMemoryType, true);
    if (block == nullptr) return kAudioOutOfMemory;
    *sample = new (block) SoftwareSample();
    made = true;
  }
  if (waveFormat == nullptr) return kAudioOk;
  SoftwareSample* s = *sample;
  const uint32_t channels = static_cast<uint32_t>(waveFormat->channels);
  // MPEG frames kept as they are take their own byte length: no count of
  // the samples they decode to gives it.
  const uint64_t dataBytes = waveFormat->format == kSampleFormatCompressedB
                                 ? waveFormat->lengthBytes
                                 : BytesForSamples(waveFormat->format, waveFormat->lengthSamples, channels);
  const uint32_t guard = GuardBytes(waveFormat->format, channels);
  // The sum is the data, a guard on either side and 16 spare bytes for the alignment: 1000 data
  // bytes with a guard of 32 need 1080. It is taken in 64 bits so that the limit is tested before
  // anything is narrowed.
  const uint64_t allocation = dataBytes + 2ull * guard + kDataAlignment;
  if (allocation > 0xFFFFFFFFull) {
    // Only an object made by this call is released here; one the caller passed in is left as it
    // was.
    if (made) ReleaseSample(s);
    if (made) *sample = nullptr;
    return kAudioInvalidArgument;
  }
  s->format = waveFormat->format;
  s->lengthSamples = waveFormat->lengthSamples;
  s->channels = waveFormat->channels;
  s->dataBytes = static_cast<uint32_t>(dataBytes);
  s->guardBytes = guard;
  // A guard of up to 8 bytes stays inside the sample, so the pointer may lead into the object
  // itself. A sample must therefore not be copied byte by byte, and ReleaseSample compares the two
  // before freeing.
  s->guard = s->inlineGuard;
  if (guard > kSampleInlineGuardBytes) {
    s->guard = GetEnginePool().Alloc(guard, __FILE__, __LINE__, kOutputObjectMemoryType, true);
    if (s->guard == nullptr) {
      // Running out of memory releases the sample even if the caller passed it in, which is why
      // the caller's pointer is cleared.
      ReleaseSample(s);
      *sample = nullptr;
      return kAudioOutOfMemory;
    }
  }
  // For caller data no block is made and data stays null, but the format, sizes and guard are
  // already set.
  if ((mode & kSampleModeCallerData) != 0) {
    s->data = nullptr;
    s->dataAllocation = nullptr;
    s->allocationBytes = 0;
    return kAudioOk;
  }
  uint32_t memoryType = (mode & kSampleModeStream) != 0 ? kSampleMemoryStream : kSampleMemorySample;
  // The secondary mark is added to the base type, so a secondary stream is counted under 0x400002.
  if ((mode & kSampleModeSecondary) != 0) memoryType |= kSampleMemorySecondary;
  s->dataAllocation = GetEnginePool().Alloc(allocation, __FILE__, __LINE__, memoryType, true);
  if (s->dataAllocation == nullptr) {
    ReleaseSample(s);
    *sample = nullptr;
    return kAudioOutOfMemory;
  }
  s->allocationBytes = allocation;
  // The guard is skipped first and the result rounded up to 16: a block at 0x1008 with a guard of
  // 8 gives 0x101F, then 0x1010. Rounding moves the data by 15 bytes at most, so the 16 spare
  // bytes keep the rear guard inside the block. The pool must get dataAllocation back, not this
  // address.
  const uintptr_t start = reinterpret_cast<uintptr_t>(s->dataAllocation) + guard + (kDataAlignment - 1);
  s->data = reinterpret_cast<void*>(start & ~(kDataAlignment - 1));
  return kAudioOk;
}

// Also takes half-made samples, since the data and the guard are each tested before they are
// freed.
void SoftwareOutput::ReleaseSample(SoftwareSample* sample) {
  if (sample == nullptr) return;
  if (sample->dataAllocation != nullptr) GetEnginePool().Free(sample->dataAllocation, __FILE__, __LINE__);
  if (sample->guard != nullptr && sample->guard != sample->inlineGuard) {
    GetEnginePool().Free(sample->guard, __FILE__, __LINE__);
  }
  sample->~SoftwareSample();
  GetEnginePool().Free(sample, __FILE__, __LINE__);
}

ChannelProvider::ChannelProvider() {
  description = AudioOutputDescription{};
  ListInit(&description.registryLink);
  description.name = kChannelProviderName;
}

ChannelProvider::~ChannelProvider() { ReleaseChannels(); }

AudioResult ChannelProvider::Create(AudioSystem* system, ChannelProvider** out) { return CreateIn(system, out); }
void ChannelProvider::Destroy(ChannelProvider* provider) { DestroyIn(provider); }

AudioResult ChannelProvider::InitChannels(int32_t count) {
  return MakeChannels(this, count, nullptr, &channels_, &channelObjects_);
}

AudioResult ChannelProvider::ReleaseChannels() {
  FreeChannels(this, &channels_, &channelObjects_);
  return kAudioOk;
}

}  // namespace orrery
