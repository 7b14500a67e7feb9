// Ogg Vorbis and MPEG audio files through the system's entry: samples
// decoded whole at creation, streams played through the stream path of the
// channels (refilled rings with loop counts and seeks, against the
// libraries' own decodings), sync points of RIFF/WAVE wrappers, and hostile
// files that leave nothing behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../channel/PlaybackHarness.h"
#include "CodecHarness.h"
#include "CompressedFixtures.h"
#include "audio/engine/codec/MpegCodec.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/output/SoftwareOutput.h"

namespace orrery::compressed_sound_tests {
namespace {

using fixtures::Bytes;
using testing::PlaybackSystem;

class CompressedSounds : public ::testing::Test {
 protected:
  void SetUp() override {
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    system_.Init();
  }
  void TearDown() override {
    system_.Release();
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  AudioResult FromMemory(const Bytes& bytes, uint32_t mode, AudioSound** sound) {
    AudioExtendedInfo info;
    info.length = static_cast<uint32_t>(bytes.size());
    return AudioSystemCreateSound(system_.get(), reinterpret_cast<const char*>(bytes.data()), mode | kModeOpenMemory,
                                  &info, sound);
  }
  static std::vector<int16_t> SampleData(AudioSound* sound) {
    const int16_t* p = static_cast<const int16_t*>(sound->sample->data);
    return std::vector<int16_t>(p, p + sound->sample->dataBytes / 2);
  }
  // Plays a sound for blocks blocks and returns the mix.
  std::vector<float> Play(AudioSound* sound, int blocks) {
    system_.ClearMixed();
    AudioChannelHandle h{};
    EXPECT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &h), kAudioOk);
    system_.MixBlocks(blocks);
    return system_.Mixed();
  }
  std::filesystem::path Folder() { return TestFolder("compressed_sounds"); }
  PlaybackSystem system_;
  uint64_t poolBefore_ = 0;
};

TEST_F(CompressedSounds, AnOggSampleHoldsTheLibrarysDecoding) {
  Bytes ogg = fixtures::MakeOgg(Folder(), "sample", fixtures::SineWave(20000, 2, 44100), "-c TITLE=tune");
  std::vector<int16_t> reference = fixtures::VorbisReference(ogg);
  AudioSound* sound = nullptr;
  ASSERT_EQ(FromMemory(ogg, kModeCreateSample, &sound), kAudioOk);
  EXPECT_EQ(sound->type, kSoundTypeOggVorbis);
  uint32_t length = 0;
  ASSERT_EQ(AudioSoundGetLength(sound, &length, kTimeUnitSamples), kAudioOk);
  EXPECT_EQ(length, reference.size() / 2);
  EXPECT_EQ(SampleData(sound), reference);
  char name[64] = {};
  ASSERT_EQ(sound->GetName(name, sizeof(name)), kAudioOk);
  EXPECT_STREQ(name, "tune");  // named after its title comment
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
}

TEST_F(CompressedSounds, AnMp3SampleWithTheFrameTableHoldsTheLibrarysDecoding) {
  Bytes mp3 = fixtures::MakeMp3(Folder(), "sample", fixtures::SineWave(30000, 2, 44100), "-V 5");
  std::vector<int16_t> reference = fixtures::MpegReference(mp3);
  AudioSound* sound = nullptr;
  ASSERT_EQ(FromMemory(mp3, kModeCreateSample | kMpegModeFrameTable, &sound), kAudioOk);
  EXPECT_EQ(sound->type, kSoundTypeMpeg);
  EXPECT_EQ(sound->length, reference.size() / 2);
  EXPECT_EQ(SampleData(sound), reference);
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
}

TEST_F(CompressedSounds, AWrappedMp3BringsItsCuePointsToTheSound) {
  Bytes mp3 = fixtures::MakeMp3(Folder(), "cued", fixtures::SineWave(20000, 2, 44100), "-b 96");
  Bytes wrapped = fixtures::WrapInRiff(mp3, 0x55, 2, 44100, {{1, 1000, "verse"}, {2, 9000, "chorus"}});
  AudioSound* sound = nullptr;
  ASSERT_EQ(FromMemory(wrapped, kModeCreateSample, &sound), kAudioOk);
  int32_t count = 0;
  ASSERT_EQ(sound->GetNumSyncPoints(&count), kAudioOk);
  ASSERT_EQ(count, 2);
  AudioSyncPoint* point = nullptr;
  ASSERT_EQ(sound->GetSyncPoint(1, &point), kAudioOk);
  char name[32] = {};
  uint32_t offset = 0;
  ASSERT_EQ(sound->GetSyncPointInfo(point, name, sizeof(name), &offset, kTimeUnitSamples), kAudioOk);
  EXPECT_STREQ(name, "chorus");
  EXPECT_EQ(offset, 9000u);
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
}

// An MP3 file on disk created as a sample: its length is libmpg123's own
// after a full scan, with or without an Info or Xing frame that counts the
// frames, so that the sample holds the library's decoding and nothing past
// it, and its whole-sound loop ends on the last decoded frame.
struct Mp3LengthCase {
  const char* name;
  const char* options;
  uint16_t channels;
};

class Mp3SampleLengths : public CompressedSounds, public ::testing::WithParamInterface<Mp3LengthCase> {};

TEST_P(Mp3SampleLengths, AreTheLibrarysLengthAfterAFullScan) {
  const Mp3LengthCase& c = GetParam();
  const Bytes file = fixtures::MakeMp3(Folder(), c.name, fixtures::SineWave(40000, c.channels, 44100), c.options);
  ASSERT_FALSE(file.empty()) << "the encoder failed";
  const long expected = fixtures::MpegReferenceLength(file);
  ASSERT_GT(expected, 0);
  const std::vector<int16_t> reference = fixtures::MpegReference(file);
  ASSERT_EQ(reference.size(), static_cast<size_t>(expected) * c.channels);
  const std::string path = (Folder() / (std::string(c.name) + ".mp3")).string();
  AudioSound* sound = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), path.c_str(), kModeCreateSample | kModeLoopNormal, nullptr, &sound),
            kAudioOk);
  uint32_t length = 0;
  ASSERT_EQ(AudioSoundGetLength(sound, &length, kTimeUnitSamples), kAudioOk);
  EXPECT_EQ(length, static_cast<uint32_t>(expected));
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  ASSERT_EQ(sound->GetLoopPoints(&loopStart, kTimeUnitSamples, &loopEnd, kTimeUnitSamples), kAudioOk);
  EXPECT_EQ(loopEnd, static_cast<uint32_t>(expected) - 1);
  EXPECT_EQ(SampleData(sound), reference);
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mp3SampleLengths,
    ::testing::Values(Mp3LengthCase{"ConstantRateWithInfoFrame", "-b 128", 2},
                      Mp3LengthCase{"ConstantRateWithoutInfoFrame", "-b 128 -t", 2},
                      Mp3LengthCase{"VariableRateWithXingFrame", "-V 4", 2},
                      Mp3LengthCase{"VariableRateWithoutXingFrame", "-V 4 -t", 2},
                      Mp3LengthCase{"LowRateMonoWithoutInfoFrame", "--resample 22.05 -m m -b 32 -t", 1}),
    [](const ::testing::TestParamInfo<Mp3LengthCase>& i) { return std::string(i.param.name); });

