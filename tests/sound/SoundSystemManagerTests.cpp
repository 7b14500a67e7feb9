// The sound manager on the engine's WAV writer: its start-up builds the
// group tree, and a paused channel it schedules starts on the DSP clock
// exactly the scheduled number of samples after the update that un-pauses
// it (at once for no delay). The written file is compared with the clip's
// samples through the equal-power centre pan of a mono sound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/engine/channel/PlaybackHarness.h"
#include "audio/engine/codec/CodecHarness.h"
#include "audio/engine/output/WavFileReaders.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery::sound_system_manager_tests {
namespace {

// Each test runs a manager whose mix goes to a WAV file in a test folder. The timing tests play a
// constant-level clip paused, hand the channel to the manager's schedule, drive the clock with
// Update, then shut the engine down and read the file back sample by sample. The other tests ask
// the manager and the channels directly about groups, error state and pausing. The fixture sets
// the output choice before it constructs the manager, and the engine starts only where a test
// calls StartEngine.
constexpr uint32_t kBlock = 1024;
// Not a multiple of kBlock: 2000 is one block of 1024 plus 976 samples, so the clip's end falls
// inside a block.
constexpr size_t kClipFrames = 2000;
constexpr int16_t kClipLevel = 16384;
// One step of the 16-bit output, which the float mix is rounded to.
constexpr float kSampleStep = 1.0f / 32768.0f;

// Owns the manager and the folder that its output file and the test clips lie in.
class SoundManagerOnWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = TestFolder("sound_manager");
    output_ = (folder_ / "mix.wav").string();
    SoundOutputChoice choice;
    choice.outputType = kOutputTypeWavWriter;
    choice.driverData = output_;
    choice.initFlags = kAudioInitStreamsInUpdate;
    // The choice is set on the class, not on an instance, so it has to be in place before the
    // manager is made.
    SoundSystemManager::SetOutputChoice(choice);
    manager_ = new SoundSystemManager(0, ObjectCreationMode::kDefault);
  }
  void TearDown() override {
    // The manager goes before the folder, because its output file lies in there. The default
    // choice is then put back, so that a later test does not inherit this writer.
    delete manager_;
    SoundSystemManager::SetOutputChoice(SoundOutputChoice{});
    std::filesystem::remove_all(folder_);
  }
  // Reads the written mix as interleaved floats: frame f of speaker s is at f * 2 + s. The tests
  // call it after ShutdownEngine. The checks are EXPECT because gtest's ASSERT cannot be used in a
  // function that returns a value.
  std::vector<float> Output() {
    const ParsedWav w = ParseWav(output_);
    EXPECT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.channels, 2u);
    // The engine's default software format: 16-bit stereo.
    EXPECT_EQ(w.bits, 16u);
    // Two bytes make one sample, so the count covers both speakers: 4096 stereo frames give 8192
    // values.
    std::vector<float> out(w.dataBytes / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      int16_t v;
      std::memcpy(&v, w.data.data() + i * 2, 2);
      out[i] = static_cast<float>(v) / 32768.0f;
    }
    return out;
  }
  std::filesystem::path folder_;
  std::string output_;
  SoundSystemManager* manager_ = nullptr;
};

TEST_F(SoundManagerOnWriter, StartUpBuildsTheGroupTreeUnderTheMasterGroup) {
  ASSERT_TRUE(manager_->StartEngine()) << manager_->GetLastErrorText();
  ASSERT_NE(manager_->GetSystem(), nullptr);
  AudioChannelGroup* parent = nullptr;
  ASSERT_EQ(AudioChannelGroupGetParentGroup(manager_->GetSoundGroup(), &parent), kAudioOk);
  EXPECT_EQ(parent, manager_->GetMasterGroup());
  ASSERT_EQ(AudioChannelGroupGetParentGroup(manager_->GetUnscaledGroup(), &parent), kAudioOk);
  EXPECT_EQ(parent, manager_->GetMasterGroup());
  EXPECT_NE(manager_->GetSpareGroup(), nullptr);
  EXPECT_EQ(manager_->GetEffectiveSpeakerMode(), manager_->requestedSpeakerMode);
}

