// The system object itself: made and freed in the engine pool, its set-up
// (software format, DSP buffer, speakers, streams, 3D settings, listeners),
// its file services and decoder pools, and what it reports of itself. Its
// life, output, DSP units, channels, sounds, zones and recording have files
// of their own.
#include "audio/engine/system/AudioSystem.h"

#include <cmath>
#include <cstring>
#include <new>

#include "audio/engine/codec/DecoderPool.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/system/AudioSystemMemory.h"

namespace orrery {

// The file and line handed to the pool are those of this wrapper, not of its caller, so blocks
// taken through it all carry the same place.
void* SystemPoolAlloc(size_t size, bool clear) {
  return GetEnginePool().Alloc(size, __FILE__, __LINE__, kSystemMemoryType, clear);
}

void SystemPoolFree(void* block) {
  if (block != nullptr) GetEnginePool().Free(block, __FILE__, __LINE__);
}

// The copy gets its own terminator because only the length bytes are copied. It comes from the
// engine pool, so it is given back with SystemPoolFree; null means that memory ran out.
char* SystemCopyName(const char* name) {
  size_t length = TextLengthBounded(name, 0x10000);
  char* copy = static_cast<char*>(SystemPoolAlloc(length + 1, false));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, name, length);
  copy[length] = '\0';
  return copy;
}

// Formats 4 and 5 share a width of 32 bits; 0 stands for a format with no fixed width known here.
int32_t BitsOfSoftwareFormat(int32_t format) {
  switch (format) {
    case 1: return 8;
    case 2: return 16;
    case 3: return 24;
    case 4:
    case 5: return 32;
    default: return 0;
  }
}

AudioSystem::AudioSystem() {
  ListInit(&freeChannels_);
  ListInit(&pendingRequests_);
  ListInit(&freeRequests_);
  ListInit(&channelGroups_);
  ListInit(&dspUnits_);
  ListInit(&reverb_.zones);
  ListInit(&soundGroups_);
  ListInit(&sounds_);
  ListInit(&usedChannels_);
  // The priority list starts as a ring of its two end nodes. Their keys are the lowest and highest
  // 32-bit values, so a key in between has a node on either side.
  priorityHead_.next = &priorityEnd_;
  priorityHead_.previous = &priorityEnd_;
  priorityEnd_.next = &priorityHead_;
  priorityEnd_.previous = &priorityHead_;
  priorityHead_.key = 0;
  priorityEnd_.key = 0xFFFFFFFFu;
  // The speaker records start with places but no order list, so the list is built here for the
  // starting mode.
  speakers_.Reorder(speakerMode_, outputChannels_);
  // The matrices get this object's address and a function to ask for its counts, so the system
  // must stay where it was constructed.
  levelMatrices_.SetSystem(this, &AudioSystem::LevelMatrixCountsOf);
}

// Reads the counts at the time of the call, so later changes to the channel set-up are seen
// without being passed on.
LevelMatrixCounts AudioSystem::LevelMatrixCountsOf(const void* system) {
  const AudioSystem* s = static_cast<const AudioSystem*>(system);
  return LevelMatrixCounts{s->channelCount_, s->maxInputChannels_, s->outputChannels_};
}

AudioSystem::~AudioSystem() = default;

// A null or incomplete set puts the default-constructed callbacks back, and the result is still
// kAudioOk, so the caller is not told that its set was dropped.
AudioResult AudioSystem::SetFileCallbacks(const AudioFileCallbacks* callbacks) {
  fileServices_.callbacks = callbacks != nullptr && callbacks->IsComplete() ? *callbacks : AudioFileCallbacks();
  return kAudioOk;
}

// Looks without creating: null until GetDecoderPool has made the pool. A kind other than IMA reads
// the first slot.
DecoderPool* AudioSystem::PeekDecoderPool(int32_t kind) const { return decoderPools_[kind == kDecoderKindIma ? 1 : 0]; }

