/*
 * Implements a sound: its playback defaults, 3D settings, sample data, sub-sounds, sync points and
 * release. Lengths and loop points are held in samples per channel and converted to other units on
 * the way in and out. Data comes from the codec, either into a caller's buffer through ReadData or
 * straight into sample memory through FillFromCodec, which works on ranges handed out by Lock.
 * Changes to loops, sub-sounds or the sentence mark a stream's ring as no longer pristine, since
 * it holds data read under the old settings. Sub-sounds point back to their parent and may share
 * its codec, which is why release detaches them before the codec goes. AllocateSound makes a sound
 * and Release ends it, stopping playback before anything is freed.
 */
#include "audio/engine/sound/AudioSound.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/codec/SoundTags.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/io/NetStreamFile.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/output/SoftwareOutput.h"
#include "audio/engine/sound/SoundLoader.h"
#include "audio/engine/sound/StreamSound.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {

namespace {

void* SoundAlloc(size_t size, uint32_t type) { return GetEnginePool().Alloc(size, __FILE__, __LINE__, type, true); }
// Null is accepted, so the clean-up paths below can pass pointers that were never set.
void SoundFree(void* block) {
  if (block != nullptr) GetEnginePool().Free(block, __FILE__, __LINE__);
}

// Bytes of n samples per channel, rounding partial blocks down (positions
// inside block-coded data).
uint64_t BytesRoundingDown(int32_t format, uint64_t samples, uint32_t channels) {
  // Dividing before multiplying drops the samples of an unfinished block, so the result lies on a
  // block boundary. For kSampleFormatAdpcm4 with one channel, 100 samples are 7 whole blocks of
  // 14, which gives 56 bytes.
  switch (format) {
    case kSampleFormatAdpcm4:
      return samples / 14 * 8 * channels;
    case kSampleFormatImaAdpcm:
      return samples / 64 * 36 * channels;
    case kSampleFormatAdpcm:
    case kSampleFormatAdpcmSecond:
      return samples / 28 * 16 * channels;
    default:
      return BytesForSamples(format, samples, channels);
  }
}

}  // namespace

// ---------------------------------------------------------------- sorted list

void SortedListNode::Unlink() {
  previous->next = next;
  next->previous = previous;
  // The node is left pointing at itself, so a second Unlink disturbs nobody. The owner is cleared
  // too: a caller that needs the record must fetch it beforehand.
  next = this;
  previous = this;
  owner = nullptr;
  key = 0xFFFFFFFFu;
}

// Puts the node before the first larger key, so equal keys keep the order in which they came: a
// new 20 among 10, 20, 30 goes behind the 20. The node can stay unlinked, namely when no larger
// key is found and either the head doubles as the end or the key isn't below the end marker's.
// Callers that can meet this case test IsLinked afterwards.
void SortedListNode::InsertByKey(SortedListNode* node, SortedListNode* head, SortedListNode* end, uint32_t key) {
  node->key = key;
  for (SortedListNode* at = head->next; at != end && at != head; at = at->next) {
    if (key < at->key) {
      node->next = at;
      node->previous = at->previous;
      at->previous->next = node;
      at->previous = node;
      return;
    }
  }
  // The end marker sorts after every key but all ones.
  if (end != head && key < end->key) {
    node->next = end;
    node->previous = end->previous;
    end->previous->next = node;
    end->previous = node;
  }
}

// ---------------------------------------------------------------- helpers

uint32_t SoundSamplesForBytes(int32_t format, uint32_t bytes, int32_t channels) {
  // Also keeps the division at the end from dividing by zero.
  if (channels <= 0) return 0;
  // Widened to 64 bits because the block formats multiply first, which could wrap in 32.
  uint64_t n = bytes;
  uint64_t samples = 0;
  switch (format) {
    case 1: samples = n; break;
    case 2: samples = n / 2; break;
    case 3: samples = n / 3; break;
    case 4:
    case 5: samples = n / 4; break;
    // Multiplying first counts part of a block in proportion, unlike BytesRoundingDown. In format
    // 6, 100 bytes are 175 samples, and with two channels that makes 87 for each.
    case 6: samples = n * 14 / 8; break;
    case 7: samples = n * 64 / 36; break;
    case 8:
    case 9: samples = n * 28 / 16; break;
    case 10:
    case 11:
    case 12: samples = n; break;
    default: samples = 0; break;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(samples / static_cast<uint64_t>(channels), 0xFFFFFFFFu));
}

// Builds the record, then the optional name buffer, then enters the sound among the live objects.
// Each failing step undoes the ones before it, and the result pointer stays null unless all
// succeed.
AudioResult AllocateSound(AudioSystem* system, bool withNameBuffer, AudioSound** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  void* block = SoundAlloc(sizeof(AudioSound), kMemoryTypeSounds);
  if (block == nullptr) return kAudioOutOfMemory;
  AudioSound* sound = new (block) AudioSound();
  sound->system = system;
  if (withNameBuffer) {
    sound->name = static_cast<char*>(SoundAlloc(kSoundNameBytes, kMemoryTypeNames));
    if (sound->name == nullptr) {
      sound->~AudioSound();
      SoundFree(sound);
      return kAudioOutOfMemory;
    }
  }
  // Registered last, so a sound becomes visible as live only when all its memory is there. The
  // name is freed before the destructor because its pointer is read from the object.
  if (!LiveObjectAdd(AudioObjectKind::kSound, sound)) {
    SoundFree(sound->name);
    sound->~AudioSound();
    SoundFree(sound);
    return kAudioOutOfMemory;
  }
  *out = sound;
  return kAudioOk;
}

// The node must be the link member of a sound; a list head has no sound around it and must not be
// passed.
AudioSound* SoundOfLink(AudioListNode* node) {
  return reinterpret_cast<AudioSound*>(reinterpret_cast<char*>(node) - offsetof(AudioSound, link));
}

AudioSound* SoundOfGroupLink(AudioListNode* node) {
  return reinterpret_cast<AudioSound*>(reinterpret_cast<char*>(node) - offsetof(AudioSound, groupLink));
}

// Both links start out as valid nodes on their own, before the sound has joined any list.
AudioSound::AudioSound() {
  ListInit(&link);
  ListInit(&groupLink);
}

AudioSound::~AudioSound() = default;

// A channel count of zero or less is treated as one, and a result too large for 32 bits is capped
// instead of wrapping.
uint32_t AudioSound::SamplesOf(uint32_t bytes) const {
  return static_cast<uint32_t>(
      std::min<uint64_t>(SamplesForBytes(format, bytes, static_cast<uint32_t>(std::max(channels, 1))), 0xFFFFFFFFu));
}

uint32_t AudioSound::BytesOf(uint32_t samples) const {
  return static_cast<uint32_t>(
      std::min<uint64_t>(BytesForSamples(format, samples, static_cast<uint32_t>(std::max(channels, 1))), 0xFFFFFFFFu));
}

