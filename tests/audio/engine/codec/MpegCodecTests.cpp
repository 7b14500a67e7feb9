#include "audio/engine/codec/MpegCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CodecHarness.h"
#include "CompressedFixtures.h"
#include "audio/engine/codec/MpegFrameDecoder.h"
#include "audio/engine/codec/RiffWaveCodec.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/BuiltinPlugins.h"

namespace orrery::mpeg_codec_tests {
namespace {

using fixtures::Bytes;

// Offsets of the frames of a clean MPEG file (headers back to back).
std::vector<size_t> FrameOffsets(const Bytes& file, size_t start = 0) {
  std::vector<size_t> out;
  size_t at = start;
  MpegFrameHeader h;
  while (at + 4 <= file.size() && ParseMpegHeader(file.data() + at, &h) && at + h.frameBytes <= file.size()) {
    out.push_back(at);
    at += h.frameBytes;
  }
  return out;
}

// The VBR (Xing or Info) header of a file's first frame, as the file holds it.
bool FileVbrHeader(const Bytes& file, MpegVbrHeader* vbr) {
  MpegFrameHeader h;
  return file.size() >= 4 && ParseMpegHeader(file.data(), &h) &&
         ReadMpegVbrHeader(file.data(), static_cast<uint32_t>(file.size()), h, vbr);
}

class MpegCodecTest : public ::testing::Test {
 protected:
  void SetUp() override { harness_.Register(GetMpegCodecDescription(), kMpegCodecPriority); }
  std::filesystem::path Folder() { return TestFolder("mpeg"); }
  // Reads n samples per channel (or to the end) from where the codec is.
  std::vector<int16_t> ReadSamples(uint32_t n, int channels, uint32_t piece = 3000) {
    std::vector<uint8_t> bytes(static_cast<size_t>(n) * channels * 2);
    uint32_t total = 0;
    while (total < bytes.size()) {
      uint32_t got = 0;
      const uint32_t want = std::min<uint32_t>(piece, static_cast<uint32_t>(bytes.size()) - total);
      AudioResult r = harness_.codec()->Read(bytes.data() + total, want, &got);
      total += got;
      if (r != kAudioOk || got == 0) break;
    }
    bytes.resize(total);
    return AsShorts(bytes);
  }
  CodecHarness harness_;
};

struct FileCase {
  const char* name;
  const char* tool;  // "lame" or "twolame"
  const char* options;
  uint16_t channels;
  uint32_t rate;
  int32_t layer;
  uint32_t samplesPerFrame;
  bool vbr;
};

Bytes MakeFile(const std::filesystem::path& folder, const FileCase& c, uint32_t frames = 60000) {
  Bytes wav = fixtures::SineWave(frames, c.channels, c.rate);
  return std::string(c.tool) == "lame" ? fixtures::MakeMp3(folder, c.name, wav, c.options)
                                       : fixtures::MakeMp2(folder, c.name, wav, c.options);
}

const FileCase kFiles[] = {
    {"LayerThreeConstantRate", "lame", "-b 128", 2, 44100, 3, 1152, false},
    {"LayerThreeConstantRateWithoutInfoFrame", "lame", "-b 96 -t", 2, 44100, 3, 1152, false},
    {"LayerThreeVariableRate", "lame", "-V 4", 2, 44100, 3, 1152, true},
    {"LayerThreeMono", "lame", "-m m -b 64", 1, 32000, 3, 1152, false},
    {"MpegTwoLowRate", "lame", "--resample 22.05 -b 48", 2, 44100, 3, 576, false},
    {"MpegTwoVariableRate", "lame", "--resample 16 -V 6", 2, 44100, 3, 576, true},
    {"MpegTwoPointFive", "lame", "--resample 11.025 -m m -b 16", 1, 44100, 3, 576, false},
    {"LayerTwo", "twolame", "-b 192", 2, 44100, 2, 1152, false},
    {"LayerTwoMono", "twolame", "-m m -b 96", 1, 48000, 2, 1152, false},
};

std::string CaseName(const ::testing::TestParamInfo<FileCase>& i) { return i.param.name; }

class MpegFiles : public MpegCodecTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(MpegFiles, DecodesAsTheLibraryDoes) {
  const FileCase& c = GetParam();
  Bytes file = MakeFile(Folder(), c);
  ASSERT_FALSE(file.empty()) << "the encoder failed";
  int channels = 0;
  std::vector<int16_t> reference = fixtures::MpegReference(file, &channels);
  ASSERT_FALSE(reference.empty());
  ASSERT_EQ(harness_.Open(file), kAudioOk);
  const AudioWaveFormat& f = harness_.format();
  EXPECT_EQ(f.format, 2);
  EXPECT_EQ(f.channels, channels);
  MpegCodecInfo info;
  ASSERT_EQ(GetMpegCodecInfo(harness_.codec(), &info), kAudioOk);
  EXPECT_EQ(info.layer, c.layer);
  EXPECT_EQ(info.samplesPerFrame, c.samplesPerFrame);
  MpegVbrHeader vbr;
  const bool infoFrame = FileVbrHeader(file, &vbr);
  EXPECT_EQ(info.hasVbrHeader, infoFrame);
  if (c.vbr) {
    EXPECT_TRUE(infoFrame);
  }
  const size_t referenceFrames = reference.size() / static_cast<size_t>(channels);
  if (infoFrame && vbr.hasFrameCount) {
    // The VBR header's frame count gives the exact length.
    EXPECT_EQ(f.lengthSamples, info.vbrFrameCount * c.samplesPerFrame);
    EXPECT_EQ(f.lengthSamples, referenceFrames);
  } else {
    // Opened for a sample (no stream bit): its frames are counted.
    EXPECT_EQ(f.lengthSamples, referenceFrames);
  }
  AudioResult last = kAudioOk;
  std::vector<int16_t> got = AsShorts(harness_.ReadAll(1777, &last));
  EXPECT_EQ(last, kAudioEndOfFile);
  ASSERT_EQ(got.size(), reference.size());
  EXPECT_TRUE(got == reference);
}

TEST_P(MpegFiles, TheFrameTableGivesTheExactLengthAndExactSeeks) {
  const FileCase& c = GetParam();
  Bytes file = MakeFile(Folder(), c);
  int channels = 0;
  std::vector<int16_t> reference = fixtures::MpegReference(file, &channels);
  ASSERT_EQ(harness_.Open(file, kMpegModeFrameTable), kAudioOk);
  const size_t frames = reference.size() / static_cast<size_t>(channels);
  EXPECT_EQ(harness_.format().lengthSamples, frames);
  MpegCodecInfo info;
  ASSERT_EQ(GetMpegCodecInfo(harness_.codec(), &info), kAudioOk);
  EXPECT_EQ(info.frameTableEntries, frames / c.samplesPerFrame);
  EXPECT_EQ((info.flags & kMpegFlagShortPreroll) != 0, c.layer != 3);
  for (uint32_t target : {0u, 1u, c.samplesPerFrame - 1, c.samplesPerFrame, 5 * c.samplesPerFrame + 77, 9999u,
                          static_cast<uint32_t>(frames / 2), static_cast<uint32_t>(frames - 700)}) {
    ASSERT_EQ(harness_.codec()->SetPosition(0, target, kTimeUnitSamples), kAudioOk) << target;
    std::vector<int16_t> got = ReadSamples(600, channels);
    ASSERT_EQ(got.size(), 600u * channels) << target;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.begin() + static_cast<long>(target) * channels))
        << "seek to " << target;
  }
}

