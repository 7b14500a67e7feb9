// Sound creation through the system's entry: the mode's normalisation, the
// caller's creation record, user-created and raw sounds, stream buffer
// sizing, codec probing over WAV, AIFF and raw files, naming, and hostile
// files that leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../channel/PlaybackHarness.h"
#include "../codec/CodecHarness.h"
#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/output/SoftwareOutput.h"

namespace orrery::sound_creation_tests {
namespace {

using testing::PlaybackSystem;

// Gives each test a running system and checks after its release that the engine's pool is back at
// its starting size, so a sound left behind by any test shows up in TearDown.
class SoundCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    system_.Init();
  }
  void TearDown() override {
    system_.Release();
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  // Creates from a block of memory. The length in the record is always overwritten with the size
  // of the block, also in a record the caller passes in; the other fields stay as the caller set
  // them.
  AudioResult FromMemory(const fixtures::Bytes& bytes, uint32_t mode, AudioSound** sound,
                         AudioExtendedInfo* info = nullptr) {
    AudioExtendedInfo own;
    AudioExtendedInfo* use = info != nullptr ? info : &own;
    use->length = static_cast<uint32_t>(bytes.size());
    return AudioSystemCreateSound(system_.get(), reinterpret_cast<const char*>(bytes.data()), mode | kModeOpenMemory,
                                  use, sound);
  }
  // The default is 100 stereo frames of 16 bits, 400 bytes of sample data behind the headers.
  static fixtures::Bytes SmallWave(uint16_t channels = 2, uint32_t frames = 100) {
    fixtures::WaveRecipe r;
    r.channels = channels;
    r.data = fixtures::PcmFrames(frames, channels, 16, false);
    return fixtures::WriteWave(r);
  }
  PlaybackSystem system_;
  uint64_t poolBefore_ = 0;
};

// ---- the mode word ----

struct ModeCase {
  const char* name;
  uint32_t mode;
  // Every bit in mustHave has to be set in the result and no bit of mustLack may be. Bits in
  // neither mask are not checked.
  uint32_t mustHave;
  uint32_t mustLack;
};

class ModeNormalisation : public SoundCreation, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeNormalisation, TheSoundsModeFollowsTheRules) {
  const ModeCase& c = GetParam();
  // The rule is tested twice: here as a plain function with no hardware channels, and below on the
  // mode that a created sound reports. The second check fails if creation doesn't apply the rule
  // or changes the bits afterwards.
  const uint32_t normalised = NormaliseSoundMode(c.mode, 0);
  EXPECT_EQ(normalised & c.mustHave, c.mustHave);
  EXPECT_EQ(normalised & c.mustLack, 0u);
  AudioSound* sound = nullptr;
  ASSERT_EQ(FromMemory(SmallWave(), c.mode, &sound), kAudioOk);
  uint32_t mode = 0;
  ASSERT_EQ(AudioSoundGetMode(sound, &mode), kAudioOk);
  EXPECT_EQ(mode & c.mustHave, c.mustHave);
  EXPECT_EQ(mode & c.mustLack, 0u);
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
}

