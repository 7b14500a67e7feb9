// The generated sound entries driven from C# (SoundBindingTests.cs) on a
// sound manager started on the engine's WAV writer, with a mono clip, a
// stereo ramp of 1000 frames and a clip without sound: emitters, clips,
// zones, filters and the output, with hostile arguments; the output rate
// and the mixer's blocks checked on the engine afterwards.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "MixFile.h"
#include "audio/SoundAsset.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "objectstore/ObjectDestruction.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::sound_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::ScriptTestWorld;
using test::TextOf;

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// A 16-bit 48 kHz WAV of interleaved samples.
std::vector<uint8_t> Wave(const std::vector<int16_t>& samples, uint16_t channels) {
  std::vector<uint8_t> out;
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  Put32(out, 36 + dataBytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, channels);
  Put32(out, 48000);
  Put32(out, 48000u * 2u * channels);
  Put16(out, static_cast<uint16_t>(2 * channels));
  Put16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put32(out, dataBytes);
  for (int16_t s : samples) Put16(out, static_cast<uint16_t>(s));
  return out;
}

class SoundBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    ScriptTestRuntime::ClearReports();
    // A folder of its own for each run: a parameterised test's name holds a
    // slash, and a name-made folder is shared by runs in other checkouts.
    std::string pattern = (std::filesystem::temp_directory_path() / "orrery_sound_binding_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    SoundOutputChoice choice;
    choice.outputType = kOutputTypeWavWriter;
    choice.driverData = (folder_ / "mix.wav").string();
    choice.initFlags = kAudioInitStreamsInUpdate;
    SoundSystemManager::SetOutputChoice(choice);
    manager_ = ProduceObjectOfClass<SoundSystemManager>();
    SetManagerByIndex(kManagerSlotSoundSystem, manager_);
    manager_->AfterLoad(0);
    ASSERT_NE(manager_->GetSystem(), nullptr);
    std::vector<int16_t> ramp;
    for (int i = 0; i < 1000; ++i) {
      ramp.push_back(static_cast<int16_t>(i * 32768 / 1000));
      ramp.push_back(static_cast<int16_t>(-i * 32768 / 1000));
    }
    clips_.push_back(MakeClip(Wave(std::vector<int16_t>(4800, 8000), 1)));
    clips_.push_back(MakeClip(Wave(ramp, 2)));
    clips_.push_back(ProduceObjectOfClass<SoundAsset>());
  }
  void TearDown() override {
    for (SoundAsset* clip : clips_) DestroyObjectNow(clip, false);
    manager_->ShutdownEngine();
    SetManagerByIndex(kManagerSlotSoundSystem, nullptr);
    DestroyObjectNow(manager_, false);
    SoundSystemManager::SetOutputChoice(SoundOutputChoice{});
    std::filesystem::remove_all(folder_);
  }
  static SoundAsset* MakeClip(std::vector<uint8_t> bytes) {
    auto* clip = ProduceObjectOfClass<SoundAsset>();
    clip->soundType = kClipTypeWave;
    clip->is3D = 0;
    clip->data = std::move(bytes);
    clip->AfterLoad(0);
    EXPECT_NE(clip->GetSound(), nullptr);
    return clip;
  }
  static std::string Check(const char* name) { return TextOf(CallTestStatic("SoundBindingTests", name)); }
  static std::string Check(const char* name, int32_t value) {
    return TextOf(CallTestStatic("SoundBindingTests", name, {&value}));
  }
  uint32_t BlockLength() const {
    uint32_t length = 0;
    int32_t count = 0;
    EXPECT_EQ(AudioSystemGetDspBufferSize(manager_->GetSystem(), &length, &count), kAudioOk);
    return length;
  }

  std::filesystem::path folder_;
  SoundSystemManager* manager_ = nullptr;
  std::vector<SoundAsset*> clips_;
};

TEST_F(SoundBinding, EmitterValuesAreHeldInRangeAndHostileOnesRaise) {
  EXPECT_EQ(Check("EmitterValuesAreHeldInRange"), "ok");
}

TEST_F(SoundBinding, ClipSamplesCrossAsFloatArraysOfFramesTimesChannels) {
  EXPECT_EQ(Check("ClipSamplesThroughArrays"), "ok");
  EXPECT_EQ(Check("AClipWithoutChannelsRefuses"), "ok");
}

TEST_F(SoundBinding, ZoneAndFilterValuesAreHeldInRange) {
  EXPECT_EQ(Check("ZoneValuesAreHeldInRange"), "ok");
  EXPECT_EQ(Check("FilterValuesAreHeldInRange"), "ok");
}

