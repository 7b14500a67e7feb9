#include "audio/engine/codec/VorbisCodec.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio/engine/codec/RiffWrapper.h"
#include "audio/engine/codec/SoundTags.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/mix/SampleFormat.h"

namespace orrery {
namespace {

// Holes the decoder reports in a row before a read gives up (each one is a
// lost page; the library moves past it).
constexpr int32_t kVorbisHoleRetries = 64;
// The longest comment split at once; longer ones are cut there.
constexpr uint32_t kVorbisCommentBytes = 4096;

struct VorbisState {
  bool memoryCounted = false;
  bool opened = false;  // the library's state is live
  OggVorbis_File vf;
  WaveSyncPoint* wrapperBlock = nullptr;
  uint32_t wrapperBlockSize = 0;
  AudioWaveFormat waveFormat;
  uint32_t allocationTotal = 0;
  // The Ogg data the library sees: its offsets count from streamStart, and
  // its end is streamEnd (a RIFF/WAVE wrapper may follow it with chunks).
  uint32_t streamStart = 0;
  uint32_t streamEnd = 0;
  uint32_t frameBytes = 0;
  // One decoded frame for callers that ask less than a frame.
  uint8_t partial[2 * kVorbisMaxChannels] = {};
  uint32_t partialValid = 0;
  uint32_t partialCursor = 0;
};

VorbisState* StateOf(AudioCodec* c) { return c->Extension<VorbisState>(); }

// ---- the library's file callbacks; the data source is the codec ----

size_t VorbisReadCallback(void* buffer, size_t elementSize, size_t count, void* source) {
  auto* c = static_cast<AudioCodec*>(source);
  VorbisState* s = StateOf(c);
  // The library takes a zero count with errno set as a read error.
  errno = 0;
  if (elementSize != 1 || c->file == nullptr) return static_cast<size_t>(-1);
  uint32_t at = 0;
  if (c->FileTell(&at) != kAudioOk) return static_cast<size_t>(-1);
  if (at >= s->streamEnd) return 0;
  const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(count, s->streamEnd - at));
  uint32_t got = 0;
  AudioResult result = c->FileRead(buffer, want, &got);
  if (result != kAudioOk && result != kAudioEndOfFile) return static_cast<size_t>(-1);
  return got;
}

int VorbisSeekCallback(void* source, ogg_int64_t offset, int origin) {
  auto* c = static_cast<AudioCodec*>(source);
  VorbisState* s = StateOf(c);
  if (c->file == nullptr || !c->file->IsSeekable()) return -1;
  int64_t base = 0;
  if (origin == SEEK_CUR) {
    uint32_t at = 0;
    if (c->FileTell(&at) != kAudioOk) return -1;
    base = static_cast<int64_t>(at) - s->streamStart;
  } else if (origin == SEEK_END) {
    base = static_cast<int64_t>(s->streamEnd) - s->streamStart;
  } else if (origin != SEEK_SET) {
    return -1;
  }
  const int64_t target = base + offset;
  if (target < 0 || target > static_cast<int64_t>(s->streamEnd) - s->streamStart) return -1;
  // The library takes only -1 as a failure.
  return c->FileSeek(static_cast<uint32_t>(s->streamStart + target)) == kAudioOk ? 0 : -1;
}

long VorbisTellCallback(void* source) {
  auto* c = static_cast<AudioCodec*>(source);
  VorbisState* s = StateOf(c);
  uint32_t at = 0;
  if (c->FileTell(&at) != kAudioOk) return -1;
  return static_cast<long>(at) - static_cast<long>(s->streamStart);
}

const ov_callbacks kVorbisCallbacks = {VorbisReadCallback, VorbisSeekCallback, nullptr, VorbisTellCallback};

AudioResult MapLibraryFailure(int code) {
  // The library reports a failed allocation as an internal fault.
  return code == OV_EFAULT ? kAudioOutOfMemory : kAudioUnsupported;
}

// (The tag list stores texts with their terminator: the stored size is the
// value's length + 1.)
// Splits one comment into a name and a value on a copy (the library's own
// text stays as it was, so that a later pass reads the same comment).
// False when it has no '='.
bool SplitComment(const char* text, int length, char* copy, const char** name, const char** value,
                  uint32_t* valueLength) {
  const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(length, kVorbisCommentBytes - 1));
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  const void* equals = std::memchr(copy, '=', n);
  if (equals == nullptr) {
    *name = nullptr;
    *value = copy;
    *valueLength = static_cast<uint32_t>(std::strlen(copy));
    return false;
  }
  char* at = static_cast<char*>(const_cast<void*>(equals));
  *at = '\0';
  *name = copy;
  *value = at + 1;
  *valueLength = static_cast<uint32_t>(std::strlen(at + 1));
  return true;
}

