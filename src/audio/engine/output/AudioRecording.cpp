/*
 * Moves captured audio from a record driver's ring into sounds and keeps the list of recordings. A
 * mix with recordings calls UpdateRecording, which works out how many new frames each device has;
 * RecordIntoSound then carries them over in chunks through the entry's float buffer, filled by
 * ReadRecordBuffer or by the resampler when there is one. Two cursors hold the progress between
 * mixes: recordPosition in the device ring and writePosition in the sound. The record lock guards
 * the list, and removal unlinks an entry under it before stopping the device and freeing memory.
 */
#include "audio/engine/output/AudioRecording.h"

#include <algorithm>
#include <cstring>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/mix/DspGeneratorNode.h"
#include "audio/engine/mix/SampleConversion.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {

namespace {

// The cast holds only because link is the first member of AudioRecording. The list head is a bare
// node inside the output, so loops must stop before passing it here.
AudioRecording* RecordingOfLink(AudioListNode* node) { return reinterpret_cast<AudioRecording*>(node); }

}  // namespace

// Rounds down to a multiple of 16, with 16 as the floor: 44100 gives 940 and then 928, while a
// zero or negative rate gives 16.
uint32_t RecordResampleBlock(int32_t deviceRate) {
  const uint64_t block = static_cast<uint64_t>(std::max(deviceRate, 0)) * kRecordResampleBlockAt48k / 48000u;
  return std::max<uint32_t>(16u, static_cast<uint32_t>(block) & ~15u);
}

AudioResult AudioOutput::GetRecordDriverId(int32_t driver, int32_t* id) {
  // Every word is cleared first because FindRecordEntry compares the whole array, and the index
  // fallback fills just the first word.
  for (int32_t i = 0; i < kRecordDriverIdWords; ++i) id[i] = 0;
  // Without ids of the plug-in's own, the index tells drivers apart.
  if (description.recordDriverInfo == nullptr) {
    id[0] = driver;
    return kAudioOk;
  }
  return description.recordDriverInfo(&state, driver, nullptr, 0, id);
}

// A driver without a recording is a success with a null entry, so callers must test both. The
// record lock is released before the entry reaches the caller.
AudioResult AudioOutput::FindRecordEntry(int32_t driver, AudioRecording** entry) {
  if (entry == nullptr) return kAudioInvalidArgument;
  *entry = nullptr;
  int32_t id[kRecordDriverIdWords] = {};
  const AudioResult result = GetRecordDriverId(driver, id);
  if (result != kAudioOk) return result;
  AudioLockScope lock(recordLock);
  for (AudioListNode* n = recordings.next; n != &recordings; n = n->next) {
    AudioRecording* r = RecordingOfLink(n);
    if (std::memcmp(r->driverId, id, sizeof id) == 0) {
      *entry = r;
      break;
    }
  }
  return kAudioOk;
}

// Mix calls this with the DSP and mixer locks held, so the record lock comes after both. A failing
// entry ends the pass, and those behind it in the list wait for the next call.
AudioResult AudioOutput::UpdateRecording() {
  if (recordingCount == 0 || description.recordPosition == nullptr) return kAudioOk;
  AudioLockScope lock(recordLock);
  for (AudioListNode* n = recordings.next; n != &recordings; n = n->next) {
    AudioRecording* e = RecordingOfLink(n);
    if (e->deviceBufferLength == 0 || e->finished) continue;
    uint32_t device = 0;
    AudioResult result = description.recordPosition(&state, e, &device);
    if (result != kAudioOk) return result;
    // A position that went back by more than the ring, or lies beyond it,
    // is no new data.
    int64_t available = static_cast<int64_t>(device) - static_cast<int64_t>(e->recordPosition);
    // The device cursor has wrapped: in a ring of 48000 frames, a read position of 47000 and a
    // device position of 500 give -46500, then 1500 new frames.
    if (available < 0) available += e->deviceBufferLength;
    if (available < 0 || available > static_cast<int64_t>(e->deviceBufferLength)) available = 0;
    if (e->resampler != nullptr) {
      // One block always stays unread: the resampler reads a block ahead.
      const int64_t block = e->resamplerBlock;
      // With a block of 1024, 5000 new frames become 1024 x (4 - 1) = 3072. Fewer than three
      // blocks are left in the ring for a later mix.
      if (available < 3 * block) continue;
      available = block * (available / block - 1);
    } else if (available == 0) {
      continue;
    }
    result = RecordIntoSound(e, static_cast<uint32_t>(available));
    if (result != kAudioOk) return result;
  }
  return kAudioOk;
}

