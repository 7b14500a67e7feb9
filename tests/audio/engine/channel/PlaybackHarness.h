// A system that tests play sounds on and whose mix they read back: the
// recording output (which never mixes by itself) at 48 kHz float stereo,
// blocks of 1024 frames mixed through the engine's own mix entry after each
// update, and sounds made from the tests' WAV files through the real entry.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "../codec/SoundFileFixtures.h"
#include "../system/RecordingOutput.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundCreation.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery::testing {

inline constexpr uint32_t kPlaybackBlock = 1024;
inline constexpr int32_t kPlaybackRate = 48000;

struct PlaybackOptions {
  int32_t channels = 16;
  int32_t resampler = 1;
  int32_t voices = 32;
  uint32_t initFlags = kAudioInitStreamsInUpdate;
};

class PlaybackSystem {
 public:
  ~PlaybackSystem() { Release(); }
  void Init(const PlaybackOptions& options = PlaybackOptions()) {
    ResetRecordingScript();
    ASSERT_EQ(AudioSystemCreate(&system_), kAudioOk);
    ASSERT_EQ(SelectRecordingOutput(system_), kAudioOk);
    ASSERT_EQ(system_->SetSoftwareFormat(kPlaybackRate, kSampleFormatFloat, 0, 0, options.resampler), kAudioOk);
    ASSERT_EQ(system_->SetDspBufferSize(kPlaybackBlock, 4), kAudioOk);
    ASSERT_EQ(system_->SetSoftwareVoiceCount(options.voices), kAudioOk);
    ASSERT_EQ(AudioSystemInit(system_, options.channels, options.initFlags, nullptr), kAudioOk);
  }
  void Release() {
    if (system_ != nullptr) AudioSystemRelease(system_);
    system_ = nullptr;
  }
  AudioSystem* operator->() const { return system_; }
  AudioSystem* get() const { return system_; }

  // One update, then one block of the mix, appended to the recorded frames.
  void MixBlock() {
    ASSERT_EQ(AudioSystemUpdate(system_), kAudioOk);
    std::vector<float> block(kPlaybackBlock * 2);
    AudioOutput* output = system_->GetOutput();
    ASSERT_EQ(AudioOutput::Mix(&output->state, block.data(), kPlaybackBlock), kAudioOk);
    mixed_.insert(mixed_.end(), block.begin(), block.end());
  }
  void MixBlocks(int count) {
    for (int i = 0; i < count; ++i) MixBlock();
  }
  const std::vector<float>& Mixed() const { return mixed_; }
  float At(size_t frame, int channel) const { return mixed_[frame * 2 + static_cast<size_t>(channel)]; }
  size_t Frames() const { return mixed_.size() / 2; }
  void ClearMixed() { mixed_.clear(); }

  // A sound from bytes of a file held in memory (copied into the sound).
  AudioSound* SoundFromBytes(const fixtures::Bytes& bytes, uint32_t mode = 0) {
    AudioExtendedInfo info;
    info.length = static_cast<uint32_t>(bytes.size());
    AudioSound* sound = nullptr;
    EXPECT_EQ(AudioSystemCreateSound(system_, reinterpret_cast<const char*>(bytes.data()), mode | kModeOpenMemory,
                                     &info, &sound),
              kAudioOk);
    return sound;
  }

 private:
  AudioSystem* system_ = nullptr;
  std::vector<float> mixed_;
};

// A mono or stereo 16-bit WAV file of given samples (interleaved).
inline fixtures::Bytes Wave16(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate = 48000) {
  fixtures::WaveRecipe r;
  r.channels = channels;
  r.rate = rate;
  r.bits = 16;
  for (int16_t s : samples) fixtures::Put16(r.data, static_cast<uint16_t>(s));
  return fixtures::WriteWave(r);
}

// A constant 16-bit level: every frame the same value.
inline std::vector<int16_t> Constant(size_t frames, int16_t value) { return std::vector<int16_t>(frames, value); }

}  // namespace orrery::testing