// The output after a seek matches the whole decoding at the target moved by
// at most a frame either way.
// Without a frame table the frame index is estimated, so the synthesis
// filter's phase after the pre-roll may differ from the whole decoding's,
// which moves a sample by at most one step of rounding (tolerance 1).
bool MatchesWithinAFrame(const std::vector<int16_t>& got, const std::vector<int16_t>& reference, uint32_t target,
                         int channels, uint32_t samplesPerFrame, int frames = 1) {
  for (int k = -frames; k <= frames; ++k) {
    const int64_t at = static_cast<int64_t>(target) + k * static_cast<int64_t>(samplesPerFrame);
    if (at < 0 || static_cast<size_t>(at * channels) + got.size() > reference.size()) continue;
    bool close = true;
    for (size_t i = 0; i < got.size() && close; ++i) {
      close = std::abs(got[i] - reference[static_cast<size_t>(at * channels) + i]) <= 1;
    }
    if (close) return true;
  }
  return false;
}

TEST_P(MpegFiles, SeeksWithoutAFrameTableLandWithinAFrame) {
  const FileCase& c = GetParam();
  Bytes file = MakeFile(Folder(), c);
  int channels = 0;
  std::vector<int16_t> reference = fixtures::MpegReference(file, &channels);
  ASSERT_EQ(harness_.Open(file), kAudioOk);
  const uint32_t frames = static_cast<uint32_t>(reference.size() / static_cast<size_t>(channels));
  MpegCodecInfo info;
  ASSERT_EQ(GetMpegCodecInfo(harness_.codec(), &info), kAudioOk);
  MpegVbrHeader vbr;
  EXPECT_EQ(info.hasTableOfContents, FileVbrHeader(file, &vbr) && vbr.hasTableOfContents);
  // (Away from the last frames, where the encoder's flush makes frames of
  // very uneven size that a table of contents in percent cannot place.)
  for (uint32_t target : {c.samplesPerFrame * 3 + 5, frames / 3, frames / 2 + 11, frames * 3 / 4}) {
    ASSERT_EQ(harness_.codec()->SetPosition(0, target, kTimeUnitSamples), kAudioOk);
    std::vector<int16_t> got = ReadSamples(400, channels);
    ASSERT_EQ(got.size(), 400u * channels);
    // The table of contents places bytes to 1/256 of the file: with the
    // encoder's 36-byte frames of a low-rate MPEG-2 file that is up to two.
    const int frames = c.vbr && c.samplesPerFrame == 576 ? 2 : 1;
    EXPECT_TRUE(MatchesWithinAFrame(got, reference, target, channels, c.samplesPerFrame, frames)) << "seek to " << target;

  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MpegFiles, ::testing::ValuesIn(kFiles), CaseName);

TEST_F(MpegCodecTest, SeekingToTheStartDecodesNothingBeforeTheFirstFrame) {
  Bytes file = MakeFile(Folder(), kFiles[0], 20000);
  std::vector<int16_t> reference = fixtures::MpegReference(file);
  ASSERT_EQ(harness_.Open(file), kAudioOk);
  ReadSamples(5000, 2);
  ASSERT_EQ(harness_.codec()->SetPosition(0, 0, kTimeUnitSamples), kAudioOk);
  std::vector<int16_t> got = ReadSamples(3000, 2);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.begin()));
}

