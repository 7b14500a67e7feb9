// The RIFF/WAVE codec: integer PCM of 8, 16, 24 and 32 bits, 32-bit float,
// the extensible form with a PCM or float sub-format, IMA ADPCM (tags 0x11
// and 0x69) decoded to 16-bit PCM or kept compressed, and other tags through
// an installed conversion provider. Loop points come from the sampler
// chunk, sync points from the cue chunk with names from the label chunks of
// an associated-data list.
#pragma once

#include <cstdint>

#include "audio/engine/codec/AudioCodec.h"

namespace orrery {

inline constexpr uint32_t kRiffWavePriority = 600;
inline constexpr uint32_t kWaveSyncNameBytes = 64;
// Limits past which a header field is taken as damaged.
inline constexpr uint32_t kWaveMaxChannels = 32;
inline constexpr uint32_t kWaveMaxRate = 1000000;
// Bytes of the format chunk kept (the extensible form needs 40, Microsoft
// ADPCM its coefficient table).
inline constexpr uint32_t kWaveFormatKeptBytes = 256;

// Format tags.
enum WaveFormatTag : uint16_t {
  kWaveTagPcm = 1,
  kWaveTagMsAdpcm = 2,
  kWaveTagFloat = 3,
  kWaveTagALaw = 6,
  kWaveTagMuLaw = 7,
  kWaveTagImaAdpcm = 0x11,
  kWaveTagImaAdpcmOther = 0x69,
  kWaveTagGsm = 0x31,
  kWaveTagMpeg = 0x50,
  kWaveTagMpegLayer3 = 0x55,
  kWaveTagExtensible = 0xFFFE,
};

struct WaveSyncPoint {
  uint32_t cueId = 0;
  uint32_t sampleOffset = 0;
  char name[kWaveSyncNameBytes] = {};
};

// What the chunk walk found.
struct WaveChunkInfo {
  uint8_t format[kWaveFormatKeptBytes] = {};
  uint32_t formatBytes = 0;  // bytes of the format chunk kept
  bool hasFormat = false;
  uint32_t dataOffset = 0xFFFFFFFF;
  uint32_t dataBytes = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
};

// A decoder for format tags the codec does not decode itself. It reads the
// encoded data through the codec's file and produces 16-bit PCM.
struct WaveConversionProvider {
  // Opens a decoder for the data the chunk walk found (its format chunk,
  // and the data chunk bounded by the file's real size); 25 when the tag
  // cannot be decoded. On success fills channels, rate and frames.
  AudioResult (*open)(AudioCodec* codec, const WaveChunkInfo& chunks, void** decoder, int32_t* channels,
                      int32_t* rate, uint32_t* frames) = nullptr;
  // Decodes up to frames frames of interleaved 16-bit samples.
  AudioResult (*read)(void* decoder, int16_t* out, uint32_t frames, uint32_t* framesRead) = nullptr;
  AudioResult (*seek)(void* decoder, uint32_t frame) = nullptr;
  void (*close)(void* decoder) = nullptr;
};
// Installs the provider used for other tags (null: they are refused with
// 25). The engine starts with libsndfile's (SndfileConversion.h).
void SetWaveConversionProvider(const WaveConversionProvider* provider);

const AudioCodecDescription* GetRiffWaveCodecDescription();

// Sets a codec instance up as a pooled decoder of IMA ADPCM data kept
// compressed in memory: wave gives the channels (1 or 2), the block align
// and the data's length; the decoder's file holds the blocks from offset 0.
AudioResult RiffWavePreparePooledDecoder(AudioCodec* codec, const AudioWaveFormat& wave);

// Walks the chunks after the form type (the file is positioned there) up to
// riffEnd, bounded by the file's real size.
AudioResult RiffWaveWalkChunks(AudioCodec* codec, uint32_t riffEnd, WaveChunkInfo* info, WaveSyncPoint** syncPoints,
                               uint32_t* syncPointCount);

// The sync points an open codec found (until the sound takes them).
AudioResult RiffWaveGetSyncPoints(AudioCodec* codec, const WaveSyncPoint** points, uint32_t* count);

}  // namespace orrery
