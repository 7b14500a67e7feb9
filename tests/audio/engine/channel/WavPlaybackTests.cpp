// The engine end to end: WAV files written by the test are opened through
// the system's entry (the RIFF/WAVE codec found by probing), played on
// channels at their own rate, and mixed into the engine's WAV writer. The
// written file holds the files' samples, converted to float and spread onto
// the speakers (a mono sound through the equal-power pan at the centre, a
// stereo one channel to channel), to the last bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "../codec/CodecHarness.h"
#include "../output/WavFileReaders.h"
#include "PlaybackHarness.h"
#include "audio/engine/plugin/BuiltinPlugins.h"

namespace orrery::wav_playback_tests {
namespace {

// Frames in one mixing block. The tests count on each AudioSystemUpdate writing at least one block
// of this length, so six updates give 6144 frames to compare.
constexpr uint32_t kBlock = 1024;

struct FileKind {
  const char* name;
  uint16_t bits;
  bool isFloat;
  uint16_t channels;
  bool stream;  // decoded while it plays instead of read whole at creation
};

uint32_t CreateMode(const FileKind& k) { return k.stream ? kModeCreateStream : 0u; }

// The float the engine reads from a sample of the file: integer samples at
// the engine's full-scale factors, floats as they are.
float FileSample(const fixtures::Bytes& data, const FileKind& k, size_t frame, int channel) {
  // The samples are interleaved, so channel 1 of frame 10 in a stereo file is sample 21. The byte
  // offset is this index times the sample's width.
  const size_t i = frame * k.channels + static_cast<size_t>(channel);
  if (k.isFloat) {
    float v;
    // The samples are copied out with memcpy because the byte buffer promises no alignment for a
    // float, and reading it through a cast pointer would be undefined.
    std::memcpy(&v, data.data() + i * 4, 4);
    return v;
  }
  if (k.bits == 16) {
    int16_t v;
    std::memcpy(&v, data.data() + i * 2, 2);
    // Dividing by 32768 maps -32768 to exactly -1.0 and 16384 to 0.5. The factor is a power of
    // two, so the scaling adds no rounding of its own.
    return static_cast<float>(v) * (1.0f / 32768.0f);
  }
  const uint8_t* p = data.data() + i * 3;
  // The three little-endian bytes go into the top of a 32-bit word, and the signed shift back by 8
  // extends the sign: FF FF FF becomes 0xFFFFFF00 and then -1. Put together without the shifts up,
  // the same bytes would read as 16777215.
  const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                         static_cast<uint32_t>(p[2]) << 24) >>
                    8;
  return static_cast<float>(v) * (1.0f / 8388608.0f);
}

// What reaches speaker s from frame f of a file.
float Expected(const fixtures::Bytes& data, const FileKind& k, size_t frame, int speaker) {
  // A mono file reaches both speakers at the same gain, about 0.7071, so the speaker index plays
  // no part here. The stereo case uses it as the channel index instead.
  if (k.channels == 1) return std::sqrt(0.5f) * FileSample(data, k, frame, 0);
  return FileSample(data, k, frame, speaker);
}

// Runs each test once per FileKind, with its own folder for the sound files and the mix. A test
// must release its system before it returns, because TearDown compares the pool with its level
// before the test.
class WavPlayback : public ::testing::TestWithParam<FileKind> {
 protected:
  void SetUp() override {
    folder_ = TestFolder("playback");
    // Taken before any system exists, so that TearDown can tell memory left behind by the test
    // from memory that was already in use.
    poolBefore_ = GetEnginePool().GetCurrentBytes();
  }
  void TearDown() override {
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
    std::filesystem::remove_all(folder_);
  }
  // Makes a system that mixes stereo float at 48000 Hz into the file at path. The format, block
  // size and output type are set before AudioSystemInit, which receives the path. The caller owns
  // the system and releases it. The checks are EXPECT because gtest's ASSERT macros cannot be used
  // in a function that returns a value.
  AudioSystem* OpenWriter(const std::string& path) {
    AudioSystem* system = nullptr;
    EXPECT_EQ(AudioSystemCreate(&system), kAudioOk);
    EXPECT_EQ(system->SetSoftwareFormat(48000, kSampleFormatFloat, 0, 0, 1), kAudioOk);
    EXPECT_EQ(system->SetDspBufferSize(kBlock, 4), kAudioOk);
    EXPECT_EQ(system->SetOutput(kOutputTypeWavWriter), kAudioOk);
    // The tests call the update in a tight loop without waiting, and the stream kinds must still
    // have their samples ready for every block, hence the flag that puts the stream work into the
    // update.
    EXPECT_EQ(AudioSystemInit(system, 8, kAudioInitStreamsInUpdate, const_cast<char*>(path.c_str())), kAudioOk);
    return system;
  }
  // Writes a WAV file into the test's folder and hands back its bare sample bytes through data,
  // which the expected values are computed from. Loop points go into the file only when loopEnd is
  // greater than loopStart, so the defaults of 0 and 0 write none.
  fixtures::Bytes WriteFile(const std::string& name, const FileKind& k, uint32_t frames,
                            fixtures::Bytes* data, uint32_t loopStart = 0, uint32_t loopEnd = 0) {
    fixtures::WaveRecipe r;
    // In a WAVE header, format tag 1 means integer PCM and 3 means IEEE float.
    r.tag = k.isFloat ? 3 : 1;
    r.channels = k.channels;
    r.rate = 48000;
    r.bits = k.bits;
    r.data = fixtures::PcmFrames(frames, k.channels, k.bits, k.isFloat);
    if (loopEnd > loopStart) {
      r.loop = true;
      r.loopStart = loopStart;
      r.loopEnd = loopEnd;
    }
    *data = r.data;
    fixtures::Bytes bytes = fixtures::WriteWave(r);
    WriteBytes(folder_ / name, bytes);
    return bytes;
  }
  // The written file's float frames, stereo.
  std::vector<float> ReadOutput(const std::string& path) {
    // The tests call this after AudioSystemRelease, when the writer has finished with the file.
    // Speaker s of frame f is then at index f * 2 + s.
    const ParsedWav w = ParseWav(path);
    EXPECT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.channels, 2u);
    EXPECT_EQ(w.bits, 32u);
    std::vector<float> out(w.dataBytes / 4);
    std::memcpy(out.data(), w.data.data(), out.size() * 4);
    return out;
  }
  std::filesystem::path folder_;
  uint64_t poolBefore_ = 0;
};

