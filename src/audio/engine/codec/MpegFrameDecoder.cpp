/*
 * Parses MPEG frame headers and the Xing/Info header, and decodes frames to 16-bit PCM through
 * libmpg123. The decoder carries history from frame to frame, so it is opened at the stream's rate
 * and channel count, fed whole frames in order and reset before a jump. The compressed reader
 * indexes a memory block once in Attach; Seek and Read then pull frames through that index into a
 * one-frame PCM buffer. It borrows both the data and the decoder: the data must outlive the
 * attachment, and the decoder's channel count must equal that of the frames.
 */
#include "audio/engine/codec/MpegFrameDecoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/memory/AudioPool.h"

namespace orrery {
namespace {

// Bit rates in kbit/s by [MPEG-1 or not][layer - 1][index].
constexpr int16_t kBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
// Sample rates by [version - 1][rate index], where version 3 stands for MPEG-2.5.
constexpr int32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// Reads big-endian. The casts come before the shifts so that a top byte of 0x80 or more does not
// shift into the sign of an int.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

std::once_flag gLibraryOnce;

}  // namespace

bool ParseMpegHeader(const uint8_t* b, MpegFrameHeader* out) {
  const uint32_t h = Be32(b);
  if ((h & 0xFFE00000u) != 0xFFE00000u) return false;
  const uint32_t versionBits = (h >> 19) & 3u;
  const uint32_t layerBits = (h >> 17) & 3u;
  const uint32_t bitrateIndex = (h >> 12) & 15u;
  const uint32_t rateIndex = (h >> 10) & 3u;
  // Besides refusing reserved values and free-format frames, whose length the header does not
  // give, this keeps the table lookups below in range: layer bits 0 would give layer 4, and rate
  // index 3 has no column.
  if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
  MpegFrameHeader f;
  f.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 3;
  f.layer = static_cast<int32_t>(4 - layerBits);
  f.crc = ((h >> 16) & 1u) == 0;
  f.padding = ((h >> 9) & 1u) != 0;
  f.channelMode = static_cast<int32_t>((h >> 6) & 3u);
  f.channels = f.channelMode == 3 ? 1 : 2;
  // Example: FF FB 90 00 is MPEG-1 layer III with bit rate index 9 and rate index 0, so 128000
  // bit/s at 44100 Hz, and 144 * 128000 / 44100 gives 417 bytes, or 418 with padding.
  f.bitrate = kBitrates[f.version == 1 ? 0 : 1][f.layer - 1][bitrateIndex] * 1000;
  f.rate = kRates[f.version - 1][rateIndex];
  const uint32_t pad = f.padding ? 1u : 0u;
  const uint32_t br = static_cast<uint32_t>(f.bitrate);
  const uint32_t rate = static_cast<uint32_t>(f.rate);
  if (f.layer == 1) {
    f.frameBytes = (12u * br / rate + pad) * 4u;
    f.samplesPerFrame = 384;
  } else if (f.layer == 2 || f.version == 1) {
    f.frameBytes = 144u * br / rate + pad;
    f.samplesPerFrame = 1152;
  } else {
    f.frameBytes = 72u * br / rate + pad;
    f.samplesPerFrame = 576;
  }
  if (f.frameBytes <= kMpegHeaderBytes || f.frameBytes > kMpegMaxFrameBytes) return false;
  *out = f;
  return true;
}

// Bit rate, padding, CRC and the exact channel mode are left out because they may change between
// frames of one stream; a switch between stereo and joint stereo still matches.
bool SameMpegStream(const MpegFrameHeader& a, const MpegFrameHeader& b) {
  return a.version == b.version && a.layer == b.layer && a.rate == b.rate && a.channels == b.channels;
}

// Walks the optional fields in their fixed order, each present only if its flag bit is set. On
// false, out may already hold fields read before the data ran short, so the result has to be
// checked first.
bool ReadMpegVbrHeader(const uint8_t* frame, uint32_t bytes, const MpegFrameHeader& header, MpegVbrHeader* out) {
  *out = MpegVbrHeader();
  // Only layer III frames carry one, right after the side information.
  if (header.layer != 3) return false;
  uint32_t at = kMpegHeaderBytes + (header.crc ? 2u : 0u);
  if (header.version == 1) {
    at += header.channels == 1 ? 17u : 32u;
  } else {
    at += header.channels == 1 ? 9u : 17u;
  }
  // The fields must lie inside this frame, even when the caller's buffer runs on into the next
  // one.
  bytes = std::min(bytes, header.frameBytes);
  if (at + 8 > bytes) return false;
  if (std::memcmp(frame + at, "Xing", 4) != 0 && std::memcmp(frame + at, "Info", 4) != 0) return false;
  const uint32_t flags = Be32(frame + at + 4);
  at += 8;
  if ((flags & 1u) != 0) {
    if (at + 4 > bytes) return false;
    out->frameCount = Be32(frame + at);
    out->hasFrameCount = true;
    at += 4;
  }
  if ((flags & 2u) != 0) {
    if (at + 4 > bytes) return false;
    out->byteCount = Be32(frame + at);
    out->hasByteCount = true;
    at += 4;
  }
  if ((flags & 4u) != 0) {
    if (at + kMpegTocEntries > bytes) return false;
    std::memcpy(out->tableOfContents, frame + at, kMpegTocEntries);
    // Equal neighbours are accepted, but one falling entry makes the table useless for seeking. It
    // is then reported as absent while the counts stay valid.
    bool increasing = true;
    for (uint32_t i = 1; i < kMpegTocEntries; ++i) {
      if (out->tableOfContents[i] < out->tableOfContents[i - 1]) increasing = false;
    }
    out->hasTableOfContents = increasing;
  }
  return true;
}

// ---------------------------------------------------------------- decoder

MpegFrameDecoder::~MpegFrameDecoder() { Close(); }

AudioResult MpegFrameDecoder::Open(int32_t rate, int32_t channels) {
  Close();
  if (channels < 1 || channels > static_cast<int32_t>(kMpegMaxChannels)) return kAudioUnsupported;
  std::call_once(gLibraryOnce, [] { mpg123_init(); });
  int error = MPG123_OK;
  mpg123_handle* h = mpg123_new(nullptr, &error);
  if (h == nullptr) return kAudioOutOfMemory;
  // Every frame is fed whole, so that the library decodes it at once; no
  // gapless trimming, resampling or format change: one frame in, its full
  // length of samples out.
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0.0);
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_READAHEAD | MPG123_NO_FRANKENSTEIN, 0.0);
  // Clears every output format first, so that the one set next is the only one the library may
  // deliver.
  mpg123_format_none(h);
  if (mpg123_format(h, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK ||
      mpg123_open_feed(h) != MPG123_OK) {
    mpg123_delete(h);
    return kAudioUnsupported;
  }
  handle_ = h;
  rate_ = rate;
  channels_ = channels;
  return kAudioOk;
}

