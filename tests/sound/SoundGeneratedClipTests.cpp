// Generated clips on the sound manager without a script runtime: the
// sample calls are the test's own (a ramp that counts through the floats it
// hands out, and a record of the positions it is told), installed the way
// the script layer installs its calls. A whole clip is read at creation, a
// streamed one while it plays; a seek reaches the position call; shapes a
// clip cannot have are refused with one report; a restart makes the sound
// again.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SoundLevelSupport.h"
#include "audio/SoundAsset.h"
#include "audio/SoundEmitterComponent.h"
#include "core/log/Log.h"

namespace orrery::sound_generated_clip_tests {
namespace {

using sound_test::SoundLevel;

constexpr uint32_t kBlock = 1024;

float RampValue(uint64_t n) { return static_cast<float>(static_cast<int64_t>(n % 1999) - 999) / 1000.0f; }

struct Generator {
  uint64_t handed = 0;
  uint32_t channels = 1;
  int reads = 0;
  int prepares = 0;
  int releases = 0;
  std::vector<uint32_t> positions;
};
Generator gGenerator;

bool Read(SoundAsset*, float* samples, uint32_t count) {
  ++gGenerator.reads;
  for (uint32_t i = 0; i < count; ++i) samples[i] = RampValue(gGenerator.handed + i);
  gGenerator.handed += count;
  return true;
}
void Position(SoundAsset*, uint32_t position) {
  gGenerator.positions.push_back(position);
  gGenerator.handed = static_cast<uint64_t>(position) * gGenerator.channels;
}
void Prepare(SoundAsset*) { ++gGenerator.prepares; }
void Release() { ++gGenerator.releases; }

std::vector<std::string>& Reports() {
  static std::vector<std::string> texts;
  return texts;
}
void ListenReport(const LabeledString& text, int32_t, const char*, int32_t, ReportFlags, InstanceId, int32_t) {
  Reports().push_back(text.CStr());
}

class GeneratedClips : public SoundLevel {
 protected:
  void SetUp() override {
    SoundLevel::SetUp();
    gGenerator = Generator{};
    ScriptSampleCalls calls;
    calls.read = &Read;
    calls.setPosition = &Position;
    calls.prepare = &Prepare;
    calls.release = &Release;
    previous_ = GetScriptSampleCalls();
    SetScriptSampleCalls(calls);
  }
  void TearDown() override {
    SetReportListenerHook(nullptr);
    for (SoundAsset* clip : clips_) DestroyObjectAndFree(clip);
    SoundLevel::TearDown();
    SetScriptSampleCalls(previous_);
  }
  SoundAsset* NewClip() {
    auto* clip = ProduceObjectOfClass<SoundAsset>();
    clips_.push_back(clip);
    return clip;
  }
  std::vector<SoundAsset*> clips_;
  ScriptSampleCalls previous_;
};

TEST_F(GeneratedClips, AWholeClipIsReadAtCreation) {
  gGenerator.channels = 2;
  SoundAsset* clip = NewClip();
  ASSERT_TRUE(clip->CreateUserClip("Ramp", 2500, 2, 32000, true, false));
  EXPECT_EQ(gGenerator.prepares, 1);
  ASSERT_NE(clip->GetSound(), nullptr);
  EXPECT_FALSE(clip->IsStreamed());
  EXPECT_STREQ(clip->GetName(), "Ramp");
  EXPECT_EQ(clip->is3D, 1);
  EXPECT_EQ(clip->GetFrequency(), 32000);
  EXPECT_EQ(clip->GetChannelCount(), 2);
  ASSERT_EQ(clip->GetLengthSamples(), 2500u);
  EXPECT_GT(gGenerator.reads, 0);
  std::vector<float> back(5000);
  clip->GetData(back.data(), 2500, 0);
  for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], RampValue(i)) << "sample " << i;
  // Written samples stay: the clip is in memory.
  const float written[4] = {0.5f, -0.5f, 0.25f, -0.25f};
  clip->SetData(written, 2, 10);
  clip->GetData(back.data(), 2, 10);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i], written[i]);
}

