// Levels whose streamed clips keep their audio in the level's resource file:
// the content tool places each streamed clip's bytes there and the clip
// stores where they lie; the player's object store opens the resource file
// beside the level and hands the clip its path and region, and the clip
// plays the samples of its sound file. A region that does not lie inside
// the resource file gives one report and no sound; a resource file that is
// gone gives the object store's two reports of a damaged object and no
// sound; the level plays on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "SoundLevelSupport.h"
#include "audio/SoundAsset.h"
#include "audio/engine/channel/PlaybackHarness.h"
#include "audio/engine/codec/CompressedFixtures.h"
#include "content/ContentBuilder.h"
#include "core/archive/StoredNames.h"
#include "core/log/Log.h"
#include "objectstore/PlayerObjectStoreManager.h"

namespace orrery::sound_resource_file_level_tests {
namespace {

using sound_test::SoundLevel;

constexpr uint32_t kBlock = 1024;
constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrames = 12000;

std::vector<std::string>& Reports() {
  static std::vector<std::string> texts;
  return texts;
}
void ListenReport(const LabeledString& text, int32_t, const char*, int32_t, ReportFlags, InstanceId, int32_t) {
  Reports().push_back(text.CStr());
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A level of two streamed clips placed in the resource file (the second is
// the one played, so its region does not start at 0) and one clip of the
// same file stored whole.
class ResourceFileLevel : public SoundLevel {
 protected:
  void SetUp() override {
    SoundLevel::SetUp();
    work_ = folder_ / "content";
    std::filesystem::create_directories(work_);
    levelPath_ = work_ / "level.assets";
    resourcePath_ = levelPath_.string() + kCompanionFileSuffixes[ArchiveReadStream::kStreamedImage];
  }
  void TearDown() override {
    SetReportListenerHook(nullptr);
    for (InstanceId id : loaded_) DestroyObjectAndFree(FindObjectByIdLocked(id));
    delete store_;
    SoundLevel::TearDown();
  }
  // Builds the level through the content tool into files beside each other.
  void BuildLevel(const std::filesystem::path& played, const std::filesystem::path& before) {
    const std::string description = R"({"resourceFile": true, "objects": [
      {"localId": 1, "class": "SoundAsset", "audioFile": ")" + before.string() + R"(",
       "fields": {"name": "Before", "threeD": 0, "loadType": 2}},
      {"localId": 2, "class": "SoundAsset", "audioFile": ")" + played.string() + R"(",
       "fields": {"name": "Played", "threeD": 0, "loadType": 2}},
      {"localId": 3, "class": "SoundAsset", "audioFile": ")" + played.string() + R"(",
       "fields": {"name": "Whole", "threeD": 0, "loadType": 0}}]})";
    std::filesystem::path descriptionPath = work_ / "level.json";
    WriteAll(descriptionPath, std::vector<uint8_t>(description.begin(), description.end()));
    LabeledString error;
    ASSERT_TRUE(BuildObjectStoreFile(LabeledString(descriptionPath.string()), LabeledString(levelPath_.string()),
                                     ContentBuildOverrides{}, error))
        << error.CStr();
  }
  // The clip of `localId` as the player's object store loads it.
  SoundAsset* LoadClip(int32_t localId) {
    if (store_ == nullptr) store_ = new PlayerObjectStoreManager(0, 2);
    const InstanceId id = store_->InstanceIdForFileObject(LabeledString(levelPath_.string()), localId);
    ObjectBase* object = store_->LoadObject(id);
    if (object != nullptr) loaded_.push_back(id);
    return dynamic_cast<SoundAsset*>(object);
  }
  // Plays a clip alone and checks the centre-panned mix against the samples.
  void ExpectMixHolds(SoundAsset& clip, const std::vector<int16_t>& reference) {
    const AudioChannelHandle channel = clip.CreateChannel(nullptr);
    ASSERT_NE(channel, 0u);
    ASSERT_EQ(AudioChannelSetPaused(channel, false), kAudioOk);
    const size_t frames = std::min<size_t>(reference.size(), 10 * kBlock);
    for (size_t u = 0; u * kBlock < frames + kBlock; ++u) manager_->Update();
    const std::vector<float> mixed = FinishOutput();
    ASSERT_GE(mixed.size(), frames * 2);
    const float pan = std::sqrt(0.5f);
    // Past the first block, where the engine's level ramp has settled.
    for (size_t f = kBlock; f < frames; ++f) {
      const float expected = pan * static_cast<float>(reference[f]) / 32768.0f;
      for (int s = 0; s < 2; ++s)
        ASSERT_NEAR(mixed[f * 2 + s], expected, 1e-3f * std::fabs(expected) + 1.5f / 32768.0f)
            << "frame " << f << " speaker " << s;
    }
  }

