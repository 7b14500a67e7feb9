// The system's recording entry points: the record drivers its output
// exposes, and starting, polling and stopping recordings into user sounds.
// The copying itself happens in the output's mix (AudioRecording.cpp).
#include <algorithm>
#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/mix/DspGeneratorNode.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/output/AudioRecording.h"
#include "audio/engine/output/SoftwareOutput.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {

namespace {

// The resampler's unit: it reads the device's frames of the recording the
// output is filling now.
AudioResult RecordReaderRead(DspNode* node, float*, float* out, uint32_t length, int32_t, int32_t outChannels) {
  // RecordStart puts the output itself in userData, which is how this plain function reaches the
  // recording being filled.
  AudioOutput* output = static_cast<AudioOutput*>(node->description.userData);
  // With no recording current the resampler gets silence. The channel count is held at 0 or more
  // because a negative one would turn into a huge byte count in the cast to size_t.
  if (output == nullptr || output->currentRecording == nullptr) {
    std::memset(out, 0, sizeof(float) * length * static_cast<size_t>(std::max(outChannels, 0)));
    return kAudioOk;
  }
  return output->ReadRecordBuffer(output->currentRecording, out, length, outChannels);
}

}  // namespace

// Accepts indices from 0 up to one below the driver count. With 2 drivers, 0 and 1 pass and 2 is
// an invalid argument. A negative cached count means unknown and makes the output be asked again.
AudioResult AudioSystem::CheckRecordDriver(int32_t index) {
  // The count the last query gave, until a device check forgets it.
  int32_t count = output_ != nullptr ? output_->cachedRecordDriverCount : -1;
  if (count < 0) {
    const AudioResult result = GetRecordNumDrivers(&count);
    if (result != kAudioOk) return result;
  }
  return index >= 0 && index < count ? kAudioOk : kAudioInvalidArgument;
}

AudioResult AudioSystem::GetRecordNumDrivers(int32_t* count) {
  if (output_ == nullptr) return kAudioNotInitialised;
  if (count == nullptr) return kAudioInvalidArgument;
  if (initialised_) CheckDevices(true);
  int32_t n = 0;
  // An output without this hook reports 0 drivers and still succeeds, so each index then fails
  // CheckRecordDriver.
  if (output_->description.recordDriverCount != nullptr) {
    const AudioResult result = output_->description.recordDriverCount(&output_->state, &n);
    if (result != kAudioOk) return result;
  }
  *count = std::max(n, 0);
  // A count of 0 is cached as well; only a negative value leads to a new query.
  output_->cachedRecordDriverCount = *count;
  return kAudioOk;
}

AudioResult AudioSystem::GetRecordDriverInfo(int32_t index, char* name, int32_t length, int32_t* id) {
  if (output_ == nullptr) return kAudioNotInitialised;
  AudioResult result = CheckRecordDriver(index);
  if (result != kAudioOk) return result;
  if (output_->description.recordDriverInfo == nullptr) return kAudioOk;
  // The name pointer is withheld when there is no room for it, so the driver sees either a buffer
  // with a positive length or null with 0.
  return output_->description.recordDriverInfo(&output_->state, index, length > 0 ? name : nullptr,
                                               std::max(length, 0), id);
}

AudioResult AudioSystem::GetRecordDriverCaps(int32_t index, uint32_t* caps, int32_t* minimumRate,
                                             int32_t* maximumRate) {
  if (output_ == nullptr) return kAudioNotInitialised;
  uint32_t c = 0;
  int32_t low = 0;
  int32_t high = 0;
  // The results are zeroed before the index is checked, so a caller that ignores the error still
  // reads zeros. The driver answers into locals, which reach the caller only after it succeeds.
  if (caps != nullptr) *caps = 0;
  if (minimumRate != nullptr) *minimumRate = 0;
  if (maximumRate != nullptr) *maximumRate = 0;
  AudioResult result = CheckRecordDriver(index);
  if (result != kAudioOk) return result;
  if (output_->description.recordDriverCaps == nullptr) return kAudioOk;
  result = output_->description.recordDriverCaps(&output_->state, index, &c, &low, &high);
  if (result != kAudioOk) return result;
  if (caps != nullptr) *caps = c;
  if (minimumRate != nullptr) *minimumRate = low;
  if (maximumRate != nullptr) *maximumRate = high;
  return kAudioOk;
}

