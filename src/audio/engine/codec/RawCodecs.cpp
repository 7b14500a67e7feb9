/*
 * Two codecs share one state type here: one reads headerless bytes in a format taken from the
 * creation record, the other describes user-created sounds and reads no data itself. Both opens go
 * through CommonOpen, fill the wave format in RawState and publish it through waveFormats as their
 * last step. The raw read and position routines take a null waveFormats to mean that no open has
 * finished. The engine reaches these routines through the two description tables at the end.
 */
#include "audio/engine/codec/RawCodecs.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "audio/engine/codec/ImaDecoderPool.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {
namespace {

// Shared by the whole process and atomic, because it may be replaced while codecs are in use; null
// means no routine is installed.
std::atomic<UserSoundPositioner> gPositioner{nullptr};

// Lives in the codec's extension area, whose room comes from instanceSize in the descriptions, so
// both must name this type.
struct RawState {
  AudioWaveFormat wave;
  int32_t samplesPerBlock = 0;
  uint32_t bytesPerBlock = 0;
  uint32_t flags = 0;
};
constexpr uint32_t kUserLengthGiven = 0x10;

RawState* StateOf(AudioCodec* c) { return c->Extension<RawState>(); }

AudioResult RawClose(AudioCodec*) { return kAudioOk; }

// waveFormats is cleared and the state constructed before anything can fail, so a failed open
// leaves a defined state that the raw read and seek refuse.
AudioResult CommonOpen(AudioCodec* c, int32_t type, const AudioCreateSoundInfo* info) {
  c->soundType = type;
  c->subSoundCount = 0;
  c->waveFormats = nullptr;
  new (StateOf(c)) RawState();
  AudioResult result = c->FileSeek(0);
  if (result != kAudioOk) return result;
  if (info == nullptr) return kAudioInvalidArgument;
  // The divisions of positioning need a channel count.
  if (info->channels <= 0 || info->channels > static_cast<int32_t>(kRawMaxChannels)) return kAudioInvalidArgument;
  return kAudioOk;
}

AudioResult RawOpen(AudioCodec* c, uint32_t mode, void* extra) {
  const auto* info = static_cast<const AudioCreateSoundInfo*>(extra);
  AudioResult result = CommonOpen(c, kSoundTypeRaw, info);
  if (result != kAudioOk) return result;
  RawState* s = StateOf(c);
  AudioWaveFormat& w = s->wave;
  w.lengthBytes = c->fileSize;
  c->dataOffset = 0;
  // With the restriction bit set, a sound kept compressed must be IMA ADPCM, and any other must
  // lie in the range from 8-bit PCM to float.
  if ((mode & kModeRestrictRawFormats) != 0) {
    bool allowed = (mode & kModeKeepCompressed) != 0 ? info->format == kSampleFormatImaAdpcm
                                                     : info->format >= kSampleFormatPcm8 && info->format <= kSampleFormatFloat;
    if (!allowed) return kAudioUnsupported;
  }
  if (!IsSampleFormat(info->format)) return kAudioUnsupported;
  w.format = info->format;
  w.channels = info->channels;
  w.rate = info->defaultFrequency;
  w.lengthSamples = static_cast<uint32_t>(
      std::min<uint64_t>(SamplesForBytes(w.format, w.lengthBytes, static_cast<uint32_t>(w.channels)), 0xFFFFFFFFu));
  w.blockAlign = static_cast<uint32_t>(w.channels) * 2;
  if (w.format == kSampleFormatImaAdpcm) {
    if (w.channels > 2) return kAudioTooManyChannels;
    s->samplesPerBlock = 64;
    s->bytesPerBlock = static_cast<uint32_t>(w.channels) * 36;
    // Asking for the shared decoders now makes a failure to get them fail the open instead of a
    // later playback.
    if (c->system != nullptr) {
      ImaDecoderPool* decoders = nullptr;
      result = c->system->GetImaDecoders(&decoders);
      if (result != kAudioOk) return result;
    }
  }
  c->waveFormats = &s->wave;
  return kAudioOk;
}

AudioResult RawRead(AudioCodec* c, void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  *bytesRead = 0;
  if (c->waveFormats == nullptr) return kAudioExhausted;
  if (StateOf(c)->wave.format == kSampleFormatPcm16) bytes &= ~1u;  // whole 16-bit samples
  return c->FileRead(buffer, bytes, bytesRead);
}

// Any unit other than raw bytes is taken as samples and scaled by bytes over samples, then rounded
// down to a block. With 16-bit stereo data of 4002 bytes and 1000 samples, position 500 gives 2001
// and is rounded to 2000.
AudioResult RawSetPosition(AudioCodec* c, int32_t, uint32_t position, uint32_t unit) {
  RawState* s = StateOf(c);
  if (c->waveFormats == nullptr) return kAudioExhausted;
  uint64_t offset = position;
  if (unit != kTimeUnitRawBytes) {
    // A file shorter than one sample has no samples to divide by.
    offset = s->wave.lengthSamples == 0 ? 0 : offset * s->wave.lengthBytes / s->wave.lengthSamples;
    if (s->wave.blockAlign != 0) offset -= offset % s->wave.blockAlign;
  }
  // A position past the end lands on the end and is not an error.
  offset = std::min<uint64_t>(offset, s->wave.lengthBytes);
  return c->FileSeek(static_cast<uint32_t>(c->dataOffset + offset));
}

AudioResult UserOpen(AudioCodec* c, uint32_t, void* extra) {
  const auto* info = static_cast<const AudioCreateSoundInfo*>(extra);
  AudioResult result = CommonOpen(c, kSoundTypeUser, info);
  if (result != kAudioOk) return result;
  RawState* s = StateOf(c);
  if (info->format < kSampleFormatPcm8 || info->format > kSampleFormatFloat) return kAudioUnsupported;
  AudioWaveFormat& w = s->wave;
  w.lengthBytes = c->fileSize;
  c->dataOffset = 0;
  if (info->length != 0) s->flags |= kUserLengthGiven;
  w.format = info->format;
  w.channels = info->channels;
  w.rate = info->defaultFrequency;
  // The length in samples comes from the byte length in the creation record, not from the file
  // size.
  w.lengthSamples = static_cast<uint32_t>(
      std::min<uint64_t>(SamplesForBytes(w.format, info->length, static_cast<uint32_t>(w.channels)), 0xFFFFFFFFu));
  w.blockAlign = UserFormatFrameBytes(w.format, static_cast<uint32_t>(w.channels));
  c->waveFormats = &s->wave;
  return kAudioOk;
}

// Claims the whole request as read and leaves the buffer untouched.
AudioResult UserRead(AudioCodec*, void*, uint32_t bytes, uint32_t* bytesRead) {
  // The engine fills user-created sounds from the application's callback.
  *bytesRead = bytes;
  return kAudioOk;
}

AudioResult UserSetPosition(AudioCodec* c, int32_t subSound, uint32_t position, uint32_t unit) {
  // Loaded once, so the null test and the call see the same pointer even if another thread
  // replaces it in between.
  UserSoundPositioner positioner = gPositioner.load();
  return positioner != nullptr ? positioner(c, subSound, position, unit) : kAudioOk;
}

}  // namespace