// An MP3 file on disk whose ID3v2 tag holds album art far larger than the
// first frame's search window: created from its path, it holds the
// library's decoding as a sample and plays it as a stream.
TEST_F(CompressedSounds, AnMp3FileWithLargeAlbumArtLoadsAndStreamsFromItsPath) {
  // 48 kHz, the output's rate: the voices do not resample.
  const Bytes file = fixtures::MakeMp3WithAlbumArt(Folder(), "album_art", fixtures::SineWave(30000, 2, 48000),
                                                   "-b 160", 64 * 1024);
  ASSERT_GT(file.size(), 64u * 1024);
  const std::vector<int16_t> reference = fixtures::MpegReference(file);
  ASSERT_FALSE(reference.empty());
  const std::string path = (Folder() / "album_art.mp3").string();
  AudioSound* sample = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), path.c_str(), kModeCreateSample, nullptr, &sample), kAudioOk);
  EXPECT_EQ(sample->type, kSoundTypeMpeg);
  EXPECT_EQ(SampleData(sample), reference);
  const std::vector<float> held = Play(sample, 20);
  EXPECT_EQ(AudioSoundRelease(sample), kAudioOk);
  AudioSound* stream = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), path.c_str(), kModeCreateStream, nullptr, &stream), kAudioOk);
  ASSERT_TRUE(stream->IsStream());
  const std::vector<float> streamed = Play(stream, 20);
  EXPECT_EQ(AudioSoundRelease(stream), kAudioOk);
  ASSERT_EQ(streamed.size(), held.size());
  size_t loud = 0;
  for (size_t i = 0; i < held.size(); ++i) {
    ASSERT_EQ(streamed[i], held[i]) << "at " << i;
    loud += std::abs(held[i]) > 0.01f;
  }
  EXPECT_GT(loud, held.size() / 2);
}