void MpegFrameDecoder::Close() {
  if (handle_ != nullptr) {
    mpg123_close(handle_);
    mpg123_delete(handle_);
  }
  handle_ = nullptr;
}

AudioResult MpegFrameDecoder::Reset() {
  if (handle_ == nullptr) return kAudioExhausted;
  // A new feed forgets the reservoir, the overlap and the filter history.
  return mpg123_open_feed(handle_) == MPG123_OK ? kAudioOk : kAudioOutOfMemory;
}

// The capacity is in bytes: a 1152-sample stereo frame needs 1152 * 2 * 2 = 4608. On success the
// full frame length is always reported, which keeps positions computed as frame * samplesPerFrame
// true even across undecodable frames.
AudioResult MpegFrameDecoder::DecodeFrame(const uint8_t* frame, uint32_t bytes, const MpegFrameHeader& header,
                                          int16_t* out, uint32_t capacity, uint32_t* produced) {
  *produced = 0;
  if (handle_ == nullptr) return kAudioExhausted;
  const uint32_t want = header.samplesPerFrame * static_cast<uint32_t>(channels_) * 2u;
  if (capacity < want) return kAudioInvalidArgument;
  if (mpg123_feed(handle_, frame, bytes) != MPG123_OK) return kAudioOutOfMemory;
  uint8_t* target = reinterpret_cast<uint8_t*>(out);
  size_t got = 0;
  // Bounded: each pass either adds samples or ends.
  for (int pass = 0; pass < 8 && got < want; ++pass) {
    size_t done = 0;
    const int r = mpg123_read(handle_, target + got, want - got, &done);
    got += done;
    // A format announcement can come without samples, so it earns another pass; a request for more
    // input ends the loop.
    if (r == MPG123_NEW_FORMAT || (r == MPG123_OK && done > 0)) continue;
    break;
  }
  // Whatever the library kept of this frame goes, so that the next frame
  // starts clean; a frame it could not decode becomes silence.
  if (got < want) std::memset(target + got, 0, want - got);
  *produced = want;
  return kAudioOk;
}

