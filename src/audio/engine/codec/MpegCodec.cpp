#include "audio/engine/codec/MpegCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audio/engine/codec/MpegFrameDecoder.h"
#include "audio/engine/codec/RiffWrapper.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/sound/AudioSound.h"

namespace orrery {
namespace {

constexpr uint32_t kId3v1Bytes = 128;
constexpr uint32_t kId3v2HeaderBytes = 10;
constexpr uint8_t kId3v2FooterFlag = 0x10;
constexpr uint32_t kFrameTableGrowth = 1000;
constexpr uint32_t kDiscardPiece = kMpegMaxFrameSamples * kMpegMaxChannels * 2;
constexpr uint32_t kPcmFrameBytesMax = kMpegMaxFrameSamples * kMpegMaxChannels * 2;

struct MpegState {
  MpegFrameDecoder* decoder = nullptr;  // lives in decoderBlock
  void* decoderBlock = nullptr;
  WaveSyncPoint* syncPoints = nullptr;
  uint32_t syncPointCount = 0;
  uint32_t bytesPerFrameDecoded = 0;
  AudioWaveFormat wave;
  uint32_t flags = 0;
  MpegFrameHeader first;
  MpegVbrHeader vbr;
  bool hasVbr = false;
  uint32_t vbrStart = 0;  // where the VBR header's frame lies (its table counts from there)
  bool compressed = false;
  uint32_t* frameTable = nullptr;
  uint32_t frameTableCount = 0;
  uint32_t frameSize = 0;  // the first frame's, rounded up to even
  uint32_t dataEnd = 0;    // absolute end of the MPEG data
  // The frame being decoded, and one decoded frame for requests smaller
  // than a frame.
  uint8_t frame[kMpegMaxFrameBytes] = {};
  int16_t staging[kMpegMaxFrameSamples * kMpegMaxChannels] = {};
  uint32_t stagingValid = 0;  // bytes
  uint32_t stagingCursor = 0;
  // An instance of the system's decoder pool: the frames of a sound kept
  // compressed, in the pool's memory file, walked in place and decoded
  // through this instance's decoder.
  MpegCompressedReader* pooled = nullptr;  // lives in pooledBlock
  void* pooledBlock = nullptr;
};

MpegState* StateOf(AudioCodec* c) { return c->Extension<MpegState>(); }

uint32_t DataBytes(AudioCodec* c, MpegState* s) { return s->dataEnd > c->dataOffset ? s->dataEnd - c->dataOffset : 0; }

// Exactly n bytes at position (never past the data's end): 22 when they are
// not all there.
AudioResult ReadAt(AudioCodec* c, MpegState* s, uint32_t position, void* buffer, uint32_t n) {
  if (static_cast<uint64_t>(position) + n > s->dataEnd) return kAudioEndOfFile;
  AudioResult result = c->FileSeek(position);
  if (result != kAudioOk) return result;
  uint32_t got = 0;
  result = c->FileRead(buffer, n, &got);
  if (got == n) return kAudioOk;
  return result == kAudioOk ? kAudioEndOfFile : result;
}

AudioResult ReadHere(AudioCodec* c, MpegState* s, void* buffer, uint32_t n) {
  uint32_t at = 0;
  AudioResult result = c->FileTell(&at);
  if (result != kAudioOk) return result;
  if (static_cast<uint64_t>(at) + n > s->dataEnd) return kAudioEndOfFile;
  uint32_t got = 0;
  result = c->FileRead(buffer, n, &got);
  if (got == n) return kAudioOk;
  return result == kAudioOk ? kAudioEndOfFile : result;
}

// The first position at or after from (before the data's end) where a frame
// header could start: a byte of all ones followed by the rest of the sync
// word, or an ID3v1 tag when tags counts. Positions in between cannot be
// headers, so the search reads blocks instead of stepping through the file
// byte by byte. The data's end when there is none.
uint32_t NextCandidate(AudioCodec* c, MpegState* s, uint32_t from, bool tags) {
  uint8_t block[2048];
  uint32_t at = from;
  while (static_cast<uint64_t>(at) + 4 <= s->dataEnd) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(sizeof(block), s->dataEnd - at));
    if (ReadAt(c, s, at, block, n) != kAudioOk) return s->dataEnd;
    // The last 3 bytes of a block start the next one.
    const uint32_t usable = n >= 4 ? n - 3 : 0;
    for (uint32_t i = 0; i < usable; ++i) {
      if (block[i] == 0xFF && (block[i + 1] & 0xE0) == 0xE0) return at + i;
      if (tags && block[i] == 'T' && block[i + 1] == 'A' && block[i + 2] == 'G') return at + i;
    }
    if (usable == 0) break;
    at += usable;
  }
  return s->dataEnd;
}

