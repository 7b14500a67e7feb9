// Clips stored in older forms, read as a level load reads them (the content
// tool writes them under a stored layout of that version): version 3's
// decompress byte becomes the load type; versions 1 and 2 hold raw 16-bit
// PCM of an old format index, wrapped into an in-memory WAV whose fields are
// checked against the RIFF layout, and whose samples the clip then gives
// back. A big-endian file's old PCM is swapped sample by sample, its Ogg
// bytes are not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SoundLevelSupport.h"
#include "audio/SoundAsset.h"
#include "audio/engine/codec/CompressedFixtures.h"
#include "audio/engine/channel/PlaybackHarness.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"

namespace orrery::sound_older_form_tests {
namespace {

using nlohmann::json;
using sound_test::Hex;
using sound_test::SoundLevel;

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

json Field(const char* name, const char* type) { return {{"field", name}, {"type", type}}; }
json Bytes(const char* name) { return {{"field", name}, {"type", "Vector"}, {"element", {{"type", "UInt8"}}}}; }

// The stored layout of a clip of version 1, 2 or 3.
json OlderLayout(int32_t version) {
  json children = json::array({Field("name", "String")});
  if (version == 3) {
    for (const char* name : {kClipSampleFormatField, kClipSoundTypeField}) children.push_back(Field(name, "Int32"));
    children.push_back(Field(kClipThreeDField, "UInt8"));
  } else {
    children.push_back(Field(kClipOldFormatField, "Int32"));
    children.push_back(Field(version == 1 ? kClipOldRateField : kClipOldFrequencyField, "Int32"));
  }
  children.push_back(Bytes(kClipDataField));
  children.push_back(Field(kClipDecompressField, "UInt8"));
  return {{"typeId", SoundAsset::kClassId},
          {"layout", {{"field", "object"}, {"type", "SoundAsset"}, {"version", version}, {"children", children}}}};
}

// 16-bit samples as bytes of either order.
std::vector<uint8_t> SampleBytes(const std::vector<int16_t>& samples, bool bigEndian) {
  std::vector<uint8_t> bytes;
  for (int16_t s : samples) {
    const auto u = static_cast<uint16_t>(s);
    bytes.push_back(static_cast<uint8_t>(bigEndian ? u >> 8 : u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(bigEndian ? u & 0xFF : u >> 8));
  }
  return bytes;
}

class OlderClips : public SoundLevel {
 protected:
  // Builds a file of the one clip (local id 1) and reads it as a level does.
  // One clip at a time: every such file names its clip by the one id, so the
  // clip of an earlier read is destroyed first.
  SoundAsset* ReadClip(int32_t version, const json& fields, bool bigEndian) {
    DestroyLevel();
    const json description = {{"fieldLayouts", json::array({OlderLayout(version)})},
                              {"objects", json::array({{{"localId", 1}, {"class", "SoundAsset"}, {"fields", fields}}})}};
    LabeledString error;
    ContentBuildOverrides overrides;
    overrides.bigEndian = bigEndian ? 1 : 0;
    overrides.verify = false;
    EXPECT_TRUE(BuildObjectStoreBytesFromText(description.dump(), overrides, file_, error)) << error.CStr();
    ObjectStoreFile store;
    EXPECT_TRUE(store.OpenFromMemory("old.assets", ObjectStoreMemoryBlocks(file_), static_cast<uint32_t>(file_.size()), 0, 0));
    ObjectBase* object = nullptr;
    const FieldLayoutNode* layout = nullptr;
    bool converted = false;
    EXPECT_TRUE(store.ReadObject(1, physics_test::IdOf(1), true, false, layout, converted, object));
    if (object == nullptr) return nullptr;
    // Entered in the instance-id map as a level load enters it, so that the
    // level's teardown finds and destroys it.
    LoadedObjectQueue queue;
    queue.Add(object);
    RegisterQueuedObjects(queue);
    queue.Release();
    objects_.push_back(object);
    auto* clip = dynamic_cast<SoundAsset*>(object);
    if (clip != nullptr) clip->AfterLoad(0);
    return clip;
  }
  std::vector<uint8_t> file_;
};

struct OldPcmCase {
  const char* name;
  int32_t version;
  int32_t oldIndex;
  int32_t channels;
  bool bigEndian;
};

class OldPcm : public OlderClips, public ::testing::WithParamInterface<OldPcmCase> {};

TEST_P(OldPcm, BecomesAWaveBlockThatGivesBackItsSamples) {
  const OldPcmCase& c = GetParam();
  constexpr int32_t kRate = 22050;
  constexpr uint32_t kFrames = 300;
  std::vector<int16_t> samples(kFrames * static_cast<uint32_t>(c.channels));
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((static_cast<int32_t>(i) * 389) % 60000 - 30000);
  const std::vector<uint8_t> stored = SampleBytes(samples, c.bigEndian);
  json fields = {{"name", "Old"},
                 {kClipOldFormatField, c.oldIndex},
                 {c.version == 1 ? kClipOldRateField : kClipOldFrequencyField, kRate},
                 {kClipDataField, Hex(stored)},
                 {kClipDecompressField, 1}};
  SoundAsset* clip = ReadClip(c.version, fields, c.bigEndian);
  ASSERT_NE(clip, nullptr);
  const uint32_t dataSize = kFrames * 2u * static_cast<uint32_t>(c.channels);
  const std::vector<uint8_t>& w = clip->data;
  ASSERT_EQ(w.size(), dataSize + 44u);
  EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
  EXPECT_EQ(Le32(w, 4), dataSize + 44u);  // the whole block, as the stored form always had it
  EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le16(w, 20), 1u);
  EXPECT_EQ(Le16(w, 22), static_cast<uint16_t>(c.channels));
  EXPECT_EQ(Le32(w, 24), static_cast<uint32_t>(kRate));
  EXPECT_EQ(Le32(w, 28), static_cast<uint32_t>(kRate * c.channels * 2));
  EXPECT_EQ(Le16(w, 32), static_cast<uint16_t>(c.channels * 2));
  EXPECT_EQ(Le16(w, 34), 16u);
  EXPECT_EQ(std::string(w.begin() + 36, w.begin() + 40), "data");
  EXPECT_EQ(Le32(w, 40), dataSize);
  EXPECT_EQ(clip->soundType, kClipTypeWave);
  EXPECT_EQ(clip->sampleFormat, 2);
  EXPECT_EQ(clip->loadType, kLoadDecompressed);
  EXPECT_EQ(clip->is3D, c.channels == 1 ? 1 : 0);
  // The sound made of it holds the samples in the file's order of values.
  ASSERT_NE(clip->GetSound(), nullptr);
  EXPECT_EQ(clip->GetChannelCount(), c.channels);
  EXPECT_EQ(clip->GetFrequency(), kRate);
  ASSERT_EQ(clip->GetLengthSamples(), kFrames);
  std::vector<float> back(samples.size());
  clip->GetData(back.data(), kFrames, 0);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Within the difference of the 32767 and 32768 full scales.
    ASSERT_NEAR(back[i], samples[i] / 32768.0f, 3.1e-5f) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, OldPcm,
                         ::testing::Values(OldPcmCase{"Version1Mono", 1, 1, 1, false},
                                           OldPcmCase{"Version1Stereo", 1, 3, 2, false},
                                           OldPcmCase{"Version2Mono", 2, 2, 1, false},
                                           OldPcmCase{"Version2Stereo", 2, 0, 2, false},
                                           OldPcmCase{"Version2StereoBigEndian", 2, 4, 2, true},
                                           OldPcmCase{"Version1MonoBigEndian", 1, 1, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Old Ogg bytes are kept as they are in either byte order; the page test
// gives the channel count.
TEST_F(OlderClips, OldOggBytesAreNotSwappedAndTheirPageGivesTheChannels) {
  const auto work = folder_ / "ogg";
  std::filesystem::create_directories(work);
  const fixtures::Bytes ogg = fixtures::MakeOgg(work, "stereo", fixtures::SineWave(4000, 2, 22050));
  ASSERT_FALSE(ogg.empty()) << "oggenc";
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    json fields = {{"name", "OldOgg"}, {kClipOldFormatField, 5}, {kClipOldFrequencyField, 22050},
                   {kClipDataField, Hex(ogg)}, {kClipDecompressField, 0}};
    SoundAsset* clip = ReadClip(2, fields, big);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->data, ogg);
    EXPECT_EQ(clip->soundType, kClipTypeVorbis);
    EXPECT_EQ(clip->loadType, kLoadCompressed);
    EXPECT_EQ(clip->channelCount, 2);
    EXPECT_EQ(clip->is3D, 0);
    ASSERT_NE(clip->GetSound(), nullptr);
    EXPECT_EQ(clip->GetLengthSamples(), 4000u);
  }
}

// Version 3: the decompress byte picks the load type.
TEST_F(OlderClips, VersionThreeDecompressByteGivesTheLoadType) {
  const std::vector<uint8_t> wav = testing::Wave16(testing::Constant(480, 9000), 1, 24000);
  for (int decompress : {0, 1}) {
    SCOPED_TRACE(decompress);
    json fields = {{"name", "Three"}, {kClipSampleFormatField, 2}, {kClipSoundTypeField, kClipTypeWave},
                   {kClipThreeDField, 0}, {kClipDataField, Hex(wav)}, {kClipDecompressField, decompress}};
    SoundAsset* clip = ReadClip(3, fields, false);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->loadType, decompress != 0 ? kLoadDecompressed : kLoadCompressed);
    EXPECT_EQ(clip->is3D, 0);
    EXPECT_EQ(clip->data, wav);
    ASSERT_NE(clip->GetSound(), nullptr);
    EXPECT_EQ(clip->GetLengthSamples(), 480u);
    EXPECT_EQ(clip->GetFrequency(), 24000);
  }
}

}  // namespace
}  // namespace orrery::sound_older_form_tests