// Makes the pool object on first use and keeps it in its slot. The kind and its codec are checked
// first, so an unsupported request allocates nothing.
AudioResult AudioSystem::GetDecoderPool(int32_t kind, DecoderPool** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  if (kind != kDecoderKindMpeg && kind != kDecoderKindIma) return kAudioUnsupported;
  const PooledDecoderCodec codec = GetPooledDecoderCodec(kind);
  if (codec.prepare == nullptr) return kAudioUnsupported;  // the kind's codec is not built in
  const uint32_t block = kind == kDecoderKindIma ? kDecoderBlockIma : kDecoderBlockMpeg;
  int32_t count = kDecoderPoolDefaultCount;
  // A count of 0 means that none was chosen, which leaves the default in place.
  if (kind == kDecoderKindIma && imaDecoderCount_ != 0) count = imaDecoderCount_;
  DecoderPool** slot = &decoderPools_[kind == kDecoderKindIma ? 1 : 0];
  if (*slot == nullptr) {
    void* memory = SystemPoolAlloc(sizeof(DecoderPool), false);
    if (memory == nullptr) return kAudioOutOfMemory;
    *slot = new (memory) DecoderPool();
  }
  // Create runs on every request, also for a pool already in its slot. If it fails, the object
  // stays there and the next request tries again on it.
  AudioResult result = (*slot)->Create(this, kind, block, count, codec);
  if (result != kAudioOk) return result;
  *out = *slot;
  return kAudioOk;
}

void AudioSystem::ReleaseDecoderPools() {
  for (DecoderPool*& pool : decoderPools_) {
    if (pool == nullptr) continue;
    // The pool was constructed in place in engine memory, so it is destroyed by hand before its
    // block is freed. Clearing the slot makes a second call harmless and lets GetDecoderPool build
    // a new one.
    pool->~DecoderPool();
    SystemPoolFree(pool);
    pool = nullptr;
  }
}

AudioResult AudioSystem::GetImaDecoders(ImaDecoderPool** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  AudioResult result = imaDecoders_.Create(imaDecoderCount_ != 0 ? imaDecoderCount_ : kImaDecoderDefaultCount);
  if (result != kAudioOk) return result;
  *out = &imaDecoders_;
  return kAudioOk;
}

// 0 is accepted and brings back the default; the maximum itself is refused. The count is read when
// the decoders are created, so it cannot change once they exist.
AudioResult AudioSystem::SetImaDecoderCount(int32_t count) {
  if (count < 0 || count >= kImaDecoderMaximumCount) return kAudioInvalidArgument;
  if (imaDecoders_.GetCount() != 0) return kAudioAlreadyInitialised;
  imaDecoderCount_ = count;
  return kAudioOk;
}

// Null resets to the default notifications; unlike the file callbacks, a given set is taken
// without a completeness check.
AudioResult AudioSystem::SetFileNotifications(const AudioFileNotifications* notifications) {
  fileServices_.notifications = notifications != nullptr ? *notifications : AudioFileNotifications();
  return kAudioOk;
}

AudioResult AudioSystem::Create(AudioSystem** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  // The block comes from the engine pool and the object is constructed in it, so it must be ended
  // with a destructor call and SystemPoolFree, not with delete.
  void* block = SystemPoolAlloc(sizeof(AudioSystem), true);
  if (block == nullptr) return kAudioOutOfMemory;
  *out = new (block) AudioSystem();
  return kAudioOk;
}

// ---------------------------------------------------------------- set-up

AudioResult AudioSystem::SetSoftwareFormat(int32_t rate, int32_t format, int32_t outputChannels,
                                           int32_t maxInputChannels, int32_t resampler) {
  // All checks come before the first assignment, so a refused format leaves the old settings
  // whole.
  if (initialised_) return kAudioAlreadyInitialised;
  if (rate < 8000 || rate > 192000) return kAudioInvalidArgument;
  if (outputChannels > kAudioMaxFormatChannels || maxInputChannels > kAudioMaxFormatChannels) {
    return kAudioTooManyChannels;
  }
  if (outputChannels < 0) return kAudioInvalidArgument;
  rate_ = rate;
  format_ = format;
  resampler_ = resampler;
  // An explicit channel count switches to raw mode, the one mode whose placement leaves the count
  // alone; asking for 4 therefore keeps 4. With 0 the mode stays, and the SetSpeakerMode call
  // below derives the count from it, such as 2 for stereo.
  if (outputChannels != 0) {
    speakerMode_ = kAudioSpeakerModeRaw;
    outputChannels_ = outputChannels;
  }
  // Zero or less keeps the present input limit.
  if (maxInputChannels > 0) maxInputChannels_ = maxInputChannels;
  return SetSpeakerMode(speakerMode_);
}

AudioResult AudioSystem::GetSoftwareFormat(int32_t* rate, int32_t* format, int32_t* outputChannels,
                                           int32_t* maxInputChannels, int32_t* resampler, int32_t* bits) const {
  if (rate != nullptr) *rate = rate_;
  if (format != nullptr) *format = format_;
  if (outputChannels != nullptr) *outputChannels = outputChannels_;
  if (maxInputChannels != nullptr) *maxInputChannels = maxInputChannels_;
  if (resampler != nullptr) *resampler = resampler_;
  // bits is left untouched when the stored format lies outside 0 to 12; within that range, formats
  // without a width give 0.
  if (bits != nullptr && format_ >= 0 && format_ <= 12) *bits = BitsOfSoftwareFormat(format_);
  return kAudioOk;
}

