// The MPEG audio frame decoder and the frame-level helpers around it: the
// frame header (sync, version, layer, bit rate, sample rate, padding and the
// frame's length), the VBR header of the first frame (frame count and table
// of contents), and one frame decoded to interleaved 16-bit PCM by libmpg123
// in feed mode, one whole frame at a time. A decoder keeps the history the
// layers need across frames (the layer III bit reservoir, the overlap and
// the synthesis filter); Reset forgets it.
//
// Samples kept compressed in memory play through decoders shared by the
// system: MpegCompressedReader is the per-sound cursor over such a block
// (its frame offsets, its position, the pre-rolled seek) that borrows a
// decoder for as long as it decodes.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

struct mpg123_handle_struct;

namespace orrery {

inline constexpr uint32_t kMpegHeaderBytes = 4;
// The longest frame any valid header describes (layer II, MPEG-2, 160 kbit/s
// at 8 kHz with padding: 2881 bytes), rounded up.
inline constexpr uint32_t kMpegMaxFrameBytes = 4096;
// The most samples per channel one frame decodes to.
inline constexpr uint32_t kMpegMaxFrameSamples = 1152;
inline constexpr uint32_t kMpegMaxChannels = 2;
// The shortest frame a valid header describes (layer III, MPEG-2, 8 kbit/s
// at 24 kHz).
inline constexpr uint32_t kMpegMinFrameBytes = 24;
inline constexpr uint32_t kMpegTocEntries = 100;

struct MpegFrameHeader {
  int32_t version = 0;  // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
  int32_t layer = 0;    // 1..3
  int32_t bitrate = 0;  // bits per second
  int32_t rate = 0;     // Hz
  int32_t channels = 0;
  int32_t channelMode = 0;  // 3 = single channel
  bool padding = false;
  bool crc = false;
  uint32_t frameBytes = 0;        // header included
  uint32_t samplesPerFrame = 0;   // per channel
};

// Parses four header bytes; false for anything that is not a header this
// decoder plays (free-format bit rates, reserved versions, layers, rates and
// bit-rate indices are refused).
bool ParseMpegHeader(const uint8_t* bytes, MpegFrameHeader* out);

// Whether a header belongs to the same stream as the first one: the same
// version, layer, rate and channel count.
bool SameMpegStream(const MpegFrameHeader& a, const MpegFrameHeader& b);

struct MpegVbrHeader {
  bool hasFrameCount = false;
  bool hasByteCount = false;
  bool hasTableOfContents = false;
  uint32_t frameCount = 0;
  uint32_t byteCount = 0;
  uint8_t tableOfContents[kMpegTocEntries] = {};
};

// Reads the Xing/Info header of a whole first frame (header included); false
// when the frame carries none. A table of contents that ever decreases is
// dropped (hasTableOfContents false): it cannot map positions to bytes.
bool ReadMpegVbrHeader(const uint8_t* frame, uint32_t bytes, const MpegFrameHeader& header, MpegVbrHeader* out);

class MpegFrameDecoder {
 public:
  MpegFrameDecoder() = default;
  ~MpegFrameDecoder();
  MpegFrameDecoder(const MpegFrameDecoder&) = delete;
  MpegFrameDecoder& operator=(const MpegFrameDecoder&) = delete;

  // A decoder for frames of this rate and channel count, producing 16-bit
  // samples; 43 when the library cannot make one, 25 for a format it
  // refuses.
  AudioResult Open(int32_t rate, int32_t channels);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // Forgets the history of earlier frames.
  AudioResult Reset();
  // Decodes one whole frame (header included) into out, which holds
  // capacity bytes. Every frame yields its full length of samples
  // (samplesPerFrame x channels x 2 bytes, silence where the library could
  // not decode it), so that positions stay frame-exact; *produced is that
  // length (0 when out is too small, with 37).
  AudioResult DecodeFrame(const uint8_t* frame, uint32_t bytes, const MpegFrameHeader& header, int16_t* out,
                          uint32_t capacity, uint32_t* produced);

 private:
  mpg123_handle_struct* handle_ = nullptr;
  int32_t rate_ = 0;
  int32_t channels_ = 0;
};

// A sound's MPEG data kept compressed in memory: the block of frames, their
// offsets (found once, from the frames really present) and the cursor.
// Seek and Read take the decoder to use; a decoder taken from the shared
// pool is Reset by Seek, so that nothing of another sound's frames stays.
class MpegCompressedReader {
 public:
  MpegCompressedReader() = default;
  ~MpegCompressedReader();
  MpegCompressedReader(const MpegCompressedReader&) = delete;
  MpegCompressedReader& operator=(const MpegCompressedReader&) = delete;

  // Walks the block's frames (a stream's first header fixes the format;
  // anything between frames is stepped over byte by byte, an ID3v1 tag as
  // a whole). 25 when the block holds no frame, 43 when the table cannot be
  // made.
  AudioResult Attach(const uint8_t* data, uint32_t bytes);
  void Detach();
  uint32_t GetFrameCount() const { return frameCount_; }
  uint32_t GetLengthSamples() const { return frameCount_ * header_.samplesPerFrame; }
  const MpegFrameHeader& GetHeader() const { return header_; }
  // Positions at sample (per channel): the decoder is reset, the frames
  // before the target's frame are decoded and dropped (9 of them for
  // layer III, whose frames reach back into earlier ones, 3 for layers I
  // and II), and the samples of the target's frame before it are dropped.
  // 38 past the end.
  AudioResult Seek(MpegFrameDecoder* decoder, uint32_t sample);
  // Up to frames frames of interleaved 16-bit samples; 22 at the end (with
  // what was produced).
  AudioResult Read(MpegFrameDecoder* decoder, int16_t* out, uint32_t frames, uint32_t* framesRead);

 private:
  AudioResult DecodeNext(MpegFrameDecoder* decoder);

  const uint8_t* data_ = nullptr;
  uint32_t bytes_ = 0;
  MpegFrameHeader header_;
  uint32_t* offsets_ = nullptr;
  uint32_t frameCount_ = 0;
  uint32_t nextFrame_ = 0;
  int16_t pcm_[kMpegMaxFrameSamples * kMpegMaxChannels] = {};
  uint32_t pcmFrames_ = 0;  // sample frames held in pcm_
  uint32_t pcmCursor_ = 0;
};

// The pre-roll in frames before a seek target: layer III frames take data
// of earlier frames (the bit reservoir), 9 frames of 1152 samples or the
// same time in frames of 576; layers I and II need only the filter's
// history.
inline uint32_t MpegPrerollFrames(int32_t layer, uint32_t samplesPerFrame) {
  if (layer != 3) return 3u;
  return samplesPerFrame == 576 ? 18u : 9u;
}
// The decoding after a seek starts at a frame index that is a multiple of
// this: the library's synthesis filter steps through a ring of 16 phases,
// 32 samples a step, and its rounding depends on the phase, so a decoding
// after a reset matches the decoding from the start only when it starts in
// the same phase (frames of 1152 and 384 samples: every 4th frame, of 576:
// every 8th).
inline uint32_t MpegPrerollAlignment(uint32_t samplesPerFrame) {
  uint32_t steps = samplesPerFrame / 32;
  uint32_t common = 16;
  while (steps % common != 0) common /= 2;
  return 16 / common;
}

}  // namespace orrery