// In the first case 0x40000 goes in and must be gone while 0x8 stays. In the second, 0x200000
// alone must gain 0x10 without gaining 0x8. In the third, 0x80 survives and both 0x100 and 0x200
// are dropped. In the last, 0x20 is exchanged for 0x40.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeNormalisation,
    ::testing::Values(ModeCase{"TwoDClearsThreeDOptions", 0x8 | 0x40000, 0x8, 0x40000 | 0x10},
                      ModeCase{"ALinearRolloffMakesItThreeD", 0x200000, 0x10 | 0x200000, 0x8},
                      ModeCase{"StreamWinsOverSampleAndCompressed", 0x80 | 0x100 | 0x200, 0x80, 0x100 | 0x200},
                      ModeCase{"HardwareWithoutHardwareChannelsIsSoftware", 0x20, 0x40, 0x20}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// Compares whole words, unlike the masked cases above, so a stray extra bit fails too. The second
// argument is the number of hardware channels.
TEST(SoundModeRules, CompressedAloneDropsTheSampleBitAndHardwareStaysWithChannels) {
  EXPECT_EQ(NormaliseSoundMode(0x100 | 0x200, 0), 0x200u);
  EXPECT_EQ(NormaliseSoundMode(0x20, 8), 0x20u);  // hardware channels exist
  EXPECT_EQ(NormaliseSoundMode(0x20 | 0x40, 0), 0x60u);  // software asked: left as it is
}

// ---- the creation record ----

struct RecordSizeCase {
  const char* name;
  int32_t size;
  AudioResult result;
};

class RecordSize : public SoundCreation, public ::testing::WithParamInterface<RecordSizeCase> {};

TEST_P(RecordSize, OnlyTheRecordsOwnSizeIsAccepted) {
  AudioExtendedInfo info;
  // Replaces the size that the record was constructed with; nothing else in it is unusual.
  info.size = GetParam().size;
  // Starts as a non-null pointer that is never followed, so finding null afterwards proves that
  // the refused call cleared it.
  AudioSound* sound = reinterpret_cast<AudioSound*>(&info);
  EXPECT_EQ(FromMemory(SmallWave(), 0, &sound, &info), GetParam().result);
  if (GetParam().result != kAudioOk) {
    EXPECT_EQ(sound, nullptr);
  } else {
    EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
  }
}

// The sizes lie on both sides of 136, so a check for "at least" or "at most" would let one of them
// through.
INSTANTIATE_TEST_SUITE_P(Sizes, RecordSize,
                         ::testing::Values(RecordSizeCase{"OneShort", 135, kAudioInvalidArgument},
                                           RecordSizeCase{"OneOver", 137, kAudioInvalidArgument},
                                           RecordSizeCase{"Zero", 0, kAudioInvalidArgument},
                                           RecordSizeCase{"Exact", 136, kAudioOk}),
                         [](const ::testing::TestParamInfo<RecordSizeCase>& info) {
                           return std::string(info.param.name);
                         });

// Each call lacks something different: the first gives only a length, the second has no channels,
// the third no frequency, the fourth no record at all, and the fifth has neither a name nor a
// record. All must be refused as invalid arguments.
TEST_F(SoundCreation, RawAndUserSoundsNeedFormatChannelsAndFrequency) {
  AudioExtendedInfo info;
  info.length = 400;
  AudioSound* sound = nullptr;
  EXPECT_EQ(AudioSystemCreateSound(system_.get(), nullptr, kModeOpenUser, &info, &sound), kAudioInvalidArgument);
  info.format = kSampleFormatPcm16;
  info.channels = 0;
  info.defaultFrequency = 44100;
  EXPECT_EQ(AudioSystemCreateSound(system_.get(), nullptr, kModeOpenUser, &info, &sound), kAudioInvalidArgument);
  // Channels are put right before the frequency is taken away, so the next refusal can come only
  // from the frequency.
  info.channels = 2;
  info.defaultFrequency = 0;
  EXPECT_EQ(AudioSystemCreateSound(system_.get(), nullptr, kModeOpenUser, &info, &sound), kAudioInvalidArgument);
  EXPECT_EQ(AudioSystemCreateSound(system_.get(), nullptr, kModeOpenUser, nullptr, &sound), kAudioInvalidArgument);
  EXPECT_EQ(AudioSystemCreateSound(system_.get(), nullptr, 0, nullptr, &sound), kAudioInvalidArgument);
  // One check covers all five calls: none of them may have written a pointer.
  EXPECT_EQ(sound, nullptr);
}

// ---- lengths from byte counts ----

struct LengthCase {
  const char* name;
  int32_t format;
  uint32_t bytes;
  int32_t channels;
  uint32_t samples;
};

class LengthFromBytes : public ::testing::TestWithParam<LengthCase> {};

// A plain calculation, tested without a system.
TEST_P(LengthFromBytes, FollowsTheFormatTable) {
  const LengthCase& c = GetParam();
  EXPECT_EQ(SoundSamplesForBytes(c.format, c.bytes, c.channels), c.samples);
}

// PCM divides by channels and sample size: 400 / (2 * 2) = 100, 30 / 3 = 10, 80 / (2 * 4) = 10.
// The block formats count blocks per channel: 72 stereo bytes are one block of 36 bytes each and
// give 64 samples, and 64 stereo bytes are two blocks of 16 each and give 56. Compressed data
// gives bytes over channels, 1000 / 2 = 500. No channels, or a format above the table, gives 0
// instead of a division by zero or a read past the table.
INSTANTIATE_TEST_SUITE_P(
    Table, LengthFromBytes,
    ::testing::Values(LengthCase{"ImaStereo72Bytes", 7, 72, 2, 64}, LengthCase{"Pcm16Stereo", 2, 400, 2, 100},
                      LengthCase{"Pcm24Mono", 3, 30, 1, 10}, LengthCase{"FloatStereo", 5, 80, 2, 10},
                      LengthCase{"Adpcm4Mono", 6, 16, 1, 28}, LengthCase{"Adpcm28Stereo", 8, 64, 2, 56},
                      LengthCase{"CompressedCountsBytes", 11, 1000, 2, 500}, LengthCase{"NoChannels", 2, 400, 0, 0},
                      LengthCase{"FormatAboveTheTable", 13, 400, 1, 0}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// The application's PCM callback fills the sound as it is created.
AudioResult FillRamp(void* user, void* buffer, uint32_t bytes) {
  // The user pointer is the test's call counter, so a wrong pointer would show in the count.
  int* calls = static_cast<int*>(user);
  int16_t* samples = static_cast<int16_t*>(buffer);
  // Runs over single samples, not frames. No value in the ramp is 0, because 300 is no multiple of
  // 7, so data that was left silent can't pass for it.
  for (uint32_t i = 0; i < bytes / 2; ++i) samples[i] = static_cast<int16_t>(i * 7 - 300);
  ++*calls;
  return kAudioOk;
}

// 400 bytes of 16-bit stereo are 400 / (2 * 2) = 100 frames.
TEST_F(SoundCreation, AUserSoundTakesItsFormatFromTheRecordAndItsDataFromTheCallback) {
  int calls = 0;
  AudioExtendedInfo info;
  info.length = 400;
  info.format = kSampleFormatPcm16;
  info.channels = 2;
  info.defaultFrequency = 22050;
  info.pcmRead = &FillRamp;
  info.userData = &calls;
  AudioSound* sound = nullptr;
  // There is no name to open: the record describes the format and the callback brings the samples.
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), nullptr, kModeOpenUser, &info, &sound), kAudioOk);
  uint32_t length = 0;
  ASSERT_EQ(AudioSoundGetLength(sound, &length, kTimeUnitSamples), kAudioOk);
  EXPECT_EQ(length, 100u);
  int32_t type = 0;
  ASSERT_EQ(AudioSoundGetFormat(sound, &type, nullptr, nullptr, nullptr), kAudioOk);
  EXPECT_EQ(type, kSoundTypeUser);
  // The whole 400 bytes must be asked for in one call. FillRamp restarts its ramp each time, so a
  // second call would also break the comparison below.
  EXPECT_EQ(calls, 1);
  void* first = nullptr;
  uint32_t firstLength = 0;
  ASSERT_EQ(AudioSoundLock(sound, 0, 400, &first, nullptr, &firstLength, nullptr), kAudioOk);
  ASSERT_EQ(firstLength, 400u);
  const int16_t* samples = static_cast<const int16_t*>(first);
  // 200 samples are the 100 frames times two channels.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(samples[i], static_cast<int16_t>(i * 7 - 300)) << i;
  EXPECT_EQ(AudioSoundUnlock(sound, first, nullptr, firstLength, 0), kAudioOk);
  void* user = nullptr;
  EXPECT_EQ(AudioSoundGetUserData(sound, &user), kAudioOk);
  EXPECT_EQ(user, &calls);
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
}

