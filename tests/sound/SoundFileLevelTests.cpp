// Levels whose clips come from sound files made by Debian's tools (Ogg
// Vorbis by oggenc, MPEG audio by lame, AIFF by sox, speech by espeak-ng),
// stored by the content tool's "audioFile" member under each load type. An
// emitter plays each one in 2D; the mix holds the file's samples as an
// independent decoder gives them (libvorbisfile, libmpg123, libsndfile),
// through the equal-power centre pan.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "SoundLevelSupport.h"
#include "audio/SoundAsset.h"
#include "audio/SoundEmitterComponent.h"
#include "audio/engine/codec/CompressedFixtures.h"
#include "content/ContentDumper.h"

namespace orrery::sound_file_level_tests {
namespace {

using physics_test::LevelDescription;
using physics_test::Ref;
using sound_test::SoundLevel;

constexpr uint32_t kBlock = 1024;
constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrames = 12000;
constexpr float kSampleStep = 1.0f / 32768.0f;

enum class FileKind { kOgg, kMp3, kAiff };

struct FileCase {
  const char* name;
  FileKind kind;
  int32_t loadType;
};

// A sound file as libsndfile reads it, as 16-bit samples.
std::vector<int16_t> SndfileReference(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<int16_t> samples(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  sf_readf_short(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

class SoundFileLevel : public SoundLevel, public ::testing::WithParamInterface<FileCase> {};

TEST_P(SoundFileLevel, TheMixHoldsTheDecodedFile) {
  const FileCase& c = GetParam();
  const auto work = folder_ / "files";
  std::filesystem::create_directories(work);
  // A 523 Hz tone, mono, at the mix rate (nothing is resampled).
  const fixtures::Bytes wav = fixtures::SineTones(kFrames, kRate, {523.25});
  std::filesystem::path file;
  std::vector<int16_t> reference;
  if (c.kind == FileKind::kOgg) {
    const fixtures::Bytes ogg = fixtures::MakeOgg(work, "tone", wav);
    ASSERT_FALSE(ogg.empty()) << "oggenc";
    file = work / "tone.ogg";
    reference = fixtures::VorbisReference(ogg);
  } else if (c.kind == FileKind::kMp3) {
    const fixtures::Bytes mp3 = fixtures::MakeMp3(work, "tone", wav, "-b 96");
    ASSERT_FALSE(mp3.empty()) << "lame";
    file = work / "tone.mp3";
    reference = fixtures::MpegReference(mp3);
  } else {
    fixtures::WriteFileBytes(work / "tone.wav", wav);
    file = work / "tone.aiff";
    ASSERT_TRUE(fixtures::RunQuiet("sox " + fixtures::Quote(work / "tone.wav") + " " + fixtures::Quote(file))) << "sox";
    reference = SndfileReference(file);
  }
  ASSERT_GE(reference.size(), 6u * kBlock);

  LevelDescription level;
  const int32_t clip = level.next();
  level.Other({{"localId", clip},
               {"class", "SoundAsset"},
               {"audioFile", file.string()},
               {"fields", {{"name", "Tone"}, {"threeD", 0}, {"loadType", c.loadType}}}});
  const int32_t source = level.Entity("Source", Vector3(0.0f, 0.0f, 0.0f));
  const int32_t emitter = level.Component(source, SoundEmitterComponent::kClassId, "SoundEmitterComponent",
                                          {{"clip", Ref(clip)}, {"enabled", 1}});
  Load(level);
  // The content tool dumps what it built: the clip's type, load type and
  // every byte of the file.
  std::string dumped;
  LabeledString error;
  ASSERT_TRUE(DumpObjectStoreBytes(bytes_.data(), bytes_.size(), "level.assets", dumped, error)) << error.CStr();
  bool found = false;
  const nlohmann::json dump = nlohmann::json::parse(dumped);
  for (const auto& object : dump["objects"]) {
    if (object["class"] != "SoundAsset") continue;
    found = true;
    const auto& fields = object["fields"];
    const int32_t type = c.kind == FileKind::kOgg ? kClipTypeVorbis : c.kind == FileKind::kMp3 ? kClipTypeMpeg : 2;
    EXPECT_EQ(fields[kClipSoundTypeField], type);
    EXPECT_EQ(fields[kClipLoadTypeField], c.loadType);
    EXPECT_EQ(fields[kClipDataField].dump().size(), 2 + 2 * std::filesystem::file_size(file)) << "as hex text";
  }
  EXPECT_TRUE(found);
  SoundAsset* asset = Get<SoundAsset>(clip);
  ASSERT_NE(asset, nullptr);
  ASSERT_NE(asset->GetSound(), nullptr);
  // Kept in memory, an Ogg clip loaded compressed is decoded as a stream
  // from its bytes; a clip without a resource-file region is never streamed
  // from a file.
  EXPECT_EQ(asset->IsStreamed(), c.loadType == kLoadCompressed && c.kind == FileKind::kOgg);
  EXPECT_EQ(asset->GetLengthSamples(), reference.size());
  ASSERT_NE(Get<SoundEmitterComponent>(emitter)->GetChannel(), 0u);
  const size_t frames = std::min<size_t>(reference.size(), 10 * kBlock);
  for (size_t u = 0; u * kBlock < frames + kBlock; ++u) manager_->Update();
  const std::vector<float> mixed = FinishOutput();
  ASSERT_GE(mixed.size(), frames * 2);
  // Past the first block, where the engine's level ramp has settled.
  const float pan = std::sqrt(0.5f);
  for (size_t f = kBlock; f < frames; ++f) {
    const float expected = pan * static_cast<float>(reference[f]) / 32768.0f;
    for (int s = 0; s < 2; ++s)
      ASSERT_NEAR(mixed[f * 2 + s], expected, 1e-3f * std::fabs(expected) + 1.5f * kSampleStep)
          << "frame " << f << " speaker " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SoundFileLevel,
    ::testing::Values(FileCase{"OggDecompressed", FileKind::kOgg, kLoadDecompressed},
                      FileCase{"OggCompressed", FileKind::kOgg, kLoadCompressed},
                      FileCase{"OggStreamed", FileKind::kOgg, kLoadStreamed},
                      FileCase{"Mp3Decompressed", FileKind::kMp3, kLoadDecompressed},
                      FileCase{"Mp3Compressed", FileKind::kMp3, kLoadCompressed},
                      FileCase{"Mp3Streamed", FileKind::kMp3, kLoadStreamed},
                      FileCase{"AiffDecompressed", FileKind::kAiff, kLoadDecompressed},
                      FileCase{"AiffStreamed", FileKind::kAiff, kLoadStreamed}),
    [](const auto& info) { return std::string(info.param.name); });

// Speech from espeak-ng, a realistic clip (22,050 Hz, silences and voiced
// parts), stored through the content tool: the clip holds every sample as
// libsndfile reads the file, and an emitter's channel plays it to its end.
TEST_F(SoundLevel, ASpeechClipHoldsTheSpokenFileSampleForSample) {
  const auto work = folder_ / "speech";
  std::filesystem::create_directories(work);
  const auto file = work / "words.wav";
  ASSERT_TRUE(fixtures::RunQuiet("espeak-ng -s 170 -w " + fixtures::Quote(file) + " 'the falling ball knocks twice'"))
      << "espeak-ng";
  const std::vector<int16_t> reference = SndfileReference(file);
  ASSERT_GE(reference.size(), 10000u);
  LevelDescription level;
  const int32_t clip = level.next();
  level.Other({{"localId", clip},
               {"class", "SoundAsset"},
               {"audioFile", file.string()},
               {"fields", {{"name", "Words"}, {"threeD", 0}, {"loadType", kLoadDecompressed}}}});
  const int32_t source = level.Entity("Speaker", Vector3(0.0f, 0.0f, 0.0f));
  const int32_t emitter = level.Component(source, SoundEmitterComponent::kClassId, "SoundEmitterComponent",
                                          {{"clip", Ref(clip)}, {"enabled", 1}});
  Load(level);
  SoundAsset* asset = Get<SoundAsset>(clip);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->GetFrequency(), 22050);
  EXPECT_EQ(asset->GetChannelCount(), 1);
  ASSERT_EQ(asset->GetLengthSamples(), reference.size());
  std::vector<float> samples(reference.size());
  asset->GetData(samples.data(), static_cast<uint32_t>(samples.size()), 0);
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], reference[i] / 32768.0f) << "sample " << i;
  // Played at the mix rate, the clip lasts its length x 48000 / 22050 frames.
  SoundEmitterComponent* e = Get<SoundEmitterComponent>(emitter);
  ASSERT_TRUE(e->IsPlaying());
  const size_t mixFrames = reference.size() * 48000 / 22050;
  for (size_t u = 0; u * kBlock < mixFrames - 2 * kBlock; ++u) manager_->Update();
  EXPECT_TRUE(e->IsPlaying());
  for (int u = 0; u < 4; ++u) manager_->Update();
  EXPECT_FALSE(e->IsPlaying());
}

}  // namespace
}  // namespace orrery::sound_file_level_tests
