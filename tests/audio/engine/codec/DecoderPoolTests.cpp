// Pools of ready-made decoders, and IMA ADPCM and MPEG samples kept
// compressed in memory playing through them: the mix of a sample kept
// compressed equals the mix of the same file decoded to 16-bit PCM at
// creation, sample for sample, also across its loop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../channel/PlaybackHarness.h"
#include "CodecHarness.h"
#include "CompressedFixtures.h"
#include "audio/engine/codec/DecoderPool.h"
#include "audio/engine/codec/ImaAdpcm.h"
#include "audio/engine/codec/MpegCodec.h"
#include "audio/engine/codec/RiffWaveCodec.h"
#include "audio/engine/output/SoftwareOutput.h"
#include "audio/engine/system/AudioSystemParts.h"

namespace orrery::decoder_pool_tests {
namespace {

using testing::PlaybackOptions;
using testing::PlaybackSystem;

// Pairs the WAVE sound type with the WAVE codec's prepare function, because IMA ADPCM blocks reach
// the pool from RIFF/WAVE files. Tests copy this value and spoil one part of it to provoke a
// refusal.
PooledDecoderCodec ImaCodec() {
  PooledDecoderCodec codec;
  codec.soundType = kSoundTypeRiffWave;
  codec.prepare = &RiffWavePreparePooledDecoder;
  return codec;
}

// Each test gets a fresh system and an empty pool, and TearDown turns every one of them into a
// leak check. A test may therefore finish with decoders still acquired: releasing the pool has to
// free those too.
class DecoderPools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before Init, so that the system's own allocations are part of the balance checked in
    // TearDown.
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    system_.Init();
  }
  void TearDown() override {
    // The pool goes first, while the system its decoders were created with still exists.
    pool_.Release();
    system_.Release();
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  PlaybackSystem system_;
  DecoderPool pool_;
  uint64_t poolBefore_ = 0;
};

TEST_F(DecoderPools, CreatedTwiceWithTheSameCountMakesNothingNewAndAnotherCountGives33) {
  ASSERT_EQ(pool_.Create(system_.get(), kDecoderKindIma, kDecoderBlockIma, 4, ImaCodec()), kAudioOk);
  EXPECT_EQ(pool_.GetCount(), 4);
  // The byte count shows that a repeated Create allocates nothing; its result alone could not tell
  // a reused pool from one built a second time.
  const uint64_t made = GetEnginePool().GetCurrentBytes();
  EXPECT_EQ(pool_.Create(system_.get(), kDecoderKindIma, kDecoderBlockIma, 4, ImaCodec()), kAudioOk);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), made);
  // A pool keeps the size it was first made with. Asking for 5 after 4 is an error, not a resize,
  // and the four decoders stay.
  EXPECT_EQ(pool_.Create(system_.get(), kDecoderKindIma, kDecoderBlockIma, 5, ImaCodec()), kAudioExhausted);
  EXPECT_EQ(pool_.GetCount(), 4);
}

// One refused Create call. The defaulted fields at the end keep the rows short: only those that
// change the sound type or the codec's source name them.
struct RefusalCase {
  const char* name;
  int32_t kind;
  int32_t count;
  bool withPrepare;
  AudioResult expected;
  int32_t soundType = kSoundTypeRiffWave;
  bool kindsOwnCodec = false;  // the codec the kind has registered, not IMA ADPCM's
};

class DecoderPoolRefusals : public DecoderPools, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DecoderPoolRefusals, GiveTheirResultAndLeaveNothingBehind) {
  const RefusalCase& c = GetParam();
  PooledDecoderCodec codec = ImaCodec();
  if (!c.withPrepare) codec.prepare = nullptr;
  // The order matters: the row's prepare and sound type are applied to the IMA codec first, and
  // kindsOwnCodec then replaces the whole value. In a row that sets it, withPrepare and soundType
  // have no effect.
  codec.soundType = c.soundType;
  if (c.kindsOwnCodec) codec = GetPooledDecoderCodec(c.kind);
  // Taken after SetUp has initialised the system, so the comparison below covers just what the
  // refused Create allocated and had to give back.
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  // The block constant is the IMA one in every row, whatever the kind, so the refusal comes from
  // the kind, the count or the codec.
  EXPECT_EQ(pool_.Create(system_.get(), c.kind, kDecoderBlockIma, c.count, codec), c.expected);
  EXPECT_EQ(pool_.GetCount(), 0);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
}

