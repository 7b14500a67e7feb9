// The clip's format helpers (the in-memory WAV header, the Ogg page test,
// extension types, creation modes), its script sample paths and movie
// queue, the emitter's rolloff laws and validation, and the reverb zone's
// validation, each against values worked out from their definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "SoundLevelSupport.h"
#include "audio/SoundAsset.h"
#include "audio/SoundEmitterComponent.h"
#include "audio/SoundReceiverComponent.h"
#include "audio/SoundZoneComponent.h"
#include "audio/engine/channel/PlaybackHarness.h"

namespace orrery::sound_clip_and_zone_tests {
namespace {

using physics_test::LevelDescription;
using physics_test::Ref;
using sound_test::Hex;
using sound_test::SoundLevel;

// Reads four bytes as a little-endian number whatever the host's byte order: 1044 is stored as 14
// 04 00 00 in hex. The casts come before the shifts because a byte promotes to int, where a shift
// by 24 could reach the sign bit. The caller must make sure that at + 3 lies inside the vector.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t Half(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8;
}

TEST(PcmWaveHeader, AStereoSixteenBitBlockCountsBothChannelsAndItsWholeSize) {
  // The arguments are bits, rate, data bytes and channels. The block has room for the samples too:
  // 44 header bytes + 1000 data bytes = 1044.
  const std::vector<uint8_t> block = PcmWaveHeader(16, 22050, 1000, 2);
  ASSERT_EQ(block.size(), 1044u);
  EXPECT_EQ(std::memcmp(block.data(), "RIFF", 4), 0);
  EXPECT_EQ(Word(block, 4), 1044u);  // the whole block
  EXPECT_EQ(std::memcmp(block.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(Word(block, 16), 16u);
  EXPECT_EQ(Half(block, 20), 1u);
  EXPECT_EQ(Half(block, 22), 2u);
  EXPECT_EQ(Word(block, 24), 22050u);
  // Bytes per second: 22050 frames of 2 channels at 2 bytes each, 88200. The 4 checked next is the
  // size of one such frame.
  EXPECT_EQ(Word(block, 28), 22050u * 2 * 2);
  EXPECT_EQ(Half(block, 32), 4u);
  EXPECT_EQ(Half(block, 34), 16u);
  EXPECT_EQ(std::memcmp(block.data() + 36, "data", 4), 0);
  EXPECT_EQ(Word(block, 40), 1000u);
}

// Builds just enough of a first Vorbis page for the check: the page mark, the flags at byte 5, and
// a packet that starts at byte 28 with its type 1 and the word "vorbis". The channel count follows
// four version bytes, at 28 + 1 + 6 + 4 = 39. The rest stays zero, so the page has no valid
// checksum or segment table, and a stricter parser would need a fuller one.
std::vector<uint8_t> OggPage(uint8_t headerType, uint8_t channels) {
  std::vector<uint8_t> page(58, 0);
  std::memcpy(page.data(), "OggS", 4);
  page[5] = headerType;
  page[28] = 1;
  std::memcpy(page.data() + 29, "vorbis", 6);
  page[39] = channels;
  return page;
}

struct OggCase {
  const char* name;
  uint8_t headerType;
  uint8_t channels;
  bool accepted;
};

class OggPageTest : public ::testing::TestWithParam<OggCase> {};

TEST_P(OggPageTest, OnlyAFirstPageThatIsNotAContinuationOrLastGivesItsChannels) {
  const OggCase& c = GetParam();
  const std::vector<uint8_t> page = OggPage(c.headerType, c.channels);
  // Starts at -1 so that the last check can tell a count written as 0 on refusal from one that was
  // not written.
  int32_t channels = -1;
  EXPECT_EQ(IsOggVorbisStart(page.data(), page.size(), &channels), c.accepted);
  EXPECT_EQ(channels, c.accepted ? c.channels : 0);
}

// The header type is a set of flags: 1 for a continued packet, 2 for the first page and 4 for the
// last. So 3 is first and continued, 6 is first and last, and only the plain 2 is accepted.
INSTANTIATE_TEST_SUITE_P(Pages, OggPageTest,
                         ::testing::Values(OggCase{"FirstPageSixChannels", 2, 6, true},
                                           OggCase{"FirstAndContinued", 3, 2, false},
                                           OggCase{"FirstAndLast", 6, 2, false}, OggCase{"NotFirst", 0, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OggPageTest, ShortOrForeignBytesAreRefused) {
  std::vector<uint8_t> page = OggPage(2, 2);
  int32_t channels = -1;
  // A length of 39 ends just before the channel count at byte 39, so this is the longest input
  // that must still be refused for its length.
  EXPECT_FALSE(IsOggVorbisStart(page.data(), 39, &channels));
  // The page is otherwise one that would be accepted, so the refusal below comes from the changed
  // letter alone: the comparison minds case.
  page[29] = 'V';
  EXPECT_FALSE(IsOggVorbisStart(page.data(), page.size(), &channels));
  EXPECT_FALSE(IsOggVorbisStart(nullptr, 100, &channels));
}

TEST(ClipTypes, ExtensionsNameTheirTypesAndMpegIsNotStreamedFromDownloads) {
  EXPECT_EQ(AudioTypeFromName("ogg"), kClipTypeVorbis);
  EXPECT_EQ(AudioTypeFromName("mp3"), kClipTypeMpeg);
  EXPECT_EQ(AudioTypeFromName("mp2"), kClipTypeMpeg);
  EXPECT_EQ(AudioTypeFromName("wav"), kClipTypeWave);
  EXPECT_EQ(AudioTypeFromName("mod"), kClipTypeModule);
  EXPECT_EQ(AudioTypeFromName("xm"), kClipTypeExtended);
  EXPECT_EQ(AudioTypeFromName("s3m"), kClipTypeScreamTracker);
  EXPECT_EQ(AudioTypeFromName("it"), kClipTypeImpulse);
  // "wave" begins with a known extension but must not match it; the whole text has to agree.
  EXPECT_EQ(AudioTypeFromName("wave"), kClipTypeUnknown);
  EXPECT_EQ(AudioTypeFromName(""), kClipTypeUnknown);
  EXPECT_TRUE(IsStreamableType("ogg"));
  EXPECT_FALSE(IsStreamableType("mp3"));
  EXPECT_FALSE(IsStreamableType("txt"));
}

// One row of clip settings and the mode bits they must give. The load type and sound type are
// written as raw numbers, as they stand in the clip's fields.
struct ModeCase {
  const char* name;
  int32_t loadType;
  int32_t soundType;
  bool threeD;
  bool external;
  uint32_t expected;
};

// SoundLevel already brings in the test base class, so only the parameter interface is added here.
// TestWithParam would bring in that base a second time.
class CreationModes : public SoundLevel, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(CreationModes, FollowTheLoadTypeTheSoundTypeAndTheSource) {
  const ModeCase& c = GetParam();
  // The clip is produced by hand and belongs to no level, so the test frees it itself. No sound is
  // loaded: CreationMode is checked from the fields alone.
  SoundAsset* clip = ProduceObjectOfClass<SoundAsset>();
  clip->loadType = c.loadType;
  clip->soundType = c.soundType;
  clip->is3D = c.threeD ? 1 : 0;
  clip->externalSource = c.external ? 1 : 0;
  EXPECT_EQ(clip->CreationMode(), c.expected);
  DestroyObjectAndFree(clip);
}

// Rows that differ in one setting show what it changes. Going from 2D to 3D trades bit 0x08 for
// 0x10 (0x400884a to 0x4008852), and the compressed 2D wave adds 0x200 to the decompressed one.
// The streamed 3D wave gives the same bits as the decompressed 3D wave, and the rows fed from
// outside lack the 0x800 that the others carry.
INSTANTIATE_TEST_SUITE_P(
    Modes, CreationModes,
    ::testing::Values(ModeCase{"DecompressedWave2D", 0, 20, false, false, 0x400884a},
                      ModeCase{"DecompressedWave3D", 0, 20, true, false, 0x4008852},
                      ModeCase{"CompressedWave2D", 1, 20, false, false, 0x4008a4a},
                      ModeCase{"CompressedMpeg3D", 1, 13, true, false, 0x4008a52 | 0x4000},
                      ModeCase{"CompressedVorbis3D", 1, 14, true, false, 0x40088d2},
                      ModeCase{"StreamedWave3D", 2, 20, true, false, 0x4008852},
                      ModeCase{"FedFromOutside2D", 0, 14, false, true, 0x40080ca},
                      ModeCase{"FedModule3D", 1, 10, true, true, 0x40080d2 | 0x4000}),
    [](const auto& info) { return std::string(info.param.name); });

// A clip of a level, made from a mono 16-bit WAV of the given samples.
class ClipSamples : public SoundLevel {
 protected:
  // The samples are interleaved, so with two channels eight values make four frames. storedFormat
  // goes into the asset's field only, and the WAV bytes stay 16-bit whatever it says. The clip
  // belongs to the loaded level, so callers do not destroy it.
  SoundAsset* MakeClip(const std::vector<int16_t>& samples, int32_t storedFormat = 0, uint16_t channels = 1) {
    LevelDescription level;
    const int32_t id = level.next();
    level.Other({{"localId", id},
                 {"class", "SoundAsset"},
                 {"fields", {{"name", "Samples"}, {"soundType", kClipTypeWave}, {"threeD", 0}, {"loadType", 0},
                             {"sampleFormat", storedFormat},
                             {"audioBytes", Hex(testing::Wave16(samples, channels))}}}});
    Load(level);
    return Get<SoundAsset>(id);
  }
};

TEST_F(ClipSamples, WrittenFloatsAreClippedNaNIsSilenceAndExtraSamplesAreCut) {
  SoundAsset* clip = MakeClip(std::vector<int16_t>(8, 0));
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(clip->GetSound(), nullptr);
  ASSERT_EQ(clip->GetLengthSamples(), 8u);
  EXPECT_EQ(clip->GetChannelCount(), 1);
  EXPECT_EQ(clip->GetFrequency(), 48000);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Ten values for a clip of eight samples: the last two must be dropped. The others cover
  // ordinary values, both sides out of range, NaN and the two ends of the range.
  const float in[10] = {0.5f, -0.5f, 2.0f, -7.0f, nan, 1.0f, -1.0f, 0.25f, 0.9f, 0.9f};
  clip->SetData(in, 10, 0);
  float out[8] = {};
  clip->GetData(out, 8, 0);
  // Truncated toward zero at the 16-bit scale, read back at 1 / 32768.
  const float expected[8] = {16383.0f, -16383.0f, 32767.0f, -32767.0f, 0.0f, 32767.0f, -32767.0f, 8191.0f};
  // Exact comparison works because dividing a 16-bit integer by 32768 loses nothing in float. For
  // example 0.5 * 32767 = 16383.5 is cut to 16383, and 0.25 gives 8191.75, cut to 8191. Negative
  // full scale lands on -32767, not -32768, because both signs use the same factor.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i] / 32768.0f) << i;
}

TEST_F(ClipSamples, AnOffsetWritesFromThatSample) {
  SoundAsset* clip = MakeClip(std::vector<int16_t>(6, 100));
  ASSERT_NE(clip, nullptr);
  const float in[2] = {-0.5f, 0.5f};
  // Two samples starting at sample 3, so 3 and 4 change. The checks on 2 and 5 see that the
  // neighbours on both sides keep their 100.
  clip->SetData(in, 2, 3);
  float out[6] = {};
  clip->GetData(out, 6, 0);
  EXPECT_EQ(out[2], 100.0f / 32768.0f);
  EXPECT_EQ(out[3], -16383.0f / 32768.0f);
  EXPECT_EQ(out[4], 16383.0f / 32768.0f);
  EXPECT_EQ(out[5], 100.0f / 32768.0f);
}

// A stored sample format that is not the sound's (8-bit stored over 16-bit
// WAV samples, float over them) must not steer the conversion: reading and
// writing use the sound's own format and never touch more values than the
// frames asked for.
TEST_F(ClipSamples, AStoredFormatOtherThanTheSoundsNeitherOverrunsNorMisreads) {
  const std::vector<int16_t> stereo = {1000, -1000, 2000, -2000, 3000, -3000, 4000, -4000};
  for (int32_t stored : {1, 3, 5}) {
    SCOPED_TRACE(stored);
    SoundAsset* clip = MakeClip(stereo, stored, 2);
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(clip->GetLengthSamples(), 4u);
    const float guard = -123.0f;
    // Room for the clip's 8 values and 16 more filled with a guard no sample can equal. A
    // conversion that went by a wrong width or count would show there instead of writing outside
    // the vector.
    std::vector<float> out(8 + 16, guard);
    // Count and offset are in frames, not values: 3 frames from frame 1 of a stereo clip are the 6
    // values starting at stereo[2].
    clip->GetData(out.data(), 3, 1);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(out[i], stereo[i + 2] / 32768.0f) << i;
    for (size_t i = 6; i < out.size(); ++i) ASSERT_EQ(out[i], guard) << "written past the frames asked, at " << i;
    const float in[4] = {0.5f, -0.5f, 0.25f, -0.25f};
    // Two frames from frame 2 replace values 4 to 7. The first four must come back as they were
    // loaded.
    clip->SetData(in, 2, 2);
    std::fill(out.begin(), out.end(), guard);
    clip->GetData(out.data(), 4, 0);
    const float expected[8] = {1000, -1000, 2000, -2000, 16383, -16383, 8191, -8191};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i] / 32768.0f) << i;
    EXPECT_EQ(out[8], guard);
    // Each pass's level reuses the one local id: the next load would take
    // its entry in the instance-id map, and the teardown would no longer
    // find this clip.
    DestroyLevel();
  }
}

// Full scale written into integer clips of every width: +1 and -1 keep
// their signs (at 32 bits the product with the full-scale factor once
// rounded to 2^31 in float and came back as -1), values just inside stay
// just inside, NaN is silence.
struct WidthCase {
  const char* name;
  uint16_t bits;
};

// Takes the level handling from ClipSamples but builds its own WAV, because MakeClip writes 16-bit
// samples only.
class ClipWidths : public ClipSamples, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(ClipWidths, FullScaleKeepsItsSignAndNaNIsSilence) {
  const uint16_t bits = GetParam().bits;
  fixtures::WaveRecipe recipe;
  recipe.channels = 1;
  recipe.rate = 48000;
  recipe.bits = bits;
  // Zero samples: 8-bit WAV samples are unsigned around 128.
  recipe.data.assign(8u * bits / 8, bits == 8 ? 0x80 : 0x00);
  LevelDescription level;
  const int32_t id = level.next();
  level.Other({{"localId", id},
               {"class", "SoundAsset"},
               {"fields", {{"name", "Widths"}, {"soundType", kClipTypeWave}, {"threeD", 0}, {"loadType", 0},
                           {"audioBytes", Hex(fixtures::WriteWave(recipe))}}}});
  Load(level);
  SoundAsset* clip = Get<SoundAsset>(id);
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(clip->GetSound(), nullptr);
  ASSERT_EQ(clip->GetLengthSamples(), 8u);
  // The largest float under 1. It catches a conversion that rounds up to full scale where it
  // should cut down.
  const float below = std::nextafter(1.0f, 0.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float in[8] = {1.0f, -1.0f, below, -below, nan, 0.5f, 4.0f, -4.0f};
  clip->SetData(in, 8, 0);
  float out[8];
  std::fill(std::begin(out), std::end(out), -123.0f);
  clip->GetData(out, 8, 0);
  // The integer each value must become: truncated toward zero at the
  // largest positive sample of the width, computed here in 64 bits.
  const double full = static_cast<double>((int64_t{1} << (bits - 1)) - 1);
  // Writing scales by the largest positive sample while reading back divides by the power of two
  // above it. So 1.0 does not return as exactly 1: at 8 bits it comes back as 127 / 128 =
  // 0.9921875.
  const double step = 1.0 / static_cast<double>(int64_t{1} << (bits - 1));
  for (int i = 0; i < 8; ++i) {
    // A NaN is the one value that differs from itself. It is sorted out first because std::clamp
    // would not turn it into a number.
    const double clipped = in[i] != in[i] ? 0.0 : std::clamp(static_cast<double>(in[i]), -1.0, 1.0);
    const double expected = std::trunc(clipped * full) * step;
    // A tolerance is needed at the greater widths: at 32 bits the expected value is about
    // 0.9999999995, which float can only hold as 1.
    EXPECT_NEAR(out[i], expected, 1e-7) << "value " << i;
  }
  EXPECT_GT(out[0], 0.99f);
  EXPECT_LT(out[1], -0.99f);
  // The bound is looser than for out[0] because of the 8-bit case: a value just under 1 times 127
  // is cut to 126, and 126 / 128 is about 0.984.
  EXPECT_GT(out[2], 0.98f);
  EXPECT_EQ(out[4], 0.0f);
  EXPECT_GT(out[6], 0.99f);
  EXPECT_LT(out[7], -0.99f);
}

INSTANTIATE_TEST_SUITE_P(Widths, ClipWidths,
                         ::testing::Values(WidthCase{"Bits8", 8}, WidthCase{"Bits16", 16}, WidthCase{"Bits24", 24},
                                           WidthCase{"Bits32", 32}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MovieQueue, TakesSixtyThousandBytesOnceAndGivesThemBackInOrder) {
  // This is a plain test without the level fixture, so it has to set up the object model itself
  // before it produces a clip.
  EnsureContentObjectModel();
  SoundAsset* clip = ProduceObjectOfClass<SoundAsset>();
  std::vector<uint8_t> bytes(60000);
  // Multiplying by 7 makes byte 1000 hold 88 while byte 0 holds 0. A second take that returned the
  // front of the queue again would therefore not match.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  EXPECT_TRUE(clip->AppendPendingBytes(bytes.data(), bytes.size()));
  // The first 60000 bytes are still queued, and another 60000 would pass the limit. A refused
  // append must add nothing, which the last take of this test relies on.
  EXPECT_FALSE(clip->AppendPendingBytes(bytes.data(), bytes.size()));
  std::vector<uint8_t> out(1000);
  ASSERT_TRUE(clip->TakePendingBytes(out.data(), out.size()));
  EXPECT_EQ(std::memcmp(out.data(), bytes.data(), 1000), 0);
  ASSERT_TRUE(clip->TakePendingBytes(out.data(), out.size()));
  EXPECT_EQ(std::memcmp(out.data(), bytes.data() + 1000, 1000), 0);
  std::vector<uint8_t> rest(59000);
  // 58000 bytes are left, so 59000 are refused and not handed out in part. Had the refused append
  // been kept, there would be enough and this would succeed.
  EXPECT_FALSE(clip->TakePendingBytes(rest.data(), rest.size()));
  clip->ClearPendingBytes();
  EXPECT_FALSE(clip->TakePendingBytes(out.data(), 1));
  DestroyObjectAndFree(clip);
}

struct RolloffCase {
  const char* name;
  int32_t kind;
  float minDistance;
  float maxDistance;
  float distance;
  float expected;
};

class RolloffLaws : public SoundLevel, public ::testing::WithParamInterface<RolloffCase> {};

TEST_P(RolloffLaws, GiveTheGainOfTheirDefinition) {
  const RolloffCase& c = GetParam();
  auto* emitter = ProduceObjectOfClass<SoundEmitterComponent>();
  // Reset comes before the fields are set so that it cannot overwrite them. The rows give no
  // curve, so the custom law runs on the emitter's default one.
  emitter->Reset();
  emitter->rolloffKind = c.kind;
  emitter->minDistance = c.minDistance;
  emitter->maxDistance = c.maxDistance;
  EXPECT_NEAR(emitter->RolloffGain(c.distance), c.expected, 1e-6f);
  DestroyObjectAndFree(emitter);
}

// The logarithmic law is min / distance beyond min: 2 / 8 = 0.25, and 1 inside it. The linear one
// is (max - distance) / (max - min): (30 - 20) / (30 - 10) = 0.5, and 0 past max. Equal bounds
// would divide by zero there and must give 1, as must a kind the emitter does not know.
INSTANTIATE_TEST_SUITE_P(
    Laws, RolloffLaws,
    ::testing::Values(RolloffCase{"LogarithmicInsideMin", 0, 2.0f, 50.0f, 1.0f, 1.0f},
                      RolloffCase{"LogarithmicAtMin", 0, 2.0f, 50.0f, 2.0f, 1.0f},
                      RolloffCase{"LogarithmicBeyond", 0, 2.0f, 50.0f, 8.0f, 0.25f},
                      RolloffCase{"LinearHalfway", 1, 10.0f, 30.0f, 20.0f, 0.5f},
                      RolloffCase{"LinearPastMax", 1, 10.0f, 30.0f, 40.0f, 0.0f},
                      RolloffCase{"LinearEqualBounds", 1, 10.0f, 10.0f, 500.0f, 1.0f},
                      RolloffCase{"CustomDefaultCurveAtHalf", 2, 1.0f, 100.0f, 50.0f, 0.5f},
                      RolloffCase{"UnknownKind", 7, 1.0f, 100.0f, 50.0f, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundLevel, ASetTimeBeforeAnyChannelIsWherePlayStarts) {
  LevelDescription level;
  const int32_t clip = level.next();
  level.Other({{"localId", clip},
               {"class", "SoundAsset"},
               {"fields", {{"name", "Long"}, {"soundType", kClipTypeWave}, {"threeD", 0},
                           {"audioBytes", Hex(testing::Wave16(testing::Constant(48000, 1000), 1))}}}});
  const int32_t e = level.Component(level.Entity("Source", Vector3(0.0f, 0.0f, 0.0f)), SoundEmitterComponent::kClassId,
                                    "SoundEmitterComponent", {{"clip", Ref(clip)}, {"enabled", 1}, {"playOnActivation", 0}});
  Load(level);
  SoundEmitterComponent* emitter = Get<SoundEmitterComponent>(e);
  // The emitter does not play on activation, so no channel exists yet and the time must be kept
  // until Play makes one: 0.25 s at 48000 samples a second is sample 12000.
  emitter->SetTime(0.25f);
  EXPECT_EQ(emitter->GetTimeSamples(), 12000u);
  emitter->Play();
  ASSERT_NE(emitter->GetChannel(), 0u);
  EXPECT_EQ(emitter->GetTimeSamples(), 12000u);
  // Play on a paused channel resumes it where it is.
  manager_->Update();
  emitter->Pause();
  const uint32_t at = emitter->GetTimeSamples();
  // The handle is kept to prove that Play resumes this channel. A fresh one would have another
  // handle and would begin from a start position.
  const AudioChannelHandle channel = emitter->GetChannel();
  emitter->Play();
  EXPECT_EQ(emitter->GetChannel(), channel);
  EXPECT_EQ(emitter->GetTimeSamples(), at);
  // Starts as true so that a query that left the variable alone would fail the check below.
  bool paused = true;
  ASSERT_EQ(AudioChannelGetPaused(channel, &paused), kAudioOk);
  EXPECT_FALSE(paused);
}

TEST_F(SoundLevel, ZoneValuesAreKeptInTheirRangesAndAStoredRoomRolloffIsDropped) {
  LevelDescription level;
  const int32_t z = level.Component(level.Entity("Zone", Vector3(0.0f, 0.0f, 0.0f)), SoundZoneComponent::kClassId,
                                    "SoundZoneComponent",
                                    {{"enabled", 1}, {"preset", -1}, {"reverb", 3000}, {"room", 5}, {"roomRolloff", 4.0},
                                     {"minDistance", 6.0}, {"maxDistance", 2.0}});
  Load(level, false);
  SoundZoneComponent* zone = Get<SoundZoneComponent>(z);
  ASSERT_NE(zone, nullptr);
  // Stored values are pulled into range on load: reverb 3000 comes down to 2000 and room 5 to 0. A
  // maximum of 2 below the minimum of 6 is raised to 6, and the minimum stays.
  EXPECT_EQ(zone->reverbLevel, 2000);
  EXPECT_EQ(zone->room, 0);
  EXPECT_EQ(zone->roomRolloff, 0.0f);
  EXPECT_EQ(zone->maxDistance, 6.0f);
  EXPECT_NE(zone->GetZone(), nullptr);
  // The setter keeps the same rule as loading: 1 is below the minimum, so the maximum stops at 6.
  zone->SetMaxDistance(1.0f);
  EXPECT_EQ(zone->maxDistance, zone->minDistance);
  // A custom record carries the fields; a preset its table row.
  const AudioReverbProperties custom = zone->BuildProperties(-1);
  EXPECT_EQ(custom.environment, -1);
  EXPECT_EQ(custom.reverb, 2000);
  EXPECT_EQ(custom.flags, SoundZoneComponent::kCustomFlags);
  for (int32_t i = 0; i < kReverbPresetCount; ++i) {
    const AudioReverbProperties preset = zone->BuildProperties(i);
    // Compares the whole record byte for byte, so a preset must come straight from its table row,
    // untouched by the zone's own fields. The environment numbers run one behind the index, which
    // gives preset 0 the same -1 as a custom record.
    EXPECT_EQ(std::memcmp(&preset, &ReverbPreset(i), sizeof(preset)), 0) << i;
    EXPECT_EQ(preset.environment, i - 1);
  }
}

TEST_F(SoundLevel, TheListenerFollowsItsEntityWithDefaultAxesForADegenerateRotation) {
  LevelDescription level;
  const int32_t camera = level.Entity("Camera", Vector3(3.0f, 1.0f, -2.0f));
  const int32_t r = level.Component(camera, SoundReceiverComponent::kClassId, "SoundReceiverComponent", {{"enabled", 1}});
  Load(level);
  SoundReceiverComponent* receiver = Get<SoundReceiverComponent>(r);
  ASSERT_NE(receiver, nullptr);
  // Loading an enabled receiver is enough to put it on the manager's list; disabling it at the end
  // of the test must take it off again.
  EXPECT_EQ(manager_->GetFirstReceiver(), receiver);
  manager_->Update();
  const AudioListener& listener = manager_->GetSystem()->GetListener(0);
  EXPECT_EQ(listener.position.x, 3.0f);
  EXPECT_EQ(listener.position.y, 1.0f);
  EXPECT_EQ(listener.position.z, -2.0f);
  // The entity is given no rotation, so the listener faces +z with +y up. The later checks depart
  // from this pose.
  EXPECT_NEAR(listener.forward.z, 1.0f, 1e-6f);
  EXPECT_NEAR(listener.up.y, 1.0f, 1e-6f);
  auto* transform = static_cast<TransformComponent*>(
      receiver->GetEntity()->FindComponentExactClass(TransformComponent::kClassId));
  // A quarter turn about +y: forward becomes +x, up stays.
  const float h = std::sqrt(0.5f);
  // The parts are x, y, z, w. A quarter turn has a half angle of 45 degrees, whose sine and cosine
  // are both the square root of one half.
  transform->SetLocalRotation(Quaternion(0.0f, h, 0.0f, h));
  manager_->Update();
  EXPECT_NEAR(manager_->GetSystem()->GetListener(0).forward.x, 1.0f, 1e-5f);
  EXPECT_NEAR(manager_->GetSystem()->GetListener(0).forward.z, 0.0f, 1e-5f);
  // A zero rotation gives no axes: the defaults stand in.
  transform->SetLocalRotation(Quaternion(0.0f, 0.0f, 0.0f, 0.0f));
  manager_->Update();
  // Compared exactly, unlike the rotated axes above, because nothing is computed here: the default
  // axis is put in as it is.
  EXPECT_EQ(manager_->GetSystem()->GetListener(0).forward.z, 1.0f);
  EXPECT_EQ(manager_->GetSystem()->GetListener(0).up.y, 1.0f);
  receiver->SetEnabled(false);
  EXPECT_EQ(manager_->GetFirstReceiver(), nullptr);
}

}  // namespace
}  // namespace orrery::sound_clip_and_zone_tests

namespace orrery::sound_clip_and_zone_tests {
namespace {

TEST_F(SoundLevel, FinishedOneShotsAreRemovedAndBypassMovesPlayingChannels) {
  LevelDescription level;
  const int32_t shortClip = level.next();
  level.Other({{"localId", shortClip},
               {"class", "SoundAsset"},
               {"fields", {{"name", "Click"}, {"soundType", kClipTypeWave}, {"threeD", 0},
                           {"audioBytes", Hex(testing::Wave16(testing::Constant(500, 1000), 1))}}}});
  const int32_t longClip = level.next();
  level.Other({{"localId", longClip},
               {"class", "SoundAsset"},
               {"fields", {{"name", "Drone"}, {"soundType", kClipTypeWave}, {"threeD", 0},
                           {"audioBytes", Hex(testing::Wave16(testing::Constant(48000, 1000), 1))}}}});
  const int32_t e = level.Component(level.Entity("Source", Vector3(0.0f, 0.0f, 0.0f)), SoundEmitterComponent::kClassId,
                                    "SoundEmitterComponent", {{"clip", Ref(longClip)}, {"enabled", 1}});
  Load(level);
  SoundEmitterComponent* emitter = Get<SoundEmitterComponent>(e);
  // The stored emitter does not mention playOnActivation, so this also shows that an emitter plays
  // on activation by default.
  ASSERT_NE(emitter->GetChannel(), 0u);
  emitter->PlayOneShot(Get<SoundAsset>(shortClip), 1.0f);
  // The long one-shot is started between the two short ones. Removal then has to pass over an
  // entry it keeps and still find the one behind it.
  emitter->PlayOneShot(Get<SoundAsset>(longClip), 0.5f);
  emitter->PlayOneShot(Get<SoundAsset>(shortClip), 1.0f);
  // The emitter's main channel is not among the three; it is tested separately below.
  ASSERT_EQ(emitter->GetOneShotCount(), 3u);
  for (int u = 0; u < 3; ++u) manager_->Update();
  // The two short ones have ended; the long one is kept.
  EXPECT_EQ(emitter->GetOneShotCount(), 1u);
  AudioChannelGroup* group = nullptr;
  ASSERT_EQ(AudioChannelGetChannelGroup(emitter->GetChannel(), &group), kAudioOk);
  EXPECT_EQ(group, emitter->GetEffectGroup());
  // The channel is already playing in the effect group, so the switch must move it at once and not
  // wait for the next Play.
  emitter->SetBypassEffects(true);
  ASSERT_EQ(AudioChannelGetChannelGroup(emitter->GetChannel(), &group), kAudioOk);
  EXPECT_EQ(group, emitter->GetDryGroup());
  AudioChannelGroup* parent = nullptr;
  ASSERT_EQ(AudioChannelGroupGetParentGroup(emitter->GetDryGroup(), &parent), kAudioOk);
  EXPECT_EQ(parent, manager_->GetSoundGroup());
  // Ignoring the volume re-parents the dry group itself. The channels in it need no move of their
  // own, since they follow their group.
  emitter->SetIgnoreVolume(true);
  ASSERT_EQ(AudioChannelGroupGetParentGroup(emitter->GetDryGroup(), &parent), kAudioOk);
  EXPECT_EQ(parent, manager_->GetUnscaledGroup());
}

}  // namespace
}  // namespace orrery::sound_clip_and_zone_tests