struct StreamCase {
  const char* name;
  bool mpeg;
};

class CompressedStreams : public CompressedSounds, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(CompressedStreams, AStreamPlaysAsTheSameSamplesHeldInAWaveFile) {
  // 48 kHz, the output's rate: the voices do not resample.
  Bytes wav = fixtures::SineWave(48000, 2, 48000);
  Bytes file = GetParam().mpeg ? fixtures::MakeMp3(Folder(), "stream", wav, "-b 160")
                               : fixtures::MakeOgg(Folder(), "stream", wav);
  ASSERT_FALSE(file.empty());
  std::vector<int16_t> reference =
      GetParam().mpeg ? fixtures::MpegReference(file) : fixtures::VorbisReference(file);
  AudioSound* stream = nullptr;
  ASSERT_EQ(FromMemory(file, kModeCreateStream, &stream), kAudioOk);
  ASSERT_TRUE(stream->IsStream());
  std::vector<float> streamed = Play(stream, 30);
  EXPECT_EQ(AudioSoundRelease(stream), kAudioOk);  // stops its channel
  AudioSound* sample = system_.SoundFromBytes(testing::Wave16(reference, 2, 48000));
  ASSERT_NE(sample, nullptr);
  std::vector<float> held = Play(sample, 30);
  ASSERT_EQ(streamed.size(), held.size());
  size_t loud = 0;
  for (size_t i = 0; i < held.size(); ++i) {
    ASSERT_EQ(streamed[i], held[i]) << "at " << i;
    loud += std::abs(held[i]) > 0.01f;
  }
  EXPECT_GT(loud, held.size() / 2);
  EXPECT_EQ(AudioSoundRelease(sample), kAudioOk);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompressedStreams,
                         ::testing::Values(StreamCase{"OggVorbis", false}, StreamCase{"Mpeg", true}),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// ---- streams through the refilled ring ----

enum class RingPlay { LoopCountTwo, SeekWhilePlaying };

struct RingCase {
  const char* name;
  bool mpeg;
  uint16_t channels;
  RingPlay play;
};

class CompressedStreamRings : public CompressedSounds, public ::testing::WithParamInterface<RingCase> {};

// A looping stream with loop count 2 plays its loop region three times and
// runs to its end; a stream seeked while it plays goes on from the target.
// The ring is two refills of 2048 frames, so that the stream is refilled,
// wraps its loop and seeks inside its codec many times; the mix holds the
// library's own decoding of the file at the positions the loops and the
// seek imply, to the last bit.
TEST_P(CompressedStreamRings, PlayTheLibrarysDecodingAtThePositionsTheLoopsAndSeeksImply) {
  const RingCase& c = GetParam();
  // 48 kHz, the output's rate: the voice does not resample.
  const Bytes wav = fixtures::SineWave(30000, c.channels, 48000, 440.0);
  const Bytes file = c.mpeg ? fixtures::MakeMp3(Folder(), c.name, wav, "-b 160")
                            : fixtures::MakeOgg(Folder(), c.name, wav);
  ASSERT_FALSE(file.empty());
  int channels = 0;
  const std::vector<int16_t> reference =
      c.mpeg ? fixtures::MpegReference(file, &channels) : fixtures::VorbisReference(file, &channels);
  ASSERT_EQ(channels, c.channels);
  const int64_t frames = static_cast<int64_t>(reference.size()) / c.channels;
  ASSERT_GE(frames, 30000);
  AudioExtendedInfo info;
  info.length = static_cast<uint32_t>(file.size());
  info.decodeBufferSize = 2048;
  // The frame table makes MPEG seeks exact to the sample (Vorbis seeks are).
  const uint32_t mode = kModeCreateStream | kModeOpenMemory | (c.mpeg ? kMpegModeFrameTable : 0u) |
                        (c.play == RingPlay::LoopCountTwo ? static_cast<uint32_t>(kModeLoopNormal) : 0u);
  AudioSound* stream = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), reinterpret_cast<const char*>(file.data()), mode, &info, &stream),
            kAudioOk);
  ASSERT_TRUE(stream->IsStream());
  uint32_t length = 0;
  ASSERT_EQ(AudioSoundGetLength(stream, &length, kTimeUnitSamples), kAudioOk);
  ASSERT_EQ(static_cast<int64_t>(length), frames);
  std::vector<int64_t> order;
  auto append = [&order](int64_t first, int64_t end) {
    for (int64_t i = first; i < end; ++i) order.push_back(i);
  };
  system_.ClearMixed();
  AudioChannelHandle handle{};
  int blocks = 0;
  if (c.play == RingPlay::LoopCountTwo) {
    ASSERT_EQ(stream->SetLoopPoints(3001, kTimeUnitSamples, 20999, kTimeUnitSamples), kAudioOk);
    ASSERT_EQ(stream->SetLoopCount(2), kAudioOk);
    ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, stream, false, &handle), kAudioOk);
    append(0, 21000);
    append(3001, 21000);
    append(3001, 21000);
    append(21000, frames);
    blocks = static_cast<int>(order.size() / 1024) + 3;
    system_.MixBlocks(blocks);
  } else {
    ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, stream, false, &handle), kAudioOk);
    system_.MixBlocks(5);
    ASSERT_EQ(AudioChannelSetPosition(handle, 20001, kTimeUnitSamples), kAudioOk);
    append(0, 5 * 1024);
    append(20001, frames);
    blocks = static_cast<int>(order.size() / 1024) + 3;
    system_.MixBlocks(blocks - 5);
  }
  order.resize(static_cast<size_t>(blocks) * 1024, -1);
  ASSERT_GE(system_.Frames(), order.size());
  size_t loud = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    for (int s = 0; s < 2; ++s) {
      float expected = 0.0f;
      if (order[i] >= 0) {
        const size_t at = static_cast<size_t>(order[i]) * c.channels + (c.channels == 1 ? 0u : static_cast<size_t>(s));
        expected = static_cast<float>(reference[at]) * (1.0f / 32768.0f);
        // A mono voice reaches each speaker at half its power.
        if (c.channels == 1) expected = std::sqrt(0.5f) * static_cast<float>(reference[at]) * (1.0f / 32768.0f);
      }
      ASSERT_EQ(system_.At(i, s), expected) << "output frame " << i << " speaker " << s << " file frame " << order[i];
      loud += expected != 0.0f ? 1 : 0;
    }
  }
  EXPECT_GT(loud, order.size());
  EXPECT_EQ(AudioSoundRelease(stream), kAudioOk);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompressedStreamRings,
    ::testing::Values(RingCase{"OggVorbisLoopCountTwo", false, 2, RingPlay::LoopCountTwo},
                      RingCase{"OggVorbisMonoLoopCountTwo", false, 1, RingPlay::LoopCountTwo},
                      RingCase{"OggVorbisSeek", false, 2, RingPlay::SeekWhilePlaying},
                      RingCase{"MpegLoopCountTwo", true, 2, RingPlay::LoopCountTwo},
                      RingCase{"MpegMonoLoopCountTwo", true, 1, RingPlay::LoopCountTwo},
                      RingCase{"MpegSeek", true, 2, RingPlay::SeekWhilePlaying}),
    [](const ::testing::TestParamInfo<RingCase>& i) { return std::string(i.param.name); });

