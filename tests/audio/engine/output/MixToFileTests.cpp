// End to end: a system initialised on the WAV writer mixes two sines of the
// tests' own units through its mixing target; the file holds their sum,
// sample by sample, including across a level ramp started mid-file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>

#include "../TestDspUnits.h"
#include "WavFileReaders.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/mix/DspConnection.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery::mix_to_file_tests {
namespace {

using testing::TestSine;

constexpr uint32_t kBlock = 1024;
constexpr int kUpdates = 20;
// Seven whole blocks play at full level first, so the ramp begins at frame 7 x 1024 = 7168.
constexpr int kRampAfterBlock = 7;  // the ramp starts with block 7
constexpr float kRampTo = 0.25f;

struct FileCase {
  const char* name;
  int32_t format;
  double tolerance;  // in libsndfile's float units
};

class MixToFile : public ::testing::TestWithParam<FileCase> {
 protected:
  void SetUp() override {
    std::random_device random;
    // Two random numbers in the folder's name keep test processes running at the same time from
    // sharing a file.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("mix-to-file-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(folder_);
    // Taken before the test creates a system; TearDown compares against it, so engine memory a
    // test fails to give back shows up there.
    poolBefore_ = GetEnginePool().GetCurrentBytes();
  }
  void TearDown() override {
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
  uint64_t poolBefore_ = 0;
};

// The level of the ramped sine at frame f: 1 before the ramp, then 64 equal
// steps towards kRampTo, then kRampTo.
double RampLevel(uint64_t f) {
  const uint64_t start = static_cast<uint64_t>(kRampAfterBlock) * kBlock;
  if (f < start) return 1.0;
  const uint64_t k = f - start;
  // The first ramped frame (k = 0) still has level 1. Halfway through the ramp the level is 1 -
  // 0.75 / 2 = 0.625, and kRampTo itself is reached only once all the steps are done.
  if (k >= static_cast<uint64_t>(kConnectionRampSamples)) return kRampTo;
  return 1.0 + static_cast<double>(k) * (kRampTo - 1.0) / kConnectionRampSamples;
}

TEST_P(MixToFile, TheFileHoldsTheSumOfTwoSinesAcrossALevelRamp) {
  const FileCase& c = GetParam();
  const std::string path = (folder_ / "two-sines.wav").string();
  AudioSystem* system = nullptr;
  ASSERT_EQ(AudioSystem::Create(&system), kAudioOk);
  ASSERT_EQ(system->SetSoftwareFormat(48000, c.format, 0, 0, 1), kAudioOk);
  ASSERT_EQ(system->SetDspBufferSize(kBlock, 4), kAudioOk);
  ASSERT_EQ(system->SetOutput(kOutputTypeWavWriter), kAudioOk);
  // The output file's path travels in the driver-data argument, so it has to be known before the
  // system is initialised.
  ASSERT_EQ(system->Init(8, kAudioInitStreamsInUpdate, const_cast<char*>(path.c_str())), kAudioOk);

  // The two amplitudes add up to at most 0.55, so the 16-bit case can't clip and the plain sum
  // stays the right expectation.
  TestSine low;
  low.frequency = 440.0;
  low.amplitude = 0.3;
  TestSine high;
  high.frequency = 1000.0;
  high.amplitude = 0.25;
  DspNode* head = nullptr;
  DspNode* target = nullptr;
  ASSERT_EQ(system->GetDspHead(&head), kAudioOk);
  ASSERT_EQ(head->GetInput(0, &target, nullptr, true), kAudioOk);
  DspNode* units[2] = {};
  DspConnection* highLink = nullptr;
  // The descriptions are built from pointers to these locals, which therefore have to outlive the
  // units; the units are released further down, before the function returns.
  TestSine* states[2] = {&low, &high};
  for (int i = 0; i < 2; ++i) {
    const AudioDspPublicDescription d = testing::TestSineDescription(states[i]);
    ASSERT_EQ(system->CreateDsp(&d, &units[i]), kAudioOk);
    ASSERT_EQ(units[i]->SetActive(true), kAudioOk);
    // Only the second sine's connection is kept, since the ramp is applied to that link alone and
    // the low sine stays at full level.
    ASSERT_EQ(target->Connect(units[i], true, nullptr, i == 1 ? &highLink : nullptr, true), kAudioOk);
  }
  ASSERT_NE(highLink, nullptr);

  for (int u = 0; u < kUpdates; ++u) {
    if (u == kRampAfterBlock) {
      // The level is changed under the mixer's lock, and the scope ends before the next Update is
      // called.
      AudioLockScope mixer(system->GetMixerLock());
      ASSERT_EQ(highLink->SetScale(kRampTo), kAudioOk);
    }
    ASSERT_EQ(system->Update(), kAudioOk);
  }
  // Mid-way the file is not under its name yet.
  EXPECT_FALSE(std::filesystem::exists(path));
  for (DspNode* unit : units) ASSERT_EQ(AudioDspRelease(unit), kAudioOk);
  // Close updates twice more (silence now) and stops the writer.
  ASSERT_EQ(system->Release(), kAudioOk);
  ASSERT_TRUE(std::filesystem::exists(path));

  const uint32_t soundFrames = kUpdates * kBlock;
  // 22 blocks make 22528 frames: the first 20480 hold the sines and the last 2048 must be zero.
  const uint32_t frames = (kUpdates + 2) * kBlock;
  const ParsedWav w = ParseWav(path);
  ASSERT_TRUE(w.ok) << w.error;
  ASSERT_EQ(w.channels, 2u);
  // For the 16-bit case this is 22528 x 2 x 16 / 8 = 90112 bytes, and twice that for float.
  ASSERT_EQ(w.dataBytes, frames * 2u * w.bits / 8u);
  const SndfileRead r = ReadWithSndfile(path);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.info.frames, frames);
  int checked = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    // Both the sines and the ramp are computed from the frame's number in the file, so a lost,
    // repeated or shifted block fails the comparison at its first wrong frame.
    const double expected = f < soundFrames ? low.Expected(f) + RampLevel(f) * high.Expected(f) : 0.0;
    for (uint32_t ch = 0; ch < 2; ++ch) {
      const size_t i = static_cast<size_t>(f) * 2 + ch;
      double parsed = 0.0;
      if (w.bits == 16) {
        // The cast to int16_t restores the sign of the assembled value: 0xFFFF becomes -1, not
        // 65535.
        parsed = static_cast<int16_t>(ReadLe(w.data, i * 2, 2)) / 32768.0;
      } else {
        // The float's bytes are assembled as an integer and then copied bit for bit; a numeric
        // cast would convert the value instead.
        const uint32_t bits = ReadLe(w.data, i * 4, 4);
        float v = 0.0f;
        std::memcpy(&v, &bits, 4);
        parsed = v;
      }
      // The file is judged through two readers, the tests' own parser and libsndfile, so a mistake
      // in one of them can't hide a malformed file.
      ASSERT_NEAR(parsed, expected, c.tolerance) << "frame " << f << " channel " << ch;
      ASSERT_NEAR(r.samples[i], expected, c.tolerance) << "frame " << f << " channel " << ch;
      ++checked;
    }
  }
  // Confirms that the loop really compared all 45056 samples.
  EXPECT_EQ(checked, static_cast<int>(frames) * 2);
}

INSTANTIATE_TEST_SUITE_P(Formats, MixToFile,
                         ::testing::Values(FileCase{"Float", kSampleFormatFloat, 1e-6},
                                           // one least significant bit, plus the rounding of the sum
                                           FileCase{"Pcm16", kSampleFormatPcm16, 1.0 / 32768.0 + 1e-6}),
                         [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::mix_to_file_tests
