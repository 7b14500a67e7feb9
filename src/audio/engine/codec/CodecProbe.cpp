/*
 * Tries the registered codecs on a file in registry order until one opens it or a hard error stops
 * the search. A filter on sound type and mode runs first, so instances are made just for codecs
 * that may fit. A rejected instance is discarded before the next one is made; the accepted one
 * goes to the caller with its wave format.
 */
#include "audio/engine/codec/CodecProbe.h"

#include "audio/engine/io/AudioFile.h"
#include "audio/engine/plugin/PluginRegistry.h"

namespace orrery {

bool CodecIsCandidate(const AudioCodecDescription& description, uint32_t mode, const AudioCreateSoundInfo* info) {
  const int32_t type = description.typeId;
  // The suggested type is read just when the record's declared size reaches that field. User
  // codecs pass this test whatever the suggestion, and the mode tests below decide on them.
  if (info != nullptr && info->size >= kCreateInfoSizeWithSoundType && info->suggestedSoundType != kSoundTypeUnknown &&
      type != kSoundTypeUser && type != info->suggestedSoundType) {
    return false;
  }
  if ((mode & kModeRawData) != 0) return type == kSoundTypeRaw;
  if ((mode & kModeUserCreated) != 0) return type == kSoundTypeUser;
  return type != kSoundTypeRaw && type != kSoundTypeUser;
}

AudioResult ProbeCodecs(PluginRegistry* registry, AudioSystem* system, AudioFile* file, uint32_t mode,
                        AudioCreateSoundInfo* info, CodecProbeResult* out) {
  if (registry == nullptr || file == nullptr || out == nullptr) return kAudioInvalidArgument;
  out->codec = nullptr;
  int32_t count = 0;
  AudioResult result = registry->GetNumCodecs(&count);
  if (result != kAudioOk) return result;
  for (int32_t i = 0; i < count; ++i) {
    int32_t handle = 0;
    AudioCodecDescription* record = nullptr;
    if (registry->GetCodecHandle(i, &handle) != kAudioOk || registry->FindCodec(handle, &record) != kAudioOk) continue;
    if (!CodecIsCandidate(*record, mode, info)) continue;
    if (record->open == nullptr) continue;
    AudioCodec* codec = nullptr;
    result = registry->CreateCodecInstance(record, &codec);
    if (result != kAudioOk) return result;
    codec->system = system;
    codec->file = file;
    codec->fileHandle = file;
    codec->mode = mode;
    // Each candidate starts at the creation offset, whatever the one before
    // it read.
    file->SetStartOffset(info != nullptr ? info->fileOffset : 0);
    codec->fileSize = file->GetLengthLimit() >= 0 ? static_cast<uint32_t>(file->GetLengthLimit()) : file->GetFileSize();
    result = file->Seek(0, kAudioSeekFromStart);
    if (result == kAudioOk) result = record->open(codec, mode, info);
    // A failed seek takes this path too, so an end of file there also moves on to the next codec.
    if (result != kAudioOk) {
      codec->Discard();
      if (result == kAudioUnsupported || result == kAudioEndOfFile) continue;
      return result;
    }
    AudioWaveFormat format;
    result = codec->GetWaveFormat(0, &format);
    if (result == kAudioOk) {
      // A count of 0, as the MPEG codec sets, still stands for one sound: soundCreated runs once
      // with index 0.
      int32_t sounds = codec->subSoundCount > 0 ? codec->subSoundCount : 1;
      for (int32_t s = 0; s < sounds && result == kAudioOk; ++s) {
        if (codec->description.soundCreated != nullptr) result = codec->description.soundCreated(codec, s, nullptr);
      }
    }
    if (result == kAudioOk && codec->description.setPosition != nullptr) {
      result = codec->SetPosition(0, 0, kTimeUnitSamples);
    }
    // The codec has accepted by now, so even kAudioUnsupported from these steps ends the search.
    if (result != kAudioOk) {
      codec->Discard();
      return result;
    }
    out->codec = codec;
    out->format = format;
    return kAudioOk;
  }
  return kAudioUnsupported;
}

}  // namespace orrery