// The counts 0 and 256 are both invalid arguments, while an unknown kind or a codec that cannot
// prepare decoders is unsupported. A sound type without a registered codec passes those checks and
// fails at the lookup, hence its different result.
INSTANTIATE_TEST_SUITE_P(
    Pools, DecoderPoolRefusals,
    ::testing::Values(RefusalCase{"Count256", kDecoderKindIma, 256, true, kAudioInvalidArgument},
                      RefusalCase{"CountZero", kDecoderKindIma, 0, true, kAudioInvalidArgument},
                      RefusalCase{"KindThree", 3, 4, true, kAudioUnsupported},
                      RefusalCase{"CodecWithoutPrepare", kDecoderKindIma, 4, false, kAudioUnsupported},
                      // Raw data has no pooled codec of its own.
                      RefusalCase{"RawWithoutItsCodec", kDecoderKindRaw, 4, true, kAudioUnsupported,
                                  kSoundTypeRiffWave, true},
                      // A sound type no registered codec decodes.
                      RefusalCase{"SoundTypeOfNoRegisteredCodec", kDecoderKindIma, 4, true, kAudioNotFound, 99}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(DecoderPools, TheMpegKindIsMadeOfInstancesOfTheRegisteredMpegCodec) {
  const PooledDecoderCodec mpeg = GetPooledDecoderCodec(kDecoderKindMpeg);
  EXPECT_EQ(mpeg.soundType, kSoundTypeMpeg);
  ASSERT_EQ(pool_.Create(system_.get(), kDecoderKindMpeg, kDecoderBlockMpeg, 3, mpeg), kAudioOk);
  EXPECT_EQ(pool_.GetCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    PooledDecoder* d = nullptr;
    // None of the three is given back, so each pass must receive another decoder, and TearDown
    // releases the pool with all of them in use.
    ASSERT_EQ(pool_.Acquire(&d), kAudioOk);
    ASSERT_NE(d->codec, nullptr);
    // Comparing the open function identifies the codec behind the decoder without having to decode
    // anything.
    EXPECT_EQ(d->codec->description.open, GetMpegCodecDescription()->open);
  }
}

TEST_F(DecoderPools, WithEveryDecoderInUseAcquireAndHasFreeGive10) {
  ASSERT_EQ(pool_.Create(system_.get(), kDecoderKindIma, kDecoderBlockIma, 3, ImaCodec()), kAudioOk);
  PooledDecoder* taken[3] = {};
  // The loop variable is a reference to the array's pointer, so Acquire writes straight into
  // taken; a plain copy would leave the array null.
  for (PooledDecoder*& d : taken) ASSERT_EQ(pool_.Acquire(&d), kAudioOk);
  EXPECT_NE(taken[0], taken[1]);
  PooledDecoder* more = nullptr;
  EXPECT_EQ(pool_.Acquire(&more), kAudioNoFreeChannel);
  EXPECT_EQ(more, nullptr);
  EXPECT_EQ(pool_.HasFree(), kAudioNoFreeChannel);
  // Just one decoder is free after this, so the next Acquire can return no other than taken[1].
  // That makes the check independent of the order in which the pool searches.
  pool_.Give(taken[1]);
  EXPECT_EQ(pool_.HasFree(), kAudioOk);
  ASSERT_EQ(pool_.Acquire(&more), kAudioOk);
  EXPECT_EQ(more, taken[1]);
}

// The system is created but not initialised, unlike in the fixture. The arguments are the ones
// that succeed there, so the result can come only from the state of the system.
TEST(DecoderPoolsWithoutOutput, ASystemWithoutSoftwareOutputGives49) {
  AudioSystem* system = nullptr;
  ASSERT_EQ(AudioSystemCreate(&system), kAudioOk);
  DecoderPool pool;
  EXPECT_EQ(pool.Create(system, kDecoderKindIma, kDecoderBlockIma, 4, ImaCodec()), kAudioNotInThisConfiguration);
  ASSERT_EQ(AudioSystemRelease(system), kAudioOk);
}

// ---- playing samples kept compressed ----

struct ImaPlayCase {
  const char* name;
  uint16_t channels;
  bool loop;
};

// Builds a WAVE file of IMA ADPCM (format tag 0x11). A block has 36 bytes per channel: a 4-byte
// header that holds one sample, then 32 bytes with two 4-bit samples each, so 1 + 64 = 65 frames.
// Stereo doubles the block to 72 bytes and still gives 65 frames.
fixtures::Bytes ImaFile(uint16_t channels, uint32_t blocks) {
  fixtures::WaveRecipe r;
  r.tag = 0x11;
  r.bits = 4;
  r.channels = channels;
  r.rate = 48000;
  r.blockAlign = static_cast<uint16_t>(36 * channels);
  r.samplesPerBlock = static_cast<uint16_t>(ImaSamplesPerBlock(r.blockAlign, channels));
  r.data = fixtures::ImaBlocks(blocks, channels, r.blockAlign);
  return fixtures::WriteWave(r);
}

class CompressedIma : public ::testing::TestWithParam<ImaPlayCase> {};

// Plays a sound from its start and returns only its own mix. It uses EXPECT because gtest's ASSERT
// macros need a function that returns void.
std::vector<float> PlayAndMix(PlaybackSystem& system, AudioSound* sound, int blocks) {
  AudioChannelHandle handle = 0;
  EXPECT_EQ(AudioSystemPlaySound(system.get(), -1, sound, false, &handle), kAudioOk);
  // Clearing after the start but before the first block drops what earlier sounds mixed and loses
  // nothing of this one.
  system.ClearMixed();
  system.MixBlocks(blocks);
  // Without the stop, a looping sound would go on into the next call's mix, and the comparison of
  // the two mixes would fail. The stop also hands a pooled decoder back.
  AudioChannelStop(handle);  // a sound without a loop has ended by itself
  return system.Mixed();
}

TEST_P(CompressedIma, KeptCompressedPlaysThroughAPooledDecoderLikeTheFileDecodedToPcm) {
  const ImaPlayCase& c = GetParam();
  const uint64_t poolBefore = GetEnginePool().GetCurrentBytes();
  {
    // The system lives in an inner scope so that it is gone before the pool's bytes are compared
    // at the end of the test.
    PlaybackSystem system;
    system.Init();
    const fixtures::Bytes file = ImaFile(c.channels, 150);  // 150 x 65 = 9750 frames
    const uint32_t loop = c.loop ? static_cast<uint32_t>(kModeLoopNormal) : 0u;
    // Both sounds come from the same bytes and differ only in the compressed flag. The formats are
    // checked below, since two PCM sounds would agree without testing a decoder.
    AudioSound* compressed = system.SoundFromBytes(file, kModeCreateCompressed | loop);
    AudioSound* decoded = system.SoundFromBytes(file, loop);
    ASSERT_NE(compressed, nullptr);
    ASSERT_NE(decoded, nullptr);
    int32_t format = 0;
    ASSERT_EQ(AudioSoundGetFormat(compressed, nullptr, &format, nullptr, nullptr), kAudioOk);
    EXPECT_EQ(format, kSampleFormatImaAdpcm);
    ASSERT_EQ(AudioSoundGetFormat(decoded, nullptr, &format, nullptr, nullptr), kAudioOk);
    EXPECT_EQ(format, kSampleFormatPcm16);
    if (c.loop) {
      // The end point is inclusive, so the region is 5000 frames. Frame 1000 lies inside a block
      // (15 x 65 = 975, so 25 frames in), which makes each wrap start decoding mid-block. The 14
      // blocks are 14,336 frames and wrap twice, after 6000 and after 11,000 frames.
      ASSERT_EQ(compressed->SetLoopPoints(1000, kTimeUnitSamples, 5999, kTimeUnitSamples), kAudioOk);
      ASSERT_EQ(decoded->SetLoopPoints(1000, kTimeUnitSamples, 5999, kTimeUnitSamples), kAudioOk);
    }
    const std::vector<float> fromPool = PlayAndMix(system, compressed, 14);
    const std::vector<float> fromPcm = PlayAndMix(system, decoded, 14);
    ASSERT_EQ(fromPool.size(), fromPcm.size());
    size_t loud = 0;
    for (size_t i = 0; i < fromPcm.size(); ++i) {
      // Exact equality is intended: both voices pass through the same mixing, so a difference in
      // any bit comes from the decoding or its position.
      ASSERT_EQ(fromPool[i], fromPcm[i]) << "sample " << i;
      loud += fromPcm[i] != 0.0f ? 1 : 0;
    }
    // Two silent mixes would be equal as well. Without a loop the sound fills 9750 of the 14,336
    // frames, about two thirds, so half is a bound it can meet.
    EXPECT_GT(loud, fromPcm.size() / 2);
    // The decoder went back to its pool when the channel stopped.
    DecoderPool* pool = nullptr;
    ASSERT_EQ(system->GetDecoderPool(kDecoderKindIma, &pool), kAudioOk);
    EXPECT_EQ(pool->HasFree(), kAudioOk);
    ASSERT_EQ(AudioSoundRelease(compressed), kAudioOk);
    ASSERT_EQ(AudioSoundRelease(decoded), kAudioOk);
  }
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore);
}

INSTANTIATE_TEST_SUITE_P(Pools, CompressedIma,
                         ::testing::Values(ImaPlayCase{"Mono", 1, false}, ImaPlayCase{"Stereo", 2, false},
                                           ImaPlayCase{"MonoLooping", 1, true}, ImaPlayCase{"StereoLooping", 2, true}),
                         [](const ::testing::TestParamInfo<ImaPlayCase>& info) { return std::string(info.param.name); });

// ---- MPEG frames kept compressed ----

struct MpegPlayCase {
  const char* name;
  const char* tool;  // lame or twolame
  const char* options;
  uint16_t channels;
  bool loop;
  size_t albumArt = 0;  // bytes of a picture in an ID3v2 tag before the frames (lame only)
};

// Encodes 30,000 frames of a sine with the row's tool. A picture size other than 0 decides first
// and always gives an MP3, so tool counts only without one; there, anything but "lame" gives an
// MP2.
fixtures::Bytes MpegFile(const MpegPlayCase& c) {
  const std::filesystem::path folder = TestFolder("decoder_pool_mpeg");
  // 48 kHz, the output's rate: neither voice resamples.
  const fixtures::Bytes wav = fixtures::SineWave(30000, c.channels, 48000);
  if (c.albumArt != 0) return fixtures::MakeMp3WithAlbumArt(folder, c.name, wav, c.options, c.albumArt);
  return std::string(c.tool) == "lame" ? fixtures::MakeMp3(folder, c.name, wav, c.options)
                                       : fixtures::MakeMp2(folder, c.name, wav, c.options);
}

// Bytes of the ID3v2 tag that starts a file (0 for none).
size_t TagBytes(const fixtures::Bytes& file) {
  // The length check comes first, so the size bytes below are read only when a whole 10-byte tag
  // header is present.
  if (file.size() < 10 || std::memcmp(file.data(), "ID3", 3) != 0) return 0;
  // ID3v2 stores its size in four bytes of 7 bits each and leaves out the 10-byte header. Size
  // bytes 0, 1, 28, 32 mean 16,384 + 3584 + 32 = 20,000, so the function returns 20,010.
  return 10 + (size_t{file[6]} << 21 | size_t{file[7]} << 14 | size_t{file[8]} << 7 | size_t{file[9]});
}

class CompressedMpeg : public ::testing::TestWithParam<MpegPlayCase> {};

TEST_P(CompressedMpeg, KeptCompressedPlaysThroughAPooledDecoderLikeTheFileDecodedToPcm) {
  const MpegPlayCase& c = GetParam();
  const uint64_t poolBefore = GetEnginePool().GetCurrentBytes();
  {
    PlaybackSystem system;
    system.Init();
    const fixtures::Bytes file = MpegFile(c);
    ASSERT_FALSE(file.empty());
    const uint32_t loop = c.loop ? static_cast<uint32_t>(kModeLoopNormal) : 0u;
    AudioSound* compressed = system.SoundFromBytes(file, kModeCreateCompressed | loop);
    // The frame table gives the PCM twin the exact length of its frames.
    AudioSound* decoded = system.SoundFromBytes(file, kMpegModeFrameTable | loop);
    ASSERT_NE(compressed, nullptr);
    ASSERT_NE(decoded, nullptr);
    int32_t format = 0;
    ASSERT_EQ(AudioSoundGetFormat(compressed, nullptr, &format, nullptr, nullptr), kAudioOk);
    EXPECT_EQ(format, kSampleFormatCompressedB);
    ASSERT_EQ(AudioSoundGetFormat(decoded, nullptr, &format, nullptr, nullptr), kAudioOk);
    EXPECT_EQ(format, kSampleFormatPcm16);
    // The loop points set below must mean the same frames in both sounds, so their lengths have to
    // agree first.
    EXPECT_EQ(compressed->length, decoded->length);
    // The sample holds the file's frames as they are, and nothing more: the
    // file's tail after the first frame (lame's info frame, or twolame's
    // first audio frame kept with the rest).
    const uint32_t held = compressed->sample->dataBytes;
    ASSERT_GT(held, 0u);
    // This must hold before the memcmp below, whose start is file.size() - held: a larger held
    // would wrap around and read outside the file.
    ASSERT_LE(held, file.size());
    // The 1500 bytes are room for a first frame that was left out. At 160 kbit/s and 48 kHz a
    // Layer III frame has 144 x 160,000 / 48,000 = 480 bytes.
    EXPECT_GE(held, file.size() - TagBytes(file) - 1500);
    EXPECT_EQ(std::memcmp(compressed->sample->data, file.data() + (file.size() - held), held), 0);
    if (c.loop) {
      // The region is 7000 frames. In 40,960 mixed frames it wraps five times, after 10,000,
      // 17,000, 24,000, 31,000 and 38,000 frames.
      ASSERT_EQ(compressed->SetLoopPoints(3000, kTimeUnitSamples, 9999, kTimeUnitSamples), kAudioOk);
      ASSERT_EQ(decoded->SetLoopPoints(3000, kTimeUnitSamples, 9999, kTimeUnitSamples), kAudioOk);
    }
    // 40 blocks of 1024 frames: past the end of the 30,000 frames, or over
    // several loop wraps, each one a pre-rolled seek in the frames.
    const std::vector<float> fromPool = PlayAndMix(system, compressed, 40);
    const std::vector<float> fromPcm = PlayAndMix(system, decoded, 40);
    ASSERT_EQ(fromPool.size(), fromPcm.size());
    size_t loud = 0;
    for (size_t i = 0; i < fromPcm.size(); ++i) {
      ASSERT_EQ(fromPool[i], fromPcm[i]) << "sample " << i;
      loud += fromPcm[i] != 0.0f ? 1 : 0;
    }
    // A sound without a loop ends after about 30,000 of the 40,960 frames, so it gets the lower
    // bound of a third; a looping one plays through the whole mix.
    EXPECT_GT(loud, fromPcm.size() / (c.loop ? 2 : 3));
    DecoderPool* pool = nullptr;
    ASSERT_EQ(system->GetDecoderPool(kDecoderKindMpeg, &pool), kAudioOk);
    EXPECT_EQ(pool->HasFree(), kAudioOk);
    ASSERT_EQ(AudioSoundRelease(compressed), kAudioOk);
    ASSERT_EQ(AudioSoundRelease(decoded), kAudioOk);
  }
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore);
}