TEST_F(MpegCodecTest, ASingleFrameFileIsAccepted) {
  Bytes file = MakeFile(Folder(), kFiles[1], 20000);
  std::vector<size_t> frames = FrameOffsets(file);
  ASSERT_GT(frames.size(), 2u);
  Bytes one(file.begin(), file.begin() + static_cast<long>(frames[1]));
  ASSERT_EQ(harness_.Open(one), kAudioOk);
  std::vector<int16_t> got = AsShorts(harness_.ReadAll(4608));
  ASSERT_EQ(got.size(), 1152u * 2);
  // The library itself wants a second header before it decodes from a file:
  // the reference is the first frame of the whole file's decoding.
  std::vector<int16_t> whole = fixtures::MpegReference(file);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin()));
}

Bytes Garbage(size_t n) {
  Bytes g(n);
  uint32_t x = 12345;
  for (auto& b : g) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>((x >> 16) % 0xF0);  // never a sync byte
  }
  return g;
}

TEST_F(MpegCodecTest, LeadingGarbageNeedsTheWideSearch) {
  Bytes clean = MakeFile(Folder(), kFiles[1], 20000);
  std::vector<int16_t> reference = fixtures::MpegReference(clean);
  Bytes file = Garbage(5000);
  file.insert(file.end(), clean.begin(), clean.end());
  EXPECT_EQ(harness_.Open(file), kAudioUnsupported);
  ASSERT_EQ(harness_.Open(file, kMpegModeWideFrameSearch), kAudioOk);
  EXPECT_EQ(harness_.codec()->dataOffset, 5000u);
  EXPECT_EQ(AsShorts(harness_.ReadAll(4000)), reference);
  // Within the window the first frame is found without asking.
  Bytes near = Garbage(4000);
  near.insert(near.end(), clean.begin(), clean.end());
  ASSERT_EQ(harness_.Open(near), kAudioOk);
  EXPECT_EQ(harness_.codec()->dataOffset, 4000u);
}

