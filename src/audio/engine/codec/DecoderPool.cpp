/*
 * Keeps a fixed set of codec instances, each tied to a memory file, so that a sound can start
 * without creating either. Create fills the pool from one registered codec; Acquire marks a
 * decoder as taken, Begin aims it at a sound's data and Give returns it for reuse. The pool's lock
 * guards the in-use flags, while Begin takes no lock and relies on the caller holding the decoder.
 * A separate table under its own lock holds the sound type and prepare function of each kind.
 */
#include "audio/engine/codec/DecoderPool.h"

#include <mutex>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/codec/MpegCodec.h"
#include "audio/engine/codec/RiffWaveCodec.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/plugin/PluginRegistry.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {

namespace {

void* PoolAlloc(size_t bytes, uint32_t type) { return GetEnginePool().Alloc(bytes, __FILE__, __LINE__, type, true); }
void PoolFree(void* block) {
  if (block != nullptr) GetEnginePool().Free(block, __FILE__, __LINE__);
}

// Also handles a half-made decoder, since either pointer may be null. The codec goes first, cut
// off from the file, because the file is destroyed right after it.
void FreeDecoder(PooledDecoder* d) {
  if (d->codec != nullptr) {
    // The file is the decoder's own and goes below.
    d->codec->file = nullptr;
    d->codec->fileHandle = nullptr;
    d->codec->ownsFile = false;
    d->codec->Release();
    d->codec = nullptr;
  }
  if (d->file != nullptr) {
    d->file->Close();
    // The file was built by placement new in pool memory, so its destructor is called by hand
    // before the block is freed.
    d->file->~AudioFileKind1();
    PoolFree(d->file);
    d->file = nullptr;
  }
}

// Kinds 1, 2 and 5 by slot; set while the engine starts, read when pools
// are made.
std::mutex gKindsLock;
// The order must match SlotOf. The last entry has no prepare function until one is registered, and
// Create refuses such a kind.
PooledDecoderCodec gKinds[3] = {
    PooledDecoderCodec{kSoundTypeMpeg, &MpegPreparePooledDecoder},
    PooledDecoderCodec{kSoundTypeRiffWave, &RiffWavePreparePooledDecoder},
    PooledDecoderCodec{},
};

int32_t SlotOf(int32_t kind) {
  switch (kind) {
    case kDecoderKindMpeg: return 0;
    case kDecoderKindIma: return 1;
    case kDecoderKindRaw: return 2;
    default: return -1;
  }
}

}  // namespace

void RegisterPooledDecoderCodec(int32_t kind, const PooledDecoderCodec& codec) {
  const int32_t slot = SlotOf(kind);
  if (slot < 0) return;
  std::lock_guard<std::mutex> hold(gKindsLock);
  // A pool copies its entry in Create, so a change here reaches just the pools made afterwards.
  gKinds[slot] = codec;
}

PooledDecoderCodec GetPooledDecoderCodec(int32_t kind) {
  const int32_t slot = SlotOf(kind);
  if (slot < 0) return PooledDecoderCodec{};
  std::lock_guard<std::mutex> hold(gKindsLock);
  return gKinds[slot];
}

AudioResult PooledDecoder::Begin(const void* data, uint32_t bytes, const AudioWaveFormat& format) {
  if (codec == nullptr || file == nullptr || data == nullptr) return kAudioInvalidArgument;
  file->Close();
  file->SetMemory(data, bytes);
  AudioResult result = file->Open(nullptr, 0, false, nullptr, 0);
  if (result != kAudioOk) return result;
  codec->file = file;
  codec->fileHandle = file;
  codec->fileSize = bytes;
  codec->dataOffset = 0;
  wave = format;
  // Prepare has to come before the seek: the MPEG codec sets its wave format there, and its
  // setPosition fails with kAudioExhausted while that is null.
  result = pool->GetCodecKind().prepare(codec, wave);
  if (result != kAudioOk) return result;
  return codec->SetPosition(0, 0, kTimeUnitSamples);
}

