#include "audio/engine/codec/SndfileConversion.h"

#include <sndfile.h>

#include <algorithm>
#include <new>

#include "audio/engine/memory/AudioPool.h"

namespace orrery {
namespace {

struct SndfileDecoder {
  AudioCodec* codec = nullptr;
  SNDFILE* file = nullptr;
  int32_t channels = 0;
  uint64_t frame = 0;  // the next frame a read gives
};

sf_count_t VirtualLength(void* user) { return static_cast<SndfileDecoder*>(user)->codec->fileSize; }

sf_count_t VirtualTell(void* user) {
  uint32_t at = 0;
  if (static_cast<SndfileDecoder*>(user)->codec->FileTell(&at) != kAudioOk) return -1;
  return at;
}

sf_count_t VirtualSeek(sf_count_t offset, int whence, void* user) {
  AudioCodec* codec = static_cast<SndfileDecoder*>(user)->codec;
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = VirtualTell(user);
  if (whence == SEEK_END) base = codec->fileSize;
  sf_count_t target = base + offset;
  if (target < 0 || target > static_cast<sf_count_t>(codec->fileSize)) return -1;
  if (codec->FileSeek(static_cast<uint32_t>(target)) != kAudioOk) return -1;
  return target;
}

sf_count_t VirtualRead(void* buffer, sf_count_t count, void* user) {
  if (count <= 0) return 0;
  uint32_t want = static_cast<uint32_t>(std::min<sf_count_t>(count, 0x7FFFFFFF));
  uint32_t got = 0;
  AudioResult result = static_cast<SndfileDecoder*>(user)->codec->FileRead(buffer, want, &got);
  if (result != kAudioOk && result != kAudioEndOfFile) return 0;
  return got;
}

sf_count_t VirtualWrite(const void*, sf_count_t, void*) { return 0; }

AudioResult Open(AudioCodec* codec, uint16_t, void** decoder, int32_t* channels, int32_t* rate, uint32_t* frames) {
  *decoder = nullptr;
  void* block = GetEnginePool().Alloc(sizeof(SndfileDecoder), __FILE__, __LINE__, kMemoryTypeCodecs, true);
  if (block == nullptr) return kAudioOutOfMemory;
  auto* d = new (block) SndfileDecoder();
  d->codec = codec;
  if (codec->FileSeek(0) != kAudioOk) {
    GetEnginePool().Free(block, __FILE__, __LINE__);
    return kAudioUnsupported;
  }
  SF_VIRTUAL_IO io{VirtualLength, VirtualSeek, VirtualRead, VirtualWrite, VirtualTell};
  SF_INFO info{};
  d->file = sf_open_virtual(&io, SFM_READ, &info, d);
  if (d->file == nullptr || info.channels <= 0 || info.samplerate <= 0 ||
      (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) {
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

const WaveConversionProvider* GetSndfileConversionProvider() {
  static const WaveConversionProvider provider{Open, Read, Seek, Close};
  return &provider;
}

}  // namespace orrery
