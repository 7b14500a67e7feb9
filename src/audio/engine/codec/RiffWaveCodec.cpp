/*
 * Opens RIFF/WAVE data and delivers its samples in one of four ways: file bytes as stored, IMA
 * ADPCM blocks decoded to 16-bit, IMA blocks passed on compressed, or the output of an external
 * converter. WaveOpen walks the chunks, checks the format, fixes the kind and publishes
 * waveFormats near its end; reading and positioning then branch on that kind. Decoded IMA data is
 * carried between reads by a valid count and a cursor, which must be cleared whenever the file
 * position is moved. A pooled decoder gets the same state from RiffWavePreparePooledDecoder
 * without any header being parsed.
 */
#include "audio/engine/codec/RiffWaveCodec.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "audio/engine/codec/ImaAdpcm.h"
#include "audio/engine/codec/ImaDecoderPool.h"
#include "audio/engine/codec/SndfileConversion.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {
namespace {

// Loaded once by an open that needs a converter; the codec then keeps its own copy, so a
// replacement affects later opens only.
std::atomic<const WaveConversionProvider*> gProvider{GetSndfileConversionProvider()};

// Pcm and ImaCompressed hand out file bytes, ImaDecoded goes through the staging and decoded
// buffers, and Converted leaves reading and seeking to the provider.
enum class WaveKind : int32_t { Pcm, ImaDecoded, ImaCompressed, Converted };

// Owns the two block buffers, the sync points and the converter; WaveClose releases them.
// blockAlign is the size of one frame for PCM and of one encoded block for IMA.
struct RiffWaveState {
  AudioWaveFormat wave;
  WaveChunkInfo chunks;
  WaveKind kind = WaveKind::Pcm;
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint16_t blockAlign = 0;
  uint16_t bits = 0;
  uint32_t samplesPerBlock = 0;
  uint8_t* staging = nullptr;  // one encoded block
  int16_t* decoded = nullptr;  // one decoded block
  uint32_t decodedValid = 0;   // bytes
  // Also in bytes; once it reaches decodedValid, the next read has to decode another block.
  uint32_t decodedCursor = 0;
  WaveSyncPoint* sync = nullptr;
  uint32_t syncCount = 0;
  void* converter = nullptr;
  // The provider that made the converter, kept so that reads, seeks and the close go to the same
  // one after gProvider changes.
  const WaveConversionProvider* provider = nullptr;
};

RiffWaveState* StateOf(AudioCodec* c) { return c->Extension<RiffWaveState>(); }

// Assembled byte by byte, so neither the alignment of the pointer nor the host's byte order
// matters.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
bool IsId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The tail every extensible sub-format identifier of the base formats shares.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// All n bytes or a failure (22 when the file ended first).
AudioResult ReadExact(AudioCodec* c, void* buffer, uint32_t n) {
  uint32_t got = 0;
  AudioResult result = c->FileRead(buffer, n, &got);
  // A short read that reports success still counts as a failure here, so callers never parse a
  // partly filled buffer.
  if (result == kAudioOk && got == n) return kAudioOk;
  return result == kAudioOk ? kAudioEndOfFile : result;
}

void FreeBlock(void* block) {
  if (block != nullptr) GetEnginePool().Free(block, __FILE__, __LINE__);
}

// WaveOpen returns on failure without freeing what it already allocated, so those blocks stay in
// the state until this runs. Pointers are nulled after freeing, which makes a second close
// harmless.
AudioResult WaveClose(AudioCodec* c) {
  RiffWaveState* s = StateOf(c);
  if (s->converter != nullptr && s->provider != nullptr && s->provider->close != nullptr) s->provider->close(s->converter);
  s->converter = nullptr;
  FreeBlock(s->staging);
  FreeBlock(s->decoded);
  FreeBlock(s->sync);
  s->staging = nullptr;
  s->decoded = nullptr;
  s->sync = nullptr;
  s->syncCount = 0;
  s->decodedValid = s->decodedCursor = 0;
  c->waveFormats = nullptr;
  return kAudioOk;
}

// Names from the label chunks of an associated-data list, bounded by the
// list's own size.
void ReadLabels(AudioCodec* c, uint32_t start, uint32_t end, WaveSyncPoint* points, uint32_t count) {
  // Kept in 64 bits, because a declared chunk size near 4 GB would wrap a 32-bit position back
  // into the list and the walk might not end.
  uint64_t pos = start;
  while (pos + 8 <= end) {
    uint8_t header[8];
    if (c->FileSeek(static_cast<uint32_t>(pos)) != kAudioOk || ReadExact(c, header, 8) != kAudioOk) return;
    uint32_t size = Le32(header + 4);
    uint64_t payload = pos + 8;
    uint32_t body = static_cast<uint32_t>(std::min<uint64_t>(size, end - payload));
    if (IsId(header, "labl") && body >= 4) {
      // Four bytes of cue id followed by the text; a longer label is cut to this size.
      uint8_t text[4 + kWaveSyncNameBytes] = {};
      uint32_t take = std::min<uint32_t>(body, sizeof(text));
      if (ReadExact(c, text, take) != kAudioOk) return;
      uint32_t id = Le32(text);
      for (uint32_t i = 0; i < count; ++i) {
        if (points[i].cueId != id) continue;
        // One byte is held back for the terminator. A label chunk of 10 bytes has 6 bytes of text
        // after its id.
        uint32_t n = std::min<uint32_t>(take - 4, kWaveSyncNameBytes - 1);
        std::memcpy(points[i].name, text + 4, n);
        points[i].name[n] = 0;
        // Only the first point with this id gets the name; a later label for the same id replaces
        // it.
        break;
      }
    }
    pos = payload + size + (size & 1u);
  }
}

}  // namespace