// ---------------------------------------------------------------- compressed reader

MpegCompressedReader::~MpegCompressedReader() { Detach(); }

void MpegCompressedReader::Detach() {
  if (offsets_ != nullptr) GetEnginePool().Free(offsets_, __FILE__, __LINE__);
  offsets_ = nullptr;
  frameCount_ = 0;
  nextFrame_ = 0;
  pcmFrames_ = pcmCursor_ = 0;
  data_ = nullptr;
  bytes_ = 0;
}

// Builds the table of frame offsets in one pass. The first acceptable header fixes the stream
// format, and later headers that disagree with it are skipped like damaged bytes.
AudioResult MpegCompressedReader::Attach(const uint8_t* data, uint32_t bytes) {
  Detach();
  if (data == nullptr || bytes < kMpegHeaderBytes) return kAudioUnsupported;
  uint32_t capacity = 0;
  bool haveFormat = false;
  uint32_t at = 0;
  while (at + kMpegHeaderBytes <= bytes) {
    MpegFrameHeader h;
    if (!ParseMpegHeader(data + at, &h) || (haveFormat && !SameMpegStream(header_, h)) ||
        h.frameBytes > bytes - at) {
      // Steps over a 128-byte ID3v1 tag whole, otherwise one byte at a time until a header fits
      // again. A last frame cut short by the end of the data also lands here and gets no entry.
      at += (std::memcmp(data + at, "TAG", 3) == 0 && bytes - at >= 128) ? 128u : 1u;
      continue;
    }
    if (!haveFormat) {
      header_ = h;
      haveFormat = true;
      MpegVbrHeader vbr;
      // Indexing this frame would put a frame of non-audio before the sound and shift every seek
      // position by one frame.
      if (ReadMpegVbrHeader(data + at, bytes - at, h, &vbr)) {  // not audio
        at += h.frameBytes;
        continue;
      }
    }
    if (frameCount_ == capacity) {
      const uint32_t grown = capacity + 1000;
      void* block = GetEnginePool().Realloc(offsets_, sizeof(uint32_t) * grown, __FILE__, __LINE__, kMemoryTypeCodecs);
      // offsets_ still points to the old table here, so Detach can free it.
      if (block == nullptr) {
        Detach();
        return kAudioOutOfMemory;
      }
      offsets_ = static_cast<uint32_t*>(block);
      capacity = grown;
    }
    offsets_[frameCount_++] = at;
    at += h.frameBytes;
  }
  if (frameCount_ == 0) {
    Detach();
    return kAudioUnsupported;
  }
  data_ = data;
  bytes_ = bytes;
  return kAudioOk;
}