bool AudioSound::ToSamples(uint32_t value, uint32_t unit, uint32_t* samples) const {
  switch (unit) {
    case kTimeUnitSamples:
      *samples = value;
      return true;
    case kTimeUnitPcmBytes:
      *samples = SamplesOf(value);
      return true;
    // The product is formed in 64 bits before the division. At 44100 Hz, 1500 ms give 66150
    // samples. The fraction of the frequency is dropped first, and a negative frequency counts as
    // zero.
    case kTimeUnitMilliseconds:
      *samples = static_cast<uint32_t>(static_cast<uint64_t>(value) *
                                       static_cast<uint64_t>(std::max(defaultFrequency, 0.0f)) / 1000u);
      return true;
    default:
      return false;
  }
}

// The reverse of ToSamples. An unknown unit returns false and leaves the output untouched; the
// caller picks the error code.
bool AudioSound::FromSamples(uint32_t samples, uint32_t unit, uint32_t* value) const {
  switch (unit) {
    case kTimeUnitSamples:
      *value = samples;
      return true;
    case kTimeUnitPcmBytes:
      *value = BytesOf(samples);
      return true;
    // Without a positive frequency no time can be worked out, so all ones is reported. Otherwise
    // 66150 samples at 44100 Hz come back as 1500 ms.
    case kTimeUnitMilliseconds:
      *value = defaultFrequency > 0.0f
                   ? static_cast<uint32_t>(static_cast<double>(samples) * 1000.0 / defaultFrequency)
                   : 0xFFFFFFFFu;
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- defaults and 3D

AudioResult AudioSound::SetDefaults(float frequency, float volume, float pan, int32_t priority) {
  // The frequency is stored as given, while the other values are pulled into range rather than
  // refused: a priority of 300 becomes 256, and a volume of -0.5 becomes 0.
  defaultFrequency = frequency;
  defaultVolume = std::clamp(volume, 0.0f, 1.0f);
  defaultPan = std::clamp(pan, kAudioPanLowest, 1.0f);
  defaultPriority = std::clamp(priority, 0, 256);
  return kAudioOk;
}

AudioResult AudioSound::GetDefaults(float* frequency, float* volume, float* pan, int32_t* priority) const {
  if (frequency != nullptr) *frequency = defaultFrequency;
  if (volume != nullptr) *volume = defaultVolume;
  if (pan != nullptr) *pan = defaultPan;
  if (priority != nullptr) *priority = defaultPriority;
  return kAudioOk;
}

// A negative value means keep the current one, so passing -1, 0.2, -1 changes only the volume
// variation. NaN fails the comparison as well and changes nothing.
AudioResult AudioSound::SetVariations(float frequency, float volume, float pan) {
  if (frequency >= 0.0f) frequencyVariation = frequency;
  if (volume >= 0.0f) volumeVariation = volume;
  if (pan >= 0.0f) panVariation = pan;
  return kAudioOk;
}

AudioResult AudioSound::GetVariations(float* frequency, float* volume, float* pan) const {
  if (frequency != nullptr) *frequency = frequencyVariation;
  if (volume != nullptr) *volume = volumeVariation;
  if (pan != nullptr) *pan = panVariation;
  return kAudioOk;
}

AudioResult AudioSound::Set3DMinMaxDistance(float minimum, float maximum) {
  // The tests are written as negated comparisons so that NaN is refused too. Equal distances are
  // allowed.
  if (!(minimum >= 0.0f) || !(maximum >= 0.0f) || minimum > maximum) return kAudioInvalidArgument;
  minDistance = minimum;
  maxDistance = maximum;
  return kAudioOk;
}

AudioResult AudioSound::Get3DMinMaxDistance(float* minimum, float* maximum) const {
  if (minimum != nullptr) *minimum = minDistance;
  if (maximum != nullptr) *maximum = maxDistance;
  return kAudioOk;
}

// Values out of range are clamped here, whereas the distances above are refused.
AudioResult AudioSound::Set3DConeSettings(float insideAngle, float outsideAngle, float outsideVolume) {
  coneInsideAngle = std::clamp(insideAngle, 0.0f, kAudioFullCircle);
  coneOutsideAngle = std::clamp(outsideAngle, 0.0f, kAudioFullCircle);
  coneOutsideVolume = std::clamp(outsideVolume, 0.0f, 1.0f);
  return kAudioOk;
}

AudioResult AudioSound::Get3DConeSettings(float* insideAngle, float* outsideAngle, float* outsideVolume) const {
  if (insideAngle != nullptr) *insideAngle = coneInsideAngle;
  if (outsideAngle != nullptr) *outsideAngle = coneOutsideAngle;
  if (outsideVolume != nullptr) *outsideVolume = coneOutsideVolume;
  return kAudioOk;
}

AudioResult AudioSound::Set3DCustomRolloff(const AudioRolloffPoint* points, int32_t count) {
  if (count < 0) return kAudioInvalidArgument;
  // The points are checked before anything is replaced, so a refused curve leaves the old one in
  // force. Distances must rise strictly: 0, 10, 10 fails at the third point.
  if (points != nullptr) {
    for (int32_t i = 0; i < count; ++i) {
      if (i > 0 && !(points[i].distance > points[i - 1].distance)) return kAudioInvalidArgument;
      if (i > 0 && !(points[i].volume >= 0.0f && points[i].volume <= 1.0f)) return kAudioInvalidArgument;
    }
  }
  // The new copy is complete before the old curve is freed. Running out of memory therefore keeps
  // the old curve, and the points passed in may even be the array that Get3DCustomRolloff
  // returned.
  AudioRolloffPoint* copy = nullptr;
  if (points != nullptr && count > 0) {
    copy = static_cast<AudioRolloffPoint*>(SoundAlloc(sizeof(AudioRolloffPoint) * static_cast<size_t>(count),
                                                      kMemoryTypeSounds));
    if (copy == nullptr) return kAudioOutOfMemory;
    std::memcpy(copy, points, sizeof(AudioRolloffPoint) * static_cast<size_t>(count));
  }
  // Null points or a count of zero leave the copy null, which removes the curve.
  SoundFree(rolloff);
  rolloff = copy;
  rolloffCount = copy != nullptr ? count : 0;
  return kAudioOk;
}

// Hands out the sound's own array, which is valid only until the curve is next replaced or the
// sound is released.
AudioResult AudioSound::Get3DCustomRolloff(const AudioRolloffPoint** points, int32_t* count) const {
  if (points != nullptr) *points = rolloff;
  if (count != nullptr) *count = rolloffCount;
  return kAudioOk;
}

// ---------------------------------------------------------------- format and length

AudioResult AudioSound::GetFormat(int32_t* outType, int32_t* outFormat, int32_t* outChannels, int32_t* bits) const {
  if (outType != nullptr) *outType = type;
  if (outFormat != nullptr) *outFormat = format;
  if (outChannels != nullptr) *outChannels = channels;
  // Formats 1 to 5 have a fixed width per sample; for the others a bit count per sample has no
  // meaning here and 0 is reported.
  if (bits != nullptr) *bits = (format >= 1 && format <= 5) ? static_cast<int32_t>(SampleFormatBits(format)) : 0;
  return kAudioOk;
}

AudioResult AudioSound::GetLength(uint32_t* out, uint32_t unit) const {
  if (out == nullptr) return kAudioInvalidArgument;
  switch (unit) {
    case kTimeUnitSentenceEntry:
      *out = static_cast<uint32_t>(sentenceCount);
      return kAudioOk;
    case kTimeUnitSamples:
      *out = length;
      return kAudioOk;
    case kTimeUnitMilliseconds:
      // A length of all ones is passed through instead of being converted to a time, and a
      // frequency of zero gives the same answer instead of a division by zero.
      if (defaultFrequency == 0.0f || length == 0xFFFFFFFFu) {
        *out = 0xFFFFFFFFu;
      } else {
        *out = static_cast<uint32_t>(static_cast<double>(length) * 1000.0 / defaultFrequency);
      }
      return kAudioOk;
    case kTimeUnitPcmBytes:
      // A raw sound is counted at two bytes for each sample and channel, whatever its format: 1000
      // samples with two channels give 4000.
      if (IsRaw()) {
        *out = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(length) * channels * 2u, 0xFFFFFFFFu));
      } else {
        *out = BytesOf(length);
      }
      return kAudioOk;
    default:
      // Units not handled above are left to the codec, so a sound without one can't answer them.
      if (codec == nullptr) return kAudioInvalidArgument;
      return codec->GetLength(out, unit);
  }
}

