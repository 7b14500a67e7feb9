// Ogg Vorbis and MPEG audio files through the system's entry: samples
// decoded whole at creation, streams played through the stream path of the
// channels, sync points of RIFF/WAVE wrappers, and hostile files that leave
// nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../channel/PlaybackHarness.h"
#include "CodecHarness.h"
#include "CompressedFixtures.h"
#include "audio/engine/codec/MpegCodec.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/output/SoftwareOutput.h"

namespace orrery {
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
}  // namespace orrery
