/*
 * Opens byte buffers through a shared harness with the codecs for headerless data and for
 * user-created sounds, and checks the layout they report, where seeks land and what they refuse.
 * Such data describes nothing itself, so each test passes the format and channel count in a
 * creation record, and the mode bits tell the two codecs apart. A test opens first, then seeks or
 * reads through the harness's current codec, whose file position carries over from one step to the
 * next.
 */
#include "audio/engine/codec/RawCodecs.h"

#include <gtest/gtest.h>

#include <string>

#include "CodecHarness.h"
#include "audio/engine/mix/SampleFormat.h"

namespace orrery::raw_codecs_tests {
namespace {

using fixtures::Bytes;

class RawCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.Register(GetRawCodecDescription(), kRawCodecPriority);
    harness_.Register(GetUserCodecDescription(), kUserCodecPriority);
  }
  // A length of 0 is enough for raw data, whose length comes from the file's size; the user sound
  // test has to pass one.
  AudioCreateSoundInfo Info(int32_t format, int32_t channels, uint32_t length = 0) {
    AudioCreateSoundInfo info;
    info.format = format;
    info.channels = channels;
    info.defaultFrequency = 44100;
    info.length = length;
    return info;
  }
  CodecHarness harness_;
};

// A frame is 2 channels of 2 bytes, so 44100 frames make 176400 bytes and sample 1000 lies at byte
// 4000.
TEST_F(RawCodecTest, SixteenBitStereoReportsItsSamplesAndSeeksBySampleToFrames) {
  Bytes data = fixtures::PcmFrames(44100, 2, 16, false);
  ASSERT_EQ(data.size(), 176400u);
  AudioCreateSoundInfo info = Info(kSampleFormatPcm16, 2);
  ASSERT_EQ(harness_.Open(data, kModeRawData, &info), kAudioOk);
  EXPECT_EQ(harness_.codec()->soundType, kSoundTypeRaw);
  EXPECT_EQ(harness_.format().lengthSamples, 44100u);
  EXPECT_EQ(harness_.format().lengthBytes, 176400u);
  EXPECT_EQ(harness_.format().blockAlign, 4u);
  ASSERT_EQ(harness_.codec()->SetPosition(0, 1000, kTimeUnitSamples), kAudioOk);
  uint32_t at = 0;
  ASSERT_EQ(harness_.codec()->FileTell(&at), kAudioOk);
  EXPECT_EQ(at, 4000u);
  // A seek in raw bytes is not aligned to a frame: 7 stays 7, in the middle of the second frame.
  ASSERT_EQ(harness_.codec()->SetPosition(0, 7, kTimeUnitRawBytes), kAudioOk);
  ASSERT_EQ(harness_.codec()->FileTell(&at), kAudioOk);
  EXPECT_EQ(at, 7u);
  EXPECT_EQ(harness_.codec()->RunArgumentlessHook(), kAudioOk);
  // The last seek left the file at byte 7, so rewind before comparing everything. Pieces of 1001
  // bytes also split frames across reads.
  ASSERT_EQ(harness_.codec()->SetPosition(0, 0, kTimeUnitSamples), kAudioOk);
  EXPECT_EQ(harness_.ReadAll(1001), data);
}

// A frame is 2 bytes but the block is 4, so sample 3, at byte 6, lands on the block start at byte
// 4.
TEST_F(RawCodecTest, EightBitStereoHasBlockAlignFourAndRoundsSeeksDown) {
  AudioCreateSoundInfo info = Info(kSampleFormatPcm8, 2);
  ASSERT_EQ(harness_.Open(Bytes(100, 1), kModeRawData, &info), kAudioOk);
  EXPECT_EQ(harness_.format().blockAlign, 4u);
  ASSERT_EQ(harness_.codec()->SetPosition(0, 3, kTimeUnitSamples), kAudioOk);
  uint32_t at = 0;
  ASSERT_EQ(harness_.codec()->FileTell(&at), kAudioOk);
  EXPECT_EQ(at, 4u);
}