// ---- stream decode buffers ----

struct DecodeCase {
  const char* name;
  uint32_t codecBlock;
  uint32_t buffer;
  // The expected results, in samples like the two inputs above: the size of one block and of the
  // whole buffer.
  uint32_t block;
  uint32_t total;
};

class DecodeBuffer : public ::testing::TestWithParam<DecodeCase> {};

// Needs no system, as the sizes depend only on the codec's block and the buffer asked for.
TEST_P(DecodeBuffer, IsWholeBlocksOfAtLeast256Samples) {
  const DecodeCase& c = GetParam();
  uint32_t block = 0;
  uint32_t total = 0;
  SizeStreamDecodeBuffer(c.codecBlock, c.buffer, &block, &total);
  EXPECT_EQ(block, c.block);
  EXPECT_EQ(total, c.total);
}

// A block of 100 grows to 300, the first multiple of at least 256, and three of those fit in 1000,
// giving 900. A block of 7 grows to 37 * 7 = 259 and gives 777. With no codec block the buffer
// itself, 1000, is the block, and the minimum of two blocks makes 2000. For 1152 not even one fits
// in 1000, so the same minimum gives 2304.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeBuffer,
    ::testing::Values(DecodeCase{"SmallBlockGrowsToAMultiple", 100, 1000, 300, 900},
                      DecodeCase{"NoBlockTakesTheBuffer", 0, 1000, 1000, 2000},
                      DecodeCase{"BlockOf256Stays", 256, 1000, 256, 768},
                      DecodeCase{"AtLeastTwoBlocks", 1152, 1000, 1152, 2304},
                      DecodeCase{"OddSmallBlock", 7, 1000, 259, 777}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// ---- probing through the registry ----

TEST_F(SoundCreation, FilesOfEachKindAreOpenedByTheirCodecAndNamedAfterTheFile) {
  // Writes three real files with different channels, rates and lengths, so a value carried over
  // from another file can't pass.
  const std::filesystem::path folder = TestFolder("creation");
  fixtures::WaveRecipe wave;
  wave.channels = 1;
  wave.rate = 22050;
  wave.data = fixtures::PcmFrames(300, 1, 16, false);
  WriteBytes(folder / "tone.wav", fixtures::WriteWave(wave));
  fixtures::AiffRecipe aiff;
  aiff.channels = 2;
  aiff.rate = 32000;
  aiff.data = fixtures::PcmFrames(250, 2, 16, false, true);
  WriteBytes(folder / "tone.aiff", fixtures::WriteAiff(aiff));
  WriteBytes(folder / "tone.raw", fixtures::PcmFrames(120, 2, 16, false));

  struct Expect {
    const char* file;
    uint32_t mode;
    int32_t type;
    int32_t channels;
    uint32_t length;
    float frequency;
  };
  // The raw file has no header: its two channels and 11025 Hz come from the record, and its length
  // of 120 frames from the size of the file.
  const Expect cases[] = {{"tone.wav", 0, kSoundTypeRiffWave, 1, 300, 22050.0f},
                          {"tone.aiff", 0, kSoundTypeAiff, 2, 250, 32000.0f},
                          {"tone.raw", kModeOpenRaw, kSoundTypeRaw, 2, 120, 11025.0f}};
  for (const Expect& e : cases) {
    AudioExtendedInfo info;
    // Filled on every pass but handed over only for the raw file. The other two get no record and
    // must take everything from their headers.
    info.format = kSampleFormatPcm16;
    info.channels = 2;
    info.defaultFrequency = 11025;
    AudioSound* sound = nullptr;
    // Held in a variable so that the pointer from c_str stays valid during the call.
    const std::string path = (folder / e.file).string();
    ASSERT_EQ(AudioSystemCreateSound(system_.get(), path.c_str(), e.mode, (e.mode & kModeOpenRaw) ? &info : nullptr,
                                     &sound),
              kAudioOk)
        << e.file;
    int32_t type = 0;
    int32_t channels = 0;
    ASSERT_EQ(AudioSoundGetFormat(sound, &type, nullptr, &channels, nullptr), kAudioOk);
    EXPECT_EQ(type, e.type) << e.file;
    EXPECT_EQ(channels, e.channels) << e.file;
    uint32_t length = 0;
    ASSERT_EQ(AudioSoundGetLength(sound, &length, kTimeUnitSamples), kAudioOk);
    EXPECT_EQ(length, e.length) << e.file;
    float frequency = 0.0f;
    ASSERT_EQ(AudioSoundGetDefaults(sound, &frequency, nullptr, nullptr, nullptr), kAudioOk);
    EXPECT_EQ(frequency, e.frequency) << e.file;
    char name[64] = {};
    ASSERT_EQ(sound->GetName(name, sizeof(name)), kAudioOk);
    // Only the last part of the path becomes the name, not the folder.
    EXPECT_STREQ(name, e.file);
    EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
  }
  std::filesystem::remove_all(folder);
}

// Uses 24-bit samples to show that they are kept at three bytes each: 700 frames * 2 channels * 3
// bytes = 4200 bytes, the same as in the file.
TEST_F(SoundCreation, TheDecodedDataIsTheFilesSamples) {
  const fixtures::Bytes samples = fixtures::PcmFrames(700, 2, 24, false);
  fixtures::WaveRecipe r;
  r.bits = 24;
  r.data = samples;
  AudioSound* sound = nullptr;
  ASSERT_EQ(FromMemory(fixtures::WriteWave(r), 0, &sound), kAudioOk);
  void* first = nullptr;
  uint32_t firstLength = 0;
  // Asks for more than there is; the length that comes back is cut to the sound's real size.
  ASSERT_EQ(AudioSoundLock(sound, 0, 0xFFFFFFFFu, &first, nullptr, &firstLength, nullptr), kAudioOk);
  ASSERT_EQ(firstLength, samples.size());
  EXPECT_EQ(0, std::memcmp(first, samples.data(), samples.size()));
  // Starts with a letter in it, so the empty string below must have been written by GetName.
  char name[8] = {'x'};
  ASSERT_EQ(sound->GetName(name, sizeof(name)), kAudioOk);
  EXPECT_STREQ(name, "");  // a sound from memory has no file name to take
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
}

TEST_F(SoundCreation, MoreChannelsThanTheMixerTakesGive77AndLeaveNothing) {
  // Memory, live objects and the system's list of sounds are checked separately, since a half-made
  // sound could be gone from one and still be held in another.
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  const uint32_t live = LiveObjectCount();
  AudioSound* sound = nullptr;
  // The file is well formed, eight channels of 50 frames, so the refusal is about the number of
  // channels and not about the format.
  EXPECT_EQ(FromMemory(SmallWave(8, 50), 0, &sound), kAudioTooManyChannels);
  EXPECT_EQ(sound, nullptr);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
  EXPECT_EQ(LiveObjectCount(), live);
  EXPECT_EQ(system_->CountSounds(), 0);
}

TEST_F(SoundCreation, AMissingFileAndAnUnknownFormatGiveTheirResults) {
  AudioSound* sound = nullptr;
  EXPECT_EQ(AudioSystemCreateSound(system_.get(), "/nonexistent/folder/x.wav", 0, nullptr, &sound),
            kAudioFileNotFound);
  // 500 equal bytes that no codec recognises. The result has to differ from that of a missing
  // file, so callers can tell the two apart.
  fixtures::Bytes junk(500, 0x5A);
  EXPECT_EQ(FromMemory(junk, 0, &sound), kAudioUnsupported);
  EXPECT_EQ(sound, nullptr);
}

// ---- hostile files through the entry ----

struct HostileCase {
  const char* name;
  // A plain function pointer; the lambdas in the table convert to it because they capture nothing.
  fixtures::Bytes (*make)();
};

// The change is made after the samples are generated and before the file is written, so the header
// can contradict the data that follows it.
fixtures::Bytes WithWave(void (*change)(fixtures::WaveRecipe&)) {
  fixtures::WaveRecipe r;
  r.data = fixtures::PcmFrames(64, 2, 16, false);
  change(r);
  return fixtures::WriteWave(r);
}

fixtures::Bytes WithAiff(void (*change)(fixtures::AiffRecipe&)) {
  fixtures::AiffRecipe r;
  r.data = fixtures::PcmFrames(20, 2, 16, false, true);
  change(r);
  return fixtures::WriteAiff(r);
}

class HostileFile : public SoundCreation, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileFile, GivesOneResultAndLeavesNothingBehind) {
  // Kept in a variable for the whole test, because the sound is opened straight from the address
  // of these bytes.
  const fixtures::Bytes bytes = GetParam().make();
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  const uint32_t live = LiveObjectCount();
  // An address that is never followed; it only shows whether a failed creation sets the pointer to
  // null.
  AudioSound* sound = reinterpret_cast<AudioSound*>(1);
  const AudioResult result = FromMemory(bytes, 0, &sound);
  EXPECT_NE(result, kAudioOk);
  EXPECT_EQ(sound, nullptr);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
  EXPECT_EQ(LiveObjectCount(), live);
  EXPECT_EQ(system_->CountSounds(), 0);
}