  std::filesystem::path work_;
  std::filesystem::path levelPath_;
  std::string resourcePath_;
  PlayerObjectStoreManager* store_ = nullptr;
  std::vector<InstanceId> loaded_;
};

enum class Kind { kWave, kOgg };
struct FileCase {
  const char* name;
  Kind kind;
};

class StreamedFromTheResourceFile : public ResourceFileLevel, public ::testing::WithParamInterface<FileCase> {};

TEST_P(StreamedFromTheResourceFile, PlaysTheSamplesOfItsSoundFile) {
  const FileCase& c = GetParam();
  // The clip placed first: another length, so that the played one's region
  // starts inside the resource file.
  const fixtures::Bytes beforeWav = fixtures::SineTones(3000, kRate, {880.0});
  const std::filesystem::path before = work_ / "before.wav";
  fixtures::WriteFileBytes(before, beforeWav);
  std::filesystem::path played;
  std::vector<int16_t> reference;
  if (c.kind == Kind::kOgg) {
    const fixtures::Bytes ogg = fixtures::MakeOgg(work_, "tone", fixtures::SineTones(kFrames, kRate, {523.25}));
    ASSERT_FALSE(ogg.empty()) << "oggenc";
    played = work_ / "tone.ogg";
    reference = fixtures::VorbisReference(ogg);
  } else {
    reference.resize(kFrames);
    for (size_t i = 0; i < reference.size(); ++i)
      reference[i] = static_cast<int16_t>((static_cast<int32_t>(i) * 151) % 30000 - 15000);
    played = work_ / "ramp.wav";
    fixtures::WriteFileBytes(played, testing::Wave16(reference, 1));
  }
  ASSERT_GE(reference.size(), 6u * kBlock);
  BuildLevel(played, before);
  // The resource file holds both streamed clips' bytes, one after the other.
  const std::vector<uint8_t> playedBytes = ReadAll(played);
  const std::vector<uint8_t> resource = ReadAll(resourcePath_);
  ASSERT_EQ(resource.size(), beforeWav.size() + playedBytes.size());
  EXPECT_TRUE(std::equal(playedBytes.begin(), playedBytes.end(), resource.begin() + static_cast<std::ptrdiff_t>(beforeWav.size())));

  SoundAsset* clip = LoadClip(2);
  ASSERT_NE(clip, nullptr);
  EXPECT_TRUE(clip->data.empty());
  EXPECT_EQ(clip->resourcePath.substr(clip->resourcePath.size() - 7), ".image2");
  EXPECT_EQ(clip->resourceOffset, static_cast<int32_t>(beforeWav.size()));
  EXPECT_EQ(clip->resourceSize, static_cast<int32_t>(playedBytes.size()));
  ASSERT_NE(clip->GetSound(), nullptr);
  EXPECT_TRUE(clip->IsStreamed());
  // The clip of the same file stored whole in the level holds its bytes.
  SoundAsset* whole = LoadClip(3);
  ASSERT_NE(whole, nullptr);
  EXPECT_TRUE(whole->resourcePath.empty());
  EXPECT_EQ(whole->GetLengthSamples(), reference.size());
  EXPECT_EQ(clip->GetLengthSamples(), reference.size());
  ExpectMixHolds(*clip, reference);
}

INSTANTIATE_TEST_SUITE_P(Files, StreamedFromTheResourceFile,
                         ::testing::Values(FileCase{"Wave", Kind::kWave}, FileCase{"Ogg", Kind::kOgg}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stored regions changed in the level file after the tool wrote it.
struct HostileCase {
  const char* name;
  int64_t offset;  // -1: the true offset; -2: the resource file's size + 1
  int64_t size;    // -1: the true size; -2: the true size + 1
  bool removeResourceFile;
  // Without its resource file the file cannot tell that the clip stores a
  // region: the object store reads the two words as an array count that
  // does not fit and reports the damaged count and the object's short read.
  size_t reports;
};

class HostileRegions : public ResourceFileLevel, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileRegions, AreReportedAndGiveNoSound) {
  const HostileCase& c = GetParam();
  const fixtures::Bytes wav = fixtures::SineTones(2000, kRate, {440.0});
  const std::filesystem::path played = work_ / "a.wav";
  const std::filesystem::path before = work_ / "b.wav";
  fixtures::WriteFileBytes(played, wav);
  fixtures::WriteFileBytes(before, fixtures::SineTones(1000, kRate, {660.0}));
  BuildLevel(played, before);
  const uint32_t trueOffset = static_cast<uint32_t>(std::filesystem::file_size(before));
  const uint32_t trueSize = static_cast<uint32_t>(wav.size());
  const uint64_t resourceSize = std::filesystem::file_size(resourcePath_);
  // The played clip's region words (byte count, byte offset), found once.
  std::vector<uint8_t> level = ReadAll(levelPath_);
  uint8_t words[8];
  std::memcpy(words, &trueSize, 4);
  std::memcpy(words + 4, &trueOffset, 4);
  std::vector<size_t> found;
  for (size_t i = 0; i + 8 <= level.size(); ++i)
    if (std::memcmp(level.data() + i, words, 8) == 0) found.push_back(i);
  ASSERT_EQ(found.size(), 1u);
  const uint32_t offset = static_cast<uint32_t>(c.offset == -1 ? trueOffset : c.offset == -2 ? resourceSize + 1 : c.offset);
  const uint32_t size = static_cast<uint32_t>(c.size == -1 ? trueSize : c.size == -2 ? trueSize + 1 : c.size);
  std::memcpy(level.data() + found[0], &size, 4);
  std::memcpy(level.data() + found[0] + 4, &offset, 4);
  WriteAll(levelPath_, level);
  if (c.removeResourceFile) std::filesystem::remove(resourcePath_);

  Reports().clear();
  SetReportListenerHook(&ListenReport);
  SoundAsset* clip = LoadClip(2);
  SetReportListenerHook(nullptr);
  ASSERT_EQ(Reports().size(), c.reports) << ::testing::PrintToString(Reports());
  for (const std::string& report : Reports()) {
    const bool namesTheClip = report.find("'Played'") != std::string::npos &&
                              report.find(kClipResourceRegionField) != std::string::npos;
    const bool namesTheFile = report.find(levelPath_.string()) != std::string::npos;
    EXPECT_TRUE(c.removeResourceFile ? namesTheFile : namesTheClip && namesTheFile) << report;
  }
  if (clip != nullptr) {
    EXPECT_EQ(clip->GetSound(), nullptr);
    EXPECT_EQ(clip->CreateChannel(nullptr), 0u);
  }
  // The level plays on: the clip stored whole still sounds, and so does the
  // other streamed clip (without the resource file it has nothing to play).
  SoundAsset* whole = LoadClip(3);
  ASSERT_NE(whole, nullptr);
  EXPECT_NE(whole->GetSound(), nullptr);
  if (c.removeResourceFile) return;
  SoundAsset* other = LoadClip(1);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->GetSound(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, HostileRegions,
    ::testing::Values(HostileCase{"OffsetPastTheFile", -2, -1, false, 1}, HostileCase{"SizePastTheFile", -1, -2, false, 1},
                      HostileCase{"EmptyRegion", -1, 0, false, 1},
                      HostileCase{"SumOverflowsThirtyTwoBits", 0xFFFFFF00, 0x200, false, 1},
                      HostileCase{"SumPastTheFileInThirtyTwoBits", 0x7FFFFFF0, 0x7FFFFFF0, false, 1},
                      HostileCase{"MissingResourceFile", -1, -1, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Descriptions the content tool refuses to place in a resource file.
struct RefusedCase {
  const char* name;
  const char* description;
  bool toMemoryOnly;  // through the entry that gives no resource file
  const char* reason;
};

class RefusedResourceFiles : public ::testing::TestWithParam<RefusedCase> {
 protected:
  void SetUp() override { EnsureContentObjectModel(); }
};

TEST_P(RefusedResourceFiles, NameTheReason) {
  const RefusedCase& c = GetParam();
  const ContentJson description = ContentJson::parse(c.description);
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> resource;
  LabeledString error;
  const bool built = c.toMemoryOnly
                         ? BuildObjectStoreBytes(description, ContentBuildOverrides{}, bytes, error)
                         : BuildObjectStoreBytesWithResourceFile(description, ContentBuildOverrides{}, std::string(),
                                                                 bytes, resource, error);
  EXPECT_FALSE(built);
  EXPECT_TRUE(bytes.empty());
  EXPECT_NE(std::string(error.CStr()).find(c.reason), std::string::npos) << error.CStr();
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, RefusedResourceFiles,
    ::testing::Values(
        RefusedCase{"BigEndianFile",
                    R"({"resourceFile": true, "byteOrder": "big", "objects": [{"localId": 1, "class": "SoundAsset",
                        "fields": {"name": "A", "loadType": 2, "soundType": 20, "audioBytes": "52494646"}}]})",
                    false, "big-endian"},
        RefusedCase{"StreamedClipWithoutBytes",
                    R"({"resourceFile": true, "objects": [{"localId": 1, "class": "SoundAsset",
                        "fields": {"name": "A", "loadType": 2}}]})",
                    false, "needs audio bytes"},
        RefusedCase{"NoFileToPutItIn",
                    R"({"resourceFile": true, "objects": [{"localId": 1, "class": "SoundAsset",
                        "fields": {"name": "A", "loadType": 2, "soundType": 20, "audioBytes": "52494646"}}]})",
                    true, "build it into a file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::sound_resource_file_level_tests