TEST_F(MpegCodecTest, AnId3v1TagAtTheEndIsSkippedWithoutNoise) {
  Bytes file = MakeFile(Folder(), FileCase{"Tagged", "lame", "-b 128 --id3v1-only --tt Title --ta Someone", 2, 44100,
                                           3, 1152, false},
                        20000);
  ASSERT_GE(file.size(), 128u);
  ASSERT_EQ(std::memcmp(file.data() + file.size() - 128, "TAG", 3), 0);
  std::vector<int16_t> reference = fixtures::MpegReference(file);
  ASSERT_EQ(harness_.Open(file), kAudioOk);
  EXPECT_EQ(AsShorts(harness_.ReadAll(4608)), reference);
  // With the tag between frames too: stepped over as a whole.
  std::vector<size_t> frames = FrameOffsets(file);
  Bytes inside(file.begin(), file.begin() + static_cast<long>(frames[10]));
  inside.insert(inside.end(), file.end() - 128, file.end());
  inside.insert(inside.end(), file.begin() + static_cast<long>(frames[10]), file.end());
  ASSERT_EQ(harness_.Open(inside), kAudioOk);
  EXPECT_EQ(AsShorts(harness_.ReadAll(4608)), reference);
}

// ID3v2 tags at the start: lame's own with album art of several sizes
// (the first frame's search window is 4096 bytes), and a second tag of
// version 2.4 with a footer in front of it. The frames decode as the
// library decodes the tagged file, from just after the tags, whether
// memory or a file on disk holds them.
struct TagCase {
  const char* name;
  size_t pictureBytes;     // 0: no tag from lame
  uint32_t secondTagBody;  // 0: no second tag
};

const TagCase kTags[] = {
    {"NoTag", 0, 0},
    {"AlbumArtOfFourKilobytes", 4096, 0},
    {"AlbumArtOfHundredKilobytes", 100 * 1024, 0},
    {"TwoTags", 6000, 3000},
};

