/*
 * Tests the RIFF/WAVE codec by building files in memory from a WaveRecipe, or having sox write
 * them, and opening them through a CodecHarness that has the codec registered. The reported
 * format, the decoded bytes and the result codes are then compared with what the recipe wrote.
 * Compressed data has no such plain answer, so its samples are checked against an outside decoder,
 * libsndfile or sox. Further tests attach an AudioSystem to the harness, because data kept
 * compressed makes that system create a pool of shared IMA decoders. The conversion provider is
 * set for the whole program, so a test that changes it must put it back.
 */
#include "audio/engine/codec/RiffWaveCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodecHarness.h"
#include "SoundFileFixtures.h"
#include "audio/engine/codec/ImaAdpcm.h"
#include "audio/engine/codec/ImaDecoderPool.h"
#include "audio/engine/codec/RawCodecs.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/codec/SndfileConversion.h"
#include "audio/engine/mix/SampleFormat.h"

namespace orrery::riff_wave_codec_tests {
namespace {

using fixtures::Bytes;
using fixtures::WaveRecipe;

// A codec that accepts anything, to show when the wave codec let it try.
AudioWaveFormat gAnyFormat;
// The codec is given a pointer to the format, so the format lives at file scope: a local would be
// gone once this returns.
AudioResult AnyOpen(AudioCodec* c, uint32_t, void*) {
  gAnyFormat.format = 2;
  gAnyFormat.channels = 1;
  gAnyFormat.rate = 8000;
  c->waveFormats = &gAnyFormat;
  return kAudioOk;
}
// The type id 77 is what a test looks for to learn that this codec, and not the wave codec, took
// the file.
AudioCodecDescription AnyCodec() {
  AudioCodecDescription d;
  d.name = "anything";
  d.typeId = 77;
  d.timeUnits = kTimeUnitSamples;
  d.open = AnyOpen;
  return d;
}

// With only the wave codec registered, its refusal of a file is what Open reports. A test that
// wants a fallback registers a second codec itself.
class WaveCodec : public ::testing::Test {
 protected:
  void SetUp() override { harness_.Register(GetRiffWaveCodecDescription(), kRiffWavePriority); }
  CodecHarness harness_;
};

struct PcmCase {
  const char* name;
  uint16_t bits;
  bool isFloat;
  uint16_t channels;
  bool extensible;
  // The format number the codec must report: 1 to 4 for integers of 8, 16, 24 and 32 bits, 5 for
  // 32-bit float.
  int32_t format;
};

class WavePcm : public WaveCodec, public ::testing::WithParamInterface<PcmCase> {};

TEST_P(WavePcm, DecodesTheWrittenSamplesAndReportsTheFormat) {
  const PcmCase& p = GetParam();
  WaveRecipe recipe;
  recipe.tag = p.isFloat ? 3 : 1;
  recipe.bits = p.bits;
  recipe.channels = p.channels;
  recipe.extensible = p.extensible;
  // An extensible header carries 0xFFFE in the tag field, and WriteWave puts the real tag in the
  // sub-format, so both are set here and the writer uses the one that applies.
  recipe.subFormat = recipe.tag;
  // One bit for each speaker: 0x3F has six bits set, 0x3 has two. The mono case gets 0x3 as well,
  // but it is not extensible, so the mask is never written.
  recipe.channelMask = p.channels == 6 ? 0x3F : 0x3;
  recipe.rate = 22050;
  recipe.data = fixtures::PcmFrames(1001, p.channels, p.bits, p.isFloat);
  ASSERT_EQ(harness_.Open(fixtures::WriteWave(recipe)), kAudioOk);
  const AudioWaveFormat& f = harness_.format();
  EXPECT_EQ(f.format, p.format);
  EXPECT_EQ(f.channels, p.channels);
  EXPECT_EQ(f.rate, 22050);
  EXPECT_EQ(f.lengthSamples, 1001u);
  EXPECT_EQ(f.lengthBytes, recipe.data.size());
  // Only the extensible header has a field for the mask; a plain one must report 0 and not a guess
  // from the channel count.
  EXPECT_EQ(f.channelMask, p.extensible ? recipe.channelMask : 0u);
  EXPECT_EQ(harness_.codec()->soundType, kSoundTypeRiffWave);
  AudioResult last = kAudioOk;
  std::vector<uint8_t> out = harness_.ReadAll(1000, &last);
  EXPECT_EQ(last, kAudioEndOfFile);
  Bytes expected = recipe.data;
  if (p.bits == 8) {
    // The file stores 8-bit samples unsigned around 128 and the codec hands them out signed. A
    // stored 130 becomes 2, and a stored 100 becomes 0xE4, which is -28.
    for (uint8_t& b : expected) b = static_cast<uint8_t>(b - 128);  // signed 8-bit
  }
  EXPECT_EQ(out, expected);
  // The hook's answer is not simply whether the format is PCM: 8-bit data gets kAudioNotPcm too,
  // while the wider integers and float get kAudioOk.
  EXPECT_EQ(harness_.codec()->RunArgumentlessHook(), p.bits == 8 ? kAudioNotPcm : kAudioOk);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, WavePcm,
    ::testing::Values(PcmCase{"Pcm8Mono", 8, false, 1, false, 1}, PcmCase{"Pcm8Stereo", 8, false, 2, false, 1},
                    PcmCase{"Pcm16Stereo", 16, false, 2, false, 2}, PcmCase{"Pcm24Mono", 24, false, 1, false, 3},
                    PcmCase{"Pcm24Stereo", 24, false, 2, false, 3}, PcmCase{"Pcm32Stereo", 32, false, 2, false, 4},
                    PcmCase{"FloatStereo", 32, true, 2, false, 5},
                    PcmCase{"ExtensiblePcm24Stereo", 24, false, 2, true, 3},
                    PcmCase{"ExtensibleFloatSixChannels", 32, true, 6, true, 5},
                    PcmCase{"ExtensiblePcm16SixChannels", 16, false, 6, true, 2}),
    [](const ::testing::TestParamInfo<PcmCase>& info) { return std::string(info.param.name); });

// End of data is reported together with the last bytes, not on the read after them: 1200 bytes
// give 1000 with kAudioOk, then 200 with kAudioEndOfFile. A caller must therefore use the count
// even when the result is not kAudioOk. Further reads keep giving kAudioEndOfFile with a count of
// 0.
TEST_F(WaveCodec, TheLastBlockEndsWithEndOfDataAndTheBytesThatRemain) {
  WaveRecipe recipe;
  recipe.data = fixtures::PcmFrames(300, 2, 16, false);  // 1200 bytes
  ASSERT_EQ(harness_.Open(fixtures::WriteWave(recipe)), kAudioOk);
  uint8_t buffer[1000];
  uint32_t got = 0;
  ASSERT_EQ(harness_.codec()->Read(buffer, 1000, &got), kAudioOk);
  EXPECT_EQ(got, 1000u);
  EXPECT_EQ(harness_.codec()->Read(buffer, 1000, &got), kAudioEndOfFile);
  EXPECT_EQ(got, 200u);
  EXPECT_EQ(0, std::memcmp(buffer, recipe.data.data() + 1000, 200));
  EXPECT_EQ(harness_.codec()->Read(buffer, 1000, &got), kAudioEndOfFile);
  EXPECT_EQ(got, 0u);
}

// A 24-bit stereo frame is 6 bytes, so sample 321 starts at byte 1926 and raw byte 60 is the start
// of frame 10.
TEST_F(WaveCodec, PositionsInSamplesAndRawBytesLandOnTheirFrames) {
  WaveRecipe recipe;
  recipe.bits = 24;
  recipe.data = fixtures::PcmFrames(500, 2, 24, false);
  ASSERT_EQ(harness_.Open(fixtures::WriteWave(recipe)), kAudioOk);
  uint8_t frame[6];
  uint32_t got = 0;
  ASSERT_EQ(harness_.codec()->SetPosition(0, 321, kTimeUnitSamples), kAudioOk);
  ASSERT_EQ(harness_.codec()->Read(frame, 6, &got), kAudioOk);
  EXPECT_EQ(0, std::memcmp(frame, recipe.data.data() + 321 * 6, 6));
  ASSERT_EQ(harness_.codec()->SetPosition(0, 60, kTimeUnitRawBytes), kAudioOk);
  uint32_t position = 0;
  ASSERT_EQ(harness_.codec()->GetPosition(&position, kTimeUnitRawBytes), kAudioNotSupported);  // answered by the engine
  // The position is filled in although the result is kAudioNotSupported. It started at 0, so 60
  // can only have come from the codec.
  EXPECT_EQ(position, 60u);
  // At 44100 Hz the 500 frames last about 11 ms, so a whole second lies far behind them. The seek
  // still succeeds, and the end shows only on the read that follows.
  ASSERT_EQ(harness_.codec()->SetPosition(0, 1000, kTimeUnitMilliseconds), kAudioOk);  // past the end: clamped
  EXPECT_EQ(harness_.codec()->Read(frame, 6, &got), kAudioEndOfFile);
}

// WriteWave puts the odd chunk and the sampler chunk before the data, and the cue and label chunks
// after it. The codec must therefore step over a pad byte to find the loop, walk past the data to
// find the cues, and still read the samples from their start.
TEST_F(WaveCodec, CueLabelAndSamplerChunksGiveSyncPointsAndLoopPointsPastAnOddChunk) {
  WaveRecipe recipe;
  recipe.data = fixtures::PcmFrames(1000, 2, 16, false);
  // Cue 2 has no label chunk, so the file holds two labels for three cues. Names must be matched
  // by id: handed out in order, "chorus!" would land on the second point.
  recipe.cues = {{1, 100, "verse"}, {2, 250, ""}, {7, 900, "chorus!"}};
  recipe.loop = true;
  recipe.loopStart = 200;
  recipe.loopEnd = 800;
  recipe.oddChunkBeforeData = true;
  ASSERT_EQ(harness_.Open(fixtures::WriteWave(recipe)), kAudioOk);
  EXPECT_EQ(harness_.format().loopStart, 200u);
  EXPECT_EQ(harness_.format().loopEnd, 800u);
  EXPECT_EQ(harness_.format().mode, kModeLoop);
  const WaveSyncPoint* points = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(RiffWaveGetSyncPoints(harness_.codec(), &points, &count), kAudioOk);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(points[0].sampleOffset, 100u);
  EXPECT_STREQ(points[0].name, "verse");
  EXPECT_EQ(points[1].sampleOffset, 250u);
  EXPECT_STREQ(points[1].name, "");
  EXPECT_EQ(points[2].sampleOffset, 900u);
  EXPECT_STREQ(points[2].name, "chorus!");
  EXPECT_EQ(harness_.ReadAll(4096), recipe.data);
}

// Declared sizes are only claims. First the RIFF size is 8 bytes too large, then the data size is
// about 2 GB too large; both files must open and give exactly the samples that are there.
TEST_F(WaveCodec, ARiffSizeLargerThanTheFileIsBoundedByTheRealSize) {
  WaveRecipe recipe;
  recipe.data = fixtures::PcmFrames(100, 1, 16, false);
  recipe.riffSizeDelta = 8;  // as the in-memory file of old clips writes it
  recipe.cues = {{1, 5, "a"}};
  ASSERT_EQ(harness_.Open(fixtures::WriteWave(recipe)), kAudioOk);
  EXPECT_EQ(harness_.ReadAll(64), recipe.data);
  recipe.riffSizeDelta = 0;
  recipe.dataSizeDelta = 0x7FFF0000;  // a data size far past the file
  // A data chunk that claims too much is taken to run to the end of the file, so no chunk may
  // follow it here: its bytes would count as samples and the length would not be 200.
  recipe.cues.clear();
  ASSERT_EQ(harness_.Open(fixtures::WriteWave(recipe)), kAudioOk);
  EXPECT_EQ(harness_.format().lengthBytes, 200u);
  EXPECT_EQ(harness_.ReadAll(64), recipe.data);
}

// The wave codec has to refuse with a result that lets the search go on. The proof is type id 77
// on the codec that opened the file, since AnyOpen takes whatever it is offered.
TEST_F(WaveCodec, AMissingDataChunkAndMpegTagsLetTheNextCodecTry) {
  AudioCodecDescription any = AnyCodec();
  harness_.Register(&any, 700);
  WaveRecipe recipe;
  recipe.data = fixtures::PcmFrames(10, 1, 16, false);
  recipe.withData = false;
  ASSERT_EQ(harness_.Open(fixtures::WriteWave(recipe)), kAudioOk);
  EXPECT_EQ(harness_.codec()->description.typeId, 77);
  for (uint16_t tag : {0x50, 0x55}) {
    WaveRecipe mpeg;
    mpeg.tag = tag;
    // The content does not matter, as the tag alone must turn the file away.
    mpeg.data = Bytes(100, 0);
    ASSERT_EQ(harness_.Open(fixtures::WriteWave(mpeg)), kAudioOk);
    EXPECT_EQ(harness_.codec()->description.typeId, 77) << tag;
  }
}

// ---- hostile headers ----
struct Damage {
  const char* name;
  // Changes one aspect of a valid 16-bit stereo recipe. Where channels or bits are damaged,
  // blockAlign is often set by hand too, because WriteWave would otherwise derive it from them and
  // the file would carry a second fault that could hide the one under test.
  void (*apply)(WaveRecipe&);
};

class WaveDamage : public WaveCodec, public ::testing::WithParamInterface<Damage> {};

// Damage must come back as kAudioUnsupported, the same answer as for a file of another kind, and
// must leave no codec behind in the harness.
TEST_P(WaveDamage, IsRefusedAsNotThisFormat) {
  WaveRecipe recipe;
  recipe.data = fixtures::PcmFrames(64, 2, 16, false);
  GetParam().apply(recipe);
  EXPECT_EQ(harness_.Open(fixtures::WriteWave(recipe)), kAudioUnsupported);
  EXPECT_EQ(harness_.codec(), nullptr);
}

// BlockAlignZero also clears bits, because a blockAlign of 0 tells WriteWave to derive it, and 2 x
// 0 / 8 is what makes the written field 0. For stereo IMA, a block has 8 header bytes and then
// groups of 8: an align of 6 is shorter than the headers, 70 leaves 62 bytes that are not whole
// groups, and 72 holds 1 + 64 = 65 samples, not 500.
INSTANTIATE_TEST_SUITE_P(
    Headers, WaveDamage,
    ::testing::Values(Damage{"FormatChunkOfTwoBytes", [](WaveRecipe& s) { s.formatChunkBytes = 2; }},
                    Damage{"ChannelsZero", [](WaveRecipe& s) { s.channels = 0; s.blockAlign = 4; }},
                    Damage{"Channels65535", [](WaveRecipe& s) { s.channels = 65535; s.blockAlign = 4; }},
                    Damage{"BlockAlignZero", [](WaveRecipe& s) { s.blockAlign = 0; s.bits = 0; }},
                    Damage{"BlockAlignNotAFrame", [](WaveRecipe& s) { s.blockAlign = 3; }},
                    Damage{"BitsZero", [](WaveRecipe& s) { s.bits = 0; s.blockAlign = 4; }},
                    Damage{"BitsSeven", [](WaveRecipe& s) { s.bits = 7; s.blockAlign = 2; }},
                    Damage{"FloatOfSixteenBits", [](WaveRecipe& s) { s.tag = 3; }},
                    Damage{"RateZero", [](WaveRecipe& s) { s.rate = 0; }},
                    Damage{"RateOfTwoGigahertz", [](WaveRecipe& s) { s.rate = 2000000000; }},
                    Damage{"ExtensibleOfAnotherSubFormat", [](WaveRecipe& s) { s.extensible = true; s.subFormat = 0x11; }},
                    Damage{"ExtensibleWithAShortFormat", [](WaveRecipe& s) { s.extensible = true; s.formatChunkBytes = 18; }},
                    Damage{"ImaWithEightBits", [](WaveRecipe& s) { s.tag = 0x11; s.bits = 8; s.blockAlign = 36; }},
                    Damage{"ImaBlockAlignShorterThanItsHeaders", [](WaveRecipe& s) { s.tag = 0x11; s.bits = 4; s.blockAlign = 6; }},
                    Damage{"ImaBlockAlignNotWholeGroups", [](WaveRecipe& s) { s.tag = 0x11; s.bits = 4; s.blockAlign = 70; }},
                    Damage{"ImaSamplesPerBlockDisagreeing",
                           [](WaveRecipe& s) { s.tag = 0x11; s.bits = 4; s.blockAlign = 72; s.samplesPerBlock = 500; }},
                    Damage{"DataMissing", [](WaveRecipe& s) { s.withData = false; }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Runs Open on every proper prefix of a valid file, the empty one included. A cut may lose the
// headers, part of the samples or only the cue chunks behind them, so both success and refusal are
// allowed, but no other result.
TEST_F(WaveCodec, AFileCutAtEveryByteGivesOneClearResultAndReadsNothingOutOfBounds) {
  WaveRecipe recipe;
  recipe.data = fixtures::PcmFrames(40, 2, 16, false);
  recipe.cues = {{1, 3, "x"}};
  recipe.loop = true;
  recipe.loopStart = 1;
  recipe.loopEnd = 30;
  Bytes whole = fixtures::WriteWave(recipe);
  const size_t header = whole.size() - recipe.data.size();
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    AudioResult result = harness_.Open(part);
    if (result == kAudioOk) {
      // Only cuts inside or after the data: what is there decodes.
      std::vector<uint8_t> out = harness_.ReadAll(256);
      // A cut file may give fewer samples, but they have to be the first bytes of the original
      // data.
      EXPECT_LE(out.size(), recipe.data.size()) << cut;
      // The empty case is tested first, since an empty vector may have a null data pointer, which
      // memcmp must not be given.
      EXPECT_TRUE(out.empty() || std::memcmp(out.data(), recipe.data.data(), out.size()) == 0) << cut;
    } else {
      EXPECT_TRUE(result == kAudioUnsupported || result == kAudioEndOfFile) << cut << " gave " << result;
    }
  }
  (void)header;
}

// ---- IMA ADPCM ----
struct ImaCase {
  const char* name;
  uint16_t channels;
  // Bytes of a block over all channels: 4 header bytes for each channel, then groups of 4 bytes
  // for each channel that hold 8 samples. Mono at 36 gives 1 + 32 / 4 x 8 = 65 samples.
  uint16_t blockAlign;
  uint32_t blocks;
  // 0 leaves the last block whole; otherwise its size in bytes, to show data that ends inside a
  // block.
  uint32_t lastBlockBytes;
  uint16_t tag;
};

class WaveIma : public WaveCodec, public ::testing::WithParamInterface<ImaCase> {};

// The same blocks go to the codec in memory and to a reference decoder as a file on disk, and the
// two outputs must agree sample for sample. That output then serves as the answer for the seeks.
TEST_P(WaveIma, DecodesToTheSameSamplesAsTheReferenceDecoderAndSeeksToBlockStarts) {
  const ImaCase& p = GetParam();
  WaveRecipe recipe;
  recipe.tag = p.tag;
  recipe.bits = 4;
  recipe.channels = p.channels;
  recipe.blockAlign = p.blockAlign;
  // The value has to agree with blockAlign, since the codec refuses a header in which the two
  // contradict each other.
  recipe.samplesPerBlock = static_cast<uint16_t>(ImaSamplesPerBlock(p.blockAlign, p.channels));
  recipe.data = fixtures::ImaBlocks(p.blocks, p.channels, p.blockAlign, p.lastBlockBytes);
  Bytes file = fixtures::WriteWave(recipe);
  auto dir = TestFolder("ima");
  auto path = dir / (std::string(p.name) + ".wav");
  Bytes reference_file = file;
  // Byte 20 is the low byte of the format tag, after the 12-byte RIFF header and the 8-byte header
  // of the format chunk. The high byte is 0 for both tags, so one byte is enough.
  if (p.tag == 0x69) reference_file[20] = 0x11;  // the reference knows the tag as 0x11 only
  WriteBytes(path, reference_file);
  // libsndfile reads one and two channels; sox the rest.
  std::vector<int16_t> reference = p.channels <= 2 ? ReferenceDecode(path) : SoxDecode(path);
  ASSERT_FALSE(reference.empty());
  ASSERT_EQ(harness_.Open(file), kAudioOk);
  EXPECT_EQ(harness_.format().format, kSampleFormatPcm16);
  AudioResult last = kAudioOk;
  // 999 samples match the decoded block of none of the layouts, for instance 65 in Mono36, so
  // reading cannot rely on starting each time at a block.
  std::vector<int16_t> ours = AsShorts(harness_.ReadAll(999 * 2, &last));
  EXPECT_EQ(last, kAudioEndOfFile);
  // lengthSamples counts frames, while the vector holds one entry for each channel of a frame.
  EXPECT_EQ(harness_.format().lengthSamples * p.channels, ours.size());
  if (p.lastBlockBytes != 0) {
    // The reference pads a cut last block to a whole one; ours stops at the
    // last whole group of the data.
    const uint32_t header = 4u * p.channels;
    // The division comes first so that an incomplete group is dropped. The stereo case has 48
    // bytes: 1 + 40 / 8 x 8 = 41 frames, and with five whole blocks of 505 before it 2566 frames,
    // or 5132 samples.
    const uint32_t lastSamples = 1 + (p.lastBlockBytes - header) / header * 8;
    EXPECT_EQ(ours.size(), ((p.blocks - 1) * recipe.samplesPerBlock + lastSamples) * p.channels);
    ASSERT_LE(ours.size(), reference.size());
    reference.resize(ours.size());
  }
  EXPECT_EQ(ours, reference);
  // A seek lands on its block and drops the samples before the target.
  const uint32_t spb = recipe.samplesPerBlock;
  // The targets are the middle of the second block, its last frame, a frame of the first block and
  // the very start. For Mono36 these are 70, 129, 7 and 0, so the last two also seek backwards.
  for (uint32_t target : {spb + 5, 2 * spb - 1, 7u, 0u}) {
    ASSERT_EQ(harness_.codec()->SetPosition(0, target, kTimeUnitSamples), kAudioOk);
    std::vector<int16_t> frame(p.channels);
    uint32_t got = 0;
    ASSERT_EQ(harness_.codec()->Read(frame.data(), p.channels * 2u, &got), kAudioOk);
    for (uint32_t c = 0; c < p.channels; ++c) EXPECT_EQ(frame[c], reference[target * p.channels + c]) << target;
  }
  // The output is 16-bit PCM, yet the hook goes by what the file holds.
  EXPECT_EQ(harness_.codec()->RunArgumentlessHook(), kAudioNotPcm);
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WaveIma,
                         ::testing::Values(ImaCase{"Mono36", 1, 36, 20, 0, 0x11},
                                         ImaCase{"Stereo2048", 2, 2048, 4, 0, 0x11},
                                         ImaCase{"ThreeChannels", 3, 3 * 256, 5, 0, 0x11},
                                         ImaCase{"SixChannels", 6, 6 * 36, 9, 0, 0x11},
                                         ImaCase{"OtherTagStereo", 2, 512, 6, 0, 0x69},
                                         ImaCase{"StereoShortLastBlock", 2, 512, 6, 8 + 8 * 5, 0x11}),
                         [](const ::testing::TestParamInfo<ImaCase>& info) { return std::string(info.param.name); });

// Kept compressed, reading returns the blocks just as they are stored. Three channels then fail
// with kAudioTooManyChannels rather than kAudioUnsupported, and the same file opens once the flag
// is left out.
TEST_F(WaveCodec, ImaKeptCompressedStaysFormatSevenAndMoreThanTwoChannelsAreRefused) {
  WaveRecipe recipe;
  recipe.tag = 0x11;
  recipe.bits = 4;
  recipe.channels = 2;
  recipe.blockAlign = 72;
  recipe.samplesPerBlock = 65;
  recipe.data = fixtures::ImaBlocks(10, 2, 72);
  ASSERT_EQ(harness_.Open(fixtures::WriteWave(recipe), kModeKeepCompressed), kAudioOk);
  EXPECT_EQ(harness_.format().format, kSampleFormatImaAdpcm);
  EXPECT_EQ(harness_.ReadAll(100), recipe.data);
  recipe.channels = 3;
  // Three times 36 bytes keeps samplesPerBlock at 65: (108 - 12) / 12 x 8 + 1. The header stays
  // consistent, so the channel count is the only ground for refusal.
  recipe.blockAlign = 108;
  recipe.data = fixtures::ImaBlocks(10, 3, 108);
  EXPECT_EQ(harness_.Open(fixtures::WriteWave(recipe), kModeKeepCompressed), kAudioTooManyChannels);
  EXPECT_EQ(harness_.Open(fixtures::WriteWave(recipe)), kAudioOk);  // decoded instead
  EXPECT_EQ(harness_.format().format, kSampleFormatPcm16);
}

// Kept compressed, the data plays through the system's shared decoders.
struct SharedDecoderCase {
  const char* name;
  uint16_t channels;
  int32_t configured;  // 0: the default count
  int32_t expected;
};

class WaveSharedDecoders : public WaveCodec, public ::testing::WithParamInterface<SharedDecoderCase> {};

// Opens one file three times. The first open decodes to PCM and gives the expected samples, the
// second keeps the data compressed and makes the pool, the third must find that pool unchanged.
// The compressed blocks are then run through a pool decoder and compared with the first result.
TEST_P(WaveSharedDecoders, ExistOnceCompressedDataIsKeptAndDecodeItsBlocksLikeTheCodec) {
  const SharedDecoderCase& p = GetParam();
  // Taken before the system exists, so that the comparison at the end shows anything still held
  // from the engine pool.
  const uint64_t poolBefore = GetEnginePool().GetCurrentBytes();
  AudioSystem* system = nullptr;
  ASSERT_EQ(AudioSystem::Create(&system), kAudioOk);
  ASSERT_EQ(system->SetImaDecoderCount(p.configured), kAudioOk);
  harness_.SetSystem(system);
  WaveRecipe recipe;
  recipe.tag = 0x11;
  recipe.bits = 4;
  recipe.channels = p.channels;
  // 36 bytes for each channel gives 65 samples in a block whether the file is mono or stereo, so
  // the buffer checks below hold for all cases.
  recipe.blockAlign = static_cast<uint16_t>(36 * p.channels);
  recipe.samplesPerBlock = 65;  // the header's sample and 64 more
  recipe.data = fixtures::ImaBlocks(12, p.channels, recipe.blockAlign);
  const Bytes file = fixtures::WriteWave(recipe);
  // Decoded by the codec: the samples the decoders must give.
  ASSERT_EQ(harness_.Open(file), kAudioOk);
  const std::vector<int16_t> decoded = AsShorts(harness_.ReadAll(4096));
  ImaDecoderPool* pool = nullptr;
  // Decoding to PCM needs no shared decoders.
  EXPECT_EQ(system->SetImaDecoderCount(p.configured), kAudioOk);
  ASSERT_EQ(harness_.Open(file, kModeKeepCompressed), kAudioOk);
  EXPECT_EQ(harness_.format().format, kSampleFormatImaAdpcm);
  // The count is fixed once the pool exists. The same call succeeded just before, after the PCM
  // open, which shows that this open created the decoders.
  EXPECT_EQ(system->SetImaDecoderCount(5), kAudioAlreadyInitialised);
  ASSERT_EQ(system->GetImaDecoders(&pool), kAudioOk);
  ASSERT_EQ(pool->GetCount(), p.expected);
  for (int32_t i = 0; i < pool->GetCount(); ++i) {
    const ImaSharedDecoder* d = pool->GetDecoder(i);
    EXPECT_EQ(d->formatTag, 0x11);
    // Decoders are set up for two channels even when the file is mono, so one pool can serve both.
    EXPECT_EQ(d->channels, 2);
    // One less than the 65 that Decode returns for a block; the buffer below has room for all 65.
    EXPECT_EQ(d->samplesPerBlock, 64u);
    ASSERT_NE(d->buffer, nullptr);
    EXPECT_EQ(d->bufferBytes, 260u);  // one block of 65 16-bit stereo frames
  }
  const std::vector<uint8_t> compressed = harness_.ReadAll(recipe.blockAlign);
  ASSERT_EQ(compressed, recipe.data);
  // A second sound kept compressed finds them made.
  ASSERT_EQ(harness_.Open(file, kModeKeepCompressed), kAudioOk);
  EXPECT_EQ(pool->GetCount(), p.expected);
  // Every block through a decoder of the pool, as a playing channel would.
  ImaSharedDecoder* decoder = nullptr;
  ASSERT_EQ(pool->Acquire(&decoder), kAudioOk);
  std::vector<int16_t> viaPool;
  for (size_t at = 0; at < compressed.size(); at += recipe.blockAlign) {
    const uint32_t samples = decoder->Decode(compressed.data() + at, recipe.blockAlign, p.channels);
    ASSERT_EQ(samples, 65u);
    // Copied out at once, because the buffer holds a single block and the next Decode reuses it.
    // Decode counts samples for one channel, hence the multiplication.
    viaPool.insert(viaPool.end(), decoder->buffer, decoder->buffer + samples * p.channels);
  }
  EXPECT_EQ(viaPool, decoded);
  // Taken one by one, the decoders run out with 10.
  std::vector<ImaSharedDecoder*> taken{decoder};
  // Starts at 1 because the decoder used above has not been released and is already the first in
  // the list.
  for (int32_t i = 1; i < p.expected; ++i) {
    ImaSharedDecoder* next = nullptr;
    ASSERT_EQ(pool->Acquire(&next), kAudioOk);
    taken.push_back(next);
  }
  ImaSharedDecoder* none = nullptr;
  EXPECT_EQ(pool->Acquire(&none), kAudioNoFreeChannel);
  // Index 3 needs a pool of at least four; the cases have 32 and 6. It is then the only free
  // decoder, so the next Acquire has to return this very one.
  pool->Release(taken[3]);
  ASSERT_EQ(pool->Acquire(&none), kAudioOk);
  EXPECT_EQ(none, taken[3]);
  // The sound is closed and the harness detached while the system still exists; only then is the
  // system released and the byte count compared.
  harness_.Close();
  harness_.SetSystem(nullptr);
  EXPECT_EQ(system->Release(), kAudioOk);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore);
}

INSTANTIATE_TEST_SUITE_P(Pools, WaveSharedDecoders,
                         ::testing::Values(SharedDecoderCase{"MonoDefaultCount", 1, 0, 32},
                                         SharedDecoderCase{"StereoDefaultCount", 2, 0, 32},
                                         SharedDecoderCase{"StereoConfiguredCount", 2, 6, 6}),
                         [](const ::testing::TestParamInfo<SharedDecoderCase>& info) {
                           return std::string(info.param.name);
                         });

// Uses the pool first on its own, then through a system whose sound is headerless IMA data.
// Repeating Create with the same count is harmless, but another count is refused, because the pool
// does not change size once made.
TEST(ImaSharedDecoders, APoolOfAnotherCountIsRefusedAndRawImaDataMakesThePoolToo) {
  ImaDecoderPool pool;
  EXPECT_EQ(pool.Create(0), kAudioInvalidArgument);
  EXPECT_EQ(pool.Create(256), kAudioInvalidArgument);
  ASSERT_EQ(pool.Create(4), kAudioOk);
  EXPECT_EQ(pool.Create(4), kAudioOk);
  EXPECT_EQ(pool.Create(5), kAudioExhausted);
  // A decoder never writes past its buffer, whatever the block claims.
  ASSERT_EQ(pool.ProvideBuffers(2 * 2 * 10), kAudioOk);
  const Bytes block = fixtures::ImaBlocks(1, 2, 72);
  EXPECT_EQ(pool.GetDecoder(0)->Decode(block.data(), 72, 2), 10u);
  EXPECT_EQ(pool.GetDecoder(0)->Decode(block.data(), 72, 3), 0u);
  EXPECT_EQ(pool.GetDecoder(4), nullptr);
  pool.Destroy();
  EXPECT_EQ(pool.GetCount(), 0);

  AudioSystem* system = nullptr;
  ASSERT_EQ(AudioSystem::Create(&system), kAudioOk);
  // Negative counts are refused, unlike 0, which selects the default. Since both calls here fail,
  // the pool made further down has the default count.
  EXPECT_EQ(system->SetImaDecoderCount(-1), kAudioInvalidArgument);
  EXPECT_EQ(system->SetImaDecoderCount(256), kAudioInvalidArgument);
  EXPECT_EQ(system->GetImaDecoders(nullptr), kAudioInvalidArgument);
  CodecHarness raw;
  raw.Register(GetRawCodecDescription(), 2500);
  raw.SetSystem(system);
  // Raw data has no header, so channels, rate and format have to come from the caller.
  AudioCreateSoundInfo info;
  info.channels = 2;
  info.defaultFrequency = 22050;
  info.format = kSampleFormatImaAdpcm;
  ASSERT_EQ(raw.Open(fixtures::ImaBlocks(3, 2, 72), kModeRawData | kModeKeepCompressed, &info), kAudioOk);
  ImaDecoderPool* made = nullptr;
  ASSERT_EQ(system->GetImaDecoders(&made), kAudioOk);
  EXPECT_EQ(made->GetCount(), kImaDecoderDefaultCount);
  raw.Close();
  raw.SetSystem(nullptr);
  EXPECT_EQ(system->Release(), kAudioOk);
}

class SoxIma : public WaveCodec, public ::testing::WithParamInterface<int> {};

// Complements the pseudo-random blocks above with files from a real encoder, whose headers and
// chunks were not written by WriteWave.
TEST_P(SoxIma, FilesMadeBySoxDecodeLikeTheReferenceDecoder) {
  auto dir = TestFolder("sox_ima");
  auto path = dir / ("ima" + std::to_string(GetParam()) + ".wav");
  ASSERT_TRUE(RunSox("-n -r 22050 -c " + std::to_string(GetParam()) + " -e ima-adpcm " + path.string() +
                     " synth 0.7 sine 440 sine 660 square 100"))
      << "sox is needed for this fixture (scripts/install-deps.sh installs it)";
  std::vector<int16_t> reference = GetParam() <= 2 ? ReferenceDecode(path) : SoxDecode(path);
  ASSERT_FALSE(reference.empty());
  ASSERT_EQ(harness_.Open(ReadBytes(path)), kAudioOk);
  EXPECT_EQ(harness_.format().channels, GetParam());
  EXPECT_EQ(AsShorts(harness_.ReadAll(4096)), reference);
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Channels, SoxIma, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Channels"; });

}  // namespace
}  // namespace orrery::riff_wave_codec_tests

namespace orrery::riff_wave_codec_tests {
namespace {

struct SoxEncoding {
  const char* name;
  // Placed just before the output path on the sox command line, so the options describe the file
  // to be written and not the input.
  const char* arguments;
  bool seekable;  // libsndfile cannot seek in GSM data
};

class WaveConversion : public WaveCodec, public ::testing::WithParamInterface<SoxEncoding> {};

// These encodings are decoded through the conversion provider, and the result must match
// libsndfile reading the same file directly. Format, length, samples and seeking are all compared,
// with 16-bit PCM as the output in each case.
TEST_P(WaveConversion, OtherTagsDecodeToTheSamplesLibsndfileReadsFromTheSameFile) {
  auto dir = TestFolder("conversion");
  auto path = dir / (std::string(GetParam().name) + ".wav");
  ASSERT_TRUE(RunSox("-n -r 8000 " + std::string(GetParam().arguments) + " " + path.string() +
                     " synth 0.5 sine 300 sine 500"))
      << "sox is needed for this fixture (scripts/install-deps.sh installs it)";
  int channels = 0;
  std::vector<int16_t> reference = ReferenceDecode(path, &channels);
  ASSERT_FALSE(reference.empty());
  ASSERT_EQ(harness_.Open(ReadBytes(path)), kAudioOk);
  EXPECT_EQ(harness_.format().format, kSampleFormatPcm16);
  EXPECT_EQ(harness_.format().channels, channels);
  EXPECT_EQ(harness_.format().lengthSamples * static_cast<uint32_t>(channels), reference.size());
  EXPECT_EQ(harness_.codec()->RunArgumentlessHook(), kAudioNotPcm);
  AudioResult last = kAudioOk;
  EXPECT_EQ(AsShorts(harness_.ReadAll(1000, &last)), reference);
  EXPECT_EQ(last, kAudioEndOfFile);
  // Positioning goes through the decoder too.
  const uint32_t frame = 1234;
  // Data that cannot be positioned must say so with kAudioCannotSeek rather than appear to
  // succeed. The folder is removed here as well, because the return skips the removal at the end.
  if (!GetParam().seekable) {
    EXPECT_EQ(harness_.codec()->SetPosition(0, frame, kTimeUnitSamples), kAudioCannotSeek);
    std::filesystem::remove_all(dir);
    return;
  }
  ASSERT_EQ(harness_.codec()->SetPosition(0, frame, kTimeUnitSamples), kAudioOk);
  std::vector<int16_t> one(static_cast<size_t>(channels));
  uint32_t got = 0;
  ASSERT_EQ(harness_.codec()->Read(one.data(), static_cast<uint32_t>(channels) * 2, &got), kAudioOk);
  for (int c = 0; c < channels; ++c) EXPECT_EQ(one[c], reference[frame * channels + c]);
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Encodings, WaveConversion,
                         ::testing::Values(SoxEncoding{"MuLaw", "-c 1 -e u-law", true},
                                         SoxEncoding{"ALaw", "-c 2 -e a-law", true},
                                         SoxEncoding{"MicrosoftAdpcm", "-c 2 -e ms-adpcm", true},
                                         SoxEncoding{"Gsm", "-c 1 -e gsm-full-rate", false}),
                         [](const ::testing::TestParamInfo<SoxEncoding>& info) { return std::string(info.param.name); });

// Two ways to the same refusal: a tag that no decoder takes although a provider is set, and a tag
// that would normally be converted while no provider is set.
TEST_F(WaveCodec, ATagNoDecoderKnowsIsRefusedAsNotThisFormat) {
  WaveRecipe recipe;
  recipe.tag = 0x1234;
  recipe.data = Bytes(400, 7);
  EXPECT_EQ(harness_.Open(fixtures::WriteWave(recipe)), kAudioUnsupported);
  SetWaveConversionProvider(nullptr);
  recipe.tag = 7;  // mu-law, without a provider
  EXPECT_EQ(harness_.Open(fixtures::WriteWave(recipe)), kAudioUnsupported);
  // The provider is shared by all tests of the program, so without this line the conversion tests
  // that run later would be refused. The checks above are EXPECT and not ASSERT, which would
  // return before the provider is back.
  SetWaveConversionProvider(GetSndfileConversionProvider());
}

TEST_F(WaveCodec, AnOddDataChunkThatLooksLikeChunksIsDecodedWithItsPadByteAndEnds) {
  // Found by fuzzing: libsndfile looped without end on this A-law data when
  // the odd data chunk had no pad byte after it.
  const uint8_t data[] = {0x4c, 0x49, 0x53, 0x54, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xf7, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x08, 0x45, 0x66, 0x6d, 0x74, 0x20, 0x14, 0x46, 0x9e, 0xf3, 0xce, 0x00, 0x00, 0x1e, 0x00, 0xdd, 0x68, 0xbb, 0xf8, 0x5f, 0xfa, 0x24, 0xf2, 0xd2, 0x0c, 0xfc, 0xe8, 0x78, 0x04, 0xa5, 0x87, 0xba, 0xb4, 0x32, 0x38, 0xdf, 0x3c, 0x00, 0x14, 0x00, 0x00, 0x00, 0x4c, 0x49, 0xba, 0x78, 0xd6, 0x7f};
  WaveRecipe recipe;
  recipe.tag = 6;
  recipe.channels = 3;
  recipe.bits = 8;
  recipe.rate = 44100;
  recipe.data.assign(data, data + sizeof(data));
  ASSERT_EQ(harness_.Open(fixtures::WriteWave(recipe)), kAudioOk);
  EXPECT_EQ(harness_.format().channels, 3);
  EXPECT_EQ(harness_.format().lengthSamples, 33u);
  // A-law stores one byte for each sample, so 33 frames of three channels take 99 bytes of data
  // and decode to 198 bytes of 16-bit samples. Getting a size at all also shows that reading came
  // to an end.
  EXPECT_EQ(harness_.ReadAll(64).size(), 33u * 3 * 2);
}

}  // namespace
}  // namespace orrery::riff_wave_codec_tests