AudioResult AudioSound::GetName(char* buffer, int32_t bufferLength) const {
  if (buffer == nullptr) return kAudioInvalidArgument;
  // With no room even for a terminator nothing is written, and the call still succeeds.
  if (bufferLength <= 0) return kAudioOk;
  const char* text = name != nullptr ? name : "";
  int32_t n = static_cast<int32_t>(TextLengthBounded(text, kSoundNameBytes));
  // One byte is kept for the terminator: a name of 10 characters in a buffer of 8 comes back as
  // its first 7.
  if (n > bufferLength - 1) n = bufferLength - 1;
  std::memcpy(buffer, text, static_cast<size_t>(n));
  buffer[n] = '\0';
  return kAudioOk;
}

AudioResult AudioSound::SetMode(uint32_t m) {
  // The loop, head or world relative, rolloff and 2D or 3D bits form groups that change only when
  // the call names a bit of the group. Asking for 3D alone, for example, leaves the loop mode as
  // it is.
  if ((m & kModeLoopBits) != 0) {
    // Exactly one loop bit is kept: off wins over normal, and normal over bidirectional, when
    // several are given.
    uint32_t loop = (m & kModeLoopOff) != 0 ? kModeLoopOff : (m & kModeLoopNormal) != 0 ? kModeLoopNormal : kModeLoopBidi;
    mode = (mode & ~kModeLoopBits) | loop;
    if (stream != nullptr) stream->pristine = false;  // the ring was filled for the old loop
    // A stream that had reached its end can go on once it loops, so the end marks are cleared here
    // and on the parent, unless kSoundStreamKeepsEnd is set.
    if (IsStream() && (m & (kModeLoopNormal | kModeLoopBidi)) != 0 && (stateFlags & kSoundStreamKeepsEnd) == 0) {
      stateFlags &= ~(kSoundStreamFinished | kSoundStreamEnded);
      if (parent != nullptr) parent->stateFlags &= ~(kSoundStreamFinished | kSoundStreamEnded);
    }
  }
  if ((m & kMode3DHeadRelative) != 0) {
    mode = (mode | kMode3DHeadRelative) & ~kMode3DWorldRelative;
  } else if ((m & kMode3DWorldRelative) != 0) {
    mode = (mode | kMode3DWorldRelative) & ~kMode3DHeadRelative;
  }
  // The array order decides when several laws are given: the first match replaces the old law and
  // ends the search, so only one is ever set by a call.
  const uint32_t laws[] = {kMode3DInverseRolloff, kMode3DLinearRolloff, kMode3DLinearSquareRolloff,
                           kMode3DCustomRolloff};
  for (uint32_t law : laws) {
    if ((m & law) != 0) {
      mode = (mode & ~(kMode3DInverseRolloff | kMode3DLinearRolloff | kMode3DLinearSquareRolloff |
                       kMode3DCustomRolloff)) |
             law;
      break;
    }
  }
  // Unlike the groups above, these two bits are taken from each call as they stand, so leaving
  // them out switches them off.
  mode = (mode & ~(kMode3DIgnoreGeometry | kModeVirtualPlayFromStart)) |
         (m & (kMode3DIgnoreGeometry | kModeVirtualPlayFromStart));
  // A hardware sound keeps its 2D or 3D kind. Otherwise 2D wins when both are asked for.
  if ((mode & kModeHardware) == 0) {
    if ((m & kMode2D) != 0) {
      mode = (mode | kMode2D) & ~kMode3D;
    } else if ((m & kMode3D) != 0) {
      mode = (mode | kMode3D) & ~kMode2D;
    }
  }
  return kAudioOk;
}

AudioResult AudioSound::GetMode(uint32_t* out) const {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = mode;
  return kAudioOk;
}

AudioResult AudioSound::SetLoopCount(int32_t count) {
  if (stream != nullptr) return stream->SetLoopCount(count);
  loopCount = count;
  return kAudioOk;
}

AudioResult AudioSound::GetLoopCount(int32_t* count) const {
  if (count == nullptr) return kAudioInvalidArgument;
  *count = loopCount;
  return kAudioOk;
}

// Accepts each point in its own unit and converts both to samples before checking, so nothing is
// changed when a unit isn't supported or the range is refused.
AudioResult AudioSound::SetLoopPoints(uint32_t start, uint32_t startUnit, uint32_t end, uint32_t endUnit) {
  uint32_t s = 0;
  uint32_t e = 0;
  if (!ToSamples(start, startUnit, &s) || !ToSamples(end, endUnit, &e)) return kAudioUnsupported;
  if (s >= length) s = 0;
  // An end of 0, or one past the sound, means the last sample.
  if (e >= length || e == 0) e = length - 1;
  if (s >= e) return kAudioInvalidArgument;
  loopStart = s;
  // The end sample belongs to the loop, hence the added one. In a sound of 5000 samples, start
  // 1000 with end 0 becomes 1000 to 4999, a loop of 4000.
  loopLength = e - s + 1;
  if (stream != nullptr) stream->pristine = false;
  // A looping stream whose loop is only part of the sound has to have its ring filled again to
  // follow the new points.
  if (IsStream() && (loopStart != 0 || loopLength != length) && (mode & (kModeLoopNormal | kModeLoopBidi)) != 0) {
    stateFlags |= kSoundStreamRefill;
  }
  return kAudioOk;
}

// Reports the last sample inside the loop, to match SetLoopPoints: start 1000 with length 4000
// gives 4999. The start may already be written when the unit of the end is refused.
AudioResult AudioSound::GetLoopPoints(uint32_t* start, uint32_t startUnit, uint32_t* end, uint32_t endUnit) const {
  if (start != nullptr && !FromSamples(loopStart, startUnit, start)) return kAudioUnsupported;
  if (end != nullptr && !FromSamples(loopStart + loopLength - 1, endUnit, end)) return kAudioUnsupported;
  return kAudioOk;
}

AudioResult AudioSound::SetReadPosition(uint32_t position) {
  readCursor = position;
  return kAudioOk;
}