// Some cases fix blockAlign by hand: with channels at 0 or 65535 the header still claims 4 bytes
// to a frame. The IMA case gives 6 bytes to a block, less than the 8 that two channels need for
// their block headers alone. "Empty" is one zero byte, not a length of zero.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileFile,
    ::testing::Values(
        HostileCase{"WaveFormatChunkOfTwoBytes", [] { return WithWave([](fixtures::WaveRecipe& s) { s.formatChunkBytes = 2; }); }},
        HostileCase{"WaveChannelsZero", [] { return WithWave([](fixtures::WaveRecipe& s) { s.channels = 0; s.blockAlign = 4; }); }},
        HostileCase{"WaveChannels65535", [] { return WithWave([](fixtures::WaveRecipe& s) { s.channels = 65535; s.blockAlign = 4; }); }},
        HostileCase{"WaveBitsSeven", [] { return WithWave([](fixtures::WaveRecipe& s) { s.bits = 7; s.blockAlign = 2; }); }},
        HostileCase{"WaveRateZero", [] { return WithWave([](fixtures::WaveRecipe& s) { s.rate = 0; }); }},
        HostileCase{"WaveDataMissing", [] { return WithWave([](fixtures::WaveRecipe& s) { s.withData = false; }); }},
        HostileCase{"WaveImaBlockAlignShort", [] { return WithWave([](fixtures::WaveRecipe& s) { s.tag = 0x11; s.bits = 4; s.blockAlign = 6; }); }},
        HostileCase{"AiffNoSoundData", [] { return WithAiff([](fixtures::AiffRecipe& s) { s.withData = false; }); }},
        HostileCase{"AiffChannelsZero", [] { return WithAiff([](fixtures::AiffRecipe& s) { s.channels = 0; s.data.clear(); }); }},
        HostileCase{"AiffRateZero", [] { return WithAiff([](fixtures::AiffRecipe& s) { s.rate = 0; }); }},
        HostileCase{"AiffBitsZero", [] { return WithAiff([](fixtures::AiffRecipe& s) { s.bits = 0; }); }},
        HostileCase{"Empty", [] { return fixtures::Bytes(1, 0); }}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Cuts a valid file at each length from one byte to one short of the whole, so every header field
// and chunk boundary is at some point the place where the data ends.
TEST_F(SoundCreation, AWaveCutAtEveryByteGivesOneClearResultAndLeaksNothing) {
  fixtures::WaveRecipe recipe;
  recipe.data = fixtures::PcmFrames(40, 2, 16, false);
  // The loop adds its own data to the file, and so more places to cut.
  recipe.loop = true;
  recipe.loopStart = 1;
  recipe.loopEnd = 30;
  const fixtures::Bytes whole = fixtures::WriteWave(recipe);
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    // A copy of exactly the cut length, so a codec that reads too far leaves the buffer and
    // doesn't find the rest of the file there.
    fixtures::Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    AudioSound* sound = nullptr;
    const AudioResult result = FromMemory(part, 0, &sound);
    // Some cuts may still give a sound, for instance within the samples. The test fixes no result
    // per cut; it asks only that the result and the pointer agree.
    if (result == kAudioOk) {
      ASSERT_NE(sound, nullptr);
      EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
    } else {
      EXPECT_EQ(sound, nullptr) << cut;
    }
    // Stops at the first cut that leaks. Going on would report every later cut as well, as they
    // share the same starting figure.
    ASSERT_EQ(GetEnginePool().GetCurrentBytes(), before) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace orrery::sound_creation_tests