// The comments of the current link as tags. At open, comments without a
// name are left out and the tags are not unique; the first read reports
// every comment again (unnamed ones under the default name) as unique tags.
AudioResult AddCommentTags(AudioCodec* c, VorbisState* s, bool reported) {
  vorbis_comment* vc = ov_comment(&s->vf, -1);
  if (vc == nullptr || vc->comments <= 0 || vc->user_comments == nullptr || vc->comment_lengths == nullptr) {
    return kAudioOk;
  }
  static thread_local char copy[kVorbisCommentBytes];
  for (int i = 0; i < vc->comments; ++i) {
    if (vc->user_comments[i] == nullptr || vc->comment_lengths[i] <= 0) continue;
    const char* name = nullptr;
    const char* value = nullptr;
    uint32_t valueLength = 0;
    if (!SplitComment(vc->user_comments[i], vc->comment_lengths[i], copy, &name, &value, &valueLength)) {
      if (!reported) continue;
      name = kVorbisUnnamedCommentTag;
    }
    AudioResult result =
        c->AddTag(kVorbisCommentTagKind, name, value, valueLength, kTagDataText, reported ? 1 : 0);
    if (result != kAudioOk) return result;
  }
  return kAudioOk;
}

// What the library holds for an open stream: the buffers its public state
// shows at their sizes, and for the private decoder set-up (codebooks,
// floor and residue tables, transform tables) a multiple of the header
// bytes and of the long block size.
uint32_t EstimateAllocation(VorbisState* s) {
  const OggVorbis_File& vf = s->vf;
  uint64_t total = sizeof(OggVorbis_File);
  const uint64_t links = vf.links > 0 ? static_cast<uint64_t>(vf.links) : 1;
  total += links * (sizeof(vorbis_info) + sizeof(vorbis_comment) + 5 * sizeof(ogg_int64_t) + sizeof(long));
  total += static_cast<uint64_t>(std::max(vf.oy.storage, 0));
  total += static_cast<uint64_t>(std::max<long>(vf.os.body_storage, 0));
  total += static_cast<uint64_t>(std::max<long>(vf.os.lacing_storage, 0)) * (sizeof(int) + sizeof(ogg_int64_t));
  const vorbis_info* vi = vf.vi;
  uint64_t channels = vi != nullptr && vi->channels > 0 ? static_cast<uint64_t>(vi->channels) : 0;
  total += channels * static_cast<uint64_t>(std::max(vf.vd.pcm_storage, 0)) * sizeof(float);
  total += static_cast<uint64_t>(std::max<long>(vf.vb.localalloc, 0)) + static_cast<uint64_t>(std::max<long>(vf.vb.totaluse, 0));
  if (vi != nullptr) {
    const uint64_t longBlock = static_cast<uint64_t>(std::max<long>(vorbis_info_blocksize(const_cast<vorbis_info*>(vi), 1), 0));
    total += 4 * longBlock * sizeof(float) + channels * longBlock / 2 * sizeof(float);
  }
  const uint64_t headerBytes =
      vf.dataoffsets != nullptr && vf.dataoffsets[0] > 0 ? static_cast<uint64_t>(vf.dataoffsets[0]) : 4096;
  total += 8 * headerBytes;
  vorbis_comment* vc = vf.vc;
  if (vc != nullptr && vc->comments > 0 && vc->comment_lengths != nullptr) {
    for (int i = 0; i < vc->comments; ++i) total += static_cast<uint64_t>(std::max(vc->comment_lengths[i], 0)) + 1;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

void FreeWrapper(VorbisState* s) {
  if (s->wrapperBlock != nullptr) GetEnginePool().Free(s->wrapperBlock, __FILE__, __LINE__);
  s->wrapperBlock = nullptr;
  s->wrapperBlockSize = 0;
}

AudioResult VorbisClose(AudioCodec* c) {
  VorbisState* s = StateOf(c);
  if (s->opened) {
    // The engine closes the file; the library only lets go of it.
    s->vf.datasource = nullptr;
    ov_clear(&s->vf);
    s->opened = false;
  }
  FreeWrapper(s);
  c->waveFormats = nullptr;
  return kAudioOk;
}

bool IsTag(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// A RIFF/WAVE wrapper around the stream: 0 with the data found (or no
// wrapper at all), 25 for a wrapper of another format, file errors as is.
AudioResult ProbeWrapper(AudioCodec* c, VorbisState* s, uint32_t* encodedLength, bool* lengthKnown) {
  RiffWrapperFound found;
  AudioResult result = ProbeRiffWrapper(c, kWaveTagOggVorbis, kWaveTagOggVorbis, &found);
  if (result != kAudioOk || !found.wrapped) return result;
  c->dataOffset = found.dataOffset;
  *encodedLength = found.dataBytes;
  *lengthKnown = true;
  c->loopStart = found.loopStart;
  c->loopEnd = found.loopEnd;
  // Kept with the instance; the unit itself has no use for them.
  s->wrapperBlock = found.syncPoints;
  s->wrapperBlockSize = found.syncPointCount;
  return kAudioOk;
}

AudioResult VorbisOpen(AudioCodec* c, uint32_t, void*) {
  c->soundType = kSoundTypeOggVorbis;
  c->subSoundCount = 0;
  c->waveFormats = nullptr;
  VorbisState* s = new (StateOf(c)) VorbisState();
  AudioResult result = c->FileSeek(0);
  if (result != kAudioOk) return result;
  c->dataOffset = 0;
  uint32_t encodedLength = 0;
  bool lengthKnown = false;
  result = ProbeWrapper(c, s, &encodedLength, &lengthKnown);
  if (result != kAudioOk) return result;

  c->FileSeek(c->dataOffset);
  uint8_t capture[4];
  uint32_t got = 0;
  result = c->FileRead(capture, 4, &got);
  if (result != kAudioOk) return result;
  if (got < 4) return kAudioEndOfFile;
  if (!IsTag(capture, "OggS")) return kAudioUnsupported;

  bool lengthFromFile = false;
  if (!lengthKnown) {
    encodedLength = c->fileSize;
    lengthFromFile = true;
  }
  s->streamStart = c->dataOffset;
  const uint64_t end = lengthFromFile ? static_cast<uint64_t>(encodedLength)
                                      : static_cast<uint64_t>(c->dataOffset) + encodedLength;
  s->streamEnd = static_cast<uint32_t>(std::min<uint64_t>(std::min<uint64_t>(end, c->fileSize), 0xFFFFFFFFu));
  result = c->FileSeek(c->dataOffset);
  if (result != kAudioOk) return result;
  std::memset(static_cast<void*>(&s->vf), 0, sizeof(s->vf));
  int opened = ov_open_callbacks(c, &s->vf, nullptr, 0, kVorbisCallbacks);
  if (opened < 0) return MapLibraryFailure(opened);
  s->opened = true;
  // After opening a chained file the library stands in the last link it
  // looked at (while reporting sample 0): back to the first link's start,
  // whose information and comments are the ones that count here.
  if (s->vf.seekable && ov_streams(&s->vf) > 1) {
    const int r = ov_pcm_seek(&s->vf, 0);
    if (r < 0) return r == OV_EFAULT ? kAudioOutOfMemory : kAudioUnsupported;
  }

  vorbis_info* vi = ov_info(&s->vf, -1);
  if (vi == nullptr) return kAudioUnsupported;
  if (vi->channels < 1 || vi->channels > kVorbisMaxChannels || vi->rate < 1 || vi->rate > kVorbisMaxRate) {
    return kAudioUnsupported;
  }
  result = AddCommentTags(c, s, false);
  if (result != kAudioOk) return result;

  AudioWaveFormat& wave = s->waveFormat;
  wave = AudioWaveFormat();
  wave.format = kSampleFormatPcm16;
  wave.lengthBytes = lengthFromFile ? encodedLength - std::min(encodedLength, c->dataOffset) : encodedLength;
  wave.channels = vi->channels;
  wave.rate = static_cast<int32_t>(vi->rate);
  wave.blockAlign = static_cast<uint32_t>(vi->channels) * 2u;
  s->frameBytes = wave.blockAlign;
  wave.loopStart = c->loopStart;
  wave.loopEnd = c->loopEnd;
  if (c->loopStart < c->loopEnd) wave.mode = kModeLoop;
  if (c->file != nullptr && c->file->IsSeekable() && s->vf.seekable) {
    uint64_t total = 0;
    const long links = ov_streams(&s->vf);
    for (long i = 0; i < links; ++i) {
      const ogg_int64_t pcm = ov_pcm_total(&s->vf, static_cast<int>(i));
      if (pcm > 0) total += static_cast<uint64_t>(pcm);
    }
    if (total == 0) return kAudioUnsupported;
    // A length past what the engine counts is taken as damaged.
    if (total >= 0x7FFFFFFFu) return kAudioUnsupported;
    wave.lengthSamples = static_cast<uint32_t>(total);
  } else {
    wave.lengthSamples = 0x7FFFFFFF;
  }
  c->waveFormats = &wave;
  if (c->dataOffset == 0) {
    const ogg_int64_t raw = ov_raw_tell(&s->vf);
    if (raw > 0 && raw < 0x7FFFFFFF) c->dataOffset = static_cast<uint32_t>(raw);
  }
  s->allocationTotal = EstimateAllocation(s);
  return kAudioOk;
}

// 6 and 8 channels come in Vorbis order (front left, centre, front right,
// ...); the engine's order puts the front pair first, then centre and
// low-frequency, then the back and side pairs.
void ReorderFrames(int16_t* samples, uint32_t frames, int32_t channels) {
  if (channels == 6) {
    for (uint32_t f = 0; f < frames; ++f) {
      int16_t* p = samples + static_cast<size_t>(f) * 6;
      const int16_t v[6] = {p[0], p[2], p[1], p[5], p[3], p[4]};
      std::memcpy(p, v, sizeof(v));
    }
  } else if (channels == 8) {
    for (uint32_t f = 0; f < frames; ++f) {
      int16_t* p = samples + static_cast<size_t>(f) * 8;
      const int16_t v[8] = {p[0], p[2], p[1], p[7], p[5], p[6], p[3], p[4]};
      std::memcpy(p, v, sizeof(v));
    }
  }
}

// One library read of whole frames into out; bytes of 0 at the end, a
// result other than 0 for a failure.
AudioResult DecodeInto(VorbisState* s, uint8_t* out, uint32_t bytes, uint32_t* produced) {
  *produced = 0;
  const uint32_t ask = std::min<uint32_t>(bytes, 0x7FFFFFFFu) / s->frameBytes * s->frameBytes;
  for (int32_t attempt = 0; attempt < kVorbisHoleRetries; ++attempt) {
    int link = 0;
    const long n = ov_read(&s->vf, reinterpret_cast<char*>(out), static_cast<int>(ask), 0, 2, 1, &link);
    if (n > 0) {
      vorbis_info* vi = ov_info(&s->vf, -1);
      // A later link of another layout cannot be played as this sound.
      if (vi == nullptr || vi->channels != s->waveFormat.channels) return kAudioEndOfFile;
      const uint32_t got = static_cast<uint32_t>(std::min<long>(n, ask)) / s->frameBytes * s->frameBytes;
      ReorderFrames(reinterpret_cast<int16_t*>(out), got / s->frameBytes, s->waveFormat.channels);
      *produced = got;
      return kAudioOk;
    }
    if (n == OV_HOLE) continue;  // a lost page: the library goes on past it
    if (n == OV_EINVAL) return kAudioInvalidArgument;
    if (n == OV_EFAULT) return kAudioOutOfMemory;
    return kAudioEndOfFile;
  }
  return kAudioEndOfFile;
}

AudioResult VorbisRead(AudioCodec* c, void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  VorbisState* s = StateOf(c);
  *bytesRead = 0;
  if (!s->opened || c->waveFormats == nullptr) return kAudioExhausted;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  // What is left of a frame split for a small request comes first.
  if (s->partialCursor < s->partialValid) {
    const uint32_t n = std::min(bytes, s->partialValid - s->partialCursor);
    std::memcpy(out, s->partial + s->partialCursor, n);
    s->partialCursor += n;
    total += n;
  }
  AudioResult result = kAudioOk;
  if (total < bytes) {
    const uint32_t left = bytes - total;
    uint32_t got = 0;
    if (left >= s->frameBytes) {
      result = DecodeInto(s, out + total, left, &got);
      total += got;
    } else if (total == 0) {
      result = DecodeInto(s, s->partial, s->frameBytes, &got);
      s->partialValid = got;
      s->partialCursor = std::min(got, left);
      std::memcpy(out, s->partial, s->partialCursor);
      total += s->partialCursor;
    }
  }
  *bytesRead = total;
  if (result != kAudioOk) return result;
  // New comments of the link: reported once each, then forgotten.
  vorbis_comment* vc = ov_comment(&s->vf, -1);
  if (vc != nullptr && vc->comments > 0) {
    result = AddCommentTags(c, s, true);
    vorbis_comment_clear(vc);
    if (result != kAudioOk) return result;
  }
  return kAudioOk;
}

AudioResult VorbisSetPosition(AudioCodec* c, int32_t, uint32_t position, uint32_t) {
  VorbisState* s = StateOf(c);
  if (!s->opened || c->waveFormats == nullptr) return kAudioExhausted;
  // Already there (a source that cannot seek is still at its start after
  // opening): nothing to do.
  if (s->partialValid == 0 && ov_pcm_tell(&s->vf) == static_cast<ogg_int64_t>(position)) return kAudioOk;
  s->partialValid = s->partialCursor = 0;
  const int r = ov_pcm_seek(&s->vf, static_cast<ogg_int64_t>(position));
  if (r < 0) return r == OV_EFAULT ? kAudioOutOfMemory : kAudioCannotSeek;
  return kAudioOk;
}

AudioResult VorbisGetMemoryUsed(AudioCodec* c, void* tracker) {
  VorbisState* s = StateOf(c);
  auto* t = static_cast<MemoryUsageTracker*>(tracker);
  if (t == nullptr) {
    s->memoryCounted = false;
    return kAudioOk;
  }
  if (s->memoryCounted) return kAudioOk;
  // The figure only grows, as the library's buffers do.
  if (s->opened) s->allocationTotal = std::max(s->allocationTotal, EstimateAllocation(s));
  MemoryAdd(t, kMemoryTypeCodecs, s->allocationTotal);
  s->memoryCounted = true;
  return kAudioOk;
}

}  // namespace

uint32_t VorbisCodecAllocationEstimate(AudioCodec* codec) {
  if (codec == nullptr) return 0;
  VorbisState* s = StateOf(codec);
  return s->opened ? s->allocationTotal : 0;
}

const AudioCodecDescription* GetVorbisCodecDescription() {
  static const AudioCodecDescription description = [] {
    AudioCodecDescription d;
    d.name = "ogg vorbis";
    d.timeUnits = kTimeUnitSamples;
    d.open = VorbisOpen;
    d.close = VorbisClose;
    d.read = VorbisRead;
    d.setPosition = VorbisSetPosition;
    d.getMemoryUsed = VorbisGetMemoryUsed;
    d.typeId = kSoundTypeOggVorbis;
    d.instanceSize = CodecInstanceBytes<VorbisState>();
    return d;
  }();
  return &description;
}

}  // namespace orrery
