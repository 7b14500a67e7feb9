// Ready-made decoders for samples kept compressed in memory: a channel that
// starts such a sample takes a free decoder of the sample's kind, points it
// at the sample's data and plays what it decodes; it gives it back when it
// stops. Each decoder is an instance of the kind's registered codec with a
// memory file of its own.
//
// What a codec provides to be pooled (PooledDecoderCodec): its sound type
// (the registered description is found by it), and a prepare function that
// sets an instance up for headerless compressed data at offset 0 of the
// decoder's file, from the wave format the sound kept (format, channels,
// rate, block align, length in bytes and samples), so that the codec's own
// read delivers 16-bit PCM of the sound's channels and its setPosition
// takes PCM samples.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/io/AudioLock.h"

namespace orrery {

class AudioSystem;
class AudioFileKind1;
class DecoderPool;

inline constexpr int32_t kDecoderKindMpeg = 1;
inline constexpr int32_t kDecoderKindIma = 2;
inline constexpr int32_t kDecoderKindRaw = 5;
inline constexpr int32_t kDecoderPoolMaximum = 256;  // a count of this or more is refused
inline constexpr int32_t kDecoderPoolDefaultCount = 32;
inline constexpr uint32_t kDecoderBlockMpeg = 1152;
inline constexpr uint32_t kDecoderBlockIma = 64;
inline constexpr uint32_t kDecoderBlockRaw = 256;
// IMA ADPCM is kept compressed only in blocks of this many bytes per channel.
inline constexpr uint32_t kImaCompressedBlockBytesPerChannel = 36;

struct PooledDecoderCodec {
  int32_t soundType = 0;
  AudioResult (*prepare)(AudioCodec* codec, const AudioWaveFormat& wave) = nullptr;
};

// The codec that decodes a kind's pooled data: IMA ADPCM's is the RIFF/WAVE
// codec's, MPEG's the MPEG codec's, both from the start; kind 5 has none.
// A kind without one gives 25 when its pool is asked for.
void RegisterPooledDecoderCodec(int32_t kind, const PooledDecoderCodec& codec);
PooledDecoderCodec GetPooledDecoderCodec(int32_t kind);

struct PooledDecoder {
  DecoderPool* pool = nullptr;
  int32_t index = 0;
  AudioCodec* codec = nullptr;
  AudioFileKind1* file = nullptr;
  AudioWaveFormat wave;
  bool inUse = false;
  // Points the decoder at bytes of compressed data described by wave and
  // positions it at sample 0 (the codec's prepare and seek errors).
  AudioResult Begin(const void* data, uint32_t bytes, const AudioWaveFormat& format);
};

class DecoderPool {
 public:
  DecoderPool() = default;
  ~DecoderPool() { Release(); }
  DecoderPool(const DecoderPool&) = delete;
  DecoderPool& operator=(const DecoderPool&) = delete;

  // count decoders of a kind: 49 without a software output, 37 for a count
  // below 1 or of 256 or more, 0 when the pool already has that count (and
  // nothing is made), 33 when it has another; 25 for a kind other than 1, 2
  // and 5 or one without a codec; the registry's answer for a codec it does
  // not know; 43. A failure releases every decoder made so far.
  AudioResult Create(AudioSystem* system, int32_t kind, uint32_t blockLength, int32_t count,
                     const PooledDecoderCodec& codec);
  // The first free decoder, marked in use; 10 when every one is in use.
  AudioResult Acquire(PooledDecoder** out);
  // 0 when Acquire would succeed, else 10.
  AudioResult HasFree();
  // Decoders taken now (for the profiling report).
  int32_t CountInUse();
  void Give(PooledDecoder* decoder);
  void Release();
  int32_t GetCount() const { return count_; }
  int32_t GetKind() const { return kind_; }
  uint32_t GetBlockLength() const { return blockLength_; }
  const PooledDecoderCodec& GetCodecKind() const { return codecKind_; }

 private:
  AudioSystem* system_ = nullptr;
  PooledDecoder* decoders_ = nullptr;
  int32_t count_ = 0;
  int32_t kind_ = 0;
  uint32_t blockLength_ = 0;
  PooledDecoderCodec codecKind_;
  AudioLock lock_;
};

}  // namespace orrery