AudioResult AudioSound::GetReadPosition(uint32_t* position) const {
  if (position == nullptr) return kAudioInvalidArgument;
  *position = readCursor;
  return kAudioOk;
}

// ---------------------------------------------------------------- data

AudioResult AudioSound::Lock(uint32_t offset, uint32_t bytes, void** first, void** second, uint32_t* firstLength,
                             uint32_t* secondLength) {
  // Only the first range and its length are required. All outputs given are cleared before the
  // data is looked at, so a failed lock leaves null and zero behind.
  if (first == nullptr || firstLength == nullptr) return kAudioInvalidArgument;
  *first = nullptr;
  *firstLength = 0;
  if (second != nullptr) *second = nullptr;
  if (secondLength != nullptr) *secondLength = 0;
  if (sample == nullptr || sample->data == nullptr) return kAudioNotSupported;
  if (offset >= sample->dataBytes) return kAudioInvalidArgument;
  // The data is one straight piece, so a request past the end is shortened and not split into a
  // second range. With 1000 bytes of data, 200 bytes at offset 900 yield 100.
  const uint32_t n = std::min(bytes, sample->dataBytes - offset);
  *first = static_cast<uint8_t*>(sample->data) + offset;
  *firstLength = n;
  return kAudioOk;
}

// Lock hands out the sample memory itself, so there is nothing to copy back; only the presence of
// a sample is checked.
AudioResult AudioSound::Unlock(void*, void*, uint32_t, uint32_t) {
  if (sample == nullptr) return kAudioNotSupported;
  return kAudioOk;
}

// Reads from the codec's current position in chunks until the buffer is full, the file ends or the
// codec fails. The byte count is reported on a codec failure too, so the caller can use what
// arrived before it.
AudioResult AudioSound::ReadData(void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  if (codec == nullptr) return kAudioNotFound;
  if (buffer == nullptr) return kAudioInvalidArgument;
  if (format > 12 || format < 0) return kAudioUnsupported;
  if (codec->file == nullptr) return kAudioNotSupported;
  // GetOpenState shows a ready sound as reading while this flag is set, so each way out from here
  // on has to clear it.
  stateFlags |= kSoundReading;
  AudioWaveFormat wave;
  uint32_t divisor = 1;
  uint32_t block = 1;
  // The codec may hold more channels than the sound shows. A sound with one channel over a file
  // with several gets its chunk divided by the file's channel count.
  if (codec->GetWaveFormat(indexInParent >= 0 ? (parent != nullptr ? indexInParent : 0) : 0, &wave) == kAudioOk) {
    if (channels == 1 && wave.channels > 1) divisor = static_cast<uint32_t>(wave.channels);
    block = wave.blockAlign != 0 ? wave.blockAlign : 1;
  }
  // The chunk is a whole number of blocks, or one block if that alone exceeds the limit. If the
  // limit were 16384 and the block 36, the chunk would be 455 blocks or 16380 bytes, and 8190 for
  // one channel out of two. It is kept at 1 or more so that the loop can advance.
  uint32_t chunk = block > kSoundDataChunkBytes ? block : kSoundDataChunkBytes / block * block;
  chunk = std::max<uint32_t>(chunk / divisor, 1);
  uint32_t total = 0;
  AudioResult result = kAudioOk;
  while (total < bytes) {
    uint32_t want = std::min(chunk, bytes - total);
    uint32_t got = 0;
    uint8_t* at = static_cast<uint8_t*>(buffer) + total;
    // A raw sound gets the bytes of the file through FileRead instead of the codec's Read.
    if (IsRaw()) {
      result = codec->FileRead(at, want, &got);
    } else {
      result = codec->Read(at, want, &got);
    }
    // The end of the file isn't treated as a failure: bytes that came with it are still counted
    // and passed to the callback, and the end-of-file result is returned after the loop.
    if (result != kAudioOk && result != kAudioEndOfFile) {
      stateFlags &= ~kSoundReading;
      if (bytesRead != nullptr) *bytesRead = total;
      return result;
    }
    if (got > want) got = want;  // a codec never hands back more than asked
    if (userRead != nullptr && got > 0) userRead(userValue, at, got);
    total += got;
    // The cursor moves with every chunk and is held at the length.
    readCursor = std::min<uint32_t>(readCursor + SamplesOf(got), length);
    // A read that brings nothing must end the loop too, as the total would never grow.
    if (result == kAudioEndOfFile || got == 0) break;
  }
  if (bytesRead != nullptr) *bytesRead = total;
  stateFlags &= ~kSoundReading;
  return result;
}

// Moves the codec to a sample position for the next ReadData. A sub-sound passes its own index to
// the codec, and a sound without a parent passes 0.
AudioResult AudioSound::SeekData(uint32_t position) {
  if (codec == nullptr) return kAudioNotFound;
  // Bytes buffered for the old position would otherwise be handed out after the seek.
  codec->ResetBuffer();
  if (codec->file == nullptr) return kAudioCannotSeek;
  AudioResult result = codec->SetPosition(parent != nullptr ? indexInParent : 0, position, kTimeUnitSamples);
  if (result != kAudioOk) return result;
  uint32_t at = position;
  // The codec may land on another sample than the one asked for, so the cursor and the callback
  // take the position it reports, and the requested one only if it can't tell.
  if (codec->GetPosition(&at, kTimeUnitSamples) != kAudioOk) at = position;
  readCursor = at;
  if (userSetPosition != nullptr) userSetPosition(this, parent != nullptr ? indexInParent : 0, at, kTimeUnitSamples);
  return kAudioOk;
}

// Decodes straight into the sample's memory. Position and count are in samples, except for a raw
// sound, where they are bytes; the amount done comes back in the same unit and is written only on
// success.
AudioResult AudioSound::FillFromCodec(uint32_t position, uint32_t count, uint32_t* done) {
  if (codec == nullptr) return kAudioNotFound;
  const uint32_t channelCount = static_cast<uint32_t>(std::max(channels, 1));
  uint64_t byteAt = IsRaw() ? position : BytesRoundingDown(format, position, channelCount);
  uint64_t left = IsRaw() ? count : BytesRoundingDown(format, count, channelCount);
  uint32_t block = std::max<uint32_t>(BlockBytes(format, channelCount), 1);
  // A block larger than the chunk limit would make the chunk size below zero blocks, so nothing
  // could be read.
  if (block > kSoundDataChunkBytes) return kAudioExhausted;
  const uint32_t chunk = kSoundDataChunkBytes / block * block;
  uint64_t decoded = 0;
  while (left > 0) {
    void* first = nullptr;
    void* second = nullptr;
    uint32_t firstLength = 0;
    uint32_t secondLength = 0;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(chunk, left));
    AudioResult result = Lock(static_cast<uint32_t>(byteAt), want, &first, &second, &firstLength, &secondLength);
    if (result != kAudioOk) return result;
    if (first == nullptr && second == nullptr) {
      Unlock(first, second, firstLength, secondLength);
      return kAudioFileFailed;
    }
    uint32_t got = 0;
    result = codec->Read(first, firstLength, &got);
    decoded += got;
    Unlock(first, second, firstLength, secondLength);
    // The codec running dry early still counts as success, with the shorter amount reported. Zero
    // bytes without an error end the loop as well, since nothing would remain to advance it.
    if (result == kAudioEndOfFile) break;
    if (result != kAudioOk) return result;
    if (got == 0) break;
    byteAt += got;
    left -= std::min<uint64_t>(got, left);
  }
  if (done != nullptr) {
    *done = IsRaw() ? static_cast<uint32_t>(decoded)
                    : static_cast<uint32_t>(SamplesForBytes(format, decoded, channelCount));
  }
  return kAudioOk;
}