class MpegTags : public MpegCodecTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(MpegTags, DecodeAsTheLibraryDoesFromAfterTheTags) {
  const TagCase& c = GetParam();
  const Bytes wav = fixtures::SineWave(20000, 2, 44100);
  Bytes file = c.pictureBytes == 0 ? fixtures::MakeMp3(Folder(), c.name, wav, "-b 128")
                                   : fixtures::MakeMp3WithAlbumArt(Folder(), c.name, wav, "-b 128", c.pictureBytes);
  ASSERT_FALSE(file.empty()) << "the encoder failed";
  if (c.pictureBytes != 0) {
    ASSERT_EQ(std::memcmp(file.data(), "ID3", 3), 0);
  }
  if (c.secondTagBody != 0) {
    const Bytes tag = fixtures::Id3v24Tag(c.secondTagBody, true);
    file.insert(file.begin(), tag.begin(), tag.end());
  }
  // Where the frames start: after every tag, as their headers declare.
  size_t tags = 0;
  while (tags + 10 <= file.size() && std::memcmp(file.data() + tags, "ID3", 3) == 0) {
    const uint8_t* h = file.data() + tags;
    tags += 10 + (size_t{h[6]} << 21 | size_t{h[7]} << 14 | size_t{h[8]} << 7 | size_t{h[9]}) +
            (h[3] >= 4 && (h[5] & 0x10) != 0 ? 10 : 0);
  }
  EXPECT_GE(tags, c.pictureBytes + c.secondTagBody);
  const std::vector<int16_t> reference = fixtures::MpegReference(file);
  ASSERT_FALSE(reference.empty());
  ASSERT_EQ(harness_.Open(file), kAudioOk);
  // A frame or the info frame right after the tags.
  EXPECT_LE(harness_.codec()->dataOffset, tags + 1044);
  EXPECT_GE(harness_.codec()->dataOffset, tags);
  EXPECT_EQ(AsShorts(harness_.ReadAll(4608)), reference);
  ASSERT_EQ(harness_.Open(file, kMpegModeFrameTable), kAudioOk);
  EXPECT_EQ(harness_.format().lengthSamples, reference.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, MpegTags, ::testing::ValuesIn(kTags), [](const ::testing::TestParamInfo<TagCase>& i) {
  return std::string(i.param.name);
});

TEST_F(MpegCodecTest, ATagWhoseDeclaredSizeRunsPastTheFileIsRefused) {
  Bytes file = fixtures::MakeMp3WithAlbumArt(Folder(), "long_tag", fixtures::SineWave(8000, 2, 44100), "-b 128", 5000);
  ASSERT_EQ(std::memcmp(file.data(), "ID3", 3), 0);
  // The largest size a tag can declare: 256 MB.
  for (size_t i = 6; i < 10; ++i) file[i] = 0x7F;
  EXPECT_EQ(harness_.Open(file), kAudioUnsupported);
  EXPECT_EQ(harness_.Open(file, kMpegModeWideFrameSearch), kAudioUnsupported);
  // A tag that ends exactly at the end of the file holds no frames either.
  Bytes alone = fixtures::Id3v24Tag(100, false);
  EXPECT_EQ(harness_.Open(alone), kAudioUnsupported);
}

TEST_F(MpegCodecTest, RiffWrappedFramesWithTheMpegTagsAreAcceptedAndOthersAreNot) {
  Bytes mp3 = MakeFile(Folder(), kFiles[1], 20000);
  std::vector<int16_t> reference = fixtures::MpegReference(mp3);
  for (uint16_t tag : {kWaveTagMpeg, kWaveTagMpegLayer3}) {
    Bytes wrapped = fixtures::WrapInRiff(mp3, tag, 2, 44100, {{1, 2000, "verse"}});
    ASSERT_EQ(harness_.Open(wrapped), kAudioOk) << tag;
    EXPECT_GT(harness_.codec()->dataOffset, 12u);
    EXPECT_EQ(harness_.format().lengthBytes, mp3.size());
    EXPECT_EQ(AsShorts(harness_.ReadAll(4608)), reference);
  }
  EXPECT_EQ(harness_.Open(fixtures::WrapInRiff(mp3, 1, 2, 44100)), kAudioUnsupported);
}

TEST_F(MpegCodecTest, TheRiffWaveCodecLeavesMpegDataToThisOne) {
  harness_.Register(GetRiffWaveCodecDescription(), kRiffWavePriority);
  Bytes mp3 = MakeFile(Folder(), kFiles[1], 8000);
  ASSERT_EQ(harness_.Open(fixtures::WrapInRiff(mp3, kWaveTagMpegLayer3, 2, 44100)), kAudioOk);
  EXPECT_EQ(harness_.codec()->soundType, kSoundTypeMpeg);
}

// ---- hostile files ----

TEST_F(MpegCodecTest, FilesCutAtEveryFrameAndInsideHeadersEndCleanly) {
  Bytes file = MakeFile(Folder(), kFiles[2], 12000);  // VBR: an info frame first
  std::vector<size_t> frames = FrameOffsets(file);
  ASSERT_GT(frames.size(), 5u);
  std::vector<int16_t> reference = fixtures::MpegReference(file);
  for (size_t i = 0; i < frames.size(); ++i) {
    for (size_t d : {size_t{0}, size_t{2}, size_t{40}}) {
      const size_t cut = frames[i] + d;
      Bytes part(file.begin(), file.begin() + static_cast<long>(std::min(cut, file.size())));
      AudioResult r = harness_.Open(part, i % 2 == 0 ? kMpegModeFrameTable : 0);
      EXPECT_TRUE(r == kAudioOk || r == kAudioUnsupported || r == kAudioEndOfFile) << cut << " gave " << r;
      if (r != kAudioOk) continue;
      MpegCodecInfo info;
      GetMpegCodecInfo(harness_.codec(), &info);
      // Only frames wholly present are listed (the info frame is not one).
      EXPECT_LE(info.frameTableEntries, i);
      std::vector<int16_t> got = AsShorts(harness_.ReadAll(4608));
      EXPECT_LE(got.size(), reference.size());
      EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.begin())) << "cut " << cut;
      harness_.codec()->SetPosition(0, 3000, kTimeUnitSamples);
    }
  }
}

TEST_F(MpegCodecTest, AFrameWhoseHeaderLiesAboutItsSizeCostsOnlyThatStretch) {
  Bytes file = MakeFile(Folder(), kFiles[1], 20000);
  std::vector<size_t> frames = FrameOffsets(file);
  std::vector<int16_t> reference = fixtures::MpegReference(file);
  // Frame 6 claims the largest bit rate: its "frame" runs into the next ones.
  file[frames[6] + 2] = static_cast<uint8_t>((file[frames[6] + 2] & 0x0F) | 0xE0);
  ASSERT_EQ(harness_.Open(file, kMpegModeFrameTable), kAudioOk);
  std::vector<int16_t> got = AsShorts(harness_.ReadAll(4608));
  EXPECT_LE(got.size(), reference.size());
  EXPECT_GT(got.size(), reference.size() / 2);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 6 * 1152 * 2, reference.begin()));
}

// The VBR file's info frame: the Xing tag and its fields.
size_t XingAt(const Bytes& file) {
  for (size_t i = 0; i + 4 < 200 && i + 4 < file.size(); ++i) {
    if (std::memcmp(file.data() + i, "Xing", 4) == 0) return i;
  }
  return 0;
}