AudioResult DecoderPool::Create(AudioSystem* system, int32_t kind, uint32_t blockLength, int32_t count,
                                const PooledDecoderCodec& codecKind) {
  if (system == nullptr) return kAudioInvalidArgument;
  if (system->GetSoftwareOutput() == nullptr) return kAudioNotInThisConfiguration;
  if (count >= kDecoderPoolMaximum || count < 1) return kAudioInvalidArgument;
  AudioLockScope scope(&lock_);
  // Just the count is compared: once the pool exists, the kind and block length of a later call
  // change nothing.
  if (count_ > 0) return count == count_ ? kAudioOk : kAudioExhausted;
  if (kind != kDecoderKindMpeg && kind != kDecoderKindIma && kind != kDecoderKindRaw) return kAudioUnsupported;
  if (codecKind.prepare == nullptr) return kAudioUnsupported;
  PluginRegistry* registry = nullptr;
  AudioResult result = system->GetPluginRegistry(&registry);
  if (result != kAudioOk) return result;
  // The kind's codec as registered.
  AudioCodecDescription* record = nullptr;
  int32_t codecs = 0;
  result = registry->GetNumCodecs(&codecs);
  if (result != kAudioOk) return result;
  for (int32_t i = 0; i < codecs && record == nullptr; ++i) {
    int32_t handle = 0;
    AudioCodecDescription* candidate = nullptr;
    if (registry->GetCodecHandle(i, &handle) != kAudioOk || registry->FindCodec(handle, &candidate) != kAudioOk) continue;
    // Rows without a decoder of their own stand for codecs not built in.
    if (candidate->typeId == codecKind.soundType && candidate->read != nullptr) record = candidate;
  }
  if (record == nullptr) return kAudioNotFound;
  decoders_ = static_cast<PooledDecoder*>(PoolAlloc(sizeof(PooledDecoder) * static_cast<size_t>(count), kMemoryTypeCodecs));
  if (decoders_ == nullptr) return kAudioOutOfMemory;
  for (int32_t i = 0; i < count; ++i) new (&decoders_[i]) PooledDecoder();
  system_ = system;
  codecKind_ = codecKind;
  kind_ = kind;
  blockLength_ = blockLength;
  // Set before the decoders are filled, so that Release covers the whole array after a failure. If
  // decoder 3 of 32 fails, entries 4 to 31 still hold null pointers, which FreeDecoder skips.
  count_ = count;
  for (int32_t i = 0; i < count; ++i) {
    PooledDecoder* d = &decoders_[i];
    d->pool = this;
    d->index = i;
    result = registry->CreateCodecInstance(record, &d->codec);
    if (result == kAudioOk) {
      void* block = PoolAlloc(sizeof(AudioFileKind1), kMemoryTypeFiles);
      if (block == nullptr) {
        result = kAudioOutOfMemory;
      } else {
        d->file = new (block) AudioFileKind1();
        d->file->Init(system->GetFileServices(), 0, 0);
      }
    }
    if (result == kAudioOk) {
      d->codec->system = system;
      d->codec->file = d->file;
      d->codec->fileHandle = d->file;
      d->codec->dataOffset = 0;
      d->codec->mode |= 0x2;  // set up by the pool, not opened on a file
    }
    if (result != kAudioOk) {
      // Release locks lock_ again while this call still holds it, so AudioLock must let the same
      // thread enter twice.
      Release();
      return result;
    }
  }
  return kAudioOk;
}

AudioResult DecoderPool::Acquire(PooledDecoder** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  AudioLockScope scope(&lock_);
  for (int32_t i = 0; i < count_; ++i) {
    if (!decoders_[i].inUse) {
      decoders_[i].inUse = true;
      *out = &decoders_[i];
      return kAudioOk;
    }
  }
  return kAudioNoFreeChannel;
}

// The answer can be out of date once the lock is dropped: another thread may take the last
// decoder, so the result of Acquire still has to be checked.
AudioResult DecoderPool::HasFree() {
  AudioLockScope scope(&lock_);
  for (int32_t i = 0; i < count_; ++i) {
    if (!decoders_[i].inUse) return kAudioOk;
  }
  return kAudioNoFreeChannel;
}

int32_t DecoderPool::CountInUse() {
  AudioLockScope scope(&lock_);
  int32_t used = 0;
  for (int32_t i = 0; i < count_; ++i) used += decoders_[i].inUse ? 1 : 0;
  return used;
}

// Detaches the file from the sound's data but keeps the codec instance for the next Begin. A
// decoder of another pool is ignored.
void DecoderPool::Give(PooledDecoder* decoder) {
  if (decoder == nullptr || decoder->pool != this) return;
  AudioLockScope scope(&lock_);
  if (decoder->file != nullptr) {
    decoder->file->Close();
    decoder->file->SetMemory(nullptr, 0);
  }
  decoder->inUse = false;
}

// Frees decoders still in use as well, so pointers from Acquire must not be used afterwards. A
// second call finds a count of 0 and a null array and does nothing.
void DecoderPool::Release() {
  AudioLockScope scope(&lock_);
  for (int32_t i = 0; i < count_; ++i) {
    FreeDecoder(&decoders_[i]);
    decoders_[i].~PooledDecoder();
  }
  PoolFree(decoders_);
  decoders_ = nullptr;
  count_ = 0;
}

}  // namespace orrery