// Zeroes a range of the sample, with the same units as FillFromCodec. A range that runs past the
// data is cleared up to the end; the next Lock then starts beyond it and its error is returned.
AudioResult AudioSound::ClearData(uint32_t position, uint32_t count) {
  const uint32_t channelCount = static_cast<uint32_t>(std::max(channels, 1));
  uint64_t byteAt = IsRaw() ? position : BytesRoundingDown(format, position, channelCount);
  uint64_t left = IsRaw() ? count : BytesRoundingDown(format, count, channelCount);
  while (left > 0) {
    void* first = nullptr;
    uint32_t firstLength = 0;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kSoundDataChunkBytes, left));
    AudioResult result = Lock(static_cast<uint32_t>(byteAt), want, &first, nullptr, &firstLength, nullptr);
    if (result != kAudioOk) return result;
    std::memset(first, 0, firstLength);
    Unlock(first, nullptr, firstLength, 0);
    if (firstLength == 0) break;
    byteAt += firstLength;
    left -= std::min<uint64_t>(firstLength, left);
  }
  return kAudioOk;
}

// ---------------------------------------------------------------- sub-sounds

AudioResult AudioSound::GetNumSubSounds(int32_t* count) const {
  if (count == nullptr) return kAudioInvalidArgument;
  *count = subSoundCount;
  return kAudioOk;
}

// A slot in range may be empty, in which case the call succeeds with a null sound.
AudioResult AudioSound::GetSubSound(int32_t index, AudioSound** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  if (index < 0 || index >= subSoundCount) return kAudioInvalidArgument;
  *out = subSounds[index];
  return kAudioOk;
}

// Passing false lets the mixer lock be taken where it is needed. Callers of the internal form that
// pass true go without it.
AudioResult AudioSound::SetSubSound(int32_t index, AudioSound* sound) { return SetSubSoundInternal(index, sound, false); }

AudioResult AudioSound::SetSubSoundInternal(int32_t index, AudioSound* sound, bool internal) {
  if (index < 0 || index >= subSoundCount) return kAudioInvalidArgument;
  // A sound sits in one slot at a time, so it has to be taken out of its parent before it can be
  // put anywhere, even back into the same slot.
  if (sound != nullptr && sound->parent != nullptr) return kAudioSubSoundHasParent;
  if (stream != nullptr) stream->pristine = false;
  if (container != nullptr) return kAudioSubSoundsShareData;
  // Entries of a sentence share the parent's format and channel count, so a sound joining one must
  // agree with them in kind and compression as well.
  if (sound != nullptr && sentence != nullptr) {
    if (sound->IsStream() != IsStream()) return kAudioSubSoundKindDiffers;
    if ((sound->mode & kModeCreateCompressed) != (mode & kModeCreateCompressed)) return kAudioSubSoundKindDiffers;
    if (sound->format != format || sound->channels != channels) return kAudioUnsupported;
    if (!sound->IsStream() && (sound->mode & kModeSoftware) == 0) return kAudioNotInThisConfiguration;
  }
  // The slot, the entry lengths and the total change together, so they are changed under the mixer
  // lock when the parent is mixed in software and has a sentence or a format from 1 to 5.
  const bool takeMixer = !internal && system != nullptr && (mode & kModeSoftware) != 0 &&
                         ((format >= 1 && format <= 5) || sentence != nullptr);
  AudioLock* mixer = takeMixer ? system->GetMixerLock() : nullptr;
  if (mixer != nullptr) LockEnter(mixer);
  AudioSound* previous = subSounds[index];
  const uint32_t oldLength = previous != nullptr ? previous->length : 0;
  // The sound that was in the slot is only detached; it isn't released.
  if (previous != nullptr) {
    previous->parent = nullptr;
    --subSoundsUsed;
  }
  if (sound != nullptr) {
    sound->parent = this;
    sound->indexInParent = index;
    ++subSoundsUsed;
  }
  subSounds[index] = sound;
  const uint32_t newLength = sound != nullptr ? sound->length : 0;
  if (sentence != nullptr) {
    // A slot may stand in the sentence more than once: the total is the sum
    // of the entries, each of which takes the new length.
    (void)oldLength;
    uint64_t total = 0;
    // With slots 0, 1, 0 of lengths 100 and 50 the total is 250. Replacing slot 0 by a sound of 30
    // gives 30 + 50 + 30, or 110. An emptied slot counts as zero.
    for (int32_t i = 0; i < sentenceCount; ++i) {
      if (sentence[i].index == index) sentence[i].length = newLength;
      total += sentence[i].length;
    }
    length = static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
    // The old loop points referred to the old total, so the loop becomes the whole sentence again.
    loopStart = 0;
    loopLength = length;
  }
  if (mixer != nullptr) LockLeave(mixer);
  if (IsStream() && sound != nullptr) stateFlags |= kSoundStreamRefill;
  return kAudioOk;
}

// Sets the order in which the sub-sounds play as one sound. Null indices stand for the slots 0 to
// count - 1 in order; null with a count of zero removes the sentence.
AudioResult AudioSound::SetSubSoundSentence(const int32_t* indices, int32_t count) {
  if (subSoundCount <= 0) return kAudioNoPlayableSubSounds;
  if (indices != nullptr && count == 0) return kAudioInvalidArgument;
  if (count < 0) return kAudioInvalidArgument;
  if (!IsStream() && (mode & kModeSoftware) == 0) return kAudioNotInThisConfiguration;
  // The old entries are freed below, so playback has to stop first. This comes before the indices
  // are checked, so even a call that is then refused has stopped the sound.
  if (system != nullptr) {
    AudioResult stopped = system->StopSoundEverywhere(this);
    if (stopped != kAudioOk) return stopped;
  }
  const AudioSound* first = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t slot = indices != nullptr ? indices[i] : i;
    if (slot < 0 || slot >= subSoundCount) return kAudioInvalidArgument;
    const AudioSound* s = subSounds[slot];
    // Empty slots may be named; they count as length zero until SetSubSound fills them. The first
    // filled one sets the format that the rest must match.
    if (s == nullptr) continue;
    if (s->IsStream() != IsStream() || (s->mode & kModeCreateCompressed) != (mode & kModeCreateCompressed)) {
      return kAudioSubSoundKindDiffers;
    }
    if (first == nullptr) first = s;
    if (s->format != first->format || s->channels != first->channels) return kAudioUnsupported;
    if (!s->IsStream() && (s->mode & kModeSoftware) == 0) return kAudioNotInThisConfiguration;
  }
  AudioSentenceEntry* entries = nullptr;
  if (count > 0) {
    entries = static_cast<AudioSentenceEntry*>(
        SoundAlloc(sizeof(AudioSentenceEntry) * static_cast<size_t>(count), kMemoryTypeSounds));
    if (entries == nullptr) return kAudioOutOfMemory;
  }
  uint64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t slot = indices != nullptr ? indices[i] : i;
    entries[i].index = slot;
    entries[i].length = subSounds[slot] != nullptr ? subSounds[slot]->length : 0;
    total += entries[i].length;
  }
  // The old sentence goes only after the new one has been checked and built, so a failure above
  // leaves it in place.
  SoundFree(sentence);
  sentence = entries;
  sentenceCount = count;
  if (stream != nullptr) stream->pristine = false;  // the next play starts on the new first entry
  // The parent takes on the format of its parts. When no named slot is filled, it keeps its own.
  if (first != nullptr) {
    format = first->format;
    channels = first->channels;
  }
  length = static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
  loopStart = 0;
  loopLength = length;
  // A stream starts over on its first entry: on the loader for a
  // non-blocking one, else now (a ring of another format is made anew when
  // it next plays).
  if (IsStream() && stream != nullptr && count > 0 && stream->ring != nullptr && stream->ring->format == format &&
      stream->ring->channels == channels && system != nullptr) {
    if ((mode & kModeNonBlocking) != 0) return SoundLoader::QueueRestart(this);
    AudioLockScope file(system->GetFileLock());
    AudioResult restarted = stream->Restart();
    // A sentence with nothing playable yet isn't an error here, as its slots can be filled later.
    if (restarted != kAudioOk && restarted != kAudioNoPlayableSubSounds) return restarted;
  }
  return kAudioOk;
}

