/*
 * Carries the engine's calls to a codec's callbacks: it answers for missing ones, converts
 * positions into a unit the codec accepts, and delivers decoded bytes directly or through an
 * optional decode buffer. Callbacks reach the file through the read, seek and tell helpers, which
 * share its single cursor. decodeCursor and decodeValid describe what is left in the decode
 * buffer, and a cursor of 0 means it must be filled again, which is how a seek drops old data.
 * Release and Discard both destroy the instance, so the pointer is dead after either.
 */
#include "audio/engine/codec/AudioCodec.h"

#include <algorithm>
#include <cstring>

#include "audio/engine/codec/SoundTags.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/PluginRegistry.h"

namespace orrery {

AudioResult AudioCodec::FileRead(void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (file == nullptr) return kAudioFileFailed;
  // The file takes a signed count, and a larger request would turn negative in the cast.
  if (bytes > 0x7FFFFFFFu) return kAudioInvalidArgument;
  int32_t got = 0;
  AudioResult result = file->Read(buffer, 1, static_cast<int32_t>(bytes), &got);
  // The count is passed on even when the read failed, so the bytes of a partial read are not lost.
  if (bytesRead != nullptr) *bytesRead = static_cast<uint32_t>(got);
  return result;
}

// With dataOffset 54, dataBytes 1000 and the file at 1000, the data ends at 1054: a request for
// 100 bytes reads 54 and sets *cut. The bound keeps chunks stored after the samples from being
// played as sound.
AudioResult AudioCodec::ReadWithinData(void* buffer, uint32_t bytes, uint32_t dataBytes, uint32_t* bytesRead,
                                       bool* cut) {
  *bytesRead = 0;
  *cut = false;
  uint32_t at = 0;
  AudioResult result = FileTell(&at);
  if (result != kAudioOk) return result;
  // Summed in 64 bits because a length of 0xFFFFFFFF stands for unknown; a 32-bit sum would wrap
  // and end the data too early.
  const uint64_t end = static_cast<uint64_t>(dataOffset) + dataBytes;
  if (at >= end) return kAudioEndOfFile;
  if (at + static_cast<uint64_t>(bytes) > end) {
    bytes = static_cast<uint32_t>(end - at);
    *cut = true;
  }
  return FileRead(buffer, bytes, bytesRead);
}

AudioResult AudioCodec::FileSeek(uint32_t position) {
  if (file == nullptr) return kAudioFileFailed;
  if (position > 0x7FFFFFFFu) return kAudioCannotSeek;
  return file->Seek(static_cast<int32_t>(position), kAudioSeekFromStart);
}

AudioResult AudioCodec::FileTell(uint32_t* position) {
  if (file == nullptr) return kAudioFileFailed;
  return file->Tell(position);
}

// The list is made with the first tag, so tags stays null for a codec that adds none.
AudioResult AudioCodec::AddTag(int32_t kind, const char* name, const void* data, uint32_t length, int32_t dataType,
                               int32_t unique) {
  if (tags == nullptr) {
    AudioResult result = TagList::Create(&tags);
    if (result != kAudioOk) return result;
  }
  return tags->Add(kind, name, data, length, dataType, unique == 1);
}

// close runs first, while the codec's own fields, tags and buffer still exist. Destroying the
// instance must stay last, since the steps before it use its members.
void AudioCodec::Discard() {
  if (description.close != nullptr) description.close(this);
  if (decodeBuffer != nullptr) GetEnginePool().Free(decodeBuffer, __FILE__, __LINE__);
  decodeBuffer = nullptr;
  if (tags != nullptr) tags->Free();
  tags = nullptr;
  DestroyCodecInstance(this);
}

void AudioCodec::Release() {
  // Runs before the file is closed, so the callback still finds it open.
  if (description.close != nullptr) description.close(this);
  // Discard below would otherwise call close a second time.
  description.close = nullptr;
  if (file != nullptr) {
    file->Close();
    // The file's memory comes from the engine pool, so its destructor is called by hand before the
    // block goes back. A file that is not owned is closed but keeps its memory.
    if (ownsFile) {
      file->~AudioFile();
      GetEnginePool().Free(file, __FILE__, __LINE__);
    }
  }
  file = nullptr;
  // A block of another kind is only forgotten here, not freed.
  if (ownedData != nullptr && ownedDataKind == kCodecOwnedDataFreed) GetEnginePool().Free(ownedData, __FILE__, __LINE__);
  ownedData = nullptr;
  Discard();
}

AudioResult AudioCodec::GetWaveFormat(int32_t subSound, AudioWaveFormat* out) {
  if (description.getWaveFormat == nullptr) return DefaultGetWaveFormat(this, subSound, out);
  return description.getWaveFormat(this, subSound, out);
}

AudioResult AudioCodec::GetLength(uint32_t* length, uint32_t unit) {
  if (length == nullptr) return kAudioInvalidArgument;
  // Raw bytes are answered from the wave format, so they work without a getLength callback.
  if (unit == kTimeUnitRawBytes) {
    AudioWaveFormat format;
    AudioResult result = GetWaveFormat(currentSubSound, &format);
    if (result != kAudioOk) return result;
    *length = format.lengthBytes;
    return kAudioOk;
  }
  if (description.getLength == nullptr) {
    *length = 0;
    return kAudioNotSupported;
  }
  return description.getLength(this, length, unit);
}

AudioResult AudioCodec::GetPosition(uint32_t* position, uint32_t unit) {
  if (position == nullptr) return kAudioInvalidArgument;
  if (unit == kTimeUnitRawBytes) {
    uint32_t at = 0;
    *position = (file != nullptr && file->Tell(&at) == kAudioOk && at >= dataOffset) ? at - dataOffset : 0;
  }
  if (description.getPosition == nullptr) return kAudioNotSupported;
  // Unlike SetPosition, nothing is converted here: the unit must be one the codec lists.
  if ((description.timeUnits & unit) == 0) return kAudioUnsupported;
  return description.getPosition(this, position, unit);
}

// Seeks in a unit the codec accepts, converting when it does not take the caller's: to samples if
// it can, else to PCM bytes, else to milliseconds. For 16-bit stereo at 44100 Hz, 1000 ms becomes
// 44100 samples, or 176400 bytes for a codec that takes only bytes.
AudioResult AudioCodec::SetPosition(int32_t subSound, uint32_t position, uint32_t unit) {
  if (subSoundCount > 0 && subSound >= subSoundCount) return kAudioPositionOutOfRange;
  if (description.setPosition == nullptr) return kAudioNotSupported;
  // A negative index keeps the current sub-sound, and a single sound, whose count is 0, uses index
  // 0 whatever was asked.
  if (subSound < 0) subSound = currentSubSound;
  if (subSoundCount == 0) subSound = 0;
  AudioWaveFormat format;
  AudioResult result = GetWaveFormat(subSound, &format);
  if (result != kAudioOk) return result;
  const uint32_t accepted = description.timeUnits;
  // Without a known sample format no conversion is tried, and the caller's unit must be accepted
  // as it is.
  const bool known = IsSampleFormat(format.format);
  const uint32_t channels = format.channels > 0 ? static_cast<uint32_t>(format.channels) : 0;
  const float rate = static_cast<float>(format.rate);
  uint64_t v = position;
  uint32_t u = unit;
  if (known && (accepted & u) == 0) {
    if ((accepted & kTimeUnitSamples) != 0) {
      if (u == kTimeUnitPcmBytes) {
        if (channels != 0) v = SamplesForBytes(format.format, v, channels);
        u = kTimeUnitSamples;
      } else if (u == kTimeUnitMilliseconds) {
        v = MillisecondsToSamples(position, rate);
        u = kTimeUnitSamples;
      }
    } else if ((accepted & kTimeUnitPcmBytes) != 0) {
      if (u == kTimeUnitSamples) {
        v = BytesForSamples(format.format, v, channels);
        u = kTimeUnitPcmBytes;
      } else if (u == kTimeUnitMilliseconds) {
        v = BytesForSamples(format.format, MillisecondsToSamples(position, rate), channels);
        u = kTimeUnitPcmBytes;
      }
    } else if ((accepted & kTimeUnitMilliseconds) != 0) {
      // Bytes reach milliseconds in two steps: 176400 bytes become 44100 samples here and 1000 ms
      // in the next test, which is therefore not an else branch.
      if (u == kTimeUnitPcmBytes && channels != 0) {
        v = SamplesForBytes(format.format, v, channels);
        u = kTimeUnitSamples;
      }
      if (u == kTimeUnitSamples) {
        v = format.rate > 0 ? SamplesToMilliseconds(static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu)), rate) : 0;
        u = kTimeUnitMilliseconds;
      }
    }
  }
  if ((accepted & u) == 0) return kAudioUnsupported;
  // Makes the next buffered Read decode afresh instead of handing out bytes from before the seek;
  // this holds even if the callback fails.
  decodeCursor = 0;
  // A value too large for 32 bits is held at the maximum, since wrapping would seek to an early
  // position.
  result = description.setPosition(this, subSound, static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu)), u);
  // Reaching the end counts as a successful seek. The current sub-sound changes only on success,
  // so a failed seek leaves it alone.
  if (result == kAudioOk || result == kAudioEndOfFile) {
    currentSubSound = subSound;
    return kAudioOk;
  }
  return result;
}