AudioResult AudioSystem::SetDspBufferSize(uint32_t blockLength, int32_t blockCount) {
  if (initialised_) return kAudioAlreadyInitialised;
  if (blockLength == 0 || blockCount < 2) return kAudioInvalidArgument;
  // Multiplied in 64 bits because 32 would wrap: 65,536 blocks of 65,536 samples would come out as
  // 0. The count is at least 2 here, so the cast cannot meet a negative number.
  uint64_t total = static_cast<uint64_t>(blockLength) * static_cast<uint64_t>(blockCount);
  if (total > 0xFFFFFFFFull) return kAudioInvalidArgument;  // the total must fit its word
  blockLength_ = blockLength;
  totalBufferLength_ = static_cast<uint32_t>(total);
  return kAudioOk;
}

AudioResult AudioSystem::GetDspBufferSize(uint32_t* blockLength, int32_t* blockCount) const {
  if (blockLength != nullptr) *blockLength = blockLength_;
  // Only the total is stored, so the count is recovered by division: 1,024 samples in 4 blocks are
  // kept as 4,096, and 4,096 / 1,024 gives 4. The setter refuses a block length of 0, which would
  // break this.
  if (blockCount != nullptr) *blockCount = static_cast<int32_t>(totalBufferLength_ / blockLength_);
  return kAudioOk;
}

// A mode without a layout still changes the system: it becomes stereo with 2 channels, and
// kAudioNotSupported reports the substitution.
AudioResult AudioSystem::SetSpeakerMode(int32_t mode) {
  if (initialised_) return kAudioAlreadyInitialised;
  AudioResult result = kAudioOk;
  // Starts from the present count because raw mode succeeds without writing one.
  int32_t channels = outputChannels_;
  if (!speakers_.PlaceForMode(mode, &channels)) {
    // Modes an output may report (7, 8, 1000) are not layouts of our own.
    result = kAudioNotSupported;
    mode = kAudioSpeakerModeStereo;
    speakers_.PlaceForMode(mode, &channels);
  }
  speakerMode_ = mode;
  outputChannels_ = channels;
  speakers_.Reorder(speakerMode_, outputChannels_);
  return result;
}

// Works after initialisation too, unlike SetSpeakerMode. The order is rebuilt at once because
// storing a place leaves it stale; a later mode change overwrites the places of the speakers that
// the new mode positions.
AudioResult AudioSystem::SetSpeakerPosition(int32_t speaker, float x, float z, bool active) {
  AudioResult result = speakers_.Store(speaker, x, z, active);
  if (result != kAudioOk) return result;
  speakers_.Reorder(speakerMode_, OutputChannelsForMode());
  return kAudioOk;
}

AudioResult AudioSystem::GetSpeakerMode(int32_t* mode) const {
  if (mode == nullptr) return kAudioInvalidArgument;
  *mode = speakerMode_;
  return kAudioOk;
}

AudioResult AudioSystem::SetCallback(AudioSystemCallback callback) {
  callback_ = callback;
  return kAudioOk;
}

AudioResult AudioSystem::SetStreamBufferSize(uint32_t size, uint32_t unit) {
  // The unit must be exactly one of these values; a combination such as 3 is refused.
  if (size == 0 || (unit != 1 && unit != 2 && unit != 4 && unit != 8)) return kAudioInvalidArgument;
  streamBufferSize_ = size;
  streamBufferUnit_ = unit;
  return kAudioOk;
}

AudioResult AudioSystem::GetStreamBufferSize(uint32_t* size, uint32_t* unit) const {
  if (size != nullptr) *size = streamBufferSize_;
  if (unit != nullptr) *unit = streamBufferUnit_;
  return kAudioOk;
}

AudioResult AudioSystem::Set3DSettings(float dopplerScale, float distanceFactor, float rolloffScale) {
  // Written so that NaN fails every test; an infinite scale would turn every
  // distance and doppler shift into infinity or NaN, so it is refused too.
  if (!(dopplerScale >= 0.0f) || !(distanceFactor > 0.0f) || !(rolloffScale >= 0.0f) ||
      !std::isfinite(dopplerScale) || !std::isfinite(distanceFactor) || !std::isfinite(rolloffScale))
    return kAudioInvalidArgument;
  // Reached only when all three values passed, so the settings change together or not at all.
  settings3d_.dopplerScale = dopplerScale;
  settings3d_.distanceFactor = distanceFactor;
  settings3d_.rolloffScale = rolloffScale;
  return kAudioOk;
}