void FreeDecoder(MpegState* s) {
  if (s->decoder != nullptr) s->decoder->~MpegFrameDecoder();
  s->decoder = nullptr;
  if (s->decoderBlock != nullptr) GetEnginePool().Free(s->decoderBlock, __FILE__, __LINE__);
  s->decoderBlock = nullptr;
}

void FreePooled(MpegState* s) {
  if (s->pooled != nullptr) s->pooled->~MpegCompressedReader();
  s->pooled = nullptr;
  if (s->pooledBlock != nullptr) GetEnginePool().Free(s->pooledBlock, __FILE__, __LINE__);
  s->pooledBlock = nullptr;
}

void FreeFrameTable(MpegState* s) {
  if (s->frameTable != nullptr) GetEnginePool().Free(s->frameTable, __FILE__, __LINE__);
  s->frameTable = nullptr;
  s->frameTableCount = 0;
}

void FreeSyncPoints(MpegState* s) {
  if (s->syncPoints != nullptr) GetEnginePool().Free(s->syncPoints, __FILE__, __LINE__);
  s->syncPoints = nullptr;
  s->syncPointCount = 0;
}

AudioResult MpegClose(AudioCodec* c) {
  MpegState* s = StateOf(c);
  FreeDecoder(s);
  FreeFrameTable(s);
  FreeSyncPoints(s);
  FreePooled(s);
  s->stagingValid = s->stagingCursor = 0;
  c->waveFormats = nullptr;
  return kAudioOk;
}

// Steps dataOffset over the ID3v2 tags that start the data (several may
// follow each other), each by the size its header declares: a tag of album
// art or long comments is larger than the first frame's search window, and
// picture bytes can look like frame headers. 25 when a tag's declared size
// runs past the data; the data as it is when it does not start with a tag.
AudioResult SkipId3v2Tags(AudioCodec* c, MpegState* s) {
  // Each tag is at least a header long, so the steps are bounded by the data.
  while (static_cast<uint64_t>(c->dataOffset) + kId3v2HeaderBytes <= s->dataEnd) {
    uint8_t h[kId3v2HeaderBytes];
    AudioResult result = ReadAt(c, s, c->dataOffset, h, kId3v2HeaderBytes);
    if (result == kAudioEndOfFile) return kAudioOk;
    if (result != kAudioOk) return result;
    // "ID3", version and revision below 0xFF, a size of four 7-bit bytes.
    if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 0xFF || h[4] == 0xFF ||
        ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) {
      return kAudioOk;
    }
    const uint32_t body = static_cast<uint32_t>(h[6]) << 21 | static_cast<uint32_t>(h[7]) << 14 |
                          static_cast<uint32_t>(h[8]) << 7 | static_cast<uint32_t>(h[9]);
    // Version 4 may close the tag with a footer as long as its header.
    const uint32_t footer = h[3] >= 4 && (h[5] & kId3v2FooterFlag) != 0 ? kId3v2HeaderBytes : 0;
    const uint64_t end = static_cast<uint64_t>(c->dataOffset) + kId3v2HeaderBytes + body + footer;
    if (end > s->dataEnd) return kAudioUnsupported;
    c->dataOffset = static_cast<uint32_t>(end);
  }
  return kAudioOk;
}