TEST_P(WavPlayback, TheWriterHoldsTheFilesSamplesExactly) {
  const FileKind& k = GetParam();
  // 5000 frames are four blocks and 904 frames, so the sound ends inside the fifth block. The six
  // updates cover 6144 frames, and the last 1144 must be silent.
  constexpr uint32_t kFrames = 5000;  // not a whole number of blocks
  fixtures::Bytes data;
  WriteFile("sound.wav", k, kFrames, &data);
  const std::string out = (folder_ / "mix.wav").string();
  AudioSystem* system = OpenWriter(out);
  AudioSound* sound = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system, (folder_ / "sound.wav").c_str(), CreateMode(k), nullptr, &sound), kAudioOk);
  uint32_t mode = 0;
  ASSERT_EQ(AudioSoundGetMode(sound, &mode), kAudioOk);
  // Without this check a stream request that was quietly turned into a whole read would still
  // pass, and the stream kinds would prove nothing.
  EXPECT_EQ((mode & kModeCreateStream) != 0, k.stream);
  int32_t type = 0;
  int32_t channels = 0;
  ASSERT_EQ(AudioSoundGetFormat(sound, &type, nullptr, &channels, nullptr), kAudioOk);
  EXPECT_EQ(type, kSoundTypeRiffWave);
  EXPECT_EQ(channels, k.channels);
  AudioChannelHandle channel = 0;
  ASSERT_EQ(AudioSystemPlaySound(system, -1, sound, false, &channel), kAudioOk);
  constexpr int kUpdates = 6;
  for (int u = 0; u < kUpdates; ++u) ASSERT_EQ(AudioSystemUpdate(system), kAudioOk);
  ASSERT_EQ(AudioSystemRelease(system), kAudioOk);
  const std::vector<float> mixed = ReadOutput(out);
  // A lower bound, so the file may be longer. It keeps the loop below inside the vector, which
  // needs 6 * 1024 * 2 = 12288 floats.
  ASSERT_GE(mixed.size(), static_cast<size_t>(kUpdates) * kBlock * 2);
  for (size_t f = 0; f < static_cast<size_t>(kUpdates) * kBlock; ++f) {
    for (int s = 0; s < 2; ++s) {
      const float expected = f < kFrames ? Expected(data, k, f, s) : 0.0f;
      ASSERT_EQ(mixed[f * 2 + s], expected) << "frame " << f << " speaker " << s;
    }
  }
}

