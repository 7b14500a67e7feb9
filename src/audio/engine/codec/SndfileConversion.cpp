/*
 * Decodes wave data through libsndfile by presenting a made-up file: a header built in memory, the
 * data chunk's bytes fetched through the codec, and a pad byte when their number is odd. Open
 * builds the header and then hands libsndfile the Virtual callbacks, which share one
 * SndfileDecoder and its position. Read and Seek work in frames on the opened handle, and Close
 * ends it. The codec is borrowed and has to outlive the decoder.
 */
#include "audio/engine/codec/SndfileConversion.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/engine/memory/AudioPool.h"

namespace orrery {
namespace {

// libsndfile never sees the file's own header: it reads a header made here
// from what the chunk walk checked (the format chunk and the data size
// bounded by the real file), followed by the data chunk's bytes read
// through the codec's file. Damaged sizes in the file thus never reach it.
struct SndfileDecoder {
  AudioCodec* codec = nullptr;
  SNDFILE* file = nullptr;
  int32_t channels = 0;
  uint64_t frame = 0;  // the next frame a read gives
  // Room for the 20 bytes before the format body, the kept format bytes, one pad byte and the
  // 8-byte data chunk header.
  uint8_t header[20 + kWaveFormatKeptBytes + 1 + 8] = {};
  uint32_t headerBytes = 0;
  uint32_t dataOffset = 0;
  uint32_t dataBytes = 0;
  uint64_t position = 0;  // in the made-up file
};

// An odd data chunk is followed by its pad byte, as the RIFF form has it
// (without it libsndfile can loop without end on some data).
uint64_t MadeLength(const SndfileDecoder* d) {
  // With an 18-byte format chunk the header takes 46 bytes, so 101 data bytes give 46 + 101 + 1 =
  // 148.
  return static_cast<uint64_t>(d->headerBytes) + d->dataBytes + (d->dataBytes & 1u);
}

sf_count_t VirtualLength(void* user) { return static_cast<sf_count_t>(MadeLength(static_cast<SndfileDecoder*>(user))); }

sf_count_t VirtualTell(void* user) { return static_cast<sf_count_t>(static_cast<SndfileDecoder*>(user)->position); }

// Moves only the made-up position; the codec's file is positioned later, in VirtualRead. A target
// equal to the length is accepted, one past it is refused and leaves the position alone.
sf_count_t VirtualSeek(sf_count_t offset, int whence, void* user) {
  auto* d = static_cast<SndfileDecoder*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<sf_count_t>(d->position);
  if (whence == SEEK_END) base = static_cast<sf_count_t>(MadeLength(d));
  sf_count_t target = base + offset;
  if (target < 0 || target > static_cast<sf_count_t>(MadeLength(d))) return -1;
  d->position = static_cast<uint64_t>(target);
  return target;
}

// One call can cross from the header into the data and on to the pad byte, with done counting what
// is already in the buffer. Failures are not reported as such: the caller gets the bytes copied so
// far.
sf_count_t VirtualRead(void* buffer, sf_count_t count, void* user) {
  auto* d = static_cast<SndfileDecoder*>(user);
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  // The inner min keeps the subtraction from wrapping below zero.
  uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(count), MadeLength(d) - std::min(d->position, MadeLength(d)));
  uint64_t done = 0;
  if (d->position < d->headerBytes && want > 0) {
    uint64_t n = std::min<uint64_t>(want, d->headerBytes - d->position);
    std::memcpy(out, d->header + d->position, n);
    done = n;
    d->position += n;
  }
  const uint64_t dataEnd = static_cast<uint64_t>(d->headerBytes) + d->dataBytes;
  if (done < want && d->position < dataEnd) {
    uint32_t at = static_cast<uint32_t>(d->position - d->headerBytes);
    // Leaves the pad byte out of the file read. done is added because want counts from the start
    // of the buffer: with a 46-byte header, 101 data bytes and a large read from 0, want drops
    // from 148 to 101 + 46 = 147, and 101 bytes are read.
    want = std::min<uint64_t>(want, dataEnd - d->position + done);
    if (d->codec->FileSeek(d->dataOffset + at) != kAudioOk) return static_cast<sf_count_t>(done);
    uint32_t got = 0;
    AudioResult result = d->codec->FileRead(out + done, static_cast<uint32_t>(want - done), &got);
    if (result != kAudioOk && result != kAudioEndOfFile) got = 0;
    done += got;
    d->position += got;
    if (got == 0) return static_cast<sf_count_t>(done);
  }
  // Tested against count, since want may have been cut to the end of the data. A short file read
  // leaves the position before dataEnd, so no pad byte is slipped in early.
  if (done < static_cast<uint64_t>(count) && d->position == dataEnd && (d->dataBytes & 1u) != 0) {
    out[done++] = 0;  // the pad byte
    d->position += 1;
  }
  return static_cast<sf_count_t>(done);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Needs formatBytes to be at most kWaveFormatKeptBytes. An odd format chunk is followed by a zero
// byte left from the header's initial state, which the size field at offset 16 does not count.
void MakeHeader(SndfileDecoder* d, const WaveChunkInfo& chunks) {
  uint8_t* h = d->header;
  const uint32_t formatBytes = chunks.formatBytes;
  const uint32_t padded = formatBytes + (formatBytes & 1u);
  std::memcpy(h, "RIFF", 4);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  PutLe32(h + 16, formatBytes);
  std::memcpy(h + 20, chunks.format, formatBytes);
  uint8_t* data = h + 20 + padded;
  std::memcpy(data, "data", 4);
  PutLe32(data + 4, chunks.dataBytes);
  d->headerBytes = 20 + padded + 8;
  // The RIFF size leaves out its own first 8 bytes; it is summed in 64 bits and capped so that
  // large data cannot wrap it.
  PutLe32(h + 4, static_cast<uint32_t>(std::min<uint64_t>(d->headerBytes - 8ull + chunks.dataBytes, 0xFFFFFFFFu)));
  d->dataOffset = chunks.dataOffset;
  d->dataBytes = chunks.dataBytes;
}

// Fills the write slot of the callback table; the file is opened for reading only.
sf_count_t VirtualWrite(const void*, sf_count_t, void*) { return 0; }

AudioResult Open(AudioCodec* codec, const WaveChunkInfo& chunks, void** decoder, int32_t* channels, int32_t* rate,
                 uint32_t* frames) {
  *decoder = nullptr;
  void* block = GetEnginePool().Alloc(sizeof(SndfileDecoder), __FILE__, __LINE__, kMemoryTypeCodecs, true);
  if (block == nullptr) return kAudioOutOfMemory;
  auto* d = new (block) SndfileDecoder();
  d->codec = codec;
  MakeHeader(d, chunks);
  SF_VIRTUAL_IO io{VirtualLength, VirtualSeek, VirtualRead, VirtualWrite, VirtualTell};
  SF_INFO info{};
  // The header must be complete by now, because libsndfile calls back into d while it opens.
  d->file = sf_open_virtual(&io, SFM_READ, &info, d);
  if (d->file == nullptr || info.channels <= 0 || info.samplerate <= 0 ||
      (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) {
    // Closed before the block is freed, since the callbacks work on that block.
    if (d->file != nullptr) sf_close(d->file);
    GetEnginePool().Free(block, __FILE__, __LINE__);
    return kAudioUnsupported;
  }
  d->channels = info.channels;
  *channels = info.channels;
  *rate = info.samplerate;
  *frames = static_cast<uint32_t>(std::clamp<sf_count_t>(info.frames, 0, 0x7FFFFFFF));
  *decoder = d;
  return kAudioOk;
}

// Counts are in frames, so out needs room for frames times channels samples. A partial read also
// returns kAudioEndOfFile: with 300 frames left, a request for 1024 sets framesRead to 300, and
// those frames are valid.
AudioResult Read(void* decoder, int16_t* out, uint32_t frames, uint32_t* framesRead) {
  auto* d = static_cast<SndfileDecoder*>(decoder);
  sf_count_t got = sf_readf_short(d->file, out, frames);
  *framesRead = got > 0 ? static_cast<uint32_t>(got) : 0;
  d->frame += *framesRead;
  return *framesRead < frames ? kAudioEndOfFile : kAudioOk;
}

AudioResult Seek(void* decoder, uint32_t frame) {
  auto* d = static_cast<SndfileDecoder*>(decoder);
  // Some encodings cannot seek at all; staying where the decoder is works.
  if (frame == d->frame) return kAudioOk;
  if (sf_seek(d->file, frame, SEEK_SET) < 0) return kAudioCannotSeek;
  // Recorded only after success, so a refused seek leaves the count matching the decoder.
  d->frame = frame;
  return kAudioOk;
}

void Close(void* decoder) {
  auto* d = static_cast<SndfileDecoder*>(decoder);
  if (d == nullptr) return;
  if (d->file != nullptr) sf_close(d->file);
  d->~SndfileDecoder();
  GetEnginePool().Free(d, __FILE__, __LINE__);
}

}  // namespace

// The table is static, so the pointer may be kept for as long as the program runs.
const WaveConversionProvider* GetSndfileConversionProvider() {
  static const WaveConversionProvider provider{Open, Read, Seek, Close};
  return &provider;
}

}  // namespace orrery