// The first frame: a header whose frame lies wholly in the data and is
// followed by the end of the data or by a header of the same stream. The
// search stays within its window from the data's start (after its tags).
AudioResult FindFirstFrame(AudioCodec* c, MpegState* s, uint32_t mode) {
  const uint32_t start = c->dataOffset;
  const uint32_t available = DataBytes(c, s);
  const uint32_t window = (mode & kMpegModeWideFrameSearch) != 0 ? available : std::min(available, kMpegSearchWindow);
  const uint64_t windowEnd = static_cast<uint64_t>(start) + window;
  for (uint32_t at = NextCandidate(c, s, start, false); at < windowEnd; at = NextCandidate(c, s, at + 1, false)) {
    uint8_t bytes[4];
    AudioResult result = ReadAt(c, s, at, bytes, 4);
    if (result == kAudioEndOfFile) return kAudioUnsupported;
    if (result != kAudioOk) return result;
    MpegFrameHeader h;
    if (!ParseMpegHeader(bytes, &h)) continue;
    if (static_cast<uint64_t>(at) + h.frameBytes > s->dataEnd) continue;
    const uint32_t next = at + h.frameBytes;
    if (static_cast<uint64_t>(next) + 4 > s->dataEnd) {
      // The data ends with this frame: a single frame is a stream too.
      c->dataOffset = at;
      s->first = h;
      return kAudioOk;
    }
    result = ReadAt(c, s, next, bytes, 4);
    if (result != kAudioOk) return result;
    MpegFrameHeader following;
    if (ParseMpegHeader(bytes, &following) && SameMpegStream(h, following)) {
      c->dataOffset = at;
      s->first = h;
      return kAudioOk;
    }
  }
  return kAudioUnsupported;
}

// Offsets (from dataOffset) of every frame really present, stepping over
// what is not a frame of the stream.
AudioResult BuildFrameTable(AudioCodec* c, MpegState* s, uint32_t* lengthSamples) {
  const uint32_t bytes = DataBytes(c, s);
  uint32_t capacity = 0;
  uint64_t samples = 0;
  uint32_t sum = 0;
  while (static_cast<uint64_t>(sum) + 4 <= bytes) {
    uint8_t header[4];
    AudioResult result = ReadAt(c, s, c->dataOffset + sum, header, 4);
    if (result != kAudioOk) break;
    MpegFrameHeader h;
    if (!ParseMpegHeader(header, &h) || !SameMpegStream(s->first, h) ||
        static_cast<uint64_t>(sum) + h.frameBytes > bytes) {
      sum = NextCandidate(c, s, c->dataOffset + sum + 1, false) - c->dataOffset;
      continue;
    }
    if (s->frameTableCount == capacity) {
      const uint32_t grown = capacity + kFrameTableGrowth;
      void* block =
          GetEnginePool().Realloc(s->frameTable, sizeof(uint32_t) * grown, __FILE__, __LINE__, kMemoryTypeCodecs);
      if (block == nullptr) return kAudioOutOfMemory;
      s->frameTable = static_cast<uint32_t*>(block);
      capacity = grown;
    }
    s->frameTable[s->frameTableCount++] = sum;
    samples += h.samplesPerFrame;
    sum += h.frameBytes;
  }
  *lengthSamples = static_cast<uint32_t>(std::min<uint64_t>(samples, 0x7FFFFFFFu));
  return c->FileSeek(c->dataOffset);
}

