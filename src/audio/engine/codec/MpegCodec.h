// The MPEG audio codec (MPEG-1, MPEG-2 and MPEG-2.5, layers I to III), plain
// frame sequences or frames inside a RIFF/WAVE file with format tag 0x50 or
// 0x55. The codec does the container work: it finds the first frame (two
// consecutive headers that agree, within a search window after the ID3v2
// tags, which are stepped over by their declared sizes), reads the VBR
// header and its table of contents, builds a frame table for exact seeking
// when asked, works out the length, steps over damaged bytes and ID3v1 tags
// while reading, and seeks with a pre-roll of frames that rebuilds the
// decoder's history. The frames are decoded by MpegFrameDecoder.
#pragma once

#include <cstdint>

#include "audio/engine/codec/AudioCodec.h"

namespace orrery {

// Creation mode bits this codec reads.
inline constexpr uint32_t kMpegModeFrameTable = 0x4000;        // seek exactly through a table of frame offsets
inline constexpr uint32_t kMpegModeWideFrameSearch = 0x8000;   // look for the first frame through the whole data
// The first frame is looked for within this many bytes after the ID3v2
// tags that start the data (without the wide search).
inline constexpr uint32_t kMpegSearchWindow = 4096;
// Flags of the instance.
inline constexpr uint32_t kMpegFlagExactLength = 0x1;
inline constexpr uint32_t kMpegFlagShortPreroll = 0x2;
inline constexpr uint32_t kMpegFlagVerifyNext = 0x4;

const AudioCodecDescription* GetMpegCodecDescription();

// Sets an instance of the system's decoder pool up on MPEG frames kept
// compressed (sample format 11), which lie at offset 0 of the instance's
// memory file: its read then gives 16-bit PCM of the sound's channels and
// its setPosition takes PCM samples (pre-rolled, exact to the sample).
// 25 for other data or a channel count the frames do not have.
AudioResult MpegPreparePooledDecoder(AudioCodec* codec, const AudioWaveFormat& wave);

// What the tests and the decoder pool read of an open instance.
struct MpegCodecInfo {
  int32_t layer = 0;
  int32_t version = 0;
  uint32_t samplesPerFrame = 0;
  uint32_t bytesPerFrameDecoded = 0;
  uint32_t flags = 0;
  uint32_t frameTableEntries = 0;
  bool hasVbrHeader = false;
  bool hasTableOfContents = false;
  uint32_t vbrFrameCount = 0;
};
AudioResult GetMpegCodecInfo(AudioCodec* codec, MpegCodecInfo* out);

}  // namespace orrery