// The looping rows put seeks under test for each layout. Variable-rate frames differ in size, so a
// frame's place cannot be had by multiplying, and the album art moves the first frame some 20,000
// bytes into the file.
INSTANTIATE_TEST_SUITE_P(
    Pools, CompressedMpeg,
    ::testing::Values(MpegPlayCase{"LayerThreeStereo", "lame", "-b 160", 2, false},
                      MpegPlayCase{"LayerThreeStereoLooping", "lame", "-b 160", 2, true},
                      MpegPlayCase{"LayerThreeVariableRateMonoLooping", "lame", "-V 4 -m m", 1, true},
                      MpegPlayCase{"LayerTwoStereoLooping", "twolame", "-b 192", 2, true},
                      MpegPlayCase{"LayerThreeAfterAlbumArtLooping", "lame", "-b 160", 2, true, 20000}),
    [](const ::testing::TestParamInfo<MpegPlayCase>& info) { return std::string(info.param.name); });

TEST(CompressedMpegPool, ADecoderGivenBackPlaysTheNextSoundOfAnotherLayoutFromItsOwnStart) {
  const uint64_t poolBefore = GetEnginePool().GetCurrentBytes();
  {
    PlaybackSystem system;
    system.Init();
    // The two files differ in layer as well as in channel count, so anything the decoder kept from
    // the first sound would show in the second one's mix.
    const MpegPlayCase stereoCase{"ReusedStereo", "lame", "-b 160", 2, false};
    const MpegPlayCase monoCase{"ReusedMono", "twolame", "-b 96 -m m", 1, false};
    const fixtures::Bytes stereoFile = MpegFile(stereoCase);
    const fixtures::Bytes monoFile = MpegFile(monoCase);
    AudioSound* stereo = system.SoundFromBytes(stereoFile, kModeCreateCompressed);
    AudioSound* mono = system.SoundFromBytes(monoFile, kModeCreateCompressed);
    AudioSound* monoPcm = system.SoundFromBytes(monoFile, kMpegModeFrameTable);
    ASSERT_NE(stereo, nullptr);
    ASSERT_NE(mono, nullptr);
    ASSERT_NE(monoPcm, nullptr);
    // The stereo sound stops half-way; the decoder it used is the first free
    // one again and takes the mono sound's frames, layout and start.
    PlayAndMix(system, stereo, 10);
    // 35 blocks are 35,840 frames, past the end of the 30,000, so the comparison covers the mono
    // sound's start, its body and its end.
    const std::vector<float> fromPool = PlayAndMix(system, mono, 35);
    const std::vector<float> fromPcm = PlayAndMix(system, monoPcm, 35);
    ASSERT_EQ(fromPool.size(), fromPcm.size());
    for (size_t i = 0; i < fromPcm.size(); ++i) ASSERT_EQ(fromPool[i], fromPcm[i]) << "sample " << i;
    ASSERT_EQ(AudioSoundRelease(stereo), kAudioOk);
    ASSERT_EQ(AudioSoundRelease(mono), kAudioOk);
    ASSERT_EQ(AudioSoundRelease(monoPcm), kAudioOk);
  }
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore);
}