// Three bytes hold no whole 8-byte frame, so the length is 0 samples, yet a seek to sample 5 still
// succeeds.
TEST_F(RawCodecTest, AFileShorterThanOneSampleSeeksWithoutDividingByZero) {
  AudioCreateSoundInfo info = Info(kSampleFormatPcm32, 2);
  ASSERT_EQ(harness_.Open(Bytes(3, 1), kModeRawData, &info), kAudioOk);
  EXPECT_EQ(harness_.format().lengthSamples, 0u);
  EXPECT_EQ(harness_.codec()->SetPosition(0, 5, kTimeUnitSamples), kAudioOk);
}

struct RawRefusal {
  const char* name;
  int32_t format;
  int32_t channels;
  uint32_t mode;
  AudioResult result;
};

class RawRefusals : public RawCodecTest, public ::testing::WithParamInterface<RawRefusal> {};

TEST_P(RawRefusals, AreClear) {
  AudioCreateSoundInfo info = Info(GetParam().format, GetParam().channels);
  EXPECT_EQ(harness_.Open(Bytes(64, 0), GetParam().mode, &info), GetParam().result);
}

// The 64 bytes of data are the same for each row, so only format, channels and mode decide the
// result.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawRefusals,
    ::testing::Values(RawRefusal{"Format6WithTheRestriction", 6, 2, kModeRawData | kModeRestrictRawFormats, kAudioUnsupported},
                    RawRefusal{"Format7WithoutKeepCompressed", 7, 2, kModeRawData | kModeRestrictRawFormats, kAudioUnsupported},
                    RawRefusal{"ImaOfThreeChannels", 7, 3, kModeRawData, kAudioTooManyChannels},
                    RawRefusal{"FormatOutsideTheTable", 13, 2, kModeRawData, kAudioUnsupported},
                    RawRefusal{"ZeroChannels", 2, 0, kModeRawData, kAudioInvalidArgument},
                    RawRefusal{"UserFormat6", 6, 2, kModeUserCreated, kAudioUnsupported},
                    RawRefusal{"UserZeroChannels", 2, 0, kModeUserCreated, kAudioInvalidArgument}),
    [](const ::testing::TestParamInfo<RawRefusal>& info) { return std::string(info.param.name); });

// Same format, channels and restriction as the refused format 7 row; the keep-compressed bit alone
// makes the difference.
TEST_F(RawCodecTest, ImaKeptCompressedPassesTheRestriction) {
  AudioCreateSoundInfo info = Info(kSampleFormatImaAdpcm, 2);
  ASSERT_EQ(harness_.Open(Bytes(720, 0), kModeRawData | kModeRestrictRawFormats | kModeKeepCompressed, &info), kAudioOk);
  EXPECT_EQ(harness_.format().format, kSampleFormatImaAdpcm);
}

// 24-bit stereo takes 6 bytes a frame, so the record's 6000 bytes give 1000 samples.
TEST_F(RawCodecTest, UserSoundsTakeTheirLengthFromTheRecordAndReadNothing) {
  AudioCreateSoundInfo info = Info(kSampleFormatPcm24, 2, 6000);
  AudioFileKind5 unused;
  ASSERT_EQ(harness_.Open(Bytes(6000, 0x11), kModeUserCreated, &info), kAudioOk);
  EXPECT_EQ(harness_.codec()->soundType, kSoundTypeUser);
  EXPECT_EQ(harness_.format().blockAlign, 6u);
  EXPECT_EQ(harness_.format().lengthSamples, 1000u);
  uint8_t buffer[8] = {};
  uint32_t got = 0;
  ASSERT_EQ(harness_.codec()->Read(buffer, 8, &got), kAudioOk);
  EXPECT_EQ(got, 8u);
  // The file is filled with 0x11, so a zero here shows that none of its data reached the buffer,
  // although Read reports 8 bytes.
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(UserFormatFrameBytes(kSampleFormatCompressedB, 6), 1u);
  EXPECT_EQ(UserFormatFrameBytes(kSampleFormatImaAdpcm, 2), 72u);
}

}  // namespace
}  // namespace orrery::raw_codecs_tests