// Runs without StartEngine, so CheckResult has to work from the code alone. The kept text is the
// plain result text, without the "opening a clip" passed along with it.
TEST_F(SoundManagerOnWriter, AFailedCallKeepsTheResultTextAndCode) {
  EXPECT_TRUE(manager_->CheckResult(kAudioOk, "nothing"));
  EXPECT_FALSE(manager_->CheckResult(kAudioFileNotFound, "opening a clip"));
  EXPECT_EQ(manager_->GetLastErrorCode(), kAudioFileNotFound);
  EXPECT_EQ(manager_->GetLastErrorText(), AudioResultText(kAudioFileNotFound));
}

struct DelayCase {
  const char* name;
  uint32_t delay;
};

class ScheduledStart : public SoundManagerOnWriter, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(ScheduledStart, TheClipStartsExactlyTheDelayAfterTheUpdate) {
  const uint32_t delay = GetParam().delay;
  WriteBytes(folder_ / "clip.wav", testing::Wave16(testing::Constant(kClipFrames, kClipLevel), 1));
  ASSERT_TRUE(manager_->StartEngine()) << manager_->GetLastErrorText();
  AudioSystem* system = manager_->GetSystem();
  AudioSound* sound = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system, (folder_ / "clip.wav").c_str(), 0, nullptr, &sound), kAudioOk);
  AudioChannelHandle channel = 0;
  // Played paused, so that the channel stays silent until the schedule releases it.
  ASSERT_EQ(AudioSystemPlaySound(system, -1, sound, true, &channel), kAudioOk);
  ASSERT_EQ(AudioChannelSetChannelGroup(channel, manager_->GetSoundGroup()), kAudioOk);
  manager_->ScheduleChannel(channel, delay, 0, false);
  // Enough blocks for the clip and the silence checked after it. With a delay of 4800, 6800 / 1024
  // is 6, plus 3 makes 9 updates or 9216 frames, and the loop below reads 7824.
  const int updates = static_cast<int>((delay + kClipFrames) / kBlock) + 3;
  for (int u = 0; u < updates; ++u) manager_->Update();
  EXPECT_EQ(manager_->GetScheduledCount(), 0u);
  manager_->ShutdownEngine();
  const std::vector<float> mixed = Output();
  ASSERT_GE(mixed.size(), (delay + kClipFrames + kBlock) * 2);
  // Half of full scale times the centre pan: 0.5 * 0.7071 is about 0.3536 in each speaker.
  const float level = std::sqrt(0.5f) * (static_cast<float>(kClipLevel) / 32768.0f);
  for (size_t f = 0; f < delay + kClipFrames + kBlock; ++f) {
    // The range is half open: a delay of 1000 sounds in frames 1000 to 2999, and frame 3000 must
    // be silent again.
    const bool sounding = f >= delay && f < delay + kClipFrames;
    for (int s = 0; s < 2; ++s)
      ASSERT_NEAR(mixed[f * 2 + s], sounding ? level : 0.0f, kSampleStep) << "frame " << f << " speaker " << s;
  }
}