// ---------------------------------------------------------------- sync points

AudioResult AudioSound::EnsureSyncList() {
  // The markers are made with the first sync point, so a sound without any has no list. Code that
  // walks the list must therefore allow for a null head.
  if (syncHead_ != nullptr) return kAudioOk;
  void* block = SoundAlloc(sizeof(AudioSyncPoint) * 2, kMemoryTypeSyncPoints);
  if (block == nullptr) return kAudioOutOfMemory;
  AudioSyncPoint* pair = static_cast<AudioSyncPoint*>(block);
  syncHead_ = new (&pair[0]) AudioSyncPoint();
  syncEnd_ = new (&pair[1]) AudioSyncPoint();
  // head <-> end, the end marker's key all ones
  SortedListNode* head = &syncHead_->node;
  SortedListNode* end = &syncEnd_->node;
  head->next = end;
  head->previous = end;
  end->next = head;
  end->previous = head;
  head->key = 0;
  end->key = 0xFFFFFFFFu;
  return kAudioOk;
}

AudioResult AudioSound::AddSyncPoint(uint32_t offset, uint32_t unit, const char* pointName, AudioSyncPoint** point,
                                     int32_t subSound, bool renumber) {
  uint32_t samples = 0;
  if (!ToSamples(offset, unit, &samples)) return kAudioInvalidArgument;
  AudioResult result = EnsureSyncList();
  if (result != kAudioOk) return result;
  AudioSyncPoint* record = nullptr;
  // A non-null pointer on entry is memory supplied by the caller. The record is built in it,
  // without room for a name, and is marked so that deletion won't hand it to the pool.
  if (point != nullptr && *point != nullptr) {
    record = new (*point) AudioSyncPoint();
    record->callerStorage = true;
  } else {
    // The name lives right behind the record in the same block, so freeing the record frees both.
    const size_t bytes = sizeof(AudioSyncPoint) + (pointName != nullptr ? kSoundNameBytes : 0);
    void* block = SoundAlloc(bytes, kMemoryTypeSyncPoints);
    if (block == nullptr) return kAudioOutOfMemory;
    record = new (block) AudioSyncPoint();
    if (pointName != nullptr) record->name = reinterpret_cast<char*>(record + 1);
  }
  if (pointName != nullptr && record->name != nullptr) {
    // A longer name is cut to kSoundNameBytes - 1 characters to leave room for the terminator.
    size_t n = TextLengthBounded(pointName, kSoundNameBytes - 1);
    std::memcpy(record->name, pointName, n);
    record->name[n] = '\0';
  }
  record->sound = this;
  record->offset = samples;
  // A negative sub-sound means the sound's own index in its parent.
  record->subSound = static_cast<int16_t>(subSound >= 0 ? subSound : indexInParent);
  // Walks over the list get from a node back to its record through the owner, so it must be set
  // before the node is linked.
  record->node.owner = record;
  SortedListNode::InsertByKey(&record->node, &syncHead_->node, &syncEnd_->node, samples);
  if (!record->node.IsLinked()) {
    // an offset of all ones sorts after the end marker: kept last
    SortedListNode* end = &syncEnd_->node;
    record->node.next = end;
    record->node.previous = end->previous;
    end->previous->next = &record->node;
    end->previous = &record->node;
  }
  ++syncPointCount;
  // Renumbering walks the whole list, so a caller adding many points can pass false and renumber
  // once at the end.
  if (renumber) RenumberSyncPoints();
  if (point != nullptr) *point = record;
  return kAudioOk;
}

AudioResult AudioSound::AddSyncPointPublic(uint32_t offset, uint32_t unit, const char* pointName,
                                           AudioSyncPoint** point) {
  // Starts as null so that AddSyncPoint allocates the record. Whatever the caller's pointer held
  // on entry is never mistaken for storage.
  AudioSyncPoint* made = nullptr;
  AudioResult result = AddSyncPoint(offset, unit, pointName, &made, -1, true);
  if (result == kAudioOk && point != nullptr) *point = made;
  return result;
}

AudioResult AudioSound::GetNumSyncPoints(int32_t* count) const {
  if (count == nullptr) return kAudioInvalidArgument;
  *count = syncPointCount;
  return kAudioOk;
}

AudioResult AudioSound::GetSyncPoint(int32_t index, AudioSyncPoint** point) const {
  if (point == nullptr) return kAudioInvalidArgument;
  // The index is a position in offset order. The check against the count keeps the walk below from
  // reaching the end marker, which has no record.
  if (index < 0 || index >= syncPointCount || syncHead_ == nullptr) return kAudioInvalidArgument;
  SortedListNode* at = syncHead_->node.next;
  for (int32_t i = 0; i < index; ++i) at = at->next;
  *point = static_cast<AudioSyncPoint*>(at->owner);
  return kAudioOk;
}

AudioResult AudioSound::GetSyncPointInfo(AudioSyncPoint* point, char* buffer, int32_t bufferLength, uint32_t* offset,
                                         uint32_t unit) const {
  if (point == nullptr) return kAudioInvalidArgument;
  // At least one of the name and the offset has to be asked for. The name is written first, so it
  // may be filled in even when the unit is then refused.
  if (offset == nullptr && buffer == nullptr) return kAudioInvalidArgument;
  if (buffer != nullptr && bufferLength > 0) {
    const char* text = point->name != nullptr ? point->name : "";
    int32_t n = static_cast<int32_t>(TextLengthBounded(text, kSoundNameBytes));
    if (n > bufferLength - 1) n = bufferLength - 1;
    std::memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = '\0';
  }
  if (offset != nullptr && !FromSamples(point->offset, unit, offset)) return kAudioInvalidArgument;
  return kAudioOk;
}