void SetUserSoundPositioner(UserSoundPositioner positioner) { gPositioner.store(positioner); }

// For the ADPCM formats the result is the size of a block, not of one sample frame: stereo IMA
// gives 72. An unknown format gives 0.
uint32_t UserFormatFrameBytes(int32_t format, uint32_t channels) {
  switch (format) {
    case kSampleFormatPcm8: return channels;
    case kSampleFormatPcm16: return channels * 2;
    case kSampleFormatPcm24: return channels * 3;
    case kSampleFormatPcm32:
    case kSampleFormatFloat: return channels * 4;
    case kSampleFormatAdpcm4: return channels * 8;
    case kSampleFormatImaAdpcm: return channels * 36;
    case kSampleFormatAdpcm:
    case kSampleFormatAdpcmSecond: return channels * 16;
    case kSampleFormatCompressedA:
    case kSampleFormatCompressedB:
    case kSampleFormatCompressedC: return 1;
    default: return 0;
  }
}

const AudioCodecDescription* GetRawCodecDescription() {
  // Built on the first call and kept for the life of the program, so callers may hold the pointer.
  static const AudioCodecDescription description = [] {
    AudioCodecDescription d;
    d.name = "raw data";
    d.timeUnits = kTimeUnitSamples | kTimeUnitRawBytes;
    d.open = RawOpen;
    d.close = RawClose;
    d.read = RawRead;
    d.setPosition = RawSetPosition;
    // RawClose is borrowed because it only returns kAudioOk, which here answers yes for whatever
    // format was opened.
    d.isDirectPcm = RawClose;
    d.typeId = kSoundTypeRaw;
    d.instanceSize = CodecInstanceBytes<RawState>();
    return d;
  }();
  return &description;
}

const AudioCodecDescription* GetUserCodecDescription() {
  static const AudioCodecDescription description = [] {
    AudioCodecDescription d;
    d.name = "user-created";
    d.timeUnits = kTimeUnitSamples;
    d.open = UserOpen;
    d.close = RawClose;
    d.read = UserRead;
    d.setPosition = UserSetPosition;
    d.typeId = kSoundTypeUser;
    d.instanceSize = CodecInstanceBytes<RawState>();
    return d;
  }();
  return &description;
}

}  // namespace orrery
