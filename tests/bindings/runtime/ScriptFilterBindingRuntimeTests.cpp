// Script behaviours as sound filters (ScriptFilterBehaviours.cs): on an
// emitter's entity the behaviour's audio-filter method gets each block on
// the engine's mixing thread and its answer replaces the block; one that
// raises is logged and the block passes; a disabled one is bypassed;
// without a clip the behaviour is the emitter's source. A collection forced
// on the main thread while the mixer's thread runs the filters completes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "MixFile.h"
#include "TestSoundOutput.h"
#include "audio/SoundAsset.h"
#include "audio/SoundEmitterComponent.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "bindings/SoundHelpers.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::script_filter_binding_runtime_tests {
namespace {

using test::ScriptTestRuntime;
using test::ScriptTestWorld;

constexpr uint32_t kBlock = 1024;
constexpr int16_t kLevel = 8000;

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// A mono 16-bit 48 kHz WAV of a constant level.
std::vector<uint8_t> ConstantWave(size_t frames, int16_t level) {
  std::vector<uint8_t> out;
  const uint32_t dataBytes = static_cast<uint32_t>(frames * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  Put32(out, 36 + dataBytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, 1);
  Put32(out, 48000);
  Put32(out, 96000);
  Put16(out, 2);
  Put16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put32(out, dataBytes);
  for (size_t i = 0; i < frames; ++i) Put16(out, static_cast<uint16_t>(level));
  return out;
}

class ScriptFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    InstallScriptAudioFilterServices();
    ScriptTestWorld::Asset("AudioHalver");
    ScriptTestWorld::Asset("AudioThrower");
    ScriptTestWorld::Asset("SineSource");
    ScriptTestWorld::Asset("AudioAllocator");
    sound_.MakeFolder("orrery_script_filter_");
    ScriptTestRuntime::ClearReports();
  }
  void Start(bool writer) { sound_.Start(writer); }
  void TearDown() override {
    for (EntityObject* entity : entities_) ScriptTestWorld::Destroy(entity);
    if (clip_ != nullptr) DestroyObjectNow(clip_, false);
    sound_.Stop();
  }
  SoundAsset* Clip(size_t blocks = 16) {
    clip_ = ProduceObjectOfClass<SoundAsset>();
    clip_->soundType = kClipTypeWave;
    clip_->is3D = 0;
    clip_->data = ConstantWave(blocks * kBlock, kLevel);
    clip_->AfterLoad(0);
    EXPECT_NE(clip_->GetSound(), nullptr);
    return clip_;
  }
  // An entity with the behaviour first, then an emitter (of the clip).
  SoundEmitterComponent* Emitter(const char* behaviourClass, SoundAsset* clip, ScriptBehaviourComponent** behaviour) {
    EntityObject* entity = ScriptTestWorld::MakeEntity("Source");
    entities_.push_back(entity);
    *behaviour = ScriptTestWorld::AddBehaviour(entity, behaviourClass);
    LabeledString message;
    auto* emitter = dynamic_cast<SoundEmitterComponent*>(
        AddComponentChecked(*entity, SoundEmitterComponent::kClassId, nullptr, &message));
    EXPECT_NE(emitter, nullptr) << message.CStr();
    if (emitter == nullptr) return nullptr;
    emitter->SetClip(clip);
    emitter->Play(0, 0);
    return emitter;
  }
  std::vector<float> Mix(int updates) {
    for (int u = 0; u < updates; ++u) sound_.manager->Update();
    sound_.manager->ShutdownEngine();
    return ReadMix(sound_.output);
  }

  test::TestSoundOutput sound_;
  SoundAsset* clip_ = nullptr;
  std::vector<EntityObject*> entities_;
};

// What the emitter's clip gives without a filter: the centre pan's
// sqrt(1/2) of the level, on both speakers.
double Centre() { return std::sqrt(0.5) * static_cast<double>(kLevel) / 32768.0; }

struct GainCase {
  const char* name;
  const char* behaviour;
  bool enabled;
  double gain;
  size_t exceptionReports;
};

class ScriptFilterGain : public ScriptFilterTest, public ::testing::WithParamInterface<GainCase> {};

TEST_P(ScriptFilterGain, TheScriptsAnswerReplacesTheBlock) {
  const GainCase& c = GetParam();
  Start(true);
  ScriptBehaviourComponent* behaviour = nullptr;
  SoundEmitterComponent* emitter = Emitter(c.behaviour, Clip(), &behaviour);
  ASSERT_NE(emitter, nullptr);
  ASSERT_NE(behaviour->GetExistingAudioFilterUnit(), nullptr);
  if (!c.enabled) behaviour->SetEnabled(false);
  const std::vector<float> mixed = Mix(8);
  ASSERT_GE(mixed.size(), 7u * kBlock * 2);
  const double expected = Centre() * c.gain;
  for (size_t f = 2 * kBlock; f < 7 * kBlock; ++f)
    for (int s = 0; s < 2; ++s)
      ASSERT_NEAR(mixed[f * 2 + s], expected, 1.0 / 32768.0) << "frame " << f << " speaker " << s;
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("the filter refuses this block").size() > 0, c.exceptionReports > 0);
}