// Frames cut short or overwritten with noise reach the pooled decoders as
// they are: each such sample is refused at creation or plays, loops and
// stops without harm, and gives its decoder and memory back.
TEST(CompressedMpegPool, CutAndDamagedFramesPlayOrAreRefusedAndLeaveNothingBehind) {
  const uint64_t poolBefore = GetEnginePool().GetCurrentBytes();
  {
    PlaybackSystem system;
    system.Init();
    const fixtures::Bytes whole = MpegFile(MpegPlayCase{"Damaged", "lame", "-V 5", 2, false});
    ASSERT_FALSE(whole.empty());
    std::vector<fixtures::Bytes> files;
    // The cuts run from less than one 4-byte frame header, through a few early frames, to a file
    // that lacks only its last byte.
    for (size_t cut : {size_t{3}, size_t{200}, size_t{1000}, whole.size() / 2, whole.size() - 1}) {
      files.emplace_back(whole.begin(), whole.begin() + static_cast<long>(cut));
    }
    fixtures::Bytes noisy = whole;
    // A fixed seed makes the noise the same in each run, so a failure can be repeated. The
    // unsigned product wraps by definition, and the byte is taken from bits 16 to 23.
    uint32_t seed = 12345;
    for (size_t i = noisy.size() / 3; i < noisy.size() / 3 + 700; ++i) {
      seed = seed * 1103515245u + 12345u;
      noisy[i] = static_cast<uint8_t>(seed >> 16);
    }
    // Sync words everywhere: every one a candidate header.
    for (size_t i = noisy.size() / 2; i + 1 < noisy.size() / 2 + 400; i += 2) {
      noisy[i] = 0xFF;
      noisy[i + 1] = 0xFB;
    }
    files.push_back(noisy);
    int playing = 0;
    for (const fixtures::Bytes& file : files) {
      SCOPED_TRACE(file.size());
      AudioExtendedInfo info;
      // The sound is opened from a bare pointer, so this length is the only thing that tells the
      // system where a cut file ends.
      info.length = static_cast<uint32_t>(file.size());
      AudioSound* sound = nullptr;
      const AudioResult made = AudioSystemCreateSound(system.get(), reinterpret_cast<const char*>(file.data()),
                                                      kModeCreateCompressed | kModeLoopNormal | kModeOpenMemory,
                                                      &info, &sound);
      EXPECT_TRUE(made == kAudioOk || made == kAudioUnsupported) << made;
      // A refused file has no sound to play or release; the pool balance at the end still covers
      // what its creation allocated.
      if (sound == nullptr) continue;
      AudioChannelHandle handle = 0;
      const AudioResult played = AudioSystemPlaySound(system.get(), -1, sound, false, &handle);
      // Damage may also show only when a decoder is prepared, so a sound that was created can
      // still be refused here. It is released below either way.
      EXPECT_TRUE(played == kAudioOk || played == kAudioUnsupported) << played;
      // Blocks are mixed even after a refused play, so the system must also keep running when no
      // channel was started.
      system.MixBlocks(8);
      if (played == kAudioOk) {
        ++playing;
        AudioChannelStop(handle);
      }
      ASSERT_EQ(AudioSoundRelease(sound), kAudioOk);
    }
    // The half, the file one byte short and the noisy one keep enough frames.
    EXPECT_GE(playing, 3);
    DecoderPool* pool = nullptr;
    ASSERT_EQ(system->GetDecoderPool(kDecoderKindMpeg, &pool), kAudioOk);
    EXPECT_EQ(pool->HasFree(), kAudioOk);
  }
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore);
}