TEST_P(WavPlayback, TwoFilesPlayedTogetherGiveTheirSum) {
  const FileKind& k = GetParam();
  fixtures::Bytes first;
  WriteFile("first.wav", k, 3000, &first);
  // The second file holds the same signal reversed in time, so that the two
  // never cancel or double by accident.
  fixtures::WaveRecipe r;
  r.tag = k.isFloat ? 3 : 1;
  r.channels = k.channels;
  r.rate = 48000;
  r.bits = k.bits;
  // A stereo 24-bit frame is 6 bytes. The reversal moves whole frames, so the bytes of a sample
  // and the order of the channels stay as they were.
  const size_t frameBytes = static_cast<size_t>(k.channels) * k.bits / 8;
  for (size_t f = 0; f < 3000; ++f) {
    // Frame 0 of the second file is frame 2999 of the first, and frame 2999 is frame 0.
    const size_t from = (2999 - f) * frameBytes;
    r.data.insert(r.data.end(), first.begin() + static_cast<std::ptrdiff_t>(from),
                  first.begin() + static_cast<std::ptrdiff_t>(from + frameBytes));
  }
  const fixtures::Bytes second = r.data;
  WriteBytes(folder_ / "second.wav", fixtures::WriteWave(r));
  const std::string out = (folder_ / "mix.wav").string();
  AudioSystem* system = OpenWriter(out);
  AudioSound* a = nullptr;
  AudioSound* b = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system, (folder_ / "first.wav").c_str(), CreateMode(k), nullptr, &a), kAudioOk);
  ASSERT_EQ(AudioSystemCreateSound(system, (folder_ / "second.wav").c_str(), CreateMode(k), nullptr, &b), kAudioOk);
  AudioChannelHandle ca = 0;
  AudioChannelHandle cb = 0;
  ASSERT_EQ(AudioSystemPlaySound(system, -1, a, false, &ca), kAudioOk);
  ASSERT_EQ(AudioSystemPlaySound(system, -1, b, false, &cb), kAudioOk);
  // Equal handles would mean that the second sound had taken over the first one's channel instead
  // of playing beside it.
  EXPECT_NE(ca, cb);
  for (int u = 0; u < 4; ++u) ASSERT_EQ(AudioSystemUpdate(system), kAudioOk);
  ASSERT_EQ(AudioSystemRelease(system), kAudioOk);
  const std::vector<float> mixed = ReadOutput(out);
  for (size_t f = 0; f < 4 * kBlock; ++f) {
    for (int s = 0; s < 2; ++s) {
      // The writer keeps float output within full scale.
      const float sum = f < 3000 ? Expected(first, k, f, s) + Expected(second, k, f, s) : 0.0f;
      const float expected = std::fmin(std::fmax(sum, -1.0f), 1.0f);
      ASSERT_EQ(mixed[f * 2 + s], expected) << "frame " << f << " speaker " << s;
    }
  }
}

TEST_P(WavPlayback, ALoopingSoundLoopsAtTheFilesLoopPoints) {
  const FileKind& k = GetParam();
  constexpr uint32_t kFrames = 2000;
  constexpr uint32_t kLoopStart = 300;
  constexpr uint32_t kLoopEnd = 1210;  // the loop's last frame
  fixtures::Bytes data;
  WriteFile("loop.wav", k, kFrames, &data, kLoopStart, kLoopEnd);
  const std::string out = (folder_ / "mix.wav").string();
  AudioSystem* system = OpenWriter(out);
  AudioSound* sound = nullptr;
  // Only the loop mode is asked for here. No loop points are set, so the ones read back below can
  // come only from the file.
  ASSERT_EQ(AudioSystemCreateSound(system, (folder_ / "loop.wav").c_str(), kModeLoopNormal | CreateMode(k), nullptr,
                                   &sound),
            kAudioOk);
  uint32_t start = 0;
  uint32_t end = 0;
  ASSERT_EQ(sound->GetLoopPoints(&start, kTimeUnitSamples, &end, kTimeUnitSamples), kAudioOk);
  EXPECT_EQ(start, kLoopStart);
  EXPECT_EQ(end, kLoopEnd);
  AudioChannelHandle channel = 0;
  ASSERT_EQ(AudioSystemPlaySound(system, -1, sound, false, &channel), kAudioOk);
  constexpr int kUpdates = 8;
  for (int u = 0; u < kUpdates; ++u) ASSERT_EQ(AudioSystemUpdate(system), kAudioOk);
  bool busy = false;
  // Asked before the system is released, while the handle still belongs to a living channel. A
  // sound that played once would have ended after 2000 of the 8192 frames.
  ASSERT_EQ(AudioChannelIsBusy(channel, &busy), kAudioOk);
  EXPECT_TRUE(busy);
  ASSERT_EQ(AudioSystemRelease(system), kAudioOk);
  const std::vector<float> mixed = ReadOutput(out);
  // Both ends belong to the loop, so its length is 1210 - 300 + 1 = 911 frames.
  const uint32_t span = kLoopEnd - kLoopStart + 1;
  for (size_t f = 0; f < static_cast<size_t>(kUpdates) * kBlock; ++f) {
    // The first pass runs from frame 0 to 1210. Output frame 1211 gives 300 + 911 % 911 = 300, the
    // loop's start, and frame 2122 gives 300 again. The file's frames after 1210 must not be
    // heard.
    const size_t source = f <= kLoopEnd ? f : kLoopStart + (f - kLoopStart) % span;
    for (int s = 0; s < 2; ++s) {
      ASSERT_EQ(mixed[f * 2 + s], Expected(data, k, source, s)) << "frame " << f << " speaker " << s;
    }
  }
}

// The stream kinds go through the same tests with the same expected values, so decoding during
// playback may not change a single bit. The names become part of the test names, where gtest wants
// them unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, WavPlayback,
                         ::testing::Values(FileKind{"Mono16", 16, false, 1, false},
                                           FileKind{"Stereo16", 16, false, 2, false},
                                           FileKind{"Stereo24", 24, false, 2, false},
                                           FileKind{"MonoFloat", 32, true, 1, false},
                                           FileKind{"StereoFloat", 32, true, 2, false},
                                           FileKind{"Mono16Stream", 16, false, 1, true},
                                           FileKind{"Stereo24Stream", 24, false, 2, true},
                                           FileKind{"StereoFloatStream", 32, true, 2, true}),
                         [](const ::testing::TestParamInfo<FileKind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::wav_playback_tests