// Null is allowed and makes formats other than PCM, float and IMA unsupported. The provider must
// outlive the codecs opened with it, since they keep the pointer.
void SetWaveConversionProvider(const WaveConversionProvider* provider) { gProvider.store(provider); }

// Fills info and hands the caller a pool block of sync points to free. A chunk header that cannot
// be read ends the walk with kAudioOk, so the caller must check hasFormat and dataOffset itself.
// The first format, data, cue and label list count, while a later sampler chunk with loops
// replaces an earlier one. info must come in with dataOffset at 0xFFFFFFFF, the mark for no data
// found.
AudioResult RiffWaveWalkChunks(AudioCodec* c, uint32_t riffEnd, WaveChunkInfo* info, WaveSyncPoint** syncPoints,
                               uint32_t* syncPointCount) {
  *syncPoints = nullptr;
  *syncPointCount = 0;
  // Every chunk is bounded by the real size, whatever the RIFF size says.
  uint64_t end = std::min<uint64_t>(riffEnd, c->fileSize);
  // The first chunk follows the 12 bytes of RIFF id, size and WAVE id.
  uint64_t pos = 12;
  // The label list is only noted during the walk, because it may come before the cue chunk whose
  // points it names.
  uint32_t listStart = 0;
  uint32_t listEnd = 0;
  bool seekable = c->file == nullptr || c->file->IsSeekable();
  while (pos + 8 <= end) {
    uint8_t header[8];
    // Seeking to each chunk anew lets the branches below read as much or as little of the body as
    // they need.
    if (c->FileSeek(static_cast<uint32_t>(pos)) != kAudioOk || ReadExact(c, header, 8) != kAudioOk) break;
    const uint32_t size = Le32(header + 4);
    const uint64_t payload = pos + 8;
    // The loop condition keeps payload at or below end, so the subtraction cannot wrap. A data
    // chunk declaring 0xFFFFFFFF bytes at payload 44 of a 1044-byte file gets a body of 1000.
    const uint32_t body = static_cast<uint32_t>(std::min<uint64_t>(size, end - payload));
    if (IsId(header, "fmt ") && !info->hasFormat) {
      // Fewer than the 16 bytes every tag needs: no usable format.
      if (body < 16) return kAudioUnsupported;
      // A longer format chunk is cut to the array; formatBytes tells later checks which fields are
      // really there.
      info->formatBytes = std::min<uint32_t>(body, sizeof(info->format));
      AudioResult result = ReadExact(c, info->format, info->formatBytes);
      if (result != kAudioOk) return kAudioUnsupported;
      info->hasFormat = true;
    } else if (IsId(header, "data") && info->dataOffset == 0xFFFFFFFF) {
      info->dataOffset = static_cast<uint32_t>(payload);
      info->dataBytes = body;
      if (!seekable) break;  // what follows the data cannot be reached
    } else if (IsId(header, "smpl") && body >= 60) {
      uint8_t sampler[60];
      // The loop count sits at byte 28 and the first loop record at 36, with its start and end 8
      // and 12 bytes in. Further loops are ignored.
      if (ReadExact(c, sampler, 60) == kAudioOk && Le32(sampler + 28) > 0) {
        info->loopStart = Le32(sampler + 36 + 8);
        info->loopEnd = Le32(sampler + 36 + 12);
      }
    } else if (IsId(header, "cue ") && body >= 4 && *syncPoints == nullptr) {
      uint8_t countBytes[4];
      if (ReadExact(c, countBytes, 4) == kAudioOk) {
        // The declared count is capped by the 24-byte entries that fit: a body of 52 bytes allows
        // (52 - 4) / 24 = 2, whatever the file claims. This also bounds the allocation.
        uint32_t count = std::min<uint32_t>(Le32(countBytes), (body - 4) / 24);
        if (count > 0) {
          auto* points = static_cast<WaveSyncPoint*>(
              GetEnginePool().Alloc(sizeof(WaveSyncPoint) * count, __FILE__, __LINE__, kMemoryTypeSyncPoints, true));
          if (points == nullptr) return kAudioOutOfMemory;
          uint32_t made = 0;
          for (; made < count; ++made) {
            uint8_t entry[24];
            // A failed read keeps the entries made so far; only those are counted in
            // syncPointCount.
            if (ReadExact(c, entry, 24) != kAudioOk) break;
            points[made] = WaveSyncPoint();
            points[made].cueId = Le32(entry);
            points[made].sampleOffset = Le32(entry + 20);
          }
          *syncPoints = points;
          *syncPointCount = made;
        }
      }
    } else if (IsId(header, "LIST") && body >= 4 && listEnd == 0) {
      uint8_t type[4];
      // Lists of other types leave listEnd at 0, so a later label list is still found.
      if (ReadExact(c, type, 4) == kAudioOk && IsId(type, "adtl")) {
        listStart = static_cast<uint32_t>(payload + 4);
        listEnd = static_cast<uint32_t>(payload + body);
      }
    }
    // The step uses the declared size, not the clamped body, so a chunk that runs past the end
    // also ends the loop.
    pos = payload + size + (size & 1u);  // chunks are padded to even sizes
  }
  if (listEnd != 0 && *syncPointCount > 0) ReadLabels(c, listStart, listEnd, *syncPoints, *syncPointCount);
  return kAudioOk;
}