TEST(CompressedImaPool, WhenEveryPooledDecoderPlaysAnotherCompressedSampleGives10) {
  const uint64_t poolBefore = GetEnginePool().GetCurrentBytes();
  {
    PlaybackSystem system;
    system.Init();
    // DecoderPool::Create refuses a second, different count, so the number is chosen before any
    // compressed sound is loaded.
    ASSERT_EQ(system->SetImaDecoderCount(2), kAudioOk);
    const fixtures::Bytes file = ImaFile(1, 40);
    AudioSound* sound = system.SoundFromBytes(file, kModeCreateCompressed);
    ASSERT_NE(sound, nullptr);
    AudioChannelHandle a = 0;
    AudioChannelHandle b = 0;
    AudioChannelHandle c = 0;
    ASSERT_EQ(AudioSystemPlaySound(system.get(), -1, sound, false, &a), kAudioOk);
    ASSERT_EQ(AudioSystemPlaySound(system.get(), -1, sound, false, &b), kAudioOk);
    // The channel argument -1 leaves the choice of channel to the system. Two plays use up the two
    // decoders, and the third gets the result that an empty pool's Acquire gives.
    EXPECT_EQ(AudioSystemPlaySound(system.get(), -1, sound, false, &c), kAudioNoFreeChannel);
    ASSERT_EQ(AudioChannelStop(a), kAudioOk);
    // No block is mixed between the stop and this play, so the stop itself must free the decoder,
    // not a later update.
    EXPECT_EQ(AudioSystemPlaySound(system.get(), -1, sound, false, &c), kAudioOk);
    // Two channels still play the sound here. Its release has to stop them, or their decoders and
    // memory would show in the final byte count.
    ASSERT_EQ(AudioSoundRelease(sound), kAudioOk);
  }
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore);
}

}  // namespace
}  // namespace orrery::decoder_pool_tests