AudioResult AudioSystem::Get3DSettings(float* dopplerScale, float* distanceFactor, float* rolloffScale) const {
  if (dopplerScale != nullptr) *dopplerScale = settings3d_.dopplerScale;
  if (distanceFactor != nullptr) *distanceFactor = settings3d_.distanceFactor;
  if (rolloffScale != nullptr) *rolloffScale = settings3d_.rolloffScale;
  return kAudioOk;
}

// Hands out the live record, not a copy: later changes show through the pointer, which is valid
// only as long as the system.
AudioResult AudioSystem::Get3DSettingsRecord(const Audio3DSettings** out) const {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = &settings3d_;
  return kAudioOk;
}

AudioResult AudioSystem::Set3DListenerAttributes(int32_t listener, const float* position, const float* velocity,
                                                 const float* forward, const float* up) {
  // All four listeners can be set, whatever the listener count; GetListener shows only those below
  // the count.
  if (listener < 0 || listener >= kListenerCount) return kAudioInvalidArgument;
  return ApplyListenerAttributes(&listeners_[listener], position, velocity, forward, up,
                                 (initFlags_ & kAudioInitNegateListenerZ) != 0);
}

AudioResult AudioSystem::GetListener(int32_t index, AudioListener* out) const {
  // Checked against the count in use as well as the array size, so a count that is too large
  // cannot read past the listeners.
  if (out == nullptr || index < 0 || index >= settings3d_.listenerCount || index >= kListenerCount)
    return kAudioInvalidArgument;
  *out = listeners_[index];
  return kAudioOk;
}

// Setting attributes only ever raises these flags, so without this reset a single move would be
// reported on each later update. All four listeners are cleared, whatever the listener count.
void AudioSystem::ClearListenerFlags() {
  for (AudioListener& listener : listeners_) {
    listener.moved = false;
    listener.turned = false;
  }
}

AudioResult AudioSystem::Set3DRolloffCallback(void* callback) {
  settings3d_.rolloffCallback = callback;
  return kAudioOk;
}

// SetSpeakerMode does not store these three modes itself. For them two channels are assumed, which
// limits Reorder to speakers 0 and 1.
int32_t AudioSystem::OutputChannelsForMode() const {
  if (speakerMode_ == 7 || speakerMode_ == 8 || speakerMode_ == 1000) return 2;
  return outputChannels_;
}

// ---------------------------------------------------------------- objects

AudioResult AudioSystem::GetDspClock(uint32_t* high, uint32_t* low) const {
  // A single atomic load keeps the halves consistent; two loads could fall on either side of a
  // carry. A clock of 4,294,967,301 gives high 1 and low 5.
  const uint64_t clock = dspClock_.load(std::memory_order_acquire);
  if (high != nullptr) *high = static_cast<uint32_t>(clock >> 32);
  if (low != nullptr) *low = static_cast<uint32_t>(clock);
  return kAudioOk;
}

AudioResult AudioSystem::GetDspHead(DspNode** out) const {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = dspHead_;
  // Without a head the caller gets a null pointer as well as the error.
  return dspHead_ != nullptr ? kAudioOk : kAudioExhausted;
}

AudioResult AudioSystem::GetMasterChannelGroup(AudioChannelGroup** out) const {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = masterGroup_;
  return masterGroup_ != nullptr ? kAudioOk : kAudioNotInitialised;
}

AudioResult AudioSystem::GetCpuUsage(float* dsp, float* stream, float* geometry, float* update, float* total) const {
  float d = 0.0f, s = 0.0f, u = 0.0f;
  dspMeter_.GetUsage(&d);
  {
    // The stream meter is read under the stream list lock, which is held for this one reading
    // only.
    AudioLockScope scope(streamListLock_);
    streamMeter_.GetUsage(&s);
  }
  updateMeter_.GetUsage(&u);
  if (dsp != nullptr) *dsp = d;
  if (stream != nullptr) *stream = s;
  if (geometry != nullptr) *geometry = 0.0f;
  if (update != nullptr) *update = u;
  // Summed from the local readings, so the total is complete even when the caller passes null for
  // the parts. Geometry is reported as 0 and adds nothing.
  if (total != nullptr) *total = d + s + u;
  return kAudioOk;
}

}  // namespace orrery