AudioResult AudioOutput::RecordIntoSound(AudioRecording* e, uint32_t deviceFrames) {
  if (e == nullptr || e->sound == nullptr || e->buffer == nullptr) return kAudioInvalidArgument;
  AudioSound* s = e->sound;
  const int32_t format = s->format;
  const uint32_t channels = static_cast<uint32_t>(e->channels);
  const uint32_t frameBytes = BlockBytes(format, channels);
  if (!IsPcmSampleFormat(format) || frameBytes == 0 || e->deviceRate <= 0) return kAudioUnsupported;
  const uint32_t length = s->length;
  if (length == 0) return kAudioOk;
  // From here on the count is in the sound's frames: 3072 device frames at 48000 Hz become 2822
  // for a sound at 44100 Hz. The product is 64 bits wide so that it cannot overflow before the
  // division.
  uint64_t n = static_cast<uint64_t>(deviceFrames) * static_cast<uint64_t>(static_cast<int64_t>(s->defaultFrequency)) /
               static_cast<uint64_t>(e->deviceRate);
  while (n > 0) {
    // A chunk never runs past the sound's end: a looping recording goes on
    // at its start, any other stops exactly there.
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>({n, e->bufferFrames, length - e->writePosition}));
    const uint64_t offset = BytesForSamples(format, e->writePosition, channels);
    const uint64_t bytes = BytesForSamples(format, chunk, channels);
    if (e->resampler != nullptr) {
      // The entry is named here only while the resampler reads; the direct path passes it to
      // ReadRecordBuffer as an argument.
      currentRecording = e;
      e->resampler->Read(e->buffer, chunk, e->channels);
      currentRecording = nullptr;
    } else {
      const AudioResult read = ReadRecordBuffer(e, e->buffer, chunk, e->channels);
      if (read != kAudioOk) return read;
    }
    void* first = nullptr;
    void* second = nullptr;
    uint32_t firstBytes = 0;
    uint32_t secondBytes = 0;
    AudioResult result = s->Lock(static_cast<uint32_t>(offset), static_cast<uint32_t>(bytes), &first, &second,
                                 &firstBytes, &secondBytes);
    if (result != kAudioOk) return result;
    // Counts samples, not frames, and whole frames only. The second part gets at most what the
    // first leaves: for 100 stereo frames with 60 in the first part, 120 samples and then up to
    // 80.
    const uint32_t firstSamples = firstBytes / frameBytes * channels;
    const uint32_t secondSamples =
        std::min(secondBytes / frameBytes * channels, chunk * channels - std::min(firstSamples, chunk * channels));
    if (first != nullptr && firstSamples > 0) {
      ConvertSamples(first, e->buffer, format, kSampleFormatFloat, firstSamples, 1, 1, 1.0f);
    }
    if (second != nullptr && secondSamples > 0) {
      ConvertSamples(second, e->buffer + firstSamples, format, kSampleFormatFloat, secondSamples, 1, 1, 1.0f);
    }
    result = s->Unlock(first, second, firstBytes, secondBytes);
    if (result != kAudioOk) return result;
    e->writePosition += chunk;
    n -= chunk;
    if (e->writePosition >= length) {
      // At the end of the sound the rest of n is dropped, and the finished flag makes
      // UpdateRecording skip the entry until it is removed.
      if (!e->loop) {
        e->writePosition = length;
        e->finished = true;
        break;
      }
      e->writePosition = 0;
    }
  }
  return kAudioOk;
}

