// The output instance base and the engine's mix entry that every output
// calls, from its device's callback or from the engine's block feed.
#include <cstring>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/mix/SampleConversion.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {

namespace {

constexpr int32_t kFloatFormat = kSampleFormatFloat;

// One graph block of `channels`-channel floats (null: silence) into `frames`
// frames of the output's format and channel count.
void WriteFrames(uint8_t* destination, const float* block, int32_t blockChannels, uint32_t frames, int32_t format,
                 int32_t channels, uint32_t frameBytes) {
  if (block == nullptr || blockChannels < 1) {
    // Unsigned 8-bit silence is the writer's business: the mix is signed.
    std::memset(destination, 0, static_cast<size_t>(frames) * frameBytes);
    return;
  }
  if (blockChannels == channels) {
    ConvertSamples(destination, block, format, kFloatFormat, frames * static_cast<uint32_t>(channels), 1, 1, 1.0f);
    return;
  }
  // The head hands back fewer or more channels than the output has: the
  // common ones are kept, the rest of each frame is silent.
  const int32_t common = blockChannels < channels ? blockChannels : channels;
  const uint32_t sampleBytes = frameBytes / static_cast<uint32_t>(channels);
  for (uint32_t f = 0; f < frames; ++f) {
    uint8_t* out = destination + static_cast<size_t>(f) * frameBytes;
    ConvertSamples(out, block + static_cast<size_t>(f) * static_cast<size_t>(blockChannels), format, kFloatFormat,
                   static_cast<uint32_t>(common), 1, 1, 1.0f);
    std::memset(out + static_cast<size_t>(common) * sampleBytes, 0,
                static_cast<size_t>(channels - common) * sampleBytes);
  }
}

}  // namespace

AudioOutput::AudioOutput() {
  state.output = this;
  state.mix = &AudioOutput::Mix;
  ListInit(&recordings);
}

AudioOutput::~AudioOutput() {
  RemoveRecordEntries(false);
  if (recordLock != nullptr) LockDelete(recordLock, false);
}

AudioResult AudioOutput::Mix(AudioOutputState* state, void* destination, uint32_t frames) {
  if (state == nullptr || state->output == nullptr || destination == nullptr || frames == 0) {
    return kAudioInvalidArgument;
  }
  AudioOutput* output = state->output;
  AudioSystem* system = output->system;
  if (system == nullptr) return kAudioInvalidArgument;
  const int32_t channels = system->GetMixChannels();
  if (channels < 1 || channels > kAudioMaxFormatChannels) return kAudioInvalidArgument;
  int32_t format = 0;
  int32_t rate = 0;
  int32_t speakerMode = 0;
  system->GetSoftwareFormat(&rate, &format, nullptr, nullptr, nullptr, nullptr);
  system->GetSpeakerMode(&speakerMode);
  if (!IsPcmSampleFormat(format)) return kAudioUnsupported;
  const uint32_t frameBytes = BlockBytes(format, static_cast<uint32_t>(channels));
  if (frameBytes == 0) return kAudioUnsupported;
  DspNode* head = nullptr;
  if (system->GetDspHead(&head) != kAudioOk || head == nullptr) return kAudioInvalidArgument;

  system->FlushDspRequests(true, nullptr);
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint32_t done = 0;
  {
    // The API threads' lock, then the mixer's: graph changes wait for the
    // end of the block.
    AudioLockScope dsp(system->GetDspLock());
    AudioLockScope mixer(system->GetMixerLock());
    // Recording advances at the pace of playback: what the devices captured
    // goes into the sounds once per mix.
    if (output->recordingCount > 0) output->UpdateRecording();
    system->SetMixing(true);
    while (done < frames) {
      uint32_t got = frames - done;
      float* block = nullptr;
      int32_t blockChannels = 0;
      const AudioResult read =
          head->ReadAndMixInputs(&block, &blockChannels, &got, speakerMode, channels, output->mixCounter);
      if (++output->mixCounter == 0) output->mixCounter = 1;
      // A failed or empty read would ask again for ever: what is left of
      // the block stays silent instead.
      if (read != kAudioOk || got == 0) break;
      if (got > frames - done) got = frames - done;
      WriteFrames(out + static_cast<size_t>(done) * frameBytes, block, blockChannels, got, format, channels,
                  frameBytes);
      done += got;
    }
    system->SetMixing(false);
  }
  if (done < frames) std::memset(out + static_cast<size_t>(done) * frameBytes, 0,
                                 static_cast<size_t>(frames - done) * frameBytes);

  system->AdvanceDspClock(done);
  uint32_t blockLength = 0;
  system->GetDspBufferSize(&blockLength, nullptr);
  AudioEngineGlobals& globals = GetAudioEngineGlobals();
  if (rate > 0) {
    // Milliseconds of one block in 32.32 fixed point, whole and fraction
    // apart so that no product leaves 64 bits.
    const uint64_t ms = static_cast<uint64_t>(blockLength) * 1000u;
    const uint64_t r = static_cast<uint64_t>(rate);
    const uint64_t step = ((ms / r) << 32) + (((ms % r) << 32) / r);
    globals.mixTimeMs.fetch_add(step, std::memory_order_acq_rel);
  }
  uint32_t now = 0;
  MillisecondTimer(&now);
  globals.lastMixMs.store(now, std::memory_order_release);
  return kAudioOk;
}

}  // namespace orrery