AudioResult MpegOpen(AudioCodec* c, uint32_t mode, void*) {
  c->soundType = kSoundTypeMpeg;
  c->subSoundCount = 0;
  c->waveFormats = nullptr;
  c->dataOffset = 0;
  MpegState* s = new (StateOf(c)) MpegState();
  AudioResult result = c->FileSeek(0);
  if (result != kAudioOk) return result;

  RiffWrapperFound wrapper;
  result = ProbeRiffWrapper(c, kWaveTagMpeg, kWaveTagMpegLayer3, &wrapper);
  if (result != kAudioOk) return result;
  if (wrapper.wrapped) {
    c->dataOffset = wrapper.dataOffset;
    c->loopStart = wrapper.loopStart;
    c->loopEnd = wrapper.loopEnd;
    s->syncPoints = wrapper.syncPoints;
    s->syncPointCount = wrapper.syncPointCount;
    s->dataEnd = static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(wrapper.dataOffset) + wrapper.dataBytes, c->fileSize));
  } else {
    s->dataEnd = c->fileSize;
  }

  s->decoderBlock = GetEnginePool().Alloc(sizeof(MpegFrameDecoder), __FILE__, __LINE__, kMemoryTypeCodecs, true);
  if (s->decoderBlock == nullptr) return kAudioOutOfMemory;
  s->decoder = new (s->decoderBlock) MpegFrameDecoder();

  result = SkipId3v2Tags(c, s);
  if (result != kAudioOk) return result;
  result = FindFirstFrame(c, s, mode);
  if (result != kAudioOk) return result;
  const MpegFrameHeader& h = s->first;
  AudioWaveFormat& wave = s->wave;
  wave = AudioWaveFormat();
  wave.rate = h.rate;
  wave.channels = h.channels;
  s->compressed = (mode & kModeKeepCompressed) != 0;
  if (s->compressed) {
    wave.format = kSampleFormatCompressedB;
    if ((mode & (kModeHardware | kModeSoftware)) == 0) wave.mode |= kModeSoftware;
  } else {
    wave.format = kSampleFormatPcm16;
  }

  // A VBR header frame holds no audio: the data starts after it.
  result = ReadAt(c, s, c->dataOffset, s->frame, h.frameBytes);
  if (result != kAudioOk) return result;
  s->hasVbr = ReadMpegVbrHeader(s->frame, h.frameBytes, h, &s->vbr);
  if (s->hasVbr) {
    s->vbrStart = c->dataOffset;
    c->dataOffset += h.frameBytes;
    uint8_t next[4];
    MpegFrameHeader following;
    if (ReadAt(c, s, c->dataOffset, next, 4) != kAudioOk || !ParseMpegHeader(next, &following) ||
        !SameMpegStream(h, following)) {
      return kAudioUnsupported;  // a VBR header and no audio after it
    }
  }
  s->bytesPerFrameDecoded = h.samplesPerFrame * static_cast<uint32_t>(h.channels) * 2u;
  s->frameSize = (h.frameBytes + 1u) & ~1u;
  // Layers I and II carry nothing over from earlier frames but the filter's
  // history: a short pre-roll rebuilds it.
  if (h.layer != 3) s->flags |= kMpegFlagShortPreroll;

  const uint32_t bytes = DataBytes(c, s);
  wave.lengthBytes = bytes;
  s->flags |= kMpegFlagExactLength;
  // Data kept compressed is walked frame by frame when it plays: its length
  // is counted the same way, so that the sound ends where its frames do. A
  // sample is sized from its length before a frame is decoded: its frames
  // are counted too (a walk over the headers, far cheaper than the decode
  // that follows), so that it holds no made-up silence at its end and its
  // loop ends on its last frame. Only a stream keeps the estimate.
  const bool countFrames = (mode & kMpegModeFrameTable) != 0 || s->compressed || (mode & kModeStream) == 0;
  // A count no data of this size can hold is a damaged header, counted
  // frames or not.
  const uint64_t vbrSamples = static_cast<uint64_t>(s->vbr.frameCount) * h.samplesPerFrame;
  if (s->hasVbr && s->vbr.hasFrameCount &&
      (s->vbr.frameCount == 0 || s->vbr.frameCount > bytes / kMpegMinFrameBytes + 1 || vbrSamples >= 0x7FFFFFFFu)) {
    return kAudioUnsupported;
  }
  if (countFrames && c->file != nullptr && c->file->IsSeekable()) {
    result = BuildFrameTable(c, s, &wave.lengthSamples);
    if (result != kAudioOk) return result;
    if ((mode & kMpegModeFrameTable) == 0) FreeFrameTable(s);
  } else if (s->hasVbr && s->vbr.hasFrameCount) {
    wave.lengthSamples = static_cast<uint32_t>(vbrSamples);
  } else {
    const uint64_t frames = (static_cast<uint64_t>(bytes) + s->frameSize - 1) / s->frameSize + 1;
    wave.lengthSamples = static_cast<uint32_t>(
        std::min<uint64_t>(frames * s->bytesPerFrameDecoded / 2 / static_cast<uint32_t>(h.channels), 0x7FFFFFFEu));
    s->flags &= ~kMpegFlagExactLength;
  }

  if (s->compressed) {
    // The system's shared decoders decode the frames while they play.
    FreeFrameTable(s);
    FreeDecoder(s);
  } else {
    result = s->decoder->Open(h.rate, h.channels);
    if (result != kAudioOk) return result;
  }
  wave.blockAlign = static_cast<uint32_t>(h.channels) * kMpegMaxFrameSamples * 2u;
  wave.loopStart = c->loopStart;
  wave.loopEnd = c->loopEnd;
  if (c->loopStart < c->loopEnd) wave.mode |= kModeLoop;
  c->waveFormats = &wave;
  result = c->FileSeek(c->dataOffset);
  if (result != kAudioOk) return result;
  return s->decoder != nullptr ? s->decoder->Reset() : kAudioOk;
}