// Fills destination with frames x channels floats from the ring at recordPosition. If the lock or
// unlock callback fails, recordPosition stays where it was.
AudioResult AudioOutput::ReadRecordBuffer(AudioRecording* e, float* destination, uint32_t frames, int32_t channels) {
  if (e == nullptr || destination == nullptr || channels < 1) return kAudioInvalidArgument;
  const uint32_t c = static_cast<uint32_t>(channels);
  const uint32_t unit = BlockBytes(e->deviceFormat, c);
  if (unit == 0 || e->deviceBufferLength == 0 || description.recordLock == nullptr) {
    std::memset(destination, 0, sizeof(float) * frames * c);
    return unit == 0 ? kAudioUnsupported : kAudioOk;
  }
  const uint64_t offset = BytesForSamples(e->deviceFormat, e->recordPosition, c);
  const uint64_t bytes = BytesForSamples(e->deviceFormat, frames, c);
  void* first = nullptr;
  void* second = nullptr;
  uint32_t firstBytes = 0;
  uint32_t secondBytes = 0;
  AudioResult result = description.recordLock(&state, e, static_cast<uint32_t>(offset), static_cast<uint32_t>(bytes),
                                              &first, &second, &firstBytes, &secondBytes);
  if (result != kAudioOk) return result;
  // Never more than was asked for, whatever the plug-in answered.
  const uint32_t firstFrames = std::min(first != nullptr ? firstBytes / unit : 0u, frames);
  const uint32_t secondFrames = std::min(second != nullptr ? secondBytes / unit : 0u, frames - firstFrames);
  // Flipping the top bit in the locked region turns unsigned bytes into the signed ones the
  // converter expects: 128 becomes 0 and 255 becomes 127.
  if (e->deviceFormat == kSampleFormatPcm8) {
    // The device's bytes are unsigned: 128 is silence.
    for (uint32_t i = 0; i < firstFrames * c; ++i) static_cast<uint8_t*>(first)[i] ^= 0x80u;
    for (uint32_t i = 0; i < secondFrames * c; ++i) static_cast<uint8_t*>(second)[i] ^= 0x80u;
  }
  if (firstFrames > 0) {
    ConvertSamples(destination, first, kSampleFormatFloat, e->deviceFormat, firstFrames * c, 1, 1, 1.0f);
  }
  if (secondFrames > 0) {
    ConvertSamples(destination + static_cast<size_t>(firstFrames) * c, second, kSampleFormatFloat, e->deviceFormat,
                   secondFrames * c, 1, 1, 1.0f);
  }
  const uint32_t got = firstFrames + secondFrames;
  // A short answer from the driver is filled up with silence, so the caller gets the full count.
  if (got < frames) std::memset(destination + static_cast<size_t>(got) * c, 0, sizeof(float) * (frames - got) * c);
  if (description.recordUnlock != nullptr) {
    result = description.recordUnlock(&state, e, first, second, firstBytes, secondBytes);
    if (result != kAudioOk) return result;
  }
  // Advances by the frames asked for, even after a short answer, and wraps: 47000 + 2048 in a ring
  // of 48000 gives 1048.
  e->recordPosition = static_cast<uint32_t>((static_cast<uint64_t>(e->recordPosition) + frames) % e->deviceBufferLength);
  return kAudioOk;
}

// The entry must be in the list, since the count drops unconditionally. It is freed even when the
// driver's stop fails, so the pointer is dead after the call whatever the result.
AudioResult AudioOutput::RemoveRecordEntry(AudioRecording* e) {
  if (e == nullptr) return kAudioInvalidArgument;
  {
    AudioLockScope lock(recordLock);
    ListRemove(&e->link);
    --recordingCount;
    hasRecordings = recordingCount > 0;
  }
  // Outside the record lock: the resampler's release takes the mixer lock,
  // which the mix holds while it takes the record lock.
  AudioResult result = kAudioOk;
  // Stops the device before the buffer and resampler go, while the entry the callback receives is
  // still whole.
  if (description.recordStop != nullptr) result = description.recordStop(&state, e);
  AudioPool& pool = GetEnginePool();
  if (e->buffer != nullptr) pool.Free(e->buffer, __FILE__, __LINE__);
  if (e->resampler != nullptr) e->resampler->Release();
  e->~AudioRecording();
  pool.Free(e, __FILE__, __LINE__);
  return result;
}

// Removes all entries or just the finished ones, carrying on after a failure and returning the
// first error.
AudioResult AudioOutput::RemoveRecordEntries(bool onlyFinished) {
  AudioResult first = kAudioOk;
  for (;;) {
    AudioRecording* victim = nullptr;
    {
      // Each round searches again from the head: the previous victim's node is freed, and
      // RemoveRecordEntry needs the record lock released before it stops and frees the entry.
      AudioLockScope lock(recordLock);
      for (AudioListNode* n = recordings.next; n != &recordings; n = n->next) {
        AudioRecording* r = RecordingOfLink(n);
        if (!onlyFinished || r->finished) {
          victim = r;
          break;
        }
      }
    }
    if (victim == nullptr) break;
    const AudioResult result = RemoveRecordEntry(victim);
    if (first == kAudioOk) first = result;
  }
  return first;
}

}  // namespace orrery
