/*
 * Hands out a fixed set of IMA decoders, each with its own output buffer. Create makes the
 * decoders, ProvideBuffers must follow before Decode yields anything, and Acquire and Release pass
 * them between users. The pool's methods share one lock; Decode takes none and relies on its
 * caller holding the decoder.
 */
#include "audio/engine/codec/ImaDecoderPool.h"

#include <new>

#include "audio/engine/codec/ImaAdpcm.h"
#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/memory/AudioPool.h"

namespace orrery {

uint32_t ImaSharedDecoder::Decode(const uint8_t* block, uint32_t blockBytes, uint32_t blockChannels) {
  if (buffer == nullptr || block == nullptr || blockChannels < 1 || blockChannels > static_cast<uint32_t>(channels))
    return 0;
  // The buffer bounds the samples, whatever the block holds.
  return ImaDecodeBlock(block, blockBytes, blockChannels, buffer, bufferBytes / (2u * blockChannels));
}

AudioResult ImaDecoderPool::Create(int32_t count) {
  if (count < 1 || count >= kImaDecoderMaximumCount) return kAudioInvalidArgument;
  AudioLockScope scope(&lock_);
  if (decoders_ != nullptr) return count == count_ ? kAudioOk : kAudioExhausted;
  void* block = GetEnginePool().Alloc(sizeof(ImaSharedDecoder) * static_cast<uint32_t>(count), __FILE__, __LINE__,
                                      kMemoryTypeCodecs, true);
  if (block == nullptr) return kAudioOutOfMemory;
  decoders_ = static_cast<ImaSharedDecoder*>(block);
  for (int32_t i = 0; i < count; ++i) new (&decoders_[i]) ImaSharedDecoder();
  count_ = count;
  return kAudioOk;
}

AudioResult ImaDecoderPool::ProvideBuffers(uint32_t bytes) {
  AudioLockScope scope(&lock_);
  for (int32_t i = 0; i < count_; ++i) {
    ImaSharedDecoder& d = decoders_[i];
    // Existing buffers keep their size even when bytes is larger. After a failed call, a later one
    // carries on with the decoders still lacking a buffer.
    if (d.buffer != nullptr) continue;
    d.buffer = static_cast<int16_t*>(GetEnginePool().Alloc(bytes, __FILE__, __LINE__, kMemoryTypeCodecs, true));
    if (d.buffer == nullptr) return kAudioOutOfMemory;
    d.bufferBytes = bytes;
  }
  return kAudioOk;
}

AudioResult ImaDecoderPool::Acquire(ImaSharedDecoder** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  AudioLockScope scope(&lock_);
  for (int32_t i = 0; i < count_; ++i) {
    if (decoders_[i].inUse) continue;
    decoders_[i].inUse = true;
    *out = &decoders_[i];
    return kAudioOk;
  }
  return kAudioNoFreeChannel;
}

void ImaDecoderPool::Release(ImaSharedDecoder* decoder) {
  AudioLockScope scope(&lock_);
  // A pointer outside the array is ignored, as is any pointer after Destroy, when the range is
  // empty. The buffer stays for the next user.
  if (decoder != nullptr && decoder >= decoders_ && decoder < decoders_ + count_) decoder->inUse = false;
}

int32_t ImaDecoderPool::GetCount() {
  AudioLockScope scope(&lock_);
  return count_;
}

ImaSharedDecoder* ImaDecoderPool::GetDecoder(int32_t index) {
  AudioLockScope scope(&lock_);
  return index >= 0 && index < count_ ? &decoders_[index] : nullptr;
}

// Buffers go first, because their pointers live in the decoder array. Decoders in use are freed
// too, so no pointer from Acquire or GetDecoder may outlive this call.
void ImaDecoderPool::Destroy() {
  AudioLockScope scope(&lock_);
  for (int32_t i = 0; i < count_; ++i) {
    if (decoders_[i].buffer != nullptr) GetEnginePool().Free(decoders_[i].buffer, __FILE__, __LINE__);
  }
  if (decoders_ != nullptr) GetEnginePool().Free(decoders_, __FILE__, __LINE__);
  decoders_ = nullptr;
  count_ = 0;
}

}  // namespace orrery
