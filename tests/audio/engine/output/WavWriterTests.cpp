/*
 * Checks the WAV writer output by recording a known generator and reading the file back with two
 * readers. Start sets up a system whose mix reads the generator, then creates a separate writer
 * instance that is not the system's own output. Tests drive that writer by hand through its
 * description callbacks, in the order init, start, update once per block, then stop; closeOld
 * precedes destroying the instance. Header fields and samples are compared with values worked out
 * from the format, and the remaining tests cover file naming, abandoned takes and refused names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "OutputTestGraph.h"
#include "WavFileReaders.h"
#include "audio/engine/mix/SampleConversion.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/output/BuiltinOutputs.h"
#include "audio/engine/plugin/BuiltinPlugins.h"

namespace orrery::wav_writer_tests {
namespace {

// Expected only in files with the 0xFFFE tag; for the other tags the same sixteen bytes must be
// zero.
constexpr uint8_t kFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Two random numbers in the name keep test processes running at the same time out of each other's
// folders. The caller removes the folder.
std::filesystem::path FreshFolder(const char* stem) {
  std::random_device random;
  std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / (std::string(stem) + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(folder);
  return folder;
}

// One sample of the generator as the writer stores it, read back as the
// float libsndfile gives (integers scaled by 1/2^(bits-1)).
double StoredValue(int32_t format, double value) {
  // Narrowed first because the conversion takes float input. The integer cases then use the
  // engine's own ConvertSamples, so its rounding is taken as given and the tests check what the
  // writer does with the result.
  const float f = static_cast<float>(value);
  switch (format) {
    case kSampleFormatPcm8: {
      int8_t s = 0;
      ConvertSamples(&s, &f, kSampleFormatPcm8, kSampleFormatFloat, 1, 1, 1, 1.0f);
      return s / 128.0;
    }
    case kSampleFormatPcm16: {
      int16_t s = 0;
      ConvertSamples(&s, &f, kSampleFormatPcm16, kSampleFormatFloat, 1, 1, 1, 1.0f);
      return s / 32768.0;
    }
    default:
      return f;
  }
}

// The parser's view of frame f, channel c of the data.
double ParsedValue(const ParsedWav& w, uint32_t f, uint32_t c) {
  // Samples are interleaved: frame 2, channel 1 of six is value 13. The index counts values, so
  // the wider formats multiply it by their byte size.
  const size_t i = static_cast<size_t>(f) * w.channels + c;
  switch (w.bits) {
    // The file holds 8-bit samples unsigned while the mix has them signed. Flipping the top bit
    // converts back: 0x80 becomes 0, 0xFF becomes 127 and 0x00 becomes -128.
    case 8: return static_cast<int8_t>(w.data[i] ^ 0x80) / 128.0;
    case 16: return static_cast<int16_t>(ReadLe(w.data, i * 2, 2)) / 32768.0;
    default: {
      const uint32_t bits = ReadLe(w.data, i * 4, 4);
      float v = 0.0f;
      std::memcpy(&v, &bits, 4);
      return v;
    }
  }
}

class WavWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = FreshFolder("wav-writer-");
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    ASSERT_EQ(AudioSystem::Create(&system_), kAudioOk);
  }
  void TearDown() override {
    // The writer is null if the test never called Start or destroyed the instance itself. It is
    // closed while the system still exists, and before the folder that holds its file is removed.
    if (writer_ != nullptr) {
      writer_->description.closeOld(&writer_->state);
      DestroyOutputInstance(writer_);
    }
    graph_.Detach();
    EXPECT_EQ(system_->Release(), kAudioOk);
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
    std::filesystem::remove_all(folder_);
  }
  // A system on the silent output (never updated here) whose head reads a
  // generator of `channels` channels, and a writer instance of its own.
  void Start(int32_t format, int32_t channels, uint32_t blockLength) {
    // A failed ASSERT in this helper or in Write ends only the helper, not the test that called
    // it, so the test's later lines still run.
    ASSERT_EQ(system_->SetSoftwareFormat(48000, format, channels, 0, 1), kAudioOk);
    ASSERT_EQ(system_->SetDspBufferSize(blockLength, 4), kAudioOk);
    ASSERT_EQ(system_->SetOutput(kOutputTypeSilent), kAudioOk);
    ASSERT_EQ(system_->Init(4, kAudioInitStreamsInUpdate, nullptr), kAudioOk);
    graph_.Attach(system_);
    graph_.AddGenerator(&unit_, channels);
    PluginRegistry* registry = nullptr;
    ASSERT_EQ(system_->GetPluginRegistry(&registry), kAudioOk);
    ASSERT_EQ(registry->CreateOutputInstance(GetWavWriterOutputDescription(), &writer_), kAudioOk);
    format_ = format;
    channels_ = channels;
    blockLength_ = blockLength;
  }
  AudioResult InitWriter(const char* name) {
    // init takes these three by address. They are local copies, so nothing it might write to them
    // reaches the fixture's fields or a later call.
    int32_t rate = 48000;
    int32_t format = format_;
    int32_t mode = 0;
    return writer_->description.init(&writer_->state, 0, 0, &rate, channels_, &format, &mode,
                                     static_cast<int32_t>(blockLength_), 4, 0, 0, const_cast<char*>(name));
  }
  WavWriterOutputFields* Fields() const { return static_cast<WavWriterOutputFields*>(writer_->state.pluginData); }
  // Writes `blocks` blocks into path and stops the writer.
  void Write(const std::string& path, int blocks) {
    // Stopping is part of the helper because the file appears under its own name only then, and
    // the readers open it by that name.
    ASSERT_EQ(InitWriter(path.c_str()), kAudioOk);
    ASSERT_EQ(writer_->description.start(&writer_->state), kAudioOk);
    for (int i = 0; i < blocks; ++i) ASSERT_EQ(writer_->description.update(&writer_->state), kAudioOk);
    ASSERT_EQ(writer_->description.stop(&writer_->state), kAudioOk);
  }

  std::filesystem::path folder_;
  uint64_t poolBefore_ = 0;
  AudioSystem* system_ = nullptr;
  OutputGraph graph_;
  GeneratorUnit unit_;
  AudioOutput* writer_ = nullptr;
  int32_t format_ = 0;
  int32_t channels_ = 0;
  uint32_t blockLength_ = 0;
};

// One row of the expected header table: the mix format and channel count going in, then the tag,
// bit depth and libsndfile subtype that must come out.
struct HeaderCase {
  const char* name;
  int32_t format;
  int32_t channels;
  uint16_t tag;
  uint16_t bits;
  int sndfileSubtype;
};

class WavWriterHeaders : public WavWriterTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(WavWriterHeaders, FollowTheTableAndBothReadersAgreeWithTheMix) {
  const HeaderCase& c = GetParam();
  Start(c.format, c.channels, 400);
  const std::string path = (folder_ / "take.wav").string();
  Write(path, 3);
  // Three blocks of 400 frames. For 16-bit stereo that makes 1200 x 2 x 16 / 8 = 4800 data bytes.
  const uint32_t frames = 1200;
  const uint32_t dataBytes = frames * static_cast<uint32_t>(c.channels) * c.bits / 8;

  const ParsedWav w = ParseWav(path);
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.fileBytes, 68u + dataBytes);
  // The RIFF size leaves out its own tag and size field: 68 - 8 header bytes plus the data, so
  // 4800 gives 4860.
  EXPECT_EQ(w.riffSize, dataBytes + 60);
  // The format chunk has its full 40 bytes even for plain PCM, which keeps the data at offset 68
  // for every format.
  EXPECT_EQ(w.formatChunkSize, 40u);
  EXPECT_EQ(w.tag, c.tag);
  EXPECT_EQ(w.channels, c.channels);
  EXPECT_EQ(w.rate, 48000u);
  EXPECT_EQ(w.byteRate, 48000u * static_cast<uint32_t>(c.channels) * c.bits / 8);
  EXPECT_EQ(w.blockAlign, c.channels * c.bits / 8);
  EXPECT_EQ(w.bits, c.bits);
  EXPECT_EQ(w.channelMask, 0u);
  EXPECT_EQ(w.dataBytes, dataBytes);
  if (c.tag == 0xFFFE) {
    EXPECT_EQ(w.extensionSize, 22u);
    EXPECT_EQ(w.validBits, 32u);
    EXPECT_EQ(std::memcmp(w.subFormat, kFloatSubFormat, 16), 0);
  } else {
    EXPECT_EQ(w.extensionSize, 0u);
    EXPECT_EQ(w.validBits, 0u);
    const uint8_t zeros[16] = {};
    EXPECT_EQ(std::memcmp(w.subFormat, zeros, 16), 0);
  }

  const SndfileRead r = ReadWithSndfile(path);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.info.samplerate, 48000);
  EXPECT_EQ(r.info.channels, c.channels);
  EXPECT_EQ(r.info.frames, frames);
  // The mask drops the container type and leaves the sample encoding.
  EXPECT_EQ(r.info.format & SF_FORMAT_SUBMASK, c.sndfileSubtype);
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t ch = 0; ch < static_cast<uint32_t>(c.channels); ++ch) {
      // Channels past the second are compared with the generator's channel 1, so in the
      // six-channel case channels 2 to 5 must all carry what channel 1 does.
      const double expected = StoredValue(c.format, unit_.Sample(f, ch < 2 ? static_cast<int32_t>(ch) : 1));
      // Exact comparison works because the integers are divided by powers of two, which loses
      // nothing. ASSERT stops at the first difference instead of reporting thousands.
      ASSERT_EQ(ParsedValue(w, f, ch), expected) << "frame " << f << " channel " << ch;
      ASSERT_EQ(r.samples[static_cast<size_t>(f) * static_cast<size_t>(c.channels) + ch], static_cast<float>(expected))
          << "frame " << f << " channel " << ch;
    }
  }
}

// Mono and stereo float use tag 3, while six channels of float need the extensible tag 0xFFFE.
// Both PCM depths use tag 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, WavWriterHeaders,
    ::testing::Values(HeaderCase{"Pcm16Stereo", kSampleFormatPcm16, 2, 1, 16, SF_FORMAT_PCM_16},
                    HeaderCase{"FloatStereo", kSampleFormatFloat, 2, 3, 32, SF_FORMAT_FLOAT},
                    HeaderCase{"FloatFivePointOne", kSampleFormatFloat, 6, 0xFFFE, 32, SF_FORMAT_FLOAT},
                    HeaderCase{"Pcm8StoredUnsigned", kSampleFormatPcm8, 2, 1, 8, SF_FORMAT_PCM_U8},
                    HeaderCase{"Pcm16Mono", kSampleFormatPcm16, 1, 1, 16, SF_FORMAT_PCM_16},
                    HeaderCase{"FloatMono", kSampleFormatFloat, 1, 3, 32, SF_FORMAT_FLOAT}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST_F(WavWriterTest, OneSecondOfSixteenBitStereoAt48kHz) {
  Start(kSampleFormatPcm16, 2, 480);
  const std::string path = (folder_ / "second.wav").string();
  Write(path, 100);
  // 100 blocks x 480 frames x 4 bytes is 192000. The writer's own count is still readable after
  // stop and must match the header.
  EXPECT_EQ(Fields()->dataBytes, 192000u);
  const ParsedWav w = ParseWav(path);
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.dataBytes, 192000u);
  EXPECT_EQ(w.riffSize, 192060u);
  EXPECT_EQ(w.formatChunkSize, 40u);
  EXPECT_EQ(w.tag, 1u);
  const SndfileRead r = ReadWithSndfile(path);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.info.frames, 48000);
}

TEST_F(WavWriterTest, TheFileTakesItsNameOnlyWhenTheWriterStops) {
  Start(kSampleFormatPcm16, 2, 256);
  const std::filesystem::path path = folder_ / "named.wav";
  // While recording, the data sits beside the final name under this suffix, so an unfinished take
  // cannot be mistaken for a complete file.
  const std::filesystem::path partial = folder_ / (std::string("named.wav") + kWavPartialSuffix);
  ASSERT_EQ(InitWriter(path.string().c_str()), kAudioOk);
  ASSERT_EQ(writer_->description.start(&writer_->state), kAudioOk);
  ASSERT_EQ(writer_->description.update(&writer_->state), kAudioOk);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(partial));
  void* handle = nullptr;
  ASSERT_EQ(writer_->description.getHandle(&writer_->state, &handle), kAudioOk);
  EXPECT_NE(handle, nullptr);
  ASSERT_EQ(writer_->description.stop(&writer_->state), kAudioOk);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(partial));
  // One block of 256 frames x 4 bytes is 1024 bytes after the header.
  EXPECT_EQ(std::filesystem::file_size(path), 68u + 1024u);
}

TEST_F(WavWriterTest, AWriterClosedWithoutStoppingLeavesNoFile) {
  Start(kSampleFormatPcm16, 2, 256);
  const std::filesystem::path path = folder_ / "dropped.wav";
  ASSERT_EQ(InitWriter(path.string().c_str()), kAudioOk);
  ASSERT_EQ(writer_->description.start(&writer_->state), kAudioOk);
  ASSERT_EQ(writer_->description.update(&writer_->state), kAudioOk);
  writer_->description.closeOld(&writer_->state);
  DestroyOutputInstance(writer_);
  // Cleared so that TearDown does not close and destroy the same instance again.
  writer_ = nullptr;
  // An empty folder rules out the partial file as well as the finished one.
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(WavWriterTest, NamesAreTheCallersAndBounded) {
  Start(kSampleFormatPcm16, 2, 256);
  // No name: the default, not started here (it would write where the test
  // runs).
  ASSERT_EQ(InitWriter(nullptr), kAudioOk);
  EXPECT_STREQ(Fields()->fileName, kWavDefaultFileName);
  // The run of n's fills what the folder path and one separator leave of 255 characters: a
  // 40-character folder gets 214. The folder path itself must be short enough to leave room for at
  // least one.
  const std::string longest = (folder_ / std::string(255 - (folder_.string().size() + 1), 'n')).string();
  ASSERT_EQ(longest.size(), 255u);
  EXPECT_EQ(InitWriter(longest.c_str()), kAudioOk);
  EXPECT_EQ(Fields()->fileName, longest);
  const std::string tooLong = longest + "x";
  EXPECT_EQ(InitWriter(tooLong.c_str()), kAudioInvalidArgument);
  // An empty name is an error, unlike a null one, which selects the default.
  EXPECT_EQ(InitWriter(""), kAudioInvalidArgument);
  // A folder that does not exist cannot hold the file.
  const std::string nowhere = (folder_ / "missing" / "take.wav").string();
  // init accepts the name without looking at the disk; the missing folder shows up only when start
  // tries to create the file.
  ASSERT_EQ(InitWriter(nowhere.c_str()), kAudioOk);
  EXPECT_EQ(writer_->description.start(&writer_->state), kAudioFileNotFound);
}

TEST_F(WavWriterTest, TheHeaderCannotBeWrittenWithoutAFile) {
  Start(kSampleFormatPcm16, 2, 256);
  ASSERT_EQ(InitWriter((folder_ / "never.wav").string().c_str()), kAudioOk);
  // No start: update and stop have no file to write.
  EXPECT_EQ(writer_->description.update(&writer_->state), kAudioOk);
  // Neither call treats the missing file as an error, so a writer that was initialised but not
  // started can be stopped normally.
  EXPECT_EQ(writer_->description.stop(&writer_->state), kAudioOk);
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
  // The generator was not read, so update without a file returns before pulling a block from the
  // mix.
  EXPECT_EQ(unit_.reads, 0);
}

}  // namespace
}  // namespace orrery::wav_writer_tests