AudioResult AudioSound::DeleteSyncPoint(AudioSyncPoint* point) { return DeleteSyncPointInternal(point, true); }

AudioResult AudioSound::DeleteSyncPointInternal(AudioSyncPoint* point, bool renumber) {
  if (point == nullptr) return kAudioInvalidArgument;
  // Removing another sound's point here would lower the wrong count.
  if (point->sound != this) return kAudioSyncPointOfOtherSound;
  point->node.Unlink();
  // A record in the caller's memory is only unlinked; the caller still owns it.
  if (!point->callerStorage) SoundFree(point);
  --syncPointCount;
  if (renumber) RenumberSyncPoints();
  return kAudioOk;
}

void AudioSound::RenumberSyncPoints() {
  if (syncHead_ == nullptr) return;
  int16_t position = 0;
  // Positions run from 0 in offset order and so equal the index that GetSyncPoint takes. They are
  // out of date after a change made without renumbering.
  for (SortedListNode* at = syncHead_->node.next; at != &syncEnd_->node && at != &syncHead_->node; at = at->next) {
    static_cast<AudioSyncPoint*>(at->owner)->listPosition = position++;
  }
}

void AudioSound::FreeSyncPoints() {
  if (syncHead_ == nullptr) return;
  SortedListNode* head = &syncHead_->node;
  SortedListNode* end = &syncEnd_->node;
  // Takes the first point until only the markers are left. Renumbering is skipped, since it would
  // walk the rest of the list for each deletion.
  while (head->next != end && head->next != head) {
    AudioSyncPoint* point = static_cast<AudioSyncPoint*>(head->next->owner);
    DeleteSyncPointInternal(point, false);
  }
  SoundFree(syncHead_);  // the pair was one block
  syncHead_ = nullptr;
  syncEnd_ = nullptr;
  syncPointCount = 0;
}

// ---------------------------------------------------------------- other

AudioResult AudioSound::SetSoundGroup(AudioSoundGroup* group) {
  if (system == nullptr) return kAudioNotInitialised;
  return system->MoveSoundToGroup(this, group);
}

AudioResult AudioSound::GetSoundGroup(AudioSoundGroup** group) const {
  if (group == nullptr) return kAudioInvalidArgument;
  *group = soundGroup;
  return kAudioOk;
}

AudioResult AudioSound::GetOpenState(int32_t* state, int32_t* percent, bool* starving, bool* busy) const {
  // The state is read once into a local, so all the tests below judge the same value even if the
  // loader changes it meanwhile.
  int32_t s = openState;
  // While the loader fills the sound nothing else of it is read here.
  if (s == kAudioSoundLoading) {
    if (state != nullptr) *state = s;
    if (percent != nullptr) *percent = 0;
    if (starving != nullptr) *starving = false;
    if (busy != nullptr) *busy = true;
    return kAudioOk;
  }
  // Only a ready sound is refined further. Reading is tested first and wins, because the state is
  // then no longer ready when playing is tested.
  if (s == kAudioSoundReady && (stateFlags & kSoundReading) != 0) s = kAudioSoundReadingData;
  if (s == kAudioSoundReady && (stateFlags & kSoundStarted) != 0 && playingCount > 0) s = kAudioSoundPlaying;
  if (state != nullptr) *state = s;
  const AudioFile* file = codec != nullptr ? codec->file : nullptr;
  if (percent != nullptr) {
    int32_t p = 0;
    bool fileBusy = false;
    // The file reports its progress only in these two states; otherwise the percentage is 0.
    if (file != nullptr && (s == kAudioSoundReady || s == kAudioSoundReadingData)) file->GetBusyState(&fileBusy, &p);
    *percent = p;
  }
  if (starving != nullptr) *starving = file != nullptr && (file->GetFlags() & 0x20) != 0;
  if (busy != nullptr) *busy = file != nullptr && (file->GetFlags() & 0x10) != 0;
  return kAudioOk;
}

void AudioSound::TakeStreamFileTags() const {
  // A network stream's headers and in-band titles arrive in its file while
  // the streaming thread reads; they join the codec's tags when asked for.
  if (codec == nullptr || codec->file == nullptr || codec->file->GetKind() != kAudioFileKindNetStream) return;
  // If the list can't be made, the tags stay in the file and the next call tries again.
  if (codec->tags == nullptr && TagList::Create(&codec->tags) != kAudioOk) return;
  static_cast<NetStreamFile*>(codec->file)->MoveTagsInto(codec->tags);
}

AudioResult AudioSound::GetNumTags(int32_t* tags, int32_t* updated) const {
  // The counts are cleared first, so a sound without tags succeeds with zeros, while GetTag
  // reports the tag as not found.
  if (tags != nullptr) *tags = 0;
  if (updated != nullptr) *updated = 0;
  TakeStreamFileTags();
  if (codec == nullptr || codec->tags == nullptr) return kAudioOk;
  return codec->tags->Count(tags, updated);
}

AudioResult AudioSound::GetTag(const char* tagName, int32_t index, SoundTagInfo* tag) const {
  if (tag == nullptr) return kAudioInvalidArgument;
  TakeStreamFileTags();
  if (codec == nullptr || codec->tags == nullptr) return kAudioTagNotFound;
  return codec->tags->Get(tagName, index, tag);
}

// This and the control calls below forward to optional callbacks in the codec's description. A
// sound without a codec, or a codec without that callback, answers kAudioUnsupported.
AudioResult AudioSound::CodecControlInt(int32_t value) {
  if (codec == nullptr || codec->description.controlInt == nullptr) return kAudioUnsupported;
  return codec->description.controlInt(codec, value);
}

AudioResult AudioSound::CodecControlIntFloat(int32_t value, float amount) {
  if (codec == nullptr || codec->description.controlIntFloat == nullptr) return kAudioUnsupported;
  return codec->description.controlIntFloat(codec, value, amount);
}

AudioResult AudioSound::CodecControlTwoInts(int32_t first, int32_t second) {
  if (codec == nullptr || codec->description.controlTwoInts == nullptr) return kAudioUnsupported;
  return codec->description.controlTwoInts(codec, first, second);
}

AudioResult AudioSound::CodecControlFloat(float value) {
  if (codec == nullptr || codec->description.controlFloat == nullptr) return kAudioUnsupported;
  // NaN goes to the low end instead of reaching the codec.
  float clamped = value >= kCodecControlLowest ? std::min(value, kCodecControlHighest) : kCodecControlLowest;
  return codec->description.controlFloat(codec, clamped);
}

AudioResult AudioSound::CodecControlOut(int32_t* value) {
  if (codec == nullptr || codec->description.controlOut == nullptr) return kAudioUnsupported;
  return codec->description.controlOut(codec, value);
}

AudioResult AudioSound::GetSystem(AudioSystem** out) const {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = system;
  return kAudioOk;
}

AudioResult AudioSound::GetUserData(void** data) const {
  if (data == nullptr) return kAudioInvalidArgument;
  *data = userData;
  return kAudioOk;
}

