/*
 * Checks that AIFF and AIFF-C files come out of the codec as little-endian samples with the right
 * format, and that damaged ones are refused with a fixed result. Most tests fill in an AiffRecipe,
 * turn it into file bytes with WriteAiff, open those through the shared harness and compare what
 * is read with the same signal generated in little-endian order. The tests near the end leave the
 * harness and drive probing on real files, first with a registry of their own and then with the
 * one a system sets up. Files written by sox and libsndfile guard against an error that the
 * fixtures and the codec might share.
 */
#include "audio/engine/codec/AiffCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodecHarness.h"
#include "SoundFileFixtures.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/system/AudioSystem.h"
#include "core/objects/ReportCapture.h"

namespace orrery::aiff_codec_tests {
namespace {

using fixtures::AiffRecipe;
using fixtures::Bytes;

class AiffCodecTest : public ::testing::Test {
 protected:
  void SetUp() override { harness_.Register(GetAiffCodecDescription(), kAiffPriority); }
  CodecHarness harness_;
};

// One stored form and the format it must open as. In the cases below, format equals the bytes per
// sample: 1 for 8 bits up to 4 for 32 bits.
struct AiffCase {
  const char* name;
  bool aifc;
  const char* compression;
  uint16_t bits;
  uint16_t channels;
  int32_t format;
};

// WithParamInterface adds a parameter to the existing fixture, so the codec registration in SetUp
// is shared with the plain tests.
class AiffWidths : public AiffCodecTest, public ::testing::WithParamInterface<AiffCase> {};

TEST_P(AiffWidths, BigEndianSamplesAreTurnedLittleEndianAndTheSwappedTypeIsKept) {
  const AiffCase& p = GetParam();
  // In AIFF-C the compression type "sowt" marks samples that are already little-endian, so they
  // must come through without a swap.
  const bool little = std::string(p.compression) == "sowt";
  AiffRecipe recipe;
  recipe.aifc = p.aifc;
  recipe.compression = p.compression;
  recipe.bits = p.bits;
  recipe.channels = p.channels;
  recipe.rate = 22050;
  Bytes expected = fixtures::PcmFrames(777, p.channels, p.bits, false);
  if (p.bits == 8) {
    // Subtracting 128 modulo 256 flips the top bit: the unsigned midpoint 128 becomes 0, 255
    // becomes 127, and 0 becomes 0x80, which is -128 as a signed byte.
    for (uint8_t& b : expected) b = static_cast<uint8_t>(b - 128);  // AIFF stores signed bytes
  }
  // The last argument asks for the same signal in big-endian order. Single bytes have no order,
  // and "sowt" data is stored as it will be read, so both use the expected bytes directly.
  recipe.data = little || p.bits == 8 ? expected : fixtures::PcmFrames(777, p.channels, p.bits, false, true);
  if (p.bits == 8) recipe.data = expected;
  ASSERT_EQ(harness_.Open(fixtures::WriteAiff(recipe)), kAudioOk);
  EXPECT_EQ(harness_.format().format, p.format);
  EXPECT_EQ(harness_.format().channels, p.channels);
  EXPECT_EQ(harness_.format().rate, 22050);
  EXPECT_EQ(harness_.format().lengthSamples, 777u);
  EXPECT_EQ(harness_.format().blockAlign, p.channels * p.bits / 8u);
  EXPECT_EQ(harness_.codec()->soundType, kSoundTypeAiff);
  AudioResult last = kAudioOk;
  // None of the cases fills a whole number of 1000-byte requests (16-bit stereo has 3108 bytes),
  // so the last request falls short and must report the end of the file. For 24-bit data 1000 is
  // not a whole number of samples either.
  EXPECT_EQ(harness_.ReadAll(1000, &last), expected);
  EXPECT_EQ(last, kAudioEndOfFile);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AiffWidths,
    ::testing::Values(AiffCase{"Aiff8Mono", false, "NONE", 8, 1, 1}, AiffCase{"Aiff16Stereo", false, "NONE", 16, 2, 2},
                    AiffCase{"Aiff24Stereo", false, "NONE", 24, 2, 3}, AiffCase{"Aiff32Mono", false, "NONE", 32, 1, 4},
                    AiffCase{"AifcNone16Stereo", true, "NONE", 16, 2, 2},
                    AiffCase{"AifcLittleEndian16Stereo", true, "sowt", 16, 2, 2},
                    AiffCase{"AifcLittleEndian24Mono", true, "sowt", 24, 1, 3}),
    [](const ::testing::TestParamInfo<AiffCase>& info) { return std::string(info.param.name); });

TEST_F(AiffCodecTest, A24BitRequestIsCutToWholeSamplesAndOddChunksArePadded) {
  AiffRecipe recipe;
  recipe.bits = 24;
  recipe.channels = 1;
  // Chunks in an AIFF file start at even offsets, so one of odd size is followed by a pad byte. A
  // reader that did not skip it would look for the next chunk header one byte too early.
  recipe.oddChunkFirst = true;
  recipe.data = fixtures::PcmFrames(10, 1, 24, false, true);
  ASSERT_EQ(harness_.Open(fixtures::WriteAiff(recipe)), kAudioOk);
  uint8_t buffer[16];
  uint32_t got = 0;
  // Ten bytes hold three 24-bit samples and one byte over. Handing out that byte would split a
  // sample, and its bytes could no longer be swapped as a unit.
  ASSERT_EQ(harness_.codec()->Read(buffer, 10, &got), kAudioOk);
  EXPECT_EQ(got, 9u);
  Bytes little = fixtures::PcmFrames(10, 1, 24, false);
  EXPECT_EQ(0, std::memcmp(buffer, little.data(), 9));
  // Sample 7 of a mono 24-bit sound starts at byte 21, which is where the comparison below looks.
  // It also shows that a seek after a shortened read lands on a sample boundary.
  ASSERT_EQ(harness_.codec()->SetPosition(0, 7, kTimeUnitSamples), kAudioOk);
  ASSERT_EQ(harness_.codec()->Read(buffer, 3, &got), kAudioOk);
  EXPECT_EQ(0, std::memcmp(buffer, little.data() + 21, 3));
}

TEST_F(AiffCodecTest, TheSoundDataOffsetFieldIsHonoured) {
  AiffRecipe recipe;
  // The sound data chunk says how many bytes to skip before its first sample. Without the skip the
  // output would begin with 6 foreign bytes, one and a half 16-bit stereo frames, which would also
  // swap the channels.
  recipe.ssndOffset = 6;
  recipe.data = fixtures::PcmFrames(50, 2, 16, false, true);
  ASSERT_EQ(harness_.Open(fixtures::WriteAiff(recipe)), kAudioOk);
  EXPECT_EQ(harness_.ReadAll(64), fixtures::PcmFrames(50, 2, 16, false));
}

class AiffRates : public AiffCodecTest, public ::testing::WithParamInterface<double> {};

TEST_P(AiffRates, ARateStoredAsAnExtendedFloatIsReadExactly) {
  AiffRecipe recipe;
  recipe.rate = GetParam();
  recipe.data = fixtures::PcmFrames(4, 2, 16, false, true);
  ASSERT_EQ(harness_.Open(fixtures::WriteAiff(recipe)), kAudioOk);
  EXPECT_EQ(harness_.format().rate, static_cast<int32_t>(GetParam()));
}

// The rates run from 1 Hz to 1 MHz, and all must open. The damaged headers below show 0 and 2 MHz
// being refused.
INSTANTIATE_TEST_SUITE_P(Rates, AiffRates, ::testing::Values(1.0, 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 1000000.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           // The cast to int drops the decimal point, which gtest does not allow
                           // in a test name.
                           return "Hz" + std::to_string(static_cast<int>(info.param));
                         });

TEST(AiffExtended, HugeTinyAndSpecialExponentsGiveNoUndefinedValue) {
  const uint8_t huge[10] = {0x73, 0xE5, 0x80, 0, 0, 0, 0, 0, 0, 0};  // about 1e4000
  // A finite value too large for a double becomes infinity, while the encoding of infinity itself
  // gives 0.0 below. A caller therefore has to refuse both an infinite and a zero rate.
  EXPECT_TRUE(std::isinf(AiffExtendedToDouble(huge)));
  const uint8_t infinity[10] = {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(AiffExtendedToDouble(infinity), 0.0);
  const uint8_t zero[10] = {};
  EXPECT_EQ(AiffExtendedToDouble(zero), 0.0);
  const uint8_t rate44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(AiffExtendedToDouble(rate44100), 44100.0);
  // Only the sign bit differs from rate44100: the first byte is 0xC0 instead of 0x40.
  const uint8_t negative[10] = {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(AiffExtendedToDouble(negative), -44100.0);
}

struct AiffDamage {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything and have to name
  // constants at namespace scope.
  void (*apply)(AiffRecipe&);
  AudioResult result;
};

// rawRate is set to these arrays inside the lambdas and used later by WriteAiff, so they need to
// outlive the call that applies the damage.
const uint8_t kRate1e4000[10] = {0x73, 0xE5, 0x80, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kRateNegative[10] = {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

class AiffDamaged : public AiffCodecTest, public ::testing::WithParamInterface<AiffDamage> {};

TEST_P(AiffDamaged, GivesItsOneResult) {
  AiffRecipe recipe;
  recipe.data = fixtures::PcmFrames(20, 2, 16, false, true);
  // The damage comes after the valid data is in place, so a case can clear or resize the data
  // along with the header field it changes.
  GetParam().apply(recipe);
  EXPECT_EQ(harness_.Open(fixtures::WriteAiff(recipe)), GetParam().result);
  // A refused file must not leave a half-opened codec behind in the harness.
  EXPECT_EQ(harness_.codec(), nullptr);
}

// The result matters to probing: kAudioUnsupported lets the next codec try the file, while
// kAudioFileFailed and kAudioInvalidArgument end the search. For 65535 channels the data is
// resized to 131070 bytes, one whole 16-bit frame, so the channel count is the fault and not
// missing data.
INSTANTIATE_TEST_SUITE_P(
    Headers, AiffDamaged,
    ::testing::Values(AiffDamage{"NoSoundData", [](AiffRecipe& s) { s.withData = false; }, kAudioFileFailed},
                    AiffDamage{"ChannelsZero", [](AiffRecipe& s) { s.channels = 0; s.data.clear(); }, kAudioInvalidArgument},
                    AiffDamage{"Channels65535", [](AiffRecipe& s) { s.channels = 65535; s.data.resize(65535 * 2); }, kAudioUnsupported},
                    AiffDamage{"RateOf1e4000", [](AiffRecipe& s) { s.rawRate = kRate1e4000; }, kAudioUnsupported},
                    AiffDamage{"RateNegative", [](AiffRecipe& s) { s.rawRate = kRateNegative; }, kAudioUnsupported},
                    AiffDamage{"RateZero", [](AiffRecipe& s) { s.rate = 0; }, kAudioUnsupported},
                    AiffDamage{"RateTwoMegahertz", [](AiffRecipe& s) { s.rate = 2000000; }, kAudioUnsupported},
                    AiffDamage{"BitsSeven", [](AiffRecipe& s) { s.bits = 7; }, kAudioUnsupported},
                    AiffDamage{"BitsZero", [](AiffRecipe& s) { s.bits = 0; }, kAudioUnsupported},
                    AiffDamage{"OtherCompression", [](AiffRecipe& s) { s.aifc = true; s.compression = "ulaw"; }, kAudioUnsupported}),
    [](const ::testing::TestParamInfo<AiffDamage>& info) { return std::string(info.param.name); });

TEST_F(AiffCodecTest, AFileCutAtEveryByteGivesOneClearResult) {
  AiffRecipe recipe;
  recipe.aifc = true;
  recipe.oddChunkFirst = true;
  recipe.data = fixtures::PcmFrames(30, 2, 16, false, true);
  Bytes whole = fixtures::WriteAiff(recipe);
  Bytes little = fixtures::PcmFrames(30, 2, 16, false);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    AudioResult result = harness_.Open(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    // A cut inside the sound data may still open. What it then yields has to be a prefix of the
    // full signal, possibly an empty one, and never longer than it.
    if (result == kAudioOk) {
      std::vector<uint8_t> out = harness_.ReadAll(100);
      EXPECT_LE(out.size(), little.size());
      EXPECT_TRUE(out.empty() || std::memcmp(out.data(), little.data(), out.size()) == 0) << cut;
    } else {
      EXPECT_TRUE(result == kAudioUnsupported || result == kAudioEndOfFile || result == kAudioFileFailed ||
                  result == kAudioInvalidArgument)
          << cut << " gave " << result;
    }
  }
}

TEST_F(AiffCodecTest, FilesOfOtherWritersDecodeLikeTheReferenceDecoder) {
  auto dir = TestFolder("aiff_writers");
  // sox writes big-endian AIFF; its little-endian AIFF-C swaps the chunk
  // sizes too, so libsndfile writes the byte-swapped form.
  auto big = dir / "big.aiff";
  ASSERT_TRUE(RunSox("-n -r 44100 -c 1 -b 16 " + big.string() + " synth 0.2 sine 300"))
      << "sox is needed for this fixture (scripts/install-deps.sh installs it)";
  ASSERT_EQ(harness_.Open(ReadBytes(big)), kAudioOk);
  EXPECT_EQ(harness_.format().rate, 44100);
  std::vector<int16_t> reference = ReferenceDecode(big);
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(AsShorts(harness_.ReadAll(4096)), reference);

  auto little = dir / "little.aifc";
  SF_INFO info{};
  info.samplerate = 22050;
  info.channels = 2;
  info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  std::vector<int16_t> written = AsShorts(fixtures::PcmFrames(3000, 2, 16, false));
  SNDFILE* out = sf_open(little.c_str(), SFM_WRITE, &info);
  ASSERT_NE(out, nullptr);
  // The count is in frames: 3000 stereo frames take all 6000 shorts of the vector.
  sf_writef_short(out, written.data(), 3000);
  // libsndfile completes the file on closing, so it has to be closed before its bytes are read
  // back.
  sf_close(out);
  Bytes bytes = ReadBytes(little);
  // Bytes 8 to 11 hold the form type. This makes sure that libsndfile really wrote AIFF-C, as a
  // plain AIFF file would not reach the byte-swapped path.
  ASSERT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "AIFC");
  ASSERT_EQ(harness_.Open(bytes), kAudioOk);
  EXPECT_EQ(harness_.format().rate, 22050);
  EXPECT_EQ(AsShorts(harness_.ReadAll(4096)), written);
  std::filesystem::remove_all(dir);
}

TEST(AiffWithoutSoundData, EndsCreationAndTheReportNamesTheFile) {
  auto dir = TestFolder("aiff_no_data");
  AiffRecipe recipe;
  recipe.withData = false;
  WriteBytes(dir / "silent.aiff", fixtures::WriteAiff(recipe));
  PluginRegistry* registry = nullptr;
  ASSERT_EQ(PluginRegistry::Create(&registry), kAudioOk);
  ASSERT_EQ(registry->RegisterCodec(GetAiffCodecDescription(), nullptr, kAiffPriority), kAudioOk);
  AudioDiskFile file;
  file.Init(nullptr, 0, 4096);
  ASSERT_EQ(file.Open((dir / "silent.aiff").c_str(), 0, false, nullptr, 0), kAudioOk);
  // Has to exist before the probe, since the report is made while the codec opens the file.
  orrery::testing::ReportCapture reports;
  CodecProbeResult probe;
  EXPECT_EQ(ProbeCodecs(registry, nullptr, &file, 0, nullptr, &probe), kAudioFileFailed);
  EXPECT_EQ(probe.codec, nullptr);
  EXPECT_EQ(reports.CountContaining("silent.aiff' has no sound data"), 1u);
  // The probe gave no codec that could close the file, so the test closes it itself.
  file.Close();
  registry->Release();
  std::filesystem::remove_all(dir);
}

TEST(AiffAmongTheBuiltInCodecs, AnAiffFileIsTakenByTheSystemsOwnCodecAtItsPriority) {
  auto dir = TestFolder("aiff_builtin");
  AiffRecipe recipe;
  recipe.data = Bytes(400, 0x11);
  WriteBytes(dir / "tone.aiff", fixtures::WriteAiff(recipe));
  AudioSystem* system = nullptr;
  ASSERT_EQ(AudioSystem::Create(&system), kAudioOk);
  // Nothing is registered here by the test, so a codec that takes the file must be one the system
  // brought along.
  PluginRegistry* registry = nullptr;
  ASSERT_EQ(system->GetPluginRegistry(&registry), kAudioOk);
  AudioDiskFile file;
  file.Init(nullptr, 0, 4096);
  ASSERT_EQ(file.Open((dir / "tone.aiff").c_str(), 0, false, nullptr, 0), kAudioOk);
  CodecProbeResult probe;
  ASSERT_EQ(ProbeCodecs(registry, nullptr, &file, 0, nullptr, &probe), kAudioOk);
  ASSERT_NE(probe.codec, nullptr);
  EXPECT_EQ(probe.codec->description.typeId, kSoundTypeAiff);
  EXPECT_EQ(probe.codec->description.priority, kAiffPriority);
  EXPECT_EQ(probe.format.channels, 2);
  // Releasing the codec closes the file it read.
  probe.codec->Release();
  EXPECT_EQ(system->Release(), kAudioOk);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orrery::aiff_codec_tests