INSTANTIATE_TEST_SUITE_P(Behaviours, ScriptFilterGain,
                         ::testing::Values(GainCase{"HalfGain", "AudioHalver", true, 0.5, 0},
                                           GainCase{"DisabledIsBypassed", "AudioHalver", false, 1.0, 0},
                                           GainCase{"AnExceptionPassesTheBlock", "AudioThrower", true, 1.0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A filter method that raises in every block (it clears the block first):
// the block passes as it came, and the log gets one report at once and
// then at most one per second of sound, each with the count of raises it
// stands for, instead of a stack trace per block.
TEST_F(ScriptFilterTest, AMethodThatKeepsRaisingIsReportedOnceASecondWithItsCount) {
  Start(true);
  ScriptBehaviourComponent* behaviour = nullptr;
  SoundEmitterComponent* emitter = Emitter("AudioThrower", Clip(220), &behaviour);
  ASSERT_NE(emitter, nullptr);
  const int32_t rate = sound_.manager->GetOutputRate();
  ASSERT_GT(rate, 0);
  const std::vector<float> mixed = Mix(200);
  const size_t blocks = mixed.size() / 2 / kBlock;
  ASSERT_GE(blocks, 190u);
  for (size_t f = 2 * kBlock; f < 190 * kBlock; ++f)
    ASSERT_NEAR(mixed[f * 2], Centre(), 1.0 / 32768.0) << "frame " << f;
  const std::vector<test::RecordedReport> reports = ScriptTestRuntime::ReportsContaining("the filter refuses this block");
  // Seconds of sound: one report at the start, then one per second.
  const size_t seconds = blocks * kBlock / static_cast<size_t>(rate);
  ASSERT_GE(reports.size(), seconds);
  ASSERT_LE(reports.size(), seconds + 1);
  std::vector<int> counts;
  for (const test::RecordedReport& report : reports) {
    const size_t at = report.text.find("raised ");
    ASSERT_NE(at, std::string::npos) << report.text;
    counts.push_back(std::atoi(report.text.c_str() + at + 7));
  }
  EXPECT_EQ(counts[0], 1);
  // Then a second's worth of blocks each time.
  const int perSecond = static_cast<int>((static_cast<size_t>(rate) + kBlock - 1) / kBlock);
  for (size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], perSecond) << "report " << i;
}

TEST_F(ScriptFilterTest, WithoutAClipTheScriptIsTheEmittersSource) {
  Start(true);
  ScriptBehaviourComponent* behaviour = nullptr;
  SoundEmitterComponent* emitter = Emitter("SineSource", nullptr, &behaviour);
  ASSERT_NE(emitter, nullptr);
  EXPECT_NE(emitter->GetChannel(), 0u);
  const std::vector<float> mixed = Mix(8);
  ASSERT_GE(mixed.size(), 7u * kBlock * 2);
  // The sine's frequency from its rising zero crossings, its level from its
  // RMS; both speakers carry the same signal.
  size_t crossings = 0;
  double sum = 0.0;
  const size_t first = 2 * kBlock, last = 7 * kBlock;
  for (size_t f = first; f < last; ++f) {
    if (mixed[(f - 1) * 2] < 0.0f && mixed[f * 2] >= 0.0f) ++crossings;
    sum += static_cast<double>(mixed[f * 2]) * mixed[f * 2];
    ASSERT_NEAR(mixed[f * 2], mixed[f * 2 + 1], 1.0 / 32768.0);
  }
  const double seconds = static_cast<double>(last - first) / 48000.0;
  EXPECT_NEAR(static_cast<double>(crossings) / seconds, 750.0, 15.0);
  const double rms = std::sqrt(sum / static_cast<double>(last - first));
  EXPECT_GT(rms, 0.05);
  EXPECT_LT(rms, 0.25);
}

// The mixer's own thread runs the filter (which makes garbage) while the
// main thread forces collections: each collection completes.
TEST_F(ScriptFilterTest, CollectionsOnTheMainThreadCompleteWhileTheMixerRunsTheFilter) {
  Start(false);
  ScriptBehaviourComponent* behaviour = nullptr;
  SoundEmitterComponent* emitter = Emitter("AudioAllocator", Clip(), &behaviour);
  ASSERT_NE(emitter, nullptr);
  sound_.manager->Update();
  sound_.manager->Update();
  const auto callsNow = [] { return std::stoi(test::TextOf(test::CallTestStatic("ScriptFilterChecks", "AllocatorCalls"))); };
  const int before = callsNow();
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(test::TextOf(test::CallTestStatic("ScriptFilterChecks", "Collect")), "collected") << i;
    sound_.manager->Update();
  }
  // The filter kept running between the collections.
  for (int wait = 0; wait < 400 && callsNow() <= before; ++wait) {
    sound_.manager->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(callsNow(), before);
}

}  // namespace
}  // namespace orrery::script_filter_binding_runtime_tests