// Neither 1000 nor 4800 is a multiple of 1024 (4800 is 704 samples into the fifth block), so a
// start rounded to a block edge would fail.
INSTANTIATE_TEST_SUITE_P(Delays, ScheduledStart,
                         ::testing::Values(DelayCase{"NoDelay", 0}, DelayCase{"Samples4800", 4800},
                                           DelayCase{"Samples1000", 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Delays so long that the clock plus the delay passes the clock's 64 bits
// (the largest a script can ask for, and the smallest that reaches the end
// from where the clock stands): such a sound never starts, where the
// wrapped sum once started it at once.
struct HugeDelayCase {
  const char* name;
  bool fromTheClock;  // 2^64 minus the clock at the update, else the largest delay
};

class HugeDelay : public SoundManagerOnWriter, public ::testing::WithParamInterface<HugeDelayCase> {};

TEST_P(HugeDelay, TheClipNeverStarts) {
  WriteBytes(folder_ / "clip.wav", testing::Wave16(testing::Constant(kClipFrames, kClipLevel), 1));
  ASSERT_TRUE(manager_->StartEngine()) << manager_->GetLastErrorText();
  AudioSystem* system = manager_->GetSystem();
  AudioSound* sound = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system, (folder_ / "clip.wav").c_str(), 0, nullptr, &sound), kAudioOk);
  // Let the clock run first, so that 2^64 minus it fits a delay.
  for (int u = 0; u < 3; ++u) manager_->Update();
  AudioChannelHandle channel = 0;
  ASSERT_EQ(AudioSystemPlaySound(system, -1, sound, true, &channel), kAudioOk);
  ASSERT_EQ(AudioChannelSetChannelGroup(channel, manager_->GetSoundGroup()), kAudioOk);
  uint32_t clockHigh = 0;
  uint32_t clockLow = 0;
  ASSERT_EQ(AudioSystemGetDspClock(system, &clockHigh, &clockLow), kAudioOk);
  // The clock comes back as two 32-bit halves, high half first, while ScheduleChannel takes the
  // low half of the delay first.
  const uint64_t clock = (static_cast<uint64_t>(clockHigh) << 32) | clockLow;
  // With a clock of 0 the subtraction below would give a delay of 0, which means an immediate
  // start.
  ASSERT_GT(clock, 0u);
  // Unsigned subtraction wraps, so 0 - clock is 2^64 - clock. With a clock of 3072 the 64-bit sum
  // would wrap to exactly 0; with UINT64_MAX it would wrap to 3071, just behind the clock.
  const uint64_t delay = GetParam().fromTheClock ? 0 - clock : UINT64_MAX;
  manager_->ScheduleChannel(channel, static_cast<uint32_t>(delay), static_cast<uint32_t>(delay >> 32), false);
  const int updates = static_cast<int>(kClipFrames / kBlock) + 4;
  for (int u = 0; u < updates; ++u) manager_->Update();
  // The entry must leave the schedule even though its sound does not start.
  EXPECT_EQ(manager_->GetScheduledCount(), 0u);
  manager_->ShutdownEngine();
  const std::vector<float> mixed = Output();
  ASSERT_GE(mixed.size(), (clock + kClipFrames) * 2);
  // Compared exactly, without the rounding tolerance, since nothing else plays and one stray step
  // would mean that the clip was heard.
  for (size_t i = 0; i < mixed.size(); ++i) ASSERT_EQ(mixed[i], 0.0f) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Delays, HugeDelay,
                         ::testing::Values(HugeDelayCase{"Largest", false}, HugeDelayCase{"ToTheClocksEnd", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundManagerOnWriter, ResumingRestartsOnlyChannelsThatWereSounding) {
  // 48000 samples are almost 47 blocks, so neither channel can reach the clip's end during the few
  // updates here.
  WriteBytes(folder_ / "clip.wav", testing::Wave16(testing::Constant(48000, kClipLevel), 1));
  ASSERT_TRUE(manager_->StartEngine());
  AudioSystem* system = manager_->GetSystem();
  AudioSound* sound = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system, (folder_ / "clip.wav").c_str(), 0, nullptr, &sound), kAudioOk);
  AudioChannelHandle kept = 0;
  AudioChannelHandle stopped = 0;
  ASSERT_EQ(AudioSystemPlaySound(system, -1, sound, true, &kept), kAudioOk);
  ASSERT_EQ(AudioSystemPlaySound(system, -1, sound, true, &stopped), kAudioOk);
  manager_->ScheduleChannel(kept, 0, 0, false);
  manager_->ScheduleChannel(stopped, 0, 0, false);
  // This update releases both channels, so they are sounding when the manager pauses.
  manager_->Update();
  manager_->SetPaused(true);
  bool paused = false;
  ASSERT_EQ(AudioChannelGetPaused(kept, &paused), kAudioOk);
  EXPECT_TRUE(paused);
  // Stopped while the manager is paused: resuming must leave this channel alone and still restart
  // the other.
  ASSERT_EQ(AudioChannelStop(stopped), kAudioOk);
  manager_->SetPaused(false);
  ASSERT_EQ(AudioChannelGetPaused(kept, &paused), kAudioOk);
  EXPECT_FALSE(paused);
  bool busy = true;
  // Passes if the handle is refused or the channel reports that it is not busy. As busy starts as
  // true, a call that succeeds without writing it fails the check.
  EXPECT_NE(AudioChannelIsBusy(stopped, &busy) == kAudioOk && busy, true);
  manager_->Update();
}

}  // namespace
}  // namespace orrery::sound_system_manager_tests
