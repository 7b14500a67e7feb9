// Clips streamed from a region of a resource file (the fields a reader with
// a resource-file image fills): the clip plays the region's WAV and nothing
// around it, two playbacks get two stream instances, and a region that does
// not lie inside its file gives one report naming the clip and the region
// and no sound.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "SoundLevelSupport.h"
#include "audio/SoundAsset.h"
#include "audio/engine/channel/PlaybackHarness.h"
#include "core/log/Log.h"

namespace orrery::sound_resource_region_tests {
namespace {

using sound_test::SoundLevel;

constexpr uint32_t kBlock = 1024;
constexpr size_t kBefore = 1000;
constexpr size_t kAfter = 500;

std::vector<std::string>& Reports() {
  static std::vector<std::string> texts;
  return texts;
}
void ListenReport(const LabeledString& text, int32_t, const char*, int32_t, ReportFlags, InstanceId, int32_t) {
  Reports().push_back(text.CStr());
}

class ResourceRegions : public SoundLevel {
 protected:
  void SetUp() override {
    SoundLevel::SetUp();
    for (size_t i = 0; i < samples_.size(); ++i)
      samples_[i] = static_cast<int16_t>((static_cast<int32_t>(i) * 151) % 30000 - 15000);
    wav_ = testing::Wave16(samples_, 1);
    path_ = (folder_ / "level.resource").string();
    // Loud bytes around the region: played by mistake they would show.
    std::vector<uint8_t> file(kBefore, 0x7F);
    file.insert(file.end(), wav_.begin(), wav_.end());
    file.insert(file.end(), kAfter, 0x7F);
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  void TearDown() override {
    SetReportListenerHook(nullptr);
    for (SoundAsset* clip : clips_) DestroyObjectAndFree(clip);
    SoundLevel::TearDown();
  }
  SoundAsset* RegionClip(const std::string& path, int32_t offset, int32_t size) {
    auto* clip = ProduceObjectOfClass<SoundAsset>();
    clips_.push_back(clip);
    clip->Reset();
    clip->SetName("Streamed");
    clip->soundType = kClipTypeWave;
    clip->is3D = 0;
    clip->loadType = kLoadStreamed;
    clip->resourcePath = path;
    clip->resourceOffset = offset;
    clip->resourceSize = size;
    clip->AfterLoad(0);
    return clip;
  }
  std::vector<int16_t> samples_ = std::vector<int16_t>(12000);
  std::vector<uint8_t> wav_;
  std::string path_;
  std::vector<SoundAsset*> clips_;
};

TEST_F(ResourceRegions, AClipPlaysItsRegionAndTwoPlaybacksGetTwoInstances) {
  SoundAsset* clip = RegionClip(path_, static_cast<int32_t>(kBefore), static_cast<int32_t>(wav_.size()));
  ASSERT_NE(clip->GetSound(), nullptr);
  EXPECT_TRUE(clip->IsStreamed());
  EXPECT_EQ(clip->GetLengthSamples(), samples_.size());
  EXPECT_EQ(clip->GetStreamInstanceCount(), 1u);
  const AudioChannelHandle first = clip->CreateChannel(nullptr);
  ASSERT_NE(first, 0u);
  ASSERT_EQ(AudioChannelSetPaused(first, false), kAudioOk);
  // A second playback while the first sounds: a sound instance of its own.
  const AudioChannelHandle second = clip->CreateChannel(nullptr);
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_EQ(clip->GetStreamInstanceCount(), 2u);
  for (int u = 0; u < 11; ++u) manager_->Update();
  const std::vector<float> mixed = FinishOutput();
  ASSERT_GE(mixed.size(), 10u * kBlock * 2);
  const float pan = std::sqrt(0.5f);
  for (size_t f = kBlock; f < 10 * kBlock; ++f) {
    const float expected = pan * static_cast<float>(samples_[f]) / 32768.0f;
    ASSERT_NEAR(mixed[f * 2], expected, 1e-3f * std::fabs(expected) + 1.5f / 32768.0f) << "frame " << f;
  }
}

struct RegionCase {
  const char* name;
  int64_t offsetFromStart;  // added to the region's true offset
  int64_t sizeChange;       // added to the region's true size
  bool missingFile;
};

class BadRegions : public ResourceRegions, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(BadRegions, GiveOneReportNamingTheRegionAndNoSound) {
  const RegionCase& c = GetParam();
  Reports().clear();
  SetReportListenerHook(&ListenReport);
  const int64_t offset = static_cast<int64_t>(kBefore) + c.offsetFromStart;
  const int64_t size = static_cast<int64_t>(wav_.size()) + c.sizeChange;
  SoundAsset* clip = RegionClip(c.missingFile ? path_ + ".gone" : path_, static_cast<int32_t>(offset), static_cast<int32_t>(size));
  SetReportListenerHook(nullptr);
  ASSERT_EQ(Reports().size(), 1u) << ::testing::PrintToString(Reports());
  EXPECT_NE(Reports()[0].find(kClipResourceRegionField), std::string::npos) << Reports()[0];
  EXPECT_NE(Reports()[0].find("'Streamed'"), std::string::npos) << Reports()[0];
  EXPECT_EQ(clip->GetSound(), nullptr);
  EXPECT_EQ(clip->CreateChannel(nullptr), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, BadRegions,
    ::testing::Values(RegionCase{"NegativeOffset", -static_cast<int64_t>(kBefore) - 1, 0, false},
                      RegionCase{"EmptyRegion", 0, -static_cast<int64_t>(44 + 24000), false},
                      RegionCase{"PastTheEnd", 0, static_cast<int64_t>(kAfter) + 1, false},
                      RegionCase{"StartsPastTheEnd", 100000, 0, false},
                      RegionCase{"NoSuchFile", 0, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::sound_resource_region_tests
