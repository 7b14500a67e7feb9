// Plays modules written by the module writer through the engine's own
// sound creation, and through libopenmpt as the oracle of the song's
// timeline, length and metadata.
#pragma once

#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../channel/PlaybackHarness.h"
#include "ModuleWriter.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundCreation.h"
#include "audio/engine/tracker/TrackerPlayer.h"

namespace orrery::testing {

using trackerfixtures::Bytes;

// A module opened as a sound of the engine: streamed (the codec renders on
// each read) with float output unless asked otherwise.
class OpenedModule {
 public:
  OpenedModule() = default;
  OpenedModule(const OpenedModule&) = delete;
  OpenedModule& operator=(const OpenedModule&) = delete;
  ~OpenedModule() { Release(); }
  AudioResult Open(AudioSystem* system, const Bytes& bytes, uint32_t extraMode = kModeCreateStream | kModeSoftware) {
    Release();
    bytes_ = bytes;
    AudioExtendedInfo info;
    info.length = static_cast<uint32_t>(bytes_.size());
    AudioResult result = AudioSystemCreateSound(system, reinterpret_cast<const char*>(bytes_.data()),
                                                kModeOpenMemory | extraMode, &info, &sound_);
    // A stream fills its ring from the codec as it is created; the tests
    // read the codec themselves, from the song's start.
    if (result == kAudioOk && (extraMode & kModeCreateStream) != 0) result = sound_->codec->SetPosition(0, 0, kTimeUnitSamples);
    return result;
  }
  void Release() {
    if (sound_ != nullptr) sound_->Release(true);
    sound_ = nullptr;
  }
  AudioSound* sound() const { return sound_; }
  AudioCodec* codec() const { return sound_->codec; }
  TrackerPlayer* player() const { return TrackerPlayerOf(sound_->codec); }
  // frames of interleaved stereo float.
  std::vector<float> Render(uint32_t frames) {
    std::vector<float> out(static_cast<size_t>(frames) * 2, 0.0f);
    uint32_t got = 0;
    EXPECT_EQ(codec()->Read(out.data(), frames * 8, &got), kAudioOk);
    EXPECT_EQ(got, frames * 8);
    return out;
  }
  uint32_t Position(uint32_t unit) const {
    uint32_t v = 0;
    EXPECT_EQ(sound_->codec->GetPosition(&v, unit), kAudioOk);
    return v;
  }

 private:
  Bytes bytes_;
  AudioSound* sound_ = nullptr;
};

// libopenmpt's view of the same bytes.
class OracleModule {
 public:
  explicit OracleModule(const Bytes& bytes) {
    module_ = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
    if (module_ != nullptr) {
      openmpt_module_set_repeat_count(module_, 0);
      openmpt_module_set_render_param(module_, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 1);
    }
  }
  ~OracleModule() {
    if (module_ != nullptr) openmpt_module_destroy(module_);
  }
  OracleModule(const OracleModule&) = delete;
  OracleModule& operator=(const OracleModule&) = delete;
  bool ok() const { return module_ != nullptr; }
  openmpt_module* get() const { return module_; }
  size_t Render(size_t frames, int32_t rate = kPlaybackRate) {
    buffer_.resize(frames * 2);
    return openmpt_module_read_interleaved_float_stereo(module_, rate, frames, buffer_.data());
  }
  int32_t Order() const { return openmpt_module_get_current_order(module_); }
  int32_t Row() const { return openmpt_module_get_current_row(module_); }
  double Duration() const { return openmpt_module_get_duration_seconds(module_); }
  std::string SampleName(int32_t index) const {
    const char* name = openmpt_module_get_sample_name(module_, index);
    std::string s = name != nullptr ? name : "";
    openmpt_free_string(name);
    return s;
  }

 private:
  openmpt_module* module_ = nullptr;
  std::vector<float> buffer_;
};

}  // namespace orrery::testing
