// Clips the content tool makes itself ("audioSynth"): a bounce and an
// ambience read back through a level load, with the length, level and shape
// each is made with; and descriptions the tool refuses (an unknown kind, a
// length or rate out of bounds), each with a message naming the member.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "SoundLevelSupport.h"
#include "audio/SoundAsset.h"
#include "content/ContentBuilder.h"

namespace orrery::sound_synthesis_tests {
namespace {

using physics_test::LevelDescription;
using sound_test::SoundLevel;

int32_t SynthClip(LevelDescription& level, nlohmann::json synth) {
  const int32_t id = level.next();
  level.Other({{"localId", id},
               {"class", "SoundAsset"},
               {"fields", {{"name", "Made"}, {"threeD", 0}, {"loadType", 0}}},
               {"audioSynth", synth}});
  return id;
}

std::vector<float> Samples(SoundAsset& clip) {
  std::vector<float> values(clip.GetLengthSamples());
  clip.GetData(values.data(), static_cast<uint32_t>(values.size()), 0);
  return values;
}

TEST_F(SoundLevel, TheToolsBounceIsAShortKnockThatDiesAway) {
  LevelDescription level;
  const int32_t id = SynthClip(level, {{"kind", "bounce"}, {"seconds", 0.2}});
  Load(level);
  SoundAsset* clip = Get<SoundAsset>(id);
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(clip->GetSound(), nullptr);
  EXPECT_EQ(clip->GetFrequency(), 48000);
  EXPECT_EQ(clip->channelCount, 1);
  EXPECT_EQ(clip->GetLengthSamples(), 9600u);
  const std::vector<float> s = Samples(*clip);
  float early = 0.0f, late = 0.0f;
  for (size_t i = 0; i < 960; ++i) early = std::max(early, std::fabs(s[i]));
  for (size_t i = 8640; i < 9600; ++i) late = std::max(late, std::fabs(s[i]));
  // Loud at the hit; e^(-0.18 / 0.035) of it at the end.
  EXPECT_GT(early, 0.5f);
  EXPECT_LE(early, 1.0f);
  EXPECT_LT(late, 0.8f * std::exp(-0.18f / 0.035f) + 0.001f);
}

TEST_F(SoundLevel, TheToolsAmbienceIsQuietAndItsEndsMeet) {
  LevelDescription level;
  const int32_t id = SynthClip(level, {{"kind", "ambience"}, {"seconds", 2.0}, {"rate", 24000}});
  Load(level);
  SoundAsset* clip = Get<SoundAsset>(id);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->GetFrequency(), 24000);
  EXPECT_EQ(clip->GetLengthSamples(), 48000u);
  const std::vector<float> s = Samples(*clip);
  float peak = 0.0f, step = 0.0f;
  for (size_t i = 0; i < s.size(); ++i) {
    peak = std::max(peak, std::fabs(s[i]));
    if (i > 0) step = std::max(step, std::fabs(s[i] - s[i - 1]));
  }
  // Made at 0.3 of full scale at most (before its ends are faded together).
  EXPECT_LE(peak, 0.3f + 1.0f / 32768.0f);
  EXPECT_GT(peak, 0.15f);
  // Low noise moves little from sample to sample, across the loop's seam
  // as much as anywhere.
  EXPECT_LE(std::fabs(s.front() - s.back()), step + 1.0f / 32768.0f);
}

struct RefusedCase {
  const char* name;
  nlohmann::json synth;
};

class RefusedSynthesis : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSynthesis, IsRefusedNamingTheMember) {
  EnsureContentObjectModel();
  LevelDescription level;
  SynthClip(level, GetParam().synth);
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_FALSE(BuildObjectStoreBytesFromText(level.Text(), ContentBuildOverrides{}, bytes, error));
  EXPECT_NE(std::string(error.CStr()).find("audioSynth"), std::string::npos) << error.CStr();
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, RefusedSynthesis,
    ::testing::Values(RefusedCase{"UnknownKind", {{"kind", "whistle"}}},
                      RefusedCase{"NoKind", {{"seconds", 1.0}}},
                      RefusedCase{"ZeroSeconds", {{"kind", "bounce"}, {"seconds", 0.0}}},
                      RefusedCase{"AnHour", {{"kind", "ambience"}, {"seconds", 3600.0}}},
                      RefusedCase{"RateTooLow", {{"kind", "bounce"}, {"rate", 100}}},
                      RefusedCase{"HugeRate", {{"kind", "bounce"}, {"rate", 1099511627776}}},
                      RefusedCase{"TextSeconds", {{"kind", "bounce"}, {"seconds", "long"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::sound_synthesis_tests