// The next frame at or after the file position: its header, with the file
// just after the header. Bytes that are not a frame of the stream are
// stepped over one at a time, an ID3v1 tag as a whole; after a step (or at
// once when asked) the frame must be followed by a header of the same
// layer. 22 at the end of the data (a frame cut short there included).
AudioResult FindNextFrame(AudioCodec* c, MpegState* s, MpegFrameHeader* out, uint8_t* headerBytes) {
  uint32_t at = 0;
  AudioResult result = c->FileTell(&at);
  if (result != kAudioOk) return result;
  const bool seekable = c->file != nullptr && c->file->IsSeekable();
  for (bool firstAttempt = true;; firstAttempt = false) {
    if (static_cast<uint64_t>(at) + 4 > s->dataEnd) return kAudioEndOfFile;
    uint8_t bytes[4];
    result = firstAttempt ? ReadHere(c, s, bytes, 4) : ReadAt(c, s, at, bytes, 4);
    if (result != kAudioOk) return result;
    MpegFrameHeader h;
    bool good = ParseMpegHeader(bytes, &h) && SameMpegStream(s->first, h);
    if (good && static_cast<uint64_t>(at) + h.frameBytes > s->dataEnd) return kAudioEndOfFile;
    if (good && seekable && (!firstAttempt || (s->flags & kMpegFlagVerifyNext) != 0)) {
      const uint32_t next = at + h.frameBytes;
      uint8_t following[4];
      if (static_cast<uint64_t>(next) + 4 <= s->dataEnd) {
        result = ReadAt(c, s, next, following, 4);
        if (result != kAudioOk) return result;
        const uint32_t word = static_cast<uint32_t>(following[0]) << 24 | static_cast<uint32_t>(following[1]) << 16;
        const int32_t layer = static_cast<int32_t>(4 - ((following[1] >> 1) & 3u));
        good = (word & 0xFFE00000u) == 0xFFE00000u && layer == s->first.layer;
      }
      if (good) {
        result = c->FileSeek(at + 4);
        if (result != kAudioOk) return result;
      }
    }
    if (good) {
      *out = h;
      std::memcpy(headerBytes, bytes, 4);
      return kAudioOk;
    }
    if (std::memcmp(bytes, "TAG", 3) == 0 && static_cast<uint64_t>(at) + kId3v1Bytes <= s->dataEnd) {
      at += kId3v1Bytes;
    } else {
      at = NextCandidate(c, s, at + 1, true);
    }
  }
}

// Decodes the next frame into out (which holds a whole frame).
AudioResult DecodeNextFrame(AudioCodec* c, MpegState* s, int16_t* out, uint32_t* produced) {
  *produced = 0;
  MpegFrameHeader h;
  AudioResult result = FindNextFrame(c, s, &h, s->frame);
  if (result != kAudioOk) return result;
  result = ReadHere(c, s, s->frame + 4, h.frameBytes - 4);
  if (result != kAudioOk) return result;
  return s->decoder->DecodeFrame(s->frame, h.frameBytes, h, out, kPcmFrameBytesMax, produced);
}

// Raw frames of data kept compressed: the bytes as they are.
AudioResult ReadCompressed(AudioCodec* c, MpegState* s, uint8_t* out, uint32_t bytes, uint32_t* bytesRead) {
  uint32_t at = 0;
  AudioResult result = c->FileTell(&at);
  if (result != kAudioOk) return result;
  if (at >= s->dataEnd) return kAudioEndOfFile;
  const uint32_t want = std::min(bytes, s->dataEnd - at);
  result = c->FileRead(out, want, bytesRead);
  if (result == kAudioOk && want < bytes) return kAudioEndOfFile;
  return result;
}