TEST_F(MpegCodecTest, AVbrFrameCountNoFileCouldHoldIsRefused) {
  Bytes file = MakeFile(Folder(), kFiles[2], 12000);
  const size_t xing = XingAt(file);
  ASSERT_NE(xing, 0u);
  ASSERT_NE(file[xing + 7] & 1, 0);
  fixtures::Bytes count = {0x80, 0, 0, 0};  // 2^31 frames
  std::copy(count.begin(), count.end(), file.begin() + static_cast<long>(xing) + 8);
  EXPECT_EQ(harness_.Open(file), kAudioUnsupported);
}

TEST_F(MpegCodecTest, ATableOfContentsThatIsNotIncreasingIsNotUsed) {
  Bytes file = MakeFile(Folder(), kFiles[2], 60000);
  std::vector<int16_t> reference = fixtures::MpegReference(file);
  const size_t xing = XingAt(file);
  ASSERT_NE(xing, 0u);
  ASSERT_NE(file[xing + 7] & 4, 0);
  const size_t toc = xing + 8 + ((file[xing + 7] & 1) ? 4 : 0) + ((file[xing + 7] & 2) ? 4 : 0);
  for (size_t i = 0; i < 100; ++i) file[toc + i] = static_cast<uint8_t>(255 - i * 2);
  ASSERT_EQ(harness_.Open(file), kAudioOk);
  MpegCodecInfo info;
  ASSERT_EQ(GetMpegCodecInfo(harness_.codec(), &info), kAudioOk);
  EXPECT_TRUE(info.hasVbrHeader);
  EXPECT_FALSE(info.hasTableOfContents);
  ASSERT_EQ(harness_.codec()->SetPosition(0, 30000, kTimeUnitSamples), kAudioOk);
  std::vector<int16_t> got = ReadSamples(500, 2);
  EXPECT_EQ(got.size(), 1000u);
}

TEST_F(MpegCodecTest, NoisyDataIsLeftToTheNextCodec) {
  EXPECT_EQ(harness_.Open(Garbage(20000)), kAudioUnsupported);
  Bytes syncs(10000, 0xFF);  // every position a sync word, no two agreeing frames
  EXPECT_EQ(harness_.Open(syncs), kAudioUnsupported);
  EXPECT_EQ(harness_.Open(Bytes{0xFF, 0xFB}), kAudioUnsupported);
}

// ---- data kept compressed ----

TEST_F(MpegCodecTest, DataKeptCompressedDecodesThroughASharedDecoderAsThePcmDecodeDoes) {
  Bytes file = MakeFile(Folder(), kFiles[2], 40000);
  int channels = 0;
  std::vector<int16_t> reference = fixtures::MpegReference(file, &channels);
  ASSERT_EQ(harness_.Open(file, kModeKeepCompressed), kAudioOk);
  EXPECT_EQ(harness_.format().format, kSampleFormatCompressedB);
  // The sample's data is the frames as they are.
  std::vector<uint8_t> raw = harness_.ReadAll(5000);
  ASSERT_EQ(raw.size(), file.size() - harness_.codec()->dataOffset);
  MpegCompressedReader reader;
  ASSERT_EQ(reader.Attach(raw.data(), static_cast<uint32_t>(raw.size())), kAudioOk);
  EXPECT_EQ(reader.GetLengthSamples(), reference.size() / 2);
  MpegFrameDecoder decoder;
  ASSERT_EQ(decoder.Open(reader.GetHeader().rate, reader.GetHeader().channels), kAudioOk);
  ASSERT_EQ(reader.Seek(&decoder, 0), kAudioOk);
  std::vector<int16_t> all(reference.size());
  uint32_t got = 0;
  EXPECT_EQ(reader.Read(&decoder, all.data(), static_cast<uint32_t>(all.size() / 2), &got), kAudioOk);
  EXPECT_EQ(got, all.size() / 2);
  EXPECT_EQ(all, reference);
  for (uint32_t target : {1u, 1151u, 20000u, 33333u}) {
    ASSERT_EQ(reader.Seek(&decoder, target), kAudioOk);
    std::vector<int16_t> part(1000);
    ASSERT_EQ(reader.Read(&decoder, part.data(), 500, &got), kAudioOk);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), reference.begin() + target * 2)) << target;
  }
  EXPECT_EQ(reader.Seek(&decoder, reader.GetLengthSamples() + 1), kAudioPositionOutOfRange);
}

}  // namespace
}  // namespace orrery::mpeg_codec_tests