AudioResult AudioSystem::RecordStart(int32_t index, AudioSound* sound, bool loop) {
  if (!initialised_ || output_ == nullptr) return kAudioNotInitialised;
  if (sound == nullptr || sound->IsStream()) return kAudioInvalidArgument;
  AudioResult result = CheckRecordDriver(index);
  if (result != kAudioOk) return result;
  // What the sound asks of a device is checked before anything is sized.
  const float frequency = sound->defaultFrequency;
  // The frequency test is written as a negation so that NaN is refused too. Passing it also means
  // that the truncated rate used as a divisor further down is at least 1.
  if (sound->sample == nullptr || sound->sample->data == nullptr || !IsPcmSampleFormat(sound->format) ||
      sound->channels < 1 || sound->channels > kRecordMaxChannels || !(frequency >= 1.0f) ||
      frequency > static_cast<float>(kRecordMaxRate) || sound->length == 0) {
    return kAudioInvalidArgument;
  }
  // A driver holds one recording at a time, so the one under way ends here. The sound has been
  // checked by now: a refused sound leaves the earlier recording running.
  RecordStop(index);
  AudioPool& pool = GetEnginePool();
  void* block = pool.Alloc(sizeof(AudioRecording), __FILE__, __LINE__, kMemoryTypeSounds, true);
  if (block == nullptr) return kAudioOutOfMemory;
  AudioRecording* e = new (block) AudioRecording();
  e->driverIndex = index;
  e->loop = loop;
  e->sound = sound;
  e->channels = sound->channels;
  // The sound's own rate, cut to a whole number, is the starting value; the range check after the
  // driver's start looks at what stands here then.
  e->deviceRate = static_cast<int32_t>(frequency);
  output_->GetRecordDriverId(index, e->driverId);
  // Undoes a partly built recording. The started flag says whether the driver accepted it and so
  // has to be told to stop first. Each caller runs before the entry is linked into the output's
  // list, so nothing is unlinked here.
  auto fail = [&](AudioResult why, bool started) {
    if (started && output_->description.recordStop != nullptr) output_->description.recordStop(&output_->state, e);
    if (e->buffer != nullptr) pool.Free(e->buffer, __FILE__, __LINE__);
    if (e->resampler != nullptr) e->resampler->Release();
    e->~AudioRecording();
    pool.Free(e, __FILE__, __LINE__);
    return why;
  };
  if (output_->description.recordStart != nullptr) {
    result = output_->description.recordStart(&output_->state, e, sound, loop ? 1 : 0);
    if (result != kAudioOk) return fail(result, false);
  }
  // What the device answered sizes reads: it is checked too.
  if (e->deviceBufferLength > kRecordMaxDeviceFrames || e->deviceRate < 1 || e->deviceRate > kRecordMaxRate ||
      (e->deviceBufferLength != 0 && (!IsPcmSampleFormat(e->deviceFormat) ||
                                       BlockBytes(e->deviceFormat, static_cast<uint32_t>(e->channels)) == 0))) {
    return fail(kAudioUnsupported, true);
  }
  e->buffer = static_cast<float*>(pool.Alloc(sizeof(float) * static_cast<size_t>(e->channels) * e->bufferFrames,
                                             __FILE__, __LINE__, kMemoryTypeSounds, true));
  if (e->buffer == nullptr) return fail(kAudioOutOfMemory, true);
  // Both sides are whole numbers, so a sound at 44100.5 Hz and a device at 44100 need no
  // resampler.
  if (static_cast<int32_t>(frequency) != e->deviceRate) {
    DspDescription d;
    std::strncpy(d.name, "record resampler", kDspNameBytes - 1);
    d.channels = e->channels;
    d.read = &RecordReaderRead;
    d.sampleFormat = kSampleFormatFloat;
    d.userData = output_;
    e->resamplerBlock = RecordResampleBlock(e->deviceRate);
    d.blockLength = e->resamplerBlock;
    result = DspGeneratorNode::Create(this, d, &e->resampler);
    if (result != kAudioOk) return fail(result, true);
    // The node steps by its frequency over the system's rate: device
    // frames per sound frame.
    const double step = static_cast<double>(e->deviceRate) / static_cast<int32_t>(frequency);
    // For a device at 48000 and a sound at 24000 the step is 2. With a system rate of 48000 the
    // node's frequency becomes 96000, and it takes two device frames for each sound frame.
    e->resampler->SetFrequency(static_cast<float>(step * rate_));
    e->resampler->SetPosition(0);
    e->resampler->SetPlaying(false, false);
  }
  // The lock is made by the first recording and kept on the output for those that follow.
  if (output_->recordLock == nullptr) {
    result = LockCreate(&output_->recordLock, false);
    if (result != kAudioOk) return fail(result, true);
  }
  AudioLockScope lock(output_->recordLock);
  // Linking comes last, under the lock, so that whoever walks the list finds only complete
  // entries.
  ListAppend(&output_->recordings, &e->link);
  ++output_->recordingCount;
  output_->hasRecordings = true;
  return kAudioOk;
}

