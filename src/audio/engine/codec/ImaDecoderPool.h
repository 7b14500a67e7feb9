// The system's shared IMA ADPCM decoders: samples kept compressed in memory
// (sample format 7) are decoded by them while they play. A decoder takes one
// block of 64 samples per channel, mono or stereo, and decodes it into a
// 16-bit buffer of its own, which the first codec that keeps such data
// compressed gives it. The pool is made on first need, with the system's
// configured count (32 when none is configured), and lives with the system.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/io/AudioLock.h"

namespace orrery {

inline constexpr int32_t kImaDecoderDefaultCount = 32;
inline constexpr int32_t kImaDecoderMaximumCount = 256;  // a count of this or more is refused
inline constexpr uint16_t kImaDecoderFormatTag = 0x11;
inline constexpr int32_t kImaDecoderChannels = 2;
inline constexpr uint32_t kImaDecoderSamplesPerBlock = 64;

struct ImaSharedDecoder {
  uint16_t formatTag = kImaDecoderFormatTag;
  int32_t channels = kImaDecoderChannels;
  // The block length the pool is made for; a decoded block may hold one
  // sample more (the header's), which the buffer a codec gives has room for.
  uint32_t samplesPerBlock = kImaDecoderSamplesPerBlock;
  int16_t* buffer = nullptr;
  uint32_t bufferBytes = 0;
  bool inUse = false;

  // Decodes one block of blockBytes for channels channels (1 or 2) into the
  // buffer, never more than it holds; returns the samples per channel
  // decoded (0 without a buffer or for another channel count).
  uint32_t Decode(const uint8_t* block, uint32_t blockBytes, uint32_t channels);
};

class ImaDecoderPool {
 public:
  ImaDecoderPool() = default;
  ~ImaDecoderPool() { Destroy(); }
  ImaDecoderPool(const ImaDecoderPool&) = delete;
  ImaDecoderPool& operator=(const ImaDecoderPool&) = delete;

  // Makes count decoders without buffers: 37 for a count below 1 or of 256
  // or more; 0 when the pool already has that many, 33 when it has another
  // count; 43 when the pool fails.
  AudioResult Create(int32_t count);
  // Gives every decoder without a buffer one of bytes (43 when the pool
  // fails; the decoders served so far keep theirs).
  AudioResult ProvideBuffers(uint32_t bytes);
  // The first free decoder, marked in use; 10 when none is free, 37 for a
  // null out.
  AudioResult Acquire(ImaSharedDecoder** out);
  void Release(ImaSharedDecoder* decoder);
  int32_t GetCount();
  ImaSharedDecoder* GetDecoder(int32_t index);
  // Frees every decoder and its buffer.
  void Destroy();

 private:
  AudioLock lock_;
  ImaSharedDecoder* decoders_ = nullptr;
  int32_t count_ = 0;
};

}  // namespace orrery