AudioResult MpegRead(AudioCodec* c, void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  MpegState* s = StateOf(c);
  *bytesRead = 0;
  if (c->waveFormats == nullptr) return kAudioExhausted;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (s->pooled != nullptr) {
    const uint32_t frameBytes = 2u * static_cast<uint32_t>(s->first.channels);
    uint32_t frames = 0;
    AudioResult result = s->pooled->Read(s->decoder, static_cast<int16_t*>(buffer), bytes / frameBytes, &frames);
    *bytesRead = frames * frameBytes;
    return result;
  }
  if (s->compressed) return ReadCompressed(c, s, out, bytes, bytesRead);
  if (s->decoder == nullptr) return kAudioExhausted;
  uint32_t total = 0;
  AudioResult result = kAudioOk;
  while (total < bytes) {
    if (s->stagingCursor < s->stagingValid) {
      const uint32_t n = std::min(bytes - total, s->stagingValid - s->stagingCursor);
      std::memcpy(out + total, reinterpret_cast<uint8_t*>(s->staging) + s->stagingCursor, n);
      s->stagingCursor += n;
      total += n;
      continue;
    }
    uint32_t produced = 0;
    const uint32_t left = bytes - total;
    // Whole frames straight into the caller's buffer while they fit, only
    // the last piece through the staging buffer; 2-byte aligned targets only.
    const bool direct = left >= kPcmFrameBytesMax && ((reinterpret_cast<uintptr_t>(out + total) & 1u) == 0);
    if (direct) {
      result = DecodeNextFrame(c, s, reinterpret_cast<int16_t*>(out + total), &produced);
      total += produced;
    } else {
      result = DecodeNextFrame(c, s, s->staging, &produced);
      s->stagingValid = produced;
      s->stagingCursor = 0;
    }
    if (result != kAudioOk) break;
    if (produced == 0) break;
  }
  *bytesRead = total;
  return result;
}

uint32_t OffsetOfFrame(AudioCodec* c, MpegState* s, uint32_t frameIndex, uint32_t position, uint32_t discard) {
  const uint32_t channels = static_cast<uint32_t>(s->first.channels);
  const uint32_t bytes = DataBytes(c, s);
  const uint32_t discardSamples = discard / (2u * channels);
  if (discardSamples >= position) return 0;  // the pre-roll reaches back to the start
  if ((c->mode & kMpegModeFrameTable) != 0 && s->frameTable != nullptr && s->frameTableCount > 0) {
    return s->frameTable[std::min(frameIndex, s->frameTableCount - 1)];
  }
  const uint32_t lengthSamples = s->wave.lengthSamples;
  if (s->hasVbr && s->vbr.hasTableOfContents && lengthSamples > 0) {
    double p = 100.0 * (static_cast<double>(position) - discardSamples) / lengthSamples;
    p = std::clamp(p, 0.0, 100.0);
    const uint32_t i = std::min<uint32_t>(static_cast<uint32_t>(p), 99);
    const double a = s->vbr.tableOfContents[i];
    const double b = i < 99 ? s->vbr.tableOfContents[i + 1] : 256.0;
    // The table maps time to the bytes from the VBR header's own frame on.
    const double tableBytes = static_cast<double>(s->dataEnd - s->vbrStart);
    const double absolute = s->vbrStart + tableBytes * (a + (p - i) * (b - a)) / 256.0;
    return static_cast<uint32_t>(std::clamp(absolute - c->dataOffset, 0.0, static_cast<double>(bytes)));
  }
  const uint64_t framesInFile = static_cast<uint64_t>(channels) * 2u * lengthSamples / s->bytesPerFrameDecoded;
  if (framesInFile == 0) return 0;
  const uint64_t perFrame = (bytes + framesInFile - 1) / framesInFile;
  return static_cast<uint32_t>(std::min<uint64_t>(perFrame * frameIndex, 0xFFFFFFFFu));
}

