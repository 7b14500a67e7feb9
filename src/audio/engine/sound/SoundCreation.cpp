#include "audio/engine/sound/SoundCreation.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/codec/CodecProbe.h"
#include "audio/engine/codec/SoundTags.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/io/NetStreamFile.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/output/SoftwareOutput.h"
#include "audio/engine/sound/SoundLoader.h"
#include "audio/engine/sound/StreamSound.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {

namespace {

constexpr uint32_t kCreationFileBlock = 16384;
// Tags whose text names a sound, tried in this order.
constexpr const char* kNamingTags[2] = {"TITLE", "NAME"};
constexpr uint32_t kPlayListSoundType = 15;

void* CreationAlloc(size_t size, uint32_t type) {
  return GetEnginePool().Alloc(size, __FILE__, __LINE__, type, true);
}
void CreationFree(void* block) {
  if (block != nullptr) GetEnginePool().Free(block, __FILE__, __LINE__);
}

template <typename Kind>
Kind* NewFile() {
  void* block = CreationAlloc(sizeof(Kind), kMemoryTypeFiles);
  return block != nullptr ? new (block) Kind() : nullptr;
}

void DeleteFile(AudioFile* file) {
  if (file == nullptr) return;
  file->Close();
  file->~AudioFile();
  CreationFree(file);
}

// Everything a creation has made so far; what is still held on failure is
// released in reverse order.
struct CreationParts {
  AudioFile* file = nullptr;  // until the codec owns it
  AudioCodec* codec = nullptr;  // until the sound owns it
  AudioSound* sound = nullptr;
  void* copiedData = nullptr;  // a stream's copy of the caller's block
  AudioSound* keep = nullptr;  // the loader's placeholder: emptied, never freed