namespace {

AudioResult WaveOpen(AudioCodec* c, uint32_t mode, void*) {
  c->soundType = kSoundTypeRiffWave;
  c->subSoundCount = 0;
  c->waveFormats = nullptr;
  RiffWaveState* s = new (StateOf(c)) RiffWaveState();
  AudioResult result = c->FileSeek(0);
  if (result != kAudioOk) return result;
  uint8_t header[12];
  uint32_t got = 0;
  result = c->FileRead(header, 12, &got);
  // Tested before the read result, so a short file of another type reports kAudioUnsupported and
  // not the end of the file.
  if (got >= 4 && !IsId(header, "RIFF")) return kAudioUnsupported;
  if (result != kAudioOk || got < 12) return result == kAudioOk ? kAudioEndOfFile : result;
  if (!IsId(header + 8, "WAVE")) return kAudioUnsupported;
  // The RIFF size leaves out its own 8-byte header; the sum is made in 64 bits so that a size of
  // 0xFFFFFFFF does not wrap.
  const uint64_t riffEnd = 8ull + Le32(header + 4);
  c->dataOffset = 0xFFFFFFFF;
  result = RiffWaveWalkChunks(c, static_cast<uint32_t>(std::min<uint64_t>(riffEnd, 0xFFFFFFFFu)), &s->chunks, &s->sync,
                              &s->syncCount);
  if (result != kAudioOk) return result;
  const WaveChunkInfo& w = s->chunks;
  if (!w.hasFormat || w.dataOffset == 0xFFFFFFFF) {
    c->dataOffset = 0;
    return kAudioUnsupported;
  }
  c->dataOffset = w.dataOffset;
  uint16_t tag = Le16(w.format);
  s->channels = Le16(w.format + 2);
  const uint32_t rate = Le32(w.format + 4);
  s->blockAlign = Le16(w.format + 12);
  s->bits = Le16(w.format + 14);
  if (tag == kWaveTagMpeg || tag == kWaveTagMpegLayer3) return kAudioUnsupported;  // the MPEG codec's
  // A zero blockAlign has to be refused here because the length and seek calculations divide by it
  // or step by it.
  if (s->channels == 0 || s->channels > kWaveMaxChannels || rate == 0 || rate > kWaveMaxRate || s->blockAlign == 0)
    return kAudioUnsupported;
  AudioWaveFormat& wave = s->wave;
  wave = AudioWaveFormat();
  // The extensible form needs 40 bytes: the channel mask is at 20 and the sub-format identifier at
  // 24. The identifier's first two bytes are the real tag, which then takes the ordinary PCM or
  // float path below.
  if (tag == kWaveTagExtensible) {
    if (w.formatBytes < 40 || std::memcmp(w.format + 26, kSubFormatTail, sizeof(kSubFormatTail)) != 0)
      return kAudioUnsupported;
    tag = Le16(w.format + 24);
    if (tag != kWaveTagPcm && tag != kWaveTagFloat) return kAudioUnsupported;
    wave.channelMask = Le32(w.format + 20);
  }
  s->tag = tag;
  uint32_t lengthBytes = w.dataBytes;
  if (tag == kWaveTagPcm || tag == kWaveTagFloat) {
    if (tag == kWaveTagFloat) {
      if (s->bits != 32) return kAudioUnsupported;
      wave.format = kSampleFormatFloat;
    } else {
      switch (s->bits) {
        case 8: wave.format = kSampleFormatPcm8; break;
        case 16: wave.format = kSampleFormatPcm16; break;
        case 24: wave.format = kSampleFormatPcm24; break;
        case 32: wave.format = kSampleFormatPcm32; break;
        default: return kAudioUnsupported;
      }
    }
    // Reading and seeking take blockAlign as the frame size, so it must match exactly: 24-bit
    // stereo needs 2 * 24 / 8 = 6.
    if (s->blockAlign != static_cast<uint32_t>(s->channels) * s->bits / 8) return kAudioUnsupported;
    lengthBytes -= lengthBytes % s->blockAlign;  // never half a frame
    wave.lengthSamples = lengthBytes / s->blockAlign;
    s->kind = WaveKind::Pcm;
  } else if (tag == kWaveTagImaAdpcm || tag == kWaveTagImaAdpcmOther) {
    if (s->bits != 4) return kAudioUnsupported;
    s->samplesPerBlock = ImaSamplesPerBlock(s->blockAlign, s->channels);
    if (s->samplesPerBlock == 0) return kAudioUnsupported;
    // The format extension may state the samples per block; zero or an absent field is accepted,
    // but a value that differs from the one derived from the block size is not.
    if (w.formatBytes >= 20) {
      uint16_t declared = Le16(w.format + 18);
      if (declared != 0 && declared != s->samplesPerBlock) return kAudioUnsupported;
    }
    const uint32_t blocks = lengthBytes / s->blockAlign;
    const uint32_t rest = lengthBytes % s->blockAlign;
    const uint32_t header = 4u * s->channels;
    uint64_t samples = static_cast<uint64_t>(blocks) * s->samplesPerBlock;
    // A cut last block still counts: its header holds one sample per channel, and each further 4
    // bytes per channel hold 8. A stereo rest of 24 bytes gives 1 + (24 - 8) / 8 * 8 = 17 samples.
    if (rest >= header) samples += 1 + (rest - header) / header * 8;
    wave.lengthSamples = static_cast<uint32_t>(std::min<uint64_t>(samples, 0x7FFFFFFF));
    bool keep = (mode & kModeKeepCompressed) != 0;
    if (keep && s->channels > 2) return kAudioTooManyChannels;
    // The mixer's compressed form is blocks of 64 samples; other layouts are
    // decoded instead.
    if (keep && s->blockAlign != 36u * s->channels) {
      keep = false;
      // The mode bit is cleared on the codec too, so that it agrees with the 16-bit PCM now
      // delivered.
      c->mode &= ~kModeKeepCompressed;
    }
    if (keep) {
      wave.format = kSampleFormatImaAdpcm;
      s->kind = WaveKind::ImaCompressed;
      // The data plays through the system's shared decoders: they exist,
      // and each has room for one decoded block of 16-bit samples of the
      // decoders' two channels.
      if (c->system != nullptr) {
        ImaDecoderPool* decoders = nullptr;
        result = c->system->GetImaDecoders(&decoders);
        if (result != kAudioOk) return result;
        // The size is in bytes: 16 bits * 64 samples / 8 * 2 channels = 256.
        result = decoders->ProvideBuffers(16u * s->samplesPerBlock / 8u * kImaDecoderChannels);
        if (result != kAudioOk) return result;
      }
    } else {
      wave.format = kSampleFormatPcm16;
      s->kind = WaveKind::ImaDecoded;
      s->staging = static_cast<uint8_t*>(
          GetEnginePool().Alloc(s->blockAlign, __FILE__, __LINE__, kMemoryTypeCodecs, false));
      s->decoded = static_cast<int16_t*>(GetEnginePool().Alloc(
          static_cast<size_t>(s->samplesPerBlock) * s->channels * 2, __FILE__, __LINE__, kMemoryTypeCodecs, false));
      if (s->staging == nullptr || s->decoded == nullptr) return kAudioOutOfMemory;
    }
  } else {
    const WaveConversionProvider* provider = gProvider.load();
    if (provider == nullptr || provider->open == nullptr) return kAudioUnsupported;
    int32_t channels = 0;
    int32_t decodedRate = 0;
    uint32_t frames = 0;
    result = provider->open(c, s->chunks, &s->converter, &channels, &decodedRate, &frames);
    if (result != kAudioOk) {
      // Cleared so that WaveClose does not close a converter whose open failed.
      s->converter = nullptr;
      return result == kAudioOutOfMemory ? result : kAudioUnsupported;
    }
    // Stored before the channel check, because WaveClose needs it to close the converter if that
    // check fails.
    s->provider = provider;
    if (channels <= 0 || channels > static_cast<int32_t>(kWaveMaxChannels)) return kAudioUnsupported;
    s->channels = static_cast<uint16_t>(channels);
    wave.format = kSampleFormatPcm16;
    wave.lengthSamples = frames;
    s->kind = WaveKind::Converted;
  }
  wave.channels = s->channels;
  wave.rate = static_cast<int32_t>(rate);
  // For decoded IMA, blockAlign and lengthBytes still describe the encoded data although the
  // format says 16-bit PCM; DecodeNextBlock relies on that to find the end of the data.
  wave.blockAlign = s->blockAlign;
  wave.lengthBytes = lengthBytes;
  wave.loopStart = w.loopStart;
  wave.loopEnd = w.loopEnd;
  c->loopStart = w.loopStart;
  c->loopEnd = w.loopEnd;
  if (w.loopStart < w.loopEnd) wave.mode = kModeLoop;
  c->waveFormats = &s->wave;
  // The chunk walk leaves the file position anywhere, so it is moved to the first sample. A
  // converter was given the codec itself at its open, so its position is left alone.
  if (s->kind != WaveKind::Converted) {
    result = c->FileSeek(c->dataOffset);
    if (result != kAudioOk) return result;
  }
  return kAudioOk;
}

// Decodes the next IMA block into the decoded buffer; false at the end.
AudioResult DecodeNextBlock(AudioCodec* c, RiffWaveState* s) {
  // Emptied first, so that a failure below leaves no old samples for the next read to copy.
  s->decodedValid = s->decodedCursor = 0;
  uint32_t at = 0;
  // The file position is the only record of which block comes next, so it must stand at a block's
  // start whenever this is called.
  AudioResult result = c->FileTell(&at);
  if (result != kAudioOk) return result;
  const uint32_t end = c->dataOffset + s->wave.lengthBytes;
  if (at >= end) return kAudioEndOfFile;
  uint32_t want = std::min<uint32_t>(s->blockAlign, end - at);
  uint32_t got = 0;
  result = c->FileRead(s->staging, want, &got);
  // Reaching the end of the file is tolerated, since the bytes that did arrive may still hold
  // samples.
  if (result != kAudioOk && result != kAudioEndOfFile) return result;
  uint32_t samples = ImaDecodeBlock(s->staging, got, s->channels, s->decoded, s->samplesPerBlock);
  s->decodedValid = samples * s->channels * 2u;
  return s->decodedValid == 0 ? kAudioEndOfFile : kAudioOk;
}

AudioResult WaveRead(AudioCodec* c, void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  RiffWaveState* s = StateOf(c);
  *bytesRead = 0;
  if (c->waveFormats == nullptr) return kAudioExhausted;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (s->kind == WaveKind::ImaDecoded) {
    uint32_t total = 0;
    AudioResult result = kAudioOk;
    // A request may span blocks: with 100 decoded bytes left, one for 300 copies those 100 and
    // then decodes on. If the data ends midway, the bytes copied so far are reported together with
    // the failing result.
    while (total < bytes) {
      if (s->decodedCursor >= s->decodedValid) {
        result = DecodeNextBlock(c, s);
        if (result != kAudioOk) break;
      }
      uint32_t n = std::min(bytes - total, s->decodedValid - s->decodedCursor);
      std::memcpy(out + total, reinterpret_cast<uint8_t*>(s->decoded) + s->decodedCursor, n);
      s->decodedCursor += n;
      total += n;
    }
    *bytesRead = total;
    return result;
  }
  if (s->kind == WaveKind::Converted) {
    if (s->converter == nullptr) return kAudioNotFound;
    const uint32_t frameBytes = 2u * s->channels;
    // Only whole frames are asked for: a stereo request of 10 bytes reads 2 frames and reports 8
    // bytes.
    uint32_t frames = bytes / frameBytes;
    uint32_t framesRead = 0;
    AudioResult result = s->provider->read(s->converter, static_cast<int16_t*>(buffer), frames, &framesRead);
    // Keeps the reported byte count within the caller's buffer whatever count the provider
    // returns.
    framesRead = std::min(framesRead, frames);
    *bytesRead = framesRead * frameBytes;
    if (result == kAudioOk && framesRead < frames) result = kAudioEndOfFile;
    return result;
  }
  uint32_t got = 0;
  bool cut = false;
  AudioResult result = c->ReadWithinData(buffer, bytes, s->wave.lengthBytes, &got, &cut);
  if (s->wave.format == kSampleFormatPcm8) {
    // Flipping the top bit moves the midpoint: 0x80 becomes 0, 0x00 becomes -128 and 0xFF becomes
    // 127.
    for (uint32_t i = 0; i < got; ++i) out[i] = static_cast<uint8_t>(out[i] ^ 0x80);  // unsigned to signed
  }
  *bytesRead = got;
  if (result == kAudioOk && cut) return kAudioEndOfFile;
  return result;
}

AudioResult WaveSetPosition(AudioCodec* c, int32_t, uint32_t position, uint32_t unit) {
  RiffWaveState* s = StateOf(c);
  if (c->waveFormats == nullptr) return kAudioExhausted;
  // Without this the next read would first deliver samples left over from the old position.
  s->decodedValid = s->decodedCursor = 0;
  if (s->kind == WaveKind::Converted) {
    if (unit == kTimeUnitRawBytes) return kAudioUnsupported;
    return s->provider->seek(s->converter, std::min(position, s->wave.lengthSamples));
  }
  // The byte offset is not rounded, so for IMA data the caller has to pass a multiple of the block
  // size.
  if (unit == kTimeUnitRawBytes) return c->FileSeek(c->dataOffset + std::min(position, s->wave.lengthBytes));
  position = std::min(position, s->wave.lengthSamples);
  if (s->kind == WaveKind::Pcm) {
    uint64_t byte = static_cast<uint64_t>(position) * s->blockAlign;
    return c->FileSeek(static_cast<uint32_t>(c->dataOffset + std::min<uint64_t>(byte, s->wave.lengthBytes)));
  }
  // IMA: land on the block's start and drop the samples before the target.
  const uint32_t block = position / s->samplesPerBlock;
  // For mono blocks of 36 bytes and 64 samples, position 150 is block 2 at byte 72 with 22 samples
  // to skip, which puts the cursor at byte 44 of the decoded block.
  const uint32_t skip = position % s->samplesPerBlock;
  uint64_t byte = static_cast<uint64_t>(block) * s->blockAlign;
  AudioResult result = c->FileSeek(static_cast<uint32_t>(c->dataOffset + std::min<uint64_t>(byte, s->wave.lengthBytes)));
  // Compressed data can only start at a block boundary, so its skip is not applied.
  if (result != kAudioOk || s->kind == WaveKind::ImaCompressed || skip == 0) return result;
  result = DecodeNextBlock(c, s);
  // A target at the very end is a valid position; the next read reports the end.
  if (result != kAudioOk) return result == kAudioEndOfFile ? kAudioOk : result;
  // A cut last block may hold fewer samples than the skip, so the cursor stops at what was
  // decoded.
  s->decodedCursor = std::min(skip * s->channels * 2u, s->decodedValid);
  return kAudioOk;
}

AudioResult WaveSoundCreated(AudioCodec*, int32_t, void*) {
  // The sync points stay with the codec until sound objects take them.
  return kAudioOk;
}

AudioResult WaveIsDirectPcm(AudioCodec* c) {
  RiffWaveState* s = StateOf(c);
  if (c->waveFormats == nullptr || s->kind != WaveKind::Pcm) return kAudioNotPcm;
  // 8-bit data is excluded because WaveRead changes its sign on the way, so the stored bytes are
  // not the samples delivered.
  return s->wave.format == kSampleFormatPcm8 ? kAudioNotPcm : kAudioOk;
}

}  // namespace