TEST_F(SoundBinding, TheOutputsEntries) { EXPECT_EQ(Check("OutputEntries"), "ok"); }

// The present rate does not restart the engine (a playing channel keeps its
// handle); another one does, and the engine runs at it.
TEST_F(SoundBinding, TheOutputRateRestartsOnlyWhenItChanges) {
  const std::string rate = Check("Rate");
  ASSERT_NE(rate, "0");
  AudioChannelHandle channel = 0;
  ASSERT_EQ(AudioSystemPlaySound(manager_->GetSystem(), -1, clips_[0]->GetSound(), false, &channel), kAudioOk);
  EXPECT_EQ(Check("SetRate", std::stoi(rate)), "ok");
  bool busy = false;
  EXPECT_EQ(AudioChannelIsBusy(channel, &busy), kAudioOk);
  EXPECT_EQ(Check("SetRate", 44100), "ok");
  EXPECT_EQ(manager_->GetOutputRate(), 44100);
  EXPECT_EQ(Check("Rate"), "44100");
  EXPECT_NE(AudioChannelIsBusy(channel, &busy), kAudioOk);
}

TEST_F(SoundBinding, APlayDelayCountsSamplesAtTheReferenceRate) {
  ASSERT_EQ(manager_->GetOutputRate(), 48000);
  EXPECT_EQ(Check("PlayDelayed"), "ok");
  for (int u = 0; u < 10; ++u) manager_->Update();
  manager_->ShutdownEngine();
  const std::vector<float> mixed = ReadMix((folder_ / "mix.wav").string());
  ASSERT_GE(mixed.size(), 9000u * 2);
  const float level = std::sqrt(0.5f) * 8000.0f / 32768.0f;
  for (size_t f = 0; f < 9000; ++f)
    ASSERT_NEAR(mixed[f * 2], f >= 4800 ? level : 0.0f, 1.0f / 32768.0f) << "frame " << f;
}

// The largest delay: scaled to the output rate and added to the mixer's
// clock it passes the clock's end, and the sound never starts (the sum once
// wrapped and the sound played at once).
TEST_F(SoundBinding, TheLargestPlayDelayNeverStartsTheSound) {
  // The clock must have moved: from 0 the sum does not wrap.
  for (int u = 0; u < 3; ++u) manager_->Update();
  EXPECT_EQ(Check("PlayDelayedForEver"), "ok");
  for (int u = 0; u < 10; ++u) manager_->Update();
  manager_->ShutdownEngine();
  const std::vector<float> mixed = ReadMix((folder_ / "mix.wav").string());
  ASSERT_GE(mixed.size(), 9000u * 2);
  for (size_t i = 0; i < mixed.size(); ++i) ASSERT_EQ(mixed[i], 0.0f) << "sample " << i;
}

// The mode in force asked for again restarts nothing (a playing channel
// keeps its handle); another mode restarts the engine.
TEST_F(SoundBinding, TheSpeakerModeRestartsOnlyWhenItChanges) {
  EXPECT_EQ(Check("ReceiverMode"), "ok");
  const std::string mode = Check("SpeakerMode");
  ASSERT_EQ(mode, "2");
  AudioChannelHandle channel = 0;
  ASSERT_EQ(AudioSystemPlaySound(manager_->GetSystem(), -1, clips_[0]->GetSound(), false, &channel), kAudioOk);
  bool busy = false;
  EXPECT_EQ(Check("SetSpeakerMode", 2), "ok");
  EXPECT_EQ(AudioChannelIsBusy(channel, &busy), kAudioOk);
  EXPECT_EQ(Check("SetSpeakerMode", 5), "ok");
  EXPECT_EQ(Check("SpeakerMode"), "5");
  EXPECT_NE(AudioChannelIsBusy(channel, &busy), kAudioOk);
}

struct BlockCase {
  const char* name;
  int32_t asked;
  uint32_t used;
};

class SoundBindingBlocks : public SoundBinding, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(SoundBindingBlocks, TheMixersBlockLengthIsHeldTo64Through4096) {
  EXPECT_EQ(Check("SetBlocks", GetParam().asked), "ok");
  EXPECT_EQ(BlockLength(), GetParam().used);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SoundBindingBlocks,
                         ::testing::Values(BlockCase{"ThirtyTwoIsSixtyFour", 32, 64},
                                           BlockCase{"TenThousandIs4096", 10000, 4096},
                                           BlockCase{"FiveTwelveStays", 512, 512}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::sound_binding_runtime_tests