// An MP3 stream without a frame table or an info frame has an estimated
// length, a frame or two longer than its frames: loop points past the last
// decodable frame (but inside that length) read nothing at the loop start.
// Looping for ever, the stream plays its frames once and ends instead of
// seeking back to the loop start again and again inside one refill, which
// held the update (and the system's release) for good.
TEST_F(CompressedSounds, AnEndlessLoopPastTheDecodableDataEndsTheStream) {
  // 48 kHz, the output's rate: the voice does not resample.
  const Bytes file = fixtures::MakeMp3(Folder(), "loop_past_data", fixtures::SineWave(20000, 2, 48000), "-b 160 -t");
  ASSERT_FALSE(file.empty());
  const std::vector<int16_t> reference = fixtures::MpegReference(file);
  const uint32_t frames = static_cast<uint32_t>(reference.size() / 2);
  AudioExtendedInfo info;
  info.length = static_cast<uint32_t>(file.size());
  info.decodeBufferSize = 2048;
  AudioSound* stream = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), reinterpret_cast<const char*>(file.data()),
                                   kModeCreateStream | kModeOpenMemory | kModeLoopNormal, &info, &stream),
            kAudioOk);
  uint32_t length = 0;
  ASSERT_EQ(AudioSoundGetLength(stream, &length, kTimeUnitSamples), kAudioOk);
  // The estimate reaches past the frames: room for a loop there.
  ASSERT_GT(length, frames + 100);
  ASSERT_EQ(stream->SetLoopPoints(frames + 10, kTimeUnitSamples, length - 1, kTimeUnitSamples), kAudioOk);
  ASSERT_EQ(stream->SetLoopCount(-1), kAudioOk);
  system_.ClearMixed();
  AudioChannelHandle handle{};
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, stream, false, &handle), kAudioOk);
  const int blocks = static_cast<int>(frames / 1024) + 6;
  system_.MixBlocks(blocks);
  // The frames once, then silence: the stream has ended.
  for (size_t i = 0; i < system_.Frames(); ++i) {
    for (int s = 0; s < 2; ++s) {
      const float expected = i < frames ? static_cast<float>(reference[i * 2 + s]) * (1.0f / 32768.0f) : 0.0f;
      ASSERT_EQ(system_.At(i, s), expected) << "output frame " << i << " speaker " << s;
    }
  }
  bool playing = true;
  const AudioResult r = AudioChannelIsBusy(handle, &playing);
  EXPECT_TRUE(r != kAudioOk || !playing) << "the stream still plays";
  // Played again, it starts over from its first frame.
  system_.ClearMixed();
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, stream, false, &handle), kAudioOk);
  system_.MixBlocks(4);
  for (size_t i = 0; i < 4 * 1024; ++i) {
    ASSERT_EQ(system_.At(i, 0), static_cast<float>(reference[i * 2]) * (1.0f / 32768.0f)) << "replay frame " << i;
  }
  EXPECT_EQ(AudioSoundRelease(stream), kAudioOk);
}

TEST_F(CompressedSounds, HostileCompressedFilesLeaveNothingBehind) {
  Bytes ogg = fixtures::EncodeVorbis(2, 44100, 6000, {"A=b"});
  Bytes mp3 = fixtures::MakeMp3(Folder(), "cut", fixtures::SineWave(8000, 2, 44100), "-V 6");
  for (const Bytes* whole : {&ogg, &mp3}) {
    for (size_t cut : {size_t{3}, size_t{30}, size_t{100}, whole->size() / 2, whole->size() - 1}) {
      Bytes part(whole->begin(), whole->begin() + static_cast<long>(cut));
      AudioSound* sound = nullptr;
      AudioResult r = FromMemory(part, kModeCreateSample, &sound);
      EXPECT_TRUE(r == kAudioOk || r == kAudioUnsupported) << cut << " gave " << r;
      if (sound != nullptr) {
        EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
      }
    }
  }
}

}  // namespace
}  // namespace orrery::compressed_sound_tests