// Empties the PCM buffer first and advances nextFrame_ before decoding, so a failure leaves no
// stale samples and the next call goes on to the following frame.
AudioResult MpegCompressedReader::DecodeNext(MpegFrameDecoder* decoder) {
  pcmFrames_ = pcmCursor_ = 0;
  if (nextFrame_ >= frameCount_) return kAudioEndOfFile;
  const uint32_t at = offsets_[nextFrame_++];
  MpegFrameHeader h;
  // Parsed again because the frame length varies with padding and bit rate.
  if (!ParseMpegHeader(data_ + at, &h)) return kAudioEndOfFile;
  uint32_t produced = 0;
  AudioResult result = decoder->DecodeFrame(data_ + at, h.frameBytes, h, pcm_, sizeof(pcm_), &produced);
  if (result != kAudioOk) return result;
  pcmFrames_ = produced / (2u * static_cast<uint32_t>(header_.channels));
  return kAudioOk;
}

// With 1152 samples per frame, sample 3000 falls in frame 2, which starts at 2304, so the cursor
// ends at 696.
AudioResult MpegCompressedReader::Seek(MpegFrameDecoder* decoder, uint32_t sample) {
  if (decoder == nullptr || frameCount_ == 0) return kAudioInvalidArgument;
  if (sample > GetLengthSamples()) return kAudioPositionOutOfRange;
  AudioResult result = decoder->Reset();
  if (result != kAudioOk) return result;
  const uint32_t frame = sample / header_.samplesPerFrame;
  // The pre-roll cannot reach before frame 0. The loop below lengthens it until its first frame is
  // a multiple of the alignment; frame 0 always satisfies that.
  uint32_t preroll = std::min(frame, MpegPrerollFrames(header_.layer, header_.samplesPerFrame));
  while (((frame - preroll) % MpegPrerollAlignment(header_.samplesPerFrame)) != 0 && preroll < frame) ++preroll;
  nextFrame_ = frame - preroll;
  pcmFrames_ = pcmCursor_ = 0;
  // These frames are decoded only to refill the decoder's history, and their samples are dropped.
  for (uint32_t i = 0; i < preroll; ++i) {
    result = DecodeNext(decoder);
    if (result != kAudioOk) return result;
  }
  pcmFrames_ = pcmCursor_ = 0;
  // A seek to the very end leaves the buffer empty, so the next Read that asks for samples reports
  // the end of file.
  if (frame >= frameCount_) return kAudioOk;
  result = DecodeNext(decoder);
  if (result != kAudioOk) return result;
  pcmCursor_ = std::min(sample - frame * header_.samplesPerFrame, pcmFrames_);
  return kAudioOk;
}

// Counts in samples per channel. A read that runs past the end returns the end-of-file code
// together with the samples it did get, so framesRead matters on failure too.
AudioResult MpegCompressedReader::Read(MpegFrameDecoder* decoder, int16_t* out, uint32_t frames,
                                       uint32_t* framesRead) {
  *framesRead = 0;
  if (decoder == nullptr || out == nullptr) return kAudioInvalidArgument;
  const uint32_t channels = static_cast<uint32_t>(header_.channels);
  uint32_t done = 0;
  while (done < frames) {
    if (pcmCursor_ >= pcmFrames_) {
      AudioResult result = DecodeNext(decoder);
      if (result != kAudioOk) {
        *framesRead = done;
        return result;
      }
    }
    const uint32_t n = std::min(frames - done, pcmFrames_ - pcmCursor_);
    // The samples are interleaved, so both positions are scaled by the channel count.
    std::memcpy(out + static_cast<size_t>(done) * channels, pcm_ + static_cast<size_t>(pcmCursor_) * channels,
                static_cast<size_t>(n) * channels * 2u);
    pcmCursor_ += n;
    done += n;
  }
  *framesRead = done;
  return kAudioOk;
}

}  // namespace orrery