AudioResult AudioSystem::RecordStop(int32_t index) {
  if (!initialised_ || output_ == nullptr) return kAudioNotInitialised;
  AudioResult result = CheckRecordDriver(index);
  if (result != kAudioOk) return result;
  AudioRecording* e = nullptr;
  result = output_->FindRecordEntry(index, &e);
  if (result != kAudioOk) return result;
  // Nothing recording on this driver counts as success, which lets RecordStart call this without
  // looking first.
  return e != nullptr ? output_->RemoveRecordEntry(e) : kAudioOk;
}

AudioResult AudioSystem::GetRecordPosition(int32_t index, uint32_t* position) {
  if (!initialised_ || output_ == nullptr) return kAudioNotInitialised;
  if (position == nullptr) return kAudioInvalidArgument;
  AudioResult result = CheckRecordDriver(index);
  if (result != kAudioOk) return result;
  AudioRecording* e = nullptr;
  result = output_->FindRecordEntry(index, &e);
  if (result != kAudioOk) return result;
  // Position 0 is given both for a recording that has written nothing yet and for no recording at
  // all; IsRecording tells the two apart.
  AudioLockScope lock(output_->recordLock);
  *position = e != nullptr ? e->writePosition : 0;
  return kAudioOk;
}

AudioResult AudioSystem::IsRecording(int32_t index, bool* recording) {
  if (!initialised_ || output_ == nullptr) return kAudioNotInitialised;
  if (recording == nullptr) return kAudioInvalidArgument;
  AudioResult result = CheckRecordDriver(index);
  if (result != kAudioOk) return result;
  // Recording means that the driver has an entry in the output's list.
  AudioRecording* e = nullptr;
  result = output_->FindRecordEntry(index, &e);
  if (result != kAudioOk) return result;
  *recording = e != nullptr;
  return kAudioOk;
}

AudioResult AudioSystem::StopRecordingsInto(AudioSound* sound) {
  if (output_ == nullptr || sound == nullptr) return kAudioOk;
  AudioResult first = kAudioOk;
  // RemoveRecordEntry is called with the lock released, and the list may change meanwhile, so each
  // round searches again from the start. The loop ends once no entry names the sound, so a removed
  // entry must really leave the list.
  for (;;) {
    AudioRecording* victim = nullptr;
    {
      AudioLockScope lock(output_->recordLock);
      for (AudioListNode* n = output_->recordings.next; n != &output_->recordings; n = n->next) {
        // The cast from node to recording needs the link to be the first member of AudioRecording.
        if (reinterpret_cast<AudioRecording*>(n)->sound == sound) {
          victim = reinterpret_cast<AudioRecording*>(n);
          break;
        }
      }
    }
    if (victim == nullptr) break;
    const AudioResult result = output_->RemoveRecordEntry(victim);
    // The first error is kept for the caller, but the remaining recordings are still stopped.
    if (first == kAudioOk) first = result;
  }
  return first;
}

}  // namespace orrery