AudioResult AudioSound::GetMemoryInfo(uint32_t memoryBits, uint32_t eventBits, uint32_t* total,
                                      MemoryUsageTracker* details) {
  // The pass without a tracker resets what an earlier count left behind, so that the counting pass
  // reaches the sound, its codec and its sub-sounds again. It is repeated at the end for the next
  // caller.
  CountMemory(nullptr);
  MemoryUsageTracker tracker;
  AudioResult result = CountMemory(&tracker);
  if (result != kAudioOk) return result;
  if (details != nullptr) *details = tracker;
  if (total != nullptr) {
    *total = static_cast<uint32_t>(std::min<int64_t>(tracker.Sum(memoryBits, eventBits), 0xFFFFFFFF));
  }
  CountMemory(nullptr);
  return kAudioOk;
}

AudioResult AudioSound::CountMemory(MemoryUsageTracker* tracker) {
  // When nothing is to be added for this sound, only a pass without a tracker goes on to the codec
  // and the sub-sounds, so the reset reaches them too.
  if (!counted_.Report(tracker)) {
    if (tracker == nullptr) {
      if (codec != nullptr) codec->CountMemoryOnce(nullptr);
      for (int32_t i = 0; i < subSoundCount; ++i) {
        if (subSounds[i] != nullptr && subSounds[i]->parent == this) subSounds[i]->CountMemory(nullptr);
      }
    }
    return kAudioOk;
  }
  MemoryAdd(tracker, kMemoryTypeSounds,
            static_cast<int64_t>(sizeof(AudioSound) + sizeof(AudioSound*) * static_cast<size_t>(subSoundCount) +
                                 sizeof(AudioSentenceEntry) * static_cast<size_t>(sentenceCount)));
  if (rolloff != nullptr) {
    MemoryAdd(tracker, kMemoryTypeSounds, static_cast<int64_t>(sizeof(AudioRolloffPoint)) * rolloffCount);
  }
  if (name != nullptr) MemoryAdd(tracker, kMemoryTypeNames, kSoundNameBytes);
  if (syncHead_ != nullptr) {
    MemoryAdd(tracker, kMemoryTypeSyncPoints, 2 * static_cast<int64_t>(sizeof(AudioSyncPoint)));
    for (SortedListNode* at = syncHead_->node.next; at != &syncEnd_->node; at = at->next) {
      const AudioSyncPoint* p = static_cast<const AudioSyncPoint*>(at->owner);
      // Memory supplied by the caller isn't the engine's and is left out.
      if (p->callerStorage) continue;
      MemoryAdd(tracker, kMemoryTypeSyncPoints,
                static_cast<int64_t>(sizeof(AudioSyncPoint) + (p->name != nullptr ? kSoundNameBytes : 0)));
    }
  }
  if (sample != nullptr) {
    MemoryAdd(tracker, kMemoryTypeSounds,
              static_cast<int64_t>(sizeof(SoftwareSample) + sample->allocationBytes));
  }
  // A shared codec is counted by the sound that owns it, not by each sound that uses it.
  if (codec != nullptr && ownsCodec) codec->CountMemoryOnce(tracker);
  if (stream != nullptr) stream->CountMemory(tracker);
  for (int32_t i = 0; i < subSoundCount; ++i) {
    if (subSounds[i] != nullptr && subSounds[i]->parent == this) subSounds[i]->CountMemory(tracker);
  }
  return kAudioOk;
}

// The order matters: the stream goes before the codec and file it may be reading, and the
// sub-sounds go before the codec they may share. Pointers and the sub-sound count are reset as
// their memory goes.
void AudioSound::FreeContents() {
  // Every channel has stopped: no streaming pass reaches the ring now.
  StreamSound::Destroy(stream);
  stream = nullptr;
  FreeSyncPoints();
  for (int32_t i = 0; i < subSoundCount; ++i) {
    AudioSound* sub = subSounds[i];
    // Slot and parent pointer are cleared before the sub-sound is released, so its own clean-up
    // doesn't reach back into this array while it is being walked.
    subSounds[i] = nullptr;
    if (sub == nullptr || sub->parent != this) continue;
    sub->parent = nullptr;
    if (sub->codec == codec) sub->codec = nullptr;  // shared: released once, below
    sub->Release(true);
  }
  SoundFree(subSounds);
  subSounds = nullptr;
  subSoundCount = 0;
  if (codec != nullptr && ownsCodec) codec->Release();
  codec = nullptr;
  SoundFree(streamData);
  streamData = nullptr;
  if (sample != nullptr) SoftwareOutput::ReleaseSample(sample);
  sample = nullptr;
  // A sub-sound released on its own empties its slot, so the parent won't release it a second
  // time.
  if (parent != nullptr && indexInParent >= 0 && indexInParent < parent->subSoundCount &&
      parent->subSounds[indexInParent] == this) {
    parent->subSounds[indexInParent] = nullptr;
    --parent->subSoundsUsed;
  }
  parent = nullptr;
  SoundFree(sentence);
  sentence = nullptr;
  SoundFree(name);
  name = nullptr;
  SoundFree(rolloff);
  rolloff = nullptr;
}

// Refuses while the sound is busy, waits for the loader, stops all use of the sound and only then
// frees it. With freeRecord false the contents go but the record's memory stays with the caller.
AudioResult AudioSound::Release(bool freeRecord) {
  // Turns away a second release that arrives while the first is under way.
  if ((stateFlags & kSoundReleasing) != 0) return kAudioInvalidHandle;
  if ((stateFlags & kSoundBusyCreating) != 0) return kAudioReleaseWhileCreating;
  if ((stateFlags & kSoundBusyLoading) != 0) return kAudioReleaseWhileLoading;
  // A sound the loader still holds leaves its queue, or is waited for
  // (bounded) while the loader works on it.
  if (loaderRecord != nullptr) {
    AudioResult forgotten = SoundLoader::Forget(this);
    if (forgotten != kAudioOk) return forgotten;
  }
  // The loader fills the sound right now: wait (in 2 ms steps, bounded)
  // until it has published the result.
  for (uint32_t waited = 0; openState == kAudioSoundLoading && waited < kSoundLoaderWaitLimitMs; waited += 2) {
    SleepMs(2);
  }
  // The loader didn't finish within the limit. The contents haven't been touched, so the caller
  // can try again later.
  if (openState == kAudioSoundLoading) return kAudioNotReady;
  stateFlags |= kSoundReleasing;
  if (codec != nullptr && codec->file != nullptr) codec->file->Cancel();
  if (system != nullptr) {
    AudioResult result = system->StopSoundEverywhere(this);
    if (result != kAudioOk) {
      // The sound is still in use, so the mark is taken back; otherwise each later attempt would
      // be refused as an invalid handle.
      stateFlags &= ~kSoundReleasing;
      return result;
    }
    system->StopRecordingsInto(this);  // no device may write into freed samples
  }
  // Taken out of the live objects before its contents go, so that a half-freed sound isn't listed
  // there.
  LiveObjectRemove(AudioObjectKind::kSound, this);
  FreeContents();
  if (system != nullptr) system->ForgetSound(this);
  // A record that is kept still carries kSoundReleasing, so releasing it again returns
  // kAudioInvalidHandle.
  if (freeRecord) {
    this->~AudioSound();
    SoundFree(this);
  }
  return kAudioOk;
}

}  // namespace orrery