// The array still belongs to the codec, and the pointer is good only until WaveClose frees it.
AudioResult RiffWaveGetSyncPoints(AudioCodec* c, const WaveSyncPoint** points, uint32_t* count) {
  if (c == nullptr || points == nullptr || count == nullptr) return kAudioInvalidArgument;
  *points = StateOf(c)->sync;
  *count = StateOf(c)->syncCount;
  return kAudioOk;
}

// Puts the codec in the state WaveOpen would leave for decoded IMA, taking the format from the
// caller instead of a header. With dataOffset at 0, the encoded blocks are expected from the start
// of the codec's data.
AudioResult RiffWavePreparePooledDecoder(AudioCodec* c, const AudioWaveFormat& wave) {
  if (c == nullptr) return kAudioInvalidArgument;
  // blockAlign is narrowed to 16 bits below, so a larger value is refused here and not cut.
  if (wave.format != kSampleFormatImaAdpcm || wave.channels < 1 || wave.channels > 2 || wave.blockAlign == 0 ||
      wave.blockAlign > 0xFFFF) {
    return kAudioUnsupported;
  }
  RiffWaveState* s = StateOf(c);
  const uint16_t channels = static_cast<uint16_t>(wave.channels);
  const uint16_t blockAlign = static_cast<uint16_t>(wave.blockAlign);
  const uint32_t samplesPerBlock = ImaSamplesPerBlock(blockAlign, channels);
  if (samplesPerBlock == 0) return kAudioUnsupported;
  // Buffers are reused when block size and channels are unchanged; the samples per block follow
  // from these two and need no test of their own.
  if (s->staging == nullptr || s->blockAlign != blockAlign || s->channels != channels) {
    FreeBlock(s->staging);
    FreeBlock(s->decoded);
    s->staging = static_cast<uint8_t*>(GetEnginePool().Alloc(blockAlign, __FILE__, __LINE__, kMemoryTypeCodecs, false));
    s->decoded = static_cast<int16_t*>(GetEnginePool().Alloc(static_cast<size_t>(samplesPerBlock) * channels * 2,
                                                             __FILE__, __LINE__, kMemoryTypeCodecs, false));
    if (s->staging == nullptr || s->decoded == nullptr) return kAudioOutOfMemory;
  }
  s->wave = wave;
  // The caller's wave describes the encoded data, but reads from this codec deliver 16-bit
  // samples.
  s->wave.format = kSampleFormatPcm16;
  s->kind = WaveKind::ImaDecoded;
  s->tag = kWaveTagImaAdpcm;
  s->channels = channels;
  s->blockAlign = blockAlign;
  s->bits = 4;
  s->samplesPerBlock = samplesPerBlock;
  // Drops what is left of the sound this decoder served before.
  s->decodedValid = s->decodedCursor = 0;
  c->waveFormats = &s->wave;
  c->subSoundCount = 0;
  c->dataOffset = 0;
  return kAudioOk;
}

const AudioCodecDescription* GetRiffWaveCodecDescription() {
  // Built once on the first call; the codec's routines are reached through these pointers.
  static const AudioCodecDescription description = [] {
    AudioCodecDescription d;
    d.name = "riff wave";
    d.timeUnits = kTimeUnitSamples | kTimeUnitRawBytes;
    d.open = WaveOpen;
    d.close = WaveClose;
    d.read = WaveRead;
    d.setPosition = WaveSetPosition;
    d.soundCreated = WaveSoundCreated;
    d.isDirectPcm = WaveIsDirectPcm;
    d.typeId = kSoundTypeRiffWave;
    d.instanceSize = CodecInstanceBytes<RiffWaveState>();
    return d;
  }();
  return &description;
}

}  // namespace orrery