AudioResult MpegSetPosition(AudioCodec* c, int32_t, uint32_t position, uint32_t unit) {
  MpegState* s = StateOf(c);
  if (c->waveFormats == nullptr) return kAudioExhausted;
  s->stagingValid = s->stagingCursor = 0;
  if (s->pooled != nullptr) {
    return unit == kTimeUnitSamples ? s->pooled->Seek(s->decoder, position) : kAudioCannotSeek;
  }
  if (unit == kTimeUnitRawBytes) {
    const uint64_t target = std::min<uint64_t>(static_cast<uint64_t>(c->dataOffset) + position, s->dataEnd);
    if (s->decoder != nullptr) s->decoder->Reset();
    return c->FileSeek(static_cast<uint32_t>(target));
  }
  if (s->compressed || s->decoder == nullptr) {
    // Data kept compressed is positioned by the shared decoders; only its
    // start is a place in the file.
    return position == 0 ? c->FileSeek(c->dataOffset) : kAudioCannotSeek;
  }
  const uint32_t channels = static_cast<uint32_t>(s->first.channels);
  const uint64_t byteTarget = 2ull * ((static_cast<uint64_t>(channels) * position) & 0x7FFFFFFFu);
  uint32_t frameIndex = static_cast<uint32_t>(byteTarget / s->bytesPerFrameDecoded);
  uint64_t discard = byteTarget - static_cast<uint64_t>(frameIndex) * s->bytesPerFrameDecoded;
  if (byteTarget != 0) {
    uint32_t back = std::min(frameIndex, MpegPrerollFrames(s->first.layer, s->first.samplesPerFrame));
    // Start where the decoding from the start stands in the same phase of
    // the synthesis filter (exact with the frame table, where frame indices
    // are known).
    while (((frameIndex - back) % MpegPrerollAlignment(s->first.samplesPerFrame)) != 0 && frameIndex > back) ++back;
    frameIndex -= back;
    discard += static_cast<uint64_t>(back) * s->bytesPerFrameDecoded;
  }
  const uint32_t samplePosition = static_cast<uint32_t>(byteTarget / (2u * channels));
  uint64_t offset = OffsetOfFrame(c, s, frameIndex, samplePosition, static_cast<uint32_t>(discard));
  uint64_t target = static_cast<uint64_t>(c->dataOffset) + offset;
  if (target > s->dataEnd) target = c->dataOffset;
  // Nothing of the decoder's history before the jump belongs here.
  AudioResult result = s->decoder->Reset();
  if (result != kAudioOk) return result;
  result = c->FileSeek(static_cast<uint32_t>(target));
  if (result != kAudioOk) return result;
  if ((s->flags & kMpegFlagShortPreroll) == 0) s->flags |= kMpegFlagVerifyNext;
  static thread_local uint8_t scratch[kDiscardPiece];
  result = kAudioOk;
  while (discard > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(discard, kDiscardPiece));
    uint32_t got = 0;
    result = MpegRead(c, scratch, piece, &got);
    s->flags &= ~kMpegFlagVerifyNext;  // only the first frame after the jump
    if (result != kAudioOk) break;
    discard -= got == 0 ? piece : std::min<uint64_t>(got, discard);
  }
  s->flags &= ~kMpegFlagVerifyNext;
  // Seeking to the very end leaves nothing to read: not a failure.
  return result == kAudioEndOfFile ? kAudioOk : result;
}

AudioResult MpegSoundCreated(AudioCodec* c, int32_t subSound, void* soundPointer) {
  MpegState* s = StateOf(c);
  // The probe calls before the sound exists: the points wait for it.
  if (soundPointer == nullptr || s->syncPoints == nullptr) return kAudioOk;
  auto* sound = static_cast<AudioSound*>(soundPointer);
  for (uint32_t i = 0; i < s->syncPointCount; ++i) {
    const WaveSyncPoint& p = s->syncPoints[i];
    AudioResult result =
        sound->AddSyncPoint(p.sampleOffset, kTimeUnitSamples, p.name[0] != '\0' ? p.name : nullptr, nullptr, subSound,
                            false);
    if (result != kAudioOk) return result;
  }
  sound->RenumberSyncPoints();
  FreeSyncPoints(s);
  return kAudioOk;
}

