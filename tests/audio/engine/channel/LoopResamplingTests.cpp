// Resampling across a loop: a looping sound played at a rate that lands
// between frames gives, through every kernel, the mix of the same frames
// written out one pass after another into a single long sound (the kernels'
// taps on either side of the loop's start and end read what the unrolled
// copy holds there), and a stream, which plays from a ring that wraps,
// gives the mix of the same file played as a sample. IMA ADPCM and MPEG
// samples kept compressed, which play through a decode window that follows
// the position, give the same as their decoded frames unrolled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../codec/CodecHarness.h"
#include "../codec/CompressedFixtures.h"
#include "PlaybackHarness.h"
#include "audio/engine/codec/ImaAdpcm.h"
#include "audio/engine/output/SoftwareOutput.h"

namespace orrery::loop_resampling_tests {
namespace {

using testing::PlaybackOptions;
using testing::PlaybackSystem;
using testing::Wave16;

// A ratio whose steps never land on whole frames for long.
constexpr float kFrequency = 44100.0f * 1.0137f;

// Noise: no two neighbouring frames alike, so that a tap read from the
// wrong frame shows.
std::vector<int16_t> Noise(size_t frames, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(-20000, 20000);
  std::vector<int16_t> out(frames);
  for (int16_t& s : out) s = static_cast<int16_t>(value(random));
  return out;
}

// The mix of a sound played from its start at kFrequency for blocks blocks.
std::vector<float> MixOf(PlaybackSystem& system, AudioSound* sound, int blocks) {
  system.ClearMixed();
  AudioChannelHandle h = 0;
  EXPECT_EQ(AudioSystemPlaySound(system.get(), -1, sound, true, &h), kAudioOk);
  EXPECT_EQ(AudioChannelSetFrequency(h, kFrequency), kAudioOk);
  EXPECT_EQ(AudioChannelSetPaused(h, false), kAudioOk);
  system.MixBlocks(blocks);
  EXPECT_EQ(AudioChannelStop(h), kAudioOk);
  return system.Mixed();
}

// The largest difference between two mixes over their first frames frames.
float LargestDifference(const std::vector<float>& a, const std::vector<float>& b, size_t frames) {
  float largest = 0.0f;
  for (size_t i = 0; i < frames * 2 && i < a.size() && i < b.size(); ++i)
    largest = std::max(largest, std::fabs(a[i] - b[i]));
  return largest;
}

struct LoopCase {
  const char* name;
  int32_t kernel;
  uint32_t intro;  // frames in front of the loop
};

class LoopAcrossKernels : public ::testing::TestWithParam<LoopCase> {
 protected:
  void SetUp() override {
    PlaybackOptions options;
    options.resampler = GetParam().kernel;
    system_.Init(options);
  }
  void TearDown() override { system_.Release(); }
  PlaybackSystem system_;
};

TEST_P(LoopAcrossKernels, ALoopingSoundEqualsItsLoopUnrolled) {
  constexpr uint32_t kLoop = 1000;
  constexpr int kPasses = 12;
  const uint32_t intro = GetParam().intro;
  const std::vector<int16_t> frames = Noise(intro + kLoop, 7);
  AudioSound* looping = system_.SoundFromBytes(Wave16(frames, 1), kModeLoopNormal);
  ASSERT_NE(looping, nullptr);
  ASSERT_EQ(looping->SetLoopPoints(intro, kTimeUnitSamples, intro + kLoop - 1, kTimeUnitSamples), kAudioOk);
  std::vector<int16_t> unrolled(frames.begin(), frames.begin() + intro);
  for (int p = 0; p < kPasses; ++p) unrolled.insert(unrolled.end(), frames.begin() + intro, frames.end());
  AudioSound* flat = system_.SoundFromBytes(Wave16(unrolled, 1));
  ASSERT_NE(flat, nullptr);
  const int blocks = 10;
  const std::vector<float> a = MixOf(system_, looping, blocks);
  const std::vector<float> b = MixOf(system_, flat, blocks);
  // Both play far past several wraps and stop short of the unrolled end.
  const size_t compared = static_cast<size_t>(blocks) * testing::kPlaybackBlock;
  ASSERT_LT(static_cast<double>(compared) * kFrequency / testing::kPlaybackRate, intro + (kPasses - 1) * kLoop);
  ASSERT_GT(static_cast<double>(compared) * kFrequency / testing::kPlaybackRate, intro + 4 * kLoop);
  EXPECT_LE(LargestDifference(a, b, compared), 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, LoopAcrossKernels,
    ::testing::Values(LoopCase{"NearestWholeSound", kResampleNearest, 0},
                      LoopCase{"LinearWholeSound", kResampleLinear, 0},
                      LoopCase{"CubicWholeSound", kResampleCubic, 0},
                      LoopCase{"WindowedWholeSound", kResampleWindowed, 0},
                      LoopCase{"CubicAfterAnIntro", kResampleCubic, 300},
                      LoopCase{"WindowedAfterAnIntro", kResampleWindowed, 300},
                      LoopCase{"WindowedAfterAShortIntro", kResampleWindowed, 2}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// A sample kept compressed in memory: IMA ADPCM blocks of pseudo-random
// nibbles, or MPEG frames made by lame, looping inside the file.
struct CompressedLoopCase {
  const char* name;
  int32_t kernel;
  bool mpeg;
};

class CompressedLoopAcrossKernels : public ::testing::TestWithParam<CompressedLoopCase> {
 protected:
  void SetUp() override {
    PlaybackOptions options;
    options.resampler = GetParam().kernel;
    system_.Init(options);
  }
  void TearDown() override { system_.Release(); }
  PlaybackSystem system_;
};

TEST_P(CompressedLoopAcrossKernels, AKeptCompressedLoopEqualsItsDecodedLoopUnrolled) {
  const CompressedLoopCase& c = GetParam();
  constexpr uint32_t kStart = 1000;
  constexpr uint32_t kLoop = 3000;
  constexpr int kPasses = 14;
  fixtures::Bytes file;
  std::vector<int16_t> decoded;
  uint16_t channels = 0;
  if (c.mpeg) {
    channels = 2;
    file = fixtures::MakeMp3(TestFolder("loop_resampling"), c.name, fixtures::SineWave(20000, channels, 48000, 1500.0),
                             "-b 192");
    ASSERT_FALSE(file.empty()) << "the encoder failed";
    decoded = fixtures::MpegReference(file);  // libmpg123's own frames
  } else {
    channels = 1;
    fixtures::WaveRecipe r;
    r.tag = 0x11;
    r.bits = 4;
    r.channels = channels;
    r.rate = 48000;
    r.blockAlign = 36;
    r.samplesPerBlock = static_cast<uint16_t>(ImaSamplesPerBlock(r.blockAlign, channels));
    r.data = fixtures::ImaBlocks(150, channels, r.blockAlign);  // 9750 frames
    file = fixtures::WriteWave(r);
    AudioSound* pcm = system_.SoundFromBytes(file);
    ASSERT_NE(pcm, nullptr);
    ASSERT_EQ(pcm->format, kSampleFormatPcm16);
    const int16_t* p = static_cast<const int16_t*>(pcm->sample->data);
    decoded.assign(p, p + static_cast<size_t>(pcm->sample->lengthSamples) * channels);
    ASSERT_EQ(AudioSoundRelease(pcm), kAudioOk);
  }
  ASSERT_GE(decoded.size(), static_cast<size_t>(kStart + kLoop) * channels);
  AudioSound* looping = system_.SoundFromBytes(file, kModeCreateCompressed | kModeLoopNormal);
  ASSERT_NE(looping, nullptr);
  ASSERT_NE(looping->format, kSampleFormatPcm16);  // kept compressed
  ASSERT_EQ(looping->SetLoopPoints(kStart, kTimeUnitSamples, kStart + kLoop - 1, kTimeUnitSamples), kAudioOk);
  std::vector<int16_t> unrolled(decoded.begin(), decoded.begin() + kStart * channels);
  for (int p = 0; p < kPasses; ++p) {
    unrolled.insert(unrolled.end(), decoded.begin() + kStart * channels, decoded.begin() + (kStart + kLoop) * channels);
  }
  AudioSound* flat = system_.SoundFromBytes(Wave16(unrolled, channels));
  ASSERT_NE(flat, nullptr);
  const int blocks = 36;
  const std::vector<float> a = MixOf(system_, looping, blocks);
  const std::vector<float> b = MixOf(system_, flat, blocks);
  const size_t compared = static_cast<size_t>(blocks) * testing::kPlaybackBlock;
  ASSERT_LT(static_cast<double>(compared) * kFrequency / testing::kPlaybackRate, kStart + (kPasses - 1) * kLoop);
  ASSERT_GT(static_cast<double>(compared) * kFrequency / testing::kPlaybackRate, kStart + 8 * kLoop);
  EXPECT_LE(LargestDifference(a, b, compared), 1e-6f);
  EXPECT_EQ(AudioSoundRelease(looping), kAudioOk);
  EXPECT_EQ(AudioSoundRelease(flat), kAudioOk);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, CompressedLoopAcrossKernels,
    ::testing::Values(CompressedLoopCase{"ImaAdpcmNearest", kResampleNearest, false},
                      CompressedLoopCase{"ImaAdpcmLinear", kResampleLinear, false},
                      CompressedLoopCase{"ImaAdpcmCubic", kResampleCubic, false},
                      CompressedLoopCase{"ImaAdpcmWindowed", kResampleWindowed, false},
                      CompressedLoopCase{"MpegNearest", kResampleNearest, true},
                      CompressedLoopCase{"MpegLinear", kResampleLinear, true},
                      CompressedLoopCase{"MpegCubic", kResampleCubic, true},
                      CompressedLoopCase{"MpegWindowed", kResampleWindowed, true}),
    [](const ::testing::TestParamInfo<CompressedLoopCase>& info) { return std::string(info.param.name); });

class StreamAcrossKernels : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    PlaybackOptions options;
    options.resampler = GetParam();
    system_.Init(options);
  }
  void TearDown() override { system_.Release(); }
  PlaybackSystem system_;
};

TEST_P(StreamAcrossKernels, AStreamEqualsTheSameFilePlayedAsASample) {
  const fixtures::Bytes wav = Wave16(Noise(30000, 11), 1);
  AudioSound* sample = system_.SoundFromBytes(wav);
  ASSERT_NE(sample, nullptr);
  AudioExtendedInfo info;
  info.length = static_cast<uint32_t>(wav.size());
  info.decodeBufferSize = 2048;  // a ring of 4096 frames: it wraps several times
  AudioSound* stream = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), reinterpret_cast<const char*>(wav.data()),
                                   kModeCreateStream | kModeOpenMemory, &info, &stream),
            kAudioOk);
  const int blocks = 24;
  const std::vector<float> a = MixOf(system_, sample, blocks);
  const std::vector<float> b = MixOf(system_, stream, blocks);
  // Up to a little before the file's end (at kFrequency, 30000 frames last
  // some 32,000 output frames).
  EXPECT_LE(LargestDifference(a, b, 30000), 1e-6f);
}

std::string KernelName(const ::testing::TestParamInfo<int32_t>& info) {
  static const char* const kNames[] = {"Nearest", "Linear", "Cubic", "Windowed"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Kernels, StreamAcrossKernels,
                         ::testing::Values(kResampleNearest, kResampleLinear, kResampleCubic, kResampleWindowed),
                         KernelName);

}  // namespace
}  // namespace orrery::loop_resampling_tests