AudioResult AudioCodec::CollectFileTags() {
  // Files offer no tags of their own yet (network streams bring them).
  return kAudioOk;
}

// With a decode buffer of 4096 full bytes, a request for 6000 copies 4096, fills again and copies
// 1904; the remaining 2192 bytes serve the next call.
AudioResult AudioCodec::Read(void* buffer, uint32_t length, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (description.read == nullptr) return kAudioNotSupported;
  if (buffer == nullptr && length != 0) return kAudioInvalidArgument;
  // Without a buffer the codec decodes straight into the caller's memory.
  if (decodeBuffer == nullptr || decodeBufferSize == 0) {
    uint32_t got = 0;
    AudioResult result = description.read(this, buffer, length, &got);
    got = std::min(got, length);  // a codec never delivers more than asked
    if (bytesRead != nullptr) *bytesRead = got;
    if (result == kAudioOk) CollectFileTags();
    return result;
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  bool anyRead = false;
  AudioResult result = kAudioOk;
  while (total < length) {
    if (decodeCursor == 0) {
      uint32_t got = 0;
      result = description.read(this, decodeBuffer, decodeBufferSize, &got);
      // Bytes copied from earlier fills are still reported along with the error.
      if (result != kAudioOk) break;
      anyRead = true;
      decodeValid = std::min(got, decodeBufferSize);
    }
    uint32_t available = decodeValid > decodeCursor ? decodeValid - decodeCursor : 0;
    uint32_t n = std::min(length - total, available);
    // A fill that succeeds with no bytes would otherwise repeat forever; the call ends short with
    // kAudioOk.
    if (n == 0) break;
    std::memcpy(out + total, decodeBuffer + decodeCursor, n);
    total += n;
    decodeCursor += n;
    // A used-up buffer returns to cursor 0, which asks for the next fill.
    if (decodeCursor >= decodeValid) decodeCursor = 0;
  }
  if (anyRead) CollectFileTags();
  if (bytesRead != nullptr) *bytesRead = total;
  return result;
}

AudioResult AudioCodec::GetMemoryUsed(MemoryUsageTracker* tracker) {
  MemoryAdd(tracker, kMemoryTypeCodecs, allocationSize);
  MemoryAdd(tracker, kMemoryTypeCodecs, decodeBufferSize);
  if (file != nullptr) {
    AudioResult result = file->GetMemoryUsed(tracker);
    if (result != kAudioOk) return result;
  }
  if (description.getMemoryUsed != nullptr) return description.getMemoryUsed(this, tracker);
  return kAudioOk;
}

// When the mark declines, the codec adds nothing and the call still succeeds.
AudioResult AudioCodec::CountMemoryOnce(MemoryUsageTracker* tracker) {
  if (!memoryMark.Report(tracker)) return kAudioOk;
  return GetMemoryUsed(tracker);
}

// The old buffer and its undelivered bytes go first, so a failed allocation leaves the codec
// without a buffer and Read decodes directly.
AudioResult AudioCodec::SetDecodeBuffer(uint32_t size) {
  if (decodeBuffer != nullptr) GetEnginePool().Free(decodeBuffer, __FILE__, __LINE__);
  decodeBuffer = nullptr;
  decodeBufferSize = decodeCursor = decodeValid = 0;
  if (size == 0) return kAudioOk;
  decodeBuffer = static_cast<uint8_t*>(GetEnginePool().Alloc(size, __FILE__, __LINE__, kMemoryTypeCodecs, true));
  if (decodeBuffer == nullptr) return kAudioOutOfMemory;
  decodeBufferSize = size;
  return kAudioOk;
}

// Empties the decode buffer before the codec's own reset, so the next buffered Read starts with a
// new fill.
AudioResult AudioCodec::ResetBuffer() {
  decodeValid = 0;
  decodeCursor = 0;
  if (decodeBuffer != nullptr) std::memset(decodeBuffer, 0, decodeBufferSize);
  if (description.reset != nullptr) return description.reset(this);
  return kAudioOk;
}

// A codec without the callback counts as not being direct PCM.
AudioResult AudioCodec::RunArgumentlessHook() {
  if (description.isDirectPcm == nullptr) return kAudioNotPcm;
  return description.isDirectPcm(this);
}

AudioResult AudioCodec::RunValueHook(uint32_t value) {
  if (description.valueHook == nullptr) return kAudioInvalidHandle;
  return description.valueHook(this, value);
}

}  // namespace orrery