AudioResult MpegResetHook(AudioCodec* c) {
  MpegState* s = StateOf(c);
  s->stagingValid = s->stagingCursor = 0;
  return s->decoder != nullptr ? s->decoder->Reset() : kAudioOk;
}

}  // namespace

AudioResult MpegPreparePooledDecoder(AudioCodec* c, const AudioWaveFormat& wave) {
  if (c == nullptr || c->file == nullptr || c->file->GetKind() != kAudioFileKindMemory) return kAudioInvalidArgument;
  if (wave.format != kSampleFormatCompressedB || wave.channels < 1 ||
      wave.channels > static_cast<int32_t>(kMpegMaxChannels)) {
    return kAudioUnsupported;
  }
  MpegState* s = StateOf(c);
  c->waveFormats = nullptr;
  if (s->pooled == nullptr) {
    // The instance was made by the pool, never opened: its state starts here.
    new (s) MpegState();
    s->pooledBlock = GetEnginePool().Alloc(sizeof(MpegCompressedReader), __FILE__, __LINE__, kMemoryTypeCodecs, true);
    s->decoderBlock = GetEnginePool().Alloc(sizeof(MpegFrameDecoder), __FILE__, __LINE__, kMemoryTypeCodecs, true);
    if (s->pooledBlock != nullptr) s->pooled = new (s->pooledBlock) MpegCompressedReader();
    if (s->decoderBlock != nullptr) s->decoder = new (s->decoderBlock) MpegFrameDecoder();
    if (s->pooled == nullptr || s->decoder == nullptr) {
      MpegClose(c);
      return kAudioOutOfMemory;
    }
  }
  const auto* file = static_cast<const AudioFileKind1*>(c->file);
  AudioResult result = s->pooled->Attach(file->GetMemory(), c->fileSize);
  if (result != kAudioOk) return result;
  const MpegFrameHeader& h = s->pooled->GetHeader();
  // The voice reads frames of the sound's channel count.
  if (h.channels != wave.channels) return kAudioUnsupported;
  if (!s->decoder->IsOpen() || h.rate != s->first.rate || h.channels != s->first.channels) {
    result = s->decoder->Open(h.rate, h.channels);
    if (result != kAudioOk) return result;
  }
  s->first = h;
  s->wave = wave;
  s->wave.format = kSampleFormatPcm16;
  s->compressed = false;
  c->subSoundCount = 0;
  c->dataOffset = 0;
  c->waveFormats = &s->wave;
  return kAudioOk;
}

AudioResult GetMpegCodecInfo(AudioCodec* codec, MpegCodecInfo* out) {
  if (codec == nullptr || out == nullptr || codec->description.open != GetMpegCodecDescription()->open) {
    return kAudioInvalidArgument;
  }
  MpegState* s = StateOf(codec);
  if (codec->waveFormats == nullptr) return kAudioExhausted;
  out->layer = s->first.layer;
  out->version = s->first.version;
  out->samplesPerFrame = s->first.samplesPerFrame;
  out->bytesPerFrameDecoded = s->bytesPerFrameDecoded;
  out->flags = s->flags;
  out->frameTableEntries = s->frameTableCount;
  out->hasVbrHeader = s->hasVbr;
  out->hasTableOfContents = s->hasVbr && s->vbr.hasTableOfContents;
  out->vbrFrameCount = s->vbr.frameCount;
  return kAudioOk;
}

const AudioCodecDescription* GetMpegCodecDescription() {
  static const AudioCodecDescription description = [] {
    AudioCodecDescription d;
    d.name = "mpeg audio";
    d.timeUnits = kTimeUnitSamples | kTimeUnitRawBytes;
    d.open = MpegOpen;
    d.close = MpegClose;
    d.read = MpegRead;
    d.setPosition = MpegSetPosition;
    d.soundCreated = MpegSoundCreated;
    d.reset = MpegResetHook;
    d.typeId = kSoundTypeMpeg;
    d.instanceSize = CodecInstanceBytes<MpegState>();
    return d;
  }();
  return &description;
}

}  // namespace orrery