  void Fail() {
    if (sound != nullptr && sound == keep) {
      sound->FreeContents();
      sound = nullptr;
    } else if (sound != nullptr) {
      sound->Release(true);  // releases the codec it holds and any sub-sounds
      sound = nullptr;
    }
    if (codec != nullptr) codec->Release();  // closes and frees the owned file
    codec = nullptr;
    DeleteFile(file);
    file = nullptr;
    CreationFree(copiedData);
    copiedData = nullptr;
  }
};

void NameFromPath(AudioSound* sound, const char* path, bool wide) {
  if (sound->name == nullptr || sound->name[0] != '\0' || path == nullptr) return;
  if (wide) {
    const char16_t* w = reinterpret_cast<const char16_t*>(path);
    size_t n = 0;
    size_t start = 0;
    while (n < 0x10000 && w[n] != 0) {
      if (w[n] == u'/' || w[n] == u'\\') start = n + 1;
      ++n;
    }
    // Wide names keep 128 characters; each becomes UTF-8 here.
    size_t out = 0;
    for (size_t i = start; i < n && i - start < kSoundNameBytes / 2 && out + 4 < kSoundNameBytes; ++i) {
      uint32_t c = w[i];
      if (c < 0x80) {
        sound->name[out++] = static_cast<char>(c);
      } else if (c < 0x800) {
        sound->name[out++] = static_cast<char>(0xC0 | (c >> 6));
        sound->name[out++] = static_cast<char>(0x80 | (c & 0x3F));
      } else {
        sound->name[out++] = static_cast<char>(0xE0 | (c >> 12));
        sound->name[out++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        sound->name[out++] = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    sound->name[out] = '\0';
    return;
  }
  size_t n = TextLengthBounded(path, 0x10000);
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (path[i] == '/' || path[i] == '\\') start = i + 1;
  }
  size_t copy = std::min<size_t>(n - start, kSoundNameBytes - 1);
  std::memcpy(sound->name, path + start, copy);
  sound->name[copy] = '\0';
}

void NameFromTags(AudioSound* sound) {
  if (sound->name == nullptr || sound->name[0] != '\0' || sound->codec == nullptr || sound->codec->tags == nullptr) {
    return;
  }
  for (const char* tag : kNamingTags) {
    SoundTagInfo info;
    if (sound->codec->tags->Get(tag, 0, &info) != kAudioOk || info.data == nullptr) continue;
    if (info.dataType != kTagDataText) continue;
    size_t n = std::min<size_t>(TextLengthBounded(static_cast<const char*>(info.data), info.dataSize),
                                kSoundNameBytes - 1);
    std::memcpy(sound->name, info.data, n);
    sound->name[n] = '\0';
    return;
  }
}

// The creation record codecs read, from the caller's.
AudioCreateSoundInfo CodecInfoOf(const AudioExtendedInfo* info) {
  AudioCreateSoundInfo out;
  if (info == nullptr) return out;
  out.length = info->length;
  out.fileOffset = info->fileOffset;
  out.channels = info->channels;
  out.defaultFrequency = info->defaultFrequency;
  out.format = info->format;
  out.suggestedSoundType = info->suggestedSoundType;
  return out;
}

// Fills a sound's fields from a codec's wave format.
void TakeWaveFormat(AudioSound* sound, const AudioWaveFormat& wave) {
  sound->format = wave.format;
  sound->channels = wave.channels;
  sound->defaultFrequency = static_cast<float>(wave.rate);
  sound->length = wave.lengthSamples;
  sound->loopStart = 0;
  sound->loopLength = wave.lengthSamples;
  if (wave.loopEnd > wave.loopStart && wave.loopEnd < wave.lengthSamples) {
    sound->loopStart = wave.loopStart;
    sound->loopLength = wave.loopEnd - wave.loopStart + 1;
  }
}

// The name as narrow text for the network-address check: a wide name's
// first characters are narrowed into the caller's buffer.
const char* NetworkNameCheckText(const char* name, bool wide, char (&buffer)[16]) {
  if (!wide || name == nullptr) return name;
  buffer[0] = '\0';
  const auto* units = reinterpret_cast<const char16_t*>(name);
  char16_t head[16] = {};
  for (int i = 0; i < 15 && units[i] != 0; ++i) head[i] = units[i];
  WideToNarrowText(head, buffer, sizeof(buffer));
  return buffer;
}


// One blocking creation: what was asked for, and everything made so far.
struct CreationWork {
  AudioSystem* system = nullptr;
  const char* nameOrData = nullptr;
  const AudioExtendedInfo* info = nullptr;
  AudioSound* into = nullptr;  // the loader's placeholder, or null
  uint32_t mode = 0;
  bool user = false;
  bool stream = false;
  bool memory = false;
  CreationParts parts;
  // The codec's format; the caller's for raw data and user sounds.
  AudioWaveFormat wave;
  int32_t subSoundCount = 0;

  // The sound record: the loader's placeholder when there is one.
  AudioResult TakeRecord(AudioSound** record) const {
    if (into != nullptr) {
      *record = into;
      return kAudioOk;
    }
    return AllocateSound(system, (mode & kModeLowMemory) == 0, record);
  }
};

// The creation record's own checks: raw data and user sounds name their
// format, and the initial position's unit is one the channel knows.
AudioResult CheckCreationRecord(const AudioExtendedInfo* info, uint32_t mode) {
  const bool user = (mode & kModeOpenUser) != 0;
  if (user || (mode & kModeOpenRaw) != 0) {
    if (info == nullptr || info->format == 0 || info->channels < 1 || info->defaultFrequency == 0) {
      return kAudioInvalidArgument;
    }
    if (info->format < 0 || info->format > 12) return kAudioUnsupported;
  }
  if (info != nullptr && (info->initialPositionUnit != 0 && info->initialPositionUnit != kTimeUnitMilliseconds &&
                          info->initialPositionUnit != kTimeUnitSamples &&
                          info->initialPositionUnit != kTimeUnitPcmBytes)) {
    return kAudioInvalidArgument;
  }
  return kAudioOk;
}

// The file the sound is read from: a memory block (a stream's own copy of
// an unowned one), a user sound's empty file, the caller's callback set, a
// network stream, a disk file, or a callback file the system's set serves.
// The name it opens with comes back (null for memory and user sounds).
AudioResult MakeCreationFile(CreationWork& w, const AudioFileCallbacks& systemCallbacks, const char** fileName) {
  const AudioExtendedInfo* info = w.info;
  CreationParts& parts = w.parts;
  if (w.memory) {
    if (info == nullptr || info->length == 0) return kAudioInvalidArgument;
    const void* data = w.nameOrData;
    if (w.stream && (w.mode & kModeOpenMemory) != 0) {
      // A stream reads while it plays: the caller's block may go before that.
      parts.copiedData = CreationAlloc(info->length, kMemoryTypeFiles);
      if (parts.copiedData == nullptr) return kAudioOutOfMemory;
      std::memcpy(parts.copiedData, w.nameOrData, info->length);
      data = parts.copiedData;
    }
    AudioFileKind1* file = NewFile<AudioFileKind1>();
    if (file == nullptr) {
      parts.Fail();
      return kAudioOutOfMemory;
    }
    file->SetMemory(data, info->length);
    parts.file = file;
  } else if (w.user) {
    AudioFileKind5* file = NewFile<AudioFileKind5>();
    if (file == nullptr) return kAudioOutOfMemory;
    file->SetSize(info->length);
    parts.file = file;
    w.mode &= ~kModeOpenRaw;
  } else {
    // Enough of a wide name, narrowed, to see its scheme.
    char schemeText[16];
    AudioFileCallbacks own;
    if (info != nullptr) {
      own.open = info->fileOpen;
      own.close = info->fileClose;
      own.read = info->fileRead;
      own.seek = info->fileSeek;
      own.asyncRead = info->fileAsyncRead;
      own.asyncCancel = info->fileAsyncCancel;
    }
    const bool ignoreSystemSet = info != nullptr && info->ignoreSystemFileCallbacks != 0;
    if (own.IsComplete() && !ignoreSystemSet) {
      AudioUserFile* file = NewFile<AudioUserFile>();
      if (file == nullptr) return kAudioOutOfMemory;
      file->SetCallbackSet(own);
      parts.file = file;
    } else if (IsNetStreamName(NetworkNameCheckText(w.nameOrData, (w.mode & kModeWideName) != 0, schemeText))) {
      NetStreamFile* file = NewFile<NetStreamFile>();
      if (file == nullptr) return kAudioOutOfMemory;
      parts.file = file;
    } else if (ignoreSystemSet || !systemCallbacks.IsComplete()) {
      AudioDiskFile* file = NewFile<AudioDiskFile>();
      if (file == nullptr) return kAudioOutOfMemory;
      parts.file = file;
    } else {
      // No set of its own: the system's set serves the file when it opens.
      AudioUserFile* file = NewFile<AudioUserFile>();
      if (file == nullptr) return kAudioOutOfMemory;
      parts.file = file;
    }
    *fileName = w.nameOrData;
  }
  return kAudioOk;
}

AudioResult OpenCreationFile(CreationWork& w, AudioFileServices* services, const char* fileName) {
  const AudioExtendedInfo* info = w.info;
  CreationParts& parts = w.parts;
  // The record's length bounds memory blocks and user sounds, and limits
  // how much of a file is read; 0 reads the whole file.
  const int32_t lengthLimit =
      info != nullptr ? static_cast<int32_t>(std::min<uint32_t>(info->length, 0x7FFFFFFF)) : 0;
  // Through the system's services: disk reads made on other threads take its
  // file lock, and its notifications hear the file.
  parts.file->Init(services, lengthLimit, kCreationFileBlock);
  if (w.stream && parts.file->GetKind() == kAudioFileKindUser) {
    static_cast<AudioUserFile*>(parts.file)->SetRequestPriority(kAudioRequestPriorityRefill);
  }
  const uint8_t* key = info != nullptr ? reinterpret_cast<const uint8_t*>(info->secondText) : nullptr;
  const int32_t keyLength = key != nullptr ? static_cast<int32_t>(TextLengthBounded(info->secondText, 32)) : 0;
  AudioResult result = parts.file->Open(fileName, lengthLimit, (w.mode & kModeWideName) != 0, key, keyLength);
  if (result == kAudioOk && info != nullptr && info->fileOffset != 0) result = parts.file->SetStartOffset(info->fileOffset);
  if (result != kAudioOk) {
    parts.Fail();
    return result;
  }
  return kAudioOk;
}

// The codec that reads the file (it owns the file from here), the wave
// format and the sub-sound count, checked against what the system mixes.
AudioResult ProbeCreationCodec(CreationWork& w) {
  const AudioExtendedInfo* info = w.info;
  CreationParts& parts = w.parts;
  AudioCreateSoundInfo codecInfo = CodecInfoOf(info);
  if (info != nullptr && !w.user) {
    codecInfo.suggestedSoundType = info->suggestedSoundType;
  } else {
    codecInfo.suggestedSoundType = 0;
  }
  PluginRegistry* registry = nullptr;
  AudioResult result = w.system->GetPluginRegistry(&registry);
  if (result != kAudioOk) {
    parts.Fail();
    return result;
  }
  CodecProbeResult probe;
  result = ProbeCodecs(registry, w.system, parts.file, w.mode, &codecInfo, &probe);
  if (result != kAudioOk) {
    parts.Fail();
    return result;
  }
  parts.codec = probe.codec;
  parts.codec->ownsFile = true;  // from here the codec closes and frees it
  parts.file = nullptr;
  AudioWaveFormat& wave = w.wave;
  wave = probe.format;
  if (w.user || (w.mode & kModeOpenRaw) != 0) {
    wave.format = info->format;
    wave.channels = info->channels;
    wave.rate = info->defaultFrequency;
    const uint32_t bytes = w.user ? info->length : parts.codec->fileSize - std::min(parts.codec->fileSize, info->fileOffset);
    wave.lengthSamples = SoundSamplesForBytes(info->format, bytes, info->channels);
  }
  if (wave.channels < 1) {
    parts.Fail();
    return kAudioUnsupported;
  }
  const int32_t codecSubSounds = parts.codec->subSoundCount;
  w.subSoundCount = info != nullptr && info->subSoundCount > 0 ? info->subSoundCount : codecSubSounds;
  if (info != nullptr && w.subSoundCount > 0 && (info->initialSubSound < 0 || info->initialSubSound >= w.subSoundCount)) {
    parts.Fail();
    return kAudioInvalidArgument;
  }
  if (wave.channels > w.system->GetMaxInputChannels() || wave.channels > kAudioMaxFormatChannels) {
    parts.Fail();
    return kAudioTooManyChannels;
  }
  return kAudioOk;
}

// A stream: the record takes the codec (and a memory stream's copy), a
// user sentence gets its empty slots, and the ring is filled so that play
// starts at once.
AudioResult MakeStreamSound(CreationWork& w, float distanceFactor) {
  const AudioExtendedInfo* info = w.info;
  CreationParts& parts = w.parts;
  const uint32_t mode = w.mode;
  const AudioWaveFormat& wave = w.wave;
  AudioResult result = w.TakeRecord(&parts.sound);
  if (result != kAudioOk) {
    parts.Fail();
    return result;
  }
  AudioSound* sound = parts.sound;
  sound->mode = ((mode & ~kModeLoopNormal) | kModeUnique | kModeCreateStream | kModeSoftware) & ~kModeHardware;
  if ((sound->mode & (kMode2D | kMode3D)) == 0) sound->mode |= kMode2D;
  if ((mode & (kModeLoopNormal | kModeLoopBidi)) != 0) {
    sound->mode = (sound->mode & ~kModeLoopBits) | (mode & kModeLoopBidi ? kModeLoopBidi : kModeLoopNormal);
  } else {
    sound->mode = (sound->mode & ~kModeLoopBits) | kModeLoopOff;
  }
  TakeWaveFormat(sound, wave);
  sound->type = parts.codec->soundType;
  sound->codec = parts.codec;
  sound->ownsCodec = true;
  sound->streamData = parts.copiedData;
  parts.copiedData = nullptr;
  parts.codec = nullptr;
  sound->distanceFactor = distanceFactor;
  if (w.user && info != nullptr && info->subSoundCount > 0) {
    // Empty slots the caller fills with streams for a sentence.
    sound->subSounds = static_cast<AudioSound**>(
        CreationAlloc(sizeof(AudioSound*) * static_cast<size_t>(info->subSoundCount), kMemoryTypeSounds));
    if (sound->subSounds == nullptr) {
      parts.Fail();
      return kAudioOutOfMemory;
    }
    sound->subSoundCount = info->subSoundCount;
  }
  // The ring: two refills of the decode buffer (400 ms unless the record
  // names another size), filled now so that play starts at once.
  uint32_t decodeSamples = info != nullptr ? info->decodeBufferSize : 0;
  if (decodeSamples == 0) decodeSamples = static_cast<uint32_t>(static_cast<uint64_t>(std::max(wave.rate, 1)) * kStreamDefaultDecodeMs / 1000);
  uint32_t block = 0;
  uint32_t buffer = 0;
  SizeStreamDecodeBuffer(0, decodeSamples, &block, &buffer);
  result = StreamSound::Create(sound, block, &sound->stream);
  if (result == kAudioOk && (mode & kModeOpenOnly) == 0) {
    AudioLockScope file(w.system->GetFileLock());
    result = sound->stream->InitialFill();
  }
  if (result != kAudioOk) {
    parts.Fail();
    return result;
  }
  return kAudioOk;
}

// One sample sound, the whole sound or the container's sub-sound at index:
// made for its wave format, told to its codec, and read in full unless the
// sound is only opened.
AudioResult MakeSample(CreationWork& w, AudioCodec* codec, AudioSound* containerSound, int32_t index) {
  const AudioExtendedInfo* info = w.info;
  CreationParts& parts = w.parts;
  const uint32_t mode = w.mode;
  AudioWaveFormat subWave = w.wave;
  AudioResult result = kAudioOk;
  // A user-created sound's sub-sounds all take the caller's format.
  if (containerSound != nullptr && !w.user) {
    result = codec->GetWaveFormat(index, &subWave);
    if (result != kAudioOk) {
      parts.Fail();
      return result;
    }
  }
  uint32_t sampleMode = mode;
  if ((sampleMode & kModeCreateCompressed) != 0 &&
      !(subWave.format == kSampleFormatImaAdpcm || (subWave.format >= 10 && subWave.format <= 12))) {
    sampleMode = (sampleMode & ~kModeCreateCompressed) | kModeCreateSample;
  }
  if (subWave.channels < 1 || subWave.channels > kAudioMaxFormatChannels) {
    parts.Fail();
    return kAudioUnsupported;
  }
  AudioSound* sample = containerSound == nullptr ? w.into : nullptr;
  result = w.system->CreateSample(sampleMode & ~kModeCreateStream, &subWave, &sample);
  if (result != kAudioOk) {
    parts.Fail();
    return result;
  }
  sample->type = codec->soundType;
  sample->codec = codec;
  sample->ownsCodec = containerSound == nullptr;
  if (containerSound == nullptr) {
    parts.sound = sample;
    parts.codec = nullptr;
  } else {
    containerSound->subSounds[index] = sample;
    sample->parent = containerSound;
    sample->indexInParent = index;
    ++containerSound->subSoundsUsed;
  }
  if (info != nullptr) {
    sample->userData = info->userData;
    sample->userRead = info->pcmRead;
    sample->userSetPosition = info->pcmSetPosition;
    sample->userValue = info->userData;
  }
  if (codec->description.soundCreated != nullptr) {
    result = codec->description.soundCreated(codec, index, sample);
    if (result != kAudioOk) {
      parts.Fail();
      return result;
    }
  }
  if (codec->description.setPosition != nullptr) {
    result = codec->SetPosition(index, 0, (sample->mode & kModeCreateCompressed) != 0 ? kTimeUnitRawBytes
                                                                                      : kTimeUnitSamples);
    if (result != kAudioOk) {
      parts.Fail();
      return result;
    }
  }
  if (sample->userSetPosition != nullptr) sample->userSetPosition(sample, index, 0, kTimeUnitSamples);
  if ((mode & kModeOpenOnly) == 0 && sample->sample != nullptr && sample->sample->data != nullptr) {
    uint32_t got = 0;
    result = sample->ReadData(sample->sample->data, sample->sample->dataBytes, &got);
    if (result == kAudioEndOfFile) result = kAudioOk;
    if (result != kAudioOk) {
      parts.Fail();
      return result;
    }
    // A file shorter than it claimed leaves silence, never stale bytes.
    if (got < sample->sample->dataBytes) {
      std::memset(static_cast<uint8_t*>(sample->sample->data) + got, 0, sample->sample->dataBytes - got);
    }
  }
  return kAudioOk;
}

// Samples: one sound, or a container holding a sample a sub-sound (those
// the inclusion list names, when it names any); then the file is let go
// unless the sound is only opened.
AudioResult MakeSampleSounds(CreationWork& w, float distanceFactor) {
  const AudioExtendedInfo* info = w.info;
  CreationParts& parts = w.parts;
  const uint32_t mode = w.mode;
  const AudioWaveFormat& wave = w.wave;
  const int32_t subSoundCount = w.subSoundCount;
  AudioResult result = kAudioOk;
  const int32_t passes = subSoundCount > 0 ? subSoundCount : 1;
  AudioSound* containerSound = nullptr;
  if (subSoundCount > 0) {
    result = w.TakeRecord(&parts.sound);
    if (result != kAudioOk) {
      parts.Fail();
      return result;
    }
    containerSound = parts.sound;
    containerSound->subSounds = static_cast<AudioSound**>(
        CreationAlloc(sizeof(AudioSound*) * static_cast<size_t>(subSoundCount), kMemoryTypeSounds));
    if (containerSound->subSounds == nullptr) {
      parts.Fail();
      return kAudioOutOfMemory;
    }
    containerSound->subSoundCount = subSoundCount;
    containerSound->type = parts.codec->soundType;
    containerSound->codec = parts.codec;
    containerSound->ownsCodec = true;
    containerSound->mode = mode | kModeSoftware;
    containerSound->format = wave.format;
    containerSound->channels = wave.channels;
    containerSound->defaultFrequency = static_cast<float>(wave.rate);
    containerSound->distanceFactor = distanceFactor;
    parts.codec = nullptr;
  }
  AudioCodec* codec = containerSound != nullptr ? containerSound->codec : parts.codec;
  for (int32_t pass = 0; pass < passes; ++pass) {
    int32_t index = pass;
    if (containerSound != nullptr && info != nullptr && info->inclusionList != nullptr) {
      if (pass >= info->inclusionCount) break;
      index = info->inclusionList[pass];
      if (index < 0 || index >= subSoundCount) continue;  // a list naming no sub-sound skips the entry
    }
    result = MakeSample(w, codec, containerSound, index);
    if (result != kAudioOk) return result;
  }
  if ((mode & kModeOpenOnly) == 0 && codec->file != nullptr) {
    AudioFile* file = codec->file;
    codec->file = nullptr;
    codec->fileHandle = nullptr;
    if (codec->ownsFile) DeleteFile(file);
    codec->ownsFile = false;
  }
  if (containerSound != nullptr) {
    containerSound->length = 0;
    for (int32_t i = 0; i < subSoundCount; ++i) {
      if (containerSound->subSounds[i] != nullptr) {
        containerSound->length = std::max(containerSound->length, containerSound->subSounds[i]->length);
      }
    }
  }
  return kAudioOk;
}

}  // namespace

uint32_t NormaliseSoundMode(uint32_t mode, int32_t hardwareChannels) {
  if ((mode & kModeCreateStream) != 0) {
    mode &= ~(kModeCreateSample | kModeCreateCompressed);
  } else if ((mode & kModeCreateCompressed) != 0) {
    mode &= ~kModeCreateSample;
  }
  if ((mode & kMode2D) != 0) mode &= ~kMode3DOnlyOptions;
  if ((mode & kMode3DOnlyOptions) != 0) mode |= kMode3D;
  if ((mode & kModeSoftware) == 0 && hardwareChannels == 0 && (mode & kModeHardware) != 0) {
    mode = (mode & ~kModeHardware) | kModeSoftware;
  }
  return mode;
}

void SizeStreamDecodeBuffer(uint32_t codecBlockSamples, uint32_t bufferSamples, uint32_t* block, uint32_t* buffer) {
  uint32_t b = codecBlockSamples;
  uint32_t total = bufferSamples;
  if (b == 0) b = total;
  if (b != 0 && b < kStreamMinimumChunk) b = (kStreamMinimumChunk + b - 1) / b * b;
  if (b != 0) {
    total = total / b * b;
    if (total < 2 * b) total = 2 * b;
  }
  *block = b;
  *buffer = total;
}

// ---------------------------------------------------------------- the system's side

AudioResult AudioSystem::CreateSample(uint32_t mode, const AudioWaveFormat* description, AudioSound** inOut) {
  if (inOut == nullptr) return kAudioInvalidArgument;
  if (description == nullptr) return kAudioInvalidArgument;
  if (description->lengthSamples == 0xFFFFFFFFu) return kAudioOutOfMemory;
  if ((mode & (kModeHardware | kModeSoftware)) == 0) {
    mode |= description->mode & 0x78;
    if ((mode & kModeHardware) != 0) mode = (mode & ~kModeHardware) | kModeSoftware;  // no hardware channels
  }
  // Every sound is mixed in software: no output here offers hardware voices.
  if (!softwareMixer_ || softwareOutput_ == nullptr) return kAudioNotInThisConfiguration;
  mode = (mode & ~kModeHardware) | kModeSoftware;
  if ((mode & (kMode2D | kMode3D)) == 0) mode |= description->mode & (kMode2D | kMode3D);
  if ((mode & kMode3D) != 0) {
    mode &= ~kMode2D;
  } else {
    mode |= kMode2D;
  }
  if ((mode & kModeLoopBits) == 0) mode |= description->mode & kModeLoopBits;
  if ((mode & kModeLoopNormal) != 0) {
    mode &= ~(kModeLoopOff | kModeLoopBidi);
  } else if ((mode & kModeLoopBidi) != 0) {
    mode &= ~kModeLoopOff;
  } else {
    mode |= kModeLoopOff;
  }
  if ((description->mode & kModeCreateCompressed) != 0) mode = (mode & ~kModeCreateSample) | kModeCreateCompressed;
  if (description->channels > kAudioMaxFormatChannels) return kAudioTooManyChannels;

  bool made = false;
  if (*inOut == nullptr) {
    AudioResult result = AllocateSound(this, (mode & kModeLowMemory) == 0, inOut);
    if (result != kAudioOk) return result;
    made = true;
  }
  AudioSound* sound = *inOut;
  AudioResult result =
      softwareOutput_->CreateSample(mode & (kSampleModeStream | kSampleModeCallerData), description, &sound->sample);
  if (result != kAudioOk) {
    if (made) {
      sound->Release(true);
      *inOut = nullptr;
    }
    return result;
  }
  sound->mode = mode;
  TakeWaveFormat(sound, *description);
  if (sound->name != nullptr && description->name[0] != '\0') {
    size_t n = TextLengthBounded(description->name, kSoundNameBytes - 1);
    std::memcpy(sound->name, description->name, n);
    sound->name[n] = '\0';
  }
  sound->distanceFactor = settings3d_.distanceFactor;
  return kAudioOk;
}

AudioResult AudioSystem::CreateSound(const char* nameOrData, uint32_t mode, const AudioExtendedInfo* info,
                                     AudioSound** out) {
  if (!initialised_) return kAudioNotInitialised;
  if (out == nullptr) return kAudioInvalidArgument;
  if (nameOrData == nullptr && (mode & kModeOpenUser) == 0) return kAudioInvalidArgument;
  if ((mode & kModeNonBlocking) != 0 && (mode & (kModeHardware | kModeSoftware)) == 0) mode |= kModeHardware;
  if ((mode & kModeSoftware) == 0 && output_ == nullptr) return kAudioNoOutputForSound;
  if ((mode & kModeHardware) != 0 && (mode & kModeOpenMemoryInPlace) != 0 && (mode & kModeCreateStream) == 0) {
    return kAudioNotInThisConfiguration;
  }
  *out = nullptr;
  // A copy, so that the caller's record may change while the sound loads.
  AudioExtendedInfo copy;
  if (info != nullptr) {
    if (info->size != kAudioExtendedInfoSize) return kAudioInvalidArgument;
    copy = *info;
  }
  if ((mode & kModeNonBlocking) != 0) {
    // The sound is handed out now, loading (state 1); a loader thread
    // creates it and publishes the result.
    if ((mode & (kModeOpenMemory | kModeOpenMemoryInPlace)) != 0 && (info == nullptr || info->length == 0)) {
      return kAudioInvalidArgument;
    }
    AudioSound* placeholder = nullptr;
    AudioResult result = AllocateSound(this, (mode & kModeLowMemory) == 0, &placeholder);
    if (result != kAudioOk) return result;
    placeholder->openState = kAudioSoundLoading;
    placeholder->mode = mode;
    {
      AudioLock* lock = GetAudioEngineGlobals().GetSoundListLock();
      AudioLockScope scope(lock);
      ListAppend(&sounds_, &placeholder->link);
    }
    MoveSoundToGroup(placeholder, info != nullptr ? copy.soundGroup : nullptr);
    result = SoundLoader::QueueCreate(placeholder, nameOrData, mode, info != nullptr ? &copy : nullptr);
    if (result != kAudioOk) {
      placeholder->openState = kAudioSoundFailed;
      placeholder->Release(true);
      return result;
    }
    *out = placeholder;
    return kAudioOk;
  }
  AudioResult result = CreateSoundBlocking(nameOrData, mode, info != nullptr ? &copy : nullptr, out);
  if (result != kAudioOk) return result;
  if (info != nullptr && copy.soundGroup != nullptr) MoveSoundToGroup(*out, copy.soundGroup);
  return kAudioOk;
}

AudioResult AudioSystem::CreateSoundInto(AudioSound* placeholder, const char* nameOrData, uint32_t mode,
                                         const AudioExtendedInfo* info) {
  if (placeholder == nullptr) return kAudioInvalidArgument;
  AudioSound* made = nullptr;
  AudioResult result = CreateSoundBlocking(nameOrData, mode & ~kModeNonBlocking, info, &made, placeholder);
  if (result != kAudioOk) return result;
  // Its later seeks go through the loader as well.
  if (placeholder->IsStream()) placeholder->mode |= kModeNonBlocking;
  if (info != nullptr && info->soundGroup != nullptr) MoveSoundToGroup(placeholder, info->soundGroup);
  return kAudioOk;
}

AudioResult AudioSystem::CreateSoundBlocking(const char* nameOrData, uint32_t mode, const AudioExtendedInfo* info,
                                             AudioSound** out, AudioSound* into) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  if (info != nullptr && info->size != kAudioExtendedInfoSize) return kAudioInvalidArgument;
  // The work itself blocks: on the caller's thread, or on a loader's for a
  // non-blocking create.
  mode &= ~kModeNonBlocking;
  int32_t hardwareChannels = 0;
  GetHardwareChannels(&hardwareChannels);
  mode = NormaliseSoundMode(mode, hardwareChannels);
  AudioResult result = CheckCreationRecord(info, mode);
  if (result != kAudioOk) return result;
  CreationWork w;
  w.system = this;
  w.nameOrData = nameOrData;
  w.info = info;
  w.into = into;
  w.mode = mode;
  w.user = (mode & kModeOpenUser) != 0;
  w.stream = (mode & kModeCreateStream) != 0;
  w.memory = (mode & (kModeOpenMemory | kModeOpenMemoryInPlace)) != 0;
  CreationParts& parts = w.parts;
  parts.keep = into;

  const char* fileName = nullptr;
  result = MakeCreationFile(w, fileServices_.callbacks, &fileName);
  if (result != kAudioOk) return result;
  result = OpenCreationFile(w, GetFileServices(), fileName);
  if (result != kAudioOk) return result;
  result = ProbeCreationCodec(w);
  if (result != kAudioOk) return result;

  if (parts.codec->soundType == static_cast<int32_t>(kPlayListSoundType)) {
    result = w.TakeRecord(&parts.sound);
    if (result != kAudioOk) {
      parts.Fail();
      return result;
    }
    parts.sound->type = parts.codec->soundType;
    parts.sound->codec = parts.codec;
    parts.sound->ownsCodec = true;
    parts.codec = nullptr;
  } else if (w.stream) {
    result = MakeStreamSound(w, settings3d_.distanceFactor);
    if (result != kAudioOk) return result;
  } else {
    result = MakeSampleSounds(w, settings3d_.distanceFactor);
    if (result != kAudioOk) return result;
  }

  AudioSound* sound = parts.sound;
  if (info != nullptr) {
    sound->userData = info->userData;
    sound->userRead = info->pcmRead;
    sound->userSetPosition = info->pcmSetPosition;
    sound->userValue = info->userData;
  }
  // Finishing: the system's list, the default group and the name.
  {
    AudioLock* lock = GetAudioEngineGlobals().GetSoundListLock();
    if (lock != nullptr) LockEnter(lock);
    if (sound != into) ListAppend(&sounds_, &sound->link);  // the placeholder is listed already
    if (lock != nullptr) LockLeave(lock);
  }
  if (sound != into) MoveSoundToGroup(sound, nullptr);
  NameFromTags(sound);
  if (!w.memory && !w.user) NameFromPath(sound, nameOrData, (w.mode & kModeWideName) != 0);
  *out = sound;
  return kAudioOk;
}

// ---------------------------------------------------------------- sound bookkeeping

AudioResult AudioSystem::MoveSoundToGroup(AudioSound* sound, AudioSoundGroup* group) {
  if (sound == nullptr) return kAudioInvalidArgument;
  if (group == nullptr) group = masterSoundGroup_;
  AudioLock* lock = GetAudioEngineGlobals().GetSoundListLock();
  if (lock != nullptr) LockEnter(lock);
  ListRemove(&sound->groupLink);
  ListInit(&sound->groupLink);
  sound->soundGroup = group;
  if (group != nullptr) {
    ListAppend(&group->sounds, &sound->groupLink);
    // The group last given a sound goes to the front of the system's list.
    ListRemove(&group->link);
    ListInsertBefore(&group->link, soundGroups_.next);
  }
  if (lock != nullptr) LockLeave(lock);
  return kAudioOk;
}

void AudioSystem::ForgetSound(AudioSound* sound) {
  AudioLock* lock = GetAudioEngineGlobals().GetSoundListLock();
  if (lock != nullptr) LockEnter(lock);
  ListRemove(&sound->link);
  ListInit(&sound->link);
  ListRemove(&sound->groupLink);
  ListInit(&sound->groupLink);
  sound->soundGroup = nullptr;
  if (lock != nullptr) LockLeave(lock);
}

int32_t AudioSystem::CountSounds() const { return ListCount(sounds_); }

AudioResult AudioSystem::CreateSoundGroup(const char* groupName, AudioSoundGroup** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  void* block = CreationAlloc(sizeof(AudioSoundGroup), kMemoryTypeSounds);
  if (block == nullptr) return kAudioOutOfMemory;
  AudioSoundGroup* group = new (block) AudioSoundGroup();
  group->system = this;
  if (groupName != nullptr) {
    size_t n = TextLengthBounded(groupName, 0x10000);
    group->name = static_cast<char*>(CreationAlloc(n + 1, kMemoryTypeNames));
    if (group->name == nullptr) {
      group->~AudioSoundGroup();
      CreationFree(group);
      return kAudioOutOfMemory;
    }
    std::memcpy(group->name, groupName, n);
    group->name[n] = '\0';
  }
  AudioLock* lock = GetAudioEngineGlobals().GetSoundListLock();
  if (lock != nullptr) LockEnter(lock);
  ListAppend(&soundGroups_, &group->link);
  if (lock != nullptr) LockLeave(lock);
  *out = group;
  return kAudioOk;
}

AudioResult AudioSystem::ReleaseSoundGroup(AudioSoundGroup* group) {
  if (group == nullptr) return kAudioInvalidArgument;
  if (group == masterSoundGroup_) return kAudioInvalidHandle;
  // Its sounds go to the master group and keep their own volumes.
  while (group->sounds.next != &group->sounds) {
    AudioSound* sound = SoundOfGroupLink(group->sounds.next);
    MoveSoundToGroup(sound, masterSoundGroup_);
  }
  FreeSoundGroup(group);
  return kAudioOk;
}

void AudioSystem::FreeSoundGroup(AudioSoundGroup* group) {
  AudioLock* lock = GetAudioEngineGlobals().GetSoundListLock();
  if (lock != nullptr) LockEnter(lock);
  ListRemove(&group->link);
  while (group->sounds.next != &group->sounds) {
    AudioListNode* node = group->sounds.next;
    ListRemove(node);
    ListInit(node);
    SoundOfGroupLink(node)->soundGroup = nullptr;
  }
  if (lock != nullptr) LockLeave(lock);
  CreationFree(group->name);
  group->~AudioSoundGroup();
  CreationFree(group);
}

void AudioSystem::ReleaseAllSounds() {
  while (sounds_.next != &sounds_) {
    AudioSound* sound = SoundOfLink(sounds_.next);
    if (sound->Release(true) != kAudioOk) {
      ForgetSound(sound);  // never loop on a sound that refuses
    }
  }
}

}  // namespace orrery