TEST_F(GeneratedClips, AStreamedClipIsReadWhileItPlaysAndHearsSeeks) {
  SoundAsset* clip = NewClip();
  ASSERT_TRUE(clip->CreateUserClip("Stream", 96000, 1, 48000, false, true));
  ASSERT_NE(clip->GetSound(), nullptr);
  EXPECT_TRUE(clip->IsStreamed());
  physics_test::LevelDescription level;
  const int32_t source = level.Entity("Source", Vector3(0.0f, 0.0f, 0.0f));
  const int32_t id = level.Component(source, SoundEmitterComponent::kClassId, "SoundEmitterComponent",
                                     {{"enabled", 1}, {"playOnActivation", 0}});
  Load(level);
  SoundEmitterComponent* emitter = Get<SoundEmitterComponent>(id);
  emitter->SetClip(clip);
  emitter->Play(0, 0);
  ASSERT_NE(emitter->GetChannel(), 0u);
  const int readsBefore = gGenerator.reads;
  // Beyond what the stream read ahead at its start.
  for (int u = 0; u < 30; ++u) manager_->Update();
  EXPECT_GT(gGenerator.reads, readsBefore);
  emitter->SetTimeSamples(30000);
  ASSERT_FALSE(gGenerator.positions.empty());
  EXPECT_EQ(gGenerator.positions.back(), 30000u);
  const std::vector<float> mixed = FinishOutput();
  ASSERT_GE(mixed.size(), 30u * kBlock * 2);
  const float pan = std::sqrt(0.5f);
  for (size_t f = kBlock; f < 30 * kBlock; ++f)
    ASSERT_NEAR(mixed[f * 2], pan * RampValue(f), 1e-3f + 1.5f / 32768.0f) << "frame " << f;
  // The engine's shutdown gave the calls back what they keep.
  EXPECT_EQ(gGenerator.releases, 1);
}

struct ShapeCase {
  const char* name;
  int32_t samples;
  int32_t channels;
  int32_t frequency;
};

class RefusedShapes : public GeneratedClips, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(RefusedShapes, GiveOneReportAndNoSound) {
  const ShapeCase& c = GetParam();
  Reports().clear();
  SetReportListenerHook(&ListenReport);
  SoundAsset* clip = NewClip();
  EXPECT_FALSE(clip->CreateUserClip("Bad", c.samples, c.channels, c.frequency, false, true));
  SetReportListenerHook(nullptr);
  EXPECT_EQ(Reports().size(), 1u);
  EXPECT_EQ(clip->GetSound(), nullptr);
  EXPECT_EQ(clip->userPcm, 0);
  EXPECT_EQ(gGenerator.prepares, 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RefusedShapes,
                         ::testing::Values(ShapeCase{"NoSamples", 0, 1, 48000}, ShapeCase{"NegativeSamples", -1, 1, 48000},
                                           ShapeCase{"NoChannels", 100, 0, 48000}, ShapeCase{"TooManyChannels", 100, 33, 48000},
                                           ShapeCase{"NoRate", 100, 2, 0}, ShapeCase{"NegativeRate", 100, 2, -44100},
                                           // 4 bytes x 32 x INT_MAX is beyond a 32-bit length.
                                           ShapeCase{"LongerThanASoundHolds", INT32_MAX, 32, 48000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GeneratedClips, ARestartMakesTheSoundAgain) {
  SoundAsset* clip = NewClip();
  ASSERT_TRUE(clip->CreateUserClip("Again", 4000, 1, 48000, false, false));
  const int readsBefore = gGenerator.reads;
  manager_->Restart();
  ASSERT_NE(clip->GetSound(), nullptr);
  EXPECT_GT(gGenerator.reads, readsBefore);
  EXPECT_EQ(clip->GetLengthSamples(), 4000u);
}

}  // namespace
}  // namespace orrery::sound_generated_clip_tests
